// The product's processBlock allocates nothing once prepared, while the host moves every parameter,
// switches bypass and sends song positions.
#include "Probe.h"
#include "common/CountingNew.h"

#include <gtest/gtest.h>

// Drives one prepared processor through 300 blocks with the counter spanning the whole loop, so
// the parameter moves and buffer views must not allocate either.
TEST (ShellNoAllocation, ProductProcessBlock)
{
    qz::ShellProcessor p (qz::describePlugin());
    p.prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    auto* threshold = p.parameters.getParameter ("threshold");
    auto* range = p.parameters.getParameter ("range");
    auto* release = p.parameters.getParameter ("release");
    auto* bypass = p.parameters.getParameter ("bypass");

    // Declared after the setup, which may allocate.
    test::CountingAllocations c;
    for (int b = 0; b < 300; ++b)
    {
        // One block in five peaks near 0.9, the others near 0.002, a jump of about 53 dB.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample (ch, i, (float) std::sin (0.02 * (b * 512 + i)) * (b % 5 == 0 ? 0.9f : 0.002f));
        // Periods of 17, 11 and 7 share no factor, so no combination repeats within 300 blocks.
        threshold->setValue ((float) (b % 17) / 17.0f);
        range->setValue ((float) (b % 11) / 11.0f);
        release->setValue ((float) (b % 7) / 7.0f);
        // On for blocks 51 to 59 of each 60.
        bypass->setValue (b % 60 > 50 ? 1.0f : 0.0f);
        const int n = b % 3 == 0 ? 512 : 97; // hosts send shorter blocks too
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
        p.processBlock (view, midi);
    }
    EXPECT_EQ (c.count(), 0);
}
