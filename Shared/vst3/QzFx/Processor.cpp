// The effect frame. Short names: p the block's settings, fs the sample rate, n a sub-block's length
// (at most subBlock), lat the delay in samples the engine reports and the dry path applies; inL and
// inR the cleaned input, dryL and dryR the untouched input lined up with the engine's output; w the
// wet share, G the output gain with bypass folded in, S the latency fade after shaping; m what moves
// across a sub-block (mix, gain, bypass and the fade as ramps), a and b the gain and the bypass at one
// sample; g0 and g1 the latency fade at a sub-block's start and end.
#include "Processor.h"
#include "Pair.h"
#include "Ring.h"
#include "Units.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qz::fx
{
using namespace pairs;
Processor::Processor (int settingCount_, int mixIndex_, int outIndex_, int bypassIndex_, double mixOverride_)
    : mixOverride (mixOverride_),
      settingCount (settingCount_), mixIndex (mixIndex_), outIndex (outIndex_), bypassIndex (bypassIndex_),
      lastSeen ((size_t) settingCount_, 0.0f), working ((size_t) settingCount_, 0.0f)
{
}

void Processor::prepare (double sampleRate, int, int)
{
    fs = sampleRate;
    reportedRate.store (sampleRate);
    ready = started = false;
    mix.jumpTo (1.0);
    gain.jumpTo (1.0);
    bypass.jumpTo (0.0);
    gate = 1.0;
    lat = 0;
    wait = dpos = 0;
    peakIn = peakOut = 0.0;
    gainMemo.known = glideMemo.known = false;
    dryRingL.assign ((size_t) dryLength, 0.0f);
    dryRingR.assign ((size_t) dryLength, 0.0f);
    dryClear = true;
    std::fill (working.begin(), working.end(), 0.0f);
    p = working.data();
    start();
    reset();
    publishedLatency.store (0);
    busySeconds = spanSeconds = 0.0;
}

double Processor::mixTarget() const
{
    if (mixOverride >= 0.0)
        return mixOverride / 100.0;
    return (mixIndex >= 0 ? (double) p[mixIndex] : 100.0) / 100.0;
}

double Processor::gainTarget()
{
    const double setting = outIndex >= 0 ? p[outIndex] : 0.0f;
    return gainMemo ({ setting }, [setting] { return std::pow (10.0, setting / 20.0); });
}

double Processor::bypassTarget() const
{
    return bypassIndex >= 0 && p[bypassIndex] > 0.5f ? 1.0 : 0.0;
}

void Processor::clearDry()
{
    if (dryClear)
        return; // nothing written since they were last emptied: the first delay after prepare, say
    std::fill (dryRingL.begin(), dryRingL.end(), 0.0f);
    std::fill (dryRingR.begin(), dryRingR.end(), 0.0f);
    dryClear = true;
}

int Processor::clampedLatency()
{
    return std::clamp (latencyFor(), 0, maxLatency);
}

void Processor::process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& song)
{
    const int channels = buffer.getNumChannels();
    const int total = buffer.getNumSamples();
    if (channels <= 0 || total <= 0)
        return;

    const auto ticks0 = juce::Time::getHighResolutionTicks();
    host = song;
    float* left = buffer.getWritePointer (0); // every sample of the first two channels is written
    float* right = channels >= 2 ? buffer.getWritePointer (1) : nullptr;

    std::copy (values, values + settingCount, working.begin());
    p = working.data();
    if (ready)
    {
        if (std::memcmp (working.data(), lastSeen.data(), working.size() * sizeof (float)) != 0)
        {
            std::copy (working.begin(), working.end(), lastSeen.begin());
            changed();
        }
    }
    else
    {
        // the first block after prepare starts at its settings, without gliding in
        mix.jumpTo (mixTarget());
        gain.jumpTo (gainTarget());
        bypass.jumpTo (bypassTarget());
        ready = true;
        std::copy (working.begin(), working.end(), lastSeen.begin());
        changed();
    }

    for (int offset = 0; offset < total; offset += subBlock)
    {
        const int n = std::min (subBlock, total - offset);
        renderSubBlock (left + offset, right != nullptr ? right + offset : nullptr, n, offset);
        if (host.playing && host.hasPosition)
            host.ppq += n / fs * host.bpm / 60.0;
    }
    sideInL = sideInR = nullptr; // the side chain handed in applies to this block only

    const auto ticks1 = juce::Time::getHighResolutionTicks();
    busySeconds += juce::Time::highResolutionTicksToSeconds (ticks1 - ticks0);
    spanSeconds += total / fs;
    if (spanSeconds >= 1.0)
    {
        load.store ((float) (busySeconds / spanSeconds));
        busySeconds = spanSeconds = 0.0;
    }
}

// One sub-block through the frame, stage by stage: the side chain in, the input cleaned, the fade that
// hides a change of delay, the untouched input lined up, the engine, the output glides, the output, a
// broken engine silenced and restarted, the meters.
void Processor::renderSubBlock (float* left, float* right, int n, int offset)
{
    takeSidechain (offset, n);
    double inL[subBlock], inR[subBlock];
    cleanInput (left, right, inL, inR, n);
    const Ramp fade = latencyFade (n);
    alignDry (inL, inR, n);
    run (inL, inR, n);
    const auto k = glideMemo ({ (double) n }, [&] { return glideFactor (n, fs, glideSeconds); });
    const Moves moves { mix.toward (mixTarget(), k), gain.toward (gainTarget(), k), bypass.toward (bypassTarget(), k), fade };
    if (! writeOutput (left, right, inL, inR, n, moves))
        restartBroken();
    keepMeters();
    after (left, right != nullptr ? right : left, n);
    reportBlocks.fetch_add (1, std::memory_order_relaxed);
    reportSamples.fetch_add (n, std::memory_order_relaxed);
}

// The side chain handed in with this block, cleaned as the input is; zeros when there is none.
void Processor::takeSidechain (int offset, int n)
{
    hasSide = sideInL != nullptr;
    if (hasSide)
    {
        for (int i = 0; i < n; ++i)
        {
            sideL[(size_t) i] = clean (sideInL[offset + i]);
            sideR[(size_t) i] = clean (sideInR[offset + i]);
        }
        sideClear = false;
    }
    else if (! sideClear)
    {
        sideL.fill (0.0);
        sideR.fill (0.0);
        sideClear = true;
    }
}

// The input as the engine sees it (clean), a mono input on both sides; its peak goes to the meter.
void Processor::cleanInput (const float* left, const float* right, double* inL, double* inR, int n)
{
    auto cleanOf = [this] (const float* x, double* out, int count)
    {
        if (! plain)
            return cleanRun (x, out, count);
        double peak = 0.0;
        for (int i = 0; i < count; ++i)
        {
            out[i] = clean (x[i]);
            peak = std::max (peak, std::abs (out[i]));
        }
        return peak;
    };
    peakIn = std::max (peakIn, cleanOf (left, inL, n));
    if (right != nullptr)
        peakIn = std::max (peakIn, cleanOf (right, inR, n));
    else
        std::copy_n (inL, n, inR);
}

// A change of delay fades the output down, switches, waits until sound has come back through the
// emptied delay, then fades up. The first sub-block after prepare takes its delay at once. Says where the
// fade is at the sub-block's start and at its end, before it is shaped.
Ramp Processor::latencyFade (int n)
{
    const int want = clampedLatency();
    const double fadeStep = n / (fs * latencyFadeSeconds);
    const double g0 = gate;
    bool waiting = false;
    if (wait > 0)
    {
        wait -= n;
        waiting = wait > 0;
    }
    double g1;
    if (want == lat)
        g1 = waiting ? std::max (0.0, g0 - fadeStep) : std::min (1.0, g0 + fadeStep);
    else if (started && g0 != 0.0)
        g1 = std::max (0.0, g0 - fadeStep);
    else
    {
        lat = want;
        publishedLatency.store (want);
        wait = started ? want : 0;
        reset();
        clearDry();
        g1 = started ? 0.0 : 1.0;
    }
    gate = g1;
    started = true;
    return { g0, g1 };
}

namespace
{
    // smooth step: no corner where the fade starts or ends, so no click
    double shape (double s) { return (3.0 - 2.0 * s) * s * s; }

    // The output of one sample, or of two at once: the untouched input blended toward the engine's by
    // the wet share w, times the output gain G and the latency fade S.
    template <typename Sample>
    Sample outputOf (Sample dry, Sample wet, Sample w, Sample G, Sample S)
    {
        return (dry + w * (wet - dry)) * G * S;
    }
} // namespace

// The output: the same factors for every sample where nothing moves, each sample's own where something
// does. False when a sample was out of bounds: it is written as silence, and the engine must restart.
bool Processor::writeOutput (float* left, float* right, const double* inL, const double* inR, int n, const Moves& m)
{
    const bool still = ! (m.mix.moving() || m.gain.moving() || m.bypass.moving() || m.fade.moving());
    if (still && ! plain)
    {
        // a broken sample is rare, so the whole sub-block is written at once, and written again sample
        // by sample if one was
        const double b = m.bypass.from;
        const double w = m.mix.from * (1.0 - b), G = m.gain.from + b * (1.0 - m.gain.from), S = shape (m.fade.from);
        if (steadyOutput (left, right, inL, inR, n, w, G, S))
            return true;
    }
    bool good = true;
    for (int i = 0; i < n; ++i)
    {
        const double t = (double) (i + 1) / n;
        const double b = m.bypass.at (t);
        const double w = m.mix.at (t) * (1.0 - b); // wet share
        const double a = m.gain.at (t);            // output gain
        const double G = a + b * (1.0 - a);        // bypass also fades the output gain out
        const double S = shape (m.fade.at (t));    // the latency fade
        double l = outputOf (dryL[(size_t) i], inL[i], w, G, S);
        double r = outputOf (dryR[(size_t) i], inR[i], w, G, S);
        if (! (std::abs (l) < outputLimit && std::abs (r) < outputLimit))
        {
            l = r = 0.0;
            good = false;
        }
        left[i] = (float) l;
        if (right != nullptr)
            right[i] = (float) r;
        peakOut = std::max ({ peakOut, std::abs (l), std::abs (r) });
    }
    return good;
}

// An engine that put out something out of bounds starts again from silence, as do the glides it broke.
void Processor::restartBroken()
{
    reset();
    clearDry();
    for (auto [glide, rest] : { std::pair { &mix, 1.0 }, std::pair { &gain, 1.0 }, std::pair { &bypass, 0.0 } })
        if (! std::isfinite (glide->value()))
            glide->jumpTo (rest);
}

// The sub-block's peaks, raised into what the next report takes.
void Processor::keepMeters()
{
    if ((float) peakIn > inPkHold.load (std::memory_order_relaxed))
        inPkHold.store ((float) peakIn, std::memory_order_relaxed);
    if ((float) peakOut > outPkHold.load (std::memory_order_relaxed))
        outPkHold.store ((float) peakOut, std::memory_order_relaxed);
    peakIn = peakOut = 0.0;
}

// The untouched input lined up with the engine's output. Every write comes before every read, as it must
// when the delay is shorter than the sub-block; a read never meets a position written later in the same
// sub-block, since the delay is at most the ring's length less 4096.
void Processor::alignDry (const double* inL, const double* inR, int n)
{
    dryClear = false;
    if (plain)
    {
        for (int i = 0; i < n; ++i)
        {
            dryRingL[(size_t) ((dpos + i) & dryMask)] = (float) inL[i];
            dryRingR[(size_t) ((dpos + i) & dryMask)] = (float) inR[i];
        }
        for (int i = 0; i < n; ++i)
        {
            dryL[(size_t) i] = dryRingL[(size_t) ((dpos - lat + i) & dryMask)];
            dryR[(size_t) i] = dryRingR[(size_t) ((dpos - lat + i) & dryMask)];
        }
        dpos = (dpos + n) & dryMask;
        return;
    }
    walkRing (dpos, n, dryLength, [&] (int at, int done, int length)
    {
        float* ringL = dryRingL.data() + at;
        float* ringR = dryRingR.data() + at;
        inPairs (length, [&] (int k)
        {
            store (ringL + k, pairAt (inL + done + k));
            store (ringR + k, pairAt (inR + done + k));
        }, [&] (int k)
        {
            ringL[k] = (float) inL[done + k];
            ringR[k] = (float) inR[done + k];
        });
    });
    walkRing ((dpos - lat) & dryMask, n, dryLength, [&] (int at, int done, int length)
    {
        const float* ringL = dryRingL.data() + at;
        const float* ringR = dryRingR.data() + at;
        inPairs (length, [&] (int k)
        {
            store (dryL.data() + done + k, pairAt (ringL + k));
            store (dryR.data() + done + k, pairAt (ringR + k));
        }, [&] (int k)
        {
            dryL[(size_t) (done + k)] = ringL[k];
            dryR[(size_t) (done + k)] = ringR[k];
        });
    });
    dpos = (dpos + n) & dryMask;
}

// The output of a stereo sub-block in which nothing moves, two samples at a time. False, with the block
// to be written again sample by sample, for a mono block (whose right side is measured but not written)
// and when a sample is out of bounds. Factors that are all exactly 1 (full mix, unity gain, no bypass,
// no fade) are left out: multiplying by 1 changes no bit. The blend itself stays, as d + (x - d): in
// floating point that is not always x, and the bits must be those every other sub-block gives.
bool Processor::steadyOutput (float* left, float* right, const double* inL, const double* inR, int n,
                              double w, double G, double S)
{
    if (right == nullptr)
        return false;
    const double* dl = dryL.data();
    const double* dr = dryR.data();
    Pair good = mask (PairMask { -1, -1 }), peaks = pairOf (0.0);
    auto twoAtATime = [&] (auto blend)
    {
        inPairs (n, [&] (int i)
        {
            const Pair l = blend (pairAt (dl + i), pairAt (inL + i));
            const Pair r = blend (pairAt (dr + i), pairAt (inR + i));
            const Pair ml = magnitude (l), mr = magnitude (r);
            good = both (good, both (below (ml, outputLimit), below (mr, outputLimit))); // NaN is not below
            peaks = maxOf (peaks, maxOf (ml, mr));
            store (left + i, l);
            store (right + i, r);
        }, [&] (int i) // an odd sub-block's last sample
        {
            const double l = outputOf (dl[i], inL[i], w, G, S);
            const double r = outputOf (dr[i], inR[i], w, G, S);
            const Pair m = magnitude (Pair { l, r });
            good = both (good, below (m, outputLimit));
            peaks = maxOf (peaks, m);
            left[i] = (float) l;
            right[i] = (float) r;
        });
    };
    if (w == 1.0 && G == 1.0 && S == 1.0)
        twoAtATime ([] (Pair d, Pair x) { return d + (x - d); });
    else
    {
        const Pair wv = pairOf (w), Gv = pairOf (G), Sv = pairOf (S);
        twoAtATime ([&] (Pair d, Pair x) { return outputOf (d, x, wv, Gv, Sv); });
    }
    if (! allSet (good))
        return false;
    peakOut = std::max ({ peakOut, peaks[0], peaks[1] }); // every sample finite here: the largest in any order
    return true;
}

double Processor::cleanRun (const float* x, double* out, int n)
{
    Pair peaks = pairOf (0.0);
    double last = 0.0;
    inPairs (n, [&] (int i)
    {
        const Pair d = pairAt (x + i);
        const Pair held = minOf (pairOf (inputLimit), maxOf (pairOf (-inputLimit), d));
        const Pair kept = either (atLeast (d, smallest), atMost (d, -smallest)); // |d| >= smallest, never NaN
        const Pair c = both (kept, held); // the held value where kept, +0 elsewhere
        peaks = maxOf (peaks, magnitude (c));
        store (out + i, c);
    }, [&] (int i)
    {
        out[i] = clean (x[i]);
        last = std::abs (out[i]);
    });
    return std::max (std::max (peaks[0], peaks[1]), last);
}

int Processor::latencyHint (const float* values)
{
    std::copy (values, values + settingCount, working.begin());
    p = working.data();
    changed();
    const int r = clampedLatency();
    std::fill (working.begin(), working.end(), 0.0f);
    publishedLatency.store (r);
    return r;
}

int Processor::latencySamples() const
{
    return publishedLatency.load();
}

void Processor::report (juce::DynamicObject& out)
{
    out.setProperty ("type", "meter");
    out.setProperty ("inPk", (double) inPkHold.exchange (0.0f));
    out.setProperty ("outPk", (double) outPkHold.exchange (0.0f));
    out.setProperty ("latency", publishedLatency.load());
    out.setProperty ("load", (double) load.load());
    out.setProperty ("overruns", 0);
    out.setProperty ("sr", reportedRate.load());
    out.setProperty ("live", reportBlocks.exchange (0) > 0);
    out.setProperty ("span", reportSamples.exchange (0));
    extra (out);
}

void Processor::setSidechain (const float* left, const float* right)
{
    sideInL = left;
    sideInR = right != nullptr ? right : left;
}

void Processor::message (const juce::var& msg)
{
    const auto type = msg.getProperty ("type", juce::var()).toString();
    if (type == "set")
        faceSetting (msg.getProperty ("k", juce::var()).toString(), msg.getProperty ("v", juce::var()));
    else
        other (msg);
}
} // namespace qz::fx
