#pragma once
// The project's one pool of worker threads: one loop at a time, cut into chunks that the workers
// and the calling thread claim from a shared counter. The stage picture runs its row loops on it,
// the player its loads and exports, the generator its plates and sprites.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lumerand::platform
{
class WorkerPool
{
public:
    /** A row job: called with its user pointer and rows [begin, end). */
    using Job = void (*) (void* user, int begin, int end);

    /** The rows of one chunk. */
    struct Range
    {
        int begin = 0;
        int end = 0;
        bool operator== (const Range&) const = default;
    };

    /** Starts `workerCount` workers (none when 0 or less). A worker the system refuses to start is
        simply missing: the calling thread still covers every row. */
    explicit WorkerPool (int workerCount);
    /** Stops and joins the workers. */
    ~WorkerPool();
    WorkerPool (const WorkerPool&) = delete;
    WorkerPool& operator= (const WorkerPool&) = delete;

    /** Workers for a machine with n hardware threads: none below 2, else min(n, 5) - 2, leaving
        room for the message and audio threads while the caller works as well. Pass it
        std::thread::hardware_concurrency(), or a count of your own where affinity matters. */
    static int workersFor (unsigned hardwareThreads) noexcept;
    /** Chunks of a run: four per participating thread, at most one per row. */
    static int chunksFor (int rows, int workers) noexcept;
    /** Rows of chunk k of `chunks` over `rows` rows. */
    static Range chunkRange (int rows, int chunks, int k) noexcept;

    /** Workers actually running. */
    int workerCount() const noexcept { return (int) workers.size(); }

    /** Calls the job over rows 0 .. rows - 1 in chunks, on the workers and the calling thread, and
        returns when every chunk is done and no worker touches the job any more. One run at a
        time; allocates nothing. */
    void run (int rows, Job job, void* user);

    /** run() for a callable taking (begin, end); the callable must outlive the call. */
    template <typename Fn>
    void parallelFor (int rows, Fn& fn)
    {
        run (rows, [] (void* user, int begin, int end) { (*static_cast<Fn*> (user)) (begin, end); }, &fn);
    }

    /** Calls job (i) once for every i below `count`, on the workers and the calling thread, each
        taking the next index as it finishes one, so that jobs of uneven length even out. Once a
        job throws no further index is handed out, and when no thread runs a job any more the
        exception of the lowest failed index is thrown again here. */
    void forEach (int count, const std::function<void (int)>& job);

private:
    void workerLoop();
    void claimChunks (Job job, void* user, int rows, int chunks);
    /** Waits for a run newer than `seen`; false when the pool is stopping. */
    bool awaitRun (std::uint32_t seen);
    /** Enters the open run; false when it has closed already. */
    bool enterRun();
    void leaveRun();
    /** Closes the run to latecomers and waits until every worker inside has left. */
    void closeRun();

    std::vector<std::thread> workers;
    /** Sleepers wait under it; `generation`, `entry` and `stopping` change under it before a
        sleeper is notified, so no sleeper misses a change. */
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    /** Counts the runs handed out; unsigned so that it wraps instead of overflowing. */
    std::atomic<std::uint32_t> generation { 0 };
    /** Workers inside the current run, plus kClosed once the caller has finished its chunks. A
        worker reads the run's fields only while it is counted here. */
    std::atomic<std::uint32_t> entry;
    std::atomic<bool> stopping { false };
    /** The current run; written while no worker is inside. */
    Job job = nullptr;
    void* user = nullptr;
    int rowCount = 0;
    int chunkCount = 0;
    std::atomic<int> nextChunk { 0 };
};

/** Row loops gathered on the owner's thread and run as one: the pool cuts the sum of their rows
    into chunks, so a few short loops cost one hand-over to the workers instead of one each, and
    a worker the system has not scheduled holds up one run instead of every loop. The loops of
    one batch must not depend on each other; what must follow them all goes to `then`. */
class RowBatch
{
public:
    using Rows = std::function<void (int begin, int end)>;

    /** Adds a loop over its rows 0 .. rows - 1 (nothing when rows <= 0). `rowCost` is the work
        of one row (pixels, say) as against the other loops' rows: the run cuts the loops into
        pieces of about equal work, so a chunk of long rows is not one of short ones. */
    void add (int rows, Rows fn, int rowCost = 1);
    /** Runs on the owner's thread once every loop is done, in the order added. */
    void then (std::function<void()> fn);
    /** Runs the loops on the pool, then the `then` steps; leaves the batch empty. */
    void run (WorkerPool& pool);
    int rowCount() const noexcept { return total; }

private:
    struct Loop
    {
        int rows = 0;
        std::int64_t cost = 0;
        Rows fn;
    };
    /** Rows [begin, end) of one loop: the unit the pool's chunks are made of. */
    struct Piece
    {
        int loop = 0;
        int begin = 0;
        int end = 0;
    };
    static void piecesOf (void* batch, int begin, int end);

    std::vector<Loop> loops;
    std::vector<Piece> pieces;
    std::vector<std::function<void()>> after;
    int total = 0;
    std::int64_t totalCost = 0;
};
} // namespace lumerand::platform
