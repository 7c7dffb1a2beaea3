// The collision drawer in a real window under Xvfb: its geometry in the stage window's frame,
// its tooltips, the composite it paints from the drawer art (and keeps while nothing changes),
// and, on two real track processors fed the same noise at one place, the pair it finds, the
// move it applies as one undo step and the undo that puts the track back.

#include "processor/PluginProcessor.h"
#include "tests/editor/Screenshots.h"
#include "stage/StageService.h"
#include "tests/stage/FakeTrack.h"
#include "tests/stage/StageTestSupport.h"
#include "tests/support/MessagePump.h"
#include "tests/support/Noise.h"
#include "ui/art/ArchivoDefault.h"
#include "ui/editor/CollisionDrawer.h"
#include "ui/editor/EditorLayout.h"
#include "ui/look/Palettes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace lumerand;
using lumerand::stage::StageModel;
using lumerand::ui::CollisionDrawer;

namespace
{
/** The stage window's stand-in around the drawer: the ground, the drawer laid out as the window
    lays it out, Ctrl-Z / Ctrl-Shift-Z as the window handles them, and the display-refresh pass
    (model, then drawer) on a timer. */
struct StageStandIn final : juce::Component, private juce::Timer
{
    StageStandIn (stage::StageMember& member, int width = 1440, int height = 900) : model (member), drawer (model)
    {
        drawer.onLayoutChanged = [this] { resized(); };
        drawer.onMaskingPairs = [this] (const auto& pairs) { maskingPairs = pairs; };
        addAndMakeVisible (drawer);
        setOpaque (true);
        setSize (width, height);
    }
    ~StageStandIn() override { stopTimer(); }

    void run() { startTimer (12); }
    void resized() override { drawer.setBounds (ui::editor::layOutWindow (getWidth(), getHeight(), drawer.open).drawer); }
    void paint (juce::Graphics& g) override { g.fillAll (theme::groundLow); }
    bool keyPressed (const juce::KeyPress& key) override
    {
        if (! key.getModifiers().isCommandDown() || juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode()) != 'Z')
            return false;
        key.getModifiers().isShiftDown() ? model.redo() : model.undo();
        return true;
    }

    /** A press and release at a point of the drawer, through the window's peer. */
    void click (juce::Point<float> inDrawer)
    {
        const auto p = inDrawer + drawer.getPosition().toFloat();
        auto* peer = getPeer();
        ASSERT_NE (peer, nullptr);
        const auto t = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, {}, 0.0f, 0.0f, t);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, t + 1);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, {}, 0.0f, 0.0f, t + 2);
    }
    void moveTo (juce::Point<float> inDrawer)
    {
        getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inDrawer + drawer.getPosition().toFloat(), {},
                                     0.0f, 0.0f, juce::Time::currentTimeMillis());
    }

    StageModel model;
    CollisionDrawer drawer;
    std::vector<CollisionDrawer::MaskingPair> maskingPairs;

private:
    void timerCallback() override
    {
        model.refresh();
        drawer.refresh();
    }
};

void keep (const juce::Image& image, const juce::String& name)
{
    EXPECT_TRUE (lumerand::test::writeScreenshot (image, name)) << name;
}

juce::Image shotOf (StageStandIn& stage)
{
    return stage.createComponentSnapshot (stage.drawer.getBounds().expanded (8).getIntersection (stage.getLocalBounds()), true, 1.0f);
}

/** A track processor as a host holds it, placed by the test. */
struct Track
{
    Track (const juce::String& name, uint32_t colour)
    {
        auto& m = processor.stageMember();
        m.autoPlacePending = false;
        m.globalsPending = false;
        processor.updateTrackProperties ({ name, juce::Colour (colour) });
        processor.setRateAndBufferSizeDetails (48000.0, kBlock);
        processor.prepareToPlay (48000.0, kBlock);
    }
    float raw (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }
    void set (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
    peers::Uuid uuid()
    {
        auto& m = processor.stageMember();
        std::lock_guard lock (m.mutex);
        return m.published.uuid;
    }

    static constexpr int kBlock = 256;
    LumerandAudioProcessor processor;
};

/** The host's audio thread: the same noise into every track, block after block, in real time. */
class NoiseFeed
{
public:
    explicit NoiseFeed (std::vector<Track*> tracks)
        : thread ([this, tracks] {
              juce::AudioBuffer<float> buffer (2, Track::kBlock);
              juce::MidiBuffer midi;
              uint32_t seed = 1;
              while (running.load())
              {
                  const auto samples = lumerand::test::noise (Track::kBlock, seed++, 0.3f);
                  for (auto* t : tracks)
                  {
                      for (int ch = 0; ch < 2; ++ch)
                          buffer.copyFrom (ch, 0, samples.data(), Track::kBlock);
                      t->processor.processBlock (buffer, midi);
                  }
                  std::this_thread::sleep_for (std::chrono::microseconds (5333));
              }
          })
    {
    }
    ~NoiseFeed()
    {
        running = false;
        thread.join();
    }

private:
    std::atomic<bool> running { true };
    std::thread thread;
};

class CollisionDrawerTest : public ::testing::Test
{
protected:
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
    stage::StageService service { stage::test::privateOptions (name.name, false) };
    stage::test::FakeTrack fake;
    stage::StageMember member { fake, false, service };
};

/** A row as the analysis makes it, for tests of the display alone. */
CollisionDrawer::Row rowOf (const char* a, const char* b, float score, bool hasMove, int peakBand = 20)
{
    CollisionDrawer::Row r;
    r.collision.a = stage::test::testUuid (1);
    r.collision.b = stage::test::testUuid (2);
    r.collision.score = score;
    r.collision.peakBand = peakBand;
    r.nameA = a;
    r.nameB = b;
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
    EXPECT_EQ (drawer.getBounds(), juce::Rectangle<int> (-8, 900 - 72, 224, 80));
    drawer.open = true;
    stage.resized();
    EXPECT_EQ (drawer.getBounds(), juce::Rectangle<int> (-8, 900 - 236, 1104, 244));
    EXPECT_EQ (drawer.rowRect (0), juce::Rectangle<float> (44, 74, 1016, 34));
    EXPECT_EQ (drawer.rowRect (3), juce::Rectangle<float> (44, 176, 1016, 34));
    EXPECT_EQ (drawer.applyRect (0), juce::Rectangle<float> (984, 79, 76, 24));
    EXPECT_EQ (drawer.closeRect(), juce::Rectangle<float> (1034, 37, 26, 26));

    // The 24-unit margin belongs to the stage view beneath.
    stage.setVisible (true);
    const auto at = [&] (int x, int y) { return stage.getComponentAt (drawer.getX() + x, drawer.getY() + y); };
    EXPECT_EQ (at (10, 100), &stage);
    EXPECT_EQ (at (500, 230), &stage);
    EXPECT_EQ (at (30, 100), &drawer);

    // At 1152 wide everything scales by 0.8; while the window is still 0 wide, s = 1.
    stage.setSize (1152, 720);
    EXPECT_EQ (drawer.getBounds(), juce::Rectangle<int> (-6, 720 - 13 - 157 - 19, 1152 - 269 - 39 + 38, 157 + 38));
    EXPECT_EQ (drawer.closeRect().getWidth(), 26.0f * 0.8f);
    stage.setSize (0, 0);
    drawer.setBounds (0, 0, 300, 100);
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
    drawer.rows = { rowOf ("Kick", "Bass", 0.9f, true, 0), rowOf ("Pad", "Keys", 0.4f, false, 39), rowOf ("Vox", "Gtr", 0.3f, true, 20) };
    const auto times = juce::String::fromUTF8 (" \xc3\x97 ");
    const auto around = [&] (const char* a, const char* b, const char* f) {
        return a + times + b + dash + "they mask each other around " + f + " where they stand; the longer the lit run, the more.";
    };
    EXPECT_EQ (drawer.tooltipAt (drawer.closeRect().getCentre()), "CLOSE" + dash + "fold the list back to its chip.");
    EXPECT_EQ (drawer.tooltipAt (drawer.applyRect (0).getCentre()), "APPLY" + dash + "make this move (one undo step on the track that moves).");
    EXPECT_EQ (drawer.tooltipAt ({ 100, drawer.rowRect (0).getCentreY() }), around ("Kick", "Bass", "63 Hz"));
    EXPECT_EQ (drawer.tooltipAt (drawer.applyRect (1).getCentre()), around ("Pad", "Keys", "11.4 kHz")) << "no move, no button";
    EXPECT_EQ (drawer.tooltipAt ({ 100, drawer.rowRect (2).getCentreY() }), around ("Vox", "Gtr", "1.7 kHz"));
    EXPECT_EQ (drawer.tooltipAt ({ 100, drawer.rowRect (3).getCentreY() }), "");
}

TEST_F (CollisionDrawerTest, ThePaintedCompositeShowsTheRowsAndIsKeptWhileNothingChanges)
{
    StageStandIn stage (member);
    show (stage);
    auto& drawer = stage.drawer;

    // Folded with nothing found: the dim count and no lamp; then three pairs.
    keep (shotOf (stage), "drawer_folded_none.png");
    const auto chipLampLit = [&] {
        const auto p = drawer.composite.getPixelAt (41, 40), q = drawer.background.getPixelAt (41, 40);
        return p.getBrightness() > q.getBrightness() + 0.05f;
    };
    EXPECT_FALSE (chipLampLit());
    drawer.collisionCount = 3;
    drawer.rows = { rowOf ("Kick", "Bass", 0.5f, true), rowOf ("Pad", "Keys", 1.0f, false), rowOf ("Vox", "Gtr", 0.0f, true) };
    drawer.repaint();
    keep (shotOf (stage), "drawer_folded.png");
    EXPECT_TRUE (chipLampLit());

    drawer.open = true;
    stage.resized();
    auto shot = shotOf (stage);
    keep (shot, "drawer_open.png");
    ASSERT_TRUE (drawer.composite.isValid()) << "the drawer art is embedded";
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
    EXPECT_EQ (drawer.hover, 0);
    keep (shotOf (stage), "drawer_open_hover_apply.png");
    stage.moveTo (drawer.applyRect (1).getCentre());
    EXPECT_EQ (drawer.hover, CollisionDrawer::nothing) << "a row without a move has no button";
    EXPECT_EQ (drawer.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    drawer.rows.clear();
    drawer.collisionCount = 0;
    drawer.repaint();
    keep (shotOf (stage), "drawer_open_empty.png");
}

TEST_F (CollisionDrawerTest, TwoTracksOfOneNoiseAtOnePlaceShowAPairThatApplyPartsAndUndoRejoins)
{
    Track bass ("Bass", 0xffe04040u), keys ("Keys", 0xff40a0e0u);
    for (auto* t : { &bass, &keys })
    {
        t->set ("x", 0.2f);
        t->set ("z", 0.4f);
    }
    StageStandIn stage (bass.processor.stageMember());
    show (stage);
    stage.run();
    auto& drawer = stage.drawer;
    auto& model = stage.model;

    lumerand::test::pumpMessages (std::chrono::milliseconds (300));
    EXPECT_EQ (drawer.collisionCount, 0) << "silent tracks mask nothing";
    const auto start = std::chrono::steady_clock::now();
    NoiseFeed feed ({ &bass, &keys });
    ASSERT_TRUE (lumerand::test::pumpMessages (lumerand::test::kPatience, [&] { return drawer.collisionCount == 1; }));
    const auto seen = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("the pair showed %.3f s after the noise started\n", seen);
    ASSERT_EQ (drawer.rows.size(), 1u);
    EXPECT_FALSE (drawer.rows[0].hasMove);
    EXPECT_TRUE (stage.maskingPairs.empty()) << "folded, the view gets no pairs";
    keep (shotOf (stage), "tracks_folded.png");

    stage.click ({ 100, 40 });
    ASSERT_TRUE (drawer.open);
    ASSERT_EQ (drawer.rows.size(), 1u);
    const auto row = drawer.rows[0];
    ASSERT_TRUE (row.hasMove) << "opening searches the moves at once";
    ASSERT_EQ (stage.maskingPairs.size(), 1u);
    EXPECT_EQ (stage.maskingPairs[0].score, row.collision.score);
    EXPECT_TRUE (row.text.startsWith ("Move Keys ")) << row.text << ": keys rank below bass";
    keep (shotOf (stage), "tracks_open.png");

    auto& mover = row.move.mover == keys.uuid() ? keys : bass;
    const size_t steps = model.undoStack.size();
    stage.click (drawer.applyRect (0).getCentre());
    ASSERT_EQ (model.undoStack.size(), steps + 1);
    EXPECT_EQ (model.undoStack.back().label, "Suggested move");
    const auto at = [&] (float x, float z) {
        return [&, x, z] { return std::abs (mover.raw ("x") - x) < 1e-3f && std::abs (mover.raw ("z") - z) < 1e-3f; };
    };
    ASSERT_TRUE (lumerand::test::pumpMessages (lumerand::test::kPatience, at (row.move.x, row.move.z)));
    const auto scoreBelow = [&] (float limit) {
        return [&, limit] { return drawer.rows.size() == 1 && drawer.rows[0].collision.score <= limit; };
    };
    EXPECT_TRUE (lumerand::test::pumpMessages (lumerand::test::kPatience, scoreBelow (0.6f * row.collision.score + 0.02f)))
        << "the move clears at least 40 % of the pair";
    keep (shotOf (stage), "tracks_applied.png");

    ASSERT_TRUE (stage.getPeer()->handleKeyPress (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ (model.undoStack.size(), steps);
    ASSERT_TRUE (lumerand::test::pumpMessages (lumerand::test::kPatience, at (0.2f, 0.4f)));
    EXPECT_TRUE (lumerand::test::pumpMessages (lumerand::test::kPatience, [&] {
        return drawer.rows.size() == 1 && drawer.rows[0].collision.score > 0.9f * row.collision.score;
    }));
}

TEST_F (CollisionDrawerTest, AMoverThatLeftCommitsNothing)
{
    StageStandIn stage (member);
    show (stage);
    auto& drawer = stage.drawer;
    stage.click ({ 100, 40 });
    ASSERT_TRUE (drawer.open);
    drawer.rows = { rowOf ("Gone", "Here", 0.8f, true) };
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
    model.sources.resize (2);
    for (size_t i = 0; i < 2; ++i)
    {
        model.sources[i].uuid = stage::test::testUuid (i + 1);
        model.sources[i].level = -20.0f;
        model.sources[i].bands.fill (-35.0f);
    }

    drawer.refresh();
    EXPECT_EQ (drawer.collisionCount, 1);
    EXPECT_FALSE (view.repaintWanted) << "folded, nothing is written";
    drawer.setOpen (true);
    ASSERT_EQ (view.maskingPairs.size(), 1u);
    EXPECT_EQ (view.maskingPairs[0].a, model.sources[0].uuid);
    EXPECT_EQ (view.maskingPairs[0].score, 1.0f);
    EXPECT_TRUE (view.repaintWanted);
    view.repaintWanted = false;
    drawer.setOpen (false);
    EXPECT_TRUE (view.maskingPairs.empty());
    EXPECT_TRUE (view.repaintWanted);
}
