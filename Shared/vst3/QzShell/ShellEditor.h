#pragma once

#include "FaceProtocol.h"
#include "ShellProcessor.h"
#include "WindowVisibility.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <optional>

namespace qz
{
// The plug-in's window for any product: the product's page in the platform's web view, served from
// the embedded files, sized from the designed size, talking with the page through the "qz" events it
// receives and the "qzState" stream it sends thirty times a second.
class ShellEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit ShellEditor (ShellProcessor& processor);
    ~ShellEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // One message from the page (the "qz" event).
    void handlePageEvent (const juce::var& message);
    // Builds and sends one state message; a full one adds the page's text, the rate and the wrapper.
    void sendState (bool full);
    // The state message as sendState would send it (takes the peak, as sending does).
    juce::var makeState (bool full);

    // The scale the window opens at, from the stored scale and the display's user area (none: 1).
    static double initialScale (double stored, std::optional<juce::Rectangle<int>> userArea, int width, int height);

    // Sees every state message that goes to the page: for tests and tools.
    std::function<void (const juce::var&)> stateObserver;

    static constexpr juce::uint32 background = 0xff050506;
    static constexpr juce::uint32 messageTitle = 0xffe9ece6, messageText = 0xffa8d4cb;

    // Whether the page is shown: false where the platform has no web view, or where its helper could not
    // start or has ended, and the window says so; false too while the page rests (below).
    bool showsPage() const { return web != nullptr; }
    // Whether the web view has been let go because the plug-in's window has been out of sight for restAfterMs:
    // a host that hides its plug-in window instead of closing the editor (Ardour keeps a closed editor for
    // the next opening) would otherwise keep the web view's helper and WebKit's two processes (some 130 to
    // 200 MB of PSS, 400 MB resident) for as long as the plug-in is loaded. The page comes back, loaded anew,
    // once the window shows again. Not in the standalone application, whose window is only ever minimised:
    // closing it quits, which ends them anyway.
    bool pageResting() const { return resting; }
    static constexpr double restAfterMs = 3000.0;
    // What the web view said when its page stopped for good (its helper could not start, or ended); empty
    // while it has not.
    const juce::String& pageLost() const { return lostPage; }
    // Whether the window can be seen now: not when minimised, nor when a window it sits in is hidden. While
    // it cannot, the state stream rests and the page draws nothing.
    bool windowShown() const;
    // How often the editor looks at the window and the state now: thirty times a second while the window
    // shows, ten while it cannot be seen (the stream rests then).
    int ticksPerSecond() const;

private:
    void timerCallback() override;
    void visibilityChanged() override;
    void paintMessage (juce::Graphics& g, const juce::StringArray& lines);
    void losePage (const juce::String& why);
    std::unique_ptr<juce::WebBrowserComponent> makePageView();
    void restPage();
    void wakePage();

    ShellProcessor& shellProcessor;
    FaceProtocol face;
    WindowVisibility visibility;
    std::unique_ptr<juce::WebBrowserComponent> web;
    juce::String lostPage;
    bool resting = false;
    double hiddenSince = -1.0; // when the window went out of sight (the millisecond counter); -1 while it shows

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellEditor)
};
} // namespace qz
