// Programs the renderer's tests run: zelvo-gate as a user runs it, and Debian's own audio tools (sox,
// flac, oggenc, oggdec, lame) that make fixtures and check what the renderer wrote.
#pragma once

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

namespace cli_test
{
struct Result
{
    int code;
    juce::String out, err;
};

// A shell command run in dir; its stderr is kept apart from its stdout.
inline Result sh (const juce::String& command, const juce::File& dir)
{
    const auto errFile = dir.getChildFile (".stderr.txt");
    const auto line = "cd '" + dir.getFullPathName() + "' && " + command + " 2>'" + errFile.getFullPathName() + "'";
    FILE* pipe = popen (line.toRawUTF8(), "r");
    juce::String out;
    char buffer[4096];
    while (std::fgets (buffer, sizeof (buffer), pipe) != nullptr)
        out << buffer;
    const int status = pclose (pipe);
    const auto err = errFile.loadFileAsString();
    errFile.deleteFile();
    return { WEXITSTATUS (status), out, err };
}

// zelvo-gate with these arguments, run in dir.
inline Result gate (const juce::String& arguments, const juce::File& dir)
{
    return sh ("'" ZELVO_GATE_BINARY "' " + arguments, dir);
}

// A mistake as the renderer reports it: exit code 2 and one line, "zelvo-gate: ", that says `says`.
inline ::testing::AssertionResult refused (const Result& r, const juce::String& says)
{
    if (r.code == 2 && r.err.startsWith ("zelvo-gate: ") && r.err.contains (says)
        && juce::StringArray::fromLines (r.err.trimEnd()).size() == 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit code " << r.code << ", said: " << r.err << "(wanted: " << says << ")";
}

// A Debian tool that makes or checks a fixture: ASSERT_TRUE (tool (...)) stops the test with what it said.
inline ::testing::AssertionResult tool (const juce::String& command, const juce::File& dir)
{
    const auto r = sh (command, dir);
    if (r.code == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << command << " failed (" << r.code << "): " << r.err
                                         << " (tools/setup.sh installs sox, flac, vorbis-tools and lame)";
}

// The names in a folder, sorted, hidden ones too.
inline juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

// A fresh folder for each test.
struct InFolder : ::testing::Test
{
    juce::TemporaryFile folderName;
    juce::File dir;
    void SetUp() override { dir = folderName.getFile(); ASSERT_TRUE (dir.createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }
};
} // namespace cli_test
