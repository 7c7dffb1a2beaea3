#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <thread>

namespace ostrel::updates
{
/** The thread of one update check: named, at low priority, running one task once. */
class RequestWorker
{
public:
    explicit RequestWorker (juce::String threadName);
    /** Joins the thread when it is joinable. */
    ~RequestWorker();

    /** Runs `task` on a new thread, once; false when already started. Throws std::system_error
        when no thread can be made. */
    bool start (std::function<void()> task);
    bool joinable() const noexcept { return thread.joinable(); }
    void join();

    /** Set once when the check must stop (its deadline passed or its checker is going). */
    std::atomic<bool> cancelled { false };

private:
    const juce::String name;
    bool started = false;
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (RequestWorker)
};
} // namespace ostrel::updates
