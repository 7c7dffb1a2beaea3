#include "peers/CaptureRing.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using lumerand::peers::CaptureRead;
using lumerand::peers::CaptureRing;

namespace
{
constexpr int kPage = CaptureRing::kPageSize;

using Page = std::array<float, kPage>;

// Feeds one input sample.
void pushSample (CaptureRing& ring, float value)
{
    ring.pushBlock (&value, nullptr, 1);
}

// Feeds `count` input samples of one value.
void pushValue (CaptureRing& ring, float value, int count)
{
    const std::vector<float> block (size_t (count), value);
    ring.pushBlock (block.data(), nullptr, count);
}
} // namespace

TEST (CaptureRing, DecimationAndCaptureRateFollowTheSampleRate)
{
    struct Case { double rate; int decimation; double captureRate; };
    const Case cases[] = {
        { 48000.0, 2, 24000.0 }, { 44100.0, 2, 22050.0 }, { 96000.0, 4, 24000.0 },
        { 88200.0, 4, 22050.0 }, { 192000.0, 8, 24000.0 }, { 22050.0, 1, 22050.0 },
        { 8000.0, 1, 8000.0 },   { 36000.0, 2, 18000.0 },  // 1.5 rounds half away from zero
    };
    for (const auto& c : cases)
    {
        auto ring = std::make_unique<CaptureRing>();
        ring->prepare (c.rate);
        EXPECT_EQ (ring->captureDecimation.load(), c.decimation) << c.rate;
        EXPECT_DOUBLE_EQ (ring->captureRate.load(), c.captureRate) << c.rate;
        EXPECT_DOUBLE_EQ (ring->sampleRate.load(), c.rate);
    }

    // Rates a broken host might report never produce a zero or negative factor.
    for (double bad : { 0.0, -48000.0, std::nan (""), HUGE_VAL })
        EXPECT_EQ (CaptureRing::decimationFor (bad), 1) << bad;
    EXPECT_EQ (CaptureRing::decimationFor (1.0e300), CaptureRing::kMaxDecimation);
}

TEST (CaptureRing, PagesCompleteAfterDecimatedSamplesAndAlternate)
{
    auto ring = std::make_unique<CaptureRing>();
    ring->prepare (48000.0);

    Page page {};
    uint32_t seq = 0;
    EXPECT_EQ (ring->copyReadyPage (page.data(), seq), CaptureRead::none);

    // Capture sample j averages input samples 2j and 2j + 1: j and j + 2 give j + 1.
    for (int j = 0; j < kPage; ++j)
    {
        pushSample (*ring, float (j));
        if (j == kPage - 1)
        {
            EXPECT_EQ (ring->copyReadyPage (page.data(), seq), CaptureRead::none) << "page complete one sample early";
        }
        pushSample (*ring, float (j + 2));
    }
    ASSERT_EQ (ring->copyReadyPage (page.data(), seq), CaptureRead::ready);
    EXPECT_EQ (seq % 2, 0u);
    EXPECT_EQ (ring->readyPage.load(), 0);
    for (int j = 0; j < kPage; ++j)
        ASSERT_FLOAT_EQ (page[size_t (j)], float (j + 1)) << j;

    const auto firstSeq = seq;
    pushValue (*ring, -0.5f, 2 * kPage);
    ASSERT_EQ (ring->copyReadyPage (page.data(), seq), CaptureRead::ready);
    EXPECT_EQ (ring->readyPage.load(), 1);
    EXPECT_EQ (seq, firstSeq + 2);
    EXPECT_EQ (page.front(), -0.5f);
    EXPECT_EQ (page.back(), -0.5f);

    pushValue (*ring, 0.25f, 2 * kPage);
    ASSERT_EQ (ring->copyReadyPage (page.data(), seq), CaptureRead::ready);
    EXPECT_EQ (ring->readyPage.load(), 0);
    EXPECT_EQ (page[100], 0.25f);
}

TEST (CaptureRing, PrepareDropsThePartialPageAndNeverReusesASequence)
{
    auto ring = std::make_unique<CaptureRing>();
    ring->prepare (48000.0);
    pushValue (*ring, 1.0f, 2 * kPage);
    Page page {};
    uint32_t before = 0;
    ASSERT_EQ (ring->copyReadyPage (page.data(), before), CaptureRead::ready);

    pushValue (*ring, 2.0f, 2 * kPage - 1);  // half a capture sample short of a page
    ring->prepare (96000.0);
    uint32_t seq = 0;
    EXPECT_EQ (ring->copyReadyPage (page.data(), seq), CaptureRead::none);
    EXPECT_EQ (ring->capturePos, 0);
    EXPECT_EQ (ring->captureCount, 0);

    // At 96 kHz a page takes 4 x 1024 inputs, written from page 0 again.
    pushValue (*ring, 3.0f, 4 * kPage);
    ASSERT_EQ (ring->copyReadyPage (page.data(), seq), CaptureRead::ready);
    EXPECT_EQ (page[0], 3.0f);
    EXPECT_EQ (page[kPage - 1], 3.0f);
    EXPECT_EQ (ring->readyPage.load(), 0);
    // A reader that analysed the page before the restart must see this one as new.
    EXPECT_GT (seq, before);
    EXPECT_EQ (seq % 2, 0u);
}

TEST (CaptureRing, BlocksMixToMonoAndSmoothTheMeanSquare)
{
    auto ring = std::make_unique<CaptureRing>();
    ring->prepare (48000.0);

    // Stereo mixes to the mean of the two channels; 480 samples at 48 kHz are one rise constant.
    std::vector<float> left (480, 1.0f), right (480, 0.5f);
    ring->pushBlock (left.data(), right.data(), 480);
    const double rise = 1.0 - std::exp (-1.0);
    EXPECT_NEAR (ring->meanSquare.load(), 0.5625 * rise, 1e-6);

    // Mono input, then silence decays with the slow constant.
    auto mono = std::make_unique<CaptureRing>();
    mono->prepare (48000.0);
    mono->meanSquare.store (1.0f);
    std::vector<float> silence (480, 0.0f);
    mono->pushBlock (silence.data(), nullptr, 480);
    EXPECT_NEAR (mono->meanSquare.load(), std::exp (-480.0 / (0.3 * 48000.0)), 1e-6);

    // The capture sees the same mix: a page of L = 1, R = -1 is silent.
    auto cancel = std::make_unique<CaptureRing>();
    cancel->prepare (48000.0);
    std::vector<float> plus (2 * kPage, 1.0f), minus (2 * kPage, -1.0f);
    cancel->pushBlock (plus.data(), minus.data(), 2 * kPage);
    Page page {};
    uint32_t seq = 0;
    ASSERT_EQ (cancel->copyReadyPage (page.data(), seq), CaptureRead::ready);
    EXPECT_EQ (page[0], 0.0f);
    EXPECT_EQ (page[kPage - 1], 0.0f);

    // A block of nothing but broken samples leaves the level and the capture as they were.
    const float level = mono->meanSquare.load();
    const auto pos = mono->capturePos;
    std::vector<float> broken (64, std::nanf (""));
    mono->pushBlock (broken.data(), nullptr, 64);
    EXPECT_EQ (mono->meanSquare.load(), level);
    EXPECT_EQ (mono->capturePos, pos);
}

TEST (CaptureRing, SamplesThatAreNoNumbersAreLeftOut)
{
    // Half the block is broken (a NaN, an infinity, and a sum that overflows): the capture holds
    // only the finite mixes, and the level is their mean square over the block's whole duration.
    auto ring = std::make_unique<CaptureRing>();
    ring->prepare (24000.0);
    constexpr float kMax = std::numeric_limits<float>::max();
    const std::vector<float> left { 0.5f, std::nanf (""), 0.5f, HUGE_VALF, 0.5f, kMax, 0.5f, 0.5f };
    const std::vector<float> right { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, kMax, 0.5f, -HUGE_VALF };
    ring->pushBlock (left.data(), right.data(), int (left.size()));
    EXPECT_EQ (ring->capturePos, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (ring->capturePages[0][i].load(), 0.5f) << i;
    const double rise = 1.0 - std::exp (-8.0 / (0.01 * 24000.0));
    EXPECT_NEAR (ring->meanSquare.load(), 0.25 * rise, 1e-7);

    // However many broken samples arrive, the level and the pages stay finite.
    for (int block = 0; block < 600; ++block)
        ring->pushBlock (left.data(), right.data(), int (left.size()));
    EXPECT_TRUE (std::isfinite (ring->meanSquare.load()));
    EXPECT_NEAR (ring->meanSquare.load(), 0.25, 1e-3);
    for (const auto& page : ring->capturePages)
        for (const auto& sample : page)
            ASSERT_TRUE (std::isfinite (sample.load()));
    EXPECT_GE (ring->readyPage.load(), 0);
}

TEST (CaptureRing, AudioAndReaderPathsNeitherAllocateNorLock)
{
    auto ring = std::make_unique<CaptureRing>();
    ring->prepare (44100.0);
    std::vector<float> left (512, 0.1f), right (512, -0.3f);
    Page page {};
    uint32_t seq = 0;
    lumerand::test::AllocationScope scope;
    for (int block = 0; block < 20; ++block)
    {
        ring->pushBlock (left.data(), right.data(), 512);
        pushSample (*ring, 0.2f);
        (void) ring->copyReadyPage (page.data(), seq);
    }
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_TRUE (std::atomic<uint32_t>::is_always_lock_free);
}

// The writer fills page k with the value k; a reader racing it must never accept a page that holds
// two values, nor a page whose values do not belong to the counter it was taken under.
TEST (CaptureRing, ReaderNeverAcceptsAMixedPageUnderContention)
{
    auto ring = std::make_unique<CaptureRing>();
    ring->prepare (48000.0);
    const uint32_t baseSeq = ring->captureSeq.load();
    constexpr int kPagesToWrite = 3000;

    std::atomic<bool> done { false };
    std::thread writer ([&] {
        std::array<float, 256> block {};
        for (int k = 0; k < kPagesToWrite; ++k)
        {
            block.fill (float (k));
            for (int part = 0; part < 2 * kPage / int (block.size()); ++part)
                ring->pushBlock (block.data(), nullptr, int (block.size()));
            if (k % 64 == 0)
                std::this_thread::yield();
        }
        done.store (true, std::memory_order_release);
    });

    Page page {};
    int accepted = 0, mixed = 0, misplaced = 0, busy = 0;
    auto check = [&] (CaptureRead result, uint32_t seq) {
        if (result == CaptureRead::busy)
            ++busy;
        if (result != CaptureRead::ready)
            return;
        ++accepted;
        for (int i = 1; i < kPage; ++i)
            if (page[size_t (i)] != page[0])
            {
                ++mixed;
                return;
            }
        const auto expected = float ((seq - baseSeq) / 2 - 1);
        if (page[0] != expected)
            ++misplaced;
    };

    uint32_t seq = 0;
    while (! done.load (std::memory_order_acquire))
    {
        const auto result = ring->copyReadyPage (page.data(), seq);
        check (result, seq);
    }
    writer.join();

    const auto last = ring->copyReadyPage (page.data(), seq);
    ASSERT_EQ (last, CaptureRead::ready);
    check (last, seq);
    EXPECT_EQ (page[0], float (kPagesToWrite - 1));
    EXPECT_EQ (mixed, 0);
    EXPECT_EQ (misplaced, 0);
    EXPECT_GT (accepted, 0);
    RecordProperty ("accepted", accepted);
    RecordProperty ("busy", busy);
}
