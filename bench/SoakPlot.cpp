// The soak's picture (bench/soak.mjs): its samples (soak.csv) as memory and handles over time, in the
// render picture's colours and font, so a leak shows at a glance: a line that keeps rising.
//   build/bench/soak_plot SOAK.csv OUT.png [SETTLED_SECONDS]
// Above: each process's resident memory in MB. Below: its open file descriptors and threads. The first
// SETTLED_SECONDS (the time everything takes to settle, left out of the trends) are shaded.
#include "Options.h"
#include "Plot.h"

#include <cmath>
#include <iostream>
#include <map>
#include <vector>

namespace
{
struct Series
{
    juce::String name;
    juce::Colour colour;
    std::vector<juce::Point<float>> points; // (seconds, value)
};

// the processes' colours, as in the face: the host in the teal of the output, the helper in bronze,
// WebKit in the input's pale grey
juce::Colour colourOf (const juce::String& process)
{
    using namespace cli::plotColours;
    if (process.startsWith ("host"))
        return outputEdge;
    if (process.startsWith ("web_view"))
        return threshold;
    return reductionEdge;
}

// A round step (1, 2 or 5 times a power of ten) that cuts `span` into at most `most` parts.
double roundStep (double span, int most)
{
    const double rough = std::max (span, 1e-9) / most;
    const double power = std::pow (10.0, std::floor (std::log10 (rough)));
    for (const double m : { 1.0, 2.0, 5.0 })
        if (m * power >= rough)
            return m * power;
    return 10.0 * power;
}

// One panel: its series as lines over [0, seconds] against a value axis from 0 to a round number above
// its largest value, with a line at each round step.
void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, const std::vector<Series>& series, double seconds,
                const juce::String& unit, double settled)
{
    using namespace cli::plotColours;
    g.setColour (panel);
    g.fillRect (area);
    double largest = 1.0;
    for (const auto& s : series)
        for (const auto& p : s.points)
            largest = std::max (largest, (double) p.y * 1.05);
    const double step = roundStep (largest, 6);
    const double top = step * std::ceil (largest / step);
    const auto x = [&] (double t) { return area.getX() + (float) (t / std::max (seconds, 1.0)) * area.getWidth(); };
    const auto y = [&] (double v) { return area.getBottom() - (float) (v / top) * area.getHeight(); };
    g.setColour (open);
    g.fillRect (juce::Rectangle<float> (area.getX(), area.getY(), x (settled) - area.getX(), area.getHeight()));
    g.setFont (cli::plotFont (false, 13.0f));
    for (int k = 0; k * step <= top + 1e-9; ++k)
    {
        const double v = k * step;
        g.setColour (grid);
        g.drawHorizontalLine ((int) y (v), area.getX(), area.getRight());
        g.setColour (dim);
        g.drawText (v < 10 ? juce::String (v, 1) : juce::String (juce::roundToInt (v)),
                    juce::Rectangle<float> (area.getX() - 70, y (v) - 8, 62, 16),
                    juce::Justification::centredRight);
    }
    g.setColour (ink2);
    g.drawText (unit, juce::Rectangle<float> (area.getX() - 80, area.getY() - 26, 300, 18), juce::Justification::left);
    for (const auto& s : series)
    {
        juce::Path line;
        for (size_t i = 0; i < s.points.size(); ++i)
            i == 0 ? line.startNewSubPath (x (s.points[i].x), y (s.points[i].y)) : line.lineTo (x (s.points[i].x), y (s.points[i].y));
        g.setColour (s.colour);
        g.strokePath (line, juce::PathStrokeType (2.0f));
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: soak_plot SOAK.csv OUT.png [SETTLED_SECONDS]\n";
        return 2;
    }
    const juce::File in (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File target (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    const double settled = argc > 3 ? juce::String (argv[3]).getDoubleValue() : 300.0;
    juce::StringArray lines;
    in.readLines (lines);
    lines.removeEmptyStrings();
    if (lines.size() < 2)
    {
        std::cerr << "soak_plot: " << in.getFullPathName() << ": no samples\n";
        return 2;
    }
    // columns "process:field"; rows of numbers, empty where a process was not there
    const auto header = juce::StringArray::fromTokens (lines[0], ",", "");
    std::map<juce::String, Series> memory, handles;
    double seconds = 0;
    for (int r = 1; r < lines.size(); ++r)
    {
        const auto cells = juce::StringArray::fromTokens (lines[r], ",", "");
        const double t = cells[0].getDoubleValue();
        seconds = std::max (seconds, t);
        for (int c = 1; c < header.size() && c < cells.size(); ++c)
        {
            if (cells[c].isEmpty())
                continue;
            const auto process = header[c].upToFirstOccurrenceOf (":", false, false);
            const auto field = header[c].fromFirstOccurrenceOf (":", false, false);
            const auto v = (float) cells[c].getDoubleValue();
            const auto colour = colourOf (process);
            const auto shown = process.replace ("_", " ");
            if (field == "rss_mb")
                memory.try_emplace (process, Series { shown, colour, {} }).first->second.points.push_back ({ (float) t, v });
            else if (field == "fds" || field == "threads")
            {
                auto& s = handles.try_emplace (process + field, Series { shown + (field == "fds" ? ", file descriptors" : ", threads"),
                                                                       field == "fds" ? colour : colour.withAlpha (0.55f), {} }).first->second;
                s.points.push_back ({ (float) t, v });
            }
        }
    }
    const auto values = [] (const std::map<juce::String, Series>& m)
    {
        std::vector<Series> out;
        for (const auto& [key, s] : m)
            out.push_back (s);
        return out;
    };

    using namespace cli::plotColours;
    juce::Image image (juce::Image::RGB, 1600, 800, true);
    juce::Graphics g (image);
    g.fillAll (background);
    g.setColour (ink);
    g.setFont (cli::plotFont (true, 22.0f));
    g.drawText ("The soak: memory and handles over " + juce::String (seconds / 60.0, 1) + " minutes",
                juce::Rectangle<float> (86, 20, 1400, 30), juce::Justification::left);
    drawPanel (g, { 86, 90, 1486, 320 }, values (memory), seconds, "resident memory, MB", settled);
    drawPanel (g, { 86, 470, 1486, 240 }, values (handles), seconds, "file descriptors and threads", settled);
    // the legend, and the time axis
    g.setFont (cli::plotFont (false, 13.0f));
    float x = 700;
    for (const auto& s : values (memory))
    {
        g.setColour (s.colour);
        g.fillRect (juce::Rectangle<float> (x, 58, 12, 12));
        g.setColour (ink2);
        g.drawText (s.name, juce::Rectangle<float> (x + 18, 55, 260, 18), juce::Justification::left);
        x += 240;
    }
    // the time axis in whole minutes, at a round step
    g.setColour (dim);
    const double minutes = seconds / 60.0, every = std::max (1.0, roundStep (minutes, 7));
    for (int k = 0; k * every <= minutes + 1e-9; ++k)
        g.drawText (juce::String (juce::roundToInt (k * every)) + " min",
                    juce::Rectangle<float> (86 + 1486.0f * (float) (k * every / std::max (minutes, 1e-9)) - 40, 720, 80, 18),
                    juce::Justification::centred);
    g.drawText ("shaded: the first " + juce::String (settled / 60.0, 0) + " minutes, left out of the trends; lighter lines: threads",
                juce::Rectangle<float> (86, 750, 1400, 18), juce::Justification::left);
    try
    {
        cli::writePng (image, target);
    }
    catch (const cli::Failure& f)
    {
        std::cerr << "soak_plot: " << f.what() << "\n";
        return 2;
    }
    return 0;
}
