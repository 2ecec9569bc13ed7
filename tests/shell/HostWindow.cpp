#include "HostWindow.h"

#include <X11/Xlib.h>

#include <initializer_list>

HostWindow::HostWindow (int width, int height)
{
    auto* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return;
    display = d;
    // the names a desktop's window manager gives the server; a bare test server has none, and toolkits
    // that only look them up would then set properties named by no atom
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (d, name, False);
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
