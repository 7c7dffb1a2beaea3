#include "platform/Platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumerand::platform
{
namespace
{
constexpr size_t kChunk = 1 << 16;

struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close (fd);
    }
};
} // namespace

RegularFileReader::~RegularFileReader()
{
    if (fd >= 0)
        ::close (fd);
}

ReadStatus RegularFileReader::open (const std::string& path) noexcept
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    bytes = 0;
    if (path.empty())
        return ReadStatus::missing;
    const int opened = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadStatus::missing : ReadStatus::unreadable;
    struct stat info {};
    const bool stated = ::fstat (opened, &info) == 0;
    if (! stated || ! S_ISREG (info.st_mode) || info.st_size < 0)
    {
        ::close (opened);
        return stated && ! S_ISREG (info.st_mode) ? ReadStatus::notRegular : ReadStatus::unreadable;
    }
    fd = opened;
    bytes = (int64_t) info.st_size;
    return ReadStatus::ok;
}

int64_t RegularFileReader::readAt (int64_t offset, void* into, size_t n) const noexcept
{
    if (fd < 0 || offset < 0)
        return -1;
    for (;;)
    {
        const auto got = ::pread (fd, into, n, (off_t) offset);
        if (got >= 0 || errno != EINTR)
            return (int64_t) got;
    }
}

ReadStatus readRegularFile (const std::string& path, size_t maxBytes, std::string& out)
{
    out.clear();
    if (path.empty())
        return ReadStatus::missing;
    const Descriptor file { ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) };
    if (file.fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadStatus::missing : ReadStatus::unreadable;
    struct stat info {};
    if (::fstat (file.fd, &info) != 0)
        return ReadStatus::unreadable;
    if (! S_ISREG (info.st_mode))
        return ReadStatus::notRegular;
    // The size decides before any memory is asked for: a sparse file of gigabytes costs nothing.
    if (info.st_size < 0 || (uint64_t) info.st_size > maxBytes)
        return ReadStatus::tooLarge;
    try
    {
        out.reserve ((size_t) info.st_size);
        for (;;)
        {
            const size_t room = maxBytes + 1 - out.size();
            const size_t want = room < kChunk ? room : kChunk;
            const size_t at = out.size();
            out.resize (at + want);
            const auto got = ::read (file.fd, out.data() + at, want);
            if (got < 0 && errno == EINTR)
            {
                out.resize (at);
                continue;
            }
            if (got < 0)
            {
                out.clear();
                return ReadStatus::unreadable;
            }
            out.resize (at + (size_t) got);
            if (got == 0)
                return ReadStatus::ok;
            if (out.size() > maxBytes)
            {
                out.clear();
                return ReadStatus::tooLarge;
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        out.clear();
        out.shrink_to_fit();
        return ReadStatus::unreadable;
    }
}

JsonShape jsonShape (std::string_view text, int maxDepth, int maxKeys) noexcept
{
    int depth = 0, keys = 0;
    bool inString = false, escaped = false;
    for (const char c : text)
    {
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return JsonShape::tooDeep;
        }
        else if (c == ']' || c == '}')
            --depth;
        else if (c == ':' && ++keys > maxKeys)
            return JsonShape::tooManyKeys;
    }
    return JsonShape::fits;
}
} // namespace lumerand::platform
