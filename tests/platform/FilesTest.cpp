#include "platform/Platform.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

TEST (Files, CappedReadsJudgeTheOpenedFileAndItsSizeFirst)
{
    lumerand::test::TempDir dir;
    const auto small = dir.path() + "/small", sparse = dir.path() + "/sparse", fifo = dir.path() + "/pipe";
    std::ofstream (small) << std::string (200000, 'x');
    std::ofstream (sparse).close();
    ASSERT_EQ (::truncate (sparse.c_str(), 3LL << 30), 0);
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    // A socket cannot be opened at all: it is named for what it is, not as unreadable.
    const auto socketPath = dir.path() + "/socket";
    const int sock = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf (address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ (::bind (sock, reinterpret_cast<const sockaddr*> (&address), sizeof address), 0);
    const struct
    {
        std::string path;
        size_t cap;
        ReadStatus status;
        size_t bytes;
    } cases[] = {
        { small, 200000, ReadStatus::ok, 200000 },        // exactly the cap, over several reads
        { small, 199999, ReadStatus::tooLarge, 0 },
        { sparse, 1 << 20, ReadStatus::tooLarge, 0 },     // refused from its size: nothing is read
        { fifo, 1 << 20, ReadStatus::notRegular, 0 },     // no writer, and still no wait
        { socketPath, 1 << 20, ReadStatus::notRegular, 0 },
        { dir.path(), 1 << 20, ReadStatus::notRegular, 0 },
        { dir.path() + "/none", 1 << 20, ReadStatus::missing, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        std::string out = "left over";
        EXPECT_EQ (readRegularFile (c.path, c.cap, out), c.status);
        EXPECT_EQ (out.size(), c.bytes);
    }
    ::close (sock);
}

// A reader keeps what it opened; what it says of the file afterwards is what a load needs to know
// whether the samples it read are the file's: cut short under a read, written, or its name now
// leading elsewhere (a pipe put in its place by a rename, looked at without being opened).
TEST (Files, AnOpenedFileSaysWhenItChangedUnderItsReader)
{
    lumerand::test::TempDir dir;
    const std::string content (100000, 'x');
    const struct
    {
        const char* what;
        std::function<void (const std::string& path)> change;
        int64_t read;  ///< of the file as opened
        bool changed, changedWithoutPath;
    } cases[] = {
        { "left alone", [] (const std::string&) {}, 100000, false, false },
        { "cut short", [] (const std::string& p) { ASSERT_EQ (::truncate (p.c_str(), 1000), 0); }, 1000, true, true },
        { "written longer", [] (const std::string& p) { std::ofstream (p, std::ios::app) << "more"; }, 100000, true, true },
        // What was opened stays whole and readable; only its name has gone.
        { "renamed over by a pipe", [&dir] (const std::string& p)
          {
              const auto pipe = dir.path() + "/pipe";
              ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
              ASSERT_EQ (::rename (pipe.c_str(), p.c_str()), 0);
          }, 100000, true, false },
        { "deleted", [] (const std::string& p) { ASSERT_EQ (::unlink (p.c_str()), 0); }, 100000, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto path = dir.path() + "/stem.wav";
        ::unlink (path.c_str());
        std::ofstream (path) << content;
        RegularFileReader reader;
        ASSERT_EQ (reader.open (path), ReadStatus::ok);
        ASSERT_EQ (reader.size(), (int64_t) content.size());
        c.change (path);
        std::string bytes (content.size(), '\0');
        EXPECT_EQ (reader.readAt (0, bytes.data(), bytes.size()), c.read);
        EXPECT_EQ (reader.changed (path), c.changed);
        EXPECT_EQ (reader.changed(), c.changedWithoutPath);
    }
    RegularFileReader closed;
    EXPECT_TRUE (closed.changed());
}

TEST (Files, JsonShapeCountsOnlyStructureOutsideStrings)
{
    const auto deep = [] (int n) { return std::string ((size_t) n, '[') + std::string ((size_t) n, ']'); };
    std::string keys = "{";
    for (int i = 0; i < 5; ++i)
        keys += (i > 0 ? ",\"k" : "\"k") + std::to_string (i) + "\":0";
    keys += "}";
    const struct
    {
        std::string text;
        JsonShape shape;
    } cases[] = {
        { deep (4), JsonShape::fits },
        { deep (5), JsonShape::tooDeep },
        { "[\"[[[[[[\"]", JsonShape::fits },                 // brackets inside a string
        { "[\"\\\"[[[[[[\"]", JsonShape::fits },            // after an escaped quote, still inside
        { keys, JsonShape::tooManyKeys },
        { "{\"a:b:c:d:e:f\": 1}", JsonShape::fits },         // colons inside a key
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (jsonShape (c.text, 4, 4), c.shape);
    }
}
} // namespace
