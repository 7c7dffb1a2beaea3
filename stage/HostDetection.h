#pragma once
// Finds the application that hosts this process's tracks. A plug-in may run inside a bridge or a
// sandboxing helper process; its tracks still belong with the other tracks of the application
// that started the helper, so a known helper name sends the search to the parent.

#include "peers/OsProc.h"
#include "peers/PeerRecords.h"

#include <cstdint>
#include <string_view>

namespace lumerand::stage
{
/** Highest ancestor the search looks at (the great-grandparent). */
inline constexpr int kHostSearchLevels = 3;

/** Fragments of the names of bridge and plug-in helper processes, lower case. */
inline constexpr std::string_view kHelperNameFragments[] = {
    "auhostingservice", "ilbridge",   "bitwig plugin host", "bitwigpluginhost", "reaper_host",  "vstbridge",
    "jbridge",          "plugin host", "pluginhost",        "vst3bridge",       "audiopluginhost",
};

/** True when the first 63 characters of the name, lower-cased, contain a helper fragment. */
bool isHelperProcessName (std::string_view name) noexcept;

/** What the search needs to know about processes; the default lookups ask the system. */
struct ProcessLookup
{
    /** The name of a process into the buffer (empty when unknown). */
    peers::FunctionRef<void (int32_t pid, char (&name)[peers::osproc::kNameBytes])> name;
    /** The parent of a process; 1 or less when unknown or none. */
    peers::FunctionRef<int32_t (int32_t pid)> parent;
    /** The process responsible for a process; 0 or less when there is none. */
    peers::FunctionRef<int32_t (int32_t pid)> responsible;
};

/** The host of process `self`: itself unless its name is a helper's; then the first ancestor
    (at most three levels up) whose name is not, the great-grandparent without a name test. A
    parent that cannot be read, or is 1 or less, ends the search at the process reached, or at
    the process responsible for it when there is one. */
int32_t findHostPid (int32_t self, const ProcessLookup& lookup);

/** The same with the system's lookups. */
int32_t findHostPid (int32_t self);
} // namespace lumerand::stage
