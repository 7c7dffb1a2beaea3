#pragma once
// The stage as a track sees it: the process's stage service and the machine's clocks.

#include "stage/StageLink.h"

namespace lumerand::stage
{
class StageService;

class ServiceLink final : public StageLink
{
public:
    /** A link to the given service, which must outlive it. */
    explicit ServiceLink (StageService& service) noexcept : stage (service) {}

    uint64_t uptimeMs() override;
    uint64_t wallClockMs() override;
    void join (StageMemberRecord& member) override;
    void leave (StageMemberRecord& member) override;
    void copyPeers (std::vector<peers::MergedPeer>& out) override;
    peers::PostResult post (const peers::Uuid& target, const peers::Command& command) override;
    uint32_t hostPid() override;
    uint64_t hostStartUs() override;

private:
    StageService& stage;
};
} // namespace lumerand::stage
