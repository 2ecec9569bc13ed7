#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace qz
{
// A factory preset: a named starting point for the three knobs, for one kind of material.
struct Preset
{
    juce::String name; // as hosts list it: "Drums, tight"
    juce::String use;  // one line: the material, and what the gate does to it
    std::vector<std::pair<juce::String, float>> values; // host parameter id -> value in its own units

    // The name as a file name, a URI's last part and a command-line word: "drums-tight".
    juce::String slug() const;
};

// The factory presets, in the order hosts list them. The LV2 and VST3 preset files are made from this
// table when the plug-in is built, and the renderer's --preset reads it.
std::vector<Preset> gateLitePresets();

// The preset whose name or slug is `word` (any case), or none.
const Preset* findPreset (const std::vector<Preset>& presets, const juce::String& word);
} // namespace qz
