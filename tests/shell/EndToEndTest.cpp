// The editor in a real window with the real web view (WebKitGTK under Xvfb): a fixture page attaches
// through JUCE's bridge, follows the state stream and moves a parameter with a gesture.
#include "Probe.h"
#include "QzShell/ShellEditor.h"

#include <QzFixtureWeb.h>
#include <gtest/gtest.h>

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

    auto editor = std::make_unique<qz::ShellEditor> (processor);
    std::vector<juce::var> sent;
    editor->stateObserver = [&sent] (const juce::var& s) { sent.push_back (s); };
    editor->addToDesktop (0);
    editor->setVisible (true);

    // the page reports what it saw as its saved text once it has had twenty state messages
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        const juce::ScopedLock lock (processor.uiLock);
        if (processor.uiText.isNotEmpty())
            break;
    }
    const auto seen = juce::JSON::parse (processor.uiText);
    ASSERT_TRUE (seen.isObject()) << "the page never reported; it sent " << sent.size() << " states' worth of nothing";

    EXPECT_EQ ((int) seen["count"], 20);
    EXPECT_TRUE ((bool) seen["firstFull"]) << "ready is answered with a full message";
    EXPECT_FALSE ((bool) seen["laterFull"]) << "the stream carries plain messages after that";
    EXPECT_GT ((double) seen["msPerState"], 25.0);
    EXPECT_LT ((double) seen["msPerState"], 60.0) << "about thirty a second";
    EXPECT_NEAR ((double) seen["lastThreshold"], -33.5, 1e-4) << "the page sees its own move come back";

    EXPECT_NEAR (processor.parameters.getRawParameterValue ("threshold")->load(), -33.5f, 1e-4f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 1);
    ASSERT_FALSE (sent.empty());
    EXPECT_TRUE (sent.front().hasProperty ("ui"));

    editor.reset();
    processor.removeListener (&gestures);
}
