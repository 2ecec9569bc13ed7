/*
 * Takes one reading of the host's play head and checks tempo, position and metre each on its own,
 * so an unusable answer leaves its own fields at their defaults without spoiling the others.
 */
#include "HostInfo.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace qz
{
namespace
{
    constexpr double slowestTempo = 1.0; // a tempo must be above this to be taken
    constexpr int mostBeatsPerBar = 64;

    bool usableMetre (int numerator, int denominator)
    {
        const bool unitOk = denominator == 1 || denominator == 2 || denominator == 4 || denominator == 8
                         || denominator == 16 || denominator == 32;
        return numerator >= 1 && numerator <= mostBeatsPerBar && unitOk;
    }
} // namespace

HostInfo HostInfo::from (juce::AudioPlayHead* playHead)
{
    HostInfo info;
    if (playHead == nullptr)
        return info;
    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return info;

    // A tempo of exactly 1.0 is refused too. bpm then stays 120 with hasBpm false, which tells the
    // default from a tempo the host gave.
    if (const auto bpm = position->getBpm(); bpm.hasValue() && std::isfinite (*bpm) && *bpm > slowestTempo)
    {
        info.bpm = *bpm;
        info.hasBpm = true;
    }
    info.playing = position->getIsPlaying();
    if (const auto ppq = position->getPpqPosition(); ppq.hasValue() && std::isfinite (*ppq))
    {
        info.ppq = *ppq;
        info.hasPosition = true;
    }
    // Both numbers are taken or neither: 7/8 passes, while 5/3 leaves 4/4 standing.
    if (const auto sig = position->getTimeSignature(); sig.hasValue() && usableMetre (sig->numerator, sig->denominator))
    {
        info.numerator = sig->numerator;
        info.denominator = sig->denominator;
    }
    return info;
}
} // namespace qz
