/*
 * Parses command lines and compares the options that come back, or the message of the cli::Failure
 * thrown for a bad one; no audio is rendered, and the file names in the texts are just words. The
 * gate's settings arrive in two places: shortValues holds threshold, range, release and bypass in
 * that order, and full holds pairs of a setting's index and its value. A gate setting outside its
 * range is held at the limit with a warning, while a word that cannot be read throws.
 */
#include "Options.h"
#include "GateEngine/Params.h"
#include "GateLite/Presets.h"
#include "common/DecimalComma.h"

#include <gtest/gtest.h>

using cli::parseRender;

namespace
{
// Two spaces in a row give an empty word between them, so the texts in this file use single
// spaces. Words that hold a space need a list built by hand.
juce::StringArray words (const char* text) { return juce::StringArray::fromTokens (text, " ", ""); }
} // namespace

TEST (RenderOptions, DefaultsAreTheProductsDefaults)
{
    const auto o = parseRender (words ("in.wav out.wav"));
    EXPECT_EQ (o.shortValues, (std::vector<float> { -26, 40, 180, 0 }));
    EXPECT_EQ (o.block, 512);
    EXPECT_FALSE (o.align);
    EXPECT_TRUE (o.full.empty());
    EXPECT_EQ (o.input.getFileName(), "in.wav");
    EXPECT_EQ (o.output.getFileName(), "out.wav");
}

TEST (RenderOptions, ValuesAndFlags)
{
    // --bypass takes no value, so the out.wav right after it must still be read as the output
    // file.
    const auto o = parseRender (words ("--threshold -35.5 in.wav --range 12 --release 1000 --bypass out.wav --block 64 --align"));
    EXPECT_EQ (o.shortValues, (std::vector<float> { -35.5f, 12, 1000, 1 }));
    EXPECT_EQ (o.block, 64);
    EXPECT_TRUE (o.align);
    EXPECT_TRUE (o.warnings.isEmpty());
}

// The renderer reads "-35.5" the same wherever it runs, a German desktop included.
TEST (RenderOptions, NumbersReadTheSameInADecimalCommaLocale)
{
    test::DecimalCommaLocale locale;
    if (! locale.available)
        GTEST_SKIP() << test::DecimalCommaLocale::missing;
    const auto o = parseRender (words ("--threshold -35.5 in.wav --range +12.25 --release 1e3 out.wav --full knee=2.5"));
    EXPECT_EQ (o.shortValues, (std::vector<float> { -35.5f, 12.25f, 1000, 0 }));
    EXPECT_EQ (o.full, (std::vector<std::pair<int, float>> { { fxp::knee, 2.5f } }));
    EXPECT_THROW (parseRender (words ("a b --threshold -35,5")), cli::Failure) << "a comma is not a decimal point";
}

TEST (RenderOptions, FullSettingsByIdIncludingTheLinkedOnes)
{
    // Commas split one --full into its settings, and a second --full adds to the first instead of
    // replacing it.
    const auto o = parseRender (words ("a b --full mode=Expander,ratio=4,ext=on,threshold=-50,listen=0 --full look=5"));
    EXPECT_EQ (o.shortValues[0], -50.0f) << "a linked setting drives the product's own value";
    // Vector equality also checks the order, which is that of the command line. threshold is
    // missing here because it went to shortValues[0]. Expander becomes 1 as the second of Gate,
    // Expander, Duck, counted from 0, and on becomes 1.
    const std::vector<std::pair<int, float>> want { { fxp::mode, 1.0f }, { fxp::ratio, 4.0f }, { fxp::ext, 1.0f },
                                                    { fxp::listen, 0.0f }, { fxp::look, 5.0f } };
    EXPECT_EQ (o.full, want);
    EXPECT_EQ (parseRender (words ("a b --full mode=2")).full, (std::vector<std::pair<int, float>> { { fxp::mode, 2.0f } }));
}

TEST (RenderOptions, WhatIsWritten)
{
    // bits is 0 when --bits is not given. dither stays true unless --no-dither is there, even
    // beside 32-bit float.
    struct Row { const char* args; int bits; bool dither, monoOut; };
    for (const Row r : { Row { "a b", 0, true, false },
                         { "a b --bits 16", 16, true, false },
                         { "a b --bits 24 --no-dither", 24, false, false },
                         { "a b --bits 32F --mono-out", 32, true, true } })
    {
        const auto o = parseRender (words (r.args));
        EXPECT_EQ (o.bits, r.bits) << r.args;
        EXPECT_EQ (o.dither, r.dither) << r.args;
        EXPECT_EQ (o.monoOut, r.monoOut) << r.args;
        EXPECT_FALSE (o.isBatch());
    }
}

TEST (RenderOptions, ManyInputsIntoAFolder)
{
    // With --out-dir the bare words are inputs, even a.wav, which comes before the option.
    const auto o = parseRender (words ("a.wav --out-dir gated b.flac c.mp3 --format FLAC -j 3 --range 20"));
    EXPECT_TRUE (o.isBatch());
    ASSERT_EQ (o.inputs.size(), 3);
    EXPECT_EQ (o.inputs[2].getFileName(), "c.mp3");
    EXPECT_EQ (o.outDir, juce::File::getCurrentWorkingDirectory().getChildFile ("gated"));
    // The format is kept in lower case with a leading dot: FLAC becomes .flac, and .aif stays as
    // typed.
    EXPECT_EQ (o.format, ".flac");
    EXPECT_EQ (o.jobs, 3);
    EXPECT_EQ (o.shortValues[1], 20.0f);
    EXPECT_EQ (parseRender (words ("a --out-dir d --format .aif")).format, ".aif");
    EXPECT_EQ (parseRender (words ("a --out-dir d")).jobs, 0) << "one per core";
}

TEST (RenderOptions, OutOfRangeValuesAreHeldWithAWarning)
{
    const auto o = parseRender (words ("a b --threshold 10 --release 1 --full look=50"));
    EXPECT_EQ (o.shortValues[0], 0.0f);
    EXPECT_EQ (o.shortValues[2], 5.0f);
    EXPECT_EQ (o.full, (std::vector<std::pair<int, float>> { { fxp::look, 10.0f } }));
    // One warning for each held value: threshold 10 goes down to 0, release 1 up to 5, look 50
    // down to 10.
    ASSERT_EQ (o.warnings.size(), 3);
    EXPECT_TRUE (o.warnings[0].contains ("--threshold 10 is above")) << o.warnings[0];
    EXPECT_TRUE (o.warnings[1].contains ("--release 1 is below")) << o.warnings[1];
}

// A factory preset by its name or its slug sets the three knobs; a knob given as well keeps its own value,
// before or after --preset.
TEST (RenderOptions, APresetSetsTheKnobsAndOptionsBesideItWin)
{
    for (const auto& p : qz::gateLitePresets())
        for (const auto& word : { p.name, p.slug(), p.slug().toUpperCase() })
        {
            // The list is built directly, not with words(), so that a preset name with a space in
            // it stays one argument.
            const auto o = parseRender ({ "in.wav", "out.wav", "--preset", word });
            EXPECT_EQ (o.preset, p.name);
            const std::vector<float> wanted { p.values[0].second, p.values[1].second, p.values[2].second, 0 };
            // wanted takes the values by position, so the keys must come as threshold, range,
            // release; another order stops the test here instead of comparing the wrong knobs.
            ASSERT_EQ (p.values[0].first + p.values[1].first + p.values[2].first, "thresholdrangerelease");
            EXPECT_EQ (o.shortValues, wanted) << word;
        }
    // drums-tight sets range 60 and release 60, which must survive while its threshold gives way
    // to -10.
    for (const char* args : { "--threshold -10 --preset drums-tight a b", "a b --preset drums-tight --full threshold=-10",
                              "a b --preset drums-tight --threshold -10" })
        EXPECT_EQ (parseRender (words (args)).shortValues, (std::vector<float> { -10, 60, 60, 0 })) << args;
    const auto plotted = parseRender (words ("a b --plot pictures/a.PNG"));
    EXPECT_EQ (plotted.plot.getFileName(), "a.PNG");
    EXPECT_EQ (parseRender (words ("a b")).plot, juce::File());
}

TEST (RenderOptions, MistakesAreNamed)
{
    // says needs to be only a part of the message, so a row can pin the telling words and leave
    // the rest free.
    struct Row { const char* args; const char* says; };
    const Row rows[] = {
        { "a", "needs an input file and an output file" },
        { "a b c", "one input and one output file, not 3 (several inputs go with --out-dir DIR)" },
        { "a b --loud", "unknown option '--loud'" },
        { "a b --threshold", "--threshold needs a value" },
        { "a b --threshold abc", "--threshold: 'abc' is not a number" },
        { "a b --range 3dB", "--range: '3dB' is not a number" },
        { "a b --release nan", "'nan' is not a number" },
        { "a b --block 0", "--block: '0' is not a whole number" },
        { "a b --block 2.5", "is not a whole number" },
        { "a b --full bogus=1", "unknown key 'bogus'" },
        { "a b --full ratio", "'ratio' is not key=value" },
        { "a b --full ext=maybe", "'maybe' is not on or off" },
        { "a b --full mode=Loud", "not one of Gate, Expander, Duck" },
        { "a b --full mode=3", "not one of" },
        { "a b --full knee=x", "--full knee: 'x' is not a number" },
        { "a b --bits 32", "--bits: '32' is not 16, 24 or 32f" },
        { "a b --bits", "--bits needs a value" },
        { "a b --format wav", "--format goes with --out-dir" },
        { "a b -j 2", "-j goes with --out-dir" },
        { "a --out-dir d --format ogg", "--format: 'ogg' is not one the renderer writes (.wav, .aif, .aiff or .flac)" },
        { "a --out-dir d --format flac --bits 32f", "--bits: FLAC holds 16 or 24 bits, not 32-bit float" },
        { "a --out-dir d -j 2.5", "-j: '2.5' is not a whole number from 1 to 256" },
        { "a --out-dir d --jobs 0", "--jobs: '0' is not a whole number" },
        { "--out-dir d", "--out-dir needs input files" },
        { "a b --preset", "--preset needs a value" },
        { "a b --preset loud", "--preset: 'loud' is not a factory preset (drums-tight, toms-long-ring, " },
        { "a b --plot picture.jpg", "--plot: 'picture.jpg' is not a .png file name" },
        { "a --out-dir d --plot p.png", "--plot goes with a single output" },
    };
    for (const auto& r : rows)
    {
        // parseRender must throw. If it returns, ADD_FAILURE records the row without ending the
        // loop, so one run reports each row that was wrongly accepted.
        try
        {
            parseRender (words (r.args));
            ADD_FAILURE() << "accepted: " << r.args;
        }
        catch (const cli::Failure& f)
        {
            EXPECT_NE (std::string (f.what()).find (r.says), std::string::npos) << r.args << " said: " << f.what();
        }
    }
}
