#include "tools/stagegen/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace lumerand::stagegen
{
WorkerPool::WorkerPool (int n) : workers (std::max (1, n)) {}

int WorkerPool::availableProcessors()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    if (sched_getaffinity (0, sizeof (set), &set) == 0)
        return std::max (1, CPU_COUNT (&set));
    return std::max (1u, std::thread::hardware_concurrency());
}

void WorkerPool::parallelFor (int count, const std::function<void (int)>& job) const
{
    std::atomic<int> next { 0 };
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto run = [&] {
        for (int i = next.fetch_add (1); i < count; i = next.fetch_add (1))
        {
            try
            {
                job (i);
            }
            catch (...)
            {
                std::lock_guard lock (failureLock);
                if (! failure)
                    failure = std::current_exception();
                next.store (count);
            }
        }
    };
    std::vector<std::thread> threads;
    const int extra = std::min (workers, count) - 1;
    for (int t = 0; t < extra; ++t)
        threads.emplace_back (run);
    run();
    for (auto& t : threads)
        t.join();
    if (failure)
        std::rethrow_exception (failure);
}
} // namespace lumerand::stagegen
