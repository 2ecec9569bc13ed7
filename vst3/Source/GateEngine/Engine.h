#pragma once

#include "KeyFilter.h"
#include "Params.h"
#include "SlideMax.h"
#include "QzFx/Memo.h"
#include "QzFx/Processor.h"

#include <vector>

namespace gate
{
// The gate, expander and ducker. The signal path: key (main or side chain), key filters, detector
// (largest key level of the last 5 ms), stereo link, decision with hysteresis and hold, gain moving in
// attack and release, rounding while decision settings move, and the sound delayed by the look-ahead.
class Engine : public qz::fx::Processor
{
public:
    static constexpr int lineLength = 8192; // look-ahead line, a power of two
    static constexpr int lineMask = lineLength - 1;
    static constexpr double windowSeconds = 0.005;
    static constexpr double settleSeconds = 0.25;
    static constexpr double smootherSeconds = 0.002;
    static constexpr double glideSeconds = 0.020;
    static constexpr double wakeSeconds = 0.004;
    static constexpr double glideSnapRange = 0.002; // dB: a range glide this close ends on the setting
    static constexpr int decisionCount = 9;
    // Settings that move the decision: while one moves, the gain is rounded.
    static constexpr int decisionSettings[decisionCount] = {
        fxp::threshold, fxp::hyst, fxp::ratio, fxp::knee, fxp::keyhp, fxp::keylp, fxp::link, fxp::mode, fxp::ext
    };

    // One side's decision and gain: what they carry from sample to sample.
    struct Side
    {
        double g = 1.0;              // gain, linear
        double red = 0.0;            // reduction in dB (Expander)
        double s1 = 1.0, gs = 1.0;   // the two smoother stages; gs leaves
        int on = 0;                  // the side is open
        int hold = 0;                // hold samples left
        bool rounding = false;       // the smoothers have not caught up with g
        bool operator== (const Side&) const = default;
    };

    struct Channel
    {
        std::vector<float> dl;       // look-ahead line
        double h1[2] {}, h2[2] {};   // key high-pass section states
        double l1[2] {}, l2[2] {};   // key low-pass section states
        Side side;
    };

    Engine();

    // A read-only look at the state that tests and tools need to see; the audio thread owns it.
    struct View
    {
        int settle, holdN, window;
        double hpF, lpF, hpMix, lpMix, rng, lis;
        double gain[2];
        int on[2], hold[2];
    };
    View view() const;

protected:
    void start() override;
    void reset() override;
    int latencyFor() override;
    void run (double* left, double* right, int n) override;
    void extra (juce::DynamicObject& out) override;

private:
    // What the per-sample loop needs that is fixed for the block.
    struct Block
    {
        const double* keyL = nullptr;
        const double* keyR = nullptr;
        bool hpOn = false, lpOn = false;
        double hm0 = 0, dh = 0, lm0 = 0, dl = 0; // filter fades: start and step per sample
        bool gliding = false;                     // range glides within the block
        double r0 = 0, dr = 0;                    // range at the start and step per sample
        bool settling = false;
        double kS = 0;                            // smoother factor
        int window = 1;                           // detector window
        double link = 1;
    };

    // What the decision and the gain's movement read: fixed for the block, but for the range and its floor
    // while the range glides.
    struct Law
    {
        double thr = 0.0, ratio = 2.0, knee = 6.0; // the expander's curve: threshold and knee in dB
        double thOpen = 0.0, thClose = 0.0;        // opening and closing levels, linear
        double stepA = 0.0;                        // attack: gain added per sample
        double kDown = 1.0, kUp = 1.0;             // release: gain factor per sample, and its inverse
        double rngNow = 40.0, floorNow = 0.01;     // range in dB and the gain it allows, as of now
        double openBelow = 1.0;                    // the expander counts as open below this reduction, dB
        int holdN = 0;                             // hold in samples
    };
    // What a sub-block gathers for the report: the flips so far, the largest level, the gain's extremes.
    struct Tally
    {
        int flips;
        double peak, lowest, highest;
    };
    void keepDecisions (const Side& left, const Side& right, const Tally& t);

    void cleanStart (double range, bool duck, bool expander);
    void noticeDecisionMoves (int settleN);
    void glideRangeFor (int n, double a, Block& b);
    void lawFor (int W);
    void keyFilterBlock (int n, double a, int settleN, Block& b);
    enum class Mode { gate, expander, duck };
    template <Mode mode>
    void samples (double* left, double* right, int n, const Block& b, double* heardL, double* heardR, bool listening);
    void filterKey (int n, const Block& b, double* heardL, double* heardR);
    enum class Rest { no, moving, oneGain };
    template <Mode mode>
    Rest restsThrough (const qz::fx::pairs::Pair* e, double* gainL, double* gainR, int n, const Block& b);
    template <Mode mode>
    bool inStep (const qz::fx::pairs::Pair* e, double* gainL, double* gainR, int n, const Block& b);
    template <Mode mode>
    bool decide (const qz::fx::pairs::Pair* e, double* gainL, double* gainR, int n, const Block& b);
    void lookAhead (double* left, double* right, const double* gainL, const double* gainR, int n, bool oneGain);
    template <Mode mode>
    static double stepAs (Side& c, const Law& w, double d, int& flips);
    template <Mode mode>
    static double targetOf (int on, double floorNow);
    template <Mode mode>
    static double moveGain (double g, double tg, const Law& w);
    static void glideRange (Law& w, const Block& b, int i);
    static double smooth (Side& c, double x, bool settling, double kS);
    void keyListen (double* left, double* right, int n, double a, const double* heardL, const double* heardR);
    void wakeFade (double* left, double* right, int n);
    void sanitise (bool hpOn, bool lpOn);
    void publish();

    Channel ch[2];
    SlideMaxOf<qz::fx::pairs::Pair> detector; // both sides' detectors, left and right in the lanes
    int window = 1; // detector window of the current block
    float setSeen[decisionCount] {};
    int settle = 0, wp = 0, wake = 0, flips = 0;
    bool fresh = true, hpValid = false, lpValid = false, usingExt = false;
    qz::fx::Glide rng { glideSnapRange, 40.0 }; // range in dB as heard, gliding to the setting
    double lis = 0.0, hpF = 20.0, lpF = 20000.0, hpAt = 0.0, lpAt = 0.0, hpMix = 0.0, lpMix = 0.0;
    Law law;
    double gMin = 1.0, gMax = 1.0, keyPk = 0.0;

    // values of the settings alone, worked out again only when a setting they come from moves
    qz::fx::Memo<1> glideMemo, floorMemo, openMemo, smootherMemo, redMemo, redMinMemo;
    qz::fx::Memo<2> closeMemo, downMemo;
    KeyFilter hpC, lpC;

    // Report values handed from the audio side (which only tries the lock) to extra (which waits).
    struct Snapshot
    {
        float red = 0, redMin = 0, key = 0, open = 0, flips = 0, ext = 0;
        bool unread = false;
    };
    juce::SpinLock snapshotLock;
    Snapshot snapshot;
};
} // namespace gate
