#include "OutputFile.h"
#include "Failure.h"

#include <cmath>

namespace cli
{
namespace
{
    struct Extension
    {
        const char* text;
        OutputFormat::Kind kind;
    };
    constexpr Extension extensions[] = {
        { ".wav", OutputFormat::wav }, { ".aif", OutputFormat::aiff }, { ".aiff", OutputFormat::aiff }, { ".flac", OutputFormat::flac }
    };

    constexpr int flacCompression = 5;    // flac's own default level
    constexpr juce::uint64 noiseSeed = 0x9E3779B97F4A7C15ull;
    constexpr double roundingShift = 6755399441055744.0; // 1.5 * 2^52

    // JUCE writes AIFF at 8, 16 or 24 bits only. A 32-bit float AIFF is an AIFF-C file whose samples
    // are big-endian IEEE floats ('fl32'), which JUCE's own reader and sox read.
    class FloatAiffWriter final : public juce::AudioFormatWriter
    {
    public:
        FloatAiffWriter (juce::OutputStream* out, double rate, unsigned int channels)
            : AudioFormatWriter (out, "AIFF-C file", rate, channels, 32), start (out->getPosition())
        {
            usesFloatingPointData = true;
            ok = writeHeader();
        }

        ~FloatAiffWriter() override
        {
            if (ok)
                writeHeader(); // the sizes, now that they are known
        }

        bool write (const int** data, int numSamples) override
        {
            const auto frameBytes = (juce::uint64) numChannels * 4;
            if (! ok || (frames + (juce::uint64) numSamples) * frameBytes > maxDataBytes)
                return false; // AIFF sizes are 32-bit
            bytes.resize ((size_t) numSamples * numChannels);
            const auto* const* floats = reinterpret_cast<const float* const*> (data);
            for (int i = 0; i < numSamples; ++i)
                for (unsigned int c = 0; c < numChannels; ++c)
                {
                    juce::uint32 word;
                    std::memcpy (&word, floats[c] + i, 4);
                    bytes[(size_t) i * numChannels + c] = juce::ByteOrder::swapIfLittleEndian (word);
                }
            frames += (juce::uint64) numSamples;
            return ok = output->write (bytes.data(), bytes.size() * 4);
        }

    private:
        static constexpr juce::uint64 maxDataBytes = 0xffffff00ull;
        static constexpr int commBytes = 22 + 22; // the fields, then the compression's name as a Pascal string
        static constexpr const char* compressionName = "32-bit floating point";

        bool writeHeader()
        {
            const auto dataBytes = (juce::uint32) (frames * numChannels * 4);
            auto& o = *output;
            if (! o.setPosition (start))
                return false;
            auto tag = [&o] (const char* name) { o.write (name, 4); };
            tag ("FORM");
            o.writeIntBigEndian ((int) (4 + 12 + (8 + commBytes) + 16 + dataBytes));
            tag ("AIFC");
            tag ("FVER");
            o.writeIntBigEndian (4);
            o.writeIntBigEndian ((int) 0xA2805140u); // AIFF-C version 1
            tag ("COMM");
            o.writeIntBigEndian (commBytes);
            o.writeShortBigEndian ((short) numChannels);
            o.writeIntBigEndian ((int) frames);
            o.writeShortBigEndian (32);
            writeExtended (o, sampleRate);
            tag ("fl32");
            o.writeByte ((char) std::strlen (compressionName));
            o.write (compressionName, std::strlen (compressionName));
            tag ("SSND");
            o.writeIntBigEndian ((int) (8 + dataBytes));
            o.writeIntBigEndian (0); // offset
            o.writeIntBigEndian (0); // block size
            return o.setPosition (start + 12 + 12 + 8 + commBytes + 16 + (juce::int64) dataBytes);
        }

        // The sample rate as an 80-bit IEEE extended number: a biased exponent, then the mantissa with its leading 1.
        static void writeExtended (juce::OutputStream& o, double value)
        {
            int exponent = 0;
            const double fraction = std::frexp (value, &exponent); // value = fraction * 2^exponent, fraction in [0.5, 1)
            o.writeShortBigEndian ((short) (16382 + exponent));
            o.writeInt64BigEndian ((juce::int64) (juce::uint64) std::ldexp (fraction, 64));
        }

        const juce::int64 start;
        juce::uint64 frames = 0;
        std::vector<juce::uint32> bytes;
        bool ok = false;
    };

    juce::AudioFormatWriter* writerFor (juce::OutputStream* stream, const OutputFormat& f, double rate, int channels)
    {
        const auto n = (unsigned int) channels;
        switch (f.kind)
        {
            case OutputFormat::wav:
                return juce::WavAudioFormat().createWriterFor (stream, rate, n, f.bits, {}, 0);
            case OutputFormat::aiff:
                if (f.bits == OutputFormat::float32)
                    return new FloatAiffWriter (stream, rate, n);
                return juce::AiffAudioFormat().createWriterFor (stream, rate, n, f.bits, {}, 0);
            case OutputFormat::flac:
                return juce::FlacAudioFormat().createWriterFor (stream, rate, n, f.bits, {}, flacCompression);
        }
        return nullptr;
    }
} // namespace

juce::String OutputFormat::name() const
{
    return kind == wav ? "WAV" : kind == aiff ? "AIFF" : "FLAC";
}

juce::String OutputFormat::depth() const
{
    if (bits == float32)
        return "32-bit float";
    return juce::String (bits) + "-bit" + (dither ? " with TPDF dither" : ", no dither");
}

std::optional<OutputFormat::Kind> writableKind (const juce::String& fileName)
{
    for (const auto& e : extensions)
        if (fileName.endsWithIgnoreCase (e.text))
            return e.kind;
    return std::nullopt;
}

juce::String writableExtensions()
{
    juce::StringArray names;
    for (const auto& e : extensions)
        names.add (e.text);
    return names.joinIntoString (", ", 0, names.size() - 1) + " or " + names[names.size() - 1];
}

juce::String depthProblem (OutputFormat::Kind kind, int bits)
{
    return kind == OutputFormat::flac && bits == OutputFormat::float32 ? "FLAC holds 16 or 24 bits, not 32-bit float" : "";
}

OutputFormat outputFormatFor (const juce::File& out, int bits, bool dither)
{
    const auto kind = writableKind (out.getFileName());
    if (! kind)
        throw Failure (out.getFullPathName() + ": cannot be written: an output's name ends in " + writableExtensions());
    OutputFormat f;
    f.kind = *kind;
    f.dither = dither;
    f.bits = bits != 0 ? bits : *kind == OutputFormat::flac ? 24 : OutputFormat::float32;
    if (const auto problem = depthProblem (f.kind, f.bits); problem.isNotEmpty())
        throw Failure (out.getFullPathName() + ": " + problem);
    return f;
}

OutputFile::OutputFile (const juce::File& target_, const OutputFormat& format_, double sampleRate, int channels)
    : target (target_), format (format_), noise (noiseSeed)
{
    const auto name = target.getFullPathName();
    if (target.isDirectory())
        throw Failure (name + ": is a folder");
    if (! target.getParentDirectory().isDirectory())
        throw Failure (name + ": the folder " + target.getParentDirectory().getFullPathName() + " does not exist");
    // a fresh name: whatever already has it (a stale part, even the input) is left alone
    temp = target.getSiblingFile ("." + target.getFileName() + ".part").getNonexistentSibling (false);
    unfinished.emplace (temp);
    auto stream = temp.createOutputStream();
    if (stream == nullptr || stream->failedToOpen())
        throw Failure (name + ": cannot be written");
    writer.reset (writerFor (stream.get(), format, sampleRate, channels));
    if (writer == nullptr)
    {
        stream.reset();
        temp.deleteFile();
        throw Failure (name + ": cannot write " + format.name() + " " + format.depth() + " at "
                       + juce::String (sampleRate) + " Hz");
    }
    stream.release(); // the writer owns it now
    if (format.bits != OutputFormat::float32)
        integers.resize ((size_t) channels);
}

OutputFile::~OutputFile()
{
    writer.reset();
    temp.deleteFile(); // left only when commit() did not move it into place
}

void OutputFile::write (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    bool written;
    if (format.bits == OutputFormat::float32)
        written = writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
    else
    {
        quantise (buffer, numSamples);
        std::vector<const int*> channels;
        for (const auto& c : integers)
            channels.push_back (c.data());
        channels.push_back (nullptr);
        written = writer->write (channels.data(), numSamples);
    }
    if (! written)
        throw Failure (target.getFullPathName() + ": writing failed (disk full?)");
}

// v: the sample in steps of the last kept bit; the TPDF dither is the difference of two uniform
// numbers, from -1 to 1 step, added before rounding so the rounding error is not tied to the signal.
void OutputFile::quantise (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    const double scale = std::ldexp (1.0, format.bits - 1);
    const double top = scale - 1.0, bottom = -scale;
    const int step = 1 << (32 - format.bits); // JUCE's writers take samples left-justified in 32 bits
    const bool dither = format.dither;
    for (size_t c = 0; c < integers.size(); ++c)
    {
        auto& out = integers[c];
        out.resize ((size_t) numSamples);
        const float* in = buffer.getReadPointer ((int) c);
        for (int i = 0; i < numSamples; ++i)
        {
            const double v = (double) in[i] * scale;
            if (v > top + 0.5 || v < bottom - 0.5)
                ++clippedSamples;
            double d = 0.0;
            if (dither)
            {
                // xorshift64: one draw gives both uniform numbers
                noise ^= noise << 13;
                noise ^= noise >> 7;
                noise ^= noise << 17;
                d = (double) (noise & 0xffffffffu) * 0x1p-32 - (double) (noise >> 32) * 0x1p-32;
            }
            // held to full scale, then rounded to the nearest step (half to even) by the double's own
            // arithmetic: adding 1.5 * 2^52 leaves no bits for a fraction
            const double q = (std::clamp (v + d, bottom, top) + roundingShift) - roundingShift;
            out[(size_t) i] = (int) q * step;
        }
    }
}

void OutputFile::commit()
{
    writer.reset(); // finishes the header
    if (! temp.moveFileTo (target))
        throw Failure (target.getFullPathName() + ": cannot be written");
    unfinished.reset();
}
} // namespace cli
