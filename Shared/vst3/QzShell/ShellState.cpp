// The saved state: "VC2!", the XML text's length, the XML text and a zero byte. The XML is the parameter
// tree with the page's text ("ui"), the window scale ("winScale") and the engine's text ("eng").
#include "ShellProcessor.h"

#include <cstring>

namespace qz
{
namespace
{
    constexpr juce::uint32 magic = 0x21324356; // "VC2!" read little-endian
    constexpr int headerBytes = 8;
    const juce::Identifier ui ("ui"), winScale ("winScale"), eng ("eng"), param ("PARAM"), id ("id"), value ("value");

    // The XML text as a string: it ends at its first zero byte, as a C string does, and every byte
    // that is not part of well-formed UTF-8 is replaced by U+FFFD. JUCE's XML parser reads past the
    // end of malformed text, and a damaged byte in a project should cost that character, not the
    // settings.
    juce::String decodeUtf8 (const char* data, int size)
    {
        const auto* b = reinterpret_cast<const unsigned char*> (data);
        if (const void* zero = std::memchr (data, 0, (size_t) size))
            size = (int) (static_cast<const char*> (zero) - data);
        juce::MemoryOutputStream out ((size_t) size + 16);
        auto continuation = [&] (int at) { return at < size && (b[at] & 0xc0) == 0x80; };
        for (int i = 0; i < size;)
        {
            const unsigned char c = b[i];
            int length = 0;
            if (c < 0x80)
                length = 1;
            else if (c >= 0xc2 && c <= 0xdf)
                length = continuation (i + 1) ? 2 : 0;
            else if (c >= 0xe0 && c <= 0xef)
            {
                const bool second = i + 1 < size && (c == 0xe0   ? (b[i + 1] >= 0xa0 && b[i + 1] <= 0xbf)
                                                     : c == 0xed ? (b[i + 1] >= 0x80 && b[i + 1] <= 0x9f)
                                                                 : continuation (i + 1));
                length = second && continuation (i + 2) ? 3 : 0;
            }
            else if (c >= 0xf0 && c <= 0xf4)
            {
                const bool second = i + 1 < size && (c == 0xf0   ? (b[i + 1] >= 0x90 && b[i + 1] <= 0xbf)
                                                     : c == 0xf4 ? (b[i + 1] >= 0x80 && b[i + 1] <= 0x8f)
                                                                 : continuation (i + 1));
                length = second && continuation (i + 2) && continuation (i + 3) ? 4 : 0;
            }
            if (length == 0)
            {
                out.write ("\xef\xbf\xbd", 3);
                ++i;
            }
            else
            {
                out.write (b + i, (size_t) length);
                i += length;
            }
        }
        return out.toUTF8();
    }

    // The text without processing instructions after the document's start: JUCE's XML parser loops
    // for ever on one that stands among an element's children before text, and they carry nothing
    // for the plug-in.
    juce::String withoutInnerInstructions (const juce::String& text)
    {
        int root = text.indexOfChar ('<');
        while (root >= 0 && (text[root + 1] == '?' || text[root + 1] == '!'))
            root = text.indexOfChar (root + 1, '<');
        if (root < 0 || text.indexOf (root, "<?") < 0)
            return text;

        juce::String out = text.substring (0, root);
        for (int at = root;;)
        {
            const int start = text.indexOf (at, "<?");
            const int end = start < 0 ? -1 : text.indexOf (start + 2, "?>");
            if (end < 0)
                return out + text.substring (at);
            out += text.substring (at, start);
            at = end + 2;
        }
    }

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

    const auto text = decodeUtf8 (bytes + headerBytes, std::min (length, sizeInBytes - headerBytes));
    const auto xml = juce::parseXML (withoutInnerInstructions (text));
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
