#pragma once

#include "Options.h"
#include "OutputFile.h"

#include <functional>

namespace cli
{
struct RenderSummary
{
    double sampleRate = 0;
    int channels = 0;           // of the input
    int outChannels = 0;        // stereo, or mono for a mono input with --mono-out
    OutputFormat format;
    juce::int64 clipped = 0;    // samples held to full scale in an integer output
    juce::int64 samples = 0;
    int latency = 0;            // samples of look-ahead delay
    bool aligned = false;
    float inputPeak = 0, outputPeak = 0;
    double openShare = 0;       // share of host blocks that ended with the gate open
    int changes = 0;            // open/close changes between host blocks
};

// Gates options.input into options.output through the product's engine, in host blocks, as a host
// would. `progress` gets the share done (0 to 1) and the input's length in seconds. An output that is
// the input itself is refused before anything is read or written.
RenderSummary render (const RenderOptions& options, const std::function<void (double, double)>& progress = {});

juce::String describe (const RenderSummary& summary, const RenderOptions& options);

// "stereo", "mono" or "mono in, stereo out".
juce::String channelsOf (const RenderSummary& summary);

// A peak level as "-3.1 dBFS", or "silent".
juce::String dbfs (float peak);
} // namespace cli
