#include "platform/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

namespace lumerand::platform
{
namespace
{
    // The kernel keeps 16 bytes of a thread's name, the last one for the terminating NUL.
    constexpr size_t kThreadNameBytes = 15;

    /** Fills from /dev/urandom, for kernels without getrandom; false when that fails too. */
    bool fillFromDevice (unsigned char* out, size_t size) noexcept
    {
        const int fd = ::open ("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        while (size > 0)
        {
            const auto got = ::read (fd, out, size);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            out += got;
            size -= static_cast<size_t> (got);
        }
        ::close (fd);
        return size == 0;
    }
} // namespace

bool bootId (unsigned char (&out)[16]) noexcept
{
    std::memset (out, 0, sizeof out);
    const int fd = ::open ("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[64] {};
    const auto got = ::read (fd, text, sizeof text - 1);
    ::close (fd);
    if (got <= 0)
        return false;
    auto nibble = [] (char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    size_t digits = 0;
    for (ssize_t i = 0; i < got && digits < 32; ++i)
    {
        const int v = nibble (text[i]);
        if (v < 0)
            continue;  // the dashes and the final newline
        out[digits / 2] = static_cast<unsigned char> (out[digits / 2] | (digits % 2 == 0 ? v << 4 : v));
        ++digits;
    }
    if (digits == 32)
        return true;
    std::memset (out, 0, sizeof out);
    return false;
}

void randomBytes (void* buffer, size_t size) noexcept
{
    auto* out = static_cast<unsigned char*> (buffer);
    while (size > 0)
    {
        // Large requests may return short (and any request may be interrupted): keep going.
        const auto got = ::getrandom (out, size, 0);
        if (got > 0)
        {
            out += got;
            size -= static_cast<size_t> (got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (fillFromDevice (out, size))
            return;
        // Handing out predictable bytes as random ones would be worse than stopping.
        std::abort();
    }
}

void setCurrentThreadName (const char* name) noexcept
{
    if (name == nullptr)
        return;
    char cut[kThreadNameBytes + 1];
    size_t length = ::strnlen (name, kThreadNameBytes + 1);
    if (length > kThreadNameBytes)
    {
        length = kThreadNameBytes;
        // Cut before a UTF-8 character rather than through it.
        while (length > 0 && (static_cast<unsigned char> (name[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy (cut, name, length);
    cut[length] = '\0';
    ::pthread_setname_np (::pthread_self(), cut);
}

std::vector<std::string> loadedImages()
{
    std::vector<std::string> images;

    // The executable reports no name of its own; name it by its file, first, as the loader does.
    char exe[4096];
    const auto exeLength = ::readlink ("/proc/self/exe", exe, sizeof exe - 1);
    if (exeLength > 0)
        images.emplace_back (exe, static_cast<size_t> (exeLength));

    ::dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data) -> int {
        // Only named files: this skips the executable's empty entry and the kernel's vDSO.
        if (info->dlpi_name == nullptr || std::strchr (info->dlpi_name, '/') == nullptr)
            return 0;
        try
        {
            static_cast<std::vector<std::string>*> (data)->emplace_back (info->dlpi_name);
            return 0;
        }
        catch (...)
        {
            return 1; // no exception may cross the loader's C frames
        }
    }, &images);
    return images;
}
} // namespace lumerand::platform
