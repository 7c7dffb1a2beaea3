/*
 * Collects output in a hidden file made by mkstemp() and moves it over the target with rename().
 * The order is open(), any number of write() calls, then commit(). A failed write or commit
 * discards the file and leaves fd_ at -1, so later calls return false until open() is called
 * again.
 */
#include "tools/render/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumerand::tools
{
OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept
{
    if (fd_ >= 0)
        ::close (fd_);
    fd_ = -1;
    if (! temporary_.empty())
        ::unlink (temporary_.c_str());
    temporary_.clear();
}

// The message is built before discard() runs, because its close and unlink calls may change errno.
bool OutputFile::fail (const char* what)
{
    // A full disk is the usual cause and the system's text for it is terse.
    problem_ = std::string (what) + (errno == ENOSPC ? std::string (": no space left on the device")
                                                     : " (" + std::string (std::strerror (errno)) + ")");
    discard();
    return false;
}

bool OutputFile::open (const std::string& path, std::string& error)
{
    discard();
    path_ = path;
    written_ = 0;
    struct stat st {};
    if (::stat (path.c_str(), &st) == 0 && S_ISDIR (st.st_mode))
    {
        error = "cannot write " + path + ": a folder has that name";
        return false;
    }

    // Beside the path, so the final rename stays on one file system.
    const auto slash = path.find_last_of ('/');
    const auto folder = slash == std::string::npos ? std::string() : path.substr (0, slash + 1);
    const auto name = slash == std::string::npos ? path : path.substr (slash + 1);
    // For "out/mix.wav" this gives "out/.mix.wav.XXXXXX". mkstemp() replaces the X's in place,
    // hence the writable, terminated copy.
    std::string pattern = folder + "." + name + ".XXXXXX";
    std::vector<char> buffer (pattern.begin(), pattern.end());
    buffer.push_back ('\0');
    fd_ = ::mkstemp (buffer.data());
    if (fd_ < 0)
    {
        error = "cannot write " + path + " (" + std::strerror (errno) + ")";
        return false;
    }
    temporary_ = buffer.data();
    // mkstemp makes the file private; the result gets the mode any new file of the user gets.
    const mode_t mask = ::umask (0);
    ::umask (mask);
    ::fchmod (fd_, 0666 & ~mask);
    return true;
}

bool OutputFile::write (const void* data, size_t bytes)
{
    if (fd_ < 0)
        return false;
    const auto* p = static_cast<const char*> (data);
    while (bytes > 0)
    {
        // One call may take only part of the bytes, so the loop goes on from where it stopped; a
        // signal's interruption is simply retried.
        const auto n = ::write (fd_, p, bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail ("write failed");
        p += n;
        bytes -= (size_t) n;
        written_ += (uint64_t) n;
    }
    return true;
}

bool OutputFile::commit()
{
    if (fd_ < 0)
        return false;
    struct stat st {};
    if (::fstat (fd_, &st) != 0)
        return fail ("cannot check the file");
    if ((uint64_t) st.st_size != written_)
    {
        // No system call failed here, so errno is set by hand to give fail() a reason to report.
        errno = EIO;
        return fail ("the file came out short");
    }
    if (::fsync (fd_) != 0)
        return fail ("sync failed");
    // fd_ is cleared first so that a failure from here on removes the temporary file without
    // closing the descriptor twice.
    const int fd = fd_;
    fd_ = -1;
    if (::close (fd) != 0)
        return fail ("close failed");
    if (::rename (temporary_.c_str(), path_.c_str()) != 0)
        return fail ("rename failed");
    // The temporary name no longer exists, so the destructor must not try to remove it.
    temporary_.clear();
    return true;
}
} // namespace lumerand::tools
