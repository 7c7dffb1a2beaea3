#pragma once
// Bounded waiting for another thread or process. A test that asserts progress (a command
// arrived, a peer was seen, a child died) waits for it: a loaded machine makes the test slower,
// never wrong, and a fault fails the test instead of hanging it.

#include <chrono>
#include <thread>

namespace lumerand::test
{
/** How long a test waits for progress that an idle machine shows within milliseconds. */
inline constexpr std::chrono::seconds kPatience { 60 };

/** Polls the condition every `step` until it holds (true) or the limit passes (false). */
template <typename Condition>
bool waitUntil (Condition&& condition, std::chrono::milliseconds limit = kPatience,
                std::chrono::milliseconds step = std::chrono::milliseconds (2))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (step);
    }
    return true;
}
} // namespace lumerand::test
