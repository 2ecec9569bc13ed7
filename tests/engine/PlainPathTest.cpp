// The engine's shortcuts held to its plain path, bit for bit. The plain path takes every sample the long
// way (takePlainPath): no resting gate, no sides worked out once for both, no loops two samples at a
// time, no steady sub-block in the frame. Two engines, one on each path, hear the same sound in the same
// host blocks with the same settings moving at the same moments; every output sample, every report and
// the state tests can see must agree exactly. The settings, blocks and moves are drawn at random from
// fixed seeds, so a failure is the same on every run.
#include "GateEngine/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
enum class Sound { silence, noise, hits, steady, wandering };

struct Case
{
    const char* name;
    float mode;     // 0 gate, 1 expander, 2 duck
    float link;     // %; below 0: drawn at random between 1 and 99
    Sound sound;
    bool moves;     // the settings move between host blocks
    bool sideChain; // the key from a side chain (Ext key on)
};

const Case cases[] = {
    { "gate, linked, hits", 0, 100, Sound::hits, false, false },
    { "gate, unlinked, hits", 0, 0, Sound::hits, false, false },
    { "gate, partly linked, hits", 0, -1, Sound::hits, false, false },
    { "gate, linked, hits, settings moving", 0, 100, Sound::hits, true, false },
    { "gate, partly linked, noise, settings moving", 0, -1, Sound::noise, true, false },
    { "gate, silence, settings moving", 0, 100, Sound::silence, true, false },
    { "gate, a steady tone, settings moving", 0, 100, Sound::steady, true, false },
    { "expander, linked, hits", 1, 100, Sound::hits, false, false },
    { "expander, partly linked, hits, settings moving", 1, -1, Sound::hits, true, false },
    { "duck, linked, hits", 2, 100, Sound::hits, false, false },
    { "duck, unlinked, noise, settings moving", 2, 0, Sound::noise, true, false },
    { "duck, partly linked, hits, settings moving", 2, -1, Sound::hits, true, false },
    { "gate keyed by a side chain, settings moving", 0, -1, Sound::hits, true, true },
    { "gate, linked, a level wandering through the thresholds", 0, 100, Sound::wandering, false, false },
    { "gate, partly linked, a level wandering, settings moving", 0, -1, Sound::wandering, true, false },
    { "expander, unlinked, a level wandering", 1, 0, Sound::wandering, false, false },
    { "duck, linked, a level wandering", 2, 100, Sound::wandering, false, false },
};

using Random = std::mt19937;

double uniform (Random& r, double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (r); }
bool chance (Random& r, double p) { return uniform (r, 0.0, 1.0) < p; }

// A stereo sound of the kind the case asks for. Hits: bursts of decaying noise at levels and on sides
// of their own, with gaps of silence (where the gate rests) and of low noise between.
struct Signal
{
    std::vector<float> left, right;
};

Signal make (Sound kind, size_t n, Random& r)
{
    Signal s { std::vector<float> (n, 0.0f), std::vector<float> (n, 0.0f) };
    std::normal_distribution<double> white (0.0, 1.0);
    switch (kind)
    {
        case Sound::silence:
            break;
        case Sound::noise:
        {
            const double l = uniform (r, 0.001, 0.3), rr = uniform (r, 0.001, 0.3);
            for (size_t i = 0; i < n; ++i)
            {
                s.left[i] = (float) (l * white (r));
                s.right[i] = (float) (rr * white (r));
            }
            break;
        }
        case Sound::steady:
        {
            const double level = uniform (r, 0.01, 0.5), hz = uniform (r, 50.0, 4000.0);
            for (size_t i = 0; i < n; ++i)
                s.left[i] = s.right[i] = (float) (level * std::sin (6.283185307179586 * hz * (double) i / 48000.0));
            break;
        }
        case Sound::wandering:
        {
            // noise whose level walks in dB between -70 and 0, each side a little apart: the detector
            // crosses the opening and closing levels again and again, at every point of a sub-block
            double db = -30.0, apart = 0.0;
            for (size_t i = 0; i < n; ++i)
            {
                db = std::clamp (db + 0.05 * white (r), -70.0, 0.0);
                apart = std::clamp (apart + 0.01 * white (r), -6.0, 6.0);
                s.left[i] = (float) (std::pow (10.0, (db + apart) / 20.0) * white (r));
                s.right[i] = (float) (std::pow (10.0, (db - apart) / 20.0) * white (r));
            }
            break;
        }
        case Sound::hits:
            for (size_t at = 0; at < n;)
            {
                const size_t length = (size_t) uniform (r, 200.0, 12000.0);
                const size_t gap = (size_t) uniform (r, 0.0, 20000.0);
                const double l = chance (r, 0.8) ? uniform (r, 0.01, 1.0) : 0.0;
                const double rr = chance (r, 0.8) ? uniform (r, 0.01, 1.0) : 0.0;
                const double decay = uniform (r, 0.9990, 0.99995), floorNoise = chance (r, 0.5) ? 0.002 : 0.0;
                double e = 1.0;
                for (size_t i = 0; i < length && at < n; ++i, ++at, e *= decay)
                {
                    s.left[at] = (float) (l * e * white (r));
                    s.right[at] = (float) (rr * e * white (r));
                }
                for (size_t i = 0; i < gap && at < n; ++i, ++at)
                {
                    s.left[at] = (float) (floorNoise * white (r));
                    s.right[at] = (float) (floorNoise * white (r));
                }
            }
            break;
    }
    return s;
}

std::vector<float> defaults()
{
    std::vector<float> v;
    for (const auto& s : fxp::list())
        v.push_back (s.defaultValue);
    return v;
}

// One setting drawn anew within its range; the key filters often at their off ends, Listen rarely on.
void draw (std::vector<float>& v, int index, Random& r, const Case& c)
{
    auto set = [&] (double lo, double hi) { v[(size_t) index] = (float) uniform (r, lo, hi); };
    switch (index)
    {
        case fxp::threshold: set (-60.0, -5.0); break;
        case fxp::range: set (0.0, 80.0); break;
        case fxp::attack: set (0.01, 30.0); break;
        case fxp::hold: v[(size_t) index] = chance (r, 0.2) ? 1.0f : (float) uniform (r, 1.0, 400.0); break;
        case fxp::release: set (5.0, 800.0); break;
        case fxp::hyst: set (0.0, 12.0); break;
        case fxp::mix: v[(size_t) index] = chance (r, 0.6) ? 100.0f : (float) uniform (r, 0.0, 100.0); break;
        case fxp::out: v[(size_t) index] = chance (r, 0.6) ? 0.0f : (float) uniform (r, -24.0, 24.0); break;
        case fxp::ratio: set (1.1, 10.0); break;
        case fxp::knee: set (0.0, 24.0); break;
        case fxp::look: v[(size_t) index] = chance (r, 0.3) ? 0.0f : (float) uniform (r, 0.0, 10.0); break;
        case fxp::keyhp: v[(size_t) index] = chance (r, 0.5) ? 20.0f : (float) uniform (r, 20.0, 2000.0); break;
        case fxp::keylp: v[(size_t) index] = chance (r, 0.5) ? 20000.0f : (float) uniform (r, 500.0, 20000.0); break;
        case fxp::link: v[(size_t) index] = c.link >= 0.0f ? c.link : (float) uniform (r, 1.0, 99.0); break;
        case fxp::listen: v[(size_t) index] = chance (r, 0.05) ? 1.0f : 0.0f; break;
        case fxp::bypass: v[(size_t) index] = chance (r, 0.15) ? 1.0f : 0.0f; break;
        default: break; // mode and ext: the case's
    }
}

std::vector<float> settingsFor (const Case& c, Random& r)
{
    auto v = defaults();
    for (int i = 0; i < fxp::count; ++i)
        draw (v, i, r, c);
    v[fxp::bypass] = 0.0f;
    v[fxp::listen] = 0.0f;
    v[fxp::mode] = c.mode;
    v[fxp::ext] = c.sideChain ? 1.0f : 0.0f;
    return v;
}

// Host block sizes: the odd, the sub-block's own, and large ones, each run of blocks one size
int blockSize (Random& r)
{
    const int sizes[] = { 1, 2, 3, 37, 127, 128, 129, 256, 500, 1024, 2048 };
    return sizes[std::uniform_int_distribution<int> (0, (int) std::size (sizes) - 1) (r)];
}

void expectSameReports (qz::fx::Processor& fast, qz::fx::Processor& plain, size_t at)
{
    juce::DynamicObject a, b;
    fast.report (a);
    plain.report (b);
    const auto& pa = a.getProperties();
    const auto& pb = b.getProperties();
    ASSERT_EQ (pa.size(), pb.size()) << "the reports after the block at " << at;
    for (int k = 0; k < pa.size(); ++k)
    {
        const auto name = pa.getName (k).toString();
        ASSERT_EQ (name, pb.getName (k).toString());
        if (name == "load") // the time the block took
            continue;
        ASSERT_EQ ((double) pa.getValueAt (k), (double) pb.getValueAt (k)) << name << " after the block at " << at;
    }
}

void expectSameView (const gate::Engine& fast, const gate::Engine& plain, size_t at)
{
    const auto a = fast.view(), b = plain.view();
    for (int side = 0; side < 2; ++side)
    {
        ASSERT_EQ (a.gain[side], b.gain[side]) << "side " << side << "'s gain after the block at " << at;
        ASSERT_EQ (a.on[side], b.on[side]) << "side " << side << "'s decision after the block at " << at;
        ASSERT_EQ (a.hold[side], b.hold[side]) << "side " << side << "'s hold after the block at " << at;
    }
    ASSERT_EQ (a.settle, b.settle) << "after the block at " << at;
    ASSERT_EQ (a.holdN, b.holdN) << "after the block at " << at;
    ASSERT_EQ (a.rng, b.rng) << "after the block at " << at;
}

// The two paths through one drawn session: the first sample where the bits part fails it.
void compare (const Case& c, unsigned seed)
{
    Random r (seed);
    constexpr double rate = 48000.0;
    const size_t length = (size_t) (3.0 * rate);
    const auto in = make (c.sound, length, r);
    const auto key = make (Sound::hits, length, r);
    auto v = settingsFor (c, r);

    gate::Engine fast, plain;
    plain.takePlainPath (true);
    for (auto* e : { &fast, &plain })
    {
        e->prepare (rate, 2048, 2);
        e->latencyHint (v.data());
    }
    const int movable[] = { fxp::threshold, fxp::range, fxp::attack, fxp::hold, fxp::release, fxp::hyst,
                            fxp::mix, fxp::out, fxp::ratio, fxp::knee, fxp::look, fxp::keyhp,
                            fxp::keylp, fxp::link, fxp::listen, fxp::bypass };
    juce::AudioBuffer<float> a (2, 2048), b (2, 2048);
    int block = blockSize (r), left = 0;
    for (size_t at = 0; at < length;)
    {
        if (left-- <= 0)
        {
            block = blockSize (r);
            left = std::uniform_int_distribution<int> (1, block == 1 ? 4000 : 40) (r);
        }
        if (c.moves && chance (r, block >= 128 ? 0.1 : 0.002))
        {
            const int index = movable[std::uniform_int_distribution<int> (0, (int) std::size (movable) - 1) (r)];
            draw (v, index, r, c);
        }
        const int n = (int) std::min ((size_t) block, length - at);
        juce::AudioBuffer<float> va (a.getArrayOfWritePointers(), 2, n), vb (b.getArrayOfWritePointers(), 2, n);
        for (auto* buffer : { &va, &vb })
        {
            std::copy_n (in.left.data() + at, n, buffer->getWritePointer (0));
            std::copy_n (in.right.data() + at, n, buffer->getWritePointer (1));
        }
        const float* sideL = c.sideChain ? key.left.data() + at : nullptr;
        const float* sideR = c.sideChain ? key.right.data() + at : nullptr;
        fast.setSidechain (sideL, sideR);
        plain.setSidechain (sideL, sideR);
        fast.process (va, v.data(), {});
        plain.process (vb, v.data(), {});
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (std::memcmp (va.getReadPointer (ch), vb.getReadPointer (ch), sizeof (float) * (size_t) n), 0)
                << "channel " << ch << " of the block of " << n << " at " << at;
        expectSameView (fast, plain, at);
        expectSameReports (fast, plain, at);
        at += (size_t) n;
    }
}
} // namespace

TEST (PlainPath, EveryShortcutGivesThePlainPathsBits)
{
    for (const auto& c : cases)
        for (unsigned seed = 1; seed <= 4; ++seed)
        {
            SCOPED_TRACE (testing::Message() << c.name << ", seed " << seed);
            compare (c, seed * 7919u + (unsigned) (&c - cases));
            if (HasFatalFailure())
                return;
        }
}
