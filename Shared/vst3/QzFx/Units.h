#pragma once

#include <cmath>

namespace qz
{
// dB to natural-log factor (ln 10 / 20): linear = exp (NL * dB).
inline constexpr double NL = 0.11512925464970229;
// natural log to dB (20 / ln 10): dB = LN * ln (linear).
inline constexpr double LN = 8.685889638065035;

// Times become sample counts by rounding to the nearest integer, halves to even.
inline int roundEven (double x)
{
    const double r = std::nearbyint (x);
    return r > -2.0e9 && r < 2.0e9 ? (int) r : 0; // a NaN or absurd time counts as none
}

// Per-block factor of a one-pole glide with the given time constant.
inline double glideFactor (int n, double sampleRate, double seconds = 0.020)
{
    return 1.0 - std::exp (-n / (seconds * sampleRate));
}
} // namespace qz
