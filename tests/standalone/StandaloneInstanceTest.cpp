#include "app/StandaloneInstance.h"
#include "app/StemSession.h"
#include "stage/StageMember.h"

#include <gtest/gtest.h>

using namespace lumerand;

TEST (StandaloneInstance, MarksOnlyThePlayersOwnTracks)
{
    auto player = standalone::makeInstance();
    EXPECT_EQ (player->stageWrapper(), 4u);
    EXPECT_TRUE (player->stageMember().isStandalone);

    // The wrapper type is handed over once: the next processor is a plain one again.
    LumerandAudioProcessor after;
    EXPECT_EQ (after.stageWrapper(), 0u);
    EXPECT_FALSE (after.stageMember().isStandalone);

    // A session given no factory makes the player's tracks.
    standalone::StemSession session ({}, {});
    auto track = session.factory();
    ASSERT_NE (track, nullptr);
    EXPECT_TRUE (track->stageMember().isStandalone);
}
