#pragma once

#include "Options.h"

#include <functional>

namespace cli
{
struct RenderSummary
{
    double sampleRate = 0;
    int channels = 0;           // of the input; the output is always stereo
    juce::int64 samples = 0;
    int latency = 0;            // samples of look-ahead delay
    bool aligned = false;
    float inputPeak = 0, outputPeak = 0;
    double openShare = 0;       // share of host blocks that ended with the gate open
    int changes = 0;            // open/close changes between host blocks
};

// Gates options.input into options.output through the product's engine, in host blocks, as a host
// would. `progress` gets the share done (0 to 1) and the input's length in seconds.
RenderSummary render (const RenderOptions& options, const std::function<void (double, double)>& progress = {});

juce::String describe (const RenderSummary& summary, const RenderOptions& options);
} // namespace cli
