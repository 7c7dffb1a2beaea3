#include "peers/OsProc.h"

#include "platform/Platform.h"

namespace lumerand::peers::osproc
{
namespace plat = lumerand::platform;

size_t name (int32_t pid, char (&buffer)[kNameBytes]) noexcept
{
    buffer[0] = '\0';
    if (pid <= 0)
        return 0;
    return plat::processName (static_cast<pid_t> (pid), buffer, kNameBytes);
}

PidStatus probe (int32_t pid, uint64_t expectedStartUs) noexcept
{
    if (pid <= 0)
        return PidStatus::gone;

    const auto live = plat::liveness (static_cast<pid_t> (pid));
    if (live == plat::Liveness::gone)
        return PidStatus::gone;

    plat::ProcessRecord record;
    const auto status = plat::readProcessRecord (static_cast<pid_t> (pid), record);
    if (status == plat::RecordStatus::gone)
        return PidStatus::gone;
    // A process that answers the signal but whose record cannot be read is taken as alive (ours)
    // or unknown (another user's); without a start time there is nothing to compare.
    if (status == plat::RecordStatus::unreadable)
        return live == plat::Liveness::alive ? PidStatus::alive : PidStatus::unknown;

    const bool zombie = record.state == 'Z' || record.state == 'X';
    const auto base = zombie ? PidStatus::zombie
                             : (live == plat::Liveness::alive ? PidStatus::alive : PidStatus::unknown);
    if (expectedStartUs != 0 && record.startMicros != expectedStartUs)
        return PidStatus::reused;
    return base;
}

int32_t responsiblePid (int32_t pid) noexcept
{
    return pid <= 0 ? -1 : static_cast<int32_t> (plat::responsibleProcess (static_cast<pid_t> (pid)));
}
} // namespace lumerand::peers::osproc
