/*
 * Builds the table of the full gate's settings, one row per value with its id, caption, range,
 * default and unit. The rows carry no index of their own: a row's place in the list is its index,
 * as named by the enum in Params.h. The Lite table takes its defaults from these rows, and the
 * plug-in description picks the host's parameters from them by position.
 */
#include "Params.h"

namespace fxp
{
std::vector<qz::ParamSpec> list()
{
    using P = qz::ParamSpec;
    // Keep the rows in enum order. A row added after threshold here alone would move hold from 3
    // to 4, and the host would be given hold where release is meant.
    return {
        P::makeContinuous ("threshold", "THRESHOLD", -80.0f, 0.0f, -26.0f, "dB", P::decibel),
        P::makeContinuous ("range", "RANGE", 0.0f, 80.0f, 40.0f, "dB", P::decibel),
        P::makeContinuous ("attack", "ATTACK", 0.01f, 100.0f, 0.1f, "ms", P::time),
        P::makeContinuous ("hold", "HOLD", 1.0f, 2000.0f, 60.0f, "ms", P::time),
        P::makeContinuous ("release", "RELEASE", 5.0f, 4000.0f, 180.0f, "ms", P::time),
        P::makeContinuous ("hyst", "HYSTERESIS", 0.0f, 12.0f, 4.0f, "dB", P::decibel),
        P::makeContinuous ("mix", "MIX", 0.0f, 100.0f, 100.0f, "%", P::linear),
        P::makeContinuous ("out", "OUTPUT", -24.0f, 24.0f, 0.0f, "dB", P::decibel),
        // no unit, but equal ratios suit a ratio knob
        P::makeContinuous ("ratio", "RATIO", 1.1f, 10.0f, 2.0f, "", P::logarithmic),
        P::makeContinuous ("knee", "KNEE", 0.0f, 24.0f, 6.0f, "dB", P::decibel),
        P::makeContinuous ("look", "LOOKAHEAD", 0.0f, 10.0f, 2.0f, "ms", P::time),
        P::makeContinuous ("keyhp", "KEY HIGH-PASS", 20.0f, 8000.0f, 20.0f, "Hz", P::logarithmic),
        P::makeContinuous ("keylp", "KEY LOW-PASS", 200.0f, 20000.0f, 20000.0f, "Hz", P::logarithmic),
        P::makeContinuous ("link", "STEREO LINK", 0.0f, 100.0f, 100.0f, "%", P::linear),
        P::makeChoice ("mode", "Mode", { "Gate", "Expander", "Duck" }),
        P::makeToggle ("ext", "Ext key"),
        P::makeToggle ("listen", "Key listen"),
        P::makeToggle ("bypass", "Bypass"),
    };
}
} // namespace fxp
