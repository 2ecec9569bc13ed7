// The plug-in never waits, allocates or makes a system call on the host's audio thread, in any format:
// hosted here (VST3 and LV2 through JUCE's hosting, CLAP through our own host), it processes block after
// block on an audio thread of the test's own, every block with all four parameters moved as automation
// moves them, while the message thread saves and restores its state and opens and closes its editor, as
// hosts do. The watch preloaded into this program (RealtimeWatch.cpp, by LD_PRELOAD) counts every call of
// the allocator, of a lock or wait, of a sleep and of a file or socket read or write made by the plug-in's
// binary while the host is inside its process call: there must be none. Where the watch is not preloaded
// the tests are skipped (tests/CMakeLists.txt runs them with it).
#include "ClapHost.h"
#include "Hosting.h"
#include "shell/HostWindow.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <dlfcn.h>
#include <functional>
#include <thread>
#include <unistd.h>

namespace
{
using namespace hosting;

// The watch's functions, found in this program where it was preloaded.
struct Watch
{
    void (*binary) (const char*) = nullptr;
    void (*enter)() = nullptr;
    void (*leave)() = nullptr;
    int (*count)() = nullptr;
    void (*reset)() = nullptr;
    void (*report) (int) = nullptr;

    static Watch find()
    {
        Watch w;
        w.binary = reinterpret_cast<void (*) (const char*)> (dlsym (RTLD_DEFAULT, "realtime_watch_binary"));
        w.enter = reinterpret_cast<void (*)()> (dlsym (RTLD_DEFAULT, "realtime_watch_enter"));
        w.leave = reinterpret_cast<void (*)()> (dlsym (RTLD_DEFAULT, "realtime_watch_leave"));
        w.count = reinterpret_cast<int (*)()> (dlsym (RTLD_DEFAULT, "realtime_watch_count"));
        w.reset = reinterpret_cast<void (*)()> (dlsym (RTLD_DEFAULT, "realtime_watch_reset"));
        w.report = reinterpret_cast<void (*) (int)> (dlsym (RTLD_DEFAULT, "realtime_watch_report"));
        return w;
    }
    bool present() const { return binary && enter && leave && count && reset && report; }
};

// Where a parameter stands in block b: each of the four sweeps its range at a pace of its own, and Bypass
// turns every 64 blocks, so every block moves all of them.
double sweep (int b, int k) { return 0.5 + 0.5 * std::sin (0.05 * (b + 1) * (k + 1)); }
double bypassAt (int b) { return (b / 64) % 2 == 1 ? 1.0 : 0.0; }

constexpr int leastBlocks = 600, cyclesWanted = 3;

// Runs `processBlock (b)` on an audio thread for at least leastBlocks blocks and until the message thread
// has done its work `cyclesWanted` times over (`hostWork`, here on the message thread), with the watch
// on around each block's call into the plug-in. Returns the number of calls the watch counted.
int playWhileTheHostWorks (const Watch& watch, const char* binary, const std::function<void (int)>& beforeBlock,
                           const std::function<void()>& processBlock, const std::function<void()>& hostWork)
{
    watch.binary (binary);
    watch.reset();
    std::atomic<int> cycles { 0 };
    std::atomic<bool> done { false };
    std::jthread audio ([&]
    {
        for (int b = 0; b < leastBlocks || cycles.load() < cyclesWanted; ++b)
        {
            beforeBlock (b);
            watch.enter();
            processBlock();
            watch.leave();
            std::this_thread::sleep_for (std::chrono::milliseconds (1)); // let the message thread in
        }
        done = true;
    });
    while (! done)
    {
        hostWork();
        ++cycles;
    }
    audio.join();
    const int calls = watch.count();
    if (calls != 0)
        watch.report (STDERR_FILENO);
    return calls;
}

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// the plug-in's own binary in each bundle, by the end of its path
const char* binaryOf (const Format& f) { return isLv2 (f) ? "Zelvo Gate Lite.lv2/libZelvo Gate Lite.so" : "x86_64-linux/Zelvo Gate Lite.so"; }
} // namespace

class Realtime : public ::testing::TestWithParam<Format>
{
};

TEST_P (Realtime, NothingWaitsOrAllocatesOnTheAudioThread)
{
    const auto watch = Watch::find();
    if (! watch.present())
        GTEST_SKIP() << "the real-time watch is not preloaded";
    HostWindow window (900, 560);
    ASSERT_TRUE (window.valid());
    auto plugin = load (GetParam());
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (rate, block);
    std::array<juce::AudioProcessorParameter*, 4> params;
    for (const auto& [k, name] : { std::pair { 0, "THRESHOLD" }, { 1, "RANGE" }, { 2, "RELEASE" }, { 3, "Bypass" } })
    {
        params[(size_t) k] = byName (*plugin, name);
        ASSERT_NE (params[(size_t) k], nullptr) << name;
    }
    juce::AudioBuffer<float> audio (2, block);
    juce::MidiBuffer midi;

    const auto calls = playWhileTheHostWorks (
        watch, binaryOf (GetParam()),
        [&] (int b)
        {
            for (size_t k = 0; k < 3; ++k)
                params[k]->setValue ((float) sweep (b, (int) k));
            params[3]->setValue ((float) bypassAt (b));
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    audio.setSample (c, i, 0.3f * (float) std::sin (0.01 * (i + b * block) * (c + 1)));
        },
        [&] { plugin->processBlock (audio, midi); },
        [&]
        {
            juce::MemoryBlock state;
            plugin->getStateInformation (state);
            plugin->setStateInformation (state.getData(), (int) state.getSize());
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            editor->setVisible (true);
            editor->addToDesktop (0, window.handle());
            pump (300);
            editor.reset();
            pump (100);
        });
    EXPECT_EQ (calls, 0) << "calls the plug-in made on the audio thread (their stacks are above)";
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Formats, Realtime, ::testing::ValuesIn (formats),
                          [] (const auto& test) { return std::string (test.param.name); });

TEST (Realtime, NothingWaitsOrAllocatesOnTheClapAudioThread)
{
    const auto watch = Watch::find();
    if (! watch.present())
        GTEST_SKIP() << "the real-time watch is not preloaded";
    HostWindow window (900, 560);
    ASSERT_TRUE (window.valid());
    testclap::Plugin plugin (bundle ("ZELVO_CLAP_PATH", ZELVO_CLAP_PATH));
    ASSERT_TRUE (plugin.ok()) << plugin.error();
    const auto infos = plugin.parameters();
    ASSERT_EQ (infos.size(), 4u);
    ASSERT_TRUE (plugin.activate (rate, block));
    std::vector<float> left (block), right (block);
    std::vector<testclap::Move> moves;
    moves.reserve (infos.size());

    const auto calls = playWhileTheHostWorks (
        watch, "Zelvo Gate Lite.clap",
        [&] (int b)
        {
            moves.clear();
            for (size_t k = 0; k < infos.size(); ++k)
            {
                const auto& p = infos[k];
                const double at = (p.flags & CLAP_PARAM_IS_BYPASS) != 0 ? bypassAt (b) : sweep (b, (int) k);
                moves.push_back ({ (uint32_t) (k * 100), p.id, p.min_value + at * (p.max_value - p.min_value) });
            }
            for (int i = 0; i < block; ++i)
            {
                left[(size_t) i] = 0.3f * (float) std::sin (0.01 * (i + b * block));
                right[(size_t) i] = 0.3f * (float) std::sin (0.02 * (i + b * block));
            }
        },
        [&] { plugin.process (left.data(), right.data(), (uint32_t) block, moves); },
        [&]
        {
            ASSERT_TRUE (plugin.load (plugin.save()));
            uint32_t width = 0, height = 0;
            ASSERT_TRUE (plugin.openEditor (reinterpret_cast<unsigned long> (window.handle()), width, height));
            plugin.runMainThreadFor (300);
            plugin.closeEditor();
            plugin.runMainThreadFor (100);
        });
    EXPECT_EQ (calls, 0) << "calls the plug-in made on the audio thread (their stacks are above)";
    plugin.deactivate();
}
