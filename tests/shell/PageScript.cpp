// Scripts run in the editor's page through the real web view.
#include "PageScript.h"
#include "Probe.h"

#include <optional>

namespace test
{
// Failures come back as plain strings ("no web view", "script failed: ..." or, after ten seconds,
// "no answer"), so a caller that expects another type must check for them.
juce::var evaluateInPage (qz::ShellEditor& editor, const juce::String& script)
{
    auto* web = dynamic_cast<juce::WebBrowserComponent*> (editor.getChildComponent (0));
    if (web == nullptr)
        return "no web view";
    std::optional<juce::var> answer;
    web->evaluateJavascript (script, [&answer] (juce::WebBrowserComponent::EvaluationResult r) {
        answer = r.getResult() != nullptr ? *r.getResult() : juce::var ("script failed: " + r.getError()->message);
    });
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    // The answer arrives through the message loop, so this wait has to run it in short slices;
    // sleeping here would hold the answer back.
    while (! answer && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    return answer.value_or ("no answer");
}

juce::var valueInPage (qz::ShellEditor& editor, const juce::String& expression)
{
    // "1 + 1" goes out as "[1 + 1]", comes back as an array of one and is unwrapped to 2. A
    // failure string is no array and passes through unchanged.
    const auto answer = evaluateInPage (editor, "[" + expression + "]");
    return answer.isArray() && answer.size() == 1 ? answer[0] : answer;
}

juce::String textInPage (qz::ShellEditor& editor, const juce::String& expression)
{
    return juce::URL::removeEscapeChars (valueInPage (editor, "encodeURIComponent(" + expression + ")").toString());
}

bool waitInPage (qz::ShellEditor& editor, qz::ShellProcessor& processor, const juce::String& condition)
{
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    Tone tone { 0.5f };
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        tone.fill (block);
        processor.processBlock (block, midi);
        // "!!" turns a truthy page value into a plain true. A failure string does not equal true,
        // so the loop tries again until the deadline.
        if (valueInPage (editor, "!!(" + condition + ")").equals (true))
            return true;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    }
    return false;
}

void settle (qz::ShellEditor& editor, qz::ShellProcessor& processor)
{
    waitInPage (editor, processor, "true");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
}
} // namespace test
