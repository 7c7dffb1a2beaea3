/*
 * Counts the processors in the calling thread's affinity mask, or takes the standard library's
 * figure when the mask cannot be read.
 */
#include "platform/Platform.h"

#include <algorithm>
#include <sched.h>
#include <thread>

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
} // namespace lumerand::platform
