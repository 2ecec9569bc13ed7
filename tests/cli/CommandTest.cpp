// The renderer as a user meets it: exit codes, one-line errors, warnings and the summary.
#include "Programs.h"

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
