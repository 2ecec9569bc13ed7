#include "Render.h"
#include "AudioFiles.h"
#include "GateEngine/Engine.h"
#include "GateEngine/Params.h"
#include "GateTrace.h"
#include "Plot.h"
#include "GateLite/GateLite.h"
#include "QzShell/LiteEngine.h"
#include "QzShell/ShellProcessor.h"

#include <cmath>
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
        {
            auto lite = qz::gateLiteTable();
            for (const auto& [index, value] : o.full)
                lite.defaults[(size_t) index] = value;
            config.createEngine = [lite]
            { return std::make_unique<qz::LiteEngine> (lite, std::make_unique<gate::Engine>()); };
        }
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
        const int shown[] = { fxp::threshold, fxp::range, fxp::release };
        for (size_t i = 0; i < std::size (shown); ++i)
            parts.add (specs[(size_t) shown[i]].id + " " + shownValue (specs[(size_t) shown[i]], o.shortValues[i]));
        if (o.shortValues[3] > 0.5f)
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

RenderSummary render (const RenderOptions& o, const std::function<void (double, double)>& progress)
{
    RenderSummary s;
    s.format = outputFormatFor (o.output, o.bits, o.dither);
    if (sameFile (o.input, o.output))
        throw Failure (o.output.getFullPathName()
                       + (o.output == o.input ? ": is the input file itself" : ": is the same file as the input " + o.input.getFullPathName())
                       + "; nothing was written, give the output another name");
    const bool plotting = o.plot != juce::File();
    if (plotting)
        checkPlotTarget (o);
    auto reader = openAudio (o.input);
    const auto inputSize = o.input.getSize();
    s.sampleRate = reader->sampleRate;
    s.channels = (int) reader->numChannels;
    s.outChannels = s.channels == 1 && o.monoOut ? 1 : 2;
    s.samples = reader->lengthInSamples;
    s.aligned = o.align;

    qz::ShellProcessor plugin (productWith (o));
    for (size_t i = 0; i < plugin.config.params.size(); ++i)
    {
        auto* param = plugin.parameters.getParameter (plugin.config.params[i].id);
        param->setValueNotifyingHost (param->convertTo0to1 (o.shortValues[i]));
    }
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (s.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (s.outChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    if (! plugin.setBusesLayout (layout))
        throw Failure ("the plug-in refused a " + juce::String (s.channels) + "-channel input");
    plugin.prepareToPlay (s.sampleRate, o.block);
    s.latency = plugin.getLatencySamples();

    OutputFile out (o.output, s.format, s.sampleRate, s.outChannels);
    const int width = std::max (s.channels, s.outChannels); // the channels the plug-in's buffer holds
    juce::AudioBuffer<float> block (width, o.block);
    juce::MidiBuffer midi;
    juce::int64 toSkip = o.align ? s.latency : 0; // the look-ahead delay, dropped when aligning
    const juce::int64 total = s.samples + toSkip;
    juce::int64 openSamples = 0;
    bool wasOpen = false;
    PlotLayout picture;
    std::optional<GateTrace> trace;
    if (plotting)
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
    const auto checkEvery = (juce::int64) s.sampleRate; // a second of audio
    for (juce::int64 pos = 0; pos < total; pos += o.block)
    {
        const int n = (int) std::min ((juce::int64) o.block, total - pos);
        if (pos / checkEvery != (pos + n) / checkEvery)
            checkInputWhole();
        block.clear();
        if (pos < s.samples)
        {
            const int fromFile = (int) std::min ((juce::int64) n, s.samples - pos);
            if (! reader->read (&block, 0, fromFile, pos, true, s.channels > 1))
                throw Failure (o.input.getFullPathName() + ": reading failed part way");
            if (s.channels < width)
                block.clear (1, 0, fromFile); // a mono track: the plug-in hears channel 0 only
            s.inputPeak = std::max (s.inputPeak, peakOf (block, 0, fromFile));
            if (trace)
                trace->addInput (block, s.channels, 0, fromFile, pos);
        }

        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), width, n);
        plugin.processBlock (view, midi);
        // what comes out now went in a look-ahead ago
        const auto inputTime = pos - s.latency;
        if (trace)
            trace->addOutput (view, s.outChannels, 0, n, inputTime);

        juce::DynamicObject report;
        plugin.engine->report (report);
        if (report.hasProperty ("open"))
        {
            const bool open = (int) report.getProperty ("open") != 0;
            if (pos > 0 && open != wasOpen)
                ++s.changes;
            wasOpen = open;
            if (trace && report.hasProperty ("red"))
                trace->addGate (inputTime, inputTime + n, (float) report.getProperty ("redMin"),
                                (float) report.getProperty ("red"), open);
        }
        if (wasOpen)
            openSamples += n;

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
    s.openShare = total > 0 ? (double) openSamples / (double) total : 0.0;
    if (trace)
    {
        picture.reductionDb = PlotLayout::reductionAxisFor (o.shortValues[1], trace->mostReduction());
        writePng (drawPlot (*trace, picture, plotTextFor (s, o), (double) s.samples / s.sampleRate, o.shortValues[0]), o.plot);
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
