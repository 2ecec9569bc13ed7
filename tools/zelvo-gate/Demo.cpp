/*
 * Makes a noisy drum take, gates it and reports in numbers what the gate changed. runDemo writes
 * the take to disk, renders it through the renderer's own option parser, then reads both files
 * back and compares levels at the moments the take's hit list gives. The gated file is lined up
 * with the dry one, so one sample range means the same moment in both. The order matters, since
 * each step needs the folder or files left by the one before.
 */
#include "Demo.h"
#include "AudioFiles.h"
#include "DrumTake.h"
#include "Render.h"

#include <cmath>

namespace cli
{
namespace
{
    constexpr double lowestRate = 8000.0, highestRate = 384000.0;
    // A stretch that opens 0.2 s before the next hit then leaves the previous one at least 0.7 s
    // to die away.
    constexpr double quietGap = 0.9;                  // seconds since the previous hit for a quiet stretch
    constexpr double quietFrom = 0.2, quietTo = 0.02; // the stretch: this long before the next hit
    constexpr double hitWindow = 0.05;                // a hit's peak is sought in its first 50 ms

    // The floor turns digital silence into -240 dB instead of minus infinity, so the change
    // between two levels stays a finite number.
    double db (double linear) { return 20.0 * std::log10 (std::max (linear, 1e-12)); }

    // One figure for all channels together: 0.5 throughout on one side and silence on the other
    // give about 0.354. It divides by n, so n must be above zero and the range must lie inside the
    // buffer.
    double rmsOf (const juce::AudioBuffer<float>& b, int start, int n)
    {
        double sum = 0.0;
        for (int c = 0; c < b.getNumChannels(); ++c)
            for (int i = start; i < start + n; ++i)
                sum += (double) b.getSample (c, i) * b.getSample (c, i);
        return std::sqrt (sum / (b.getNumChannels() * n));
    }

    // The plus appears only where one decimal will show a rise: 0.06 gives "+0.1 dB", 0.04 gives
    // "0.0 dB". Negative values bring their own sign.
    juce::String signedDb (double v)
    {
        return (v >= 0.05 ? "+" : "") + juce::String (v, 1) + " dB";
    }
} // namespace

namespace
{
    struct DemoOptions
    {
        double rate = 48000.0;
        juce::File folder;
    };

    // [DIR] [--rate Hz]: the folder made if it is not there yet.
    DemoOptions parseDemo (const juce::StringArray& args)
    {
        DemoOptions d;
        juce::String dir = ".";
        for (int i = 0; i < args.size(); ++i)
        {
            if (args[i] == "--rate")
            {
                if (i + 1 >= args.size())
                    throw Failure ("--rate needs a value");
                d.rate = parseNumber ("--rate", args[++i]);
                if (d.rate < lowestRate || d.rate > highestRate)
                    throw Failure ("--rate: " + args[i] + " Hz is outside 8000 to 384000");
            }
            else if (args[i].startsWith ("-"))
                throw Failure ("unknown option '" + args[i] + "'");
            else
                dir = args[i];
        }
        // A relative DIR is taken from the current folder, while an absolute one stands as given.
        d.folder = juce::File::getCurrentWorkingDirectory().getChildFile (dir);
        if (d.folder.existsAsFile())
            throw Failure (d.folder.getFullPathName() + ": is a file, not a folder");
        if (! d.folder.createDirectory())
            throw Failure (d.folder.getFullPathName() + ": the folder cannot be made");
        return d;
    }

    // The take as a 32-bit float WAV, as it would come from a recorder.
    void writeTake (const DrumTake& take, double rate, const juce::File& file)
    {
        // Both sides are copied with the left side's length, so right must hold at least as many
        // samples.
        const int length = (int) take.left.size();
        juce::AudioBuffer<float> b (2, length);
        b.copyFrom (0, 0, take.left.data(), length);
        b.copyFrom (1, 0, take.right.data(), length);
        OutputFile out (file, OutputFormat {}, rate, 2);
        out.write (b, length);
        out.commit();
    }

    // The noise floor before each hit that follows a quiet stretch, and each hit's peak, before and
    // after the gate, with the change.
    juce::String levelsTable (const DrumTake& take, double rate, const juce::AudioBuffer<float>& in,
                              const juce::AudioBuffer<float>& out)
    {
        juce::String t;
        t << "  " << juce::String ("").paddedRight (' ', 30) << juce::String ("input").paddedLeft (' ', 10)
          << juce::String ("gated").paddedLeft (' ', 10) << juce::String ("change").paddedLeft (' ', 11) << "\n";
        auto row = [&t] (const juce::String& name, double a, double b)
        {
            t << "  " << name.paddedRight (' ', 30) << (juce::String (a, 1) + " dB").paddedLeft (' ', 10)
              << (juce::String (b, 1) + " dB").paddedLeft (' ', 10) << signedDb (b - a).paddedLeft (' ', 11) << "\n";
        };
        double previous = 0.0; // the first hit has no quiet stretch before it
        for (const auto& hit : take.hits)
        {
            const double at = hit.beat * DrumTake::beatSeconds;
            if (at - previous >= quietGap)
            {
                const int start = (int) std::nearbyint ((at - quietFrom) * rate);
                // Rounded, not cut, so that a tiny error in 0.2 - 0.02 cannot cost a sample: at
                // 48000 Hz the stretch is 8640 samples.
                const int n = (int) std::nearbyint ((quietFrom - quietTo) * rate);
                row ("noise floor before " + juce::String (at, 2) + " s", db (rmsOf (in, start, n)), db (rmsOf (out, start, n)));
            }
            // Moved on at every hit, with or without a row, so the gap is measured from the
            // nearest hit before. This relies on hits being in time order.
            previous = at;
        }
        const int length = (int) take.left.size();
        for (const auto& hit : take.hits)
        {
            const double at = hit.beat * DrumTake::beatSeconds;
            const int start = (int) std::nearbyint (at * rate);
            // 2400 samples at 48000 Hz, or fewer when the take ends sooner, so the peak search
            // does not run past its end.
            const int n = std::min ((int) std::nearbyint (hitWindow * rate), length - start);
            row (juce::String (hit.name) + " peak at " + juce::String (at, 2) + " s", db (peakOf (in, start, n)),
                 db (peakOf (out, start, n)));
        }
        return t;
    }
} // namespace

juce::String runDemo (const juce::StringArray& args)
{
    const auto d = parseDemo (args);
    const auto take = DrumTake::make (d.rate);
    const auto dryFile = d.folder.getChildFile ("noisy-drum-take.wav");
    writeTake (take, d.rate, dryFile);

    // The dry file must already be written, as it is passed by path. Without "--align" the gated
    // file would lag by the look-ahead, and the table would compare different moments.
    const auto o = parseRender ({ dryFile.getFullPathName(), d.folder.getChildFile ("noisy-drum-take-gated.wav").getFullPathName(),
                                  "--align", "--plot", d.folder.getChildFile ("noisy-drum-take.png").getFullPathName() });
    const auto summary = render (o);

    juce::String t;
    t << "Noisy drum take at " << juce::String (d.rate, 0) << " Hz, gated with the defaults (" << defaultsText() << ")\n";
    t << "  " << o.input.getFullPathName() << "\n  " << o.output.getFullPathName() << "\n  " << o.plot.getFullPathName()
      << " (what the gate did)\n\n";
    // Both levels are measured from the files on disk, so the table describes what a listener
    // would open.
    t << levelsTable (take, d.rate, readWholeFile (o.input), readWholeFile (o.output));
    t << "\n  gate open " << juce::roundToInt (100.0 * summary.openShare) << "% of the time, " << summary.changes
      << " open/close changes; look-ahead " << summary.latency << " samples, removed so the files line up\n";
    return t;
}
} // namespace cli
