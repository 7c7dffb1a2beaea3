#include "tests/support/AllocationCounter.h"
#include "tests/support/BareDisplay.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    (void) lumerand::test::threadAllocations();
    ::testing::InitGoogleTest (&argc, argv);
    // The test body runs on the thread that owns the message manager, like a real app's message thread.
    if (std::getenv ("DISPLAY") != nullptr)
        lumerand::test::prepareBareDisplay();
    juce::ScopedJuceInitialiser_GUI juce;
    const int result = RUN_ALL_TESTS();
    return result;
}
