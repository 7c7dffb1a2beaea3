#pragma once
// Small pieces shared by the stage service tests, their helper program and the benchmarks:
// members built from the member record, private segment names and child processes.

#include "platform/Platform.h"
#include "stage/MemberHost.h"
#include "stage/StageMemberRecord.h"
#include "stage/StageService.h"
#include "tests/support/WaitUntil.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <poll.h>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lumerand::stage::test
{
/** A host for members whose processor the service never reaches: the service touches only the
    member record, so every call into the processor would be a fault of the test. */
class NullHost final : public MemberHost
{
public:
    juce::AudioProcessorValueTreeState& stageParams() override { std::abort(); }
    lumerand::state::Document& stageDocument() override { std::abort(); }
    uint32_t stageWrapper() override { return wrapperOther; }
    juce::String stageHostDescription() override { return {}; }
    bool stageIsStereo() override { return false; }
    std::recursive_mutex& stageDocumentLock() override { return lock; }

private:
    std::recursive_mutex lock;
};

inline peers::Uuid testUuid (uint64_t n)
{
    peers::Uuid u;
    u.words[0] = n * 0x9e3779b97f4a7c15ull + 0x1234;
    u.words[1] = n;
    return u;
}

/** A member record whose published state carries the fields the member itself fills in. Like the
    real member it registers on construction and deregisters on destruction. */
class TestMember
{
public:
    TestMember (StageService& stageService, const peers::Uuid& uuid, const peers::Uuid& stageId = {}, bool enrol = true)
        : service (stageService), record (host, false)
    {
        publish (uuid, stageId);
        if (enrol)
            join();
    }
    ~TestMember() { leave(); }
    TestMember (const TestMember&) = delete;
    TestMember& operator= (const TestMember&) = delete;

    void join()
    {
        service.registerMember (record);
        joined = true;
    }
    void leave()
    {
        if (joined)
            service.deregisterMember (record);
        joined = false;
    }

    /** Rebuilds `published` as a member's refresh would (under the member's lock). */
    void publish (const peers::Uuid& uuid, const peers::Uuid& stageId = {}, uint32_t revision = 1, float x = 0.0f)
    {
        std::lock_guard lock (record.mutex);
        auto& s = record.published;
        const auto serial = s.refreshSerial;
        s = {};
        s.uuid = uuid;
        s.stageId = stageId;
        s.pid = static_cast<uint32_t> (::getpid());
        s.token = record.token;
        s.createdMs = record.createdMs;
        s.revision = revision;
        s.x = x;
        s.z = 0.1f;
        s.flags = 1u << 3;
        s.refreshSerial = serial + 1;
        s.membersOnStage = record.membersOnStage.load();
    }

    peers::Uuid uuid()
    {
        std::lock_guard lock (record.mutex);
        return record.published.uuid;
    }

    StageService& service;
    NullHost host;
    StageMemberRecord record;

private:
    bool joined = false;
};

/** A shared-memory name of this process alone, unlinked when the guard goes. */
class PrivateSegmentName
{
public:
    PrivateSegmentName()
    {
        static std::atomic<int> counter { 0 };
        name = "/lumerand.test.stage." + std::to_string (::getpid()) + "." + std::to_string (counter++);
        ::shm_unlink (name.c_str());
    }
    ~PrivateSegmentName() { ::shm_unlink (name.c_str()); }
    PrivateSegmentName (const PrivateSegmentName&) = delete;
    PrivateSegmentName& operator= (const PrivateSegmentName&) = delete;

    std::string name;
};

/** Options for a service on a private shared table (no fallback file). */
inline StageService::Options privateOptions (const std::string& shmName, bool runThread)
{
    StageService::Options o;
    o.shmName = shmName;
    o.runThread = runThread;
    return o;
}

using lumerand::test::waitUntil;

/** Current members of a process in a merged view. */
inline size_t membersOf (const std::vector<peers::MergedPeer>& view, uint32_t pid)
{
    size_t n = 0;
    for (const auto& p : view)
        if (p.state.pid == pid && p.verdict == peers::Verdict::current)
            ++n;
    return n;
}

/** A child process started from a program path with its own argv[0], talking through pipes. */
class ChildProcess
{
public:
    ChildProcess (const std::string& path, const std::vector<std::string>& args)
    {
        int in[2], out[2];
        if (::pipe2 (in, O_CLOEXEC) != 0 || ::pipe2 (out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        if (::posix_spawn (&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        ::close (in[0]);
        ::close (out[1]);
        toChild = in[1];
        fromChild = out[0];
    }

    ~ChildProcess()
    {
        if (toChild >= 0)
            ::close (toChild);
        if (fromChild >= 0)
            ::close (fromChild);
        if (pid > 0 && ! reaped)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }
    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    /** The next line the child writes (without the newline), or nothing when the time is up or
        the child closed its output. */
    std::optional<std::string> readLine (std::chrono::milliseconds limit = lumerand::test::kPatience)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            if (const auto nl = buffer.find ('\n'); nl != std::string::npos)
            {
                auto line = buffer.substr (0, nl);
                buffer.erase (0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p { fromChild, POLLIN, 0 };
            if (::poll (&p, 1, int (left.count())) <= 0)
                continue;
            char chunk[256];
            const auto got = ::read (fromChild, chunk, sizeof chunk);
            if (got <= 0)
                return std::nullopt;
            buffer.append (chunk, size_t (got));
        }
    }

    void writeLine (const std::string& line)
    {
        const auto text = line + "\n";
        (void) ::write (toChild, text.data(), text.size());
    }

    /** Waits for the child to end; its exit status, or -1 when it did not exit normally. */
    int wait()
    {
        int status = 0;
        if (pid <= 0 || ::waitpid (pid, &status, 0) != pid)
            return -1;
        reaped = true;
        return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }

    pid_t pid = -1;

private:
    int toChild = -1;
    int fromChild = -1;
    bool reaped = false;
    std::string buffer;
};
} // namespace lumerand::stage::test
