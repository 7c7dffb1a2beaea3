/*
 * Each function takes one reading of a POSIX clock as a signed 64-bit nanosecond count and cuts it
 * down to its unit by integer division.
 */
#include "platform/Platform.h"

#include <ctime>

namespace lumerand::platform
{
namespace
{
    int64_t readNs (clockid_t clock) noexcept
    {
        // Zeroed first, so that a clock the system refuses reads as 0.
        timespec ts {};
        clock_gettime (clock, &ts);
        return static_cast<int64_t> (ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    }
} // namespace

int64_t uptimeNs() noexcept     { return readNs (CLOCK_MONOTONIC); }
int64_t uptimeMs() noexcept     { return uptimeNs() / 1'000'000; }
int64_t wallClockMs() noexcept  { return readNs (CLOCK_REALTIME) / 1'000'000; }
int64_t bootClockMicros() noexcept { return readNs (CLOCK_BOOTTIME) / 1'000; }
int64_t threadCpuMicros() noexcept { return readNs (CLOCK_THREAD_CPUTIME_ID) / 1'000; }
} // namespace lumerand::platform
