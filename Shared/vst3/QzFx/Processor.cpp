#include "Processor.h"
#include "Pair.h"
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
    mix = gain = 1.0;
    byp = 0.0;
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
        mix = mixTarget();
        gain = gainTarget();
        byp = bypassTarget();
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

void Processor::renderSubBlock (float* left, float* right, int n, int offset)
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

    double inL[subBlock], inR[subBlock];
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

    // A change of delay fades the output down, switches, waits until sound has come back through
    // the emptied delay, then fades up. The first sub-block after prepare takes its delay at once.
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

    alignDry (inL, inR, n);

    run (inL, inR, n);

    const double k = glideMemo ({ (double) n }, [&] { return glideFactor (n, fs, glideSeconds); });
    auto glide = [k] (double& value, double target)
    {
        const double old = value;
        double next = old + (target - old) * k;
        if (std::abs (target - next) < glideSnap)
            next = target;
        value = next;
        return old;
    };
    const double m0 = glide (mix, mixTarget()), m1 = mix;
    const double a0 = glide (gain, gainTarget()), a1 = gain;
    const double b0 = glide (byp, bypassTarget()), b1 = byp;

    bool broken = false;
    auto output = [&] (int i, double w, double G, double S)
    {
        double l = (dryL[(size_t) i] + w * (inL[i] - dryL[(size_t) i])) * G * S;
        double r = (dryR[(size_t) i] + w * (inR[i] - dryR[(size_t) i])) * G * S;
        if (! (std::abs (l) < outputLimit && std::abs (r) < outputLimit))
        {
            l = r = 0.0;
            broken = true;
        }
        left[i] = (float) l;
        if (right != nullptr)
            right[i] = (float) r;
        peakOut = std::max ({ peakOut, std::abs (l), std::abs (r) });
    };
    auto shape = [] (double s) { return (3.0 - 2.0 * s) * s * s; }; // smooth step: no corner, so no click
    if (! plain && m0 == m1 && a0 == a1 && b0 == b1 && g0 == g1)
    {
        // nothing moves in this sub-block: the same factors for every sample; a broken sample is rare,
        // so the whole sub-block is written at once and written again, sample by sample, if one was
        const double w = m0 * (1.0 - b0), G = a0 + b0 * (1.0 - a0), S = shape (g0);
        if (! steadyOutput (left, right, inL, inR, n, w, G, S))
            for (int i = 0; i < n; ++i)
                output (i, w, G, S);
    }
    else
    {
        for (int i = 0; i < n; ++i)
        {
            const double t = (double) (i + 1) / n;
            const double b = b0 + (b1 - b0) * t;
            const double w = (m0 + (m1 - m0) * t) * (1.0 - b); // wet share
            const double a = a0 + (a1 - a0) * t;                // output gain
            const double G = a + b * (1.0 - a);                 // bypass also fades the output gain out
            output (i, w, G, shape (g0 + (g1 - g0) * t));
        }
    }

    if (broken)
    {
        reset();
        clearDry();
        if (! std::isfinite (mix))
            mix = 1.0;
        if (! std::isfinite (gain))
            gain = 1.0;
        if (! std::isfinite (byp))
            byp = 0.0;
    }

    if ((float) peakIn > inPkHold.load (std::memory_order_relaxed))
        inPkHold.store ((float) peakIn, std::memory_order_relaxed);
    if ((float) peakOut > outPkHold.load (std::memory_order_relaxed))
        outPkHold.store ((float) peakOut, std::memory_order_relaxed);

    after (left, right != nullptr ? right : left, n);

    peakIn = peakOut = 0.0;
    reportBlocks.fetch_add (1, std::memory_order_relaxed);
    reportSamples.fetch_add (n, std::memory_order_relaxed);
}

// The untouched input lined up with the engine's output. Every write comes before every read, as it must
// when the delay is shorter than the sub-block; a read never meets a position written later in the same
// sub-block, since the delay is at most the ring's length less 4096. The ring is walked in runs that end
// where it wraps.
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
    for (int i = 0, w = dpos; i < n; w = 0)
    {
        const int run = std::min (n - i, dryLength - w);
        float* ringL = dryRingL.data() + w;
        float* ringR = dryRingR.data() + w;
        int k = 0;
        for (; k + 2 <= run; k += 2)
        {
            store (ringL + k, pairAt (inL + i + k));
            store (ringR + k, pairAt (inR + i + k));
        }
        for (; k < run; ++k)
        {
            ringL[k] = (float) inL[i + k];
            ringR[k] = (float) inR[i + k];
        }
        i += run;
    }
    for (int i = 0, r = (dpos - lat) & dryMask; i < n; r = 0)
    {
        const int run = std::min (n - i, dryLength - r);
        const float* ringL = dryRingL.data() + r;
        const float* ringR = dryRingR.data() + r;
        int k = 0;
        for (; k + 2 <= run; k += 2)
        {
            store (dryL.data() + i + k, pairAt (ringL + k));
            store (dryR.data() + i + k, pairAt (ringR + k));
        }
        for (; k < run; ++k)
        {
            dryL[(size_t) (i + k)] = ringL[k];
            dryR[(size_t) (i + k)] = ringR[k];
        }
        i += run;
    }
    dpos = (dpos + n) & dryMask;
}

// The output of a stereo sub-block in which nothing moves, two samples at a time. False, with the block
// to be written again sample by sample, for a mono block (whose right side is measured but not written)
// and when a sample is out of bounds. Factors that are all exactly 1 (full mix, unity gain, no bypass,
// no fade) are left out: multiplying by 1 changes no bit.
bool Processor::steadyOutput (float* left, float* right, const double* inL, const double* inR, int n,
                              double w, double G, double S)
{
    if (right == nullptr)
        return false;
    const double* dl = dryL.data();
    const double* dr = dryR.data();
    Pair good = mask (PairMask { -1, -1 }), peaks = pairOf (0.0);
    int i = 0;
    auto twoAtATime = [&] (auto blend)
    {
        for (; i + 2 <= n; i += 2)
        {
            const Pair l = blend (pairAt (dl + i), pairAt (inL + i));
            const Pair r = blend (pairAt (dr + i), pairAt (inR + i));
            const Pair ml = magnitude (l), mr = magnitude (r);
            good = both (good, both (below (ml, outputLimit), below (mr, outputLimit))); // NaN is not below
            peaks = maxOf (peaks, maxOf (ml, mr));
            store (left + i, l);
            store (right + i, r);
        }
    };
    if (w == 1.0 && G == 1.0 && S == 1.0)
        twoAtATime ([] (Pair d, Pair x) { return d + (x - d); });
    else
    {
        const Pair wv = pairOf (w), Gv = pairOf (G), Sv = pairOf (S);
        twoAtATime ([&] (Pair d, Pair x) { return (d + wv * (x - d)) * Gv * Sv; });
    }
    if (i < n) // an odd sub-block's last sample
    {
        const double l = (dl[i] + w * (inL[i] - dl[i])) * G * S;
        const double r = (dr[i] + w * (inR[i] - dr[i])) * G * S;
        const Pair m = magnitude (Pair { l, r });
        good = both (good, below (m, outputLimit));
        peaks = maxOf (peaks, m);
        left[i] = (float) l;
        right[i] = (float) r;
    }
    if (! allSet (good))
        return false;
    peakOut = std::max ({ peakOut, peaks[0], peaks[1] }); // every sample finite here: the largest in any order
    return true;
}

double Processor::cleanRun (const float* x, double* out, int n)
{
    Pair peaks = pairOf (0.0);
    int i = 0;
    for (; i + 2 <= n; i += 2)
    {
        const Pair d = pairAt (x + i);
        const Pair held = minOf (pairOf (inputLimit), maxOf (pairOf (-inputLimit), d));
        const Pair kept = either (atLeast (d, smallest), atMost (d, -smallest)); // |d| >= smallest, never NaN
        const Pair c = both (kept, held); // the held value where kept, +0 elsewhere
        peaks = maxOf (peaks, magnitude (c));
        store (out + i, c);
    }
    double peak = std::max (peaks[0], peaks[1]);
    for (; i < n; ++i)
    {
        out[i] = clean (x[i]);
        peak = std::max (peak, std::abs (out[i]));
    }
    return peak;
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
