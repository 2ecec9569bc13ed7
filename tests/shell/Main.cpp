// JUCE's message thread is this thread, for the processor's timer, the parameter tree and the editor.
// The web view runs its GTK side in a child process: this same program, started with JUCE's argument.
#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <cstring>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, argv);

    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
