// The plug-in wrappers' entry point.
#include "QzShell/ShellProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new qz::ShellProcessor (qz::describePlugin());
}
