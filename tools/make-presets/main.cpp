// zelvo-make-presets: the factory presets as files hosts read, made from the product's table while the
// plug-ins are built.
//   zelvo-make-presets vst3 DIR      one .vstpreset per preset in DIR, named as hosts list it
//   zelvo-make-presets lv2 BUNDLE    one Turtle file per preset in the LV2 bundle, listed in its manifest
#include "GateLite/Presets.h"
#include "QzShell/ShellProcessor.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
// The chunk JUCE's VST3 wrapper puts after the processor's own state in every state it hands a host: no
// private data (the plug-in has its own bypass parameter), its size, and the marker.
void appendWrapperTrailer (juce::MemoryOutputStream& out)
{
    out.writeInt64 (0);
    out.writeInt64 (0);
    out << "JUCEPrivateData";
}

// The component's class ID as a .vstpreset spells it: its 16 bytes in hexadecimal, in memory order.
juce::String vst3ClassId()
{
    const auto code = [] (const char* fourChars)
    { return (uint32_t) juce::ByteOrder::bigEndianInt (fourChars); };
    const auto id = juce::VST3ClientExtensions::convertJucePluginId (
        code (ZELVO_MANUFACTURER_CODE), code (ZELVO_PLUGIN_CODE), juce::VST3ClientExtensions::InterfaceType::component);
    juce::String hex;
    for (const auto b : id)
        hex << juce::String::toHexString ((int) b).paddedLeft ('0', 2).toUpperCase();
    return hex;
}

// A .vstpreset file: the header ("VST3", version 1, the class ID, where the chunk list starts), the
// component's state as the "Comp" chunk, then the list. Numbers are little-endian.
juce::MemoryBlock vstPresetFile (const juce::MemoryBlock& componentState)
{
    const auto classId = vst3ClassId();
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write (classId.toRawUTF8(), 32);
    const auto listAt = out.getPosition();
    out.writeInt64 (0); // filled in below
    const auto stateAt = (juce::int64) out.getPosition();
    out.write (componentState.getData(), componentState.getSize());
    const auto stateSize = (juce::int64) out.getPosition() - stateAt;
    const auto listStart = (juce::int64) out.getPosition();
    out.write ("List", 4);
    out.writeInt (1);
    out.write ("Comp", 4);
    out.writeInt64 (stateAt);
    out.writeInt64 (stateSize);
    out.setPosition (listAt);
    out.writeInt64 (listStart);
    return out.getMemoryBlock();
}

juce::MemoryBlock presetState (const qz::Preset& preset)
{
    qz::ShellProcessor processor (qz::describePlugin());
    juce::MemoryBlock state;
    processor.getPresetInformation (preset.values, state);
    return state;
}

void fail (const juce::String& what)
{
    throw std::runtime_error (what.toStdString());
}

void write (const juce::File& file, const void* data, size_t size)
{
    if (! file.replaceWithData (data, size))
        fail (file.getFullPathName() + ": cannot be written");
}

void writeVst3 (const juce::File& dir, const std::vector<qz::Preset>& presets)
{
    if (! dir.createDirectory())
        fail (dir.getFullPathName() + ": the folder cannot be made");
    for (const auto& old : dir.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
        old.deleteFile(); // a preset renamed or dropped from the table goes too
    for (const auto& p : presets)
    {
        juce::MemoryOutputStream component;
        const auto state = presetState (p);
        component.write (state.getData(), state.getSize());
        appendWrapperTrailer (component);
        const auto file = vstPresetFile (component.getMemoryBlock());
        write (dir.getChildFile (p.name + ".vstpreset"), file.getData(), file.getSize());
    }
}

juce::String presetUri (const qz::Preset& p) { return juce::String (ZELVO_LV2_URI) + ":preset:" + p.slug(); }
juce::String turtleFileOf (const qz::Preset& p) { return "preset-" + p.slug() + ".ttl"; }

juce::String quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

// A preset in Turtle: what it is and which plug-in it is for, its label and line, and its state: the
// parameter values as the bundle's parameters take them (the parameter's URI, a float in its own
// units), and the processor's state as JUCE's LV2 wrapper restores it (its StateString, base64).
juce::String lv2PresetTurtle (const qz::Preset& p)
{
    const juce::String plugin (ZELVO_LV2_URI);
    juce::String t;
    t << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
         "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
         "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
         "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n\n";
    t << "<" << presetUri (p) << ">\n"
      << "\ta pset:Preset ;\n"
      << "\tlv2:appliesTo <" << plugin << "> ;\n"
      << "\trdfs:label " << quoted (p.name) << " ;\n"
      << "\trdfs:comment " << quoted (p.use) << " ;\n"
      << "\tstate:state [\n";
    for (const auto& [id, v] : p.values)
        t << "\t\t<" << plugin << ":" << id << "> \"" << juce::String (v) << "\"^^xsd:float ;\n";
    t << "\t\t<" << plugin << ":StateString> " << quoted (presetState (p).toBase64Encoding()) << "\n"
      << "\t] .\n";
    return t;
}

void writeLv2 (const juce::File& bundle, const std::vector<qz::Preset>& presets)
{
    const auto manifestFile = bundle.getChildFile ("manifest.ttl");
    auto manifest = manifestFile.loadFileAsString();
    if (manifest.isEmpty())
        fail (manifestFile.getFullPathName() + ": no manifest to list the presets in");
    // JUCE lists the processor's one program ("Default", the current settings) as a preset, which
    // selects nothing: hosts would show it above the factory presets
    const auto programPreset = "<" + juce::String (ZELVO_LV2_URI) + ":preset1>";
    if (const int at = manifest.indexOf (programPreset); at >= 0)
    {
        const int end = manifest.indexOf (at, " .\n");
        manifest = manifest.substring (0, at) + manifest.substring (end + 3);
    }
    manifest = manifest.trimEnd() + "\n";
    for (const auto& p : presets)
    {
        const auto text = lv2PresetTurtle (p);
        write (bundle.getChildFile (turtleFileOf (p)), text.toRawUTF8(), text.getNumBytesAsUTF8());
        manifest << "\n<" << presetUri (p) << ">\n"
                 << "\ta pset:Preset ;\n"
                 << "\tlv2:appliesTo <" << ZELVO_LV2_URI << "> ;\n"
                 << "\trdfs:seeAlso <" << turtleFileOf (p) << "> .\n";
    }
    write (manifestFile, manifest.toRawUTF8(), manifest.getNumBytesAsUTF8());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3 || (juce::String (argv[1]) != "vst3" && juce::String (argv[1]) != "lv2"))
    {
        std::cerr << "usage: zelvo-make-presets vst3 DIR | lv2 BUNDLE\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce; // the processor's timer needs a message thread
    try
    {
        const auto where = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[2]));
        const auto presets = qz::gateLitePresets();
        if (juce::String (argv[1]) == "vst3")
            writeVst3 (where, presets);
        else
            writeLv2 (where, presets);
    }
    catch (const std::exception& e)
    {
        std::cerr << "zelvo-make-presets: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
