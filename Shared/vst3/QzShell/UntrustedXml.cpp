#include "UntrustedXml.h"

#include <cstring>

namespace qz
{
namespace
{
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

    bool isHexDigit (juce::juce_wchar c) { return juce::CharacterFunctions::getHexDigitValue (c) >= 0; }

    // Every numeric character reference "&#...;" is complete and names a character: JUCE's parser
    // steps past the end of the text on an unfinished one.
    bool characterReferencesAreWellFormed (const juce::String& text)
    {
        for (int at = text.indexOf ("&#"); at >= 0; at = text.indexOf (at + 2, "&#"))
        {
            int i = at + 2;
            const bool hex = text[i] == 'x' || text[i] == 'X';
            if (hex)
                ++i;
            const int first = i;
            juce::int64 code = 0;
            while (i - first < 12 && (hex ? isHexDigit (text[i]) : juce::CharacterFunctions::isDigit (text[i])))
            {
                code = code * (hex ? 16 : 10) + juce::CharacterFunctions::getHexDigitValue (text[i]);
                ++i;
            }
            const bool validCode = code > 0 && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);
            if (i == first || text[i] != ';' || ! validCode || (hex && i - first > 8))
                return false;
        }
        return true;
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

} // namespace

std::unique_ptr<juce::XmlElement> parseUntrustedXml (const char* data, int size)
{
    const auto text = decodeUtf8 (data, size);
    if (! characterReferencesAreWellFormed (text))
        return nullptr;
    return juce::parseXML (withoutInnerInstructions (text));
}
} // namespace qz
