/*
 * Folds sample ranges of a render into a fixed set of time columns. The three add methods pass
 * their range to split, which clips it to the file and hands each column its share, where peaks,
 * reduction and open time accumulate. Ranges may arrive in blocks of different sizes, since a
 * column only keeps maxima, minima and sums.
 */
#include "GateTrace.h"

namespace cli
{
namespace
{
    float peakOver (const juce::AudioBuffer<float>& b, int channels, int start, int n)
    {
        float peak = 0.0f;
        for (int c = 0; c < channels; ++c)
            peak = std::max (peak, b.getMagnitude (c, start, n));
        return peak;
    }
} // namespace

GateTrace::GateTrace (int columns, juce::int64 totalSamples) : cols ((size_t) std::max (1, columns)), total (totalSamples) {}

// Column c holds the positions p with floor (p * C / total) == c, so columns differ by at most a sample.
int GateTrace::columnOf (juce::int64 position) const
{
    return (int) (position * (juce::int64) cols.size() / total);
}

// The inverse of columnOf, dividing with rounding up: with 10 samples in 4 columns, column 1
// starts at (10 + 3) / 4 = 3, and columnOf (3) = 12 / 10 = 1.
juce::int64 GateTrace::firstOf (int column) const
{
    const auto c = (juce::int64) cols.size();
    return (column * total + c - 1) / c;
}

template <typename Each>
void GateTrace::split (juce::int64 from, juce::int64 to, Each&& f) const
{
    from = std::max ((juce::int64) 0, from);
    to = std::min (total, to);
    // Clipping first means an empty file never reaches columnOf's division by total. Each turn
    // ends past p, so the loop finishes even with more columns than samples.
    for (juce::int64 p = from; p < to;)
    {
        const int c = columnOf (p);
        const auto end = std::min (to, firstOf (c + 1));
        f (c, p, end);
        p = end;
    }
}

void GateTrace::addInput (const juce::AudioBuffer<float>& b, int channels, int start, int n, juce::int64 at)
{
    split (at, at + n, [&] (int c, juce::int64 from, juce::int64 to)
    {
        auto& col = cols[(size_t) c];
        col.inputSamples += to - from;
        col.inPeak = std::max (col.inPeak, peakOver (b, channels, start + (int) (from - at), (int) (to - from)));
    });
}

void GateTrace::addOutput (const juce::AudioBuffer<float>& b, int channels, int start, int n, juce::int64 at)
{
    split (at, at + n, [&] (int c, juce::int64 from, juce::int64 to)
    {
        auto& col = cols[(size_t) c];
        col.outPeak = std::max (col.outPeak, peakOver (b, channels, start + (int) (from - at), (int) (to - from)));
    });
}

void GateTrace::addGate (juce::int64 from, juce::int64 to, float leastDb, float mostDb, bool open)
{
    split (from, to, [&] (int c, juce::int64 a, juce::int64 b)
    {
        auto& col = cols[(size_t) c];
        // The first report replaces the initial 0, which would otherwise win every minimum;
        // gateSamples must therefore be raised only after these two lines.
        col.leastReduction = col.gateSamples == 0 ? leastDb : std::min (col.leastReduction, leastDb);
        col.mostReduction = col.gateSamples == 0 ? mostDb : std::max (col.mostReduction, mostDb);
        col.gateSamples += b - a;
        col.reductionSum += 0.5 * ((double) leastDb + (double) mostDb) * (double) (b - a);
        if (open)
            col.openSamples += b - a;
    });
}

float GateTrace::mostReduction() const
{
    float most = 0.0f;
    for (const auto& c : cols)
        most = std::max (most, c.mostReduction);
    return most;
}
} // namespace cli
