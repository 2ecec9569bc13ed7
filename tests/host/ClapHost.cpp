/*
 * Loads a plug-in library and plays the host to it, on one thread that acts as main thread or
 * audio thread in turn. The plug-in reaches back through static callback tables, which find their
 * Plugin by host_data and mostly just count or note a request. Requests for timers, descriptors,
 * callbacks and flushes are acted on later, by runMainThreadFor, while a restart with
 * restartAtOnce set happens inside the plug-in's own call. Parameter moves go in as CLAP events
 * through flush or process, and values a flush sends back collect in `told`. Everything past
 * construction assumes ok().
 */
#include "ClapHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>

namespace testclap
{
namespace
{
// host_data is set to `this` in the constructor, so a Plugin has to stay at one address for as
// long as its plug-in lives.
Plugin& owner (const clap_host* h) { return *static_cast<Plugin*> (h->host_data); }

// the host's side of the extensions a plug-in built with JUCE asks for on Linux
const clap_host_log hostLog {
    [] (const clap_host* h, clap_log_severity severity, const char* message)
    { owner (h).log.push_back (std::to_string (severity) + ": " + message); },
};
// Raised only round the start_processing, process and stop_processing calls, which CLAP assigns to
// the audio thread. The same thread then answers the thread check differently depending on the
// call it is in.
thread_local bool onAudioThread = false;
const clap_host_thread_check hostThreads {
    [] (const clap_host*) { return ! onAudioThread; },
    [] (const clap_host*) { return onAudioThread; },
};
// A flush request only raises a flag; runMainThreadFor does the flush on its next turn, outside
// the plug-in's call.
const clap_host_params hostParams {
    [] (const clap_host* h, clap_param_rescan_flags) { ++owner (h).rescans; },
    [] (const clap_host*, clap_id, clap_param_clear_flags) {},
    [] (const clap_host* h) { owner (h).flushWanted = true; },
};
const clap_host_state hostState { [] (const clap_host*) {} };
const clap_host_latency hostLatency {
    [] (const clap_host* h)
    {
        // Counted before the restart, since restartNow can lead the plug-in to report another
        // latency change before this call returns.
        ++owner (h).latencyChanges;
        if (owner (h).restartAtOnce)
            owner (h).restartNow();
    },
};
// the timers and file descriptors an editor needs, run by runMainThreadFor
const clap_host_timer_support hostTimers {
    [] (const clap_host* h, uint32_t period, clap_id* id)
    {
        // Shared by all Plugin objects in the process, so no two timers get the same id even
        // across plug-ins.
        static clap_id next = 1;
        *id = next++;
        // A period of 0 becomes 1 ms; otherwise the timer would be due at every turn and the loop
        // would never wait.
        const auto ms = std::chrono::milliseconds (std::max<uint32_t> (period, 1));
        owner (h).timers.push_back ({ *id, ms, std::chrono::steady_clock::now() + ms });
        return true;
    },
    [] (const clap_host* h, clap_id id)
    {
        std::erase_if (owner (h).timers, [id] (const Plugin::Timer& t) { return t.id == id; });
        return true;
    },
};
// The flags are not kept, as runMainThreadFor polls each descriptor for reading; a change of flags
// therefore has nothing to update.
const clap_host_posix_fd_support hostFds {
    [] (const clap_host* h, int fd, clap_posix_fd_flags_t)
    {
        owner (h).fds.push_back (fd);
        return true;
    },
    [] (const clap_host*, int, clap_posix_fd_flags_t) { return true; },
    [] (const clap_host* h, int fd)
    {
        std::erase (owner (h).fds, fd);
        return true;
    },
};
// Requests to resize, show or hide are refused, so the window keeps the size that openEditor
// reported.
const clap_host_gui hostGui {
    [] (const clap_host*) {},
    [] (const clap_host*, uint32_t, uint32_t) { return false; },
    [] (const clap_host*) { return false; },
    [] (const clap_host*) { return false; },
    [] (const clap_host*, bool) {},
};

// Ties the C event list to the vector behind it. `ctx` points at the struct itself, so it is set
// once the struct exists, and the struct must outlive the plug-in's call.
struct InEvents
{
    clap_input_events list;
    const std::vector<clap_event_param_value>* events;
};
uint32_t sizeOf (const clap_input_events* l) { return (uint32_t) static_cast<const InEvents*> (l->ctx)->events->size(); }
// The header is the first member of the event, which lets the plug-in cast this pointer back to
// the full parameter event.
const clap_event_header* eventAt (const clap_input_events* l, uint32_t i)
{
    return &(*static_cast<const InEvents*> (l->ctx)->events)[i].header;
}
// Answers true, meaning accepted, and drops the event.
const clap_output_events noOutput { nullptr, [] (const clap_output_events*, const clap_event_header*) { return true; } };
// what a flush sends back: the parameter values, kept
bool keepTold (const clap_output_events* list, const clap_event_header* e)
{
    // Event type numbers have meaning only within their space, so the space is checked before the
    // cast below.
    if (e->space_id == CLAP_CORE_EVENT_SPACE_ID && e->type == CLAP_EVENT_PARAM_VALUE)
    {
        const auto& v = *reinterpret_cast<const clap_event_param_value*> (e);
        static_cast<Plugin*> (list->ctx)->told.push_back ({ e->time, v.param_id, v.value });
    }
    return true;
}

clap_event_param_value eventOf (const Move& m)
{
    clap_event_param_value e {};
    e.header = { sizeof (e), m.time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    e.param_id = m.id;
    e.cookie = nullptr;
    // -1 is CLAP's wildcard: the value applies to the whole parameter, not to one note, port,
    // channel or key.
    e.note_id = e.port_index = e.channel = e.key = -1;
    e.value = m.value;
    return e;
}
} // namespace

// Each failing step sets `failure` and returns with `plugin` still null, which is what ok() tests.
// The destructor still runs then, and releases whatever had been acquired. The host struct is
// filled in first because the plug-in may call it during create or init.
Plugin::Plugin (const std::string& path)
{
    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "Zelvo test host";
    host.vendor = "Tamsk";
    host.url = "";
    host.version = "1";
    host.get_extension = hostExtension;
    host.request_restart = [] (const clap_host* h)
    {
        ++owner (h).restartRequests;
        if (owner (h).restartAtOnce)
            owner (h).restartNow();
    };
    host.request_process = [] (const clap_host*) {};
    host.request_callback = [] (const clap_host* h) { ++owner (h).callbackRequests; };
    // Blocks with up to 256 moves then fill the vector without allocating.
    events.reserve (256);

    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a later call;
    // RTLD_LOCAL keeps the plug-in's symbols from serving other libraries.
    library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        failure = std::string ("dlopen: ") + dlerror();
        return;
    }
    entry = static_cast<const clap_plugin_entry*> (dlsym (library, "clap_entry"));
    if (entry == nullptr || ! clap_version_is_compatible (entry->clap_version) || ! entry->init (path.c_str()))
    {
        failure = "no compatible clap_entry, or its init failed";
        // Cleared so that the destructor does not call deinit on an entry whose init did not
        // succeed.
        entry = nullptr;
        return;
    }
    auto* factory = static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    count = factory != nullptr ? factory->get_plugin_count (factory) : 0;
    const auto* desc = count > 0 ? factory->get_plugin_descriptor (factory, 0) : nullptr;
    if (desc == nullptr)
    {
        failure = "the factory describes no plug-in";
        return;
    }
    const auto* made = factory->create_plugin (factory, &host, desc->id);
    if (made == nullptr || ! made->init (made))
    {
        failure = "create_plugin or init failed";
        // `plugin` is still null here, so the destructor would not destroy this instance.
        if (made != nullptr)
            made->destroy (made);
        return;
    }
    plugin = made;
}

// Undoes the steps in reverse order. The library goes last because destroy and deinit run code
// inside it.
Plugin::~Plugin()
{
    if (plugin != nullptr)
    {
        closeEditor();
        deactivate();
        plugin->destroy (plugin);
    }
    if (entry != nullptr)
        entry->deinit();
    if (library != nullptr)
        dlclose (library);
}

const void* Plugin::hostExtension (const clap_host*, const char* id)
{
    const std::pair<const char*, const void*> offered[] = {
        { CLAP_EXT_LOG, &hostLog }, { CLAP_EXT_THREAD_CHECK, &hostThreads }, { CLAP_EXT_PARAMS, &hostParams },
        { CLAP_EXT_STATE, &hostState }, { CLAP_EXT_LATENCY, &hostLatency }, { CLAP_EXT_TIMER_SUPPORT, &hostTimers },
        { CLAP_EXT_POSIX_FD_SUPPORT, &hostFds }, { CLAP_EXT_GUI, &hostGui },
    };
    // Compared by content, since the plug-in's id string lives in another library at another
    // address.
    for (const auto& [name, ext] : offered)
        if (std::strcmp (name, id) == 0)
            return ext;
    return nullptr;
}

const void* Plugin::extension (const char* id) const { return plugin->get_extension (plugin, id); }

std::vector<std::string> Plugin::features() const
{
    std::vector<std::string> out;
    for (auto* f = plugin->desc->features; f != nullptr && *f != nullptr; ++f)
        out.emplace_back (*f);
    return out;
}

std::vector<clap_audio_port_info> Plugin::audioPorts (bool input) const
{
    // Ports that the plug-in fails to describe are left out, so an index here can differ from the
    // plug-in's own. No extension gives an empty list.
    std::vector<clap_audio_port_info> out;
    if (auto* ports = static_cast<const clap_plugin_audio_ports*> (extension (CLAP_EXT_AUDIO_PORTS)))
        for (uint32_t i = 0; i < ports->count (plugin, input); ++i)
            if (clap_audio_port_info info {}; ports->get (plugin, i, input, &info))
                out.push_back (info);
    return out;
}

std::vector<clap_param_info> Plugin::parameters() const
{
    std::vector<clap_param_info> out;
    if (auto* p = static_cast<const clap_plugin_params*> (extension (CLAP_EXT_PARAMS)))
        for (uint32_t i = 0; i < p->count (plugin); ++i)
            if (clap_param_info info {}; p->get_info (plugin, i, &info))
                out.push_back (info);
    return out;
}

clap_param_info Plugin::parameter (const std::string& name) const
{
    for (const auto& info : parameters())
        if (name == info.name)
            return info;
    // Marks the test as failed without stopping it: the caller goes on with a zeroed info, whose
    // id is 0.
    ADD_FAILURE() << "no parameter named " << name;
    return {};
}

double Plugin::value (clap_id id) const
{
    // Comes back when the read fails and leaves `v` untouched, so it stands out beside the failed
    // expectation.
    double v = -12345;
    auto* p = static_cast<const clap_plugin_params*> (extension (CLAP_EXT_PARAMS));
    EXPECT_TRUE (p != nullptr && p->get_value (plugin, id, &v)) << id;
    return v;
}

std::string Plugin::text (clap_id id, double v) const
{
    char out[256] = {};
    auto* p = static_cast<const clap_plugin_params*> (extension (CLAP_EXT_PARAMS));
    EXPECT_TRUE (p != nullptr && p->value_to_text (plugin, id, v, out, sizeof (out))) << id;
    return out;
}

// Sends the moves in the order given and appends the replies to `told`, which is not cleared here.
// An empty list still lets the plug-in send its own changes, as runMainThreadFor uses it.
void Plugin::flush (const std::vector<Move>& moves)
{
    events.clear();
    for (const auto& m : moves)
        events.push_back (eventOf (m));
    InEvents in { { nullptr, sizeOf, eventAt }, &events };
    in.list.ctx = &in;
    const clap_output_events out { this, keepTold };
    if (auto* p = static_cast<const clap_plugin_params*> (extension (CLAP_EXT_PARAMS)))
        p->flush (plugin, &in.list, &out);
    else
        ADD_FAILURE() << "no parameters to flush";
}

bool Plugin::activate (double rate, uint32_t maxFrames)
{
    deactivate();
    // Stored before the plug-in is called, because restartNow may need both values while that call
    // is still running.
    activeRate = rate;
    activeFrames = maxFrames;
    // A plain activation reaches depth 1. If the plug-in reports a latency change inside it and
    // restartAtOnce is set, the nested activation reaches 2, and so on up to activationLimit.
    deepestActivation = std::max (deepestActivation, ++activationDepth);
    active = plugin->activate (plugin, rate, 1, maxFrames);
    --activationDepth;
    return active;
}

void Plugin::restartNow()
{
    // Zero frames means activate was never called, so there are no settings to restart with; this
    // also covers requests made during init, when `plugin` is still null. At depth 16 the request
    // is dropped, which ends an endless chain.
    if (activeFrames == 0 || activationDepth >= activationLimit)
        return;
    activate (activeRate, activeFrames);
}

// Processing has to stop before deactivation, and only if it was started. Does nothing on an idle
// plug-in, so activate and the destructor call it unconditionally.
void Plugin::deactivate()
{
    if (processing)
    {
        onAudioThread = true;
        plugin->stop_processing (plugin);
        onAudioThread = false;
        processing = false;
    }
    if (active)
        plugin->deactivate (plugin);
    active = false;
}

uint32_t Plugin::latency() const
{
    auto* l = static_cast<const clap_plugin_latency*> (extension (CLAP_EXT_LATENCY));
    return l != nullptr ? l->get (plugin) : 0;
}

clap_process_status Plugin::process (float* left, float* right, uint32_t frames, const std::vector<Move>& moves)
{
    onAudioThread = true;
    // Processing starts lazily with the first block after an activation, already under the
    // audio-thread flag.
    if (! processing)
        processing = plugin->start_processing (plugin);
    events.clear();
    for (const auto& m : moves)
        events.push_back (eventOf (m));
    InEvents in { { nullptr, sizeOf, eventAt }, &events };
    in.list.ctx = &in;
    // Input and output share these pointers, so the plug-in overwrites the caller's samples.
    float* channels[2] = { left, right };
    clap_audio_buffer input { channels, nullptr, 2, 0, 0 };
    clap_audio_buffer output { channels, nullptr, 2, 0, 0 };
    clap_process p {};
    // -1 tells the plug-in that no steady sample clock is available.
    p.steady_time = -1;
    p.frames_count = frames;
    p.audio_inputs = &input;
    p.audio_outputs = &output;
    p.audio_inputs_count = p.audio_outputs_count = 1;
    p.in_events = &in.list;
    p.out_events = &noOutput;
    const auto status = plugin->process (plugin, &p);
    onAudioThread = false;
    return status;
}

std::vector<uint8_t> Plugin::save() const
{
    std::vector<uint8_t> out;
    clap_ostream stream { &out, [] (const clap_ostream* s, const void* data, uint64_t size) -> int64_t
    {
        auto* bytes = static_cast<const uint8_t*> (data);
        static_cast<std::vector<uint8_t>*> (s->ctx)->insert (static_cast<std::vector<uint8_t>*> (s->ctx)->end(), bytes, bytes + size);
        // Reports the whole chunk as written, so the plug-in has no partial write to resume.
        return (int64_t) size;
    } };
    auto* st = static_cast<const clap_plugin_state*> (extension (CLAP_EXT_STATE));
    EXPECT_TRUE (st != nullptr && st->save (plugin, &stream));
    return out;
}

bool Plugin::load (const std::vector<uint8_t>& bytes)
{
    struct Reader
    {
        const std::vector<uint8_t>& bytes;
        size_t at = 0;
    } reader { bytes };
    // handed back in pieces of at most 1000 bytes, as a host reading a project file may
    clap_istream stream { &reader, [] (const clap_istream* s, void* into, uint64_t size) -> int64_t
    {
        auto& r = *static_cast<Reader*> (s->ctx);
        // With 2500 bytes stored and reads of 4096, the plug-in gets 1000, 1000, 500 and then 0,
        // which marks the end of the stream.
        const auto n = std::min<uint64_t> ({ size, r.bytes.size() - r.at, 1000 });
        if (n > 0) // an empty state has no bytes to copy from at all
            std::memcpy (into, r.bytes.data() + r.at, n);
        r.at += n;
        return (int64_t) n;
    } };
    auto* st = static_cast<const clap_plugin_state*> (extension (CLAP_EXT_STATE));
    return st != nullptr && st->load (plugin, &stream);
}

void Plugin::runCallbacks()
{
    // Lowered after the call, so a request made inside on_main_thread is served too: 1 rises to 2,
    // falls to 1, and the loop runs again.
    for (; callbackRequests > 0; --callbackRequests)
        plugin->on_main_thread (plugin);
}
bool Plugin::supportsWindowApi (const char* api, bool floating) const
{
    auto* gui = static_cast<const clap_plugin_gui*> (extension (CLAP_EXT_GUI));
    return gui != nullptr && gui->is_api_supported (plugin, api, floating);
}

bool Plugin::openEditor (unsigned long x11Window, uint32_t& width, uint32_t& height)
{
    auto* gui = static_cast<const clap_plugin_gui*> (extension (CLAP_EXT_GUI));
    if (gui == nullptr || ! gui->is_api_supported (plugin, CLAP_WINDOW_API_X11, false)
        || ! gui->create (plugin, CLAP_WINDOW_API_X11, false))
        return false;
    // Set as soon as create succeeds, so closeEditor destroys the editor even if a step below
    // fails.
    editing = true;
    clap_window parent {};
    parent.api = CLAP_WINDOW_API_X11;
    parent.x11 = x11Window;
    return gui->get_size (plugin, &width, &height) && gui->set_parent (plugin, &parent) && gui->show (plugin);
}

void Plugin::closeEditor()
{
    // Makes a second call harmless, such as the destructor's after an explicit close.
    if (! editing)
        return;
    auto* gui = static_cast<const clap_plugin_gui*> (extension (CLAP_EXT_GUI));
    gui->hide (plugin);
    gui->destroy (plugin);
    editing = false;
}

// Each turn waits, serves ready descriptors, fires due timers, then runs callbacks and any wanted
// flush. The end is checked between turns only, so a slow plug-in call can overrun `ms`.
void Plugin::runMainThreadFor (int ms)
{
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds (ms);
    auto* timerExt = static_cast<const clap_plugin_timer_support*> (extension (CLAP_EXT_TIMER_SUPPORT));
    auto* fdExt = static_cast<const clap_plugin_posix_fd_support*> (extension (CLAP_EXT_POSIX_FD_SUPPORT));
    for (auto now = clock::now(); now < end; now = clock::now())
    {
        // wait for the first of: a watched descriptor ready, the next timer, the end
        auto until = end;
        // With the end 50 ms away and timers due in 16 and 30 ms, the wait is 16 ms.
        for (const auto& t : timers)
            until = std::min (until, t.due);
        // Rebuilt every turn, as the plug-in may register or drop descriptors during any of its
        // calls.
        std::vector<pollfd> watched;
        for (const int fd : fds)
            watched.push_back ({ fd, POLLIN, 0 });
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds> (until - now).count();
        // An overdue timer makes the wait negative, which poll would take as waiting without
        // limit, hence the floor of 0.
        if (poll (watched.data(), watched.size(), (int) std::max<long long> (wait, 0)) > 0 && fdExt != nullptr)
            for (const auto& w : watched)
                if (w.revents & (POLLIN | POLLERR | POLLHUP))
                    fdExt->on_fd (plugin, w.fd, (w.revents & POLLIN ? CLAP_POSIX_FD_READ : 0) | (w.revents & POLLERR ? CLAP_POSIX_FD_ERROR : 0));
        // Read again after the wait, so timers that fell due meanwhile fire in this turn.
        now = clock::now();
        // a timer may unregister timers as it runs: fire from a copy
        const auto due = timers;
        for (const auto& t : due)
            if (t.due <= now && timerExt != nullptr)
            {
                timerExt->on_timer (plugin, t.id);
                // Looked up by id because the call may have changed the list; a timer that removed
                // itself is not found and not rearmed. The next due time counts from `now`, so
                // missed periods are skipped rather than fired in a burst.
                for (auto& kept : timers)
                    if (kept.id == t.id)
                        kept.due = now + kept.period;
            }
        runCallbacks();
        if (flushWanted)
        {
            // Lowered before the flush, so that a request made during it is kept for the next
            // turn.
            flushWanted = false;
            flush ({});
        }
    }
}
} // namespace testclap
