#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace cli
{
// Where the audio is in an MP3 file, found by walking its frame headers. JUCE's MP3 reader counts 1152
// samples in every frame (MPEG-2 and 2.5 layer III frames hold 576) and keeps the silence the encoder
// and the decoder put before and after the sound; the LAME tag (written by lame and ffmpeg) says how much.
struct Mp3Layout
{
    juce::int64 frames = 0;  // frames of audio, the tag's own frame not counted
    int samplesPerFrame = 0;
    int skip = 0;            // samples JUCE's decoder gives before the sound starts
    int padding = 0;         // samples the encoder added after the sound ends

    // The samples of sound, after skip.
    juce::int64 length() const { return frames * samplesPerFrame - skip - padding; }
};

// The layout of the MP3 stream in `in`, from its start (after any ID3v2 tag); nothing unless the
// stream opens with a run of consistent MPEG audio frames.
std::optional<Mp3Layout> readMp3Layout (juce::InputStream& in);
} // namespace cli
