// The plug-in clients build one track processor per instance through this entry.

#include "processor/PluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new LumerandAudioProcessor();
}
