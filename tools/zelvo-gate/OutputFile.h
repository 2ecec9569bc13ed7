#pragma once

#include "Unfinished.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>
#include <vector>

namespace cli
{
// What an output file holds: its container, its depth, and whether reducing to integers is dithered.
struct OutputFormat
{
    enum Kind { wav, aiff, flac };
    static constexpr int float32 = 32; // bits: 16 and 24 are integers, 32 is always float

    Kind kind = wav;
    int bits = float32;
    bool dither = true;

    // "WAV", "AIFF" or "FLAC", and e.g. "24-bit with TPDF dither" or "32-bit float".
    juce::String name() const;
    juce::String depth() const;
};

// The container a file name's extension asks for (.wav, .aif, .aiff, .flac, any case), if we write it.
std::optional<OutputFormat::Kind> writableKind (const juce::String& fileName);

// The extensions writableKind takes, for messages: ".wav, .aif, .aiff or .flac".
juce::String writableExtensions();

// Why a container cannot hold `bits` (16, 24 or 32 for float), or nothing when it can.
juce::String depthProblem (OutputFormat::Kind kind, int bits);

// The format of `out` by its extension at `bits` (16, 24, 32 for float; 0: the container's own default,
// 24 for FLAC, float for WAV and AIFF), or a Failure naming the file and what it can be.
OutputFormat outputFormatFor (const juce::File& out, int bits, bool dither);

// An audio file that appears under its name only when it is complete: it is written beside the target
// under a temporary name and moved into place by commit(); otherwise it is removed, also when the program
// is interrupted while it is being written. Samples reduced to
// 16 or 24 bits are scaled by 2^(bits-1), TPDF-dithered unless told otherwise, and held to full scale.
class OutputFile
{
public:
    OutputFile (const juce::File& target, const OutputFormat& format, double sampleRate, int channels);
    ~OutputFile();

    void write (const juce::AudioBuffer<float>& buffer, int numSamples);
    void commit();

    // Samples that were beyond full scale and held there (integer depths only).
    juce::int64 clipped() const { return clippedSamples; }

private:
    void quantise (const juce::AudioBuffer<float>& buffer, int numSamples);

    juce::File target, temp;
    std::optional<Unfinished> unfinished; // the temporary file, while it is one
    OutputFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::vector<std::vector<int>> integers; // one reduced block per channel, left-justified as JUCE's writers take them
    juce::uint64 noise;                     // the dither's random state, the same start for every file
    juce::int64 clippedSamples = 0;
};
} // namespace cli
