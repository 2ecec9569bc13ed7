#pragma once

#include "GateTrace.h"

#include <juce_graphics/juce_graphics.h>

namespace cli
{
// Where things are in the picture of a render, so that drawing and checking agree. Levels run from
// `floorDb` at the bottom of the levels panel to 0 dBFS at its top; the gain reduction from 0 dB at the
// top of its lane to `reductionDb` at its bottom; column c of a GateTrace is the pixel column
// levels.getX() + c in both.
struct PlotLayout
{
    static constexpr int width = 1600, height = 700;
    static constexpr double floorDb = -90.0;
    juce::Rectangle<int> levels { 86, 84, 1486, 388 };
    juce::Rectangle<int> reduction { 86, 504, 1486, 120 };
    double reductionDb = 40.0;

    int columns() const { return levels.getWidth(); }
    float xOfColumn (int column) const { return (float) (levels.getX() + column); }
    float yOfLevel (double db) const;
    float yOfReduction (double db) const;

    // The reduction lane reaches the larger of the range set and the most reduction seen, in 10 dB steps.
    static double reductionAxisFor (double rangeDb, double mostSeenDb);
};

// The gate face's colours, as the picture uses them.
namespace plotColours
{
    const juce::Colour background (0xff080908), panel (0xff121412), grid (0xff1f231f), ink (0xffe9ece6),
        ink2 (0xffb0b7ae), dim (0xff737b72), input (0xff4a524c), output (0xff5f9a90), outputEdge (0xffa8d4cb),
        open (0x2ecba35e), threshold (0xffcba35e), reductionFill (0xff3a413d), reductionEdge (0xffd8dcd6);
    // how strongly the band between the least and the most reduction of a column shows
    constexpr float reachAlpha = 0.3f;
}

// What the picture says in words: the file's name and the settings, then the audio's particulars.
struct PlotText
{
    juce::String title, details;
};

// Draws the picture: open stretches shaded, the input's level with the output's over it, the threshold,
// the gain reduction, the axes and the title.
juce::Image drawPlot (const GateTrace& trace, const PlotLayout& layout, const PlotText& text, double seconds,
                      float thresholdDb);

// The picture's font (the face's Montserrat, built in), medium or semibold, for other pictures drawn alike.
juce::Font plotFont (bool semibold, float height);

// Writes a PNG that appears under its name only when complete; a Failure names the file otherwise.
void writePng (const juce::Image& image, const juce::File& target);
} // namespace cli
