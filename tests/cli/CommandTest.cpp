// The renderer as a user meets it: exit codes, one-line errors, warnings and the summary.
#include "Programs.h"

#include <juce_graphics/juce_graphics.h>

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
