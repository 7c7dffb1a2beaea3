// The tables that follow the engine's room list and the stage's role count. Most are sized by them
// and checked as they compile; these are the ties a compiler cannot see: rows that would silently
// read as zeros, texts that must match, and the role that stands for unknown bytes.

#include "dsp/RoomModels.h"
#include "peers/PeerRecords.h"
#include "track/Parameters.h"
#include "track/StateDocument.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace lumerand;
namespace rooms = lumerand::dsp::rooms;
namespace arrays = lumerand::dsp::arrays;

TEST (RoomAndRoleTies, EveryRoomHasItsRecordAndItsHostName)
{
    for (int r = 0; r < rooms::kCount; ++r)
    {
        SCOPED_TRACE (rooms::kNames[r]);
        // A record left out of rooms::kSpecs reads as zeros: no corners, no height, no stage.
        const auto& spec = rooms::kSpecs[r];
        EXPECT_NE (spec.description, nullptr);
        EXPECT_GE (spec.vertexCount, 3);
        EXPECT_LE (spec.vertexCount, rooms::kMaxVertices);
        EXPECT_GT (spec.height, 0.0);
        EXPECT_GT (spec.stageFarY, spec.stageNearY);
        EXPECT_GT (spec.seatFarY, 0.0);
        EXPECT_GE (spec.maxOrder, 1);
        for (const auto* surface : { &spec.floor, &spec.ceiling, &spec.walls })
        {
            float weights = 0.0f;
            for (int i = 0; i < 3; ++i)
            {
                EXPECT_LT (surface->material[i], rooms::kMaterialCount);
                weights += surface->weight[i];
            }
            EXPECT_NEAR (weights, 1.0f, 1e-5f) << "a surface's materials share all of it";
        }

        // The host shows and reads back the engine's own name for each room.
        EXPECT_STREQ (params::roomNames[(size_t) r], rooms::kNames[r]);
        EXPECT_EQ (params::choiceToText ("room", r, 64), juce::String (rooms::kNames[r]));
        EXPECT_EQ (params::choiceFromText ("room", juce::String (rooms::kNames[r]).toLowerCase()), r);
    }
    // The slots past the rooms stay unnamed, and there is one slot per value of the parameter.
    for (size_t i = (size_t) rooms::kCount; i < params::roomNames.size(); ++i)
        EXPECT_EQ (params::roomNames[i], nullptr) << i;
    const auto* room = params::find ("room");
    ASSERT_NE (room, nullptr);
    EXPECT_EQ (room->min, 0.0f);
    EXPECT_EQ ((size_t) room->max + 1, params::roomNames.size());
}

TEST (RoomAndRoleTies, EveryMaterialHasItsAbsorptionRow)
{
    // A material named in rooms::mat without its row in kAbsorption reads as zeros: a perfect mirror.
    for (int m = 0; m < rooms::kMaterialCount; ++m)
        for (float a : rooms::kAbsorption[m])
            EXPECT_GT (a, 0.0f) << "material " << m;
}

TEST (RoomAndRoleTies, EveryArrayHasItsHostName)
{
    for (int a = 0; a < arrays::kCount; ++a)
        EXPECT_STREQ (params::arrayNames[(size_t) a], arrays::kSpecs[a].name) << a;
    for (size_t i = (size_t) arrays::kCount; i < params::arrayNames.size(); ++i)
        EXPECT_EQ (params::arrayNames[i], nullptr) << i;
    const auto* array = params::find ("array");
    ASSERT_NE (array, nullptr);
    EXPECT_EQ ((size_t) array->max + 1, params::arrayNames.size());
}

TEST (RoomAndRoleTies, TheRoleForUnknownBytesIsOther)
{
    // The table is sized by the stage's role count; a byte beyond it reads as the last role, which
    // the document must call "other".
    peers::PeerState record {};
    record.role = 200;
    const auto unknown = peers::roleIndexOf (record);
    ASSERT_LT (unknown, state::roles.size());
    EXPECT_STREQ (state::roles[unknown].key, "other");
    EXPECT_EQ (state::roleIndex ("other"), (int) unknown);
}
