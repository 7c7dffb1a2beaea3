// The other process of the two-process test on real track processors: one processor on the
// user's stage.
//
//   stage_processor_peer
//       builds one track processor (which joins the stage) and prints "ready <pid>"; then prints
//       "x <value>" whenever the track's x changes (the first time for its starting value); it
//       leaves when a line or EOF arrives on its input.
//
// Started under a plug-in host's name, it belongs to its parent's host.

#include "processor/PluginProcessor.h"
#include "stage/StageMember.h"
#include "tests/support/MessagePump.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <poll.h>
#include <unistd.h>

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    {
        LumerandAudioProcessor processor;
        // A fixed place, so the only moves are the ones the test makes.
        processor.stageMember().autoPlacePending = false;
        processor.stageMember().globalsPending = false;
        std::printf ("ready %d\n", int (::getpid()));
        std::fflush (stdout);

        auto* x = processor.parameters.getRawParameterValue ("x");
        float shown = -2.0f;
        for (;;)
        {
            lumerand::test::pumpMessages (std::chrono::milliseconds (2));
            if (const float v = x->load(); v != shown)
            {
                shown = v;
                std::printf ("x %g\n", double (v));
                std::fflush (stdout);
            }
            pollfd p { STDIN_FILENO, POLLIN | POLLHUP, 0 };
            if (::poll (&p, 1, 0) > 0)
                break;
        }
    }
    return 0;
}
