// The stage window on the display, switched between rooms, cameras and window sizes at random:
// whenever it settles, the picture it painted is the one its header names, and no paint seen on
// the way showed a picture of another room, camera or size. Run by hand with
// `stress-ng --cpu 16 --io 4 --vm 4 --vm-bytes 512M` beside it for the loaded case.

#include "tests/editor/EditorTestSupport.h"

#include "dsp/RoomModels.h"
#include "ui/editor/EditorLayout.h"

#include <random>

using namespace lumerand;
using lumerand::test::EditorTest;
using lumerand::test::HostFrame;
namespace layout = lumerand::ui::editor;
using Painted = ui::StageView::PaintedFrame;

namespace
{
std::string describe (const Painted& p)
{
    const char* whats[] = { "nothing", "blank", "picture", "not installed" };
    return std::string (whats[(int) p.what]) + " room " + std::to_string (p.identity.room) + " "
           + (p.identity.kind == ui::StageViewKind::plan ? "plan " : "stage ") + std::to_string (p.identity.width) + "x"
           + std::to_string (p.identity.height) + " scale " + std::to_string (p.identity.scale);
}

class StagePictureStressTest : public EditorTest
{
protected:
    void TearDown() override
    {
        frame.removeFromDesktop();
        frame.removeAllChildren();
        EditorTest::TearDown();
    }

    /** Notes the first paint whose picture is not the header's room and camera at the view's
        size: between switches too, the window shows the right picture or the dark fill. */
    void notePaint()
    {
        const auto& e = *editor;
        const auto& p = e.view.lastPainted();
        if (p.count == lastSeen || ! wrongPaint.empty())
            return;
        lastSeen = p.count;
        if (p.what == Painted::picture
            && (p.identity.room != e.header.shownRoom || (int) p.identity.kind != e.header.shownView
                || p.identity.width != e.view.getWidth() || p.identity.height != e.view.getHeight()))
            wrongPaint = describe (p) + " under header room " + std::to_string (e.header.shownRoom)
                         + (e.header.shownView == (int) ui::StageViewKind::plan ? " plan" : " stage") + ", view "
                         + std::to_string (e.view.getWidth()) + "x" + std::to_string (e.view.getHeight());
    }

    /** Dispatches messages until the window has run `n` more display passes of its own. */
    bool waitPasses (int n)
    {
        auto seen = editor->lastRefresh;
        int passes = 0;
        return test::pumpMessages (std::chrono::seconds (10), [&] {
            if (editor->lastRefresh != seen)
            {
                seen = editor->lastRefresh;
                ++passes;
            }
            return passes >= n;
        });
    }

    /** Whether the header shows `room` and the last paint showed the picture of the header's
        state at the view's size and scale. (A state left and taken again before any paint needs
        no new one: the screen still shows it.) */
    bool matchesHeader (int room) const
    {
        const auto& e = *editor;
        const auto& p = e.view.lastPainted();
        return e.header.shownRoom == room && p.what == Painted::picture && p.identity.room == e.header.shownRoom
               && (int) p.identity.kind == e.header.shownView && p.identity.width == e.view.getWidth()
               && p.identity.height == e.view.getHeight() && p.identity.scale == e.view.scale && p.identity.assets != nullptr;
    }

    HostFrame frame;
    std::uint64_t lastSeen = 0;
    std::string wrongPaint;
};
} // namespace

TEST_F (StagePictureStressTest, ThePaintedPictureFollowsRoomViewAndSizeSwitchedAtRandom)
{
    auto& p = addProcessor();
    auto& e = openEditor (p);
    frame.afterPaint = [this] { notePaint(); };
    frame.addAndMakeVisible (e);
    frame.setSize (layout::firstWidth, layout::firstHeight);
    frame.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    frame.setTopLeftPosition (0, 0);
    frame.setVisible (true);
    ASSERT_TRUE (test::pumpMessages (std::chrono::seconds (60), [&] { return matchesHeader (0); }))
        << describe (e.view.lastPainted());

    std::mt19937 random (20261217u);
    const int widths[] { 1152, 1280, 1440, 1600, 1856 };
    constexpr int kRooms = (int) std::size (dsp::rooms::kNames);
    int settles = 0, room = 0;
    for (int i = 0; i < 200; ++i)
    {
        switch (random() % 3)
        {
            case 0:
                room = (int) (random() % kRooms);
                setParameter (p, "room", (float) room);
                break;
            case 1:
            {
                const auto kind = e.view.viewKind == ui::StageViewKind::stage ? ui::StageViewKind::plan : ui::StageViewKind::stage;
                e.view.setView (kind);
                e.header.refresh();
                break;
            }
            default:
            {
                const int w = widths[random() % std::size (widths)];
                frame.setSize (w, juce::roundToInt (w / layout::aspectRatio));
                break;
            }
        }
        // Sometimes the next switch comes before the window's next display pass, sometimes after.
        if (random() % 2 == 0)
        {
            ASSERT_TRUE (waitPasses (1));
        }
        // Every few switches the window settles: then its last paint is the header's state.
        if (random() % 3 == 0 || i == 199)
        {
            ++settles;
            EXPECT_TRUE (test::pumpMessages (std::chrono::seconds (60), [&] { return matchesHeader (room); }))
                << "switch " << i << ": painted " << describe (e.view.lastPainted()) << " under header room "
                << e.header.shownRoom << (e.header.shownView == (int) ui::StageViewKind::plan ? " plan" : " stage") << ", view "
                << e.view.getWidth() << "x" << e.view.getHeight();
            if (HasFailure())
                return;
        }
    }
    EXPECT_GT (settles, 40);
    EXPECT_TRUE (wrongPaint.empty()) << "painted " << wrongPaint;
}
