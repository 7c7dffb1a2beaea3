// The player page without an audio device: layout, loading, the deferred demo load and tear-down.
#include "StemTestSupport.h"

#include "app/MainWindow.h"
#include "app/PlayerComponent.h"
#include "app/StandaloneInstance.h"
#include "app/StemFiles.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace lumerand::standalone;
using namespace lumerand::test;

namespace
{
// The demo song of the source tree; the catalogue reads the variable once per process.
const bool demoNamed = []
{
    // Runs during static initialisation, before main starts a test, so the variable is in place
    // before a test can make the catalogue read it. The final 1 replaces a value inherited from
    // the environment.
    setenv ("LUMERAND_DEMO_SESSION", LUMERAND_TEST_SOURCE_DIR "/resources/demo/Call Back", 1);
    return true;
}();

std::unique_ptr<PlayerComponent> quietPage()
{
    // Pass-through processors stand in for the player's real tracks, and passThrough() relies on
    // them when a test looks inside a stem.
    return std::make_unique<PlayerComponent> (false, passThroughFactory());
}

/** Runs the message loop until the page's deferred demo load has run or was dropped. */
void settle (std::chrono::milliseconds time = std::chrono::milliseconds (PlayerComponent::kDemoDelayMs * 5))
{
    // With no condition to end it early, pumpMessages runs for the whole time. Five times the
    // page's delay leaves a slow machine some margin.
    pumpMessages (time);
}
} // namespace

TEST (PlayerPage, EditorIsSixteenByTenAndTheStripTakesTheRest)
{
    // The editor takes ten sixteenths of the width: 1440 gives 900, and a height of 956 leaves 56
    // for the strip. At 1440 x 800 the editor is taller than the page, so the strip's height stops
    // at 0 instead of going to -100.
    const struct { int w, h, editor, strip; } cases[] = {
        { 1440, 956, 900, 56 }, { 1152, 765, 720, 45 }, { 2560, 1700, 1600, 100 }, { 1440, 800, 900, 0 }, { 0, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (PlayerComponent::editorHeightFor (c.w), c.editor) << c.w;
        auto page = quietPage();
        page->setSize (c.w, c.h);
        EXPECT_EQ (page->getStrip().getBounds(), juce::Rectangle<int> (0, c.editor, c.w, c.strip)) << c.w << " x " << c.h;
    }
    // Halves round to even, as every layout value does.
    EXPECT_EQ (PlayerComponent::editorHeightFor (1444), 902);
    // 1452 gives 907.5, which goes up to 908, while 1444 above gives 902.5, which goes down to
    // 902. Rounding halves up would turn the first into 903.
    EXPECT_EQ (PlayerComponent::editorHeightFor (1452), 908);
}

TEST (PlayerPage, AFolderLoadsItsStemsAndShowsTheFirstStemsEditor)
{
    TempFolder folder ("page");
    writeAudio (folder["b.wav"], Kind::wav, 48000, 1, 16, 4800);
    // The stem that sorts first has the odd rate out, so the 48000 expected below cannot simply be
    // the first stem's rate.
    writeAudio (folder["A.wav"], Kind::wav, 44100, 2, 16, 4410);
    writeAudio (folder["c.WAV"], Kind::wav, 48000, 1, 16, 4800);
    // Real audio under a text name: the extension alone must keep it out of the session.
    writeAudio (folder["notes.txt"], Kind::wav, 48000, 1, 16, 10);
    folder["sub"].createDirectory();
    // A valid stem one level down shows that the folder is not searched recursively.
    writeAudio (folder["sub"].getChildFile ("d.wav"), Kind::wav, 48000, 1, 16, 4800);

    auto page = quietPage();
    page->setSize (1440, 956);
    page->loadFiles ({ folder.dir }, "page", false);

    const auto& session = page->getSession();
    ASSERT_EQ (session.stems.size(), 3u) << page->getLoadError();
    EXPECT_EQ (session.stems[0]->name, "A");
    EXPECT_EQ (session.stems[1]->name, "b");
    EXPECT_EQ (session.stems[2]->name, "c");
    EXPECT_TRUE (page->getLoadError().isEmpty());
    // Without a device the page prepares the session itself.
    EXPECT_EQ (session.sampleRate, 48000.0);
    EXPECT_EQ (passThrough (session, 0).preparedBlock, PlayerComponent::kBlockWithoutDevice);

    ASSERT_NE (page->getEditor(), nullptr);
    EXPECT_EQ (page->getEditor()->getBounds(), juce::Rectangle<int> (0, 0, 1440, 900));
    EXPECT_EQ (page->getEditor()->getParentComponent(), page.get());
    // Comparing addresses proves that the editor belongs to the session's own first processor and
    // not to another instance.
    EXPECT_EQ (&page->getEditor()->processor, session.stems[0]->processor.get());

    // A failed load leaves the page empty and says why.
    juce::Array<juce::File> tooMany;
    // The <= adds one file more than the limit. The same file is repeated, so duplicates count
    // separately towards it.
    for (int i = 0; i <= StemSession::kMaxStems; ++i)
        tooMany.add (folder["b.wav"]);
    page->loadFiles (tooMany, "too many", false);
    EXPECT_TRUE (page->getLoadError().contains ("up to 64 stems")) << page->getLoadError();
    EXPECT_TRUE (page->getSession().stems.empty());
    EXPECT_EQ (page->getEditor(), nullptr);
    EXPECT_EQ (page->getStrip().getBounds(), juce::Rectangle<int> (0, 900, 1440, 56));
    settle(); // lets the alert come and go with the page
}

TEST (PlayerPage, StemFilesAreFoundIgnoringCaseHiddenOnesIncluded)
{
    TempFolder folder ("scan");
    // The files are empty, so the scan has to choose by name without opening them as audio.
    for (const char* name : { "b.wav", "A.WAV", ".hidden.flac", "x.Aif", "y.aiff", "z.ogg", "readme" })
        folder[name].replaceWithText ("");
    // A folder with a stem's extension must not be taken for a file.
    folder["sub.wav"].createDirectory();

    juce::StringArray names;
    for (const auto& file : stemFilesIn (folder.dir))
        names.add (file.getFileName());
    EXPECT_EQ (names.joinIntoString ("|"), ".hidden.flac|A.WAV|b.wav|x.Aif|y.aiff");
}

TEST (PlayerPage, TheDemoSongOpensAfterTheOpeningPage)
{
    ASSERT_TRUE (demoNamed);
    auto page = std::make_unique<PlayerComponent> (false, &makeInstance);
    page->setSize (1440, 956);
    // This call only schedules the load. No message is dispatched before the next two checks, so
    // the page must still be empty and report that it is opening.
    page->openDemoSession();
    EXPECT_TRUE (page->isOpeningDemo());
    EXPECT_TRUE (page->getSession().stems.empty());

    // Waits for the flag rather than a fixed time, since loading the whole song can take much
    // longer than the delay before it starts.
    ASSERT_TRUE (pumpMessages (kPatience, [&] { return ! page->isOpeningDemo(); }));
    const auto& session = page->getSession();
    EXPECT_TRUE (session.demoSession);
    EXPECT_EQ (session.stems.size(), session.catalogue.stems.size());
    EXPECT_NE (page->getEditor(), nullptr);
    EXPECT_GT (session.length, 0);
}

TEST (PlayerPage, ALoadBeforeTheDeferredDemoLoadWins)
{
    TempFolder folder ("wins");
    writeAudio (folder["one.wav"], Kind::wav, 48000, 1, 16, 4800);
    auto page = quietPage();
    page->openDemoSession();
    // The message loop has not run since openDemoSession, so the demo load is still pending here.
    // If it were not dropped, settle() would let it replace the single stem checked below.
    page->loadFiles ({ folder["one.wav"] }, "wins", false);
    settle();
    EXPECT_FALSE (page->isOpeningDemo());
    ASSERT_EQ (page->getSession().stems.size(), 1u);
    EXPECT_EQ (page->getSession().stems[0]->name, "one");
}

TEST (PlayerPage, APageClosedWhileTheDemoOpensGoesCleanly)
{
    auto page = quietPage();
    page->openDemoSession();
    // Destroys the page while its deferred load is still waiting, before the loop has had a chance
    // to deliver it.
    page.reset();
    settle(); // the deferred load finds no page
    SUCCEED();
}

TEST (PlayerPage, TheWindowKeepsItsLimitsAndAspectRatio)
{
    MainWindow window;
    auto page = quietPage();
    // The window takes ownership of the page, which leaves the unique_ptr empty, so the raw
    // pointer is kept for the checks.
    auto* content = page.get();
    window.present (std::move (page));
    EXPECT_EQ (window.getContentComponent(), content);
    EXPECT_EQ (content->getBounds().getWidth(), 1440);
    EXPECT_EQ (content->getBounds().getHeight(), 956);
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_EQ (window.getName(), "Lumerand Vistarium");

    auto* constrainer = window.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // In turn: below the minimum, already in proportion, too wide (1.7) and too tall (about 1.09)
    // for a ratio of about 1.506.
    const struct { int w, h; } cases[] = { { 800, 500 }, { 1800, 1195 }, { 1700, 1000 }, { 1200, 1100 } };
    for (const auto& c : cases)
    {
        // The four flags name the top, left, bottom and right edges, so this acts like dragging
        // the bottom right corner.
        constrainer->setBoundsForComponent (&window, { window.getX(), window.getY(), c.w, c.h }, false, false, true, true);
        EXPECT_GE (window.getWidth(), 1152) << c.w << " x " << c.h;
        // 1152 x 956 / 1440 is 764.8, so whole pixels may give 764 or 765.
        EXPECT_GE (window.getHeight(), 765 - 1) << c.w << " x " << c.h;
        // One pixel of height near the minimum moves the ratio by about 0.002, which the tolerance
        // has to cover.
        EXPECT_NEAR ((double) window.getWidth() / window.getHeight(), 1440.0 / 956.0, 0.003) << c.w << " x " << c.h;
    }
    constrainer->setBoundsForComponent (&window, { window.getX(), window.getY(), 800, 500 }, false, false, true, true);
    EXPECT_NEAR (window.getWidth(), 1152, 1);
    EXPECT_NEAR (window.getHeight(), 765, 1);
    // The largest size does not fit the test display; the limit itself is the constrainer's.
    EXPECT_EQ (constrainer->getMaximumWidth(), 2560);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1700);
    settle();
}
