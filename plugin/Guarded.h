#pragma once
// Calls made on behalf of a host's C code: nothing thrown inside may reach it, so a call that
// throws gives the caller's fallback (or nothing) instead. The first throw at each call site is
// noted on the standard error with the site and the exception's text; later ones only counted, so
// a block that throws on every call cannot flood the host's log. Noting neither allocates nor
// locks (one write of a stack buffer), so the audio thread may take the same path.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <exception>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <unistd.h>

namespace lumerand::plugin
{
/** Exceptions the guards have caught in this process (for tests and diagnostics). */
inline std::atomic<unsigned> caughtExceptions { 0 };

namespace detail
{
inline void append (char* buffer, std::size_t& used, std::size_t capacity, std::string_view text) noexcept
{
    const auto n = std::min (text.size(), capacity - used);
    std::memcpy (buffer + used, text.data(), n);
    used += n;
}

inline void note (std::atomic<bool>& noted, const std::source_location& where, const char* what) noexcept
{
    caughtExceptions.fetch_add (1, std::memory_order_relaxed);
    if (noted.exchange (true, std::memory_order_relaxed))
        return;
    char line[512];
    std::size_t used = 0;
    append (line, used, sizeof (line) - 1, "Lumerand Vistarium: an exception stopped in ");
    append (line, used, sizeof (line) - 1, where.function_name());
    append (line, used, sizeof (line) - 1, what != nullptr ? ": " : "");
    append (line, used, sizeof (line) - 1, what != nullptr ? what : "");
    append (line, used, sizeof (line) - 1, " (the host got the call's failure value; later ones here are not noted)");
    line[used++] = '\n';
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, line, used);
}

/** One flag per call site: every lambda is a type of its own. */
template <typename Call>
inline std::atomic<bool> notedAt { false };
} // namespace detail

template <typename Result, typename Call>
Result guarded (Result fallback, Call&& call, std::source_location where = std::source_location::current()) noexcept
{
    try
    {
        return call();
    }
    catch (const std::exception& e)
    {
        detail::note (detail::notedAt<std::decay_t<Call>>, where, e.what());
    }
    catch (...)
    {
        detail::note (detail::notedAt<std::decay_t<Call>>, where, nullptr);
    }
    return fallback;
}

template <typename Call>
void guarded (Call&& call, std::source_location where = std::source_location::current()) noexcept
{
    // The wrapper is a type of its own for every call site's `Call`, so each site keeps its flag.
    guarded (0, [&call] { call(); return 0; }, where);
}
} // namespace lumerand::plugin
