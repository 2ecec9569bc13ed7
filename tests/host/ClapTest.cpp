// The CLAP plug-in, loaded by a small host of our own (ClapHost.h), against the VST3 and LV2 plug-ins as
// JUCE hosts them and against the processor in this program.
#include "ClapHost.h"
#include "DrumTake.h"
#include "Hosting.h"
#include "QzShell/ShellProcessor.h"
#include "common/CountingNew.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
using namespace hosting;
using testclap::Move;

std::unique_ptr<testclap::Plugin> loadClap()
{
    auto p = std::make_unique<testclap::Plugin> (bundle ("ZELVO_CLAP_PATH", ZELVO_CLAP_PATH));
    EXPECT_TRUE (p->ok()) << p->error();
    return p->ok() ? std::move (p) : nullptr;
}

// a host parameter of the processor here, by its id, moved to a value in its own units
void setUnits (juce::AudioProcessor& p, const juce::String& id, double value)
{
    auto* param = dynamic_cast<juce::RangedAudioParameter*> (
        dynamic_cast<qz::ShellProcessor&> (p).parameters.getParameter (id));
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 ((float) value));
}

struct Stereo
{
    std::vector<float> left, right;
    bool operator== (const Stereo&) const = default;
};

Stereo takeAt (double sampleRate)
{
    const auto take = cli::DrumTake::make (sampleRate);
    return { take.left, take.right };
}

// Through CLAP in blocks of `block` samples; the moves of block k are sent with it, at their times in it.
Stereo renderClap (testclap::Plugin& plugin, Stereo s, const std::map<int, std::vector<Move>>& moves = {})
{
    EXPECT_TRUE (plugin.activate (rate, block));
    const int n = (int) s.left.size();
    for (int pos = 0, k = 0; pos < n; pos += block, ++k)
    {
        const auto found = moves.find (k);
        plugin.process (s.left.data() + pos, s.right.data() + pos, (uint32_t) std::min (block, n - pos),
                        found != moves.end() ? found->second : std::vector<Move> {});
    }
    plugin.deactivate();
    return s;
}

// A parameter set at a sample of the whole take, in its own units
struct Set
{
    int at;
    const char* id;
    double value;
    bool operator== (const Set&) const = default;
};

// Through a processor (ours, or a plug-in JUCE hosts) in blocks of `block` samples, each cut where a
// value is set (only ours takes sets).
Stereo renderCut (juce::AudioProcessor& p, Stereo s, const std::vector<Set>& sets = {})
{
    p.prepareToPlay (rate, block);
    juce::MidiBuffer midi;
    float* channels[2] = { s.left.data(), s.right.data() };
    const int n = (int) s.left.size();
    auto next = sets.begin();
    for (int pos = 0; pos < n;)
    {
        for (; next != sets.end() && next->at <= pos; ++next)
            setUnits (p, next->id, next->value);
        const int blockEnd = std::min (n, (pos / block + 1) * block);
        const int end = next != sets.end() ? std::min (blockEnd, next->at) : blockEnd;
        juce::AudioBuffer<float> view (channels, 2, pos, end - pos);
        p.processBlock (view, midi);
        pos = end;
    }
    p.releaseResources();
    return s;
}

clap_id idOf (const testclap::Plugin& plugin, const char* name) { return plugin.parameter (name).id; }
} // namespace

TEST (Clap, DescribesItselfAsTheProduct)
{
    auto plugin = loadClap();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->pluginCount(), 1u);
    const auto& d = plugin->descriptor();
    EXPECT_STREQ (d.id, "com.tamsk.zelvo-gate-lite");
    EXPECT_STREQ (d.name, "Zelvo Gate Lite");
    EXPECT_STREQ (d.vendor, "Tamsk");
    EXPECT_STREQ (d.version, "0.2.0");
    EXPECT_EQ (plugin->features(), (std::vector<std::string> { "audio-effect", "gate", "stereo", "mono" }));
    for (const bool input : { true, false })
    {
        SCOPED_TRACE (input ? "in" : "out");
        const auto ports = plugin->audioPorts (input);
        ASSERT_EQ (ports.size(), 1u);
        EXPECT_EQ (ports[0].channel_count, 2u);
        EXPECT_STREQ (ports[0].port_type, CLAP_PORT_STEREO);
        EXPECT_TRUE (ports[0].flags & CLAP_AUDIO_PORT_IS_MAIN);
    }
}

// A saved CLAP project names each parameter by these numbers (hashes of the ids "threshold", "range",
// "release" and "bypass"): they must never change.
// The editor embeds in the platform's own windows only: on Linux an X11 window, never floating.
TEST (Clap, ClaimsOnlyThePlatformsWindowApi)
{
    auto plugin = loadClap();
    ASSERT_NE (plugin, nullptr);
    for (const char* api : { CLAP_WINDOW_API_X11, CLAP_WINDOW_API_WIN32, CLAP_WINDOW_API_COCOA, CLAP_WINDOW_API_WAYLAND })
        for (const bool floating : { false, true })
            EXPECT_EQ (plugin->supportsWindowApi (api, floating), std::string (api) == CLAP_WINDOW_API_X11 && ! floating)
                << api << (floating ? ", floating" : ", embedded");
}

TEST (Clap, ParameterIdsNeverChange)
{
    auto plugin = loadClap();
    ASSERT_NE (plugin, nullptr);
    const std::pair<const char*, clap_id> pinned[] = {
        { "THRESHOLD", 2749490283u }, { "RANGE", 108280125u }, { "RELEASE", 1090594823u }, { "Bypass", 2920836328u },
    };
    ASSERT_EQ (plugin->parameters().size(), std::size (pinned));
    for (const auto& [name, id] : pinned)
        EXPECT_EQ (idOf (*plugin, name), id) << name;
}

// A host's lanes and parameter lists read the parameters in their own units and texts; the product's
// Bypass is the host's bypass.
TEST (Clap, ParametersInTheirOwnUnitsAndTexts)
{
    auto plugin = loadClap();
    ASSERT_NE (plugin, nullptr);
    qz::ShellProcessor own (qz::describePlugin());
    for (const auto& spec : own.config.params)
    {
        SCOPED_TRACE (spec.id);
        auto* mine = dynamic_cast<juce::RangedAudioParameter*> (own.parameters.getParameter (spec.id));
        ASSERT_NE (mine, nullptr);
        const auto info = plugin->parameter (mine->getName (100).toStdString());
        EXPECT_FLOAT_EQ ((float) info.min_value, spec.minimum);
        EXPECT_FLOAT_EQ ((float) info.max_value, spec.maximum);
        EXPECT_FLOAT_EQ ((float) info.default_value, spec.defaultValue);
        EXPECT_FLOAT_EQ ((float) plugin->value (info.id), spec.defaultValue);
        EXPECT_TRUE (info.flags & CLAP_PARAM_IS_AUTOMATABLE);
        EXPECT_EQ ((info.flags & CLAP_PARAM_IS_BYPASS) != 0, spec.id == "bypass");
        for (const float v : { 0.0f, 0.3f, 0.5f, 1.0f })
            EXPECT_EQ (plugin->text (info.id, mine->convertFrom0to1 (v)), mine->getText (v, 100).toStdString()) << v;
    }
}

// 2 ms, read by the host once the plug-in is active at each sample rate. Activating it calls nothing
// back in the host, so a host that restarts the plug-in inside such a call (Qtractor) is not driven into
// activations without end; and the latency taken on in activation asks for no restart.
TEST (Clap, ReportsItsLatencyAtEachRate)
{
    for (const bool restartAtOnce : { false, true })
    {
        SCOPED_TRACE (restartAtOnce ? "a host that restarts at once" : "a host that restarts later");
        auto plugin = loadClap();
        ASSERT_NE (plugin, nullptr);
        plugin->restartAtOnce = restartAtOnce;
        for (const auto& [rate, latency] : { std::pair { 48000.0, 96u }, { 96000.0, 192u }, { 44100.0, 88u } })
        {
            ASSERT_TRUE (plugin->activate (rate, block));
            plugin->runCallbacks();
            EXPECT_EQ (plugin->latency(), latency) << rate;
        }
        EXPECT_EQ (plugin->deepestActivation, 1) << "no activation inside another";
        EXPECT_EQ (plugin->latencyChanges, 0);
        EXPECT_EQ (plugin->restartRequests, 0);
    }
}

TEST (Clap, SoundsLikeTheVst3AndTheLv2AtTheDefaults)
{
    auto plugin = loadClap();
    ASSERT_NE (plugin, nullptr);
    const auto take = takeAt (rate);
    const auto clap = renderClap (*plugin, take);
    EXPECT_NE (clap, take) << "the gate worked on the take";
    for (const auto& f : formats)
    {
        SCOPED_TRACE (f.name);
        auto other = load (f);
        ASSERT_NE (other, nullptr);
        EXPECT_TRUE (renderCut (*other, take) == clap) << "bit for bit";
    }
}

// The wrapper applies parameter events at the start of a piece of the block at most 32 samples before
// them: the block is cut there, and at no other place. Each row: the events in one block, and where they
// land in it. The block is one where the gate holds the hiss down, so that each move shows at once: a
// lower range or the bypass lets more through, a threshold of -75 dB opens the gate.
TEST (Clap, ParameterEventsLandWhereTheHostPutsThem)
{
    struct Event { uint32_t time; const char* name; const char* id; double value; int landsAt; };
    struct Row { const char* what; std::vector<Event> events; };
    const Row rows[] = {
        { "at the block's start", { { 0, "THRESHOLD", "threshold", -75, 0 } } },
        { "inside the first 32 samples", { { 10, "RANGE", "range", 12, 0 } } },
        { "on a multiple of 32", { { 64, "THRESHOLD", "threshold", -70, 64 } } },
        { "between two", { { 100, "THRESHOLD", "threshold", -75, 96 } } },
        { "three in one block", { { 100, "THRESHOLD", "threshold", -75, 96 }, { 300, "RANGE", "range", 10, 288 },
                                  { 301, "Bypass", "bypass", 1, 288 } } },
        { "near the block's end", { { 500, "Bypass", "bypass", 1, 480 } } },
        { "two of one parameter, 32 apart", { { 200, "RANGE", "range", 5, 192 }, { 232, "RANGE", "range", 70, 224 } } },
    };
    const auto take = takeAt (rate);
    qz::ShellProcessor plainProcessor (qz::describePlugin());
    const auto plain = renderCut (plainProcessor, take);
    int k = 0;
    double deepest = 0;
    for (int b = 0; (b + 1) * block <= (int) take.left.size(); ++b)
    {
        double in = 0, out = 0;
        for (int i = b * block; i < (b + 1) * block; ++i)
        {
            in += take.left[(size_t) i] * take.left[(size_t) i];
            out += plain.left[(size_t) i] * plain.left[(size_t) i];
        }
        if (out > 0 && in / out > deepest)
        {
            k = b;
            deepest = in / out;
        }
    }
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        auto plugin = loadClap();
        ASSERT_NE (plugin, nullptr);
        std::vector<Move> moves;
        std::vector<Set> sets, atTheStart;
        for (const auto& e : r.events)
        {
            moves.push_back ({ e.time, idOf (*plugin, e.name), e.value });
            sets.push_back ({ k * block + e.landsAt, e.id, e.value });
            atTheStart.push_back ({ k * block, e.id, e.value });
        }
        const auto clap = renderClap (*plugin, take, { { k, moves } });
        EXPECT_NE (clap, plain) << "the events changed the sound";
        qz::ShellProcessor own (qz::describePlugin());
        EXPECT_TRUE (clap == renderCut (own, take, sets)) << "bit for bit";
        if (sets != atTheStart)
        {
            qz::ShellProcessor early (qz::describePlugin());
            EXPECT_FALSE (clap == renderCut (early, take, atTheStart)) << "where they land shows";
        }
    }
}

namespace
{
// the four parameters of a plug-in, in their own units
std::vector<double> valuesOf (const testclap::Plugin& p)
{
    std::vector<double> out;
    for (const char* name : { "THRESHOLD", "RANGE", "RELEASE", "Bypass" })
        out.push_back (p.value (idOf (p, name)));
    return out;
}

std::vector<double> valuesOf (qz::ShellProcessor& p)
{
    std::vector<double> out;
    for (const char* id : { "threshold", "range", "release", "bypass" })
        out.push_back (p.parameters.getRawParameterValue (id)->load());
    return out;
}

// in their own units, to a thousandth: a value crosses the host's 0 to 1 on its way in and out
void expectValues (const std::vector<double>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1e-3) << "parameter " << i;
}

void moveAll (testclap::Plugin& p, double threshold, double range, double release, double bypass)
{
    p.flush ({ { 0, idOf (p, "THRESHOLD"), threshold }, { 0, idOf (p, "RANGE"), range },
               { 0, idOf (p, "RELEASE"), release }, { 0, idOf (p, "Bypass"), bypass } });
}

std::vector<uint8_t> bytesOf (const juce::MemoryBlock& m)
{
    auto* b = static_cast<const uint8_t*> (m.getData());
    return { b, b + m.getSize() };
}
} // namespace

TEST (Clap, StateRoundTripsAndCrossesFormats)
{
    auto a = loadClap();
    auto b = loadClap();
    ASSERT_TRUE (a != nullptr && b != nullptr);
    moveAll (*a, -31, 22, 350, 1);
    const std::vector<double> moved { -31, 22, 350, 1 };
    expectValues (valuesOf (*a), moved);
    const auto saved = a->save();
    ASSERT_GT (saved.size(), 8u);
    EXPECT_EQ (std::string (saved.begin(), saved.begin() + 4), "VC2!") << "the state is the product's own blob";
    EXPECT_TRUE (b->load (saved));
    expectValues (valuesOf (*b), moved);

    // into the processor here, and the VST3 plug-in, and back
    qz::ShellProcessor own (qz::describePlugin());
    own.setStateInformation (saved.data(), (int) saved.size());
    expectValues (valuesOf (own), moved);
    setUnits (own, "threshold", -50);
    setUnits (own, "bypass", 0);
    juce::MemoryBlock ours;
    own.getStateInformation (ours);
    EXPECT_TRUE (b->load (bytesOf (ours)));
    expectValues (valuesOf (*b), (std::vector<double> { -50, 22, 350, 0 }));

    auto vst3 = load (formats[0]);
    ASSERT_NE (vst3, nullptr);
    // JUCE's VST3 host keeps the plug-in's component state as base64 inside its own XML
    juce::XmlElement wrapped ("VST3PluginState");
    wrapped.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (saved.data(), saved.size()).toBase64Encoding());
    juce::MemoryBlock toVst3;
    juce::AudioProcessor::copyXmlToBinary (wrapped, toVst3);
    vst3->setStateInformation (toVst3.getData(), (int) toVst3.getSize());
    EXPECT_NEAR (byName (*vst3, "THRESHOLD")->getValue(), own.parameters.getParameter ("threshold")->convertTo0to1 (-31), 1e-6);
    byName (*vst3, "RANGE")->setValueNotifyingHost (0.5f);
    juce::MemoryBlock fromVst3;
    vst3->getStateInformation (fromVst3);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (fromVst3.getData(), (int) fromVst3.getSize());
    ASSERT_NE (xml, nullptr);
    juce::MemoryBlock component;
    ASSERT_TRUE (component.fromBase64Encoding (xml->getChildElementAllSubText ("IComponent", {})));
    EXPECT_TRUE (a->load (bytesOf (component)));
    expectValues (valuesOf (*a), (std::vector<double> { -31, 40, 350, 1 }));
}

// Damaged or foreign states leave every parameter as it was.
TEST (Clap, DamagedStatesChangeNothing)
{
    auto plugin = loadClap();
    ASSERT_NE (plugin, nullptr);
    moveAll (*plugin, -31, 22, 350, 1);
    const auto before = valuesOf (*plugin);
    const auto good = plugin->save();
    const auto text = [] (const std::string& s) { return std::vector<uint8_t> (s.begin(), s.end()); };
    std::vector<uint8_t> wrongSize = good;
    wrongSize[4] = wrongSize[5] = wrongSize[6] = 0x7f; // a length far beyond the end
    const std::pair<const char*, std::vector<uint8_t>> rows[] = {
        { "nothing", {} },
        { "not ours", text ("<?xml version=\"1.0\"?><SOMEONE_ELSE threshold=\"0\"/>") },
        { "cut in half", std::vector<uint8_t> (good.begin(), good.begin() + (long) good.size() / 2) },
        { "a length beyond the end", wrongSize },
        { "our header around nothing", text (std::string ("VC2!") + std::string (4, '\0')) },
    };
    for (const auto& [what, bytes] : rows)
    {
        SCOPED_TRACE (what);
        plugin->load (bytes);
        expectValues (valuesOf (*plugin), before);
    }
}

TEST (Clap, ProcessingAllocatesNothing)
{
    auto plugin = loadClap();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->activate (rate, 2048));
    auto s = takeAt (rate);
    const clap_id threshold = idOf (*plugin, "THRESHOLD"), bypass = idOf (*plugin, "Bypass");
    std::vector<std::vector<Move>> moves;
    for (int k = 0; k < 6; ++k)
        moves.push_back ({ { 100, threshold, k % 2 ? -20.0 : -40.0 }, { 1500, bypass, (double) (k % 3 == 0) } });
    plugin->process (s.left.data(), s.right.data(), 2048); // the first block may set things up
    test::CountingAllocations counting;
    for (int pos = 2048, k = 0; pos + 2048 <= (int) s.left.size(); pos += 2048, ++k)
        plugin->process (s.left.data() + pos, s.right.data() + pos, 2048, moves[(size_t) k % moves.size()]);
    EXPECT_EQ (counting.count(), 0);
}
