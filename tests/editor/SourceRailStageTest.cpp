// The rail's monitor keys on real track processors of this process: the commands reach the
// tracks' "monitor" parameters through the stage, the keys read the published states back, and
// binding another track lets every muted track go.

#include "stage/StageService.h"
#include "tests/stage/ProcessorTrack.h"
#include "tests/support/MessagePump.h"
#include "ui/editor/SourceRail.h"

#include <gtest/gtest.h>

#include <array>

using namespace lumerand;

namespace
{
using lumerand::stage::test::lists;
using lumerand::stage::test::Track;

int monitorOf (Track& t)
{
    return (int) t.raw ("monitor");
}

/** Runs the message loop (the members' timers) until the condition holds, within the patience. */
template <typename Condition>
bool settle (Condition condition)
{
    return lumerand::test::pumpMessages (lumerand::test::kPatience, condition);
}
} // namespace

TEST (SourceRailOnTheStage, SoloReachesTheTracksAndBindingAnotherLetsThemGo)
{
    std::array<Track, 3> tracks;
    stage::StageModel model (tracks[0].processor.stageMember());
    ASSERT_TRUE (settle ([&] { return lists (model, { &tracks[0], &tracks[1], &tracks[2] }); }));
    ui::SourceRail rail (model, {});
    rail.setSize (392, 696);
    rail.bind (tracks[0].uuid());

    rail.soloKey.onClick();
    ASSERT_TRUE (settle ([&] { return monitorOf (tracks[0]) == 0 && monitorOf (tracks[1]) == 4 && monitorOf (tracks[2]) == 4; }));
    // Once the tracks have republished, the key is lit from their states, not from the click.
    ASSERT_TRUE (settle ([&] {
        model.refresh();
        return std::count_if (model.sources.begin(), model.sources.end(), [] (const auto& s) { return s.monitor; }) == 2;
    }));
    rail.soloKey.setToggleState (false, juce::dontSendNotification);
    rail.monitorHoldUntil = 0;
    rail.refresh();
    EXPECT_TRUE (rail.soloKey.getToggleState());

    rail.bind (tracks[1].uuid());
    EXPECT_TRUE (settle ([&] { return monitorOf (tracks[0]) == 0 && monitorOf (tracks[1]) == 0 && monitorOf (tracks[2]) == 0; }));
    ASSERT_TRUE (settle ([&] {
        model.refresh();
        return std::none_of (model.sources.begin(), model.sources.end(), [] (const auto& s) { return s.monitor; });
    }));
    rail.refresh();
    EXPECT_FALSE (rail.soloKey.getToggleState());
    EXPECT_FALSE (rail.roomOnlyKey.getToggleState());
}
