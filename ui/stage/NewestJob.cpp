#include "ui/stage/NewestJob.h"

namespace lumerand::ui
{
NewestJob::~NewestJob()
{
    {
        const std::lock_guard guard (lock);
        quitting = true;
        stop.store (true);
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
    cancelPendingUpdate();
}

void NewestJob::request (Work work, Finish finish)
{
    {
        const std::lock_guard guard (lock);
        nextWork = std::move (work);
        nextFinish = std::move (finish);
        ++requested;
        // The running job's result is already stale: let it end at its next look.
        stop.store (true);
        waiting.store (true);
    }
    // Started with the first request: an owner that never asks costs no thread.
    if (! thread.joinable())
    {
        try
        {
            thread = std::thread ([this] { run(); });
        }
        catch (const std::system_error&)
        {
            // No thread to be had (the process is at its limit): better a stall than no room.
            runHere();
            return;
        }
    }
    wake.notify_all();
}

void NewestJob::runHere()
{
    Work work;
    {
        const std::lock_guard guard (lock);
        work = std::move (nextWork);
        nextWork = nullptr;
        doneFinish = std::move (nextFinish);
        nextFinish = nullptr;
        done = requested;
        stop.store (false);
    }
    perform (work);
    handleAsyncUpdate();
}

void NewestJob::perform (const Work& work)
{
    // An exception must not end the process from a thread of its own: the job then gives
    // whatever its result holds so far (a room loads as not installed).
    try
    {
        work (stop);
    }
    catch (...)
    {
    }
    workedCount.fetch_add (1);
}

void NewestJob::run()
{
    juce::Thread::setCurrentThreadName ("Room loader");
    std::unique_lock guard (lock);
    for (;;)
    {
        wake.wait (guard, [this] { return quitting || nextWork != nullptr; });
        if (quitting)
            return;
        auto work = std::move (nextWork);
        auto finish = std::move (nextFinish);
        nextWork = nullptr;
        nextFinish = nullptr;
        const auto ticket = requested;
        stop.store (false);
        guard.unlock();
        perform (work);
        // The work's result dies with its lambda here, off the message thread, when dropped.
        work = nullptr;
        guard.lock();
        if (ticket == requested && ! quitting)
        {
            doneFinish = std::move (finish);
            done = ticket;
            triggerAsyncUpdate();
        }
        else
        {
            guard.unlock();
            finish = nullptr;
            guard.lock();
        }
    }
}

void NewestJob::handleAsyncUpdate()
{
    Finish finish;
    {
        const std::lock_guard guard (lock);
        if (done != requested || doneFinish == nullptr)
            return;
        finish = std::move (doneFinish);
        doneFinish = nullptr;
        waiting.store (false);
    }
    finish();
}
} // namespace lumerand::ui
