#include "AudioFiles.h"
#include "Options.h"

namespace cli
{
std::unique_ptr<juce::AudioFormatReader> openAudio (const juce::File& file)
{
    const auto name = file.getFullPathName();
    if (file.isDirectory())
        throw Failure (name + ": is a folder, not an audio file");
    if (! file.existsAsFile())
        throw Failure (name + ": no such file");
    auto stream = file.createInputStream();
    if (stream == nullptr)
        throw Failure (name + ": cannot be read");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        throw Failure (name + ": not a WAV or AIFF audio file");
    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw Failure (name + ": has " + juce::String ((int) reader->numChannels)
                       + " channels; only mono and stereo are supported");
    if (! (reader->sampleRate >= 1000.0 && reader->sampleRate <= 1536000.0))
        throw Failure (name + ": sample rate " + juce::String (reader->sampleRate) + " Hz is not supported");
    return reader;
}

juce::AudioBuffer<float> readWholeFile (const juce::File& file)
{
    auto reader = openAudio (file);
    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&b, 0, b.getNumSamples(), 0, true, true))
        throw Failure (file.getFullPathName() + ": reading failed part way");
    return b;
}

float peakOf (const juce::AudioBuffer<float>& buffer, int start, int n)
{
    float peak = 0.0f;
    if (n > 0)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            peak = std::max (peak, buffer.getMagnitude (c, start, n));
    return peak;
}

OutputWav::OutputWav (const juce::File& target_, double sampleRate, int channels) : target (target_)
{
    const auto name = target.getFullPathName();
    if (target.isDirectory())
        throw Failure (name + ": is a folder");
    if (! target.getParentDirectory().isDirectory())
        throw Failure (name + ": the folder " + target.getParentDirectory().getFullPathName() + " does not exist");
    temp = target.getSiblingFile ("." + target.getFileName() + ".part");
    temp.deleteFile();
    auto stream = temp.createOutputStream();
    if (stream == nullptr || stream->failedToOpen())
        throw Failure (name + ": cannot be written");
    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) channels, 32, {}, 0));
    if (writer == nullptr)
        throw Failure (name + ": cannot write a WAV file at " + juce::String (sampleRate) + " Hz");
    stream.release(); // the writer owns it now
}

OutputWav::~OutputWav()
{
    writer.reset();
    temp.deleteFile(); // left only when commit() did not move it into place
}

void OutputWav::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (! writer->writeFromAudioSampleBuffer (buffer, 0, numSamples))
        throw Failure (target.getFullPathName() + ": writing failed (disk full?)");
}

void OutputWav::commit()
{
    writer.reset(); // finishes the header
    if (! temp.moveFileTo (target))
        throw Failure (target.getFullPathName() + ": cannot be written");
}
} // namespace cli
