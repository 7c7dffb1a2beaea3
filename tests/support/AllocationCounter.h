#pragma once
// Counts heap allocations made by the current thread while a scope is alive. Linked into every
// test binary (it replaces the global operator new), so a test can prove that a real-time path
// allocates nothing.

#include <cstddef>

namespace lumerand::test
{
class AllocationScope
{
public:
    AllocationScope() noexcept;
    ~AllocationScope();
    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

    /** Allocations (operator new, malloc through new) made by this thread since the scope opened. */
    size_t count() const noexcept;
    /** Deallocations made by this thread since the scope opened. */
    size_t frees() const noexcept;

private:
    size_t startAllocs, startFrees;
};

/** Total allocations this thread has made since it started (for code that checks across calls). */
size_t threadAllocations() noexcept;
} // namespace lumerand::test
