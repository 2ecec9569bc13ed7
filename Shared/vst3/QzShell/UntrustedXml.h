#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace qz
{
// How much of a document is read at most; a larger one is refused whole.
struct XmlLimits
{
    int depth = 64;         // nesting levels; a saved state has two
    int elements = 4096;    // in the whole document; a saved state has one per parameter, and its root
    int attributes = 4096;  // in the whole document: each new name becomes one of JUCE's global identifiers
};

// Reads XML text that may be damaged or hostile (a saved state from disk) into a value tree: one element
// a tree, one attribute a property, text and comments left out. Gives an invalid tree when the text is
// not such a document or passes a limit.
//
// A damaged project must neither stall nor crash the host, so this reads the bytes once, front to back,
// with no recursion, and never hands the text to JUCE's XML parser, which recurses once per nesting level
// (a deep document overflows the stack), appends entities one character at a time (quadratic in an
// attribute's length), expands the entities a DOCTYPE declares (exponential) and reads past the end of
// some malformed text. The text ends at its first zero byte, as a C string does; a byte that is not part
// of well-formed UTF-8 becomes U+FFFD, so damage costs that character, not the settings.
juce::ValueTree readUntrustedXml (const char* data, int size, XmlLimits limits = {});
} // namespace qz
