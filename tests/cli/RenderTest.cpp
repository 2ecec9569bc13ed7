/*
 * Renders small files in a temporary folder and checks what was written against signals whose
 * right result can be worked out. A test writes its input, builds RenderOptions through the
 * command-line parser, calls cli::render, then compares the summary it returns and the samples
 * read back from the output. With --range 0 the gate takes nothing off, so channel layout and
 * delay can be measured by themselves. Bad inputs and outputs must throw cli::Failure and leave
 * nothing behind.
 */
#include "AudioFiles.h"
#include "Render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

namespace
{
// A temporary folder with small audio files made in the test.
struct Files : ::testing::Test
{
    juce::TemporaryFile folderName;
    juce::File dir;

    void SetUp() override
    {
        dir = folderName.getFile();
        ASSERT_TRUE (dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }

    // At 32 bits the WAV writer stores floats, below that whole numbers. Use a new name for each
    // file, as createOutputStream continues at the end of one that exists.
    juce::File wav (const char* name, const juce::AudioBuffer<float>& b, double rate, int bits = 24)
    {
        const auto f = dir.getChildFile (name);
        auto stream = f.createOutputStream();
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> w (
            format.createWriterFor (stream.get(), rate, (unsigned) b.getNumChannels(), bits, {}, 0));
        // The writer owns the stream from here on, so letting go of it prevents a second delete.
        // The writer itself ends with this function, which completes the header before the caller
        // can open the file.
        stream.release();
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
        return f;
    }

    static juce::AudioBuffer<float> read (const juce::File& f) { return cli::readWholeFile (f); }

    static double rateOf (const juce::File& f) { return cli::openAudio (f)->sampleRate; }

    static juce::AudioBuffer<float> tone (int channels, int n, double rate, double hz, float amplitude)
    {
        juce::AudioBuffer<float> b (channels, n);
        // Channel 0 gets the full amplitude and the others half, so swapped channels would show.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                b.setSample (c, i, amplitude * (float) std::sin (2.0 * M_PI * hz * i / rate) * (c == 0 ? 1.0f : 0.5f));
        return b;
    }

    cli::RenderOptions options (const juce::File& in, const char* out, const char* extra = "")
    {
        // extra is split first and the two paths go in afterwards, so a space in the folder's path
        // cannot break them apart.
        auto args = juce::StringArray::fromTokens (extra, " ", "");
        args.removeEmptyStrings();
        args.insert (0, in.getFullPathName());
        args.insert (1, dir.getChildFile (out).getFullPathName());
        return cli::parseRender (args);
    }
};
} // namespace

TEST_F (Files, MonoInStereoOutAtTheInputRate)
{
    const auto in = wav ("mono.wav", tone (1, 22050, 22050.0, 300.0, 0.5f), 22050.0);
    const auto s = cli::render (options (in, "out.wav", "--range 0"));
    const auto out = read (dir.getChildFile ("out.wav"));
    EXPECT_EQ (rateOf (dir.getChildFile ("out.wav")), 22050.0);
    ASSERT_EQ (out.getNumChannels(), 2);
    EXPECT_EQ (out.getNumSamples(), 22050);
    EXPECT_EQ (s.channels, 1);
    EXPECT_EQ (s.latency, 44); // 2 ms at 22050 Hz: 44.1 rounded
    for (int i = 0; i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (0, i), out.getSample (1, i)) << i;
    EXPECT_NEAR (out.getMagnitude (0, 1000, 20000), 0.5f, 1e-3f);
}

TEST_F (Files, AlignRemovesTheLookAheadDelay)
{
    const auto src = tone (2, 48000, 48000.0, 1000.0, 0.25f);
    const auto in = wav ("in.wav", src, 48000.0, 32);
    for (const bool align : { false, true })
    {
        const auto s = cli::render (options (in, "out.wav", align ? "--range 0 --align --block 100" : "--range 0 --block 100"));
        EXPECT_EQ (s.latency, 96);
        const auto out = read (dir.getChildFile ("out.wav"));
        ASSERT_EQ (out.getNumSamples(), 48000);
        // Without --align output sample 1000 is input sample 904; with it both are 1000. The
        // reported latency is 96 either way. Starting at 1000 keeps i - shift in range and leaves
        // out the file's start.
        const int shift = align ? 0 : 96;
        for (int i = 1000; i < 47000; ++i)
            ASSERT_NEAR (out.getSample (1, i), src.getSample (1, i - shift), 1e-6) << i << (align ? " aligned" : "");
    }
}

TEST_F (Files, GatesQuietPassagesAndCountsChanges)
{
    const double rate = 48000.0;
    juce::AudioBuffer<float> b (2, 96000);
    for (int i = 0; i < 96000; ++i)
    {
        // i / 24000 is a whole number from 0 to 3, so half-second stretches alternate. 0.003 is
        // about -50 dB and 0.5 about -6 dB, on either side of the default threshold of -26 dB.
        const float level = (i / 24000) % 2 == 1 ? 0.5f : 0.003f; // quiet, loud, quiet, loud
        b.setSample (0, i, level * (float) std::sin (2.0 * M_PI * 200.0 * i / rate));
        b.setSample (1, i, b.getSample (0, i));
    }
    const auto in = wav ("in.wav", b, rate, 32);
    const auto s = cli::render (options (in, "out.wav", "--align"));
    EXPECT_EQ (s.changes, 3) << "opens, closes, opens";
    // The gate stays open about 65 ms after the first loud stretch: 65 of 2000 ms is 0.0325, so
    // 0.5325 in all. The second stretch lasts to the end of the file and adds no such tail.
    EXPECT_NEAR (s.openShare, 0.5 + (60.0 + 5.0) / 2000.0, 0.02) << "loud half plus the hold";
    const auto out = read (dir.getChildFile ("out.wav"));
    // Samples 12000 to 21999 lie inside the first quiet stretch, and 40 dB is a factor of 0.01, so
    // the peak must be near 0.00003.
    EXPECT_NEAR (out.getMagnitude (0, 12000, 10000), 0.003f * 0.01f, 1e-5f) << "40 dB down while quiet";
    EXPECT_NEAR (out.getMagnitude (0, 30000, 10000), 0.5f, 1e-3f);
    EXPECT_NEAR (s.inputPeak, 0.5f, 1e-3f);
}

TEST_F (Files, ReadsAiff)
{
    const auto f = dir.getChildFile ("in.aiff");
    {
        auto stream = f.createOutputStream();
        juce::AiffAudioFormat aiff;
        std::unique_ptr<juce::AudioFormatWriter> w (aiff.createWriterFor (stream.get(), 44100.0, 2, 16, {}, 0));
        stream.release();
        const auto src = tone (2, 4410, 44100.0, 500.0, 0.5f);
        w->writeFromAudioSampleBuffer (src, 0, 4410);
    }
    const auto s = cli::render (options (f, "out.wav"));
    EXPECT_EQ (s.samples, 4410);
    EXPECT_EQ (s.sampleRate, 44100.0);
}

TEST_F (Files, BadInputsNameTheFileAndLeaveNoOutput)
{
    dir.getChildFile ("text.wav").replaceWithText ("this is not audio");
    dir.getChildFile ("folder.wav").createDirectory();
    dir.getChildFile ("empty.flac").create();
    const auto good = wav ("good.wav", tone (2, 100, 48000.0, 100.0, 0.1f), 48000.0);
    const auto many = wav ("many.wav", tone (3, 100, 48000.0, 100.0, 0.1f), 48000.0);
    {
        // Random bytes can hold the bit pattern that starts an MP3 frame by chance, so a reader
        // cannot count on its absence to reject the file.
        juce::MemoryBlock noise (20000);
        juce::Random (17).fillBitsRandomly (noise.getData(), noise.getSize());
        dir.getChildFile ("noise.mp3").replaceWithData (noise.getData(), noise.getSize());
    }
    // files whose end is missing: JUCE's readers would play silence in its place
    const auto whole = tone (2, 48000, 48000.0, 100.0, 0.5f);
    juce::WavAudioFormat wavFormat;
    juce::AiffAudioFormat aiffFormat;
    juce::FlacAudioFormat flacFormat;
    for (const auto& [name, format] : { std::pair<const char*, juce::AudioFormat*> { "cut.wav", &wavFormat },
                                        { "cut.aiff", &aiffFormat }, { "cut.flac", &flacFormat } })
    {
        const auto f = dir.getChildFile (name);
        {
            auto stream = f.createOutputStream();
            std::unique_ptr<juce::AudioFormatWriter> w (format->createWriterFor (stream.get(), 48000.0, 2, 16, {}, 0));
            stream.release();
            w->writeFromAudioSampleBuffer (whole, 0, whole.getNumSamples());
        }
        // Multiplying before dividing keeps nine tenths of the bytes; the header still promises
        // the full second.
        ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), f.getSize() * 9 / 10), 0);
    }

    struct Row { juce::File in; juce::String out; const char* says; };
    const Row rows[] = {
        { dir.getChildFile ("missing.wav"), "o1.wav", "missing.wav: no such file" },
        { dir.getChildFile ("text.wav"), "o2.wav", "text.wav: not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 audio file" },
        { dir.getChildFile ("empty.flac"), "o2.wav", "empty.flac: not a WAV" },
        { dir.getChildFile ("noise.mp3"), "o2.wav", "noise.mp3: not a WAV" },
        { dir.getChildFile ("cut.wav"), "o2.wav", "cut.wav: is cut short: the file ends before the 1.00 s of audio" },
        { dir.getChildFile ("cut.aiff"), "o2.wav", "cut.aiff: is cut short" },
        { dir.getChildFile ("cut.flac"), "o2.wav", "cut.flac: is cut short" },
        { dir.getChildFile ("folder.wav"), "o3.wav", "folder.wav: is a folder" },
        { many, "o4.wav", "many.wav: has 3 channels" },
        { good, "no/such/folder/o5.wav", "does not exist" },
        { good, "folder.wav", "folder.wav: is a folder" },
        { good, "o6.ogg", "o6.ogg: cannot be written: an output's name ends in .wav, .aif, .aiff or .flac" },
        { good, "o7", "o7: cannot be written" },
        { good, "o8.flac --bits 32f", "o8.flac: FLAC holds 16 or 24 bits, not 32-bit float" },
    };
    for (const auto& r : rows)
    {
        try
        {
            // out may carry options after a space: o8.flac --bits 32f is split into the file name
            // and --bits 32f. Without a space the second part is empty.
            const auto name = r.out.upToFirstOccurrenceOf (" ", false, false);
            cli::render (options (r.in, name.toRawUTF8(), r.out.fromFirstOccurrenceOf (" ", false, false).toRawUTF8()));
            ADD_FAILURE() << "accepted " << r.in.getFullPathName();
        }
        catch (const cli::Failure& f)
        {
            EXPECT_NE (std::string (f.what()).find (r.says), std::string::npos) << f.what();
        }
    }
    juce::Array<juce::File> left;
    // The second search adds to the first. It covers hidden files, in case an output is written
    // under a temporary name and left there when the render fails.
    dir.findChildFiles (left, juce::File::findFiles, false, "o*");
    dir.findChildFiles (left, juce::File::findFiles, false, ".*");
    EXPECT_TRUE (left.isEmpty()) << left[0].getFullPathName();
}
