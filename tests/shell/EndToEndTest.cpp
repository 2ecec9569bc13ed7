// The editor in a real window with the real web view (WebKitGTK under Xvfb): a fixture page attaches
// through JUCE's bridge, follows the state stream and moves a parameter with a gesture; then the
// product's own page does the same as a user sees it, and its picture is saved.
#include "PageScript.h"
#include "Probe.h"
#include "QzShell/ShellEditor.h"

#include <QzFixtureWeb.h>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>

using test::evaluateInPage;
using test::settle;
using test::textInPage;
using test::valueInPage;
using test::waitInPage;

TEST (EndToEnd, AFixturePageThroughTheRealWebView)
{
    auto config = test::probeConfig();
    config.resourceNames = QzFixtureWeb::namedResourceList;
    config.resourceCount = QzFixtureWeb::namedResourceListSize;
    config.getResource = &QzFixtureWeb::getNamedResource;
    config.getResourceFilename = &QzFixtureWeb::getNamedResourceOriginalFilename;
    qz::ShellProcessor processor (config);
    processor.windowScale = 1.0;
    test::GestureCounter gestures;
    processor.addListener (&gestures);

    // The stream's rate is judged by a timer of the test's own at thirty a second, which a busy machine
    // holds up as much as the editor's: each message is marked with how many of its ticks had passed.
    test::TickCounter beat (30);
    auto editor = std::make_unique<qz::ShellEditor> (processor);
    std::vector<juce::var> sent;
    std::vector<int> sentAtTick;
    editor->stateObserver = [&] (const juce::var& s)
    {
        sent.push_back (s);
        sentAtTick.push_back (beat.ticks);
    };
    editor->addToDesktop (0);
    editor->setVisible (true);

    // the page reports what it saw as its saved text once it has had twenty state messages; the host plays
    // all along (a block of a soft tone every 10 ms), so the stream carries a message at every tick
    processor.setRateAndBufferSizeDetails (44100.0, 64);
    processor.prepareToPlay (44100.0, 64);
    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    test::Tone tone;
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        tone.fill (block);
        processor.processBlock (block, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        const juce::ScopedLock lock (processor.uiLock);
        if (processor.uiText.isNotEmpty())
            break;
    }
    const auto seen = juce::JSON::parse (processor.uiText);
    ASSERT_TRUE (seen.isObject()) << "the page never reported; it sent " << sent.size() << " states' worth of nothing";

    EXPECT_EQ ((int) seen["count"], 20);
    EXPECT_TRUE ((bool) seen["firstFull"]) << "ready is answered with a full message";
    EXPECT_FALSE ((bool) seen["laterFull"]) << "the stream carries plain messages after that";
    // each message reaches the page once: it cannot have had twenty before twenty were sent
    ASSERT_GE (sent.size(), 20u) << "the page counted more messages than the editor sent";
    // about thirty a second: the eighteen intervals from the page's second message to its twentieth took
    // about eighteen ticks of the test's timer (a stream that rested, or ran at another rate, takes many
    // more or fewer), however long those took on this machine
    EXPECT_NEAR (sentAtTick[19] - sentAtTick[1], 18, 3)
        << "the page's 2nd to 20th messages were sent " << sentAtTick[19] - sentAtTick[1]
        << " ticks at thirty a second apart (the page measured " << (double) seen["msPerState"] << " ms a message)";
    std::cout << "the page measured " << (double) seen["msPerState"] << " ms a state message, over "
              << sentAtTick[19] - sentAtTick[1] << " ticks at thirty a second for 18" << std::endl;
    EXPECT_NEAR ((double) seen["lastThreshold"], -33.5, 1e-4) << "the page sees its own move come back";

    EXPECT_NEAR (processor.parameters.getRawParameterValue ("threshold")->load(), -33.5f, 1e-4f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    ASSERT_FALSE (sent.empty());
    EXPECT_TRUE (sent.front().hasProperty ("ui"));

    editor.reset();
    processor.removeListener (&gestures);
}


TEST (EndToEnd, TheProductPageThroughTheRealWebView)
{
    qz::ShellProcessor processor (qz::describePlugin());
    processor.windowScale = 1.0;
    processor.prepareToPlay (48000.0, 512);
    test::GestureCounter gestures;
    processor.addListener (&gestures);
    auto editor = std::make_unique<qz::ShellEditor> (processor);
    editor->addToDesktop (0);
    editor->setVisible (true);

    ASSERT_TRUE (waitInPage (*editor, processor, "window.QZHost && QZHost.started"))
        << "the page never attached: " << textInPage (*editor, "JSON.stringify({ title: document.title, "
                                                           "bridge: !!window.__JUCE__, active: window.QZHost && QZHost.active, "
                                                           "hosted: document.body.className })");
    EXPECT_TRUE (valueInPage (*editor, "document.body.classList.contains('hosted') && !document.getElementById('play')")
                     .equals (true))
        << "inside the plug-in the page is hosted and shows no preview controls";
    const juce::String seal = "document.querySelector('.liteSeal').textContent";
    EXPECT_EQ (textInPage (*editor, seal), juce::String (juce::CharPointer_UTF8 ("Lite \xc2\xb7 Free")))
        << "the page's text survives the web view, which reads it as "
        << textInPage (*editor, "document.characterSet");

    // a script run right after a state message gets its own answer, not the message's
    int wrong = 0;
    for (int i = 0; i < 10; ++i)
    {
        editor->sendState (false);
        if (! valueInPage (*editor, juce::String (i) + " + 1").equals (i + 1))
            ++wrong;
    }
    EXPECT_EQ (wrong, 0) << "scripts answered with another's result, out of 10";

    // the plug-in's values reach the knobs
    auto* threshold = processor.parameters.getParameter ("threshold");
    threshold->setValueNotifyingHost (threshold->convertTo0to1 (-40.0f));
    const juce::String knob = "document.querySelector('[role=slider][aria-label=Threshold]').getAttribute('aria-valuetext')";
    EXPECT_TRUE (waitInPage (*editor, processor, knob + " === '\\u221240.0 dB'"))
        << "the Threshold knob reads " << textInPage (*editor, knob);

    // the sound moves the meters and the scene
    EXPECT_TRUE (waitInPage (*editor, processor, "GateLite.face.active && document.getElementById('nIn').textContent !== '\\u2014'"))
        << "In reads " << textInPage (*editor, "document.getElementById('nIn').textContent");

    // a move on the page reaches the parameter inside one gesture
    evaluateInPage (*editor, "QZHost.grab('threshold', true); GateLite.kit.set('threshold', -33.5);"
                             "QZHost.grab('threshold', false); true");
    for (const auto end = juce::Time::getMillisecondCounter() + 30000;
         std::abs (processor.parameters.getRawParameterValue ("threshold")->load() + 33.5f) > 1e-4f
         && juce::Time::getMillisecondCounter() < end;)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("threshold")->load(), -33.5f, 1e-4f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);

    // what a user sees, for a person to look at (Xvfb's screen, through ImageMagick)
    const auto shot = juce::File (ZELVO_BUILD_DIR).getChildFile ("editor-product-page.png");
    shot.deleteFile();
    const auto command = "import -window root " + shot.getFullPathName().quoted();
    // a busy machine may take a while to paint the window: a blank screen makes a tiny picture
    for (int tries = 0; tries < 60 && shot.getSize() <= 10000; ++tries)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
        if (std::system (command.toRawUTF8()) != 0)
            break;
    }
    if (shot.existsAsFile())
    {
        EXPECT_GT (shot.getSize(), 10000) << "a screenshot of the editor";
    }

    editor.reset();
    processor.removeListener (&gestures);
}

TEST (EndToEnd, TheProjectsWindowScaleIsKeptWhenTheEditorOpens)
{
    // The page's remembered size lives in WebKit's local storage, under the user's data folder. Other
    // web-view tests run beside this one: a folder of its own keeps their web views out of its storage
    // (the web view's helper process, started below, inherits the setting).
    const auto data = juce::File::createTempFile ("zelvo-webkit-data");
    ASSERT_TRUE (data.createDirectory());
    ASSERT_EQ (setenv ("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1), 0);

    // a project saved with its window at 125 %
    juce::MemoryBlock project;
    {
        qz::ShellProcessor saved (qz::describePlugin());
        saved.windowScale = 1.25;
        saved.getStateInformation (project);
    }
    qz::ShellProcessor processor (qz::describePlugin());
    processor.setStateInformation (project.getData(), (int) project.getSize());
    ASSERT_EQ (processor.windowScale.load(), 1.25);
    processor.prepareToPlay (48000.0, 512);
    auto editor = std::make_unique<qz::ShellEditor> (processor);
    editor->addToDesktop (0);
    editor->setVisible (true);

    const juce::String attached = "window.QZHost && QZHost.started && !window.__reloading";
    const juce::String remembered = "(function () { try { return localStorage.getItem('qzwin2.qz-gate-lite'); } "
                                    "catch (e) { return 'no storage'; } })()";
    ASSERT_TRUE (waitInPage (*editor, processor, attached)) << "the page never attached";
    settle (*editor, processor);
    EXPECT_EQ (editor->getWidth(), 1125);
    EXPECT_EQ (editor->getHeight(), 700);
    EXPECT_EQ (processor.windowScale.load(), 1.25);
    EXPECT_EQ (textInPage (*editor, "document.getElementById('winSize').value"), juce::String ("1.25")) << "the size menu shows it";

    // a page that remembers another size still keeps the project's, opened again (reloaded) or not
    evaluateInPage (*editor, "localStorage.setItem('qzwin2.qz-gate-lite', '0.75'); window.__reloading = true; "
                             "location.reload(); true");
    ASSERT_TRUE (waitInPage (*editor, processor, attached)) << "the page never came back";
    ASSERT_EQ (textInPage (*editor, remembered), "0.75") << "the web view keeps the page's remembered size";
    settle (*editor, processor);
    EXPECT_EQ (editor->getWidth(), 1125);
    EXPECT_EQ (editor->getHeight(), 700);
    editor.reset();

    // a new instance has no scale of its own: the page's remembered size applies
    qz::ShellProcessor fresh (qz::describePlugin());
    fresh.prepareToPlay (48000.0, 512);
    editor = std::make_unique<qz::ShellEditor> (fresh);
    editor->addToDesktop (0);
    editor->setVisible (true);
    ASSERT_TRUE (waitInPage (*editor, fresh, attached)) << "the page never attached";
    settle (*editor, fresh);
    EXPECT_EQ (editor->getWidth(), 675);
    EXPECT_EQ (editor->getHeight(), 420);
    EXPECT_EQ (fresh.windowScale.load(), 0.75);
    evaluateInPage (*editor, "localStorage.removeItem('qzwin2.qz-gate-lite'); true");
    editor.reset();
    unsetenv ("XDG_DATA_HOME");
    data.deleteRecursively();
}
