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
//
// EditorMemory: three editors open at once in one host, what their web views' processes cost (PSS, printed
// for the README), and that nothing of them is left running a few seconds after they close, both as most
// hosts close an editor (deleted) and as Ardour does (its window hidden, the editor kept for next time).
#include "Hosting.h"
#include "common/Children.h"
#include "shell/HostWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <unordered_map>

#include <dirent.h>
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

namespace
{
// The processes this test's editors started, however far down and wherever the system has moved them: the
// web view's helpers and the WebKit processes under them inherit this process's environment, in which the
// test leaves a mark of its own before it opens an editor. (A helper's WebKit processes outlive it for a
// moment and are then the system's children, not ours; other checks on the same machine carry no mark.)
struct Ours
{
    pid_t pid;
    juce::String kind; // "helper", or the program's own name: WebKitWebProcess, WebKitNetworkProcess...
};

const std::string& markInEnvironment()
{
    static const std::string mark = "ZELVO_EDITOR_MEMORY_MARK=" + std::to_string ((int) getpid());
    return mark;
}

std::string readProcFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

std::vector<Ours> ourProcesses()
{
    std::vector<Ours> found;
    std::unique_ptr<DIR, int (*) (DIR*)> proc (opendir ("/proc"), closedir);
    while (const auto* entry = proc != nullptr ? readdir (proc.get()) : nullptr)
    {
        const auto pid = std::atoi (entry->d_name);
        if (pid <= 0 || pid == (int) getpid())
            continue;
        const auto dir = "/proc/" + std::to_string (pid);
        const auto environment = readProcFile (dir + "/environ");
        if (environment.find (markInEnvironment() + '\0') == std::string::npos)
            continue;
        // a zombie has ended already: it only waits for its parent to hear it
        const auto stat = readProcFile (dir + "/stat");
        const auto close = stat.rfind (')');
        if (close == std::string::npos || stat.compare (close + 1, 3, " Z ") == 0)
            continue;
        const auto cmdline = readProcFile (dir + "/cmdline");
        const juce::String program (cmdline.c_str());
        if (program.isEmpty())
            continue;
        const auto kind = program.endsWith ("_juce_linux_subprocess") ? juce::String ("helper")
                                                                       : program.fromLastOccurrenceOf ("/", false, false);
        found.push_back ({ (pid_t) pid, kind });
    }
    return found;
}

// What the kernel sums for a process in smaps_rollup, in kB: its proportional set size (its private
// memory, and its share of what it maps with other processes), its private memory alone, and its resident
// set (all it maps, shared or not). Nothing for one that has gone.
struct Memory
{
    double pss = 0, own = 0, rss = 0;
};

Memory memoryOf (pid_t pid)
{
    Memory m;
    std::istringstream rollup (readProcFile ("/proc/" + std::to_string ((int) pid) + "/smaps_rollup"));
    for (std::string line; std::getline (rollup, line);)
    {
        const auto kb = [&line] { return std::atof (line.c_str() + line.find (':') + 1); };
        if (line.rfind ("Pss:", 0) == 0)
            m.pss = kb();
        else if (line.rfind ("Rss:", 0) == 0)
            m.rss = kb();
        else if (line.rfind ("Private_Clean:", 0) == 0 || line.rfind ("Private_Dirty:", 0) == 0)
            m.own += kb();
    }
    return m;
}

juce::String megabytes (double kb) { return juce::String (kb / 1024.0, 1); }

// What our processes cost now, by kind (how many; PSS, private and resident memory in MB), and the host's
// own PSS. Printed, and the whole PSS recorded in the test's XML output under the given name.
void report (const juce::String& when)
{
    std::map<juce::String, std::pair<int, Memory>> cost;
    Memory total;
    for (const auto& p : ourProcesses())
    {
        auto& [count, m] = cost[p.kind];
        const auto one = memoryOf (p.pid);
        ++count;
        m.pss += one.pss;
        m.own += one.own;
        m.rss += one.rss;
        total.pss += one.pss;
        total.own += one.own;
        total.rss += one.rss;
    }
    juce::String text = "memory " + when + " (PSS, private, RSS in MB):";
    for (const auto& [kind, c] : cost)
        text << " " << c.first << " " << kind << " " << megabytes (c.second.pss) << ", " << megabytes (c.second.own) << ", "
             << megabytes (c.second.rss) << ";";
    text << " in all " << megabytes (total.pss) << ", " << megabytes (total.own) << ", " << megabytes (total.rss)
         << "; the host itself PSS " << megabytes (memoryOf (getpid()).pss);
    std::cout << text << std::endl;
    ::testing::Test::RecordProperty (("pss_mb_" + when.replaceCharacter (' ', '_')).toStdString(),
                                     megabytes (total.pss).toStdString());
}

int countOf (const juce::String& kind)
{
    const auto all = ourProcesses();
    return (int) std::count_if (all.begin(), all.end(), [&kind] (const Ours& p) { return p.kind == kind; });
}

// Runs the message loop until the condition holds, for up to a minute (a loaded machine starts and ends
// WebKit slowly); whether it held.
template <typename Condition>
bool pumpUntil (Condition condition)
{
    for (int waited = 0; waited < 60000; waited += 100)
    {
        if (condition())
            return true;
        pump (100);
    }
    return condition();
}

// Nothing of ours running: the editors' helpers and WebKit's processes have all ended. Says what is left if not.
::testing::AssertionResult nothingLeftWithin (int ms)
{
    for (int waited = 0; waited < ms && ! ourProcesses().empty(); waited += 100)
        pump (100);
    const auto left = ourProcesses();
    if (left.empty())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << left.size() << " left running after " << ms / 1000 << " s:";
    for (const auto& p : left)
        failure << " " << p.kind << " (" << p.pid << ")";
    return failure;
}

// One editor of its own plug-in in a host window of its own, shown as the host shows it.
struct OpenEditor
{
    std::unique_ptr<HostWindow> window = std::make_unique<HostWindow> (900, 560);
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

// Three editors open in one host, each with its own web view: each costs a helper and its WebKit processes.
// Closed, nothing of theirs may stay: neither when the host deletes the editors, nor when it only hides their
// windows and keeps the editors for the next opening, as Ardour does (their web views then go a few seconds
// after the windows were hidden, and come back when they show again).
TEST (EditorMemory, ThreeEditorsLeaveNothingRunningOnceClosed)
{
    ASSERT_EQ (setenv ("ZELVO_EDITOR_MEMORY_MARK", std::to_string ((int) getpid()).c_str(), 1), 0);
    // the tests after this one start processes of their own
    const juce::ScopeGuard unmark { [] { unsetenv ("ZELVO_EDITOR_MEMORY_MARK"); } };

    std::vector<OpenEditor> open;
    for (int i = 0; i < 3; ++i)
    {
        auto& e = open.emplace_back();
        ASSERT_TRUE (e.window->valid());
        e.plugin = load (formats[0]);
        ASSERT_NE (e.plugin, nullptr);
        runOneBlock (*e.plugin);
        e.editor.reset (e.plugin->createEditorIfNeeded());
        ASSERT_NE (e.editor, nullptr);
        e.editor->setVisible (true);
        e.editor->addToDesktop (0, e.window->handle());
        const auto look = waitUntilItShows (*e.editor, "editor-memory", [] (const Look& l) { return l.face(); });
        ASSERT_TRUE (look.face()) << "editor " << i + 1 << " shows no face (editor-memory.png)";
        // each window opens at the screen's corner, over the ones before it, which stay mapped and drawing
        ASSERT_TRUE (pumpUntil ([i] { return countOf ("helper") == i + 1 && countOf ("WebKitWebProcess") >= i + 1; }))
            << "a helper and a web process for each editor";
        if (i == 0)
            report ("one editor");
    }
    report ("three editors");

    // as Ardour closes an editor: the window is hidden, the editor kept
    for (auto& e : open)
        e.window->show (false);
    EXPECT_TRUE (nothingLeftWithin (30000)) << "with the editors' windows hidden";
    report ("three editors hidden");

    // shown again, each has a web view of its own again, and the one on top shows its face
    for (auto& e : open)
        e.window->show (true);
    EXPECT_TRUE (pumpUntil ([] { return countOf ("helper") == 3; })) << "a helper for each editor shown again";
    const auto again = waitUntilItShows (*open.back().editor, "editor-memory-again", [] (const Look& l) { return l.face(); });
    EXPECT_TRUE (again.face()) << "shown again, the editor shows no face (editor-memory-again.png)";

    // one hidden, two still shown: only the hidden one's web view goes
    open[0].window->show (false);
    EXPECT_TRUE (pumpUntil ([] { return countOf ("helper") == 2; }));
    pump (500);
    EXPECT_EQ (countOf ("helper"), 2) << "the shown editors keep their web views";

    // as most hosts close an editor: deleted
    for (auto& e : open)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        e.editor.reset();
        std::cout << "an editor closed in " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - start) << " ms"
                  << std::endl;
    }
    EXPECT_TRUE (nothingLeftWithin (30000)) << "with the editors deleted";
    report ("after closing");
    for (auto& e : open)
        e.plugin->releaseResources();
}

// The VST3 only: JUCE's LV2 host crashes opening an LV2's editor ("attempt to map invalid URI"), so the
// LV2's editor is opened in Debian's jalv instead (tests/host).
INSTANTIATE_TEST_SUITE_P (Formats, HostedEditor, ::testing::Values (formats[0]),
                          [] (const auto& row) { return std::string (row.param.name); });
