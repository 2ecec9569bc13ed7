// JUCE's windows on Linux hand out their display callbacks and paint what was repainted from a timer
// at the display's rate. A window with nothing to paint lets that timer rest, so an idle editor does not
// wake the application a few hundred times a second; it must still paint every repaint and call every
// display listener added later.
#include "HostWindow.h"
#include "Probe.h"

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

double now() { return juce::Time::getMillisecondCounterHiRes(); }

struct Painted : juce::Component
{
    int paints = 0;
    double lastPaint = 0; // when it last painted, on the millisecond counter
    void paint (juce::Graphics& g) override
    {
        ++paints;
        lastPaint = now();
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
    for (const auto end = now() + 30000; window.paints == 0 && now() < end;)
        pump (20);
    ASSERT_GT (window.paints, 0) << "the window never painted";

    // Three seconds after its last paint the window gives its backing image back; from then on it rests.
    // A busy machine may paint it once more, late (the server's expose comes when it comes), which starts
    // those three seconds again: the rest is a second that began 3.5 s after the last paint and saw no paint,
    // waited for (up to a minute). What wakes a process at rest are its threads' own sleeps, which end as
    // often on a busy machine as on an idle one.
    const auto wakeUpsAtRest = [&window]
    {
        for (const auto end = now() + 60000; now() < end;)
        {
            if (now() - window.lastPaint < 3500)
            {
                pump (100);
                continue;
            }
            const int paints = window.paints;
            const auto before = wakeUps();
            pump (1000);
            if (window.paints == paints)
                return wakeUps() - before;
        }
        return -1L;
    };
    const long atRest = wakeUpsAtRest();
    ASSERT_GE (atRest, 0) << "the window kept being painted: " << window.paints << " paints";
    EXPECT_LT (atRest, 60) << "the process kept waking at rest (a display timer running at 100 Hz wakes it about 300 times a second)";

    const int painted = window.paints;
    window.repaint();
    for (const auto end = now() + 30000; window.paints == painted && now() < end;)
        pump (10);
    EXPECT_GT (window.paints, painted) << "a repaint after the rest was never painted";

    // A listener added once the window rests again (the repaint woke its timer for another three seconds).
    // The display's rate (100 Hz under Xvfb) against a timer of the test's own at 20 Hz, which a busy machine
    // holds up as much as the display timer (both run on JUCE's timer thread and this message loop): while
    // the slower one ticks eleven times, the listener is called at least ten.
    const long restingAgain = wakeUpsAtRest();
    ASSERT_TRUE (restingAgain >= 0 && restingAgain < 60) << "the window did not rest again after the repaint: " << restingAgain;
    int calls = 0;
    {
        test::TickCounter beat (20);
        const juce::VBlankAttachment listener (&window, [&calls] { ++calls; });
        for (const auto end = now() + 30000; beat.ticks < 11 && now() < end;)
            pump (10);
        EXPECT_GE (calls, 10) << "a display listener added after the rest is called at the display's rate ("
                              << beat.ticks << " ticks at 20 Hz meanwhile)";
    }
    window.removeFromDesktop();
}
