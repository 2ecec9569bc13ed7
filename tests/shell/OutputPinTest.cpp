// The whole processor's output, pinned bit for bit. Three sounds at three rates, four host block sizes
// and seven ways of playing are rendered through the shell and hashed. The first four ways' hashes were
// recorded from the code as it stood before any of its loops were made faster; the ducker's, the partly
// linked gate's and the moving hold's from the code as it stood before its decision was written once. A
// change as small as a glide snapping a little earlier passes every other test, so a recorded hash
// changes only in a commit that says why.
#include "DrumTake.h"
#include "engine/Drive.h"
#include "GateEngine/Engine.h"
#include "Probe.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace
{
using Sound = test::Stereo;

int samplesOf (double seconds, double rate) { return (int) std::nearbyint (seconds * rate); }

// The preview's drum loop: two bars at 104 beats per minute, hits cut at the end, scaled to a 0.7 peak.
Sound drumLoop (double rate)
{
    constexpr double twoPi = 6.283185307179586, beat = 60.0 / 104.0;
    const int length = samplesOf (8 * beat, rate);
    std::vector<double> l ((size_t) length, 0.0), r ((size_t) length, 0.0);
    cli::TakeNoise noise (7.0);
    auto next = [&noise] { return noise.next(); };
    auto add = [&] (double at, double seconds, double fadeIn, double pan, const std::function<double (double)>& voice)
    {
        const int start = samplesOf (at, rate), n = samplesOf (seconds, rate);
        const double gl = std::min (1.0, 1.0 - pan), gr = std::min (1.0, 1.0 + pan);
        for (int j = 0; j < n && start + j < length; ++j)
        {
            const double t = j / rate;
            const double v = voice (t) * (fadeIn > 0.0 ? std::min (1.0, t / fadeIn) : 1.0);
            l[(size_t) (start + j)] += v * gl;
            r[(size_t) (start + j)] += v * gr;
        }
    };
    for (double b : { 0.0, 1.5, 2.0, 4.0, 5.5, 6.0, 6.75 })
        add (b * beat, 0.6, 0.0, 0.0, [&] (double t) {
            const double cycles = 45.0 * t + 3.6 * (1.0 - std::exp (-t / 0.03));
            const double click = t < 0.004 ? 0.3 * next() : 0.0;
            return 0.95 * std::sin (twoPi * cycles) * std::exp (-t / 0.2) + click;
        });
    auto snare = [&] (double level) {
        return [&, level] (double t) {
            return level * (0.5 * next() * std::exp (-t / 0.085) + 0.4 * std::sin (twoPi * 190.0 * t) * std::exp (-t / 0.05));
        };
    };
    for (double b : { 1.0, 3.0, 5.0, 7.0 })
        add (b * beat, 0.4, 0.0, 0.1, snare (1.0));
    add (7.5 * beat, 0.3, 0.0, -0.1, snare (0.5));
    for (int h = 0; h < 16; ++h)
    {
        const double level = h % 2 != 0 ? 0.2 : 0.11;
        double last = next();
        add (h * 0.5 * beat, 0.15, 0.0, h % 2 != 0 ? 0.35 : -0.35, [&, level] (double t) mutable {
            const double v = next(), d = v - last;
            last = v;
            return level * d * std::exp (-t / 0.028);
        });
    }
    const double noteSeconds = 2.0 * beat - 0.02;
    const double notes[] = { 55.0, 55.0, 65.41, 49.0 };
    for (int k = 0; k < 4; ++k)
        add (2 * k * beat, noteSeconds, 0.006, 0.0, [f = notes[k], noteSeconds] (double t) {
            const double tone = std::sin (twoPi * f * t) + 0.3 * std::sin (2 * twoPi * f * t) + 0.12 * std::sin (3 * twoPi * f * t);
            return 0.3 * tone * (0.55 * std::exp (-t / 0.25) + 0.45) * std::min (1.0, (noteSeconds - t) / 0.02);
        });
    double most = 0.0;
    for (size_t i = 0; i < l.size(); ++i)
        most = std::max ({ most, std::abs (l[i]), std::abs (r[i]) });
    Sound s ((size_t) length);
    for (size_t i = 0; i < l.size(); ++i)
    {
        s.left[i] = (float) (l[i] * (0.7 / most));
        s.right[i] = (float) (r[i] * (0.7 / most));
    }
    return s;
}

// The preview's pink noise: 8 s, each side its own white noise through the seven-term pink filter,
// at -18 dB RMS.
Sound pinkNoise (double rate)
{
    const int n = samplesOf (8.0, rate);
    Sound s ((size_t) n);
    const uint32_t seeds[] = { 1009, 2027 };
    for (int side = 0; side < 2; ++side)
    {
        uint32_t state = seeds[side];
        std::vector<double> x ((size_t) n);
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sum = 0;
        for (auto& y : x)
        {
            state = state * 1664525u + 1013904223u;
            const double w = state / 2147483648.0 - 1.0;
            b0 = 0.99886 * b0 + w * 0.0555179;
            b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.969 * b2 + w * 0.153852;
            b3 = 0.8665 * b3 + w * 0.3104856;
            b4 = 0.55 * b4 + w * 0.5329522;
            b5 = -0.7616 * b5 - w * 0.016898;
            y = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
            b6 = w * 0.115926;
            sum += y * y;
        }
        const double k = std::pow (10.0, -18.0 / 20.0) / std::sqrt (sum / n);
        auto& out = side == 0 ? s.left : s.right;
        for (size_t i = 0; i < x.size(); ++i)
            out[i] = (float) (x[i] * k);
    }
    return s;
}

Sound drumTake (double rate)
{
    const auto t = cli::DrumTake::make (rate);
    Sound s;
    s.left = t.left;
    s.right = t.right;
    return s;
}

// A parameter move the host makes before the block that starts at or after `seconds`.
struct Move
{
    double seconds;
    const char* id;
    float value;
};

// The full engine as its own product: every setting a host parameter, the engine fading to dry itself.
qz::Config fullEngineConfig()
{
    qz::Config c;
    c.params = fxp::list();
    c.engineBypass = true;
    c.createEngine = [] { return std::make_unique<gate::Engine>(); };
    return c;
}

struct Way
{
    const char* name;
    std::function<qz::Config()> config;
    std::vector<Move> moves; // those at 0 s are set before the processor is prepared
};

const std::vector<Way>& ways()
{
    static const std::vector<Way> all = {
        { "defaults", qz::describePlugin, {} },
        // its threshold high enough that the pink noise, too, is reduced in and below the knee
        { "expander with both key filters", fullEngineConfig,
          { { 0.0, "mode", 1.0f }, { 0.0, "keyhp", 120.0f }, { 0.0, "keylp", 6000.0f }, { 0.0, "threshold", -12.0f } } },
        // the take is quiet from about 1.1 s to its kick at 1.5 s, and again before 2.4 s
        { "bypass on and off", qz::describePlugin,
          { { 1.2, "bypass", 1.0f }, { 1.4, "bypass", 0.0f }, { 2.25, "bypass", 1.0f }, { 2.3, "bypass", 0.0f } } },
        // up to -3 dB, which shuts the gate on the pink noise too
        { "threshold and range moved", qz::describePlugin,
          { { 0.7, "threshold", -40.0f }, { 0.7, "range", 20.0f }, { 1.9, "threshold", -3.0f },
            { 2.6, "range", 70.0f }, { 3.4, "threshold", -30.0f }, { 3.4, "range", 8.0f } } },
        // the ducker keyed by the sound itself: down while it is loud, up in its release
        { "duck", fullEngineConfig, { { 0.0, "mode", 2.0f }, { 0.0, "range", 18.0f }, { 0.0, "release", 90.0f } } },
        // each side decides on its own level with 40 % of the louder one's, so the sides part
        { "link at 40 %", fullEngineConfig, { { 0.0, "link", 40.0f }, { 0.0, "threshold", -30.0f } } },
        // hold long, short, then off, each while the gate is open
        { "hold moved", fullEngineConfig,
          { { 0.0, "hold", 300.0f }, { 1.3, "hold", 5.0f }, { 2.45, "hold", 1.0f }, { 3.1, "hold", 700.0f } } },
    };
    return all;
}

// 64-bit FNV-1a over the bits of every output sample, left then right.
struct Hash
{
    uint64_t h = 1469598103934665603ull;
    void add (float x)
    {
        uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        for (int b = 0; b < 4; ++b)
        {
            h ^= (bits >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
};

uint64_t render (const Way& way, const Sound& in, double rate, int block)
{
    qz::ShellProcessor p (way.config());
    size_t next = 0;
    auto moveUpTo = [&] (int sample)
    {
        for (; next < way.moves.size() && samplesOf (way.moves[next].seconds, rate) <= sample; ++next)
            test::setParam (p, way.moves[next].id, way.moves[next].value);
    };
    moveUpTo (0);
    p.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    Hash hash;
    const int length = (int) in.size();
    for (int start = 0; start < length; start += block)
    {
        moveUpTo (start);
        const int n = std::min (block, length - start);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
        std::copy_n (in.left.data() + start, n, view.getWritePointer (0));
        std::copy_n (in.right.data() + start, n, view.getWritePointer (1));
        p.processBlock (view, midi);
        for (int i = 0; i < n; ++i)
        {
            hash.add (view.getSample (0, i));
            hash.add (view.getSample (1, i));
        }
    }
    return hash.h;
}

constexpr int blocks[] = { 1, 37, 512, 4096 };

// Recorded as the file's head says: sound, way, rate, then one hash per block size.
struct Pin
{
    const char* sound;
    const char* way;
    double rate;
    uint64_t hash[std::size (blocks)];
};

const Pin pins[] = {
#include "OutputPins.inc"
};
} // namespace

TEST (OutputPin, EverySampleAsRecorded)
{
    const std::map<std::string, Sound (*) (double)> sounds = {
        { "take", drumTake }, { "loop", drumLoop }, { "pink", pinkNoise }
    };
    ASSERT_EQ (std::size (pins), sounds.size() * ways().size() * 3) << "every sound, way and rate has its row";
    std::string table;
    for (const auto& pin : pins)
    {
        const Way* way = nullptr;
        for (const auto& w : ways())
            if (std::string (w.name) == pin.way)
                way = &w;
        ASSERT_NE (way, nullptr) << pin.way;
        const auto in = sounds.at (pin.sound) (pin.rate);
        char row[400];
        int used = std::snprintf (row, sizeof row, "    { \"%s\", \"%s\", %.0f, {", pin.sound, pin.way, pin.rate);
        for (size_t b = 0; b < std::size (blocks); ++b)
        {
            const auto h = render (*way, in, pin.rate, blocks[b]);
            EXPECT_EQ (h, pin.hash[b]) << pin.sound << ", " << pin.way << ", " << pin.rate << " Hz, blocks of " << blocks[b];
            used += std::snprintf (row + used, sizeof row - (size_t) used, " 0x%016" PRIx64 "ull%s", h,
                                   b + 1 < std::size (blocks) ? "," : " } },\n");
        }
        table += row;
    }
    // the table as this code renders it, for a commit that changes the output on purpose and says why
    if (HasFailure())
        std::printf ("%s", table.c_str());
}
