// The editor's web view through its life on a musician's desktop: it opens and closes, survives its
// helper process being killed, and, where WebKitGTK is missing, says what to install instead of
// showing a blank box. tests/host/hide-libraries.sh runs these on a machine without the -dev packages
// and without WebKitGTK.
#include "Probe.h"
#include "common/Children.h"
#include "QzShell/ShellEditor.h"
#include "QzShell/WebViewRuntime.h"

#include <QzFixtureWeb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
qz::Config fixtureConfig()
{
    auto config = test::probeConfig();
    config.resourceNames = QzFixtureWeb::namedResourceList;
    config.resourceCount = QzFixtureWeb::namedResourceListSize;
    config.getResource = &QzFixtureWeb::getNamedResource;
    config.getResourceFilename = &QzFixtureWeb::getNamedResourceOriginalFilename;
    return config;
}

// An editor on the desktop, with the number of state messages its page has been sent.
struct OpenEditor
{
    explicit OpenEditor (qz::ShellProcessor& processor, bool onTheDesktop = true)
        : editor (std::make_unique<qz::ShellEditor> (processor))
    {
        editor->stateObserver = [this] (const juce::var&) { ++states; };
        if (onTheDesktop)
            editor->addToDesktop (0);
        editor->setVisible (true);
    }

    // Runs the message loop until the page has attached and been sent a few states.
    bool waitForThePage()
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;
        while (states < 3 && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        return states >= 3;
    }

    std::unique_ptr<qz::ShellEditor> editor;
    int states = 0;
};

// The web view's helper processes: the children of this program that are still alive (outside a
// plug-in host JUCE forks its helper without a new program; hosts see this program's path started with
// JUCE's own argument instead). The tests start no other child while they look.
std::vector<pid_t> webViewHelpers()
{
    std::vector<pid_t> found;
    for (const auto& child : test::livingChildren())
        found.push_back (child.pid);
    return found;
}

// What this program did over a stretch of the message loop: its CPU time, and how often one of its threads
// waited for something (each wait ends in a wake-up). A thread that spins uses CPU without waiting.
struct Activity
{
    double cpu = 0;
    long waits = 0;

    static Activity now()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return { (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
                     + 1e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec),
                 usage.ru_nvcsw };
    }

    static Activity over (int ms)
    {
        const auto before = now();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
        const auto after = now();
        return { after.cpu - before.cpu, after.waits - before.waits };
    }

    double cpuPerWait() const { return cpu / (double) std::max (waits, 1L); }
};

bool expectNoWebView() { return std::getenv ("ZELVO_EXPECT_NO_WEBVIEW") != nullptr; }

// A window without its page, drawn off screen and counted: the face's background, pure white (a blank box)
// and the message's text. The picture goes to the build folder for a person to look at.
struct MessageLook
{
    int pixels = 0, background = 0, white = 0, text = 0;
    bool saysSomething() const { return background > pixels * 8 / 10 && white == 0 && text > 1000; }
};

MessageLook lookAtTheMessage (qz::ShellEditor& editor, const char* pictureName)
{
    const auto shot = editor.createComponentSnapshot (editor.getLocalBounds());
    MessageLook look;
    look.pixels = shot.getWidth() * shot.getHeight();
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
        {
            const auto c = shot.getPixelAt (x, y);
            look.background += c.getARGB() == qz::ShellEditor::background;
            look.white += c.getBrightness() > 0.98f && c.getSaturation() < 0.02f;
            look.text += c.getBrightness() > 0.5f;
        }
    const auto picture = juce::File (ZELVO_BUILD_DIR).getChildFile (pictureName);
    picture.deleteFile();
    juce::FileOutputStream out (picture);
    juce::PNGImageFormat().writeImageToStream (shot, out);
    return look;
}

// Runs the message loop until the editor has let its page go, for up to 10 s.
bool waitUntilThePageIsLost (qz::ShellEditor& editor)
{
    for (int i = 0; i < 200 && editor.showsPage(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    return ! editor.showsPage();
}

// The share of the screen's pixels in the page's own background colour (#123456), from a picture of the
// whole screen: WebKit painted the page, where a broken web view leaves white or the editor's background.
double shareOfPagePixels()
{
    juce::TemporaryFile picture (".png");
    const auto command = "import -window root " + picture.getFile().getFullPathName().quoted();
    if (std::system (command.toRawUTF8()) != 0)
        return -1.0;
    const auto image = juce::ImageFileFormat::loadFrom (picture.getFile());
    int page = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            page += (image.getPixelAt (x, y).getARGB() & 0xffffff) == 0x123456;
    return image.isValid() ? (double) page / (image.getWidth() * image.getHeight()) : -1.0;
}
} // namespace

TEST (WebViewLifecycle, OpensShowsThePageAndCloses)
{
    if (! qz::webViewAvailable())
        GTEST_SKIP() << "no WebKitGTK here";
    qz::ShellProcessor processor (fixtureConfig());
    processor.windowScale = 1.0;
    OpenEditor open (processor);
    EXPECT_TRUE (open.editor->showsPage());
    EXPECT_TRUE (open.waitForThePage()) << "the page never attached";
    EXPECT_EQ (webViewHelpers().size(), 1u);

    // Where this test has a screen of its own (1280 x 1024, as tests/host runs it) the picture shows
    // the 900 x 560 window painted with the page; a busy machine may take a moment to paint it.
    if (std::getenv ("ZELVO_OWN_DISPLAY") != nullptr)
    {
        double share = 0;
        for (int tries = 0; tries < 20 && share < 0.3; ++tries)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (250);
            share = shareOfPagePixels();
        }
        EXPECT_GT (share, 0.3) << "the window is not painted with the page";
    }
    open.editor.reset();
    EXPECT_TRUE (webViewHelpers().empty()) << "closing the editor ends its helper";
}

namespace
{
int openDescriptors()
{
    return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles);
}
} // namespace

// A musician opens and closes a plug-in's window all session long: each editor gives back the file
// descriptors its web view took (the pipes to its helper among them), so the host never runs out.
TEST (WebViewLifecycle, OpeningAndClosingGivesBackItsFileDescriptors)
{
    if (! qz::webViewAvailable())
        GTEST_SKIP() << "no WebKitGTK here";
    qz::ShellProcessor processor (fixtureConfig());
    const auto openAndClose = [&]
    {
        OpenEditor open (processor);
        EXPECT_TRUE (open.waitForThePage()) << "the page never attached";
    };
    openAndClose(); // the first one also opens what the program keeps for good (its X connection)
    const int before = openDescriptors();
    for (int i = 0; i < 3; ++i)
        openAndClose();
    EXPECT_EQ (openDescriptors(), before) << "descriptors left behind by three editors";
}

namespace
{
// Waits for the editor's page, then kills its one helper, as when the helper crashes or the desktop's
// out-of-memory killer takes it.
::testing::AssertionResult killTheHelper (OpenEditor& open)
{
    if (! open.waitForThePage())
        return ::testing::AssertionFailure() << "the page never attached";
    const auto helpers = webViewHelpers();
    if (helpers.size() != 1)
        return ::testing::AssertionFailure() << helpers.size() << " helpers instead of one";
    if (kill (helpers.front(), SIGKILL) != 0)
        return ::testing::AssertionFailure() << "the helper could not be killed";
    return ::testing::AssertionSuccess();
}
} // namespace

TEST (WebViewLifecycle, AKilledHelperNeitherSpinsNorHangsTheHost)
{
    if (! qz::webViewAvailable())
        GTEST_SKIP() << "no WebKitGTK here";
    qz::ShellProcessor processor (fixtureConfig());
    OpenEditor open (processor);
    ASSERT_TRUE (open.waitForThePage()) << "the page never attached";

    // The same host with its helper alive, then gone, each for 2 s of its message loop, while the editor
    // streams states. A loop that spins on the dead helper's pipe burns CPU between waits: its CPU per wait
    // grows many times over. A slow or busy machine makes both stretches dearer alike.
    const auto alive = Activity::over (2000);
    const int statesAlive = open.states;
    ASSERT_TRUE (killTheHelper (open));
    const auto gone = Activity::over (2000);
    EXPECT_LT (gone.cpuPerWait(), 4 * alive.cpuPerWait())
        << "with its helper gone the host spent " << gone.cpu << " s of CPU over " << gone.waits << " waits in 2 s; with it alive "
        << alive.cpu << " s over " << alive.waits << " waits";
    EXPECT_GT (open.states, statesAlive + 3) << "the editor went on working";

    open.editor.reset(); // returns: closing does not hang
    SUCCEED();
}

// The helper dies with the page open and a knob held: the window says that its page is lost instead of
// staying blank, the knob's gesture ends (the page can no longer end it), and the host's controls work on.
TEST (WebViewLifecycle, AKilledHelperLeavesAWindowThatSaysSo)
{
    if (! qz::webViewAvailable())
        GTEST_SKIP() << "no WebKitGTK here";
    qz::ShellProcessor processor (fixtureConfig());
    processor.windowScale = 1.0;
    test::GestureCounter gestures;
    processor.addListener (&gestures);
    OpenEditor open (processor);
    ASSERT_TRUE (open.waitForThePage()) << "the page never attached";
    open.editor->handlePageEvent (juce::JSON::parse (R"({"t":"grab","id":"threshold","v":true})"));
    ASSERT_TRUE (killTheHelper (open));

    ASSERT_TRUE (waitUntilThePageIsLost (*open.editor)) << "the editor still shows a page whose helper has gone";
    EXPECT_TRUE (open.editor->pageLost().contains ("ended")) << open.editor->pageLost();
    EXPECT_EQ (open.editor->getNumChildComponents(), 0);
    EXPECT_EQ (gestures.ends, 1) << "the held knob's gesture ends";
    const auto look = lookAtTheMessage (*open.editor, "editor-page-lost.png");
    EXPECT_TRUE (look.saysSomething()) << look.background << " of " << look.pixels << " background, " << look.white
                                       << " white, " << look.text << " text";
    const auto lines = qz::pageLostMessage ("Probe", open.editor->pageLost(), true);
    EXPECT_TRUE (lines[0].contains ("lost its page")) << lines[0];
    EXPECT_TRUE (lines.contains (open.editor->pageLost())) << "the web view's own words are shown";

    test::setParam (processor, "threshold", -40.0f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("threshold")->load(), -40.0f);
    open.editor.reset();
    processor.removeListener (&gestures);
}

// A helper that ends before its window is there (here GTK cannot open the display it is given): the window
// says that it could not show its page, rather than staying a white box.
TEST (WebViewLifecycle, AHelperThatEndsAtOnceLeavesAWindowThatSaysSo)
{
    if (! qz::webViewAvailable())
        GTEST_SKIP() << "no WebKitGTK here";
    qz::ShellProcessor processor (fixtureConfig());
    processor.windowScale = 1.0;
    const juce::String display = std::getenv ("DISPLAY");
    setenv ("DISPLAY", ":65000", 1); // the helper takes the environment as the editor opens
    OpenEditor open (processor);
    setenv ("DISPLAY", display.toRawUTF8(), 1);

    ASSERT_TRUE (waitUntilThePageIsLost (*open.editor)) << "the editor still shows a page whose helper has gone";
    EXPECT_TRUE (open.editor->pageLost().contains ("before")) << open.editor->pageLost();
    const auto look = lookAtTheMessage (*open.editor, "editor-page-not-shown.png");
    EXPECT_TRUE (look.saysSomething()) << look.background << " of " << look.pixels << " background, " << look.white
                                       << " white, " << look.text << " text";
    EXPECT_TRUE (qz::pageLostMessage ("Probe", "x", false)[0].contains ("could not show its page"));
    EXPECT_TRUE (webViewHelpers().empty());
    open.editor.reset();
}

// The helper dies while the host is busy, and the host resizes the editor before it has read that
// the page's window went with it: asking about that window must not end the host.
TEST (WebViewLifecycle, AResizeAfterTheHelperDiedDoesNotEndTheHost)
{
    if (! qz::webViewAvailable())
        GTEST_SKIP() << "no WebKitGTK here";
    qz::ShellProcessor processor (fixtureConfig());
    OpenEditor open (processor);
    ASSERT_TRUE (killTheHelper (open));

    // no message loop meanwhile: the X server destroys the helper's windows, and the news waits unread
    for (int i = 0; i < 100 && ! webViewHelpers().empty(); ++i)
        juce::Thread::sleep (20);
    juce::Thread::sleep (300);
    const auto w = open.editor->getWidth(), h = open.editor->getHeight();
    open.editor->setSize (w + 40, h + 25);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    EXPECT_EQ (open.editor->getWidth(), w + 40) << "the editor went on working";
    open.editor->setSize (w, h);

    open.editor.reset();
    SUCCEED();
}

// On a desktop without WebKitGTK the window is never a blank box: it says what to install, on the
// face's background, and everything else goes on as usual.
TEST (WebViewMissing, TheWindowSaysWhatToInstall)
{
    if (qz::webViewAvailable())
    {
        if (expectNoWebView())
            FAIL() << "WebKitGTK was meant to be hidden";
        GTEST_SKIP() << "WebKitGTK is installed; tests/host/hide-libraries.sh --webkit runs this without it";
    }
    qz::ShellProcessor processor (qz::describePlugin());
    processor.windowScale = 1.0;
    // drawn off screen: a new window on a bare X server without GTK asks for atoms nobody has made yet,
    // an error only JUCE's own standalone wrapper ignores (tests/host runs the standalone this way too)
    OpenEditor open (processor, false);
    EXPECT_FALSE (open.editor->showsPage());
    EXPECT_EQ (open.editor->getNumChildComponents(), 0);
    EXPECT_EQ (open.editor->getWidth(), 900) << "the window keeps its size";
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    const auto look = lookAtTheMessage (*open.editor, "editor-without-webkit.png");
    EXPECT_GT (look.background, look.pixels * 8 / 10) << "the face's background";
    EXPECT_EQ (look.white, 0) << "no white box";
    EXPECT_GT (look.text, 1000) << "the message is drawn";

    const auto message = qz::webViewMissingMessage ("Zelvo Gate Lite").joinIntoString ("\n");
    for (const char* package : { "libwebkit2gtk-4.1-0", "webkit2gtk4.1", "webkit2gtk-4.1" })
        EXPECT_TRUE (message.contains (package)) << package;

    // the host's own controls and the sound go on as usual
    processor.parameters.getParameter ("threshold")->setValueNotifyingHost (0.5f);
    EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("threshold")->load(), -40.0f);
    open.editor.reset();
}
