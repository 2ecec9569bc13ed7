// The saved state: "VC2!", the XML text's length, the XML text and a zero byte. The XML is the parameter
// tree with the page's text ("ui"), the window scale ("winScale") and the engine's text ("eng").
#include "ShellProcessor.h"
#include "UntrustedXml.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace qz
{
namespace
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!" read little-endian
    constexpr int headerBytes = 8;
    const juce::Identifier ui ("ui"), winScale ("winScale"), eng ("eng"), param ("PARAM"), id ("id"), value ("value");

    // The number a saved value holds, read as JUCE reads numbers (without regard to the process's locale),
    // or none when the text does not start with one or it is not finite: "nan", "inf" and "1e999" read
    // as numbers there, and would pass through every clamp into the host and the next save.
    std::optional<double> finiteNumber (const juce::var& saved)
    {
        const auto text = saved.toString().trimStart();
        const auto digitAt = text.startsWithChar ('-') || text.startsWithChar ('+') ? 1 : 0;
        const auto first = text[digitAt] == '.' ? text[digitAt + 1] : text[digitAt];
        if (! juce::CharacterFunctions::isDigit (first))
            return std::nullopt;
        const double v = text.getDoubleValue();
        return std::isfinite (v) ? std::optional<double> (v) : std::nullopt;
    }

    // The blob: magic, the XML text's length, the XML text (the writer's default format: declaration,
    // CR LF, indented) and a zero byte.
    void writeBlob (const juce::ValueTree& state, juce::MemoryBlock& destData)
    {
        const auto xml = state.createXml();
        {
            juce::MemoryOutputStream out (destData, false);
            out.writeInt ((int) magic);
            out.writeInt (0);
            xml->writeTo (out);
            out.writeByte (0);
        }
        const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) destData.getSize() - (headerBytes + 1));
        std::memcpy (static_cast<char*> (destData.getData()) + 4, &length, sizeof (length));
    }

    struct TreeSize
    {
        int elements = 0, attributes = 0;
    };

    // Elements and attributes in the tree and all below it, as its XML would have them. The reader
    // bounds the depth, so the recursion is shallow.
    TreeSize sizeOf (const juce::ValueTree& tree)
    {
        TreeSize size { 1, tree.getNumProperties() };
        for (const auto& child : tree)
        {
            const auto below = sizeOf (child);
            size.elements += below.elements;
            size.attributes += below.attributes;
        }
        return size;
    }
} // namespace

void ShellProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    {
        const juce::ScopedLock lock (uiLock);
        state.setProperty (ui, uiText, nullptr);
    }
    if (const double scale = windowScale.load(); scale > 0.0)
        state.setProperty (winScale, scale, nullptr);
    else
        state.removeProperty (winScale, nullptr); // a restored tree may still carry one
    state.setProperty (eng, engine->saveState(), nullptr);
    writeBlob (state, destData);
}

void ShellProcessor::getPresetInformation (const std::vector<std::pair<juce::String, float>>& presetValues,
                                           juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    // the values as written, not as a round trip through the host's 0 to 1 would leave them
    for (auto child : state)
        for (const auto& [pid, v] : presetValues)
            if (child.getProperty (id).toString() == pid)
                child.setProperty (value, v, nullptr);
    // the editor's part stays with the instance: without "ui" and "winScale" a restore keeps them
    state.removeProperty (ui, nullptr);
    state.removeProperty (winScale, nullptr);
    // the host's bypass belongs to the track, not to a sound: without its child it keeps its value
    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild (i).getProperty (id).toString() == config.bypassId)
            state.removeChild (i, nullptr);
    state.setProperty (eng, engine->saveState(), nullptr);
    writeBlob (state, destData);
}

void ShellProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerBytes)
        return;
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magic)
        return;
    const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return;

    auto tree = readUntrustedXml (bytes + headerBytes, std::min (length, sizeInBytes - headerBytes));
    if (! tree.isValid() || ! tree.getType().toString().equalsIgnoreCase ("QZPLUGIN"))
        return;

    // A parameter without a child keeps its current value: give it a child that says so, or the
    // tree would set it to its default. One whose value is unreadable keeps it too; every child that
    // names the parameter counts, since the tree takes its value from the last of them.
    int valuesToCome = 0; // children that get a value when the tree is saved
    for (size_t i = 0; i < config.params.size(); ++i)
    {
        const auto& pid = config.params[i].id;
        const auto current = rawValues[i]->load();
        bool named = false;
        for (auto child : tree)
        {
            if (child.getProperty (id).toString() != pid)
                continue;
            named = true;
            if (! child.hasProperty (value))
                ++valuesToCome;
            else if (! finiteNumber (child.getProperty (value)).has_value())
                child.setProperty (value, current, nullptr);
        }
        if (! named)
            tree.appendChild (juce::ValueTree (param, { { id, pid }, { value, current } }), nullptr);
    }

    // What is taken must save into a document that is taken again: with the children above, the values
    // still to come and the root's own attributes, it stays within the reader's limits.
    const auto size = sizeOf (tree);
    int rootAttributesToCome = 0;
    for (const auto& name : { ui, winScale, eng })
        rootAttributesToCome += tree.hasProperty (name) ? 0 : 1;
    const XmlLimits limits;
    if (size.elements > limits.elements || size.attributes + valuesToCome + rootAttributesToCome > limits.attributes)
        return;

    if (tree.hasProperty (ui)) // a preset carries none, and leaves the page's text as it is
    {
        const juce::ScopedLock lock (uiLock);
        uiText = tree.getProperty (ui).toString().substring (0, uiTextLimit);
    }
    if (tree.hasProperty (winScale))
        windowScale.store (finiteNumber (tree.getProperty (winScale)).value_or (0.0));
    engine->restoreState (tree.getProperty (eng).toString());
    parameters.replaceState (tree); // under the tree's own lock
    ++stateVersion;
}
} // namespace qz
