// JUCE's windows on Linux hand out their display callbacks and paint what was repainted from a timer
// at the display's rate. A window with nothing to paint lets that timer rest, so an idle editor does not
// wake the application a few hundred times a second; it must still paint every repaint and call every
// display listener added later.
#include "HostWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// every time a thread of this process but this one (which the test's message loop wakes every
// millisecond) went to sleep and woke, so far
long wakeUps()
{
    long total = 0;
    const auto self = std::to_string (getpid());
    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
        {
            if (entry->d_name[0] == '.' || self == entry->d_name)
                continue;
            std::ifstream status (std::string ("/proc/self/task/") + entry->d_name + "/status");
            for (std::string line; std::getline (status, line);)
                if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                    total += std::stol (line.substr (line.find (':') + 1));
        }
        closedir (dir);
    }
    return total;
}

struct Painted : juce::Component
{
    int paints = 0;
    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::darkgrey);
    }
};
} // namespace

TEST (DisplayTimer, AWindowAtRestSleepsAndStillPaintsAndCallsItsListeners)
{
    HostWindow host (240, 120);
    ASSERT_TRUE (host.valid()) << "no X display";
    Painted window;
    window.setSize (240, 120);
    window.addToDesktop (0, host.handle());
    window.setVisible (true);
    for (int i = 0; i < 100 && window.paints == 0; ++i)
        pump (20);
    ASSERT_GT (window.paints, 0) << "the window never painted";

    // three seconds after its last paint the window gives its backing image back; from then on it rests
    pump (3500);
    const auto before = wakeUps();
    pump (1000);
    EXPECT_LT (wakeUps() - before, 60) << "the process kept waking at rest (a display timer running at 100 Hz wakes it about 300 times a second)";

    const int painted = window.paints;
    window.repaint();
    for (int i = 0; i < 100 && window.paints == painted; ++i)
        pump (10);
    EXPECT_GT (window.paints, painted) << "a repaint after the rest was never painted";

    int calls = 0;
    {
        const juce::VBlankAttachment listener (&window, [&calls] { ++calls; });
        pump (500);
    }
    EXPECT_GE (calls, 10) << "a display listener added after the rest is called at the display's rate";
    window.removeFromDesktop();
}
