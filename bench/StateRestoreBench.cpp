// Time to restore (or refuse) a saved state of up to 8 MB, whatever it holds: a damaged or hostile
// project must never stall the host while it opens. Each case is one blob of that shape.
#include "QzShell/ShellProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int eightMegabytes = 8 << 20;

// A blob around an XML text: "VC2!", the text's length, the text and a zero byte.
juce::MemoryBlock blobOf (const juce::String& xml)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    const auto bytes = xml.toUTF8();
    const auto n = (int) bytes.sizeInBytes() - 1;
    out.writeInt (n);
    out.write (bytes.getAddress(), (size_t) n);
    out.writeByte (0);
    return out.getMemoryBlock();
}

// The piece repeated to fill 8 MB between a head and a tail.
juce::String filled (const juce::String& head, const juce::String& piece, const juce::String& tail)
{
    const int count = (eightMegabytes - head.length() - tail.length()) / piece.length();
    return head + juce::String::repeatedString (piece, count) + tail;
}

// The root with as many differently named attributes as fit.
juce::String distinctAttributes()
{
    juce::MemoryOutputStream xml;
    xml << "<QZPLUGIN";
    for (int i = 0; xml.getDataSize() < (size_t) eightMegabytes - 100; ++i)
        xml << " a" << i << "=\"\"";
    xml << ">" << R"(<PARAM id="range" value="9"/></QZPLUGIN>)";
    return xml.toString();
}

const juce::String params = R"(<PARAM id="range" value="9"/></QZPLUGIN>)";

juce::MemoryBlock shape (int which)
{
    switch (which)
    {
        case 0: return blobOf (R"(<QZPLUGIN ui="" eng=""><PARAM id="bypass" value="0"/><PARAM id="range" value="40"/>)"
                               R"(<PARAM id="release" value="180"/><PARAM id="threshold" value="-26"/></QZPLUGIN>)");
        case 1: return blobOf (filled ("<QZPLUGIN ui=\"", "&#65;", "\">" + params));
        case 2: return blobOf (filled ("<QZPLUGIN ui=\"", "&amp;", "\">" + params));
        case 3: return blobOf (filled ("<QZPLUGIN ui=\"", "plain text ", "\">" + params));
        case 4: return blobOf (filled ("<QZPLUGIN>", "<E>", params));
        case 5: return blobOf (filled ("<QZPLUGIN>", "<E/>", params));
        case 6: return blobOf (distinctAttributes());
        default: return blobOf (filled ("<QZPLUGIN>", "<!-- a comment -->", params));
    }
}

const char* const names[] = { "the product's own state", "8 MB of character references",
                              "8 MB of &amp;",          "8 MB of plain text in an attribute",
                              "8 MB of nesting",        "8 MB of empty elements",
                              "8 MB of differently named attributes", "8 MB of comments" };

void restore (benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI juce;
    const auto blob = shape ((int) state.range (0));
    qz::ShellProcessor plugin (qz::describePlugin());
    for (auto _ : state)
        plugin.setStateInformation (blob.getData(), (int) blob.getSize());
    state.SetLabel (names[state.range (0)]);
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) blob.getSize());
}
} // namespace

BENCHMARK (restore)->DenseRange (0, 7)->Unit (benchmark::kMillisecond);
BENCHMARK_MAIN();
