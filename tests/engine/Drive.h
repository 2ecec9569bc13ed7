#pragma once

#include "QzShell/Engine.h"

#include <cmath>
#include <functional>
#include <vector>

namespace test
{
// A stereo signal as two vectors of floats.
struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo (size_t n = 0, float value = 0.0f) : left (n, value), right (n, value) {}
    size_t size() const { return left.size(); }

    static Stereo of (size_t n, const std::function<float (size_t)>& f)
    {
        Stereo s (n);
        for (size_t i = 0; i < n; ++i)
            s.left[i] = s.right[i] = f (i);
        return s;
    }
};

inline float sine (size_t i, double hz, double rate, double amplitude)
{
    return (float) (amplitude * std::sin (2.0 * M_PI * hz * (double) i / rate));
}

// Runs the signal through the engine in host blocks of `block` samples, with the same settings for
// every block; `before` may change the settings before the block starting at a given sample.
inline Stereo drive (qz::Engine& engine, const Stereo& in, int block, std::vector<float> values,
                     const std::function<void (size_t, std::vector<float>&)>& before = {},
                     const qz::HostInfo& song = {})
{
    Stereo out = in;
    juce::AudioBuffer<float> buffer (2, block);
    for (size_t start = 0; start < in.size(); start += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, in.size() - start);
        if (before)
            before (start, values);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
        std::copy_n (in.left.data() + start, n, view.getWritePointer (0));
        std::copy_n (in.right.data() + start, n, view.getWritePointer (1));
        engine.setSidechain (nullptr, nullptr);
        engine.process (view, values.data(), song);
        std::copy_n (view.getReadPointer (0), n, out.left.data() + start);
        std::copy_n (view.getReadPointer (1), n, out.right.data() + start);
    }
    return out;
}

inline double dbToGain (double db) { return std::pow (10.0, db / 20.0); }
} // namespace test
