/*
 * Climbs from a process through its ancestors while their names match a helper fragment, and
 * returns the pid where the climb stops. The search sees processes only through the lookups it is
 * given; the one-argument overload supplies the system's.
 */
#include "stage/HostDetection.h"

#include "platform/Platform.h"

#include <algorithm>

namespace lumerand::stage
{
namespace
{
    constexpr size_t kNameCharacters = peers::osproc::kNameBytes - 1;

    char lowerAscii (char c) noexcept { return c >= 'A' && c <= 'Z' ? char (c - 'A' + 'a') : c; }

    bool containsFragment (std::string_view lowered) noexcept
    {
        for (const auto fragment : kHelperNameFragments)
            if (lowered.find (fragment) != std::string_view::npos)
                return true;
        return false;
    }
} // namespace

bool isHelperProcessName (std::string_view name) noexcept
{
    char lowered[kNameCharacters];
    const auto n = std::min (name.size(), kNameCharacters);
    for (size_t i = 0; i < n; ++i)
        lowered[i] = lowerAscii (name[i]);
    return containsFragment ({ lowered, n });
}

int32_t findHostPid (int32_t self, const ProcessLookup& lookup)
{
    char name[peers::osproc::kNameBytes] {};
    auto isHelper = [&] (int32_t pid) {
        // Emptied first because the buffer is reused: a lookup that writes nothing must not leave
        // the previous process's name to be matched.
        name[0] = '\0';
        lookup.name (pid, name);
        // The conversion to string_view reads up to a zero byte, so one is forced at the end.
        name[kNameCharacters] = '\0';
        return isHelperProcessName (name);
    };

    if (! isHelper (self))
        return self;

    int32_t reached = self;
    for (int level = 1; level <= kHostSearchLevels; ++level)
    {
        const auto parent = lookup.parent (reached);
        if (parent <= 1)
        {
            const auto responsible = lookup.responsible (reached);
            return responsible > 0 ? responsible : reached;
        }
        reached = parent;
        // With helpers 900, 800 and 700 in a chain below 600, level 3 returns 600 without asking
        // its name.
        if (level == kHostSearchLevels || ! isHelper (reached))
            return reached;
    }
    return reached;
}

int32_t findHostPid (int32_t self)
{
    auto name = [] (int32_t pid, char (&buffer)[peers::osproc::kNameBytes]) { peers::osproc::name (pid, buffer); };
    auto parent = [] (int32_t pid) { return static_cast<int32_t> (platform::parentPid (static_cast<pid_t> (pid))); };
    auto responsible = [] (int32_t pid) { return peers::osproc::responsiblePid (pid); };
    // The lambdas are named locals, so they outlive the search that calls them.
    return findHostPid (self, ProcessLookup { name, parent, responsible });
}
} // namespace lumerand::stage
