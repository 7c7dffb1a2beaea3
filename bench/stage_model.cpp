// The stage model's per-frame work and the collision drawer's analysis: rebuilding the source list
// from a stage of many tracks, and the masking pairs of a full stage.

#include "stage/StageMember.h"
#include "stage/StageModel.h"
#include "stage/StageService.h"
#include "tests/stage/FakeTrack.h"
#include "tests/stage/StageTestSupport.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace lumerand;
using lumerand::stage::StageModel;

namespace
{
/** One editor's track and `others` further members on a private in-process stage. */
struct Stage
{
    explicit Stage (int others)
    {
        member.stopTimer();
        for (int i = 0; i < others; ++i)
            peers.push_back (std::make_unique<stage::test::TestMember> (service, stage::test::testUuid (uint64_t (i + 1))));
        service.turn();
    }
    stage::test::PrivateSegmentName name;
    stage::StageService service { stage::test::privateOptions (name.name, false) };
    stage::test::FakeTrack track;
    stage::StageMember member { track, false, service };
    std::vector<std::unique_ptr<stage::test::TestMember>> peers;
};

void BM_Refresh (benchmark::State& state)
{
    Stage stage (int (state.range (0)));
    StageModel model (stage.member);
    for (auto _ : state)
    {
        model.refresh();
        benchmark::DoNotOptimize (model.sources.data());
    }
    state.counters["sources"] = double (model.sources.size());
}
BENCHMARK (BM_Refresh)->Arg (0)->Arg (16)->Arg (200)->ArgName ("others")->Unit (benchmark::kMicrosecond);

void BM_Collisions (benchmark::State& state)
{
    Stage stage (0);
    StageModel model (stage.member);
    model.sources.clear();
    for (int i = 0; i < state.range (0); ++i)
    {
        stage::Source s;
        s.uuid = stage::test::testUuid (uint64_t (i + 1));
        s.level = -20.0f;
        s.x = -1.0f + 2.0f * float (i % 8) / 7.0f;
        s.z = float (i / 8) / 8.0f;
        for (size_t k = 0; k < s.bands.size(); ++k)
            s.bands[k] = -30.0f - float ((k * 7 + size_t (i) * 3) % 40);
        model.sources.push_back (s);
    }
    for (auto _ : state)
    {
        auto found = model.collisions (0.25f);
        benchmark::DoNotOptimize (found.data());
    }
}
BENCHMARK (BM_Collisions)->Arg (16)->Arg (64)->ArgName ("sources")->Unit (benchmark::kMicrosecond);
} // namespace
