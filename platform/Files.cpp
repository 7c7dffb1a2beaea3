/*
 * Answers questions about paths from their stat data, and appends bytes to files. The questions
 * hold nothing open, so an answer can be out of date by the time it is used. The append works the
 * other way round: it opens first and checks the descriptor, so the file judged is the file
 * written.
 */
#include "platform/Platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumerand::platform
{
namespace
{
    constexpr mode_t kNewFileMode = 0666;
}

bool isRegularFile (const std::string& path) noexcept
{
    struct stat info {};
    return ! path.empty() && ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode);
}

std::optional<FileVersion> fileVersion (const std::string& path) noexcept
{
    struct stat info {};
    if (path.empty() || ::stat (path.c_str(), &info) != 0)
        return std::nullopt;
    const auto ns = [] (const timespec& t) { return (int64_t) t.tv_sec * 1000000000 + t.tv_nsec; };
    return FileVersion { (uint64_t) info.st_dev, (uint64_t) info.st_ino, (int64_t) info.st_size, ns (info.st_mtim), ns (info.st_ctim) };
}

EntryKind entryKind (const std::string& path) noexcept
{
    struct stat info {};
    if (path.empty())
        return EntryKind::missing;
    if (::stat (path.c_str(), &info) != 0)
    {
        // Saved at once, because the lstat below may overwrite errno.
        const int error = errno;
        struct stat link {};
        // When the name itself is not a link, or cannot be looked at, the first error decides: a
        // missing part of the path means missing, while a refused folder gives other.
        if (::lstat (path.c_str(), &link) != 0 || ! S_ISLNK (link.st_mode))
            return error == ENOENT || error == ENOTDIR ? EntryKind::missing : EntryKind::other;
        return error == ELOOP ? EntryKind::linkLoop : error == ENOENT ? EntryKind::linkToNothing : EntryKind::other;
    }
    if (S_ISREG (info.st_mode))
        return EntryKind::regular;
    if (S_ISDIR (info.st_mode))
        return EntryKind::folder;
    if (S_ISFIFO (info.st_mode))
        return EntryKind::namedPipe;
    if (S_ISSOCK (info.st_mode))
        return EntryKind::socket;
    if (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode))
        return EntryKind::device;
    return EntryKind::other;
}

bool appendToRegularFile (const std::string& path, const void* data, size_t size) noexcept
{
    // Non-blocking, so that a pipe without a reader fails at once instead of waiting for one; the
    // file's type is then judged on what was actually opened.
    const int fd = ::open (path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, kNewFileMode);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode);
    const auto* bytes = static_cast<const char*> (data);
    // A write may take fewer bytes than asked: if 6 of 10 go out, the next turn offers the last 4.
    // An interrupted call is repeated unchanged. After a later failure the bytes already written
    // stay in the file.
    while (ok && size > 0)
    {
        const auto written = ::write (fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        ok = written > 0;
        if (ok)
        {
            bytes += written;
            size -= (size_t) written;
        }
    }
    ::close (fd);
    return ok;
}
} // namespace lumerand::platform
