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
