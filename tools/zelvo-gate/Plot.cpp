// The picture of a render. y grows downwards; a level in dBFS maps linearly onto the levels panel, a
// gain reduction in dB onto its lane; each trace column is one pixel wide.
#include "Plot.h"
#include "Failure.h"
#include "Unfinished.h"

#include <PlotFonts.h>

#include <cmath>

namespace cli
{
namespace
{
    constexpr double levelStepDb = 10.0;
    constexpr int mostTimeTicks = 10;

    juce::Font montserrat (bool semibold, float height)
    {
        // the face's own font, embedded, so the picture is drawn alike on every machine
        static const auto medium = juce::Typeface::createSystemTypefaceFor (PlotFonts::Montserratn500_ttf,
                                                                           (size_t) PlotFonts::Montserratn500_ttfSize);
        static const auto bold = juce::Typeface::createSystemTypefaceFor (PlotFonts::Montserratn600_ttf,
                                                                         (size_t) PlotFonts::Montserratn600_ttfSize);
        return juce::Font (juce::FontOptions (semibold ? bold : medium).withHeight (height).withFallbackEnabled (false));
    }

    // Negative numbers with the typographic minus, as the face writes them.
    juce::String signedText (double v, int decimals)
    {
        const auto t = juce::String (std::abs (v), decimals);
        return (v < 0.0 && t.containsAnyOf ("123456789") ? juce::String::fromUTF8 ("\xe2\x88\x92") : juce::String()) + t;
    }

    // A time tick step of 1, 2 or 5 times a power of ten seconds, or whole minutes and hours, that gives
    // at most mostTimeTicks steps over the file.
    double timeStep (double seconds)
    {
        static const double steps[] = { 0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30,
                                        60, 120, 300, 600, 900, 1800, 3600, 7200, 14400, 28800, 86400 };
        for (const double s : steps)
            if (seconds / s <= mostTimeTicks)
                return s;
        return seconds / mostTimeTicks;
    }

    // Seconds as "2.5" below a minute's step, as "1:30" or "1:05:00" from there on.
    juce::String timeText (double t, double step)
    {
        if (step < 60.0)
        {
            const int decimals = step >= 1.0 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
            return juce::String (t, decimals);
        }
        const auto whole = (juce::int64) std::llround (t);
        const auto h = whole / 3600, m = (whole / 60) % 60, s = whole % 60;
        const auto two = [] (juce::int64 v) { return juce::String (v).paddedLeft ('0', 2); };
        return h > 0 ? juce::String (h) + ":" + two (m) + ":" + two (s) : juce::String (m) + ":" + two (s);
    }

    float db (float linear) { return linear > 0.0f ? 20.0f * std::log10 (linear) : -1000.0f; }

    void drawText (juce::Graphics& g, const juce::String& text, const juce::Font& f, juce::Colour c, float x,
                   float y, juce::Justification j, float w = 200.0f)
    {
        g.setColour (c);
        g.setFont (f);
        const float left = j.testFlags (juce::Justification::right) ? x - w
                         : j.testFlags (juce::Justification::horizontallyCentred) ? x - w / 2 : x;
        g.drawText (text, juce::Rectangle<float> (left, y, w, f.getHeight() * 1.3f), j, false);
    }

    void drawColumns (juce::Graphics& g, const GateTrace& trace, const PlotLayout& l)
    {
        using namespace plotColours;
        const auto& cols = trace.columns();
        const auto levelsBottom = (float) l.levels.getBottom();
        const GateTrace::Column* last = nullptr;
        float previousMean = (float) l.reduction.getY();
        for (int i = 0; i < (int) cols.size(); ++i)
        {
            // a file shorter than the picture is wide leaves columns without samples: they show the one before
            const auto& c = cols[(size_t) i].inputSamples > 0 || last == nullptr ? cols[(size_t) i] : *last;
            last = &c;
            const float x = l.xOfColumn (i);

            // shaded where the gate was open, in both panels, as deep as the share of the column it was
            if (c.gateSamples > 0 && c.openSamples > 0)
            {
                g.setColour (open.withMultipliedAlpha ((float) c.openSamples / (float) c.gateSamples));
                g.fillRect (juce::Rectangle<float> (x, (float) l.levels.getY(), 1.0f, (float) l.levels.getHeight()));
                g.fillRect (juce::Rectangle<float> (x, (float) l.reduction.getY(), 1.0f, (float) l.reduction.getHeight()));
            }
            // the input's level, and the output's over it: where the gate shut, the input shows above
            for (const auto& [peak, fill] : { std::pair (c.inPeak, input), std::pair (c.outPeak, output) })
            {
                const double level = db (peak);
                if (level <= PlotLayout::floorDb)
                    continue;
                const float y = l.yOfLevel (std::min (0.0, level));
                g.setColour (fill);
                g.fillRect (juce::Rectangle<float> (x, y, 1.0f, levelsBottom - y));
                if (fill == output)
                {
                    g.setColour (outputEdge);
                    g.fillRect (juce::Rectangle<float> (x, y, 1.0f, std::min (1.5f, levelsBottom - y)));
                }
            }
            // the gain reduction hangs from the top of its lane, as the face's Shut meter does: filled to its
            // mean over the column, the most it reached there as a faint band below that, and a curve at
            // the mean joined to the column before, so a long file's column still says what the gate took
            if (c.gateSamples > 0)
            {
                const float top = (float) l.reduction.getY(), mean = l.yOfReduction (c.meanReduction());
                const float least = l.yOfReduction (c.leastReduction), most = l.yOfReduction (c.mostReduction);
                g.setColour (reductionEdge.withAlpha (reachAlpha));
                g.fillRect (juce::Rectangle<float> (x, least, 1.0f, most - least));
                g.setColour (reductionFill);
                g.fillRect (juce::Rectangle<float> (x, top, 1.0f, mean - top));
                const float from = std::min (mean, previousMean), to = std::max (mean, previousMean);
                g.setColour (reductionEdge);
                if (mean > top || previousMean > top)
                    g.fillRect (juce::Rectangle<float> (x, std::min (from, to - 1.5f), 1.0f, std::max (1.5f, to - from)));
                previousMean = mean;
            }
        }
    }
} // namespace

float PlotLayout::yOfLevel (double db) const
{
    const double share = juce::jlimit (0.0, 1.0, db / floorDb);
    return (float) (levels.getY() + share * levels.getHeight());
}

float PlotLayout::yOfReduction (double db) const
{
    const double share = juce::jlimit (0.0, 1.0, db / reductionDb);
    return (float) (reduction.getY() + share * reduction.getHeight());
}

double PlotLayout::reductionAxisFor (double rangeDb, double mostSeenDb)
{
    return std::max (10.0, 10.0 * std::ceil (std::max (rangeDb, mostSeenDb) / 10.0 - 1e-9));
}

juce::Font plotFont (bool semibold, float height) { return montserrat (semibold, height); }

namespace
{
    // The two panels' grids and their ticks: levels every 10 dB, the reduction in halves of its axis,
    // and time in round steps under both.
    void drawGrids (juce::Graphics& g, const PlotLayout& l, double seconds)
    {
        using namespace plotColours;
        const auto small = montserrat (false, 13.0f), caption = montserrat (false, 12.0f);
        const float left = (float) l.levels.getX(), right = (float) l.levels.getRight();
        for (double v = 0.0; v >= PlotLayout::floorDb - 1e-9; v -= levelStepDb)
        {
            const float y = l.yOfLevel (v);
            g.setColour (grid);
            g.fillRect (juce::Rectangle<float> (left, y - 0.5f, right - left, 1.0f));
            drawText (g, signedText (v, 0), small, ink2, left - 10.0f, y - 9.0f, juce::Justification::centredRight, 60.0f);
        }
        drawText (g, "dBFS", caption, dim, left - 10.0f, (float) l.levels.getY() - 26.0f, juce::Justification::centredRight, 60.0f);

        for (int k = 0; k <= 2; ++k)
        {
            const double v = l.reductionDb * k / 2.0;
            const float y = l.yOfReduction (v);
            g.setColour (grid);
            g.fillRect (juce::Rectangle<float> (left, y - 0.5f, right - left, 1.0f));
            drawText (g, signedText (-v, 0), small, ink2, left - 10.0f, y - 9.0f, juce::Justification::centredRight, 60.0f);
        }
        drawText (g, "gain reduction, dB", caption, dim, left, (float) l.reduction.getY() - 20.0f,
                  juce::Justification::centredLeft, 300.0f);

        const double step = timeStep (std::max (seconds, 1e-3));
        const float bottom = (float) l.reduction.getBottom();
        for (int k = 0; k * step <= seconds + 1e-9; ++k)
        {
            const float x = left + (float) (k * step / std::max (seconds, 1e-9)) * (float) l.columns();
            g.setColour (grid);
            g.fillRect (juce::Rectangle<float> (x - 0.5f, (float) l.levels.getY(), 1.0f, (float) l.levels.getHeight()));
            g.fillRect (juce::Rectangle<float> (x - 0.5f, (float) l.reduction.getY(), 1.0f, (float) l.reduction.getHeight()));
            g.setColour (dim);
            g.fillRect (juce::Rectangle<float> (x - 0.5f, bottom, 1.0f, 6.0f));
            drawText (g, timeText (k * step, step), small, ink2, x, bottom + 9.0f, juce::Justification::centred, 90.0f);
        }
        drawText (g, step < 60.0 ? "seconds" : seconds < 3600.0 ? "minutes:seconds" : "hours:minutes:seconds", caption, dim,
                  right, bottom + 30.0f, juce::Justification::centredRight, 300.0f);
    }

    // The threshold, with its value: two whole pixel rows, the one its level falls in and the one above.
    void drawThreshold (juce::Graphics& g, const PlotLayout& l, float thresholdDb)
    {
        const float left = (float) l.levels.getX(), right = (float) l.levels.getRight();
        const float yT = l.yOfLevel (thresholdDb);
        g.setColour (plotColours::threshold);
        g.fillRect (juce::Rectangle<float> (left, (float) juce::roundToInt (yT) - 1.0f, right - left, 2.0f));
        drawText (g, "threshold " + signedText (thresholdDb, 1) + " dB", montserrat (true, 13.0f), plotColours::threshold,
                  right - 8.0f, yT - 21.0f, juce::Justification::centredRight, 300.0f);
    }

    // The title, the particulars, and what each colour is, from the right edge leftwards.
    void drawHeading (juce::Graphics& g, const PlotLayout& l, const PlotText& text)
    {
        using namespace plotColours;
        const float left = (float) l.levels.getX(), right = (float) l.levels.getRight();
        drawText (g, text.title, montserrat (true, 22.0f), ink, left, 12.0f, juce::Justification::centredLeft, right - left);
        drawText (g, text.details, montserrat (false, 14.0f), ink2, left, 44.0f, juce::Justification::centredLeft, right - left);
        float x = right;
        const std::pair<const char*, juce::Colour> legend[] = {
            { "gain reduction", reductionEdge }, { "gate open", open.withAlpha (0.45f) }, { "gated output", output }, { "input", input } };
        for (const auto& [name, colour] : legend)
        {
            const auto f = montserrat (false, 13.0f);
            const float w = juce::GlyphArrangement::getStringWidth (f, name);
            drawText (g, name, f, ink2, x, 45.0f, juce::Justification::centredRight, w + 2.0f);
            x -= w + 20.0f;
            g.setColour (colour);
            g.fillRect (juce::Rectangle<float> (x, 49.0f, 12.0f, 12.0f));
            x -= 22.0f;
        }
    }
} // namespace

juce::Image drawPlot (const GateTrace& trace, const PlotLayout& l, const PlotText& text, double seconds, float thresholdDb)
{
    juce::Image image (juce::Image::RGB, PlotLayout::width, PlotLayout::height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (plotColours::background);
    g.setColour (plotColours::panel);
    g.fillRect (l.levels);
    g.fillRect (l.reduction);
    drawGrids (g, l, seconds);
    drawColumns (g, trace, l);
    drawThreshold (g, l, thresholdDb);
    drawHeading (g, l, text);
    return image;
}

void writePng (const juce::Image& image, const juce::File& target)
{
    juce::TemporaryFile temp (target);
    const Unfinished unfinished (temp.getFile());
    {
        juce::FileOutputStream out (temp.getFile());
        juce::PNGImageFormat png;
        if (! out.openedOk() || ! png.writeImageToStream (image, out) || (out.flush(), out.getStatus().failed()))
            throw Failure (target.getFullPathName() + ": the picture cannot be written there");
    }
    if (! temp.overwriteTargetFileWithTemporary())
        throw Failure (target.getFullPathName() + ": the picture cannot be put in place");
}
} // namespace cli
