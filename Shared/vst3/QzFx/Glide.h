#pragma once

#include <cmath>

namespace qz::fx
{
// Where a value is at the start and at the end of a sub-block; in between it moves in a straight line.
struct Ramp
{
    double from, to;

    bool moving() const { return from != to; }
    // at t, the share of the sub-block gone by (0 its start, 1 its last sample)
    double at (double t) const { return from + (to - from) * t; }
};

// A value as heard, gliding to its setting: each sub-block it covers a share of the distance left (a
// one-pole glide), and it lands on the setting once within `snap` of it, so a glide ends rather than
// creeping on for ever.
class Glide
{
public:
    explicit Glide (double snap, double start = 0.0) : snapWithin (snap), now (start) {}

    // One sub-block's move toward the target by the given share: where it was and where it is now.
    Ramp toward (double target, double share)
    {
        const double from = now;
        double to = from + (target - from) * share;
        if (std::abs (target - to) < snapWithin)
            to = target;
        now = to;
        return { from, to };
    }

    double value() const { return now; }
    // there at once, as after a reset; also what a broken value is mended to
    void jumpTo (double value) { now = value; }

private:
    double snapWithin;
    double now;
};
} // namespace qz::fx
