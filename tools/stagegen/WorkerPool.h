#pragma once
// Runs the indices of a loop on a fixed number of threads. Every index writes only its own part
// of the output, so the result is the same whatever thread runs which index.

#include <functional>

namespace lumerand::stagegen
{
class WorkerPool
{
public:
    explicit WorkerPool (int workers);

    int size() const noexcept { return workers; }
    /** Calls job(i) for every i in [0, count) and returns when all are done. After a job throws
        no further index starts, and the exception of the lowest failed index is rethrown here
        once the others have finished. */
    void parallelFor (int count, const std::function<void (int)>& job) const;

    /** The processors this process may run on (its affinity), at least 1. */
    static int availableProcessors();

private:
    int workers;
};
} // namespace lumerand::stagegen
