// The renderer as a user meets it: exit codes, one-line errors, warnings and the summary.
#include "Programs.h"

#include <juce_graphics/juce_graphics.h>

#include <csignal>
#include <iostream>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

using cli_test::filesIn;
using cli_test::gate;
using cli_test::refused;
using Command = cli_test::InFolder;

TEST_F (Command, BadInputIsOneLineAndExitCodeTwo)
{
    dir.getChildFile ("notes.txt").replaceWithText ("not audio");
    ASSERT_EQ (gate ("demo . --rate 8000", dir).code, 0);
    struct Row { const char* args; const char* says; };
    for (const Row r : { Row { "render missing.wav out.wav", "missing.wav: no such file" },
                         { "render notes.txt out.wav", "notes.txt: not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 audio file" },
                         { "render noisy-drum-take.wav out.wav --volume 3", "unknown option '--volume'" },
                         { "render noisy-drum-take.wav out.wav --range loud", "--range: 'loud' is not a number" },
                         { "render noisy-drum-take.wav out.wav --full bogus=2", "unknown key 'bogus'" },
                         { "transmogrify", "unknown command 'transmogrify'" } })
    {
        EXPECT_TRUE (refused (gate (r.args, dir), r.says)) << r.args;
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists()) << r.args;
    }
    EXPECT_EQ (gate ("", dir).code, 2) << "no command: the usage, and failure";
    EXPECT_EQ (gate ("--help", dir).code, 0);
}

TEST_F (Command, RenderPrintsASummaryAndWarnsAboutHeldValues)
{
    ASSERT_EQ (gate ("demo . --rate 8000", dir).code, 0);
    const auto res = gate ("render noisy-drum-take.wav out.wav --threshold 6 --block 1000", dir);
    EXPECT_EQ (res.code, 0) << res.err;
    EXPECT_TRUE (res.err.contains ("warning: --threshold 6 is above the highest value; using 0.00 dB")) << res.err;
    for (const char* field : { "latency       16 samples", "input peak", "output peak", "open", "open/close" })
        EXPECT_TRUE (res.out.contains (field)) << field << " in\n" << res.out;
    EXPECT_TRUE (dir.getChildFile ("out.wav").existsAsFile());
}

TEST_F (Command, TheOutputIsNeverItsOwnInput)
{
    ASSERT_EQ (gate ("demo . --rate 8000", dir).code, 0);
    const auto in = dir.getChildFile ("noisy-drum-take.wav");
    ASSERT_TRUE (dir.getChildFile ("sub").createDirectory());
    ASSERT_EQ (cli_test::sh ("ln -s noisy-drum-take.wav link.wav && ln noisy-drum-take.wav hard.wav && ln -s .. sub/up", dir).code, 0);
    juce::MemoryBlock before;
    ASSERT_TRUE (in.loadFileAsData (before));
    const auto everything = filesIn (dir);

    // the same path however spelt, and the same file under another name
    const auto folder = dir.getFileName();
    const auto itself = in.getFullPathName() + ": is the input file itself";
    const auto another = ": is the same file as the input " + in.getFullPathName();
    struct Row { juce::String out, says; };
    for (const auto& r : { Row { "noisy-drum-take.wav", itself }, Row { "./noisy-drum-take.wav", itself },
                           Row { "../" + folder + "/noisy-drum-take.wav", itself }, Row { "sub/../noisy-drum-take.wav", itself },
                           Row { in.getFullPathName(), itself }, Row { "sub/up/noisy-drum-take.wav", another },
                           Row { "link.wav", "link.wav" + another }, Row { "hard.wav", "hard.wav" + another } })
    {
        EXPECT_TRUE (refused (gate ("render noisy-drum-take.wav '" + r.out + "' --bits 16", dir),
                              r.says + "; nothing was written, give the output another name")) << r.out;
    }
    // and the input through the link
    EXPECT_TRUE (refused (gate ("render link.wav noisy-drum-take.wav", dir),
                          ": is the same file as the input " + dir.getChildFile ("link.wav").getFullPathName()));

    juce::MemoryBlock after;
    ASSERT_TRUE (in.loadFileAsData (after));
    EXPECT_TRUE (after == before) << "the input is untouched";
    EXPECT_EQ (filesIn (dir), everything) << "and nothing was left beside it";
    EXPECT_TRUE (dir.getChildFile ("link.wav").isSymbolicLink());
}

// The factory presets as a user finds them: listed with their values, and taken by name.
TEST_F (Command, PresetsAreListedAndTakenByName)
{
    const auto list = gate ("presets", dir);
    EXPECT_EQ (list.code, 0) << list.err;
    for (const char* line : { "drums-tight", "Drums, tight", "threshold -30.0 dB   range 60.0 dB   release 60.0 ms",
                              "toms-long-ring", "release 700 ms", "Podcast room noise" })
        EXPECT_TRUE (list.out.contains (line)) << line << " in\n" << list.out;
    EXPECT_TRUE (refused (gate ("presets extra", dir), "presets takes nothing after it"));

    ASSERT_EQ (gate ("demo . --rate 8000", dir).code, 0);
    const auto res = gate ("render noisy-drum-take.wav out.wav --preset 'Toms, long ring'", dir);
    EXPECT_EQ (res.code, 0) << res.err;
    EXPECT_TRUE (res.out.contains ("preset        Toms, long ring")) << res.out;
}

// A picture that cannot be written stops the render before anything is written, and says why.
TEST_F (Command, APictureNeedsANameOfItsOwnInAFolderThatExists)
{
    ASSERT_EQ (gate ("demo . --rate 8000", dir).code, 0);
    dir.getChildFile ("noisy-drum-take.png").deleteFile();
    ASSERT_TRUE (dir.getChildFile ("noisy-drum-take.wav").copyFileTo (dir.getChildFile ("take.png"))); // audio, whatever its name
    const auto everything = filesIn (dir);
    struct Row { const char* args; const char* says; };
    for (const Row r : { Row { "render noisy-drum-take.wav out.wav --plot no/such/folder/p.png", "p.png: its folder does not exist" },
                         { "render take.png out.wav --plot take.png", "take.png: is the input file" } })
    {
        EXPECT_TRUE (refused (gate (r.args, dir), r.says)) << r.args;
        EXPECT_EQ (filesIn (dir), everything) << r.args;
    }
    const auto res = gate ("render noisy-drum-take.wav out.wav --plot picture.png", dir);
    EXPECT_EQ (res.code, 0) << res.err;
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (dir.getChildFile ("picture.png")).isValid());
}

namespace
{
// zelvo-gate started in dir, what it prints going to `said` (thrown away unless named); its process id, or -1.
pid_t startGate (const juce::String& arguments, const juce::File& dir, const juce::String& said = "/dev/null")
{
    const auto line = "cd '" + dir.getFullPathName() + "' && exec '" ZELVO_GATE_BINARY "' " + arguments + " > '" + said + "' 2>&1";
    const char* argv[] = { "/bin/sh", "-c", line.toRawUTF8(), nullptr };
    pid_t pid = -1;
    return posix_spawn (&pid, "/bin/sh", nullptr, nullptr, const_cast<char**> (argv), environ) == 0 ? pid : -1;
}

bool anyPartIn (const juce::File& folder)
{
    for (const auto& name : filesIn (folder))
        if (name.endsWith (".part"))
            return true;
    return false;
}
} // namespace

// Ctrl-C or SIGTERM (a closed terminal, a batch script stopped) while a render or a batch writes: what it
// was writing goes, nothing half-written is left in the output folder, and it ends by the signal.
TEST_F (Command, AnInterruptedRenderLeavesNothingBehind)
{
    // a minute of stereo noise, rendered a sample at a time: seconds of work to stop in the middle of
    ASSERT_TRUE (cli_test::tool ("sox -n -r 48000 -c 2 -b 16 long.wav synth 60 pinknoise vol 0.3 && cp long.wav other.wav", dir));
    struct Row { const char* what; int signal; const char* args; };
    for (const Row r : { Row { "a render, SIGTERM", SIGTERM, "render long.wav out/take.flac --block 1" },
                         Row { "a render with a picture, Ctrl-C", SIGINT, "render long.wav out/take.wav --block 1 --plot out/take.png" },
                         Row { "a batch of two at once, SIGTERM", SIGTERM, "render long.wav other.wav --out-dir out -j 2 --block 1" },
                         Row { "a batch, the terminal closed", SIGHUP, "render long.wav other.wav --out-dir out -j 1 --block 1" } })
    {
        SCOPED_TRACE (r.what);
        const auto out = dir.getChildFile ("out");
        ASSERT_TRUE (out.createDirectory());
        const pid_t pid = startGate (r.args, dir);
        ASSERT_GT (pid, 0);
        for (int i = 0; i < 300 && ! anyPartIn (out); ++i)
            juce::Thread::sleep (20);
        EXPECT_TRUE (anyPartIn (out)) << "the render had begun to write";
        kill (pid, r.signal);
        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == r.signal) << "status " << status;
        EXPECT_EQ (filesIn (out), juce::StringArray()) << "left in the output folder";
        out.deleteRecursively();
    }
}

// An output that cannot be written, as a musician meets it: a disk that fills while the render writes
// (a small tmpfs), and a folder the user may not write in (run as nobody where the tests run as root,
// who may write anywhere). Each is one clear line, exit code 2, and nothing is left in the folder.
TEST_F (Command, AnOutputThatCannotBeWrittenIsAClearErrorAndLeavesNothing)
{
    ASSERT_EQ (gate ("demo . --rate 48000", dir).code, 0);
    const auto small = dir.getChildFile ("small"), locked = dir.getChildFile ("locked");
    ASSERT_TRUE (small.createDirectory() && locked.createDirectory());
    ASSERT_TRUE (locked.setReadOnly (true));
    const bool root = geteuid() == 0;
    // the take as floats is 1.8 MB: a 256 KB disk fills a seventh of the way through
    const bool mounted = cli_test::sh ("mount -t tmpfs -o size=256k tmpfs small", dir).code == 0;
    struct Row { const char* what; bool runs; juce::String command, says; juce::File folder; };
    const Row rows[] = {
        { "a disk that fills", mounted, "'" ZELVO_GATE_BINARY "' render noisy-drum-take.wav small/out.wav",
          "small/out.wav: writing failed (disk full?)", small },
        { "a folder it may not write in", true,
          juce::String (root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "")
              + "'" ZELVO_GATE_BINARY "' render noisy-drum-take.wav locked/out.wav",
          "locked/out.wav: cannot be written", locked },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        if (! r.runs)
        {
            std::cout << "[ skipped ] " << r.what << ": no tmpfs could be mounted here (not root?)\n";
            continue;
        }
        EXPECT_TRUE (refused (cli_test::sh (r.command, dir), r.says));
        EXPECT_EQ (filesIn (r.folder), juce::StringArray());
    }
    if (mounted)
    {
        EXPECT_EQ (cli_test::sh ("umount small", dir).code, 0);
    }
    locked.setReadOnly (false);
}

// The input cut short while it is read (another program rewriting it) would read as silence from there
// on: the render fails and writes nothing. An input removed while it is read is still whole to the
// render, which goes on and writes what it would have written.
TEST_F (Command, AnInputCutShortWhileItIsReadFailsButARemovedOneIsStillWhole)
{
    ASSERT_TRUE (cli_test::tool ("sox -n -r 48000 -c 2 -b 16 whole.wav synth 30 pinknoise vol 0.3", dir));
    ASSERT_EQ (gate ("render whole.wav expected.wav --block 1", dir).code, 0);
    const auto input = dir.getChildFile ("long.wav"), said = dir.getChildFile ("said.txt");
    struct Row { const char* what; bool cut; };
    for (const Row r : { Row { "cut short", true }, Row { "removed", false } })
    {
        SCOPED_TRACE (r.what);
        ASSERT_TRUE (dir.getChildFile ("whole.wav").copyFileTo (input));
        const pid_t pid = startGate ("render long.wav out.wav --block 1", dir, said.getFullPathName());
        ASSERT_GT (pid, 0);
        for (int i = 0; i < 300 && ! anyPartIn (dir); ++i)
            juce::Thread::sleep (20);
        ASSERT_TRUE (anyPartIn (dir)) << "the render had begun to write";
        if (r.cut)
            ASSERT_EQ (truncate (input.getFullPathName().toRawUTF8(), 1000000), 0);
        else
            ASSERT_TRUE (input.deleteFile());
        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        ASSERT_TRUE (WIFEXITED (status));
        if (r.cut)
        {
            EXPECT_EQ (WEXITSTATUS (status), 2);
            EXPECT_TRUE (said.loadFileAsString().contains ("long.wav: was cut short while it was read")) << said.loadFileAsString();
            EXPECT_FALSE (dir.getChildFile ("out.wav").exists());
        }
        else
        {
            EXPECT_EQ (WEXITSTATUS (status), 0) << said.loadFileAsString();
            juce::MemoryBlock written, expected;
            ASSERT_TRUE (dir.getChildFile ("out.wav").loadFileAsData (written));
            ASSERT_TRUE (dir.getChildFile ("expected.wav").loadFileAsData (expected));
            EXPECT_TRUE (written == expected) << "the whole take, as from the file left alone";
        }
        EXPECT_FALSE (anyPartIn (dir));
        input.deleteFile();
        dir.getChildFile ("out.wav").deleteFile();
    }
}
