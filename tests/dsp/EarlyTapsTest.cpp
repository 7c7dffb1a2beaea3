#include "dsp/EarlyTaps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace lumerand::dsp;

namespace
{
/** The Tracking Room at size 1 with the listener on the front seat line and a source at the
    front centre of the stage. */
struct TrackingRoomScene
{
    rooms::Model model;
    ImageSet images;
    V3 listener, source;
    Facing facing { { 0.0, -1.0, 0.0 }, { 0.0, -1.0, 0.0 } };

    TrackingRoomScene()
    {
        rooms::build (model, 0, 1.0, 0.0);
        listener = { model.stageCentreX, model.seatNearY, model.micHeight };
        source = { model.stageCentreX, model.stageNearY, model.sourceHeight };
    }

    EarlyScene scene (int array) { return { &model, array, 48000.0, &images }; }

    double referenceDistance() const { return std::hypot (source.y - listener.y, source.z - listener.z); }
};

const EarlyTap* findTap (const EarlyField::Frame& f, uint32_t key)
{
    for (int i = 0; i < f.count; ++i)
        if (f.taps[i].key == key)
            return &f.taps[i];
    return nullptr;
}
} // namespace

TEST (EarlyTaps, FloorReflectionLandsWhereTheGeometrySays)
{
    TrackingRoomScene s;
    const uint32_t floorPath = static_cast<uint32_t> (s.model.vertexCount + 1);
    // ORTF and XY listen at the listener point; the spaced pair's microphones sit 0.3 m to the
    // side, a little farther from the floor image.
    const struct { int array; int delay; } table[] = { { 0, 280 }, { 1, 281 }, { 2, 280 } };
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.array);
        auto frame = std::make_unique<EarlyField::Frame>();
        BusAcc acc[6];
        double minDelay = 1e9;
        earlyTapsFor (s.scene (row.array), s.source, s.listener, 0, s.facing, 0.5, s.referenceDistance(), frame.get(),
                      acc, minDelay, nullptr, 0);
        const EarlyTap* left = findTap (*frame, floorPath);
        const EarlyTap* right = findTap (*frame, EarlyField::kRightMicBit | floorPath);
        ASSERT_NE (left, nullptr);
        ASSERT_NE (right, nullptr);
        EXPECT_EQ (left->delay, row.delay);
        EXPECT_EQ (right->delay, row.delay);
        EXPECT_EQ (left->bus, 0);
        EXPECT_EQ (right->bus, 3);
        // A centred source: both microphones of every array hear the floor alike.
        EXPECT_FLOAT_EQ (left->gain, right->gain);
        EXPECT_EQ (minDelay, row.delay); // the floor is the nearest boundary here
    }
}

TEST (EarlyTaps, StereoKeysAreUniqueAndBussesFollowOrders)
{
    TrackingRoomScene s;
    auto frame = std::make_unique<EarlyField::Frame>();
    BusAcc acc[6];
    double minDelay = 1e9;
    const V3 left { s.source.x - 1.0, s.source.y, s.source.z };
    const V3 right { s.source.x + 1.0, s.source.y, s.source.z };
    earlyTapsFor (s.scene (0), left, s.listener, 0, s.facing, 0.5, 1.4, frame.get(), acc, minDelay, nullptr, 0);
    earlyTapsFor (s.scene (0), right, s.listener, 1, s.facing, 0.5, 1.4, frame.get(), acc, minDelay, nullptr, 0);
    ASSERT_EQ (frame->count, 2 * 2 * 62);
    EarlyField::sortTaps (*frame);
    for (int i = 0; i < frame->count; ++i)
    {
        const EarlyTap& t = frame->taps[i];
        if (i > 0)
        {
            EXPECT_LT (frame->taps[i - 1].key, t.key);
        }
        EXPECT_EQ (t.channel, t.key >> EarlyField::kChannelShift);
        const bool rightMic = (t.key & EarlyField::kRightMicBit) != 0;
        const uint32_t path = t.key & 0x3fff;
        const int order = path > 120 ? 3 : (path > 10 ? 2 : 1);
        EXPECT_EQ (t.bus, rightMic ? order + 2 : order - 1);
        EXPECT_GE (t.delay, 1);
    }
    // Each channel's energy lands in its own slot.
    for (const BusAcc& a : acc)
    {
        EXPECT_GT (a.channelEnergy[0], 0.0);
        EXPECT_GT (a.channelEnergy[1], 0.0);
        EXPECT_NEAR (a.channelEnergy[0] + a.channelEnergy[1], a.energy, 1e-12 * a.energy);
    }
}

TEST (EarlyTaps, EnergyFiguresMatchTheTaps)
{
    TrackingRoomScene s;
    auto frame = std::make_unique<EarlyField::Frame>();
    BusAcc acc[6];
    double minDelay = 1e9;
    const Facing sideways { { 1.0, 0.0, 0.0 }, { -1.0, 0.0, 0.0 } };
    earlyTapsFor (s.scene (0), s.source, s.listener, 0, sideways, 0.8, 1.4, frame.get(), acc, minDelay, nullptr, 7);
    double tapEnergy[6] = {};
    double smallest = 1e9;
    for (int i = 0; i < frame->count; ++i)
    {
        tapEnergy[frame->taps[i].bus] += static_cast<double> (frame->taps[i].gain) * frame->taps[i].gain;
        smallest = std::min (smallest, static_cast<double> (frame->taps[i].delay));
    }
    EXPECT_EQ (minDelay, smallest);
    EXPECT_EQ (minDelay, 280 + 7); // the offset shifts every delay
    for (int b = 0; b < 6; ++b)
    {
        SCOPED_TRACE (b);
        EXPECT_NEAR (acc[b].energy, tapEnergy[b], 1e-6 * tapEnergy[b]);
        // The reference band energy is the mean of the 500 Hz band and the directional 1 kHz
        // band, so those two bands always average to the bus energy.
        EXPECT_NEAR (0.5 * (acc[b].band[2] + acc[b].band[3]), acc[b].energy, 1e-9 * acc[b].energy);
        // Hard walls reflect the bass more than the treble.
        EXPECT_GT (acc[b].band[0], acc[b].band[6]);
        const double meanDistance = acc[b].distanceEnergy / acc[b].energy;
        EXPECT_GT (meanDistance, 3.0);
        EXPECT_LT (meanDistance, 40.0);
    }
    // Later orders travel farther and arrive weaker.
    EXPECT_LT (acc[0].distanceEnergy / acc[0].energy, acc[2].distanceEnergy / acc[2].energy);
}

TEST (EarlyTaps, MarksRecordFirstOrderReflections)
{
    TrackingRoomScene s;
    BusAcc acc[6];
    double minDelay = 1e9;
    int32_t markCount = -1;
    V3 positions[7];
    double levels[7];
    const MarkSink marks { &markCount, positions, levels };
    // No frame: energies and marks are still produced.
    earlyTapsFor (s.scene (1), s.source, s.listener, 0, s.facing, 0.5, 1.4, nullptr, acc, minDelay, &marks, 0);
    ASSERT_EQ (markCount, 6);
    EXPECT_GT (acc[0].energy, 0.0);
    int m = 0;
    for (int i = 0; i < s.images.count; ++i)
    {
        const Image& image = s.images.images[i];
        if (image.order != 1)
            continue;
        EXPECT_EQ (positions[m].x, image.firstHit.x);
        EXPECT_EQ (positions[m].y, image.firstHit.y);
        EXPECT_EQ (positions[m].z, image.firstHit.z);
        EXPECT_LT (levels[m], 0.0); // every reflection is weaker than the direct sound at 1.4 m
        EXPECT_GT (levels[m], -40.0);
        ++m;
    }
    EXPECT_EQ (m, 6);
    // A later pass without marks leaves them alone.
    earlyTapsFor (s.scene (1), s.source, s.listener, 1, s.facing, 0.5, 1.4, nullptr, acc, minDelay, nullptr, 0);
    EXPECT_EQ (markCount, 6);
}

TEST (EarlyTaps, CardioidsFavourReflectionsFromTheirSide)
{
    // XY points its left cardioid 45 degrees left: a reflection from the left wall reaches the
    // left microphone louder than the right one, and the other way round for the right wall.
    TrackingRoomScene s;
    auto frame = std::make_unique<EarlyField::Frame>();
    BusAcc acc[6];
    double minDelay = 1e9;
    earlyTapsFor (s.scene (2), s.source, s.listener, 0, s.facing, 0.5, 1.4, frame.get(), acc, minDelay, nullptr, 0);
    // Walls in corner order: 0 front (y = 0), 1 right (x = 9), 2 back, 3 left (x = 0).
    const EarlyTap* rightWallL = findTap (*frame, 2);
    const EarlyTap* rightWallR = findTap (*frame, EarlyField::kRightMicBit | 2);
    const EarlyTap* leftWallL = findTap (*frame, 4);
    const EarlyTap* leftWallR = findTap (*frame, EarlyField::kRightMicBit | 4);
    ASSERT_TRUE (rightWallL && rightWallR && leftWallL && leftWallR);
    EXPECT_GT (rightWallR->gain, rightWallL->gain);
    EXPECT_GT (leftWallL->gain, leftWallR->gain);
    EXPECT_FLOAT_EQ (leftWallL->gain, rightWallR->gain);
}

TEST (EarlyTaps, EnergyPassAddsExactlyWhatTheTapPassAdds)
{
    // The reference pass asks for the bus energies alone; they must be the very figures the full
    // pass sums, for every room, array and channel, on top of whatever the buses already hold.
    const struct { double x, depth, aim; } sources[] = { { 0.0, 0.0, 0.0 }, { -0.7, 0.4, 0.3 }, { 0.9, 1.0, -0.5 } };
    ImageSet images;
    for (int room = 0; room < rooms::kCount; ++room)
        for (int array = 0; array < arrays::kCount; ++array)
            for (const auto& src : sources)
                for (int channel = 0; channel < 2; ++channel)
                {
                    SCOPED_TRACE (testing::Message() << "room " << room << " array " << array << " x " << src.x << " ch " << channel);
                    rooms::Model m;
                    rooms::build (m, room, 0.85 + 0.1 * room, 0.3 * (array - 1));
                    const EarlyScene scene { &m, array, 44100.0, &images };
                    const V3 listener { m.stageCentreX, m.seatNearY + 0.5 * (m.seatFarY - m.seatNearY), m.micHeight };
                    const V3 source { m.stageCentreX + src.x * m.stageHalfWidth,
                                      m.stageNearY + src.depth * (m.stageFarY - m.stageNearY), m.sourceHeight };
                    const Facing facing { { std::sin (src.aim), -std::cos (src.aim), 0.0 }, { -std::sin (src.aim), -std::cos (src.aim), 0.0 } };
                    BusAcc full[6], energies[6];
                    for (int b = 0; b < 6; ++b)
                    {
                        full[b].energy = energies[b].energy = 0.125 * b;
                        full[b].band[5] = energies[b].band[5] = 0.5 * b;
                    }
                    auto frame = std::make_unique<EarlyField::Frame>();
                    double minDelay = 1e9;
                    earlyTapsFor (scene, source, listener, channel, facing, 0.7, 2.0, frame.get(), full, minDelay, nullptr, 3);
                    earlyEnergiesFor (scene, source, listener, channel, facing, 0.7, 2.0, energies);
                    ASSERT_GT (frame->count, 0);
                    for (int b = 0; b < 6; ++b)
                    {
                        EXPECT_EQ (full[b].energy, energies[b].energy);
                        EXPECT_EQ (full[b].distanceEnergy, energies[b].distanceEnergy);
                        EXPECT_EQ (full[b].channelEnergy[0], energies[b].channelEnergy[0]);
                        EXPECT_EQ (full[b].channelEnergy[1], energies[b].channelEnergy[1]);
                        for (int k = 0; k < rooms::kBands; ++k)
                            EXPECT_EQ (full[b].band[k], energies[b].band[k]) << "band " << k;
                    }
                }
}

TEST (EarlyTaps, AnImagesTapsDoNotDependOnTheOtherImages)
{
    // Images are worked on several at a time; a first-order path must give the same taps whether
    // it comes with five other images (first order only) or with sixty-one (up to third order).
    TrackingRoomScene s;
    const V3 source { s.source.x - 1.3, s.source.y + 0.7, s.source.z };
    const Facing sideways { { 0.6, -0.8, 0.0 }, { -0.6, -0.8, 0.0 } };
    auto taps = [&] (int maxOrder) {
        s.model.maxOrder = maxOrder;
        auto frame = std::make_unique<EarlyField::Frame>();
        BusAcc acc[6];
        double minDelay = 1e9;
        earlyTapsFor (s.scene (1), source, s.listener, 1, sideways, 0.9, 1.7, frame.get(), acc, minDelay, nullptr, 0);
        return frame;
    };
    const auto first = taps (1);
    const auto all = taps (3);
    ASSERT_EQ (first->count, 2 * 6);
    ASSERT_EQ (all->count, 2 * 62);
    for (int i = 0; i < first->count; ++i)
    {
        const EarlyTap* t = findTap (*all, first->taps[i].key);
        ASSERT_NE (t, nullptr);
        EXPECT_EQ (t->delay, first->taps[i].delay);
        EXPECT_EQ (t->gain, first->taps[i].gain);
        EXPECT_EQ (t->bus, first->taps[i].bus);
    }
}

TEST (EarlyTaps, MicrophonesTakenOnceGiveTheSamePass)
{
    // A tick takes the array's microphones once for all its passes; every pass must come out as
    // if it had taken them itself, for every array and for an index out of range.
    TrackingRoomScene s;
    const V3 sources[] = { s.source, { s.source.x + 1.1, s.source.y + 0.6, s.source.z } };
    for (int array : { 0, 1, 2, 7, -1 })
        for (const V3& source : sources)
        {
            SCOPED_TRACE (testing::Message() << "array " << array << " x " << source.x);
            auto own = std::make_unique<EarlyField::Frame>(), shared = std::make_unique<EarlyField::Frame>();
            BusAcc ownAcc[6], sharedAcc[6];
            double ownDelay = 1e9, sharedDelay = 1e9;
            earlyTapsFor (s.scene (array), source, s.listener, 1, s.facing, 0.6, s.referenceDistance(), own.get(), ownAcc,
                          ownDelay, nullptr, 0);
            earlyTapsFor (withMicrophones (s.scene (array)), source, s.listener, 1, s.facing, 0.6, s.referenceDistance(),
                          shared.get(), sharedAcc, sharedDelay, nullptr, 0);
            ASSERT_GT (own->count, 0);
            ASSERT_EQ (own->count, shared->count);
            EXPECT_EQ (ownDelay, sharedDelay);
            for (int i = 0; i < own->count; ++i)
            {
                EXPECT_EQ (own->taps[i].key, shared->taps[i].key) << "tap " << i;
                EXPECT_EQ (own->taps[i].delay, shared->taps[i].delay) << "tap " << i;
                EXPECT_EQ (own->taps[i].gain, shared->taps[i].gain) << "tap " << i;
            }
            for (int b = 0; b < 6; ++b)
            {
                EXPECT_EQ (ownAcc[b].energy, sharedAcc[b].energy) << "bus " << b;
                for (int k = 0; k < rooms::kBands; ++k)
                    EXPECT_EQ (ownAcc[b].band[k], sharedAcc[b].band[k]) << "bus " << b << " band " << k;
            }
        }
}
