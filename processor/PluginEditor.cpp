/*
 * Each paint reads the track's name afresh and falls back to the processor's own name when it is
 * empty.
 */
#include "processor/PluginEditor.h"

#include "processor/PluginProcessor.h"

#include <mutex>

LumerandAudioProcessorEditor::LumerandAudioProcessorEditor (LumerandAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p)
{
    setSize (kWidth, kHeight);
}

LumerandAudioProcessorEditor::~LumerandAudioProcessorEditor() = default;

void LumerandAudioProcessorEditor::paint (juce::Graphics& g)
{
    juce::String title;
    {
        // Copied under the lock because a restore may replace the name on another thread; drawing
        // starts after its release.
        const std::lock_guard lock (processor.stageDocumentLock());
        title = processor.stageDocument().name;
    }
    if (title.isEmpty())
        title = processor.getName();

    g.fillAll (juce::Colour (0xFF15171Cu));
    g.setColour (juce::Colour (0xFFE6E8EEu));
    g.setFont (18.0f);
    g.drawFittedText (title, getLocalBounds().reduced (16), juce::Justification::centred, 2);
}
