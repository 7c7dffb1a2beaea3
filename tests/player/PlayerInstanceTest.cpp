#include "player/PlayerInstance.h"
#include "player/StemSession.h"
#include "stage/StageMember.h"

#include <gtest/gtest.h>

using namespace lumerand;

TEST (PlayerInstance, MarksOnlyThePlayersOwnTracks)
{
    auto own = player::makeInstance();
    EXPECT_EQ (own->stageWrapper(), 4u);
    EXPECT_TRUE (own->stageMember().isStandalone);

    // The wrapper type is handed over once: the next processor is a plain one again.
    LumerandAudioProcessor after;
    EXPECT_EQ (after.stageWrapper(), 0u);
    EXPECT_FALSE (after.stageMember().isStandalone);

    // A session given no factory makes the player's tracks.
    player::StemSession session ({}, {});
    auto track = session.factory();
    ASSERT_NE (track, nullptr);
    EXPECT_TRUE (track->stageMember().isStandalone);
}
