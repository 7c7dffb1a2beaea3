/*
 * Forwards a track's membership, peer, command and host calls unchanged to the stage service it
 * was given, and answers the clock calls from the platform.
 */
#include "stage/ServiceLink.h"

#include "platform/Platform.h"
#include "stage/StageService.h"

namespace lumerand::stage
{
// Neither clock touches the service; the casts only match the unsigned type that StageLink
// declares.
uint64_t ServiceLink::uptimeMs() { return static_cast<uint64_t> (platform::uptimeMs()); }
uint64_t ServiceLink::wallClockMs() { return static_cast<uint64_t> (platform::wallClockMs()); }
void ServiceLink::join (StageMemberRecord& member) { stage.registerMember (member); }
void ServiceLink::leave (StageMemberRecord& member) { stage.deregisterMember (member); }
void ServiceLink::copyPeers (std::vector<peers::MergedPeer>& out) { stage.copyPeers (out); }
peers::PostResult ServiceLink::post (const peers::Uuid& target, const peers::Command& command)
{
    return stage.post (target, command);
}
uint32_t ServiceLink::hostPid() { return stage.hostPid(); }
uint64_t ServiceLink::hostStartUs() { return stage.hostStartUs(); }
} // namespace lumerand::stage
