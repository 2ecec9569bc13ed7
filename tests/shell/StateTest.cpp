#include "Probe.h"
#include "QzShell/UntrustedXml.h"

#include <gtest/gtest.h>

using test::probeConfig;
using test::probeOf;

namespace
{
juce::MemoryBlock save (qz::ShellProcessor& p)
{
    juce::MemoryBlock b;
    b.append ("old contents", 12);
    p.getStateInformation (b);
    return b;
}

juce::String xmlOf (const juce::MemoryBlock& b)
{
    return juce::String::fromUTF8 (static_cast<const char*> (b.getData()) + 8, (int) b.getSize() - 9);
}

// A blob around the given XML text; `length` overrides the length field.
juce::MemoryBlock blob (const juce::String& xml, std::optional<juce::int32> length = {})
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    const auto bytes = xml.toUTF8();
    const auto n = (juce::int32) bytes.sizeInBytes() - 1;
    out.writeInt (length.value_or (n));
    out.write (bytes.getAddress(), (size_t) n);
    out.writeByte (0);
    return out.getMemoryBlock();
}

void restore (qz::ShellProcessor& p, const juce::MemoryBlock& b) { p.setStateInformation (b.getData(), (int) b.getSize()); }

float value (qz::ShellProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

const char* product = R"(<QZPLUGIN ui="page" winScale="1.5" eng="e"><PARAM id="bypass" value="1"/><PARAM id="range" value="20"/><PARAM id="release" value="500"/><PARAM id="threshold" value="-40"/></QZPLUGIN>)";
} // namespace

TEST (State, BlobLayoutAndXmlFormat)
{
    qz::ShellProcessor p (qz::describePlugin());
    const auto b = save (p);
    const auto* bytes = static_cast<const unsigned char*> (b.getData());
    EXPECT_EQ (std::string ((const char*) bytes, 4), "VC2!");
    const juce::uint32 length = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | (juce::uint32) bytes[7] << 24;
    EXPECT_EQ (length, b.getSize() - 9);
    EXPECT_EQ (bytes[b.getSize() - 1], 0);

    const auto xml = xmlOf (b);
    const juce::String expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
        "<QZPLUGIN ui=\"\" eng=\"\">\r\n"
        "  <PARAM id=\"bypass\" value=\"0.0\"/>\r\n"
        "  <PARAM id=\"range\" value=\"40.0\"/>\r\n"
        "  <PARAM id=\"release\" value=\"180.0\"/>\r\n"
        "  <PARAM id=\"threshold\" value=\"-26.0\"/>\r\n"
        "</QZPLUGIN>\r\n";
    EXPECT_EQ (xml, expected);
}

TEST (State, RoundTripIntoAFreshInstance)
{
    qz::ShellProcessor a (probeConfig());
    test::setParam (a, "threshold", -50.0f);
    test::setParam (a, "range", 12.0f);
    test::setParam (a, "release", 900.0f);
    test::setParam (a, "bypass", 1.0f);
    a.windowScale = 1.25;
    a.uiText = "{\"size\":\"fit\"}";
    probeOf (a).savedText = "engine says hi";

    qz::ShellProcessor b (probeConfig());
    EXPECT_EQ (b.stateVersion.load(), 0);
    restore (b, save (a));
    EXPECT_EQ (b.stateVersion.load(), 1);
    EXPECT_NEAR (value (b, "threshold"), -50.0f, 1e-4f);
    EXPECT_NEAR (value (b, "range"), 12.0f, 1e-4f);
    EXPECT_NEAR (value (b, "release"), 900.0f, 1e-2f);
    EXPECT_EQ (value (b, "bypass"), 1.0f);
    EXPECT_EQ (b.windowScale.load(), 1.25);
    EXPECT_EQ (b.uiText, "{\"size\":\"fit\"}");
    EXPECT_EQ (probeOf (b).restoredText, "engine says hi");
    probeOf (b).savedText = probeOf (b).restoredText;
    EXPECT_EQ (xmlOf (save (b)), xmlOf (save (a))) << "saving again gives the same text";
}

TEST (State, MalformedBlobsChangeNothing)
{
    const auto good = blob (product);
    std::vector<std::pair<const char*, juce::MemoryBlock>> bad;
    bad.emplace_back ("8 bytes", juce::MemoryBlock (good.getData(), 8));
    auto wrongMagic = good;
    static_cast<char*> (wrongMagic.getData())[3] = '?';
    bad.emplace_back ("wrong magic", wrongMagic);
    bad.emplace_back ("zero length", blob (product, 0));
    bad.emplace_back ("negative length", blob (product, -5));
    bad.emplace_back ("not XML", blob ("just words"));
    bad.emplace_back ("empty document", blob ("<?xml version=\"1.0\"?>"));
    bad.emplace_back ("foreign root", blob (R"(<OTHERPLUGIN ui="x"><PARAM id="range" value="3"/></OTHERPLUGIN>)"));
    bad.emplace_back ("nothing", juce::MemoryBlock());

    for (const auto& [what, data] : bad)
    {
        qz::ShellProcessor p (probeConfig());
        p.uiText = "kept";
        p.windowScale = 2.0;
        restore (p, data);
        EXPECT_EQ (p.stateVersion.load(), 0) << what;
        EXPECT_EQ (p.uiText, "kept") << what;
        EXPECT_EQ (p.windowScale.load(), 2.0) << what;
        EXPECT_EQ (value (p, "range"), 40.0f) << what;
        EXPECT_EQ (probeOf (p).restoredText, "") << what;
    }
    qz::ShellProcessor p (probeConfig());
    p.setStateInformation (nullptr, 100);
    EXPECT_EQ (p.stateVersion.load(), 0);
}

TEST (State, RestoreRules)
{
    {
        SCOPED_TRACE ("lower-case root, length past the data");
        qz::ShellProcessor p (probeConfig());
        restore (p, blob (R"(<qzplugin ui="u"><PARAM id="range" value="7"/></qzplugin>)", 5000));
        EXPECT_EQ (p.stateVersion.load(), 1);
        EXPECT_EQ (value (p, "range"), 7.0f);
        EXPECT_EQ (p.uiText, "u");
    }
    {
        SCOPED_TRACE ("a 9000-character page text");
        qz::ShellProcessor p (probeConfig());
        const auto long9000 = juce::String::repeatedString ("ab", 4500);
        restore (p, blob ("<QZPLUGIN ui=\"" + long9000 + "\"/>"));
        EXPECT_EQ (p.uiText.length(), 8000);
        EXPECT_EQ (p.uiText, long9000.substring (0, 8000));
        EXPECT_TRUE (xmlOf (save (p)).contains ("ui=\"" + long9000.substring (0, 8000) + "\""));
    }
    {
        SCOPED_TRACE ("window scale missing, then 0");
        qz::ShellProcessor p (probeConfig());
        p.windowScale = 1.5;
        restore (p, blob ("<QZPLUGIN/>"));
        EXPECT_EQ (p.windowScale.load(), 1.5) << "absent: kept";
        EXPECT_TRUE (xmlOf (save (p)).contains ("winScale=\"1.5\""));
        restore (p, blob ("<QZPLUGIN winScale=\"0\"/>"));
        EXPECT_EQ (p.windowScale.load(), 0.0);
        EXPECT_FALSE (xmlOf (save (p)).contains ("winScale"));
        restore (p, blob ("<QZPLUGIN winScale=\"wide\"/>"));
        EXPECT_EQ (p.windowScale.load(), 0.0) << "not a number reads as 0";
    }
    {
        SCOPED_TRACE ("a missing PARAM keeps its value; one without a value goes to its default");
        qz::ShellProcessor p (probeConfig());
        test::setParam (p, "range", 66.0f);
        test::setParam (p, "release", 999.0f);
        restore (p, blob (R"(<QZPLUGIN><PARAM id="threshold" value="-33"/><PARAM id="release"/><PARAM id="bypass" value="0"/></QZPLUGIN>)"));
        EXPECT_NEAR (value (p, "range"), 66.0f, 1e-4f);
        EXPECT_EQ (value (p, "release"), 180.0f);
        EXPECT_EQ (value (p, "threshold"), -33.0f);
        const auto xml = xmlOf (save (p));
        EXPECT_LT (xml.indexOf ("id=\"bypass\""), xml.indexOf ("id=\"range\"")) << "written after the restored ones:\n" << xml;
    }
    {
        SCOPED_TRACE ("extra attributes and children are written back");
        qz::ShellProcessor p (probeConfig());
        restore (p, blob (R"(<QZPLUGIN future="yes"><EXTRA deep="1"/><PARAM id="nosuch" value="3"/></QZPLUGIN>)"));
        const auto xml = xmlOf (save (p));
        EXPECT_TRUE (xml.contains ("future=\"yes\"")) << xml;
        EXPECT_TRUE (xml.contains ("<EXTRA deep=\"1\"/>")) << xml;
        EXPECT_TRUE (xml.contains ("id=\"nosuch\"")) << xml;
        EXPECT_EQ (p.stateVersion.load(), 1);
    }
    {
        SCOPED_TRACE ("values outside a range are brought into it");
        qz::ShellProcessor p (probeConfig());
        restore (p, blob (R"(<QZPLUGIN><PARAM id="range" value="500"/><PARAM id="threshold" value="-1000"/></QZPLUGIN>)"));
        EXPECT_EQ (value (p, "range"), 80.0f);
        EXPECT_EQ (value (p, "threshold"), -80.0f);
    }
}

TEST (State, DamagedTextCostsOnlyTheDamagedCharacters)
{
    qz::ShellProcessor p (probeConfig());
    juce::MemoryBlock text;
    text.append ("<QZPLUGIN ui=\"a", 15);
    const unsigned char damage[] = { 0xff, 0xc3, 0x28, 0xe2, 0x82, 0xf0, 0x9f, 0x98 };
    text.append (damage, sizeof (damage));
    text.append ("b\"><PARAM id=\"range\" value=\"9\"/></QZPLUGIN>", 44);
    juce::MemoryOutputStream raw;
    raw.write ("VC2!", 4);
    raw.writeInt ((int) text.getSize());
    raw << text;
    raw.writeByte (0);
    restore (p, raw.getMemoryBlock());
    EXPECT_EQ (p.stateVersion.load(), 1);
    EXPECT_EQ (value (p, "range"), 9.0f);
    EXPECT_TRUE (p.uiText.startsWith ("a")) << p.uiText;
    EXPECT_TRUE (p.uiText.endsWith ("b")) << p.uiText;
    EXPECT_TRUE (p.uiText.containsChar ((juce::juce_wchar) 0xfffd)) << p.uiText;

    // text cut inside a character by the end of the data
    juce::MemoryBlock cut;
    cut.append ("VC2!", 4);
    const juce::int32 huge = 1000;
    cut.append (&huge, 4);
    cut.append ("<QZPLUGIN ui=\"\xe2\x82", 16);
    p.setStateInformation (cut.getData(), (int) cut.getSize());
    EXPECT_EQ (p.stateVersion.load(), 1) << "unfinished XML: ignored";
}

TEST (State, AnAttributeGivenTwiceKeepsItsFirstValue)
{
    qz::ShellProcessor p (probeConfig());
    restore (p, blob (R"(<QZPLUGIN ui="one" ui="two"><PARAM id="bypass" value="0" value="1"/>stray text</QZPLUGIN>)"));
    EXPECT_EQ (p.uiText, "one");
    EXPECT_EQ (value (p, "bypass"), 0.0f);
    const auto saved = save (p);
    EXPECT_TRUE (xmlOf (saved).contains ("<PARAM id=\"bypass\" value=\"0\"/>")) << xmlOf (saved);
    restore (p, saved);
    EXPECT_EQ (value (p, "bypass"), 0.0f) << "what was saved restores to the same state";
}

TEST (State, ProcessingInstructionsInsideTheDocumentAreDropped)
{
    // JUCE's parser would loop for ever on this one
    qz::ShellProcessor p (probeConfig());
    restore (p, blob (R"(<?xml version="1.0"?><QZPLUGIN ui="x"><??>"text<PARAM id="range" value="9"/><?pi data?></QZPLUGIN>)"));
    EXPECT_EQ (p.stateVersion.load(), 1);
    EXPECT_EQ (value (p, "range"), 9.0f);
    EXPECT_EQ (p.uiText, "x");
}

TEST (State, CharacterReferencesMustBeComplete)
{
    struct Row { const char* ui; bool accepted; const char* text; };
    for (const Row r : { Row { "a&#x41;b&#66;c&amp;", true, "aAbBc&" }, { "line&#13;&#10;two", true, "line\r\ntwo" },
                         { "a&#xZZ", false, "" }, { "a&#x41", false, "" }, { "a&#0;", false, "" },
                         { "a&#xD800;", false, "" }, { "a&#1114112;", false, "" }, { "a&#;", false, "" },
                         { "a&#x123456789;", false, "" } })
    {
        qz::ShellProcessor p (probeConfig());
        restore (p, blob (juce::String ("<QZPLUGIN ui=\"") + r.ui + "\"/>"));
        EXPECT_EQ (p.stateVersion.load(), r.accepted ? 1 : 0) << r.ui;
        if (r.accepted)
        {
            EXPECT_EQ (p.uiText, r.text) << r.ui;
        }
    }
}

TEST (State, ProductDefaultsAndEngineText)
{
    qz::ShellProcessor p (qz::describePlugin());
    restore (p, blob (product));
    EXPECT_EQ (value (p, "bypass"), 1.0f);
    EXPECT_EQ (p.uiText, "page");
    const auto xml = xmlOf (save (p));
    EXPECT_TRUE (xml.contains ("ui=\"page\" winScale=\"1.5\" eng=\"\"")) << "the product's engine saves nothing:\n" << xml;
}

TEST (State, UnreadableValuesLeaveTheParameterAsItWas)
{
    struct Row { const char* saved; bool read; };
    for (const Row r : { Row { "nan", false }, { "NaN", false }, { "inf", false }, { "-inf", false }, { "1e999", false },
                         { "-1e999", false }, { "abc", false }, { "", false }, { "-33.5", true }, { " -33.5", true } })
    {
        SCOPED_TRACE (r.saved);
        // "range" is named twice: the tree takes the last, so neither may pass an unreadable value
        const auto xml = juce::String (R"(<QZPLUGIN winScale=")") + r.saved + R"("><PARAM id="threshold" value=")" + r.saved
                         + R"("/><PARAM id="range" value=")" + r.saved + R"("/><PARAM id="range" value=")" + r.saved
                         + R"("/></QZPLUGIN>)";
        qz::ShellProcessor used (probeConfig());
        test::setParam (used, "threshold", -50.0f);
        test::setParam (used, "range", 12.0f);
        used.windowScale = 1.5;
        restore (used, blob (xml));
        EXPECT_EQ (used.stateVersion.load(), 1) << "the rest of the state is taken";
        EXPECT_FLOAT_EQ (value (used, "threshold"), r.read ? -33.5f : -50.0f);
        EXPECT_FLOAT_EQ (value (used, "range"), r.read ? 0.0f : 12.0f);
        EXPECT_EQ (used.windowScale.load(), r.read ? -33.5 : 0.0) << "a scale that is not a number reads as 0";

        qz::ShellProcessor fresh (probeConfig());
        restore (fresh, blob (xml));
        EXPECT_FLOAT_EQ (value (fresh, "threshold"), r.read ? -33.5f : -26.0f);
        EXPECT_FALSE (xmlOf (save (fresh)).containsIgnoreCase ("nan")) << "nothing unreadable is saved again";
        EXPECT_FALSE (xmlOf (save (fresh)).containsIgnoreCase ("inf"));
    }
}

namespace
{
// A document whose root holds `levels - 1` elements nested one in the next.
juce::String nested (int levels)
{
    return "<QZPLUGIN ui=\"deep\">" + juce::String::repeatedString ("<E>", levels - 1)
           + juce::String::repeatedString ("</E>", levels - 1) + "<PARAM id=\"range\" value=\"9\"/></QZPLUGIN>";
}

juce::String manyElements (int count)
{
    return "<QZPLUGIN>" + juce::String::repeatedString ("<E/>", count - 2) + "<PARAM id=\"range\" value=\"9\"/></QZPLUGIN>";
}

juce::String manyAttributes (int count)
{
    juce::String names;
    for (int i = 0; i < count - 2; ++i)
        names << " a" << i << "=\"\"";
    return "<QZPLUGIN" + names + "><PARAM id=\"range\" value=\"9\"/></QZPLUGIN>";
}
} // namespace

// The most a restore takes: what it saves again must be taken again, so the reader's limits less what a
// save adds to these documents (the three parameters they lack, a child each with an id and a value,
// and the root's "ui", "winScale" and "eng").
const int mostElements = qz::XmlLimits().elements - 3, mostAttributes = qz::XmlLimits().attributes - 9;

// Damaged or hostile projects: each is read, or refused whole, without stalling or crashing the host.
TEST (State, HostileDocumentsAreReadOrRefusedWhole)
{
    const auto refs = juce::String::repeatedString ("&#65;", 100000); // 500 KB of character references
    const auto laughs = juce::String ("<!DOCTYPE q [<!ENTITY a \"aaaaaaaaaa\">")
                        + "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                        + "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>";
    struct Row { const char* what; juce::String xml; bool accepted; const char* ui; };
    const Row rows[] = {
        { "nested 64 levels", nested (64), true, "deep" },
        { "nested 65 levels", nested (65), false, "" },
        { "nested 100 000 levels", nested (100000), false, "" },
        { "the most elements", manyElements (mostElements), true, "" },
        { "one element more", manyElements (mostElements + 1), false, "" },
        { "the most attributes", manyAttributes (mostAttributes), true, "" },
        { "one attribute more", manyAttributes (mostAttributes + 1), false, "" },
        { "500 KB of character references", "<QZPLUGIN ui=\"" + refs + "\" eng=\"" + refs + "\"><PARAM id=\"range\" value=\"9\"/></QZPLUGIN>",
          true, "" },
        { "entities a DOCTYPE declares stay text", laughs + "<QZPLUGIN ui=\"&e;\"><PARAM id=\"range\" value=\"9\"/></QZPLUGIN>", true, "&e;" },
        { "an unfinished DOCTYPE", "<!DOCTYPE q [<QZPLUGIN ui=\"x\"/>", false, "" },
        { "an unfinished comment", "<QZPLUGIN ui=\"x\"><!-- <PARAM id=\"range\" value=\"9\"/></QZPLUGIN>", false, "" },
        { "a bare ampersand stands for itself", "<QZPLUGIN ui=\"a & b &c\"><PARAM id=\"range\" value=\"9\"/></QZPLUGIN>", true, "a & b &c" },
        { "comments, CDATA and text between elements", "<!-- c --><QZPLUGIN ui=\"x\"><!-- <E> --><![CDATA[</QZPLUGIN>]]>t&lt;"
          "<PARAM id=\"range\" value=\"9\"/></QZPLUGIN>", true, "x" },
        { "an end tag with another name closes the element", "<QZPLUGIN ui=\"x\"><PARAM id=\"range\" value=\"9\"></WHATEVER></QZPLUGIN>", true, "x" },
        { "an attribute without a value", "<QZPLUGIN ui><PARAM id=\"range\" value=\"9\"/></QZPLUGIN>", false, "" },
        { "an unquoted value", "<QZPLUGIN ui=x><PARAM id=\"range\" value=\"9\"/></QZPLUGIN>", false, "" },
        { "no end tag", "<QZPLUGIN ui=\"x\"><PARAM id=\"range\" value=\"9\"/>", false, "" },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        qz::ShellProcessor p (probeConfig());
        restore (p, blob (r.xml));
        EXPECT_EQ (p.stateVersion.load(), r.accepted ? 1 : 0);
        EXPECT_EQ (value (p, "range"), r.accepted ? 9.0f : 40.0f);
        if (juce::String (r.what).startsWith ("500 KB"))
            EXPECT_EQ (p.uiText, juce::String::repeatedString ("A", qz::ShellProcessor::uiTextLimit));
        else
            EXPECT_EQ (p.uiText, r.ui);
    }
}

TEST (State, TheLargestDocumentsTakenAreTakenAgainAfterASave)
{
    for (const auto& xml : { nested (64), manyElements (mostElements), manyAttributes (mostAttributes) })
    {
        qz::ShellProcessor p (probeConfig());
        restore (p, blob (xml));
        ASSERT_EQ (p.stateVersion.load(), 1);
        const auto saved = save (p);
        qz::ShellProcessor q (probeConfig());
        restore (q, saved);
        EXPECT_EQ (q.stateVersion.load(), 1) << xml.substring (0, 60);
        EXPECT_EQ (xmlOf (save (q)), xmlOf (saved));
    }
}
