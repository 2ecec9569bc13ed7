#include "ShellEditor.h"
#include "WebResources.h"

#include <cmath>

namespace qz
{
namespace
{
    constexpr int framesPerSecond = 30;
    constexpr double storedLow = 0.39, storedHigh = 2.01;  // a stored scale inside this band is used
    constexpr double fitWidth = 0.88, fitHeight = 0.86;    // share of the display a fitted window takes
    constexpr double smallestScale = 0.4;
    constexpr double zoomLow = 0.5, zoomHigh = 4.0;
    constexpr int idLimit = 64;
    constexpr int narrowest = 51;                          // narrower windows do not store their scale

    bool isNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble() || v.isBool(); }
} // namespace

ShellEditor::ShellEditor (ShellProcessor& p) : juce::AudioProcessorEditor (p), shellProcessor (p)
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
    web = std::make_unique<juce::WebBrowserComponent> (options);
    addAndMakeVisible (*web);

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
    const double s = initialScale (shellProcessor.windowScale.load(), area, W, H);
    setSize (juce::roundToInt (W * s), juce::roundToInt (H * s));

    web->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    startTimerHz (framesPerSecond);
}

ShellEditor::~ShellEditor()
{
    stopTimer();
    endOpenGestures();
    web.reset();
}

double ShellEditor::initialScale (double stored, std::optional<juce::Rectangle<int>> userArea, int W, int H)
{
    if (stored > storedLow && stored < storedHigh)
        return stored;
    if (! userArea.has_value())
        return 1.0;
    const double s = std::min (fitWidth * userArea->getWidth() / W, fitHeight * userArea->getHeight() / H);
    return s < smallestScale ? smallestScale : std::min (1.0, s);
}

void ShellEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (background));
}

void ShellEditor::resized()
{
    if (web != nullptr)
        web->setBounds (getLocalBounds());
    if (getWidth() >= narrowest)
        shellProcessor.windowScale.store ((double) getWidth() / shellProcessor.config.editorWidth);
}

void ShellEditor::handlePageEvent (const juce::var& m)
{
    if (! m.isObject())
        return;
    const auto t = m.getProperty ("t", juce::var()).toString();
    const auto v = m.getProperty ("v", juce::var());
    const auto id = m.getProperty ("id", juce::var()).toString().substring (0, idLimit);
    auto& params = shellProcessor.config.params;

    if (t == "ready")
    {
        pageReady = true;
        sendState (true);
    }
    else if (t == "set" && isNumber (v))
    {
        const auto entry = std::find_if (params.begin(), params.end(), [&id] (const ParamSpec& s) { return s.id == id; });
        if (entry == params.end())
            return;
        const double x = v.isBool() ? ((bool) v ? 1.0 : 0.0) : (double) v;
        if (! std::isfinite (x))
            return;
        auto* param = shellProcessor.parameters.getParameter (id);
        if (param == nullptr)
            return;
        const auto f = (float) x;
        const float held = f < entry->minimum ? entry->minimum : std::min (f, entry->maximum);
        param->setValueNotifyingHost (param->convertTo0to1 (held));
    }
    else if (t == "grab" && v.isBool())
    {
        auto* param = shellProcessor.parameters.getParameter (id);
        if (param == nullptr)
            return;
        const bool open = grabbed.contains (id);
        if (open && ! (bool) v)
        {
            grabbed.removeString (id);
            param->endChangeGesture();
        }
        else if (! open && (bool) v)
        {
            grabbed.add (id);
            param->beginChangeGesture();
        }
    }
    else if (t == "ui" && v.isString())
    {
        const juce::ScopedLock lock (shellProcessor.uiLock);
        shellProcessor.uiText = v.toString().substring (0, ShellProcessor::uiTextLimit);
    }
    else if (t == "msg")
        shellProcessor.engine->message (v);
    else if (t == "zoom" && (v.isInt() || v.isDouble()))
    {
        double z = (double) v;
        z = z < zoomLow ? zoomLow : std::min (z, zoomHigh);
        if (! std::isfinite (z))
            return;
        // set directly, not through the constrainer: the page may ask for more than a host drag gives
        setBounds (getX(), getY(), juce::roundToInt (shellProcessor.config.editorWidth * z),
                   juce::roundToInt (shellProcessor.config.editorHeight * z));
    }
}

juce::var ShellEditor::makeState (bool full)
{
    auto& p = shellProcessor;
    auto* values = new juce::DynamicObject();
    for (size_t i = 0; i < p.config.params.size(); ++i)
    {
        const auto& spec = p.config.params[i];
        const float value = p.currentValue (i);
        if (spec.kind == ParamSpec::choice)
            values->setProperty (spec.id, (int) std::nearbyint (value));
        else if (spec.kind == ParamSpec::toggle)
            values->setProperty (spec.id, value > 0.5f);
        else
            values->setProperty (spec.id, (double) value);
    }
    auto* report = new juce::DynamicObject();
    p.engine->report (*report);

    auto* state = new juce::DynamicObject();
    state->setProperty ("p", juce::var (values));
    state->setProperty ("x", juce::var (report));
    state->setProperty ("peak", (double) p.peakLevel.exchange (0.0f));
    state->setProperty ("rms", (double) p.rmsLevel.load());
    state->setProperty ("clip", clip);
    state->setProperty ("bpm", (double) p.songBpm.load());
    state->setProperty ("playing", p.songPlaying.load());
    state->setProperty ("ppq", p.songPpq.load());
    state->setProperty ("hasPos", p.songHasPosition.load());
    if (full)
    {
        juce::String ui;
        {
            const juce::ScopedLock lock (p.uiLock);
            ui = p.uiText;
        }
        state->setProperty ("ui", ui);
        state->setProperty ("sr", p.getSampleRate());
        state->setProperty ("standalone", p.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    }
    return juce::var (state);
}

void ShellEditor::sendState (bool full)
{
    if (web == nullptr || ! pageReady)
        return;
    const auto state = makeState (full);
    if (stateObserver)
        stateObserver (state);
    web->emitEventIfBrowserIsVisible ("qzState", state);
}

void ShellEditor::timerCallback()
{
    const int s = shellProcessor.stateVersion.load();
    const bool full = s != lastStateVersion;
    lastStateVersion = s;
    sendState (full);
}

void ShellEditor::endOpenGestures()
{
    for (const auto& id : grabbed)
        if (auto* param = shellProcessor.parameters.getParameter (id))
            param->endChangeGesture();
    grabbed.clear();
}
} // namespace qz
