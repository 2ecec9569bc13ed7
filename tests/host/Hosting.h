#pragma once

// The built (or installed) VST3 and LV2 plug-ins, loaded the way hosts load them.
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace hosting
{
constexpr double rate = 48000.0;
constexpr int block = 512;

struct Format
{
    const char* name;
    const char* path;
};
// What the environment variable names (an installed bundle: the package checks load the plug-ins from
// where a package put them), or else what this build made.
const char* bundle (const char* variable, const char* built);
// The bundles, by ZELVO_VST3_PATH and ZELVO_LV2_PATH.
extern const Format formats[2];

// The plug-in in one format, made at the rate and block size above (fails the test where it cannot be).
std::unique_ptr<juce::AudioPluginInstance> load (const Format& f);
// The host parameter of that name, or none.
juce::AudioProcessorParameter* byName (juce::AudioProcessor& p, const juce::String& name);
// LV2 sends parameter changes with the audio: a block lets them arrive, in either direction.
void runOneBlock (juce::AudioProcessor& p);
bool isLv2 (const Format& f);
} // namespace hosting
