#pragma once
// The stage table shared by every process of one user: a POSIX shared-memory object or, when that
// cannot be opened, an ordinary mapped file in a per-user folder.
//
// The first process creates, sizes, reserves and maps the object and writes the header; later ones attach,
// wait briefly for the size and the header, and repair either when the creator died in between.
// Nothing ever unlinks the object: it outlives every process, and slots left by dead processes
// are taken back through classification. An object that belongs to another user, or that other
// users may open, is refused: the table carries commands that move this user's tracks.

#include "peers/TableBus.h"

#include <cstdint>
#include <string>

namespace lumerand::peers
{
/** What carries the shared table. */
enum class Backing : uint8_t
{
    posixShm = 0,
    fileMap = 1,
};

/** How a segment is opened. */
struct OpenOptions
{
    uint32_t slotCount = kSlotCount;
    uint64_t sizeWaitMs = 1000;      ///< how long an attacher waits for the creator to size the object
    uint64_t headerWaitMs = 1000;    ///< how long an attacher waits for the creator's header
    bool prefault = true;            ///< populate the page tables at mapping time
    bool create = true;              ///< create the object when there is none (else only attach)
};

/** Why the last open failed, or ok. */
enum class SegmentStatus : uint8_t
{
    ok = 0,
    headerNeverWritten = 1,  ///< also the value before any header was examined
    foreignMagic = 2,
    otherVersion = 3,
    otherLayout = 4,         ///< other counts, sizes, or an object of another size
};

/** Fixed tag of the table layout; a build with another layout uses other names. */
inline constexpr uint32_t kLayoutTag = 0xea0673bdu;

/** Name of the shared-memory object of a user: "/ostl.stg.<uid>.v2.ea0673bd". */
std::string stageSegmentName (uint32_t uid);
/** The same for the calling user. */
std::string stageSegmentName();

/** Path of the fallback file, or empty when there is none. `tmpDir` is the value of TMPDIR (null
    when unset); an absolute value is used as is and a relative one means no fallback. Without
    TMPDIR the per-user runtime folder serves (it must be absolute and at most 511 bytes). */
std::string stageFallbackPath (const char* tmpDir, const std::string& runtimeDir);
/** The same from this process's environment. */
std::string stageFallbackPath();

class ShmSegment final : public TableBus
{
public:
    static constexpr size_t kMaxNameLength = 255;

    ShmSegment() noexcept = default;
    /** Unmaps the table; the object itself stays for other processes. */
    ~ShmSegment() override;

    /** "posix-shm" or "file-map" by backing. */
    const char* transportName() const noexcept override;

    /** Creates or attaches to the named object, maps and validates it. Never throws; on failure
        the bus stays closed and failStep, failErrno and status say why. A previous mapping is
        dropped first. */
    bool open (const std::string& name, Backing backing, const OpenOptions& options) noexcept;

    /** Opens the shared-memory object and, when that fails and a fallback path is given, the
        fallback file. The fields describe the attempt that decided. */
    bool openWithFallback (const std::string& shmName, const std::string& fallbackPath,
                           const OpenOptions& options) noexcept;

    /** Unmaps the table and closes the bus. */
    void close() noexcept;

    Backing backing() const noexcept { return backing_; }
    bool opened() const noexcept { return opened_; }
    /** The last open created the object (rather than attaching to an existing one). */
    bool createdHere() const noexcept { return createdHere_; }
    /** Error number of the failed step (22 for "size" and "header"); 0 after success. */
    int32_t failErrno() const noexcept { return failErrno_; }
    /** The failed step: "shm_open", "owner", "ftruncate", "fstat", "fallocate", "mmap", "size" or "header";
        empty after success and before the first open. */
    const char* failStep() const noexcept { return failStep_; }
    SegmentStatus status() const noexcept { return status_; }
    /** Bytes of the mapping: the table rounded up to whole pages. */
    uint64_t mappedSize() const noexcept { return mappedSize_; }
    const char* name() const noexcept { return name_; }

    /** Bytes a table of `slotCount` slots occupies once mapped (whole pages). */
    static uint64_t mappingBytes (uint32_t slotCount) noexcept;

private:
    /** Closes the descriptor and records the failed step and its error number. */
    bool fail (int fd, const char* step, int errorNumber) noexcept;
    int createExclusive() const noexcept;
    int attachExisting() const noexcept;
    bool waitForSize (int fd, const OpenOptions& options) noexcept;
    void settleHeader (TableHeader& header, const OpenOptions& options) noexcept;
    SegmentStatus validate (const TableHeader& header, const OpenOptions& options) const noexcept;

    Backing backing_ = Backing::posixShm;
    bool opened_ = false;
    bool createdHere_ = false;
    int32_t failErrno_ = 0;
    const char* failStep_ = "";
    SegmentStatus status_ = SegmentStatus::headerNeverWritten;
    uint64_t mappedSize_ = 0;
    char name_[kMaxNameLength + 1] {};
    void* mapping_ = nullptr;
    uint64_t mappingLength_ = 0;
};
} // namespace lumerand::peers
