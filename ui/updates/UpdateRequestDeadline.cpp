/*
 * Runs a thread that sleeps on a condition variable until its time is up or the destructor,
 * setting the shared flag under the mutex, wakes it.
 */
#include "ui/updates/UpdateRequestDeadline.h"

#include <chrono>

namespace ostrel::updates
{
RequestDeadline::RequestDeadline (int milliseconds, std::function<void()> onExpiry)
    : expire (std::move (onExpiry)), thread ([this, milliseconds] { wait (milliseconds); })
{
}

RequestDeadline::~RequestDeadline()
{
    {
        const std::lock_guard<std::mutex> hold (mutex);
        done = true;
    }
    wake.notify_all();
    thread.join();
}

void RequestDeadline::wait (int milliseconds)
{
    std::unique_lock<std::mutex> hold (mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    if (wake.wait_until (hold, deadline, [this] { return done; }))
        return;
    // Unlocked before the callback, so that a destructor running meanwhile can set the flag and
    // wait in join.
    hold.unlock();
    expire();
}
} // namespace ostrel::updates
