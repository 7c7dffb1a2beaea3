#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ostrel::updates
{
/** Calls a function once on a thread of its own when a time has passed on the monotonic clock,
    unless destroyed first. The destructor returns only when the function has returned or can no
    longer be called. */
class RequestDeadline
{
public:
    RequestDeadline (int milliseconds, std::function<void()> onExpiry);
    ~RequestDeadline();

private:
    void wait (int milliseconds);

    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::function<void()> expire;
    std::thread thread;

    RequestDeadline (const RequestDeadline&) = delete;
    RequestDeadline& operator= (const RequestDeadline&) = delete;
};
} // namespace ostrel::updates
