#pragma once
// Runs the JUCE message loop from inside a test body (which runs on the message thread).

#include "tests/support/WaitUntil.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <thread>

namespace juce
{
// The event loop's single step; the public timed loop is compiled out because modal loops are off.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace lumerand::test
{
/** Dispatches messages until `done` returns true or the limit passes; returns `done`'s last answer
    (true when there is no `done`). */
inline bool pumpMessages (std::chrono::milliseconds limit, const std::function<bool()>& done = {})
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        if (done && done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return ! done;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}
} // namespace lumerand::test
