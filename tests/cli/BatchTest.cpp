// Many files at once (render IN... --out-dir DIR) as a user meets them: files made by Debian's own
// tools, exit codes, progress lines, the summary table.
#include "Batch.h"
#include "Options.h"
#include "Programs.h"

#include <set>

using cli_test::filesIn;
using cli_test::gate;
using cli_test::tool;

namespace
{
// Tests that render call makeInputs first under ASSERT_TRUE, so a tool that fails ends the test
// there instead of showing up later as a failed render.
struct Batch : cli_test::InFolder
{
    // Real files of every format the renderer reads: a stereo WAV of hits over hiss, and Debian's
    // tools' conversions of it.
    ::testing::AssertionResult makeInputs()
    {
        // a.wav comes first because the others are made from it. Its four sox chains run on into
        // one file of 1.5 + 0.2 + 0.6 + 0.2 = 2.5 s; e.aiff is reduced to one channel, so a mono
        // input takes part too.
        for (const char* command : {
                 "sox -n -r 44100 -b 24 -c 2 a.wav synth 1.5 pinknoise vol 0.005 : synth 0.2 sine 300 : synth 0.6 pinknoise vol 0.005 : synth 0.2 sine 500",
                 "flac -s a.wav -o b.flac", "oggenc -Q a.wav -o c.ogg", "lame --quiet a.wav d.mp3",
                 "sox a.wav -b 16 -c 1 e.aiff" })
            if (auto made = tool (command, dir); ! made)
                return made;
        return ::testing::AssertionSuccess();
    }
};
} // namespace

// Only paths go in and come out here, no render runs. The names are joined and compared as one
// string, so the outputs must also come back in input order.
TEST (BatchOutputs, EachUnderItsOwnNameAndNoTwoOnOne)
{
    const auto dir = juce::File ("/gated");
    struct Row { const char* inputs; const char* format; const char* outputs; };
    // An input keeps its name where its format can be written; Ogg and MP3 turn into .wav. If that
    // makes two alike, the input whose own extension already fits keeps the short name and the
    // others add the new extension to their whole name: beside take.wav, take.ogg becomes
    // take.ogg.wav. With .aif asked for, take.AIF fits despite its capitals and becomes take.aif,
    // while take.wav becomes take.wav.aif.
    for (const Row r : { Row { "take.wav take.flac take.aiff", "", "take.wav take.flac take.aiff" },
                         { "in/take.ogg in/song.mp3", "", "take.wav song.wav" },
                         { "take.wav take.ogg take.mp3", "", "take.wav take.ogg.wav take.mp3.wav" },
                         { "take.wav take.flac take.AIF", ".aif", "take.wav.aif take.flac.aif take.aif" },
                         { "A.WAV b.Flac", "", "A.WAV b.Flac" },
                         { "noext", ".flac", "noext.flac" } })
    {
        juce::Array<juce::File> inputs;
        for (const auto& name : juce::StringArray::fromTokens (r.inputs, " ", ""))
            inputs.add (juce::File ("/takes").getChildFile (name));
        juce::StringArray names;
        for (const auto& f : cli::batchOutputsFor (inputs, dir, r.format))
        {
            EXPECT_EQ (f.getParentDirectory(), dir);
            names.add (f.getFileName());
        }
        EXPECT_EQ (names.joinIntoString (" "), r.outputs) << r.inputs;
    }
    // One name from two folders, or one file twice: keeping the whole input name cannot tell these
    // apart, so the call must throw rather than let one output replace the other.
    for (const char* twice : { "a/take.wav b/take.wav", "take.wav take.wav" })
    {
        juce::Array<juce::File> inputs;
        for (const auto& name : juce::StringArray::fromTokens (twice, " ", ""))
            inputs.add (juce::File ("/takes").getChildFile (name));
        EXPECT_THROW (cli::batchOutputsFor (inputs, dir, ""), cli::Failure) << twice;
    }
}

TEST_F (Batch, OneBrokenFileAmongGoodOnesFailsAloneAndTheOthersAreGated)
{
    ASSERT_TRUE (makeInputs());
    dir.getChildFile ("broken.wav").replaceWithText ("RIFF but not audio");
    // The first 4000 bytes keep the FLAC header, so this file is recognised and fails for its
    // length, unlike broken.wav, which fails as no known format.
    ASSERT_TRUE (tool ("head -c 4000 b.flac > cut.flac", dir));
    const char* inputs = "a.wav b.flac c.ogg d.mp3 e.aiff broken.wav cut.flac";

    const auto res = gate (juce::String ("render ") + inputs + " --out-dir out -j 3 --bits 24", dir);
    EXPECT_EQ (res.code, 2) << "one failed";
    EXPECT_EQ (res.err.trim(), "zelvo-gate: 2 of 7 files failed");

    // one whole line per file as it ends, numbered 1 to 7 in the order they ended
    const auto lines = juce::StringArray::fromLines (res.out.trimEnd());
    // Three jobs can end in any order, so the lines are collected as sets: a place or a name that
    // is missing leaves its set short of seven.
    std::set<int> places;
    std::set<juce::String> told;
    for (const auto& line : lines)
    {
        if (! line.startsWith ("["))
            continue;
        // getIntValue stops at the slash: from [3/7] it reads 3.
        places.insert (line.fromFirstOccurrenceOf ("[", false, false).trim().getIntValue());
        EXPECT_TRUE (line.contains ("/7] ")) << line;
        // The name runs from the bracket to the next space, which works because no input name here
        // contains one.
        const auto name = line.fromFirstOccurrenceOf ("] ", false, false).upToFirstOccurrenceOf (" ", false, false);
        told.insert (name);
        if (name == "broken.wav" || name == "cut.flac")
            EXPECT_TRUE (line.contains (name + " failed: " + dir.getChildFile (name).getFullPathName() + ": ")) << line;
        else
            EXPECT_TRUE (line.contains (" -> " + dir.getChildFile ("out").getFullPathName() + "/")) << line;
    }
    EXPECT_EQ (places, (std::set<int> { 1, 2, 3, 4, 5, 6, 7 })) << res.out;
    EXPECT_EQ (told.size(), 7u) << res.out;
    EXPECT_TRUE (res.out.contains ("not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 audio file")) << res.out;
    EXPECT_TRUE (res.out.contains ("cut.flac: is cut short")) << res.out;

    // the table: a row for each file, in the order given, and the count
    const int table = lines.indexOf (lines[lines.size() - 9]);
    // A heading, seven rows and the count make nine lines, so the heading is ninth from the end.
    // This relies on trimEnd above, as a final newline would add an empty line.
    EXPECT_TRUE (lines[table].trim().startsWith ("file")) << res.out;
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE (lines[table + 1 + i].trim().startsWith (juce::StringArray::fromTokens (inputs, false)[i])) << res.out;
    EXPECT_TRUE (lines[lines.size() - 1].contains ("5 of 7 files gated into " + dir.getChildFile ("out").getFullPathName() + "; 2 failed"));

    // each good file under its own name, in its own format where the renderer writes it, else WAV;
    // nothing for the broken ones, no parts left over
    const auto out = dir.getChildFile ("out");
    EXPECT_EQ (filesIn (out), juce::StringArray ({ "a.wav", "b.flac", "c.wav", "d.wav", "e.aiff" }));
    EXPECT_EQ (cli_test::sh ("soxi -b out/b.flac", dir).out.trim(), "24");
    // e.aiff went in mono: without --mono-out the output has two channels.
    EXPECT_EQ (cli_test::sh ("soxi -c out/e.aiff", dir).out.trim(), "2");

    // and each the very file a render of it alone writes: the threads share nothing, not even the dither's noise
    ASSERT_TRUE (dir.getChildFile ("alone").createDirectory());
    for (const auto& name : { "a.wav", "b.flac", "e.aiff" })
    {
        ASSERT_EQ (gate (juce::String ("render ") + name + " alone/" + name + " --bits 24", dir).code, 0);
        EXPECT_TRUE (out.getChildFile (name).hasIdenticalContentTo (dir.getChildFile ("alone").getChildFile (name))) << name;
    }
}

TEST_F (Batch, FormatAndDepthForAllAndMistakesBeforeAnyWork)
{
    ASSERT_TRUE (makeInputs());
    const auto res = gate ("render a.wav b.flac c.ogg --out-dir flacs --format flac --bits 16 -j 2", dir);
    EXPECT_EQ (res.code, 0) << res.err;
    EXPECT_TRUE (res.err.isEmpty()) << res.err;
    EXPECT_EQ (filesIn (dir.getChildFile ("flacs")), juce::StringArray ({ "a.flac", "b.flac", "c.flac" }));
    for (const char* name : { "a.flac", "b.flac", "c.flac" })
        EXPECT_EQ (cli_test::sh (juce::String ("soxi -b flacs/") + name, dir).out.trim(), "16") << name;

    struct Row { const char* args; const char* says; };
    // other/a.wav is never made, yet the complaint is about the shared name: the clash is found
    // before a missing input is reported.
    for (const Row r : { Row { "render a.wav other/a.wav --out-dir x", "x/a.wav: both " },
                         { "render a.wav a.wav --out-dir x", "would be written there" },
                         { "render a.wav --out-dir a.wav", "a.wav: is a file, not a folder" },
                         { "render a.wav --out-dir x --format mp3", "--format: 'mp3' is not one the renderer writes" },
                         { "render a.wav --out-dir x --format flac --bits 32f", "--bits: FLAC holds 16 or 24 bits" },
                         { "render a.wav --out-dir x -j 0", "-j: '0' is not a whole number" },
                         { "render --out-dir x", "--out-dir needs input files" } })
    {
        EXPECT_TRUE (cli_test::refused (gate (r.args, dir), r.says)) << r.args;
        EXPECT_TRUE (filesIn (dir.getChildFile ("x")).isEmpty()) << r.args;
    }
}

// WAV and FLAC inputs keep their names, so with their own folder as output each of these two would
// land on itself. Unlike two inputs with one output, this fails file by file: the batch runs,
// prints a failed line for each and counts them.
TEST_F (Batch, IntoTheInputsOwnFolderEveryFileWouldBeItsOwnOutput)
{
    ASSERT_TRUE (makeInputs());
    juce::MemoryBlock before;
    ASSERT_TRUE (dir.getChildFile ("b.flac").loadFileAsData (before));
    const auto everything = filesIn (dir);

    const auto res = gate ("render a.wav b.flac --out-dir .", dir);
    EXPECT_EQ (res.code, 2);
    EXPECT_EQ (res.err.trim(), "zelvo-gate: 2 of 2 files failed");
    for (const char* name : { "a.wav", "b.flac" })
        EXPECT_TRUE (res.out.contains (juce::String (name) + " failed: " + dir.getChildFile (name).getFullPathName()
                                       + ": is the input file itself")) << res.out;

    juce::MemoryBlock after;
    ASSERT_TRUE (dir.getChildFile ("b.flac").loadFileAsData (after));
    EXPECT_TRUE (after == before) << "the inputs are untouched";
    EXPECT_EQ (filesIn (dir), everything) << "and nothing was left beside them";
}
