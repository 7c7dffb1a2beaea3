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
        thread = std::thread ([this] { run(); });
    wake.notify_all();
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
        work (stop);
        // The work's result dies with its lambda here, off the message thread, when dropped.
        work = nullptr;
        workedCount.fetch_add (1);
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
