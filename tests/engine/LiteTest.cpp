/*
 * Checks the small gate that is driven by four values instead of eighteen. A qz::Lite table copies
 * its defaults and then runs its links, which write the short values into the full array that
 * gate::Engine reads. The tests cover that translation, then the engine's latency, state and
 * bypass, and finally compare its output with a full engine fed the translated values.
 */
#include "Drive.h"
#include "GateEngine/Engine.h"
#include "GateLite/GateLite.h"
#include "QzShell/LiteEngine.h"

#include <gtest/gtest.h>

using test::Stereo;

namespace
{
std::vector<float> translate (const qz::Lite& lite, std::vector<float> shortValues)
{
    // translate writes through a bare pointer, so the target must already have the length of the
    // defaults.
    std::vector<float> full (lite.defaults.size());
    lite.translate (shortValues.data(), full.data());
    return full;
}
} // namespace

TEST (LiteTable, ShortValuesLandInTheFullArray)
{
    const auto lite = qz::gateLiteTable();
    // The four short values land at indices 0, 1, 4 and 17; the other fourteen keep the table's
    // defaults.
    EXPECT_EQ (translate (lite, { -40, 20, 500, 0 }),
               (std::vector<float> { -40, 20, 0.1f, 60, 500, 4, 100, 0, 2, 6, 2, 20, 20000, 100, 0, 0, 0, 0 }));
    auto withBypass = translate (lite, { -26, 40, 180, 1 });
    EXPECT_EQ (withBypass[fxp::bypass], 1.0f);
    // The first three short values equal the parameter defaults, so once bypass is cleared the
    // whole array must match fxp::list(). This catches the two sets of defaults drifting apart.
    withBypass[fxp::bypass] = 0.0f;
    std::vector<float> defaults;
    for (const auto& s : fxp::list())
        defaults.push_back (s.defaultValue);
    EXPECT_EQ (withBypass, defaults);
}

TEST (LiteTable, LinksRunInOrderAndCopiesAreIndependent)
{
    qz::Lite lite;
    lite.defaults = { 1, 2, 3 };
    // With 7 and 8 as input, the first link puts 7 at index 2, then the second replaces it with 80
    // and sets index 0 to -8. Index 1 keeps its default 2.
    lite.link (0, 2).link (1, [] (float v, float* f) { f[2] = v * 10; f[0] = -v; });
    EXPECT_EQ (translate (lite, { 7, 8 }), (std::vector<float> { -8, 2, 80 })) << "a later link overrides";
    auto copy = lite;
    copy.link (0, 1);
    EXPECT_EQ (lite.links.size(), 2u);
    EXPECT_EQ (translate (copy, { 7, 8 }), (std::vector<float> { -8, 7, 80 }));
}

TEST (LiteEngine, LatencyTailAndState)
{
    auto engine = qz::createGateLiteEngine();
    // The lookahead default is 2 ms: 88.2 samples at 44100, reported as 88, and 96 at 48000. The
    // values below switch bypass on, which must not change the latency.
    for (const auto& [rate, latency] : { std::pair { 44100.0, 88 }, std::pair { 48000.0, 96 } })
    {
        engine->prepare (rate, 512, 2);
        const std::vector<float> values { -60, 80, 4000, 1 };
        EXPECT_EQ (engine->latencyHint (values.data()), latency);
        test::drive (*engine, Stereo (1024), 512, values);
        EXPECT_EQ (engine->latencySamples(), latency);
        EXPECT_EQ (engine->tailSeconds (values.data()), 0.0);
    }
    EXPECT_EQ (engine->saveState(), "");
    engine->restoreState ("anything");
    EXPECT_EQ (engine->saveState(), "");
    const std::vector<float> values { -26, 40, 180, 0 };
    engine->idle (values.data());
}

TEST (LiteEngine, SoundsLikeTheFullEngineWithTheTable)
{
    // The level changes every 4800 samples, or 100 ms, between about -48 dB and -6 dB. That lies
    // on both sides of the -30 threshold, so the gate has to open and close.
    const auto in = Stereo::of (48000, [] (size_t i) {
        return (i / 4800) % 2 ? test::sine (i, 220.0, 48000.0, 0.5) : test::sine (i, 220.0, 48000.0, 0.004);
    });
    const std::vector<float> shortValues { -30, 30, 120, 0 };
    auto lite = qz::createGateLiteEngine();
    lite->prepare (48000.0, 300, 2);
    const auto a = test::drive (*lite, in, 300, shortValues);

    gate::Engine full;
    full.prepare (48000.0, 300, 2);
    const auto b = test::drive (full, in, 300, translate (qz::gateLiteTable(), shortValues));
    // Exact equality is possible because both engines get the same rate, block size, input and
    // settings.
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);

    juce::DynamicObject report;
    lite->report (report);
    for (const char* key : { "type", "inPk", "outPk", "latency", "load", "overruns", "sr", "live", "span", "red",
                             "redMin", "key", "open", "flips", "ext" })
        EXPECT_TRUE (report.hasProperty (key)) << key;
}

TEST (LiteEngine, BypassGlidesToTheDelayedInput)
{
    auto engine = qz::createGateLiteEngine();
    engine->prepare (48000.0, 512, 2);
    // The input peaks near -60 dB, far below the threshold of -26, so a working gate would cut it
    // and only bypass can let it through unchanged.
    const auto in = Stereo::of (4800, [] (size_t i) { return test::sine (i, 100.0, 48000.0, 0.001); });
    const auto out = test::drive (*engine, in, 512, { -26, 40, 180, 1 });
    for (size_t i = 96 + 192; i < in.size(); ++i) // after the delay and the wake fade
        ASSERT_FLOAT_EQ (out.left[i], in.left[i - 96]) << i;
}
