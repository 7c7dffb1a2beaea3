// Costs of the stage plumbing: the audio thread's capture, the service's page copy, the per-cycle
// merge of two full tables and the attach to an existing shared segment.

#include "peers/CaptureRing.h"
#include "peers/MergedPeers.h"
#include "peers/ShmSegment.h"
#include "peers/TableBus.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace lumerand::peers;

namespace
{
// Times one pushBlock of n stereo frames with no reader taking pages meanwhile, so the figure
// holds no contention.
void BM_CapturePushBlock (benchmark::State& state)
{
    auto ring = std::make_unique<CaptureRing>();
    ring->prepare (48000.0);
    const int n = static_cast<int> (state.range (0));
    std::vector<float> left (size_t (n), 0.25f), right (size_t (n), -0.125f);
    for (auto _ : state)
    {
        ring->pushBlock (left.data(), right.data(), n);
        // Makes the compiler assume the written memory is read, so the ring's stores cannot be
        // dropped as dead.
        benchmark::ClobberMemory();
    }
    // Counts frames, not samples: with n = 512 each iteration adds 512 items although 1024 floats
    // go in.
    state.SetItemsProcessed (state.iterations() * n);
}
BENCHMARK (BM_CapturePushBlock)->Arg (64)->Arg (512);

void BM_CaptureCopyReadyPage (benchmark::State& state)
{
    auto ring = std::make_unique<CaptureRing>();
    ring->prepare (48000.0);
    std::vector<float> input (2 * CaptureRing::kPageSize, 0.5f);
    // Filled once before timing, with two pages of a single channel (the right pointer is null);
    // no audio arrives during the loop.
    ring->pushBlock (input.data(), nullptr, int (input.size()));
    std::vector<float> page (CaptureRing::kPageSize);
    uint32_t seq = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (ring->copyReadyPage (page.data(), seq));
}
BENCHMARK (BM_CaptureCopyReadyPage);

/** A table in private memory with every slot claimed by a member of this process. */
struct FullTable
{
    // Declared before bus, so it is destroyed after it: bus is bound to this raw pointer.
    std::unique_ptr<TableStorage> storage = std::make_unique<TableStorage>();
    TableBus bus;

    explicit FullTable (uint64_t tokenBase)
    {
        writeTableHeader (storage->header, kSlotCount, 1, uint32_t (::getpid()));
        bus.bind (storage.get(), kSlotCount, false);
        for (uint32_t i = 0; i < kSlotCount; ++i)
        {
            PeerState s {};
            s.pid = uint32_t (::getpid());
            s.token = tokenBase + i;
            // The identity follows the token, so two tables with overlapping token ranges hold the
            // same members.
            s.uuid.words[0] = tokenBase + i;
            sealState (s);
            ClaimInfo info;
            info.uuid = s.uuid;
            info.pid = s.pid;
            info.token = s.token;
            bus.claim (info, s);
        }
    }
};

void BM_MergeTwoFullTables (benchmark::State& state)
{
    // With 8 slots, say, the tables would hold 1000 to 1007 and 1004 to 1011: four members in
    // common, twelve distinct.
    FullTable local (1000), shared (1000 + kSlotCount / 2); // half the members are on both tables
    auto view = MergedPeers::create();
    for (auto _ : state)
    {
        view->collect (&local.bus, &shared.bus, nullptr, 0, 0);
        benchmark::DoNotOptimize (view->count);
    }
    state.counters["entries"] = view->count;
}
BENCHMARK (BM_MergeTwoFullTables)->Unit (benchmark::kMicrosecond);

void BM_SegmentAttach (benchmark::State& state)
{
    const std::string name = "/lumerand-bench." + std::to_string (::getpid());
    // Stays open for the whole loop, so each timed open finds the segment already there.
    ShmSegment creator;
    if (! creator.open (name, Backing::posixShm, OpenOptions {}))
    {
        state.SkipWithError ("cannot create the segment");
        return;
    }
    for (auto _ : state)
    {
        // Scoped to the iteration, so the time includes its destruction as well as the attach.
        ShmSegment segment;
        benchmark::DoNotOptimize (segment.open (name, Backing::posixShm, OpenOptions {}));
    }
    ::shm_unlink (name.c_str());
}
BENCHMARK (BM_SegmentAttach)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
