// The plug-in clients build one track processor per instance through this entry; the processor's
// window is the stage window, installed here because the processor's library cannot see it.

#include "processor/PluginProcessor.h"
#include "ui/editor/PluginEditor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    lumerand::ui::installStageEditor();
    return new LumerandAudioProcessor();
}
