#include "platform/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumerand::platform
{
namespace
{
    // Created under the user's cache folder when the session provides no runtime folder.
    constexpr const char* kFallbackRuntimeLeaf = "lumerand-runtime";
    constexpr mode_t kPrivateMode = 0700;

    std::string withoutTrailingSlashes (std::string path)
    {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }

    /** The variable's value when it is an absolute path (relative values are ignored, as the
        folder conventions require), else empty. */
    std::string absoluteFromEnvironment (const char* variable)
    {
        const char* value = std::getenv (variable);
        if (value == nullptr || value[0] != '/')
            return {};
        return withoutTrailingSlashes (value);
    }

    std::string homeDir()
    {
        if (auto home = absoluteFromEnvironment ("HOME"); ! home.empty())
            return home;

        passwd entry {};
        passwd* found = nullptr;
        char buffer[4096];
        if (::getpwuid_r (::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr
            && found->pw_dir != nullptr && found->pw_dir[0] == '/')
            return withoutTrailingSlashes (found->pw_dir);
        return {};
    }

    /** An XDG base folder: the variable when absolute, else home joined with the default. */
    std::string baseDir (const char* variable, const char* homeRelativeDefault)
    {
        if (auto dir = absoluteFromEnvironment (variable); ! dir.empty())
            return dir;
        const auto home = homeDir();
        return home.empty() ? std::string() : (home == "/" ? "" : home) + "/" + homeRelativeDefault;
    }

    /** True for a real directory (not a symbolic link) owned by us that nobody else may enter. */
    bool isPrivateDirectory (const std::string& path)
    {
        struct stat info {};
        return ::lstat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid()
               && (info.st_mode & 07777) == kPrivateMode;
    }

    /** Creates the folder as private; one that we just created gets its mode fixed against the
        umask. An existing folder is left as it is, to be judged by isPrivateDirectory. */
    void makePrivateDirectory (const std::string& path)
    {
        if (::mkdir (path.c_str(), kPrivateMode) != 0)
            return;
        const int fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info {};
        if (::fstat (fd, &info) == 0 && info.st_uid == ::geteuid())
            ::fchmod (fd, kPrivateMode);
        ::close (fd);
    }
} // namespace

std::string userRuntimeDir()
{
    if (auto session = absoluteFromEnvironment ("XDG_RUNTIME_DIR"); ! session.empty())
        if (isPrivateDirectory (session))
            return session;

    const auto cache = baseDir ("XDG_CACHE_HOME", ".cache");
    if (cache.empty())
        return {};
    // The cache folder itself may be missing on a fresh account; the folder conventions ask
    // for 0700 when creating it. Its parents are not ours to create.
    ::mkdir (cache.c_str(), kPrivateMode);

    const auto runtime = (cache == "/" ? "" : cache) + "/" + kFallbackRuntimeLeaf;
    makePrivateDirectory (runtime);
    return isPrivateDirectory (runtime) ? runtime : std::string();
}

std::string userConfigDir() { return baseDir ("XDG_CONFIG_HOME", ".config"); }

std::string userDataDir() { return baseDir ("XDG_DATA_HOME", ".local/share"); }

std::vector<std::string> sharedDataDirs()
{
    std::vector<std::string> dirs;
    if (const char* value = std::getenv ("XDG_DATA_DIRS"))
    {
        std::string list (value);
        size_t start = 0;
        while (start <= list.size())
        {
            auto end = list.find (':', start);
            if (end == std::string::npos)
                end = list.size();
            // Empty and relative entries are not folders the user can mean.
            if (end > start && list[start] == '/')
                dirs.push_back (withoutTrailingSlashes (list.substr (start, end - start)));
            start = end + 1;
        }
    }
    if (dirs.empty())
        dirs = { "/usr/local/share", "/usr/share" };
    return dirs;
}
} // namespace lumerand::platform
