#include "Mp3Layout.h"

namespace cli
{
namespace
{
    constexpr int decoderDelay = 529;        // layer III synthesis: samples before the first one encoded
    constexpr int framesToTrust = 3;         // consecutive frames that make a stream MP3, not chance bytes
    constexpr juce::int64 searchBytes = 1 << 16; // how far past the ID3 tag the first frame may start
    constexpr int tagBytes = 192;            // the first frame's bytes the Xing and LAME tags lie in

    // One frame header's fields that matter here.
    struct Header
    {
        int version = 0;     // 1: MPEG-1, 2: MPEG-2, 3: MPEG-2.5
        int layer = 0;       // 1 to 3
        int sampleRate = 0;
        bool mono = false;
        int bytes = 0;       // the whole frame's length
        int samples = 0;     // samples per channel in the frame

        bool sameStream (const Header& h) const { return version == h.version && layer == h.layer && sampleRate == h.sampleRate; }
    };

    std::optional<Header> parse (juce::uint32 w)
    {
        if ((w & 0xffe00000u) != 0xffe00000u)
            return std::nullopt;
        const int versionBits = (int) (w >> 19) & 3, layerBits = (int) (w >> 17) & 3;
        const int rateIndex = (int) (w >> 12) & 15, srIndex = (int) (w >> 10) & 3;
        if (versionBits == 1 || layerBits == 0 || rateIndex == 0 || rateIndex == 15 || srIndex == 3)
            return std::nullopt; // reserved, or free format, whose frames have no length in the header
        static constexpr short kbps[2][3][15] = {
            { { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448 },
              { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384 },
              { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 } },
            { { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256 },
              { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 },
              { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160 } }
        };
        static constexpr int rates[3] = { 44100, 48000, 32000 };
        Header h;
        h.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 3;
        h.layer = 4 - layerBits;
        h.sampleRate = rates[srIndex] >> (h.version - 1);
        h.mono = ((w >> 6) & 3) == 3;
        const int padding = (int) (w >> 9) & 1;
        const int bitrate = 1000 * kbps[h.version == 1 ? 0 : 1][h.layer - 1][rateIndex];
        h.samples = h.layer == 1 ? 384 : (h.layer == 3 && h.version != 1) ? 576 : 1152;
        h.bytes = h.layer == 1 ? (12 * bitrate / h.sampleRate + padding) * 4
                               : h.samples / 8 * bitrate / h.sampleRate + padding;
        return h;
    }

    std::optional<Header> headerAt (juce::InputStream& in, juce::int64 position)
    {
        juce::uint8 b[4];
        if (! in.setPosition (position) || in.read (b, 4) != 4)
            return std::nullopt;
        return parse (juce::ByteOrder::bigEndianInt (b));
    }

    // The first frame's header, if `framesToTrust` frames of one stream follow each other from it.
    std::optional<Header> chainAt (juce::InputStream& in, juce::int64 position)
    {
        const auto first = headerAt (in, position);
        if (! first)
            return std::nullopt;
        auto next = position + first->bytes;
        for (int i = 1; i < framesToTrust; ++i)
        {
            const auto h = headerAt (in, next);
            if (! h || ! h->sameStream (*first))
                return std::nullopt;
            next += h->bytes;
        }
        return first;
    }

    // Past an ID3v2 tag: its 10-byte header holds the rest's size in four 7-bit bytes.
    juce::int64 afterId3 (juce::InputStream& in)
    {
        juce::uint8 b[10];
        if (! in.setPosition (0) || in.read (b, 10) != 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3')
            return 0;
        const juce::int64 size = (b[6] & 0x7f) << 21 | (b[7] & 0x7f) << 14 | (b[8] & 0x7f) << 7 | (b[9] & 0x7f);
        const bool footer = (b[5] & 0x10) != 0;
        return 10 + size + (footer ? 10 : 0);
    }

    // The Xing or Info tag in a layer III stream's first frame, where its side information ends (as
    // JUCE's reader looks for it); then LAME's extension, whose bytes 21 to 23 hold the encoder's delay
    // and padding, 12 bits each.
    struct Tag
    {
        bool found = false;
        int delay = 0, padding = 0;
    };

    Tag readTag (juce::InputStream& in, juce::int64 position, const Header& h)
    {
        Tag t;
        juce::uint8 b[tagBytes] = {};
        if (h.layer != 3 || ! in.setPosition (position) || in.read (b, tagBytes) <= 0)
            return t;
        int at = 4 + (h.version == 1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17));
        if (std::memcmp (b + at, "Xing", 4) != 0 && std::memcmp (b + at, "Info", 4) != 0)
            return t;
        t.found = true;
        const auto flags = juce::ByteOrder::bigEndianInt (b + at + 4);
        at += 8 + ((flags & 1) ? 4 : 0) + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
        if (at + 24 > tagBytes)
            return t;
        const auto* lame = b + at;
        if (std::memcmp (lame, "LAME", 4) == 0 || std::memcmp (lame, "Lavc", 4) == 0 || std::memcmp (lame, "Lavf", 4) == 0)
        {
            t.delay = lame[21] << 4 | lame[22] >> 4;
            t.padding = (lame[22] & 0x0f) << 8 | lame[23];
        }
        return t;
    }
} // namespace

std::optional<Mp3Layout> readMp3Layout (juce::InputStream& in)
{
    const auto start = afterId3 (in);
    std::optional<Header> first;
    auto position = start;
    for (; position < start + searchBytes && ! in.isExhausted(); ++position)
        if ((first = chainAt (in, position)))
            break;
    if (! first)
        return std::nullopt;

    Mp3Layout layout;
    layout.samplesPerFrame = first->samples;
    const auto tag = readTag (in, position, *first);
    if (tag.found)
        position += first->bytes; // JUCE's reader plays nothing for the tag's frame
    // the frames up to the first that does not follow (the file's end, an ID3v1 or APE tag)
    const auto end = in.getTotalLength();
    for (std::optional<Header> h; position < end && (h = headerAt (in, position)) && h->sameStream (*first); position += h->bytes)
        if (position + h->bytes <= end)
            ++layout.frames;

    const auto total = layout.frames * layout.samplesPerFrame;
    if (tag.delay + tag.padding > 0 && tag.delay + tag.padding < total)
    {
        layout.skip = tag.delay + decoderDelay;
        layout.padding = std::max (0, tag.padding - decoderDelay); // the decoder delay already holds that much back
    }
    return layout;
}
} // namespace cli
