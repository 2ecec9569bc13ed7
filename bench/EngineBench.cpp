// ns per stereo frame of the engines at 48 kHz, on the noisy drum take (hits, hiss and hum), so the
// gate opens, holds, releases and rests at its floor as it would on a real track.
#include "DrumTake.h"
#include "GateEngine/Engine.h"
#include "GateLite/GateLite.h"
#include "QzShell/ShellProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;

const cli::DrumTake& take()
{
    static const auto t = cli::DrumTake::make (rate);
    return t;
}

// Feeds the take block after block, copying it into the block as a host would; `process` gets the
// block and the take's position.
template <typename Process>
void feedTake (benchmark::State& state, int block, Process&& process)
{
    const auto& t = take();
    const int length = (int) t.left.size();
    juce::AudioBuffer<float> buffer (2, block);
    int pos = 0;
    for (auto _ : state)
    {
        const int n = std::min (block, length - pos);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
        std::copy_n (t.left.data() + pos, n, view.getWritePointer (0));
        std::copy_n (t.right.data() + pos, n, view.getWritePointer (1));
        process (view, pos);
        benchmark::DoNotOptimize (view.getReadPointer (0));
        pos = (pos + n) % length;
        state.SetItemsProcessed (state.items_processed() + n);
    }
    state.counters["ns/frame"] = benchmark::Counter ((double) state.items_processed() * 1e-9,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runBlocks (benchmark::State& state, qz::Engine& engine, const float* values, int block, bool side)
{
    engine.prepare (rate, block, 2);
    engine.latencyHint (values);
    const auto& t = take();
    const int length = (int) t.left.size();
    feedTake (state, block, [&] (juce::AudioBuffer<float>& view, int pos)
    {
        // the take's other half keys the gate when a side chain is asked for
        const int other = (pos + length / 2) % (length - block);
        engine.setSidechain (side ? t.right.data() + other : nullptr, side ? t.left.data() + other : nullptr);
        engine.process (view, values, {});
    });
}

void liteDefaults (benchmark::State& state)
{
    auto engine = qz::createGateLiteEngine();
    const float values[] = { -26.0f, 40.0f, 180.0f, 0.0f };
    runBlocks (state, *engine, values, (int) state.range (0), false);
}
BENCHMARK (liteDefaults)->Arg (32)->Arg (128)->Arg (512)->Arg (2048);

std::vector<float> expanderWithFilters()
{
    std::vector<float> v;
    for (const auto& s : fxp::list())
        v.push_back (s.defaultValue);
    v[fxp::mode] = 1.0f;
    v[fxp::keyhp] = 120.0f;
    v[fxp::keylp] = 6000.0f;
    return v;
}

void fullExpanderFilters (benchmark::State& state)
{
    gate::Engine engine;
    const auto v = expanderWithFilters();
    runBlocks (state, engine, v.data(), (int) state.range (0), false);
}
BENCHMARK (fullExpanderFilters)->Arg (512);

void fullExpanderFiltersSidechain (benchmark::State& state)
{
    gate::Engine engine;
    auto v = expanderWithFilters();
    v[fxp::ext] = 1.0f;
    runBlocks (state, engine, v.data(), (int) state.range (0), true);
}
BENCHMARK (fullExpanderFiltersSidechain)->Arg (512);

// The whole product as a host drives it: the shell's processBlock around the Lite engine, at its defaults.
void productProcessor (benchmark::State& state)
{
    const int block = (int) state.range (0);
    qz::ShellProcessor processor (qz::describePlugin());
    processor.prepareToPlay (rate, block);
    juce::MidiBuffer midi;
    feedTake (state, block, [&] (juce::AudioBuffer<float>& view, int) { processor.processBlock (view, midi); });
}
BENCHMARK (productProcessor)->Arg (64)->Arg (256)->Arg (1024);
} // namespace

BENCHMARK_MAIN();
