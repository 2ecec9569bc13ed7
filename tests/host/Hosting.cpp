/*
 * Picks the path of both bundles once, during static initialisation, so later changes to the
 * environment have no effect. Loading finds the JUCE format whose name equals the table's, scans
 * the bundle with it and creates the first plug-in the scan reports. Two more helpers work on a
 * processor once it exists: one looks a parameter up by its displayed name, the other prepares it
 * and pushes a block of silence through.
 */
#include "Hosting.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace hosting
{
const char* bundle (const char* variable, const char* built)
{
    const char* installed = std::getenv (variable);
    return installed != nullptr ? installed : built;
}

const Format formats[2] = { { "VST3", bundle ("ZELVO_VST3_PATH", ZELVO_VST3_PATH) },
                            { "LV2", bundle ("ZELVO_LV2_PATH", ZELVO_LV2_PATH) } };

std::unique_ptr<juce::AudioPluginInstance> load (const Format& f)
{
    juce::AudioPluginFormatManager manager;
    manager.addDefaultFormats();
    for (int i = 0; i < manager.getNumFormats(); ++i)
    {
        auto* format = manager.getFormat (i);
        if (format->getName() != f.name)
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, f.path);
        if (found.isEmpty())
            return nullptr;
        juce::String error;
        auto instance = manager.createPluginInstance (*found[0], rate, block, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }
    ADD_FAILURE() << "no " << f.name << " hosting";
    return nullptr;
}

juce::AudioProcessorParameter* byName (juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            return param;
    return nullptr;
}

void runOneBlock (juce::AudioProcessor& p)
{
    p.prepareToPlay (rate, block);
    juce::AudioBuffer<float> silence (2, block);
    // A new AudioBuffer of this kind holds uninitialised samples, so they are cleared before they
    // count as silence.
    silence.clear();
    juce::MidiBuffer midi;
    p.processBlock (silence, midi);
}

bool isLv2 (const Format& f) { return juce::String (f.name) == "LV2"; }
} // namespace hosting
