#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace cli
{
// A problem with what the user asked for or gave us: one line that names the file or option and what is
// wrong, and exit code 2.
struct Failure : std::runtime_error
{
    explicit Failure (const juce::String& what) : std::runtime_error (what.toStdString()) {}
};
} // namespace cli
