#pragma once

#include <algorithm>

namespace qz::fx
{
// A value that depends only on settings (and the rate, which prepare makes new ones for), worked out again
// only when what it is made from changes; a NaN among them never matches, so it is worked out each time,
// to the same result.
template <int count>
struct Memo
{
    double from[count] {};
    double value = 0.0;
    bool known = false;

    template <typename F>
    double operator() (const double (&now)[count], F&& make)
    {
        if (! known || ! std::equal (now, now + count, from))
        {
            value = make();
            std::copy (now, now + count, from);
            known = true;
        }
        return value;
    }
};
} // namespace qz::fx
