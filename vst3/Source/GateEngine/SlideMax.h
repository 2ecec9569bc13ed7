#pragma once

#include <algorithm>
#include <limits>
#include <vector>

namespace gate
{
// The largest of the last window + 1 values pushed (all of them while fewer have arrived), in constant
// time per sample and without data-dependent branches: the history is cut into runs of window + 1
// values; the answer is the larger of the running maximum of the current run and the maximum of the
// previous run's part that is still inside the window, kept as suffix maxima.
class SlideMax
{
public:
    static constexpr int capacity = 4096;
    static constexpr int maxWindow = capacity - 2;

    SlideMax() : run ((size_t) capacity, none), suffix ((size_t) capacity + 1, none) {}

    void clear()
    {
        std::fill (suffix.begin(), suffix.end(), none);
        pos = 0;
        prefix = none;
    }

    // window is at most maxWindow; a new window starts the history afresh (it changes only with the rate)
    double push (double x, int window)
    {
        if (window + 1 != span)
        {
            span = window + 1;
            clear();
        }
        run[(size_t) pos] = x;
        prefix = std::max (prefix, x);
        const double result = std::max (prefix, suffix[(size_t) pos + 1]);
        if (++pos == span)
        {
            // the finished run becomes the previous one: its suffix maxima
            double m = none;
            for (int i = span - 1; i >= 0; --i)
                suffix[(size_t) i] = m = std::max (m, run[(size_t) i]);
            pos = 0;
            prefix = none;
        }
        return result;
    }

    // The same as n pushes of x[i], the results in out[i], with the state in locals for the whole run.
    void pushRun (const double* x, double* out, int n, int window)
    {
        if (window + 1 != span)
        {
            span = window + 1;
            clear();
        }
        double* values = run.data();
        const double* previous = suffix.data();
        double most = prefix;
        int at = pos;
        for (int i = 0; i < n;)
        {
            const int stretch = std::min (n - i, span - at); // up to the end of the current run
            for (int k = 0; k < stretch; ++k)
            {
                values[at + k] = x[i + k];
                most = std::max (most, x[i + k]);
                out[i + k] = std::max (most, previous[at + k + 1]);
            }
            i += stretch;
            at += stretch;
            if (at == span)
            {
                double m = none;
                for (int j = span - 1; j >= 0; --j)
                    suffix[(size_t) j] = m = std::max (m, values[j]);
                at = 0;
                most = none;
            }
        }
        pos = at;
        prefix = most;
    }

private:
    static constexpr double none = -std::numeric_limits<double>::infinity();

    std::vector<double> run;    // the current run of values
    std::vector<double> suffix; // suffix[i]: largest of the previous run from i on; suffix[span] is none
    int span = 0, pos = 0;
    double prefix = none;       // largest of the current run so far
};
} // namespace gate
