#include "WindowVisibility.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
  #include <X11/Xlib.h>
  #include <cstdint>
  #include <dlfcn.h>
#endif

namespace qz
{
#if JUCE_LINUX || JUCE_BSD
namespace
{
    // Xlib is opened at run time, as JUCE opens it, so the plug-in still loads where it is missing (a
    // render server without X). Window ids are the server's, so a connection of our own can ask about
    // JUCE's windows.
    struct Xlib
    {
        using OpenDisplay = Display* (*) (const char*);
        using CloseDisplay = int (*) (Display*);
        using GetWindowAttributes = Status (*) (Display*, Window, XWindowAttributes*);
        using ErrorHandler = int (*) (Display*, XErrorEvent*);
        using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

        OpenDisplay openDisplay = nullptr;
        CloseDisplay closeDisplay = nullptr;
        GetWindowAttributes getWindowAttributes = nullptr;
        SetErrorHandler setErrorHandler = nullptr;

        Xlib()
        {
            void* lib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
            if (lib == nullptr)
                return;
            openDisplay = reinterpret_cast<OpenDisplay> (dlsym (lib, "XOpenDisplay"));
            closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (lib, "XCloseDisplay"));
            getWindowAttributes = reinterpret_cast<GetWindowAttributes> (dlsym (lib, "XGetWindowAttributes"));
            setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (lib, "XSetErrorHandler"));
        }

        bool usable() const
        {
            return openDisplay != nullptr && closeDisplay != nullptr && getWindowAttributes != nullptr
                   && setErrorHandler != nullptr;
        }
    };

    const Xlib& xlib()
    {
        static const Xlib x;
        return x;
    }

    // a window destroyed between two looks raises BadWindow, whose default handler ends the process
    int ignoreErrors (Display*, XErrorEvent*) { return 0; }
} // namespace

struct WindowVisibility::Connection
{
    Display* display = nullptr;
};

WindowVisibility::WindowVisibility() : connection (std::make_unique<Connection>())
{
    if (xlib().usable())
        connection->display = xlib().openDisplay (nullptr);
}

WindowVisibility::~WindowVisibility()
{
    if (connection->display != nullptr)
        xlib().closeDisplay (connection->display);
}

bool WindowVisibility::viewable (void* nativeHandle) const
{
    auto* display = connection->display;
    if (display == nullptr || nativeHandle == nullptr)
        return true;
    const auto& x = xlib();
    XWindowAttributes attributes {};
    // the handler is the process's, shared with JUCE's connection: swapped only around this one reply, on
    // the message thread where JUCE makes its own X calls
    const auto previous = x.setErrorHandler (ignoreErrors);
    const Status ok = x.getWindowAttributes (display, (Window) reinterpret_cast<std::uintptr_t> (nativeHandle), &attributes);
    x.setErrorHandler (previous);
    return ok == 0 || attributes.map_state == IsViewable;
}
#else
struct WindowVisibility::Connection
{
};

WindowVisibility::WindowVisibility() = default;
WindowVisibility::~WindowVisibility() = default;

bool WindowVisibility::viewable (void*) const
{
    return true;
}
#endif
} // namespace qz
