#include "processor/StateDocument.h"

namespace lumerand::state
{
// Defined once so every unit that includes the declaration shares the same object.
const juce::Colour Document::kNoColour { kNoColourArgb };

int roleIndex (const juce::String& key) noexcept
{
    for (std::size_t i = 0; i < roles.size(); ++i)
        if (key == roles[i].key)
            return static_cast<int> (i);
    return -1;
}

juce::Uuid uuidOr (const juce::String& text, const juce::Uuid& fallback)
{
    if (text.isEmpty())
        return fallback;

    const juce::Uuid parsed (text);
    if (! parsed.isNull())
        return parsed;

    // Only the written form of the zero uuid means "none"; any other text that reads as zero is
    // damage, and the caller's fallback is the safer answer.
    return text == juce::Uuid::null().toString() ? parsed : fallback;
}
} // namespace lumerand::state
