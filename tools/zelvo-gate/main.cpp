// zelvo-gate: the Zelvo Gate Lite engine on the command line.
#include "Batch.h"
#include "Demo.h"
#include "Render.h"
#include "Unfinished.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
// A bar on the terminal for renders longer than a moment; nothing when stderr is not a terminal.
struct Progress
{
    // Set by the first draw, so the destructor leaves stderr untouched when no bar appeared.
    bool shown = false;
    // No percentage equals -1, so the first call draws even at 0%.
    int last = -1;

    void operator() (double share)
    {
        const int percent = (int) (share * 100.0);
        // Called for each host block, but redraws only when the whole percentage changes.
        if (percent == last)
            return;
        last = percent;
        const int width = 40, filled = percent * width / 100;
        // The precision cuts the row of marks to `filled` and the padding makes up the rest: a
        // share of 0.5 gives 20 marks and 20 spaces. The leading \r overwrites the previous bar in
        // place.
        std::fprintf (stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                      width - filled, "", percent);
        shown = true;
    }
    ~Progress()
    {
        // 60 blanks cover the bar's 47 columns. If render throws, unwinding runs this before
        // main's catch prints, so the message starts on an empty line.
        if (shown)
            std::fprintf (stderr, "\r%60s\r", "");
    }
};

constexpr double barAfterSeconds = 20.0; // shorter files finish before a bar would help
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help")
    {
        std::cout << cli::usage();
        // Asking for help succeeds; giving no command counts as wrong use.
        return args.isEmpty() ? 2 : 0;
    }
    const auto command = args[0];
    args.remove (0);
    cli::Unfinished::removeOnInterrupt();
    // Declared outside the try, so it outlives the plug-in that render creates.
    const juce::ScopedJuceInitialiser_GUI juce; // the plug-in's timer needs a message thread
    try
    {
        if (command == "render")
        {
            const auto options = cli::parseRender (args);
            for (const auto& w : options.warnings)
                std::cerr << w << "\n";
            if (options.isBatch())
            {
                const int failed = cli::renderBatch (options, [] (const juce::String& line)
                {
                    const auto text = (line + "\n").toStdString();
                    std::fwrite (text.data(), 1, text.size(), stdout);
                    // Flushed per line, so progress through a batch shows at once even when stdout
                    // is a pipe.
                    std::fflush (stdout);
                });
                if (failed == 0)
                    return 0;
                std::cerr << "zelvo-gate: " << failed << " of " << options.inputs.size() << " files failed\n";
                // One failed file is enough for this exit code, though others may have been
                // written.
                return 2;
            }
            Progress bar;
            const bool terminal = isatty (2) != 0;
            const auto summary = cli::render (options, [&] (double done, double seconds) {
                // `seconds` is the input's length, not time elapsed: a 15 s file never shows a
                // bar, however slowly it renders.
                if (terminal && seconds > barAfterSeconds)
                    bar (done);
            });
            std::cout << cli::describe (summary, options);
        }
        else if (command == "presets")
        {
            if (! args.isEmpty())
                throw cli::Failure ("presets takes nothing after it, not '" + args[0] + "'");
            std::cout << cli::listPresets();
        }
        else if (command == "demo")
            std::cout << cli::runDemo (args);
        else
            throw cli::Failure ("unknown command '" + command + "' (render, demo or presets; --help shows how)");
    }
    catch (const cli::Failure& f)
    {
        std::cerr << "zelvo-gate: " << f.what() << "\n";
        return 2;
    }
    return 0;
}
