/*
 * Hands loops to platform::runJobs with a worker count fixed at construction, where a count below
 * 1 is raised to 1.
 */
#include "tools/stagegen/WorkerPool.h"

#include "platform/Platform.h"

#include <algorithm>

namespace lumerand::stagegen
{
WorkerPool::WorkerPool (int n) : workers (std::max (1, n)) {}

int WorkerPool::availableProcessors() { return platform::availableProcessors(); }

void WorkerPool::parallelFor (int count, const std::function<void (int)>& job) const
{
    platform::runJobs (count, workers, job);
}
} // namespace lumerand::stagegen
