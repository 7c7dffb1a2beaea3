#include "stage/ShownNames.h"

#include "text/Capitals.h"

#include <array>
#include <cstring>
#include <string>

namespace lumerand::stage
{
bool comesFirst (const peers::Uuid& a, const peers::Uuid& b)
{
    // The order of the model's list follows when each member came up, which the host decides
    // anew on every load; the uuids are saved with the session.
    std::array<uint8_t, 16> x {}, y {};
    a.toBytes (x.data());
    b.toBytes (y.data());
    return std::memcmp (x.data(), y.data(), x.size()) < 0;
}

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
    std::vector<std::string> captions;
    out.reserve (sources.size());
    captions.reserve (sources.size());
    for (const auto& s : sources)
    {
        out.push_back ({ shownName (s.name), 1, false, s.uuid });
        captions.push_back (text::upperCase (out.back().name.toRawUTF8()));
    }
    // A stage holds a few dozen tracks at most: comparing every pair costs nothing.
    for (size_t i = 0; i < out.size(); ++i)
        for (size_t j = 0; j < out.size(); ++j)
            if (j != i && captions[j] == captions[i])
            {
                out[i].clash = true;
                out[i].number += comesFirst (out[j].uuid, out[i].uuid) ? 1 : 0;
            }
    return out;
}

ShownName shownNameOf (const std::vector<Source>& sources, const peers::Uuid& uuid)
{
    for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i].uuid == uuid)
            return shownNames (sources)[i];
    return { shownName ({}), 0, false, uuid };
}
} // namespace lumerand::stage
