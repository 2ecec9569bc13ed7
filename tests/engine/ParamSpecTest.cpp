/*
 * Pins down the gate's parameter table and the ParamSpec rules behind it: how a value maps to the
 * 0 to 1 range of a control and back, and how it is written and read as text. Most checks take a
 * spec from fxp::list() by id and compare its results with fixed rows. The text checks sit in two
 * shared functions, so the same rows run again under a locale with a decimal comma.
 */
#include "GateEngine/Params.h"
#include "common/DecimalComma.h"

#include <gtest/gtest.h>

#include <cmath>

using qz::ParamSpec;

namespace
{
ParamSpec entry (const char* id)
{
    for (const auto& s : fxp::list())
        if (s.id == id)
            return s;
    // ADD_FAILURE does not stop the test, so a default spec is returned and the caller's checks
    // still run on it.
    ADD_FAILURE() << "no entry " << id;
    return {};
}
} // namespace

struct TableRow
{
    // The position is part of the expectation because value arrays are indexed by it, as in
    // v[fxp::mode]; moving an entry would send values to the wrong setting.
    int index;
    const char* id;
    const char* name;
    uint32_t kind;
    float minimum, maximum, defaultValue;
    const char* unit;
    int32_t curve;
};

TEST (ParamTable, EighteenEntriesInFixedOrder)
{
    const TableRow rows[] = {
        { 0, "threshold", "THRESHOLD", 0, -80, 0, -26, "dB", 4 },
        { 1, "range", "RANGE", 0, 0, 80, 40, "dB", 4 },
        { 2, "attack", "ATTACK", 0, 0.01f, 100, 0.1f, "ms", 3 },
        { 3, "hold", "HOLD", 0, 1, 2000, 60, "ms", 3 },
        { 4, "release", "RELEASE", 0, 5, 4000, 180, "ms", 3 },
        { 5, "hyst", "HYSTERESIS", 0, 0, 12, 4, "dB", 4 },
        { 6, "mix", "MIX", 0, 0, 100, 100, "%", 1 },
        { 7, "out", "OUTPUT", 0, -24, 24, 0, "dB", 4 },
        { 8, "ratio", "RATIO", 0, 1.1f, 10, 2, "", 2 },
        { 9, "knee", "KNEE", 0, 0, 24, 6, "dB", 4 },
        { 10, "look", "LOOKAHEAD", 0, 0, 10, 2, "ms", 3 },
        { 11, "keyhp", "KEY HIGH-PASS", 0, 20, 8000, 20, "Hz", 2 },
        { 12, "keylp", "KEY LOW-PASS", 0, 200, 20000, 20000, "Hz", 2 },
        { 13, "link", "STEREO LINK", 0, 0, 100, 100, "%", 1 },
        { 14, "mode", "Mode", 1, 0, 2, 0, "", 0 },
        { 15, "ext", "Ext key", 2, 0, 1, 0, "", 0 },
        { 16, "listen", "Key listen", 2, 0, 1, 0, "", 0 },
        { 17, "bypass", "Bypass", 2, 0, 1, 0, "", 0 },
    };
    const auto list = fxp::list();
    // This has to be an ASSERT: the loop indexes the list, and a shorter one would be read past
    // its end.
    ASSERT_EQ (list.size(), 18u);
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.id);
        const auto& s = list[(size_t) r.index];
        EXPECT_EQ (s.id, r.id);
        EXPECT_EQ (s.name, r.name);
        EXPECT_EQ (s.kind, r.kind);
        EXPECT_EQ (s.minimum, r.minimum);
        EXPECT_EQ (s.maximum, r.maximum);
        EXPECT_EQ (s.defaultValue, r.defaultValue);
        EXPECT_EQ (s.unit, r.unit);
        EXPECT_EQ (s.curve, r.curve);
    }
    EXPECT_EQ (list[14].choices, juce::StringArray ({ "Gate", "Expander", "Duck" }));
    EXPECT_TRUE (list[15].choices.isEmpty());
}

TEST (ParamTable, EachCallIsAFreshEqualTable)
{
    auto a = fxp::list();
    const auto b = fxp::list();
    EXPECT_EQ (a, b);
    // The table is handed out by value, so changing this copy must leave the next call's threshold
    // default at -26.
    a[0].defaultValue = 3.0f;
    EXPECT_EQ (fxp::list()[0].defaultValue, -26.0f);
}

TEST (ParamSpecForms, NewRecordsAndTheThreeForms)
{
    const ParamSpec fresh;
    EXPECT_EQ (fresh.kind, ParamSpec::continuous);
    EXPECT_EQ (fresh.minimum, 0.0f);
    EXPECT_EQ (fresh.maximum, 1.0f);
    EXPECT_EQ (fresh.curve, 0);

    const auto one = ParamSpec::makeChoice ("c", "C", { "Only" });
    // A single choice would otherwise give a range from 0 to 0. With three choices the maximum is
    // 2, the index of the last one.
    EXPECT_EQ (one.maximum, 1.0f) << "a choice spans at least two positions";
    const auto three = ParamSpec::makeChoice ("c", "C", { "A", "B", "C" });
    EXPECT_EQ (three.maximum, 2.0f);
    EXPECT_EQ (three.defaultValue, 0.0f);

    const auto t = ParamSpec::makeToggle ("t", "T");
    EXPECT_EQ (t.kind, ParamSpec::toggle);
    EXPECT_EQ (t.maximum, 1.0f);
    EXPECT_EQ (t.defaultValue, 0.0f);
}

TEST (ParamSpecMapping, CurveFromCodeOrUnit)
{
    struct Row { const char* unit; int32_t curve; float lo, hi; uint32_t kind; int32_t expected; };
    // Curve 0 means the unit decides, with blanks around it ignored; another code overrides it, as
    // in the last row, where Hz with code 1 stays 1. Code 2 falls back to 1 when the minimum is 0,
    // while code 3 accepts a zero minimum. An empty range, such as 5 to 5, gives 1, and so does a
    // kind that is not continuous.
    const Row rows[] = {
        { "Hz", 0, 20, 20000, 0, 2 },   { " kHz ", 0, 1, 20, 0, 2 },   { "ms", 0, 1, 10, 0, 3 },
        { "S", 0, 1, 10, 0, 3 },         { "sec", 0, 1, 10, 0, 3 },     { "dB", 0, -10, 0, 0, 4 },
        { "%", 0, 0, 100, 0, 1 },        { "", 0, 0, 1, 0, 1 },         { "hz", 0, 0, 100, 0, 1 },
        { "", 2, 0, 10, 0, 1 },          { "", 2, 1, 1, 0, 1 },         { "ms", 0, 5, 5, 0, 1 },
        { "dB", 4, 0, 2, 1, 1 },         { "", 3, 0, 10, 0, 3 },        { "Hz", 1, 20, 200, 0, 1 },
    };
    for (const auto& r : rows)
    {
        auto s = ParamSpec::makeContinuous ("x", "X", r.lo, r.hi, r.lo, r.unit, r.curve);
        // makeContinuous sets the kind itself, so the row's kind has to be written afterwards.
        s.kind = r.kind;
        EXPECT_EQ (s.mapping(), r.expected) << "unit '" << r.unit << "' curve " << r.curve;
    }
}

TEST (ParamSpecRange, CurvesOfTheTable)
{
    // Curve 3 is logarithmic when the minimum is above zero: halfway from 5 to 4000 is the
    // geometric mean, about 141.4.
    EXPECT_NEAR (entry ("release").fromNormalised (0.5f), 5.0 * std::sqrt (800.0), 1e-3);
    EXPECT_NEAR (entry ("release").toNormalised (180.0f), 0.5361, 1e-4);
    // With a minimum of 0 the same curve 3 becomes a square: 0.5 squared times 10 is 2.5, and the
    // way back is the square root of 2 / 10.
    EXPECT_NEAR (entry ("look").fromNormalised (0.5f), 2.5, 1e-6);
    EXPECT_NEAR (entry ("look").toNormalised (2.0f), std::sqrt (0.2), 1e-6);
    // Curve 2 is logarithmic: the square root of 20 * 8000 is 400.
    EXPECT_NEAR (entry ("keyhp").fromNormalised (0.5f), 400.0, 1e-3);
    EXPECT_FLOAT_EQ (entry ("threshold").fromNormalised (0.5f), -40.0f);
    // Curve 4 is a straight line here: -26 lies 54 above the minimum of -80, in a span of 80.
    EXPECT_FLOAT_EQ (entry ("threshold").toNormalised (-26.0f), 54.0f / 80.0f);
}

TEST (ParamSpecRange, EndsAndOutOfRangeInputs)
{
    for (const auto& s : fxp::list())
    {
        if (s.kind != ParamSpec::continuous)
            continue;
        SCOPED_TRACE (s.id);
        EXPECT_FLOAT_EQ (s.fromNormalised (0.0f), s.minimum);
        EXPECT_FLOAT_EQ (s.fromNormalised (1.0f), s.maximum);
        EXPECT_FLOAT_EQ (s.fromNormalised (-3.0f), s.minimum);
        EXPECT_FLOAT_EQ (s.fromNormalised (7.0f), s.maximum);
        EXPECT_FLOAT_EQ (s.toNormalised (s.minimum - 100.0f), 0.0f);
        EXPECT_FLOAT_EQ (s.toNormalised (s.maximum + 100.0f), 1.0f);
        // The round trip gets a tolerance because going through logarithms or roots in float loses
        // a few bits.
        EXPECT_NEAR (s.toNormalised (s.fromNormalised (0.3f)), 0.3f, 1e-5);
        // Exact comparison, since snapping an outside value must return the stored bound itself.
        EXPECT_EQ (s.snapToLegal (s.minimum - 1.0f), s.minimum);
        EXPECT_EQ (s.snapToLegal (s.maximum + 1.0f), s.maximum);
    }
    // The span is zero, so a plain division would give 0 / 0; the expected answer is 0.
    const auto flat = ParamSpec::makeContinuous ("f", "F", 3, 3, 3, "", 1);
    EXPECT_EQ (flat.toNormalised (3.0f), 0.0f);
    const auto logButZero = ParamSpec::makeContinuous ("z", "Z", 0, 10, 0, "", 2);
    EXPECT_FLOAT_EQ (logButZero.fromNormalised (0.5f), 5.0f) << "falls back to a straight line";
}

namespace
{
void expectValueTexts()
{
    const auto s = entry ("threshold");
    struct Row { float value; const char* text; };
    // The size without its sign picks the decimals: two below 10, one below 100, none from there
    // on. The choice comes before rounding, so 99.96 becomes "100.0" and 9.996 becomes "10.00".
    // Ties go to the even digit, as 100.5 gives "100" and 101.5 gives "102". The unit is not
    // added, and a tiny negative keeps its sign.
    const Row rows[] = {
        { 180.0f, "180" }, { 4000.0f, "4000" }, { 0.1f, "0.10" }, { 2.0f, "2.00" }, { -26.0f, "-26.0" },
        { 40.0f, "40.0" }, { 99.96f, "100.0" }, { 9.996f, "10.00" }, { 100.5f, "100" }, { 101.5f, "102" },
        { -40.0f, "-40.0" }, { 141.42f, "141" }, { 2.5f, "2.50" }, { -100.5f, "-100" }, { 12345.0f, "12345" },
        { -0.001f, "-0.00" }, { 0.0f, "0.00" },
    };
    for (const auto& r : rows)
        EXPECT_EQ (s.valueToText (r.value), r.text) << r.value;
}

void expectTextValues()
{
    struct Row { const char* id; const char* text; float expected; };
    // A suffix scales the number into the parameter's own unit, then the range clamps it: "1.5 s"
    // is 1500 ms, cut to attack's maximum of 100, while "0.05 sec" is 50. Text without a number
    // counts as 0, which release raises to 5. Overflowing exponents end at the bound on their
    // side, and "1e-999" shrinks to 0 before the clamp.
    const Row rows[] = {
        { "keyhp", "2k", 2000.0f },         { "keyhp", "2 khz", 2000.0f },   { "keyhp", "400", 400.0f },
        { "attack", "1.5 s", 100.0f },      { "attack", "2 sec", 100.0f },   { "attack", "0.5", 0.5f },
        { "attack", "0.05 sec", 50.0f },    { "threshold", "-12 dB", -12.0f }, { "threshold", "dB", 0.0f },
        { "threshold", "  -3.5  ", -3.5f }, { "threshold", "-200", -80.0f }, { "release", "abc", 5.0f },
        { "release", "1e3", 1000.0f },      { "release", "9e99", 4000.0f },  { "threshold", "+4", 0.0f },
        { "mix", "50 %", 50.0f },           { "release", "1.2 s", 1200.0f }, { "release", "2 ms", 5.0f },
        { "release", "1e999", 4000.0f },    { "threshold", "-1e999", -80.0f }, { "release", "1e-999", 5.0f },
        { "mix", "+12.5", 12.5f },          { "keyhp", "1.5k", 1500.0f },    { "release", "0.5 s", 500.0f },
    };
    for (const auto& r : rows)
        EXPECT_FLOAT_EQ (entry (r.id).textToValue (r.text), r.expected) << r.id << " '" << r.text << "'";
}
} // namespace

TEST (ParamSpecText, ValueToText) { expectValueTexts(); }

TEST (ParamSpecText, TextToValue)
{
    expectTextValues();
    // Scaling also works the other way: for a parameter kept in seconds, 250 ms is divided by
    // 1000.
    const auto seconds = ParamSpec::makeContinuous ("t", "T", 0, 10, 1, "s", 3);
    EXPECT_FLOAT_EQ (seconds.textToValue ("250 ms"), 0.25f);
}

TEST (ParamSpecText, TheSameInADecimalCommaLocale)
{
    // C library number functions follow the locale's decimal sign, so code relying on them could
    // print "0,10" or stop reading "0.5" at the point. The object stays in scope while both sets
    // of rows run.
    test::DecimalCommaLocale locale;
    // A machine may not have such a locale installed, which is reported as a skip and not as a
    // failure.
    if (! locale.available)
        GTEST_SKIP() << test::DecimalCommaLocale::missing;
    expectValueTexts();
    expectTextValues();
}
