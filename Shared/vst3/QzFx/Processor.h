#pragma once

#include "Glide.h"
#include "Memo.h"
#include "QzShell/Engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <atomic>
#include <vector>

namespace qz::fx
{
// The frame every effect engine is built on. It cleans the input, keeps an untouched copy lined up
// with the engine's output, glides mix, output gain and bypass, hides delay changes behind a short
// S-shaped fade, silences and restarts a broken engine, and gathers meters. The effect supplies `run`.
class Processor : public Engine
{
public:
    static constexpr int subBlock = 128;
    static constexpr int dryLength = 131072; // a power of two: positions wrap with dryMask
    static constexpr int dryMask = dryLength - 1;
    static constexpr int maxLatency = dryLength - 4096;
    static constexpr double inputLimit = 64.0;
    static constexpr double smallest = 1e-20;
    static constexpr double outputLimit = 1e9;
    static constexpr double latencyFadeSeconds = 0.010;
    static constexpr double glideSeconds = 0.020;
    static constexpr double glideSnap = 1e-5;

    Processor (int settingCount, int mixIndex, int outIndex, int bypassIndex, double mixOverride = -1.0);

    void prepare (double sampleRate, int maxBlockSize, int channels) override;
    void process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& song) override;
    int latencySamples() const override;
    int latencyHint (const float* values) override;
    void report (juce::DynamicObject& out) override;
    juce::StringArray bookkeeping() const override { return { "load", "span" }; }
    void setSidechain (const float* left, const float* right) override;
    void message (const juce::var& msg) override;

    // Every sample the long way, as the engine means it: no shortcut for a steady or resting sub-block and
    // no loop two samples at a time. Slower; the tests hold every shortcut to the bits this path gives.
    void takePlainPath (bool on) { plain = on; }

    // Input as the engine sees it: NaN and denormal-sized values to 0, held to +-64. cleanRun does the
    // same two samples at a time.
    static double clean (float x)
    {
        const double d = x;
        const double held = std::min (inputLimit, std::max (-inputLimit, d));
        return std::abs (d) >= smallest ? held : 0.0; // a NaN fails the comparison
    }

    // clean() of n floats into doubles, two at a time; returns the largest magnitude cleaned.
    static double cleanRun (const float* x, double* out, int n);

protected:
    virtual void start() {}
    virtual void reset() {}
    virtual int latencyFor() { return 0; }
    virtual void changed() {}
    virtual void run (double* left, double* right, int n) = 0;
    virtual void extra (juce::DynamicObject&) {}
    virtual void after (const float* /*left*/, const float* /*right*/, int /*n*/) {}
    virtual void faceSetting (const juce::String& /*key*/, const juce::var& /*value*/) {}
    virtual void other (const juce::var& /*msg*/) {}

    double mixOverride;
    double fs = 48000.0;           // written by prepare only
    const float* p = nullptr;      // this block's settings
    HostInfo host;                 // the song at the current sub-block's first sample
    std::array<double, subBlock> dryL {}, dryR {};   // untouched input, delayed by lat
    std::array<double, subBlock> sideL {}, sideR {}; // cleaned side chain, not delayed
    bool hasSide = false;
    int lat = 0;                   // delay the dry path applies and the engine was last reset for
    bool plain = false;            // takePlainPath

    // bypass position as of the end of the previous sub-block: 0 the effect, 1 the untouched input
    double bypassNow() const { return bypass.value(); }

private:
    // what moves across a sub-block's output: mix, output gain and bypass glide, the latency fade ramps
    struct Moves
    {
        Ramp mix, gain, bypass, fade;
    };
    void renderSubBlock (float* left, float* right, int n, int offset);
    void takeSidechain (int offset, int n);
    void cleanInput (const float* left, const float* right, double* inL, double* inR, int n);
    Ramp latencyFade (int n);
    bool writeOutput (float* left, float* right, const double* inL, const double* inR, int n, const Moves& m);
    void restartBroken();
    void keepMeters();
    int clampedLatency();
    double mixTarget() const;
    double gainTarget();
    double bypassTarget() const;
    void clearDry();
    void alignDry (const double* inL, const double* inR, int n);
    bool steadyOutput (float* left, float* right, const double* inL, const double* inR, int n,
                       double w, double G, double S);

    int settingCount, mixIndex, outIndex, bypassIndex;
    std::vector<float> lastSeen, working;
    bool ready = false, started = false;
    Glide mix { glideSnap, 1.0 }, gain { glideSnap, 1.0 }, bypass { glideSnap, 0.0 };
    double gate = 1.0;             // latency-change fade before shaping
    double peakIn = 0.0, peakOut = 0.0;
    // the output gain for its setting, the glide factor for a sub-block's length (both forgotten by prepare)
    Memo<1> gainMemo, glideMemo;
    bool sideClear = false;        // sideL and sideR hold only zeros
    bool dryClear = false;         // the dry rings hold only zeros (as prepare leaves them)
    double busySeconds = 0.0, spanSeconds = 0.0;
    int wait = 0;                  // samples still to pass through the new delay before fading up
    int dpos = 0;
    std::vector<float> dryRingL, dryRingR;
    const float* sideInL = nullptr;
    const float* sideInR = nullptr;

    // Audio thread raises these (load, compare, store); report takes them by exchange.
    std::atomic<float> inPkHold { 0.0f }, outPkHold { 0.0f };
    // Audio thread stores, report and latencySamples load.
    std::atomic<float> load { 0.0f };
    std::atomic<int> publishedLatency { 0 };
    // Audio thread adds, report takes by exchange.
    std::atomic<int> reportBlocks { 0 }, reportSamples { 0 };
    // prepare stores, report loads.
    std::atomic<double> reportedRate { 48000.0 };
};
} // namespace qz::fx
