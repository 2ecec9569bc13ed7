#include "WebViewRuntime.h"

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
} // namespace qz
