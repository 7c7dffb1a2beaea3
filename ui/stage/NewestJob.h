#pragma once
// Work the message thread asks for but must not wait for (a room's pictures: file reads and
// decodes, a tenth of a second and more), run on a thread of its own, one job at a time, where
// only the newest request counts. A request made while a job runs raises that job's stop flag;
// the job's result is dropped, and the newest request runs next. Requests in between never run.
//
// The owner's message thread gets only the newest job's `finish`, through the message loop, and
// never after the owner has gone: the destructor raises the stop flag and joins the thread, so
// jobs must look at the flag often (the decoders do so per row or scan) for the join to be short.
// Nothing of the owner is reachable from a job but what its work function holds.

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace lumerand::ui
{
class NewestJob : private juce::AsyncUpdater
{
public:
    using Stop = std::atomic<bool>;
    /** Runs on the job's thread; may allocate, lock and block. It should return soon once `stop`
        is true: its result is not wanted any more. */
    using Work = std::function<void (const Stop& stop)>;
    /** Runs on the message thread after its work, unless a newer request came meanwhile. */
    using Finish = std::function<void()>;

    NewestJob() = default;
    /** Stops the running job and waits for it (a job that looks at its flag ends within a row or
        a scan of a picture); a finish still waiting is never called. */
    ~NewestJob() override;

    /** Message thread: supersedes every earlier request and returns at once. */
    void request (Work work, Finish finish);
    /** A request whose finish has not run yet. */
    bool busy() const noexcept { return waiting.load(); }
    /** Jobs whose work ran to its end, dropped ones included; for tests. */
    std::uint64_t worked() const noexcept { return workedCount.load(); }

private:
    void run();
    void runHere();
    void perform (const Work& work);
    void handleAsyncUpdate() override;

    std::mutex lock;
    std::condition_variable wake;
    Work nextWork;
    Finish nextFinish, doneFinish;
    /** Bumped by each request; a finished job is shown only if it is still the newest. */
    std::uint64_t requested = 0, done = 0;
    bool quitting = false;
    Stop stop { false };
    std::atomic<bool> waiting { false };
    std::atomic<std::uint64_t> workedCount { 0 };
    std::thread thread;
};
} // namespace lumerand::ui
