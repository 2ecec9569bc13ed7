#include "Engine.h"
#include "QzFx/Pair.h"
#include "QzFx/Units.h"

#include <algorithm>
#include <cmath>

namespace gate
{
using qz::LN;
using qz::NL;
using qz::roundEven;
using namespace qz::fx::pairs;

namespace
{
    constexpr double hpOffHz = 20.5;      // the key high-pass is off at or below this
    constexpr double lpOffHz = 19900.0;   // the key low-pass is off at or above this
    constexpr double lpMaxShare = 0.45;   // ... or at this share of the sample rate
    constexpr double hpLowest = 20.0, hpHighest = 8000.0, lpLowest = 200.0, lpHighest = 20000.0;
    constexpr double holdOffMs = 1.05;    // shorter holds count as none
    constexpr double glideSnapRange = 0.002;
    constexpr double glideSnapRatio = 0.001;
    constexpr double listenSnap = 0.0001;
    constexpr double smootherCatch = 1e-7;
    constexpr double filterSmallest = 1e-20;
    constexpr double detectorFloor = 1e-10;
    constexpr double kneeSmallest = 0.01;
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
        c.g = 1.0;
        c.red = 0.0;
        c.s1 = c.gs = 1.0;
        c.rounding = false;
        c.on = c.hold = 0;
    }
    fresh = true;
    wake = settle = wp = 0;
    rng = 40.0;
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
        c.red = 0.0;
        c.on = c.hold = 0;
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
    rng = range;
    lis = p[fxp::listen] > 0.5f ? 1.0 : 0.0;
    hpF = p[fxp::keyhp];
    lpF = p[fxp::keylp];
    hpMix = p[fxp::keyhp] > (float) hpOffHz ? 1.0 : 0.0;
    lpMix = p[fxp::keylp] < (float) lpOffHz ? 1.0 : 0.0;
    const double g = duck ? 1.0 : std::exp (-NL * range);
    for (auto& c : ch)
    {
        c.g = g;
        c.red = expander ? range : 0.0;
        c.s1 = c.gs = g;
        c.rounding = false;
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

void Engine::run (double* left, double* right, int n)
{
    const double modeValue = std::nearbyint ((double) p[fxp::mode]);
    const bool expander = modeValue == 1.0;
    const bool duck = modeValue > 1.0;
    const double a = glideMemo ({ (double) n }, [&] { return qz::glideFactor (n, fs, glideSeconds); });
    const double range = p[fxp::range];

    if (fresh)
        cleanStart (range, duck, expander);

    const int settleN = roundEven (settleSeconds * fs);
    for (int j = 0; j < decisionCount; ++j)
    {
        const float v = p[decisionSettings[j]];
        if (v != setSeen[j]) // a NaN always differs
        {
            setSeen[j] = v;
            settle = settleN;
        }
    }

    // range glides on its own
    const double r0 = rng;
    double r1 = r0 + (range - r0) * a;
    if (std::abs (range - r1) < glideSnapRange)
        r1 = range;
    rng = r1;
    rngNow = r1;
    floorNow = floorMemo ({ r1 }, [&] { return std::exp (-NL * r1); });
    Block b;
    b.gliding = r1 != r0;
    b.r0 = r0;
    b.dr = (r1 - r0) / n;

    keyFilterBlock (n, a, settleN, b);

    b.settling = settle > 0;
    b.kS = smootherMemo ({ fs }, [&] { return 1.0 - std::exp (-1.0 / (smootherSeconds * fs)); });

    const int W = std::clamp (roundEven (windowSeconds * fs), 1, SlideMax::maxWindow);
    b.window = window = W;
    mExp = expander;
    mDuck = duck;
    thr = p[fxp::threshold];
    ratio = p[fxp::ratio];
    knee = p[fxp::knee];
    thOpen = openMemo ({ thr }, [&] { return std::exp (NL * thr); });
    thClose = closeMemo ({ thr, p[fxp::hyst] }, [&] { return std::exp (NL * (double) (p[fxp::threshold] - p[fxp::hyst])); });
    openBelow = std::min (r1 / 2.0, 1.0);
    // hold counts from the moment the level falls: the detector's window is part of it, and the
    // look-ahead is added so that the sound, which leaves that much later, is not cut short
    const double holdMs = p[fxp::hold];
    const double h = holdMs < holdOffMs ? 0.0 : holdMs / 1000.0;
    holdN = std::max (0, roundEven (h * fs) - W) + lat;
    double attackN = (double) p[fxp::attack] / 1000.0 * fs;
    if (! (attackN > 1.0))
        attackN = 1.0;
    double releaseN = (double) p[fxp::release] / 1000.0 * fs;
    if (! (releaseN > 1.0))
        releaseN = 1.0;
    stepA = (1.0 - floorNow) / attackN;
    kDown = downMemo ({ r1, releaseN }, [&] { return std::exp ((-NL * r1) / releaseN); });
    kUp = 1.0 / kDown;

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
    rngNow = r1;
    floorNow = floorMemo ({ r1 }, [&] { return std::exp (-NL * r1); });

    keyListen (left, right, n, a, heardL, heardR);
    wakeFade (left, right, n);
    sanitise (b.hpOn, b.lpOn);
    publish();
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
// (a gate at rest, sides in step); the loop after them is the plain path, what the engine means.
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
    Side sl = sideOf (ch[0]), sr = sideOf (ch[1]);
    Law w = law();
    int flipCount = flips;
    double peak = keyPk, lowest = gMin, highest = gMax;
    for (int i = 0; i < n; ++i)
    {
        const double eL = e[i][0], eR = e[i][1];
        const double M = std::max (eL, eR);
        peak = std::max (peak, M);
        if (b.gliding)
        {
            w.rngNow = b.r0 + (i + 1) * b.dr;
            w.floorNow = std::exp (-NL * w.rngNow);
        }
        const double gL = smooth (sl, stepAs<mode> (sl, w, eL + b.link * (M - eL), flipCount), b.settling, b.kS);
        const double gR = smooth (sr, stepAs<mode> (sr, w, eR + b.link * (M - eR), flipCount), b.settling, b.kS);
        lowest = std::min ({ lowest, gL, gR });
        highest = std::max ({ highest, gL, gR });
        gainL[i] = gL;
        gainR[i] = gR;
    }
    keepDecisions (sl, sr, { flipCount, peak, lowest, highest }, w);
    return false;
}

// The common steady states of a gate: both sides in the same state, shut with every linked level below
// the opening level, or open with every level at or above the closing level; no rounding, no settling, no
// range glide. Then no sample changes the decision (an open side's hold only starts again), the smoothers
// pass the gain through, and the gain moves toward the floor or toward full as the step would move it: at
// rest, in release or in attack. Says whether the sub-block was such and has been done here (at rest, with
// one gain for all its samples, written once); if not, nothing has changed.
template <Engine::Mode mode>
Engine::Rest Engine::restsThrough (const Pair* e, double* gainL, double* gainR, int n, const Block& b)
{
    if constexpr (mode != Mode::gate)
        return Rest::no;
    auto& L = ch[0];
    auto& R = ch[1];
    const bool open = L.on == 1;
    if (b.settling || b.gliding || L.rounding || ! sameState (L, R))
        return Rest::no;
    // two samples at a time, a pair of left levels and a pair of right ones: the linked levels, the
    // largest level (a maximum, the same in any order), and the test
    const Pair link = pairOf (b.link);
    Pair stays = mask (PairMask { -1, -1 }), peaks = pairOf (keyPk);
    auto test = [&] (Pair l, Pair r)
    {
        const Pair M = maxOf (l, r);
        peaks = maxOf (peaks, M);
        const Pair dL = l + link * (M - l), dR = r + link * (M - r);
        stays = both (stays, open ? both (either (atLeast (dL, thOpen), atLeast (dL, thClose)),
                                          either (atLeast (dR, thOpen), atLeast (dR, thClose)))
                                  : both (below (dL, thOpen), below (dR, thOpen)));
    };
    int i = 0;
    for (; i + 2 <= n; i += 2)
        test (lanes<0> (e[i], e[i + 1]), lanes<1> (e[i], e[i + 1]));
    if (i < n) // an odd sub-block's last sample, tested twice
        test (pairOf (e[i][0]), pairOf (e[i][1]));
    const double peak = std::max (peaks[0], peaks[1]);
    const bool still = allSet (stays);
    if (! still)
        return Rest::no;
    const Law w = law();
    const double target = open ? 1.0 : floorNow;
    double g = L.g, lowest = gMin, highest = gMax;
    const bool atRest = moveGain<mode> (g, target, w) == g;
    if (atRest)
    {
        // at rest: a step that leaves the gain where it is leaves it there for every sample
        gainL[0] = gainR[0] = g;
        lowest = std::min (lowest, g);
        highest = std::max (highest, g);
    }
    else
        for (i = 0; i < n; ++i)
        {
            g = moveGain<mode> (g, target, w);
            lowest = std::min (lowest, g);
            highest = std::max (highest, g);
            gainL[i] = g;
            gainR[i] = g;
        }
    for (auto* c : { &L, &R })
    {
        c->g = c->s1 = c->gs = g;
        if (open)
            c->hold = holdN;
    }
    keyPk = peak;
    gMin = lowest;
    gMax = highest;
    return atRest ? Rest::oneGain : Rest::moving;
}

// Sides in the same state whose linked levels fall on the same side of the opening and closing levels
// sample after sample move in step: a gate's and a ducker's decision reads the level only through those
// two comparisons, and what follows reads only the decision and the side's own state. So one side is
// worked out and its gain serves both; its flips count twice. The levels are compared as the sub-block
// goes; at the first sample where they part, nothing has been kept and false sends the sub-block the
// long way.
template <Engine::Mode mode>
bool Engine::inStep (const Pair* e, double* gainL, double* gainR, int n, const Block& b)
{
    if constexpr (mode == Mode::expander)
        return false;
    const auto& L = ch[0];
    const auto& R = ch[1];
    if (! sameState (L, R))
        return false;
    Side side = sideOf (L);
    Law w = law();
    int sideFlips = 0;
    double peak = keyPk, lowest = gMin, highest = gMax;
    for (int i = 0; i < n; ++i)
    {
        const double eL = e[i][0], eR = e[i][1];
        const double M = std::max (eL, eR);
        const double dL = eL + b.link * (M - eL);
        const double dR = eR + b.link * (M - eR);
        if ((dL >= w.thOpen) != (dR >= w.thOpen) || (dL >= w.thClose) != (dR >= w.thClose))
            return false;
        peak = std::max (peak, M);
        if (b.gliding)
        {
            w.rngNow = b.r0 + (i + 1) * b.dr;
            w.floorNow = std::exp (-NL * w.rngNow);
        }
        const double g = smooth (side, stepAs<mode> (side, w, dL, sideFlips), b.settling, b.kS);
        lowest = std::min (lowest, g);
        highest = std::max (highest, g);
        gainL[i] = g;
        gainR[i] = g;
    }
    keepDecisions (side, side, { flips + 2 * sideFlips, peak, lowest, highest }, w);
    return true;
}

// What a sub-block's decisions leave: both sides' state, the flips, the report's gatherings, and the
// range and floor as of its last sample.
void Engine::keepDecisions (const Side& left, const Side& right, const Tally& t, const Law& w)
{
    keep (ch[0], left);
    keep (ch[1], right);
    flips = t.flips;
    keyPk = t.peak;
    gMin = t.lowest;
    gMax = t.highest;
    rngNow = w.rngNow;
    floorNow = w.floorNow;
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
    for (int i = 0, w = wp; i < n; w = 0)
    {
        const int stretch = std::min (n - i, lineLength - w);
        int k = 0;
        for (; k + 2 <= stretch; k += 2)
        {
            store (lineL + w + k, pairAt (left + i + k));
            store (lineR + w + k, pairAt (right + i + k));
        }
        for (; k < stretch; ++k)
        {
            lineL[w + k] = (float) left[i + k];
            lineR[w + k] = (float) right[i + k];
        }
        i += stretch;
    }
    for (int i = 0, r = (wp - lat) & lineMask; i < n; r = 0)
    {
        const int stretch = std::min (n - i, lineLength - r);
        int k = 0;
        if (oneGain)
        {
            const Pair gl = pairOf (gainL[0]), gr = pairOf (gainR[0]);
            for (; k + 2 <= stretch; k += 2)
            {
                store (left + i + k, pairAt (lineL + r + k) * gl);
                store (right + i + k, pairAt (lineR + r + k) * gr);
            }
        }
        else
            for (; k + 2 <= stretch; k += 2)
            {
                store (left + i + k, pairAt (lineL + r + k) * pairAt (gainL + i + k));
                store (right + i + k, pairAt (lineR + r + k) * pairAt (gainR + i + k));
            }
        for (; k < stretch; ++k)
        {
            left[i + k] = lineL[r + k] * gainL[(i + k) * step];
            right[i + k] = lineR[r + k] * gainR[(i + k) * step];
        }
        i += stretch;
    }
}

Engine::View Engine::view() const
{
    return { settle, holdN, window, hpF, lpF, hpMix, lpMix, rng, lis, { ch[0].g, ch[1].g }, { ch[0].on, ch[1].on },
             { ch[0].hold, ch[1].hold } };
}

void Engine::keep (Channel& c, const Side& s)
{
    c.g = s.g;
    c.red = s.red;
    c.s1 = s.s1;
    c.gs = s.gs;
    c.on = s.on;
    c.hold = s.hold;
    c.rounding = s.rounding;
}

Engine::Law Engine::law() const
{
    return { thr, ratio, knee, thOpen, thClose, stepA, kDown, kUp, rngNow, floorNow, openBelow, holdN };
}

double Engine::step (Channel& c, double d)
{
    Side s = sideOf (c);
    const Law w = law();
    double g;
    if (mExp)
        g = stepAs<Mode::expander> (s, w, d, flips);
    else
        g = mDuck ? stepAs<Mode::duck> (s, w, d, flips) : stepAs<Mode::gate> (s, w, d, flips);
    keep (c, s);
    return g;
}

template <Engine::Mode mode>
inline double Engine::stepAs (Side& c, const Law& law, double d, int& flips)
{
    double tg;
    if constexpr (mode == Mode::expander)
    {
        const double over = -LN * std::log (d + detectorFloor) + law.thr;
        const double k = std::max (law.knee, kneeSmallest);
        double r;
        if (over <= -k / 2.0)
            r = 0.0;
        else if (over < k / 2.0)
            r = (law.ratio - 1.0) * (over + k / 2.0) * (over + k / 2.0) / (2.0 * k);
        else
            r = (law.ratio - 1.0) * over;
        r = std::min (law.rngNow, r);
        if (r <= c.red) // less reduction is taken at once; more waits for the hold
        {
            c.red = r;
            c.hold = law.holdN;
        }
        else if (c.hold > 0)
            --c.hold;
        else
            c.red = r;
        tg = std::exp (-NL * c.red);
        const int open = c.red < law.openBelow ? 1 : 0;
        if (open != c.on)
        {
            c.on = open;
            ++flips;
        }
    }
    else
    {
        if (d >= law.thOpen)
        {
            if (c.on == 0)
            {
                c.on = 1;
                ++flips;
            }
            c.hold = law.holdN;
        }
        else if (c.on == 1)
        {
            if (d >= law.thClose)
                c.hold = law.holdN; // inside the hysteresis band nothing changes
            else if (c.hold > 0)
                --c.hold;
            else
            {
                c.on = 0;
                ++flips;
            }
        }
        // a gate rests at the floor when shut, a ducker when the key is loud
        tg = (c.on == 1) == (mode == Mode::duck) ? law.floorNow : 1.0;
    }

    c.g = moveGain<mode> (c.g, tg, law);
    return c.g;
}

// The gain's movement toward its target for one sample, never below the floor nor above 1.
template <Engine::Mode mode>
inline double Engine::moveGain (double g, double tg, const Law& law)
{
    if constexpr (mode == Mode::duck)
    {
        if (g > tg)
            g = std::max (tg, g - law.stepA);
        else if (g < tg)
            g = std::min (tg, g * law.kUp);
    }
    else
    {
        if (g < tg)
            g = std::min (tg, g + law.stepA);
        else if (g > tg)
            g = std::max (tg, g * law.kDown);
    }
    return std::isnan (g) ? 1.0 : std::min (std::max (law.floorNow, g), 1.0);
}

bool Engine::sameState (const Channel& a, const Channel& b)
{
    return a.g == b.g && a.red == b.red && a.s1 == b.s1 && a.gs == b.gs && a.on == b.on && a.hold == b.hold
           && a.rounding == b.rounding;
}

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
    const double keep = 1.0 - std::max (byp, 0.0);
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
        if (! (c.g > 0.0 && c.g <= 1.0))
            c.g = 1.0;
        if (! (c.red >= 0.0))
            c.red = 0.0;
        if (c.hold < 0)
            c.hold = 0;
        if (! std::isfinite (c.s1) || ! std::isfinite (c.gs))
        {
            c.s1 = c.gs = c.g;
            c.rounding = false;
        }
    }
    if (! std::isfinite (gMin) || ! std::isfinite (gMax))
        gMin = gMax = 1.0;
    if (! std::isfinite (keyPk))
        keyPk = 0.0;
    if (! std::isfinite (rng))
        rng = p[fxp::range];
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
    snapshot.open = (ch[0].on == 1 || ch[1].on == 1) ? 1.0f : 0.0f;
    snapshot.flips = (float) flips;
    snapshot.ext = usingExt ? 1.0f : 0.0f;
    snapshot.unread = true;
    snapshotLock.exit();

    gMin = gMax = std::min (ch[0].g, ch[1].g);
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
    out.setProperty ("red", (double) s.red);
    out.setProperty ("redMin", (double) s.redMin);
    out.setProperty ("key", (double) s.key);
    out.setProperty ("open", (int) s.open);
    out.setProperty ("flips", (int) s.flips);
    out.setProperty ("ext", (int) s.ext);
}
} // namespace gate
