#pragma once
// A fixture that points HOME and the XDG folders at a fresh temporary folder for each test, and
// restores the old values afterwards.

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

namespace lumerand::test
{
/** Creates a fresh, private temporary folder and removes it (recursively) on destruction. */
class TempDir
{
public:
    explicit TempDir (const std::string& prefix = "lumerand-test");
    ~TempDir();
    TempDir (const TempDir&) = delete;
    TempDir& operator= (const TempDir&) = delete;
    const std::string& path() const noexcept { return dir; }

private:
    std::string dir;
};

class TempHomeTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    /** The temporary home folder. */
    const std::string& home() const { return tempHome->path(); }

private:
    std::unique_ptr<TempDir> tempHome;
    std::map<std::string, std::optional<std::string>> saved;
};
} // namespace lumerand::test
