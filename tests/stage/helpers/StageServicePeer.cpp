// The other process of the cross-process stage tests.
//
//   stage_service_peer host
//       prints "host <pid>": the hosting application this process finds for itself.
//   stage_service_peer members <segment name> <count> <other pid> <other count>
//       joins the stage on that segment with <count> members, prints "ready <pid>" after its first
//       turn, then "seen <turns>" once <other count> members of <other pid> are in its view
//       (turns counted from its first registration), then leaves when a line or EOF arrives.

#include "stage/HostDetection.h"
#include "tests/stage/StageTestSupport.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

using namespace lumerand;
using namespace lumerand::stage::test;

namespace
{
int reportHost()
{
    std::printf ("host %d\n", stage::findHostPid (static_cast<int32_t> (::getpid())));
    std::fflush (stdout);
    // Stay alive until told, so both children of a test run side by side.
    std::string line;
    std::getline (std::cin, line);
    return 0;
}

int joinStage (const std::string& segment, int count, uint32_t otherPid, size_t otherCount)
{
    stage::StageService service (privateOptions (segment, true));
    std::vector<std::unique_ptr<TestMember>> members;
    for (int i = 0; i < count; ++i)
        members.push_back (std::make_unique<TestMember> (service, stage::randomStageId()));
    if (! service.segment().open)
    {
        std::printf ("error segment %s %d\n", service.segment().failedStep.c_str(), service.segment().errorNumber);
        return 2;
    }

    if (! waitUntil ([&] { return service.cycles() >= 1; }))
        return 3;
    std::printf ("ready %d\n", int (::getpid()));
    std::fflush (stdout);

    std::vector<peers::MergedPeer> view;
    uint64_t seenAt = 0;
    const bool seen = waitUntil ([&] {
        service.copyPeers (view);
        // Read after the copy: the view is from this turn or an earlier one.
        seenAt = service.cycles();
        return membersOf (view, otherPid) >= otherCount;
    });
    std::printf (seen ? "seen %llu\n" : "unseen %llu\n", static_cast<unsigned long long> (seenAt));
    std::fflush (stdout);

    std::string line;
    std::getline (std::cin, line);
    members.clear();
    return seen ? 0 : 4;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "host")
        return reportHost();
    if (mode == "members" && argc == 6)
        return joinStage (argv[2], std::atoi (argv[3]), static_cast<uint32_t> (std::atoll (argv[4])),
                          static_cast<size_t> (std::atoll (argv[5])));
    std::fprintf (stderr, "usage: %s host | members <segment> <count> <other pid> <other count>\n", argv[0]);
    return 1;
}
