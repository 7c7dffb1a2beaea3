#include "peers/ShmSegment.h"

#include "platform/Platform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumerand::peers
{
namespace
{
    constexpr mode_t kPrivateMode = 0600;
    /** Attach polls wait this long between looks at the size and the header. */
    constexpr useconds_t kPollMicros = 1000;
    /** More slots than any table needs; keeps the sizes far from overflow. */
    constexpr uint32_t kMaxSlots = 1u << 16;
    constexpr size_t kNameBytes = 128;
    constexpr size_t kPathBytes = 512;
    constexpr int kInvalid = EINVAL; // the error number of the "size" and "header" steps

    constexpr const char* kFallbackFormat = "%s%sostl.stg.v%u.%08x.map";

    uint64_t pageBytes() noexcept
    {
        const long page = ::sysconf (_SC_PAGESIZE);
        return page > 0 ? static_cast<uint64_t> (page) : 4096;
    }

    /** An object we may use: a regular file of this user that nobody else can open. Another
        user's object (or one open to others) could feed us commands or read our tracks. */
    bool isPrivateObject (const struct stat& st) noexcept
    {
        return S_ISREG (st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
    }

    uint32_t load32 (const uint32_t& field) noexcept
    {
        return std::atomic_ref<uint32_t> (const_cast<uint32_t&> (field)).load (std::memory_order_relaxed);
    }

    void pause() noexcept { ::usleep (kPollMicros); }

    /** Gives every page of the object its memory now. A sized object is sparse, and a mapping of
        it reserves nothing: on a full file system the first touch of a missing page would kill
        the process with SIGBUS (in a host, the whole session). Pages already there are kept as
        they are. A file system that cannot reserve is used as before. Returns 0 or the error. */
    int reservePages (int fd, uint64_t bytes) noexcept
    {
        for (;;)
        {
            if (::fallocate (fd, 0, 0, static_cast<off_t> (bytes)) == 0)
                return 0;
            if (errno == EINTR)
                continue;
            return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
        }
    }
} // namespace

std::string stageSegmentName (uint32_t uid)
{
    char name[kNameBytes];
    std::snprintf (name, sizeof (name), "/ostl.stg.%u.v%u.%08x", uid, kTableVersion, kLayoutTag);
    return name;
}

std::string stageSegmentName() { return stageSegmentName (static_cast<uint32_t> (::getuid())); }

std::string stageFallbackPath (const char* tmpDir, const std::string& runtimeDir)
{
    std::string dir;
    if (tmpDir != nullptr && tmpDir[0] != '\0')
    {
        if (tmpDir[0] != '/')
            return {};
        dir = tmpDir;
    }
    else
    {
        if (runtimeDir.empty() || runtimeDir.front() != '/' || runtimeDir.size() > kPathBytes - 1)
            return {};
        dir = runtimeDir;
    }
    const char* separator = dir.back() == '/' ? "" : "/";
    char path[kPathBytes];
    const int n = std::snprintf (path, sizeof (path), kFallbackFormat, dir.c_str(), separator, kTableVersion, kLayoutTag);
    if (n < 0 || static_cast<size_t> (n) >= sizeof (path))
        return {};
    return path;
}

std::string stageFallbackPath()
{
    const char* tmpDir = std::getenv ("TMPDIR");
    if (tmpDir != nullptr && tmpDir[0] != '\0')
        return stageFallbackPath (tmpDir, {});
    return stageFallbackPath (nullptr, platform::userRuntimeDir());
}

ShmSegment::~ShmSegment() { close(); }

const char* ShmSegment::transportName() const noexcept
{
    return backing_ == Backing::posixShm ? "posix-shm" : "file-map";
}

uint64_t ShmSegment::mappingBytes (uint32_t slotCount) noexcept
{
    const auto page = pageBytes();
    return (tableBytes (slotCount) + page - 1) / page * page;
}

void ShmSegment::close() noexcept
{
    unbind();
    if (mapping_ != nullptr)
        ::munmap (mapping_, mappingLength_);
    mapping_ = nullptr;
    mappingLength_ = 0;
    opened_ = false;
}

bool ShmSegment::fail (int fd, const char* step, int errorNumber) noexcept
{
    if (fd >= 0)
        ::close (fd);
    failStep_ = step;
    failErrno_ = errorNumber;
    return false;
}

int ShmSegment::createExclusive() const noexcept
{
    if (backing_ == Backing::posixShm)
        return ::shm_open (name_, O_RDWR | O_CREAT | O_EXCL, kPrivateMode);
    // O_EXCL with O_CREAT never follows a symlink at the path: it fails with EEXIST.
    return ::open (name_, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kPrivateMode);
}

int ShmSegment::attachExisting() const noexcept
{
    if (backing_ == Backing::posixShm)
        return ::shm_open (name_, O_RDWR, kPrivateMode);
    return ::open (name_, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
}

bool ShmSegment::waitForSize (int fd, const OpenOptions& options) noexcept
{
    struct stat st {};
    if (::fstat (fd, &st) != 0)
        return fail (fd, "fstat", errno);
    if (! isPrivateObject (st))
        return fail (fd, "owner", EACCES);

    const auto start = platform::uptimeMs();
    while (st.st_size == 0 && static_cast<uint64_t> (platform::uptimeMs() - start) < options.sizeWaitMs)
    {
        pause();
        if (::fstat (fd, &st) != 0)
            return fail (fd, "fstat", errno);
    }

    // The creator died between creating and sizing the object: finish its work.
    if (st.st_size == 0)
    {
        if (::ftruncate (fd, static_cast<off_t> (mappedSize_)) != 0)
            return fail (fd, "ftruncate", errno);
        if (::fstat (fd, &st) != 0)
            return fail (fd, "fstat", errno);
    }

    if (static_cast<uint64_t> (st.st_size) != mappedSize_)
    {
        status_ = SegmentStatus::otherLayout;
        return fail (fd, "size", kInvalid);
    }
    return true;
}

void ShmSegment::settleHeader (TableHeader& header, const OpenOptions& options) noexcept
{
    if (! createdHere_)
    {
        const auto start = platform::uptimeMs();
        while (loadTableMagic (header) == 0)
        {
            if (static_cast<uint64_t> (platform::uptimeMs() - start) >= options.headerWaitMs)
                break;
            pause();
        }
        if (loadTableMagic (header) != 0)
            return;
        // Still no header: its creator died before writing it.
    }
    writeTableHeader (header, options.slotCount, static_cast<uint64_t> (platform::wallClockMs()),
                      static_cast<uint32_t> (platform::currentPid()));
}

SegmentStatus ShmSegment::validate (const TableHeader& header, const OpenOptions& options) const noexcept
{
    const auto magic = loadTableMagic (header);
    if (magic == 0)
        return SegmentStatus::headerNeverWritten;
    if (magic != kTableMagic)
        return SegmentStatus::foreignMagic;
    if (load32 (header.version) != kTableVersion)
        return SegmentStatus::otherVersion;
    const bool sameLayout = load32 (header.slotCount) == options.slotCount && load32 (header.slotSize) == kSlotSize
                            && load32 (header.headerSize) == kHeaderSize && load32 (header.stateSize) == kStateSize
                            && load32 (header.commandSize) == kCommandSize && load32 (header.inboxCells) == kInboxCells
                            && mappedSize_ >= tableBytes (options.slotCount);
    return sameLayout ? SegmentStatus::ok : SegmentStatus::otherLayout;
}

bool ShmSegment::open (const std::string& name, Backing backing, const OpenOptions& options) noexcept
{
    close();
    backing_ = backing;
    createdHere_ = false;
    status_ = SegmentStatus::headerNeverWritten;
    failStep_ = "";
    failErrno_ = 0;
    mappedSize_ = 0;

    if (name.empty() || name.size() > kMaxNameLength)
    {
        name_[0] = '\0';
        return fail (-1, "shm_open", name.empty() ? EINVAL : ENAMETOOLONG);
    }
    std::memcpy (name_, name.c_str(), name.size() + 1);

    if (options.slotCount == 0 || options.slotCount > kMaxSlots)
    {
        status_ = SegmentStatus::otherLayout;
        return fail (-1, "size", kInvalid);
    }
    mappedSize_ = mappingBytes (options.slotCount);

    int fd = -1;
    if (options.create)
        fd = createExclusive();
    else
        errno = EEXIST;
    if (fd >= 0)
    {
        createdHere_ = true;
        // The mode given to the create call passes through the umask; make it exactly private.
        ::fchmod (fd, kPrivateMode);
        if (::ftruncate (fd, static_cast<off_t> (mappedSize_)) != 0)
            return fail (fd, "ftruncate", errno);
    }
    else
    {
        if (errno != EEXIST)
            return fail (-1, "shm_open", errno);
        fd = attachExisting();
        if (fd < 0)
            return fail (-1, "shm_open", errno);
        if (! waitForSize (fd, options))
            return false;
    }
    if (const int error = reservePages (fd, mappedSize_); error != 0)
        return fail (fd, "fallocate", error);

    const int flags = MAP_SHARED | (options.prefault ? MAP_POPULATE : 0);
    void* memory = ::mmap (nullptr, mappedSize_, PROT_READ | PROT_WRITE, flags, fd, 0);
    const int mapError = errno;
    ::close (fd);
    if (memory == MAP_FAILED)
        return fail (-1, "mmap", mapError);

    auto& header = *static_cast<TableHeader*> (memory);
    settleHeader (header, options);
    status_ = validate (header, options);
    if (status_ != SegmentStatus::ok || ! bind (memory, options.slotCount, true))
    {
        if (status_ == SegmentStatus::ok)
            status_ = SegmentStatus::otherLayout;
        ::munmap (memory, mappedSize_);
        return fail (-1, "header", kInvalid);
    }

    mapping_ = memory;
    mappingLength_ = mappedSize_;
    opened_ = true;
    std::atomic_ref<uint64_t> (header.attachCount).fetch_add (1, std::memory_order_relaxed);
    return true;
}

bool ShmSegment::openWithFallback (const std::string& shmName, const std::string& fallbackPath,
                                   const OpenOptions& options) noexcept
{
    if (open (shmName, Backing::posixShm, options))
        return true;
    if (fallbackPath.empty())
        return false;
    return open (fallbackPath, Backing::fileMap, options);
}
} // namespace lumerand::peers
