/*
 * Loads regular files into memory under a size cap, tells whether an opened file has since
 * changed, and measures the nesting and key count of JSON text without parsing it. Opening records
 * the size and modification time, which later reads and the change check compare against, so a
 * successful open has to come first. The whole-file read runs on the same reader and still
 * enforces the cap while reading, since the file may grow after it was measured.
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
constexpr size_t kChunk = 1 << 16;

int64_t modifiedOf (const struct stat& info) noexcept
{
    // Widened before multiplying so the product is 64-bit: 2 s and 5 ns give 2000000005.
    return (int64_t) info.st_mtim.tv_sec * 1'000'000'000 + (int64_t) info.st_mtim.tv_nsec;
}
} // namespace

RegularFileReader::~RegularFileReader()
{
    if (fd >= 0)
        ::close (fd);
}

ReadStatus RegularFileReader::open (const std::string& path) noexcept
{
    // Reopening drops the previous file first, so after a failed open the reader holds no file
    // rather than the old one.
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    bytes = 0;
    modifiedNs = 0;
    cutShort = false;
    if (path.empty())
        return ReadStatus::missing;
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open; the fstat below then turns
    // it away. O_NOCTTY keeps a terminal from becoming the controlling one.
    const int opened = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0)
    {
        // A socket refuses to open at all (ENXIO): it is there, and it is no regular file.
        const int error = errno;
        struct stat there {};
        if (error != ENOENT && ::stat (path.c_str(), &there) == 0 && ! S_ISREG (there.st_mode))
            return ReadStatus::notRegular;
        return error == ENOENT || error == ENOTDIR ? ReadStatus::missing : ReadStatus::unreadable;
    }
    struct stat info {};
    const bool stated = ::fstat (opened, &info) == 0;
    if (! stated || ! S_ISREG (info.st_mode) || info.st_size < 0)
    {
        ::close (opened);
        return stated && ! S_ISREG (info.st_mode) ? ReadStatus::notRegular : ReadStatus::unreadable;
    }
    fd = opened;
    bytes = (int64_t) info.st_size;
    modifiedNs = modifiedOf (info);
    return ReadStatus::ok;
}

int64_t RegularFileReader::readAt (int64_t offset, void* into, size_t n) const noexcept
{
    if (fd < 0 || offset < 0)
        return -1;
    // Whole reads, so that one that comes back short can only mean the file ends early.
    size_t done = 0;
    while (done < n)
    {
        // pread takes its own offset and leaves the descriptor's position alone, so reads may come
        // in any order.
        const auto got = ::pread (fd, static_cast<char*> (into) + done, n - done, (off_t) (offset + (int64_t) done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += (size_t) got;
    }
    // Ending before the size recorded at open means the file shrank: with 100 bytes recorded, a
    // read of 50 at 40 that yields 20 stops at 60. The flag stays set until the next open.
    if (offset + (int64_t) done < bytes && done < n)
        cutShort.store (true, std::memory_order_relaxed);
    return (int64_t) done;
}

bool RegularFileReader::changed (const std::string& path) const noexcept
{
    struct stat now {};
    if (fd < 0 || cutShort.load (std::memory_order_relaxed) || ::fstat (fd, &now) != 0 || (int64_t) now.st_size != bytes
        || modifiedOf (now) != modifiedNs)
        return true;
    struct stat named {};
    // A file replaced by renaming leaves the open descriptor on the old inode, so only device and
    // inode reveal it. An empty path skips this test.
    return ! path.empty() && (::stat (path.c_str(), &named) != 0 || named.st_dev != now.st_dev || named.st_ino != now.st_ino);
}

ReadStatus readRegularFile (const std::string& path, size_t maxBytes, std::string& out)
{
    out.clear();
    RegularFileReader file;
    if (const auto status = file.open (path); status != ReadStatus::ok)
        return status;
    // The size decides before any memory is asked for: a sparse file of gigabytes costs nothing.
    if ((uint64_t) file.size() > maxBytes)
        return ReadStatus::tooLarge;
    try
    {
        out.reserve ((size_t) file.size());
        for (;;)
        {
            // Room for one byte past the cap exposes growth: with a cap of 10, a file now 12 long
            // yields 11 bytes and is refused, while one of exactly 10 gets a further read that
            // returns 0.
            const size_t room = maxBytes + 1 - out.size();
            const size_t want = room < kChunk ? room : kChunk;
            const size_t at = out.size();
            out.resize (at + want);
            const auto got = file.readAt ((int64_t) at, out.data() + at, want);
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
        // clear alone keeps the capacity, which matters when memory has just run out.
        out.shrink_to_fit();
        return ReadStatus::unreadable;
    }
}

// Both limits are inclusive. Colons outside strings stand for keys, so {"a:b":1} counts one.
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
