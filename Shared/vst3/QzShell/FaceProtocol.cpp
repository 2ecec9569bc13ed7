#include "FaceProtocol.h"

#include <cmath>

namespace qz
{
namespace
{
    constexpr double zoomLow = 0.5, zoomHigh = 4.0;
    constexpr int idLimit = 64;

    bool isNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble() || v.isBool(); }
} // namespace

FaceProtocol::FaceProtocol (ShellProcessor& p, Resize resizeTo, Send sendState)
    : shellProcessor (p), resize (std::move (resizeTo)), send (std::move (sendState))
{
}

FaceProtocol::~FaceProtocol()
{
    endOpenGestures();
}

// A message from the page. Anything malformed (not an object, an unknown type or id, a value of the
// wrong kind or not finite) is left alone.
void FaceProtocol::handle (const juce::var& m)
{
    if (! m.isObject())
        return;
    const auto t = m.getProperty ("t", juce::var()).toString();
    const auto v = m.getProperty ("v", juce::var());
    const auto id = m.getProperty ("id", juce::var()).toString().substring (0, idLimit);
    if (t == "ready")
    {
        pageReady = true;
        sendState (true);
    }
    else if (t == "set" && isNumber (v))
        setFromPage (id, v);
    else if (t == "grab" && v.isBool())
        grabFromPage (id, (bool) v);
    else if (t == "ui" && v.isString())
    {
        const juce::ScopedLock lock (shellProcessor.uiLock);
        shellProcessor.uiText = v.toString().substring (0, ShellProcessor::uiTextLimit);
    }
    else if (t == "msg")
        shellProcessor.engine->message (v);
    else if (t == "zoom" && (v.isInt() || v.isDouble()))
        zoomFromPage ((double) v);
}

// A parameter the page moved, held to its range, as a host's automation would set it.
void FaceProtocol::setFromPage (const juce::String& id, const juce::var& v)
{
    auto& params = shellProcessor.config.params;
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

// A control grabbed or let go: the host's gesture begins or ends, once each, whatever the page repeats.
void FaceProtocol::grabFromPage (const juce::String& id, bool grabbing)
{
    auto* param = shellProcessor.parameters.getParameter (id);
    if (param == nullptr)
        return;
    const bool open = grabbed.contains (id);
    if (open && ! grabbing)
    {
        grabbed.removeString (id);
        param->endChangeGesture();
    }
    else if (! open && grabbing)
    {
        grabbed.add (id);
        param->beginChangeGesture();
    }
}

// The size the page asked for, as a zoom of the designed size, held to the zooms the window allows.
void FaceProtocol::zoomFromPage (double zoom)
{
    const double z = zoom < zoomLow ? zoomLow : std::min (zoom, zoomHigh);
    if (! std::isfinite (z))
        return;
    resize (juce::roundToInt (shellProcessor.config.editorWidth * z),
            juce::roundToInt (shellProcessor.config.editorHeight * z));
}

juce::var FaceProtocol::makeState (bool full)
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
    // in every message, not only full ones: a page that reloads meets the stream before the answer to its "ready"
    if (projectScale)
        state->setProperty ("winScale", p.windowScale.load());
    if (! shown)
        state->setProperty ("hidden", true);
    return juce::var (state);
}

void FaceProtocol::sendState (bool full)
{
    if (! pageReady)
        return;
    const auto state = makeState (full);
    deliver (state, gist (state));
}

// What a message says, to tell a new one from a repeat: the message as JSON, but for the engine's own
// bookkeeping, which changes with every block whether anything happened or not.
juce::String FaceProtocol::gist (const juce::var& state) const
{
    const auto bookkeeping = shellProcessor.engine->bookkeeping();
    if (bookkeeping.isEmpty())
        return juce::JSON::toString (state, true);
    const auto copy = state.clone();
    if (auto* report = copy["x"].getDynamicObject())
        for (const auto& name : bookkeeping)
            report->removeProperty (name);
    return juce::JSON::toString (copy, true);
}

void FaceProtocol::deliver (const juce::var& state, juce::String said)
{
    lastSaid = std::move (said);
    heldBack = 0;
    send (state);
}

void FaceProtocol::tick()
{
    if (! shown)
        return;
    const int s = shellProcessor.stateVersion.load();
    const bool full = s != lastStateVersion;
    lastStateVersion = s;
    const unsigned sounds = shellProcessor.soundBlocks.load (std::memory_order_relaxed);
    const bool sounded = sounds != lastSoundBlocks;
    lastSoundBlocks = sounds;
    if (! pageReady)
        return;
    const auto state = makeState (full);
    auto said = gist (state);
    // at rest, or while the host runs on silence, a message that repeats the last one tells the page nothing
    // but that the plug-in is there: a report it does not get leaves its meters where that one would
    if (! full && ! sounded && said == lastSaid && ++heldBack < keepAliveTicks)
        return;
    deliver (state, std::move (said));
}

void FaceProtocol::setWindowShown (bool isShown)
{
    if (isShown == shown)
        return;
    shown = isShown;
    if (! shown)
        sendState (false);
}

void FaceProtocol::endOpenGestures()
{
    for (const auto& id : grabbed)
        if (auto* param = shellProcessor.parameters.getParameter (id))
            param->endChangeGesture();
    grabbed.clear();
}
} // namespace qz
