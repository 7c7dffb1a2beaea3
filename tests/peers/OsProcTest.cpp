// Process probes against real processes: this one, a live child, a zombie and a reaped child.

#include "peers/OsProc.h"

#include "platform/Platform.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

using namespace lumerand::peers;
using osproc::PidStatus;

namespace
{
// The child sleeps until a signal kills it; the loop is there because pause() returns after a
// handled signal. The caller has to kill and reap it.
pid_t pausedChild()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        for (;;)
            ::pause();
    return pid;
}

/** Waits (bounded) until a killed, unreaped child shows as a zombie in the kernel's record. */
bool waitForZombie (pid_t pid)
{
    return lumerand::test::waitUntil ([pid] { return lumerand::platform::isZombie (pid); });
}
} // namespace

TEST (OsProc, ProbeTellsLiveZombieGoneAndReusedProcessesApart)
{
    const auto me = static_cast<int32_t> (::getpid());
    const auto myStart = lumerand::platform::processStartMicros (::getpid());
    ASSERT_NE (myStart, 0u);

    const auto live = pausedChild();
    // Read while the child runs, to serve as the true start time in the table below.
    const auto liveStart = lumerand::platform::processStartMicros (live);
    const auto zombie = pausedChild();
    const auto reaped = pausedChild();
    ::kill (zombie, SIGKILL);
    ::kill (reaped, SIGKILL);
    // Only this child is waited for. The other killed child keeps its process entry and so stays a
    // zombie until the end of the test.
    int status = 0;
    ::waitpid (reaped, &status, 0);
    // kill() returns before the target has exited, so the zombie state has to be awaited.
    ASSERT_TRUE (waitForZombie (zombie));

    const struct
    {
        const char* what;
        int32_t pid;
        // 0 leaves the start time out of the comparison; another value must match exactly, and one
        // microsecond off already means a reused pid.
        uint64_t expectedStart;
        PidStatus result;
    } cases[] = {
        { "this process", me, 0, PidStatus::alive },
        { "this process, its start", me, myStart, PidStatus::alive },
        { "this pid, another start", me, myStart + 1, PidStatus::reused },
        { "live child", live, liveStart, PidStatus::alive },
        { "live child, another start", live, liveStart - 1, PidStatus::reused },
        { "zombie", zombie, 0, PidStatus::zombie },
        { "reaped", reaped, 0, PidStatus::gone },
        { "reaped, with a start", reaped, liveStart, PidStatus::gone },
        { "pid 0", 0, 0, PidStatus::gone },
        { "negative pid", -1, 0, PidStatus::gone },
    };
    for (const auto& c : cases)
        EXPECT_EQ (osproc::probe (c.pid, c.expectedStart), c.result) << c.what;

    ::kill (live, SIGKILL);
    ::waitpid (live, &status, 0);
    ::waitpid (zombie, &status, 0);
}

TEST (OsProc, NameAndResponsibleProcess)
{
    char name[osproc::kNameBytes];
    // Filling the buffer with 'x' exposes a missing terminator, since strlen would then not match
    // the returned length.
    std::memset (name, 'x', sizeof name);
    const auto length = osproc::name (static_cast<int32_t> (::getpid()), name);
    EXPECT_GT (length, 0u);
    EXPECT_EQ (std::strlen (name), length);
    EXPECT_LE (length, 63u);
    EXPECT_NE (std::string (name).find ("OsProcTest"), std::string::npos) << name;

    std::memset (name, 'x', sizeof name);
    // Pid 0 has no name: the length is 0 and the old bytes must give way to an empty string.
    EXPECT_EQ (osproc::name (0, name), 0u);
    EXPECT_STREQ (name, "");
    EXPECT_LE (osproc::responsiblePid (static_cast<int32_t> (::getpid())), 0);
}
