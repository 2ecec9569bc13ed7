// The saved state: "VC2!", the XML text's length, the XML text and a zero byte. The XML is the parameter
// tree with the page's text ("ui"), the window scale ("winScale") and the engine's text ("eng").
#include "ShellProcessor.h"
#include "UntrustedXml.h"

#include <cstring>

namespace qz
{
namespace
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!" read little-endian
    constexpr int headerBytes = 8;
    const juce::Identifier ui ("ui"), winScale ("winScale"), eng ("eng"), param ("PARAM"), id ("id"), value ("value");

    // The element as a value tree, as JUCE's fromXml makes it, except that an attribute given twice
    // keeps its first value only: the tree would otherwise hold both, the parameter would take one and
    // the next save would write the other.
    juce::ValueTree treeFromXml (const juce::XmlElement& xml)
    {
        juce::ValueTree tree (xml.getTagName());
        for (int i = 0; i < xml.getNumAttributes(); ++i)
        {
            const juce::Identifier name (xml.getAttributeName (i));
            if (! tree.hasProperty (name))
                tree.setProperty (name, xml.getAttributeValue (i), nullptr);
        }
        for (auto* child : xml.getChildIterator())
            if (! child->isTextElement())
                tree.appendChild (treeFromXml (*child), nullptr);
        return tree;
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

    const auto xml = state.createXml();
    {
        juce::MemoryOutputStream out (destData, false);
        out.writeInt ((int) magic);
        out.writeInt (0);
        xml->writeTo (out); // the XML writer's default format: declaration, CR LF, indented
        out.writeByte (0);
    }
    const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) destData.getSize() - (headerBytes + 1));
    std::memcpy (static_cast<char*> (destData.getData()) + 4, &length, sizeof (length));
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

    const auto xml = parseUntrustedXml (bytes + headerBytes, std::min (length, sizeInBytes - headerBytes));
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("QZPLUGIN"))
        return;
    auto tree = treeFromXml (*xml);

    {
        const juce::ScopedLock lock (uiLock);
        uiText = tree.getProperty (ui).toString().substring (0, uiTextLimit);
    }
    if (tree.hasProperty (winScale))
        windowScale.store (tree.getProperty (winScale).toString().getDoubleValue());
    engine->restoreState (tree.getProperty (eng).toString());

    // A parameter without a child keeps its current value: give it a child that says so, or the
    // tree would set it to its default.
    for (size_t i = 0; i < config.params.size(); ++i)
    {
        const auto& pid = config.params[i].id;
        if (! tree.getChildWithProperty (id, pid).isValid())
            tree.appendChild (juce::ValueTree (param, { { id, pid }, { value, rawValues[i]->load() } }), nullptr);
    }
    parameters.replaceState (tree); // under the tree's own lock
    ++stateVersion;
}
} // namespace qz
