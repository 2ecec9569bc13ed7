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
const char* usage =
    "usage:\n"
    "  zelvo-gate render IN OUT [--preset NAME] [--threshold dB] [--range dB] [--release ms] [--bypass]\n"
    "                    [--block N] [--align] [--full key=value,...] [--plot FILE.png]\n"
    "                    [--bits 16|24|32f] [--no-dither] [--mono-out]\n"
    "  zelvo-gate render IN... --out-dir DIR [--format wav|aif|aiff|flac] [-j N] [the options above]\n"
    "      Gates IN (WAV, AIFF, FLAC, Ogg Vorbis or MP3, mono or stereo, any rate) into OUT, a WAV, AIFF\n"
    "      or FLAC file by OUT's extension (.wav, .aif, .aiff, .flac) at the input's rate. OUT may not be IN.\n"
    "      --threshold -80..0 (default -26)   --range 0..80 (default 40)   --release 5..4000 (default 180)\n"
    "      --preset      start from a factory preset (zelvo-gate presets lists them); --threshold,\n"
    "                    --range and --release given too still set their own values\n"
    "      --block N     host block size, 1 to 65536 (default 512)\n"
    "      --align       remove the look-ahead delay so OUT lines up with IN\n"
    "      --full        any of the full engine's settings by id, e.g. --full mode=Expander,ratio=3,look=5\n"
    "      --bits        16, 24 or 32f (float); default 32f for WAV and AIFF, 24 for FLAC\n"
    "      --no-dither   round to 16 or 24 bits without the TPDF dither\n"
    "      --mono-out    a mono input stays mono (otherwise it is heard on both sides of a stereo OUT)\n"
    "      --plot        also draw what the gate did into a PNG picture: the input's and the output's\n"
    "                    levels, the gain reduction, the threshold and where the gate was open\n"
    "      --out-dir     gate every IN into DIR under its own name, with --format's extension or the\n"
    "                    input's (.wav for Ogg and MP3), N files at a time (-j, default: one per core);\n"
    "                    names that would meet keep their own extension too (take.ogg.wav)\n"
    "  zelvo-gate demo [DIR] [--rate Hz]\n"
    "      Synthesises the noisy drum take (48 kHz unless told), gates it, writes both WAVs and the\n"
    "      picture of what the gate did (noisy-drum-take.png) into DIR, and prints the noise floor\n"
    "      and the hits' peaks before and after.\n"
    "  zelvo-gate presets\n"
    "      Lists the factory presets with their values and what each is for.\n";

// A bar on the terminal for renders longer than a moment; nothing when stderr is not a terminal.
struct Progress
{
    bool shown = false;
    int last = -1;

    void operator() (double share)
    {
        const int percent = (int) (share * 100.0);
        if (percent == last)
            return;
        last = percent;
        const int width = 40, filled = percent * width / 100;
        std::fprintf (stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                      width - filled, "", percent);
        shown = true;
    }
    ~Progress()
    {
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
        std::cout << usage;
        return args.isEmpty() ? 2 : 0;
    }
    const auto command = args[0];
    args.remove (0);
    cli::Unfinished::removeOnInterrupt();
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
                    std::fflush (stdout);
                });
                if (failed == 0)
                    return 0;
                std::cerr << "zelvo-gate: " << failed << " of " << options.inputs.size() << " files failed\n";
                return 2;
            }
            Progress bar;
            const bool terminal = isatty (2) != 0;
            const auto summary = cli::render (options, [&] (double done, double seconds) {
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
