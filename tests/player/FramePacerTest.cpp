// The player's windows are refreshed at the display's rate while anything is drawn, and at a few
// frames a second once nothing has asked for a paint for a while. A paint asked for, a part of the
// window uncovered by another client's window, or another window of the process shown brings the
// display's rate back at once. On a display of its own, where no other
// test's window uncovers this one.
#include "PlayerTestSupport.h"

#include "player/FramePacer.h"
#include "player/MainWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <optional>
#include <vector>

using namespace lumerand::player;
using namespace lumerand::test;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace
{
/** The content of the window: counts its paints and notes when each display refresh came. */
class Page final : public juce::Component
{
public:
    Page() : refresh (this, [this] { frames.push_back (juce::Time::getMillisecondCounterHiRes()); }) {}

    int paints = 0;
    std::vector<double> frames;
    /** Asks for a paint at every display refresh, as an animation does. */
    bool animating = false;

    void paint (juce::Graphics& g) override
    {
        ++paints;
        g.fillAll (juce::Colours::darkslategrey);
        if (animating)
            repaint();
    }

    /** Gaps between display refreshes noted from now on, once `count` of them have come. */
    std::vector<double> nextGaps (size_t count)
    {
        frames.clear();
        std::vector<double> gaps;
        pumpMessages (kPatience, [&] { return frames.size() > count; });
        for (size_t i = 1; i < frames.size(); ++i)
            gaps.push_back (frames[i] - frames[i - 1]);
        return gaps;
    }

private:
    juce::VBlankAttachment refresh;
};

/** The visible windows of another program, by their class (`xdotool`). */
juce::StringArray windowsOfClass (const juce::String& name)
{
    juce::ChildProcess search;
    if (! search.start (juce::StringArray { "xdotool", "search", "--onlyvisible", "--class", name }))
        return {};
    return juce::StringArray::fromTokens (search.readAllProcessOutput(), false);
}

/** Another program's window over part of the screen, shown and closed on request, as a window
    moved across ours is. */
class Cover
{
public:
    explicit Cover (juce::Rectangle<int> area) : area (area) {}
    ~Cover() { hide(); }

    bool show()
    {
        const auto geometry = juce::String (area.getWidth()) + "x" + juce::String (area.getHeight()) + "+"
                            + juce::String (area.getX()) + "+" + juce::String (area.getY());
        return program.start (juce::StringArray { "xmessage", "-geometry", geometry, "cover" }, 0)
            && waitUntil ([] { return ! windowsOfClass ("Xmessage").isEmpty(); }, kPatience, milliseconds (20));
    }
    bool hide()
    {
        if (program.isRunning())
            program.kill();
        return waitUntil ([] { return windowsOfClass ("Xmessage").isEmpty(); }, kPatience, milliseconds (20));
    }

private:
    juce::Rectangle<int> area;
    juce::ChildProcess program;
};

class Pacing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
            ownRates.push_back (display.verticalFrequencyHz);
        auto owned = std::make_unique<Page>();
        page = owned.get();
        window = std::make_unique<MainWindow>();
        window->present (std::move (owned));
        ASSERT_TRUE (pumpMessages (kPatience, [this] { return page->paints > 0; })) << "the window never showed";
    }
    void TearDown() override
    {
        window.reset();
        pumpMessages (milliseconds (50));
    }

    const FramePacer& pacer() const { return window->getFramePacer(); }
    bool restsInTime() { return pumpMessages (kPatience, [this] { return pacer().isResting(); }); }

    /** The period the windows' own timers keep at rest. */
    static double restingPeriodMs() { return 1000.0 / FramePacer::kRestingHz; }

    std::vector<std::optional<double>> ownRates;
    std::unique_ptr<MainWindow> window;
    Page* page = nullptr;
};
} // namespace

TEST_F (Pacing, RestsWhenNothingDrawsAndWakesAtOnceForAPaint)
{
    ASSERT_TRUE (restsInTime()) << "the window kept the display's rate with nothing to draw";
    // A refresh the busy message thread runs late leaves the gap after it short, so the rate is
    // read from the gaps together: at the display's rate they would be a sixth as long.
    const auto resting = page->nextGaps (4);
    EXPECT_GE (std::accumulate (resting.begin(), resting.end(), 0.0) / (double) resting.size(), 0.8 * restingPeriodMs())
        << "the framework's timer did not take the resting rate";

    const int before = page->paints;
    page->animating = true;
    page->repaint();
    EXPECT_FALSE (pacer().isResting()) << "a paint asked for did not wake the pacer";
    ASSERT_TRUE (pumpMessages (kPatience, [&] { return page->paints > before; }));
    // Under load a refresh may come late, never early: one gap well under the resting period
    // shows the display's rate is back.
    ASSERT_TRUE (pumpMessages (kPatience, [&]
    {
        const auto gaps = page->nextGaps (2);
        return std::any_of (gaps.begin(), gaps.end(), [&] (double gap) { return gap < 0.5 * restingPeriodMs(); });
    })) << "the window's timer stayed at the resting rate while it animated";
    EXPECT_FALSE (pacer().isResting());

    page->animating = false;
    EXPECT_TRUE (restsInTime()) << "the window did not rest once the animation ended";
}

TEST_F (Pacing, AnUncoveredWindowIsDrawnAtTheDisplaysRate)
{
    Cover cover (window->getScreenBounds().reduced (100));
    ASSERT_TRUE (cover.show()) << "xmessage did not show its window";
    ASSERT_TRUE (restsInTime());
    const int before = page->paints;
    ASSERT_TRUE (cover.hide());
    EXPECT_TRUE (pumpMessages (kPatience, [&] { return ! pacer().isResting(); })) << "uncovering did not wake the pacer";
    EXPECT_TRUE (pumpMessages (kPatience, [&] { return page->paints > before; })) << "the uncovered part was never drawn";
}

TEST_F (Pacing, ANewWindowOfTheProcessWakesIt)
{
    ASSERT_TRUE (restsInTime());
    Page tip;
    tip.setBounds (window->getScreenBounds().getCentreX(), window->getScreenBounds().getCentreY(), 200, 40);
    tip.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    tip.setVisible (true);
    EXPECT_TRUE (pumpMessages (kPatience, [&] { return ! pacer().isResting() && tip.paints > 0; }));
    tip.removeFromDesktop();
}

TEST_F (Pacing, TheDisplaysHaveTheirOwnRatesBackWhenTheWindowGoes)
{
    ASSERT_TRUE (restsInTime());
    window.reset();
    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;
    ASSERT_EQ ((size_t) displays.size(), ownRates.size());
    for (int i = 0; i < displays.size(); ++i)
        EXPECT_EQ (displays.getReference (i).verticalFrequencyHz, ownRates[(size_t) i]) << "display " << i;
}
