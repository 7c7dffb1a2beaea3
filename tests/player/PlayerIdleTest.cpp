// A stopped song that nothing changes costs the player nothing it could see: the window paints no
// frame, and the stage window's refresh pass finds nothing to do.
#include "PlayerTestSupport.h"
#include "StemTestSupport.h"

#include "player/PlayerComponent.h"
#include "player/PlayerInstance.h"
#include "ui/editor/PluginEditor.h"

#include <gtest/gtest.h>

using namespace lumerand::player;
using namespace lumerand::test;

namespace
{
const bool demoNamed = (nameTheDemoSong(), setenv ("LUMERAND_STAGE_ASSETS", LUMERAND_TEST_BINARY_DIR "/stage", 1),
                        setenv ("OSTREL_NO_UPDATE_CHECK", "1", 1), true);

/** A see-through layer over the whole page: every frame the window paints, anywhere, paints it
    too, so it counts them and remembers where they were. */
class PaintCounter final : public juce::Component
{
public:
    PaintCounter()
    {
        setInterceptsMouseClicks (false, false);
        setAlwaysOnTop (true);
    }
    int paints() const noexcept { return painted; }
    juce::RectangleList<int> areas;
    void paint (juce::Graphics& g) override
    {
        ++painted;
        areas.add (g.getClipBounds());
    }

private:
    int painted = 0;
};

/** The page with the demo song in a window of its own, settled: the song stopped, the stage
    window showing its room. */
struct IdlePage
{
    IdlePage()
    {
        lumerand::ui::installStageEditor();
        page->setSize (1440, 956);
        page->addAndMakeVisible (counter);
        page->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        page->setVisible (true);
        page->openDemoSession();
    }
    ~IdlePage()
    {
        page->removeChildComponent (&counter);
        page->removeFromDesktop();
    }

    LumerandAudioProcessorEditor* stage() const { return dynamic_cast<LumerandAudioProcessorEditor*> (page->getEditor()); }

    bool settled()
    {
        if (! pumpMessages (kPatience, [&] { return ! page->isOpeningDemo() && stage() != nullptr; }))
            return false;
        counter.setBounds (page->getLocalBounds());
        const bool showing = pumpMessages (kPatience, [&] { return stage()->assets != nullptr && stage()->view.assets != nullptr; });
        // The stage members' settling, the first placement and the last fades; long enough on any
        // machine, and a frame drawn after it is a frame drawn for nothing.
        pumpMessages (std::chrono::milliseconds (4000));
        return showing;
    }

    std::unique_ptr<PlayerComponent> page = std::make_unique<PlayerComponent> (false, &makeInstance);
    PaintCounter counter;
};
} // namespace

TEST (PlayerIdle, AStoppedUnchangedSongPaintsNothing)
{
    ASSERT_TRUE (demoNamed);
    IdlePage idle;
    ASSERT_TRUE (idle.settled()) << "the demo song or its room never showed";
    ASSERT_FALSE (idle.page->getSession().playing.load());
    // The strip's play head and the load's progress poll only while they can move.
    EXPECT_FALSE (idle.page->getStrip().isTimerRunning());
    EXPECT_FALSE (idle.page->isLoading());

    const int before = idle.counter.paints();
    idle.counter.areas.clear();
    pumpMessages (std::chrono::milliseconds (3000));
    EXPECT_EQ (idle.counter.paints() - before, 0)
        << "painted " << idle.counter.areas.getBounds().toString() << " while nothing changed";

    // A change still shows at once: the counter itself asks, as any part of the page would.
    idle.page->getStrip().repaint();
    EXPECT_TRUE (pumpMessages (kPatience, [&] { return idle.counter.paints() > before; }));
}
