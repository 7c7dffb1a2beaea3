/*
 * Replaces the global operator new and delete with versions that use malloc and free and count the
 * calls per thread. An AllocationScope notes both counters when it opens and reports how far they
 * have moved since, so scopes can nest and nothing is ever reset. A block freed on another thread
 * counts as a free there, not where it was allocated.
 */
#include "tests/support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local size_t allocs = 0;
thread_local size_t freeCount = 0;

void* allocate (std::size_t size)
{
    ++allocs;
    // operator new must return a non-null pointer even for size 0, but malloc (0) may return null,
    // which would look like a failure here.
    if (size == 0)
        size = 1;
    if (void* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    ++allocs;
    auto a = static_cast<std::size_t> (align);
    if (a < sizeof (void*))
        a = sizeof (void*);
    // aligned_alloc expects a multiple of the alignment, so the size is rounded up: 100 bytes at
    // alignment 64 become 128.
    size = (size + a - 1) / a * a;
    if (size == 0)
        size = a;
    if (void* p = std::aligned_alloc (a, size))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    // Deleting null is legal and frees nothing, so it is not counted.
    if (p != nullptr)
    {
        ++freeCount;
        std::free (p);
    }
}
} // namespace

void* operator new (std::size_t s) { return allocate (s); }
void* operator new[] (std::size_t s) { return allocate (s); }
void* operator new (std::size_t s, const std::nothrow_t&) noexcept
{
    // A failed request still counts, because allocate() increments before it calls malloc.
    try { return allocate (s); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t s, const std::nothrow_t&) noexcept
{
    try { return allocate (s); } catch (...) { return nullptr; }
}
void* operator new (std::size_t s, std::align_val_t a) { return allocateAligned (s, a); }
void* operator new[] (std::size_t s, std::align_val_t a) { return allocateAligned (s, a); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

namespace lumerand::test
{
AllocationScope::AllocationScope() noexcept : startAllocs (allocs), startFrees (freeCount) {}
AllocationScope::~AllocationScope() = default;
size_t AllocationScope::count() const noexcept { return allocs - startAllocs; }
size_t AllocationScope::frees() const noexcept { return freeCount - startFrees; }
size_t threadAllocations() noexcept { return allocs; }
} // namespace lumerand::test
