// The stage model's per-frame work and the collision drawer's: rebuilding the source list from a
// stage of many tracks, the masking pairs of a full stage, the drawer's working pass folded and
// open (with its suggested moves), and a paint of the open drawer whose composite is unchanged.

#include "stage/StageMember.h"
#include "stage/StageModel.h"
#include "stage/StageService.h"
#include "tests/stage/FakeTrack.h"
#include "tests/stage/StageTestSupport.h"
#include "ui/editor/CollisionDrawer.h"
#include "ui/editor/EditorLayout.h"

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

/** A crowded stage: tracks in an 8 x 8 grid, neighbours two by two sharing one of five spectra,
    so that many pairs mask each other and the drawer has four rows to find moves for. */
void crowd (StageModel& model, int count)
{
    model.sources.clear();
    for (int i = 0; i < count; ++i)
    {
        stage::Source s;
        s.uuid = stage::test::testUuid (uint64_t (i + 1));
        s.name = "Track " + juce::String (i + 1);
        s.role = i % 3 == 0 ? "keys" : "other";
        s.level = -20.0f - float (i % 4);
        const int spot = i / 2;
        s.x = -0.9f + 1.8f * float (spot % 8) / 7.0f + (i % 2 == 0 ? 0.0f : 0.05f);
        s.z = 0.1f + 0.8f * float (spot / 8) / 7.0f;
        s.width = 0.0f;
        for (size_t k = 0; k < s.bands.size(); ++k)
            s.bands[k] = -30.0f - float ((k * 7 + size_t (spot % 5) * 11) % 30);
        model.sources.push_back (s);
    }
}

/** The drawer's working pass (the one call in six that analyses), folded or open. */
void drawerPass (benchmark::State& state, bool open)
{
    Stage stage (0);
    StageModel model (stage.member);
    crowd (model, int (state.range (0)));
    ui::CollisionDrawer drawer (model);
    drawer.open = open;
    for (auto _ : state)
    {
        drawer.refreshCount = 0;
        drawer.refresh();
        benchmark::DoNotOptimize (drawer.rows.data());
    }
    int moves = 0;
    for (const auto& r : drawer.rows)
        moves += r.hasMove ? 1 : 0;
    state.counters["collisions"] = double (drawer.collisionCount);
    state.counters["rows"] = double (drawer.rows.size());
    state.counters["moves"] = double (moves);
}

void BM_DrawerAnalysis (benchmark::State& state) { drawerPass (state, false); }
BENCHMARK (BM_DrawerAnalysis)->Arg (16)->Arg (64)->ArgName ("sources")->Unit (benchmark::kMicrosecond);

void BM_DrawerOpenWithMoves (benchmark::State& state) { drawerPass (state, true); }
BENCHMARK (BM_DrawerOpenWithMoves)->Arg (16)->Arg (64)->ArgName ("sources")->Unit (benchmark::kMicrosecond);

/** A paint of the open drawer at 1440 wide after its composite was made: the composite and
    the texts, nothing rebuilt. Into a translucent picture, and into an opaque one as an opaque
    window's backing picture on Linux is. */
void BM_DrawerPaintUnchanged (benchmark::State& state)
{
    Stage stage (0);
    StageModel model (stage.member);
    crowd (model, 64);
    juce::Component window;
    window.setSize (1440, 900);
    ui::CollisionDrawer drawer (model);
    window.addAndMakeVisible (drawer);
    drawer.open = true;
    drawer.setBounds (ui::editor::layOutWindow (1440, 900, true).drawer);
    drawer.refresh();
    const bool opaqueTarget = state.range (0) != 0;
    juce::Image target (opaqueTarget ? juce::Image::RGB : juce::Image::ARGB, drawer.getWidth(), drawer.getHeight(), true);
    juce::Graphics g (target);
    drawer.paint (g); // makes the scaled art and the composite
    for (auto _ : state)
        drawer.paint (g);
    state.counters["rows"] = double (drawer.rows.size());
    state.SetLabel (opaqueTarget ? "RGB target" : "ARGB target");
}
BENCHMARK (BM_DrawerPaintUnchanged)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

/** The floor under that paint: one blend of a translucent picture of the open drawer's size. */
void BM_DrawerSizedBlend (benchmark::State& state)
{
    const auto bounds = ui::editor::layOutWindow (1440, 900, true).drawer;
    juce::Image picture (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
    juce::Graphics (picture).fillAll (juce::Colour (0xc0202430));
    juce::Image target (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
    juce::Graphics g (target);
    for (auto _ : state)
        g.drawImageAt (picture, 0, 0);
}
BENCHMARK (BM_DrawerSizedBlend)->Unit (benchmark::kMicrosecond);
} // namespace
