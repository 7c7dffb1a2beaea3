/*
 * Answers from two clocks whether a check may start, and turns the count of failures into a wait
 * that a success clears.
 */
#include "ui/updates/UpdateSchedule.h"

#include <algorithm>

namespace ostrel::updates
{
namespace
{
// 60,000 ms doubled 8 times is 15,360,000, still under the longest wait; 9 doublings give
// 30,720,000, which is cut to 21,600,000.
constexpr int doublingsToLongest = 9;
}

bool Schedule::isDue (int64_t monotonicNow, int64_t wallNow, int64_t checkedAt) const noexcept
{
    if (checkedAt > 0 && checkedAt <= wallNow && wallNow - checkedAt < dayMs)
        return false;
    return nextAttempt <= 0 || monotonicNow >= nextAttempt;
}

void Schedule::noteSuccess() noexcept
{
    failureCount = 0;
    nextAttempt = 0;
}

void Schedule::noteFailure (int64_t monotonicNow, uint64_t random) noexcept
{
    const int before = failureCount;
    const int64_t wait = backOffMs (before);
    // At most a quarter more: the first failure waits 60,000 to 75,000 ms.
    const int64_t extra = (int64_t) (random % (uint64_t) (wait / 4 + 1));
    failureCount = std::min (before, maxFailures - 1) + 1;
    nextAttempt = monotonicNow + wait + extra;
}

int64_t Schedule::backOffMs (int failuresBefore) noexcept
{
    const int doublings = std::clamp (failuresBefore, 0, doublingsToLongest);
    return std::min (firstBackOffMs << doublings, longestBackOffMs);
}
} // namespace ostrel::updates
