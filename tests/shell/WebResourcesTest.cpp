/*
 * Checks how a page's embedded files are found and labelled, where the web view's data folder lies
 * for a given host, and at what scale an editor first opens. Serving is tried on a five-entry
 * table built here, whose bytes are known, and on the generated QzWeb table, whose names, order
 * and index page are checked. A Config carries either table to serveResource. Requests ask by file
 * name while the bytes are keyed by identifier, so the two spellings must stay in step.
 */
#include "QzShell/ShellEditor.h"
#include "QzShell/WebResources.h"

#include <QzWeb.h>

#include <gtest/gtest.h>

namespace
{
// A small embedded table, shaped as the build's resource table is.
const char indexBytes[] = "<html>index</html>";
const char hostBytes[] = "var QZHost = {};";
const char cssBytes[] = "body{}";
// The zero in the middle would end a C string after four bytes, so the length has to travel with
// the pointer.
const char fontBytes[] = { 'w', 'O', 'F', '2', 0, 1, 2 };
// Position ties this list to files and to the rows in bytesOf: entry 2 is gatelite_css,
// gate-lite.css and the six CSS bytes. A new entry takes the same place in all three, and the
// fives in both loops and in tableConfig grow with it.
const char* const names[] = { "Montserratn400_woff2", "Montserratn500_woff2", "gatelite_css", "index_html", "qzhost_js" };
const char* const files[] = { "Montserrat-n400.woff2", "Montserrat-n500.woff2", "gate-lite.css", "index.html", "qz-host.js" };

const char* bytesOf (const char* name, int& size)
{
    // The text sizes leave out the literal's closing zero: the index page is 18 characters in a
    // 19-byte array. fontBytes has no terminator, so its sizeof, 7, is already the true length.
    const std::pair<const char*, int> table[] = { { fontBytes, (int) sizeof (fontBytes) }, { fontBytes, (int) sizeof (fontBytes) },
                                                  { cssBytes, 6 }, { indexBytes, 18 }, { hostBytes, 16 } };
    for (size_t i = 0; i < 5; ++i)
        if (std::strcmp (name, names[i]) == 0)
        {
            size = table[i].second;
            return table[i].first;
        }
    size = 0;
    return nullptr;
}

const char* fileOf (const char* name)
{
    for (size_t i = 0; i < 5; ++i)
        if (std::strcmp (name, names[i]) == 0)
            return files[i];
    return nullptr;
}

qz::Config tableConfig()
{
    qz::Config c;
    c.resourceNames = names;
    c.resourceCount = 5;
    c.getResource = &bytesOf;
    c.getResourceFilename = &fileOf;
    return c;
}

// Takes the length from the resource instead of stopping at a zero, so a terminator counted into a
// body would fail the comparison.
std::string text (const juce::WebBrowserComponent::Resource& r)
{
    return std::string (reinterpret_cast<const char*> (r.data.data()), r.data.size());
}
} // namespace

TEST (WebResources, MimeTypesByEnding)
{
    struct Row { const char* name; const char* type; };
    // Case is ignored and only the last ending counts, so x.html.bak is not HTML. Endings without
    // a type of their own, .woff among them, fall back to plain bytes.
    for (const Row r : { Row { "index.html", "text/html" }, { "A.HTML", "text/html" }, { "x.css", "text/css" },
                         { "x.js", "text/javascript" }, { "f.woff2", "font/woff2" }, { "i.png", "image/png" },
                         { "i.svg", "image/svg+xml" }, { "i.jpg", "image/jpeg" }, { "d.json", "application/json" },
                         { "x.woff", "application/octet-stream" }, { "noending", "application/octet-stream" },
                         { "x.html.bak", "application/octet-stream" } })
        EXPECT_EQ (qz::mimeTypeFor (r.name), r.type) << r.name;
}

TEST (WebResources, ServesByTheLastPartOfThePath)
{
    const auto config = tableConfig();
    struct Row { const char* path; const char* body; const char* type; };
    // Folders and the query are dropped before the lookup: /qz-host.js?v=2 asks for qz-host.js,
    // and /?x=1 leaves an empty name, which means the index.
    for (const Row r : { Row { "/", "<html>index</html>", "text/html" }, { "", "<html>index</html>", "text/html" },
                         { "/qz-host.js?v=2", "var QZHost = {};", "text/javascript" },
                         { "/any/folder/gate-lite.css", "body{}", "text/css" }, { "gate-lite.css", "body{}", "text/css" },
                         { "/?x=1", "<html>index</html>", "text/html" } })
    {
        const auto res = qz::serveResource (config, r.path);
        // Ends the test here on a miss, since the lines below dereference the optional.
        ASSERT_TRUE (res.has_value()) << r.path;
        EXPECT_EQ (text (*res), r.body) << r.path;
        EXPECT_EQ (res->mimeType, r.type) << r.path;
    }
    // File names match exactly, case included, and an identifier such as index_html is not
    // accepted as a path.
    for (const char* missing : { "/Index.html", "/index.htm", "/index_html", "/nothing.js" })
        EXPECT_FALSE (qz::serveResource (config, missing).has_value()) << missing;
    EXPECT_EQ (text (*qz::serveResource (config, "/qz-host.js/")), "<html>index</html>") << "an empty last part is the index";

    const auto a = qz::serveResource (config, "/Montserrat-n400.woff2");
    const auto b = qz::serveResource (config, "/Montserrat-n500.woff2");
    ASSERT_TRUE (a && b);
    // Both font names lead to the same bytes in bytesOf, so two files may share one body.
    EXPECT_EQ (a->data, b->data);
    EXPECT_EQ (b->mimeType, "font/woff2");
    EXPECT_FALSE (qz::serveResource (qz::Config(), "/").has_value()) << "no table, no files";
}

TEST (WebResources, DataFolderPerHost)
{
    struct Row { const char* app; const char* ending; };
    // The folder is named after the host's file name without its extension, keeping only
    // unaccented letters and digits: "Studio Host 2.app" gives StudioHost2. A name with nothing
    // left is just the "-a" ending.
    for (const Row r : { Row { "/Applications/Studio Host 2.app", "Application Support/Tamsk/WebView/StudioHost2-a" },
                         { "/usr/bin/!!!", "Application Support/Tamsk/WebView/-a" },
                         { "/opt/ÄrdourÉ-8.1", "Application Support/Tamsk/WebView/rdour8-a" } })
        EXPECT_TRUE (qz::webDataFolder (juce::File (r.app)).getFullPathName().endsWith (r.ending))
            << qz::webDataFolder (juce::File (r.app)).getFullPathName();
    const auto longName = qz::webDataFolder (juce::File ("/x/" + juce::String::repeatedString ("abc", 20)));
    // The 60 letters are cut to 40 before the ending is added, so the whole name has 42.
    EXPECT_EQ (longName.getFileName(), juce::String::repeatedString ("abc", 20).substring (0, 40) + "-a");
}

TEST (EditorSize, InitialScale)
{
    using R = juce::Rectangle<int>;
    struct Row { double stored; std::optional<R> area; double scale; };
    const auto big = R (0, 0, 1440, 875);
    // A stored scale from 0.4 to 2.0 is used as it is. Otherwise the window takes at most 88% of
    // the area's width and 86% of its height, never above 1.0 or below 0.4: on 800 x 600 the width
    // gives 0.782 and the height 0.921, so 0.782 wins. With no area known the result is 1.0.
    for (const Row r : { Row { 1.25, big, 1.25 }, { 2.0, big, 2.0 }, { 0.4, big, 0.4 }, { 2.05, big, 1.0 },
                         { 0.0, big, 1.0 }, { 0.39, big, 1.0 }, { 2.01, big, 1.0 },
                         { 0.0, R (0, 0, 1024, 600), 0.86 * 600 / 560 }, { 0.0, R (0, 0, 800, 600), 0.88 * 800 / 900 },
                         { 0.0, R (0, 0, 300, 200), 0.4 }, { 0.0, std::nullopt, 1.0 }, { 5.0, std::nullopt, 1.0 } })
        EXPECT_NEAR (qz::ShellEditor::initialScale (r.stored, r.area, 900, 560), r.scale, 1e-9) << r.stored;
    EXPECT_EQ (juce::roundToInt (900 * qz::ShellEditor::initialScale (0, R (0, 0, 1024, 600), 900, 560)), 829);
    EXPECT_EQ (juce::roundToInt (560 * qz::ShellEditor::initialScale (0, R (0, 0, 800, 600), 900, 560)), 438);
}

TEST (WebResources, TheProductsEmbeddedTable)
{
    ASSERT_GT (QzWeb::namedResourceListSize, 0);
    juce::StringArray files;
    for (int i = 0; i < QzWeb::namedResourceListSize; ++i)
    {
        const juce::String id (QzWeb::namedResourceList[i]);
        const juce::String file (QzWeb::originalFilenames[i]);
        files.add (file);
        // The identifier is the file name without hyphens and with dots as underscores:
        // gate-lite.js becomes gatelite_js.
        EXPECT_EQ (id, file.removeCharacters ("-").replaceCharacter ('.', '_')) << file;
        EXPECT_EQ (juce::String (QzWeb::getNamedResourceOriginalFilename (id.toRawUTF8())), file);
        // Starts at a value no lookup should leave, so a size that was never written fails the
        // check below.
        int size = -1;
        EXPECT_NE (QzWeb::getNamedResource (id.toRawUTF8(), size), nullptr) << id;
        EXPECT_GT (size, 0) << id;
    }
    auto sorted = files;
    std::sort (sorted.begin(), sorted.end(), [] (const juce::String& a, const juce::String& b) {
        // strcmp compares plain bytes, so capitals sort before small letters whatever the locale.
        return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) < 0;
    });
    EXPECT_EQ (files, sorted) << "in byte order of the file names";
    EXPECT_TRUE (files.contains ("index.html"));

    // Set to -1 again so that the 0 expected below must come from the failed lookup itself.
    int size = -1;
    EXPECT_EQ (QzWeb::getNamedResource ("index.html", size), nullptr) << "a file name is not an identifier";
    EXPECT_EQ (size, 0);
    EXPECT_EQ (QzWeb::getNamedResource ("", size), nullptr);
    EXPECT_EQ (QzWeb::getNamedResourceOriginalFilename ("nothing"), nullptr);

    const auto product = qz::describePlugin();
    const auto page = qz::serveResource (product, "/");
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (page->mimeType, "text/html");
    EXPECT_TRUE (text (*page).find ("<script src=\"gate-lite.js\">") != std::string::npos) << "the gate's own face";
}
