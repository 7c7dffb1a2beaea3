// The update checker against a real HTTP service on 127.0.0.1: the request, the stored answer,
// the daily limit and the back-off on a settable clock, the switches, and the refusals.

#include "tests/updates/UpdateTestSupport.h"

#include "ui/updates/UpdateLinks.h"

using ostrel::updates::Checker;
using ostrel::updates::Schedule;

namespace
{
class UpdateCheckerTest : public lumerand::test::UpdateTest
{
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        ASSERT_TRUE (server.isRunning());
        server.setBody ("ok.json", R"({"latest": " 1.2.0 ", "page": ")" + site + R"(/news/1.2.0",)"
                                   R"( "download": {"linux": ")" + site + R"(/get/lumerand-1.2.0.tar.xz", "mac": "x"}})");
    }

    /** A checker of this test's clock, allowed to ask the loopback service over http. */
    std::unique_ptr<Checker> makeChecker (const juce::String& path = "/body/ok.json/api/updates")
    {
        auto checker = std::make_unique<Checker>();
        checker->setClock (clock.clock());
        checker->allowLoopbackHttp (true);
        checker->configure ("Lmrd", "1.0.9", server.url (path));
        return checker;
    }

    /** Runs one check to its end; false when none started. */
    bool checkOnce (Checker& checker)
    {
        if (! checker.requestCheck())
            return false;
        EXPECT_TRUE (waitUntilIdle (checker));
        return true;
    }

    const juce::String site = ostrel::updates::siteAddress();
    lumerand::test::TestClock clock;
    lumerand::test::UpdateServer server;
};

struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};
} // namespace

TEST_F (UpdateCheckerTest, AsksTheServiceAndKeepsTheAnswerInTheSettings)
{
    auto checker = makeChecker();
    ChangeCounter changes;
    checker->addChangeListener (&changes);

    ASSERT_TRUE (checkOnce (*checker));
    ASSERT_TRUE (lumerand::test::pumpMessages (std::chrono::seconds (10), [&] { return changes.count > 0; }));
    checker->removeChangeListener (&changes);

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["method"].toString(), "GET");
    EXPECT_EQ (requests[0]["path"].toString(), "/body/ok.json/api/updates");
    EXPECT_EQ (requests[0]["query"].toString(), "product=Lmrd&platform=linux&version=1.0.9");
    EXPECT_EQ (requests[0]["headers"]["Accept"].toString(), "application/json");

    const auto info = checker->getInfo();
    EXPECT_EQ (info.product, "Lmrd");
    EXPECT_EQ (info.current, "1.0.9");
    EXPECT_EQ (info.latest, "1.2.0");
    EXPECT_EQ (info.page, site + "/news/1.2.0");
    EXPECT_EQ (info.download, site + "/get/lumerand-1.2.0.tar.xz");
    EXPECT_EQ (info.checkedAt, clock.wall.load());
    EXPECT_TRUE (checker->updateAvailable());
    EXPECT_TRUE (checker->updateOffered());
    EXPECT_EQ (checker->failures(), 0);

    // Saved at once, not 3 s later: a window closed right after the answer keeps it.
    EXPECT_EQ (storedValue ("updates.Lmrd.latest"), juce::String ("1.2.0"));
    EXPECT_EQ (storedValue ("updates.Lmrd.page"), site + "/news/1.2.0");
    EXPECT_EQ (storedValue ("updates.Lmrd.download"), site + "/get/lumerand-1.2.0.tar.xz");
    EXPECT_EQ (storedValue ("updates.Lmrd.checkedAt"), juce::String (clock.wall.load()));
    EXPECT_EQ (checker->key ("latest"), "updates.Lmrd.latest");
}

TEST_F (UpdateCheckerTest, FailedAnswersChangeNothingAndBackOff)
{
    server.setBody ("array.json", R"(["1.2.0"])");
    server.setBody ("text.json", "the service is down for maintenance");
    server.setBody ("empty.json", "");
    server.setBody ("noversion.json", R"({"page": "https://lumerand.example/"})");
    const auto padded = [] (int size) {
        const juce::String head = R"({"latest": "1.3.0", "pad": ")", tail = "\"}";
        return head + juce::String::repeatedString ("x", size - head.length() - tail.length()) + tail;
    };
    server.setBody ("cap.json", padded (Checker::maxBodyBytes));
    server.setBody ("over.json", padded (Checker::maxBodyBytes + 1));
    server.setBodyBytes ("bom.json", "\xef\xbb\xbf{\"latest\": \"1.4.0\"}");

    struct Case { const char* path; const char* latest; };
    const Case cases[] = {
        { "/status/500/api/updates", nullptr },
        { "/status/404/api/updates", nullptr },
        { "/status/204/api/updates", nullptr },
        { "/body/array.json/api/updates", nullptr },
        { "/body/text.json/api/updates", nullptr },
        { "/body/empty.json/api/updates", nullptr },
        { "/body/noversion.json/api/updates", nullptr },
        { "/body/over.json/api/updates", nullptr },   // cut at the cap, so no longer JSON
        { "/body/cap.json/api/updates", "1.3.0" },    // exactly the cap is read whole
        { "/body/bom.json/api/updates", "1.4.0" },
        { "/headers/8000/api/updates", "9.9.9" },    // large headers are fine
        { "/headers/20000/api/updates", nullptr },   // too large to hold
    };
    for (const auto& c : cases)
    {
        settingsFile().deleteFile();
        auto checker = makeChecker (c.path);
        ASSERT_TRUE (checkOnce (*checker)) << c.path;
        EXPECT_EQ (checker->getInfo().latest, juce::String (c.latest == nullptr ? "" : c.latest)) << c.path;
        EXPECT_EQ (checker->failures(), c.latest == nullptr ? 1 : 0) << c.path;
        EXPECT_EQ (storedValue ("updates.Lmrd.latest").has_value(), c.latest != nullptr) << c.path;
        if (c.latest == nullptr)
        {
            EXPECT_GE (checker->nextAttemptMs() - clock.monotonic.load(), Schedule::firstBackOffMs) << c.path;
        }
    }
}

TEST_F (UpdateCheckerTest, BackOffHoldsRequestsAndASuccessEndsIt)
{
    auto checker = makeChecker ("/status/503/api/updates");
    int asked = 0;
    for (const auto wait : { Schedule::backOffMs (0), Schedule::backOffMs (1) })
    {
        ASSERT_TRUE (checkOnce (*checker));
        ++asked;
        const auto now = clock.monotonic.load();
        const auto next = checker->nextAttemptMs();
        EXPECT_GE (next - now, wait);
        EXPECT_LE (next - now, wait + wait / 4);

        clock.monotonic = next - 1;
        EXPECT_FALSE (checkOnce (*checker));
        clock.monotonic = next;
    }
    EXPECT_EQ (checker->failures(), 2);

    checker->configure ("Lmrd", "1.0.9", server.url ("/body/ok.json/api/updates"));
    ASSERT_TRUE (checkOnce (*checker));
    ++asked;
    EXPECT_EQ (checker->failures(), 0);
    EXPECT_EQ (checker->nextAttemptMs(), 0);
    EXPECT_EQ (server.requests().size(), asked);
}

TEST_F (UpdateCheckerTest, OneSuccessADayAlsoAcrossRestarts)
{
    const auto start = clock.wall.load();
    {
        auto checker = makeChecker();
        ASSERT_TRUE (checkOnce (*checker));
        clock.wall = start + Schedule::dayMs - 1;
        EXPECT_FALSE (checkOnce (*checker));
    }
    {
        // A new process reads the answer's time back from the settings file.
        auto checker = makeChecker();
        EXPECT_EQ (checker->getInfo().latest, "1.2.0");
        EXPECT_FALSE (checkOnce (*checker));
        clock.wall = start + Schedule::dayMs;
        EXPECT_TRUE (checkOnce (*checker));
    }
    EXPECT_EQ (server.requests().size(), 2);

    // A success time ahead of the clock (the clock was set back, or the file was edited) makes a
    // check due instead of holding checks off until that time comes.
    for (const auto& stored : { juce::String (start + 3'600'000), juce::String ("99999999999999999") })
    {
        clock.wall = start;
        auto checker = makeChecker();
        {
            tessel8::ui::Settings settings;
            settings->getUserSettings()->setValue ("updates.Lmrd.checkedAt", stored);
        }
        checker->configure ("Lmrd", "1.0.9", server.url ("/body/ok.json/api/updates"));
        EXPECT_TRUE (checkOnce (*checker)) << stored;
    }
}

TEST_F (UpdateCheckerTest, TheVariableOrTheSettingTurnsChecksOff)
{
    struct Case { const char* variable; const char* setting; bool asks; };
    const Case cases[] = {
        { "", nullptr, false },   // set, even empty
        { "1", nullptr, false },
        { nullptr, "0", false },
        { nullptr, "false", false },   // no leading integer reads as 0
        { nullptr, "1", true },
        { nullptr, nullptr, true },    // absent counts as on
    };
    for (const auto& c : cases)
    {
        settingsFile().deleteFile();
        if (c.setting != nullptr)
        {
            juce::StringPairArray values;
            values.set ("checkForUpdates", c.setting);
            writeSettings (values);
        }
        if (c.variable != nullptr)
            setenv (variable, c.variable, 1);
        else
            unsetenv (variable);

        auto checker = makeChecker();
        EXPECT_EQ (checker->isEnabled(), c.asks);
        EXPECT_EQ (checkOnce (*checker), c.asks) << (c.variable ? c.variable : "-") << " " << (c.setting ? c.setting : "-");
    }
    unsetenv (variable);
}

TEST_F (UpdateCheckerTest, RefusesPlainHttpAndRedirectsToIt)
{
    // Outside tests an http endpoint is refused before anything is sent.
    {
        Checker checker;
        checker.setClock (clock.clock());
        checker.configure ("Lmrd", "1.0.9", server.url ("/body/ok.json/api/updates"));
        EXPECT_FALSE (checkOnce (checker));
    }
    EXPECT_EQ (server.requests().size(), 0);

    // A redirect to http is not followed, even where http itself is allowed.
    auto checker = makeChecker ("/redirect/http/body/ok.json/api/updates");
    ASSERT_TRUE (checkOnce (*checker));
    EXPECT_EQ (checker->failures(), 1);
    EXPECT_TRUE (checker->getInfo().latest.isEmpty());
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["path"].toString(), "/redirect/http/body/ok.json/api/updates");
}

TEST_F (UpdateCheckerTest, OneCheckAtATimeAndGoingAwayCancelsIt)
{
    auto checker = makeChecker ("/hang/api/updates");
    ASSERT_TRUE (checker->requestCheck());
    ASSERT_TRUE (server.waitForRequests (1));
    // The worker is named (cut to the system's 15 bytes) and runs below normal priority, and so
    // does the deadline thread it starts (threads inherit both).
    const auto nice = lumerand::test::niceOfThreadsNamed ("Ostrel update c");
    EXPECT_FALSE (nice.empty());
    EXPECT_TRUE (std::all_of (nice.begin(), nice.end(), [] (int n) { return n == 10; }));

    for (int i = 0; i < 3; ++i)
    {
        clock.monotonic += Schedule::dayMs;
        clock.wall += Schedule::dayMs;
        EXPECT_FALSE (checker->requestCheck());
    }
    EXPECT_TRUE (checker->isBusy());

    // The service never answers: the destructor cancels the request and joins its worker, and
    // a cancelled check leaves no trace in the settings.
    checker.reset();
    EXPECT_EQ (server.requests().size(), 1);
    EXPECT_FALSE (storedValue ("updates.Lmrd.latest").has_value());
}

TEST_F (UpdateCheckerTest, StoredValuesAreCheckedOnReload)
{
    juce::StringPairArray values;
    values.set ("updates.Lmrd.latest", "1.2.0\"><script>");
    values.set ("updates.Lmrd.page", "javascript:alert(1)");
    values.set ("updates.Lmrd.download", site + "/get?a=$(touch /tmp/x)");
    values.set ("updates.Lmrd.checkedAt", "not a number");
    writeSettings (values);

    auto checker = makeChecker();
    const auto info = checker->getInfo();
    EXPECT_EQ (info.latest, "");
    EXPECT_EQ (info.page, "");
    EXPECT_EQ (info.download, "");
    EXPECT_EQ (info.checkedAt, 0);
    EXPECT_FALSE (checker->updateOffered());
    EXPECT_EQ (checker->downloadLink(), ostrel::updates::downloadsPage());
}
