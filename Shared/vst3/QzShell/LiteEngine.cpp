/*
 * Calls that carry setting values have the short array translated into a full-length one before
 * the wrapped engine sees them; the other calls pass straight through. process and idle each reuse
 * a buffer of their own, while the tail and latency hint queries allocate one per call.
 */
#include "LiteEngine.h"

namespace qz
{
// The buffers take their size from the member lite, which is declared before them and so already
// holds the table.
LiteEngine::LiteEngine (Lite table, std::unique_ptr<Engine> fullEngine)
    : lite (std::move (table)), full (std::move (fullEngine)),
      work (lite.defaults.size(), 0.0f), idleWork (lite.defaults.size(), 0.0f)
{
}

void LiteEngine::prepare (double sampleRate, int maxBlockSize, int channels)
{
    full->prepare (sampleRate, maxBlockSize, channels);
}

void LiteEngine::process (juce::AudioBuffer<float>& buffer, const float* values, const HostInfo& song)
{
    // Rewrites work from the defaults up, so nothing carries over from the block before.
    lite.translate (values, work.data());
    full->process (buffer, work.data(), song);
}

double LiteEngine::tailSeconds (const float* values) const
{
    std::vector<float> f (lite.defaults.size());
    lite.translate (values, f.data());
    return full->tailSeconds (f.data());
}

int LiteEngine::latencySamples() const
{
    return full->latencySamples();
}

int LiteEngine::latencyHint (const float* values)
{
    std::vector<float> f (lite.defaults.size());
    lite.translate (values, f.data());
    return full->latencyHint (f.data());
}

void LiteEngine::idle (const float* values)
{
    // Kept apart from work so that translating here cannot change values process is reading.
    lite.translate (values, idleWork.data());
    full->idle (idleWork.data());
}

void LiteEngine::report (juce::DynamicObject& out) { full->report (out); }
juce::StringArray LiteEngine::bookkeeping() const { return full->bookkeeping(); }
void LiteEngine::setSidechain (const float* left, const float* right) { full->setSidechain (left, right); }
void LiteEngine::message (const juce::var& msg) { full->message (msg); }
juce::String LiteEngine::saveState() { return full->saveState(); }
void LiteEngine::restoreState (const juce::String& text) { full->restoreState (text); }
} // namespace qz
