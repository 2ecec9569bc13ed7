/*
 * Checks which values qz::HostInfo::from accepts from a JUCE play head and what it reports in
 * place of the others. The tests fill the optional position of a fake head, pass its address to
 * from and compare the returned fields. A refused tempo leaves 120 with hasBpm false, a refused
 * metre leaves 4/4, and a refused position leaves ppq at 0.
 */
#include "QzShell/HostInfo.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace
{
// A play head that returns whatever position the test gives it, or none.
struct FakePlayHead : juce::AudioPlayHead
{
    std::optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (position)
            return *position;
        return {};
    }
};

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST (HostInfo, DefaultsWithoutPlayHeadOrPosition)
{
    // Covers a null head and a head whose position is empty. The loop body owns the raw pointers,
    // so the checks are EXPECT, which carry on to the delete; deleting the null one does nothing.
    for (auto* head : { (juce::AudioPlayHead*) nullptr, (juce::AudioPlayHead*) new FakePlayHead() })
    {
        const auto info = qz::HostInfo::from (head);
        EXPECT_EQ (info.bpm, 120.0);
        EXPECT_FALSE (info.hasBpm);
        EXPECT_FALSE (info.playing);
        EXPECT_FALSE (info.hasPosition);
        EXPECT_EQ (info.ppq, 0.0);
        EXPECT_EQ (info.numerator, 4);
        EXPECT_EQ (info.denominator, 4);
        delete head;
    }
}

TEST (HostInfo, Tempo)
{
    struct Row { double bpm; bool taken; };
    // The lower bound is strict: 1.0 is refused while 1.5 is taken. Infinity has its own row
    // because it would pass a plain lower-bound check.
    for (const Row r : { Row { 1.0, false }, { 0.0, false }, { -90.0, false }, { inf, false }, { notANumber, false },
                         { 0.5, false }, { 1.5, true }, { 140.0, true } })
    {
        FakePlayHead head;
        head.position.emplace();
        head.position->setBpm (r.bpm);
        const auto info = qz::HostInfo::from (&head);
        EXPECT_EQ (info.hasBpm, r.taken) << r.bpm;
        EXPECT_EQ (info.bpm, r.taken ? r.bpm : 120.0) << r.bpm;
    }
}

TEST (HostInfo, Metre)
{
    struct Row { int num, den; bool taken; };
    // The numerator edges are 1 and 64, with 0 and 65 refused. The pair is taken or dropped as a
    // whole: 3/5 gives 4/4, not 3/4.
    for (const Row r : { Row { 7, 8, true }, { 12, 16, true }, { 1, 1, true }, { 64, 32, true }, { 3, 5, false },
                         { 0, 4, false }, { 65, 4, false }, { 4, 64, false }, { 3, 3, false }, { -1, 4, false } })
    {
        FakePlayHead head;
        head.position.emplace();
        head.position->setTimeSignature (juce::AudioPlayHead::TimeSignature { r.num, r.den });
        const auto info = qz::HostInfo::from (&head);
        EXPECT_EQ (info.numerator, r.taken ? r.num : 4) << r.num << "/" << r.den;
        EXPECT_EQ (info.denominator, r.taken ? r.den : 4) << r.num << "/" << r.den;
    }
}

TEST (HostInfo, PositionAndTransport)
{
    FakePlayHead head;
    head.position.emplace();
    head.position->setIsPlaying (true);
    // A NaN position is dropped by itself; the playing flag from the same play head still comes
    // through.
    head.position->setPpqPosition (notANumber);
    auto info = qz::HostInfo::from (&head);
    EXPECT_TRUE (info.playing);
    EXPECT_FALSE (info.hasPosition);
    EXPECT_EQ (info.ppq, 0.0);

    head.position->setPpqPosition (17.25);
    info = qz::HostInfo::from (&head);
    EXPECT_TRUE (info.hasPosition);
    EXPECT_EQ (info.ppq, 17.25);
    EXPECT_FALSE (info.hasBpm) << "no tempo given";
}
