#pragma once
// Process facts the peer tables need about other processes: whether a pid still names the
// process that claimed a slot, and what a process is called.

#include "peers/PeerRecords.h"

#include <cstddef>
#include <cstdint>

namespace lumerand::peers::osproc
{
/** Bytes of a process name buffer (at most 63 characters and a NUL). */
inline constexpr size_t kNameBytes = 64;

/** Writes the name of a process (NUL-terminated, at most 63 bytes) into buffer; an empty text
    when it cannot be read. Returns the length written. */
size_t name (int32_t pid, char (&buffer)[kNameBytes]) noexcept;

/** Whether pid still names a running process. With a non-zero expected start time, a process
    whose start time differs is reported `reused`: the pid was handed to someone else. Never
    allocates; one signal-0 probe and one read of the kernel's process record. */
PidStatus probe (int32_t pid, uint64_t expectedStartUs) noexcept;

/** The process responsible for pid, or a value <= 0 when there is none. */
int32_t responsiblePid (int32_t pid) noexcept;
} // namespace lumerand::peers::osproc
