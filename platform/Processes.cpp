#include "platform/Platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lumerand::platform
{
namespace
{
    // Largest /proc/<pid>/stat we expect: a 16-byte command name plus 50-odd numbers of at most
    // 20 digits each. Only the first 22 fields are parsed, so a longer record would still parse.
    constexpr size_t kStatBytes = 2048;
    // argv[0] is a path, so PATH_MAX bounds the part of cmdline worth reading.
    constexpr size_t kCmdlineBytes = 4096;
    constexpr size_t kCommBytes = 64;
    constexpr size_t kNameBytes = 256;

    // Fields of /proc/<pid>/stat counted from the state (field 3), which follows the last ')'.
    constexpr int kParentField = 1;      // field 4
    constexpr int kStartTimeField = 19;  // field 22, clock ticks since boot

    enum class ReadOutcome { ok, gone, failed };

    /** Reads up to capacity bytes of a /proc file of pid into buffer; size gets the count. */
    ReadOutcome readProcFile (pid_t pid, const char* leaf, char* buffer, size_t capacity, size_t& size) noexcept
    {
        size = 0;
        char path[64];
        std::snprintf (path, sizeof path, "/proc/%d/%s", static_cast<int> (pid), leaf);

        int fd;
        do
            fd = ::open (path, O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);

        if (fd < 0)
            return (errno == ENOENT || errno == ESRCH) ? ReadOutcome::gone : ReadOutcome::failed;

        auto outcome = ReadOutcome::ok;
        while (size < capacity)
        {
            const auto got = ::read (fd, buffer + size, capacity - size);
            if (got > 0)
            {
                size += static_cast<size_t> (got);
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                outcome = errno == ESRCH ? ReadOutcome::gone : ReadOutcome::failed;
            break;
        }
        ::close (fd);
        return outcome;
    }

    /** Parses a decimal number of the record; false on anything else or overflow. */
    bool parseUnsigned (const char* begin, const char* end, uint64_t& value) noexcept
    {
        if (begin == end)
            return false;
        value = 0;
        for (auto* p = begin; p != end; ++p)
        {
            if (*p < '0' || *p > '9')
                return false;
            const auto digit = static_cast<uint64_t> (*p - '0');
            if (value > (UINT64_MAX - digit) / 10)
                return false;
            value = value * 10 + digit;
        }
        return true;
    }

    /** The one conversion of kernel start ticks to microseconds, split to avoid overflow. */
    uint64_t ticksToMicros (uint64_t ticks) noexcept
    {
        static const auto ticksPerSecond = [] {
            const auto hz = ::sysconf (_SC_CLK_TCK);
            return hz > 0 ? static_cast<uint64_t> (hz) : uint64_t { 100 };
        }();
        return ticks / ticksPerSecond * 1'000'000 + ticks % ticksPerSecond * 1'000'000 / ticksPerSecond;
    }

    /** Copies text into buffer with a terminating NUL, cut to capacity - 1 bytes. */
    size_t copyName (const char* text, size_t length, char* buffer, size_t capacity) noexcept
    {
        const auto n = length < capacity - 1 ? length : capacity - 1;
        std::memcpy (buffer, text, n);
        buffer[n] = '\0';
        return n;
    }
} // namespace

pid_t currentPid() noexcept { return ::getpid(); }

Liveness liveness (pid_t pid) noexcept
{
    // kill with 0 or a negative pid addresses process groups, never one process.
    if (pid <= 0)
        return Liveness::gone;
    if (::kill (pid, 0) == 0)
        return Liveness::alive;
    return errno == ESRCH ? Liveness::gone : Liveness::unknown;
}

RecordStatus readProcessRecord (pid_t pid, ProcessRecord& record) noexcept
{
    record = {};
    if (pid <= 0)
        return RecordStatus::gone;

    char buffer[kStatBytes];
    size_t size = 0;
    switch (readProcFile (pid, "stat", buffer, sizeof buffer, size))
    {
        case ReadOutcome::gone:
            // /proc mounted with hidepid hides other users' processes: a missing entry of a
            // process that still answers signal 0 means it cannot be examined, not that it is gone.
            return (::kill (pid, 0) == 0 || errno == EPERM) ? RecordStatus::unreadable : RecordStatus::gone;
        case ReadOutcome::failed: return RecordStatus::unreadable;
        case ReadOutcome::ok:     break;
    }
    if (size == 0)
        return RecordStatus::gone;

    // The command name is in parentheses and may itself hold spaces and ')': the fields proper
    // start after the last ')'.
    const char* end = buffer + size;
    const char* close = nullptr;
    for (auto* p = buffer; p != end; ++p)
        if (*p == ')')
            close = p;
    if (close == nullptr)
        return RecordStatus::unreadable;

    const char* fields[kStartTimeField + 1] = {};
    const char* fieldEnds[kStartTimeField + 1] = {};
    int count = 0;
    for (auto* p = close + 1; p != end && count <= kStartTimeField;)
    {
        while (p != end && (*p == ' ' || *p == '\n'))
            ++p;
        if (p == end)
            break;
        fields[count] = p;
        while (p != end && *p != ' ' && *p != '\n')
            ++p;
        fieldEnds[count++] = p;
    }
    if (count <= kStartTimeField || fieldEnds[0] - fields[0] != 1)
        return RecordStatus::unreadable;

    uint64_t parent = 0, ticks = 0;
    if (! parseUnsigned (fields[kParentField], fieldEnds[kParentField], parent)
        || ! parseUnsigned (fields[kStartTimeField], fieldEnds[kStartTimeField], ticks)
        || parent > static_cast<uint64_t> (INT32_MAX))
        return RecordStatus::unreadable;

    record.state = fields[0][0];
    record.parent = static_cast<pid_t> (parent);
    record.startMicros = ticksToMicros (ticks);
    return RecordStatus::ok;
}

uint64_t processStartMicros (pid_t pid) noexcept
{
    ProcessRecord record;
    return readProcessRecord (pid, record) == RecordStatus::ok ? record.startMicros : 0;
}

pid_t parentPid (pid_t pid) noexcept
{
    ProcessRecord record;
    return readProcessRecord (pid, record) == RecordStatus::ok ? record.parent : -1;
}

bool isZombie (pid_t pid) noexcept
{
    ProcessRecord record;
    // 'X' (dead) is the brief state after a zombie has been reaped; it is just as finished.
    return readProcessRecord (pid, record) == RecordStatus::ok && (record.state == 'Z' || record.state == 'X');
}

size_t processName (pid_t pid, char* buffer, size_t capacity) noexcept
{
    if (buffer == nullptr || capacity == 0)
        return 0;
    buffer[0] = '\0';
    if (pid <= 0)
        return 0;

    // The kernel's short name is cut at 15 bytes; argv[0] keeps the whole name the process was
    // started by (a zombie or a kernel thread has no command line, so the short name serves).
    char cmdline[kCmdlineBytes];
    size_t size = 0;
    if (readProcFile (pid, "cmdline", cmdline, sizeof cmdline, size) == ReadOutcome::ok && size > 0)
    {
        const auto* argv0End = static_cast<const char*> (std::memchr (cmdline, '\0', size));
        if (argv0End == nullptr)
            argv0End = cmdline + size;
        const char* base = cmdline;
        for (auto* p = cmdline; p != argv0End; ++p)
            if (*p == '/')
                base = p + 1;
        if (base != argv0End)
            return copyName (base, static_cast<size_t> (argv0End - base), buffer, capacity);
    }

    char comm[kCommBytes];
    if (readProcFile (pid, "comm", comm, sizeof comm, size) != ReadOutcome::ok)
        return 0;
    while (size > 0 && comm[size - 1] == '\n')
        --size;
    return copyName (comm, size, buffer, capacity);
}

std::string processName (pid_t pid)
{
    char buffer[kNameBytes];
    const auto length = processName (pid, buffer, sizeof buffer);
    return std::string (buffer, length);
}

pid_t responsibleProcess (pid_t) noexcept { return -1; }
} // namespace lumerand::platform
