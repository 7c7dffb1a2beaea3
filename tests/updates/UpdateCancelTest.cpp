// The shared checker going away in the middle of a check: its last user (a window closing) ends
// the request, the check's threads are gone when the checker is, nothing of the cancelled answer
// is kept, and a checker made afterwards works. How long the going away takes is measured in
// bench/updates_checker.cpp.

#include "tests/updates/UpdateTestSupport.h"

using ostrel::updates::Checker;

namespace
{
constexpr const char* threadName = "Ostrel update c"; // as the system shows it, cut to 15 bytes
constexpr const char* resolverLogVariable = "LUMERAND_UPDATE_RESOLVER_LOG";
constexpr const char* innerTest = "UpdateCancelTest.InsideAPrivateNetwork";

class UpdateCancelTest : public lumerand::test::UpdateTest
{
protected:
    using SharedChecker = juce::SharedResourcePointer<Checker>;

    static void configure (Checker& checker, const juce::String& endpoint)
    {
        checker.allowLoopbackHttp (true);
        checker.configure ("Lmrd", "1.0.9", endpoint);
    }

    /** A new shared checker (the previous one is gone) that completes a check. */
    void expectAFreshCheckerWorks (lumerand::test::UpdateServer& server, const std::string& context)
    {
        server.setBody ("ok.json", R"({"latest": "1.2.0"})");
        SharedChecker checker;
        EXPECT_EQ (checker->failures(), 0) << context;
        configure (*checker, server.url ("/body/ok.json/api/updates"));
        ASSERT_TRUE (checker->requestCheck()) << context;
        ASSERT_TRUE (waitUntilIdle (*checker)) << context;
        EXPECT_EQ (checker->getInfo().latest, "1.2.0") << context;
        EXPECT_EQ (checker->failures(), 0) << context;
    }
};
} // namespace

TEST_F (UpdateCancelTest, TheLastUserGoingAwayMidRequestEndsTheCheck)
{
    lumerand::test::UpdateServer server;
    ASSERT_TRUE (server.isRunning());

    struct Case { const char* path; bool requestArrived; };
    const Case cases[] = {
        { "/hang/api/updates", false },      // still connecting or sending
        { "/hang/api/updates", true },       // waiting for an answer that never comes
        { "/trickle/20/api/updates", true }, // in the middle of a slow answer naming 9.9.9
    };
    for (const auto& c : cases)
    {
        const auto context = std::string (c.path) + (c.requestArrived ? " (at the service)" : "");
        settingsFile().deleteFile();
        const int before = server.requests().size();
        {
            SharedChecker checker;
            configure (*checker, server.url (c.path));
            ASSERT_TRUE (checker->requestCheck()) << context;
            if (c.requestArrived)
            {
                ASSERT_TRUE (server.waitForRequests (before + 1)) << context;
            }
        }

        // The destructor has joined the worker and its deadline thread: none is left behind.
        EXPECT_TRUE (lumerand::test::niceOfThreadsNamed (threadName).empty()) << context;
        EXPECT_FALSE (storedValue ("updates.Lmrd.latest").has_value()) << context;
        expectAFreshCheckerWorks (server, context);
    }
}

// A name lookup cannot be cancelled; the client leaves a hung one to end on its own thread instead
// of waiting for it. That thread (named after the worker that started it) must end when the
// lookup gives up, and the abandoned lookup must not disturb the next check. A name server that
// never answers needs a network namespace of our own, so this runs the binary again inside one
// (skipped where that is not allowed).
TEST_F (UpdateCancelTest, GoingAwayDuringAHungNameLookup)
{
    juce::String probe;
    if (lumerand::test::run ({ "unshare", "-rmn", "/bin/sh", "-c", "ip link set lo up" }, &probe) != 0)
        GTEST_SKIP() << "no private network namespace here: " << probe;

    const lumerand::test::TempDir dir { "lumerand-update-resolver" };
    const auto folder = juce::File (juce::String (dir.path()));
    const auto resolvConf = folder.getChildFile ("resolv.conf");
    ASSERT_TRUE (resolvConf.replaceWithText ("nameserver 127.0.0.1\noptions timeout:2 attempts:1\n"));
    const auto log = folder.getChildFile ("resolver.log");

    setenv (resolverLogVariable, log.getFullPathName().toRawUTF8(), 1);
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    juce::String output;
    const int code = lumerand::test::run (
        { "unshare", "-rmn", "/bin/sh", "-c",
          "ip link set lo up && mount --bind \"$0\" /etc/resolv.conf || exit 1\n"
          "/usr/bin/python3 \"$1\" \"$2\" & resolver=$!\n"
          "\"$3\" \"$4\"; code=$?\n"
          "kill $resolver; wait $resolver; exit $code",
          resolvConf.getFullPathName(), LUMERAND_TEST_SOURCE_DIR "/tests/updates/silent_resolver.py",
          log.getFullPathName(), self, juce::String ("--gtest_filter=") + innerTest },
        &output);
    unsetenv (resolverLogVariable);

    EXPECT_EQ (code, 0) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    EXPECT_FALSE (output.contains ("SKIPPED")) << output;
}

// Runs only as the child of the test above, inside its namespace.
TEST_F (UpdateCancelTest, InsideAPrivateNetwork)
{
    const char* logPath = std::getenv (resolverLogVariable);
    if (logPath == nullptr)
        GTEST_SKIP() << "runs as the child of GoingAwayDuringAHungNameLookup";
    const juce::File log (logPath);
    const auto lines = [&] { return juce::StringArray::fromLines (log.loadFileAsString().trim()); };
    ASSERT_TRUE (lumerand::test::pumpMessages (std::chrono::seconds (20), [&] { return lines().contains ("ready"); }));

    lumerand::test::UpdateServer server;
    ASSERT_TRUE (server.isRunning());
    {
        SharedChecker checker;
        configure (*checker, "https://updates.lumerand.test/api/updates");
        ASSERT_TRUE (checker->requestCheck());
        ASSERT_TRUE (lumerand::test::pumpMessages (std::chrono::seconds (20), [&] { return lines().contains ("query"); }));
    }
    // The lookup gives up after the name server's time-out of 2 s (twice that if the system asks
    // for each address family in turn).
    EXPECT_TRUE (lumerand::test::pumpMessages (std::chrono::seconds (60), [] {
        return lumerand::test::niceOfThreadsNamed (threadName).empty();
    }));
    expectAFreshCheckerWorks (server, "after the abandoned lookup");
}
