// Feeds arbitrary bytes to the product's setStateInformation. A blob that is not accepted must change
// nothing; an accepted one must leave a state that saves and restores to itself.
#include "QzShell/ShellProcessor.h"

#include "Check.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace
{
struct Snapshot
{
    std::vector<float> values;
    juce::String ui;
    double scale;
    int version;

    static Snapshot of (qz::ShellProcessor& p)
    {
        Snapshot s;
        for (auto* param : p.getParameters())
            s.values.push_back (param->getValue());
        {
            const juce::ScopedLock lock (p.uiLock);
            s.ui = p.uiText;
        }
        s.scale = p.windowScale.load();
        s.version = p.stateVersion.load();
        return s;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // made once and never destroyed: JUCE's own statics may be gone by the time the process exits
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static auto& plugin = *new qz::ShellProcessor (qz::describePlugin());
    (void) juce;

    const auto before = Snapshot::of (plugin);
    plugin.setStateInformation (data, (int) size);
    const auto after = Snapshot::of (plugin);

    if (after.version == before.version)
    {
        check (after.values == before.values, "an ignored blob changed a parameter");
        check (after.ui == before.ui, "an ignored blob changed the page text");
        check (after.scale == before.scale || (std::isnan (after.scale) && std::isnan (before.scale)),
               "an ignored blob changed the window scale");
        return 0;
    }
    check (after.version == before.version + 1, "a restore moved the version by more than one");
    check (after.ui.length() <= qz::ShellProcessor::uiTextLimit, "the page text passed its limit");
    for (float v : after.values)
        check (v >= 0.0f && v <= 1.0f, "a parameter left its range"); // NaN fails this too
    check (std::isfinite (after.scale), "a restored window scale is not a number");

    // what was accepted saves, and restores to the same state
    juce::MemoryBlock saved;
    plugin.getStateInformation (saved);
    plugin.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto again = Snapshot::of (plugin);
    check (again.values == after.values, "a saved state restored to other values");
    check (again.ui == after.ui, "a saved state restored to another page text");
    return 0;
}
