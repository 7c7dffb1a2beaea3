// The update status chip and the update notice in a real window: what they show for each state
// of the checker, "Later", "Download" through a stand-in browser opener, the checker shared by
// two windows, and screenshots of both at two scales.

#include "tests/editor/Screenshots.h"
#include "tests/updates/UpdateTestSupport.h"

#include "platform/Platform.h"
#include "ui/art/ArchivoDefault.h"
#include "ui/updates/UpdateLinks.h"
#include "ui/updates/UpdateStatusChip.h"
#include "ui/look/GlassTooltipLookAndFeel.h"
#include "ui/look/GlassLookAndFeel.h"
#include "ui/look/Palettes.h"

#include <juce_gui_basics/juce_gui_basics.h>

using ostrel::updates::Checker;
using ostrel::updates::StatusChip;

namespace
{
/** A stage window's stand-in: the ground, the glass look, and the chip at the header's place. */
struct Stage final : juce::Component
{
    // The chip takes its product, running version and endpoint at construction, and every size
    // after that is a design size multiplied by the scale. At scale 2 the stage is 1040 by 440
    // pixels.
    Stage (const juce::String& endpoint, float scale) : chip ("Lmrd", "1.0.9", endpoint)
    {
        setLookAndFeel (&glass);
        setOpaque (true);
        setSize (juce::roundToInt (520 * scale), juce::roundToInt (220 * scale));
        chip.setScale (scale);
        // The extra 16 design pixels leave a margin between the chip and the right edge of the
        // stage: 16 pixels at scale 1, 32 at scale 2. Each value is rounded on its own, so the
        // bounds stay whole pixels at fractional scales too.
        chip.setBounds (getWidth() - juce::roundToInt ((StatusChip::designWidth + 16) * scale), juce::roundToInt (17 * scale),
                        juce::roundToInt (StatusChip::designWidth * scale), juce::roundToInt (StatusChip::designHeight * scale));
        addAndMakeVisible (chip);
    }
    ~Stage() override
    {
        // The children are members, so they are only detached here, not deleted. An open notice
        // has the stage as its parent and is detached with the chip.
        removeAllChildren();
        // JUCE components must not keep a pointer to a look that is being destroyed, so it is
        // cleared before the members go.
        setLookAndFeel (nullptr);
    }
    void paint (juce::Graphics& g) override { g.fillAll (lumerand::theme::groundLow); }

    // Declared before the chip so that it outlives it: members are destroyed in reverse order.
    tessel8::glass::GlassLookAndFeel glass;
    StatusChip chip;
};

class UpdateChipTest : public lumerand::test::UpdateTest
{
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        lumerand::ui::art::installDefaultLook();
        ASSERT_TRUE (server.isRunning());
        // The service names 1.3.0 while most tests store 1.2.0, so a caption shows whether the
        // answer was stored or fetched.
        server.setBody ("ok.json", R"({"latest": "1.3.0"})");
    }

    /** A stored answer naming `latest`, fresh enough that no check is due. */
    void storeAnswer (const juce::String& latest, const juce::String& download = {})
    {
        juce::StringPairArray values;
        values.set ("updates.Lmrd.latest", latest);
        values.set ("updates.Lmrd.download", download);
        // This is the real wall clock, because the chip's checker runs on its own clock unless a
        // test replaces it. A time of now keeps the daily limit in force.
        values.set ("updates.Lmrd.checkedAt", juce::String (lumerand::platform::wallClockMs()));
        writeSettings (values);
    }

    std::unique_ptr<Stage> makeStage (float scale = 1.0f)
    {
        auto stage = std::make_unique<Stage> (server.url ("/body/ok.json/api/updates"), scale);
        // The test server speaks plain http here, which the checker refuses by default, so this
        // has to come before the first requestCheck.
        stage->chip.getChecker().allowLoopbackHttp (true);
        return stage;
    }

    lumerand::test::UpdateServer server;
};

/** A stand-in `xdg-open` first on PATH that writes its arguments to a file, one per line,
    after a line with their count. */
class FakeOpener
{
public:
    FakeOpener()
    {
        const auto bin = folder().getChildFile ("bin");
        bin.createDirectory();
        const auto script = bin.getChildFile ("xdg-open");
        // Quoting "$@" keeps each argument whole, so a link that was split would show as a higher
        // count and extra lines. One link gives "count=1" followed by "arg=" and the link. Output
        // is appended, so a second call would show as well.
        script.replaceWithText ("#!/bin/sh\n{ echo \"count=$#\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; } >> '"
                                + log().getFullPathName() + "'\n", false, false, "\n");
        script.setExecutePermission (true);
        if (const char* p = std::getenv ("PATH"))
            savedPath = p;
        // The folder goes in front, so a lookup of xdg-open finds the script first while other
        // commands still resolve through the rest of the path.
        setenv ("PATH", (bin.getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
    }
    // The environment belongs to the whole process, so later tests need the old value back.
    ~FakeOpener() { setenv ("PATH", savedPath.toRawUTF8(), 1); }

    juce::File folder() const { return juce::File (juce::String (dir.path())); }
    juce::File log() const { return folder().getChildFile ("opened.log"); }
    // Without trimEnd the final newline would add an empty string after the last argument. A log
    // that does not exist yet gives an empty array, which lets callers poll this.
    juce::StringArray lines() const { return juce::StringArray::fromLines (log().loadFileAsString().trimEnd()); }

private:
    lumerand::test::TempDir dir { "lumerand-opener" };
    juce::String savedPath;
};

} // namespace

TEST_F (UpdateChipTest, ChipAndNoticeShowTheOfferUntilLater)
{
    storeAnswer ("1.2.0");
    auto stage = makeStage();
    auto& chip = stage->chip;
    auto& notice = chip.getNotice();

    EXPECT_TRUE (chip.isOffering());
    EXPECT_EQ (chip.getCaption(), "UPDATE 1.2.0");
    chip.setNoticeOpen (true);
    ASSERT_TRUE (chip.isNoticeOpen());
    EXPECT_EQ (notice.getParentComponent(), stage.get());
    EXPECT_EQ (notice.getCaption(), "UPDATE AVAILABLE");
    EXPECT_EQ (notice.getLine(), "Version 1.2.0 is available. You have 1.0.9.");
    EXPECT_EQ (notice.getDownloadButton().getButtonText(), "Download 1.2.0");
    EXPECT_EQ (notice.getLaterButton().getButtonText(), "Later");
    EXPECT_TRUE (notice.getDownloadButton().isVisible());
    EXPECT_TRUE (notice.getLaterButton().isVisible());

    // triggerClick only posts the click, so the message loop has to run before the notice can
    // close.
    notice.getLaterButton().triggerClick();
    ASSERT_TRUE (lumerand::test::pumpMessages (std::chrono::seconds (10), [&] { return ! chip.isNoticeOpen(); }));
    chip.refresh();
    // "Later" stores the version that was turned down, not a flag. That is why 1.3.0 can be
    // offered further down although 1.2.0 stays dismissed.
    EXPECT_EQ (storedValue ("updates.Lmrd.dismissed"), juce::String ("1.2.0"));
    EXPECT_FALSE (chip.isOffering());
    EXPECT_EQ (chip.getCaption(), "v1.0.9");
    chip.setNoticeOpen (true);
    EXPECT_EQ (notice.getCaption(), "VERSION");
    EXPECT_FALSE (notice.getDownloadButton().isVisible());
    EXPECT_FALSE (notice.getLaterButton().isVisible());

    // The service names another version a day later: it is offered again.
    lumerand::test::TestClock clock;
    // The stored answer dates from the start of this test, so now plus a full day (86,400,000 ms)
    // is past the daily limit, with the request time limit as extra margin.
    clock.wall = lumerand::platform::wallClockMs() + Checker::requestTimeLimitMs + 86'400'000;
    chip.getChecker().setClock (clock.clock());
    ASSERT_TRUE (chip.requestCheck());
    ASSERT_TRUE (lumerand::test::pumpMessages (std::chrono::seconds (30), [&] { return chip.isOffering(); }));
    EXPECT_EQ (chip.getCaption(), "UPDATE 1.3.0");
    // The notice has stayed open since it showed "VERSION", so these two checks also prove that an
    // open notice follows a new answer.
    EXPECT_EQ (notice.getCaption(), "UPDATE AVAILABLE");
    EXPECT_EQ (notice.getLine(), "Version 1.3.0 is available. You have 1.0.9.");
}

TEST_F (UpdateChipTest, CaptionsForEachState)
{
    // A null latest means no stored answer. A dismissed row needs a latest, since that same string
    // is stored as the dismissed version. The long release candidate shows that the chip can drop
    // the number while the notice line still gives it in full.
    struct Case { const char* latest; bool dismissed; bool checksOff; const char* chip; const char* line; };
    const Case cases[] = {
        { "1.2.0", false, false, "UPDATE 1.2.0", "Version 1.2.0 is available. You have 1.0.9." },
        { "10.20.300-rc.1", false, false, "UPDATE", "Version 10.20.300-rc.1 is available. You have 1.0.9." },
        { "1.2.0", true, false, "v1.0.9", "You have 1.0.9." },
        { "1.0.9", false, false, "v1.0.9", "You have 1.0.9, the latest version." },
        { "1.0.8", false, false, "v1.0.9", "You have 1.0.9, the latest version." },
        { nullptr, false, false, "v1.0.9", "You have 1.0.9. No answer from the update service yet." },
        { nullptr, false, true, "v1.0.9", "You have 1.0.9. Automatic update checks are off." },
        // A cached answer stays offered when the checks are off: nothing new is asked.
        { "1.2.0", false, true, "UPDATE 1.2.0", "Version 1.2.0 is available. You have 1.0.9." },
    };
    for (const auto& c : cases)
    {
        // Each row starts from no settings, so an answer or dismissal from the row before cannot
        // leak in.
        settingsFile().deleteFile();
        if (c.latest != nullptr)
            storeAnswer (c.latest);
        if (c.dismissed)
            tessel8::ui::Settings()->getUserSettings()->setValue ("updates.Lmrd.dismissed", c.latest);
        if (c.checksOff)
            setenv (variable, "", 1);

        // Settings and variable are in place before the chip exists, so the captions reflect the
        // state it starts from.
        auto stage = makeStage();
        stage->chip.setNoticeOpen (true);
        EXPECT_EQ (stage->chip.getCaption(), c.chip) << (c.latest ? c.latest : "-");
        EXPECT_EQ (stage->chip.getNotice().getLine(), c.line) << (c.latest ? c.latest : "-");
        // Cleared in every pass, because a following row may expect checks to be on.
        unsetenv (variable);
    }
}

TEST_F (UpdateChipTest, TooltipNamesTheChipInBoldBeforeTheDash)
{
    // The tip is built from UTF-8: the dash is one character, and the layout finds the name before it.
    const auto dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
    struct Case { const char* latest; const char* name; juce::String tip; };
    const Case cases[] = {
        { "1.2.0", "UPDATE", "UPDATE" + dash + "Version 1.2.0 is available: click for the download" },
        { nullptr, "VERSION", "VERSION" + dash + "The running version; click for the state of the update checks" },
    };
    for (const auto& c : cases)
    {
        settingsFile().deleteFile();
        if (c.latest != nullptr)
            storeAnswer (c.latest);
        auto stage = makeStage();
        const auto tip = stage->chip.getTooltip();
        EXPECT_EQ (tip, c.tip);
        // indexOf counts characters and strlen counts bytes; they agree because the names are
        // ASCII. "UPDATE" puts the dash at 6, "VERSION" at 7.
        EXPECT_EQ (tip.indexOf (dash), (int) std::strlen (c.name));

        const auto layout = tessel8::ui::detail::makeTooltipLayout (tip, tessel8::ui::detail::tooltipTextWidth);
        ASSERT_GT (layout.getNumLines(), 0);
        const auto& firstRun = *layout.getLine (0).runs.getFirst();
        EXPECT_TRUE (firstRun.font.isBold()) << c.name;
        // The bold run must cover exactly the name: for "UPDATE" that is the range from 0 up to 6,
        // without the space and dash.
        EXPECT_EQ (firstRun.stringRange, juce::Range<int> (0, (int) std::strlen (c.name))) << c.name;
    }
}

TEST_F (UpdateChipTest, DownloadOpensOnlyPlainLinksOnTheSiteAndNeverThroughAShell)
{
    FakeOpener opener;
    const auto site = ostrel::updates::siteAddress();
    const auto page = ostrel::updates::downloadsPage();
    // The hostile links below try to create this file, so its existence would mean that a shell
    // had interpreted one of them.
    const auto mark = opener.folder().getChildFile ("ran");

    // Only the first link is opened as stored. Links with shell characters, another host, a bare
    // file path or nothing at all lead to the downloads page instead.
    struct Case { juce::String stored; juce::String opened; };
    const Case cases[] = {
        // "&" and ";" would end the command in a shell: one whole argument shows none ran.
        { site + "/get/lumerand-1.2.0.tar.xz?arch=x86_64&sig=a;b", site + "/get/lumerand-1.2.0.tar.xz?arch=x86_64&sig=a;b" },
        { site + "/get?x=$(touch${IFS}" + mark.getFullPathName() + ")", page },
        { site + "/get';touch '" + mark.getFullPathName(), page },
        { site + "/get\";touch \"" + mark.getFullPathName(), page },
        { "https://elsewhere.example/get", page },
        { mark.getFullPathName(), page },
        { {}, page },
    };
    for (const auto& c : cases)
    {
        // The script appends, so lines left from the previous case would end the wait below at
        // once and be compared with the wrong link.
        opener.log().deleteFile();
        settingsFile().deleteFile();
        storeAnswer ("1.2.0", c.stored);

        auto stage = makeStage();
        stage->chip.setNoticeOpen (true);
        stage->chip.getNotice().getDownloadButton().triggerClick();
        // The count is written before the argument, so waiting for two lines avoids reading the
        // log between the two writes.
        ASSERT_TRUE (lumerand::test::pumpMessages (std::chrono::seconds (30), [&] { return opener.lines().size() >= 2; }))
            << c.stored;
        EXPECT_EQ (opener.lines(), juce::StringArray (juce::String ("count=1"), "arg=" + c.opened)) << c.stored;
        EXPECT_FALSE (stage->chip.isNoticeOpen());
    }
    // Checked once after all cases, since nothing in the loop removes the file.
    EXPECT_FALSE (mark.exists());
}

TEST_F (UpdateChipTest, TwoWindowsShareOneCheckerThatAsksOnce)
{
    auto first = makeStage();
    auto second = makeStage();
    // Both chips are built for the same product, version and endpoint, and must get the very same
    // checker object, not just equal state.
    ASSERT_EQ (&first->chip.getChecker(), &second->chip.getChecker());

    EXPECT_TRUE (first->chip.requestCheck());
    EXPECT_FALSE (second->chip.requestCheck()); // the same checker, busy or within its day
    // Only the first window's request started a check, yet its answer has to reach both chips.
    ASSERT_TRUE (lumerand::test::pumpMessages (std::chrono::seconds (30),
                                               [&] { return first->chip.isOffering() && second->chip.isOffering(); }));
    // The check has succeeded by now, so it is the daily limit that refuses both windows.
    EXPECT_FALSE (first->chip.requestCheck());
    EXPECT_FALSE (second->chip.requestCheck());
    EXPECT_EQ (server.requests().size(), 1);
    EXPECT_EQ (second->chip.getCaption(), "UPDATE 1.3.0");
}

TEST_F (UpdateChipTest, Screenshots)
{
    for (const float scale : { 1.0f, 2.0f })
    {
        for (const bool offering : { true, false })
        {
            settingsFile().deleteFile();
            // 1.0.9 is the running version, so that answer leaves the chip with nothing to offer.
            storeAnswer (offering ? "1.2.0" : "1.0.9");
            auto stage = makeStage (scale);
            stage->setTopLeftPosition (40, 40);
            stage->addToDesktop (juce::ComponentPeer::windowHasDropShadow);
            stage->setVisible (true);
            stage->chip.setNoticeOpen (true);
            // There is no condition to wait for; this just gives the new window 200 ms of messages
            // before the picture is taken.
            lumerand::test::pumpMessages (std::chrono::milliseconds (200));

            // The stage is already laid out at its scale, so the snapshot factor stays 1. A factor
            // of 2 would enlarge the second set twice.
            const auto image = stage->createComponentSnapshot (stage->getLocalBounds(), true, 1.0f);
            const auto name = juce::String (offering ? "offer" : "idle") + "_x" + juce::String ((int) scale) + ".png";
            EXPECT_TRUE (lumerand::test::writeScreenshot (image, name)) << name;

            // The notice stands right-aligned under the chip and inside the window.
            const auto& notice = stage->chip.getNotice();
            // Both components are children of the stage, so their edges share one coordinate
            // system and can be compared directly.
            EXPECT_EQ (notice.getRight(), stage->chip.getRight());
            EXPECT_GT (notice.getY(), stage->chip.getBottom());
            EXPECT_TRUE (stage->getLocalBounds().contains (notice.getBounds())) << name;
        }
    }
}
