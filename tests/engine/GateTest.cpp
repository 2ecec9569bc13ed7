/*
 * Tests the gate from its smallest parts up to whole runs: the sliding maximum, the open-or-shut
 * decision, then latency, gain, key filters, listening and the report. Settings start from the
 * list of defaults with a few entries changed, and signals go through test::drive, or one sample
 * at a time where the state after each sample matters. view() shows the engine's state after a
 * run, so counts can be compared exactly. Many numbers rest on the defaults: threshold -26 dB,
 * closing 4 dB lower, 40 dB range, 2 ms look-ahead, 60 ms hold. Changing a default means working
 * these out again.
 */
#include "Drive.h"
#include "GateEngine/Decision.h"
#include "GateEngine/Engine.h"
#include "QzFx/Units.h"

#include <gtest/gtest.h>

#include <cmath>

using test::Stereo;

namespace
{
// Takes the values in list order, because an entry's position is the index the engine and the fxp
// names use.
std::vector<float> defaults()
{
    std::vector<float> v;
    for (const auto& s : fxp::list())
        v.push_back (s.defaultValue);
    return v;
}

// Pairs of setting index and value, applied over the defaults; when an index comes twice the later
// pair wins.
std::vector<float> with (std::initializer_list<std::pair<int, float>> changes)
{
    auto v = defaults();
    for (auto [index, value] : changes)
        v[(size_t) index] = value;
    return v;
}

// The gate with its own output recorded as `run` leaves it, before the frame's mix, gain and fades.
struct Recorder : gate::Engine
{
    std::vector<double> ran;
    void run (double* l, double* r, int n) override
    {
        // The engine works in place, so it has to run before its output can be copied.
        gate::Engine::run (l, r, n);
        // The left channel alone is kept, so a test using this feeds both sides alike or looks at
        // the left.
        ran.insert (ran.end(), l, l + n);
    }
};

// Runs one sample at a time and returns a side's open state after each sample.
std::vector<int> openAfterEachSample (gate::Engine& g, const Stereo& in, const std::vector<float>& v)
{
    std::vector<int> on;
    juce::AudioBuffer<float> one (2, 1);
    // Blocks of one sample, because the state can be read between blocks only.
    for (size_t i = 0; i < in.size(); ++i)
    {
        one.setSample (0, 0, in.left[i]);
        one.setSample (1, 0, in.right[i]);
        g.process (one, v.data(), {});
        // Side 0, the left one.
        on.push_back (g.view().on[0]);
    }
    return on;
}

size_t firstIndexOf (const std::vector<int>& v, int value, size_t from)
{
    for (size_t i = from; i < v.size(); ++i)
        if (v[i] == value)
            return i;
    // The size means not found, so a test can compare with it to say that the change does not
    // happen.
    return v.size();
}
} // namespace

// 2 ms at 44100 Hz is 88.2 samples and gives 88. The telling row is 5 ms at 44100 Hz: 220.5 goes
// to the even 220, where rounding halves up would give 221.
TEST (Gate, LatencyIsTheLookAheadRoundedHalvesToEven)
{
    struct Row { float look; double rate; int latency; };
    for (const Row r : { Row { 2.0f, 44100.0, 88 }, { 2.0f, 48000.0, 96 }, { 10.0f, 48000.0, 480 },
                         { 0.0f, 48000.0, 0 }, { 5.0f, 44100.0, 220 }, { 10.0f, 96000.0, 960 } })
    {
        gate::Engine g;
        g.prepare (r.rate, 512, 2);
        EXPECT_EQ (g.latencyHint (with ({ { fxp::look, r.look } }).data()), r.latency) << r.look << " ms at " << r.rate;
    }
}

TEST (Gate, NoLookAheadPassesTheSoundUndelayed)
{
    gate::Engine g;
    g.prepare (48000.0, 256, 2);
    const auto in = Stereo::of (2048, [] (size_t i) { return test::sine (i, 440.0, 48000.0, 0.5); });
    // With a range of 0 dB the gate cannot turn anything down, so what is left to see is the delay
    // and the wake fade.
    const auto out = test::drive (g, in, 256, with ({ { fxp::look, 0.0f }, { fxp::range, 0.0f } }));
    for (size_t i = 192; i < in.size(); ++i) // after the 4 ms wake fade
        ASSERT_NEAR (out.left[i], in.left[i], 1e-6) << i;
}

// The window is 5 ms, with 220.5 rounded to 220. The window itself keeps a side open, so it is
// taken off the hold, and the look-ahead is added: 2646 - 220 + 88 = 2514 for 60 ms at 44100 Hz. A
// hold shorter than the window counts as nothing and leaves the 88.
TEST (Gate, DetectorWindowAndHoldCounts)
{
    struct Row { double rate; float hold; int window, holdN; };
    for (const Row r : { Row { 44100.0, 60.0f, 220, 2514 }, { 48000.0, 60.0f, 240, 2736 }, { 44100.0, 1.0f, 220, 88 },
                         { 44100.0, 1.05f, 220, 88 }, { 44100.0, 3.0f, 220, 88 }, { 44100.0, 1.1f, 220, 88 },
                         { 44100.0, 2000.0f, 220, 88200 - 220 + 88 } })
    {
        gate::Engine g;
        g.prepare (r.rate, 64, 2);
        test::drive (g, Stereo (64), 64, with ({ { fxp::hold, r.hold } }));
        EXPECT_EQ (g.view().window, r.window) << r.rate;
        EXPECT_EQ (g.view().holdN, r.holdN) << r.hold << " ms at " << r.rate;
    }
}

// A push returns the largest of the new sample and the `window` samples before it, so a peak is
// seen window + 1 times: at 220 it fills the indices 0 to 220.
TEST (SlideMax, HoldsAPeakForWindowPlusOneSamples)
{
    gate::SlideMax m;
    std::vector<double> out;
    out.push_back (m.push (1.0, 220));
    for (int i = 0; i < 300; ++i)
        out.push_back (m.push (0.0, 220));
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out[i], i < 221 ? 1.0 : 0.0) << i;

    m.clear();
    const double levels[] = { 0.2, 0.5, 0.3, 0.1, 0.4, 0.0, 0.0, 0.0 };
    // At index 4 the 0.5 from index 1 has left, and the largest of 0.3, 0.1 and 0.4 is 0.4. That
    // value lasts two more pushes and is gone at index 7.
    const double want[] = { 0.2, 0.5, 0.5, 0.5, 0.4, 0.4, 0.4, 0.0 }; // window 2: the last three
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (m.push (levels[i], 2), want[i]) << i;
}

TEST (SlideMax, AgreesWithANaiveMaximumOnNoise)
{
    // A fixed seed, so a failure comes back at the same sample.
    juce::Random random (7);
    for (const int window : { 1, 2, 220, 240, 4094 })
    {
        gate::SlideMax m;
        std::vector<double> history;
        for (int i = 0; i < 20000; ++i)
        {
            // bursts and silences, so maxima both rise and fall
            const double x = (i / 300) % 3 == 0 ? 0.0 : random.nextDouble() * ((i / 1000) % 2 ? 1.0 : 0.01);
            // Added first, because the new sample belongs to its own maximum.
            history.push_back (x);
            // Until window + 1 samples exist, the maximum runs over the whole history.
            const auto from = history.size() > (size_t) window + 1 ? history.end() - window - 1 : history.begin();
            ASSERT_EQ (m.push (x, window), *std::max_element (from, history.end())) << "window " << window << " at " << i;
        }
        m.clear();
        // Noise came before, so a forgotten clear would show as a maximum above 0.25 wherever the
        // history holds one.
        EXPECT_EQ (m.push (0.25, window), 0.25) << "clear forgets the history";
    }
}

// Both sides' detectors in one, pushed a run at a time: each lane answers as a detector of its own would,
// sample by sample, whatever the runs' lengths.
TEST (SlideMax, PairedLanesAgreeWithTwoDetectors)
{
    using qz::fx::pairs::Pair;
    juce::Random random (11);
    for (const int window : { 1, 2, 240, 4094 })
        for (const int runLength : { 1, 37, 128 })
        {
            // Three detectors live through all the runs, so a maximum found in one run must still
            // count in the next: with a window of 240 and runs of 37 it spans several.
            gate::SlideMax left, right;
            gate::SlideMaxOf<Pair> both;
            for (int start = 0; start < 12000; start += runLength)
            {
                // 128 is the longest run length tried above; a longer one needs larger arrays.
                Pair x[128], out[128];
                double wantL[128], wantR[128];
                for (int k = 0; k < runLength; ++k)
                {
                    // the sides loud and quiet at different times, so their maxima differ
                    const int i = start + k;
                    const double l = (i / 500) % 2 ? random.nextDouble() : 0.001 * random.nextDouble();
                    const double r = (i / 700) % 3 ? 0.01 * random.nextDouble() : random.nextDouble();
                    x[k] = Pair { l, r };
                    wantL[k] = left.push (l, window);
                    wantR[k] = right.push (r, window);
                }
                // The pair answers for a whole run at once, in `out`, one result per sample and
                // lane.
                both.pushRun (x, out, runLength, window);
                for (int k = 0; k < runLength; ++k)
                {
                    ASSERT_EQ (out[k][0], wantL[k]) << "window " << window << ", runs of " << runLength << ", at " << start + k;
                    ASSERT_EQ (out[k][1], wantR[k]) << "window " << window << ", runs of " << runLength << ", at " << start + k;
                }
            }
        }
}

// The default threshold of -26 dB is 0.05012 and the closing level of -30 dB is 0.03162, so each
// pair of rows lies just on either side of one of them. After the drop the window still shows the
// loud level for 220 samples, then the hold counts down.
TEST (Gate, OpensAtTheThresholdAndClosesBelowTheHysteresisAfterTheHold)
{
    const double rate = 44100.0;
    const auto v = with ({ { fxp::look, 0.0f } });
    const size_t drop = 1000;
    // The look-ahead is 0, so nothing is added to the hold. Together the two make 2646 samples,
    // the full 60 ms: the side shuts at 1000 + 220 + 2426 = 3646.
    const int W = 220, holdN = 2646 - 220;

    struct Row { float loud, quiet; bool opens, closes; };
    for (const Row r : { Row { 0.0501f, 0.0f, false, false }, { 0.0502f, 0.0317f, true, false },
                         { 0.0502f, 0.0316f, true, true }, { 0.9f, 0.0f, true, true } })
    {
        gate::Engine g;
        g.prepare (rate, 1, 2);
        // Fifty samples past the expected closing, so a side that closes a little late is told
        // from one that stays open.
        Stereo in (drop + W + holdN + 50);
        for (size_t i = 0; i < in.size(); ++i)
            in.left[i] = in.right[i] = i < drop ? r.loud : r.quiet;
        const auto on = openAfterEachSample (g, in, v);
        EXPECT_EQ (on[drop - 1], r.opens ? 1 : 0) << r.loud;
        // A side that did not open has no closing to measure.
        if (! r.opens)
            continue;
        EXPECT_EQ (on[0], 1) << "opens on the first loud sample";
        const size_t shut = firstIndexOf (on, 0, drop);
        if (r.closes)
            EXPECT_EQ (shut, drop + W + holdN) << "the window, then the hold";
        else
            EXPECT_EQ (shut, on.size()) << "inside the hysteresis band it stays open";
    }
}

// Without link each side decides on its own key: one side opens, holds and closes while the other stays
// where it is, and a level inside the hysteresis band keeps an open side open but never opens a shut one;
// with full link the quiet side follows the loud one.
TEST (Gate, LinkDecidesWhetherTheSidesMoveTogether)
{
    constexpr double rate = 48000.0;
    constexpr size_t part = 24000; // half a second: longer than the 60 ms hold and the 180 ms release
    constexpr double loud = 0.5, band = 0.0398, silent = 0.0; // band: -28 dB, between closing and opening
    struct Part
    {
        double left, right;
        int unlinked[2], linked[2]; // each side's open state at the end of the part
    };
    // The parts follow one another in the same engine, so the state a part leaves matters: the
    // left side is open at `band` in the fourth part because it was open before, while the right
    // one stayed shut at the same level in the second.
    const Part parts[] = {
        { loud, silent, { 1, 0 }, { 1, 1 } },
        { loud, band, { 1, 0 }, { 1, 1 } },
        { loud, loud, { 1, 1 }, { 1, 1 } },
        { band, silent, { 1, 0 }, { 1, 1 } },
        { silent, loud, { 0, 1 }, { 1, 1 } },
    };
    for (const float link : { 0.0f, 100.0f })
    {
        gate::Engine g;
        const auto v = with ({ { fxp::link, link } });
        g.prepare (rate, 512, 2);
        g.latencyHint (v.data());
        size_t at = 0;
        for (const auto& p : parts)
        {
            Stereo piece (part);
            // `at` runs on across the parts, so the tone keeps its phase where one part meets the
            // next.
            for (size_t i = 0; i < part; ++i, ++at)
            {
                piece.left[i] = test::sine (at, 1000.0, rate, p.left);
                piece.right[i] = test::sine (at, 1000.0, rate, p.right);
            }
            test::drive (g, piece, 512, v);
            for (int side = 0; side < 2; ++side)
            {
                const int on = link > 0.0f ? p.linked[side] : p.unlinked[side];
                SCOPED_TRACE (testing::Message() << "link " << link << ", levels " << p.left << " and " << p.right
                                                 << ", side " << side);
                EXPECT_EQ (g.view().on[side], on);
                // Compared exactly: a gain that has arrived rests on its end value and does not
                // creep toward it. exp (-NL * 40) is 0.01.
                EXPECT_EQ (g.view().gain[side], on == 1 ? 1.0 : std::exp (-qz::NL * 40.0))
                    << "an open side at full gain, a shut one at the 40 dB floor";
            }
        }
    }
}

// Opening is a straight line in gain, closing is a straight line in dB. The hold of 1 ms is
// shorter than the detector's window and so adds no time.
TEST (Gate, AttackAndReleaseTiming)
{
    const double rate = 44100.0;
    gate::Engine g;
    g.prepare (rate, 1, 2);
    const auto v = with ({ { fxp::look, 0.0f }, { fxp::hold, 1.0f } });
    // The burst starts after 400 samples, when the 4 ms wake fade (176 samples) is over and cannot
    // mix with the attack.
    const size_t start = 400, stop = 1000;
    Stereo in (stop + 9000);
    for (size_t i = start; i < stop; ++i)
        in.left[i] = in.right[i] = 0.5f;
    const auto out = test::drive (g, in, 1, v);

    // The way from 0.01 to 1 takes 4.41 samples, so a step is about 0.2245: the gains are 0.234,
    // 0.459, 0.683 and 0.908, and the fifth step is cut off at 1.
    const double stepA = 0.99 / 4.41;
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR (out.left[start + (size_t) k] / 0.5, 0.01 + stepA * (k + 1), 1e-6) << k;
    EXPECT_FLOAT_EQ (out.left[start + 4], 0.5f) << "fully open in 5 samples";

    // the gain falls from 1 to 0.01 evenly in dB over 7938 samples once the side shuts (a silent
    // input shows nothing, so measure the gain itself)
    gate::Engine r;
    r.prepare (rate, 1, 2);
    // 9000 samples after the burst leave room for the window (220) and the release (7938).
    Stereo burst (stop + 9000);
    for (size_t i = start; i < stop; ++i)
        burst.left[i] = burst.right[i] = 0.5f;
    std::vector<double> gain;
    juce::AudioBuffer<float> one (2, 1);
    for (size_t i = 0; i < burst.size(); ++i)
    {
        one.setSample (0, 0, burst.left[i]);
        one.setSample (1, 0, burst.right[i]);
        r.process (one, v.data(), {});
        gain.push_back (r.view().gain[0]);
    }
    const size_t shut = stop + 220; // the window, and no hold
    EXPECT_EQ (gain[shut - 1], 1.0);
    // One release step as a factor: 7938 of them, which is 180 ms, multiply to 0.01.
    const double kDown = std::exp (-qz::NL * 40.0 / 7938.0);
    EXPECT_NEAR (gain[shut], kDown, 1e-12);
    // Index `shut` has taken one step already, so 3968 samples later it is 3969, half the way: -20
    // dB or 0.1.
    EXPECT_NEAR (gain[shut + 3968], std::pow (kDown, 3969), 1e-9);
    // One step before the end the gain must still be above the floor, so a release that is too
    // fast fails here.
    EXPECT_GT (gain[shut + 7936], 0.01);
    EXPECT_NEAR (gain[shut + 7937], 0.01, 1e-9) << "at the floor after 7938 samples";
    EXPECT_EQ (gain.back(), std::exp (-qz::NL * 40.0)) << "rests at the floor";
}

// 32 samples are far too few for a 180 ms release, so the gain can be at its resting value only if
// a clean start puts it there: the floor for gate and expander, fully open for the ducker.
TEST (Gate, CleanStartRestsWhereSilenceLeavesIt)
{
    struct Row { float mode; double gain; };
    for (const Row r : { Row { 0.0f, 0.01 }, { 1.0f, 0.01 }, { 2.0f, 1.0 } })
    {
        gate::Engine g;
        g.prepare (48000.0, 32, 2);
        test::drive (g, Stereo (32), 32, with ({ { fxp::mode, r.mode } }));
        EXPECT_NEAR (g.view().gain[0], r.gain, 1e-12) << "mode " << r.mode;
    }
}

TEST (Gate, ModesAtASteadyQuietLevel)
{
    // a key at -40 dB, below the -26 dB threshold: a gate shuts to the 40 dB floor, an expander takes
    // 14 dB off (ratio 2), a ducker stays open; mode values round halves to even
    struct Row { float mode; double gainDb; };
    // The expander's loss is the distance below the threshold times ratio - 1: (-26 + 40) * 1 = 14
    // dB. A mode of 0.5 counts as 0, 1.5 and 2.5 as 2, and -1 is held to 0.
    const double level = test::dbToGain (-40.0);
    for (const Row r : { Row { 0.0f, -40.0 }, { 0.5f, -40.0 }, { -1.0f, -40.0 }, { 1.0f, -14.0 }, { 1.4f, -14.0 },
                         { 1.5f, 0.0 }, { 2.0f, 0.0 }, { 2.5f, 0.0 } })
    {
        gate::Engine g;
        g.prepare (48000.0, 512, 2);
        // A full second of steady input, so the last sample divided by the level is the settled
        // gain.
        const auto out = test::drive (g, Stereo (48000, (float) level), 512, with ({ { fxp::mode, r.mode } }));
        EXPECT_NEAR (20.0 * std::log10 (out.left.back() / level), r.gainDb, 1e-3) << "mode " << r.mode;
    }
}

// At ratio 2 the reduction is the distance below the threshold, with a bend 6 dB wide around it:
// nothing from -23 dB up, 0.75 dB at -26, and the full 3 dB from -29 down. At -70 dB that makes 44
// dB, unless the range caps it, as 10 dB does in the last row.
TEST (Gate, ExpanderCurve)
{
    struct Row { double levelDb; float range; double reductionDb; };
    for (const Row r : { Row { -40.0, 80.0f, 14.0 }, { -26.0, 80.0f, 0.75 }, { -23.0, 80.0f, 0.0 }, { -10.0, 80.0f, 0.0 },
                         { -29.0, 80.0f, 3.0 }, { -70.0, 80.0f, 44.0 }, { -70.0, 10.0f, 10.0 } })
    {
        gate::Engine g;
        g.prepare (48000.0, 512, 2);
        const double level = test::dbToGain (r.levelDb);
        const auto out = test::drive (g, Stereo (48000, (float) level), 512,
                                      with ({ { fxp::mode, 1.0f }, { fxp::range, r.range } }));
        EXPECT_NEAR (-20.0 * std::log10 (out.left.back() / level), r.reductionDb, 2e-3) << r.levelDb << " dB";
    }
}

// The reverse of a gate: 0.5 is over the threshold and comes out times 0.01, while 0.001 lies
// under it and passes.
TEST (Gate, DuckGoesDownWhileTheKeyIsLoud)
{
    gate::Engine g;
    g.prepare (48000.0, 512, 2);
    const auto v = with ({ { fxp::mode, 2.0f }, { fxp::look, 0.0f } });
    auto out = test::drive (g, Stereo (4800, 0.5f), 512, v);
    EXPECT_NEAR (out.left.back(), 0.005, 1e-6) << "down to the 40 dB floor";
    // The same engine goes on from its ducked state, so this run also covers the way back up.
    out = test::drive (g, Stereo (48000, 0.001f), 512, v);
    EXPECT_NEAR (out.left.back(), 0.001, 1e-6) << "back up once quiet";
}

// The setting alone does not switch the key: test::drive passes no side chain, and the report's
// ext stays 0. With a silent side chain connected, the loud main input is no longer listened to
// and is held at the floor.
TEST (Gate, ExtKeyNeedsASideChainSignal)
{
    const auto v = with ({ { fxp::ext, 1.0f }, { fxp::look, 0.0f } });
    gate::Engine own;
    own.prepare (48000.0, 512, 2);
    auto out = test::drive (own, Stereo (4800, 0.5f), 512, v);
    EXPECT_FLOAT_EQ (out.left.back(), 0.5f) << "without a side chain the main input keys the gate";
    juce::DynamicObject report;
    own.report (report);
    EXPECT_EQ ((int) report.getProperty ("ext"), 0);

    gate::Engine keyed;
    keyed.prepare (48000.0, 512, 2);
    std::vector<float> quiet (512, 0.0f);
    juce::AudioBuffer<float> block (2, 512);
    for (int b = 0; b < 10; ++b)
    {
        // Filled again for each block, because process leaves its output in the same buffer.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.5f, 512);
        // Passed again for each block, because a side chain lasts for one process call.
        keyed.setSidechain (quiet.data(), quiet.data());
        keyed.process (block, v.data(), {});
    }
    EXPECT_NEAR (block.getSample (0, 511), 0.005, 1e-6) << "a silent side chain keeps the gate shut";
    juce::DynamicObject keyedReport;
    keyed.report (keyedReport);
    EXPECT_EQ ((int) keyedReport.getProperty ("ext"), 1);
}

// The settings that decide the target gain start a countdown of a quarter second, 11025 samples,
// during which the gain is rounded. Range, the times and the look-ahead leave it at 0.
TEST (Gate, MovingADecisionSettingRoundsTheGainForAQuarterSecond)
{
    const double rate = 44100.0;
    struct Row { int index; float value; bool settles; };
    for (const Row r : { Row { fxp::threshold, -30.0f, true }, { fxp::hyst, 6.0f, true }, { fxp::link, 50.0f, true },
                         { fxp::mode, 1.0f, true }, { fxp::ratio, 3.0f, true }, { fxp::range, 20.0f, false },
                         { fxp::attack, 5.0f, false }, { fxp::release, 50.0f, false }, { fxp::hold, 10.0f, false },
                         { fxp::look, 3.0f, false } })
    {
        gate::Engine g;
        g.prepare (rate, 128, 2);
        const auto v = defaults();
        test::drive (g, Stereo (1280), 128, v);
        // The first settings an engine sees are not a move.
        EXPECT_EQ (g.view().settle, 0);
        auto moved = v;
        moved[(size_t) r.index] = r.value;
        test::drive (g, Stereo (128), 128, moved);
        // The block that brings the change is counted already: 11025 - 128 = 10897 are left.
        EXPECT_EQ (g.view().settle, r.settles ? 11025 - 128 : 0) << "setting " << r.index;
        test::drive (g, Stereo (11025), 128, moved);
        EXPECT_EQ (g.view().settle, 0) << "setting " << r.index;
    }
}

TEST (Gate, RoundingHidesAStepAndEndsWhenCaughtUp)
{
    // moving the threshold over a steady tone opens the gate; the rounding makes it a glide
    const double rate = 48000.0;
    gate::Engine g;
    g.prepare (rate, 128, 2);
    auto v = with ({ { fxp::look, 0.0f }, { fxp::threshold, -10.0f } });
    const auto tone = Stereo (48000, 0.1f); // -20 dB: below -10, above -30
    // Entry 0 is the threshold, and 24064 is 188 blocks of 128, so the change falls on a block
    // start.
    auto out = test::drive (g, tone, 128, v, [] (size_t at, std::vector<float>& s) { if (at == 24064) s[0] = -30.0f; });
    double largestStep = 0.0;
    for (size_t i = 24064; i < out.size(); ++i)
        largestStep = std::max (largestStep, (double) std::abs (out.left[i] - out.left[i - 1]));
    // The whole way is 0.1 * 0.99 = 0.099, and a step may be 5 % of it. The plain attack would do
    // it in about 5 samples, with steps near 0.021, four times the limit.
    EXPECT_LT (largestStep, 0.1 * 0.99 * 0.05) << "no click: small steps only";
    // Ends exactly at the input level, so the rounding must let go and not keep trailing the gain.
    EXPECT_FLOAT_EQ (out.left.back(), 0.1f);
}

// Each filter has a share that it is mixed in with and a frequency. From off, the share climbs
// while the frequency is set at once; once on, a new frequency is approached in equal ratios.
TEST (Gate, KeyFiltersFadeInThenGlideInEqualRatios)
{
    const double rate = 44100.0;
    gate::Engine g;
    g.prepare (rate, 128, 2);
    auto v = defaults();
    test::drive (g, Stereo (128), 128, v);
    EXPECT_EQ (g.view().hpMix, 0.0) << "20 Hz is off";
    EXPECT_EQ (g.view().lpMix, 0.0) << "20 kHz is off";

    v[fxp::keyhp] = 100.0f;
    test::drive (g, Stereo (128), 128, v);
    // The 20 ms fade is 882 samples at 44100 Hz, so one sub-block brings about 0.145, and seven
    // (896 samples) complete it.
    EXPECT_NEAR (g.view().hpMix, 128.0 / 882.0, 1e-12);
    EXPECT_EQ (g.view().hpF, 100.0) << "no frequency glide while fading in from off";
    test::drive (g, Stereo (128 * 6), 128, v);
    EXPECT_EQ (g.view().hpMix, 1.0) << "faded in within 20 ms";

    v[fxp::keyhp] = 1000.0f;
    test::drive (g, Stereo (128), 128, v);
    const double a = 1.0 - std::exp (-128.0 / 882.0);
    // The step covers the share a, about 0.135, of the way on a logarithmic scale: from 100 Hz
    // toward 1000 Hz that lands near 136.5 Hz.
    EXPECT_NEAR (g.view().hpF, 100.0 * std::pow (10.0, a), 1e-9);
    double f = 100.0 * std::pow (10.0, a);
    // Starts at 1 for the sub-block already run. The loop repeats the engine's step until the next
    // one would come within 1 Hz of the target, so it stops just before the snap.
    int blocks = 1;
    while (std::abs (f * std::pow (1000.0 / f, a) - 1000.0) >= 1.0)
    {
        f *= std::pow (1000.0 / f, a);
        ++blocks;
    }
    // Brings the engine to the same point as the loop; the one sub-block after it must land on
    // 1000 exactly.
    test::drive (g, Stereo (128 * (size_t) (blocks - 1)), 128, v);
    EXPECT_NEAR (g.view().hpF, f, 1e-6) << "still gliding";
    EXPECT_GT (g.view().settle, 0) << "a gliding filter keeps the rounding on";
    test::drive (g, Stereo (128), 128, v);
    EXPECT_EQ (g.view().hpF, 1000.0) << "snaps within 0.1 %";

    v[fxp::keyhp] = 20.0f;
    // Seven sub-blocks are needed again, as the fade out takes the same 882 samples.
    test::drive (g, Stereo (128 * 7), 128, v);
    EXPECT_EQ (g.view().hpMix, 0.0) << "faded out again";
}

// Two limits switch the filter off: a fixed one, where 19899 Hz is on and 19900 Hz is off, and one
// that depends on the rate and at 40000 Hz lies between 17900 and 18500 Hz.
TEST (Gate, KeyLowPassIsOffAtNearlyHalfTheRate)
{
    struct Row { double rate; float keylp; bool on; };
    for (const Row r : { Row { 40000.0, 18500.0f, false }, { 40000.0, 17900.0f, true }, { 48000.0, 19900.0f, false },
                         { 48000.0, 19899.0f, true }, { 48000.0, 20000.0f, false } })
    {
        gate::Engine g;
        g.prepare (r.rate, 128, 2);
        test::drive (g, Stereo (2048), 128, with ({ { fxp::keylp, r.keylp } })); // past any 20 ms fade
        EXPECT_EQ (g.view().lpMix, r.on ? 1.0 : 0.0) << r.keylp << " Hz at " << r.rate;
    }
}

// At 20 Hz the filter is off and the -20 dB tone is over the -26 dB threshold. At 1 kHz the tone
// lies more than four octaves below the corner, and what is left of it does not open the gate.
TEST (Gate, KeyHighPassShapesTheKey)
{
    // a 50 Hz tone at -20 dB opens the gate; with the key high-passed at 1 kHz it no longer does
    const double rate = 48000.0;
    const auto tone = Stereo::of (48000, [] (size_t i) { return test::sine (i, 50.0, 48000.0, 0.1); });
    for (const float hp : { 20.0f, 1000.0f })
    {
        gate::Engine g;
        g.prepare (rate, 512, 2);
        test::drive (g, tone, 512, with ({ { fxp::keyhp, hp } }));
        EXPECT_EQ (g.view().on[0], hp < 100.0f ? 1 : 0) << hp;
    }
}

// Listening replaces both the wet and the dry signal with the key, which is not delayed by the
// look-ahead. Bypass is stronger: it gives the input back with its 96 samples, the 2 ms at 48000
// Hz.
TEST (Gate, KeyListenPlaysTheKeyOnBothPaths)
{
    const double rate = 48000.0;
    const auto in = Stereo::of (9600, [] (size_t i) { return test::sine (i, 300.0, 48000.0, 0.3); });
    {
        gate::Engine g;
        g.prepare (rate, 256, 2);
        const auto out = test::drive (g, in, 256, with ({ { fxp::listen, 1.0f }, { fxp::mix, 0.0f } }));
        // Starts 100 ms in, five times the 20 ms time constant or more, so fades and glides are
        // over.
        for (size_t i = 4800; i < in.size(); ++i)
            ASSERT_NEAR (out.left[i], in.left[i], 1e-6) << "the key, undelayed, even at mix 0: " << i;
    }
    {
        gate::Engine g;
        g.prepare (rate, 256, 2);
        const auto out = test::drive (g, in, 256, with ({ { fxp::listen, 1.0f }, { fxp::bypass, 1.0f } }));
        for (size_t i = 4800; i < in.size(); ++i)
            ASSERT_NEAR (out.left[i], in.left[i - 96], 1e-6) << "bypass brings back the true, delayed input: " << i;
    }
    {
        gate::Engine g;
        g.prepare (rate, 256, 2);
        auto v = with ({ { fxp::range, 0.0f } });
        // Run first with listening off, so that switching it on is a glide and not a starting
        // value.
        test::drive (g, in, 256, v);
        v[fxp::listen] = 1.0f;
        test::drive (g, Stereo (256), 256, v);
        // Two steps leave exp (-128 / 960) twice over, which is exp (-256 / 960), so the glide has
        // come to about 0.234.
        EXPECT_NEAR (g.view().lis, 1.0 - std::exp (-256.0 / (0.020 * rate)), 1e-12)
            << "two sub-blocks of the 20 ms glide";
    }
}

// After the switch the new delay of 240 samples holds nothing yet, so the gate gives silence for
// that long and then fades in over 192 samples, 4 ms. The recorder is needed because the frame
// fades its own output at the same time and would hide this.
TEST (Gate, WakeFadeAfterALatencyChange)
{
    const double rate = 48000.0;
    Recorder g;
    g.prepare (rate, 128, 2);
    // No gain reduction, so the recorded samples are the input times the wake fade alone.
    auto v = with ({ { fxp::range, 0.0f } });
    test::drive (g, Stereo (4800, 1.0f), 128, v);
    v[fxp::look] = 5.0f;
    // Drops the first run's samples, so that index 0 is the block in which the look-ahead changes.
    g.ran.clear();
    test::drive (g, Stereo (4800, 1.0f), 128, v);
    // 10 ms of fade down (four sub-blocks) at the old delay, then the switch and a clean start
    const size_t clean = 4 * 128;
    for (size_t i = 0; i < 240; ++i)
        ASSERT_EQ (g.ran[clean + i], 0.0) << i;
    for (size_t i = 0; i < 192; ++i)
        ASSERT_NEAR (g.ran[clean + 240 + i], (double) (i + 1) / 192.0, 1e-9) << i;
    EXPECT_EQ (g.ran[clean + 240 + 192], 1.0);
}

// red and redMin are the largest and smallest reduction since the last report: 40 dB while shut
// and 0 once the burst opens the gate. Without a new block the gate's fields are left out of the
// next report, while the frame's own are still there.
TEST (Gate, ReportCarriesTheGateFieldsOncePerBlock)
{
    gate::Engine g;
    g.prepare (48000.0, 512, 2);
    // The burst ends at 1200 and the hold lasts 2880 samples, so the gate is still open at 1536
    // and each side has changed once: two flips.
    Stereo in (1536); // ends while the gate holds
    for (size_t i = 1000; i < 1200; ++i)
        in.left[i] = in.right[i] = 0.5f;
    test::drive (g, in, 512, with ({ { fxp::look, 0.0f } }));

    juce::DynamicObject first;
    g.report (first);
    EXPECT_NEAR ((double) first.getProperty ("red"), 40.0, 1e-4);
    EXPECT_NEAR ((double) first.getProperty ("redMin"), 0.0, 1e-4);
    EXPECT_FLOAT_EQ ((float) (double) first.getProperty ("key"), 0.5f);
    EXPECT_EQ ((int) first.getProperty ("open"), 1) << "still holding at the end";
    EXPECT_EQ ((int) first.getProperty ("flips"), 2) << "each side counts its own changes";
    EXPECT_EQ ((int) first.getProperty ("ext"), 0);
    const auto& props = first.getProperties();
    // The frame's nine fields take the places 0 to 8, and the gate's six follow at 9 to 14.
    EXPECT_EQ (props.getName (9).toString(), "red") << "after the frame's fields";
    EXPECT_EQ (props.getName (14).toString(), "ext");

    juce::DynamicObject second;
    g.report (second);
    for (const char* key : { "red", "redMin", "key", "open", "flips", "ext" })
        EXPECT_FALSE (second.hasProperty (key)) << key;
    EXPECT_TRUE (second.hasProperty ("span"));
}

TEST (Gate, NothingShrinksForEverOrTurnsIntoNaN)
{
    gate::Engine g;
    g.prepare (48000.0, 512, 2);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Both key filters are on, because they carry their state from sample to sample and a NaN that
    // got in would stay.
    auto v = with ({ { fxp::keyhp, 500.0f }, { fxp::keylp, 2000.0f } });
    Stereo in (48000);
    // The positions are multiples of 97, odd and even in turn, so NaN and 1e30 alternate.
    for (size_t i = 0; i < in.size(); i += 97)
        in.left[i] = i % 2 ? nan : 1e30f;
    const auto out = test::drive (g, in, 512, v);
    for (float x : out.left)
        ASSERT_TRUE (std::isfinite (x));
    // A setting can be NaN as well; the second run goes on with the same engine and must still
    // give finite samples and a gain between 0 and 1.
    v[fxp::threshold] = nan;
    const auto out2 = test::drive (g, in, 512, v);
    for (float x : out2.left)
        ASSERT_TRUE (std::isfinite (x));
    EXPECT_GT (g.view().gain[0], 0.0);
    EXPECT_LE (g.view().gain[0], 1.0);
}

// One step for one side, without any audio: `on`, `hold` and `flips` are changed in place. While a
// side is open the hold is refilled by any level that reaches the closing one, and a quiet level
// takes 1 off or, at 0, shuts the side. So a hold of N keeps it open for N quiet samples and shuts
// it on the next.
TEST (Decision, OpensAtOnceHoldsThroughTheBandAndShutsAfterTheHold)
{
    struct Row
    {
        const char* what;
        int on, hold;
        bool opens, holds; // the level reaches the opening level; the closing one
        int onAfter, holdAfter, flips;
    };
    constexpr int holdN = 50;
    // No row opens without also holding, because the opening level is not below the closing one.
    // The 7 in the second row shows that a shut side leaves the hold untouched.
    const Row rows[] = {
        { "shut, a level below both stays shut", 0, 0, false, false, 0, 0, 0 },
        { "shut, a level in the band stays shut", 0, 7, false, true, 0, 7, 0 },
        { "shut, a level at the opening level opens", 0, 0, true, true, 1, holdN, 1 },
        { "open, a loud level starts the hold again", 1, 3, true, true, 1, holdN, 0 },
        { "open, a level in the band starts the hold again", 1, 3, false, true, 1, holdN, 0 },
        { "open, a quiet level counts the hold down", 1, 3, false, false, 1, 2, 0 },
        { "open, a quiet level past the hold shuts", 1, 0, false, false, 0, 0, 1 },
    };
    for (const auto& r : rows)
    {
        int on = r.on, hold = r.hold, flips = 0;
        gate::openOrShut (on, hold, { r.opens, r.holds }, holdN, flips);
        EXPECT_EQ (on, r.onAfter) << r.what;
        EXPECT_EQ (hold, r.holdAfter) << r.what;
        EXPECT_EQ (flips, r.flips) << r.what;
    }
}

// The quick test looks at two levels at once and says whether a side can be left as it is. An open
// side needs both at or above the closing level; a shut one needs both below the opening level.
TEST (Decision, TheRestingTestKeepsASideOnlyWhereTheStepWouldLeaveIt)
{
    using namespace qz::fx::pairs;
    // levels around an opening level of 0.1 and a closing level of 0.05, two at a time
    const double thOpen = 0.1, thClose = 0.05;
    // Every lane takes part: a mask with all bits set in both.
    const Pair all = mask (PairMask { -1, -1 });
    struct Row
    {
        double a, b;
        bool open, kept;
    };
    // The last row has a level equal to the opening one, which counts as reaching it, so the shut
    // side is not kept.
    const Row rows[] = {
        { 0.2, 0.3, true, true }, { 0.07, 0.2, true, true }, { 0.07, 0.01, true, false },
        { 0.01, 0.02, false, true }, { 0.07, 0.09, false, true }, { 0.01, 0.1, false, false },
    };
    for (const auto& r : rows)
    {
        const bool kept = allSet (gate::keptAsItWas (all, gate::readingOf (Pair { r.a, r.b }, thOpen, thClose), r.open));
        EXPECT_EQ (kept, r.kept) << r.a << " and " << r.b << (r.open ? " while open" : " while shut");
        // the same, one level at a time through the step with a full hold: kept exactly where neither
        // sample changes the decision or counts the hold down
        bool unchanged = true;
        for (double level : { r.a, r.b })
        {
            constexpr int holdN = 10;
            // The hold starts full, so a refill changes nothing and one quiet sample shows as a 9.
            // Each level starts from the same state and does not build on the other.
            int on = r.open ? 1 : 0, hold = holdN, flips = 0;
            gate::openOrShut (on, hold, gate::readingOf (level, thOpen, thClose), holdN, flips);
            unchanged = unchanged && on == (r.open ? 1 : 0) && hold == holdN;
        }
        EXPECT_EQ (kept, unchanged) << r.a << " and " << r.b;
    }
}
