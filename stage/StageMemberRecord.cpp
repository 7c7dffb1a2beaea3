/*
 * Gives each record the identity it keeps for life, a random token and a creation time, and
 * readies its lists before first use.
 */
#include "stage/StageMemberRecord.h"

#include "platform/Platform.h"

namespace lumerand::stage
{
namespace
{
    uint64_t randomToken() noexcept
    {
        uint64_t value = 0;
        platform::randomBytes (&value, sizeof (value));
        return value;
    }
} // namespace

StageMemberRecord::StageMemberRecord (MemberHost& owner, bool standalone)
    : host (owner),
      isStandalone (standalone),
      token (randomToken()),
      createdMs (static_cast<uint64_t> (platform::wallClockMs()))
{
    // Filling a list up to its reserved size then causes no reallocation.
    pendingCommands.reserve (kCommandCapacity);
    runningCommands.reserve (kCommandCapacity);
    openGestures.reserve (kGestureCapacity);
    glides.reserve (kGlideCapacity);
}
} // namespace lumerand::stage
