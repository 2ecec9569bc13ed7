#pragma once

#include "Options.h"

#include <functional>

namespace cli
{
// `render IN... --out-dir DIR [-j N]`: gates each input into DIR under its own name, N files at a time.
// `say` gets a line for each file as it ends (one call at a time, never two at once) and a table of
// them all at the end. A file that fails is told and the others go on; returns how many failed.
// Mistakes in the command itself (DIR cannot be made, two inputs would land on one output) throw a
// Failure before any file is touched.
int renderBatch (const RenderOptions& options, const std::function<void (const juce::String&)>& say);

// Where a batch writes each input: in `dir`, under the input's name with `format` as its extension, or
// the input's own extension when the renderer writes that format, else ".wav". Inputs that would share
// a name keep their own extension in front of the new one (take.ogg.wav beside take.wav); the same name
// from two folders, or one file given twice, is a Failure.
juce::Array<juce::File> batchOutputsFor (const juce::Array<juce::File>& inputs, const juce::File& dir, const juce::String& format);
} // namespace cli
