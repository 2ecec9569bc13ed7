// The plug-in as a host runs it, for reading from /proc what its open editor costs (bench/face-cpu.mjs):
// the product's processor fed the noisy drum take in real time, block after block, from an audio thread
// of its own, with its editor in a window of its own named as the plug-in. With --silence the host runs
// on silence instead, as many hosts do while stopped. For the soak (bench/soak.mjs): --automate moves
// all four parameters as a host's automation lanes do, --reopen-every closes the editor and opens it
// again every N seconds, --resize-every resizes its window between the designed size and 1.5 times it.
// The audio thread runs at real-time priority where the system allows it, as JACK and PipeWire run a
// host's. Runs until SIGINT or SIGTERM, or for --seconds; then says how many blocks the audio thread was
// late for, when, and the longest time one block took. What kept a block is said too: for one that took
// over half its time, the thread's own CPU time, its context switches and page faults; for one that began
// late, how long after its time the thread woke from the sleep before it and whether something else had
// its CPU; for both, with --watch-stolen, the time the machine's hypervisor took from its virtual CPUs
// meanwhile (read from /proc every 10 ms, which costs some 2 % of a core: the soak asks for it, the CPU
// bench does not).
//   build/bench/editor_playing [--silence] [--block 1024] [--rate 48000] [--seconds N] [--automate]
//                              [--reopen-every S] [--resize-every S] [--watch-stolen]
#include "DrumTake.h"
#include "QzShell/ShellProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <array>
#include <atomic>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace
{
std::atomic<bool> endAsked { false };

void askToEnd (int) { endAsked = true; }

struct Options
{
    bool silence = false;
    int block = 1024;
    double rate = 48000.0;
    double seconds = 0.0;   // 0: until ended
    bool automate = false;
    bool watchStolen = false;
    double reopenEvery = 0.0, resizeEvery = 0.0; // 0: never
};

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (a == "--silence")
            o.silence = true;
        else if (a == "--block" && hasValue)
            o.block = juce::jlimit (16, 8192, juce::String (argv[++i]).getIntValue());
        else if (a == "--rate" && hasValue)
            o.rate = juce::jlimit (8000.0, 192000.0, juce::String (argv[++i]).getDoubleValue());
        else if (a == "--seconds" && hasValue)
            o.seconds = juce::String (argv[++i]).getDoubleValue();
        else if (a == "--automate")
            o.automate = true;
        else if (a == "--watch-stolen")
            o.watchStolen = true;
        else if (a == "--reopen-every" && hasValue)
            o.reopenEvery = juce::String (argv[++i]).getDoubleValue();
        else if (a == "--resize-every" && hasValue)
            o.resizeEvery = juce::String (argv[++i]).getDoubleValue();
        else
            std::cerr << "editor_playing: " << a << " is not an option, left alone\n";
    }
    return o;
}

// The time the hypervisor has taken from this machine's virtual CPUs, as the kernel counts it ("steal" in
// /proc/stat, in USER_HZ ticks of 10 ms, summed over every CPU it lists), read every 10 ms on a thread of
// its own, so the audio thread can see it move around a slow or late block without reading a file itself.
class StolenTime
{
public:
    explicit StolenTime (bool watch) : watched (watch)
    {
        if (! watched)
            return;
        read();
        worker = std::thread ([this] { run(); });
    }

    ~StolenTime()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
    }

    long ticks() const { return latest.load (std::memory_order_relaxed); }
    const bool watched;

private:
    void run()
    {
        while (! stop)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
            read();
        }
    }

    void read()
    {
        std::ifstream stat ("/proc/stat");
        std::string cpu;
        long user, nice, system, idle, iowait, irq, softirq, steal;
        if (stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal)
            latest.store (steal, std::memory_order_relaxed);
    }

    std::atomic<long> latest { 0 };
    std::atomic<bool> stop { false };
    std::thread worker;
};

// What one thread has used so far: its CPU time, its context switches (voluntary: it waited on something;
// involuntary: something took its CPU) and its page faults. Two system calls, no allocation.
struct ThreadUse
{
    double cpuMs = 0;
    long waited = 0, preempted = 0, minorFaults = 0, majorFaults = 0;

    static ThreadUse now()
    {
        ThreadUse u;
        timespec cpu {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &cpu);
        u.cpuMs = 1000.0 * (double) cpu.tv_sec + (double) cpu.tv_nsec / 1.0e6;
        rusage r {};
        getrusage (RUSAGE_THREAD, &r);
        u.waited = r.ru_nvcsw;
        u.preempted = r.ru_nivcsw;
        u.minorFaults = r.ru_minflt;
        u.majorFaults = r.ru_majflt;
        return u;
    }

    ThreadUse since (const ThreadUse& before) const
    {
        return { cpuMs - before.cpuMs, waited - before.waited, preempted - before.preempted,
                 minorFaults - before.minorFaults, majorFaults - before.majorFaults };
    }
};

// The host's audio thread: one block every block's length of time, on a steady clock, so the processor
// runs as fast as the sound would play and no faster.
class AudioThread
{
public:
    AudioThread (qz::ShellProcessor& p, const Options& o)
        : processor (p), options (o), take (cli::DrumTake::make (o.rate)), buffer (2, o.block),
          worker ([this] { run(); })
    {
        // SCHED_FIFO as JACK gives its clients' audio threads (its default priority band starts near 70)
        sched_param realTime {};
        realTime.sched_priority = 70;
        const int refused = pthread_setschedparam (worker.native_handle(), SCHED_FIFO, &realTime);
        priority = refused == 0 ? "real-time (SCHED_FIFO 70)"
                                : "normal (real-time refused: " + std::string (std::strerror (refused)) + ")";
    }

    ~AudioThread()
    {
        stop = true;
        if (worker.joinable())
            worker.join();
    }

    // what the audio thread did, said once it has stopped: how many blocks began after the time they were
    // due to be done by (a host would have heard a dropout), when the first of them were, and the longest
    // time the processor took for one block
    void report (std::ostream& out)
    {
        stop = true;
        if (worker.joinable())
            worker.join();
        out << "audio thread: " << priority << "\n";
        out << "longest block: " << juce::String (longestMs, 2) << " ms of "
            << juce::String (1000.0 * options.block / options.rate, 2) << " ms\n";
        const auto stolenText = [this] (long ticks)
        {
            return stolen.watched ? juce::String (10 * ticks) + " ms" : juce::String ("not watched");
        };
        const int slow = slowBlocks.load();
        for (int i = 0; i < std::min (slow, (int) slowLog.size()); ++i)
        {
            const auto& b = slowLog[(size_t) i];
            out << "slow block at " << juce::String (b.atSeconds, 1) << " s: " << juce::String (b.tookMs, 2)
                << " ms, of which " << juce::String (b.used.cpuMs, 2) << " ms on its CPU; waited "
                << b.used.waited << ", preempted " << b.used.preempted << ", page faults "
                << b.used.minorFaults << " minor, " << b.used.majorFaults << " major; stolen from the machine "
                << stolenText (b.stolenTicks) << "\n";
        }
        out << "slow blocks (over half their time): " << slow << "\n";
        const int n = lateBlocks.load();
        for (int i = 0; i < std::min (n, (int) lateLog.size()); ++i)
        {
            const auto& b = lateLog[(size_t) i];
            out << "late block at " << juce::String (b.atSeconds, 1) << " s, " << juce::String (b.behindMs, 1)
                << " ms behind: woke " << juce::String (b.wokeLateMs, 1) << " ms after its time; preempted "
                << b.preempted << ", stolen from the machine meanwhile " << stolenText (b.stolenTicks) << "\n";
        }
        out << "late blocks: " << n << std::endl;
    }

private:
    void run()
    {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration<double> (options.block / options.rate);
        const int length = (int) take.left.size();
        juce::MidiBuffer midi;
        const auto started = clock::now();
        auto due = started;
        int pos = 0;
        // what the thread had used when it last went to sleep, and when it woke: a late block is told by the
        // sleep between the two, a slow one by what it used from waking to the end of the block
        auto usedAtSleep = ThreadUse::now(), usedAtWake = usedAtSleep;
        long stolenAtSleep = stolen.ticks(), stolenAtWake = stolenAtSleep;
        while (! stop)
        {
            const auto began = clock::now();
            usedAtWake = ThreadUse::now();
            stolenAtWake = stolen.ticks();
            if (began > due + period)
            {
                // the log is fixed in size: the audio thread never allocates. What kept a block that began
                // late is the sleep before it: how long after its time the thread woke, whether something
                // else had its CPU, and the time the machine lost meanwhile
                const int k = lateBlocks.fetch_add (1);
                if (k < (int) lateLog.size())
                    lateLog[(size_t) k] = { std::chrono::duration<double> (began - started).count(),
                                            1000.0 * std::chrono::duration<double> (began - due - period).count(),
                                            1000.0 * std::chrono::duration<double> (began - due).count(),
                                            usedAtWake.since (usedAtSleep).preempted, stolenAtWake - stolenAtSleep };
            }
            const int n = std::min (options.block, length - pos);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
            if (options.silence)
            {
                view.clear();
            }
            else
            {
                std::copy_n (take.left.data() + pos, n, view.getWritePointer (0));
                std::copy_n (take.right.data() + pos, n, view.getWritePointer (1));
            }
            processor.processBlock (view, midi);
            const double tookMs = 1000.0 * std::chrono::duration<double> (clock::now() - began).count();
            usedAtSleep = ThreadUse::now();
            stolenAtSleep = stolen.ticks();
            longestMs = std::max (longestMs, tookMs);
            if (tookMs > 500.0 * period.count())
            {
                // the stolen time is read every 10 ms, so it may be a tick off either way
                const int k = slowBlocks.fetch_add (1);
                if (k < (int) slowLog.size())
                    slowLog[(size_t) k] = { std::chrono::duration<double> (began - started).count(), tookMs,
                                            usedAtSleep.since (usedAtWake), stolenAtSleep - stolenAtWake };
            }
            pos = (pos + n) % length;
            due += std::chrono::duration_cast<clock::duration> (period * ((double) n / options.block));
            std::this_thread::sleep_until (due);
        }
    }

    qz::ShellProcessor& processor;
    const Options options;
    const cli::DrumTake take;
    juce::AudioBuffer<float> buffer;
    std::atomic<bool> stop { false };
    std::atomic<int> lateBlocks { 0 };
    struct Late
    {
        double atSeconds, behindMs, wokeLateMs;
        long preempted, stolenTicks;
    };
    std::array<Late, 32> lateLog {};   // the first ones; read once the thread has stopped
    struct Slow
    {
        double atSeconds, tookMs;
        ThreadUse used;
        long stolenTicks;
    };
    std::atomic<int> slowBlocks { 0 };
    std::array<Slow, 32> slowLog {};   // likewise
    double longestMs = 0.0;            // likewise
    StolenTime stolen { options.watchStolen };
    std::string priority;
    std::thread worker;   // last: starts once everything it uses is made
};

// What the host does on its message thread over a long session: automation of all four parameters
// (each lane its own slow curve, Bypass on for 2 s every 30 s), the editor closed and opened again, its
// window resized.
class Session : private juce::Timer
{
public:
    Session (qz::ShellProcessor& p, const Options& o) : processor (p), options (o)
    {
        open();
        startTimer (50);
    }

private:
    void timerCallback() override
    {
        const double t = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        if (options.automate)
        {
            constexpr double twoPi = 6.283185307179586;
            set ("threshold", 0.5 + 0.25 * std::sin (twoPi * t / 17.0));
            set ("range", 0.5 + 0.3 * std::sin (twoPi * t / 23.0));
            set ("release", 0.4 + 0.2 * std::sin (twoPi * t / 29.0));
            set ("bypass", std::fmod (t, 30.0) < 2.0 ? 1.0 : 0.0);
        }
        if (options.reopenEvery > 0 && t >= nextReopen)
        {
            nextReopen += options.reopenEvery;
            editor.reset();
            open();
        }
        if (options.resizeEvery > 0 && t >= nextResize && editor != nullptr)
        {
            nextResize += options.resizeEvery;
            large = ! large;
            editor->setSize (large ? 1350 : 900, large ? 840 : 560);
        }
    }

    void set (const char* id, double share)
    {
        auto* p = processor.parameters.getParameter (id);
        if (std::abs (p->getValue() - (float) share) > 1e-4f)
            p->setValueNotifyingHost ((float) share);
    }

    void open()
    {
        editor.reset (processor.createEditor());
        editor->setName (processor.getName());
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
    }

    qz::ShellProcessor& processor;
    const Options options;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    const double started = juce::Time::getMillisecondCounterHiRes();
    double nextReopen = options.reopenEvery, nextResize = options.resizeEvery;
    bool large = false;
};

// Ends the message loop when a signal asks to, or once the time given has passed.
class Ender : private juce::Timer
{
public:
    explicit Ender (double seconds) : end (seconds > 0 ? juce::Time::getMillisecondCounterHiRes() + 1000 * seconds : 0)
    {
        startTimer (100);
    }

private:
    void timerCallback() override
    {
        if (endAsked || (end > 0 && juce::Time::getMillisecondCounterHiRes() >= end))
            juce::MessageManager::getInstance()->stopDispatchLoop();
    }

    const double end;
};
} // namespace

int main (int argc, char** argv)
{
    // the web view's GTK side runs in a child process: this same program, started with JUCE's argument
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, argv);

    const auto options = parse (argc, argv);
    std::signal (SIGINT, askToEnd);
    std::signal (SIGTERM, askToEnd);

    const juce::ScopedJuceInitialiser_GUI juce;
    qz::ShellProcessor processor (qz::describePlugin());
    processor.setRateAndBufferSizeDetails (options.rate, options.block);
    processor.prepareToPlay (options.rate, options.block);
    {
        Session session (processor, options);
        AudioThread audio (processor, options);
        Ender ender (options.seconds);
        juce::MessageManager::getInstance()->runDispatchLoop();
        audio.report (std::cout);
    }
    processor.releaseResources();
    return 0;
}
