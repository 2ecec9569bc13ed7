// The factory presets as the processor takes them: the table's values, and nothing else changed.
#include "GateLite/Presets.h"
#include "QzShell/ShellProcessor.h"

#include <gtest/gtest.h>

#include <set>

TEST (Presets, TheTableHoldsTheProductsKnobsWithinTheirRanges)
{
    const auto product = qz::describePlugin();
    const auto presets = qz::gateLitePresets();
    EXPECT_GE (presets.size(), 5u);
    // insert().second is false for an entry already present, which is how duplicates show.
    std::set<juce::String> names, slugs;
    for (const auto& p : presets)
    {
        SCOPED_TRACE (p.name);
        EXPECT_TRUE (names.insert (p.name).second) << "names are unique";
        EXPECT_TRUE (slugs.insert (p.slug()).second) << "and so are their file names";
        EXPECT_TRUE (p.slug().containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-")) << p.slug();
        EXPECT_TRUE (p.use.isNotEmpty());
        EXPECT_EQ (p.values.size(), 3u) << "threshold, range and release, each once";
        std::set<juce::String> ids;
        for (const auto& [id, v] : p.values)
        {
            ids.insert (id);
            const auto spec = std::find_if (product.params.begin(), product.params.end(),
                                            [&] (const qz::ParamSpec& s) { return s.id == id; });
            // Has to stop the test when the id is unknown, because the range check below
            // dereferences spec.
            ASSERT_NE (spec, product.params.end()) << id;
            EXPECT_NE (id, product.bypassId) << "the host's bypass is the track's, not a preset's";
            EXPECT_TRUE (v >= spec->minimum && v <= spec->maximum) << id << " " << v;
        }
        // Three values and three different ids together rule out a knob listed twice; a repeated
        // id would leave the set at two.
        EXPECT_EQ (ids.size(), 3u);
    }
    // A preset is found by its slug or its name, whatever the case and with spaces around it
    // ignored, but not by a part of the name. The result points into the list passed in, so
    // presets must outlive it.
    EXPECT_EQ (qz::findPreset (presets, "DRUMS-TIGHT"), &presets[0]);
    EXPECT_EQ (qz::findPreset (presets, " drums, tight "), &presets[0]);
    EXPECT_EQ (qz::findPreset (presets, "drums"), nullptr);
}

// A preset's state sets the knobs to the table's values; the page's text, the window scale and the
// host's bypass stay as the project had them.
TEST (Presets, APresetsStateSetsTheKnobsAndNothingElse)
{
    for (const auto& preset : qz::gateLitePresets())
    {
        SCOPED_TRACE (preset.name);
        juce::MemoryBlock blob;
        // A separate, temporary processor writes the state, so nothing in the blob can come from
        // the processor that loads it below.
        qz::ShellProcessor (qz::describePlugin()).getPresetInformation (preset.values, blob);

        qz::ShellProcessor p (qz::describePlugin());
        // The text, scale and bypass are set before the state is loaded, so a preset that touched
        // them would show.
        p.uiText = "{\"size\":\"fit\"}";
        p.windowScale = 1.5;
        p.parameters.getParameter ("bypass")->setValueNotifyingHost (1.0f);
        p.setStateInformation (blob.getData(), (int) blob.getSize());

        // One load moves the version from 0 to 1.
        EXPECT_EQ (p.stateVersion.load(), 1);
        for (size_t i = 0; i < p.config.params.size(); ++i)
            for (const auto& [id, v] : preset.values)
                if (p.config.params[i].id == id)
                {
                    // The tolerance scales with the value: -40 allows an error of 0.00004, and 0
                    // allows none.
                    EXPECT_NEAR (p.currentValue (i), v, std::abs (v) * 1e-6f) << id;
                    EXPECT_EQ (p.parameters.getParameter (id)->getCurrentValueAsText(),
                               p.config.params[i].valueToText (v)) << id;
                }
        // Index 3 is the product's bypass, switched on above.
        EXPECT_EQ (p.currentValue (3), 1.0f) << "still bypassed";
        EXPECT_EQ (p.uiText, "{\"size\":\"fit\"}");
        EXPECT_EQ (p.windowScale.load(), 1.5);

        // It is not enough that the loaded values survive: the blob itself must not mention the
        // page's text, the window scale or the bypass.
        const auto xml = blob.toString();
        for (const char* absent : { "ui=", "winScale=", "\"bypass\"" })
            EXPECT_FALSE (xml.contains (absent)) << absent << " in\n" << xml;
    }
}
