// The picture of a render, checked where its geometry says things must be: a burst's level in the
// columns of its time, the threshold line at the threshold, open stretches only where the gate opened.
#include "AudioFiles.h"
#include "Plot.h"
#include "Programs.h"
#include "Render.h"

#include <cmath>

namespace
{
constexpr double rate = 48000.0;

bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()) <= 6;
}
constexpr double seconds = 2.0;

struct Picture : cli_test::InFolder
{
    const cli::PlotLayout layout;
    juce::Image image;

    // A mono file of `seconds`: silence, with a 1 kHz burst from `from` to `to` seconds at `peak`, over
    // a steady noise at `floor` (linear, 0 for none).
    juce::File fixture (const char* name, double from, double to, float peak, float floor = 0.0f)
    {
        const int n = (int) (seconds * rate);
        juce::AudioBuffer<float> b (1, n);
        juce::Random random (7);
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            const float burst = t >= from && t < to ? peak * (float) std::sin (2.0 * M_PI * 1000.0 * t) : 0.0f;
            b.setSample (0, i, burst + floor * (random.nextFloat() * 2.0f - 1.0f));
        }
        const auto f = dir.getChildFile (name);
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> w (format.createWriterFor (f.createOutputStream().release(), rate, 1, 32, {}, 0));
        w->writeFromAudioSampleBuffer (b, 0, n);
        return f;
    }

    void draw (const juce::File& in, const char* extra = "")
    {
        auto args = juce::StringArray::fromTokens (extra, " ", "");
        args.removeEmptyStrings();
        args.addArray ({ in.getFullPathName(), dir.getChildFile ("out.wav").getFullPathName(), "--plot",
                         dir.getChildFile ("plot.png").getFullPathName() });
        cli::render (cli::parseRender (args));
        image = juce::ImageFileFormat::loadFrom (dir.getChildFile ("plot.png"));
        ASSERT_TRUE (image.isValid());
        ASSERT_EQ (image.getWidth(), cli::PlotLayout::width);
        ASSERT_EQ (image.getHeight(), cli::PlotLayout::height);
    }

    int xAt (double t) const { return (int) layout.xOfColumn ((int) (t / seconds * layout.columns())); }
    juce::Colour at (int x, float y) const { return image.getPixelAt (x, juce::roundToInt (y)); }
    juce::Colour level (double t, double db) const { return at (xAt (t), layout.yOfLevel (db)); }

    // How many columns of the levels panel show the open shade, in a row above the levels drawn.
    int openColumns (double db) const
    {
        const auto shaded = cli::plotColours::panel.overlaidWith (cli::plotColours::open);
        int open = 0;
        for (int c = 0; c < layout.columns(); ++c)
            if (near (at ((int) layout.xOfColumn (c), layout.yOfLevel (db)), shaded))
                ++open;
        return open;
    }
};

} // namespace

TEST_F (Picture, ABurstsLevelLandsInItsColumnsAndTheThresholdAtItsLevel)
{
    using namespace cli::plotColours;
    draw (fixture ("burst.wav", 0.5, 1.0, 0.5f)); // -6.02 dBFS, well over the -26 dB threshold
    // during the burst the gate is open: the output's colour fills up to -6 dB, the open shade above it
    EXPECT_TRUE (near (level (0.75, -9.0), output)) << level (0.75, -9.0).toString();
    EXPECT_TRUE (near (level (0.75, -55.0), output));
    EXPECT_FALSE (near (level (0.75, -3.0), output));
    EXPECT_NE (level (0.75, -3.0), panel) << "open, so shaded";
    // the top edge is where -6.02 dB maps, to the pixel
    const int x = xAt (0.75);
    const float top = layout.yOfLevel (20.0 * std::log10 (0.5));
    EXPECT_FALSE (near (at (x, top - 2.0f), outputEdge));
    EXPECT_TRUE (near (at (x, top + 0.5f), outputEdge)) << at (x, top + 0.5f).toString();
    // before and long after it (away from the grid's lines): nothing drawn, not shaded
    for (const double t : { 0.3, 1.7 })
    {
        EXPECT_EQ (level (t, -55.0), panel) << t;
        EXPECT_EQ (level (t, -3.0), panel) << t;
    }
    // the burst's first columns: the picture's time axis is the file's, the look-ahead removed
    EXPECT_TRUE (near (level (0.5 + 0.003, -35.0), output));
    EXPECT_FALSE (near (level (0.5 - 0.003, -35.0), output));
    EXPECT_FALSE (near (level (0.5 - 0.003, -35.0), input));
    // the threshold line, in silence, at -26 dB; and nowhere else along that column
    EXPECT_EQ (level (0.3, -26.0), threshold);
    EXPECT_NE (level (0.3, -24.0), threshold);
    // the gate's reduction hangs from the top of its lane: none while open, the whole range (40 dB) once
    // shut again
    for (const auto colour : { reductionFill, reductionEdge })
        EXPECT_NE (at (xAt (0.75), layout.yOfReduction (20.0)), colour);
    EXPECT_EQ (at (xAt (1.7), layout.yOfReduction (35.0)), reductionFill);
    EXPECT_TRUE (near (at (xAt (1.7), layout.yOfReduction (40.0) - 1.0f), reductionEdge));
}

TEST_F (Picture, SilenceAndAFileThatNeverCrossesTheThresholdDrawNoOpenStretch)
{
    struct Row { const char* what; float peak; float floor; };
    for (const auto& r : { Row { "silent", 0.0f, 0.0f }, Row { "quiet noise at -50 dB", 0.0f, 0.00316f },
                           Row { "a -32 dB burst under a -26 dB threshold", 0.025f, 0.0f } })
    {
        SCOPED_TRACE (r.what);
        draw (fixture ("quiet.wav", 0.5, 1.0, r.peak, r.floor));
        EXPECT_EQ (openColumns (-3.0), 0);
        EXPECT_EQ (level (0.7, -26.0), cli::plotColours::threshold);
    }
    draw (fixture ("burst.wav", 0.5, 1.0, 0.5f));
    EXPECT_GT (openColumns (-3.0), layout.columns() / 4) << "the check sees an open stretch where there is one";
}

// A long file puts many of the gate's reports in one column: the curve follows what the gate took on
// average there, the band shows the least and the most, and the open shade is as deep as the open share.
TEST_F (Picture, AColumnOfManyReportsShowsTheirMeanAndTheirReach)
{
    using namespace cli::plotColours;
    const int columns = layout.columns();
    const juce::int64 perColumn = 4800;
    cli::GateTrace trace (columns, perColumn * columns);
    // every column: shut at 40 dB for its first half, open at 0 dB for its second
    for (int c = 0; c < columns; ++c)
    {
        const auto start = c * perColumn;
        trace.addGate (start, start + perColumn / 2, 40.0f, 40.0f, false);
        trace.addGate (start + perColumn / 2, start + perColumn, 0.0f, 0.0f, true);
    }
    EXPECT_FLOAT_EQ (trace.columns()[7].meanReduction(), 20.0f);
    EXPECT_FLOAT_EQ (trace.columns()[7].leastReduction, 0.0f);
    EXPECT_FLOAT_EQ (trace.columns()[7].mostReduction, 40.0f);

    image = cli::drawPlot (trace, layout, { "t", "d" }, 100.0, -26.0f);
    const int x = (int) layout.xOfColumn (columns / 3) + 1; // off the time grid's lines
    const auto pixel = [&] (double db) { return image.getPixelAt (x, juce::roundToInt (layout.yOfReduction (db))); };
    EXPECT_EQ (pixel (12.0), reductionFill) << "filled down to the mean";
    EXPECT_TRUE (near (image.getPixelAt (x, juce::roundToInt (layout.yOfReduction (20.0) - 1.0f)), reductionEdge))
        << "the curve at the mean";
    const auto reach = panel.overlaidWith (open.withMultipliedAlpha (0.5f)).overlaidWith (reductionEdge.withAlpha (reachAlpha));
    EXPECT_TRUE (near (pixel (32.0), reach)) << pixel (32.0).toString() << " the reach, faint, over the half-open shade";
    EXPECT_TRUE (near (image.getPixelAt (x, juce::roundToInt (layout.yOfLevel (-50.0))),
                       panel.overlaidWith (open.withMultipliedAlpha (0.5f))))
        << "open half the time: half the shade";
}
