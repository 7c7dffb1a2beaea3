// The other process of the cross-process stage member test: one track on the stage that a test
// process shares with it.
//
//   stage_member_peer <segment name>
//       joins the stage on that segment with one track and prints "ready <pid>"; then prints
//       "room <value>" whenever the track's room changes (the first time for its starting value)
//       and "settled" once the track's one-time steps after joining are done; it leaves when a
//       line or EOF arrives on its input.
//
// Started under a plug-in host's name, it belongs to its parent's host, like a track in a
// bridge process of the host application.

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
        if (! service.segment().open)
        {
            std::printf ("error segment %s %d\n", service.segment().failedStep.c_str(), service.segment().errorNumber);
            std::fflush (stdout);
            return 2;
        }
        std::printf ("ready %d\n", int (::getpid()));
        std::fflush (stdout);

        float shown = -1.0f;
        bool settled = false;
        for (;;)
        {
            lumerand::test::pumpMessages (std::chrono::milliseconds (5));
            if (const float room = track.raw ("room"); room != shown)
            {
                shown = room;
                std::printf ("room %g\n", double (room));
                std::fflush (stdout);
            }
            if (! settled && ! member.globalsPending.load() && ! member.autoPlacePending.load())
            {
                settled = true;
                std::printf ("settled\n");
                std::fflush (stdout);
            }
            pollfd p { STDIN_FILENO, POLLIN | POLLHUP, 0 };
            if (::poll (&p, 1, 0) > 0)
                break;
        }
    }
    return 0;
}
