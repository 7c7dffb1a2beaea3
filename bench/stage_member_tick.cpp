// The stage member's work on the message thread when nothing changes: one tick (queue swap,
// refresh, stage following over the peer list), the refresh alone, and one parameter command.

#include "stage/StageMember.h"
#include "tests/stage/FakeTrack.h"
#include "tests/stage/ScriptedStage.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace lumerand;
using lumerand::stage::StageMember;
using lumerand::stage::test::FakeTrack;
using lumerand::stage::test::ScriptedStage;

namespace
{
struct Track
{
    explicit Track (ScriptedStage& stage) : member (host, false, stage) { member.stopTimer(); }
    FakeTrack host;
    StageMember member;
};

/** `count` tracks on one stage, settled: past their one-time steps and their first stamps. */
struct Stage
{
    explicit Stage (int count)
    {
        for (int i = 0; i < count; ++i)
            tracks.push_back (std::make_unique<Track> (stage));
        stage.runUntil (1500);
    }
    ScriptedStage stage;
    std::vector<std::unique_ptr<Track>> tracks;
};

void BM_QuietTick (benchmark::State& state)
{
    Stage s (static_cast<int> (state.range (0)));
    auto& m = s.tracks.front()->member;
    for (auto _ : state)
    {
        s.stage.now += StageMember::kTickMs;
        m.timerCallback();
    }
    state.counters["peers"] = static_cast<double> (state.range (0) - 1);
}
BENCHMARK (BM_QuietTick)->Arg (1)->Arg (16)->Arg (64)->ArgName ("tracks")->Unit (benchmark::kMicrosecond);

void BM_Refresh (benchmark::State& state)
{
    Stage s (1);
    auto& m = s.tracks.front()->member;
    for (auto _ : state)
        m.refreshState();
}
BENCHMARK (BM_Refresh)->Unit (benchmark::kMicrosecond);

void BM_SetParamCommand (benchmark::State& state)
{
    Stage s (1);
    auto& m = s.tracks.front()->member;
    peers::Command c {};
    c.opcode = peers::CommandOp::setParam;
    c.key = params::stageKeyOf ("x");
    float v = 0.0f;
    for (auto _ : state)
    {
        v = v > 0.9f ? 0.0f : v + 0.01f;
        c.value = v;
        m.apply (c);
    }
}
BENCHMARK (BM_SetParamCommand)->Unit (benchmark::kMicrosecond);
} // namespace
