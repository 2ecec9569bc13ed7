#pragma once

#include "QzFx/Pair.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <vector>

namespace gate
{
// The largest of the last window + 1 values pushed (all of them while fewer have arrived), in constant
// time per sample and without data-dependent branches: the history is cut into runs of window + 1
// values; the answer is the larger of the running maximum of the current run and the maximum of the
// previous run's part that is still inside the window, kept as suffix maxima. T is a double, or a pair
// of doubles (both sides of the gate at once), each lane then its own detector with the same answers.
template <typename T>
class SlideMaxOf
{
public:
    static constexpr int capacity = 4096;
    static constexpr int maxWindow = capacity - 2;

    SlideMaxOf() : run ((size_t) capacity, none()), suffix ((size_t) capacity + 1, none()) {}

    void clear()
    {
        std::fill (suffix.begin(), suffix.end(), none());
        pos = 0;
        prefix = none();
    }

    // window is at most maxWindow; a new window starts the history afresh (it changes only with the rate)
    T push (T x, int window)
    {
        T result;
        pushRun (&x, &result, 1, window);
        return result;
    }

    // The same as n pushes of x[i], the results in out[i] (which may be x itself), with the state in
    // locals for the whole run.
    void pushRun (const T* x, T* out, int n, int window)
    {
        if (window + 1 != span)
        {
            span = window + 1;
            clear();
        }
        T* values = run.data();
        T* previous = suffix.data();
        T most = prefix;
        int at = pos;
        for (int i = 0; i < n;)
        {
            const int stretch = std::min (n - i, span - at); // up to the end of the current run
            for (int k = 0; k < stretch; ++k)
            {
                const T v = x[i + k];
                values[at + k] = v;
                most = larger (most, v);
                out[i + k] = larger (most, previous[at + k + 1]);
            }
            i += stretch;
            at += stretch;
            if (at == span)
            {
                // the finished run becomes the previous one: its suffix maxima
                T m = none();
                for (int j = span - 1; j >= 0; --j)
                    previous[j] = m = larger (m, values[j]);
                at = 0;
                most = none();
            }
        }
        pos = at;
        prefix = most;
    }

private:
    static T none()
    {
        constexpr double lowest = -std::numeric_limits<double>::infinity();
        if constexpr (std::is_same_v<T, double>)
            return lowest;
        else
            return qz::fx::pairs::pairOf (lowest);
    }

    // std::max, lane by lane for a pair
    static T larger (T a, T b)
    {
        if constexpr (std::is_same_v<T, double>)
            return std::max (a, b);
        else
            return qz::fx::pairs::maxOf (a, b);
    }

    std::vector<T> run;    // the current run of values
    std::vector<T> suffix; // suffix[i]: largest of the previous run from i on; suffix[span] is none
    int span = 0, pos = 0;
    T prefix = none();     // largest of the current run so far
};

using SlideMax = SlideMaxOf<double>;
} // namespace gate
