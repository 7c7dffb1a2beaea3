// The collision drawer's analysis as tables: which pairs become rows, which track of a pair
// moves, where it goes (a place on the stage that clears the pair and masks nobody else more),
// and how the move is told in metres of the room the engine renders.

#include "dsp/DepthEngine.h"
#include "dsp/RoomModels.h"
#include "stage/StageModel.h"
#include "stage/StageService.h"
#include "tests/stage/FakeTrack.h"
#include "tests/stage/StageTestSupport.h"
#include "ui/editor/CollisionAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumerand;
using lumerand::stage::Source;
using lumerand::stage::StageModel;
namespace masking = lumerand::ui::masking;

namespace
{
Source track (uint64_t n, float x, float z, float bandDb = -35.0f)
{
    Source s;
    s.uuid = stage::test::testUuid (n);
    s.name = "T" + juce::String ((int) n);
    s.role = "other";
    s.colour = 0xff000000u | (uint32_t) n;
    s.x = x;
    s.z = z;
    s.width = 0.0f;
    s.level = -20.0f;
    s.bands.fill (bandDb);
    return s;
}

/** A model whose source list a test writes directly, as the last refresh would have left it. */
class AnalysisStage : public ::testing::Test
{
protected:
    AnalysisStage() { member.stopTimer(); }

    std::vector<masking::Row> rows (bool withMoves)
    {
        return masking::rowsFor (model.sources, model.collisions (masking::kCollisionThreshold), withMoves);
    }

    stage::test::PrivateSegmentName name;
    stage::StageService service { stage::test::privateOptions (name.name, false) };
    stage::test::FakeTrack fake;
    stage::StageMember member { fake, false, service };
    StageModel model { member };
};

/** The place a move leaves the mover at, checked against what the search promises. */
void expectClearsAndStaysOnStage (const std::vector<Source>& sources, const Source& a, const Source& b,
                                  const masking::SuggestedMove& move)
{
    const Source& mover = masking::moverOf (a, b);
    const Source& other = &mover == &a ? b : a;
    Source moved = mover;
    moved.x = move.x;
    moved.z = move.z;
    EXPECT_GE (move.x, -1.0f);
    EXPECT_LE (move.x, 1.0f);
    EXPECT_GE (move.z, 0.0f);
    EXPECT_LE (move.z, 1.0f);
    const float d = std::hypot (move.x - mover.x, 1.5f * (move.z - mover.z));
    EXPECT_GE (d, 0.0495f);
    EXPECT_LE (d, 0.4501f);
    EXPECT_FLOAT_EQ (move.before, StageModel::pairScore (mover, other));
    EXPECT_NEAR (move.after, StageModel::pairScore (moved, other), 1e-6f);
    EXPECT_LE (move.after, 0.6f * move.before);
    float nowOthers = 0.0f, thenOthers = 0.0f;
    for (const auto& p : sources)
    {
        if (p.uuid == mover.uuid || p.uuid == other.uuid || ! stage::isActive (p))
            continue;
        nowOthers += StageModel::pairScore (mover, p);
        thenOthers += StageModel::pairScore (moved, p);
    }
    EXPECT_LE (thenOthers, nowOthers + 0.05f + 1e-5f);
}
} // namespace

TEST_F (AnalysisStage, PairsBecomeRowsOnlyWhileTheyStandCloseEnough)
{
    struct Case
    {
        float dx;
        bool stereoWide;
        bool collides;
    };
    // Identical spectra collide up to 0.3532 apart; two full-width stereo tracks count as one
    // unit wide together.
    const Case cases[] = { { 0.0f, false, true }, { 0.3f, false, true }, { 0.35f, false, true }, { 0.36f, false, false },
                           { 1.0f, true, true },  { 1.35f, true, true }, { 1.36f, true, false } };
    for (const auto& c : cases)
    {
        auto a = track (1, -0.5f * c.dx, 0.5f), b = track (2, 0.5f * c.dx, 0.5f);
        if (c.stereoWide)
            a.width = b.width = 100.0f;
        model.sources = { a, b };
        const auto found = rows (false);
        ASSERT_EQ (found.size(), c.collides ? 1u : 0u) << "dx " << c.dx;
        if (c.collides)
        {
            EXPECT_EQ (found[0].nameA.text(), "T1");
            EXPECT_EQ (found[0].nameB.text(), "T2");
            EXPECT_EQ (found[0].colourA, 0xff000001u);
            EXPECT_FALSE (found[0].hasMove) << "a folded drawer searches no moves";
        }
    }
    model.sources = { track (1, 0.0f, 0.5f), track (2, 0.0f, 0.5f) };
    ASSERT_EQ (rows (false).size(), 1u);
    EXPECT_FLOAT_EQ (rows (false)[0].collision.score, 1.0f);
}

TEST_F (AnalysisStage, FiveCollisionsGiveFourRowsAndGoneSourcesAreSkipped)
{
    // Six tracks in three stacks: pairs inside each stack, across neighbouring stacks none.
    model.sources = { track (1, -0.8f, 0.5f), track (2, -0.8f, 0.5f), track (3, -0.8f, 0.5f),
                      track (4, 0.0f, 0.5f),  track (5, 0.0f, 0.5f),  track (6, 0.8f, 0.5f) };
    const auto found = model.collisions (masking::kCollisionThreshold);
    ASSERT_EQ (found.size(), 4u);
    model.sources.push_back (track (7, 0.8f, 0.5f));
    const auto five = model.collisions (masking::kCollisionThreshold);
    ASSERT_EQ (five.size(), 5u);
    EXPECT_EQ (masking::rowsFor (model.sources, five, false).size(), 4u);

    // A source that left between the model's refresh and the rows: its pairs give way.
    model.sources.erase (model.sources.begin()); // T1
    const auto left = masking::rowsFor (model.sources, five, false);
    ASSERT_EQ (left.size(), 3u);
    for (const auto& r : left)
        EXPECT_TRUE (r.nameA.name != "T1" && r.nameB.name != "T1");
}

TEST (CollisionAnalysis, TheLessImportantThenTheQuieterTrackMoves)
{
    struct Case
    {
        const char* roleA;
        float levelA;
        const char* roleB;
        float levelB;
        bool aMoves;
    };
    const Case cases[] = {
        { "kick", -20.0f, "vocal", -20.0f, true },  { "vocal", -30.0f, "kick", -10.0f, false },
        { "other", -12.0f, "other", -18.0f, false }, { "other", -18.0f, "other", -12.0f, true },
        { "other", -12.0f, "other", -12.0f, false }, { "nonsense", -20.0f, "fx", -20.0f, true },
    };
    for (const auto& c : cases)
    {
        auto a = track (1, 0.0f, 0.5f), b = track (2, 0.0f, 0.5f);
        a.role = c.roleA;
        a.level = c.levelA;
        b.role = c.roleB;
        b.level = c.levelB;
        EXPECT_EQ (&masking::moverOf (a, b), c.aMoves ? &a : &b) << c.roleA << " / " << c.roleB;
    }
}

TEST (CollisionAnalysis, MovesClearThePairAndStayOnTheStage)
{
    struct Case
    {
        float ax, az, bx, bz;
    };
    // The middle, every corner and edge (the grid must not leave the stage), a pair already
    // apart and a stereo pair that only depth can part.
    const Case cases[] = { { 0.0f, 0.5f, 0.0f, 0.5f },   { -1.0f, 0.0f, -1.0f, 0.0f }, { 1.0f, 1.0f, 1.0f, 1.0f },
                           { -1.0f, 1.0f, -0.95f, 1.0f }, { 1.0f, 0.0f, 0.9f, 0.05f },  { 0.3f, 0.2f, 0.1f, 0.25f },
                           { 0.52f, 0.37f, 0.5f, 0.41f } };
    for (const auto& c : cases)
    {
        std::vector<Source> sources { track (1, c.ax, c.az), track (2, c.bx, c.bz), track (3, c.bx + 0.4f, c.bz) };
        sources[2].bands.fill (-45.0f); // a third track in the neighbourhood that the mover must not crowd
        const auto move = masking::suggestMove (sources, sources[0], sources[1]);
        ASSERT_TRUE (move.has_value()) << c.ax << ", " << c.az;
        EXPECT_EQ (move->mover, sources[1].uuid);
        expectClearsAndStaysOnStage (sources, sources[0], sources[1], *move);
    }
    auto wideA = track (1, 0.0f, 0.5f), wideB = track (2, 0.0f, 0.5f);
    wideA.width = wideB.width = 100.0f;
    const std::vector<Source> wide { wideA, wideB };
    const auto move = masking::suggestMove (wide, wide[0], wide[1]);
    ASSERT_TRUE (move.has_value());
    EXPECT_NE (move->z, 0.5f) << "across, full-width stereo tracks stay together";
    expectClearsAndStaysOnStage (wide, wide[0], wide[1], *move);
}

TEST (CollisionAnalysis, TheNearestClearingPlaceWins)
{
    // Identical tracks at one place: the pair score at distance d is exp(-d^2 / 0.09), at most
    // 0.6 from d = 0.2144 on, so the nearest grid places are 0.25 across or 0.15 deep
    // (d = 0.225), in front of or behind the pair.
    const std::vector<Source> sources { track (1, 0.0f, 0.5f), track (2, 0.0f, 0.5f) };
    const auto move = masking::suggestMove (sources, sources[0], sources[1]);
    ASSERT_TRUE (move.has_value());
    EXPECT_NEAR (std::hypot (move->x, 1.5f * (move->z - 0.5f)), 0.225f, 1e-4f);
    EXPECT_FLOAT_EQ (move->before, 1.0f);
    EXPECT_NEAR (move->after, std::exp (-0.225f * 0.225f / 0.09f), 1e-5f);
}

TEST (CollisionAnalysis, NoMoveWhereEveryClearingPlaceCrowdsAnotherTrack)
{
    // A full-width stereo pair at the front can only part in depth, and a third track just
    // behind them fills every place that would.
    auto a = track (1, 0.0f, 0.0f), b = track (2, 0.0f, 0.0f), behind = track (3, 0.0f, 0.2f);
    a.width = b.width = behind.width = 100.0f;
    std::vector<Source> sources { a, b, behind };
    EXPECT_FALSE (masking::suggestMove (sources, sources[0], sources[1]).has_value());

    // The same track bypassed, soloed away or at -70 dB crowds nobody.
    for (int quiet = 0; quiet < 3; ++quiet)
    {
        auto s = sources;
        s[2].bypass = quiet == 0;
        s[2].monitor = quiet == 1;
        s[2].level = quiet == 2 ? -70.0f : -20.0f;
        const auto move = masking::suggestMove (s, s[0], s[1]);
        ASSERT_TRUE (move.has_value()) << quiet;
        expectClearsAndStaysOnStage (s, s[0], s[1], *move);
    }
}

TEST (CollisionAnalysis, MovesAreToldInMetresOfTheEnginesRoom)
{
    // The stage's depth law, written out independently from the room's numbers.
    const auto metresDeep = [] (const dsp::rooms::Model& m, double z) {
        if (z <= 0.0)
            return m.stageNearY;
        const double a = std::pow (m.stageFarY - m.seatNearY, 0.54), b = std::pow (m.stageNearY - m.seatNearY, 0.54);
        return m.seatNearY + std::pow (b + (a - b) * std::min (z, 1.0), 1.0 / 0.54);
    };
    auto mover = track (1, 0.2f, 0.3f);
    mover.name = "Kick";
    mover.room = 2.0f;
    mover.size = 100.0f;
    dsp::rooms::Model room;
    dsp::rooms::build (room, 2, 1.0, 0.0);

    masking::SuggestedMove move { mover.uuid, -0.1f, 0.45f, 0.8f, 0.304f };
    const double back = metresDeep (room, 0.45) - metresDeep (room, 0.3);
    const double left = 0.3 * room.stageHalfWidth;
    const auto number = [] (double v) { return juce::String (v, v < 1.0 ? 2 : 1); };
    EXPECT_EQ (masking::moveText (mover, { mover.name, 1 }, move),
               "Move Kick " + number (back) + " m back and " + number (left) + " m left: 62 % less masking.");

    struct Case
    {
        float x, z, after;
        const char* text;
    };
    const Case cases[] = {
        { 0.2f, 0.3f, 0.4f, "Move Kick a step: 50 % less masking." },
        { 0.2f, 0.3f, 1.0f, "Move Kick a step: -25 % less masking." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (masking::moveText (mover, { mover.name, 1 }, { mover.uuid, c.x, c.z, 0.8f, c.after }), c.text);

    // No name: the role key; a vanishing score divides by a millionth.
    mover.name = {};
    mover.role = "bass";
    EXPECT_EQ (masking::moveText (mover, { "Track", 1 }, { mover.uuid, 0.2f, 0.3f, 0.0f, 0.0f }), "Move bass a step: 100 % less masking.");

    // A room value the engine does not have is told in the room it renders instead (room 0).
    for (float roomValue : { float (dsp::rooms::kCount + 1), -0.6f })
    {
        mover.room = roomValue;
        dsp::rooms::Model zero;
        dsp::rooms::build (zero, 0, 1.0, 0.0);
        const auto text = masking::moveText (mover, { "Track", 1 }, { mover.uuid, 0.6f, 0.3f, 1.0f, 0.5f });
        EXPECT_EQ (text, "Move bass " + number (0.4 * zero.stageHalfWidth) + " m right: 50 % less masking.");
    }
}

TEST (CollisionAnalysis, RoomValuesRoundHalfAwayFromZeroIntoTheEnginesRooms)
{
    constexpr auto last = float (dsp::rooms::kCount - 1);
    const std::pair<float, int> cases[] = { { 0.0f, 0 },        { 2.49f, 2 },       { 2.5f, 3 },          { last, int (last) },
                                            { last + 0.49f, int (last) }, { last + 0.5f, 0 }, { last + 2.0f, 0 },
                                            { -0.49f, 0 },      { -0.5f, 0 },       { 1e30f, 0 },         { NAN, 0 },
                                            { -INFINITY, 0 } };
    for (const auto& [value, index] : cases)
        EXPECT_EQ (dsp::rooms::indexFor (value), index) << value;
}

TEST (CollisionAnalysis, BandFrequenciesAndTheRepaintKey)
{
    const std::tuple<int, const char*, const char*> bands[] = { { 0, "63", "Hz" }, { 20, "1.7", "kHz" }, { 39, "11.4", "kHz" } };
    for (const auto& [band, number, unit] : bands)
    {
        EXPECT_EQ (masking::frequencyText (band).number, number) << band;
        EXPECT_EQ (masking::frequencyText (band).unit, unit) << band;
    }

    masking::Row row;
    row.nameA = { "Kick", 1 };
    row.nameB = { "Bass", 2 };
    row.colourA = 0xffff0000u;
    row.collision.score = 0.51f;
    const auto key = masking::rowsKey ({ row });
    EXPECT_EQ (key, "KickBass26-65536" + juce::String (0) + ";");
    auto moved = row;
    moved.hasMove = true;
    moved.text = "Move Kick a step: 50 % less masking.";
    EXPECT_EQ (masking::rowsKey ({ moved }), key) << "a move alone does not repaint";
    auto louder = row;
    louder.collision.score = 0.6f;
    EXPECT_NE (masking::rowsKey ({ louder }), key);
}
