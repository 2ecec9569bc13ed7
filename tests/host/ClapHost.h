#pragma once

// A small CLAP host of our own, written against the format's headers alone: it loads a .clap file the
// way a host does (entry, factory, create, init), activates the plug-in, processes audio with parameter
// events inside the block, and reads and writes its parameters, state, latency and audio ports. Enough
// to check a plug-in, not to run one in a session: no transport, no MIDI, and the editor only inside an
// X11 window with the main-thread loop that drives it.
#include <clap/clap.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testclap
{
// One parameter event for process(): at sample `time` of the block, parameter `id` to `value` (in the
// units the plug-in gave in its parameter info).
struct Move
{
    uint32_t time;
    clap_id id;
    double value;
};

class Plugin
{
public:
    // Loads the file and creates its first (only) plug-in; ok() says whether every step worked, and
    // error() which did not.
    explicit Plugin (const std::string& path);
    ~Plugin();
    Plugin (const Plugin&) = delete;
    Plugin& operator= (const Plugin&) = delete;

    bool ok() const { return plugin != nullptr; }
    const std::string& error() const { return failure; }

    const clap_plugin_descriptor& descriptor() const { return *plugin->desc; }
    std::vector<std::string> features() const;
    uint32_t pluginCount() const { return count; }

    std::vector<clap_audio_port_info> audioPorts (bool input) const;
    std::vector<clap_param_info> parameters() const;
    // the parameter of that name (fails the calling test where there is none)
    clap_param_info parameter (const std::string& name) const;
    double value (clap_id id) const;
    std::string text (clap_id id, double value) const;
    // outside processing, as a host moves a parameter while the plug-in is not running
    void flush (const std::vector<Move>& moves);

    bool activate (double rate, uint32_t maxFrames);
    void deactivate();
    uint32_t latency() const;

    // One block of stereo audio, in place: `left` and `right` hold `frames` samples in and out. The
    // events go in as a sorted list; what the plug-in sends back is counted, not kept.
    clap_process_status process (float* left, float* right, uint32_t frames, const std::vector<Move>& moves = {});

    std::vector<uint8_t> save() const;
    bool load (const std::vector<uint8_t>& bytes);

    // what the plug-in asked of the host so far
    int latencyChanges = 0, restartRequests = 0, callbackRequests = 0, rescans = 0;

    // As Qtractor does: answer latency.changed and request_restart by deactivating and activating the
    // plug-in again there and then, inside the plug-in's call. How deep activations went inside each
    // other says whether that ends (a limit stops a plug-in that would never end it).
    bool restartAtOnce = false;
    int activationDepth = 0, deepestActivation = 0;
    static constexpr int activationLimit = 16;
    void restartNow();
    std::vector<std::string> log;

    // the main-thread work a plug-in asked for with request_callback
    void runCallbacks();

    // The plug-in's editor inside an X11 window of ours, at the size it gives (false where it has none
    // or refuses); and the main thread's loop that drives it for `ms`: the timers the plug-in asked for,
    // the file descriptors it watches, its callbacks, and the parameter changes its editor sends (kept in
    // `told`, oldest first).
    bool openEditor (unsigned long x11Window, uint32_t& width, uint32_t& height);
    // what gui.is_api_supported answers for a window API, embedded or floating
    bool supportsWindowApi (const char* api, bool floating) const;
    void closeEditor();
    void runMainThreadFor (int ms);
    std::vector<Move> told;
    bool flushWanted = false;

    struct Timer
    {
        clap_id id;
        std::chrono::milliseconds period;
        std::chrono::steady_clock::time_point due;
    };
    std::vector<Timer> timers;
    std::vector<int> fds;

private:
    static const void* hostExtension (const clap_host* host, const char* id);
    const void* extension (const char* id) const;

    void* library = nullptr;
    const clap_plugin_entry* entry = nullptr;
    const clap_plugin* plugin = nullptr;
    uint32_t count = 0;
    std::string failure;
    clap_host host {};
    std::thread::id mainThread = std::this_thread::get_id();
    bool processing = false, active = false, editing = false;
    double activeRate = 0;
    uint32_t activeFrames = 0;
    std::vector<clap_event_param_value> events; // reserved once: process() allocates nothing
};
} // namespace testclap
