#pragma once

#include <cstdint>

namespace ostrel::updates
{
/** When the next check may start: at most one successful answer a day (wall clock, kept across
    restarts through the answer's time) and a growing back-off after failures (monotonic clock).
    Plain data: the checker guards it with its lock. */
class Schedule
{
public:
    static constexpr int64_t dayMs = 86'400'000;
    static constexpr int64_t firstBackOffMs = 60'000;
    static constexpr int64_t longestBackOffMs = 21'600'000;
    static constexpr int maxFailures = 16;

    /** True when a check may start: no back-off is running, and the last success (`checkedAt`,
        wall-clock ms, 0 = never) is a day old or more. A success time after `wallNow` (the clock
        was set back, or the settings file holds a bad time) counts as due, so that a wrong time
        can never stop the checks for good. */
    bool isDue (int64_t monotonicNow, int64_t wallNow, int64_t checkedAt) const noexcept;

    /** A check succeeded: no back-off. */
    void noteSuccess() noexcept;
    /** A check failed: the next attempt waits backOffMs (failures before this one) plus an extra
        of `random` modulo (that wait / 4 + 1) milliseconds. */
    void noteFailure (int64_t monotonicNow, uint64_t random) noexcept;

    /** 60 s doubled per earlier failure, at most 6 hours. */
    static int64_t backOffMs (int failuresBefore) noexcept;

    int failures() const noexcept { return failureCount; }
    /** Earliest next attempt on the monotonic clock; 0 = no wait. */
    int64_t nextAttemptMs() const noexcept { return nextAttempt; }

private:
    int64_t nextAttempt = 0;
    int failureCount = 0;
};
} // namespace ostrel::updates
