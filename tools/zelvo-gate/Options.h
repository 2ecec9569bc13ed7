#pragma once

#include "Failure.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace cli
{
struct RenderOptions
{
    // The one file to gate and where it goes (in a batch, set for each file in turn).
    juce::File input, output;
    // A batch: every input, gated into outDir under its own name, `jobs` files at a time.
    juce::Array<juce::File> inputs;
    juce::File outDir;
    juce::String format;  // the batch's output extension (".wav", ".aif", ".aiff", ".flac"); empty: the input's
    int jobs = 0;         // 0: one per core
    // What is written: 16, 24 or 32 (float) bits, 0 for the output format's default; dither when reducing.
    int bits = 0;
    bool dither = true;
    bool monoOut = false; // a mono input stays mono (otherwise heard on both sides of a stereo output)
    // The product's four values, in the Lite table's slots (qz::liteSlot): defaults from the parameter
    // table, then the factory preset's, then the ones given as options.
    std::vector<float> shortValues;
    juce::String preset; // the factory preset's name, or empty
    // Expert settings of the full engine, by index, applied on top.
    std::vector<std::pair<int, float>> full;
    int block = 512;
    bool align = false;
    juce::File plot; // a PNG picture of what the gate did, or none
    juce::StringArray warnings; // values held to their range

    bool isBatch() const { return outDir != juce::File(); }
};

RenderOptions parseRender (const juce::StringArray& args);

// `zelvo-gate --help`: the commands and their options, the ranges and defaults from the parameter list.
juce::String usage();

// "threshold -26.0 dB, range 40.0 dB, release 180 ms": the product's values at their defaults.
juce::String defaultsText();

// `zelvo-gate presets`: the factory presets, each with its values and the line that says what it is for.
juce::String listPresets();

// A number in the whole text, or a Failure naming the option.
double parseNumber (const juce::String& option, const juce::String& text);
} // namespace cli
