#pragma once

#include "ShellProcessor.h"

#include <functional>

namespace qz
{
// The editor's side of the talk with the page: the "qz" messages it acts on (parameter moves with
// change gestures, the page's saved text, engine messages, window scale) and the "qzState" messages
// it sends. It knows the window only through the two functions it is given.
class FaceProtocol
{
public:
    using Resize = std::function<void (int width, int height)>;
    using Send = std::function<void (const juce::var& state)>;

    FaceProtocol (ShellProcessor& processor, Resize resize, Send send);
    ~FaceProtocol(); // ends the gestures still open

    // One message from the page; anything malformed is dropped without a word.
    void handle (const juce::var& message);
    // The stream's tick: a full message after the page attached and after every restore. Nothing while the
    // window cannot be seen. While no audio block brought sound (the host is stopped, or runs on silence,
    // as many do) and the message would say what the last one said, only every keepAliveTicks-th tick
    // sends it: each message costs the web view a good deal on a machine without a GPU, and the page only
    // needs to hear now and then that the plug-in is still there.
    void tick();
    static constexpr int keepAliveTicks = 8; // 264 ms; a page waits a second before it says the plug-in is quiet
    // The window went out of sight or came back. Going, the page is sent one last message marked "hidden",
    // so it stops drawing; the stream then rests until the window shows again, and a restore made meanwhile
    // still brings its full message then.
    void setWindowShown (bool shown);
    // Sends one state message once the page is ready; a full one adds the page's text, rate and wrapper.
    void sendState (bool full);
    // The state message as sendState would send it (takes the peak, as sending does). While the window
    // cannot be seen it is marked "hidden": a page that attaches or reloads then stays still too.
    juce::var makeState (bool full);
    void endOpenGestures();
    // Whether the page has said it is there ("ready").
    bool pageAttached() const { return pageReady; }
    // The window opened at the scale saved with the project: state messages then carry the window's scale
    // as "winScale", and the page keeps that size instead of asking for the one it remembers.
    void keepProjectScale() { projectScale = true; }

private:
    void setFromPage (const juce::String& id, const juce::var& value);
    void grabFromPage (const juce::String& id, bool grabbing);
    void zoomFromPage (double zoom);
    void deliver (const juce::var& state, juce::String said);
    juce::String gist (const juce::var& state) const;

    ShellProcessor& shellProcessor;
    Resize resize;
    Send send;
    juce::StringArray grabbed;     // parameters the page holds in a change gesture
    bool pageReady = false;        // the page has sent "ready"
    int lastStateVersion = -1;     // the processor's stateVersion at the last tick
    unsigned lastSoundBlocks = 0;  // the processor's soundBlocks at the last tick
    juce::String lastSaid;         // the gist of the last message sent
    int heldBack = 0;              // ticks since then that sent nothing
    double clip = 1.0;             // the share of the page that shows: the web view covers the editor
    bool projectScale = false;     // the window opened at the project's stored scale
    bool shown = true;             // the window can be seen (the editor's judgement)
};
} // namespace qz
