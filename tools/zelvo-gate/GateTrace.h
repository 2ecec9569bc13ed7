#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace cli
{
// What the gate did to a file, reduced as it renders to a fixed number of columns of equal time (the
// columns of a picture): the input's and the output's peaks, the least and the most gain reduction, and
// how long the gate was open and how much it took on average. Only the columns are held, so a file of any length costs the same memory.
// Times are the input's sample positions: the caller removes the look-ahead from what the plug-in gives.
class GateTrace
{
public:
    struct Column
    {
        juce::int64 inputSamples = 0;      // input samples that fell in this column
        float inPeak = 0.0f, outPeak = 0.0f; // largest magnitude on any channel, linear
        juce::int64 gateSamples = 0, openSamples = 0; // samples the gate reported on, and was open for
        float leastReduction = 0.0f, mostReduction = 0.0f; // dB, over the samples the gate reported on
        double reductionSum = 0.0; // dB times samples: each report's middle reduction over its samples

        // The reduction the gate took on average over the column, in dB; where a column spans many
        // reports (a long file), this is what the picture's curve follows.
        float meanReduction() const { return gateSamples > 0 ? (float) (reductionSum / (double) gateSamples) : 0.0f; }
    };

    GateTrace (int columns, juce::int64 totalSamples);

    // n samples of the first `channels` channels of b from `start`, at input position `at`; positions
    // outside the file are left out.
    void addInput (const juce::AudioBuffer<float>& b, int channels, int start, int n, juce::int64 at);
    void addOutput (const juce::AudioBuffer<float>& b, int channels, int start, int n, juce::int64 at);
    // The gate over input positions [from, to): its reduction stayed between least and most dB.
    void addGate (juce::int64 from, juce::int64 to, float leastDb, float mostDb, bool open);

    const std::vector<Column>& columns() const { return cols; }
    juce::int64 totalSamples() const { return total; }
    // The most gain reduction anywhere, in dB.
    float mostReduction() const;

private:
    int columnOf (juce::int64 position) const;
    juce::int64 firstOf (int column) const;
    // Calls f (column, from, to) for each column's share of [from, to), within the file.
    template <typename Each> void split (juce::int64 from, juce::int64 to, Each&& f) const;

    std::vector<Column> cols;
    juce::int64 total;
};
} // namespace cli
