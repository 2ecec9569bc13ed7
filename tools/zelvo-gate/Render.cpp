#include "Render.h"
#include "AudioFiles.h"
#include "GateEngine/Params.h"
#include "GateEngine/ReportKeys.h"
#include "GateLite/GateLite.h"
#include "GateTrace.h"
#include "Plot.h"
#include "QzShell/ShellProcessor.h"

#include <cmath>
#include <memory>
#include <optional>

namespace cli
{
namespace
{
    // The product as a host loads it; expert settings change only the values its engine holds fixed.
    qz::Config productWith (const RenderOptions& o)
    {
        auto config = qz::describePlugin();
        if (! o.full.empty())
            config.createEngine = [fixed = o.full] { return qz::createGateLiteEngine (fixed); };
        return config;
    }

    // A value as the face shows it: the typographic minus, then the unit.
    juce::String shownValue (const qz::ParamSpec& spec, float v)
    {
        if (spec.kind == qz::ParamSpec::toggle)
            return v > 0.5f ? "on" : "off";
        if (spec.kind == qz::ParamSpec::choice)
            return spec.choices[(int) v];
        return spec.valueToText (v).replace ("-", juce::String::fromUTF8 ("\xe2\x88\x92"))
             + (spec.unit.isEmpty() ? "" : " " + spec.unit);
    }

    // "Drums, tight: threshold −30.0 dB · range 60.0 dB · release 60.0 ms", with any expert settings after.
    juce::String settingsOf (const RenderOptions& o)
    {
        const auto specs = fxp::list();
        const char* dot = " \xc2\xb7 ";
        juce::StringArray parts;
        for (const int slot : { qz::liteSlot::threshold, qz::liteSlot::range, qz::liteSlot::release })
        {
            const auto& spec = specs[(size_t) qz::liteDrives[slot]];
            parts.add (spec.id + " " + shownValue (spec, o.shortValues[(size_t) slot]));
        }
        if (o.shortValues[qz::liteSlot::bypass] > 0.5f)
            parts.add ("bypassed");
        for (const auto& [index, v] : o.full)
            parts.add (specs[(size_t) index].id + " " + shownValue (specs[(size_t) index], v));
        const auto text = parts.joinIntoString (juce::String::fromUTF8 (dot));
        return o.preset.isEmpty() ? text : o.preset + ": " + text;
    }

    // The picture has a name of its own, in a folder that exists.
    void checkPlotTarget (const RenderOptions& o)
    {
        const auto name = o.plot.getFullPathName();
        for (const auto& other : { o.input, o.output })
            if (o.plot == other || sameFile (o.plot, other))
                throw Failure (name + ": is the " + (other == o.input ? "input" : "output")
                               + " file; the picture needs a name of its own");
        if (! o.plot.getParentDirectory().isDirectory())
            throw Failure (name + ": its folder does not exist");
    }

    PlotText plotTextFor (const RenderSummary& s, const RenderOptions& o)
    {
        const auto dot = juce::String::fromUTF8 (" \xc2\xb7 ");
        PlotText t;
        t.title = o.input.getFileName() + dot + settingsOf (o);
        t.details = juce::String (s.sampleRate, 0) + " Hz, " + channelsOf (s) + ", "
                  + juce::String ((double) s.samples / s.sampleRate, 2) + " s" + dot + "gate open "
                  + juce::String (juce::roundToInt (100.0 * s.openShare)) + "% of the time, "
                  + juce::String (s.changes) + " open/close changes" + dot + "look-ahead of "
                  + juce::String (1000.0 * s.latency / s.sampleRate, 2) + " ms removed, so input and output line up";
        return t;
    }
} // namespace

juce::String dbfs (float peak)
{
    if (peak <= 0.0f)
        return "silent";
    return juce::String (20.0 * std::log10 ((double) peak), 1) + " dBFS";
}

juce::String channelsOf (const RenderSummary& s)
{
    return s.channels == 2 ? "stereo" : s.outChannels == 1 ? "mono" : "mono in, stereo out";
}

namespace
{
    // The output may not be the input, and a picture needs a name and a folder of its own: all checked
    // before anything is read or written.
    void checkTargets (const RenderOptions& o)
    {
        if (sameFile (o.input, o.output))
            throw Failure (o.output.getFullPathName()
                           + (o.output == o.input ? ": is the input file itself" : ": is the same file as the input " + o.input.getFullPathName())
                           + "; nothing was written, give the output another name");
        if (o.plot != juce::File())
            checkPlotTarget (o);
    }

    // The product as a host loads it: the options' values set as a host sets them, its buses laid out for
    // the file's channels, prepared at the file's rate for the options' blocks.
    std::unique_ptr<qz::ShellProcessor> hostedProduct (const RenderOptions& o, const RenderSummary& s)
    {
        auto plugin = std::make_unique<qz::ShellProcessor> (productWith (o));
        for (size_t i = 0; i < plugin->config.params.size(); ++i)
        {
            auto* param = plugin->parameters.getParameter (plugin->config.params[i].id);
            param->setValueNotifyingHost (param->convertTo0to1 (o.shortValues[i]));
        }
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (s.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        layout.outputBuses.add (s.outChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        if (! plugin->setBusesLayout (layout))
            throw Failure ("the plug-in refused a " + juce::String (s.channels) + "-channel input");
        plugin->prepareToPlay (s.sampleRate, o.block);
        return plugin;
    }

    // What the gate did, from each block's report: the open/close changes, the samples it was open for,
    // and the picture's gain, which belongs to the input a look-ahead earlier.
    struct GateWatch
    {
        bool wasOpen = false;
        juce::int64 openSamples = 0;

        void note (const juce::DynamicObject& report, juce::int64 pos, int n, juce::int64 inputTime,
                   RenderSummary& s, GateTrace* trace)
        {
            namespace k = gate::reportKeys;
            if (report.hasProperty (k::open))
            {
                const bool open = (int) report.getProperty (k::open) != 0;
                if (pos > 0 && open != wasOpen)
                    ++s.changes;
                wasOpen = open;
                if (trace != nullptr && report.hasProperty (k::red))
                    trace->addGate (inputTime, inputTime + n, (float) report.getProperty (k::redMin),
                                    (float) report.getProperty (k::red), open);
            }
            if (wasOpen)
                openSamples += n;
        }
    };
} // namespace

// The file through the product block by block, as a host plays it: each block read (silence past the
// file's end, while the look-ahead empties), processed, watched, and written without the look-ahead's
// first samples when aligning; then the picture and the output made whole.
RenderSummary render (const RenderOptions& o, const std::function<void (double, double)>& progress)
{
    RenderSummary s;
    s.format = outputFormatFor (o.output, o.bits, o.dither);
    checkTargets (o);
    auto reader = openAudio (o.input);
    const auto inputSize = o.input.getSize();
    s.sampleRate = reader->sampleRate;
    s.channels = (int) reader->numChannels;
    s.outChannels = s.channels == 1 && o.monoOut ? 1 : 2;
    s.samples = reader->lengthInSamples;
    s.aligned = o.align;
    const auto plugin = hostedProduct (o, s);
    s.latency = plugin->getLatencySamples();

    OutputFile out (o.output, s.format, s.sampleRate, s.outChannels);
    const int width = std::max (s.channels, s.outChannels); // the channels the plug-in's buffer holds
    juce::AudioBuffer<float> block (width, o.block);
    juce::MidiBuffer midi;
    juce::int64 toSkip = o.align ? s.latency : 0; // the look-ahead delay, dropped when aligning
    const juce::int64 total = s.samples + toSkip;
    GateWatch watch;
    PlotLayout picture;
    std::optional<GateTrace> trace;
    if (o.plot != juce::File())
        trace.emplace (picture.columns(), s.samples);

    // A file cut short while it is read (another program rewriting it, a disk that went away) reads as
    // silence from there on: the render fails rather than write that silence as if it were the take. A
    // file removed while it is read is still whole to us, and its render goes on.
    const auto checkInputWhole = [&]
    {
        if (o.input.existsAsFile() && o.input.getSize() < inputSize)
            throw Failure (o.input.getFullPathName() + ": was cut short while it was read (" + juce::String (inputSize)
                           + " bytes, now " + juce::String (o.input.getSize()) + "); nothing was written");
    };
    const auto readBlock = [&] (juce::int64 pos, int n)
    {
        block.clear();
        if (pos >= s.samples)
            return;
        const int fromFile = (int) std::min ((juce::int64) n, s.samples - pos);
        if (! reader->read (&block, 0, fromFile, pos, true, s.channels > 1))
            throw Failure (o.input.getFullPathName() + ": reading failed part way");
        if (s.channels < width)
            block.clear (1, 0, fromFile); // a mono track: the plug-in hears channel 0 only
        s.inputPeak = std::max (s.inputPeak, peakOf (block, 0, fromFile));
        if (trace)
            trace->addInput (block, s.channels, 0, fromFile, pos);
    };
    const auto checkEvery = (juce::int64) s.sampleRate; // a second of audio
    for (juce::int64 pos = 0; pos < total; pos += o.block)
    {
        const int n = (int) std::min ((juce::int64) o.block, total - pos);
        if (pos / checkEvery != (pos + n) / checkEvery)
            checkInputWhole();
        readBlock (pos, n);

        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), width, n);
        plugin->processBlock (view, midi);
        const auto inputTime = pos - s.latency; // what comes out now went in a look-ahead ago
        if (trace)
            trace->addOutput (view, s.outChannels, 0, n, inputTime);
        juce::DynamicObject report;
        plugin->engine->report (report);
        watch.note (report, pos, n, inputTime, s, trace ? &*trace : nullptr);

        const int skip = (int) std::min ((juce::int64) n, toSkip);
        toSkip -= skip;
        if (n > skip)
        {
            juce::AudioBuffer<float> kept (view.getArrayOfWritePointers(), s.outChannels, skip, n - skip);
            s.outputPeak = std::max (s.outputPeak, peakOf (kept, 0, n - skip));
            out.write (kept, n - skip);
        }
        if (progress)
            progress ((double) (pos + n) / (double) std::max ((juce::int64) 1, total), (double) s.samples / s.sampleRate);
    }
    checkInputWhole();
    s.clipped = out.clipped();
    s.openShare = total > 0 ? (double) watch.openSamples / (double) total : 0.0;
    if (trace)
    {
        picture.reductionDb = PlotLayout::reductionAxisFor (o.shortValues[qz::liteSlot::range], trace->mostReduction());
        writePng (drawPlot (*trace, picture, plotTextFor (s, o), (double) s.samples / s.sampleRate,
                            o.shortValues[qz::liteSlot::threshold]), o.plot);
    }
    out.commit();
    return s;
}

juce::String describe (const RenderSummary& s, const RenderOptions& o)
{
    juce::String t;
    auto row = [&t] (const juce::String& name, const juce::String& value)
    {
        t << "  " << name.paddedRight (' ', 14) << value << "\n";
    };
    t << o.input.getFileName() << " -> " << o.output.getFullPathName() << "\n";
    row ("audio", juce::String (s.sampleRate, 0) + " Hz, " + channelsOf (s) + ", "
                      + juce::String ((double) s.samples / s.sampleRate, 2) + " s, blocks of " + juce::String (o.block));
    row ("written as", s.format.name() + ", " + s.format.depth());
    row ("latency", juce::String (s.latency) + " samples (" + juce::String (1000.0 * s.latency / s.sampleRate, 2)
                        + " ms)" + (s.aligned ? ", removed: output lines up with input" : ""));
    row ("input peak", dbfs (s.inputPeak));
    row ("output peak", dbfs (s.outputPeak));
    if (s.clipped > 0)
        row ("clipped", juce::String (s.clipped) + " samples beyond full scale, held there");
    row ("open", juce::String (juce::roundToInt (100.0 * s.openShare)) + "% of the time");
    row ("open/close", juce::String (s.changes) + " changes");
    if (o.preset.isNotEmpty())
        row ("preset", o.preset);
    if (o.plot != juce::File())
        row ("picture", o.plot.getFullPathName());
    return t;
}
} // namespace cli
