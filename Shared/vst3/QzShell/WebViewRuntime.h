#pragma once

#include <juce_core/juce_core.h>

namespace qz
{
// Whether the platform's web view can show the page here. On Linux it needs WebKitGTK's runtime library,
// which a desktop may lack; without it JUCE's web view stays a blank white box, so the editor shows
// what to install instead. Asked each time an editor opens, so one opened after the install works.
bool webViewAvailable();

// The lines the editor shows when the web view is missing: what to install, distribution by distribution.
juce::StringArray webViewMissingMessage (const juce::String& productName);

// The lines the editor shows when its page stopped for good: what the web view said (its helper could not
// start, or ended), wrapped to the window, and what to try. hadShown: the page had been there before.
juce::StringArray pageLostMessage (const juce::String& productName, const juce::String& what, bool hadShown);
} // namespace qz
