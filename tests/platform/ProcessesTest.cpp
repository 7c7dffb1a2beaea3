#include "platform/Platform.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace lumerand::platform;

namespace
{
constexpr int64_t kTickMicros = 10'000; // the kernel records start times in 10 ms ticks (USER_HZ 100)

/** A child process for the probes; killed and reaped when the test leaves it behind. */
class Child
{
public:
    /** Forks a child that waits for a signal. */
    static Child sleeper()
    {
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            for (;;)
                ::pause();
        }
        return Child (pid);
    }

    /** Starts `path` with argv[0] = path and returns once the exec has happened. */
    static Child exec (const std::string& path)
    {
        int fds[2];
        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return Child (-1);
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::close (fds[0]);
            char* const argv[] = { const_cast<char*> (path.c_str()), const_cast<char*> ("1000"), nullptr };
            ::execv (path.c_str(), argv);
            const int error = errno;
            (void) ::write (fds[1], &error, sizeof error);
            ::_exit (127);
        }
        ::close (fds[1]);
        // The pipe closes on a successful exec; a failed one sends its errno.
        int error = 0;
        ssize_t got;
        do
            got = ::read (fds[0], &error, sizeof error);
        while (got < 0 && errno == EINTR);
        ::close (fds[0]);
        Child child (pid);
        if (got > 0)
        {
            child.reap();
            child.pid = -1;
        }
        return child;
    }

    Child (Child&& other) noexcept : pid (std::exchange (other.pid, -1)), reaped (other.reaped) {}
    ~Child()
    {
        if (pid > 0 && ! reaped)
        {
            ::kill (pid, SIGKILL);
            reap();
        }
    }

    /** Kills the child and waits until it has died, leaving it a zombie (not reaped). */
    void killToZombie()
    {
        ::kill (pid, SIGKILL);
        siginfo_t info {};
        ::waitid (P_PID, static_cast<id_t> (pid), &info, WEXITED | WNOWAIT);
    }

    void reap()
    {
        int status = 0;
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
        reaped = true;
    }

    pid_t pid;

private:
    explicit Child (pid_t p) : pid (p) {}
    bool reaped = false;
};

std::string readLine (const std::string& path)
{
    std::ifstream in (path);
    std::string line;
    std::getline (in, line);
    return line;
}

/** A symbolic link named `name` in `dir` that starts the system's sleep program. */
std::string sleepLink (const std::string& dir, const std::string& name)
{
    const auto link = dir + "/" + name;
    EXPECT_EQ (::symlink ("/bin/sleep", link.c_str()), 0) << link;
    return link;
}
} // namespace

TEST (Processes, OwnProcessIsDescribedConsistently)
{
    const pid_t self = currentPid();
    EXPECT_EQ (self, ::getpid());
    EXPECT_EQ (liveness (self), Liveness::alive);
    EXPECT_EQ (parentPid (self), ::getppid());
    EXPECT_FALSE (isZombie (self));
    EXPECT_EQ (processName (self), program_invocation_short_name);

    const auto start = processStartMicros (self);
    EXPECT_GT (start, 0u);
    EXPECT_LE (static_cast<int64_t> (start), bootClockMicros());
    EXPECT_EQ (start % kTickMicros, 0u) << "start times come from whole kernel ticks";
    EXPECT_EQ (responsibleProcess (self), -1);
}

TEST (Processes, ChildLifeFromBirthThroughZombieToGone)
{
    const auto before = bootClockMicros();
    auto child = Child::sleeper();
    const auto after = bootClockMicros();
    ASSERT_GT (child.pid, 0);

    // The kernel's tick count rounds down, so the start may read up to one tick before the fork.
    const auto start = static_cast<int64_t> (processStartMicros (child.pid));
    EXPECT_GE (start, before - kTickMicros);
    EXPECT_LE (start, after);

    EXPECT_EQ (liveness (child.pid), Liveness::alive);
    EXPECT_EQ (parentPid (child.pid), ::getpid());
    EXPECT_FALSE (isZombie (child.pid));

    child.killToZombie();
    // A zombie still answers signal 0 and keeps its record; only its state tells it apart.
    EXPECT_EQ (liveness (child.pid), Liveness::alive);
    EXPECT_TRUE (isZombie (child.pid));
    EXPECT_EQ (processStartMicros (child.pid), static_cast<uint64_t> (start));
    EXPECT_EQ (parentPid (child.pid), ::getpid());
    // Without a command line the kernel's short name serves.
    EXPECT_EQ (processName (child.pid), readLine ("/proc/" + std::to_string (child.pid) + "/comm"));

    const pid_t pid = child.pid;
    child.reap();
    ProcessRecord record;
    EXPECT_EQ (readProcessRecord (pid, record), RecordStatus::gone);
    EXPECT_EQ (liveness (pid), Liveness::gone);
    EXPECT_EQ (processStartMicros (pid), 0u);
    EXPECT_EQ (parentPid (pid), -1);
    EXPECT_FALSE (isZombie (pid));
    EXPECT_EQ (processName (pid), "");
}

TEST (Processes, StartTimeIsStableForOneProcessAndNewForTheNext)
{
    auto first = Child::sleeper();
    const auto firstStart = processStartMicros (first.pid);
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    EXPECT_EQ (processStartMicros (first.pid), firstStart);
    first.killToZombie();
    first.reap();

    // More than one tick later, a new process (which might even get the same pid) starts later.
    auto second = Child::sleeper();
    EXPECT_GT (processStartMicros (second.pid), firstStart);
}

TEST (Processes, NonPositivePidsAreNeverSignalled)
{
    // kill(0) and kill(-1) would address whole process groups: these must answer without asking.
    for (const pid_t pid : { 0, -1, -12345 })
    {
        ProcessRecord record;
        EXPECT_EQ (liveness (pid), Liveness::gone) << pid;
        EXPECT_EQ (readProcessRecord (pid, record), RecordStatus::gone) << pid;
        EXPECT_EQ (processStartMicros (pid), 0u) << pid;
        EXPECT_EQ (processName (pid), "") << pid;
    }
}

TEST (Processes, ProcessOfAnotherUserIsUnknownNotGone)
{
    // A child without privileges probes the first process, which belongs to root.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        if (::geteuid() == 0 && (::setgid (65534) != 0 || ::setuid (65534) != 0))
            ::_exit (2);
        ::_exit (liveness (1) == Liveness::unknown ? 0 : 1);
    }
    ASSERT_GT (pid, 0);
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "1: not unknown, 2: could not drop privileges";
}

TEST (Processes, NameIsTheWholeNameTheProcessWasStartedBy)
{
    lumerand::test::TempDir dir ("lumerand-names");
    const std::string longName = "lumerand-long-process-name-by-link";
    auto child = Child::exec (sleepLink (dir.path(), longName));
    ASSERT_GT (child.pid, 0);

    const auto comm = readLine ("/proc/" + std::to_string (child.pid) + "/comm");
    EXPECT_EQ (comm, longName.substr (0, 15)) << "the kernel's short name is cut";
    EXPECT_EQ (processName (child.pid), longName);

    // The buffer form cuts to the buffer, terminated, without allocating.
    char small[8];
    lumerand::test::AllocationScope scope;
    EXPECT_EQ (processName (child.pid, small, sizeof small), 7u);
    EXPECT_STREQ (small, "lumeran");
    EXPECT_EQ (scope.count(), 0u);
}

TEST (Processes, RecordParsesCommandNamesWithParenthesesAndSpaces)
{
    // The name sits in parentheses among the fields; one that looks like fields must not shift them.
    lumerand::test::TempDir dir ("lumerand-names");
    auto child = Child::exec (sleepLink (dir.path(), "x) Z 1 (y"));
    ASSERT_GT (child.pid, 0);

    ProcessRecord record;
    lumerand::test::AllocationScope scope;
    ASSERT_EQ (readProcessRecord (child.pid, record), RecordStatus::ok);
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_EQ (record.parent, ::getpid());
    EXPECT_NE (record.state, 'Z');
    EXPECT_GT (record.startMicros, 0u);
    EXPECT_FALSE (isZombie (child.pid));
    EXPECT_EQ (processName (child.pid), "x) Z 1 (y");

    child.killToZombie();
    EXPECT_TRUE (isZombie (child.pid));
}
