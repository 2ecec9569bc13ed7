#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace gate
{
// One second-order section in transposed direct form II; coefficients already divided by a0.
struct Section
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    double run (double x, double (&z)[2]) const
    {
        const double y = b0 * x + z[0];
        z[0] = b1 * x - a1 * y + z[1];
        z[1] = b2 * x - a2 * y;
        return y;
    }
};

// The two sections of a fourth-order (24 dB per octave) Butterworth filter for the key. Short names, as
// in the RBJ cookbook the design follows: w the frequency in radians per sample, c and s its cosine and
// sine, alpha the bandwidth term for a section's Q (twoQ holds 2Q for the two Butterworth poles), a0 the
// leading denominator every coefficient is divided by; z (or a, b) a section's two state values.
struct KeyFilter
{
    static constexpr double twoQ[2] = { 1.0823922, 2.613126 };
    static constexpr double lowestHz = 5.0;
    static constexpr double highestShare = 0.45; // of the sample rate

    std::array<Section, 2> sections;

    void design (double frequency, double sampleRate, bool highPass)
    {
        const double f = std::min (highestShare * sampleRate, std::max (lowestHz, frequency));
        const double w = f * 6.283185307179586 / sampleRate;
        const double c = std::cos (w), s = std::sin (w);
        for (size_t k = 0; k < 2; ++k)
        {
            const double alpha = s / twoQ[k];
            const double a0 = 1.0 + alpha;
            auto& q = sections[k];
            if (highPass)
            {
                q.b0 = q.b2 = (1.0 + c) / 2.0 / a0;
                q.b1 = -(1.0 + c) / a0;
            }
            else
            {
                q.b0 = q.b2 = (1.0 - c) / 2.0 / a0;
                q.b1 = (1.0 - c) / a0;
            }
            q.a1 = -2.0 * c / a0;
            q.a2 = (1.0 - alpha) / a0;
        }
    }

    double run (double x, double (&a)[2], double (&b)[2]) const
    {
        return sections[1].run (sections[0].run (x, a), b);
    }
};
} // namespace gate
