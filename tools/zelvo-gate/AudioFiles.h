#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace cli
{
// The formats openAudio reads, for messages.
extern const char* const readableFormats; // "WAV, AIFF, FLAC, Ogg Vorbis or MP3"

// Opens a mono or stereo audio file in any of readableFormats, known by its content whatever its name,
// or throws a Failure that names the file and the problem.
std::unique_ptr<juce::AudioFormatReader> openAudio (const juce::File& file);

// The whole of a mono or stereo audio file, for files small enough to hold (the demo's).
juce::AudioBuffer<float> readWholeFile (const juce::File& file);

// The largest magnitude on any channel over n samples from start; 0 for none.
float peakOf (const juce::AudioBuffer<float>& buffer, int start, int n);

// Whether a and b are one file on disk (the same device and inode), whatever the paths that lead there:
// links, "./" or "../" spellings. False when either does not exist.
bool sameFile (const juce::File& a, const juce::File& b);
} // namespace cli
