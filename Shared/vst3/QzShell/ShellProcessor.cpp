#include "ShellProcessor.h"
#include "ShellEditor.h"
#include "QzFx/Pair.h"
#include "QzFx/Ring.h"

#include <cmath>
#include <limits>

namespace qz
{
namespace
{
    constexpr int timerMs = 50;
    constexpr double crossfadeSeconds = 0.02;

    bool monoOrStereo (const juce::AudioChannelSet& s)
    {
        return s == juce::AudioChannelSet::mono() || s == juce::AudioChannelSet::stereo();
    }

    // Infinite and NaN samples become 0; written as one comparison so that loops of it vectorise.
    float finiteOrZero (float x) { return std::abs (x) <= std::numeric_limits<float>::max() ? x : 0.0f; }

    // One run of the dry delay, inside the ring: what the ring held comes out, the cleaned input goes in.
    void delayRun (const float* x, float* dry, float* ring, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            dry[i] = ring[i];
            ring[i] = finiteOrZero (x[i]);
        }
    }

    // The crossfade at rest at m: m of the dry signal and the rest of the engine's cleaned output.
    void blendRun (const float* dry, float* y, float m, int n)
    {
        for (int i = 0; i < n; ++i)
            y[i] = m * dry[i] + (1.0f - m) * finiteOrZero (y[i]);
    }

    // The squares summed in double precision sample by sample, left before right, as the meter always
    // has, so the RMS keeps every bit.
    double sumOfSquares (const float* y, int n)
    {
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += (double) y[i] * y[i];
        return sum;
    }

    double sumOfSquares (const float* l, const float* r, int n)
    {
        using namespace fx::pairs;
        double sum = 0.0;
        inPairs (n, [&] (int i) // squares two at a time, added one by one in the same order
        {
            const Pair a = pairAt (l + i), b = pairAt (r + i);
            const Pair aa = a * a, bb = b * b;
            sum += aa[0];
            sum += bb[0];
            sum += aa[1];
            sum += bb[1];
        }, [&] (int i)
        {
            sum += (double) l[i] * l[i];
            sum += (double) r[i] * r[i];
        });
        return sum;
    }
} // namespace

juce::AudioProcessor::BusesProperties ShellProcessor::busesFor (const Config& c)
{
    using Set = juce::AudioChannelSet;
    BusesProperties buses;
    if (c.midiEffect)
        return buses;
    if (c.instrument)
        return buses.withOutput ("Output", Set::stereo(), true);
    buses = buses.withInput ("Input", Set::stereo(), true).withOutput ("Output", Set::stereo(), true);
    if (c.sidechain)
        buses = buses.withInput ("Sidechain", Set::stereo(), false);
    return buses;
}

ShellProcessor::ShellProcessor (Config description)
    : juce::AudioProcessor (busesFor (description)),
      config (std::move (description)),
      parameters (*this, nullptr, "QZPLUGIN", layout (config)),
      engine (config.createEngine())
{
    jassert (engine != nullptr);
    for (const auto& spec : config.params)
        rawValues.push_back (parameters.getRawParameterValue (spec.id));
    values.assign (config.params.size(), 0.0f);
    timerValues.assign (config.params.size(), 0.0f);

    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (parameters.getParameter (config.bypassId));
    for (size_t i = 0; i < config.params.size(); ++i)
        if (config.params[i].id == config.bypassId)
        {
            bypassIndex = (int) i;
            break;
        }
    startTimer (timerMs);
}

ShellProcessor::~ShellProcessor()
{
    stopTimer();
}

const juce::String ShellProcessor::getName() const
{
    return "Zelvo Gate Lite";
}

void ShellProcessor::copyRawValues (std::vector<float>& into) const
{
    for (size_t i = 0; i < rawValues.size(); ++i)
        into[i] = rawValues[i]->load (std::memory_order_relaxed);
}

void ShellProcessor::prepareToPlay (double sampleRate, int maxBlock)
{
    copyRawValues (values);
    engine->prepare (sampleRate, maxBlock, config.midiEffect ? 0 : getTotalNumOutputChannels());
    setLatencySamples (engine->latencyHint (values.data()));

    const int samples = std::max (1, maxBlock);
    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != samples)
        dryBuffer.setSize (2, samples);
    if (sidechainBuffer.getNumChannels() != 2 || sidechainBuffer.getNumSamples() != samples)
        sidechainBuffer.setSize (2, samples);

    bypassMix = bypassIndex >= 0 && values[(size_t) bypassIndex] > 0.5f ? 1.0f : 0.0f;
    bypassStep = 1.0f / (float) (sampleRate * crossfadeSeconds);

    const int delayLength = engine->latencySamples() + 1;
    if (delayBuffer.getNumChannels() != 2 || delayBuffer.getNumSamples() != delayLength)
        delayBuffer.setSize (2, delayLength);
    delayBuffer.clear();
    delayPosition = 0;
    prepared = true;
}

HostInfo ShellProcessor::hostInfo()
{
    const auto info = HostInfo::from (getPlayHead());
    songBpm.store ((float) info.bpm);
    songPlaying.store (info.playing);
    songPpq.store (info.ppq);
    songHasPosition.store (info.hasPosition);
    return info;
}

// Whether a block brings the editor anything new: any input sample not zero (a played block says so at its
// first sample; only silence is read through), or any block at all of a product that takes MIDI, whose
// notes may sound on without an event.
bool ShellProcessor::bringsSomething (const juce::AudioBuffer<float>& buffer) const
{
    if (config.midiEffect || config.instrument || config.wantsMidi)
        return true;
    const int inputs = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    const int N = buffer.getNumSamples();
    for (int ch = 0; ch < inputs; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        for (int i = 0; i < N; ++i)
            if (x[i] != 0.0f)
                return true;
    }
    return false;
}

// One host block, stage by stage: MIDI for the engines that take it, the buses (a side chain taken, a
// mono input on both sides, unused outputs silent), the dry signal delayed, the engine, the crossfade
// to the dry signal and the meters.
void ShellProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const int N = buffer.getNumSamples();
    if (bringsSomething (buffer))
        soundBlocks.fetch_add (1, std::memory_order_relaxed);
    if (config.midiEffect)
    {
        processMidiEffect (buffer, midi);
        return;
    }
    if (config.wantsMidi || config.instrument)
    {
        if (config.instrument)
            buffer.clear();
        copyRawValues (values);
        engine->processMidi (midi, N, values.data(), hostInfo());
    }

    auto* mainOut = getBus (false, 0);
    const int out = mainOut != nullptr ? mainOut->getNumberOfChannels() : 0;
    const int n = std::min (out, buffer.getNumChannels());
    const int c = std::min (n, 2);
    if (N == 0 || n == 0)
        return;
    const auto side = takeSidechain (buffer);
    prepareChannels (buffer, c, out);
    copyRawValues (values);
    const auto song = hostInfo();
    delayDry (buffer, c);

    engine->setSidechain (side.first, side.second);
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), c, N);
    engine->process (view, values.data(), song);
    crossfadeToDry (buffer, c);
}

// A MIDI effect hears no sound: the engine turns the MIDI in into the MIDI out, and a note-on lights
// the meter.
void ShellProcessor::processMidiEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    buffer.clear();
    copyRawValues (values);
    engine->processMidi (midi, buffer.getNumSamples(), values.data(), hostInfo());
    for (const auto m : midi)
        if (m.getMessage().isNoteOn())
        {
            peakLevel.store (1.0f);
            break;
        }
}

// The side chain's two channels (a mono one on both), copied out of the buffer before the engine writes
// into it; none when the product has no side chain or the host gave it no channels.
std::pair<const float*, const float*> ShellProcessor::takeSidechain (const juce::AudioBuffer<float>& buffer)
{
    if (! config.sidechain || getBusCount (true) < 2)
        return {};
    const int N = buffer.getNumSamples();
    auto* side = getBus (true, 1);
    auto* mainIn = getBus (true, 0);
    const int k = side != nullptr && side->isEnabled() ? side->getNumberOfChannels() : 0;
    const int first = mainIn != nullptr ? mainIn->getNumberOfChannels() : 0;
    if (k < 1 || first + k > buffer.getNumChannels())
        return {};
    if (sidechainBuffer.getNumSamples() < N)
        sidechainBuffer.setSize (2, N);
    sidechainBuffer.copyFrom (0, 0, buffer, first, 0, N);
    sidechainBuffer.copyFrom (1, 0, buffer, first + std::min (k, 2) - 1, 0, N);
    return { sidechainBuffer.getReadPointer (0), sidechainBuffer.getReadPointer (1) };
}

// The engine hears a mono input on both sides; outputs beyond the inputs are silent.
void ShellProcessor::prepareChannels (juce::AudioBuffer<float>& buffer, int c, int out)
{
    const int N = buffer.getNumSamples();
    auto* mainIn = getBus (true, 0);
    const bool monoIn = mainIn != nullptr && mainIn->getNumberOfChannels() == 1;
    if (monoIn && c == 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, N);
    for (int ch = std::max (c, getTotalNumInputChannels()); ch < out && ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, N);
}

// The dry signal: the cleaned input, delayed by the latency of the last prepare. The ring is walked in
// stretches that end where it wraps, so each is a plain copy the compiler turns into vector code.
void ShellProcessor::delayDry (const juce::AudioBuffer<float>& buffer, int c)
{
    const int N = buffer.getNumSamples();
    if (dryBuffer.getNumSamples() < N)
        dryBuffer.setSize (2, N);
    const int D = delayBuffer.getNumSamples() - 1;
    for (int ch = 0; ch < c; ++ch)
    {
        const float* x = buffer.getReadPointer (ch);
        float* dry = dryBuffer.getWritePointer (ch);
        if (D >= 1)
        {
            float* ring = delayBuffer.getWritePointer (ch);
            fx::walkRing (delayPosition, N, D, [&] (int at, int done, int length)
                          { delayRun (x + done, dry + done, ring + at, length); });
        }
        else
            for (int i = 0; i < N; ++i)
                dry[i] = finiteOrZero (x[i]);
    }
    if (D >= 1)
        delayPosition = (delayPosition + N) % D;
}

// The crossfade between the engine's output and the dry signal (the shell's own bypass, for engines
// without one), and the meters of what leaves.
void ShellProcessor::crossfadeToDry (juce::AudioBuffer<float>& buffer, int c)
{
    const int N = buffer.getNumSamples();
    const float target = bypassIndex >= 0 && rawValues[(size_t) bypassIndex]->load() > 0.5f && ! config.engineBypass
                             ? 1.0f : 0.0f;
    if (bypassMix == target)
    {
        // the crossfade rests, as it always does for an engine with its own bypass: the same blend for
        // every sample, channel by channel, and the meters in passes of their own
        const float m = bypassMix;
        for (int ch = 0; ch < c; ++ch)
            blendRun (dryBuffer.getReadPointer (ch), buffer.getWritePointer (ch), m, N);
        float peak = 0.0f;
        for (int ch = 0; ch < c; ++ch)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (ch), N);
            peak = std::max ({ peak, std::abs (range.getStart()), std::abs (range.getEnd()) });
        }
        publishMeters (peak, c == 2 ? sumOfSquares (buffer.getReadPointer (0), buffer.getReadPointer (1), N)
                                    : sumOfSquares (buffer.getReadPointer (0), N), c * N);
        return;
    }

    float peak = 0.0f;
    double sum = 0.0;
    for (int i = 0; i < N; ++i)
    {
        if (bypassMix < target)
            bypassMix = std::min (target, bypassMix + bypassStep);
        else if (bypassMix > target)
            bypassMix = std::max (target, bypassMix - bypassStep);
        for (int ch = 0; ch < c; ++ch)
        {
            float* y = buffer.getWritePointer (ch);
            const float o = bypassMix * dryBuffer.getSample (ch, i) + (1.0f - bypassMix) * finiteOrZero (y[i]);
            y[i] = o;
            peak = std::max (peak, std::abs (o));
            sum += (double) o * o;
        }
    }
    publishMeters (peak, sum, c * N);
}

void ShellProcessor::publishMeters (float peak, double sum, int count)
{
    float previous = peakLevel.load();
    while (peak > previous && ! peakLevel.compare_exchange_weak (previous, peak)) {}
    rmsLevel.store ((float) std::sqrt (sum / count));
}

double ShellProcessor::getTailLengthSeconds() const
{
    std::vector<float> now (rawValues.size());
    copyRawValues (now);
    return engine->tailSeconds (now.data());
}

bool ShellProcessor::acceptsMidi() const { return config.midiEffect || config.instrument || config.wantsMidi; }
bool ShellProcessor::producesMidi() const { return config.midiEffect; }
bool ShellProcessor::isMidiEffect() const { return config.midiEffect; }
juce::AudioProcessorParameter* ShellProcessor::getBypassParameter() const { return bypassParameter; }

void ShellProcessor::timerCallback()
{
    if (! prepared)
        return;
    copyRawValues (timerValues);
    engine->idle (timerValues.data());
    if (const int latency = engine->latencySamples(); latency != getLatencySamples())
        setLatencySamples (latency);
}

bool ShellProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    if (config.midiEffect)
        return in.isDisabled() && out.isDisabled();
    if (config.instrument)
        return monoOrStereo (out) && (layouts.inputBuses.isEmpty() || in.isDisabled());
    if (! monoOrStereo (out))
        return false;
    if (! (in == out || (in == juce::AudioChannelSet::mono() && out == juce::AudioChannelSet::stereo())))
        return false;
    if (layouts.inputBuses.size() >= 2)
    {
        const auto side = layouts.getChannelSet (true, 1);
        return side.isDisabled() || monoOrStereo (side);
    }
    return true;
}

juce::AudioProcessorEditor* ShellProcessor::createEditor()
{
    return new ShellEditor (*this);
}
} // namespace qz
