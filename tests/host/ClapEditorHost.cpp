// The CLAP plug-in's editor in our CLAP host, as a musician opens it: a window of ours that the editor
// fills, driven by the main-thread loop a CLAP host gives a plug-in on Linux (its timers, and the file
// descriptors it watches: its X connection, its web view's pipe). Prints the editor's size once it shows,
// then each parameter value the editor sends ("THRESHOLD -24.5"); quits, closing the editor and unloading
// the plug-in, on SIGINT or SIGTERM (as a host's window closes) or after a minute.
//   clap_editor_host PLUGIN.clap
#include "ClapHost.h"

#include <X11/Xlib.h>

#include <csignal>
#include <cstdio>
#include <map>

namespace
{
volatile std::sig_atomic_t quitting = 0;
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s PLUGIN.clap\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "clap_editor_host: no X display\n");
        return 1;
    }
    int status = 1;
    {
        testclap::Plugin plugin (argv[1]);
        if (! plugin.ok())
        {
            std::fprintf (stderr, "clap_editor_host: %s: %s\n", argv[1], plugin.error().c_str());
            XCloseDisplay (display);
            return 1;
        }
        std::map<clap_id, std::string> names;
        for (const auto& p : plugin.parameters())
            names[p.id] = p.name;

        const Window window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 900, 560, 0, 0, 0);
        XStoreName (display, window, "Our CLAP host");
        XMapWindow (display, window);
        XSync (display, False);
        uint32_t width = 0, height = 0;
        if (! plugin.openEditor (window, width, height))
            std::fprintf (stderr, "clap_editor_host: the plug-in opened no editor\n");
        else
        {
            XResizeWindow (display, window, width, height);
            XSync (display, False);
            std::printf ("editor %ux%u\n", width, height);
            std::fflush (stdout);
            std::signal (SIGINT, [] (int) { quitting = 1; });
            std::signal (SIGTERM, [] (int) { quitting = 1; });
            for (int ticks = 0; ! quitting && ticks < 60 * 20; ++ticks)
            {
                plugin.runMainThreadFor (50);
                for (const auto& m : plugin.told)
                    std::printf ("%s %.2f\n", names[m.id].c_str(), m.value);
                plugin.told.clear();
                std::fflush (stdout);
                while (XPending (display) > 0)
                {
                    XEvent ignored;
                    XNextEvent (display, &ignored);
                }
            }
            plugin.closeEditor();
            status = 0;
        }
        XDestroyWindow (display, window);
    }
    XCloseDisplay (display);
    return status;
}
