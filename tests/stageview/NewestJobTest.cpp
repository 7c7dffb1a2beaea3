// The room loader's thread: only the newest request reaches the message thread, a superseded job
// is told to stop, the owner's end stops and joins a running job without calling its finish, and
// a raised stop ends a decode at its first row of input.

#include "tests/stageview/PictureBombs.h"
#include "tests/support/MessagePump.h"
#include "tests/support/WaitUntil.h"
#include "ui/stage/NewestJob.h"
#include "ui/stage/PictureCodecs.h"
#include "ui/stage/StageLibrary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

using namespace lumerand;
using ui::NewestJob;
namespace picturefile = ui::picturefile;

namespace
{
/** A job that holds its thread until it is told to stop or let go, and notes how it ended. */
struct HeldJob
{
    std::atomic<bool> started { false }, release { false }, sawStop { false }, ranOnMessageThread { false };

    NewestJob::Work work()
    {
        return [this] (const NewestJob::Stop& stop) {
            ranOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();
            started = true;
            test::waitUntil ([&] { return stop.load() || release.load(); }, std::chrono::minutes (5), std::chrono::milliseconds (1));
            sawStop = stop.load();
        };
    }
};
} // namespace

TEST (NewestJob, OnlyTheNewestRequestFinishesAndTheSupersededOneIsStopped)
{
    NewestJob job;
    HeldJob a, b, c;
    std::vector<char> finished;
    job.request (a.work(), [&] { finished.push_back ('a'); });
    EXPECT_TRUE (job.busy());
    ASSERT_TRUE (test::waitUntil ([&] { return a.started.load(); }));
    // B comes while A runs and C before B could start: A is stopped, B never runs, C shows.
    job.request (b.work(), [&] { finished.push_back ('b'); });
    job.request (c.work(), [&] { finished.push_back ('c'); });
    ASSERT_TRUE (test::waitUntil ([&] { return c.started.load(); }));
    EXPECT_TRUE (a.sawStop);
    EXPECT_FALSE (b.started);
    EXPECT_FALSE (a.ranOnMessageThread);
    c.release = true;
    ASSERT_TRUE (test::pumpMessages (test::kPatience, [&] { return ! job.busy(); }));
    EXPECT_FALSE (c.sawStop);
    EXPECT_EQ (finished, std::vector<char> { 'c' });
    EXPECT_EQ (job.worked(), 2u);

    // A request after a finished one runs as the first did.
    HeldJob d;
    d.release = true;
    job.request (d.work(), [&] { finished.push_back ('d'); });
    ASSERT_TRUE (test::pumpMessages (test::kPatience, [&] { return ! job.busy(); }));
    EXPECT_EQ (finished, (std::vector<char> { 'c', 'd' }));
}

TEST (NewestJob, AFinishedJobSupersededBeforeTheMessageLoopRanIsNeverFinished)
{
    NewestJob job;
    HeldJob a, b;
    a.release = true;
    std::vector<char> finished;
    job.request (a.work(), [&] { finished.push_back ('a'); });
    ASSERT_TRUE (test::waitUntil ([&] { return job.worked() == 1; }));
    // A's finish waits in the message queue; B supersedes it.
    job.request (b.work(), [&] { finished.push_back ('b'); });
    b.release = true;
    ASSERT_TRUE (test::pumpMessages (test::kPatience, [&] { return ! job.busy(); }));
    EXPECT_EQ (finished, std::vector<char> { 'b' });
}

TEST (NewestJob, TheOwnersEndStopsARunningJobAndNeverFinishesIt)
{
    HeldJob a;
    bool finished = false;
    {
        NewestJob job;
        job.request (a.work(), [&] { finished = true; });
        ASSERT_TRUE (test::waitUntil ([&] { return a.started.load(); }));
    }
    // The destructor joined: the job saw its stop and is over.
    EXPECT_TRUE (a.sawStop);
    test::pumpMessages (std::chrono::milliseconds (50));
    EXPECT_FALSE (finished);

    // An owner that goes before its thread ever took the request.
    HeldJob b;
    {
        NewestJob job;
        job.request (b.work(), [&] { finished = true; });
    }
    test::pumpMessages (std::chrono::milliseconds (50));
    EXPECT_FALSE (finished);
}

TEST (NewestJob, ARaisedStopEndsEveryDecodeAtItsFirstRowOfInput)
{
    const picturefile::Stop raised { true };
    // A scan bomb and a PNG of gigabytes after its rows: both end before they read anything
    // that matters, as stopped.
    const auto jpeg = test::bombs::jpegScanBomb (2048, 2048, 60);
    const auto png = test::bombs::pngTrailingBomb (1024, 1024, 8u << 20);
    const auto* jpegBytes = reinterpret_cast<const unsigned char*> (jpeg.data());
    const auto* pngBytes = reinterpret_cast<const unsigned char*> (png.data());
    struct Case
    {
        const char* name;
        picturefile::Picture picture;
    };
    const Case cases[] {
        { "jpeg", picturefile::codecs::jpeg (jpegBytes, jpeg.size(), 2048, 2048, true, &raised) },
        { "jpeg check", picturefile::codecs::jpeg (jpegBytes, jpeg.size(), 2048, 2048, false, &raised) },
        { "png", picturefile::codecs::png (pngBytes, png.size(), 1024, 1024, true, &raised) },
        { "through decode", picturefile::decode (jpeg.data(), jpeg.size(), picturefile::Kind::plate, picturefile::Output::picture, &raised) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (c.picture.image.isValid());
        EXPECT_TRUE (c.picture.fault.contains (picturefile::kStoppedFault)) << c.picture.fault;
        EXPECT_LE (c.picture.scans, 1);
    }
    EXPECT_LT (cases[2].picture.bytesRead, (size_t) 64 * 1024);

    // Unraised, the same decoders run as before.
    const picturefile::Stop lowered { false };
    EXPECT_TRUE (picturefile::codecs::png (pngBytes, png.size(), 1024, 1024, true, &lowered).image.isValid());
}

TEST (NewestJob, DecodesAreCountedByTheThreadTheyRanOn)
{
    const auto png = test::bombs::pngTrailingBomb (16, 16, 0);
    const auto before = picturefile::decodeCounts();
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    (void) picturefile::decode (png.data(), png.size(), picturefile::Kind::sprite);
    std::thread ([&] { (void) picturefile::decode (png.data(), png.size(), picturefile::Kind::sprite); }).join();
    const auto after = picturefile::decodeCounts();
    EXPECT_EQ (after.onMessageThread - before.onMessageThread, 1u);
    EXPECT_EQ (after.elsewhere - before.elsewhere, 1u);
}
