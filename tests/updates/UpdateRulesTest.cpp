// The update checker's rules without the network: version order, the schedule, the answer's
// reading and caps, the link rules, and the request deadline.

#include "ui/updates/UpdateAnswer.h"
#include "ui/updates/UpdateLinks.h"
#include "ui/updates/UpdateRequestDeadline.h"
#include "ui/updates/UpdateSchedule.h"
#include "ui/updates/UpdateVersions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace ostrel::updates;

TEST (UpdateVersions, OrderComparesPartsAsNumbersOrText)
{
    struct Case { const char* latest; const char* current; bool newer; };
    const Case cases[] = {
        { "1.10", "1.9", true },          // numeric parts compare as numbers
        { "1.9", "1.10", false },
        { "1.0.9.0", "1.0.9", false },    // a missing part counts as 0
        { "1.0.9", "1.0.9.0", false },
        { "1.0.9.1", "1.0.9", true },
        { "1.0.10b", "1.0.9", false },    // "10b" against "9" compares as text: '1' < '9'
        { "1.0.9b", "1.0.9", true },      // and "9b" is after "9"
        { " 1.2 ", "1.1", true },         // both sides are trimmed, and each part
        { "1. 2", "1.1", true },
        { "1..2", "1", false },           // an empty part between dots counts (as text "" < "0")
        { "1..2", "1..1", true },
        { "2.0", "1.99999999999999999999", true }, // numbers longer than any integer type
        { "1.000010", "1.9", true },      // leading zeros do not make a number larger
        { "1.09", "1.9", false },
        { "", "1.0", false },             // nothing is newer than something, and vice versa
        { "1.0", "", false },
        { "1.0", "1.0", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isNewerVersion (c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

TEST (UpdateVersions, VersionTextIsShortAndPlain)
{
    for (auto* good : { "1", "1.2.0", "10.2.3-beta.4", "2024.1+build_7", "v2" })
        EXPECT_TRUE (isVersionText (good)) << good;
    for (auto* bad : { "", ".1", "-1", "1.2 beta", "1.2\"", "1;2", "1.2.3.4.5.6.7.8.9.10.11.12.13.145", "1\n2" })
        EXPECT_FALSE (isVersionText (bad)) << bad;
}

TEST (UpdateSchedule, BackOffDoublesFromAMinuteToSixHoursPlusAQuarter)
{
    // Waits after 1, 2, ... 17 consecutive failures; the 17th keeps the count at 16.
    const int64_t expected[] = { 60'000, 120'000, 240'000, 480'000, 960'000, 1'920'000, 3'840'000,
                                 7'680'000, 15'360'000, 21'600'000, 21'600'000, 21'600'000,
                                 21'600'000, 21'600'000, 21'600'000, 21'600'000, 21'600'000 };
    Schedule low, high;
    const int64_t now = 1'000;
    for (int i = 0; i < 17; ++i)
    {
        low.noteFailure (now, 0);
        high.noteFailure (now, ~uint64_t (0) - 1); // near the top of the random range
        EXPECT_EQ (low.nextAttemptMs() - now, expected[i]) << "failure " << i + 1;
        const int64_t extra = high.nextAttemptMs() - now - expected[i];
        EXPECT_GE (extra, 0);
        EXPECT_LE (extra, expected[i] / 4) << "failure " << i + 1;
        EXPECT_EQ (low.failures(), std::min (i + 1, 16));
    }

    Schedule exact;
    exact.noteFailure (now, 15'000);  // the largest extra of the first wait is exactly a quarter
    EXPECT_EQ (exact.nextAttemptMs() - now, 75'000);
    exact.noteFailure (now, 30'001);  // the extra wraps within 0 .. 30,000
    EXPECT_EQ (exact.nextAttemptMs() - now, 120'000);
}

TEST (UpdateSchedule, DueAfterTheBackOffAndADayAfterASuccess)
{
    constexpr int64_t day = Schedule::dayMs;
    constexpr int64_t wall = 1'700'000'000'000;
    Schedule s;
    EXPECT_TRUE (s.isDue (0, wall, 0));                       // never checked
    EXPECT_FALSE (s.isDue (0, wall, wall - day + 1));         // a success less than a day ago
    EXPECT_TRUE (s.isDue (0, wall, wall - day));
    EXPECT_FALSE (s.isDue (0, wall, wall));
    // A success time ahead of the clock (the clock set back, or a bad settings value) would
    // otherwise hold the checks off until the clock catches up, for ever for a wild value.
    EXPECT_TRUE (s.isDue (0, wall, wall + 1));
    EXPECT_TRUE (s.isDue (0, wall, std::numeric_limits<int64_t>::max()));
    EXPECT_TRUE (s.isDue (0, wall, -5));

    s.noteFailure (10'000, 0);
    EXPECT_FALSE (s.isDue (69'999, wall, 0));
    EXPECT_TRUE (s.isDue (70'000, wall, 0));
    s.noteSuccess();
    EXPECT_EQ (s.failures(), 0);
    EXPECT_EQ (s.nextAttemptMs(), 0);
    EXPECT_TRUE (s.isDue (10'001, wall, 0));
}

TEST (UpdateAnswer, ReadsTheVersionAndKeepsOnlyPlainValues)
{
    const juce::String site = siteAddress();
    struct Case { juce::String body; const char* latest; juce::String page; juce::String download; };
    const Case cases[] = {
        { R"({"latest":"1.2.0","page":")" + site + R"(/news","download":{"linux":")" + site + R"(/get/1.2.0.tar.xz","mac":"x"}})",
          "1.2.0", site + "/news", site + "/get/1.2.0.tar.xz" },
        { R"({"version":"1.1.0"})", "1.1.0", {}, {} },
        { R"({"latest":"","linuxVersion":"1.3.0","version":"1.1.0"})", "1.3.0", {}, {} },
        { R"({"latest":" 1.1 "})", "1.1", {}, {} },
        { R"({"latest":" ","version":"1.1.0"})", "", {}, {} },    // trimmed only after the fallbacks
        { R"({"latest":2})", "2", {}, {} },                       // members are read as text
        { R"({"latest":"1.2.0","download":")" + site + R"(/get"})", "1.2.0", {}, {} },        // not an object
        { R"({"latest":"1.2.0","download":{"linux":"https://elsewhere.example/get"}})", "1.2.0", {}, {} },
        { R"({"latest":"1.2.0","download":{"linux":")" + site + R"j(/get?a=1&b=$(touch x)"}})j", "1.2.0", {}, {} },
        { R"({"latest":"1.2.0","download":{"linux":")" + site + R"(/a' b"}})", "1.2.0", {}, {} },
        { R"j({"latest":"1.2.0","page":"javascript:alert(1)"})j", "1.2.0", {}, {} },
        { R"({"latest":"1.2.0","page":"http://lumerand.example/news"})", "1.2.0", {}, {} },
        { R"({"latest":"1.2.0; rm -rf ~"})", "", {}, {} },        // not version-like: no version
        { "{\"latest\":\"" + juce::String::repeatedString ("1", 40) + "\"}", "", {}, {} },
        { R"(["1.2.0"])", "", {}, {} },
        { "not json", "", {}, {} },
        { "", "", {}, {} },
        { R"({"page":")" + site + R"(/news"})", "", site + "/news", {} },
        // Deep nesting stays within the body cap but would exhaust a small thread stack in the
        // recursive parser (it does at 2 MB): it is refused before parsing.
        { "{\"latest\":\"1.2.0\",\"x\":" + juce::String::repeatedString ("[", 17000)
              + juce::String::repeatedString ("]", 17000) + "}", "", {}, {} },
    };
    for (const auto& c : cases)
    {
        const auto a = parseAnswer (c.body);
        EXPECT_EQ (a.latest, juce::String (c.latest)) << c.body.substring (0, 120);
        EXPECT_EQ (a.page, c.page) << c.body.substring (0, 120);
        EXPECT_EQ (a.download, c.download) << c.body.substring (0, 120);
    }

    // Nesting up to the limit is read.
    const auto nested = "{\"latest\":\"1.2.0\",\"x\":" + juce::String::repeatedString ("[", 31)
                      + juce::String::repeatedString ("]", 31) + "}";
    EXPECT_EQ (parseAnswer (nested).latest, "1.2.0");
}

TEST (UpdateLinks, OnlyPlainHttpsLinksPassAndDownloadsStayOnTheSite)
{
    const juce::String site = siteAddress();
    EXPECT_TRUE (site.startsWith ("https://"));
    EXPECT_EQ (serviceEndpoint(), site + "/api/updates");
    EXPECT_EQ (downloadsPage(), site + "/downloads");

    struct Case { juce::String link; bool web, download; };
    const Case cases[] = {
        { site + "/downloads", true, true },
        { site + "/get/1.2.tar.xz?arch=x86_64&sig=a%20b;c#top", true, true },
        { site.toUpperCase().replace ("HTTPS", "https") + "/x", true, true },    // hosts ignore case
        { site + ":8443/get", true, false },                                     // another port
        { "https://elsewhere.example/get", true, false },
        { "https://" + site.fromFirstOccurrenceOf ("://", false, false) + ".evil.example/", true, false },
        { "https://user@" + site.fromFirstOccurrenceOf ("://", false, false) + "/", false, false },
        { site + "/a b", false, false },
        { site + "/a\tb", false, false },
        { site + "/a\"b", false, false },
        { site + "/a'b", false, false },
        { site + "/a`id`", false, false },
        { site + "/$(touch x)", false, false },
        { site + "/a\\b", false, false },
        { site + "/a\nb", false, false },
        { site + "/caf\xc3\xa9", false, false },
        { site + "/" + juce::String::repeatedString ("a", 600), false, false },
        { "http://" + site.fromFirstOccurrenceOf ("://", false, false) + "/get", false, false },
        { "/usr/bin/xterm", false, false },
        { "file:///etc/passwd", false, false },
        { "https://", false, false },
        { "https:///path", false, false },
        { "https://host:port/", false, false },
        { "", false, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (isWebLink (c.link), c.web) << c.link;
        EXPECT_EQ (isDownloadLink (c.link), c.download) << c.link;
    }
}

TEST (UpdateLinks, EndpointsAreHttpsOrLoopbackHttpWhenAllowed)
{
    struct Case { const char* endpoint; bool strict, loopback; };
    const Case cases[] = {
        { "https://lumerand.example/api/updates", true, true },
        { "http://127.0.0.1:8080/api/updates", false, true },
        { "http://localhost:8080/api/updates", false, true },
        { "http://[::1]:8080/api/updates", false, true },
        { "http://127.0.0.1.evil.example/api", false, false },
        { "http://lumerand.example/api/updates", false, false },
        { "ftp://127.0.0.1/api", false, false },
        { "", false, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (isAllowedEndpoint (c.endpoint, false), c.strict) << c.endpoint;
        EXPECT_EQ (isAllowedEndpoint (c.endpoint, true), c.loopback) << c.endpoint;
    }
}

TEST (UpdateRequestDeadline, FiresOnceAfterItsTimeAndNeverAfterItsEnd)
{
    std::atomic<int> fired { 0 };
    {
        RequestDeadline deadline (20, [&] { ++fired; });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (fired.load() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    EXPECT_EQ (fired.load(), 1);

    std::atomic<int> early { 0 };
    {
        RequestDeadline deadline (60'000, [&] { ++early; });
    }
    EXPECT_EQ (early.load(), 0);
}
