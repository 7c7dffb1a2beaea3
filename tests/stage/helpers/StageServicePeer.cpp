// The other process of the cross-process stage tests.
//
//   stage_service_peer host
//       prints "host <pid>": the hosting application this process finds for itself.
//   stage_service_peer members <segment name> <count> <other pid> <other count>
//       joins the stage on that segment with <count> members, prints "ready <pid>" after its first
//       turn, then "seen <turns>" once <other count> members of <other pid> are in its view
//       (turns counted from its first registration), then leaves when a line or EOF arrives.
//   stage_service_peer meet <segment name> <fallback file> <count> <other count>
//       joins the stage on that object and fallback file with <count> members (its own thread
//       turning), prints "ready <pid> <label>" after its first turn, then "seen <label>" once
//       <other count> members of other processes are in its view, then leaves when a line or EOF
//       arrives. <label> is how it holds the shared stage: posix-shm or file-map, "+file" when the
//       object is open beside the file.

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
std::string labelOf (const stage::StageService& service)
{
    const auto record = service.segment();
    return record.label + (record.objectOpen && record.fallbackUsed ? "+file" : "");
}

int meet (const std::string& segment, const std::string& fallback, int count, size_t otherCount)
{
    auto options = privateOptions (segment, true);
    options.fallbackPath = fallback;
    stage::StageService service (options);
    std::vector<std::unique_ptr<TestMember>> members;
    for (int i = 0; i < count; ++i)
        members.push_back (std::make_unique<TestMember> (service, stage::randomStageId()));
    if (! waitUntil ([&] { return service.cycles() >= 1; }))
        return 3;
    std::printf ("ready %d %s\n", int (::getpid()), labelOf (service).c_str());
    std::fflush (stdout);

    std::vector<peers::MergedPeer> view;
    const auto self = static_cast<uint32_t> (::getpid());
    const bool seen = waitUntil ([&] {
        service.copyPeers (view);
        size_t others = 0;
        for (const auto& p : view)
            others += p.state.pid != self && p.verdict == peers::Verdict::current ? 1 : 0;
        return others >= otherCount;
    });
    std::printf ("%s %s\n", seen ? "seen" : "unseen", labelOf (service).c_str());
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
    if (mode == "meet" && argc == 6)
        return meet (argv[2], argv[3], std::atoi (argv[4]), static_cast<size_t> (std::atoll (argv[5])));
    std::fprintf (stderr, "usage: %s host | members <segment> <count> <other pid> <other count>"
                          " | meet <segment> <fallback file> <count> <other count>\n", argv[0]);
    return 1;
}
