// The plug-in's editor opened by a host, as a musician opens it: its face shows (a picture of the screen
// says so, as a person would), a drag on the Threshold knob moves the host's parameter, and closing it
// leaves nothing of the web view running. Needs a screen of its own (the pictures and the pointer are the
// screen's) and ImageMagick's import and xdotool.
//
// On a desktop that says "scale N" (tests/host/desktop-scale.sh sets DESKTOP_SCALE) the host passes that
// scale to the editor, as hosts that know VST3's content scale do, and the editor must then be the designed
// size times it, with the face filling it.
//
// ZELVO_EXPECT_PAGE_LOST=1: the web view's helper cannot run anywhere here (tests/CMakeLists.txt mounts
// every folder it may run from noexec), and the window must say so instead of staying a white box, while
// the host's parameters keep working.
#include "Hosting.h"
#include "common/Children.h"
#include "shell/HostWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include <unistd.h>

namespace
{
using namespace hosting;

bool expectPageLost() { return std::getenv ("ZELVO_EXPECT_PAGE_LOST") != nullptr; }

double desktopScale()
{
    const char* text = std::getenv ("DESKTOP_SCALE");
    const auto scale = text != nullptr ? juce::String (text).getDoubleValue() : 0.0;
    return scale > 0 ? scale : 1.0;
}

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// What a picture of the editor shows, pixel by pixel.
struct Look
{
    double white = 1.0;      // pure white: a web view that never drew
    double background = 0.0; // exactly the editor's own background (#050506): the window's message, or nothing
    double bright = 0.0;     // brighter than half: text, and the face's lit parts
    double commonest = 1.0;  // the commonest colour: a web view's empty grey where the page does not reach

    bool face() const { return white < 0.01 && background < 0.5 && bright > 0.01 && commonest < 0.5; }
    bool message() const { return white < 0.01 && background > 0.85 && bright > 0.002; }
};

Look lookAt (const juce::Image& image)
{
    Look look;
    if (! image.isValid())
        return look;
    int white = 0, background = 0, bright = 0;
    std::unordered_map<juce::uint32, int> colours;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            white += (c.getARGB() & 0xffffff) == 0xffffff;
            background += (c.getARGB() & 0xffffff) == 0x050506;
            bright += c.getBrightness() > 0.5f;
            ++colours[c.getARGB() & 0xffffff];
        }
    int commonest = 0;
    for (const auto& [colour, count] : colours)
        commonest = std::max (commonest, count);
    const double pixels = image.getWidth() * image.getHeight();
    return { white / pixels, background / pixels, bright / pixels, commonest / pixels };
}

// Where the pictures are kept for a person to see: the build folder, or the temporary folder where this
// program runs on another system (the package checks).
juce::File pictureFolder()
{
    const juce::File build (ZELVO_BUILD_DIR);
    return build.isDirectory() ? build : juce::File::getSpecialLocation (juce::File::tempDirectory);
}

// A picture of this part of the screen, through ImageMagick. It is taken into a file of this process's
// own and then put in place whole: the same check at another desktop scale may run beside this one and
// keep a picture of the same name, and a half-written one must never be read.
juce::Image pictureOf (juce::Rectangle<int> area, const juce::String& name)
{
    const auto file = pictureFolder().getChildFile (name + ".png");
    const auto own = file.getSiblingFile (name + "." + juce::String ((int) getpid()) + ".png");
    const auto command = "import -window root -crop " + juce::String (area.getWidth()) + "x" + juce::String (area.getHeight())
                         + "+" + juce::String (area.getX()) + "+" + juce::String (area.getY()) + " +repage "
                         + own.getFullPathName().quoted();
    if (std::system (command.toRawUTF8()) != 0)
        return {};
    auto picture = juce::ImageFileFormat::loadFrom (own);
    if (! own.moveFileTo (file))
        own.deleteFile();
    return picture;
}

// Runs the host's message loop until the editor shows what is wanted, for up to 30 s (a busy machine
// takes a while to start WebKit); the last look either way.
template <typename Wanted>
Look waitUntilItShows (juce::Component& editor, const juce::String& name, Wanted wanted)
{
    Look look;
    for (int tries = 0; tries < 60; ++tries)
    {
        pump (500);
        look = lookAt (pictureOf (editor.getScreenBounds(), name));
        if (wanted (look))
            break;
    }
    return look;
}

// A drag upwards on the Threshold knob, as a user's mouse makes it (xdotool, through the X server). The
// knob sits at (260, 432) of the designed 900 x 560 face.
bool dragThresholdUp (juce::Rectangle<int> editor)
{
    const int x = editor.getX() + editor.getWidth() * 260 / 900;
    const int y = editor.getY() + editor.getHeight() * 432 / 560;
    juce::String command = "xdotool mousemove " + juce::String (x) + " " + juce::String (y) + " mousedown 1";
    for (int step = 1; step <= 8; ++step)
        command << " sleep 0.03 mousemove " << x << " " << (y - 10 * step);
    command << " mouseup 1";
    return std::system (command.toRawUTF8()) == 0;
}

// The web view's helper programs this process started that are still running: a plug-in's is a copy of
// JUCE's helper named "*_juce_linux_subprocess". Where each runs from, from its command line.
std::vector<juce::String> runningHelpers()
{
    std::vector<juce::String> found;
    for (const auto& child : test::livingChildren())
        if (juce::String (child.program).endsWith ("_juce_linux_subprocess"))
            found.push_back (child.program);
    return found;
}

bool noHelperWithin (int ms)
{
    for (int waited = 0; waited < ms && ! runningHelpers().empty(); waited += 100)
        pump (100);
    return runningHelpers().empty();
}

class HostedEditor : public ::testing::TestWithParam<Format>
{
};
} // namespace

TEST_P (HostedEditor, ShowsTheFaceAndADragMovesTheThreshold)
{
    // the host's window first: it gives the bare test server the names a desktop's window manager would,
    // before either JUCE (the host's, the plug-in's) looks them up
    const auto scale = desktopScale();
    const int width = juce::roundToInt (900 * scale), height = juce::roundToInt (560 * scale);
    HostWindow host (width, height);
    ASSERT_TRUE (host.valid());
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    runOneBlock (*plugin);
    auto* threshold = byName (*plugin, "THRESHOLD");
    ASSERT_NE (threshold, nullptr);
    const float before = threshold->getValue();

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    // inside the host's window, at the screen's corner, at the desktop's scale
    editor->setScaleFactor ((float) scale);
    editor->setVisible (true);
    editor->addToDesktop (0, host.handle());
    for (int i = 0; i < 100 && (editor->getWidth() != width || editor->getHeight() != height); ++i)
        pump (20);
    EXPECT_EQ (editor->getWidth(), width) << "at scale " << scale;
    EXPECT_EQ (editor->getHeight(), height) << "at scale " << scale;
    const auto name = juce::String ("hosted-editor-") + GetParam().name + (expectPageLost() ? "-page-lost" : "")
                      + (juce::exactlyEqual (scale, 1.0) ? juce::String() : "-scale-" + juce::String (scale));

    if (expectPageLost())
    {
        const auto look = waitUntilItShows (*editor, name, [] (const Look& l) { return l.message(); });
        EXPECT_TRUE (look.message()) << "the window does not say why it is empty: white " << look.white
                                     << ", background " << look.background << ", bright " << look.bright;
        // the host's own controls work as usual
        threshold->setValueNotifyingHost (0.25f);
        runOneBlock (*plugin);
        EXPECT_NEAR (threshold->getValue(), 0.25f, 1e-4f);
    }
    else
    {
        const auto look = waitUntilItShows (*editor, name, [] (const Look& l) { return l.face(); });
        ASSERT_TRUE (look.face()) << "no face: white " << look.white << ", background " << look.background
                                  << ", bright " << look.bright << ", commonest colour " << look.commonest << " ("
                                  << name << ".png)";
        const auto helpers = runningHelpers();
        ASSERT_EQ (helpers.size(), 1u) << "one web view helper runs for the editor";
        for (const auto& helper : helpers)
        {
            // a temporary folder that does not allow programs to run is not where the helper runs from
            if (const char* expected = std::getenv ("ZELVO_EXPECT_HELPER_IN"))
            {
                EXPECT_TRUE (helper.startsWith (expected)) << helper;
            }
            EXPECT_FALSE (juce::File (helper).exists()) << "the helper's file stays behind: " << helper;
        }

        ASSERT_TRUE (dragThresholdUp (editor->getScreenBounds())) << "xdotool failed";
        for (int i = 0; i < 100 && threshold->getValue() <= before + 0.01f; ++i)
        {
            runOneBlock (*plugin);
            pump (30);
        }
        EXPECT_GT (threshold->getValue(), before + 0.01f) << "the drag did not move the Threshold";
    }

    editor.reset();
    EXPECT_TRUE (noHelperWithin (10000)) << "the web view's helper is still running after the editor closed";
    plugin->releaseResources();
}

// The VST3 only: JUCE's LV2 host crashes opening an LV2's editor ("attempt to map invalid URI"), so the
// LV2's editor is opened in Debian's jalv instead (tests/host).
INSTANTIATE_TEST_SUITE_P (Formats, HostedEditor, ::testing::Values (formats[0]),
                          [] (const auto& row) { return std::string (row.param.name); });
