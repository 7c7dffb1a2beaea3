// One turn of the stage service with 64 members of one process on both tables: publishing,
// polling, merging and the stage facts, with and without a new capture page for every member.

#include "stage/StageService.h"
#include "tests/stage/StageTestSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace lumerand;
using namespace lumerand::stage::test;

namespace
{
constexpr int kMembers = 64;

struct Stage
{
    PrivateSegmentName name;
    stage::StageService service { privateOptions (name.name, false) };
    std::vector<std::unique_ptr<TestMember>> members;

    Stage()
    {
        std::vector<float> input (2 * 2 * 1024, 0.1f);
        for (int i = 0; i < kMembers; ++i)
        {
            members.push_back (std::make_unique<TestMember> (service, testUuid (uint64_t (1000 + i))));
            auto& ring = members.back()->record.capture;
            ring.prepare (48000.0);
            ring.pushBlock (input.data(), nullptr, int (input.size()));
        }
        service.turn();
    }
};

void BM_TurnOf64Members (benchmark::State& state)
{
    Stage stage;
    const bool newPages = state.range (0) != 0;
    for (auto _ : state)
    {
        if (newPages)
            for (auto& m : stage.members)
                m->record.analysedSeq = 0;   // every page counts as unseen: 64 transforms per turn
        stage.service.turn();
    }
    state.counters["members"] = kMembers;
    state.counters["shared"] = stage.service.segment().open ? 1 : 0;
}
BENCHMARK (BM_TurnOf64Members)->Arg (0)->Arg (1)->ArgName ("newPages")->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
