/*
 * Builds the JUCE parameters for the processor's value tree, one per spec: a switch, a choice or a
 * float whose range and text conversions come from the spec itself.
 */
#include "ShellProcessor.h"

namespace qz
{
namespace
{
    constexpr int versionHint = 1;

    // The lambdas hold copies of the spec because the parameter keeps them after this call, and
    // they ignore the limits JUCE passes in.
    juce::NormalisableRange<float> rangeOf (const ParamSpec& spec)
    {
        const auto m = spec.mapping();
        if (m == ParamSpec::logarithmic || m == ParamSpec::time)
            return { spec.minimum, spec.maximum,
                     [spec] (float, float, float t) { return spec.fromNormalised (t); },
                     [spec] (float, float, float v) { return spec.toNormalised (v); },
                     [spec] (float, float, float v) { return spec.snapToLegal (v); } };
        // Interval 0 means no snapping and skew 1 a straight line: from 0 to 10, a normalised 0.25
        // gives 2.5.
        return { spec.minimum, spec.maximum, 0.0f, 1.0f };
    }
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout ShellProcessor::layout (const Config& description)
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;
    for (const auto& spec : description.params)
    {
        const juce::ParameterID id { spec.id, versionHint };
        // The bypass must be a toggle, or the constructor's cast to AudioParameterBool yields
        // null. A choice's default is an index: 2.0 picks the third entry.
        if (spec.kind == ParamSpec::toggle)
            result.add (std::make_unique<juce::AudioParameterBool> (id, spec.name, spec.defaultValue > 0.5f));
        else if (spec.kind == ParamSpec::choice)
            result.add (std::make_unique<juce::AudioParameterChoice> (id, spec.name, spec.choices, (int) spec.defaultValue));
        else
            result.add (std::make_unique<juce::AudioParameterFloat> (
                id, spec.name, rangeOf (spec), spec.defaultValue,
                juce::AudioParameterFloatAttributes()
                    .withLabel (spec.unit)
                    .withStringFromValueFunction ([spec] (float v, int) { return spec.valueToText (v); })
                    .withValueFromStringFunction ([spec] (const juce::String& t) { return spec.textToValue (t); })));
    }
    return result;
}
} // namespace qz
