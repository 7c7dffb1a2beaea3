// The plug-in clients build one track processor per instance through this entry; the processor's
// window is the stage window, installed here because the processor's library cannot see it.

#include "plugin/StateRefusal.h"
#include "processor/PluginProcessor.h"
#include "ui/editor/PluginEditor.h"

#include <utility>

namespace lumerand::plugin
{
namespace
{
thread_local juce::String heldRefusal;
} // namespace

void holdStateRefusal (const juce::String& why)
{
    heldRefusal = why;
}

juce::String takeStateRefusal()
{
    return std::exchange (heldRefusal, {});
}
} // namespace lumerand::plugin

namespace
{
/** The track as the bundles make it: a state the format's guard refused arrives here empty, and
    the track keeps what it has and records the guard's reason. */
class PluginTrackProcessor : public LumerandAudioProcessor
{
public:
    void setStateInformation (const void* data, int sizeInBytes) override
    {
        if (auto refusal = lumerand::plugin::takeStateRefusal(); refusal.isNotEmpty())
            refuseState (refusal);
        else
            LumerandAudioProcessor::setStateInformation (data, sizeInBytes);
    }
};

/** The track as an LV2 plug-in. JUCE's LV2 client writes the host's "enabled" port into the bypass
    parameter on every block, and each write goes to the host and the UI as a parameter message,
    changed or not (hundreds a second, enough to overflow a host's UI buffer). Offered no bypass
    parameter, the client says instead which kind of block it runs; the track then moves its
    bypass only when the port changes, and a bypass the user set stays until the host's changes. */
class Lv2TrackProcessor final : public PluginTrackProcessor
{
public:
    juce::AudioProcessorParameter* getBypassParameter() const override { return nullptr; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        followHost (false);
        LumerandAudioProcessor::processBlock (buffer, midi);
    }

    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        followHost (true);
        LumerandAudioProcessor::processBlock (buffer, midi);
    }

    using LumerandAudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

private:
    void followHost (bool bypassed)
    {
        // The port starts enabled, so a restored bypass holds until the host bypasses.
        if (bypassed == hostBypassed)
            return;
        hostBypassed = bypassed;
        if (auto* bypass = LumerandAudioProcessor::getBypassParameter())
            bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
    }

    bool hostBypassed = false;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    lumerand::ui::installStageEditor();
    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_LV2)
        return new Lv2TrackProcessor();
    return new PluginTrackProcessor();
}
