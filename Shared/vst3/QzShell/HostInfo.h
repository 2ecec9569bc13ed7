#pragma once

#include <cstdint>

namespace juce
{
class AudioPlayHead;
}

namespace qz
{
// What the song is doing at a block's first sample, as far as the host says.
struct HostInfo
{
    double bpm = 120.0;
    bool hasBpm = false;
    bool playing = false;
    bool hasPosition = false;
    double ppq = 0.0;
    int32_t numerator = 4;
    int32_t denominator = 4;

    // A fresh record from the host's play head; what the host does not say, or says unusably,
    // keeps its default.
    static HostInfo from (juce::AudioPlayHead* playHead);
};
} // namespace qz
