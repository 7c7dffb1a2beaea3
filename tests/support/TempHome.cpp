/*
 * Gives each test a private home by changing the environment of the whole process. SetUp saves the
 * variables before it redirects them into a new TempDir, and TearDown puts them back before that
 * folder is deleted.
 */
#include "tests/support/TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace lumerand::test
{
TempDir::TempDir (const std::string& prefix)
{
    const char* base = std::getenv ("TMPDIR");
    // A relative or empty TMPDIR is ignored in favour of /tmp. mkdtemp replaces the six X
    // characters in place, so templ then holds the real path.
    std::string templ = std::string (base != nullptr && base[0] == '/' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp (templ.data()) == nullptr)
        throw std::runtime_error ("mkdtemp failed");
    dir = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload reports failures without throwing a filesystem error out of the
    // destructor.
    std::filesystem::remove_all (dir, ec);
}

namespace
{
constexpr const char* kVariables[] = { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                                       "XDG_CACHE_HOME", "XDG_RUNTIME_DIR" };
}

void TempHomeTest::SetUp()
{
    tempHome = std::make_unique<TempDir> ("lumerand-home");
    for (auto* name : kVariables)
    {
        const char* v = std::getenv (name);
        // nullopt records an unset variable, so TearDown can tell it from one set to an empty
        // string.
        saved[name] = v != nullptr ? std::optional<std::string> (v) : std::nullopt;
    }
    const auto& h = tempHome->path();
    std::filesystem::create_directories (h + "/.config");
    std::filesystem::create_directories (h + "/.local/share");
    std::filesystem::create_directories (h + "/.cache");
    std::filesystem::create_directories (h + "/run");
    // The XDG rules require the runtime folder to be accessible to its owner alone, whatever the
    // umask gave it.
    std::filesystem::permissions (h + "/run", std::filesystem::perms::owner_all,
                                  std::filesystem::perm_options::replace);
    setenv ("HOME", h.c_str(), 1);
    setenv ("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
    setenv ("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
    setenv ("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
    setenv ("XDG_RUNTIME_DIR", (h + "/run").c_str(), 1);
    unsetenv ("XDG_DATA_DIRS");
}

void TempHomeTest::TearDown()
{
    for (auto& [name, value] : saved)
    {
        if (value)
            setenv (name.c_str(), value->c_str(), 1);
        else
            unsetenv (name.c_str());
    }
    tempHome.reset();
}
} // namespace lumerand::test
