// Round trips through every format the renderer reads and writes: inputs made by Debian's own tools
// from small WAVs, each gated into each output format and depth, against the WAV path (the same audio
// gated from a WAV into a 32-bit float WAV).
#include "AudioFiles.h"
#include "Programs.h"
#include "Render.h"

#include <cmath>
#include <map>

using cli_test::tool;

namespace
{
constexpr double rate = 44100.0;
constexpr int length = 70560;  // 1.6 s
constexpr int stretch = 8820;  // 0.2 s loud, 0.2 s quiet, in turn
constexpr double lsb16 = 1.0 / 32768.0;

struct Formats : cli_test::InFolder
{
    // Loud (-6 dBFS) and quiet (-54 dBFS) stretches in turn, at whole steps of `bits`, written as
    // integers so the file holds exactly these values.
    void writeSource (const char* name, int channels, int bits)
    {
        auto stream = dir.getChildFile (name).createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> w (
            juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned) channels, bits, {}, 0));
        ASSERT_NE (w, nullptr);
        stream.release();
        std::vector<std::vector<int>> data ((size_t) channels, std::vector<int> (length));
        std::vector<const int*> pointers;
        for (int c = 0; c < channels; ++c)
        {
            for (int i = 0; i < length; ++i)
            {
                const double level = (i / stretch) % 2 == 0 ? 0.5 : 0.002;
                const double v = level * std::sin (2.0 * M_PI * (c == 0 ? 440.0 : 660.0) * i / rate);
                data[(size_t) c][(size_t) i] = (int) std::lround (std::ldexp (v, bits - 1)) * (1 << (32 - bits));
            }
            pointers.push_back (data[(size_t) c].data());
        }
        pointers.push_back (nullptr);
        ASSERT_TRUE (w->write (pointers.data(), length));
    }

    juce::AudioBuffer<float> gated (const juce::String& in, const juce::String& out, const juce::String& extra = {})
    {
        auto args = juce::StringArray::fromTokens (extra, " ", "");
        args.removeEmptyStrings();
        args.insert (0, dir.getChildFile (in).getFullPathName());
        args.insert (1, dir.getChildFile (out).getFullPathName());
        cli::render (cli::parseRender (args));
        return cli::readWholeFile (dir.getChildFile (out));
    }

    // The samples as sox reads them, or nothing (with a failure) when it cannot.
    juce::AudioBuffer<float> readBySox (const juce::String& name, int channels)
    {
        const auto raw = dir.getChildFile (name + ".f32");
        if (! tool ("sox '" + name + "' -t f32 '" + raw.getFileName() + "'", dir))
        {
            ADD_FAILURE() << "sox cannot read " << name;
            return {};
        }
        juce::MemoryBlock m;
        raw.loadFileAsData (m);
        const auto* f = static_cast<const float*> (m.getData());
        const int n = (int) (m.getSize() / sizeof (float)) / channels;
        juce::AudioBuffer<float> b (channels, n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                b.setSample (c, i, f[i * channels + c]);
        return b;
    }

    juce::String soxi (const char* flag, const juce::String& name)
    {
        return cli_test::sh ("soxi " + juce::String (flag) + " '" + name + "'", dir).out.trim();
    }
};

struct Difference
{
    double largest = 0, rms = 0;
};

// a - b over every channel, from sample `from` on.
Difference differenceOf (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    Difference d;
    double sum = 0;
    int n = 0;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = from; i < a.getNumSamples(); ++i, ++n)
        {
            const double e = (double) a.getSample (c, i) - (double) b.getSample (c, i);
            d.largest = std::max (d.largest, std::abs (e));
            sum += e * e;
        }
    d.rms = std::sqrt (sum / std::max (1, n));
    return d;
}
} // namespace

TEST_F (Formats, EveryInputIntoEveryOutputEqualsTheWavPathWithinItsResolution)
{
    writeSource ("ref16.wav", 2, 16);
    writeSource ("ref24.wav", 2, 24);
    writeSource ("refm.wav", 1, 16);

    // Each input, the WAV whose path it must match, and how far the two may be apart as read: lossless
    // files hold the WAV's very samples; a lossy one is matched against Debian's own decoder's WAV.
    struct Input
    {
        const char* name;
        const char* make;
        const char* wav;
        const char* decode;
        double apart;
        int from; // the first sample compared
    };
    const Input inputs[] = {
        { "ref16.wav", "true", "ref16.wav", "true", 0, 0 },
        { "in16.aiff", "sox ref16.wav in16.aiff", "ref16.wav", "true", 0, 0 },
        { "in24.aif", "sox ref24.wav in24.aif", "ref24.wav", "true", 0, 0 },
        { "in16.flac", "flac -s ref16.wav -o in16.flac", "ref16.wav", "true", 0, 0 },
        { "in24.flac", "flac -s ref24.wav -o in24.flac", "ref24.wav", "true", 0, 0 },
        { "inm.flac", "flac -s refm.wav -o inm.flac", "refm.wav", "true", 0, 0 },
        { "in32f.wav", "sox ref24.wav -e floating-point -b 32 in32f.wav", "ref24.wav", "true", 0, 0 },
        // oggdec rounds libvorbis's floats to 16 bits
        { "in.ogg", "oggenc -Q ref16.wav -o in.ogg", "in-ogg.wav", "oggdec -Q in.ogg -o in-ogg.wav", 0.51 * lsb16, 0 },
        // JUCE's MP3 decoder and lame's agree to a 16-bit step but around a transient, where their short
        // blocks part by up to -34 dBFS (each as far from the source as the other), and in JUCE's first
        // frame, so the comparison starts one frame in. A sample too early or too late parts them by
        // -20 dBFS and more, and the length must match to the sample.
        { "in.mp3", "lame --quiet ref16.wav in.mp3", "in-mp3.wav", "lame --quiet --decode in.mp3 in-mp3.wav", 0.02, 1152 },
        // MPEG-2 at 22050 Hz: 576 samples a frame
        { "in22.mp3", "lame --quiet -V 5 --resample 22.05 ref16.wav in22.mp3", "in22-mp3.wav",
          "lame --quiet --decode in22.mp3 in22-mp3.wav", 0.02, 576 },
    };
    struct Output
    {
        const char* name;
        const char* options;
        int bits; // 32: float
        bool dither;
        const char* encoding; // as soxi -e says
    };
    const Output outputs[] = {
        { "out.wav", "", 32, false, "Floating Point PCM" },
        { "out24.wav", "--bits 24", 24, true, "Signed Integer PCM" },
        { "out16.wav", "--bits 16", 16, true, "Signed Integer PCM" },
        { "out16n.wav", "--bits 16 --no-dither", 16, false, "Signed Integer PCM" },
        { "out.aiff", "", 32, false, "Floating Point PCM" },
        { "out24n.aif", "--bits 24 --no-dither", 24, false, "Signed Integer PCM" },
        { "out16.aiff", "--bits 16", 16, true, "Signed Integer PCM" },
        { "out.flac", "", 24, true, "FLAC" },
        { "out16.flac", "--bits 16", 16, true, "FLAC" },
        { "out24n.flac", "--bits 24 --no-dither", 24, false, "FLAC" },
    };

    std::map<juce::String, juce::AudioBuffer<float>> wavPaths;
    for (const auto& in : inputs)
    {
        SCOPED_TRACE (in.name);
        ASSERT_TRUE (tool (in.make, dir));
        ASSERT_TRUE (tool (in.decode, dir));
        if (wavPaths.count (in.wav) == 0)
            wavPaths[in.wav] = gated (in.wav, juce::String ("path-") + in.wav);
        const auto& path = wavPaths[in.wav];
        const double wavRate = cli::openAudio (dir.getChildFile (in.wav))->sampleRate;

        for (const auto& out : outputs)
        {
            SCOPED_TRACE (out.name);
            const auto got = gated (in.name, out.name, out.options);
            ASSERT_EQ (got.getNumChannels(), 2);
            ASSERT_EQ (got.getNumSamples(), path.getNumSamples()) << "the sound, no more and no less";
            EXPECT_EQ (cli::openAudio (dir.getChildFile (out.name))->sampleRate, wavRate);

            // the rounding to the output's steps: half a step, or up to 1.5 with TPDF dither (+-1 step)
            const double step = out.bits == 32 ? 0.0 : std::ldexp (1.0, 1 - out.bits);
            const double allowed = in.apart + (out.dither ? 1.5 : 0.5) * step + 1e-9;
            const auto d = differenceOf (got, path, in.from);
            EXPECT_LE (d.largest, allowed) << "steps: " << d.largest / (step > 0 ? step : 1.0);

            if (in.apart == 0 && step > 0)
            {
                // TPDF dither makes the error's power a quarter step squared whatever the signal; rounding
                // alone leaves at most half a step, and nothing where the gain is exactly 1
                if (out.dither)
                {
                    EXPECT_NEAR (d.rms / step, 0.5, 0.05);
                    EXPECT_GT (d.largest, 0.5 * step + 1e-9);
                }
                else
                    EXPECT_LT (d.rms / step, 0.3);
            }
            if (juce::String (in.name) == "ref16.wav")
            {
                // what Debian's tools make of the file: its encoding and depth, and the same samples
                EXPECT_EQ (soxi ("-e", out.name), out.encoding);
                EXPECT_EQ (soxi ("-b", out.name), juce::String (out.bits));
                EXPECT_EQ (soxi ("-c", out.name), "2");
                if (out.encoding == juce::String ("FLAC"))
                {
                    EXPECT_TRUE (tool ("flac -s -t " + juce::String (out.name), dir)) << "flac checks the MD5 of what it decodes";
                }
                // sox passes floats through its 32-bit integers: a float's last bit may differ
                const auto bySox = readBySox (out.name, 2);
                ASSERT_EQ (bySox.getNumSamples(), got.getNumSamples());
                EXPECT_LE (differenceOf (bySox, got).largest, out.bits == 32 ? std::ldexp (1.0, -24) : 0.0);
            }
        }
    }
}

TEST_F (Formats, MonoOutKeepsAMonoInputMono)
{
    writeSource ("mono.wav", 1, 16);
    writeSource ("stereo.wav", 2, 16);
    ASSERT_TRUE (tool ("flac -s mono.wav -o mono.flac", dir));
    const auto stereo = gated ("mono.flac", "stereo-out.wav");
    const auto mono = gated ("mono.flac", "mono-out.flac", "--mono-out --bits 24 --no-dither");
    ASSERT_EQ (mono.getNumChannels(), 1);
    EXPECT_EQ (soxi ("-c", "mono-out.flac"), "1");
    ASSERT_EQ (mono.getNumSamples(), stereo.getNumSamples());
    double largest = 0;
    for (int i = 0; i < mono.getNumSamples(); ++i)
        largest = std::max (largest, (double) std::abs (mono.getSample (0, i) - stereo.getSample (0, i)));
    EXPECT_LE (largest, std::ldexp (0.5, -23) + 1e-9) << "the same sound as either side of the stereo output";
    EXPECT_EQ (gated ("stereo.wav", "still-stereo.wav", "--mono-out").getNumChannels(), 2) << "only mono inputs stay mono";
}

TEST_F (Formats, IntegerOutputsHoldLevelsBeyondFullScaleThereAndSaySo)
{
    // +12 dB of output gain takes the loud stretches (-6 dBFS) past full scale
    writeSource ("in.wav", 2, 16);
    for (const char* bits : { "16", "24" })
    {
        SCOPED_TRACE (bits);
        const auto out = juce::String ("hot") + bits + ".wav";
        auto args = juce::StringArray { dir.getChildFile ("in.wav").getFullPathName(), dir.getChildFile (out).getFullPathName(),
                                        "--bits", bits, "--full", "out=12" };
        const auto s = cli::render (cli::parseRender (args));
        EXPECT_GT (s.clipped, 1000);
        const auto b = cli::readWholeFile (dir.getChildFile (out));
        const auto range = b.findMinMax (0, 0, b.getNumSamples());
        EXPECT_EQ (range.getEnd(), 1.0f - (float) std::ldexp (1.0, 1 - juce::String (bits).getIntValue()))
            << "held at the largest step, not wrapped";
        EXPECT_EQ (range.getStart(), -1.0f);
        EXPECT_TRUE (cli::describe (s, cli::parseRender (args)).contains ("samples beyond full scale"));
    }
    EXPECT_EQ (cli::render (cli::parseRender ({ dir.getChildFile ("in.wav").getFullPathName(),
                                                dir.getChildFile ("float.wav").getFullPathName(), "--full", "out=12" })).clipped, 0)
        << "float keeps them";
}
