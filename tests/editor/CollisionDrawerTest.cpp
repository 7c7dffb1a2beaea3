// The collision drawer in a real window under Xvfb, over a stand-in for the stage window whose
// model a test writes: its geometry in the window's frame, its tooltips, the composite it paints
// from the drawer art (and keeps while nothing changes), the pairs it lends the stage view, and
// a click on a move whose track has left. (CollisionDrawerWindowTest runs it in the real window
// on real tracks.)

#include "stage/StageService.h"
#include "tests/editor/PeerInput.h"
#include "tests/editor/Screenshots.h"
#include "tests/stage/FakeTrack.h"
#include "tests/stage/StageTestSupport.h"
#include "tests/support/MessagePump.h"
#include "ui/art/ArchivoDefault.h"
#include "ui/art/Lettering.h"
#include "ui/editor/CollisionDrawer.h"
#include "ui/editor/EditorLayout.h"
#include "ui/look/Palettes.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace lumerand;
using lumerand::stage::StageModel;
using lumerand::ui::CollisionDrawer;

namespace
{
/** The stage window's stand-in around the drawer: the ground and the drawer laid out as the
    window lays it out. */
struct StageStandIn final : juce::Component
{
    // setSize comes last because it calls resized() at once, which needs the drawer built and
    // added. At the default 1440 x 900 the layout's scale is 1, so drawer units and pixels agree.
    StageStandIn (stage::StageMember& member, int width = 1440, int height = 900) : model (member), drawer (model)
    {
        // A click on the chip or on CLOSE changes the drawer's state, but its bounds belong to the
        // window, which has to lay it out again. A test that writes drawer.open itself bypasses
        // this callback and must call resized().
        drawer.onLayoutChanged = [this] { resized(); };
        addAndMakeVisible (drawer);
        setOpaque (true);
        setSize (width, height);
    }
    void resized() override { drawer.setBounds (ui::editor::layOutWindow (getWidth(), getHeight(), drawer.open).drawer); }
    void paint (juce::Graphics& g) override { g.fillAll (theme::groundLow); }
    /** A click and a pointer move at points of the drawer, through the window's peer. */
    void click (juce::Point<float> inDrawer) { lumerand::test::click (*this, inDrawer + drawer.getPosition().toFloat()); }
    void moveTo (juce::Point<float> inDrawer) { lumerand::test::movePointer (*this, inDrawer + drawer.getPosition().toFloat()); }

    // Declared before the drawer, which is constructed from it and so has to be destroyed first.
    StageModel model;
    CollisionDrawer drawer;
};

void keep (const juce::Image& image, const juce::String& name)
{
    EXPECT_TRUE (lumerand::test::writeScreenshot (image, name)) << name;
}

juce::Image shotOf (StageStandIn& stage)
{
    // Clipped because the drawer hangs over the window's edge: folded at (-8, 828, 224, 80), it
    // grows to (-16, 820, 240, 96) and is cut to (0, 820, 224, 80). Taking the snapshot also
    // paints the drawer, which is what brings drawer.composite up to date for the pixel checks.
    return stage.createComponentSnapshot (stage.drawer.getBounds().expanded (8).getIntersection (stage.getLocalBounds()), true, 1.0f);
}

class CollisionDrawerTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no window is tried without a
    // display. The look is installed before a test body builds its first drawer.
    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "the drawer's tests need a display (run under Xvfb)";
        ui::art::installDefaultLook();
    }

    void show (StageStandIn& stage)
    {
        stage.setTopLeftPosition (0, 0);
        stage.addToDesktop (0);
        stage.setVisible (true);
        lumerand::test::pumpMessages (std::chrono::milliseconds (50));
    }

    // A member of a private stage for the tests of the display alone, which write the rows.
    stage::test::PrivateSegmentName name;
    // The order of these members matters: member is made from fake and service, so it comes after
    // both and is destroyed before them.
    stage::StageService service { stage::test::privateOptions (name.name, false) };
    stage::test::FakeTrack fake;
    stage::StageMember member { fake, false, service };
};

/** A row as the analysis makes it, for tests of the display alone. */
CollisionDrawer::Row rowOf (const char* a, const char* b, float score, bool hasMove, int peakBand = 20)
{
    // The uuids are the same two in each row made here, so rows differ only in what they show. The
    // move itself keeps its defaults; a test that presses APPLY has to fill in the mover.
    CollisionDrawer::Row r;
    r.collision.a = stage::test::testUuid (1);
    r.collision.b = stage::test::testUuid (2);
    r.collision.score = score;
    r.collision.peakBand = peakBand;
    r.nameA = { a, 1 };
    r.nameB = { b, 2 };
    r.colourA = 0xffe04040u;
    r.colourB = 0xff40a0e0u;
    r.hasMove = hasMove;
    r.text = hasMove ? "Move Bass 0.35 m back and 0.80 m left: 62 % less masking." : "";
    return r;
}
} // namespace


TEST_F (CollisionDrawerTest, GeometryFollowsTheWindowFrameAndItsMarginLetsClicksThrough)
{
    StageStandIn stage (member);
    auto& drawer = stage.drawer;
    // The bounds include a 24-unit margin, so the visible chip starts at -8 + 24 = 16 from the
    // left and ends at 828 + 80 - 24 = 884, which is 16 above the window's bottom.
    EXPECT_EQ (drawer.getBounds(), juce::Rectangle<int> (-8, 900 - 72, 224, 80));
    drawer.open = true;
    stage.resized();
    // Opening keeps the left and bottom edges (664 + 244 = 908, as folded) and moves only the top
    // and the right.
    EXPECT_EQ (drawer.getBounds(), juce::Rectangle<int> (-8, 900 - 236, 1104, 244));
    EXPECT_EQ (drawer.rowRect (0), juce::Rectangle<float> (44, 74, 1016, 34));
    // Rows follow each other without a gap: 74 + 3 x 34 = 176.
    EXPECT_EQ (drawer.rowRect (3), juce::Rectangle<float> (44, 176, 1016, 34));
    // APPLY ends where the row ends (984 + 76 = 44 + 1016 = 1060) and is centred in its height: 74
    // + (34 - 24) / 2 = 79. The close button shares that right edge.
    EXPECT_EQ (drawer.applyRect (0), juce::Rectangle<float> (984, 79, 76, 24));
    EXPECT_EQ (drawer.closeRect(), juce::Rectangle<float> (1034, 37, 26, 26));

    // The 24-unit margin belongs to the stage view beneath.
    stage.setVisible (true);
    // getComponentAt skips invisible components, hence the setVisible above. The points are the
    // drawer's own, shifted into the window: (10, 100) lands at x = 2, inside the window but still
    // in the margin.
    const auto at = [&] (int x, int y) { return stage.getComponentAt (drawer.getX() + x, drawer.getY() + y); };
    EXPECT_EQ (at (10, 100), &stage);
    EXPECT_EQ (at (500, 230), &stage);
    EXPECT_EQ (at (30, 100), &drawer);

    // At 1152 wide everything scales by 0.8; while the window is still 0 wide, s = 1.
    stage.setSize (1152, 720);
    // Each length is rounded on its own before the sum: 16 s = 12.8 gives 13, 196 s = 156.8 gives
    // 157, 24 s = 19.2 gives 19. The left edge is therefore 13 - 19 = -6, and the margin is added
    // back twice, as 38, to width and height.
    EXPECT_EQ (drawer.getBounds(), juce::Rectangle<int> (-6, 720 - 13 - 157 - 19, 1152 - 269 - 39 + 38, 157 + 38));
    EXPECT_EQ (drawer.closeRect().getWidth(), 26.0f * 0.8f);
    stage.setSize (0, 0);
    drawer.setBounds (0, 0, 300, 100);
    // The panel is the drawer less both margins, 300 - 48 = 252, and the button starts 46 before
    // its right end, at 230. The open drawer above follows the same sum: 24 + 1056 - 46 = 1034.
    EXPECT_EQ (drawer.closeRect(), juce::Rectangle<float> (24 + 252 - 46, 37, 26, 26));
}

TEST_F (CollisionDrawerTest, TooltipsNameWhatIsUnderThePointer)
{
    StageStandIn stage (member);
    auto& drawer = stage.drawer;
    const auto dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
    EXPECT_EQ (drawer.tooltipAt ({ 100, 40 }), "COLLISIONS" + dash
                   + "tracks whose sound masks each other where they stand; click for who, where, and a move that clears it.");
    EXPECT_EQ (drawer.tooltipAt ({ 10, 40 }), "") << "the margin";

    drawer.open = true;
    stage.resized();
    // Bands 0, 39 and 20 should read 63 Hz, 11.4 kHz and 1.7 kHz, which covers both units. The
    // middle row has no move.
    drawer.rows = { rowOf ("Kick", "Bass", 0.9f, true, 0), rowOf ("Pad", "Keys", 0.4f, false, 39), rowOf ("Vox", "Gtr", 0.3f, true, 20) };
    const auto times = juce::String::fromUTF8 (" \xc3\x97 ");
    const auto around = [&] (const char* a, const char* b, const char* f) {
        return a + times + b + dash + "they mask each other around " + f + " where they stand; the longer the lit run, the more.";
    };
    EXPECT_EQ (drawer.tooltipAt (drawer.closeRect().getCentre()), "CLOSE" + dash + "fold the list back to its chip.");
    EXPECT_EQ (drawer.tooltipAt (drawer.applyRect (0).getCentre()), "APPLY" + dash + "make this move (one undo step on the track that moves).");
    EXPECT_EQ (drawer.tooltipAt ({ 100, drawer.rowRect (0).getCentreY() }), around ("Kick", "Bass", "63 Hz"));
    // applyRect is geometry alone and answers for a row without a move too; there the point has to
    // fall through to the row's own text.
    EXPECT_EQ (drawer.tooltipAt (drawer.applyRect (1).getCentre()), around ("Pad", "Keys", "11.4 kHz")) << "no move, no button";
    EXPECT_EQ (drawer.tooltipAt ({ 100, drawer.rowRect (2).getCentreY() }), around ("Vox", "Gtr", "1.7 kHz"));
    // rowRect also answers for a row past the last; with three rows, nothing is there to name.
    EXPECT_EQ (drawer.tooltipAt ({ 100, drawer.rowRect (3).getCentreY() }), "");
}

TEST_F (CollisionDrawerTest, ThePaintedCompositeShowsTheRowsAndIsKeptWhileNothingChanges)
{
    StageStandIn stage (member);
    show (stage);
    auto& drawer = stage.drawer;

    // Folded with nothing found: the dim count and no lamp; then three pairs.
    keep (shotOf (stage), "drawer_folded_none.png");
    // Compares the composite with the bare background at the same pixel, so the brightness of the
    // art itself drops out. It reads the last painted composite, so a shot has to be taken first.
    const auto chipLampLit = [&] {
        const auto p = drawer.composite.getPixelAt (41, 40), q = drawer.background.getPixelAt (41, 40);
        return p.getBrightness() > q.getBrightness() + 0.05f;
    };
    EXPECT_FALSE (chipLampLit());
    drawer.collisionCount = 3;
    // The scores are the middle and both ends of the meter's range: 0.5 lights 32 units, 1 lights
    // 62, and 0 lights none, not the 2 that the formula alone would give.
    drawer.rows = { rowOf ("Kick", "Bass", 0.5f, true), rowOf ("Pad", "Keys", 1.0f, false), rowOf ("Vox", "Gtr", 0.0f, true) };
    drawer.repaint();
    keep (shotOf (stage), "drawer_folded.png");
    EXPECT_TRUE (chipLampLit());

    drawer.open = true;
    stage.resized();
    auto shot = shotOf (stage);
    keep (shot, "drawer_open.png");
    ASSERT_TRUE (drawer.composite.isValid()) << "the drawer art is embedded";
    // The composite is as wide as the drawer, so the drawer's coordinates serve as pixel
    // coordinates below.
    EXPECT_EQ (drawer.composite.getWidth(), 1104);

    // The meter of row i lights 60 x score + 2 units from its left end at 370.
    const auto meterLit = [&] (int row, int unit) {
        const int x = 370 + unit, y = 74 + 34 * row + 17;
        return drawer.composite.getPixelAt (x, y).getBrightness() > drawer.background.getPixelAt (x, y).getBrightness() + 0.1f;
    };
    // (Units 2, 18, 40 and 56 fall inside the meter's segments 1, 4, 8 and 11.)
    EXPECT_TRUE (meterLit (0, 18));
    EXPECT_FALSE (meterLit (0, 40)) << "score 0.5 lights 32 units";
    EXPECT_TRUE (meterLit (1, 56)) << "score 1 lights 62 units";
    EXPECT_FALSE (meterLit (2, 2)) << "score 0 draws no meter";

    // An unchanged drawer paints the same composite again; a hover makes a new one.
    const auto* pixels = drawer.composite.getPixelData();
    shotOf (stage);
    EXPECT_EQ (drawer.composite.getPixelData(), pixels);
    stage.moveTo (drawer.closeRect().getCentre());
    EXPECT_EQ (drawer.hover, CollisionDrawer::closeButton);
    EXPECT_EQ (drawer.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    shotOf (stage);
    EXPECT_NE (drawer.composite.getPixelData(), pixels);
    // Sums a whole area, since a single pixel might fall on a part that does not change. The two
    // images must be given the same area for the sums to compare.
    const auto brightness = [] (const juce::Image& image, juce::Rectangle<int> area) {
        float sum = 0.0f;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                sum += image.getPixelAt (x, y).getBrightness();
        return sum;
    };
    const auto disc = drawer.closeRect().toNearestInt().reduced (4);
    EXPECT_GT (brightness (drawer.composite, disc), brightness (drawer.background, disc) * 1.03f) << "the close disc brightens";

    stage.moveTo (drawer.applyRect (0).getCentre());
    // hover holds the row's index while the pointer is over its APPLY, and closeButton or nothing
    // otherwise.
    EXPECT_EQ (drawer.hover, 0);
    keep (shotOf (stage), "drawer_open_hover_apply.png");
    // Coming from a live button, this also checks that the hover and the hand cursor are taken
    // back.
    stage.moveTo (drawer.applyRect (1).getCentre());
    EXPECT_EQ (drawer.hover, CollisionDrawer::nothing) << "a row without a move has no button";
    EXPECT_EQ (drawer.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    drawer.rows.clear();
    drawer.collisionCount = 0;
    drawer.repaint();
    keep (shotOf (stage), "drawer_open_empty.png");
}

TEST_F (CollisionDrawerTest, AMoverThatLeftCommitsNothing)
{
    StageStandIn stage (member);
    show (stage);
    auto& drawer = stage.drawer;
    stage.click ({ 100, 40 });
    ASSERT_TRUE (drawer.open);
    // Written after the click that opens the drawer, because opening refreshes the list and would
    // replace a row put there earlier.
    drawer.rows = { rowOf ("Gone", "Here", 0.8f, true) };
    // No source of the model has this uuid, so the click finds no track to move. The row still has
    // hasMove set, without which there would be no button to press.
    drawer.rows[0].move.mover = stage::test::testUuid (99);
    const size_t steps = stage.model.undoStack.size();
    stage.click (drawer.applyRect (0).getCentre());
    EXPECT_EQ (stage.model.undoStack.size(), steps);
    EXPECT_TRUE (drawer.rows.empty()) << "the drawer refreshed";
    stage.click (drawer.closeRect().getCentre());
    EXPECT_FALSE (drawer.open);
    EXPECT_EQ (drawer.getBounds().getWidth(), 224);
}

TEST_F (CollisionDrawerTest, AnOpenDrawerLendsItsPairsToTheStageView)
{
    // These members are all the drawer needs of a view, so a plain struct can take the stage
    // view's place and show what was written to it.
    struct View
    {
        struct Pair
        {
            peers::Uuid a, b;
            float score;
        };
        std::vector<Pair> maskingPairs;
        bool repaintWanted = false;
    } view;
    StageModel model (member);
    juce::Component window;
    window.setSize (1440, 900);
    CollisionDrawer drawer (model, view);
    window.addChildComponent (drawer);
    // Two sources with equal level and bands, both left at the same default position, mask each
    // other completely: one pair, with score 1.
    model.sources.resize (2);
    for (size_t i = 0; i < 2; ++i)
    {
        model.sources[i].uuid = stage::test::testUuid (i + 1);
        model.sources[i].level = -20.0f;
        model.sources[i].bands.fill (-35.0f);
    }

    // Run by hand. The count is needed for the folded chip, so the pair is found even though the
    // view is left alone.
    drawer.refresh();
    EXPECT_EQ (drawer.collisionCount, 1);
    EXPECT_FALSE (view.repaintWanted) << "folded, nothing is written";
    // Opening hands the pairs over by itself, with no refresh in between.
    drawer.setOpen (true);
    ASSERT_EQ (view.maskingPairs.size(), 1u);
    EXPECT_EQ (view.maskingPairs[0].a, model.sources[0].uuid);
    EXPECT_EQ (view.maskingPairs[0].score, 1.0f);
    EXPECT_TRUE (view.repaintWanted);
    // No view paints here to take the request back, so it is reset by hand; otherwise the last
    // check would pass on what opening had set.
    view.repaintWanted = false;
    drawer.setOpen (false);
    EXPECT_TRUE (view.maskingPairs.empty());
    EXPECT_TRUE (view.repaintWanted);
}

TEST_F (CollisionDrawerTest, LongNamesEndInAnEllipsisAndKeepClearOfTheFrequency)
{
    // The only 2 is the last character, so replacing it with 3 below gives another name that
    // differs only in the part cut off.
    const juce::String longName ("Background Vocals Double Take 2");
    ASSERT_EQ (longName.length(), 31);
    const auto ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);
    const auto times = juce::String::fromUTF8 ("  \xc3\x97  ");
    const auto font = ui::art::cut ("Archivo-LRName.ttf", 12.5f);
    const float width = 236.0f - 30.0f - CollisionDrawer::kNameGap;

    // Two names cut to the same head, equal or not, keep their numbers whole after the cut.
    struct Case { juce::String a, b; bool cutA, cutB, numbered; };
    const Case cases[] = {
        { "Kick", "Bass", false, false, false },
        { longName, "Synth", true, false, false },
        { "Synth", longName, false, true, false },
        { longName, longName, true, true, true },
        { longName, longName.replace ("2", "3"), true, true, true },
    };
    for (const auto& c : cases)
    {
        const auto text = CollisionDrawer::pairText ({ c.a, 4 }, { c.b, 7 }, font, width);
        EXPECT_LE (font.getStringWidthFloat (text), width + 0.5f) << text;
        ASSERT_TRUE (text.contains (times)) << text;
        juce::StringArray names { text.upToFirstOccurrenceOf (times, false, false), text.fromFirstOccurrenceOf (times, false, false) };
        EXPECT_EQ (names[0].endsWith (" #4") && names[1].endsWith (" #7"), c.numbered) << text;
        // Takes off the three characters of " #4" and " #7", so that the ellipsis is last again
        // for the checks that follow.
        if (c.numbered)
            names = { names[0].dropLastCharacters (3), names[1].dropLastCharacters (3) };
        EXPECT_EQ (names[0].endsWith (ellipsis), c.cutA) << text;
        EXPECT_EQ (names[1].endsWith (ellipsis), c.cutB) << text;
        // What stands before the ellipsis must be the beginning of the full name: a cut takes from
        // the end only.
        EXPECT_TRUE (c.a.startsWith (names[0].trimCharactersAtEnd (ellipsis).trimEnd())) << text;
        EXPECT_TRUE (c.b.startsWith (names[1].trimCharactersAtEnd (ellipsis).trimEnd())) << text;
    }
    // Two names no other track shows are both first of their name: the row numbers the two itself,
    // in the order of their uuids, whichever side each stands on.
    {
        // The uuids differ in their first byte alone, so low sorts before high.
        uint8_t low[16] {}, high[16] {};
        high[0] = 1;
        const stage::ShownName first { longName, 1, false, peers::Uuid::fromBytes (low) };
        const stage::ShownName second { longName.replace ("2", "3"), 1, false, peers::Uuid::fromBytes (high) };
        // The same pair both ways round: first has the lower uuid and stays #1 when it stands on
        // the right.
        for (const auto& [a, b, tagA, tagB] : { std::tuple { first, second, " #1", " #2" }, std::tuple { second, first, " #2", " #1" } })
        {
            const auto text = CollisionDrawer::pairText (a, b, font, width);
            EXPECT_TRUE (text.upToFirstOccurrenceOf (times, false, false).endsWith (tagA)) << text;
            EXPECT_TRUE (text.endsWith (tagB)) << text;
        }
    }

    // On screen: the names' letters end before the frequency column.
    StageStandIn stage (member);
    show (stage);
    auto& drawer = stage.drawer;
    drawer.collisionCount = 1;
    drawer.open = true;
    stage.resized();
    // Only name A differs between two shots, so a pixel that changes was changed by the names. The
    // snapshot is of the drawer itself, which makes its pixels the coordinates of rowRect.
    const auto rowShot = [&] (const juce::String& a) {
        drawer.rows = { rowOf ("", "Synth", 0.5f, true, 39) };
        drawer.rows[0].nameA = { a, 1 };
        drawer.repaint();
        return drawer.createComponentSnapshot (drawer.getLocalBounds(), true, 1.0f);
    };
    const auto shortShot = rowShot ("V"), longShot = rowShot (longName);
    keep (longShot, "drawer_open_long_name.png");
    const auto row = drawer.rowRect (0);
    const int frequencyX = juce::roundToInt (row.getX() + 236.0f);
    juce::Rectangle<int> changed;
    // Looks across the full width, not just the name column, so that letters running into the
    // frequency or beyond it would be caught.
    for (int y = juce::roundToInt (row.getY()); y < juce::roundToInt (row.getBottom()); ++y)
        for (int x = 0; x < shortShot.getWidth(); ++x)
            if (shortShot.getPixelAt (x, y) != longShot.getPixelAt (x, y))
                changed = changed.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : changed.getUnion ({ x, y, 1, 1 });
    // Without this the next check would pass on two blank shots, whose empty rectangle ends at 0.
    EXPECT_FALSE (changed.isEmpty());
    // getRight is one past the last changed pixel, and the column starts at 44 + 236 = 280, so
    // pixel 279 at least stays untouched.
    EXPECT_LT (changed.getRight(), frequencyX) << changed.toString() << " reaches the frequency at " << frequencyX;
}
