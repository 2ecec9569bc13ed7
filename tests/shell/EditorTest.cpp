// The editor with its real web view (under Xvfb): window sizes, the page's messages and the state
// stream. The page itself is not needed here; the end-to-end test drives one through the bridge.
#include "HostWindow.h"
#include "Probe.h"
#include "QzShell/FaceProtocol.h"
#include "QzShell/ShellEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using test::probeConfig;
using test::probeOf;

namespace
{
juce::var msg (const char* json) { return juce::JSON::parse (json); }

// Reads the parameter in its own range, such as -80 to 0, not normalised to 0..1. The id must name
// a real parameter, as the pointer is followed unchecked; a row that sends an unknown id therefore
// watches a known one.
float value (qz::ShellProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

// Gives each test a fresh processor, an editor opened on demand and a record of the state
// messages. The processor is declared before the editor, so it is destroyed after it.
struct Editor : ::testing::Test
{
    qz::ShellProcessor processor { probeConfig ([] (qz::Config& c) { c.editorHeight = 560; }) };
    std::unique_ptr<qz::ShellEditor> editor;
    std::vector<juce::var> sent;

    // Assigning over a live editor would build the new one before the old one is gone, so tests
    // that reopen reset the editor first. The observer is attached after construction and records
    // from then on.
    void open()
    {
        editor = std::make_unique<qz::ShellEditor> (processor);
        editor->stateObserver = [this] (const juce::var& s) { sent.push_back (s); };
    }
    // JUCE timers fire from the message loop, so the editor's own ticks happen only while this
    // runs. Between pumps a test sees just the messages its direct calls cause.
    void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }
    // the host runs one block of audio: a soft tone, or silence
    void runBlock (bool sound = true)
    {
        // The processor works in place, so the buffer still holds the last block's output and must
        // be emptied before each run.
        block.clear();
        if (sound)
            tone.fill (block);
        processor.processBlock (block, midi);
    }

private:
    // Two channels of 64 samples, the block size the tests prepare the processor for.
    juce::AudioBuffer<float> block { 2, 64 };
    juce::MidiBuffer midi;
    test::Tone tone;
};
} // namespace

TEST_F (Editor, OpensAtTheStoredScaleAndStoresItsOwn)
{
    struct Row { double stored; int w, h; };
    // The designed size is 900 by 560, so 1.25 gives 1125 by 700 and 0.4 gives 360 by 224. The
    // rows 0.4 and 2.0 are the ends of the range the constrainer is checked for below.
    for (const Row r : { Row { 1.25, 1125, 700 }, { 2.0, 1800, 1120 }, { 0.4, 360, 224 } })
    {
        processor.windowScale = r.stored;
        open();
        EXPECT_EQ (editor->getWidth(), r.w) << r.stored;
        EXPECT_EQ (editor->getHeight(), r.h) << r.stored;
        EXPECT_EQ (processor.windowScale.load(), r.stored);
        ASSERT_EQ (editor->getNumChildComponents(), 1);
        EXPECT_EQ (editor->getChildComponent (0)->getBounds(), editor->getLocalBounds()) << "the page covers the editor";
        // Closed before the next row changes the stored scale, since the scale is taken up when an
        // editor opens.
        editor.reset();
    }
    // Zero means that no scale is stored: the editor chooses a size itself and writes the
    // resulting scale back, as its width divided by 900.
    processor.windowScale = 0.0;
    open();
    EXPECT_LE (editor->getWidth(), 900) << "a new instance fits the screen, never larger than designed";
    EXPECT_EQ (processor.windowScale.load(), editor->getWidth() / 900.0);

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The limits are the designed size times 0.4 and 2.0 (360 by 224, 1800 by 1120), so the shape
    // stays the same at both ends.
    EXPECT_NEAR (constrainer->getFixedAspectRatio(), 900.0 / 560.0, 1e-12);
    EXPECT_EQ (constrainer->getMinimumWidth(), 360);
    EXPECT_EQ (constrainer->getMinimumHeight(), 224);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1800);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1120);

    // 1350 / 900 = 1.5 is stored. setSize does not go through the constrainer, so 45 by 28 does
    // take effect, but its scale of 0.05 lies below 0.4 and the stored 1.5 stays. The page must
    // follow the window even then.
    editor->setSize (1350, 840);
    EXPECT_EQ (processor.windowScale.load(), 1.5);
    editor->setSize (45, 28);
    EXPECT_EQ (processor.windowScale.load(), 1.5) << "too narrow to store";
    EXPECT_EQ (editor->getChildComponent (0)->getWidth(), 45);
}

TEST_F (Editor, SetHoldsValuesToTheRange)
{
    open();
    // The rows build on each other and their order matters. A message that must be ignored is
    // recognised by the value an earlier row left: threshold stays at -12.5 through the text and
    // the missing value, and release stays at 4000 once the huge number has been held to its
    // maximum.
    struct Row { const char* json; const char* id; float expected; };
    for (const Row r : { Row { R"({"t":"set","id":"threshold","v":10})", "threshold", 0.0f },
                         { R"({"t":"set","id":"threshold","v":-100})", "threshold", -80.0f },
                         { R"({"t":"set","id":"threshold","v":-12.5})", "threshold", -12.5f },
                         { R"({"t":"set","id":"threshold","v":"-30"})", "threshold", -12.5f },
                         { R"({"t":"set","id":"threshold"})", "threshold", -12.5f },
                         { R"({"t":"set","id":"bypass","v":true})", "bypass", 1.0f },
                         { R"({"t":"set","id":"bypass","v":false})", "bypass", 0.0f },
                         { R"({"t":"set","id":"release","v":9000000000})", "release", 4000.0f },
                         { R"({"t":"set","id":"nothing","v":3})", "release", 4000.0f },
                         { R"({"t":"Set","id":"release","v":300})", "release", 4000.0f },
                         { R"({"t":"set","id":"release","v":[300]})", "release", 4000.0f },
                         { R"({"t":"set","id":"release","v":{"x":300}})", "release", 4000.0f },
                         { R"(["set","release",300])", "release", 4000.0f },
                         { R"("set")", "release", 4000.0f },
                         { R"(42)", "release", 4000.0f } })
    {
        editor->handlePageEvent (msg (r.json));
        EXPECT_NEAR (value (processor, r.id), r.expected, 1e-3) << r.json;
    }
    // "release" and 80 spaces make 87 characters; cut to 64, the id still ends in 57 spaces and
    // matches no parameter. Had it matched, release would have moved from 4000 to 100.
    auto longId = juce::String ("release") + juce::String::repeatedString (" ", 80);
    auto m = msg (R"({"t":"set","v":100})");
    m.getDynamicObject()->setProperty ("id", longId);
    editor->handlePageEvent (m);
    EXPECT_NEAR (value (processor, "release"), 4000.0f, 1e-3) << "ids are cut to 64 characters, and this one names nothing";
}

TEST_F (Editor, GesturesBeginAndEndOnce)
{
    test::GestureCounter counter;
    processor.addListener (&counter);
    open();
    // A release with no grab before it must not reach the host, which expects gesture ends to pair
    // with begins.
    editor->handlePageEvent (msg (R"({"t":"grab","id":"range","v":false})"));
    EXPECT_EQ (counter.ends, 0) << "no open gesture: nothing";
    editor->handlePageEvent (msg (R"({"t":"grab","id":"range","v":true})"));
    // The second grab while the first is open adds no begin, so the single release below closes
    // the gesture and both counts stand at one.
    editor->handlePageEvent (msg (R"({"t":"grab","id":"range","v":true})"));
    editor->handlePageEvent (msg (R"({"t":"set","id":"range","v":12})"));
    editor->handlePageEvent (msg (R"({"t":"grab","id":"range","v":false})"));
    EXPECT_EQ (counter.begins, 1);
    EXPECT_EQ (counter.ends, 1);
    // No gesture is open on range by now, so a 1 taken for true would show up as a second begin.
    editor->handlePageEvent (msg (R"({"t":"grab","id":"range","v":1})"));
    editor->handlePageEvent (msg (R"({"t":"grab","id":"nosuch","v":true})"));
    EXPECT_EQ (counter.begins, 1) << "a number is no boolean, and an unknown id no parameter";

    editor->handlePageEvent (msg (R"({"t":"grab","id":"threshold","v":true})"));
    EXPECT_EQ (counter.begins, 2);
    // The listener has to be registered still at this point, because the closing gesture is
    // reported while the editor is destroyed.
    editor.reset();
    EXPECT_EQ (counter.ends, 2) << "closing the editor ends the open gesture";
    // The counter is a local and the processor outlives it, so it is taken off before it goes out
    // of scope.
    processor.removeListener (&counter);
}

TEST_F (Editor, PageTextEngineMessagesAndZoom)
{
    open();
    auto m = msg (R"({"t":"ui"})");
    // The text is 9000 characters long and is kept up to 8000. The number sent next must leave it
    // alone rather than replace it with "5".
    m.getDynamicObject()->setProperty ("v", juce::String::repeatedString ("x", 9000));
    editor->handlePageEvent (m);
    EXPECT_EQ (processor.uiText.length(), 8000);
    editor->handlePageEvent (msg (R"({"t":"ui","v":5})"));
    EXPECT_EQ (processor.uiText.length(), 8000) << "a number is not page text";

    struct Row { const char* json; int w, h; };
    // Zoom is held to 0.5 up to 4: 0.1 gives 450 by 280 and 4.5 gives 3600 by 2240. The row with 1
    // brings back 900 by 560, which the rows after it must leave untouched; the huge number is
    // ignored, not held to 4, which would have given 3600.
    for (const Row r : { Row { R"({"t":"zoom","v":1.25})", 1125, 700 }, { R"({"t":"zoom","v":0.1})", 450, 280 },
                         { R"({"t":"zoom","v":4.5})", 3600, 2240 }, { R"({"t":"zoom","v":1})", 900, 560 },
                         { R"({"t":"zoom","v":"2"})", 900, 560 }, { R"({"t":"zoom","v":true})", 900, 560 },
                         { R"({"t":"zoom","v":9000000000})", 900, 560 } })
    {
        editor->handlePageEvent (msg (r.json));
        EXPECT_EQ (editor->getWidth(), r.w) << r.json;
        EXPECT_EQ (editor->getHeight(), r.h) << r.json;
    }
    editor->handlePageEvent (msg (R"({"t":"zoom","v":1.5})"));
    EXPECT_EQ (processor.windowScale.load(), 1.5);
}

TEST_F (Editor, StateStream)
{
    processor.setRateAndBufferSizeDetails (44100.0, 64); // as a host's wrapper does before preparing
    processor.prepareToPlay (44100.0, 64);
    processor.uiText = "saved by the page";
    open();
    pump (150);
    EXPECT_TRUE (sent.empty()) << "nothing before the page is ready";

    editor->handlePageEvent (msg (R"({"t":"ready"})"));
    ASSERT_EQ (sent.size(), 1u);
    const auto first = sent[0];
    const char* order[] = { "p", "x", "peak", "rms", "clip", "bpm", "playing", "ppq", "hasPos", "ui", "sr", "standalone" };
    const auto& props = first.getDynamicObject()->getProperties();
    ASSERT_EQ (props.size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (props.getName (i).toString(), order[i]);
    EXPECT_EQ (first["ui"].toString(), "saved by the page");
    EXPECT_EQ ((double) first["sr"], 44100.0);
    EXPECT_FALSE ((bool) first["standalone"]);
    EXPECT_EQ ((double) first["clip"], 1.0);
    EXPECT_TRUE (first["x"].hasProperty ("probe")) << "the engine's report";

    const auto& p = first["p"].getDynamicObject()->getProperties();
    ASSERT_EQ (p.size(), 4);
    EXPECT_EQ (p.getName (0).toString(), "threshold");
    EXPECT_TRUE (p.getValueAt (0).isDouble());
    EXPECT_EQ ((double) p.getValueAt (0), -26.0);
    EXPECT_EQ (p.getName (3).toString(), "bypass");
    EXPECT_TRUE (p.getValueAt (3).isBool());

    processor.peakLevel = 0.5f;
    editor->sendState (false);
    editor->sendState (false);
    ASSERT_EQ (sent.size(), 3u);
    EXPECT_EQ ((double) sent[1]["peak"], 0.5);
    EXPECT_EQ ((double) sent[2]["peak"], 0.0) << "each peak reaches the page once";
    EXPECT_FALSE (sent[2].hasProperty ("ui"));

    // while the host runs, the stream goes on by itself, never faster than a message every 33 ms (a busy
    // machine may be slower). A timer that was held up runs its next tick early to keep its beat, so of ten
    // intervals one may be short: eleven messages take at least nine whole ones.
    sent.clear();
    const auto started = juce::Time::getMillisecondCounterHiRes();
    while (sent.size() < 11 && juce::Time::getMillisecondCounterHiRes() - started < 30000)
    {
        runBlock();
        pump (10);
    }
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;
    ASSERT_GE (sent.size(), 11u) << "the stream stopped";
    EXPECT_GE (elapsed, 9 * 30.0) << "eleven messages came in " << elapsed << " ms: faster than thirty a second";
    for (const auto& s : sent)
        EXPECT_FALSE (s.hasProperty ("ui")) << "the opening tick went before the page was ready; ready brought the full one";

    juce::MemoryBlock saved;
    processor.uiText = "restored text";
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    sent.clear();
    for (const auto end = juce::Time::getMillisecondCounterHiRes() + 30000;
         sent.empty() && juce::Time::getMillisecondCounterHiRes() < end;)
        pump (10);
    ASSERT_FALSE (sent.empty());
    EXPECT_EQ (sent[0]["ui"].toString(), "restored text") << "a restore brings a full message";

    editor->handlePageEvent (msg (R"({"t":"msg","v":{"type":"ping"}})"));
    editor->handlePageEvent (msg (R"({"t":"ready"})"));
    EXPECT_TRUE (sent.back().hasProperty ("standalone")) << "a second ready gets another full message";
}

// At rest (no audio block ran, or the host runs on silence, and nothing changed) a message would only
// repeat the last one: the stream then sends one every keepAliveTicks ticks, so the page still hears that
// the plug-in is there; whatever is new goes at the next tick.
TEST_F (Editor, AtRestTheStreamOnlySaysNowAndThenThatThePluginIsThere)
{
    processor.setRateAndBufferSizeDetails (44100.0, 64);
    processor.prepareToPlay (44100.0, 64);
    std::vector<juce::var> out;
    // The protocol is driven here without an editor, so no timer adds ticks and the messages can
    // be counted exactly. The empty callback takes the two sizes of a zoom, which this test does
    // not send.
    qz::FaceProtocol face (processor, [] (int, int) {}, [&out] (const juce::var& s) { out.push_back (s); });
    // ticks of the stream, a block of audio before each when the host runs; what they sent
    enum Host { stopped, silence, plays };
    // Clears the record first, so what a direct call sent before is not counted. The result is a
    // copy and stays valid after the next run clears the record again.
    const auto ticks = [&] (int n, Host host)
    {
        out.clear();
        for (int i = 0; i < n; ++i)
        {
            if (host != stopped)
                runBlock (host == plays);
            face.tick();
        }
        return out;
    };
    constexpr int k = qz::FaceProtocol::keepAliveTicks;
    EXPECT_TRUE (ticks (3, stopped).empty()) << "nothing before the page is ready";
    face.handle (msg (R"({"t":"ready"})"));
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (ticks (1, stopped).size(), 1u) << "the first tick after ready: the first plain message";

    // Each message restarts the count, so at rest one goes out at every k-th tick: 3 * k ticks
    // bring three.
    EXPECT_EQ (ticks (3 * k, stopped).size(), 3u) << "at rest";
    EXPECT_EQ (ticks (10, plays).size(), 10u) << "the host plays";
    // The first of these k ticks sends the end of the sound and the other k - 1 stay quiet. The
    // single tick after them is the k-th since that message, so it sends the sign of life.
    EXPECT_EQ (ticks (k, stopped).size(), 1u) << "the host stopped: the end of the sound goes at once, then rests";
    EXPECT_EQ (ticks (1, stopped).size(), 1u) << "the plug-in is still there";

    // many hosts run their plug-ins on silence while stopped
    EXPECT_EQ (ticks (1, silence).size(), 1u) << "what the silence changed goes at once";
    EXPECT_EQ (ticks (3 * k, silence).size(), 3u) << "then the stream rests as it does at rest";
    EXPECT_EQ (ticks (3, plays).size(), 3u) << "sound goes at every tick";
    EXPECT_EQ (ticks (k, silence).size(), 1u) << "and its end at once, then silence rests again";
    EXPECT_EQ (ticks (1, silence).size(), 1u) << "but for the plug-in's sign of life";

    EXPECT_TRUE (ticks (k - 1, stopped).empty());
    // The host's value is normalised: a quarter of the way from -80 to 0 is -80 + 0.25 * 80 = -60,
    // the value the page must be told.
    processor.parameters.getParameter ("threshold")->setValueNotifyingHost (0.25f);
    const auto moved = ticks (1, stopped);
    ASSERT_EQ (moved.size(), 1u) << "a parameter the host moved goes at once";
    EXPECT_EQ ((double) moved[0]["p"]["threshold"], -60.0);
    EXPECT_TRUE (ticks (k - 1, stopped).empty()) << "and the repeats of that are held back again";

    processor.peakLevel = 0.5f;
    const auto peak = ticks (1, stopped);
    ASSERT_EQ (peak.size(), 1u) << "a peak goes at once";
    EXPECT_EQ ((double) peak[0]["peak"], 0.5);
    // Once sent, the peak falls back to zero, and that counts as a change, so the next tick has
    // something new to say.
    EXPECT_EQ (ticks (1, stopped).size(), 1u) << "and so does its end";

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    const auto restored = ticks (1, stopped);
    ASSERT_EQ (restored.size(), 1u) << "a restore brings its full message at once";
    EXPECT_TRUE (restored[0].hasProperty ("ui"));
}

// The product in a host that runs on silence: its reports say it is live, and its engine's own bookkeeping
// (its load, the samples since the last report) changes with every block; the stream still rests as it
// does at rest, and what the sound brings goes at every tick.
TEST (EditorStream, AHostRunningOnSilenceGetsTheRestOfAStoppedOne)
{
    // The real plug-in's description replaces the probe used above, so the reports come from its
    // own engine.
    qz::ShellProcessor product (qz::describePlugin());
    product.setRateAndBufferSizeDetails (48000.0, 1024);
    product.prepareToPlay (48000.0, 1024);
    std::vector<juce::var> out;
    qz::FaceProtocol face (product, [] (int, int) {}, [&out] (const juce::var& s) { out.push_back (s); });
    face.handle (juce::JSON::parse (R"({"t":"ready"})"));
    juce::AudioBuffer<float> block (2, 1024);
    juce::MidiBuffer midi;
    test::Tone tone { 0.5f };
    // n ticks of the stream, each after two blocks (silence, or a tone)
    const auto ticks = [&] (int n, bool sound)
    {
        out.clear();
        for (int i = 0; i < n; ++i)
        {
            // Two blocks of 1024 samples at 48000 Hz are about 43 ms of audio, a little more than
            // the stream's 33 ms between messages.
            for (int b = 0; b < 2; ++b)
            {
                block.clear();
                if (sound)
                    tone.fill (block);
                product.processBlock (block, midi);
            }
            face.tick();
        }
        return out;
    };
    constexpr int k = qz::FaceProtocol::keepAliveTicks;
    const auto first = ticks (1, false);
    ASSERT_EQ (first.size(), 1u) << "the first tick";
    EXPECT_TRUE ((bool) first[0]["x"]["live"]);
    // No tick ran before ready here, so the first tick still carried a full message and the plain
    // one comes second. The test above used up its opening ticks before ready, which is why its
    // first tick afterwards was plain already.
    EXPECT_EQ (ticks (1, false).size(), 1u) << "the first plain message after the full ones";
    // The engine's load and sample counts differ in each report. If they counted as news, no
    // message would equal the last one and the stream would send at every tick.
    EXPECT_EQ (ticks (3 * k, false).size(), 3u) << "on silence as at rest, though the engine's load moves";

    const auto played = ticks (5, true);
    EXPECT_EQ (played.size(), 5u) << "the sound goes at every tick";
    EXPECT_GT ((double) played.back()["x"]["inPk"], 0.1);
    // Thirty ticks are 61440 samples, or 1.28 seconds, time for the gate to shut. How many
    // messages that takes depends on the engine, so only the first is checked for its content.
    const auto after = ticks (30, false);
    ASSERT_GE (after.size(), 1u);
    EXPECT_EQ ((double) after[0]["x"]["inPk"], 0.0) << "the silence after it goes at once";
    // Three are due wherever the count stood when this run began, as 3 * k ticks at rest hold
    // exactly three k-th ones.
    EXPECT_EQ (ticks (3 * k, false).size(), 3u) << "once the gate has shut, the stream rests again";
}

TEST_F (Editor, StateMessagesTellThePageTheProjectsWindowScale)
{
    // [scale stored with the project, "winScale" in the state messages (0: none, the window was fitted)]
    struct Row { double stored, told; };
    // Both ends, 0.4 and 2.0, count as stored scales; 0.39 and 2.05 lie just outside and are
    // treated like zero. An editor that fitted itself writes a scale to the processor too, yet the
    // page must not be told that one.
    for (const Row r : { Row { 1.25, 1.25 }, { 0.4, 0.4 }, { 2.0, 2.0 }, { 0.0, 0.0 }, { 2.05, 0.0 }, { 0.39, 0.0 } })
    {
        processor.windowScale = r.stored;
        sent.clear();
        open();
        editor->handlePageEvent (msg (R"({"t":"ready"})"));
        editor->sendState (false);
        // One full message from ready and one plain one from the direct call. Nothing is pumped,
        // so the timer cannot add a third.
        ASSERT_EQ (sent.size(), 2u);
        for (const auto& state : sent)
        {
            const auto& props = state.getDynamicObject()->getProperties();
            if (r.told > 0)
            {
                // Standing last, the extra member leaves the positions of the other twelve as they
                // are: 12 + 1 = 13 in the full message.
                EXPECT_EQ (props.getName (props.size() - 1).toString(), "winScale") << r.stored << ": the last member";
                EXPECT_EQ ((double) state["winScale"], r.told) << r.stored;
            }
            else
            {
                EXPECT_FALSE (state.hasProperty ("winScale")) << r.stored << ": a new instance's window is the page's to size";
            }
        }
        EXPECT_EQ (sent[0].getDynamicObject()->getProperties().size(), r.told > 0 ? 13 : 12) << r.stored;
        editor.reset();
    }

    // the window's scale as it is now: a page that reloads keeps the size the user chose since
    processor.windowScale = 1.25;
    open();
    // The zoom makes the window 1350 wide, and 1350 / 900 = 1.5 replaces the 1.25 the project was
    // opened with.
    editor->handlePageEvent (msg (R"({"t":"zoom","v":1.5})"));
    editor->handlePageEvent (msg (R"({"t":"ready"})"));
    EXPECT_EQ ((double) sent.back()["winScale"], 1.5);
}

// A window out of sight (minimised, on another workspace, or inside a host window the host has hidden)
// gets one message marked "hidden" and then none, so its page stops drawing; shown again, the stream goes
// on, and a restore made while it was hidden still brings its full message.
TEST_F (Editor, TheStreamRestsWhileTheWindowCannotBeSeen)
{
    HostWindow host (900, 560);
    ASSERT_TRUE (host.valid()) << "no X display";
    processor.setRateAndBufferSizeDetails (44100.0, 64);
    processor.prepareToPlay (44100.0, 64);
    open();
    editor->addToDesktop (0, host.handle());
    editor->setVisible (true);
    editor->handlePageEvent (msg (R"({"t":"ready"})"));
    // the host runs all along: a block every 10 ms, until a condition holds (for up to 30 s)
    const auto streamUntil = [this] (const std::function<bool()>& done)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + 30000;
        while (! done() && juce::Time::getMillisecondCounterHiRes() < end)
        {
            runBlock();
            pump (10);
        }
        return done();
    };
    // what the stream sent over n ticks of a timer of the test's own at the editor's full rate: a busy
    // machine holds both timers up alike, so n of its ticks are about n of the editor's at that rate (and a
    // third as many at its rate while hidden), however long they take
    test::TickCounter beat (30);
    const auto streamFor = [&] (int n)
    {
        sent.clear();
        const int until = beat.ticks + n;
        streamUntil ([&] { return beat.ticks >= until; });
        return sent;
    };
    const auto hidden = [] (const juce::var& s) { return s.hasProperty ("hidden"); };
    ASSERT_TRUE (streamUntil ([this] { return editor->windowShown(); })) << "the editor's own window never reached the server";

    // [how the window goes out of sight, how it comes back, whether the editor hears it come back at once]
    struct Way { const char* name; std::function<void (bool)> show; bool told; };
    const Way ways[] = {
        { "the host hides its window", [&host] (bool on) { host.show (on); }, false },
        { "the editor is made invisible", [this] (bool on) { editor->setVisible (on); }, true },
    };
    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.name);
        auto before = streamFor (6);
        ASSERT_GE (before.size(), 3u) << "the stream runs while the window shows";
        EXPECT_TRUE (std::none_of (before.begin(), before.end(), hidden));

        way.show (false);
        auto gone = streamFor (12);
        EXPECT_FALSE (editor->windowShown());
        ASSERT_EQ (gone.size(), 1u) << "one last message, then none";
        EXPECT_TRUE ((bool) gone[0]["hidden"]);
        EXPECT_TRUE (gone[0].hasProperty ("p")) << "an ordinary state message besides";
        EXPECT_EQ (editor->ticksPerSecond(), 10) << "a hidden window is only watched for its return";

        processor.uiText = "restored while hidden";
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        processor.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_TRUE (streamFor (9).empty()) << "a restore does not wake a hidden window's stream";
        editor->handlePageEvent (msg (R"({"t":"ready"})"));
        ASSERT_EQ (sent.size(), 1u) << "a page that reloads while hidden is answered";
        EXPECT_TRUE (sent[0].hasProperty ("ui")) << "with a full message";
        EXPECT_TRUE ((bool) sent[0]["hidden"]) << "marked, so it stays still";

        way.show (true);
        if (way.told)
        {
            EXPECT_EQ (editor->ticksPerSecond(), 30) << "made visible, it goes back to its full rate at once";
        }
        auto back = streamFor (9);
        ASSERT_GE (back.size(), 2u) << "the stream goes on";
        EXPECT_EQ (editor->ticksPerSecond(), 30);
        EXPECT_EQ (back[0]["ui"].toString(), "restored while hidden") << "the restore's full message comes first";
        EXPECT_TRUE (std::none_of (back.begin(), back.end(), hidden));
    }
    editor.reset();
}
