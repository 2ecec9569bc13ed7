#pragma once

#include <juce_core/juce_core.h>

namespace cli
{
// `zelvo-gate demo [DIR] [--rate Hz]`: synthesises the noisy drum take, gates it with the product's
// defaults, writes both WAVs and the picture of what the gate did, and returns a before/after table of the noise floor and the hits' peaks.
juce::String runDemo (const juce::StringArray& args);
} // namespace cli
