#include "player/PlayerInstance.h"

namespace lumerand::player
{
std::unique_ptr<LumerandAudioProcessor> makeInstance()
{
    // The framework hands the wrapper type to the next processor built on this thread; it is put
    // back however the construction ends, so no later processor is taken for a player's.
    struct NextWrapper
    {
        NextWrapper() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone); }
        ~NextWrapper() { juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined); }
    } const next;
    return std::make_unique<LumerandAudioProcessor>();
}
} // namespace lumerand::player
