// Proves that processing allocates nothing once prepared: every operator new on this thread is
// counted while a gate renders across setting changes, all three modes, filters, listen and a
// latency change.
#include "Drive.h"
#include "common/CountingNew.h"
#include "GateEngine/Engine.h"
#include "GateLite/GateLite.h"

#include <gtest/gtest.h>


using test::CountingAllocations;

TEST (NoAllocation, CountingCatchesAnAllocation)
{
    // A control for the tests below: a counter that missed allocations would let their zero checks
    // pass for nothing.
    CountingAllocations c;
    auto* v = new std::vector<int> (5);
    delete v;
    EXPECT_GT (c.count(), 0) << "the counter itself works";
}

TEST (NoAllocation, FullEngineAcrossSettingsAndModes)
{
    gate::Engine g;
    g.prepare (48000.0, 512, 2);
    std::vector<float> v;
    for (const auto& s : fxp::list())
        v.push_back (s.defaultValue);
    juce::AudioBuffer<float> block (2, 512);
    std::vector<float> side (512, 0.25f);

    // Counting starts after the engine, the values and the buffers exist, since building them
    // allocates. The loop then reuses them.
    CountingAllocations c;
    for (int b = 0; b < 400; ++b)
    {
        // The phase runs on across blocks through b * 512 + i. One block in seven peaks near -2 dB
        // and the rest near -60 dB, while the threshold stays between -20 and -49, so the level
        // keeps crossing it.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample (ch, i, (float) std::sin (0.01 * (b * 512 + i)) * (b % 7 == 0 ? 0.8f : 0.001f));
        // The periods of the settings differ, so changes meet in many combinations. The mode holds
        // for 40 blocks and returns to 0 at block 120.
        v[fxp::mode] = (float) (b / 40 % 3);
        v[fxp::threshold] = -20.0f - (float) (b % 30);
        v[fxp::range] = (float) (b % 80);
        v[fxp::keyhp] = b % 50 < 25 ? 20.0f : 300.0f + (float) b;
        v[fxp::keylp] = b % 60 < 30 ? 20000.0f : 4000.0f;
        v[fxp::listen] = b % 90 > 80 ? 1.0f : 0.0f;
        // At 48 kHz this step takes the lookahead from 96 to 288 samples, so storage that grew
        // with the delay during processing would be counted.
        v[fxp::look] = b < 200 ? 2.0f : 6.0f;
        v[fxp::ext] = b % 20 < 10 ? 1.0f : 0.0f;
        v[fxp::bypass] = b % 100 > 95 ? 1.0f : 0.0f;
        g.setSidechain (side.data(), side.data());
        g.process (block, v.data(), {});
    }
    EXPECT_EQ (c.count(), 0);
}

TEST (NoAllocation, LiteEngine)
{
    auto engine = qz::createGateLiteEngine();
    engine->prepare (44100.0, 256, 2);
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    CountingAllocations c;
    for (int b = 0; b < 200; ++b)
    {
        // The order is threshold, range, release, bypass. A plain array on the stack adds nothing
        // to the count.
        const float values[] = { -10.0f - (float) (b % 50), (float) (b % 80), 5.0f + (float) b, b % 50 > 40 ? 1.0f : 0.0f };
        // b stays below 200, inside the 256-sample block.
        block.setSample (0, b, 0.5f);
        engine->setSidechain (nullptr, nullptr);
        engine->process (block, values, {});
    }
    EXPECT_EQ (c.count(), 0);
}
