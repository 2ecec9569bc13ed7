#pragma once

#include "Engine.h"
#include "ParamSpec.h"

#include <functional>
#include <memory>
#include <vector>

namespace qz
{
// Everything that makes a product: the shell is written once and reads only this record.
struct Config
{
    int editorWidth = 900;   // designed editor size at scale 1
    int editorHeight = 660;
    std::vector<ParamSpec> params;          // host parameters, in host (and value-array) order
    juce::String bypassId = "bypass";       // the entry that is the host's bypass switch
    bool engineBypass = false;              // the engine fades to dry itself; the shell's crossfade stays off
    bool sidechain = false;                 // a second, side-chain input for the engine
    bool wantsMidi = false;                 // an effect whose engine hears MIDI before each block
    bool instrument = false;                // output only, MIDI in, each block starts silent
    bool midiEffect = false;                // MIDI in and out, no audio

    // The embedded page's files: names, bytes by name, and the file name each was made from.
    const char* const* resourceNames = nullptr;
    int resourceCount = 0;
    const char* (*getResource) (const char* name, int& size) = nullptr;
    const char* (*getResourceFilename) (const char* name) = nullptr;

    std::function<std::unique_ptr<Engine>()> createEngine;
};

// The product's description; defined by the product, called once by each processor.
Config describePlugin();
} // namespace qz
