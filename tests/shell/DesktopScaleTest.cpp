// The editor's page on a desktop that says "scale N" (run by tests/host/desktop-scale.sh, which tells the
// scale in DESKTOP_SCALE and GTK's whole window scale in DESKTOP_WINDOW_SCALE): the editor held at that
// scale, as a host that knows the desktop's scale holds it, with the real web view. The page must cover
// the editor exactly, scroll nowhere, count the desktop's scale as its device pixels per CSS pixel and
// draw its scene at one canvas pixel per device pixel (sharp). WebKitGTK's own devicePixelRatio is GTK's
// whole window scale; the fraction of a scale such as 1.5 is a zoom of the page, which the host bridge
// counts.
#include "PageScript.h"
#include "QzShell/ShellEditor.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>

namespace
{
double fromEnvironment (const char* name)
{
    const char* text = std::getenv (name);
    return text != nullptr ? juce::String (text).getDoubleValue() : 0.0;
}


// The editor in the window a plug-in wrapper gives it, drawn at the host's scale: told before the window
// shows, or after, as a host does that learns of a new scale (the window moved to another screen, the
// host's own scale changed) while the editor is open.
void checkThePage (double scale, double windowScale, bool scaledWhileShowing)
{
    SCOPED_TRACE (scaledWhileShowing ? "scaled while it shows" : "scaled before it shows");
    qz::ShellProcessor processor (qz::describePlugin());
    processor.windowScale = 1.0;
    processor.prepareToPlay (48000.0, 512);
    auto editor = std::make_unique<qz::ShellEditor> (processor);
    ASSERT_EQ (editor->getWidth(), 900);

    const int width = juce::roundToInt (900 * scale), height = juce::roundToInt (560 * scale);
    juce::Component window;
    window.addAndMakeVisible (*editor);
    const auto scaleIt = [&] {
        editor->setScaleFactor ((float) scale);
        window.setSize (width, height);
    };
    if (scaledWhileShowing)
        window.setSize (900, 560);
    else
        scaleIt();
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (test::waitInPage (*editor, processor, "window.QZHost && QZHost.started"));
    if (scaledWhileShowing)
        scaleIt();

    // the web view and the scene follow the window's size a moment later
    const juce::String covers = "Math.abs(innerWidth * QZHost.pixelRatio() - " + juce::String (width) + ") <= 1";
    test::waitInPage (*editor, processor, covers);
    const juce::String canvasSharp = "(function () { var c = document.getElementById('scene'), r = c.getBoundingClientRect(),"
                                     " p = QZHost.pixelRatio(); return c.width > 0 && Math.abs(c.width - r.width * p) <= 1"
                                     " && Math.abs(c.height - r.height * p) <= 1; })()";
    const bool sharp = test::waitInPage (*editor, processor, canvasSharp);

    const auto seen = juce::JSON::parse (test::textInPage (*editor,
        "JSON.stringify((function () { var c = document.getElementById('scene'), r = c.getBoundingClientRect(),"
        " a = document.getElementById('app').getBoundingClientRect(), d = document.documentElement;"
        " return { devicePixelRatio: devicePixelRatio, pixelRatio: QZHost.pixelRatio(), w: innerWidth, h: innerHeight,"
        " scrollW: d.scrollWidth, scrollH: d.scrollHeight, app: [a.left, a.top, a.width, a.height],"
        " canvas: [c.width, c.height, r.width, r.height] }; })())"));
    ASSERT_TRUE (seen.isObject()) << "the page did not answer";
    const auto shown = juce::JSON::toString (seen, true);
    const double ratio = seen["pixelRatio"], w = seen["w"], h = seen["h"];

    EXPECT_EQ ((double) seen["devicePixelRatio"], windowScale) << "WebKitGTK's ratio is GTK's: " << shown;
    EXPECT_NEAR (ratio, scale, 0.01) << "the page's device pixels per CSS pixel are the desktop's scale: " << shown;
    EXPECT_NEAR (w * ratio, width, 1.0) << "the page covers the editor's width in device pixels: " << shown;
    EXPECT_NEAR (h * ratio, height, 1.0) << "and its height: " << shown;
    EXPECT_LE ((double) seen["scrollW"], w) << "nothing scrolls: " << shown;
    EXPECT_LE ((double) seen["scrollH"], h) << "nothing scrolls: " << shown;
    const auto* app = seen["app"].getArray();
    ASSERT_TRUE (app != nullptr && app->size() == 4) << shown;
    EXPECT_NEAR ((double) (*app)[0], 0.0, 0.5) << "the face starts at the corner: " << shown;
    EXPECT_NEAR ((double) (*app)[1], 0.0, 0.5) << shown;
    EXPECT_NEAR ((double) (*app)[2], w, 1.0) << "the face is as wide as the page: " << shown;
    EXPECT_NEAR ((double) (*app)[3], h, 1.0) << "and as tall: " << shown;
    EXPECT_TRUE (sharp) << "the scene is not drawn at one canvas pixel per device pixel: " << shown;

    window.removeChildComponent (editor.get());
}
} // namespace

TEST (DesktopScale, ThePageFillsTheEditorAtDeviceResolution)
{
    const auto scale = fromEnvironment ("DESKTOP_SCALE");
    const auto windowScale = fromEnvironment ("DESKTOP_WINDOW_SCALE");
    if (scale <= 0 || windowScale <= 0)
        GTEST_SKIP() << "runs on a screen of its own, through tests/host/desktop-scale.sh";
    for (const bool scaledWhileShowing : { false, true })
        checkThePage (scale, windowScale, scaledWhileShowing);
}
