#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace lumerand::platform
{
int availableProcessors() noexcept
{
    cpu_set_t set;
    CPU_ZERO (&set);
    if (sched_getaffinity (0, sizeof (set), &set) == 0)
        return std::max (1, CPU_COUNT (&set));
    return std::max (1, (int) std::thread::hardware_concurrency());
}

void runJobs (int jobs, int threads, const std::function<void (int)>& job)
{
    std::atomic<int> next { 0 };
    std::mutex failureLock;
    int failedIndex = jobs;
    std::exception_ptr failure;
    auto work = [&]
    {
        for (int i = next.fetch_add (1); i < jobs; i = next.fetch_add (1))
        {
            try
            {
                job (i);
            }
            catch (...)
            {
                next.store (jobs);
                const std::lock_guard lock (failureLock);
                if (i < failedIndex)
                {
                    failedIndex = i;
                    failure = std::current_exception();
                }
            }
        }
    };

    std::vector<std::thread> workers;
    const int extra = std::min (jobs, threads) - 1;
    try
    {
        workers.reserve ((size_t) std::max (extra, 0));
        for (int i = 0; i < extra; ++i)
            workers.emplace_back (work);
    }
    catch (const std::exception&)
    {
        // Not every worker could start: the ones that run, and this thread, do the rest.
    }
    work();
    for (auto& t : workers)
        t.join();
    if (failure)
        std::rethrow_exception (failure);
}
} // namespace lumerand::platform
