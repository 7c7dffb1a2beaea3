#pragma once
// A plain window for a track processor: the track's name on a dark ground. It stands in until the
// stage editor is built on the processor's stage member.

#include <juce_audio_processors/juce_audio_processors.h>

class LumerandAudioProcessor;

class LumerandAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int kWidth = 480;
    static constexpr int kHeight = 160;

    /** An editor of `processor`, which must outlive it. */
    explicit LumerandAudioProcessorEditor (LumerandAudioProcessor& processor);
    ~LumerandAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;

    /** The processor this editor was made for. */
    LumerandAudioProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumerandAudioProcessorEditor)
};
