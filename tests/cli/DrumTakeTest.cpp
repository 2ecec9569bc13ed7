/*
 * Checks the demo from its parts up: the exact noise sequence, then the levels of the generated
 * take, then the command that writes the take, gates it and draws the picture. Expected values are
 * worked out here from the formulas, not stored from an earlier run. The tests share no state, and
 * the last one works in a temporary folder that it removes itself.
 */
#include "Demo.h"
#include "DrumTake.h"
#include "Options.h"

#include <juce_graphics/juce_graphics.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

TEST (TakeNoise, LinearCongruentialInDoublePrecision)
{
    // the first step stays below 2^53, so it is exact integer arithmetic
    cli::TakeNoise noise (4242.0);
    const uint64_t first = (4242ULL * 1103515245ULL + 12345ULL) & 0x7fffffffULL;
    // The divisor maps the 31-bit state to -1 up to just above 1: seed 4242 gives the state
    // 1744812643 and so about 0.625.
    EXPECT_DOUBLE_EQ (noise.next(), (double) first / 1073741823.0 - 1.0);

    // later products exceed 2^53: the double's own rounding is part of the sequence, as in a script
    double state = (double) first;
    for (int i = 0; i < 1000; ++i)
    {
        // The product stays below about 2.37e18, so it fits uint64_t and the cast is defined.
        // Doubles that large are up to 512 apart, which is why integer arithmetic would give other
        // low bits.
        const double product = state * 1103515245.0 + 12345.0;
        state = (double) ((uint64_t) product & 0x7fffffffULL); // the rounded double is a whole number
        ASSERT_DOUBLE_EQ (noise.next(), state / 1073741823.0 - 1.0) << i;
    }
}

TEST (DrumTake, DeterministicShapeAndLevels)
{
    const auto a = cli::DrumTake::make (48000.0);
    const auto b = cli::DrumTake::make (48000.0);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
    ASSERT_EQ (a.left.size(), 230400u);
    EXPECT_EQ (cli::DrumTake::make (44100.0).left.size(), 211680u);
    ASSERT_EQ (a.hits.size(), 10u);
    EXPECT_EQ (a.hits.front().beat, 0.0);
    EXPECT_EQ (a.hits.back().beat, 7.66);

    float peak = 0;
    for (size_t i = 0; i < a.left.size(); ++i)
        peak = std::max ({ peak, std::abs (a.left[i]), std::abs (a.right[i]) });
    EXPECT_NEAR (peak, 0.7f, 0.0075f) << "hits at 0.7, hiss and hum on top";

    // between the snare at 0.6 s and the kick at 1.5 s only hiss and hum remain
    double sum = 0;
    for (size_t i = 60000; i < 71000; ++i)
        sum += (double) a.left[i] * a.left[i];
    const double rms = std::sqrt (sum / 11000.0);
    // Uniform noise of amplitude A has a mean square of A*A/3 and a sine A*A/2; the two add up to
    // 1.067e-5, an RMS of about 0.00327.
    const double bed = std::sqrt (0.0045 * 0.0045 / 3.0 + 0.0028 * 0.0028 / 2.0);
    EXPECT_NEAR (rms, bed, bed * 0.1);

    // the snares lean right (pan 0.08): the left side is 0.92 of the right around 0.6 s
    double l = 0, r = 0;
    for (size_t i = 28800; i < 29800; ++i)
    {
        l += std::abs (a.left[i]);
        r += std::abs (a.right[i]);
    }
    EXPECT_NEAR (l / r, 0.92, 0.02);
}

TEST (Demo, GatesTheNoiseAndKeepsTheHits)
{
    juce::TemporaryFile folder;
    const auto dir = folder.getFile();
    const auto table = cli::runDemo ({ dir.getFullPathName(), "--rate", "44100" });
    EXPECT_TRUE (dir.getChildFile ("noisy-drum-take.wav").existsAsFile());
    EXPECT_TRUE (dir.getChildFile ("noisy-drum-take-gated.wav").existsAsFile());
    const auto picture = juce::ImageFileFormat::loadFrom (dir.getChildFile ("noisy-drum-take.png"));
    EXPECT_EQ (picture.getWidth(), 1600);
    EXPECT_EQ (picture.getHeight(), 700);
    EXPECT_TRUE (table.contains ("44100 Hz"));
    int noiseRows = 0, hitRows = 0;
    for (const auto& line : juce::StringArray::fromLines (table))
    {
        if (! line.contains (" dB "))
            continue;
        // The change is the number after the last " dB " that has a space behind it: a row ending
        // in "-50.0 dB -90.0 dB -40.0 dB" gives -40.0.
        const auto change = line.fromLastOccurrenceOf (" dB ", false, false).trim().upToFirstOccurrenceOf (" ", false, false).getDoubleValue();
        if (line.contains ("noise floor"))
        {
            ++noiseRows;
            EXPECT_LT (change, -30.0) << line;
        }
        else if (line.contains ("peak"))
        {
            ++hitRows;
            EXPECT_NEAR (change, 0.0, 0.2) << line;
        }
    }
    // Without these counts the loop would pass even if no row matched.
    EXPECT_EQ (noiseRows, 2);
    EXPECT_EQ (hitRows, 10);
    // TemporaryFile cannot delete a folder that still holds files.
    dir.deleteRecursively();

    EXPECT_THROW (cli::runDemo ({ "--rate", "100" }), cli::Failure);
    EXPECT_THROW (cli::runDemo ({ "--loud" }), cli::Failure);
}
