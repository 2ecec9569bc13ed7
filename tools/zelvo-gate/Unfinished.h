#pragma once

#include <juce_core/juce_core.h>

namespace cli
{
// Files that are not finished yet (an output being written under its temporary name, a picture's
// temporary file). When the program is interrupted (Ctrl-C, SIGTERM, the terminal closed) they are
// removed before it ends, so an interrupted render or batch leaves nothing half-written, and it still
// ends by the signal, so its caller sees it failed.
class Unfinished
{
public:
    // Installs the handlers for SIGINT, SIGTERM and SIGHUP; once, at the start of main.
    static void removeOnInterrupt();

    // While this lives, `file` is removed if the program is interrupted.
    explicit Unfinished (const juce::File& file);
    ~Unfinished();
    Unfinished (const Unfinished&) = delete;
    Unfinished& operator= (const Unfinished&) = delete;

private:
    int slot = -1;
};
} // namespace cli
