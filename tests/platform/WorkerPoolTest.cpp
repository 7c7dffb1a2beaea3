/*
 * Exercises the pool's split of rows into chunks, its parallel runs, and the batches of loops and
 * follow-up steps built on it. The arithmetic of workers and chunks is checked first, without a
 * pool; the later tests then run jobs that count or record the rows they are given. Those results
 * are plain data read by the calling thread as soon as a run returns, so the tests rely on a run
 * ending only after its last chunk has.
 */
#include "tests/support/AllocationCounter.h"
#include "platform/WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <mutex>
#include <thread>
#include <vector>

using lumerand::platform::WorkerPool;
using Range = WorkerPool::Range;

namespace
{
/** Records every call of a job with the thread that made it. */
struct Recorder
{
    // Chunks may arrive from several threads at once; one lock around both pushes keeps entry i of
    // the two vectors from the same call.
    std::mutex mutex;
    std::vector<Range> ranges;
    std::vector<std::thread::id> threads;

    void operator() (int begin, int end)
    {
        std::lock_guard lock (mutex);
        ranges.push_back ({ begin, end });
        threads.push_back (std::this_thread::get_id());
    }

    // Chunks come in no fixed order when workers take part, so this returns a copy ordered by
    // begin. It takes no lock and must be called after the run has returned.
    std::vector<Range> sorted()
    {
        auto r = ranges;
        std::sort (r.begin(), r.end(), [] (const Range& a, const Range& b) { return a.begin < b.begin; });
        return r;
    }
};

TEST (WorkerPool, WorkerCountFollowsTheHardwareThreads)
{
    // The expected values are the hardware threads less two, held between 0 and 3: 4 gives 2, 1
    // gives 0 rather than -1, and 64 stops at 3.
    const std::pair<unsigned, int> cases[] = { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 1 }, { 4, 2 }, { 5, 3 }, { 64, 3 } };
    for (auto [threads, workers] : cases)
        EXPECT_EQ (WorkerPool::workersFor (threads), workers) << threads << " hardware threads";
}

TEST (WorkerPool, ChunksSplitRowsEvenly)
{
    // Four chunks for each thread, the caller included, but no more than there are rows: 3 workers
    // give 4 * 4 = 16 for 1600 rows, while 3 rows give 3.
    EXPECT_EQ (WorkerPool::chunksFor (10, 0), 4);
    EXPECT_EQ (WorkerPool::chunksFor (10, 1), 8);
    EXPECT_EQ (WorkerPool::chunksFor (1600, 3), 16);
    EXPECT_EQ (WorkerPool::chunksFor (3, 3), 3);
    // Chunk k starts at rows * k / chunks, rounded down, and ends where the next one starts, so no
    // row is lost or shared: chunk 1 runs from 10 / 4 = 2 to 20 / 4 = 5.
    const std::vector<Range> expected { { 0, 2 }, { 2, 5 }, { 5, 7 }, { 7, 10 } };
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (WorkerPool::chunkRange (10, 4, k), expected[(size_t) k]) << "chunk " << k;
    // The product of rows and chunk index is taken in 64 bits.
    EXPECT_EQ (WorkerPool::chunkRange (1 << 30, 16, 15), (Range { (int) ((15LL << 30) / 16), 1 << 30 }));
}

TEST (WorkerPool, SmallRunsStayOnTheCallingThread)
{
    struct Case
    {
        int workers, rows;
        std::vector<Range> calls;
    };
    // No rows, or a negative number, must make no call at all. A single row, or a pool without
    // workers, gives one call over the whole range instead of chunks.
    const Case cases[] = {
        { 3, 0, {} },
        { 3, -5, {} },
        { 3, 1, { { 0, 1 } } },
        { 0, 100, { { 0, 100 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.workers << " workers, " << c.rows << " rows");
        WorkerPool pool (c.workers);
        Recorder recorder;
        pool.parallelFor (c.rows, recorder);
        EXPECT_EQ (recorder.ranges, c.calls);
        for (auto id : recorder.threads)
            EXPECT_EQ (id, std::this_thread::get_id());
    }
}

TEST (WorkerPool, ThreeRowsWithThreeWorkersAreThreeChunks)
{
    WorkerPool pool (3);
    ASSERT_EQ (pool.workerCount(), 3);
    Recorder recorder;
    pool.parallelFor (3, recorder);
    EXPECT_EQ (recorder.sorted(), (std::vector<Range> { { 0, 1 }, { 1, 2 }, { 2, 3 } }));
}

TEST (WorkerPool, EveryRowRunsExactlyOncePerRun)
{
    WorkerPool pool (3);
    std::vector<int> counts (257, 0);
    for (int run = 0; run < 10000; ++run)
    {
        // Lengths cycle from 1 to 257, the size of counts, so runs shorter than the thread count
        // and runs of many chunks follow one another on the same pool.
        const int rows = 1 + run % 257;
        // Plain writes: a row handed to two threads at once is a race the thread sanitizer reports.
        auto job = [&] (int begin, int end)
        {
            for (int r = begin; r < end; ++r)
                ++counts[(size_t) r];
        };
        pool.parallelFor (rows, job);
        for (int r = 0; r < rows; ++r)
            ASSERT_EQ (counts[(size_t) r], 1) << "run " << run << " row " << r;
        std::fill (counts.begin(), counts.begin() + rows, 0);
    }
}

TEST (WorkerPool, RunAllocatesNothing)
{
    WorkerPool pool (3);
    std::vector<float> rows (1600, 0.0f);
    auto job = [&] (int begin, int end)
    {
        for (int r = begin; r < end; ++r)
            rows[(size_t) r] += 1.0f;
    };
    // This first run stays outside the counted scope, so anything set up on first use is not held
    // against the later ones. It also explains the 101 below: 1 + 100 runs, as the raw run adds
    // nothing.
    pool.parallelFor (1600, job);
    lumerand::test::AllocationScope scope;
    for (int i = 0; i < 100; ++i)
        pool.parallelFor (1600, job);
    pool.run (1600, [] (void*, int, int) {}, nullptr);
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_EQ (rows[0], 101.0f);
    EXPECT_EQ (rows[1599], 101.0f);
}

TEST (RowBatch, EachLoopSeesItsOwnRowsOnceAndTheStepsFollowInOrder)
{
    // Loops of very different lengths (one row, empty, long) and row costs, so that pieces and
    // chunks cross loop ends and a costly loop is cut finer than its neighbours.
    const std::vector<int> lengths { 1, 0, 37, 3, 500, 1, 64 };
    const std::vector<int> costs { 1, 9, 2560, 1, 4, 100000, 0 };
    for (int workers : { 0, 3 })
    {
        WorkerPool pool (workers);
        for (int round = 0; round < 200; ++round)
        {
            lumerand::platform::RowBatch batch;
            std::vector<std::vector<int>> counts;
            for (int n : lengths)
                counts.emplace_back ((size_t) n, 0);
            std::vector<int> steps;
            for (size_t k = 0; k < lengths.size(); ++k)
            {
                // The job runs later, in batch.run, so it holds a copy of this pointer and not a
                // reference to a loop variable. The pointer stays good because counts has its full
                // size before the first job is added.
                auto* seen = &counts[k];
                batch.add (lengths[k], [seen] (int begin, int end)
                {
                    for (int r = begin; r < end; ++r)
                        ++(*seen)[(size_t) r];
                }, costs[k]);
                // Each step finds every loop done, its own and the later ones.
                batch.then ([&, k] {
                    // A failed ASSERT leaves only this lambda, before the push_back, so the step
                    // is then missing from steps as well.
                    for (const auto& c : counts)
                        for (int v : c)
                            ASSERT_EQ (v, 1);
                    steps.push_back ((int) k);
                });
            }
            EXPECT_EQ (batch.rowCount(), 606);
            batch.run (pool);
            EXPECT_EQ (steps, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6 })) << workers << " workers";
            EXPECT_EQ (batch.rowCount(), 0) << "a run leaves the batch empty";
            // Had the first run kept its steps, this one would append to steps again and the size
            // would pass 7.
            batch.run (pool); // and an empty batch runs nothing
            EXPECT_EQ (steps.size(), lengths.size());
        }
    }
}
} // namespace

TEST (WorkerPool, ForEachRunsEveryIndexOnceAndStaysUsableAfterAFailure)
{
    WorkerPool pool (3);
    for (int count : { 0, 1, 2, 50 })
    {
        std::vector<std::atomic<int>> runs ((size_t) count);
        pool.forEach (count, [&] (int i) { runs[(size_t) i].fetch_add (1); });
        for (int i = 0; i < count; ++i)
            ASSERT_EQ (runs[(size_t) i].load(), 1) << "index " << i << " of " << count;
    }
    // The exception thrown for index 7 must reach the caller of forEach, whichever thread ran it.
    // The full count of 20 afterwards shows that the failure neither lost a worker's share nor
    // left the pool stopped.
    EXPECT_THROW (pool.forEach (20, [] (int i) { if (i == 7) throw std::runtime_error ("seven"); }), std::runtime_error);
    std::atomic<int> after { 0 };
    pool.forEach (20, [&] (int) { after.fetch_add (1); });
    EXPECT_EQ (after.load(), 20);
}
