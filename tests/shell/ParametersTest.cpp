/*
 * Checks the host parameters that the shell builds from the full engine's list: ranges, defaults,
 * curves, texts and parsing. Each test makes its own processor and asks its parameter objects
 * directly, without preparing it or processing audio. Hosts deal in normalised values from 0 to 1,
 * so the checks convert to and from each parameter's own units.
 */
#include "Probe.h"

#include <gtest/gtest.h>

namespace
{
// A processor whose host parameters are the full engine's eighteen.
qz::Config everySetting()
{
    // The list is swapped after probeConfig has built its engine factory, so the probe's
    // valueCount stays at four. That does not matter here, as no test in this group runs a block.
    return test::probeConfig ([] (qz::Config& c) { c.params = fxp::list(); });
}
} // namespace

TEST (HostParameters, RangesDefaultsAndNames)
{
    qz::ShellProcessor p (everySetting());
    const auto specs = fxp::list();
    // Has to stop the test on a mismatch, since the loop below indexes both lists up to 17.
    ASSERT_EQ (p.getParameters().size(), 18);
    for (int i = 0; i < 18; ++i)
    {
        const auto& spec = specs[(size_t) i];
        SCOPED_TRACE (spec.id);
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), spec.id);
        EXPECT_EQ (param->getName (100), spec.name);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_FALSE (param->isOrientationInverted());
        EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);
        const auto& range = param->getNormalisableRange();
        EXPECT_EQ (range.start, spec.minimum);
        EXPECT_EQ (range.end, spec.maximum);
        // getDefaultValue is normalised, so it is converted back before it is compared with the
        // spec, with a small tolerance for the float round trip.
        EXPECT_NEAR (param->convertFrom0to1 (param->getDefaultValue()), spec.defaultValue, 1e-4);
        if (spec.kind == qz::ParamSpec::continuous)
        {
            EXPECT_EQ (param->getLabel(), spec.unit);
        }
    }
}

TEST (HostParameters, CurvesThroughTheParameterObjects)
{
    qz::ShellProcessor p (everySetting());
    struct Row { const char* id; float normalised, value; };
    // The release figures fit a geometric curve from 5 to 4000: 5 * 800^0.5 = 141.42 at the
    // middle, and log (180 / 5) / log (800) = 0.5361 for the check after the loop. Mix is
    // proportional: 0.25 gives 25.
    for (const Row r : { Row { "release", 0.5f, 141.4214f }, { "look", 0.5f, 2.5f }, { "keyhp", 0.5f, 400.0f },
                         { "threshold", 0.5f, -40.0f }, { "mix", 0.25f, 25.0f }, { "ratio", 0.0f, 1.1f } })
    {
        auto* param = p.parameters.getParameter (r.id);
        EXPECT_NEAR (param->convertFrom0to1 (r.normalised), r.value, 1e-3) << r.id;
        EXPECT_NEAR (param->convertTo0to1 (r.value), r.normalised, 1e-5) << r.id;
    }
    EXPECT_NEAR (p.parameters.getParameter ("release")->convertTo0to1 (180.0f), 0.5361f, 1e-4);
    // Interval 0 means no snapping to steps, and skew 1 means a straight line.
    EXPECT_EQ (p.parameters.getParameter ("threshold")->getNormalisableRange().interval, 0.0f);
    EXPECT_EQ (p.parameters.getParameter ("threshold")->getNormalisableRange().skew, 1.0f);
}

TEST (HostParameters, TextsAndParsing)
{
    qz::ShellProcessor p (everySetting());
    // Takes a value in the parameter's own units, because getText expects a normalised one; 10 is
    // the longest text allowed.
    auto text = [&p] (const char* id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        return param->getText (param->convertTo0to1 (value), 10);
    };
    EXPECT_EQ (text ("threshold", -26.0f), "-26.0");
    EXPECT_EQ (text ("attack", 0.1f), "0.10");
    EXPECT_EQ (text ("release", 180.0f), "180");
    EXPECT_EQ (text ("keylp", 20000.0f), "20000");
    EXPECT_EQ (text ("bypass", 1.0f), p.parameters.getParameter ("bypass")->getText (1.0f, 10)) << "the framework's own";

    // The reverse path: getValueForText gives a normalised value, converted back so the
    // expectations read in real units.
    auto read = [&p] (const char* id, const char* t)
    {
        auto* param = p.parameters.getParameter (id);
        return param->convertFrom0to1 (param->getValueForText (t));
    };
    EXPECT_NEAR (read ("keyhp", "2k"), 2000.0f, 0.1f);
    // Text that reads beyond the range or as no number still yields a value: "1.5 s" ends at 100
    // and "abc" at 5.
    EXPECT_NEAR (read ("attack", "1.5 s"), 100.0f, 1e-3f);
    EXPECT_NEAR (read ("release", "abc"), 5.0f, 1e-3f);
    EXPECT_NEAR (read ("threshold", "-12 dB"), -12.0f, 1e-4f);
}

TEST (HostParameters, ChoiceAndToggles)
{
    qz::ShellProcessor p (everySetting());
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (p.parameters.getParameter ("mode"));
    ASSERT_NE (mode, nullptr);
    EXPECT_EQ (mode->choices, juce::StringArray ({ "Gate", "Expander", "Duck" }));
    EXPECT_EQ (mode->getIndex(), 0);
    // Three choices make the range 0 to 2 in whole steps, so the plain value is the index.
    EXPECT_EQ (mode->getNormalisableRange().end, 2.0f);
    EXPECT_EQ (mode->getNormalisableRange().interval, 1.0f);
    for (const char* id : { "ext", "listen", "bypass" })
    {
        auto* toggle = dynamic_cast<juce::AudioParameterBool*> (p.parameters.getParameter (id));
        ASSERT_NE (toggle, nullptr) << id;
        EXPECT_FALSE (toggle->get()) << id;
    }
    auto config = test::probeConfig();
    // Entry 3 is bypass in probeConfig's order. The default has to change before the processor is
    // built from the config.
    config.params[3].defaultValue = 0.6f;
    qz::ShellProcessor on (config);
    EXPECT_TRUE (dynamic_cast<juce::AudioParameterBool*> (on.parameters.getParameter ("bypass"))->get())
        << "on by default only above 0.5";
}
