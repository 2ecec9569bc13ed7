// The plug-in as a host runs it, for reading from /proc what its open editor costs (bench/face-cpu.mjs):
// the product's processor fed the noisy drum take in real time, block after block, from an audio thread
// of its own, with its editor in a window of its own named as the plug-in. With --silence the host runs
// on silence instead, as many hosts do while stopped. Runs until SIGINT or SIGTERM, or for --seconds.
//   build/bench/editor_playing [--silence] [--block 1024] [--rate 48000] [--seconds N]
#include "DrumTake.h"
#include "QzShell/ShellProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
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
        else
            std::cerr << "editor_playing: " << a << " is not an option, left alone\n";
    }
    return o;
}

// The host's audio thread: one block every block's length of time, on a steady clock, so the processor
// runs as fast as the sound would play and no faster.
class AudioThread
{
public:
    AudioThread (qz::ShellProcessor& p, const Options& o)
        : processor (p), options (o), take (cli::DrumTake::make (o.rate)), buffer (2, o.block),
          worker ([this] { run(); })
    {
    }

    ~AudioThread()
    {
        stop = true;
        worker.join();
    }

private:
    void run()
    {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration<double> (options.block / options.rate);
        const int length = (int) take.left.size();
        juce::MidiBuffer midi;
        auto due = clock::now();
        int pos = 0;
        while (! stop)
        {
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
    std::thread worker;   // last: starts once everything it uses is made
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
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        editor->setName (processor.getName());
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        AudioThread audio (processor, options);
        Ender ender (options.seconds);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    processor.releaseResources();
    return 0;
}
