#include "stage/ServiceLink.h"

#include "platform/Platform.h"
#include "stage/StageMember.h"
#include "stage/StageService.h"

namespace lumerand::stage
{
uint64_t ServiceLink::uptimeMs() { return static_cast<uint64_t> (platform::uptimeMs()); }
uint64_t ServiceLink::wallClockMs() { return static_cast<uint64_t> (platform::wallClockMs()); }
void ServiceLink::join (StageMember& member) { stage.registerMember (member); }
void ServiceLink::leave (StageMember& member) { stage.deregisterMember (member); }
void ServiceLink::copyPeers (std::vector<peers::MergedPeer>& out) { stage.copyPeers (out); }
uint32_t ServiceLink::hostPid() { return stage.hostPid(); }
uint64_t ServiceLink::hostStartUs() { return stage.hostStartUs(); }
} // namespace lumerand::stage
