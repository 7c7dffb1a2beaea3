// Costs of the peer table operations on the paths that run often: a post and its poll (the
// editor's message thread and the service), a publish per member and cycle, a snapshot of a
// full table, and a claim with its release.

#include "peers/TableBus.h"

#include <benchmark/benchmark.h>

#include <memory>

#include <unistd.h>

using namespace lumerand::peers;

namespace
{
struct Table
{
    std::unique_ptr<TableStorage> storage = std::make_unique<TableStorage>();
    TableBus bus;

    explicit Table (bool shared)
    {
        writeTableHeader (storage->header, kSlotCount, 1, uint32_t (::getpid()));
        bus.bind (storage.get(), kSlotCount, shared);
    }
    SlotHandle claim (uint64_t n)
    {
        PeerState s {};
        s.pid = uint32_t (::getpid());
        s.token = n;
        s.uuid.words[0] = n;
        s.uuid.words[1] = ~n;
        sealState (s);
        ClaimInfo info;
        info.uuid = s.uuid;
        info.pid = s.pid;
        info.token = s.token;
        info.ownerStartUs = bus.ownStartUs();
        return bus.claim (info, s);
    }
};

void BM_PostThenPoll (benchmark::State& state)
{
    Table t (state.range (0) != 0);
    const auto h = t.claim (7);
    Uuid target;
    target.words[0] = 7;
    target.words[1] = ~uint64_t { 7 };
    Command c {};
    c.opcode = CommandOp::setParam;
    InboxCursor cursor;
    uint32_t got = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (t.bus.post (target, c));
        t.bus.poll (h, cursor, [&] (const Command& cmd) { got += cmd.key + 1; });
    }
    benchmark::DoNotOptimize (got);
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_PostThenPoll)->Arg (0)->Arg (1);

void BM_PublishAndHeartbeat (benchmark::State& state)
{
    Table t (true);
    const auto h = t.claim (3);
    PeerState s {};
    s.uuid.words[0] = 3;
    s.uuid.words[1] = ~uint64_t { 3 };
    for (auto _ : state)
    {
        ++s.refreshSerial;
        sealState (s);
        benchmark::DoNotOptimize (t.bus.publish (h, s));
        benchmark::DoNotOptimize (t.bus.heartbeat (h, TableBus::nowMs()));
    }
}
BENCHMARK (BM_PublishAndHeartbeat);

void BM_SnapshotFullTable (benchmark::State& state)
{
    Table t (state.range (0) != 0);
    for (uint64_t n = 1; n <= kSlotCount; ++n)
        t.claim (n);
    uint64_t sum = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (t.bus.snapshot ([&] (const PeerRecord& r) { sum += r.slot; }, { false, true }));
    benchmark::DoNotOptimize (sum);
    state.SetItemsProcessed (state.iterations() * kSlotCount);
}
BENCHMARK (BM_SnapshotFullTable)->Arg (0)->Arg (1);

void BM_ClaimRelease (benchmark::State& state)
{
    Table t (true);
    for (uint64_t n = 1; n < kSlotCount; ++n) // the free slot is the last one: the worst scan
        t.claim (n);
    for (auto _ : state)
        t.bus.release (t.claim (1000));
}
BENCHMARK (BM_ClaimRelease);
} // namespace

BENCHMARK_MAIN();
