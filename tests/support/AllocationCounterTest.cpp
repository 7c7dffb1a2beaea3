#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using lumerand::test::AllocationScope;

TEST (AllocationCounter, CountsAllocationsOfThisThreadOnly)
{
    AllocationScope scope;
    EXPECT_EQ (scope.count(), 0u);

    auto p = std::make_unique<int> (3);
    EXPECT_EQ (scope.count(), 1u);

    std::vector<float> v;
    v.reserve (100);
    EXPECT_EQ (scope.count(), 2u);

    // Another thread's allocations are not ours.
    size_t before = scope.count();
    std::thread t ([] { auto q = std::make_unique<double[]> (64); (void) q; });
    t.join();
    // Starting a thread may allocate on this thread (its state), but the worker's own block is not counted here.
    EXPECT_LE (scope.count() - before, 2u);
}

TEST (AllocationCounter, SilentCodeCountsZero)
{
    float buffer[64] {};
    AllocationScope scope;
    for (auto& x : buffer)
        x += 1.0f;
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_EQ (buffer[3], 1.0f);
}
