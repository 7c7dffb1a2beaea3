// The stage view's work on the message thread: one cue probe of its private room engine (a reset
// and one 64-sample block), the re-probing of a full stage after a room change, and the tick of
// a still stage of 64 sources, which runs on every display refresh (at most every 12.5 ms,
// together with the light pass and the paint). The view shows the test room at 1440 x 900; the
// stage is a private in-process one, one own track and 63 published members.

#include "stage/StageService.h"
#include "tests/stage/FakeTrack.h"
#include "tests/stage/StageTestSupport.h"
#include "tests/stageview/RendererFixture.h"
#include "ui/stage/CueSolver.h"
#include "ui/stage/StageView.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace lumerand;

namespace
{
constexpr int kOthers = 63;

/** One editor's track and 63 further members spread across the front of a private stage. */
struct Stage
{
    Stage()
    {
        member.stopTimer();
        for (int i = 0; i < kOthers; ++i)
        {
            const auto uuid = stage::test::testUuid (uint64_t (i + 1));
            peers.push_back (std::make_unique<stage::test::TestMember> (service, uuid));
            peers.back()->publish (uuid, {}, 1, -1.0f + 2.0f * float (i) / float (kOthers - 1));
        }
        service.turn();
    }
    peers::Uuid own()
    {
        std::lock_guard lock (member.mutex);
        return member.published.uuid;
    }
    stage::test::PrivateSegmentName name;
    stage::StageService service { stage::test::privateOptions (name.name, false) };
    stage::test::FakeTrack track;
    stage::StageMember member { track, false, service };
    std::vector<std::unique_ptr<stage::test::TestMember>> peers;
};

/** A view of the stage with its first picture swapped in and every light settled. */
struct ViewOfStage
{
    ViewOfStage()
    {
        view.rowWorkers = 0;
        view.scale = 1.0f;
        view.setAssets (test::fixtureRoom(), ui::StageStyle::forRoom (nullptr));
        view.setBounds (0, 0, 1440, 900);
        for (int i = 0; i < 600 && ! (view.currentRenderer->image.isValid() && view.pendingRenderer == nullptr); ++i)
        {
            frame();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        for (int i = 0; i < 120; ++i)
            frame();
    }
    void frame() { view.tick (now += 1.0 / 80.0); }

    Stage stage;
    stage::StageModel model { stage.member };
    ui::StageView view { model, stage.own() };
    double now = 0.0;
};

void BM_Probe (benchmark::State& state)
{
    ui::CueSolver solver;
    stage::Source source;
    const ui::ProbeRoom room;
    float z = 0.1f;
    for (auto _ : state)
    {
        z = z > 0.9f ? 0.1f : z + 0.01f;
        benchmark::DoNotOptimize (solver.probe (source, 0.3f, z, false, room).distance);
    }
}
BENCHMARK (BM_Probe)->Unit (benchmark::kMicrosecond);

void BM_ReprobeAfterRoomChange (benchmark::State& state)
{
    ViewOfStage v;
    for (auto _ : state)
    {
        v.view.roomModelValid = false; // as a new room value does
        v.frame();
    }
    state.counters["sources"] = double (v.view.entries.size());
}
BENCHMARK (BM_ReprobeAfterRoomChange)->Unit (benchmark::kMillisecond);

void BM_TickStillStage (benchmark::State& state)
{
    ViewOfStage v;
    for (auto _ : state)
        v.frame();
    state.counters["sources"] = double (v.view.entries.size());
}
BENCHMARK (BM_TickStillStage)->Unit (benchmark::kMicrosecond);
} // namespace
