#pragma once
// Which files of a folder the player hands to the session as stems.
#include <juce_core/juce_core.h>

namespace lumerand::standalone
{
/** True for a name ending in ".wav", ".aif", ".aiff" or ".flac", in any case. */
bool hasStemExtension (const juce::File& file);

/** The files directly inside `folder` (hidden ones included, sub-folders not entered) with a stem
    extension, sorted by full path ignoring case. */
juce::Array<juce::File> stemFilesIn (const juce::File& folder);
} // namespace lumerand::standalone
