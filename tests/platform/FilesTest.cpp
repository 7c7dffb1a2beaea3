#include "platform/Platform.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace lumerand::platform;

namespace
{
std::string contentOf (const std::string& path)
{
    std::ifstream in (path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST (Files, AppendsToRegularFilesOnly)
{
    lumerand::test::TempDir dir;
    const auto file = dir.path() + "/log.txt";
    EXPECT_FALSE (isRegularFile (file));
    EXPECT_TRUE (appendToRegularFile (file, "one\n", 4));
    EXPECT_TRUE (appendToRegularFile (file, "two\n", 4));
    EXPECT_EQ (contentOf (file), "one\ntwo\n");
    EXPECT_TRUE (isRegularFile (file));

    EXPECT_FALSE (isRegularFile (dir.path()));
    EXPECT_FALSE (appendToRegularFile (dir.path(), "x", 1));
    EXPECT_FALSE (appendToRegularFile (dir.path() + "/no/such/folder/log.txt", "x", 1));
    EXPECT_FALSE (appendToRegularFile ("/dev/null", "x", 1));
    EXPECT_FALSE (isRegularFile (""));
}

TEST (Files, PipesAreRefusedWithoutBlocking)
{
    lumerand::test::TempDir dir;
    const auto fifo = dir.path() + "/pipe";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    EXPECT_FALSE (isRegularFile (fifo));

    // Without a reader a blocking open would wait for ever; leave such a call behind and fail.
    auto attempt = std::make_shared<std::promise<bool>>();
    auto result = attempt->get_future();
    std::thread ([attempt, fifo] { attempt->set_value (appendToRegularFile (fifo, "x", 1)); }).detach();
    ASSERT_EQ (result.wait_for (std::chrono::seconds (20)), std::future_status::ready);
    EXPECT_FALSE (result.get());

    // With a reader the open succeeds, and the pipe is still refused: nothing arrives.
    const int reader = ::open (fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE (reader, 0);
    EXPECT_FALSE (appendToRegularFile (fifo, "x", 1));
    char byte;
    EXPECT_LE (::read (reader, &byte, 1), 0);
    ::close (reader);
}
} // namespace
