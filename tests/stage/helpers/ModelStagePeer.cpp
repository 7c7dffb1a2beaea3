// The other process of the two-process model test: one track on a stage that the test process
// shares with it.
//
//   stage_model_peer <segment name>
//       joins the stage on that segment with one track and prints "ready <pid>"; then prints
//       "x <value>" whenever the track's x changes (the first time for its starting value); it
//       leaves when a line or EOF arrives on its input.
//
// Started under a plug-in host's name, it belongs to its parent's host.

#include "stage/StageMember.h"
#include "stage/StageService.h"
#include "tests/stage/FakeTrack.h"
#include "tests/stage/StageTestSupport.h"
#include "tests/support/MessagePump.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <poll.h>
#include <unistd.h>

using namespace lumerand;

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <segment name>\n", argv[0]);
        return 1;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    {
        stage::StageService service (stage::test::privateOptions (argv[1], true));
        stage::test::FakeTrack track;
        stage::StageMember member (track, false, service);
        // A fixed place, so the only moves are the ones the test makes.
        member.autoPlacePending = false;
        member.globalsPending = false;
        if (! service.segment().open)
        {
            std::printf ("error segment %s %d\n", service.segment().failedStep.c_str(), service.segment().errorNumber);
            std::fflush (stdout);
            return 2;
        }
        std::printf ("ready %d\n", int (::getpid()));
        std::fflush (stdout);

        float shown = -2.0f;
        for (;;)
        {
            lumerand::test::pumpMessages (std::chrono::milliseconds (2));
            if (const float x = track.raw ("x"); x != shown)
            {
                shown = x;
                std::printf ("x %g\n", double (x));
                std::fflush (stdout);
            }
            pollfd p { STDIN_FILENO, POLLIN | POLLHUP, 0 };
            if (::poll (&p, 1, 0) > 0)
                break;
        }
    }
    return 0;
}
