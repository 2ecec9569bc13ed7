/*
 * Finds the embedded file that answers a web view request and names the folder for the web view's
 * data. A request path is cut to a bare file name, looked up through the Config's callbacks, and
 * the bytes are copied out with a type chosen by ending. Nothing is remembered between requests.
 */
#include "WebResources.h"

namespace qz
{
namespace
{
    constexpr int hostNameLimit = 40;
}

juce::String mimeTypeFor (const juce::String& name)
{
    static const std::pair<const char*, const char*> types[] = {
        { ".html", "text/html" }, { ".css", "text/css" },   { ".js", "text/javascript" },
        { ".woff2", "font/woff2" }, { ".png", "image/png" }, { ".svg", "image/svg+xml" },
        { ".jpg", "image/jpeg" },   { ".json", "application/json" },
    };
    // The order is free: "a.json" does not end in ".js", so no ending hides another.
    for (const auto& [ending, type] : types)
        if (name.endsWithIgnoreCase (ending))
            return type;
    return "application/octet-stream";
}

std::optional<juce::WebBrowserComponent::Resource> serveResource (const Config& config, const juce::String& path)
{
    // "/ui/app.js?v=2" becomes "app.js"; folders play no part in the match.
    auto name = path.fromLastOccurrenceOf ("/", false, false).upToFirstOccurrenceOf ("?", false, false);
    if (name.isEmpty())
        name = "index.html";
    if (config.resourceNames == nullptr || config.getResource == nullptr || config.getResourceFilename == nullptr)
        return std::nullopt;

    const auto wanted = name.toStdString();
    for (int i = 0; i < config.resourceCount; ++i)
    {
        const char* fileName = config.getResourceFilename (config.resourceNames[i]);
        // The null test must come first, as a std::string cannot be compared with a null pointer.
        if (fileName == nullptr || wanted != fileName)
            continue;
        int size = 0;
        const char* bytes = config.getResource (config.resourceNames[i], size);
        juce::WebBrowserComponent::Resource r;
        // An embedded file without bytes is still answered, with empty data.
        if (bytes != nullptr && size > 0)
        {
            const auto* b = reinterpret_cast<const std::byte*> (bytes);
            r.data.assign (b, b + size);
        }
        r.mimeType = mimeTypeFor (name);
        return r;
    }
    return std::nullopt;
}

juce::File webDataFolder (const juce::File& hostApplication)
{
    // "My Host 2.exe" gives "MyHost2-a"; hosts that reduce to the same letters and digits share a
    // folder.
    const auto host = hostApplication.getFileNameWithoutExtension()
                          .retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")
                          .substring (0, hostNameLimit);
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Tamsk")
        .getChildFile ("WebView")
        .getChildFile (host + "-a");
}
} // namespace qz
