// The processor's threads meeting as they do in a host: the audio thread processes the drum take block
// after block while the message thread saves and restores the state, moves parameters with gestures, runs
// the face's state stream as the editor's timer does and hands it the page's messages, opens and closes
// the editor, and lets the processor's own timer run. tools/sanitize.sh thread runs it under
// ThreadSanitizer, which reports any data race between them (the editor's web view cannot start there:
// its helper is a fork that starts threads, which ThreadSanitizer refuses, so only the native side of the
// editor is checked); here it checks that both sides keep going and the sound stays whole.
#include "DrumTake.h"
#include "QzShell/FaceProtocol.h"
#include "QzShell/ShellProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

TEST (Threads, TheAudioThreadAndTheMessageThreadMeet)
{
    constexpr int block = 512;
    qz::ShellProcessor processor (qz::describePlugin());
    processor.setRateAndBufferSizeDetails (48000.0, block);
    processor.prepareToPlay (48000.0, block);
    const auto take = cli::DrumTake::make (48000.0);
    const int length = (int) take.left.size();

    std::atomic<int> blocks { 0 }, unfinite { 0 };
    // a jthread: a failed assertion below still stops and joins it on the way out
    std::jthread audio ([&] (std::stop_token stop)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        for (int pos = 0; ! stop.stop_requested(); pos = (pos + block) % (length - block))
        {
            buffer.copyFrom (0, 0, take.left.data() + pos, block);
            buffer.copyFrom (1, 0, take.right.data() + pos, block);
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        unfinite.fetch_add (1);
            blocks.fetch_add (1);
        }
    });

    int sent = 0;
    qz::FaceProtocol face (processor, [] (int, int) {}, [&sent] (const juce::var&) { ++sent; });
    face.handle (juce::JSON::parse (R"({"t":"ready"})"));
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    auto* range = processor.parameters.getParameter ("range");
    for (int round = 0; round < 300; ++round)
    {
        // the host's automation with a gesture, the page's knob, the stream's tick
        range->beginChangeGesture();
        range->setValueNotifyingHost (round % 2 == 0 ? 0.25f : 0.75f);
        range->endChangeGesture();
        face.handle (juce::JSON::parse (R"({"t":"grab","id":"threshold","v":true})"));
        face.handle (juce::JSON::parse (juce::String (R"({"t":"set","id":"threshold","v":)") + juce::String (-20 - round % 30) + "}"));
        face.handle (juce::JSON::parse (R"({"t":"grab","id":"threshold","v":false})"));
        face.tick();
        // the project saved and reloaded now and then
        if (round % 20 == 0)
        {
            juce::MemoryBlock now;
            processor.getStateInformation (now);
            processor.setStateInformation (saved.getData(), (int) saved.getSize());
        }
        // the editor opened and closed twice, its own timer sending the stream while it is open
        if (round % 150 == 75)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
            ASSERT_NE (editor, nullptr);
            editor->setVisible (true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        }
        // the processor's timer (engine idle work, latency)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }
    // the audio side kept going: it has run its blocks by the time it is stopped (a busy machine may give
    // its thread less time than the message thread's rounds took, so it is given up to 30 s more to get there)
    for (const auto end = juce::Time::getMillisecondCounter() + 30000; blocks.load() <= 50 && juce::Time::getMillisecondCounter() < end;)
        juce::Thread::sleep (5);
    audio.request_stop();
    audio.join();
    EXPECT_GT (blocks.load(), 50);
    EXPECT_GT (sent, 50);
    EXPECT_EQ (unfinite.load(), 0);
}
