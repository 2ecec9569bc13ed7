#pragma once

#include <vector>

namespace gate
{
// The largest of the last window + 1 values pushed, in constant time per sample on average:
// a queue of falling values, each entering and leaving once.
class SlideMax
{
public:
    static constexpr int capacity = 4096; // a power of two
    static constexpr int mask = capacity - 1;
    static constexpr int maxWindow = capacity - 2;

    SlideMax() : values ((size_t) capacity, 0.0), times ((size_t) capacity, 0.0) {}

    void clear() { head = tail = cnt = 0; t = 0.0; }

    double push (double x, int window)
    {
        // a NaN never compares lower, so it stops the loop and does not empty the queue
        while (cnt > 0 && values[(size_t) ((tail - 1) & mask)] <= x)
        {
            tail = (tail - 1) & mask;
            --cnt;
        }
        values[(size_t) tail] = x;
        times[(size_t) tail] = t;
        tail = (tail + 1) & mask;
        ++cnt;
        if (times[(size_t) head] < t - window)
        {
            head = (head + 1) & mask;
            --cnt;
        }
        t += 1.0;
        return values[(size_t) head];
    }

private:
    std::vector<double> values, times;
    int head = 0, tail = 0, cnt = 0;
    double t = 0.0; // pushes so far
};
} // namespace gate
