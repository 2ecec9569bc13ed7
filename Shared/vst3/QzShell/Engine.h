#pragma once

#include "HostInfo.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace qz
{
// The sound engine as the shell sees it. Setting values arrive as one float per host parameter, in the
// product's parameter order and in the parameter's own units, valid only during the call.
class Engine
{
public:
    virtual ~Engine() = default;

    virtual void prepare (double sampleRate, int maxBlockSize, int channels) = 0;
    virtual void process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& song) = 0;
    virtual double tailSeconds (const float* /*values*/) const { return 0.0; }
    virtual int latencySamples() const = 0;
    virtual int latencyHint (const float* values) = 0;
    virtual void idle (const float* /*values*/) {}
    virtual void report (juce::DynamicObject& out) = 0;
    // The members of the report that only tell of the engine's own working (its load, the samples since
    // the last report): they change with every block, whether anything happened or not.
    virtual juce::StringArray bookkeeping() const { return {}; }
    virtual void setSidechain (const float* left, const float* right) = 0;
    virtual void message (const juce::var& msg) = 0;
    virtual juce::String saveState() { return {}; }
    virtual void processMidi (juce::MidiBuffer& /*midi*/, int /*numSamples*/, const float* /*values*/,
                              const HostInfo& /*song*/) {}
    virtual void restoreState (const juce::String& /*text*/) {}
};
} // namespace qz
