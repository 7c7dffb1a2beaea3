#pragma once
// Small operating-system layer: clocks, process probes, randomness, thread names, folders, loaded
// images and window size hints. Everything above this layer is written against these calls only.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

namespace lumerand::platform
{
// ---- clocks ---------------------------------------------------------------------------------
/** Milliseconds of a monotonic clock shared by every process of the machine (ages, heartbeats). */
int64_t uptimeMs() noexcept;
/** Nanoseconds of the same monotonic clock. */
int64_t uptimeNs() noexcept;
/** Wall-clock milliseconds since the Unix epoch (creation times). */
int64_t wallClockMs() noexcept;
/** Microseconds of the boot clock, the clock process start times are measured on. It runs with
    the monotonic clock and also counts time the machine spent asleep. */
int64_t bootClockMicros() noexcept;
/** Microseconds of processor time the calling thread has used: work done, whatever the load. */
int64_t threadCpuMicros() noexcept;

// ---- processes ------------------------------------------------------------------------------
enum class Liveness { alive, gone, unknown };

/** The calling process id. */
pid_t currentPid() noexcept;
/** Liveness by signal 0: ESRCH means gone, EPERM means unknown (alive but not ours). */
Liveness liveness (pid_t pid) noexcept;
/** Start time of a process in microseconds since boot, on the clock of bootClockMicros; 0 when it
    cannot be read. The kernel counts it in clock ticks (10 ms), and one formula converts it
    everywhere, so values of one process are equal in every reader and every read. */
uint64_t processStartMicros (pid_t pid) noexcept;
/** Parent pid, or -1 when unknown. */
pid_t parentPid (pid_t pid) noexcept;
/** True when the process exists and is a zombie. */
bool isZombie (pid_t pid) noexcept;
/** Name of a process: the basename of argv[0], else the kernel's short name; empty when unknown. */
std::string processName (pid_t pid);
/** What the kernel records of a process. */
struct ProcessRecord
{
    pid_t parent = -1;          ///< parent pid
    char state = 0;             ///< one-letter state ('R', 'S', 'Z' for a zombie, ...)
    uint64_t startMicros = 0;   ///< start time, as processStartMicros
};
/** Outcome of reading a process record: `gone` when no such process exists, `unreadable` when it
    exists (or may exist) but its record cannot be read or parsed. */
enum class RecordStatus { ok, gone, unreadable };
/** Reads the kernel's record of a process without allocating (safe on any thread). */
RecordStatus readProcessRecord (pid_t pid, ProcessRecord& record) noexcept;
/** The name as processName, written NUL-terminated into buffer (cut to capacity - 1 bytes) without
    allocating; returns the length written, 0 when unknown. */
size_t processName (pid_t pid, char* buffer, size_t capacity) noexcept;

/** The process responsible for a hosting process; no such notion here, so always -1 ("none"). */
pid_t responsibleProcess (pid_t pid) noexcept;

// ---- randomness and threads ------------------------------------------------------------------
/** Fills the buffer with cryptographically strong random bytes; never fails. */
void randomBytes (void* buffer, size_t size) noexcept;
/** The 16 bytes of this boot's random id (the kernel draws a new one at every start); false,
    with the bytes zeroed, when it cannot be read. */
bool bootId (unsigned char (&out)[16]) noexcept;
/** Names the calling thread (names longer than the system allows are cut, never refused). */
void setCurrentThreadName (const char* name) noexcept;
/** The processors this process may run on (its CPU affinity, which the standard library's
    hardware_concurrency ignores), at least 1. */
int availableProcessors() noexcept;
/** WorkerPool::forEach on a pool made for this one call: the calling thread and up to
    min(jobs, threads) - 1 workers, which are joined before it returns; a worker the system
    refuses to start is missing, no more. */
void runJobs (int jobs, int threads, const std::function<void (int)>& job);

// ---- folders ---------------------------------------------------------------------------------
/** Per-user runtime folder ($XDG_RUNTIME_DIR when it is ours and 0700), created if needed under
    the user's cache folder otherwise; empty when no safe folder exists. No trailing slash. */
std::string userRuntimeDir();
/** $XDG_CONFIG_HOME, default ~/.config. */
std::string userConfigDir();
/** $XDG_DATA_HOME, default ~/.local/share. */
std::string userDataDir();
/** $XDG_DATA_DIRS split on ':', default /usr/local/share and /usr/share. */
std::vector<std::string> sharedDataDirs();
/** Paths of the images loaded into this process: the executable first, then the shared objects. */
std::vector<std::string> loadedImages();

// ---- files -------------------------------------------------------------------------------------
/** True for an existing regular file, following symbolic links (not a folder, pipe or device). */
bool isRegularFile (const std::string& path) noexcept;
/** Appends the bytes to a regular file, creating it (mode 0666 less the umask) when missing.
    Anything else at the path (a pipe, a device, a folder) is refused without blocking. True
    when every byte was written. */
bool appendToRegularFile (const std::string& path, const void* data, size_t size) noexcept;

/** Which version of a file a path names now, after symbolic links: its device and inode, size,
    modification and status-change times (to the nanosecond). Two equal versions are taken for
    the same bytes; a replaced, rewritten or touched file gives another. */
struct FileVersion
{
    uint64_t device = 0, inode = 0;
    int64_t size = 0, modifiedNs = 0, changedNs = 0;
    bool operator== (const FileVersion&) const = default;
};
/** The version of what the path names, or nothing when it cannot be judged (missing, unreadable). */
std::optional<FileVersion> fileVersion (const std::string& path) noexcept;

/** What a path names, after symbolic links: a link to nothing and a link that leads back to
    itself are told apart from a name that is not there at all. */
enum class EntryKind { missing, regular, folder, namedPipe, socket, device, linkToNothing, linkLoop, other };
EntryKind entryKind (const std::string& path) noexcept;

enum class ReadStatus { ok, missing, notRegular, tooLarge, unreadable };

/** A regular file opened for reading without blocking (a pipe put in its place never waits for
    a writer) and judged on what was opened, for reads at any offset from any thread. */
class RegularFileReader
{
public:
    RegularFileReader() = default;
    ~RegularFileReader();
    RegularFileReader (const RegularFileReader&) = delete;
    RegularFileReader& operator= (const RegularFileReader&) = delete;

    /** ok, missing, notRegular or unreadable; the file stays open while the reader lives. */
    ReadStatus open (const std::string& path) noexcept;
    /** The size the file had when it was opened. */
    int64_t size() const noexcept { return bytes; }
    /** Up to n bytes from `offset` (fewer at the end); -1 on an error. */
    int64_t readAt (int64_t offset, void* into, size_t n) const noexcept;

    /** The file is no longer as it was opened: a read ended before the size it had then (it was
        cut short under the reader), its size or modification time differ now, or `path` (when
        given; looked at, never opened) names another file or none. Also true when not open. */
    bool changed (const std::string& path = {}) const noexcept;

private:
    int fd = -1;
    int64_t bytes = 0;
    int64_t modifiedNs = 0;
    mutable std::atomic<bool> cutShort { false };
};

/** Reads a whole regular file of at most maxBytes into `out`, in large reads. The file is judged
    on what was opened (without blocking, so a pipe never waits for a writer); one larger than
    maxBytes is refused from its size before anything is read, and one that grows past it while
    it is read is refused too. `out` is empty unless the status is ok. */
ReadStatus readRegularFile (const std::string& path, size_t maxBytes, std::string& out);

// ---- untrusted JSON -----------------------------------------------------------------------------
enum class JsonShape { fits, tooDeep, tooManyKeys };
/** Whether a JSON text is fit for the framework's parser, which recurses once per nesting level
    (a deep text exhausts the stack) and looks every object key up among the keys before it (many
    keys cost their square). Brackets and colons inside strings do not count; the scan stops at
    the first limit passed. The text is UTF-8 (or any ASCII-compatible bytes). */
JsonShape jsonShape (std::string_view text, int maxDepth, int maxKeys) noexcept;

/** The limits untrusted JSON is held to: deeper than any file or answer this system reads, and
    far more keys than any of them holds. */
inline constexpr int kJsonMaxDepth = 32;
inline constexpr int kJsonMaxKeys = 4096;

// ---- windows ---------------------------------------------------------------------------------
/** What a window manager is told about a top-level window's size (WM_NORMAL_HINTS), in pixels. */
struct WindowSizeHints
{
    int x = 0, y = 0, width = 0, height = 0;    ///< where the window is and its size
    int minWidth = 1, minHeight = 1;
    int maxWidth = 1, maxHeight = 1;
    int aspectWidth = 0, aspectHeight = 0;      ///< a fixed width : height; 0 for none
};
/** Replaces the size hints of an X window with these: position and size, minimum and maximum
    and, when given, one fixed aspect ratio. `display` is the X connection (an Xlib Display) the
    window was made on, so that the hints follow that connection's earlier requests in order;
    message thread of the toolkit that owns it. False when there is no display, no window or no
    X library. */
bool setWindowSizeHints (void* display, unsigned long window, const WindowSizeHints& hints) noexcept;
/** Sends the X connection's buffered requests (a cursor change, a repaint) to the server now, for
    a thread about to be busy for a while. Nothing without a display or an X library. */
void flushWindowRequests (void* display) noexcept;
/** A window manager runs on the display (it names itself under _NET_SUPPORTING_WM_CHECK): it
    then places and sizes top-level windows, within their size hints. False without a display or
    an X library. */
bool windowManagerRunning (void* display) noexcept;
/** The window's size hints hold a minimum, a maximum and an aspect ratio (a toolkit that writes
    position-only hints of its own has not replaced them). */
bool windowKeepsSizeHints (void* display, unsigned long window) noexcept;
/** Asks for a new place and size of a top-level window, as a program outside the window's
    toolkit does (with a window manager, `left` and `top` place its frame): the toolkit hears of
    it from the configure event, and writes no size hints of its own. */
bool moveResizeWindow (void* display, unsigned long window, int left, int top, int width, int height) noexcept;
/** Names a top-level window in UTF-8 where panels, pagers and window managers read it
    (`_NET_WM_NAME`, and `_NET_WM_ICON_NAME` for its minimised form): the legacy `WM_NAME` a
    toolkit writes is a text property many of them ignore. `display` as for setWindowSizeHints.
    False without a display, a window or an X library. */
bool setWindowTitle (void* display, unsigned long window, const char* utf8Title) noexcept;
} // namespace lumerand::platform
