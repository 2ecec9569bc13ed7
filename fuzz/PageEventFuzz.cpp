// Feeds arbitrary text, as JSON messages one per line, to the editor's handler of the page's "qz"
// messages. Whatever arrives, parameters stay in range, the page's text within its limit, the window
// within the zoom's limits, and every change gesture the host saw begin is ended once at most.
#include "QzShell/FaceProtocol.h"

#include "Check.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
struct Gestures : juce::AudioProcessorListener
{
    int open = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++open; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { --open; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // made once and never destroyed: JUCE's own statics may be gone by the time the process exits
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    static auto& plugin = *new qz::ShellProcessor (qz::describePlugin());
    static auto& gestures = *new Gestures();
    static int width = 0, height = 0;
    static auto& face = *new qz::FaceProtocol (plugin, [] (int w, int h) { width = w; height = h; },
                                               [] (const juce::var& state) { check (state.isObject(), "a state that is not an object"); });
    static bool listening = (plugin.addListener (&gestures), true);
    (void) juce;
    (void) listening;

    // the web view hands over JSON parsed from a script's string, which is always well-formed text:
    // the fuzzer's messages are ASCII (other characters reach the handler through \u escapes)
    const auto* chars = reinterpret_cast<const char*> (data);
    for (size_t i = 0; i < size; ++i)
        if (data[i] == 0 || data[i] >= 0x80)
            return 0;
    // JUCE's JSON reader overflows its integers on long runs of digits (19 in a number, 10 in an
    // exponent; it wraps on this machine, and the bridge reads messages with the same code): such runs
    // are left out so that the sanitizers watch the handler. The unit tests send large numbers.
    for (size_t i = 0, run = 0; i < size; ++i)
        if ((run = std::isdigit (data[i]) ? run + 1 : 0) >= 9)
            return 0;
    const auto text = juce::String::fromUTF8 (chars, (int) size);
    for (const auto& line : juce::StringArray::fromLines (text))
        face.handle (juce::JSON::parse (line));
    face.tick();

    for (auto* param : plugin.getParameters())
        check (param->getValue() >= 0.0f && param->getValue() <= 1.0f, "a parameter left its range");
    {
        const juce::ScopedLock lock (plugin.uiLock);
        check (plugin.uiText.length() <= qz::ShellProcessor::uiTextLimit, "the page text passed its limit");
    }
    check (width == 0 || (width >= 450 && width <= 3600 && height >= 280 && height <= 2240), "a zoom left its limits");
    check (gestures.open >= 0 && gestures.open <= plugin.getParameters().size(), "gestures out of step");
    face.endOpenGestures();
    check (gestures.open == 0, "a gesture was left open");
    return 0;
}
