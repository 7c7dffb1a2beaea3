#include "stage/ShownNames.h"

#include <array>
#include <cstring>

namespace lumerand::stage
{
namespace
{
/** The order of the uuids' texts: the one order of the tracks that every editor of the stage sees
    and that a session keeps from run to run (the order of the list follows when each member came
    up, which the host decides anew on every load). */
bool before (const peers::Uuid& a, const peers::Uuid& b)
{
    std::array<uint8_t, 16> x {}, y {};
    a.toBytes (x.data());
    b.toBytes (y.data());
    return std::memcmp (x.data(), y.data(), x.size()) < 0;
}

int numberOf (const std::vector<Source>& sources, const peers::Uuid& uuid)
{
    int n = 1;
    for (const auto& s : sources)
        if (before (s.uuid, uuid))
            ++n;
    return n;
}
} // namespace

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
        out.push_back ({ shownName (s.name), numberOf (sources, s.uuid), false });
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
