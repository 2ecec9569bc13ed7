/*
 * Describes a parameter's range and converts its values between the host's 0..1 scale, the
 * parameter's own units and text. Both directions of the 0..1 conversion pick their formula
 * through mapping and shapeOf, so they stay inverses of each other. Typed text is read as a
 * number, scaled by any unit prefix or suffix it recognises, then held to the range.
 */
#include "ParamSpec.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <charconv>

namespace qz
{
ParamSpec ParamSpec::makeContinuous (juce::String id, juce::String name, float minimum, float maximum,
                                     float defaultValue, juce::String unit, int32_t curve)
{
    ParamSpec s;
    s.id = std::move (id);
    s.name = std::move (name);
    s.minimum = minimum;
    s.maximum = maximum;
    s.defaultValue = defaultValue;
    s.unit = std::move (unit);
    s.curve = curve;
    return s;
}

ParamSpec ParamSpec::makeChoice (juce::String id, juce::String name, juce::StringArray choices)
{
    ParamSpec s;
    s.id = std::move (id);
    s.name = std::move (name);
    s.kind = choice;
    // Values are choice indices: four choices give 0..3. An empty or single-entry list still gives
    // 0..1, so the range never collapses.
    s.maximum = (float) (std::max (choices.size(), 2) - 1);
    s.choices = std::move (choices);
    return s;
}

ParamSpec ParamSpec::makeToggle (juce::String id, juce::String name)
{
    ParamSpec s;
    s.id = std::move (id);
    s.name = std::move (name);
    s.kind = toggle;
    return s;
}

// Settles the curve in steps: an explicit curve wins over the unit, then ranges and kinds that
// cannot carry the curve fall back to linear.
int32_t ParamSpec::mapping() const
{
    int32_t m = curve;
    if (m == fromUnit)
    {
        const auto u = unit.trim().toLowerCase();
        if (u == "hz" || u == "khz")
            m = logarithmic;
        else if (u == "ms" || u == "s" || u == "sec")
            m = time;
        else if (u == "db")
            m = decibel;
        else
            m = linear;
    }
    // The logarithmic formula divides by the minimum and takes a logarithm, so a range such as
    // 0..20000 Hz has to be linear.
    if (m == logarithmic && ! (minimum > 0.0f && maximum > minimum))
        m = linear;
    // Choices and toggles stay evenly spaced whatever curve they carry.
    if (kind != continuous || ! (maximum > minimum))
        m = linear;
    return m;
}

namespace
{
    enum class Shape { straight, logarithmic, squareLaw };

    // Decibel values are straight because the unit is already logarithmic. Time is logarithmic
    // only above a positive minimum; from zero it uses a square law, which still gives short times
    // more of the travel.
    Shape shapeOf (const ParamSpec& s)
    {
        const auto m = s.mapping();
        if (m == ParamSpec::logarithmic || (m == ParamSpec::time && s.minimum > 0.0f))
            return Shape::logarithmic;
        if (m == ParamSpec::time)
            return Shape::squareLaw;
        return Shape::straight;
    }
} // namespace

// Halfway along 20..20000 Hz gives 20 * sqrt(1000), about 632 Hz; halfway along 0..1000 ms gives
// 250 ms.
float ParamSpec::fromNormalised (float t) const
{
    const double lo = minimum, hi = maximum;
    const double x = std::clamp ((double) t, 0.0, 1.0);
    double v;
    switch (shapeOf (*this))
    {
        case Shape::logarithmic: v = lo * std::pow (hi / lo, x); break;
        case Shape::squareLaw:   v = lo + (hi - lo) * x * x; break;
        default:                 v = lo + (hi - lo) * x; break;
    }
    // Rounding in pow or in the cast to float may step just past an end.
    return std::clamp ((float) v, minimum, maximum);
}

float ParamSpec::toNormalised (float v) const
{
    // An empty range has no positions to tell apart, and the divisions below would be by zero.
    if (! (maximum > minimum))
        return 0.0f;
    const double lo = minimum, hi = maximum;
    const double x = std::clamp ((double) v, lo, hi);
    switch (shapeOf (*this))
    {
        case Shape::logarithmic: return (float) std::clamp (std::log (x / lo) / std::log (hi / lo), 0.0, 1.0);
        case Shape::squareLaw:   return (float) std::min (1.0, std::sqrt ((x - lo) / (hi - lo)));
        default:                 return (float) ((x - lo) / (hi - lo));
    }
}

float ParamSpec::snapToLegal (float v) const
{
    return v < minimum ? minimum : std::min (v, maximum);
}

// Texts and numbers read from them never follow the process's locale (snprintf and strtod do, and GTK
// and Qt hosts set it from the desktop's): a German host must still show "-26.0" and read "-3.5".
juce::String ParamSpec::valueToText (float value) const
{
    const double v = value;
    char text[64];
    const auto fixed = [&] (double x, int decimals)
    { return std::to_chars (text, text + sizeof (text), x, std::chars_format::fixed, decimals).ptr; };
    const char* end;
    // Fewer decimals as the size grows: 3.5 shows as "3.50", 26 as "26.0" and 440.4 as "440".
    if (std::abs (v) >= 100.0)
        end = fixed (std::nearbyint (v), 0);
    else if (std::abs (v) < 10.0)
        end = fixed (v, 2);
    else
        end = fixed (v, 1);
    // to_chars writes no terminating zero, so the length goes along.
    return juce::String (text, (size_t) (end - text));
}

namespace
{
    // The number at the start of t: optional sign, digits, '.', optional exponent; 0 when there is none.
    double leadingNumber (const juce::String& t)
    {
        const auto s = t.toStdString();
        size_t i = 0;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t digits = 0;
        while (i < s.size() && std::isdigit ((unsigned char) s[i])) { ++i; ++digits; }
        if (i < s.size() && s[i] == '.')
        {
            ++i;
            while (i < s.size() && std::isdigit ((unsigned char) s[i])) { ++i; ++digits; }
        }
        // Digits on either side of the point count, so "5." and ".5" are numbers but "-" and "."
        // are not.
        if (digits == 0)
            return 0.0;
        // The exponent is taken only if a digit follows, so "3e" still reads as 3.
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
        {
            size_t j = i + 1;
            if (j < s.size() && (s[j] == '+' || s[j] == '-'))
                ++j;
            if (j < s.size() && std::isdigit ((unsigned char) s[j]))
            {
                while (j < s.size() && std::isdigit ((unsigned char) s[j]))
                    ++j;
                i = j;
            }
        }
        const size_t sign = s[0] == '+' ? 1 : 0; // from_chars takes no '+'
        double n = 0.0;
        if (std::from_chars (s.data() + sign, s.data() + i, n).ec == std::errc::result_out_of_range)
        {
            // too large is infinite and too small is zero, as strtod has it; the caller clamps
            const bool tiny = s.substr (0, i).find ("e-") != std::string::npos;
            n = tiny ? 0.0 : (s[0] == '-' ? -HUGE_VAL : HUGE_VAL);
        }
        return n;
    }
} // namespace

float ParamSpec::textToValue (const juce::String& text) const
{
    // Lower case lets "kHz", "MS" and "Sec" match the tests below.
    const auto t = text.trim().toLowerCase();
    double n = leadingNumber (t);
    const auto rest = t.trimCharactersAtStart ("+-0123456789., ").trim();
    const auto u = unit.trim().toLowerCase();

    // "1.5 kHz" becomes 1500; "0.2 s" becomes 200 for a parameter in ms, and "250 ms" becomes 0.25
    // for one in s.
    if (rest.startsWith ("k"))
        n *= 1000.0;
    else if (u == "ms" && (rest == "s" || rest.startsWith ("sec")))
        n *= 1000.0;
    else if (u == "s" && rest.startsWith ("ms"))
        n /= 1000.0;

    const auto f = (float) n;
    // Text without a number arrives here as 0, so "abc" gives 20 on a 20..20000 range.
    if (! (f >= minimum))
        return f > maximum ? maximum : minimum;
    return std::min (f, maximum);
}
} // namespace qz
