#pragma once
// A file written in full or not at all: the bytes go to a temporary file beside the path, which
// replaces the path only when every write and the sync to disk succeeded. A failure (a full disk,
// say) leaves whatever the path held before, and no temporary file behind.

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumerand::tools
{
class OutputFile
{
public:
    OutputFile() = default;
    /** Removes the temporary file unless it was committed. */
    ~OutputFile();
    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    /** Starts the temporary file for `path`. Refuses a path that names a folder. */
    bool open (const std::string& path, std::string& error);
    /** Appends bytes; false (with problem() set) on any failure, also a short write. */
    bool write (const void* data, size_t bytes);
    /** Checks the size, syncs, closes and renames the file into place. */
    bool commit();
    /** What failed, for a message. */
    const std::string& problem() const noexcept { return problem_; }

private:
    bool fail (const char* what);
    void discard() noexcept;

    std::string path_, temporary_, problem_;
    int fd_ = -1;
    uint64_t written_ = 0;
};
} // namespace lumerand::tools
