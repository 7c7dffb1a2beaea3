/*
 * Checks the models that rooms::build derives from a room index, a size factor and a brightness,
 * along with the index lookups and the records behind them. Some tests pin figures for single
 * rooms as literals; others check relations between two builds, such as how size scales a volume
 * or brightness scales an absorption. The sweeps run to rooms::kCount, so a room added to the
 * table is covered without a new test. A model can be built into repeatedly, and one test holds
 * that reuse to the results of a fresh model.
 */
#include "dsp/RoomModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

using namespace lumerand::dsp;

namespace
{
double dot (const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Averages the corners, which is not the area centroid of an uneven shape, but for a convex
// polygon it still lies strictly inside. The model must be built first, since a vertex count of
// zero would divide zero by zero and give NaN.
double polygonCentroidX (const rooms::Model& m)
{
    double sx = 0.0;
    for (int i = 0; i < m.vertexCount; ++i)
        sx += m.vertices[i].x;
    return sx / m.vertexCount;
}

double polygonCentroidY (const rooms::Model& m)
{
    double sy = 0.0;
    for (int i = 0; i < m.vertexCount; ++i)
        sy += m.vertices[i].y;
    return sy / m.vertexCount;
}
} // namespace

TEST (RoomModels, TrackingRoomFigures)
{
    rooms::Model m;
    rooms::build (m, 0, 1.0, 0.0);

    EXPECT_EQ (m.room, 0);
    EXPECT_EQ (m.planeCount, 6);
    // The figures hang together: with the 3.5 height the floor is 346.5 / 3.5 = 99, and the mean
    // free path is 4V / S = 1386 / 338 = 4.1006.
    EXPECT_NEAR (m.volume, 346.5, 1e-9);
    EXPECT_NEAR (m.surface, 338.0, 1e-9);
    EXPECT_NEAR (m.meanFreePath, 4.1006, 1e-4);
    EXPECT_NEAR (m.mixingTimeMs, 32.503, 1e-3);
    EXPECT_DOUBLE_EQ (m.pressureKPa, 101.325);

    const float wall[7] = { 0.2655f, 0.215f, 0.2395f, 0.1785f, 0.169f, 0.1705f, 0.1705f };
    const float ceiling[7] = { 0.21f, 0.375f, 0.51f, 0.49f, 0.46f, 0.45f, 0.45f };
    const double rt[7] = { 0.735, 0.663, 0.529, 0.606, 0.632, 0.594, 0.467 };
    for (int b = 0; b < rooms::kBands; ++b)
    {
        SCOPED_TRACE (b);
        EXPECT_NEAR (m.absorption[0][b], wall[b], 1e-6);
        EXPECT_NEAR (m.absorption[5][b], ceiling[b], 1e-6);
        // Absorption is a share of energy while reflection is an amplitude factor, hence the
        // square root: 0.2655 absorbed leaves sqrt (0.7345), about 0.857.
        EXPECT_NEAR (m.reflection[0][b], std::sqrt (1.0f - wall[b]), 1e-6);
        EXPECT_NEAR (m.rt60[b], rt[b], 1e-3);
    }
    // Walls take the first plane indices, one per floor corner, then come the floor and the
    // ceiling. With four walls that makes 4 and 5; the six-cornered hall has its floor at 6.
    EXPECT_EQ (m.kind[3], static_cast<uint8_t> (rooms::PlaneKind::wall));
    EXPECT_EQ (m.kind[4], static_cast<uint8_t> (rooms::PlaneKind::floor));
    EXPECT_EQ (m.kind[5], static_cast<uint8_t> (rooms::PlaneKind::ceiling));
    // The ceiling normal points down, so the offset is negative: a point at height z lies 3.5 - z
    // inside the plane.
    EXPECT_DOUBLE_EQ (m.planes[5].offset, -3.5);
}

TEST (RoomModels, OutOfRangeIndicesFallBackToFirst)
{
    for (int index : { rooms::kCount, 15, -1, -1000 })
    {
        SCOPED_TRACE (index);
        rooms::Model m;
        // A value that build must overwrite, so the 0 expected below can't be left over from a
        // default.
        m.room = 99;
        rooms::build (m, index, 1.0, 0.0);
        EXPECT_EQ (m.room, 0);
        EXPECT_NEAR (m.volume, 346.5, 1e-9);
        EXPECT_EQ (rooms::validIndex (index), 0);
        EXPECT_EQ (arrays::validIndex (index), 0);
    }
    // The last valid index must map to itself, which catches a range check that is off by one.
    EXPECT_EQ (rooms::validIndex (rooms::kCount - 1), rooms::kCount - 1);
    EXPECT_EQ (arrays::validIndex (arrays::kCount - 1), arrays::kCount - 1);
    EXPECT_EQ (arrays::validIndex (arrays::kCount), 0);
}

TEST (RoomModels, PublishedIndexValuesRoundAsTheProcessorRoundsThem)
{
    struct Case
    {
        float value;
        int room, array;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Rounding comes before the range check: -0.4 rounds to 0, while -0.6 rounds to -1 and falls
    // back to 0. NaN, the infinities and 3.0e9 don't fit an int, and converting them directly
    // would be undefined behaviour, so they too must end at 0.
    for (const auto& c : { Case { 0.0f, 0, 0 }, Case { 2.4f, 2, 2 }, Case { 1.5f, 2, 2 }, Case { -0.4f, 0, 0 },
                           Case { -0.6f, 0, 0 }, Case { nan, 0, 0 }, Case { inf, 0, 0 }, Case { -inf, 0, 0 },
                           Case { 3.0e9f, 0, 0 } })
    {
        EXPECT_EQ (rooms::indexFor (c.value), c.room) << c.value;
        EXPECT_EQ (arrays::indexFor (c.value), c.array) << c.value;
    }
    // At the end of each table: half a step below the count rounds up past the last, which reads
    // as the first.
    for (const auto& [count, indexFor] : { std::pair { rooms::kCount, &rooms::indexFor }, std::pair { arrays::kCount, &arrays::indexFor } })
    {
        // For a table of 8, 6.5 and 7.49 give 7, while 7.5 rounds to 8 and 9.4 to 9, both out of
        // range and so 0. Two neighbouring halves both going up rules out rounding halves to even.
        const float n = (float) count;
        EXPECT_EQ (indexFor (n - 1.5f), count - 1) << count;
        EXPECT_EQ (indexFor (n - 0.51f), count - 1) << count;
        EXPECT_EQ (indexFor (n - 0.5f), 0) << count;
        EXPECT_EQ (indexFor (n + 1.4f), 0) << count;
    }
}

TEST (RoomModels, EchoChamberIsATrapezoid)
{
    rooms::Model m;
    rooms::build (m, 3, 1.0, 0.0);
    // Volume over height is the floor area, so this checks the trapezoid apart from the height,
    // which comes to 96.32 / 30.1 = 3.2.
    EXPECT_NEAR (m.volume / m.height, 30.1, 1e-9);
    EXPECT_NEAR (m.volume, 96.32, 1e-9);
    EXPECT_NEAR (m.surface, 132.74, 0.01);
    // The side walls lean: their normals have both an x and a y component.
    EXPECT_GT (std::abs (m.planes[1].normal.x), 0.9);
    EXPECT_GT (std::abs (m.planes[1].normal.y), 0.05);
    EXPECT_GT (std::abs (m.planes[3].normal.y), 0.05);
}

TEST (RoomModels, ConcertHallFloorClipsPerPlane)
{
    rooms::Model m;
    rooms::build (m, 5, 1.0, 0.0);
    EXPECT_EQ (m.vertexCount, 6);
    EXPECT_EQ (m.planeCount, 8);
    EXPECT_EQ (m.maxOrder, 2);
    EXPECT_NEAR (m.absorption[6][3], 0.711, 1e-6);
    EXPECT_NEAR (m.absorption[6][6], 0.711, 1e-6);

    rooms::build (m, 5, 1.0, -1.0);
    // Full darkness leaves the three lowest bands alone and would push the others past the cap:
    // band 3 becomes 0.711 * sqrt (1.8), about 0.954, and is held at 0.95. The cap keeps 1 -
    // absorption above zero, so the reflection stays real and nonzero.
    const double low[3] = { 0.212, 0.343, 0.627 };
    for (int b = 0; b < 3; ++b)
        EXPECT_NEAR (m.absorption[6][b], low[b], 1e-6);
    for (int b = 3; b < 7; ++b)
        EXPECT_FLOAT_EQ (m.absorption[6][b], 0.95f);
    EXPECT_NEAR (m.reflection[6][3], std::sqrt (0.05f), 1e-6);
}

TEST (RoomModels, BrightnessTiltsUpperOctaves)
{
    // Brightness multiplies absorption by 0.5 at +1 and by 1.8 at -1 from band 4 up. Band 3 is the
    // transition and gets the square root of that factor: a wall value of 0.1785 becomes about
    // 0.126 bright and 0.239 dark. The 0.95 cap applies after the factor.
    rooms::Model flat, bright, dark;
    rooms::build (flat, 0, 1.0, 0.0);
    rooms::build (bright, 0, 1.0, 1.0);
    rooms::build (dark, 0, 1.0, -1.0);
    for (int p = 0; p < flat.planeCount; ++p)
    {
        SCOPED_TRACE (p);
        for (int b = 0; b < 3; ++b)
        {
            // Compared exactly, because the low bands must not pick up even a rounding difference
            // from the tilt.
            EXPECT_EQ (bright.absorption[p][b], flat.absorption[p][b]);
            EXPECT_EQ (dark.absorption[p][b], flat.absorption[p][b]);
        }
        EXPECT_NEAR (bright.absorption[p][3], flat.absorption[p][3] * std::sqrt (0.5), 1e-6);
        EXPECT_NEAR (dark.absorption[p][3], std::min (flat.absorption[p][3] * std::sqrt (1.8), 0.95), 1e-6);
        for (int b = 4; b < 7; ++b)
        {
            EXPECT_NEAR (bright.absorption[p][b], flat.absorption[p][b] * 0.5, 1e-6);
            EXPECT_NEAR (dark.absorption[p][b], std::min (flat.absorption[p][b] * 1.8, 0.95), 1e-6);
        }
    }
    // Less treble absorption lengthens the treble decay.
    EXPECT_GT (bright.rt60[5], flat.rt60[5]);
    EXPECT_LT (dark.rt60[5], flat.rt60[5]);
}

TEST (RoomModels, LongestTailAtLargestBrightest)
{
    // The longest over every room in the table, and no room is longer at a smaller size or a
    // darker setting; the Concert Hall's 2 kHz octave is the longest of the first six rooms.
    double longest = 0.0;
    rooms::Model m;
    for (int r = 0; r < rooms::kCount; ++r)
    {
        rooms::build (m, r, 1.4, 1.0);
        for (float t : m.rt60)
            longest = std::max (longest, (double) t);
    }
    // Exact equality holds only if the function takes its maximum over the same rooms and bands as
    // the loop above; widening float to double loses nothing.
    EXPECT_EQ (rooms::longestRt60 (1.4, 1.0), longest);
    for (int r = 0; r < rooms::kCount; ++r)
        for (const auto& [size, bright] :
             { std::pair { 0.7, -1.0 }, std::pair { 1.0, 0.0 }, std::pair { 1.4, 0.0 }, std::pair { 1.2, 1.0 } })
        {
            rooms::build (m, r, size, bright);
            EXPECT_LE (rooms::longestRt60 (m), longest) << "room " << r << " size " << size << " bright " << bright;
        }
    rooms::Model hall;
    rooms::build (hall, 5, 1.4, 1.0);
    EXPECT_NEAR (hall.rt60[4], 5.0887, 1e-3);
    // Not an equality, since a room after the first six may ring longer than the hall.
    EXPECT_GE (rooms::longestRt60 (1.4, 1.0), hall.rt60[4]);
}

TEST (RoomModels, SizeScalesGeometry)
{
    rooms::Model one, small;
    for (int r = 0; r < rooms::kCount; ++r)
    {
        SCOPED_TRACE (r);
        rooms::build (one, r, 1.0, 0.0);
        rooms::build (small, r, 0.7, 0.0);
        // Lengths scale by 0.7, areas by 0.49 and volumes by 0.343, so 346.5 shrinks to about
        // 118.85. The tolerance is multiplied by the full-size figure to stay relative for large
        // rooms.
        EXPECT_NEAR (small.volume, one.volume * 0.343, 1e-9 * one.volume);
        EXPECT_NEAR (small.surface, one.surface * 0.49, 1e-9 * one.surface);
        EXPECT_NEAR (small.height, one.height * 0.7, 1e-12);
        EXPECT_NEAR (small.seatFarY, one.seatFarY * 0.7, 1e-12);
        EXPECT_NEAR (small.micHeight, one.micHeight * 0.7, 1e-12);
        EXPECT_NEAR (small.vertices[1].x, one.vertices[1].x * 0.7, 1e-12);
        // Climate belongs to the room and must not scale with its size.
        EXPECT_EQ (small.temperatureC, one.temperatureC);
    }
}

TEST (RoomModels, PlaneNormalsPointIntoEveryRoom)
{
    rooms::Model m;
    for (int r = 0; r < rooms::kCount; ++r)
    {
        SCOPED_TRACE (r);
        rooms::build (m, r, 1.0, 0.0);
        // A convex room contains the centroid of its corners at half height, and the stage and
        // the seats sit inside too.
        const V3 inside[] = {
            { polygonCentroidX (m), polygonCentroidY (m), m.height / 2 },
            { m.stageCentreX, m.stageNearY, m.sourceHeight },
            { m.stageCentreX, m.seatFarY, m.micHeight },
        };
        for (int p = 0; p < m.planeCount; ++p)
        {
            // Unit length is what makes dot minus offset a true distance from the plane, positive
            // on the room's side. The inside points must be strictly positive, while corners lie
            // on their own walls and get a small allowance for rounding.
            EXPECT_NEAR (dot (m.planes[p].normal, m.planes[p].normal), 1.0, 1e-12);
            for (const V3& q : inside)
                EXPECT_GT (dot (m.planes[p].normal, q) - m.planes[p].offset, 0.0) << "plane " << p;
            // Every corner of the floor lies on or inside every plane.
            for (int i = 0; i < m.vertexCount; ++i)
                EXPECT_GE (dot (m.planes[p].normal, m.vertices[i]) - m.planes[p].offset, -1e-9);
        }
    }
}

TEST (RoomModels, ArrayRecords)
{
    EXPECT_STREQ (arrays::kSpecs[0].name, "ORTF");
    EXPECT_STREQ (arrays::kSpecs[1].name, "Spaced Pair");
    EXPECT_STREQ (arrays::kSpecs[2].name, "XY");
    EXPECT_STREQ (rooms::kNames[3], "Echo Chamber");
    for (const auto& a : arrays::kSpecs)
    {
        // Left and right must mirror each other exactly, or the array would favour one side. A
        // zero passes, as 0 equals -0.
        EXPECT_EQ (a.left.x, -a.right.x);
        EXPECT_EQ (a.left.angleDeg, -a.right.angleDeg);
    }
}

TEST (RoomModels, RebuildingForAnotherRoomMatchesAFreshModel)
{
    // A model keeps figures of its room's climate across rebuilds; a rebuild for a room of
    // another climate (or a glide within one room) must still give the fresh model's figures.
    for (int from = 0; from < rooms::kCount; ++from)
        for (int to = 0; to < rooms::kCount; ++to)
        {
            SCOPED_TRACE (testing::Message() << "from " << from << " to " << to);
            // The first build uses another size and brightness as well, so the pairs where from
            // equals to cover a change within one room. Exact comparison shows up any figure left
            // from the first build.
            rooms::Model reused, fresh;
            rooms::build (reused, from, 1.3, -0.5);
            rooms::build (reused, to, 0.8, 0.4);
            rooms::build (fresh, to, 0.8, 0.4);
            for (int b = 0; b < rooms::kBands; ++b)
            {
                EXPECT_EQ (reused.rt60[b], fresh.rt60[b]);
                EXPECT_EQ (reused.airDbPerMetre[b], fresh.airDbPerMetre[b]);
            }
            // Checks the top band, 8 kHz, against the air formula itself, since comparing the two
            // models alone would miss an error they share.
            EXPECT_EQ (reused.airDbPerMetre[rooms::kBands - 1],
                       rooms::airAttenuationDbPerMetre (8000.0, fresh.temperatureC, fresh.humidityPct));
        }
}

TEST (RoomModels, RecordRules)
{
    for (int r = 0; r < rooms::kCount; ++r)
    {
        const char* fault = rooms::recordFault (rooms::kSpecs[r]);
        // The message is streamed only when the check fails, and by then fault is not null.
        EXPECT_EQ (fault, nullptr) << rooms::kNames[r] << ": " << fault;
    }

    // Each case breaks one rule of a good record and is named by the rule it breaks.
    struct Case
    {
        // A fragment of the expected fault text, so the rest of the wording can change without
        // breaking the test.
        const char* says;
        void (*edit) (rooms::Spec&);
    };
    const Case cases[] = {
        { "(a missing record reads as zeros)", [] (rooms::Spec& s) { s = {}; } },
        { "counter-clockwise", [] (rooms::Spec& s) { std::swap (s.vertices[1], s.vertices[3]); } },
        { "counter-clockwise", [] (rooms::Spec& s) { s.vertices[2][0] = 4.5, s.vertices[2][1] = 5.0; } }, // a dent
        { "height", [] (rooms::Spec& s) { s.height = 0.0; } },
        { "stageNearY < stageFarY", [] (rooms::Spec& s) { s.stageFarY = s.stageNearY; } },
        { "inside the walls", [] (rooms::Spec& s) { s.stageHalfWidth = 20.0; } },
        { "seatFarY < seatNearY", [] (rooms::Spec& s) { s.seatNearY = s.stageNearY + 0.5; } },
        { "microphone heights", [] (rooms::Spec& s) { s.micHeight = s.height; } },
        { "add up to 1", [] (rooms::Spec& s) { s.walls.weight[0] = 0.5f; } },
        { "maxOrder", [] (rooms::Spec& s) { s.maxOrder = 0; } },
    };
    for (const auto& c : cases)
    {
        // Each case edits its own copy of the first record, so faults don't pile up and the table
        // stays intact.
        rooms::Spec spec = rooms::kSpecs[0];
        c.edit (spec);
        const char* fault = rooms::recordFault (spec);
        // Must be an ASSERT: building a std::string from a null pointer below would be undefined
        // behaviour.
        ASSERT_NE (fault, nullptr) << c.says;
        EXPECT_NE (std::string (fault).find (c.says), std::string::npos) << fault;
    }
}
