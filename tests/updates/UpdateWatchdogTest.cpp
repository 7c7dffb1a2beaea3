// The 12,000 ms deadline of a check against a service that keeps sending, slowly enough to take
// 20 s but fast enough (about 200 bytes/s) that the client's own stall limit never ends it.

#include "tests/updates/UpdateTestSupport.h"

#include "platform/Platform.h"

using ostrel::updates::Checker;

class UpdateWatchdogTest : public lumerand::test::UpdateTest
{
};

TEST_F (UpdateWatchdogTest, ASlowAnswerIsCancelledAtTheDeadlineAndCountsAsAFailure)
{
    lumerand::test::UpdateServer server;
    ASSERT_TRUE (server.isRunning());

    Checker checker;
    checker.allowLoopbackHttp (true);
    checker.configure ("Lmrd", "1.0.9", server.url ("/trickle/20/api/updates"));

    const auto started = lumerand::platform::uptimeMs();
    ASSERT_TRUE (checker.requestCheck());
    ASSERT_TRUE (waitUntilIdle (checker, std::chrono::seconds (90)));
    const auto took = lumerand::platform::uptimeMs() - started;

    // Had the answer been read to its end (after 20 s), it would name 9.9.9.
    EXPECT_EQ (checker.failures(), 1);
    EXPECT_TRUE (checker.getInfo().latest.isEmpty());
    EXPECT_FALSE (storedValue ("updates.Lmrd.latest").has_value());
    EXPECT_GE (took, Checker::requestTimeLimitMs);
    EXPECT_EQ (server.requests().size(), 1);
}
