// The player page without an audio device: layout, loading, the deferred demo load and tear-down.
#include "PlayerTestSupport.h"
#include "StemTestSupport.h"

#include "player/MainWindow.h"
#include "player/PlayerComponent.h"
#include "player/PlayerPage.h"
#include "player/PlayerInstance.h"
#include "player/StemFiles.h"
#include "ui/look/Palettes.h"
#include "ui/stage/PictureFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sys/stat.h>

using namespace lumerand::player;
using namespace lumerand::test;

namespace
{
// Named before any test runs: the catalogue reads the variable once per process.
const bool demoNamed = (nameTheDemoSong(), true);

std::unique_ptr<PlayerComponent> quietPage()
{
    return std::make_unique<PlayerComponent> (false, passThroughFactory());
}

/** The alert or question box the page shows, once it is up; null when none comes. */
juce::AlertWindow* shownBox() { return shownModal<juce::AlertWindow> (std::chrono::milliseconds (2000)); }

void dismiss (juce::AlertWindow* box, int result = 0)
{
    if (box != nullptr)
        box->exitModalState (result);
    pumpMessages (std::chrono::milliseconds (50));
}

/** Runs the message loop until the page's deferred demo load has run or was dropped. */
void settle (std::chrono::milliseconds time = std::chrono::milliseconds (PlayerComponent::kDemoDelayMs * 5))
{
    pumpMessages (time);
}
} // namespace

TEST (PlayerPage, ThePageKeepsItsShapeAndTheStripWholeInAnySize)
{
    // The page at its shape, as large as it fits: the strip along the bottom edge, the stage area
    // centred above it, the ground round both (a maximised or tiled window of another shape).
    const struct { int w, h; juce::Rectangle<int> stage, strip; } cases[] = {
        { 1440, 956, { 0, 0, 1440, 900 }, { 0, 900, 1440, 56 } },
        { 1152, 765, { 0, 0, 1152, 720 }, { 0, 720, 1152, 45 } },
        { 2560, 1700, { 0, 0, 2560, 1600 }, { 0, 1600, 2560, 100 } },
        { 1920, 1061, { 161, 0, 1598, 999 }, { 161, 999, 1598, 62 } },  // maximised on 1920 x 1080
        { 1440, 800, { 117, 0, 1205, 753 }, { 117, 753, 1205, 47 } },
        { 1152, 1000, { 0, 117, 1152, 720 }, { 0, 955, 1152, 45 } },     // taller: the stage centred
        { 800, 500, { 23, 0, 753, 471 }, { 23, 471, 753, 29 } },
        { 0, 0, {}, {} },
    };
    for (const auto& c : cases)
    {
        auto page = quietPage();
        page->setSize (c.w, c.h);
        const auto layout = PlayerComponent::layoutFor (c.w, c.h);
        EXPECT_EQ (page->getStrip().getBounds(), c.strip) << c.w << " x " << c.h;
        EXPECT_EQ (layout.stage, c.stage) << c.w << " x " << c.h;
        EXPECT_EQ (layout.stage.getHeight(), PlayerComponent::editorHeightFor (layout.stage.getWidth()));
        EXPECT_TRUE (page->getLocalBounds().contains (page->getStrip().getBounds())) << c.w << " x " << c.h;
    }
    // Halves round to even, as every layout value does.
    EXPECT_EQ (PlayerComponent::editorHeightFor (1444), 902);
    EXPECT_EQ (PlayerComponent::editorHeightFor (1452), 908);
}

TEST (PlayerPage, AFolderLoadsItsStemsAndShowsTheFirstStemsEditor)
{
    TempFolder folder ("page");
    writeAudio (folder["b.wav"], Kind::wav, 48000, 1, 16, 4800);
    writeAudio (folder["A.wav"], Kind::wav, 44100, 2, 16, 4410);
    writeAudio (folder["c.WAV"], Kind::wav, 48000, 1, 16, 4800);
    writeAudio (folder["notes.txt"], Kind::wav, 48000, 1, 16, 10);
    folder["sub"].createDirectory();
    writeAudio (folder["sub"].getChildFile ("d.wav"), Kind::wav, 48000, 1, 16, 4800);

    auto page = quietPage();
    page->setSize (1440, 956);
    page->loadFiles ({ folder.dir }, "page", false);
    ASSERT_TRUE (loadSettled (*page));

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
    EXPECT_EQ (&page->getEditor()->processor, session.stems[0]->processor.get());

    // A refused load keeps the open song and says why.
    const auto* editorBefore = page->getEditor();
    juce::Array<juce::File> tooMany;
    for (int i = 0; i <= StemSession::kMaxStems; ++i)
        tooMany.add (folder["b.wav"]);
    page->loadFiles (tooMany, "too many", false);
    ASSERT_TRUE (loadSettled (*page));
    EXPECT_TRUE (page->getLoadError().contains ("up to 64 stems")) << page->getLoadError();
    EXPECT_EQ (page->getSession().stems.size(), 3u);
    EXPECT_EQ (page->getEditor(), editorBefore);
    EXPECT_EQ (page->getStrip().getBounds(), juce::Rectangle<int> (0, 900, 1440, 56));
    auto* box = shownBox();
    ASSERT_NE (box, nullptr) << "the failed load was not shown";
    EXPECT_EQ (box->getName(), "Could not open stems");
    dismiss (box);
}

TEST (PlayerPage, StemFilesAreFoundIgnoringCaseHiddenOnesIncluded)
{
    TempFolder folder ("scan");
    for (const char* name : { "b.wav", "A.WAV", ".hidden.flac", "x.Aif", "y.aiff", "z.ogg", "readme" })
        folder[name].replaceWithText ("");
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
    page->openDemoSession();
    EXPECT_TRUE (page->isOpeningDemo());
    EXPECT_TRUE (page->getSession().stems.empty());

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
    page->loadFiles ({ folder["one.wav"] }, "wins", false);
    ASSERT_TRUE (loadSettled (*page));
    settle();
    EXPECT_FALSE (page->isOpeningDemo());
    ASSERT_EQ (page->getSession().stems.size(), 1u);
    EXPECT_EQ (page->getSession().stems[0]->name, "one");
}

TEST (PlayerPage, APageClosedWhileTheDemoOpensGoesCleanly)
{
    auto page = quietPage();
    page->openDemoSession();
    page.reset();
    settle(); // the deferred load finds no page
    SUCCEED();
}

TEST (PlayerPage, TheWindowKeepsItsLimitsAndAspectRatio)
{
    // A box an earlier test left up would be modal over this window and take the focus from it.
    ASSERT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    MainWindow window;
    auto page = quietPage();
    auto* content = page.get();
    window.present (std::move (page));
    EXPECT_EQ (window.getContentComponent(), content);
    EXPECT_EQ (content->getBounds().getWidth(), 1440);
    EXPECT_EQ (content->getBounds().getHeight(), 956);
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_EQ (window.getName(), "Lumerand Vistarium");

    // No bounds constrainer: the framework would write hints of its own at every configure event.
    EXPECT_EQ (window.getConstrainer(), nullptr);
    EXPECT_EQ (window.getHintWrites(), 1);
    settle();
}

TEST (PlayerPage, TheWindowsLimitsFollowTheWorkAreaAndItsSizesKeepTheShape)
{
    using L = MainWindow::Limits;
    const struct { juce::Rectangle<int> work; juce::BorderSize<int> frame; L limits; } screens[] = {
        { { 0, 0, 3840, 2160 }, {}, { 1152, 765, 2560, 1700 } },
        { { 0, 0, 1920, 1200 }, {}, { 1152, 765, 1920, 1200 } },
        { { 0, 30, 1920, 1050 }, { 19, 1, 4, 1 }, { 1152, 765, 1918, 1027 } },
        { { 0, 0, 1024, 700 }, {}, { 1024, 700, 1024, 700 } },
    };
    for (const auto& c : screens)
        EXPECT_EQ (MainWindow::limitsFor (c.work, c.frame), c.limits) << c.work.toString();

    const L screen { 1152, 765, 1920, 1200 };
    const struct { int w, h; juce::Point<int> size; } sizes[] = {
        { 1440, 956, { 1440, 956 } }, { 800, 500, { 1152, 765 } }, { 1600, 800, { 1205, 800 } },
        { 2800, 1900, { 1808, 1200 } }, { 1300, 1100, { 1300, 863 } }, { 1920, 1061, { 1598, 1061 } },
    };
    for (const auto& c : sizes)
    {
        const auto size = MainWindow::fittedSize (c.w, c.h, screen);
        EXPECT_EQ (size, c.size) << c.w << " x " << c.h;
        EXPECT_TRUE (MainWindow::keepsShape (size.x, size.y)) << c.w << " x " << c.h;
        // Shrinking keeps the shape: never larger than asked, unless below the minimum.
        if (c.w >= screen.minWidth && c.h >= screen.minHeight)
        {
            EXPECT_TRUE (size.x <= c.w && size.y <= c.h) << c.w << " x " << c.h;
        }
    }
    EXPECT_FALSE (MainWindow::keepsShape (1920, 1061));
    EXPECT_FALSE (MainWindow::keepsShape (1600, 800));
}

TEST (PlayerPage, TheOpenButtonScalesWithThePage)
{
    const struct { int w; juce::Rectangle<float> button; juce::Rectangle<int> repaint; } cases[] = {
        { 1440, { 642.0f, 517.0f, 156.0f, 34.0f }, { 638, 513, 164, 42 } },
        { 2160, { 963.0f, 775.5f, 234.0f, 51.0f }, { 959, 772, 242, 59 } },
    };
    for (const auto& c : cases)
    {
        const auto m = PageGeometry::forPage (c.w);
        EXPECT_EQ (m.openButton(), c.button) << c.w;
        EXPECT_EQ (m.openRepaintArea(), c.repaint) << c.w;
        // Half-open: the left and top edges belong to the button, the right and bottom ones not.
        EXPECT_TRUE (m.isOnOpen (c.button.getTopLeft()));
        EXPECT_FALSE (m.isOnOpen (c.button.getBottomRight()));
        EXPECT_FALSE (m.isOnOpen ({ c.button.getRight(), c.button.getCentreY() }));
    }
}

// Room 0's plate is read, decoded and scaled to the page on the page's own thread: the page paints
// without it until it comes, and after a resize stretches the one it has until the new one comes.
TEST (PlayerPage, RoomZerosPlateIsMadeOffTheMessageThread)
{
    const auto before = lumerand::ui::picturefile::decodeCounts();
    auto page = quietPage();
    const auto colours = [&page]
    {
        const auto s = page->createComponentSnapshot (page->getLocalBounds());
        std::set<juce::uint32> seen;
        for (int y = s.getHeight() / 8; y < s.getHeight() * 3 / 4; y += 9)
            for (int x = 40; x < s.getWidth() - 40; x += 9)
                seen.insert (s.getPixelAt (x, y).getARGB());
        return (int) seen.size();
    };
    page->setSize (1440, 956);
    EXPECT_TRUE (pumpMessages (kPatience, [&] { return colours() > 200; })) << "no room picture";
    page->setSize (1152, 765);
    EXPECT_GT (colours(), 200) << "the page dropped its picture while the new size's was made";
    pumpMessages (std::chrono::milliseconds (300));
    EXPECT_GT (colours(), 200);
    const auto after = lumerand::ui::picturefile::decodeCounts();
    EXPECT_EQ (after.onMessageThread, before.onMessageThread);
    EXPECT_GT (after.elsewhere, before.elsewhere);
}

TEST (PlayerPage, DrawsItsEmptyPageAndTheDropOutlineOverEverything)
{
    auto page = quietPage();
    page->setSize (1440, 956);
    const juce::Rectangle<int> headline { 370, 438, 700, 32 }, openKey { 672, 513, 96, 43 }, edge { 10, 400, 5, 100 };

    const auto empty = page->createComponentSnapshot (page->getLocalBounds());
    EXPECT_GT (brightestIn (empty, headline), 0.75f) << "the headline is not lit";
    EXPECT_GT (brightestIn (empty, openKey), 0.5f) << "the OPEN key is missing";

    // The outline comes with the drag and goes with it, on the empty page and over an editor.
    TempFolder folder ("outline");
    writeAudio (folder["one.wav"], Kind::wav, 48000, 1, 16, 4800);
    for (const bool withEditor : { false, true })
    {
        if (withEditor)
        {
            page->loadFiles ({ folder.dir }, "outline", false);
            ASSERT_TRUE (loadSettled (*page));
        }
        ASSERT_EQ (page->getEditor() != nullptr, withEditor);
        const auto before = page->createComponentSnapshot (page->getLocalBounds());
        EXPECT_TRUE (page->isInterestedInFileDrag ({ folder.dir.getFullPathName() }));
        page->fileDragEnter ({ folder.dir.getFullPathName() }, 5, 5);
        const auto during = page->createComponentSnapshot (page->getLocalBounds());
        EXPECT_GT (brightestIn (during, edge), brightestIn (before, edge) + 0.3f) << "editor shown: " << withEditor;
        page->fileDragExit ({ folder.dir.getFullPathName() });
        const auto after = page->createComponentSnapshot (page->getLocalBounds());
        EXPECT_NEAR (brightestIn (after, edge), brightestIn (before, edge), 0.02f) << "editor shown: " << withEditor;
    }

    // With an editor shown the page paints only its ground.
    juce::Image ground (juce::Image::ARGB, 1440, 956, true);
    {
        juce::Graphics g (ground);
        page->paint (g);
    }
    for (const auto& p : { juce::Point<int> (700, 450), juce::Point<int> (700, 530), juce::Point<int> (20, 20) })
        EXPECT_EQ (ground.getPixelAt (p.x, p.y), lumerand::theme::groundLow) << p.toString();
    settle();
}

TEST (PlayerPage, DropsKeepWhatThePageCanOpen)
{
    TempFolder folder ("drops");
    writeAudio (folder["b.wav"], Kind::wav, 48000, 1, 16, 4800);
    writeAudio (folder["A.WAV"], Kind::wav, 48000, 1, 16, 4800);
    folder["notes.txt"].replaceWithText ("not audio");
    const auto dir = folder.dir.getFullPathName(), notes = folder["notes.txt"].getFullPathName();
    const struct { juce::StringArray dropped; bool interested; size_t stems; } cases[] = {
        { { dir, notes }, true, 2 },                        // the folder as if dropped alone
        { { folder["b.wav"].getFullPathName() }, true, 1 }, // one file, one stem
        { { notes, "relative.wav" }, false, 0 },            // nothing the page can open
    };
    for (const auto& c : cases)
    {
        auto page = quietPage();
        page->setSize (1440, 956);
        EXPECT_EQ (page->isInterestedInFileDrag (c.dropped), c.interested) << c.dropped.joinIntoString (",");
        page->fileDragEnter (c.dropped, 0, 0);
        page->filesDropped (c.dropped, 0, 0);
        ASSERT_TRUE (loadSettled (*page));
        EXPECT_FALSE (page->isDragOver());
        EXPECT_EQ (page->getSession().stems.size(), c.stems) << c.dropped.joinIntoString (",");
        settle();
    }
}

TEST (PlayerPage, SkippedStemsAreShownAfterALoad)
{
    TempFolder folder ("skipped");
    writeAudio (folder["A.wav"], Kind::wav, 48000, 1, 16, 4800);
    writeAudio (folder["Surround.wav"], Kind::wav, 48000, 6, 16, 4800);
    folder["broken.wav"].replaceWithText ("RIFF but nothing more");
    auto page = quietPage();
    page->setSize (1440, 956);
    page->loadFiles ({ folder.dir }, "skipped", false);
    ASSERT_TRUE (loadSettled (*page));
    EXPECT_EQ (page->getSession().stems.size(), 2u);
    ASSERT_FALSE (page->getLoadWarnings().isEmpty());
    auto* box = shownBox();
    ASSERT_NE (box, nullptr) << "the skipped stem was not shown";
    EXPECT_EQ (box->getName(), "Some stems were left out");
    // The stem that plays with its first two channels is named apart from the one left out.
    EXPECT_EQ (page->getLeftOut().size(), 1);
    EXPECT_TRUE (page->getLeftOut()[0].startsWith ("broken.wav")) << page->getLeftOut()[0];
    EXPECT_EQ (page->getChanged(), juce::StringArray ("Surround.wav: 6 channels, using the first two"));
    EXPECT_EQ (messageOf (box), "Left out:\n" + page->getLeftOut()[0]
                                      + "\n\nLoaded with a change:\nSurround.wav: 6 channels, using the first two");
    EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::NoIcon);
    EXPECT_NE (dynamic_cast<AlertLook*> (&box->getLookAndFeel()), nullptr) << "the box is in the framework's default look";
    dismiss (box);

    // Only a changed stem: nothing was left out, and the box does not say so.
    TempFolder wide ("wide");
    writeAudio (wide["Surround.wav"], Kind::wav, 48000, 6, 16, 4800);
    page->loadFiles ({ wide.dir }, "wide", false);
    ASSERT_TRUE (loadSettled (*page));
    box = shownBox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Some stems were loaded with a change");
    EXPECT_TRUE (page->getLeftOut().isEmpty());
    dismiss (box);

    // A folder of nothing but broken files says so and keeps the song that was open.
    folder["A.wav"].deleteFile();
    folder["Surround.wav"].deleteFile();
    page->loadFiles ({ folder.dir }, "broken", false);
    ASSERT_TRUE (loadSettled (*page));
    box = shownBox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Could not open stems");
    EXPECT_EQ (page->getSession().stems.size(), 1u);
    EXPECT_NE (page->getEditor(), nullptr);
    dismiss (box);
}

TEST (PlayerPage, TheKeysOfThePage)
{
    ASSERT_TRUE (demoNamed);
    auto page = quietPage();
    page->setSize (1440, 956);
    const auto ctrl = [] (char c) { return juce::KeyPress (c, juce::ModifierKeys::commandModifier, 0); };

    // Space without a song is used and changes nothing; with a modifier it is not the page's.
    EXPECT_TRUE (page->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_FALSE (page->getSession().playing.load());
    EXPECT_FALSE (page->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (page->keyPressed (ctrl ('x')));

    // Ctrl-D on an empty page opens the demo song at once.
    EXPECT_TRUE (page->keyPressed (ctrl ('d')));
    EXPECT_TRUE (page->isOpeningDemo());
    EXPECT_EQ (page->getMessageBox(), nullptr);

    // With other stems it asks first; Cancel keeps them, "Open the demo" opens it.
    TempFolder folder ("keys");
    writeAudio (folder["one.wav"], Kind::wav, 48000, 1, 16, 4800);
    page->loadFiles ({ folder.dir }, "keys", false);
    ASSERT_TRUE (loadSettled (*page));
    dismiss (dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()));
    for (const int answer : { 0, 1 })
    {
        EXPECT_TRUE (page->keyPressed (ctrl ('D')));
        EXPECT_FALSE (page->isOpeningDemo());
        auto* box = page->getMessageBox();
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getName(), "Open the demo song?");
        EXPECT_EQ (box->getNumButtons(), 2);
        box->exitModalState (answer);
        pumpMessages (std::chrono::milliseconds (20));
        EXPECT_EQ (page->isOpeningDemo(), answer == 1) << answer;
    }
    ASSERT_TRUE (pumpMessages (kPatience, [&] { return page->getSession().demoSession; }));

    // Ctrl-D with the demo song loaded opens it again without asking.
    EXPECT_TRUE (page->keyPressed (ctrl ('d')));
    EXPECT_TRUE (page->isOpeningDemo());
    EXPECT_EQ (page->getMessageBox(), nullptr);
    settle();
}

TEST (PlayerPage, SilentPlaybackIsExplainedInsteadOfPretended)
{
    TempFolder folder ("silent");
    writeAudio (folder["one.wav"], Kind::wav, 48000, 1, 16, 4800);

    // The device now runs at another rate than the stems were loaded at: the page says so once
    // per change and offers to open them again, which makes them play.
    {
        auto page = quietPage();
        page->setSize (1440, 956);
        page->loadFiles ({ folder.dir }, "silent", false);
        ASSERT_TRUE (loadSettled (*page));
        ASSERT_EQ (page->getSession().stems.size(), 1u);
        page->getSession().prepare (96000.0, 512);
        ASSERT_TRUE (page->getSession().playbackProblem().isNotEmpty());
        page->checkPlayback();
        auto* box = shownBox();
        ASSERT_NE (box, nullptr) << "the silence was not explained";
        EXPECT_EQ (box->getName(), "The stems are silent");
        EXPECT_EQ (messageOf (box), page->getSession().playbackProblem());
        dismiss (box, 0);
        page->checkPlayback();
        EXPECT_EQ (page->getMessageBox(), nullptr) << "the same problem was shown twice";
        page->getStrip().togglePlay();
        EXPECT_FALSE (page->getSession().playing.load()) << "PLAY lit while nothing can sound";
        box = shownBox();
        ASSERT_NE (box, nullptr) << "PLAY did not say why it stays dark";
        dismiss (box, 1);
        ASSERT_TRUE (pumpMessages (kPatience, [&] { return page->getSession().playbackProblem().isEmpty(); }));
        EXPECT_EQ (page->getSession().stems.size(), 1u);
        page->getStrip().togglePlay();
        EXPECT_TRUE (page->getSession().playing.load());
        settle();
    }

    // No device at all (no JACK server of that name, and ALSA lists none on the test machines):
    // PLAY stays dark and says so the first time only.
    const juce::String server = std::getenv ("JACK_DEFAULT_SERVER") != nullptr ? std::getenv ("JACK_DEFAULT_SERVER") : "";
    setenv ("JACK_DEFAULT_SERVER", "lumerand-no-such-server", 1);
    auto page = std::make_unique<PlayerComponent> (true, passThroughFactory());
    if (server.isNotEmpty())
        setenv ("JACK_DEFAULT_SERVER", server.toRawUTF8(), 1);
    else
        unsetenv ("JACK_DEFAULT_SERVER");
    if (page->getDeviceManager().getCurrentAudioDevice() != nullptr)
        GTEST_SKIP() << "this machine has an audio device besides JACK";
    page->setSize (1440, 956);
    page->loadFiles ({ folder.dir }, "no device", false);
    ASSERT_TRUE (loadSettled (*page));
    ASSERT_EQ (page->getSession().stems.size(), 1u);
    page->getStrip().togglePlay();
    EXPECT_FALSE (page->getSession().playing.load());
    auto* box = shownBox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "No audio device");
    dismiss (box);
    page->getStrip().togglePlay();
    EXPECT_FALSE (page->getSession().playing.load());
    EXPECT_EQ (page->getMessageBox(), nullptr) << "said twice";
    settle();
}

// EXPORT MIX judges the chosen name as well as the file it writes: a pipe chosen as "p" (or a
// device) is refused with the reason, and no "p.wav" appears beside it.
TEST (PlayerPage, ExportRefusesAPipeOrADeviceChosenWithoutWav)
{
    TempFolder stems ("export-bare");
    writeAudio (stems["A.wav"], Kind::wav, 48000, 1, 16, 4800);
    TempFolder out ("export-bare-out");
    ASSERT_EQ (::mkfifo (out["p"].getFullPathName().toRawUTF8(), 0600), 0);
    auto page = quietPage();
    page->setSize (1440, 956);
    page->loadFiles ({ stems.dir }, "bare", false);
    ASSERT_TRUE (loadSettled (*page));
    ASSERT_EQ (page->getSession().stems.size(), 1u);
    dismiss (shownModal<juce::AlertWindow> (std::chrono::milliseconds (200)));
    for (const auto& [chosen, kind] : { std::pair { out["p"], "a named pipe" }, std::pair { juce::File ("/dev/null"), "a device" } })
    {
        SCOPED_TRACE (chosen.getFullPathName());
        page->exportAsChosen (chosen);
        auto* box = shownBox();
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getName(), "Export failed");
        EXPECT_EQ (messageOf (box), chosen.getFullPathName() + ": " + kind + "; a mix is written only to a regular file or a new name");
        dismiss (box);
        EXPECT_FALSE (chosen.withFileExtension ("wav").exists());
    }
    EXPECT_EQ (out.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}
