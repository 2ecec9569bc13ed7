// The renderer as a user meets it: exit codes, one-line errors, warnings and the summary.
#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

namespace
{
struct Result
{
    int code;
    juce::String out, err;
};

Result run (const juce::String& arguments, const juce::File& dir)
{
    const auto errFile = dir.getChildFile ("stderr.txt");
    const auto command = "cd '" + dir.getFullPathName() + "' && '" ZELVO_GATE_BINARY "' " + arguments + " 2>'"
                       + errFile.getFullPathName() + "'";
    FILE* pipe = popen (command.toRawUTF8(), "r");
    juce::String out;
    char line[4096];
    while (std::fgets (line, sizeof (line), pipe) != nullptr)
        out << line;
    const int status = pclose (pipe);
    return { WEXITSTATUS (status), out, errFile.loadFileAsString() };
}

struct Command : ::testing::Test
{
    juce::TemporaryFile name;
    juce::File dir;
    void SetUp() override { dir = name.getFile(); dir.createDirectory(); }
    void TearDown() override { dir.deleteRecursively(); }
};
} // namespace

TEST_F (Command, BadInputIsOneLineAndExitCodeTwo)
{
    dir.getChildFile ("notes.txt").replaceWithText ("not audio");
    ASSERT_EQ (run ("demo . --rate 8000", dir).code, 0);
    struct Row { const char* args; const char* says; };
    for (const Row r : { Row { "render missing.wav out.wav", "missing.wav: no such file" },
                         { "render notes.txt out.wav", "notes.txt: not a WAV or AIFF audio file" },
                         { "render noisy-drum-take.wav out.wav --volume 3", "unknown option '--volume'" },
                         { "render noisy-drum-take.wav out.wav --range loud", "--range: 'loud' is not a number" },
                         { "render noisy-drum-take.wav out.wav --full bogus=2", "unknown key 'bogus'" },
                         { "transmogrify", "unknown command 'transmogrify'" } })
    {
        const auto res = run (r.args, dir);
        EXPECT_EQ (res.code, 2) << r.args;
        EXPECT_TRUE (res.err.startsWith ("zelvo-gate: ")) << res.err;
        EXPECT_TRUE (res.err.contains (r.says)) << r.args << " said: " << res.err;
        EXPECT_EQ (juce::StringArray::fromLines (res.err.trimEnd()).size(), 1) << res.err;
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists()) << r.args;
    }
    EXPECT_EQ (run ("", dir).code, 2) << "no command: the usage, and failure";
    EXPECT_EQ (run ("--help", dir).code, 0);
}

TEST_F (Command, RenderPrintsASummaryAndWarnsAboutHeldValues)
{
    ASSERT_EQ (run ("demo . --rate 8000", dir).code, 0);
    const auto res = run ("render noisy-drum-take.wav out.wav --threshold 6 --block 1000", dir);
    EXPECT_EQ (res.code, 0) << res.err;
    EXPECT_TRUE (res.err.contains ("warning: --threshold 6 is above the highest value; using 0.00 dB")) << res.err;
    for (const char* field : { "latency       16 samples", "input peak", "output peak", "open", "open/close" })
        EXPECT_TRUE (res.out.contains (field)) << field << " in\n" << res.out;
    EXPECT_TRUE (dir.getChildFile ("out.wav").existsAsFile());
}
