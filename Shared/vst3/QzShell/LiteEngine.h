#pragma once

#include "Engine.h"
#include "Lite.h"

#include <memory>

namespace qz
{
// Drives a full engine from a product's short value array through a Lite table.
class LiteEngine : public Engine
{
public:
    LiteEngine (Lite table, std::unique_ptr<Engine> fullEngine);

    void prepare (double sampleRate, int maxBlockSize, int channels) override;
    void process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& song) override;
    double tailSeconds (const float* values) const override;
    int latencySamples() const override;
    int latencyHint (const float* values) override;
    void idle (const float* values) override;
    void report (juce::DynamicObject& out) override;
    juce::StringArray bookkeeping() const override;
    void setSidechain (const float* left, const float* right) override;
    void message (const juce::var& msg) override;
    juce::String saveState() override;
    void restoreState (const juce::String& text) override;

private:
    Lite lite;
    std::unique_ptr<Engine> full;
    std::vector<float> work;     // audio thread only
    std::vector<float> idleWork; // message thread only
};
} // namespace qz
