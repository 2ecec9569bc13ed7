#include "HostWindow.h"

#include <X11/Xlib.h>

HostWindow::HostWindow (int width, int height)
{
    auto* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return;
    display = d;
    window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
    show (true);
}

HostWindow::~HostWindow()
{
    if (display == nullptr)
        return;
    auto* d = static_cast<Display*> (display);
    XDestroyWindow (d, window);
    XCloseDisplay (d);
}

void HostWindow::show (bool shown)
{
    auto* d = static_cast<Display*> (display);
    if (shown)
        XMapWindow (d, window);
    else
        XUnmapWindow (d, window);
    XSync (d, False);
}
