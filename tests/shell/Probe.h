#pragma once

#include "GateEngine/Params.h"
#include "QzShell/ShellProcessor.h"

#include <cmath>
#include <functional>
#include <memory>

namespace test
{
// An engine that records how the shell drives it and does what the test asks to the audio.
struct ProbeEngine : qz::Engine
{
    int latency = 0, prepares = 0, processes = 0, midiCalls = 0, idles = 0, preparedChannels = -1;
    double rate = 0;
    std::vector<qz::HostInfo> songs;
    std::vector<float> lastValues;
    std::vector<int> viewChannels;
    std::vector<std::vector<float>> heard; // channel 0 and 1 of the last block as handed in
    const float* sideL = nullptr;
    const float* sideR = nullptr;
    std::vector<float> sideHeard;
    std::function<void (juce::AudioBuffer<float>&)> body; // default: leaves the audio as it is
    std::function<void (juce::MidiBuffer&)> onMidi;
    juce::String savedText = "engine-text", restoredText;
    size_t valueCount = 0;

    void prepare (double r, int, int channels) override { rate = r; ++prepares; preparedChannels = channels; }
    void process (juce::AudioBuffer<float>& b, const float* v, const qz::HostInfo& song) override
    {
        ++processes;
        songs.push_back (song);
        lastValues.assign (v, v + valueCount);
        viewChannels.push_back (b.getNumChannels());
        heard.clear();
        for (int c = 0; c < b.getNumChannels(); ++c)
            heard.emplace_back (b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples());
        sideHeard.clear();
        if (sideL != nullptr)
            sideHeard.assign ({ sideL[0], sideR[0] });
        if (body)
            body (b);
    }
    int latencySamples() const override { return latency; }
    int latencyHint (const float*) override { return latency; }
    void idle (const float*) override { ++idles; }
    void report (juce::DynamicObject& o) override { o.setProperty ("probe", true); }
    void setSidechain (const float* l, const float* r) override { sideL = l; sideR = r; }
    void message (const juce::var&) override {}
    juce::String saveState() override { return savedText; }
    void restoreState (const juce::String& t) override { restoredText = t; }
    void processMidi (juce::MidiBuffer& m, int, const float*, const qz::HostInfo&) override
    {
        ++midiCalls;
        if (onMidi)
            onMidi (m);
    }
    double tailSeconds (const float* v) const override { return v[0] < -50.0f ? 2.5 : 0.5; }
};

// Counts change gestures as a host sees them.
// The tone a test host plays: a sine at `level` in every channel, going on from block to block.
struct Tone
{
    float level = 0.25f;
    double phase = 0;

    void fill (juce::AudioBuffer<float>& block)
    {
        for (int i = 0; i < block.getNumSamples(); ++i, phase += 0.0573)
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                block.setSample (ch, i, level * (float) std::sin (phase));
    }
};

struct GestureCounter : juce::AudioProcessorListener
{
    int begins = 0, ends = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
};

// The product's four parameters with a probe engine, and whatever flags the test sets.
inline qz::Config probeConfig (std::function<void (qz::Config&)> adjust = {})
{
    qz::Config c;
    const auto full = fxp::list();
    for (const int i : { fxp::threshold, fxp::range, fxp::release, fxp::bypass })
        c.params.push_back (full[(size_t) i]);
    c.createEngine = [n = c.params.size()]
    {
        auto e = std::make_unique<ProbeEngine>();
        e->valueCount = n;
        return e;
    };
    if (adjust)
        adjust (c);
    return c;
}

inline ProbeEngine& probeOf (qz::ShellProcessor& p) { return dynamic_cast<ProbeEngine&> (*p.engine); }

// A timer of the test's own, counting its ticks. It runs on the same timer thread and message loop as the
// editor's and the windows' timers, so a busy machine holds it up as much as them: a test counts another
// timer's work against these ticks instead of against the clock.
struct TickCounter : juce::Timer
{
    explicit TickCounter (int hz) { startTimerHz (hz); }
    ~TickCounter() override { stopTimer(); }
    void timerCallback() override { ++ticks; }
    int ticks = 0;
};

// Sets a host parameter in its own units, as a host or the editor would.
inline void setParam (qz::ShellProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}
} // namespace test
