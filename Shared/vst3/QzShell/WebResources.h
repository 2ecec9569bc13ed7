#pragma once

#include "Config.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace qz
{
// The MIME type the web view is told for an embedded file, by the ending of its name.
juce::String mimeTypeFor (const juce::String& fileName);

// Answers the web view's request for a path from the product's embedded files: the last part of the
// path, without any query, "index.html" for none, matched exactly against the files' names.
std::optional<juce::WebBrowserComponent::Resource> serveResource (const Config& config, const juce::String& path);

// Where the web view keeps its data, one folder per host application.
juce::File webDataFolder (const juce::File& hostApplication);
} // namespace qz
