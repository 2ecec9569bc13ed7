#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qz
{
// Parses XML text that may be damaged or hostile (a saved state from disk), or returns none. JUCE's XML
// parser reads past the end of some malformed text and loops for ever on other text; what it is given
// here has been made safe for it first.
std::unique_ptr<juce::XmlElement> parseUntrustedXml (const char* data, int size);
} // namespace qz
