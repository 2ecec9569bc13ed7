#pragma once

// A plain X11 window standing in for a host's plug-in window, with its own connection to the display:
// the editor is put inside it as a host puts it, and the test maps and unmaps it as a host shows and hides
// its window. Kept apart because Xlib's names (None, Bool, Status...) clash with JUCE's.
class HostWindow
{
public:
    HostWindow (int width, int height);
    ~HostWindow();
    bool valid() const { return display != nullptr; }
    void* handle() const { return reinterpret_cast<void*> (window); }
    void show (bool shown); // maps or unmaps it, and waits until the server has done so

private:
    void* display = nullptr;
    unsigned long window = 0;
};
