// The factory presets. Release times are for material at normal speed; the thresholds assume a track
// peaking around -6 dBFS, the level most recordings are made at.
#include "Presets.h"

namespace qz
{
// Each id must be spelled as in fxp::list(), and the values are in that row's units and range, so
// a release is in ms between 5 and 4000. Bypass is left out of every preset.
std::vector<Preset> gateLitePresets()
{
    return {
        { "Drums, tight", "Close-miked kick or snare: opens on every hit and shuts hard between them, so the spill stays out.",
          { { "threshold", -30.0f }, { "range", 60.0f }, { "release", 60.0f } } },
        { "Toms, long ring", "Toms that should ring: the decay comes through whole, the kit's spill between fills drops 30 dB.",
          { { "threshold", -38.0f }, { "range", 30.0f }, { "release", 700.0f } } },
        { "Vocal, gentle", "A sung or spoken vocal: breaths and room between phrases dip 12 dB, word endings stay.",
          { { "threshold", -50.0f }, { "range", 12.0f }, { "release", 300.0f } } },
        { "Guitar amp hiss", "A high-gain amp: the hiss between riffs goes, quick enough for palm mutes and stops.",
          { { "threshold", -48.0f }, { "range", 40.0f }, { "release", 90.0f } } },
        { "Podcast room noise", "Speech at a desk: fan and room noise between sentences drop 15 dB, never to silence.",
          { { "threshold", -45.0f }, { "range", 15.0f }, { "release", 250.0f } } },
    };
}

juce::String Preset::slug() const
{
    juce::String s;
    // A run of other characters becomes one dash, and none is written at the start. In "Drums,
    // tight" the comma adds the dash and the space after it adds nothing, giving "drums-tight".
    for (const auto c : name.toLowerCase())
        if (juce::CharacterFunctions::isLetterOrDigit (c))
            s << juce::String::charToString (c);
        else if (s.isNotEmpty() && ! s.endsWithChar ('-'))
            s << "-";
    // A name ending in punctuation would otherwise keep its last dash.
    return s.trimCharactersAtEnd ("-");
}

// The result points into the caller's vector, so that vector must outlive it and stay unchanged;
// do not pass a temporary and keep the pointer. The first match in list order wins.
const Preset* findPreset (const std::vector<Preset>& presets, const juce::String& word)
{
    const auto w = word.trim();
    for (const auto& p : presets)
        if (p.name.equalsIgnoreCase (w) || p.slug().equalsIgnoreCase (w))
            return &p;
    return nullptr;
}
} // namespace qz
