#pragma once
// Calls made on behalf of a host's C code: nothing thrown inside may reach it, so a call that
// throws gives the caller's fallback (or nothing) instead.

namespace lumerand::plugin
{
template <typename Result, typename Call>
Result guarded (Result fallback, Call&& call) noexcept
{
    try
    {
        return call();
    }
    catch (...)
    {
        return fallback;
    }
}

template <typename Call>
void guarded (Call&& call) noexcept
{
    try
    {
        call();
    }
    catch (...)
    {
    }
}
} // namespace lumerand::plugin
