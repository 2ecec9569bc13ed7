#pragma once

#include <vector>

namespace cli
{
// The preview's "Noisy drum take": 8 beats of 0.6 s with kicks, snares and toms, scaled to a 0.7
// peak, over a bed of hiss and 50 Hz hum. Deterministic: the browser preview makes the same sound.
struct DrumTake
{
    static constexpr double beatSeconds = 0.6;
    static constexpr int beats = 8;

    struct Hit
    {
        double beat;
        const char* name;
    };

    std::vector<float> left, right;
    std::vector<Hit> hits; // in time order

    static DrumTake make (double sampleRate);
};

// The noise sequence both the take and the preview use: a linear congruential generator whose product
// is taken in double precision and masked to 31 bits; values from -1 to 1.
class TakeNoise
{
public:
    explicit TakeNoise (double seed) : state (seed) {}
    double next();

private:
    double state;
};
} // namespace cli
