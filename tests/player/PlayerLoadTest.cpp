// A load reads its files on a thread of its own: the window keeps drawing and the strip shows how
// far the load got, the open song stays until the new one is adopted, and a load started
// meanwhile stops the first and ends with its own song.
#include "PlayerTestSupport.h"
#include "StemTestSupport.h"

#include "player/PlayerComponent.h"

#include <gtest/gtest.h>

#include <set>

using namespace lumerand::player;
using namespace lumerand::test;

namespace
{
/** A corner of the window that asks for a paint every frame and counts the paints it got: the
    frames the window drew. */
class FrameCounter final : public juce::Component, private juce::Timer
{
public:
    FrameCounter()
    {
        setInterceptsMouseClicks (false, false);
        startTimerHz (60);
    }
    int frames() const noexcept { return painted; }
    void paint (juce::Graphics& g) override
    {
        ++painted;
        g.fillAll (juce::Colours::black.withAlpha ((float) (painted % 2)));
    }

private:
    void timerCallback() override { repaint(); }
    int painted = 0;
};

/** Stereo stems of 40 s at 44.1 kHz, which a load at 48 kHz converts. */
struct LongSong
{
    static constexpr int kStems = 6, kSeconds = 40;
    TempFolder folder { "long-load" };
    LongSong()
    {
        for (int i = 0; i < kStems; ++i)
            writeAudio (folder["Stem " + juce::String (i + 1) + ".wav"], Kind::wav, 44100, 2, 16, kSeconds * 44100);
    }
};

/** The page in a window of its own, with one short song open. */
struct PageOnScreen
{
    PageOnScreen()
    {
        page.setSize (1440, 956);
        page.addAndMakeVisible (counter);
        // On the strip, where no editor comes over it.
        counter.setBounds (0, 948, 8, 8);
        page.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        page.setVisible (true);
        writeAudio (shortSong["Short.wav"], Kind::wav, 48000, 1, 16, 4800);
        page.loadFiles ({ shortSong.dir }, "short", false);
        // One worker with the caller: the long song takes seconds on any machine.
        page.getSession().workThreads = 1;
    }
    ~PageOnScreen() { page.removeFromDesktop(); }

    PlayerComponent page { false, passThroughFactory() };
    FrameCounter counter;
    TempFolder shortSong { "short-song" };
};
} // namespace

/** What a test saw while a load ran. */
struct Watched
{
    int frames = 0;                 ///< painted while the load ran
    std::set<int> fractions;        ///< the load's progress, in hundredths
    juce::StringArray lines;        ///< the strip's lines under the title
    bool oldSongKept = true;        ///< the open song and its editor stayed until the end
};

/** Runs the message loop until the page's load ends, watching it. */
Watched watchLoad (PageOnScreen& screen, const StemSession::Stem* oldStem, const juce::Component* oldEditor)
{
    auto& page = screen.page;
    Watched seen;
    const int framesBefore = screen.counter.frames();
    // Two busy cores take minutes over this load.
    pumpMessages (5 * kPatience, [&]
    {
        const auto* running = page.getLoad();
        if (running == nullptr)
            return true;
        seen.frames = screen.counter.frames() - framesBefore;
        seen.fractions.insert ((int) (running->fractionDone() * 100.0f));
        seen.lines.addIfNotAlreadyThere (page.getStrip().loadingText());
        const auto& stems = page.getSession().stems;
        seen.oldSongKept = seen.oldSongKept && stems.size() == 1 && stems[0].get() == oldStem && page.getEditor() == oldEditor;
        return false;
    });
    return seen;
}

TEST (PlayerLoad, TheWindowDrawsAndShowsProgressWhileALongLoadRuns)
{
    static const LongSong song;
    PageOnScreen screen;
    auto& page = screen.page;
    ASSERT_TRUE (loadSettled (page));
    ASSERT_EQ (page.getSession().stems.size(), 1u);

    page.loadFiles ({ song.folder.dir }, "long", false);
    ASSERT_TRUE (page.isLoading());
    const auto seen = watchLoad (screen, page.getSession().stems[0].get(), page.getEditor());
    ASSERT_FALSE (page.isLoading()) << "the load did not end";

    // A frozen window would have drawn no frame until the end.
    EXPECT_GE (seen.frames, 10) << "the window stopped drawing during the load";
    EXPECT_GE (seen.fractions.size(), 5u) << "the progress did not move";
    EXPECT_TRUE (seen.lines.contains ("READING 0 OF 6 FILES") || seen.lines.contains ("OPENING THE STEMS"))
        << seen.lines.joinIntoString (" | ");
    EXPECT_TRUE (seen.lines.contains ("READING 5 OF 6 FILES") || seen.lines.contains ("READING 4 OF 6 FILES"))
        << seen.lines.joinIntoString (" | ");
    EXPECT_TRUE (seen.oldSongKept) << "the open song went before the new one was read";

    // Then the new song, and the strip's line is its own again.
    EXPECT_EQ (page.getSession().stems.size(), (size_t) LongSong::kStems) << page.getLoadError();
    EXPECT_FALSE (page.getStrip().isShowingLoad());
    EXPECT_EQ (page.getSession().length, LongSong::kSeconds * 48000);
}

TEST (PlayerLoad, ALoadStartedDuringAnotherStopsItAndEndsWithItsOwnSong)
{
    static const LongSong song;
    PageOnScreen screen;
    auto& page = screen.page;
    ASSERT_TRUE (loadSettled (page));
    TempFolder second ("second-song");
    writeAudio (second["Second A.wav"], Kind::wav, 48000, 2, 16, 9600);
    writeAudio (second["Second B.wav"], Kind::wav, 48000, 2, 16, 9600);

    // The second OPEN comes once the first load is under way.
    page.loadFiles ({ song.folder.dir }, "long", false);
    ASSERT_TRUE (pumpMessages (kPatience, [&] { return page.getLoad() != nullptr && page.getLoad()->fractionDone() > 0.0f; }));
    page.loadFiles ({ second.dir }, "second", false);
    ASSERT_TRUE (loadSettled (page));
    ASSERT_EQ (page.getSession().stems.size(), 2u) << page.getLoadError();
    EXPECT_EQ (page.getSession().stems[0]->name, "Second A");
    EXPECT_EQ (page.getSession().length, 9600);

    // The first load's song never comes after it.
    pumpMessages (std::chrono::milliseconds (500));
    EXPECT_EQ (page.getSession().stems.size(), 2u);
    EXPECT_TRUE (page.getLoadError().isEmpty()) << page.getLoadError();
}

TEST (PlayerLoad, APageClosedDuringALoadStopsItsThread)
{
    static const LongSong song;
    auto page = std::make_unique<PlayerComponent> (false, passThroughFactory());
    page->getSession().workThreads = 1;
    page->loadFiles ({ song.folder.dir }, "long", false);
    ASSERT_TRUE (pumpMessages (kPatience, [&] { return page->getLoad()->fractionDone() > 0.0f; }));
    // The page's end joins the load's thread, which stops within a piece of work; a load that
    // read on would keep this test for seconds (see bench/player_load for the figures).
    page.reset();
    pumpMessages (std::chrono::milliseconds (100)); // the thread's last message finds no page
    SUCCEED();
}
