// When the isolation notice shows, what it says for each host, and how the banner is laid out.

#include "ui/editor/EditorLayout.h"
#include "ui/editor/IsolationNotice.h"

#include <gtest/gtest.h>

using lumerand::ui::IsolationNotice;

namespace
{
// The visibility cases start from inputs that just meet the conditions for showing the notice,
// then change a field or two to find which condition hides it. The text checks call messageFor and
// adviceFor on plain values, with no component. The later tests pass text to a real notice through
// setMessage and layOutFor, then read back its bounds, fonts and accessibility title. An empty
// string joins the two halves: messageFor returns it when nothing should show, and setMessage
// hides the banner on it.
IsolationNotice::Inputs isolatedFor (std::uint64_t elapsedMs)
{
    IsolationNotice::Inputs in;
    // Two is the smallest saved size that counts as shared; the cases below show that 1 and -3 do
    // not.
    in.lastStageSize = 2;
    // Must not be zero, which stands for a member that has never refreshed. With 3000 elapsed,
    // nowMs becomes 53000.
    in.firstRefreshMs = 50'000;
    in.nowMs = 50'000 + elapsedMs;
    in.hostDescription = "Unknown";
    return in;
}
} // namespace

TEST (IsolationNotice, ShowsOnlyForAStageThatWasSharedAndStaysEmpty)
{
    struct Case
    {
        const char* what;
        IsolationNotice::Inputs in;
        bool shown;
    };
    // Each change works on its own copy, taken exactly at the 3000 ms limit, so one case cannot
    // affect the next.
    auto with = [] (auto change) { auto in = isolatedFor (3000); change (in); return in; };
    const Case cases[] {
        { "alone 3000 ms after the first refresh", isolatedFor (3000), true },
        { "still within the grace time", isolatedFor (2999), false },
        { "saved alone", with ([] (auto& in) { in.lastStageSize = 1; }), false },
        { "negative saved size", with ([] (auto& in) { in.lastStageSize = -3; }), false },
        { "never refreshed", with ([] (auto& in) { in.firstRefreshMs = 0; in.nowMs = 90'000; }), false },
        { "once saw a second member", with ([] (auto& in) { in.peakMembersOnStage = 2; }), false },
        { "sees another member now", with ([] (auto& in) { in.membersOnStage = 2; in.peakMembersOnStage = 2; }), false },
        // The clock is unsigned: a first refresh stamped after "now" counts as long ago.
        { "first refresh after now", with ([] (auto& in) { in.nowMs = in.firstRefreshMs - 1; }), true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (IsolationNotice::messageFor (c.in).isNotEmpty(), c.shown) << c.what;
}

TEST (IsolationNotice, MessageNamesTheSavedStageAndTheHostsAdvice)
{
    auto in = isolatedFor (5000);
    in.lastStageSize = 12;
    in.hostDescription = "Bitwig Studio";
    EXPECT_EQ (IsolationNotice::messageFor (in),
               "This instance was on a stage of 12 sources and now sees none. Bitwig is hosting Lumerand in separate "
               "plug-in processes. Host all Lumerand instances together (the plug-in hosting mode), then reload the "
               "project. Its sound is unaffected: every instance renders its own track.");

    // The REAPER spellings differ in case and in suffix, so comparing the whole description
    // exactly would miss one. Unmatched and empty descriptions share the general advice.
    const std::pair<const char*, const char*> hosts[] {
        { "Bitwig Studio", "Bitwig is hosting" },
        { "Reaper", "REAPER is running this instance" },
        { "REAPER64", "REAPER is running this instance" },
        { "FL Studio", "FL Studio has bridged this instance. Turn off \"Make bridged\"" },
        { "Unknown", "Your host may be running plug-ins in separate processes." },
        { "", "Your host may be running plug-ins in separate processes." },
    };
    for (const auto& [host, start] : hosts)
        EXPECT_TRUE (IsolationNotice::adviceFor (host).startsWith (start)) << host;
}

TEST (IsolationNotice, BannerLayout)
{
    IsolationNotice notice;
    EXPECT_FALSE (notice.isVisible());
    // Both start true, so the checks pass only if the call really writes false.
    bool clicks = true, childClicks = true;
    notice.getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_FALSE (childClicks);

    // Laid out while hidden, so that it is ready when it shows.
    notice.layOutFor (1440);
    EXPECT_EQ (notice.getY(), 56);
    EXPECT_FLOAT_EQ (notice.textWidth, 640.0f);

    const auto message = IsolationNotice::messageFor (isolatedFor (3000));
    notice.setMessage (message, 1440);
    EXPECT_TRUE (notice.isVisible());
    EXPECT_EQ (notice.getTitle(), message);
    EXPECT_FLOAT_EQ (notice.padX, 16.0f);
    EXPECT_FLOAT_EQ (notice.padY, 14.0f);
    EXPECT_GT (notice.textHeight, 30.0f);
    // The height follows the measured text, because line heights depend on the font in use; only
    // the 58 added to it is fixed at this width.
    EXPECT_EQ (notice.getBounds(), juce::Rectangle<int> (0, 56, 1440, lumerand::ui::editor::roundHalfEven (notice.textHeight + 58.0f)));
    // The headline ends at "sees none." and the rest starts a new line: at least two lines, the
    // first in the larger face.
    ASSERT_GE (notice.layout.getNumLines(), 2);
    const auto& first = notice.layout.getLine (0);
    // Stops the test here, since the next line dereferences the first run.
    ASSERT_GT (first.runs.size(), 0);
    EXPECT_FLOAT_EQ (first.runs[0]->font.getHeight(), 14.0f);
    const auto& last = notice.layout.getLine (notice.layout.getNumLines() - 1);
    EXPECT_FLOAT_EQ (last.runs.getLast()->font.getHeight(), 12.5f);

    // A marker size that no layout would give: a fresh layout in setMessage would widen it to
    // 1152.
    notice.setSize (10, 10);
    notice.setMessage (message, 1152);   // unchanged: not laid out again
    EXPECT_EQ (notice.getWidth(), 10);
    // The scale is 1152 / 1440 = 0.8, so the top is 56 * 0.8 = 44.8, rounded to 45, and the text
    // width is 640 * 0.8 = 512.
    notice.layOutFor (1152);
    EXPECT_EQ (notice.getY(), 45);
    EXPECT_FLOAT_EQ (notice.textWidth, 512.0f);
    EXPECT_FLOAT_EQ (notice.scale, 0.8f);

    notice.setMessage ({}, 1152);
    EXPECT_FALSE (notice.isVisible());
    EXPECT_TRUE (notice.getTitle().isEmpty());
}

TEST (IsolationNotice, TextWithoutASentenceIsAllHeadline)
{
    IsolationNotice notice;
    // Without a sentence end there is nowhere to split, and the text is short enough to stay on
    // one line.
    notice.setMessage ("No sentence break here", 1440);
    ASSERT_EQ (notice.layout.getNumLines(), 1);
    for (auto* run : notice.layout.getLine (0).runs)
        EXPECT_FLOAT_EQ (run->font.getHeight(), 14.0f);
}

TEST (IsolationNotice, IsReadAsStaticText)
{
    IsolationNotice notice;
    // Two sentences, so the drawn text is split, yet the title must still read as one unbroken
    // string.
    notice.setMessage ("Alone. Reload.", 1440);
    const auto handler = notice.createAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::staticText);
    EXPECT_EQ (handler->getTitle(), "Alone. Reload.");
}
