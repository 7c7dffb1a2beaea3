#pragma once

#include <juce_core/juce_core.h>

namespace ostrel::updates
{
/** True when `latest` names a newer version than `current`. Both are split at "." (empty parts
    between two dots count); a missing part counts as "0". Parts made only of the digits 0 to 9
    compare as whole numbers of any length, any other pair compares as text by code point; the
    first differing part decides. Empty texts are never newer. */
bool isNewerVersion (const juce::String& latest, const juce::String& current);

/** A short version-like text, as the service's answer and the settings file must hold: 1 to 32
    letters, digits and ". - + _", starting with a letter or digit. */
bool isVersionText (const juce::String& text);
} // namespace ostrel::updates
