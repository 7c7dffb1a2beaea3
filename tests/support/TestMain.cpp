#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    // Keeps the allocation counter's replacement of operator new linked into every test binary.
    (void) lumerand::test::threadAllocations();
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
