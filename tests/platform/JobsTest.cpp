/*
 * Checks the processor count and the runJobs helper, which spreads numbered jobs over a limited
 * number of threads and returns once they are done. The jobs record their runs in shared counters
 * and a locked set, which the test reads after runJobs has returned or thrown. Failures are
 * provoked at chosen job numbers to see which exception comes out and whether work stops.
 */
#include "platform/Platform.h"

#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sched.h>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace lumerand::platform;

TEST (Jobs, AvailableProcessorsFollowTheAffinity)
{
    cpu_set_t set;
    CPU_ZERO (&set);
    ASSERT_EQ (sched_getaffinity (0, sizeof (set), &set), 0);
    // The expected count is the number of bits in the affinity mask: a process pinned to 2 of 8
    // processors should see 2.
    EXPECT_EQ (availableProcessors(), CPU_COUNT (&set));
}

TEST (Jobs, EveryJobRunsOnceOnItsShareOfThreads)
{
    for (int threads : { 1, 2, 4, 16 })
    {
        constexpr int kJobs = 200;
        std::vector<std::atomic<int>> runs (kJobs);
        std::mutex lock;
        std::set<std::thread::id> seen;
        runJobs (kJobs, threads, [&] (int i)
                 {
                     runs[size_t (i)].fetch_add (1);
                     // Jobs run concurrently and std::set does not allow unsynchronised inserts.
                     const std::lock_guard guard (lock);
                     seen.insert (std::this_thread::get_id());
                 });
        for (int i = 0; i < kJobs; ++i)
            ASSERT_EQ (runs[size_t (i)].load(), 1) << "job " << i << " on " << threads << " threads";
        // An upper bound only, since a quick worker may take several jobs before another begins.
        EXPECT_LE ((int) seen.size(), threads);
        if (threads == 1)
        {
            EXPECT_EQ (*seen.begin(), std::this_thread::get_id()) << "a single thread is the caller";
        }
    }

    // One job, or none, starts no worker.
    std::thread::id ranOn;
    runJobs (1, 8, [&] (int) { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ (ranOn, std::this_thread::get_id());
    runJobs (0, 8, [&] (int) { ADD_FAILURE() << "no job to run"; });
}

TEST (Jobs, TheLowestFailureIsThrownOnceEveryWorkerHasFinished)
{
    for (int threads : { 1, 3, 8 })
    {
        std::atomic<int> started { 0 }, finished { 0 };
        auto job = [&] (int i)
        {
            // Job 3 waits on this count: with 8 threads for min(8, 6) = 6 starts, its own
            // included.
            started.fetch_add (1);
            // Job 5 fails at once; job 3 only once the others have begun, so it fails later while
            // workers still run.
            if (i == 3 && threads > 1)
                lumerand::test::waitUntil ([&] { return started.load() >= std::min (threads, 6); });
            if (i == 3 || i == 5)
            {
                // Counted before the throw, so that failed jobs also balance started against
                // finished below.
                finished.fetch_add (1);
                throw std::runtime_error ("job " + std::to_string (i));
            }
            // Keeps the other workers from running through the 40 jobs before a failure is
            // noticed.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            finished.fetch_add (1);
        };
        try
        {
            runJobs (40, threads, job);
            ADD_FAILURE() << "no exception on " << threads << " threads";
        }
        catch (const std::runtime_error& e)
        {
            // The lowest job number decides, not the earliest failure: job 5 may well fail first.
            EXPECT_STREQ (e.what(), "job 3") << threads << " threads";
        }
        EXPECT_EQ (finished.load(), started.load()) << "a job still ran after the throw";
        EXPECT_LT (started.load(), 40) << "a failure stops handing out jobs";
        if (threads == 1)
        {
            // One thread takes the jobs in order: 0, 1 and 2 succeed, 3 throws, and nothing
            // follows.
            EXPECT_EQ (started.load(), 4);
        }
    }
}
