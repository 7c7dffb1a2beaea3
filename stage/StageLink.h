#pragma once
// What a stage member and its editor's model need of the stage around them: the clocks they read,
// joining and leaving the process's stage, the merged list of peers and the road for commands.
// Tracks use the process's stage service (see StageMember's two-argument constructor); unit tests
// script a stage of their own, so the timing rules of following and adoption can be played
// through deterministically.

#include "peers/MergedPeers.h"

#include <cstdint>
#include <vector>

namespace lumerand::stage
{
struct StageMemberRecord;

class StageLink
{
public:
    virtual ~StageLink() = default;

    /** Milliseconds of the monotonic clock shared by every process of the machine. */
    virtual uint64_t uptimeMs() = 0;
    /** Wall-clock milliseconds since the Unix epoch. */
    virtual uint64_t wallClockMs() = 0;
    /** Starts publishing the member (its first state is already built). */
    virtual void join (StageMemberRecord& member) = 0;
    /** Stops publishing the member and forgets it; called from the member's destructor. */
    virtual void leave (StageMemberRecord& member) = 0;
    /** Replaces the vector's contents with every peer currently seen on the tables. */
    virtual void copyPeers (std::vector<peers::MergedPeer>& out) = 0;
    /** Hands a stamped command to the member carrying `target`. */
    virtual peers::PostResult post (const peers::Uuid& target, const peers::Command& command) = 0;
    /** The hosting application that the member's process belongs to. */
    virtual uint32_t hostPid() = 0;
    virtual uint64_t hostStartUs() = 0;
};
} // namespace lumerand::stage
