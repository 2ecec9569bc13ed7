#include "DrumTake.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace cli
{
namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double hitPeak = 0.7;
    constexpr double hissLevel = 0.0045, humLevel = 0.0028, humHz = 50.0;
    constexpr double seed = 4242.0;

    int samplesOf (double seconds, double rate) { return (int) std::nearbyint (seconds * rate); }
} // namespace

double TakeNoise::next()
{
    const double product = state * 1103515245.0 + 12345.0; // exact integer, or rounded like a script's
    const double low32 = std::fmod (product, 4294967296.0);
    state = (double) ((unsigned long long) low32 & 0x7fffffffULL);
    return state / 1073741823.0 - 1.0;
}

namespace
{
    // The hits summed in double precision, side by side, before they are scaled to their peak.
    struct Mix
    {
        double rate;
        int length;
        std::vector<double> l, r;

        Mix (double rate_, int length_) : rate (rate_), length (length_), l ((size_t) length_, 0.0), r ((size_t) length_, 0.0) {}

        // One hit at its beat, faded in, panned; a hit running past the end wraps to the start.
        void add (double beat, double seconds, double fadeIn, double pan, const std::function<double (double)>& voice)
        {
            const int start = samplesOf (beat * DrumTake::beatSeconds, rate);
            const int n = samplesOf (seconds, rate);
            const double gl = std::min (1.0, 1.0 - pan), gr = std::min (1.0, 1.0 + pan);
            for (int j = 0; j < n; ++j)
            {
                const double t = j / rate;
                const double v = voice (t) * std::min (1.0, t / fadeIn);
                const auto at = (size_t) ((start + j) % length);
                l[at] += v * gl;
                r[at] += v * gr;
            }
        }
    };

    // Kicks: a sine falling from about 161 Hz to 48 Hz, dying away in a few tenths of a second.
    void addKicks (Mix& mix, std::vector<DrumTake::Hit>& hits)
    {
        for (double beat : { 0.0, 2.5, 4.0, 5.5 })
        {
            mix.add (beat, 0.9, 0.0006, 0.0, [] (double t) {
                const double cycles = 48.0 * t + 3.4 * (1.0 - std::exp (-t / 0.03)); // about 161 Hz down to 48 Hz
                return std::sin (twoPi * cycles) * std::exp (-t / 0.16);
            });
            hits.push_back ({ beat, "kick" });
        }
    }

    // Snares: smoothed noise over a 185 Hz body, a little right of centre.
    void addSnares (Mix& mix, std::vector<DrumTake::Hit>& hits, TakeNoise& noise)
    {
        for (double beat : { 1.0, 3.0, 5.0 })
        {
            double smoothed = 0.0;
            mix.add (beat, 0.6, 0.0005, 0.08, [&] (double t) {
                smoothed += (noise.next() - smoothed) * 0.6;
                return 0.9 * (0.6 * smoothed * std::exp (-t / 0.09) + 0.5 * std::sin (twoPi * 185.0 * t) * std::exp (-t / 0.06));
            });
            hits.push_back ({ beat, "snare" });
        }
    }

    // A fill of three toms, high to low, panned left to right.
    void addToms (Mix& mix, std::vector<DrumTake::Hit>& hits)
    {
        const double tomBeats[] = { 7.0, 7.33, 7.66 }, tomHz[] = { 165.0, 125.0, 92.0 }, tomPan[] = { -0.3, 0.0, 0.3 };
        for (int k = 0; k < 3; ++k)
        {
            const double f = tomHz[k];
            mix.add (tomBeats[k], 1.1, 0.0008, tomPan[k], [f] (double t) {
                const double cycles = f * t + 0.012 * f * (1.0 - std::exp (-t / 0.04)); // starts 30 % above f
                return 0.8 * std::sin (twoPi * cycles) * std::exp (-t / 0.22);
            });
            hits.push_back ({ tomBeats[k], "tom" });
        }
    }
} // namespace

// The take: its hits (in the order their noise is drawn), scaled to their peak, then the room's hiss
// and the mains hum under everything.
DrumTake DrumTake::make (double rate)
{
    const int length = samplesOf (beats * beatSeconds, rate);
    DrumTake take;
    Mix mix (rate, length);
    TakeNoise noise (seed);
    addKicks (mix, take.hits);
    addSnares (mix, take.hits, noise);
    addToms (mix, take.hits);
    std::sort (take.hits.begin(), take.hits.end(), [] (const Hit& a, const Hit& b) { return a.beat < b.beat; });

    double peak = 0.0;
    for (size_t i = 0; i < mix.l.size(); ++i)
        peak = std::max ({ peak, std::abs (mix.l[i]), std::abs (mix.r[i]) });
    const double scale = peak > 0.0 ? hitPeak / peak : 0.0;

    take.left.resize ((size_t) length);
    take.right.resize ((size_t) length);
    for (int i = 0; i < length; ++i)
    {
        const double hum = humLevel * std::sin (twoPi * humHz * i / rate);
        const double hissL = hissLevel * noise.next();
        const double hissR = hissLevel * noise.next();
        take.left[(size_t) i] = (float) (mix.l[(size_t) i] * scale + hissL + hum);
        take.right[(size_t) i] = (float) (mix.r[(size_t) i] * scale + hissR + hum);
    }
    return take;
}
} // namespace cli
