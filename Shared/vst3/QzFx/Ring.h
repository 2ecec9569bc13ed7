#pragma once

#include <algorithm>

namespace qz::fx
{
// `count` positions of a ring of `size`, from `start` on, in stretches that each end where the ring
// wraps: stretch (at, done, length) is called with the ring position it begins at, how many positions
// came before it, and its length. Inside a stretch the positions follow one another, so its loop is a
// plain run over memory the compiler can vectorise.
template <typename Stretch>
void walkRing (int start, int count, int size, Stretch&& stretch)
{
    for (int done = 0, at = start; done < count; at = 0)
    {
        const int length = std::min (count - done, size - at);
        stretch (at, done, length);
        done += length;
    }
}
} // namespace qz::fx
