#include "ShellEditor.h"
#include "WebResources.h"
#include "WebViewRuntime.h"

#include <cmath>

namespace qz
{
namespace
{
    constexpr int framesPerSecond = 30;
    // while the window cannot be seen there is nothing to send: the timer only watches for it to come
    // back, a tenth of a second at most after it does
    constexpr int hiddenChecksPerSecond = 10;
    constexpr double storedLow = 0.39, storedHigh = 2.01;  // a stored scale inside this band is used
    constexpr double fitWidth = 0.88, fitHeight = 0.86;    // share of the display a fitted window takes
    constexpr double smallestScale = 0.4;
    constexpr int narrowest = 51;                          // narrower windows do not store their scale

    bool usable (double stored) { return stored > storedLow && stored < storedHigh; }

    // The web view, and a word when its page stops for good. JUCE on Linux says so through the callback
    // for a page that could not load when the web view's helper process could not start or has ended:
    // nothing will show in it again.
    class PageView final : public juce::WebBrowserComponent
    {
    public:
        PageView (const Options& options, std::function<void (const juce::String&)> lost)
            : juce::WebBrowserComponent (options), onLost (std::move (lost))
        {
        }

        bool pageLoadHadNetworkError (const juce::String& error) override
        {
            onLost (error);
            return false; // no error page: the editor says what happened itself
        }

    private:
        std::function<void (const juce::String&)> onLost;
    };
} // namespace

ShellEditor::ShellEditor (ShellProcessor& p)
    : juce::AudioProcessorEditor (p),
      shellProcessor (p),
      // a zoom is set directly, not through the constrainer: the page may ask for more than a host drag gives
      face (p, [this] (int w, int h) { setBounds (getX(), getY(), w, h); },
            [this] (const juce::var& state)
            {
                if (stateObserver)
                    stateObserver (state);
                if (web != nullptr)
                    web->emitEventIfBrowserIsVisible ("qzState", state);
            })
{
    const auto& config = shellProcessor.config;
    if (webViewAvailable())
    {
        web = makePageView();
        addAndMakeVisible (*web);
    }

    setResizable (true, false);
    const int W = config.editorWidth, H = config.editorHeight;
    if (auto* limits = getConstrainer())
    {
        limits->setFixedAspectRatio ((double) W / (double) H);
        limits->setSizeLimits (2 * W / 5, 2 * H / 5, 2 * W, 2 * H);
    }

    std::optional<juce::Rectangle<int>> area;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        area = display->userArea;
    // a scale saved with the project is the project's: the page is told so and asks for no size of its own
    const double stored = shellProcessor.windowScale.load();
    if (usable (stored))
        face.keepProjectScale();
    const double s = initialScale (stored, area, W, H);
    setSize (juce::roundToInt (W * s), juce::roundToInt (H * s));

    if (web != nullptr)
        web->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    startTimerHz (framesPerSecond);
}

ShellEditor::~ShellEditor()
{
    stopTimer();
    face.endOpenGestures();
    web.reset();
}

std::unique_ptr<juce::WebBrowserComponent> ShellEditor::makePageView()
{
    const auto& config = shellProcessor.config;
    const auto dataFolder = webDataFolder (juce::File::getSpecialLocation (juce::File::hostApplicationPath));
    dataFolder.createDirectory();
    const auto options =
        juce::WebBrowserComponent::Options()
            .withBackend (juce::WebBrowserComponent::Options::Backend::webview2)
            .withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2()
                                         .withUserDataFolder (dataFolder)
                                         .withBackgroundColour (juce::Colour (background)))
            .withNativeIntegrationEnabled()
            .withKeepPageLoadedWhenBrowserIsHidden()
            .withResourceProvider ([&config] (const juce::String& path) { return serveResource (config, path); })
            .withEventListener ("qz", [this] (const juce::var& message) { handlePageEvent (message); });
    return std::make_unique<PageView> (options, [this] (const juce::String& why) { losePage (why); });
}

// Out of sight for restAfterMs, the web view goes with its helper and WebKit's processes; the gestures the
// page held end, as the page can no longer end them. Nothing shows meanwhile, so nothing is painted instead.
void ShellEditor::restPage()
{
    if (web == nullptr || lostPage.isNotEmpty())
        return;
    face.endOpenGestures();
    resting = true;
    web.reset();
}

// Shown again: a new web view loads the page, which says "ready" and is sent a full state message then.
void ShellEditor::wakePage()
{
    resting = false;
    hiddenSince = -1.0;
    web = makePageView();
    addAndMakeVisible (*web);
    web->setBounds (getLocalBounds());
    web->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
}

double ShellEditor::initialScale (double stored, std::optional<juce::Rectangle<int>> userArea, int W, int H)
{
    if (usable (stored))
        return stored;
    if (! userArea.has_value())
        return 1.0;
    const double s = std::min (fitWidth * userArea->getWidth() / W, fitHeight * userArea->getHeight() / H);
    return s < smallestScale ? smallestScale : std::min (1.0, s);
}

void ShellEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (background));
    if (web != nullptr || resting)
        return;
    const auto product = shellProcessor.getName();
    paintMessage (g, lostPage.isEmpty() ? webViewMissingMessage (product)
                                        : pageLostMessage (product, lostPage, face.pageAttached()));
}

// The page stopped for good: the window says what happened instead of staying a white box, the open
// gestures end (the page can no longer end them), and the web view goes, outside its own callback.
void ShellEditor::losePage (const juce::String& why)
{
    if (web == nullptr || lostPage.isNotEmpty())
        return;
    lostPage = why.isNotEmpty() ? why : juce::String ("The web view stopped.");
    face.endOpenGestures();
    juce::MessageManager::callAsync ([editor = juce::Component::SafePointer<ShellEditor> (this)]
                                     {
                                         if (editor == nullptr)
                                             return;
                                         editor->web.reset();
                                         editor->repaint();
                                     });
}

// Without a page the window says why, in the face's colours, scaled with the window.
void ShellEditor::paintMessage (juce::Graphics& g, const juce::StringArray& lines)
{
    const float scale = (float) getWidth() / (float) shellProcessor.config.editorWidth;
    const float lineHeight = 26.0f * scale;
    auto area = getLocalBounds().toFloat().reduced (40.0f * scale);
    area = area.withSizeKeepingCentre (area.getWidth(), lineHeight * (float) lines.size());
    for (int i = 0; i < lines.size(); ++i)
    {
        const bool first = i == 0;
        g.setColour (juce::Colour (first ? messageTitle : messageText));
        g.setFont (juce::FontOptions (lineHeight * (first ? 0.72f : 0.62f), first ? juce::Font::bold : juce::Font::plain));
        g.drawText (lines[i], area.removeFromTop (lineHeight), juce::Justification::centred, true);
    }
}

void ShellEditor::resized()
{
    if (web != nullptr)
        web->setBounds (getLocalBounds());
    if (getWidth() >= narrowest)
        shellProcessor.windowScale.store ((double) getWidth() / shellProcessor.config.editorWidth);
}

void ShellEditor::timerCallback()
{
    const bool shown = windowShown();
    face.setWindowShown (shown);
    if (shown)
    {
        hiddenSince = -1.0;
        if (resting)
            wakePage();
    }
    else if (web != nullptr && shellProcessor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (hiddenSince < 0.0)
            hiddenSince = now;
        else if (now - hiddenSince >= restAfterMs)
            restPage();
    }
    face.tick();
    const int rate = shown ? framesPerSecond : hiddenChecksPerSecond;
    if (getTimerInterval() != 1000 / rate)
        startTimerHz (rate);
}

// Made visible again, the editor goes back to its full rate at once rather than at the next slow check.
void ShellEditor::visibilityChanged()
{
    if (isVisible() && getTimerInterval() != 1000 / framesPerSecond)
        startTimerHz (framesPerSecond);
}

int ShellEditor::ticksPerSecond() const
{
    const int ms = getTimerInterval();
    return ms > 0 ? 1000 / ms : 0;
}

// An editor not yet on screen (no native window) is taken as shown, so the stream starts as it always did.
bool ShellEditor::windowShown() const
{
    auto* peer = getPeer();
    if (peer == nullptr)
        return true;
    return isShowing() && visibility.viewable (peer->getNativeHandle());
}

void ShellEditor::handlePageEvent (const juce::var& message)
{
    face.handle (message);
}

void ShellEditor::sendState (bool full)
{
    face.sendState (full);
}

juce::var ShellEditor::makeState (bool full)
{
    return face.makeState (full);
}

} // namespace qz
