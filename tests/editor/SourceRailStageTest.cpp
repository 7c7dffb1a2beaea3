// The rail's monitor keys on real track processors of this process: the commands reach the
// tracks' "monitor" parameters through the stage, the keys read the published states back, and
// binding another track lets every muted track go.

#include "processor/PluginProcessor.h"
#include "stage/StageModel.h"
#include "stage/StageService.h"
#include "tests/support/MessagePump.h"
#include "ui/editor/SourceRail.h"

#include <gtest/gtest.h>

#include <array>

using namespace lumerand;

namespace
{
struct Track
{
    Track()
    {
        processor.stageMember().autoPlacePending = false;
        processor.stageMember().globalsPending = false;
    }
    peers::Uuid uuid()
    {
        auto& m = processor.stageMember();
        std::lock_guard lock (m.mutex);
        return m.published.uuid;
    }
    int monitor() { return (int) processor.parameters.getRawParameterValue ("monitor")->load(); }

    LumerandAudioProcessor processor;
};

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
    ASSERT_TRUE (settle ([&] {
        model.refresh();
        return model.sources.size() == 3;
    }));
    ui::SourceRail rail (model, {});
    rail.setSize (392, 696);
    rail.bind (tracks[0].uuid());

    rail.soloKey.onClick();
    ASSERT_TRUE (settle ([&] { return tracks[0].monitor() == 0 && tracks[1].monitor() == 4 && tracks[2].monitor() == 4; }));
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
    EXPECT_TRUE (settle ([&] { return tracks[0].monitor() == 0 && tracks[1].monitor() == 0 && tracks[2].monitor() == 0; }));
    ASSERT_TRUE (settle ([&] {
        model.refresh();
        return std::none_of (model.sources.begin(), model.sources.end(), [] (const auto& s) { return s.monitor; });
    }));
    rail.refresh();
    EXPECT_FALSE (rail.soloKey.getToggleState());
    EXPECT_FALSE (rail.roomOnlyKey.getToggleState());
}
