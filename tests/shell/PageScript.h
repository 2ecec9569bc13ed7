#pragma once

// Scripts run in the editor's page through the real web view, for tests that look inside the page.
#include "QzShell/ShellEditor.h"
#include "QzShell/ShellProcessor.h"

namespace test
{
// Runs a script in the editor's page and waits for its result (JUCE's web view answers asynchronously).
juce::var evaluateInPage (qz::ShellEditor& editor, const juce::String& script);

// The value of an expression in the page. JUCE reads the answer as JSON text, whole arrays only, and
// an answer beyond ASCII breaks its channel to the web view for good, so text comes back URI-encoded.
juce::var valueInPage (qz::ShellEditor& editor, const juce::String& expression);
juce::String textInPage (qz::ShellEditor& editor, const juce::String& expression);

// Keeps the message loop going, and the processor fed with a loud tone so the engine reports sound,
// until the page answers the script with true.
bool waitInPage (qz::ShellEditor& editor, qz::ShellProcessor& processor, const juce::String& condition);

// Keeps the message loop and the processor going long enough for a message the page sent to land.
void settle (qz::ShellEditor& editor, qz::ShellProcessor& processor);
} // namespace test
