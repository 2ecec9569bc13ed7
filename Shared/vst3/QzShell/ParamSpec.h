#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace qz
{
// One parameter's description, as a plain value. Values are in the parameter's own units.
struct ParamSpec
{
    enum Kind : uint32_t { continuous = 0, choice = 1, toggle = 2 };
    enum Curve : int32_t { fromUnit = 0, linear = 1, logarithmic = 2, time = 3, decibel = 4 };

    juce::String id;
    juce::String name;
    uint32_t kind = continuous;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    juce::StringArray choices;
    juce::String unit;
    int32_t curve = fromUnit;

    static ParamSpec makeContinuous (juce::String id, juce::String name, float minimum, float maximum,
                                     float defaultValue, juce::String unit, int32_t curve);
    static ParamSpec makeChoice (juce::String id, juce::String name, juce::StringArray choices);
    static ParamSpec makeToggle (juce::String id, juce::String name);

    // The value curve of the host range: 1 linear, 2 logarithmic, 3 time, 4 decibel.
    int32_t mapping() const;

    // The host range, normalised 0..1 <-> value.
    float fromNormalised (float t) const;
    float toNormalised (float v) const;
    float snapToLegal (float v) const;

    // What the host shows (without the unit, which the host shows as the label) and reads back.
    juce::String valueToText (float value) const;
    float textToValue (const juce::String& text) const;

    bool operator== (const ParamSpec&) const = default;
};
} // namespace qz
