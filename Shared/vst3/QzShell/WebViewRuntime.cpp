#include "WebViewRuntime.h"

#include <utility>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace qz
{
bool webViewAvailable()
{
   #if JUCE_LINUX || JUCE_BSD
    // The names JUCE's web view opens: the runtime packages' versioned ones and the -dev packages'
    // unversioned ones, WebKitGTK 4.1 before 4.0. A library found stays loaded (the web view is about
    // to use it, and WebKit's threads must never run in unloaded code).
    for (const char* name : { "libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.1.so", "libwebkit2gtk-4.0.so.37", "libwebkit2gtk-4.0.so" })
        if (dlopen (name, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE) != nullptr)
            return true;
    return false;
   #else
    return true;
   #endif
}

juce::StringArray webViewMissingMessage (const juce::String& productName)
{
    return { productName + "'s window needs WebKitGTK 4.1, which is not installed.",
             "",
             "Debian, Ubuntu:  libwebkit2gtk-4.1-0",
             "Fedora:  webkit2gtk4.1",
             "Arch:  webkit2gtk-4.1",
             "",
             "The sound and the host's own controls work as usual.",
             "Close this window and open it again once it is installed." };
}

namespace
{
    constexpr int longestLine = 84; // characters that fit the designed width at the message's size

    // Words into lines of at most longestLine characters; a longer word (a path) keeps a line of its own.
    juce::StringArray wrapped (const juce::String& text)
    {
        juce::StringArray lines;
        juce::String line;
        for (const auto& word : juce::StringArray::fromTokens (text, " ", ""))
        {
            if (line.isNotEmpty() && line.length() + 1 + word.length() > longestLine)
                lines.add (std::exchange (line, {}));
            line += (line.isEmpty() ? "" : " ") + word;
        }
        if (line.isNotEmpty())
            lines.add (line);
        return lines;
    }
} // namespace

juce::StringArray pageLostMessage (const juce::String& productName, const juce::String& what, bool hadShown)
{
    juce::StringArray lines { hadShown ? productName + "'s window has lost its page."
                                       : productName + "'s window could not show its page.",
                              "" };
    lines.addArray (wrapped (what));
    lines.addArray ({ "", "The sound and the host's own controls work as usual.", "Close this window and open it again." });
    if (! hadShown)
        lines.addArray ({ "Inside a host, the window's helper program runs from the temporary folder,",
                          "$XDG_RUNTIME_DIR or ~/.cache: one of them must allow programs to run." });
    return lines;
}
} // namespace qz
