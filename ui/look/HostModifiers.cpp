/*
 * Chooses the knobs' modifier keys from the detected plug-in host and hands callers one shared
 * pair.
 */
#include "ui/look/HostModifiers.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tessel8::ui
{
const HostModifiers& hostModifiers()
{
    // The lambda runs on the first call only; threads arriving meanwhile wait for it.
    static const HostModifiers modifiers = []
    {
        if (juce::PluginHostType().isProTools())
            return HostModifiers { juce::ModifierKeys (juce::ModifierKeys::commandModifier),
                                   juce::ModifierKeys (juce::ModifierKeys::altModifier) };

        // Order is fine, then reset; swapped, they would still compile.
        return HostModifiers { juce::ModifierKeys (juce::ModifierKeys::shiftModifier),
                               juce::ModifierKeys (juce::ModifierKeys::commandModifier) };
    }();
    return modifiers;
}
} // namespace tessel8::ui
