/*
 * Drives the shell processor the way a host does and checks its buses, bypass crossfade, meters,
 * song position, latency and MIDI handling. In most tests a configuration built around the
 * recording probe engine goes into a processor; the test then sets parameters, calls
 * prepareToPlay, passes blocks through processBlock and compares the output buffer with what the
 * probe noted. The order matters: bypass or a latency set before prepareToPlay is where the
 * processor starts from, while one set after it has to be faded in or picked up by the timer. Two
 * tests use the real product's configuration instead of the probe.
 */
#include "Probe.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using test::probeConfig;
using test::probeOf;
using Set = juce::AudioChannelSet;

namespace
{
// Builds a test signal whose samples all differ, so a delay of even one sample shows. Channel 0
// rises from step, not from 0, and every other channel is its negative, which tells the sides
// apart. With the default step, sample 0 is 0.001 on the left and -0.001 on the right, and sample
// 127 is 0.128 on the left.
juce::AudioBuffer<float> ramp (int channels, int n, float step = 0.001f)
{
    juce::AudioBuffer<float> b (channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            b.setSample (c, i, step * (float) (i + 1) * (c == 0 ? 1.0f : -1.0f));
    return b;
}

// Passes one block through the processor with an empty MIDI buffer. The output replaces the input
// in b, so a test that compares the two keeps a copy first.
void run (qz::ShellProcessor& p, juce::AudioBuffer<float>& b)
{
    juce::MidiBuffer midi;
    p.processBlock (b, midi);
}

// Reports whatever position the test wrote into it. The processor gets only a pointer to it, so it
// must stay alive for as long as it is set.
struct FakePlayHead : juce::AudioPlayHead
{
    PositionInfo position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};
} // namespace

// Pins which flag wins when several are set: an instrument that also asks for a side chain still
// has no input bus, and a MIDI effect that is also an instrument has no audio bus at all.
TEST (ShellBuses, FlagsDecideBusesAndMidiAnswers)
{
    struct Row
    {
        const char* what;
        std::function<void (qz::Config&)> flags;
        int inputs, outputs;
        bool midiIn, midiOut;
    };
    const Row rows[] = {
        { "effect", {}, 1, 1, false, false },
        { "side chain", [] (qz::Config& c) { c.sidechain = true; }, 2, 1, false, false },
        { "wants MIDI", [] (qz::Config& c) { c.wantsMidi = true; }, 1, 1, true, false },
        { "instrument", [] (qz::Config& c) { c.instrument = true; c.sidechain = true; }, 0, 1, true, false },
        { "MIDI effect", [] (qz::Config& c) { c.midiEffect = true; c.instrument = true; }, 0, 0, true, true },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        qz::ShellProcessor p (probeConfig (r.flags));
        // The counts are asserted, not just expected, because the getBus calls below return null
        // for a bus that isn't there.
        ASSERT_EQ (p.getBusCount (true), r.inputs);
        ASSERT_EQ (p.getBusCount (false), r.outputs);
        EXPECT_EQ (p.acceptsMidi(), r.midiIn);
        EXPECT_EQ (p.producesMidi(), r.midiOut);
        // Compared with midiOut because in this table only the MIDI effect sends MIDI.
        EXPECT_EQ (p.isMidiEffect(), r.midiOut);
        if (r.outputs > 0)
        {
            EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
            EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), Set::stereo());
        }
        if (r.inputs > 0)
        {
            EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
            EXPECT_TRUE (p.getBus (true, 0)->isEnabled());
        }
        if (r.inputs > 1)
        {
            EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
            EXPECT_FALSE (p.getBus (true, 1)->isEnabled()) << "the side chain starts inactive";
        }
    }
}

// Asks about layouts without applying them. Mono may widen to stereo but stereo may not fold to
// mono, an effect needs an input, and nothing wider than stereo passes, on the main buses or the
// side chain.
TEST (ShellBuses, LayoutsAccepted)
{
    // withSide separates a side chain that is present but disabled, which adds an entry to the
    // layout, from a processor that has no such bus.
    struct Row { const char* what; std::function<void (qz::Config&)> flags; Set in, out, side; bool withSide, ok; };
    const auto none = Set::disabled();
    const Row rows[] = {
        { "stereo", {}, Set::stereo(), Set::stereo(), none, false, true },
        { "mono", {}, Set::mono(), Set::mono(), none, false, true },
        { "mono to stereo", {}, Set::mono(), Set::stereo(), none, false, true },
        { "stereo to mono", {}, Set::stereo(), Set::mono(), none, false, false },
        { "surround", {}, Set::create5point1(), Set::create5point1(), none, false, false },
        { "no input", {}, none, Set::stereo(), none, false, false },
        { "quad", {}, Set::quadraphonic(), Set::quadraphonic(), none, false, false },
        { "side off", [] (qz::Config& c) { c.sidechain = true; }, Set::stereo(), Set::stereo(), none, true, true },
        { "side mono", [] (qz::Config& c) { c.sidechain = true; }, Set::stereo(), Set::stereo(), Set::mono(), true, true },
        { "side stereo", [] (qz::Config& c) { c.sidechain = true; }, Set::mono(), Set::stereo(), Set::stereo(), true, true },
        { "side quad", [] (qz::Config& c) { c.sidechain = true; }, Set::stereo(), Set::stereo(), Set::quadraphonic(), true, false },
        { "instrument stereo", [] (qz::Config& c) { c.instrument = true; }, none, Set::stereo(), none, false, true },
        { "instrument mono", [] (qz::Config& c) { c.instrument = true; }, none, Set::mono(), none, false, true },
        { "instrument quad", [] (qz::Config& c) { c.instrument = true; }, none, Set::quadraphonic(), none, false, false },
        { "MIDI effect", [] (qz::Config& c) { c.midiEffect = true; }, none, none, none, false, true },
        { "MIDI effect with audio", [] (qz::Config& c) { c.midiEffect = true; }, none, Set::stereo(), none, false, false },
    };
    for (const auto& r : rows)
    {
        qz::ShellProcessor p (probeConfig (r.flags));
        juce::AudioProcessor::BusesLayout layout;
        // Instruments and MIDI effects have no input bus, so their layouts must list none; the
        // row's in is then left out.
        if (! r.flags || p.getBusCount (true) > 0)
            layout.inputBuses.add (r.in);
        if (r.withSide)
            layout.inputBuses.add (r.side);
        layout.outputBuses.add (r.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), r.ok) << r.what;
    }
}

TEST (ShellProcessor, TheProduct)
{
    qz::ShellProcessor p (qz::describePlugin());
    EXPECT_EQ (p.getName(), "Zelvo Gate Lite");
    EXPECT_EQ (p.getParameters().size(), 4);
    ASSERT_NE (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getBypassParameter(), p.parameters.getParameter ("bypass"));
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // There is just one program, so choosing number 3 and renaming number 0 must both leave things
    // as they were.
    p.setCurrentProgram (3);
    p.changeProgramName (0, "x");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // a VST3 host lists the one program by its name (Steinberg's validator fails one without)
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getProgramName (7), "");

    p.prepareToPlay (48000.0, 512);
    // 96 samples at 48 kHz is 2 ms. It is read after prepareToPlay, which is where the engine
    // learns the rate.
    EXPECT_EQ (p.getLatencySamples(), 96);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
}

TEST (ShellProcessor, ProductBypassIsTheEnginesOwn)
{
    qz::ShellProcessor p (qz::describePlugin());
    test::setParam (p, "bypass", 1.0f);
    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (p.crossfade(), 1.0f) << "bypass on at prepare: the crossfade starts at the dry side";
    auto b = ramp (2, 256);
    run (p, b);
    EXPECT_LT (p.crossfade(), 1.0f) << "and falls back to the engine, which bypasses itself";
    // 2000 blocks of 256 are 512000 samples, over 10 s at 48 kHz, far longer than the fade. The
    // exact comparison with 0 holds only if the fade lands on its end instead of merely nearing
    // it.
    for (int i = 0; i < 2000; ++i)
    {
        auto more = ramp (2, 256);
        run (p, more);
    }
    EXPECT_EQ (p.crossfade(), 0.0f);
}

// Works out the shell's own 20 ms bypass fade sample by sample. The engine's output is a constant
// 0.5, so each output sample shows how much of the dry ramp was mixed in and how far it was
// delayed.
TEST (ShellProcessor, CrossfadeForAnEngineWithoutItsOwnBypass)
{
    qz::ShellProcessor p (probeConfig());
    auto& probe = probeOf (p);
    probe.latency = 3;
    probe.body = [] (juce::AudioBuffer<float>& b) { for (int c = 0; c < b.getNumChannels(); ++c) juce::FloatVectorOperations::fill (b.getWritePointer (c), 0.5f, b.getNumSamples()); };
    p.prepareToPlay (48000.0, 1024);
    // Set after prepareToPlay, so the fade starts from the engine's side and runs inside the
    // block.
    test::setParam (p, "bypass", 1.0f);
    const auto in = ramp (2, 1024);
    auto b = in;
    run (p, b);
    // 20 ms at 48 kHz is 960 samples, so each sample moves the mix by 1/960.
    const float step = 1.0f / (float) (48000.0 * 0.02);
    float mix = 0.0f;
    for (int i = 0; i < 1024; ++i)
    {
        // The mix moves before it is used, so sample 0 already has 1/960 of dry. It is summed in
        // float, not computed from i, because the rounding of that sum is what leaves 960 steps
        // short of 1. At i = 480 the mix is about 0.501 and the dry sample is 0.478, giving about
        // 0.489.
        mix = std::min (1.0f, mix + step);
        // The dry path is delayed by the engine's latency of 3 samples to stay in line with it, so
        // the first 3 dry samples are silence.
        const float dry = i < 3 ? 0.0f : in.getSample (0, i - 3);
        ASSERT_FLOAT_EQ (b.getSample (0, i), mix * dry + (1.0f - mix) * 0.5f) << i;
    }
    EXPECT_NE (b.getSample (0, 959), in.getSample (0, 956)) << "960 steps fall just short";
    EXPECT_EQ (b.getSample (0, 960), in.getSample (0, 957)) << "the 961st sample is the pure, delayed dry signal";
}

TEST (ShellProcessor, BypassIdNamingNoEntryMeansNoHostBypass)
{
    qz::ShellProcessor p (probeConfig ([] (qz::Config& c) { c.bypassId = "nothing"; }));
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    // A silent engine makes the source of the output plain: any of the dry ramp getting through
    // would show as a magnitude above 0.
    probeOf (p).body = [] (juce::AudioBuffer<float>& b) { b.clear(); };
    test::setParam (p, "bypass", 1.0f);
    p.prepareToPlay (48000.0, 128);
    auto b = ramp (2, 128);
    run (p, b);
    EXPECT_EQ (p.crossfade(), 0.0f);
    EXPECT_EQ (b.getMagnitude (0, 128), 0.0f);
}

TEST (ShellProcessor, MonoInStereoOutAndMonoOut)
{
    {
        qz::ShellProcessor p (probeConfig());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (Set::mono());
        layout.outputBuses.add (Set::stereo());
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.prepareToPlay (44100.0, 64);
        EXPECT_EQ (probeOf (p).preparedChannels, 2);
        auto b = ramp (2, 64);
        // Only channel 0 carries the mono input. With channel 1 cleared, the two sides can match
        // only if the shell copies the input across.
        b.clear (1, 0, 64);
        run (p, b);
        EXPECT_EQ (probeOf (p).heard[0], probeOf (p).heard[1]) << "the engine hears the input on both sides";
        EXPECT_EQ (probeOf (p).viewChannels.back(), 2);
    }
    {
        qz::ShellProcessor p (probeConfig());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (Set::mono());
        layout.outputBuses.add (Set::mono());
        ASSERT_TRUE (p.setBusesLayout (layout));
        p.prepareToPlay (44100.0, 64);
        juce::AudioBuffer<float> b (1, 64);
        // Samples of plus and minus 0.5 have an RMS of exactly 0.5. Averaged over two channels by
        // mistake, it would read about 0.354.
        for (int i = 0; i < 64; ++i)
            b.setSample (0, i, i % 2 ? 0.5f : -0.5f);
        run (p, b);
        EXPECT_EQ (probeOf (p).viewChannels.back(), 1);
        EXPECT_FLOAT_EQ (p.rmsLevel.load(), 0.5f) << "taken over the one channel";
    }
}

TEST (ShellProcessor, NonFiniteOutputBecomesZeroAndMeters)
{
    qz::ShellProcessor p (probeConfig());
    probeOf (p).body = [] (juce::AudioBuffer<float>& b)
    {
        b.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
        b.setSample (1, 4, std::numeric_limits<float>::infinity());
        b.setSample (0, 5, -std::numeric_limits<float>::infinity());
        b.setSample (1, 6, 0.75f);
    };
    p.prepareToPlay (48000.0, 16);
    juce::AudioBuffer<float> b (2, 16);
    b.clear();
    run (p, b);
    EXPECT_EQ (b.getSample (0, 3), 0.0f);
    EXPECT_EQ (b.getSample (1, 4), 0.0f);
    EXPECT_EQ (b.getSample (0, 5), 0.0f);
    EXPECT_EQ (p.peakLevel.load(), 0.75f);
    // Both channels count, 2 x 16 = 32 samples, and 0.75 is the only one left that isn't zero, so
    // the RMS is about 0.133. The meters therefore measure the block after the bad samples became
    // zero.
    EXPECT_FLOAT_EQ (p.rmsLevel.load(), std::sqrt (0.75f * 0.75f / 32.0f));

    probeOf (p).body = [] (juce::AudioBuffer<float>& b2) { b2.setSample (0, 0, 0.25f); };
    // The buffer still holds the 0.75 from the last block; without clearing it, that sample would
    // be metered again and the held peak would prove nothing.
    b.clear();
    run (p, b);
    EXPECT_EQ (p.peakLevel.load(), 0.75f) << "the peak only rises until the editor takes it";
    EXPECT_EQ (p.peakLevel.exchange (0.0f), 0.75f);
    EXPECT_EQ (p.peakLevel.exchange (0.0f), 0.0f) << "a second read with no block between gives 0";
}

TEST (ShellProcessor, DrySignalNeverCarriesNonFiniteInput)
{
    qz::ShellProcessor p (probeConfig ([] (qz::Config& c) { c.engineBypass = false; }));
    // Set before prepareToPlay so the very first sample is fully dry; the bad samples come early
    // in an 8-sample block, where a fade would hardly have begun.
    test::setParam (p, "bypass", 1.0f);
    p.prepareToPlay (48000.0, 8);
    ASSERT_EQ (p.crossfade(), 1.0f);
    juce::AudioBuffer<float> b (2, 8);
    b.clear();
    b.setSample (0, 2, std::numeric_limits<float>::quiet_NaN());
    b.setSample (1, 2, std::numeric_limits<float>::infinity());
    probeOf (p).body = [] (juce::AudioBuffer<float>& x) { x.clear(); };
    run (p, b);
    EXPECT_EQ (b.getSample (0, 2), 0.0f);
    EXPECT_EQ (b.getSample (1, 2), 0.0f);
}

// Each row gives what the play head says and then what the engine should hear. Tempos of 1 and
// below count as missing and become 120 with hasBpm false, while 1.5 is taken. The signatures 3/3
// and 65/4 become 4/4, 12/16 is kept, and a NaN position means no position. Tempo, signature and
// position are judged separately, so one bad value leaves the others usable.
TEST (ShellProcessor, SongFromThePlayHead)
{
    struct Row { double bpm; int num, den; double ppq; bool playing; double wantBpm; bool hasBpm; int wantNum, wantDen; bool hasPos; };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Row r : { Row { 1.0, 7, 8, 3.5, true, 120.0, false, 7, 8, true },
                         { 1.5, 3, 3, nan, true, 1.5, true, 4, 4, false },
                         { 0.5, 65, 4, 2.0, false, 120.0, false, 4, 4, true },
                         { 140.0, 12, 16, 0.0, true, 140.0, true, 12, 16, true } })
    {
        qz::ShellProcessor p (probeConfig());
        FakePlayHead head;
        head.position.setBpm (r.bpm);
        head.position.setTimeSignature (juce::AudioPlayHead::TimeSignature { r.num, r.den });
        head.position.setPpqPosition (r.ppq);
        head.position.setIsPlaying (r.playing);
        p.setPlayHead (&head);
        p.prepareToPlay (48000.0, 32);
        auto b = ramp (2, 32);
        run (p, b);
        const auto& song = probeOf (p).songs.back();
        EXPECT_EQ (song.bpm, r.wantBpm);
        EXPECT_EQ (song.hasBpm, r.hasBpm);
        EXPECT_EQ (song.numerator, r.wantNum);
        EXPECT_EQ (song.denominator, r.wantDen);
        EXPECT_EQ (song.hasPosition, r.hasPos);
        EXPECT_EQ (song.playing, r.playing);
        EXPECT_EQ (p.songBpm.load(), (float) r.wantBpm);
        EXPECT_EQ (p.songPlaying.load(), r.playing);
        EXPECT_EQ (p.songHasPosition.load(), r.hasPos);
        EXPECT_EQ (p.songPpq.load(), r.hasPos ? r.ppq : 0.0);
        // head is declared after p and so is destroyed first; this keeps p from holding a pointer
        // to it.
        p.setPlayHead (nullptr);
    }
    qz::ShellProcessor standalone (probeConfig());
    standalone.prepareToPlay (48000.0, 32);
    auto b = ramp (2, 32);
    run (standalone, b);
    EXPECT_FALSE (probeOf (standalone).songs.back().playing) << "no play head: the defaults";
    EXPECT_EQ (probeOf (standalone).songs.back().bpm, 120.0);
}

TEST (ShellProcessor, ValuesReachTheEngineInTheirOwnUnits)
{
    qz::ShellProcessor p (probeConfig());
    test::setParam (p, "threshold", -40.0f);
    test::setParam (p, "release", 500.0f);
    p.prepareToPlay (48000.0, 32);
    auto b = ramp (2, 32);
    run (p, b);
    // The values follow the order probeConfig lists them: threshold, range, release, bypass. The
    // range and bypass were not touched, so they show their defaults. The two that were set went
    // through the host's 0 to 1 scale and back, hence the tolerances.
    const auto& v = probeOf (p).lastValues;
    ASSERT_EQ (v.size(), 4u);
    EXPECT_NEAR (v[0], -40.0f, 1e-4f);
    EXPECT_EQ (v[1], 40.0f);
    EXPECT_NEAR (v[2], 500.0f, 1e-2f);
    EXPECT_EQ (v[3], 0.0f);
    EXPECT_EQ (p.getTailLengthSeconds(), 0.5);
    // The probe answers 2.5 s for a threshold below -50 and 0.5 s otherwise, so moving from -40 to
    // -60 must change the tail with no block processed in between.
    test::setParam (p, "threshold", -60.0f);
    EXPECT_EQ (p.getTailLengthSeconds(), 2.5) << "the tail follows the current values";
}

TEST (ShellProcessor, EmptyAndOversizedBlocks)
{
    qz::ShellProcessor p (probeConfig ([] (qz::Config& c) { c.engineBypass = false; }));
    probeOf (p).latency = 2;
    test::setParam (p, "bypass", 1.0f); // the shell's dry path is the whole output
    p.prepareToPlay (48000.0, 64);
    auto first = ramp (2, 64);
    run (p, first);
    const float rms = p.rmsLevel.load();
    juce::AudioBuffer<float> none (2, 0);
    run (p, none);
    EXPECT_EQ (probeOf (p).processes, 1) << "a 0-sample block calls no engine";
    EXPECT_EQ (p.rmsLevel.load(), rms) << "and the meters keep their values";

    // Twice the 64 samples promised to prepareToPlay. With a latency of 2, the last output sample,
    // 127, must be input sample 125, which fails if the delay was cut off at the prepared size.
    auto big = ramp (2, 128);
    const auto in = big;
    run (p, big);
    EXPECT_EQ (probeOf (p).heard[0].size(), 128u) << "processed in one piece";
    EXPECT_EQ (big.getSample (0, 127), in.getSample (0, 125)) << "the dry path grew with it";
}

TEST (ShellProcessor, TimerReReportsAChangedLatency)
{
    qz::ShellProcessor p (probeConfig());
    auto& probe = probeOf (p);
    // the processor's timer (every 50 ms) is judged by ticks of a timer of the test's own at the same rate,
    // which a busy machine holds up as much as the processor's: a few of those, not a stretch of time
    const auto runTicks = [] (int n)
    {
        test::TickCounter beat (20);
        // Timer callbacks arrive only while this thread runs the message loop, so it is run in 5
        // ms slices until n ticks are counted. The 30 s limit turns a timer that never fires into
        // a failed check instead of a hang.
        for (const auto end = juce::Time::getMillisecondCounter() + 30000; beat.ticks < n && juce::Time::getMillisecondCounter() < end;)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    };
    runTicks (3);
    EXPECT_EQ (probe.idles, 0) << "nothing before the first prepare";

    probe.latency = 3;
    p.prepareToPlay (48000.0, 64);
    EXPECT_EQ (p.getLatencySamples(), 3);
    // Changed with no new prepareToPlay, so only the timer can notice it and pass it on to the
    // host.
    probe.latency = 7;
    runTicks (3);
    EXPECT_GE (probe.idles, 1);
    EXPECT_EQ (p.getLatencySamples(), 7);
}

TEST (ShellProcessor, SideChainIsHandedToTheEngine)
{
    qz::ShellProcessor p (probeConfig ([] (qz::Config& c) { c.sidechain = true; }));
    p.prepareToPlay (48000.0, 16);
    juce::AudioBuffer<float> off (2, 16);
    off.clear();
    run (p, off);
    EXPECT_EQ (probeOf (p).sideL, nullptr) << "an inactive side chain hands nothing";

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (Set::stereo());
    layout.inputBuses.add (Set::mono());
    layout.outputBuses.add (Set::stereo());
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (48000.0, 16);
    // The side chain's channel follows the main input's two in the same buffer, so it is channel 2
    // of 3.
    juce::AudioBuffer<float> b (3, 16);
    b.clear();
    // Put at sample 0 because the probe notes only the first sample of each side.
    b.setSample (2, 0, 0.3f);
    run (p, b);
    EXPECT_EQ (probeOf (p).sideHeard, (std::vector<float> { 0.3f, 0.3f })) << "a mono side chain feeds both";
}

TEST (ShellProcessor, MidiEffectAndInstrument)
{
    {
        qz::ShellProcessor p (probeConfig ([] (qz::Config& c) { c.midiEffect = true; }));
        p.prepareToPlay (48000.0, 32);
        EXPECT_EQ (probeOf (p).preparedChannels, 0);
        // A MIDI effect has no audio channels, yet the block still has a length of 32 samples. Its
        // meter can't come from audio, so the note lights it.
        juce::AudioBuffer<float> b (0, 32);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
        p.processBlock (b, midi);
        EXPECT_EQ (probeOf (p).midiCalls, 1);
        EXPECT_EQ (probeOf (p).processes, 0);
        EXPECT_EQ (p.peakLevel.load(), 1.0f) << "a note-on lights the meter";
    }
    {
        qz::ShellProcessor p (probeConfig ([] (qz::Config& c) { c.instrument = true; }));
        p.prepareToPlay (48000.0, 32);
        auto b = ramp (2, 32);
        // Starts at -1 so that a callback that never ran can't pass for silence.
        float heardAtMidi = -1.0f;
        // Looks at the block from inside the MIDI call, which shows that the ramp, up to 0.032, is
        // cleared before the engine gets its notes, not just before it renders.
        probeOf (p).onMidi = [&b, &heardAtMidi] (juce::MidiBuffer&) { heardAtMidi = b.getMagnitude (0, 32); };
        juce::MidiBuffer midi;
        p.processBlock (b, midi);
        EXPECT_EQ (heardAtMidi, 0.0f) << "an instrument's block starts silent";
        EXPECT_EQ (probeOf (p).processes, 1);
    }
    {
        qz::ShellProcessor p (probeConfig ([] (qz::Config& c) { c.wantsMidi = true; }));
        p.prepareToPlay (48000.0, 32);
        auto b = ramp (2, 32);
        run (p, b);
        // The MIDI call is made even though the block carries no events.
        EXPECT_EQ (probeOf (p).midiCalls, 1);
        EXPECT_EQ (probeOf (p).heard[0][0], 0.001f) << "an effect keeps its input";
    }
}
