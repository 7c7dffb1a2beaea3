#pragma once
// A window's title where panels read it, asked of the display server by xprop.

#include <juce_core/juce_core.h>

namespace lumerand::test
{
/** The UTF-8 _NET_WM_NAME of the window with this id (decimal or hex), read as bytes so that no
    locale changes it; empty without one. */
inline juce::String utf8Title (const juce::String& window)
{
    juce::ChildProcess xprop;
    if (! xprop.start (juce::StringArray { "xprop", "-id", window, "-f", "_NET_WM_NAME", "8x", "_NET_WM_NAME" }))
        return {};
    const auto out = xprop.readAllProcessOutput();
    if (! out.contains ("UTF8_STRING") || ! out.contains ("="))
        return {};
    juce::MemoryBlock bytes;
    for (const auto& item : juce::StringArray::fromTokens (out.fromFirstOccurrenceOf ("=", false, false), ",", ""))
        if (const auto hex = item.trim(); hex.isNotEmpty())
        {
            const auto byte = (char) hex.getHexValue32();
            bytes.append (&byte, 1);
        }
    return juce::String::fromUTF8 ((const char*) bytes.getData(), (int) bytes.getSize());
}
} // namespace lumerand::test
