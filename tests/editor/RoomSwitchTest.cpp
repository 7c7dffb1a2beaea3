// Room switches in a real window: the switch comes back to the message thread at once and no
// picture is decoded there; the view shows the dark fill, never the old room under the new
// room's name; of switches made while rooms load only the newest is shown; and a window closed
// while a (slow, hostile) room loads goes at once, and a window opened after it works.

#include "tests/editor/EditorTestSupport.h"
#include "tests/stageview/PictureBombs.h"

#include "ui/editor/EditorLayout.h"
#include "ui/stage/PictureFile.h"


using namespace lumerand;
using lumerand::test::EditorTest;
using lumerand::test::HostFrame;
namespace layout = lumerand::ui::editor;
namespace picturefile = lumerand::ui::picturefile;
using Painted = ui::StageView::PaintedFrame;

namespace
{
class RoomSwitchTest : public EditorTest
{
protected:
    void TearDown() override
    {
        frame.removeFromDesktop();
        frame.removeAllChildren();
        EditorTest::TearDown();
    }

    LumerandAudioProcessorEditor& show (LumerandAudioProcessor& p)
    {
        auto& e = openEditor (p);
        frame.afterPaint = [this] { notePaint(); };
        frame.addAndMakeVisible (e);
        frame.setSize (layout::firstWidth, layout::firstHeight);
        if (! frame.isOnDesktop())
        {
            frame.addToDesktop (juce::ComponentPeer::windowIsTemporary);
            frame.setTopLeftPosition (0, 0);
            frame.setVisible (true);
        }
        return e;
    }

    void notePaint()
    {
        if (editor == nullptr)
            return;
        const auto& e = *editor;
        const auto& p = e.view.lastPainted();
        if (p.count == lastSeen)
            return;
        lastSeen = p.count;
        if (p.what == Painted::picture)
        {
            if (p.identity.room != e.header.shownRoom && wrongPaint.empty())
                wrongPaint = "room " + std::to_string (p.identity.room) + " under header room " + std::to_string (e.header.shownRoom);
        }
    }

    /** The window shows `room`'s picture (or, with `installed` false, its message) under a header
        naming it. */
    bool shows (int room, bool installed = true) const
    {
        const auto& e = *editor;
        const auto& p = e.view.lastPainted();
        return ! e.roomLoads.busy() && e.header.shownRoom == room && p.identity.room == (installed ? room : -1)
               && p.what == (installed ? Painted::picture : Painted::notInstalled);
    }

    /** Switches the stage to `room` and makes the window's switch at once, as its next display
        pass would. */
    void switchTo (LumerandAudioProcessor& p, int room)
    {
        setParameter (p, "room", (float) room);
        editor->loadRoom (room);
    }

    HostFrame frame;
    std::uint64_t lastSeen = 0;
    std::string wrongPaint;
};
} // namespace

TEST_F (RoomSwitchTest, ASwitchReturnsAtOnceAndNothingIsDecodedOnTheMessageThread)
{
    const auto before = picturefile::decodeCounts();
    auto& p = addProcessor();
    auto& e = show (p);
    ASSERT_TRUE (test::pumpMessages (test::kPatience, [&] { return shows (0); }));

    for (const int room : { 2, 1, 0 })
    {
        SCOPED_TRACE (room);
        const auto decodesElsewhere = picturefile::decodeCounts().elsewhere;
        switchTo (p, room);
        // Back on the message thread with the load still to come: the view has let go of the old
        // room and shows the dark fill until the new one arrives.
        EXPECT_TRUE (e.roomLoads.busy());
        EXPECT_TRUE (e.view.picturesLoading);
        EXPECT_EQ (e.view.assets, nullptr);
        EXPECT_FALSE (e.view.pictureReady());
        ASSERT_TRUE (test::pumpMessages (test::kPatience, [&] { return shows (room); }))
            << "painted room " << e.view.lastPainted().identity.room << " under header room " << e.header.shownRoom;
        EXPECT_FALSE (e.view.picturesLoading);
        ASSERT_NE (e.assets, nullptr);
        EXPECT_EQ (e.assets->room, room);
        EXPECT_GT (picturefile::decodeCounts().elsewhere, decodesElsewhere) << "the room was not decoded anew";
    }
    EXPECT_EQ (picturefile::decodeCounts().onMessageThread, before.onMessageThread);
    EXPECT_TRUE (wrongPaint.empty()) << wrongPaint;
}

TEST_F (RoomSwitchTest, OfSwitchesMadeWhileRoomsLoadOnlyTheNewestIsShown)
{
    auto& p = addProcessor();
    auto& e = show (p);
    ASSERT_TRUE (test::pumpMessages (test::kPatience, [&] { return shows (0); }));

    // Back to back, before the message loop runs again; then with the first one under way.
    for (const bool firstUnderWay : { false, true })
    {
        SCOPED_TRACE (firstUnderWay ? "the first switch loading" : "back to back");
        const int last = firstUnderWay ? 0 : 2;
        const auto decodes = picturefile::decodeCounts().elsewhere;
        switchTo (p, 1);
        if (firstUnderWay)
            test::waitUntil ([&] { return picturefile::decodeCounts().elsewhere > decodes; }, std::chrono::seconds (5));
        switchTo (p, firstUnderWay ? 2 : 0);
        switchTo (p, last);
        ASSERT_TRUE (test::pumpMessages (test::kPatience, [&] { return shows (last); }));
        ASSERT_NE (e.assets, nullptr);
        EXPECT_EQ (e.assets->room, last);
        EXPECT_EQ (e.view.assets, e.assets);
        // Settled: no later pass brings an older request back.
        test::pumpMessages (std::chrono::milliseconds (300));
        EXPECT_TRUE (shows (last));
    }
    EXPECT_TRUE (wrongPaint.empty()) << wrongPaint;
}

// Room 2 with progressive plates of 4096 x 4096 and hundreds of empty scans each: every decode
// stops at its scan limit, so the load is bounded, but long enough to close the window during it.
TEST_F (RoomSwitchTest, AWindowClosedWhileAHostileRoomLoadsGoesAndTheNextOneWorks)
{
    const juce::File built (LUMERAND_TEST_BINARY_DIR "/stage");
    const juce::File rooms (juce::String (home()) + "/rooms");
    ASSERT_TRUE (rooms.createDirectory());
    ASSERT_TRUE (built.getChildFile ("room0").createSymbolicLink (rooms.getChildFile ("room0"), false));
    const auto slow = rooms.getChildFile ("room2");
    ASSERT_TRUE (built.getChildFile ("room2").copyDirectoryTo (slow));
    constexpr int kSide = 4096;
    const auto bomb = test::bombs::jpegScanBomb (kSide, kSide, 400);
    const auto cameras = juce::JSON::parse (slow.getChildFile ("cameras.json"));
    for (const char* view : { "stage", "plan" })
        for (auto& resolution : *cameras["cameras"][view]["resolutions"].getArray())
        {
            auto* entry = resolution.getDynamicObject();
            entry->setProperty ("w", kSide);
            entry->setProperty ("h", kSide);
            const auto plate = slow.getChildFile (resolution["plate"].toString() + ".jpg");
            ASSERT_TRUE (plate.replaceWithData (bomb.data(), bomb.size()));
        }
    ASSERT_TRUE (slow.getChildFile ("cameras.json").replaceWithText (juce::JSON::toString (cameras)));
    variables.set ("LUMERAND_STAGE_ASSETS", rooms.getFullPathName().toStdString());
    const auto before = picturefile::decodeCounts();

    auto& p = addProcessor();
    show (p);
    ASSERT_TRUE (test::pumpMessages (test::kPatience, [&] { return shows (0); }));
    for (const bool underWay : { true, false })
    {
        SCOPED_TRACE (underWay ? "closed while decoding" : "closed at once");
        const auto decodes = picturefile::decodeCounts().elsewhere;
        switchTo (p, 2);
        if (underWay)
            test::waitUntil ([&] { return picturefile::decodeCounts().elsewhere > decodes; }, std::chrono::seconds (5));
        // The host closes the window: the load is stopped and joined, and nothing of the closed
        // window is touched afterwards.
        frame.removeAllChildren();
        editor.reset();
        test::pumpMessages (std::chrono::milliseconds (200));
        setParameter (p, "room", 0.0f);
        show (p);
        ASSERT_TRUE (test::pumpMessages (test::kPatience, [&] { return shows (0); }));
    }
    // Left to load to its end, the room's plates are refused at their scan limit: not installed.
    switchTo (p, 2);
    ASSERT_TRUE (test::pumpMessages (test::kPatience, [&] { return shows (2, false); }));
    EXPECT_EQ (picturefile::decodeCounts().onMessageThread, before.onMessageThread);
    EXPECT_TRUE (wrongPaint.empty()) << wrongPaint;
}
