#include "AudioFiles.h"
#include "Failure.h"
#include "Mp3Layout.h"

#include <FLAC/stream_decoder.h>
#include <sys/stat.h>

namespace cli
{
const char* const readableFormats = "WAV, AIFF, FLAC, Ogg Vorbis or MP3";

namespace
{
    // Passes reads through and notes one that comes back short: JUCE's WAV and AIFF readers fill what a
    // cut-short file lacks with silence, so a short read is the only sign of its missing end.
    class WatchedStream final : public juce::InputStream
    {
    public:
        explicit WatchedStream (std::unique_ptr<juce::InputStream> s) : source (std::move (s)) {}

        bool cameShort = false;

        juce::int64 getTotalLength() override { return source->getTotalLength(); }
        bool isExhausted() override { return source->isExhausted(); }
        juce::int64 getPosition() override { return source->getPosition(); }
        bool setPosition (juce::int64 position) override { return source->setPosition (position); }
        int read (void* dest, int bytes) override
        {
            const int n = source->read (dest, bytes);
            cameShort = cameShort || n < bytes;
            return n;
        }

    private:
        std::unique_ptr<juce::InputStream> source;
    };

    // Whether a FLAC file holds every sample its STREAMINFO counts: JUCE's reader plays silence for
    // missing frames, but libFLAC cannot seek to a sample that is not there.
    bool flacHasItsEnd (const juce::File& file, juce::int64 length)
    {
        auto* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return true;
        const FLAC__StreamDecoderWriteCallback write = [] (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*)
        { return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE; };
        const FLAC__StreamDecoderErrorCallback error = [] (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {};
        bool whole = true;
        if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), write, nullptr, error, nullptr)
            == FLAC__STREAM_DECODER_INIT_STATUS_OK)
            whole = FLAC__stream_decoder_process_until_end_of_metadata (decoder)
                 && FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) length - 1);
        FLAC__stream_decoder_delete (decoder);
        return whole;
    }

    // Whether the file holds all the audio its header describes.
    bool hasItsEnd (const juce::File& file, juce::AudioFormatReader& reader, WatchedStream& stream)
    {
        if (reader.lengthInSamples <= 0)
            return true;
        const auto format = reader.getFormatName();
        if (format == juce::FlacAudioFormat().getFormatName())
            return flacHasItsEnd (file, reader.lengthInSamples);
        if (format != juce::WavAudioFormat().getFormatName() && format != juce::AiffAudioFormat().getFormatName())
            return true; // Ogg and MP3 lengths come from the pages and frames that are there
        juce::AudioBuffer<float> last ((int) reader.numChannels, 1);
        stream.cameShort = false;
        reader.read (&last, 0, 1, reader.lengthInSamples - 1, true, true);
        return ! stream.cameShort;
    }

    // An MP3 file through JUCE's reader, cut to the sound its frames hold (Mp3Layout). Only a stream that
    // opens with a run of MPEG audio frames counts: JUCE's reader would take chance bytes of any file.
    std::unique_ptr<juce::AudioFormatReader> openMp3 (const juce::File& file)
    {
        auto scan = file.createInputStream();
        if (scan == nullptr)
            return nullptr;
        juce::BufferedInputStream buffered (*scan, 1 << 16); // the walk reads 4 bytes a frame
        const auto layout = readMp3Layout (buffered);
        if (! layout || layout->length() <= 0)
            return nullptr;
        std::unique_ptr<juce::AudioFormatReader> mp3 (juce::MP3AudioFormat().createReaderFor (file.createInputStream().release(), true));
        if (mp3 == nullptr)
            return nullptr;
        // the samples before the sound, decoded and dropped here, so the reader never seeks (its seeking
        // counts 1152 samples in every frame)
        juce::AudioBuffer<float> before ((int) mp3->numChannels, std::max (1, layout->skip));
        if (! mp3->read (&before, 0, layout->skip, 0, true, true))
            return nullptr;
        return std::make_unique<juce::AudioSubsectionReader> (mp3.release(), layout->skip, layout->length(), true);
    }
} // namespace

std::unique_ptr<juce::AudioFormatReader> openAudio (const juce::File& file)
{
    const auto name = file.getFullPathName();
    if (file.isDirectory())
        throw Failure (name + ": is a folder, not an audio file");
    if (! file.existsAsFile())
        throw Failure (name + ": no such file");
    auto opened = file.createInputStream();
    if (opened == nullptr)
        throw Failure (name + ": cannot be read");
    auto stream = std::make_unique<WatchedStream> (std::move (opened));
    auto& watched = *stream; // the reader, if any, owns it

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    if (reader != nullptr && ! hasItsEnd (file, *reader, watched))
        throw Failure (name + ": is cut short: the file ends before the " + juce::String (reader->lengthInSamples / reader->sampleRate, 2)
                       + " s of audio its header describes");
    if (reader == nullptr)
        reader = openMp3 (file);
    if (reader == nullptr)
        throw Failure (name + ": not a " + readableFormats + " audio file");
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

bool sameFile (const juce::File& a, const juce::File& b)
{
    struct stat sa {}, sb {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
} // namespace cli
