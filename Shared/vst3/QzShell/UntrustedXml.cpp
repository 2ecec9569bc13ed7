#include "UntrustedXml.h"

#include <cstring>
#include <string>
#include <vector>

namespace qz
{
namespace
{
    // Bytes of the well-formed UTF-8 sequence at b[0] (at most `left` bytes there), or 0 when it is not one:
    // no overlong forms, no surrogates, nothing past U+10FFFF.
    int sequenceLength (const unsigned char* b, ptrdiff_t left)
    {
        const auto continuation = [&] (int i) { return i < left && (b[i] & 0xc0) == 0x80; };
        const unsigned char c = b[0];
        if (c < 0x80)
            return 1;
        if (c >= 0xc2 && c <= 0xdf)
            return continuation (1) ? 2 : 0;
        if (c >= 0xe0 && c <= 0xef)
        {
            const bool second = left > 1 && (c == 0xe0   ? (b[1] >= 0xa0 && b[1] <= 0xbf)
                                             : c == 0xed ? (b[1] >= 0x80 && b[1] <= 0x9f)
                                                         : continuation (1));
            return second && continuation (2) ? 3 : 0;
        }
        if (c >= 0xf0 && c <= 0xf4)
        {
            const bool second = left > 1 && (c == 0xf0   ? (b[1] >= 0x90 && b[1] <= 0xbf)
                                             : c == 0xf4 ? (b[1] >= 0x80 && b[1] <= 0x8f)
                                                         : continuation (1));
            return second && continuation (2) && continuation (3) ? 4 : 0;
        }
        return 0;
    }

    void appendUtf8 (std::string& out, juce::juce_wchar c)
    {
        char bytes[8] = {};
        const auto n = juce::CharPointer_UTF8 (bytes).getBytesRequiredFor (c);
        juce::CharPointer_UTF8 (bytes).write (c);
        out.append (bytes, n);
    }

    bool isNameByte (unsigned char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.' || c >= 0x80;
    }

    bool isSpace (unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // One pass over the text. `at` only moves forward; every search starts where the last one stopped.
    class Reader
    {
    public:
        Reader (const char* data, int size, XmlLimits l)
            : at (reinterpret_cast<const unsigned char*> (data)),
              end (at + (size > 0 ? size : 0)),
              limits (l)
        {
            if (const void* zero = std::memchr (at, 0, (size_t) (end - at)))
                end = static_cast<const unsigned char*> (zero);
        }

        juce::ValueTree document()
        {
            if (! skipProlog() || ! looking ("<"))
                return {};
            std::vector<juce::ValueTree> open; // the elements whose end tag is still to come, innermost last
            juce::ValueTree root;
            for (;;)
            {
                // an element's start tag: the caller stands on its '<'
                bool empty = false;
                auto element = startTag (empty);
                if (! element.isValid() || (int) open.size() + 1 > limits.depth)
                    return {};
                if (open.empty())
                    root = element;
                else
                    open.back().appendChild (element, nullptr);
                if (! empty)
                    open.push_back (element);

                // the content up to the next start tag, closing every element whose end tag comes first
                for (;;)
                {
                    if (open.empty())
                        return root; // anything after the root element is not read
                    if (! skipText())
                        return {};
                    if (looking ("</"))
                    {
                        // the end tag's name is not compared, as JUCE's own parser does not
                        if (! skipPast (">"))
                            return {};
                        open.pop_back();
                    }
                    else if (looking ("<!--"))
                    {
                        if (! skipPast ("-->"))
                            return {};
                    }
                    else if (looking ("<![CDATA["))
                    {
                        if (! skipPast ("]]>"))
                            return {};
                    }
                    else if (looking ("<?"))
                    {
                        if (! skipPast ("?>"))
                            return {};
                    }
                    else if (looking ("<!"))
                        return {};
                    else
                        break; // a child's start tag
                }
            }
        }

    private:
        const unsigned char* at;
        const unsigned char* end;
        const XmlLimits limits;
        int elements = 0, attributes = 0;

        bool looking (const char* literal) const
        {
            const auto n = std::strlen (literal);
            return (size_t) (end - at) >= n && std::memcmp (at, literal, n) == 0;
        }

        bool lookingIgnoringCase (const char* literal) const
        {
            const auto n = std::strlen (literal);
            if ((size_t) (end - at) < n)
                return false;
            for (size_t i = 0; i < n; ++i)
                if ((at[i] >= 'A' && at[i] <= 'Z' ? at[i] + ('a' - 'A') : at[i]) != (unsigned char) literal[i])
                    return false;
            return true;
        }

        // Moves just past the next occurrence of the literal; false (and at the end) when there is none.
        bool skipPast (const char* literal)
        {
            const auto n = std::strlen (literal);
            for (; (size_t) (end - at) >= n; ++at)
                if (std::memcmp (at, literal, n) == 0)
                {
                    at += n;
                    return true;
                }
            at = end;
            return false;
        }

        void skipSpace()
        {
            while (at < end && isSpace (*at))
                ++at;
        }

        // White space, the XML declaration, processing instructions, comments and a DOCTYPE before the root.
        // A DOCTYPE is stepped over whole, with its brackets balanced; the entities it declares are not used.
        bool skipProlog()
        {
            for (;;)
            {
                skipSpace();
                if (looking ("<?"))
                {
                    if (! skipPast ("?>"))
                        return false;
                }
                else if (looking ("<!--"))
                {
                    if (! skipPast ("-->"))
                        return false;
                }
                else if (looking ("<!DOCTYPE"))
                {
                    at += 9;
                    for (int level = 1; level > 0; ++at)
                    {
                        if (at == end)
                            return false;
                        level += *at == '<' ? 1 : *at == '>' ? -1 : 0;
                    }
                }
                else
                    return true;
            }
        }

        juce::String name()
        {
            const auto* start = at;
            while (at < end && isNameByte (*at))
            {
                const int n = *at < 0x80 ? 1 : sequenceLength (at, end - at);
                if (n == 0)
                    break;
                at += n;
            }
            return juce::String::fromUTF8 (reinterpret_cast<const char*> (start), (int) (at - start));
        }

        // A start tag from its '<' to its '>' or "/>", with its attributes; an invalid tree when it is
        // malformed or passes a limit. An attribute given twice keeps its first value: the tree would
        // otherwise hold both, the parameter would take one and the next save would write the other.
        juce::ValueTree startTag (bool& empty)
        {
            if (++elements > limits.elements)
                return {};
            ++at;
            skipSpace();
            const auto tag = name();
            if (tag.isEmpty())
                return {};
            juce::ValueTree element { juce::Identifier (tag) };
            std::string value;
            for (;;)
            {
                skipSpace();
                if (looking ("/>"))
                {
                    at += 2;
                    empty = true;
                    return element;
                }
                if (looking (">"))
                {
                    ++at;
                    return element;
                }
                const auto attribute = name();
                if (attribute.isEmpty() || ++attributes > limits.attributes)
                    return {};
                skipSpace();
                if (! looking ("="))
                    return {};
                ++at;
                skipSpace();
                if (at == end || (*at != '"' && *at != '\''))
                    return {};
                const char quote = (char) *at++;
                value.clear();
                if (! quoted (quote, value))
                    return {};
                const juce::Identifier key (attribute);
                if (! element.hasProperty (key))
                    element.setProperty (key, juce::String::fromUTF8 (value.data(), (int) value.size()), nullptr);
            }
        }

        // An attribute's value up to its closing quote, references replaced by their characters.
        bool quoted (char quote, std::string& out)
        {
            while (at < end && *at != (unsigned char) quote)
            {
                if (*at == '&')
                {
                    if (! reference (&out))
                        return false;
                }
                else
                    character (&out);
            }
            if (at == end)
                return false;
            ++at;
            return true;
        }

        // Text between tags, up to the next '<'; its references must be well formed as well. The text itself
        // carries nothing for the tree.
        bool skipText()
        {
            while (at < end && *at != '<')
            {
                if (*at != '&')
                    ++at;
                else if (! reference (nullptr))
                    return false;
            }
            return at < end;
        }

        // One character, kept when out is given; a byte that starts no well-formed sequence becomes U+FFFD.
        void character (std::string* out)
        {
            const int n = sequenceLength (at, end - at);
            if (out != nullptr)
            {
                if (n > 0)
                    out->append (reinterpret_cast<const char*> (at), (size_t) n);
                else
                    out->append ("\xef\xbf\xbd");
            }
            at += n > 0 ? n : 1;
        }

        // A reference from its '&': the five named ones (any case, as JUCE reads them) or a numeric one,
        // which must be complete and name a character. Any other '&' stands for itself.
        bool reference (std::string* out)
        {
            static constexpr struct { const char* text; char c; } named[] = {
                { "&amp;", '&' }, { "&quot;", '"' }, { "&apos;", '\'' }, { "&lt;", '<' }, { "&gt;", '>' }
            };
            for (const auto& n : named)
                if (lookingIgnoringCase (n.text))
                {
                    at += std::strlen (n.text);
                    if (out != nullptr)
                        out->push_back (n.c);
                    return true;
                }
            if (! looking ("&#"))
            {
                ++at;
                if (out != nullptr)
                    out->push_back ('&');
                return true;
            }

            at += 2;
            const bool hex = at < end && (*at == 'x' || *at == 'X');
            if (hex)
                ++at;
            const int most = hex ? 8 : 12; // JUCE's own limits on the digits
            juce::int64 code = 0;
            int digits = 0;
            for (; at < end && digits <= most; ++at, ++digits)
            {
                const int d = hex ? juce::CharacterFunctions::getHexDigitValue (*at) : (*at >= '0' && *at <= '9' ? *at - '0' : -1);
                if (d < 0)
                    break;
                code = code * (hex ? 16 : 10) + d;
            }
            const bool isCharacter = code > 0 && code <= 0x10ffff && ! (code >= 0xd800 && code <= 0xdfff);
            if (digits == 0 || digits > most || at == end || *at != ';' || ! isCharacter)
                return false;
            ++at;
            if (out != nullptr)
                appendUtf8 (*out, (juce::juce_wchar) code);
            return true;
        }
    };
} // namespace

juce::ValueTree readUntrustedXml (const char* data, int size, XmlLimits limits)
{
    if (data == nullptr)
        return {};
    return Reader (data, size, limits).document();
}
} // namespace qz
