#include "platform/WorkerPool.h"

#include "platform/Platform.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

namespace lumerand::platform
{
namespace
{
/** Chunks per participating thread: enough to even out rows of uneven cost without a queue. */
constexpr int kChunksPerThread = 4;
/** Hardware threads left to the message and audio threads. */
constexpr unsigned kReservedThreads = 2;
constexpr unsigned kMaxCountedThreads = 5;
/** The flag in `entry` that bars latecomers from a finished run. */
constexpr std::uint32_t kClosed = 1u << 31;
/** How long a thread polls before it sleeps: a light pass runs its row jobs back to back, and a
    sleeping thread takes tens of microseconds to wake, more than a whole short run. */
constexpr auto kSpinTime = std::chrono::microseconds (50);
/** Polls between two looks at the clock. */
constexpr int kSpinsPerClockRead = 64;
/** Pieces of a row batch per chunk of its run: the chunks even out pieces of uneven work. */
constexpr std::int64_t kPiecesPerChunk = 4;

/** Polls `ready` for at most kSpinTime; true when it became true. */
template <typename Predicate>
bool spinUntil (Predicate ready)
{
    const auto end = std::chrono::steady_clock::now() + kSpinTime;
    for (;;)
    {
        for (int i = 0; i < kSpinsPerClockRead; ++i)
        {
            if (ready())
                return true;
            __builtin_ia32_pause();
        }
        if (std::chrono::steady_clock::now() >= end)
            return ready();
    }
}
} // namespace

WorkerPool::WorkerPool (int workerCount)
    : entry (kClosed)
{
    workers.reserve ((size_t) std::max (workerCount, 0));
    for (int i = 0; i < workerCount; ++i)
    {
        try
        {
            workers.emplace_back ([this] { workerLoop(); });
        }
        catch (const std::system_error&)
        {
            break;
        }
    }
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard lock (mutex);
        stopping.store (true, std::memory_order_release);
    }
    wake.notify_all();
    for (auto& w : workers)
        w.join();
}

int WorkerPool::workersFor (unsigned hardwareThreads) noexcept
{
    if (hardwareThreads < kReservedThreads)
        return 0;
    return (int) (std::min (hardwareThreads, kMaxCountedThreads) - kReservedThreads);
}

int WorkerPool::chunksFor (int rows, int workerCount) noexcept
{
    return std::min (kChunksPerThread * (std::max (workerCount, 0) + 1), std::max (rows, 0));
}

WorkerPool::Range WorkerPool::chunkRange (int rows, int chunks, int k) noexcept
{
    const auto at = [&] (int i) { return (int) ((int64_t) rows * i / chunks); };
    return { at (k), at (k + 1) };
}

void WorkerPool::run (int rows, Job newJob, void* newUser)
{
    if (rows <= 0)
        return;
    const int chunks = chunksFor (rows, workerCount());
    if (workers.empty() || chunks == 1)
    {
        newJob (newUser, 0, rows);
        return;
    }
    {
        // The previous run closed with nobody inside, so nobody reads these now.
        std::lock_guard lock (mutex);
        job = newJob;
        user = newUser;
        rowCount = rows;
        chunkCount = chunks;
        nextChunk.store (0, std::memory_order_relaxed);
        entry.store (0, std::memory_order_release);
        generation.fetch_add (1, std::memory_order_release);
    }
    // One wake-up here; each sleeper that wakes passes it on (see awaitRun), so the caller pays
    // for one system call however many workers sleep.
    wake.notify_one();
    claimChunks (newJob, newUser, rows, chunks);
    closeRun();
}

void WorkerPool::claimChunks (Job runJob, void* runUser, int rows, int chunks)
{
    for (int k = nextChunk.fetch_add (1, std::memory_order_relaxed); k < chunks;
         k = nextChunk.fetch_add (1, std::memory_order_relaxed))
    {
        const auto r = chunkRange (rows, chunks, k);
        runJob (runUser, r.begin, r.end);
    }
}

void WorkerPool::closeRun()
{
    // Every chunk has been claimed; a worker that has not entered yet would find nothing to do,
    // so the run does not wait for threads that are still waking up.
    const auto allLeft = [this] { return entry.load (std::memory_order_acquire) == kClosed; };
    if ((entry.fetch_or (kClosed, std::memory_order_acq_rel) & ~kClosed) == 0 || spinUntil (allLeft))
        return;
    std::unique_lock lock (mutex);
    done.wait (lock, allLeft);
}

bool WorkerPool::enterRun()
{
    auto e = entry.load (std::memory_order_relaxed);
    do
    {
        if ((e & kClosed) != 0)
            return false;
    } while (! entry.compare_exchange_weak (e, e + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return true;
}

void WorkerPool::leaveRun()
{
    if (entry.fetch_sub (1, std::memory_order_acq_rel) != (kClosed | 1u))
        return;
    // The caller may be asleep: notify under the lock it checks its predicate with.
    std::lock_guard lock (mutex);
    done.notify_one();
}

bool WorkerPool::awaitRun (std::uint32_t seen)
{
    const auto moved = [&]
    { return stopping.load (std::memory_order_acquire) || generation.load (std::memory_order_acquire) != seen; };
    if (! spinUntil (moved))
    {
        {
            std::unique_lock lock (mutex);
            wake.wait (lock, moved);
        }
        wake.notify_one();
    }
    return ! stopping.load (std::memory_order_acquire);
}

void WorkerPool::workerLoop()
{
    setCurrentThreadName ("Workers");
    std::uint32_t seen = 0;
    while (awaitRun (seen))
    {
        seen = generation.load (std::memory_order_acquire);
        if (! enterRun())
            continue;
        // Inside, the run's fields stay as they are until this worker leaves. It may be a newer
        // run than `seen`; then it is entered again below and finds its chunks taken.
        claimChunks (job, user, rowCount, chunkCount);
        leaveRun();
    }
}

void WorkerPool::forEach (int count, const std::function<void (int)>& job)
{
    if (count <= 0)
        return;
    std::atomic<int> next { 0 };
    std::mutex failureLock;
    int failedIndex = count;
    std::exception_ptr failure;
    auto claim = [&] (int, int)
    {
        for (int i = next.fetch_add (1, std::memory_order_relaxed); i < count; i = next.fetch_add (1, std::memory_order_relaxed))
        {
            try
            {
                job (i);
            }
            catch (...)
            {
                next.store (count, std::memory_order_relaxed);
                const std::lock_guard lock (failureLock);
                if (i < failedIndex)
                {
                    failedIndex = i;
                    failure = std::current_exception();
                }
            }
        }
    };
    // One chunk per thread that can take part, each claiming single indices until none is left:
    // a long job then holds up only its own thread.
    parallelFor (std::min (count, workerCount() + 1), claim);
    if (failure)
        std::rethrow_exception (failure);
}

void runJobs (int jobs, int threads, const std::function<void (int)>& job)
{
    if (jobs <= 0)
        return;
    WorkerPool pool (std::min (jobs, threads) - 1);
    pool.forEach (jobs, job);
}

void RowBatch::add (int rows, Rows fn, int rowCost)
{
    if (rows <= 0)
        return;
    const std::int64_t cost = (std::int64_t) rows * std::max (rowCost, 1);
    loops.push_back ({ rows, cost, std::move (fn) });
    total += rows;
    totalCost += cost;
}

void RowBatch::then (std::function<void()> fn)
{
    after.push_back (std::move (fn));
}

void RowBatch::run (WorkerPool& pool)
{
    // Pieces of about equal work, several for each of the pool's chunks.
    const std::int64_t wanted = (std::int64_t) kPiecesPerChunk * WorkerPool::chunksFor (total, pool.workerCount());
    for (int k = 0; k < (int) loops.size(); ++k)
    {
        const auto& l = loops[(size_t) k];
        const auto count = (int) std::clamp<std::int64_t> (l.cost * wanted / std::max<std::int64_t> (totalCost, 1), 1, l.rows);
        for (int p = 0; p < count; ++p)
            pieces.push_back ({ k, WorkerPool::chunkRange (l.rows, count, p).begin, WorkerPool::chunkRange (l.rows, count, p).end });
    }
    pool.run ((int) pieces.size(), piecesOf, this);
    for (auto& fn : after)
        fn();
    loops.clear();
    pieces.clear();
    after.clear();
    total = 0;
    totalCost = 0;
}

void RowBatch::piecesOf (void* user, int begin, int end)
{
    const auto& self = *static_cast<const RowBatch*> (user);
    for (int k = begin; k < end; ++k)
    {
        const auto& p = self.pieces[(size_t) k];
        self.loops[(size_t) p.loop].fn (p.begin, p.end);
    }
}
} // namespace lumerand::platform
