#pragma once

#include "Config.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <utility>
#include <vector>

namespace qz
{
// The plug-in as the host sees it, for any product: buses and parameters from the description, the
// engine run block by block, the dry crossfade for engines without their own bypass, meters and song
// fields for the editor, and the saved state.
class ShellProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    // The product's processor is made from describePlugin(); tests make others from their own records.
    explicit ShellProcessor (Config description);
    ~ShellProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout (const Config& description);

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    // One program, the current settings: some hosts misbehave when a plug-in has none. The factory
    // presets are files (.vstpreset, LV2 presets), not programs.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // The one program has a name: a VST3 host lists it in the plug-in's program list, and Steinberg's
    // validator fails a program without one. No saved state holds it.
    const juce::String getProgramName (int index) override { return index == 0 ? juce::String ("Default") : juce::String(); }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    // What a preset file holds: the saved state with these parameter values (id, value in its own units),
    // without the page's text, the window scale and the host's bypass, so that loading it sets the sound
    // and nothing else.
    void getPresetInformation (const std::vector<std::pair<juce::String, float>>& presetValues, juce::MemoryBlock& destData);
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    const Config config;
    juce::AudioProcessorValueTreeState parameters;
    std::unique_ptr<Engine> engine;

    // Written by the audio thread, read by the editor; the editor takes the peak by exchange with 0.
    std::atomic<float> peakLevel { 0.0f }, rmsLevel { 0.0f };
    std::atomic<float> songBpm { 120.0f };
    std::atomic<bool> songPlaying { false }, songHasPosition { false };
    std::atomic<double> songPpq { 0.0 };
    // Raised by every restore; the editor compares it with the value it saw last.
    std::atomic<int> stateVersion { 0 };
    // Raised by every audio block that brings something: an input sample that is not zero, or any block of
    // a product that takes MIDI. The editor's stream tells a host that plays from one that is stopped or
    // runs on silence.
    std::atomic<unsigned> soundBlocks { 0 };
    // The editor's width over the designed width; 0 means never set. Editor and state calls.
    std::atomic<double> windowScale { 0.0 };

    // The page's own saved text, editor and state calls only, under uiLock.
    juce::CriticalSection uiLock;
    juce::String uiText;
    static constexpr int uiTextLimit = 8000;

    // A parameter's current value in its own units, by its place in config.params; any thread.
    float currentValue (size_t index) const { return rawValues[index]->load (std::memory_order_relaxed); }

    // The shell's crossfade position (0 engine, 1 dry), audio thread; readable for tests.
    float crossfade() const { return bypassMix; }

private:
    static BusesProperties busesFor (const Config& description);
    void timerCallback() override;
    HostInfo hostInfo();
    void copyRawValues (std::vector<float>& into) const;
    void processMidiEffect (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    std::pair<const float*, const float*> takeSidechain (const juce::AudioBuffer<float>& buffer);
    void prepareChannels (juce::AudioBuffer<float>& buffer, int c, int out);
    void delayDry (const juce::AudioBuffer<float>& buffer, int c);
    void crossfadeToDry (juce::AudioBuffer<float>& buffer, int c);
    void publishMeters (float peak, double sumOfSquares, int count);
    bool bringsSomething (const juce::AudioBuffer<float>& buffer) const;

    std::vector<std::atomic<float>*> rawValues; // each parameter's value in its own units
    std::vector<float> values;                  // audio thread: the engine's value array
    std::vector<float> timerValues;             // message thread: idle's own array
    juce::AudioParameterBool* bypassParameter = nullptr;
    int bypassIndex = -1;

    juce::AudioBuffer<float> dryBuffer, sidechainBuffer, delayBuffer;
    int delayPosition = 0;
    float bypassMix = 0.0f;
    float bypassStep = 0.001f;
    std::atomic<bool> prepared { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellProcessor)
};
} // namespace qz
