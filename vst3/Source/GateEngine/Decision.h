#pragma once

#include "QzFx/Pair.h"

namespace gate
{
// The gate's and the ducker's open/close decision, written once for the engine's plain path, its sides
// worked out in step, and its resting test two samples at a time. A level is linear; on is 1 while a
// side is open, hold the samples of hold it has left.

// Each side decides on its own level moved toward the louder side's by the link: at 0 each on its
// own, at 1 both on the louder. For one level or a pair of them.
template <typename Level>
inline Level linked (Level own, Level loudest, Level link)
{
    return own + link * (loudest - own);
}

// A level reaching x: for one level, or a pair as a mask.
inline bool reaches (double d, double x) { return d >= x; }
inline qz::fx::pairs::Pair reaches (qz::fx::pairs::Pair d, double x) { return qz::fx::pairs::atLeast (d, x); }

// What a level tells the gate's and the ducker's decision, which reads it through these two alone:
// whether it reaches the opening level, and whether it reaches the closing one. Sides whose levels
// read the same, sample after sample, decide the same.
template <typename Level>
struct Reading
{
    decltype (reaches (Level {}, 0.0)) opens, holds;
};

template <typename Level>
inline Reading<Level> readingOf (Level d, double thOpen, double thClose)
{
    return { reaches (d, thOpen), reaches (d, thClose) };
}

inline bool operator== (Reading<double> a, Reading<double> b) { return a.opens == b.opens && a.holds == b.holds; }

// Where a reading leaves a side as it was, two samples at a time, gathered into a mask of the lanes
// so far: an open side stays open (its hold only starts again) on a level that reaches either level;
// a shut side stays shut on one that does not reach the opening level.
inline qz::fx::pairs::Pair keptAsItWas (qz::fx::pairs::Pair kept, Reading<qz::fx::pairs::Pair> r, bool open)
{
    using namespace qz::fx::pairs;
    return open ? both (kept, either (r.opens, r.holds)) : butNot (kept, r.opens);
}

// The gate's and the ducker's decision for one sample of a side: it opens at once on a level that
// reaches the opening level; once open it stays while the level reaches the closing one (the
// hysteresis band), then for the hold, then shuts. Each change counts as a flip.
inline void openOrShut (int& on, int& hold, Reading<double> r, int holdN, int& flips)
{
    if (r.opens)
    {
        if (on == 0)
        {
            on = 1;
            ++flips;
        }
        hold = holdN;
    }
    else if (on == 1)
    {
        if (r.holds)
            hold = holdN;
        else if (hold > 0)
            --hold;
        else
        {
            on = 0;
            ++flips;
        }
    }
}
} // namespace gate
