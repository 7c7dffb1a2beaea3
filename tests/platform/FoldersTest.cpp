/*
 * Checks how the user, shared and runtime folders are derived from the XDG variables and the home
 * folder. Each test arranges variables and real folders under the fixture's home, then compares
 * the returned paths. The runtime tests go further and look at the disk: a session folder is used
 * only when it passes the privacy checks, otherwise a fallback under the cache folder serves, and
 * if that one fails them too the answer is an empty string.
 */
#include "platform/Platform.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumerand::platform;
namespace fs = std::filesystem;

namespace
{
// Uses lstat so that a symbolic link is judged itself and not by its target. The mask 07777 keeps
// the setuid, setgid and sticky bits, so comparing with 0700 also rules those out. A path that
// cannot be examined gives 0, which fails such a comparison.
mode_t modeOf (const std::string& path)
{
    struct stat info {};
    return ::lstat (path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class Folders : public lumerand::test::TempHomeTest
{
protected:
    std::string fallbackRuntime() const { return home() + "/.cache/lumerand-runtime"; }
};
} // namespace

TEST_F (Folders, UserFoldersFollowTheVariablesAndDefaultToHome)
{
    EXPECT_EQ (userConfigDir(), home() + "/.config");
    EXPECT_EQ (userDataDir(), home() + "/.local/share");

    ::setenv ("XDG_CONFIG_HOME", (home() + "/conf//").c_str(), 1);
    ::setenv ("XDG_DATA_HOME", (home() + "/data").c_str(), 1);
    // The variable ends in two slashes; both are expected to be trimmed.
    EXPECT_EQ (userConfigDir(), home() + "/conf");
    EXPECT_EQ (userDataDir(), home() + "/data");

    // Unset, empty and relative values all mean the default under HOME.
    ::unsetenv ("XDG_CONFIG_HOME");
    ::setenv ("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ (userConfigDir(), home() + "/.config");
    EXPECT_EQ (userDataDir(), home() + "/.local/share");
    ::setenv ("XDG_DATA_HOME", "", 1);
    EXPECT_EQ (userDataDir(), home() + "/.local/share");
}

TEST_F (Folders, SharedDataFoldersKeepOnlyAbsoluteEntries)
{
    using List = std::vector<std::string>;
    const List defaults { "/usr/local/share", "/usr/share" };
    struct Case { const char* value; List expected; };
    // The value is split at colons and only entries starting with a slash survive, less any
    // trailing slash. "rel::/opt/x::" splits into "rel", "", "/opt/x", "" and "", leaving just
    // "/opt/x". When nothing survives, the two defaults are expected.
    const Case cases[] = {
        { nullptr, defaults },
        { "", defaults },
        { "relative:also/relative", defaults },
        { "/opt/a:/opt/b/", { "/opt/a", "/opt/b" } },
        { "rel::/opt/x::", { "/opt/x" } },
    };
    for (const auto& c : cases)
    {
        if (c.value != nullptr)
            ::setenv ("XDG_DATA_DIRS", c.value, 1);
        else
            ::unsetenv ("XDG_DATA_DIRS");
        EXPECT_EQ (sharedDataDirs(), c.expected) << (c.value != nullptr ? c.value : "(unset)");
    }
}

TEST_F (Folders, RuntimeFolderIsTheSessionsWhenPrivate)
{
    EXPECT_EQ (userRuntimeDir(), home() + "/run");
    ::setenv ("XDG_RUNTIME_DIR", (home() + "/run/").c_str(), 1);
    EXPECT_EQ (userRuntimeDir(), home() + "/run");
    // Accepting the session folder must not create the fallback as a side effect.
    EXPECT_FALSE (fs::exists (fallbackRuntime()));
}

TEST_F (Folders, UnsafeSessionFoldersAreRefusedForAPrivateFallback)
{
    const auto run = home() + "/run";
    // The target has mode 0700, so the link itself is the only reason left for refusing it.
    const auto privateTarget = home() + "/target";
    ASSERT_EQ (::mkdir (privateTarget.c_str(), 0700), 0);
    const auto link = home() + "/run-link";
    ASSERT_EQ (::symlink (privateTarget.c_str(), link.c_str()), 0);

    struct Case { const char* what; std::function<void()> arrange; };
    const Case cases[] = {
        { "group bits", [&] { ::chmod (run.c_str(), 0750); } },
        { "others' bits", [&] { ::chmod (run.c_str(), 0701); } },
        { "sticky bit", [&] { ::chmod (run.c_str(), 01700); } },
        { "symbolic link", [&] { ::setenv ("XDG_RUNTIME_DIR", link.c_str(), 1); } },
        { "relative", [&] { ::setenv ("XDG_RUNTIME_DIR", "run", 1); } },
        { "missing", [&] { ::setenv ("XDG_RUNTIME_DIR", (home() + "/nowhere").c_str(), 1); } },
        { "a file", [&] { ::setenv ("XDG_RUNTIME_DIR", "/etc/hostname", 1); } },
        { "another owner", [&] {
              // Root owns "/", so under root that folder would not count as another user's; the
              // run folder is given away instead. The reset at the top of the loop restores mode
              // and variable but not the owner, so this case has to stay last.
              if (::geteuid() == 0)
                  ASSERT_EQ (::chown (run.c_str(), 65534, 65534), 0);
              else
                  ::setenv ("XDG_RUNTIME_DIR", "/", 1);
          } },
    };
    for (const auto& c : cases)
    {
        ::chmod (run.c_str(), 0700);
        ::setenv ("XDG_RUNTIME_DIR", run.c_str(), 1);
        c.arrange();
        EXPECT_EQ (userRuntimeDir(), fallbackRuntime()) << c.what;
        EXPECT_EQ (modeOf (fallbackRuntime()), 0700u) << c.what;
    }
}

TEST_F (Folders, FallbackIsCreatedPrivateEvenUnderAWideUmask)
{
    ::unsetenv ("XDG_RUNTIME_DIR");
    // Removes the parent as well, so that both levels have to be created under the mask set below.
    fs::remove_all (home() + "/.cache");
    ::unsetenv ("XDG_CACHE_HOME"); // the default under HOME serves

    // Under this mask a mkdir asking for 0700 yields 0700 & ~0277 = 0500, so the 0700 expected
    // below cannot come from the mkdir mode alone.
    const mode_t old = ::umask (0277);
    const auto dir = userRuntimeDir();
    ::umask (old);

    EXPECT_EQ (dir, fallbackRuntime());
    EXPECT_EQ (modeOf (dir), 0700u);
    EXPECT_EQ (modeOf (home() + "/.cache") & 077, 0u) << "a cache folder we create is private too";
}

TEST_F (Folders, UnsafeFallbackIsRefusedNotRepaired)
{
    ::unsetenv ("XDG_RUNTIME_DIR");
    const auto fallback = fallbackRuntime();

    // Someone else's folder, or a link planted where ours should be, gives no runtime folder at all.
    ASSERT_EQ (::mkdir (fallback.c_str(), 0700), 0);
    ASSERT_EQ (::chmod (fallback.c_str(), 0755), 0);
    EXPECT_EQ (userRuntimeDir(), "");
    // The mode is still 0755: the folder was turned down without being tightened.
    EXPECT_EQ (modeOf (fallback), 0755u);

    fs::remove (fallback);
    const auto elsewhere = home() + "/elsewhere";
    // Private in its own right, so only the link can cause the refusal.
    ASSERT_EQ (::mkdir (elsewhere.c_str(), 0700), 0);
    ASSERT_EQ (::symlink (elsewhere.c_str(), fallback.c_str()), 0);
    EXPECT_EQ (userRuntimeDir(), "");
}
