// The built VST3 and LV2 plug-ins, loaded the way hosts load them, against the processor in this program.
#include "DrumTake.h"
#include "Hosting.h"
#include "GateLite/Presets.h"
#include "QzShell/ShellProcessor.h"
#include "common/DecimalComma.h"

#include <gtest/gtest.h>

namespace
{
using namespace hosting;

juce::AudioBuffer<float> render (juce::AudioProcessor& p, const cli::DrumTake& take)
{
    const int n = (int) take.left.size();
    juce::AudioBuffer<float> out (2, n);
    out.copyFrom (0, 0, take.left.data(), n);
    out.copyFrom (1, 0, take.right.data(), n);
    p.prepareToPlay (rate, block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < n; pos += block)
    {
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, pos, std::min (block, n - pos));
        p.processBlock (view, midi);
    }
    p.releaseResources();
    return out;
}

class Hosted : public ::testing::TestWithParam<Format>
{
};
} // namespace

TEST_P (Hosted, DescribesItselfAsTheProduct)
{
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    const auto d = plugin->getPluginDescription();
    EXPECT_EQ (d.name, "Zelvo Gate Lite");
    EXPECT_EQ (d.manufacturerName, "Tamsk");
    if (juce::String (GetParam().name) == "VST3")
    {
        EXPECT_EQ (d.version, "0.2.0");
        EXPECT_TRUE (d.category.contains ("Dynamics")) << d.category;
    }
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    runOneBlock (*plugin); // LV2 reports its latency through a port written while running
    EXPECT_EQ (plugin->getLatencySamples(), 96);
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
}

TEST_P (Hosted, ParametersMatchTheProduct)
{
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    qz::ShellProcessor own (qz::describePlugin());
    for (const auto& spec : own.config.params)
    {
        SCOPED_TRACE (spec.id);
        auto* mine = own.parameters.getParameter (spec.id);
        auto* theirs = byName (*plugin, spec.name);
        ASSERT_NE (theirs, nullptr);
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (theirs);
        ASSERT_NE (hosted, nullptr);
        if (isLv2 (GetParam()))
        {
            // LV2 describes the range and default in units and the host moves it on a straight line;
            // the bypass switch is the host's own "enabled" port
            EXPECT_NEAR (spec.minimum + theirs->getDefaultValue() * (spec.maximum - spec.minimum), spec.defaultValue, 1e-3);
            EXPECT_TRUE (hosted->getParameterID().endsWith (spec.id == "bypass" ? "enabled" : spec.id)) << hosted->getParameterID();
            continue; // and carries no texts or labels
        }
        EXPECT_NEAR (theirs->getDefaultValue(), mine->getDefaultValue(), 1e-6);
        for (const float v : { 0.0f, 0.3f, 0.5f, 1.0f })
            EXPECT_EQ (theirs->getText (v, 100).trim(), mine->getText (v, 100)) << v;
        if (spec.kind == qz::ParamSpec::continuous)
        {
            EXPECT_EQ (theirs->getLabel(), spec.unit);
        }
    }
}

TEST_P (Hosted, SoundsLikeTheProcessorHere)
{
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    const auto take = cli::DrumTake::make (rate);
    qz::ShellProcessor own (qz::describePlugin());
    for (auto* p : { (juce::AudioProcessor*) plugin.get(), (juce::AudioProcessor*) &own })
    {
        // both on straight-line ranges in every format: -32 dB and 20 dB
        byName (*p, "THRESHOLD")->setValueNotifyingHost (0.6f);
        byName (*p, "RANGE")->setValueNotifyingHost (0.25f);
    }
    const auto theirs = render (*plugin, take);
    const auto mine = render (own, take);
    double worst = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < mine.getNumSamples(); ++i)
            worst = std::max (worst, (double) std::abs (theirs.getSample (c, i) - mine.getSample (c, i)));
    EXPECT_LT (worst, 1e-6);
    EXPECT_GT (mine.getMagnitude (0, 0, mine.getNumSamples()), 0.5f) << "the hits come through";
}

TEST_P (Hosted, StateMovesBetweenInstances)
{
    auto a = load (GetParam());
    auto b = load (GetParam());
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    byName (*a, "THRESHOLD")->setValueNotifyingHost (0.25f);
    byName (*a, "RANGE")->setValueNotifyingHost (0.75f);
    byName (*a, "Bypass")->setValueNotifyingHost (1.0f);
    runOneBlock (*a);
    juce::MemoryBlock state;
    a->getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);
    b->setStateInformation (state.getData(), (int) state.getSize());
    runOneBlock (*b);
    for (const char* name : { "THRESHOLD", "RANGE", "RELEASE", "Bypass" })
        EXPECT_NEAR (byName (*b, name)->getValue(), byName (*a, name)->getValue(), 1e-6) << name;
}

namespace
{
// Our blob as the host hands it back to the plug-in: JUCE's VST3 host keeps the component's state as
// base64 inside its own XML, its LV2 host keeps the plug-in's base64 text in the Turtle of the state.
juce::MemoryBlock hostStateAround (juce::AudioPluginInstance& plugin, const Format& f, const juce::MemoryBlock& ours)
{
    if (! isLv2 (f))
    {
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (ours.toBase64Encoding());
        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary (state, wrapped);
        return wrapped;
    }
    juce::MemoryBlock saved;
    plugin.getStateInformation (saved);
    const auto turtle = saved.toString();
    const int property = turtle.indexOf ("StateString");
    const int open = turtle.indexOfChar (property, '"');
    const int close = turtle.indexOfChar (open + 1, '"');
    EXPECT_TRUE (property > 0 && open > property && close > open) << turtle;
    const auto changed = turtle.substring (0, open + 1) + ours.toBase64Encoding() + turtle.substring (close);
    return { changed.toRawUTF8(), changed.getNumBytesAsUTF8() };
}

juce::MemoryBlock blobOf (const juce::String& xml)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt ((int) xml.getNumBytesAsUTF8());
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace

// Damaged or hostile projects, as a host restores them: values that are not numbers leave the
// parameters as they were, a deeply nested document is refused without crashing the host, and one of
// 500 KB of character references is read.
TEST_P (Hosted, DamagedProjectsNeitherCrashNorCorruptTheParameters)
{
    struct Row { const char* what; juce::String xml; float range; };
    const auto params = juce::String (R"(<PARAM id="threshold" value="nan"/><PARAM id="release" value="inf"/>)");
    const Row rows[] = {
        { "values that are not numbers", "<QZPLUGIN winScale=\"nan\">" + params + R"(<PARAM id="range" value="1e999"/></QZPLUGIN>)", 0.75f },
        { "nested 100 000 levels", "<QZPLUGIN>" + juce::String::repeatedString ("<E>", 100000) + "</QZPLUGIN>", 0.75f },
        { "500 KB of character references", "<QZPLUGIN ui=\"" + juce::String::repeatedString ("&#65;", 100000)
                                               + R"("><PARAM id="range" value="20"/></QZPLUGIN>)", 0.25f },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto plugin = load (GetParam());
        ASSERT_NE (plugin, nullptr);
        byName (*plugin, "THRESHOLD")->setValueNotifyingHost (0.25f);
        byName (*plugin, "RANGE")->setValueNotifyingHost (0.75f);
        byName (*plugin, "RELEASE")->setValueNotifyingHost (0.5f);
        runOneBlock (*plugin);
        const auto state = hostStateAround (*plugin, GetParam(), blobOf (r.xml));
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        runOneBlock (*plugin);
        EXPECT_NEAR (byName (*plugin, "THRESHOLD")->getValue(), 0.25f, 1e-6);
        EXPECT_NEAR (byName (*plugin, "RELEASE")->getValue(), 0.5f, 1e-6);
        EXPECT_NEAR (byName (*plugin, "RANGE")->getValue(), r.range, 1e-6);
    }
}

// A host whose toolkit set the desktop's German locale still shows "-40.0" and reads "-3.5" and "0.5 s".
TEST_P (Hosted, TextsDoNotFollowTheHostsLocale)
{
    if (isLv2 (GetParam()))
        GTEST_SKIP() << "JUCE's LV2 host carries no parameter texts";
    test::DecimalCommaLocale locale;
    if (! locale.available)
        GTEST_SKIP() << test::DecimalCommaLocale::missing;
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    qz::ShellProcessor own (qz::describePlugin());
    auto* threshold = byName (*plugin, "THRESHOLD");
    auto* release = byName (*plugin, "RELEASE");
    EXPECT_EQ (threshold->getText (0.5f, 100).trim(), "-40.0");
    EXPECT_EQ (byName (*plugin, "RANGE")->getText (0.5f, 100).trim(), "40.0");
    EXPECT_NEAR (threshold->getValueForText ("-3.5"), (80.0f - 3.5f) / 80.0f, 1e-5);
    auto* mine = own.parameters.getParameter ("release");
    EXPECT_NEAR (release->getValueForText ("0.5 s"), mine->convertTo0to1 (500.0f), 1e-5);
    EXPECT_NEAR (release->getValueForText ("1.5k"), mine->convertTo0to1 (1500.0f), 1e-5);
    EXPECT_EQ (release->getText (mine->convertTo0to1 (2.5f + 2.5f), 100).trim(), "5.00");
}

namespace
{
// The .vstpreset files this build made, or installed ones named by ZELVO_VST3_PRESETS.
juce::File vst3Presets() { return juce::File (bundle ("ZELVO_VST3_PRESETS", ZELVO_VST3_PRESETS)); }

// Our blob inside the state a host saved: JUCE's VST3 host keeps it as base64 in its XML, its LV2 host
// as the StateString in the Turtle of the state.
juce::String ourStateIn (juce::AudioPluginInstance& plugin, const Format& f)
{
    juce::MemoryBlock saved, ours;
    plugin.getStateInformation (saved);
    if (! isLv2 (f))
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
            return {};
        ours.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText().trim());
    }
    else
    {
        const auto turtle = saved.toString();
        const int open = turtle.indexOfChar (turtle.indexOf ("StateString"), '"');
        ours.fromBase64Encoding (turtle.substring (open + 1, turtle.indexOfChar (open + 1, '"')));
    }
    if (ours.getSize() <= 8)
        return {};
    return juce::String::fromUTF8 (static_cast<const char*> (ours.getData()) + 8, (int) ours.getSize() - 8); // after "VC2!" and the length
}

// Loads the factory preset as the format's hosts do: a VST3 host reads the .vstpreset file that
// tools/install-plugins.sh puts where they look; an LV2 host finds the bundle's presets as programs.
bool loadPreset (juce::AudioPluginInstance& plugin, const Format& f, const qz::Preset& preset)
{
    if (! isLv2 (f))
    {
        juce::MemoryBlock file;
        const auto path = vst3Presets().getChildFile (preset.name + ".vstpreset");
        if (! path.loadFileAsData (file))
            return false;
        struct Setter : juce::ExtensionsVisitor
        {
            const juce::MemoryBlock& preset;
            bool taken = false;
            explicit Setter (const juce::MemoryBlock& p) : preset (p) {}
            void visitVST3Client (const VST3Client& client) override { taken = client.setPreset (preset); }
        } setter (file);
        plugin.getExtensions (setter);
        return setter.taken;
    }
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        if (plugin.getProgramName (i) == preset.name)
        {
            plugin.setCurrentProgram (i);
            return true;
        }
    return false;
}
} // namespace

// Every factory preset, loaded from the files the build made, gives its table's values and leaves the
// host's bypass, the page's own text and the window size as they were.
TEST_P (Hosted, FactoryPresetsLoadWithTheirValuesAndChangeNothingElse)
{
    qz::ShellProcessor own (qz::describePlugin());
    const auto presets = qz::gateLitePresets();
    ASSERT_FALSE (presets.empty());
    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name);
        auto plugin = load (GetParam());
        ASSERT_NE (plugin, nullptr);
        byName (*plugin, "Bypass")->setValueNotifyingHost (1.0f);
        runOneBlock (*plugin);
        const auto project = hostStateAround (*plugin, GetParam(), blobOf (
            R"(<QZPLUGIN ui="{&quot;size&quot;:&quot;fit&quot;}" winScale="1.5"><PARAM id="bypass" value="1"/></QZPLUGIN>)"));
        plugin->setStateInformation (project.getData(), (int) project.getSize());
        runOneBlock (*plugin);

        ASSERT_TRUE (loadPreset (*plugin, GetParam(), preset));
        runOneBlock (*plugin);
        for (const auto& [id, v] : preset.values)
        {
            const auto& spec = *std::find_if (own.config.params.begin(), own.config.params.end(),
                                              [&] (const qz::ParamSpec& s) { return s.id == id; });
            // LV2 hosts move parameters on a straight line between the ends; VST3 hosts on the plug-in's own curve
            const float expected = isLv2 (GetParam()) ? (v - spec.minimum) / (spec.maximum - spec.minimum)
                                                      : own.parameters.getParameter (id)->convertTo0to1 (v);
            EXPECT_NEAR (byName (*plugin, spec.name)->getValue(), expected, 1e-5) << id;
        }
        if (! isLv2 (GetParam())) // LV2's bypass is the host's own "enabled" port, outside the plug-in's state
        {
            EXPECT_EQ (byName (*plugin, "Bypass")->getValue(), 1.0f) << "the track's bypass is not the preset's";
        }
        const auto state = ourStateIn (*plugin, GetParam());
        EXPECT_TRUE (state.contains (R"(ui="{&quot;size&quot;:&quot;fit&quot;}")")) << state;
        EXPECT_TRUE (state.contains (R"(winScale="1.5")")) << state;
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, Hosted, ::testing::ValuesIn (formats),
                          [] (const auto& row) { return std::string (row.param.name); });
