#pragma once

#include <juce_core/juce_core.h>

namespace lumerand::ui::art
{
/** The embedded bytes of the art file named `fileName` (matched exactly, case-sensitively,
    against the names the art was built from). Sets `size` to the byte count; returns null
    with size 0 when no embedded file has that name. Safe from any thread. */
const char* resourceFor (const juce::String& fileName, int& size);
} // namespace lumerand::ui::art
