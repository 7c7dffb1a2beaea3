#include "stage/ShownNames.h"

namespace lumerand::stage
{
juce::String ShownName::tag (bool always) const
{
    return clash || always ? " #" + juce::String (number) : juce::String();
}

juce::String shownName (const juce::String& published)
{
    const auto trimmed = published.trimEnd();
    return trimmed.isEmpty() ? juce::String ("Track") : trimmed;
}

std::vector<ShownName> shownNames (const std::vector<Source>& sources)
{
    std::vector<ShownName> out;
    out.reserve (sources.size());
    for (const auto& s : sources)
        out.push_back ({ shownName (s.name), (int) out.size() + 1, false });
    // A stage holds a few dozen tracks at most: comparing every pair costs nothing.
    for (size_t i = 0; i < out.size(); ++i)
        for (size_t j = i + 1; j < out.size(); ++j)
            if (out[i].name.equalsIgnoreCase (out[j].name))
                out[i].clash = out[j].clash = true;
    return out;
}

ShownName shownNameOf (const std::vector<Source>& sources, const peers::Uuid& uuid)
{
    for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i].uuid == uuid)
            return shownNames (sources)[i];
    return { shownName ({}), 0, false };
}
} // namespace lumerand::stage
