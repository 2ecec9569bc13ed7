#pragma once

#include <memory>

namespace qz
{
// Tells whether a native window can be seen at all. On X11: whether it and every window it sits in are
// mapped, which a minimised window, one on another workspace, or a plug-in's window inside a host window
// that the host has hidden is not. It holds a connection to the display of its own, closed with it (an
// editor's lifetime, while the display is surely there). True wherever it cannot tell (no X11 library, no
// display, a window gone).
class WindowVisibility
{
public:
    WindowVisibility();
    ~WindowVisibility();
    bool viewable (void* nativeHandle) const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};
} // namespace qz
