// The gate engine. Short names, as the signal path uses them: p the settings (in fxp order), fs the
// sample rate, n a sub-block's length; e a detector's level, M the louder side's, d the linked level a
// side decides on; g a side's gain (linear) and tg where it is heading, red the expander's reduction
// (dB), s1 and gs the smoother's two stages; rng the range as heard now (dB, gliding to its setting),
// lis the key listen's share of the output; holdN the hold and W the detector's window, in samples; kS
// the smoother's factor per sample.
#include "Engine.h"
#include "Decision.h"
#include "ReportKeys.h"
#include "QzFx/Pair.h"
#include "QzFx/Ring.h"
#include "QzFx/Units.h"

#include <algorithm>
#include <cmath>

namespace gate
{
using qz::LN;
using qz::NL;
using qz::roundEven;
using namespace qz::fx::pairs;
using qz::fx::walkRing;

namespace
{
    constexpr double hpOffHz = 20.5;      // the key high-pass is off at or below this
    constexpr double lpOffHz = 19900.0;   // the key low-pass is off at or above this
    constexpr double lpMaxShare = 0.45;   // ... or at this share of the sample rate
    constexpr double hpLowest = 20.0, hpHighest = 8000.0, lpLowest = 200.0, lpHighest = 20000.0;
    constexpr double holdOffMs = 1.05;    // shorter holds count as none
    // a glide that has come this close ends on its target: for a key filter's frequency as a share of
    // its target, for key listen as a share of the whole (the range's is the class's glideSnapRange)
    constexpr double glideSnapRatio = 0.001;
    constexpr double listenSnap = 0.0001;
    constexpr double smootherCatch = 1e-7;  // gain, linear: the smoothers have caught up within this
    constexpr double filterSmallest = 1e-20; // filter states below this are flushed to 0, before denormals
    constexpr double detectorFloor = 1e-10; // level, linear, added before the log: silence is -200 dB
    constexpr double kneeSmallest = 0.01;   // dB: a knee of 0 is this narrow, so the curve never divides by 0

} // namespace

Engine::Engine() : qz::fx::Processor (fxp::count, fxp::mix, fxp::out, fxp::bypass)
{
}

int Engine::latencyFor()
{
    return roundEven ((double) p[fxp::look] / 1000.0 * fs);
}

void Engine::start()
{
    for (auto& c : ch)
    {
        c.dl.assign ((size_t) lineLength, 0.0f);
        c.side = {};
    }
    fresh = true;
    wake = settle = wp = 0;
    rng.jumpTo (40.0);
    lis = 0.0;
    hpF = 20.0;
    lpF = 20000.0;
    hpValid = lpValid = false;
    hpAt = lpAt = hpMix = lpMix = 0.0;
    flips = 0;
    for (auto* m : { &glideMemo, &floorMemo, &openMemo, &smootherMemo, &redMemo, &redMinMemo })
        m->known = false;
    closeMemo.known = downMemo.known = false;
    gMin = gMax = 1.0;
    keyPk = 0.0;
    usingExt = false;
}

void Engine::reset()
{
    for (auto& c : ch)
    {
        std::fill (c.dl.begin(), c.dl.end(), 0.0f);
        c.h1[0] = c.h1[1] = c.h2[0] = c.h2[1] = 0.0;
        c.l1[0] = c.l1[1] = c.l2[0] = c.l2[1] = 0.0;
        c.side.red = 0.0;
        c.side.on = c.side.hold = 0;
    }
    wp = wake = 0;
    fresh = true;
}

// After a reset every glide jumps to its setting and the gain rests where silence would leave it:
// shut for a gate or expander, open for a ducker.
void Engine::cleanStart (double range, bool duck, bool expander)
{
    fresh = false;
    hpValid = lpValid = false;
    rng.jumpTo (range);
    lis = p[fxp::listen] > 0.5f ? 1.0 : 0.0;
    hpF = p[fxp::keyhp];
    lpF = p[fxp::keylp];
    hpMix = p[fxp::keyhp] > (float) hpOffHz ? 1.0 : 0.0;
    lpMix = p[fxp::keylp] < (float) lpOffHz ? 1.0 : 0.0;
    const double g = duck ? 1.0 : std::exp (-NL * range);
    for (auto& c : ch)
    {
        c.side.g = g;
        c.side.red = expander ? range : 0.0;
        c.side.s1 = c.side.gs = g;
        c.side.rounding = false;
    }
    gMin = gMax = g;
    settle = 0;
    for (int j = 0; j < decisionCount; ++j)
        setSeen[j] = p[decisionSettings[j]];
}

// The key filters' block part: fades in and out, frequency glides in equal ratios, coefficients when
// the frequency moved. A filter still gliding or fading keeps the gain rounded.
void Engine::keyFilterBlock (int n, double a, int settleN, Block& b)
{
    const double keyhp = p[fxp::keyhp], keylp = p[fxp::keylp];
    const bool hpWant = p[fxp::keyhp] > (float) hpOffHz;
    const bool lpWant = p[fxp::keylp] < (float) lpOffHz && keylp < lpMaxShare * fs;

    const double s = n / (glideSeconds * fs);
    const double hm0 = hpMix;
    const double hm1 = hpWant ? std::min (1.0, hm0 + s) : std::max (0.0, hm0 - s);
    hpMix = hm1;
    const double lm0 = lpMix;
    const double lm1 = lpWant ? std::min (1.0, lm0 + s) : std::max (0.0, lm0 - s);
    lpMix = lm1;
    const bool hpOn = hm0 > 0.0 || hm1 > 0.0;
    const bool lpOn = lm0 > 0.0 || lm1 > 0.0;
    b.hpOn = hpOn;
    b.lpOn = lpOn;
    b.hm0 = hm0;
    b.dh = (hm1 - hm0) / n;
    b.lm0 = lm0;
    b.dl = (lm1 - lm0) / n;

    auto glideTo = [a] (double from, double to, bool fadingIn, double lo, double hi)
    {
        double f = fadingIn ? to : from * std::pow (to / from, a); // a filter fading in starts at its target
        if (! (f >= lo && f <= hi) || std::abs (f - to) < glideSnapRatio * to)
            f = to;
        return f;
    };
    if (hpWant)
        hpF = glideTo (hpF, keyhp, ! (hm0 > 0.0), hpLowest, hpHighest);
    if (lpWant)
        lpF = glideTo (lpF, keylp, ! (lm0 > 0.0), lpLowest, lpHighest);

    if (hpOn && (! hpValid || hpAt != hpF))
    {
        hpC.design (hpF, fs, true);
        hpAt = hpF;
        hpValid = true;
    }
    if (lpOn && (! lpValid || lpAt != lpF))
    {
        lpC.design (lpF, fs, false);
        lpAt = lpF;
        lpValid = true;
    }
    for (auto& c : ch)
    {
        if (! hpOn)
            c.h1[0] = c.h1[1] = c.h2[0] = c.h2[1] = 0.0;
        if (! lpOn)
            c.l1[0] = c.l1[1] = c.l2[0] = c.l2[1] = 0.0;
    }
    if ((hpOn && (hpF != keyhp || hm1 < 1.0)) || (lpOn && (lpF != keylp || lm1 < 1.0)))
        settle = settleN;
}

// One sub-block, as the signal path reads: the settings that moved, the range's glide, the key filters,
// the decision's law for the block, the key (main or side chain), the samples themselves, then key
// listen, the wake fade, the mending of broken state and the report.
void Engine::run (double* left, double* right, int n)
{
    const double modeValue = std::nearbyint ((double) p[fxp::mode]);
    const bool expander = modeValue == 1.0;
    const bool duck = modeValue > 1.0;
    const double a = glideMemo ({ (double) n }, [&] { return qz::glideFactor (n, fs, glideSeconds); });
    if (fresh)
        cleanStart (p[fxp::range], duck, expander);

    const int settleN = roundEven (settleSeconds * fs);
    noticeDecisionMoves (settleN);
    Block b;
    glideRangeFor (n, a, b);
    keyFilterBlock (n, a, settleN, b);
    b.settling = settle > 0;
    b.kS = smootherMemo ({ fs }, [&] { return 1.0 - std::exp (-1.0 / (smootherSeconds * fs)); });
    b.window = window = std::clamp (roundEven (windowSeconds * fs), 1, SlideMax::maxWindow);
    lawFor (window);
    usingExt = p[fxp::ext] > 0.5f && hasSide;
    b.keyL = usingExt ? sideL.data() : left;
    b.keyR = usingExt ? sideR.data() : right;
    b.link = (double) p[fxp::link] / 100.0;

    // key listen reads the key as heard only while it is on or still fading out
    const bool listening = lis > 0.0 || p[fxp::listen] > 0.5f;
    double heardL[subBlock], heardR[subBlock];
    if (expander)
        samples<Mode::expander> (left, right, n, b, heardL, heardR, listening);
    else if (duck)
        samples<Mode::duck> (left, right, n, b, heardL, heardR, listening);
    else
        samples<Mode::gate> (left, right, n, b, heardL, heardR, listening);
    wp = (wp + n) & lineMask;
    settle = std::max (0, settle - n);

    keyListen (left, right, n, a, heardL, heardR);
    wakeFade (left, right, n);
    sanitise (b.hpOn, b.lpOn);
    publish();
}

// A decision setting that moved rounds the gain for the settling time: the step it makes is smoothed.
void Engine::noticeDecisionMoves (int settleN)
{
    for (int j = 0; j < decisionCount; ++j)
    {
        const float v = p[decisionSettings[j]];
        if (v != setSeen[j]) // a NaN always differs
        {
            setSeen[j] = v;
            settle = settleN;
        }
    }
}

// The range glides on its own, to the setting: where the sub-block starts and ends it, and the floor it
// allows as of its end.
void Engine::glideRangeFor (int n, double a, Block& b)
{
    const auto r = rng.toward (p[fxp::range], a);
    law.rngNow = r.to;
    law.floorNow = floorMemo ({ r.to }, [&] { return std::exp (-NL * r.to); });
    b.gliding = r.moving();
    b.r0 = r.from;
    b.dr = (r.to - r.from) / n;
}

// What the decision and the gain's movement read for the block, from the settings, the range as of the
// block's end and the detector's window W.
void Engine::lawFor (int W)
{
    const double r1 = law.rngNow;
    law.thr = p[fxp::threshold];
    law.ratio = p[fxp::ratio];
    law.knee = p[fxp::knee];
    law.thOpen = openMemo ({ law.thr }, [&] { return std::exp (NL * law.thr); });
    law.thClose = closeMemo ({ law.thr, p[fxp::hyst] }, [&] { return std::exp (NL * (double) (p[fxp::threshold] - p[fxp::hyst])); });
    // the expander counts as open while it takes away less than half the range, and never more than 1 dB
    law.openBelow = std::min (r1 / 2.0, 1.0);
    // hold counts from the moment the level falls: the detector's window is part of it, and the
    // look-ahead is added so that the sound, which leaves that much later, is not cut short
    const double holdMs = p[fxp::hold];
    const double h = holdMs < holdOffMs ? 0.0 : holdMs / 1000.0;
    law.holdN = std::max (0, roundEven (h * fs) - W) + lat;
    double attackN = (double) p[fxp::attack] / 1000.0 * fs;
    if (! (attackN > 1.0))
        attackN = 1.0;
    double releaseN = (double) p[fxp::release] / 1000.0 * fs;
    if (! (releaseN > 1.0))
        releaseN = 1.0;
    // The attack is a straight line from the floor to full gain in attackN samples: quick and even, so a
    // hit's front is not smeared. The release falls by the same factor each sample, releaseN samples from
    // full gain to the floor: even in dB, as the ear hears a fade. The ducker moves the other way, down in
    // the attack and back up in its release, so its release multiplies by the inverse factor.
    law.stepA = (1.0 - law.floorNow) / attackN;
    law.kDown = downMemo ({ r1, releaseN }, [&] { return std::exp ((-NL * r1) / releaseN); });
    law.kUp = 1.0 / law.kDown;
}

// The signal path for one sub-block, stage by stage, each stage a loop of its own over the sub-block:
// key (filtered, and kept for key listen), detector, decision and gain, look-ahead. Every sample meets the
// same arithmetic in the same order as it would going through all the stages at once.
template <Engine::Mode mode>
void Engine::samples (double* left, double* right, int n, const Block& b, double* heardL, double* heardR, bool listening)
{
    const double* keyL = b.keyL;
    const double* keyR = b.keyR;
    if (b.hpOn || b.lpOn)
    {
        filterKey (n, b, heardL, heardR);
        keyL = heardL;
        keyR = heardR;
    }
    else if (listening)
    {
        std::copy_n (keyL, n, heardL);
        std::copy_n (keyR, n, heardR);
    }

    Pair levels[subBlock]; // each sample's key magnitude, left and right, then the detectors' levels
    for (int i = 0; i < n; ++i)
        levels[i] = magnitude (Pair { keyL[i], keyR[i] });
    detector.pushRun (levels, levels, n, b.window);

    double gainL[subBlock], gainR[subBlock];
    const bool oneGain = decide<mode> (levels, gainL, gainR, n, b);
    lookAhead (left, right, gainL, gainR, n, oneGain);
}

// The key filters, with their states in locals through the sub-block; a filter fading in or out is
// blended into the key by its fade.
void Engine::filterKey (int n, const Block& b, double* heardL, double* heardR)
{
    auto& L = ch[0];
    auto& R = ch[1];
    double lh1[2] = { L.h1[0], L.h1[1] }, lh2[2] = { L.h2[0], L.h2[1] };
    double rh1[2] = { R.h1[0], R.h1[1] }, rh2[2] = { R.h2[0], R.h2[1] };
    double ll1[2] = { L.l1[0], L.l1[1] }, ll2[2] = { L.l2[0], L.l2[1] };
    double rl1[2] = { R.l1[0], R.l1[1] }, rl2[2] = { R.l2[0], R.l2[1] };
    const KeyFilter hp = hpC, lp = lpC;
    for (int i = 0; i < n; ++i)
    {
        double kl = b.keyL[i], kr = b.keyR[i];
        if (b.hpOn)
        {
            const double m = (i + 1) * b.dh + b.hm0;
            kl += (hp.run (kl, lh1, lh2) - kl) * m;
            kr += (hp.run (kr, rh1, rh2) - kr) * m;
        }
        if (b.lpOn)
        {
            const double m = (i + 1) * b.dl + b.lm0;
            kl += (lp.run (kl, ll1, ll2) - kl) * m;
            kr += (lp.run (kr, rl1, rl2) - kr) * m;
        }
        heardL[i] = kl;
        heardR[i] = kr;
    }
    std::copy_n (lh1, 2, L.h1);
    std::copy_n (lh2, 2, L.h2);
    std::copy_n (rh1, 2, R.h1);
    std::copy_n (rh2, 2, R.h2);
    std::copy_n (ll1, 2, L.l1);
    std::copy_n (ll2, 2, L.l2);
    std::copy_n (rl1, 2, R.l1);
    std::copy_n (rl2, 2, R.l2);
}

// Decision and gain for each sample, from the two detector levels: link, the side's step, the rounding
// while settling, the report's gain extremes. The state lives in locals until the sub-block ends. True
// when one gain serves every sample, written only as the first of each side. The two shortcuts first
// (sides at rest, sides in step); the loop after them is the plain path, what the engine means.
template <Engine::Mode mode>
bool Engine::decide (const Pair* e, double* gainL, double* gainR, int n, const Block& b)
{
    if (! plain)
    {
        if (const auto rest = restsThrough<mode> (e, gainL, gainR, n, b); rest != Rest::no)
            return rest == Rest::oneGain;
        if (inStep<mode> (e, gainL, gainR, n, b))
            return false;
    }
    Side sl = ch[0].side, sr = ch[1].side;
    Law w = law;
    int flipCount = flips;
    double peak = keyPk, lowest = gMin, highest = gMax;
    for (int i = 0; i < n; ++i)
    {
        const double eL = e[i][0], eR = e[i][1];
        const double M = std::max (eL, eR);
        peak = std::max (peak, M);
        if (b.gliding)
            glideRange (w, b, i);
        const double gL = smooth (sl, stepAs<mode> (sl, w, linked (eL, M, b.link), flipCount), b.settling, b.kS);
        const double gR = smooth (sr, stepAs<mode> (sr, w, linked (eR, M, b.link), flipCount), b.settling, b.kS);
        lowest = std::min ({ lowest, gL, gR });
        highest = std::max ({ highest, gL, gR });
        gainL[i] = gL;
        gainR[i] = gR;
    }
    keepDecisions (sl, sr, { flipCount, peak, lowest, highest });
    return false;
}

// The range and its floor as of sample i of a sub-block in which the range glides: a straight line from
// where the last sub-block left it to where this one ends.
void Engine::glideRange (Law& w, const Block& b, int i)
{
    w.rngNow = b.r0 + (i + 1) * b.dr;
    w.floorNow = std::exp (-NL * w.rngNow);
}

// The common steady states of a gate or a ducker: both sides in the same state, every linked level
// leaving it as it was (readings that keep it open, or keep it shut); no rounding, no settling, no range
// glide. Then no sample changes the decision (an open side's hold only starts again), the smoothers pass
// the gain through, and the gain moves toward its target as the step would move it: at rest, in release
// or in attack. Says whether the sub-block was such and has been done here (at rest, with one gain for
// all its samples, written once); if not, nothing has changed. The expander has no such rest: its gain
// follows the reduction each level asks for, not a decision.
template <Engine::Mode mode>
Engine::Rest Engine::restsThrough (const Pair* e, double* gainL, double* gainR, int n, const Block& b)
{
    if constexpr (mode == Mode::expander)
        return Rest::no;
    auto& L = ch[0].side;
    auto& R = ch[1].side;
    const bool open = L.on == 1;
    if (b.settling || b.gliding || L.rounding || L != R)
        return Rest::no;
    // two samples at a time, a pair of left levels and a pair of right ones: the linked levels, the
    // largest level (a maximum, the same in any order), and whether each reading keeps the sides as they were
    const Pair link = pairOf (b.link);
    Pair kept = mask (PairMask { -1, -1 }), peaks = pairOf (keyPk);
    auto test = [&] (Pair l, Pair r)
    {
        const Pair M = maxOf (l, r);
        peaks = maxOf (peaks, M);
        kept = keptAsItWas (kept, readingOf (linked (l, M, link), law.thOpen, law.thClose), open);
        kept = keptAsItWas (kept, readingOf (linked (r, M, link), law.thOpen, law.thClose), open);
    };
    inPairs (n, [&] (int i) { test (lanes<0> (e[i], e[i + 1]), lanes<1> (e[i], e[i + 1])); },
             [&] (int i) { test (pairOf (e[i][0]), pairOf (e[i][1])); }); // an odd last sample, tested twice
    if (! allSet (kept))
        return Rest::no;
    const double peak = std::max (peaks[0], peaks[1]);
    const double target = targetOf<mode> (L.on, law.floorNow);
    double g = L.g, lowest = gMin, highest = gMax;
    const bool atRest = moveGain<mode> (g, target, law) == g;
    if (atRest)
    {
        // at rest: a step that leaves the gain where it is leaves it there for every sample
        gainL[0] = gainR[0] = g;
        lowest = std::min (lowest, g);
        highest = std::max (highest, g);
    }
    else
        for (int i = 0; i < n; ++i)
        {
            g = moveGain<mode> (g, target, law);
            lowest = std::min (lowest, g);
            highest = std::max (highest, g);
            gainL[i] = g;
            gainR[i] = g;
        }
    for (auto* c : { &L, &R })
    {
        c->g = c->s1 = c->gs = g;
        if (open)
            c->hold = law.holdN;
    }
    keyPk = peak;
    gMin = lowest;
    gMax = highest;
    return atRest ? Rest::oneGain : Rest::moving;
}

// Sides in the same state whose linked levels read the same sample after sample move in step: what
// follows the reading depends only on the decision and the side's own state. So one side is worked out
// and its gain serves both; its flips count twice. The readings are compared as the sub-block goes; at
// the first sample where they part, nothing has been kept and false sends the sub-block the long way.
template <Engine::Mode mode>
bool Engine::inStep (const Pair* e, double* gainL, double* gainR, int n, const Block& b)
{
    if constexpr (mode == Mode::expander)
        return false;
    if (ch[0].side != ch[1].side)
        return false;
    Side side = ch[0].side;
    Law w = law;
    int sideFlips = 0;
    double peak = keyPk, lowest = gMin, highest = gMax;
    for (int i = 0; i < n; ++i)
    {
        const double eL = e[i][0], eR = e[i][1];
        const double M = std::max (eL, eR);
        const double dL = linked (eL, M, b.link);
        if (readingOf (dL, w.thOpen, w.thClose) != readingOf (linked (eR, M, b.link), w.thOpen, w.thClose))
            return false;
        peak = std::max (peak, M);
        if (b.gliding)
            glideRange (w, b, i);
        const double g = smooth (side, stepAs<mode> (side, w, dL, sideFlips), b.settling, b.kS);
        lowest = std::min (lowest, g);
        highest = std::max (highest, g);
        gainL[i] = g;
        gainR[i] = g;
    }
    keepDecisions (side, side, { flips + 2 * sideFlips, peak, lowest, highest });
    return true;
}

// What a sub-block's decisions leave: both sides' state, the flips and the report's gatherings.
void Engine::keepDecisions (const Side& left, const Side& right, const Tally& t)
{
    ch[0].side = left;
    ch[1].side = right;
    flips = t.flips;
    keyPk = t.peak;
    gMin = t.lowest;
    gMax = t.highest;
}

// The sound through the look-ahead lines, times the gain. The write comes before the read, so with no
// look-ahead the sound passes undelayed. Writing the whole sub-block before reading any of it reads the
// same values unless the delay comes within a sub-block of the line's length, where a read could meet a
// position written later in the same sub-block: that case goes sample by sample, as the plain path does.
void Engine::lookAhead (double* left, double* right, const double* gainL, const double* gainR, int n, bool oneGain)
{
    float* lineL = ch[0].dl.data();
    float* lineR = ch[1].dl.data();
    const int step = oneGain ? 0 : 1; // one gain: every sample reads the first
    if (plain || lat > lineLength - subBlock)
    {
        for (int i = 0; i < n; ++i)
        {
            const int w = (wp + i) & lineMask;
            const int r = (wp + i - lat) & lineMask;
            lineL[w] = (float) left[i];
            lineR[w] = (float) right[i];
            left[i] = lineL[r] * gainL[i * step];
            right[i] = lineR[r] * gainR[i * step];
        }
        return;
    }
    walkRing (wp, n, lineLength, [&] (int at, int done, int length)
    {
        inPairs (length, [&] (int k)
        {
            store (lineL + at + k, pairAt (left + done + k));
            store (lineR + at + k, pairAt (right + done + k));
        }, [&] (int k)
        {
            lineL[at + k] = (float) left[done + k];
            lineR[at + k] = (float) right[done + k];
        });
    });
    walkRing ((wp - lat) & lineMask, n, lineLength, [&] (int at, int done, int length)
    {
        auto last = [&] (int k)
        {
            left[done + k] = lineL[at + k] * gainL[(done + k) * step];
            right[done + k] = lineR[at + k] * gainR[(done + k) * step];
        };
        if (oneGain)
        {
            const Pair gl = pairOf (gainL[0]), gr = pairOf (gainR[0]);
            inPairs (length, [&] (int k)
            {
                store (left + done + k, pairAt (lineL + at + k) * gl);
                store (right + done + k, pairAt (lineR + at + k) * gr);
            }, last);
        }
        else
            inPairs (length, [&] (int k)
            {
                store (left + done + k, pairAt (lineL + at + k) * pairAt (gainL + done + k));
                store (right + done + k, pairAt (lineR + at + k) * pairAt (gainR + done + k));
            }, last);
    });
}

Engine::View Engine::view() const
{
    const auto& L = ch[0].side;
    const auto& R = ch[1].side;
    return { settle, law.holdN, window, hpF, lpF, hpMix, lpMix, rng.value(), lis, { L.g, R.g }, { L.on, R.on }, { L.hold, R.hold } };
}

// One sample of a side: the decision (or the expander's reduction), then the gain's move toward its
// target.
template <Engine::Mode mode>
inline double Engine::stepAs (Side& c, const Law& w, double d, int& flips)
{
    double tg;
    if constexpr (mode == Mode::expander)
    {
        // the reduction the level asks for: none below the knee, (ratio - 1) dB a dB past it, and a
        // quadratic through the knee that meets both lines with their slopes, so the curve has no corner
        const double over = -LN * std::log (d + detectorFloor) + w.thr;
        const double k = std::max (w.knee, kneeSmallest);
        double r;
        if (over <= -k / 2.0)
            r = 0.0;
        else if (over < k / 2.0)
            r = (w.ratio - 1.0) * (over + k / 2.0) * (over + k / 2.0) / (2.0 * k);
        else
            r = (w.ratio - 1.0) * over;
        r = std::min (w.rngNow, r);
        if (r <= c.red) // less reduction is taken at once; more waits for the hold
        {
            c.red = r;
            c.hold = w.holdN;
        }
        else if (c.hold > 0)
            --c.hold;
        else
            c.red = r;
        tg = std::exp (-NL * c.red);
        const int open = c.red < w.openBelow ? 1 : 0;
        if (open != c.on)
        {
            c.on = open;
            ++flips;
        }
    }
    else
    {
        openOrShut (c.on, c.hold, readingOf (d, w.thOpen, w.thClose), w.holdN, flips);
        tg = targetOf<mode> (c.on, w.floorNow);
    }

    c.g = moveGain<mode> (c.g, tg, w);
    return c.g;
}

// Where a side's gain heads: a gate rests at the floor when shut, a ducker when the key is loud.
template <Engine::Mode mode>
inline double Engine::targetOf (int on, double floorNow)
{
    return (on == 1) == (mode == Mode::duck) ? floorNow : 1.0;
}

// The gain's movement toward its target for one sample, never below the floor nor above 1. A NaN gain
// (a NaN setting made it) becomes full gain: the sound passes rather than falls silent for good.
template <Engine::Mode mode>
inline double Engine::moveGain (double g, double tg, const Law& w)
{
    if constexpr (mode == Mode::duck)
    {
        if (g > tg)
            g = std::max (tg, g - w.stepA);
        else if (g < tg)
            g = std::min (tg, g * w.kUp);
    }
    else
    {
        if (g < tg)
            g = std::min (tg, g + w.stepA);
        else if (g > tg)
            g = std::max (tg, g * w.kDown);
    }
    return std::isnan (g) ? 1.0 : std::min (std::max (w.floorNow, g), 1.0);
}

// While a decision setting settles, the gain passes through two one-pole stages in a row (s1, then gs,
// each moving kS of the way per sample, a 2 ms time constant): a single pole would follow a step with
// a corner, two follow it with a curve that starts flat, so the step is not heard as a click. Once both
// stages are within smootherCatch of the gain they let it through untouched again.
double Engine::smooth (Side& c, double x, bool settling, double kS)
{
    if (! settling && ! c.rounding)
    {
        c.s1 = c.gs = x;
        return x;
    }
    c.s1 += (x - c.s1) * kS;
    c.gs += (c.s1 - c.gs) * kS;
    c.rounding = std::abs (c.s1 - x) > smootherCatch || std::abs (c.gs - x) > smootherCatch;
    return c.gs;
}

// The listened key replaces the sound and the untouched signal too, so mix does not blend it back,
// while bypass still brings back the true input.
void Engine::keyListen (double* left, double* right, int n, double a, const double* heardL, const double* heardR)
{
    const double l0 = lis;
    const double target = p[fxp::listen] > 0.5f ? 1.0 : 0.0;
    double l1 = l0 + (target - l0) * a;
    if (l1 < listenSnap)
        l1 = 0.0;
    else if (l1 > 1.0 - listenSnap)
        l1 = 1.0;
    lis = l1;
    if (! (l0 > 0.0 || l1 > 0.0))
        return;
    const double keep = 1.0 - std::max (bypassNow(), 0.0);
    const double dt = (l1 - l0) / n;
    for (int i = 0; i < n; ++i)
    {
        const double t = (i + 1) * dt + l0;
        left[i] += (heardL[i] - left[i]) * t;
        right[i] += (heardR[i] - right[i]) * t;
        dryL[(size_t) i] += (heardL[i] - dryL[(size_t) i]) * t * keep;
        dryR[(size_t) i] += (heardR[i] - dryR[(size_t) i]) * t * keep;
    }
}

// After a clean start the look-ahead lines are empty and sound comes back lat samples later: fade it
// in, the untouched signal with it, from the moment it reappears.
void Engine::wakeFade (double* left, double* right, int n)
{
    const int fadeN = std::max (1, roundEven (wakeSeconds * fs));
    if (wake >= lat + fadeN)
        return;
    for (int i = 0; i < n; ++i)
    {
        const double k = (double) (wake - lat + i + 1) / fadeN;
        if (k >= 1.0)
            break;
        const double f = std::max (k, 0.0);
        left[i] *= f;
        right[i] *= f;
        dryL[(size_t) i] *= f;
        dryR[(size_t) i] *= f;
    }
    wake += n;
}

void Engine::sanitise (bool hpOn, bool lpOn)
{
    auto flush = [] (double (&z)[2])
    {
        for (auto& v : z)
            if (! std::isfinite (v) || std::abs (v) < filterSmallest)
                v = 0.0;
    };
    for (auto& c : ch)
    {
        if (hpOn) // a filter that is off had its states set to 0 this block, where flushing leaves them
        {
            flush (c.h1);
            flush (c.h2);
        }
        if (lpOn)
        {
            flush (c.l1);
            flush (c.l2);
        }
        auto& s = c.side;
        if (! (s.g > 0.0 && s.g <= 1.0))
            s.g = 1.0;
        if (! (s.red >= 0.0))
            s.red = 0.0;
        if (s.hold < 0)
            s.hold = 0;
        if (! std::isfinite (s.s1) || ! std::isfinite (s.gs))
        {
            s.s1 = s.gs = s.g;
            s.rounding = false;
        }
    }
    if (! std::isfinite (gMin) || ! std::isfinite (gMax))
        gMin = gMax = 1.0;
    if (! std::isfinite (keyPk))
        keyPk = 0.0;
    if (! std::isfinite (rng.value()))
        rng.jumpTo (p[fxp::range]);
    if (! std::isfinite (lis))
        lis = 0.0;
    if (! std::isfinite (hpMix))
        hpMix = 0.0;
    if (! std::isfinite (lpMix))
        lpMix = 0.0;
    if (! std::isfinite (hpF))
        hpF = 20.0;
    if (! std::isfinite (lpF))
        lpF = 20000.0;
}

void Engine::publish()
{
    if (! snapshotLock.tryEnter())
        return; // extra is reading: keep gathering into the next block
    const auto red = (float) redMemo ({ gMin }, [this] { return -LN * std::log (gMin); });
    const auto redMin = (float) redMinMemo ({ gMax }, [this] { return -LN * std::log (gMax); });
    const auto key = (float) keyPk;
    if (snapshot.unread)
    {
        snapshot.red = std::max (snapshot.red, red);
        snapshot.redMin = std::min (snapshot.redMin, redMin);
        snapshot.key = std::max (snapshot.key, key);
    }
    else
    {
        snapshot.red = red;
        snapshot.redMin = redMin;
        snapshot.key = key;
    }
    snapshot.open = (ch[0].side.on == 1 || ch[1].side.on == 1) ? 1.0f : 0.0f;
    snapshot.flips = (float) flips;
    snapshot.ext = usingExt ? 1.0f : 0.0f;
    snapshot.unread = true;
    snapshotLock.exit();

    gMin = gMax = std::min (ch[0].side.g, ch[1].side.g);
    keyPk = 0.0;
}

void Engine::extra (juce::DynamicObject& out)
{
    Snapshot s;
    {
        const juce::SpinLock::ScopedLockType lock (snapshotLock);
        s = snapshot;
        snapshot.unread = false;
    }
    if (! s.unread)
        return;
    namespace k = reportKeys;
    out.setProperty (k::red, (double) s.red);
    out.setProperty (k::redMin, (double) s.redMin);
    out.setProperty (k::key, (double) s.key);
    out.setProperty (k::open, (int) s.open);
    out.setProperty (k::flips, (int) s.flips);
    out.setProperty (k::ext, (int) s.ext);
}
} // namespace gate
