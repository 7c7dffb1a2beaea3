/*
 * Checks the member table that processes share through a named shared memory object or a mapped
 * file: creating, attaching, refusing, repairing and falling back. SegmentTest runs its cases once
 * per backing under a name of its own, and makeObject() plants the objects an open has to refuse.
 * For the cross-process test the binary executes itself again; a static initializer finds the name
 * in the environment, plays the second process in runChild() and exits before main. Other children
 * are plain forks that report by exit code.
 */
#include "peers/InProcessRegistry.h"
#include "peers/MergedPeers.h"
#include "peers/ShmSegment.h"
#include "tests/peers/PeerTestSupport.h"
#include "tests/support/TempHome.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace lumerand::peers;
using lumerand::peers::test::claimFor;
using lumerand::peers::test::commandWith;
using lumerand::peers::test::records;
using lumerand::peers::test::stateFor;
using lumerand::peers::test::uuidOf;

namespace
{
// Written out instead of computed, so that a change of the table layout fails here; an object of
// another size is refused on open.
constexpr uint64_t kExpectedMapping = 1'265'664;
constexpr uint32_t kChildCommandKey = 0xc0ffee;
// Both variable names share the 22-character prefix that spawnChild() filters out of the inherited
// environment.
constexpr const char* kChildNameVariable = "LUMERAND_SEGMENT_CHILD";
constexpr const char* kChildBackingVariable = "LUMERAND_SEGMENT_CHILD_BACKING";

// Short waits for the tests that meet an unfinished object, where no creator will ever come to
// complete it.
OpenOptions quickOptions()
{
    OpenOptions o;
    o.sizeWaitMs = 20;
    o.headerWaitMs = 50;
    return o;
}

// The pid keeps test processes that run at the same time apart, the counter keeps the names within
// one process apart, as in "/lumerand-test.4242.segment.1".
std::string uniqueShmName (const char* what)
{
    static int counter = 0;
    return "/lumerand-test." + std::to_string (::getpid()) + "." + what + "." + std::to_string (++counter);
}

// ---- the second process ------------------------------------------------------------------------
// The test binary runs itself again with the segment's name in its environment; this runs before
// main there, attaches, claims a member, waits for the parent's command and reports by exit code.
int runChild (const char* name, Backing backing)
{
    // Each failure has an exit code of its own: 10 no open, 11 created instead of attached, 12
    // wrong attach count, 13 no slot, 14 no command in time, 15 parent's member not seen.
    ShmSegment segment;
    if (! segment.open (name, backing, OpenOptions {}))
        return 10;
    if (segment.createdHere())
        return 11;
    // The parent's attach and this one. The counter lies in memory shared between processes, hence
    // the atomic access.
    if (std::atomic_ref<uint64_t> (segment.header()->attachCount).load() != 2)
        return 12;

    // The pid doubles as uuid seed and token, so the parent can address this member knowing
    // nothing but the child's pid.
    const auto pid = static_cast<uint32_t> (::getpid());
    const auto handle = segment.claim (claimFor (uuidOf (pid), pid), stateFor (uuidOf (pid), pid));
    if (handle.slot < 0)
        return 13;

    InboxCursor cursor;
    bool gotCommand = false;
    const auto deadline = std::chrono::steady_clock::now() + lumerand::test::kPatience;
    while (std::chrono::steady_clock::now() < deadline)
    {
        segment.heartbeat (handle, TableBus::nowMs());
        // The "or" keeps an earlier hit when later commands follow in the same poll.
        segment.poll (handle, cursor, [&] (const Command& c) { gotCommand = gotCommand || c.key == kChildCommandKey; });
        if (gotCommand)
        {
            // The parent's own member must be visible from here too.
            bool seesParent = false;
            // Relies on the parent still running, since getppid() changes once it exits; the
            // parent is waiting for this child's exit code meanwhile.
            segment.snapshot ([&] (const PeerRecord& r) { seesParent = seesParent || r.state.pid == uint32_t (::getppid()); }, {});
            segment.release (handle);
            return seesParent ? 0 : 15;
        }
        ::usleep (2000);
    }
    return 14;
}

// The initializer has to run for its side effect; the value is not used. Without the variable it
// returns 0 and the tests start as usual. With it, _exit ends the process at once, so neither the
// test runner nor static destructors run in the child.
const int childRole = [] {
    if (const char* name = std::getenv (kChildNameVariable))
    {
        // Only a leading '1' selects the file; anything else, or no variable, means the shared
        // memory object.
        const char* backing = std::getenv (kChildBackingVariable);
        ::_exit (runChild (name, backing != nullptr && backing[0] == '1' ? Backing::fileMap : Backing::posixShm));
    }
    return 0;
}();

pid_t spawnChild (const std::string& name, Backing backing)
{
    // Everything the child needs is prepared before fork: the child only calls execve.
    const std::string nameVar = std::string (kChildNameVariable) + "=" + name;
    const std::string backingVar = std::string (kChildBackingVariable) + (backing == Backing::fileMap ? "=1" : "=0");
    std::vector<std::string> env { nameVar, backingVar };
    // Inherited variables with the prefix are dropped, so the two values set above are the only
    // ones the child can find.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "LUMERAND_SEGMENT_CHILD", 22) != 0)
            env.emplace_back (*e);
    // The pointers are taken only once `env` is complete: a growing vector moves its strings, and
    // short strings keep their characters inside the object.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    char exe[] = "/proc/self/exe";
    char* argv[] = { exe, nullptr };

    // A failed execve ends the child with 127, a code runChild() does not use.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::execve (exe, argv, envp.data());
        ::_exit (127);
    }
    return pid;
}

/** The child's exit code, or -1 when it had to be killed after the timeout. */
int waitForChild (pid_t pid, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // With WNOHANG, 0 means the child is still running, so the loop polls every 2 ms until it ends
    // or the deadline passes.
    while (::waitpid (pid, &status, WNOHANG) == 0)
    {
        // The second waitpid blocks until the kill has taken effect, which reaps the child and
        // leaves no zombie behind.
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    // Death by a signal also gives -1, so a code of 0 or more stands for a normal exit.
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

// Test names allow only letters, digits and underscores, so the transport names with their hyphens
// cannot serve here.
std::string backingName (const ::testing::TestParamInfo<Backing>& info)
{
    return info.param == Backing::posixShm ? "PosixShm" : "FileMap";
}

// ---- fixture over both backings ---------------------------------------------------------------
class SegmentTest : public ::testing::TestWithParam<Backing>
{
protected:
    lumerand::test::TempDir dir { "lumerand-segment" };
    std::string name;

    void SetUp() override
    {
        // Shared memory names live in one system-wide space and need the unique name; the file
        // sits in this test's own folder.
        name = GetParam() == Backing::posixShm ? uniqueShmName ("segment") : dir.path() + "/segment.map";
    }
    // A shared memory object outlives its process until it is unlinked. Tests with several cases
    // also call this between them, and a name that does not exist does no harm because the result
    // is ignored.
    void TearDown() override
    {
        if (GetParam() == Backing::posixShm)
            ::shm_unlink (name.c_str());
    }

    // Reaches the object without ShmSegment, so tests can plant and inspect it independently.
    // shm_open sets close-on-exec by itself, while open needs the flag.
    int rawOpen (int flags, mode_t mode = 0600) const
    {
        return GetParam() == Backing::posixShm ? ::shm_open (name.c_str(), flags, mode)
                                               : ::open (name.c_str(), flags | O_CLOEXEC, mode);
    }

    // When the object cannot be opened, the test records a failure and gets an all-zero result.
    struct stat statObject() const
    {
        struct stat st {};
        const int fd = rawOpen (O_RDONLY);
        EXPECT_GE (fd, 0) << std::strerror (errno);
        if (fd >= 0)
        {
            ::fstat (fd, &st);
            ::close (fd);
        }
        return st;
    }

    /** Leaves an object as an older build, a crashed creator or a stranger would. */
    void makeObject (off_t size, mode_t mode = 0600, const std::function<void (TableHeader&)>& header = {}) const
    {
        // O_EXCL makes a leftover object an error, so a case cannot run on what an earlier one
        // left behind.
        const int fd = rawOpen (O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE (fd, 0) << std::strerror (errno);
        // The mode given at creation is cut by the umask; fchmod sets exactly the one asked for.
        ASSERT_EQ (::fchmod (fd, mode), 0);
        // Bytes added by ftruncate read as zero, so without a `header` function the object has no
        // magic, like one whose creator died early.
        ASSERT_EQ (::ftruncate (fd, size), 0);
        if (header)
        {
            void* memory = ::mmap (nullptr, size_t (size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            ASSERT_NE (memory, MAP_FAILED);
            auto& h = *static_cast<TableHeader*> (memory);
            // A valid header comes first and the callback then changes it, so the changed field is
            // the only reason left for a refusal.
            writeTableHeader (h, kSlotCount, 1, 1);
            header (h);
            ::munmap (memory, size_t (size));
        }
        ::close (fd);
    }

    static uint64_t attachCount (const ShmSegment& s)
    {
        return std::atomic_ref<uint64_t> (s.header()->attachCount).load();
    }

    // After a failed open the table calls must still be callable and give their empty answers:
    // slot -1, notFound and no records.
    static void expectClosed (ShmSegment& s)
    {
        EXPECT_FALSE (s.isOpen());
        EXPECT_FALSE (s.opened());
        EXPECT_EQ (s.claim (claimFor (uuidOf (1), 1), stateFor (uuidOf (1), 1)).slot, -1);
        EXPECT_EQ (s.post (uuidOf (1), commandWith (1)), PostResult::notFound);
        EXPECT_EQ (s.snapshot ([] (const PeerRecord&) {}, {}), 0u);
    }
};

INSTANTIATE_TEST_SUITE_P (Backings, SegmentTest, ::testing::Values (Backing::posixShm, Backing::fileMap), backingName);
} // namespace

// The names are spelled out because separate processes find each other only by arriving at the
// same string.
TEST (SegmentNames, FollowTheFixedFormats)
{
    EXPECT_EQ (stageSegmentName (501), "/ostl.stg.501.v2.ea0673bd");
    EXPECT_EQ (stageSegmentName (0), "/ostl.stg.0.v2.ea0673bd");
    EXPECT_EQ (stageSegmentName(), stageSegmentName (static_cast<uint32_t> (::getuid())));

    const std::string leaf = "ostl.stg.v2.ea0673bd.map";
    // The slash and 505 letters, a separator and the 24 characters of the leaf make 531, more than
    // the 512 allowed.
    const std::string longDir = "/" + std::string (505, 'd');
    struct Case { const char* tmpDir; std::string runtimeDir; std::string expected; };
    // A set TMPDIR decides alone: when it is unusable the answer is empty, even with a good
    // runtime folder. The runtime folder counts only when TMPDIR is unset or empty.
    const Case cases[] = {
        { "/tmp", "/run/user/1000", "/tmp/" + leaf },
        { "/var/tmp/", "", "/var/tmp/" + leaf },                 // no doubled separator
        { "relative/dir", "/run/user/1000", "" },                 // a relative TMPDIR means none
        { nullptr, "/run/user/1000", "/run/user/1000/" + leaf },  // unset: the runtime folder
        { "", "/run/user/1000", "/run/user/1000/" + leaf },       // empty counts as unset
        { nullptr, "", "" },
        { nullptr, "run/user", "" },
        { longDir.c_str(), "", "" },                              // path would not fit 512 bytes
        { nullptr, "/" + std::string (511, 'r'), "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (stageFallbackPath (c.tmpDir, c.runtimeDir), c.expected) << (c.tmpDir ? c.tmpDir : "(unset)");
}

TEST_P (SegmentTest, CreatorAndAttacherShareOnePrivateTable)
{
    // This mask would cut a creation mode of 0600 to 0400, so the 0600 expected below can only
    // come from setting the mode explicitly. The mask belongs to the whole process and is put back
    // before the first assertion can leave the test.
    const mode_t oldMask = ::umask (0277); // the mode must not depend on the caller's umask
    ShmSegment first;
    const bool opened = first.open (name, GetParam(), quickOptions());
    ::umask (oldMask);
    ASSERT_TRUE (opened) << first.failStep() << " " << first.failErrno();

    EXPECT_TRUE (first.createdHere());
    EXPECT_EQ (first.status(), SegmentStatus::ok);
    EXPECT_STREQ (first.failStep(), "");
    EXPECT_STREQ (first.transportName(), GetParam() == Backing::posixShm ? "posix-shm" : "file-map");
    EXPECT_EQ (first.mappedSize(), kExpectedMapping);
    EXPECT_EQ (ShmSegment::mappingBytes (kSlotCount), kExpectedMapping);
    EXPECT_TRUE (first.isShared());
    EXPECT_EQ (first.slotCount(), kSlotCount);
    EXPECT_EQ (attachCount (first), 1u);

    const auto st = statObject();
    EXPECT_EQ (uint64_t (st.st_size), kExpectedMapping);
    // 07777 takes in the set-id and sticky bits as well, so none of them may be set either.
    EXPECT_EQ (st.st_mode & 07777, 0600u);
    EXPECT_EQ (st.st_uid, ::geteuid());

    // The object itself, not only this mapping, starts with the magic.
    const int fd = rawOpen (O_RDONLY);
    char magic[8] {};
    ASSERT_EQ (::pread (fd, magic, sizeof (magic), 0), 8);
    ::close (fd);
    EXPECT_EQ (std::string (magic, 8), "OSTLSTG1");

    ShmSegment second;
    ASSERT_TRUE (second.open (name, GetParam(), quickOptions())) << second.failStep();
    EXPECT_FALSE (second.createdHere());
    // Read through the first mapping although the second one attached, which shows that both map
    // the same memory.
    EXPECT_EQ (attachCount (first), 2u);
    EXPECT_EQ (second.header()->creatorPid, uint32_t (::getpid()));

    // A member claimed through one mapping is seen through the other, and commands go back.
    const auto handle = first.claim (claimFor (uuidOf (5), 5), stateFor (uuidOf (5), 5));
    ASSERT_GE (handle.slot, 0);
    const auto seen = records (second);
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].state.token, 5u);
    // Posted through the second mapping and drained through the first, where the member holds its
    // slot.
    EXPECT_EQ (second.post (uuidOf (5), commandWith (9)), PostResult::delivered);
    InboxCursor cursor;
    EXPECT_EQ (lumerand::peers::test::drain (first, handle, cursor).size(), 1u);
    first.release (handle);

    // Closing one mapping leaves the other working.
    first.close();
    EXPECT_FALSE (first.isOpen());
    EXPECT_TRUE (second.isOpen());
    // Still 2 after close(): the counter tells how many attaches there have been, not how many
    // mappings are open now.
    EXPECT_EQ (attachCount (second), 2u);
}

TEST_P (SegmentTest, RealSecondProcessAttachesAndExchangesWithTheCreator)
{
    ShmSegment segment;
    ASSERT_TRUE (segment.open (name, GetParam(), OpenOptions {})) << segment.failStep();
    ASSERT_TRUE (segment.createdHere());
    // Claimed before the child starts, because the child looks for this member as soon as its
    // command arrives.
    const auto own = segment.claim (claimFor (uuidOf (1), 1), stateFor (uuidOf (1), 1));
    ASSERT_GE (own.slot, 0);

    const pid_t child = spawnChild (name, GetParam());
    ASSERT_GT (child, 0);

    // Wait until the child's member shows up in the table, then send it a command.
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + lumerand::test::kPatience;
    while (! seen && std::chrono::steady_clock::now() < deadline)
    {
        // The heartbeat keeps the parent's member fresh while it waits for the child to claim.
        segment.heartbeat (own, TableBus::nowMs());
        for (const auto& r : records (segment))
            seen = seen || r.state.pid == uint32_t (child);
        if (! seen)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    EXPECT_TRUE (seen);
    if (seen)
    {
        EXPECT_EQ (segment.post (uuidOf (uint64_t (child)), commandWith (kChildCommandKey)), PostResult::delivered);
    }

    // The child waits up to one kPatience for its command. Twice that lets it give up and report
    // 14 by itself before it is killed here.
    EXPECT_EQ (waitForChild (child, 2 * lumerand::test::kPatience), 0);
    EXPECT_EQ (attachCount (segment), 2u);
    segment.release (own);
}

TEST_P (SegmentTest, DamagedOrForeignObjectsAreRefused)
{
    struct Case
    {
        const char* label;
        off_t size;
        std::function<void (TableHeader&)> header;
        // The step at which open() gave up. A wrong size is found before the header is looked at,
        // so that case needs no header at all.
        const char* step;
        SegmentStatus status;
    };
    const Case cases[] = {
        { "other size", 8192, {}, "size", SegmentStatus::otherLayout },
        { "version 1", off_t (kExpectedMapping), [] (TableHeader& h) { h.version = 1; }, "header", SegmentStatus::otherVersion },
        { "foreign magic", off_t (kExpectedMapping), [] (TableHeader& h) { std::memcpy (&h.magic, "NOTOURS!", 8); },
          "header", SegmentStatus::foreignMagic },
        { "other slot count", off_t (kExpectedMapping), [] (TableHeader& h) { h.slotCount = 128; }, "header",
          SegmentStatus::otherLayout },
        { "other slot size", off_t (kExpectedMapping), [] (TableHeader& h) { h.slotSize = 4096; }, "header",
          SegmentStatus::otherLayout },
        { "other cell count", off_t (kExpectedMapping), [] (TableHeader& h) { h.inboxCells = 16; }, "header",
          SegmentStatus::otherLayout },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Clears the object of the previous case, since makeObject() insists on creating a new
        // one. TearDown() removes only a shared memory object; the unlink after it removes the
        // file.
        TearDown();
        ::unlink (name.c_str());
        makeObject (c.size, 0600, c.header);

        ShmSegment segment;
        EXPECT_FALSE (segment.open (name, GetParam(), quickOptions()));
        EXPECT_STREQ (segment.failStep(), c.step);
        // 22 is EINVAL on Linux: no system call failed, the content was turned down.
        EXPECT_EQ (segment.failErrno(), 22);
        EXPECT_EQ (segment.status(), c.status);
        EXPECT_FALSE (segment.createdHere());
        expectClosed (segment);
        // The object is left as it was for whoever owns it.
        EXPECT_EQ (statObject().st_size, c.size);
    }
}

TEST_P (SegmentTest, AttacherRepairsWhatADeadCreatorLeftUndone)
{
    struct Case { const char* label; off_t size; };
    // The creator can die at two points: after sizing the object but before writing the header, or
    // before even sizing it.
    for (const Case c : { Case { "sized, no header", off_t (kExpectedMapping) }, Case { "zero size", 0 } })
    {
        SCOPED_TRACE (c.label);
        TearDown();
        ::unlink (name.c_str());

        // A real process creates the object and dies before finishing it.
        const pid_t creator = ::fork();
        if (creator == 0)
        {
            const int fd = rawOpen (O_RDWR | O_CREAT | O_EXCL, 0600);
            ::_exit (fd >= 0 && ::ftruncate (fd, c.size) == 0 ? 0 : 1);
        }
        // The creator has been reaped by now, so nobody is left to finish the object while open()
        // waits.
        ASSERT_EQ (waitForChild (creator, lumerand::test::kPatience), 0);

        ShmSegment segment;
        ASSERT_TRUE (segment.open (name, GetParam(), quickOptions())) << segment.failStep();
        // Tells who made the object, not who wrote the header: it is false here although
        // creatorPid below is this process.
        EXPECT_FALSE (segment.createdHere());
        EXPECT_EQ (segment.header()->creatorPid, uint32_t (::getpid())); // the attacher wrote it
        EXPECT_EQ (uint64_t (statObject().st_size), kExpectedMapping);
        // The dead creator never attached, so the count starts with this open.
        EXPECT_EQ (attachCount (segment), 1u);
        EXPECT_GE (segment.claim (claimFor (uuidOf (2), 2), stateFor (uuidOf (2), 2)).slot, 0);
    }
}

TEST_P (SegmentTest, ObjectsOthersCouldOpenAreRefused)
{
    // Read access for the group is enough for a refusal. The header is all zero too, but the
    // reported step is "owner", so access is judged before content.
    makeObject (off_t (kExpectedMapping), 0640);
    ShmSegment segment;
    EXPECT_FALSE (segment.open (name, GetParam(), quickOptions()));
    EXPECT_STREQ (segment.failStep(), "owner");
    EXPECT_EQ (segment.failErrno(), EACCES);
    expectClosed (segment);
    EXPECT_EQ (statObject().st_mode & 07777, 0640u); // not repaired behind the owner's back
}

TEST_P (SegmentTest, ObjectsOfAnotherUserAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give an object to another user";
    // The empty callback still gets a valid header written, which leaves the foreign owner as the
    // only ground for refusal.
    makeObject (off_t (kExpectedMapping), 0600, [] (TableHeader&) {});
    const int fd = rawOpen (O_RDWR);
    ASSERT_EQ (::fchown (fd, 65534, 65534), 0);
    ::close (fd);

    ShmSegment segment;
    EXPECT_FALSE (segment.open (name, GetParam(), quickOptions()));
    EXPECT_STREQ (segment.failStep(), "owner");
    expectClosed (segment);
}

TEST (SegmentFallback, SymlinkAtThePathIsNeverFollowed)
{
    lumerand::test::TempDir dir ("lumerand-segment");
    const std::string path = dir.path() + "/ostl.stg.map";
    const std::string target = dir.path() + "/target";

    // Dangling: creating through the link would make a file the link's owner chose.
    ASSERT_EQ (::symlink (target.c_str(), path.c_str()), 0);
    ShmSegment segment;
    EXPECT_FALSE (segment.open (path, Backing::fileMap, quickOptions()));
    // The step carries this name for the file backing as well.
    EXPECT_STREQ (segment.failStep(), "shm_open");
    // ELOOP is what opening a symlink with O_NOFOLLOW reports.
    EXPECT_EQ (segment.failErrno(), ELOOP);
    // A target that is still missing proves that nothing was created through the link.
    EXPECT_NE (::access (target.c_str(), F_OK), 0);

    // Pointing at a valid table of ours: still refused.
    ShmSegment real;
    ASSERT_TRUE (real.open (target, Backing::fileMap, quickOptions()));
    EXPECT_FALSE (segment.open (path, Backing::fileMap, quickOptions()));
    EXPECT_EQ (segment.failErrno(), ELOOP);
    // Only the direct open has been counted; the refused one did not get as far as attaching.
    EXPECT_EQ (std::atomic_ref<uint64_t> (real.header()->attachCount).load(), 1u);
}

TEST (SegmentFallback, FileServesWhenTheSharedObjectCannotBeOpened)
{
    lumerand::test::TempDir dir ("lumerand-segment");
    const std::string path = stageFallbackPath (dir.path().c_str(), {});
    ASSERT_FALSE (path.empty());
    const std::string unusable = "/lumerand-test/with/slashes"; // shm_open refuses such names

    ShmSegment segment;
    // With an empty path there is nothing to fall back to, and the failure of the first attempt
    // stays readable.
    EXPECT_FALSE (segment.openWithFallback (unusable, {}, quickOptions()));
    EXPECT_STREQ (segment.failStep(), "shm_open");
    EXPECT_FALSE (segment.isOpen());

    // The same object is used again after its failure: a failed open must not prevent a later one.
    ASSERT_TRUE (segment.openWithFallback (unusable, path, quickOptions())) << segment.failStep();
    EXPECT_EQ (segment.backing(), Backing::fileMap);
    EXPECT_STREQ (segment.transportName(), "file-map");
    EXPECT_STREQ (segment.name(), path.c_str());
    struct stat st {};
    // lstat looks at the entry itself, so a symlink would not pass for a regular file.
    ASSERT_EQ (::lstat (path.c_str(), &st), 0);
    EXPECT_TRUE (S_ISREG (st.st_mode));
    EXPECT_EQ (st.st_mode & 07777, 0600u);

    // A name longer than the system allows fails cleanly.
    EXPECT_FALSE (segment.open ("/" + std::string (300, 'n'), Backing::posixShm, quickOptions()));
    EXPECT_EQ (segment.failErrno(), ENAMETOOLONG);
    // The segment was open on the file until the call above; a failed open leaves it closed rather
    // than on its old mapping.
    EXPECT_FALSE (segment.isOpen());
}

// A full /dev/shm, in a private mount namespace of a child process so nothing else sees it: the
// object can be created and sized (sizing reserves nothing), but its pages cannot be had. Opening
// must fall back to the file instead of dying of SIGBUS at the first touch of a missing page.
namespace
{
// Lies apart from the codes 0 to 6 of openOnAFullSharedMemory(), so "cannot be tested here" is not
// taken for a failure.
constexpr int kNoNamespace = 77;

/** Fills the file system of `dir` to the last byte; false when that could not be done. */
bool fillUp (const std::string& dir)
{
    const int fd = ::open ((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static char chunk[4096];
    // Each ENOSPC halves the chunk, 4096, 2048 and so on down to 1. Only a refused single byte
    // brings it to 0, so no gap smaller than a chunk stays free.
    for (size_t bytes = sizeof chunk; bytes > 0;)
        if (::write (fd, chunk, bytes) < 0)
        {
            if (errno != ENOSPC)
                break;
            bytes /= 2;
        }
    ::close (fd);
    return errno == ENOSPC;
}

/** Runs in the child: mounts a small full tmpfs over /dev/shm, opens the segment, reports by exit code. */
int openOnAFullSharedMemory (bool sparseObjectThere, const std::string& fallback)
{
    // Making the whole tree private keeps the new mount from spreading back to the system. The 256
    // KiB of the tmpfs are well below the 1,265,664 bytes a table needs.
    if (::unshare (CLONE_NEWNS) != 0 || ::mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount ("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=1777") != 0)
        return kNoNamespace;
    const std::string name = "/lumerand-full";
    if (sparseObjectThere)
    {
        // Left by a creator that sized the object while there was room, then died.
        const int fd = ::shm_open (name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        // ftruncate only sets the length and takes no pages, so it succeeds on a file system far
        // smaller than the table.
        if (fd < 0 || ::ftruncate (fd, static_cast<off_t> (ShmSegment::mappingBytes (kSlotCount))) != 0)
            return 1;
        ::close (fd);
    }
    if (! fillUp ("/dev/shm"))
        return 2;

    ShmSegment segment;
    if (segment.open (name, Backing::posixShm, quickOptions()))
        return 3;
    // The lack of space has to surface as an error of the reserving step, before any page of the
    // mapping is touched.
    if (std::strcmp (segment.failStep(), "fallocate") != 0 || segment.failErrno() != ENOSPC)
        return 4;
    if (! segment.openWithFallback (name, fallback, quickOptions()) || segment.backing() != Backing::fileMap)
        return 5;
    // Claiming and listing write and read the mapped table, which shows that the file's pages are
    // really there.
    const auto h = segment.claim (claimFor (uuidOf (1), 1), stateFor (uuidOf (1), 1));
    if (h.slot < 0 || records (segment).size() != 1)
        return 6;
    return 0;
}
} // namespace

TEST (SegmentFallback, AFullSharedMemoryFallsBackToTheFileInsteadOfKillingTheProcess)
{
    for (const bool sparseObjectThere : { false, true })
    {
        SCOPED_TRACE (sparseObjectThere ? "attaching to a sized but empty object" : "creating the object");
        lumerand::test::TempDir dir ("lumerand-segment");
        const auto fallback = stageFallbackPath (dir.path().c_str(), {});
        // The child changes its own mount namespace, and the small tmpfs disappears together with
        // it.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit (openOnAFullSharedMemory (sparseObjectThere, fallback));
        int status = 0;
        // waitForChild() would turn a death by signal into -1; the raw status keeps the signal
        // number for the message below.
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        if (WIFEXITED (status) && WEXITSTATUS (status) == kNoNamespace)
            GTEST_SKIP() << "no private mount namespace with a tmpfs here";
        ASSERT_TRUE (WIFEXITED (status)) << "killed by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
        EXPECT_EQ (WEXITSTATUS (status), 0);
    }
}

TEST (SegmentMerge, MemberOnBothTablesIsListedOnceWithBusMask3)
{
    const std::string name = uniqueShmName ("merge");
    ShmSegment shared;
    ASSERT_TRUE (shared.open (name, Backing::posixShm, quickOptions()));
    // The registry is one instance for the whole process, so the member claimed here has to be
    // released at the end or later tests would find it.
    auto& local = InProcessRegistry::instance();

    auto both = stateFor (uuidOf (10), 10);
    both.x = 0.5f;
    // The seal covers the fields, so changing x calls for a new one; a state whose seal does not
    // match is not valid.
    sealState (both);
    auto sharedCopy = both;
    sharedCopy.x = -0.5f; // each table holds its own copy; the in-process one wins
    sealState (sharedCopy);
    const auto localHandle = local.claim (claimFor (uuidOf (10), 10), both);
    const auto sharedHandle = shared.claim (claimFor (uuidOf (10), 10), sharedCopy);
    const auto onlyShared = shared.claim (claimFor (uuidOf (11), 11), stateFor (uuidOf (11), 11));
    ASSERT_GE (localHandle.slot, 0);
    ASSERT_GE (sharedHandle.slot, 0);
    ASSERT_GE (onlyShared.slot, 0);

    auto view = MergedPeers::create();
    view->collect (&local, &shared, nullptr, 0, 0);
    EXPECT_EQ (view->count, 2u);
    const auto* e = view->find (uint32_t (::getpid()), 10);
    ASSERT_NE (e, nullptr);
    // 1 for the in-process table plus 2 for the shared one.
    EXPECT_EQ (e->busMask, 3);
    EXPECT_EQ (e->origin, 0);
    EXPECT_EQ (e->state.x, 0.5f);
    EXPECT_EQ (e->slot, uint32_t (localHandle.slot));
    ASSERT_NE (view->find (uint32_t (::getpid()), 11), nullptr);
    EXPECT_EQ (view->find (uint32_t (::getpid()), 11)->busMask, 2);
    // The shared table reports two members and the registry one; the missing third table counts 0.
    // The first number requires the registry to be empty before this test.
    EXPECT_EQ (view->seenPerBus, (std::array<uint32_t, 3> { 1, 2, 0 }));

    local.release (localHandle);
    shared.release (sharedHandle);
    shared.release (onlyShared);
    ::shm_unlink (name.c_str());
}
