/*
 * Tests what the frame does around an effect: it cuts blocks, cleans the input, delays the dry
 * signal, glides gain and bypass, meters, and routes messages. Probe overrides the hooks that the
 * frame calls and records what it is handed, while a test's own body function plays the effect.
 * The usual path is to set the probe's latency and body, call prepare, run a signal through
 * test::drive, and compare the output or the records. The expected counts of resets and changes
 * include those that prepare and the first block cause.
 */
#include "Drive.h"
#include "QzFx/Processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using test::Stereo;

namespace
{
// A frame around a body the test chooses (identity by default), recording what the frame hands it.
// Settings: 0 mix (%), 1 output (dB), 2 bypass.
struct Probe : qz::fx::Processor
{
    Probe() : Processor (3, 0, 1, 2) {}

    int latency = 0;
    // Works in place on the two channels; left empty, the samples pass through unchanged, so the
    // wet signal has no delay even when the probe asks for latency.
    std::function<void (double*, double*, int)> body;
    std::vector<int> sizes;
    std::vector<double> ppqs, seenL, seenR;
    int starts = 0, resets = 0, changes = 0;
    const float* afterL = nullptr;
    const float* afterR = nullptr;
    juce::String setKey;
    juce::var setValue, otherMessage;

    // The delay in use now. It can differ from latencySamples(), which already follows a new
    // request before the switch is made.
    int lat() const { return Processor::lat; }

protected:
    void start() override { ++starts; }
    void reset() override { ++resets; }
    int latencyFor() override { return latency; }
    void changed() override { ++changes; }
    void run (double* l, double* r, int n) override
    {
        // Recorded before the body runs, so the lists hold what the frame handed over and not what
        // the body made of it.
        sizes.push_back (n);
        ppqs.push_back (host.ppq);
        seenL.insert (seenL.end(), l, l + n);
        seenR.insert (seenR.end(), r, r + n);
        if (body)
            body (l, r, n);
    }
    // Kept for comparing addresses; the samples behind them belong to the caller's buffer.
    void after (const float* l, const float* r, int) override { afterL = l; afterR = r; }
    void faceSetting (const juce::String& k, const juce::var& v) override { setKey = k; setValue = v; }
    void other (const juce::var& m) override { otherMessage = m; }
};

const std::vector<float> plain { 100.0f, 0.0f, 0.0f };

Stereo ramp (size_t n)
{
    // Starts at 0.001 rather than 0, so the silence of a delay can be told from the first sample.
    return Stereo::of (n, [] (size_t i) { return (float) (i + 1) * 0.001f; });
}
} // namespace

// At 90 bpm and 48000 Hz a sample lasts 1.5 / 48000 beats, so 128 samples move the song by 0.004:
// the three sub-blocks start at 4.0, 4.004 and 4.008.
TEST (Frame, CutsBlocksIntoSubBlocksAndAdvancesTheSong)
{
    Probe probe;
    probe.prepare (48000.0, 300, 2);
    qz::HostInfo song;
    song.playing = song.hasPosition = true;
    song.bpm = 90.0;
    song.ppq = 4.0;
    test::drive (probe, Stereo (300), 300, plain, {}, song);
    EXPECT_EQ (probe.sizes, (std::vector<int> { 128, 128, 44 }));
    // An assertion, because the lines below index three entries.
    ASSERT_EQ (probe.ppqs.size(), 3u);
    const double perSample = 90.0 / 60.0 / 48000.0;
    EXPECT_DOUBLE_EQ (probe.ppqs[0], 4.0);
    EXPECT_NEAR (probe.ppqs[1], 4.0 + 128 * perSample, 1e-12);
    EXPECT_NEAR (probe.ppqs[2], 4.0 + 256 * perSample, 1e-12);

    song.playing = false;
    Probe still;
    still.prepare (48000.0, 300, 2);
    test::drive (still, Stereo (300), 300, plain, {}, song);
    EXPECT_EQ (still.ppqs, (std::vector<double> { 4.0, 4.0, 4.0 })) << "the song only moves while playing";
}

// NaN becomes silence, infinities and loud samples are held to plus or minus 64, and tiny values
// are flushed to zero: -1e-21 goes, 1e-19 stays.
TEST (Frame, CleansInput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<float> in { nan, inf, -inf, 1e-30f, 100.0f, -100.0f, 0.5f, -1e-21f, 1e-19f };
    // The last value is the float widened to double, because the comparison is exact and the
    // double literal 1e-19 is a different number.
    const std::vector<double> want { 0.0, 64.0, -64.0, 0.0, 64.0, -64.0, 0.5, 0.0, (double) 1e-19f };
    Probe probe;
    probe.prepare (48000.0, 64, 2);
    Stereo s (in.size());
    s.left = in;
    test::drive (probe, s, 64, plain);
    EXPECT_EQ (probe.seenL, want);
    EXPECT_EQ (probe.seenR, std::vector<double> (in.size(), 0.0));
}

// No fade is heard on the first block: the delay of 5 is in place from sample 0, so out[5] is
// in[0] and the five samples before it are silence.
TEST (Frame, FirstDelayIsTakenAtOnceAndLinesUpTheDrySignal)
{
    Probe probe;
    probe.latency = 5;
    probe.prepare (48000.0, 64, 2);
    const auto in = ramp (64);
    const auto out = test::drive (probe, in, 64, { 0.0f, 0.0f, 0.0f }); // mix 0: the dry path alone
    for (size_t i = 0; i < 64; ++i)
        EXPECT_FLOAT_EQ (out.left[i], i < 5 ? 0.0f : in.left[i - 5]) << i;
    EXPECT_EQ (probe.latencySamples(), 5);
    EXPECT_EQ (probe.resets, 2) << "prepare resets, and taking the first delay resets again";
}

// The output follows the fade alone, because the input is a steady 1 and the wet path passes it
// through. From 1 the fade falls by 0.29 per sub-block to 0.13 after three and to 0 at the fourth,
// stays at 0 through the sixth while the delay is switched, then climbs back at the same pace.
TEST (Frame, LatencyChangeFadesDownWaitsAndFadesUp)
{
    // 88 -> 176 samples at 44100 Hz, sub-blocks of 128: the fade moves by 128 / 441 per sub-block
    Probe probe;
    probe.latency = 88;
    probe.prepare (44100.0, 128, 2);
    // This block uses up the first delay, which is taken without a fade; the next request is then
    // a real change.
    test::drive (probe, Stereo (128, 1.0f), 128, plain);
    probe.latency = 176;
    const auto out = test::drive (probe, Stereo (128 * 12, 1.0f), 128, plain);

    const double step = 128.0 / 441.0;
    const std::vector<double> fade { 1 - step, 1 - 2 * step, 1 - 3 * step, 0, 0, 0, step, 2 * step, 3 * step, 1, 1, 1 };
    for (size_t b = 0; b < fade.size(); ++b)
    {
        const double g = fade[b];
        // The linear fade is bent into an S curve that is flat at both ends: 0 and 1 stay, and
        // 0.29 becomes about 0.204.
        const double shaped = (3 - 2 * g) * g * g;
        // Looks at the last sample of each sub-block, where the gain has arrived at that
        // sub-block's value.
        EXPECT_NEAR (out.left[b * 128 + 127], shaped, 1e-6) << "sub-block " << b + 1;
    }
    EXPECT_EQ (probe.lat(), 176);
    EXPECT_EQ (probe.latencySamples(), 176);
    // the fifth sub-block switches, and only then
    EXPECT_EQ (probe.resets, 3) << "prepare, first delay, the switch";
}

// A request outside the range from 0 to 126976 samples is held to the nearer end, both in the hint
// and in the delay that processing really uses.
TEST (Frame, LatencyIsHeldToTheRing)
{
    Probe probe;
    probe.latency = 200000;
    probe.prepare (48000.0, 64, 2);
    EXPECT_EQ (probe.latencyHint (plain.data()), 126976);
    test::drive (probe, Stereo (64), 64, plain);
    EXPECT_EQ (probe.lat(), 126976);
    probe.latency = -4;
    EXPECT_EQ (probe.latencyHint (plain.data()), 0);
}

// Asking for a hint makes the effect read the settings and updates the reported latency, but the
// running delay stays at 0 because no block has been processed.
TEST (Frame, LatencyHintCallsChangedButLeavesTheDelay)
{
    Probe probe;
    probe.prepare (48000.0, 64, 2);
    probe.latency = 7;
    EXPECT_EQ (probe.latencyHint (plain.data()), 7);
    EXPECT_EQ (probe.changes, 1);
    EXPECT_EQ (probe.lat(), 0);
    EXPECT_EQ (probe.latencySamples(), 7);
}

// The body writes silence, so whatever comes out has taken the dry path. The gain of 1.995 already
// holds at sample 3, so the first block's output setting is taken without a glide.
TEST (Frame, MixZeroIsTheDelayedInputTimesTheOutputGain)
{
    Probe probe;
    probe.latency = 3;
    probe.body = [] (double* l, double* r, int n) { for (int i = 0; i < n; ++i) l[i] = r[i] = 0.0; };
    probe.prepare (48000.0, 128, 2);
    const auto in = ramp(256);
    const auto out = test::drive (probe, in, 128, { 0.0f, 6.0f, 0.0f });
    for (size_t i = 3; i < 256; ++i)
        EXPECT_NEAR (out.left[i], in.left[i - 3] * test::dbToGain (6.0), 1e-6) << i;
}

// The effect is silent, so the output shows the dry share times the gain. Both move toward bypass
// by the same share k per sub-block, which is why k appears twice in the expected value.
TEST (Frame, BypassGlidesToTheDelayedInputAtUnityGain)
{
    Probe probe;
    probe.latency = 3;
    probe.body = [] (double* l, double* r, int n) { for (int i = 0; i < n; ++i) l[i] = r[i] = 0.0; };
    probe.prepare (48000.0, 128, 2);
    const auto in = Stereo (48000, 0.5f);
    // 1280 is ten blocks of 128, so the change falls on a block start; any other number would not
    // match `at` and the bypass would stay off.
    const auto out = test::drive (probe, in, 128, { 100.0f, 12.0f, 0.0f },
                                  [] (size_t at, std::vector<float>& v) { if (at == 1280) v[2] = 1.0f; });
    EXPECT_EQ (out.left[1279], 0.0f) << "engine output is silence before the bypass";
    // A 20 ms time constant is 960 samples here, so k is 1 - exp (-128 / 960), about 0.125. With a
    // gain of 3.98 the expected sample is about 0.225.
    const double k = 1.0 - std::exp (-128.0 / (48000.0 * 0.020));
    const double a = test::dbToGain (12.0);
    EXPECT_NEAR (out.left[1280 + 127], 0.5 * k * (a + k * (1.0 - a)), 1e-6)
        << "one glide step: the dry share and the gain's fade-out both move by k";
    EXPECT_FLOAT_EQ (out.left[47999], 0.5f) << "fully bypassed: the input, the +12 dB gone";
}

// The body writes 9.0, so any trace of the effect would stand out, and the -6 dB output setting
// must leave no mark either.
TEST (Frame, BypassOnTheFirstBlockTakesEffectAtOnce)
{
    Probe probe;
    probe.latency = 2;
    probe.body = [] (double* l, double* r, int n) { for (int i = 0; i < n; ++i) l[i] = r[i] = 9.0; };
    probe.prepare (48000.0, 64, 2);
    const auto in = ramp (64);
    const auto out = test::drive (probe, in, 64, { 100.0f, -6.0f, 1.0f });
    for (size_t i = 0; i < 64; ++i)
        EXPECT_FLOAT_EQ (out.left[i], i < 2 ? 0.0f : in.left[i - 2]) << i;
}

// The gain heads from 1 to 10 and covers the share k of that way in one sub-block, in a straight
// line: about 1.56 after 64 samples and 2.12 after 128.
TEST (Frame, OutputGainGlides)
{
    Probe probe;
    probe.prepare (48000.0, 128, 2);
    const auto out = test::drive (probe, Stereo (256, 1.0f), 128, { 100.0f, 0.0f, 0.0f },
                                  [] (size_t at, std::vector<float>& v) { if (at == 128) v[1] = 20.0f; });
    const double k = 1.0 - std::exp (-128.0 / (48000.0 * 0.020));
    EXPECT_FLOAT_EQ (out.left[127], 1.0f);
    EXPECT_NEAR (out.left[128 + 63], 1.0 + 9.0 * k * 64.0 / 128.0, 1e-6) << "linear within the sub-block";
    EXPECT_NEAR (out.left[255], 1.0 + 9.0 * k, 1e-6);
}

// A sample that is NaN or far too large is silenced by itself, in both channels, while its
// neighbours pass. The effect is also reset, once for the sub-block even though two samples were
// bad.
TEST (Frame, BrokenOutputIsSilencedAndTheEngineRestarts)
{
    Probe probe;
    int calls = 0;
    probe.body = [&calls] (double* l, double*, int n)
    {
        // The second call is the sub-block that starts at sample 128; the first and third stay
        // whole for comparison.
        if (calls++ == 1)
        {
            l[5] = std::numeric_limits<double>::quiet_NaN();
            l[9] = 2e9;
            (void) n;
        }
    };
    probe.prepare (48000.0, 384, 2);
    const auto out = test::drive (probe, Stereo (384, 0.25f), 384, plain);
    EXPECT_FLOAT_EQ (out.left[128 + 4], 0.25f);
    EXPECT_EQ (out.left[128 + 5], 0.0f);
    EXPECT_EQ (out.right[128 + 5], 0.0f) << "both channels of a broken sample";
    EXPECT_EQ (out.left[128 + 9], 0.0f);
    EXPECT_FLOAT_EQ (out.left[128 + 10], 0.25f);
    EXPECT_FLOAT_EQ (out.left[300], 0.25f) << "the next sub-block is normal";
    // The latency is 0 here, so there is no reset for a first delay, unlike in the tests that ask
    // for one.
    EXPECT_EQ (probe.resets, 2) << "prepare, then the fault";
}

// One channel is processed in place: the effect gets it twice, and after() sees the same output
// pointer for both sides.
TEST (Frame, MonoBlocks)
{
    Probe probe;
    probe.prepare (48000.0, 64, 1);
    juce::AudioBuffer<float> mono (1, 64);
    for (int i = 0; i < 64; ++i)
        mono.setSample (0, i, 0.01f * (float) i);
    probe.process (mono, plain.data(), {});
    EXPECT_EQ (probe.seenL, probe.seenR) << "the engine hears the one channel on both sides";
    EXPECT_EQ (probe.afterL, probe.afterR);
    EXPECT_EQ (probe.afterL, mono.getReadPointer (0));
    EXPECT_FLOAT_EQ (mono.getSample (0, 10), 0.1f);
}

// A block without samples or without channels returns before the settings are looked at, so even
// the first-block call of changed() does not happen.
TEST (Frame, EmptyBlocksAreLeftAlone)
{
    Probe probe;
    probe.prepare (48000.0, 64, 2);
    juce::AudioBuffer<float> none (2, 0);
    probe.process (none, plain.data(), {});
    juce::AudioBuffer<float> noChannels (0, 64);
    probe.process (noChannels, plain.data(), {});
    EXPECT_TRUE (probe.sizes.empty());
    EXPECT_EQ (probe.changes, 0);
}

// Settings are compared with those of the block before, also across two runs: the second run
// starts with equal values and adds nothing until its third block moves the mix.
TEST (Frame, ChangedOnFirstBlockAndWhenSettingsMove)
{
    Probe probe;
    probe.prepare (48000.0, 64, 2);
    test::drive (probe, Stereo (256), 64, plain);
    EXPECT_EQ (probe.changes, 1);
    test::drive (probe, Stereo (256), 64, plain,
                 [] (size_t at, std::vector<float>& v) { if (at == 128) v[0] = 50.0f; });
    EXPECT_EQ (probe.changes, 2);
}

// Peaks are absolute and taken over both channels, so -0.75 on the left wins over 0.5 on the
// right. Reporting empties the meters: a second report with no audio in between has a span of 0
// and is not live.
TEST (Frame, ReportTakesMetersOnce)
{
    Probe probe;
    probe.latency = 4;
    probe.prepare (44100.0, 256, 2);
    Stereo in (200);
    in.left[50] = -0.75f;
    in.right[60] = 0.5f;
    test::drive (probe, in, 256, { 100.0f, 6.0f, 0.0f });

    juce::DynamicObject first;
    probe.report (first);
    const auto& props = first.getProperties();
    const char* order[] = { "type", "inPk", "outPk", "latency", "load", "overruns", "sr", "live", "span" };
    ASSERT_EQ (props.size(), 9);
    // The order is part of what is tested, because properties keep the order in which they were
    // set.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (props.getName (i).toString(), order[i]);
    EXPECT_EQ (first.getProperty ("type").toString(), "meter");
    EXPECT_FLOAT_EQ ((float) (double) first.getProperty ("inPk"), 0.75f);
    EXPECT_NEAR ((double) first.getProperty ("outPk"), 0.75 * test::dbToGain (6.0), 1e-5);
    EXPECT_EQ ((int) first.getProperty ("latency"), 4);
    EXPECT_EQ ((int) first.getProperty ("overruns"), 0);
    EXPECT_EQ ((double) first.getProperty ("sr"), 44100.0);
    EXPECT_TRUE ((bool) first.getProperty ("live"));
    EXPECT_EQ ((int) first.getProperty ("span"), 200);

    juce::DynamicObject second;
    probe.report (second);
    EXPECT_FALSE ((bool) second.getProperty ("live"));
    EXPECT_EQ ((int) second.getProperty ("span"), 0);
    EXPECT_EQ ((double) second.getProperty ("inPk"), 0.0);
    EXPECT_EQ ((double) second.getProperty ("outPk"), 0.0);
}

// At 1000 Hz a second is 1000 samples: 900 leave the measurement open, and the next block
// completes it. The body sleeps 1 ms from there on, so the load cannot round to zero.
TEST (Frame, LoadIsMeasuredOverASecondOfAudio)
{
    Probe probe;
    probe.prepare (1000.0, 100, 2);
    test::drive (probe, Stereo (900), 100, plain);
    juce::DynamicObject before;
    probe.report (before);
    EXPECT_EQ ((double) before.getProperty ("load"), 0.0) << "not a full second yet";
    probe.body = [] (double*, double*, int) { juce::Thread::sleep (1); };
    test::drive (probe, Stereo (200), 100, plain);
    juce::DynamicObject after;
    probe.report (after);
    EXPECT_GT ((double) after.getProperty ("load"), 0.0);
}

// A "set" message hands over its key and value and goes no further. Anything else, also an object
// without a type or a bare number, arrives whole at other().
TEST (Frame, MessagesAreRoutedByType)
{
    Probe probe;
    auto set = juce::JSON::parse (R"({"type":"set","k":"threshold","v":[1,2]})");
    probe.message (set);
    EXPECT_EQ (probe.setKey, "threshold");
    EXPECT_TRUE (probe.setValue.isArray()) << "the value arrives unconverted";
    EXPECT_TRUE (probe.otherMessage.isVoid());

    for (const char* text : { R"({"type":"ping","x":1})", R"({"x":1})", "42" })
    {
        const auto msg = juce::JSON::parse (text);
        probe.message (msg);
        // Compared as text, which works for objects and plain numbers alike.
        EXPECT_EQ (juce::JSON::toString (probe.otherMessage, true), juce::JSON::toString (msg, true)) << text;
    }
}

// The same cleaning as for the main input applies: NaN gives 0 and 80 is held to 64. The pointers
// count for one process call, so the second block sees no side chain and zeros in its place.
TEST (Frame, SidechainIsCleanedAndLastsOneBlock)
{
    struct SideProbe : Probe
    {
        std::vector<double> sideSeen;
        std::vector<bool> had;
        void run (double* l, double* r, int n) override
        {
            had.push_back (hasSide);
            // Reads the right side although the test supplies the left one, which shows that a
            // single channel is copied across.
            for (int i = 0; i < n; ++i)
                sideSeen.push_back (sideR[(size_t) i]);
            Probe::run (l, r, n);
        }
    } probe;
    probe.prepare (48000.0, 4, 2);
    std::vector<float> side { 0.5f, std::numeric_limits<float>::quiet_NaN(), 80.0f, -0.25f };
    juce::AudioBuffer<float> block (2, 4);
    block.clear();
    probe.setSidechain (side.data(), nullptr);
    probe.process (block, plain.data(), {});
    probe.process (block, plain.data(), {});
    EXPECT_EQ (probe.had, (std::vector<bool> { true, false }));
    EXPECT_EQ (probe.sideSeen, (std::vector<double> { 0.5, 0.0, 64.0, -0.25, 0, 0, 0, 0 }))
        << "a mono side chain feeds both sides";
}
