#include "Unfinished.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace cli
{
namespace
{
// A fixed table the signal handler can read without a lock or an allocation: a slot is free, being
// written, or armed (its path is complete, and the handler removes that file).
enum : int { freeSlot, writing, armed };
constexpr size_t slots = 256, longestPath = 4096;
struct Slot
{
    std::atomic<int> state { freeSlot };
    char path[longestPath];
};
std::array<Slot, slots> table;

extern "C" void removeAndEnd (int signal)
{
    // unlink, signal and raise are safe in a handler
    for (auto& s : table)
        if (s.state.load() == armed)
            unlink (s.path);
    std::signal (signal, SIG_DFL);
    std::raise (signal);
}
} // namespace

void Unfinished::removeOnInterrupt()
{
    for (const int s : { SIGINT, SIGTERM, SIGHUP })
        std::signal (s, removeAndEnd);
}

Unfinished::Unfinished (const juce::File& file)
{
    const auto path = file.getFullPathName();
    const size_t length = path.getNumBytesAsUTF8();
    if (length >= longestPath)
        return; // a path this long is not marked: interrupted, its file stays
    for (size_t i = 0; i < slots; ++i)
    {
        int expected = freeSlot;
        if (table[i].state.compare_exchange_strong (expected, writing))
        {
            std::memcpy (table[i].path, path.toRawUTF8(), length + 1);
            table[i].state.store (armed);
            slot = (int) i;
            return;
        }
    }
}

Unfinished::~Unfinished()
{
    if (slot >= 0)
        table[(size_t) slot].state.store (freeSlot);
}
} // namespace cli
