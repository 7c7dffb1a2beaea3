// Where the window's overlays stand over the real pictures of every room, in both views and at two
// widths, with eight tracks selected: the collision drawer's chip stays off the plan's walls and
// off every source, and each caption off the rail, the chip and the other captions.

#include "tests/editor/EditorTestSupport.h"
#include "tests/editor/Screenshots.h"

#include "dsp/RoomModels.h"
#include "ui/editor/EditorLayout.h"

#include <cmath>
#include <utility>
#include <vector>

using namespace lumerand;
using lumerand::test::EditorTest;
using lumerand::test::HostFrame;
namespace layout = lumerand::ui::editor;

namespace
{
using Box = juce::Rectangle<float>;

const char* const kNames[] = { "Kick", "Snare", "Drums Overhead", "Bass", "Guitar", "Keys", "Lead Vocal", "Backing Vocals" };
/** Walls as the plans draw them outside the floor, metres (the thinnest any room has). */
constexpr double kWallMetres = 0.2;

/** Whether the segment a-b passes through the box (sampled finely: boxes are a few pixels and up). */
bool crosses (juce::Point<float> a, juce::Point<float> b, Box box)
{
    constexpr int samples = 512;
    for (int i = 0; i <= samples; ++i)
        if (box.contains (a + (b - a) * ((float) i / samples)))
            return true;
    return false;
}

class OverlayPlacesTest : public EditorTest
{
protected:
    void TearDown() override
    {
        frame.removeFromDesktop();
        frame.removeAllChildren();
        EditorTest::TearDown();
    }

    /** Eight tracks that have met and placed themselves. */
    void addTracks()
    {
        for (const auto* name : kNames)
        {
            juce::AudioProcessor::TrackProperties properties;
            properties.name = name;
            addProcessor().updateTrackProperties (properties);
        }
        ASSERT_TRUE (test::pumpMessages (std::chrono::seconds (30), [&] {
            return std::all_of (processors.begin(), processors.end(), [] (auto& p) {
                return ! p->stageMember().globalsPending.load() && ! p->stageMember().autoPlacePending.load();
            });
        }));
    }

    /** Places track i at (x, z) = place (i). */
    template <typename Place>
    void arrange (Place place)
    {
        for (size_t i = 0; i < processors.size(); ++i)
        {
            const auto [x, z] = place ((float) i);
            setParameter (*processors[i], "x", x);
            setParameter (*processors[i], "z", z);
        }
    }

    LumerandAudioProcessorEditor& show()
    {
        auto& e = openEditor (*processors[0]);
        frame.addAndMakeVisible (e);
        frame.setSize (layout::firstWidth, layout::firstHeight);
        frame.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        frame.setTopLeftPosition (0, 0);
        frame.setVisible (true);
        return e;
    }

    /** The window shows `room`'s picture for `kind` with every track on it and selected. */
    bool shows (LumerandAudioProcessorEditor& e, int room, ui::StageViewKind kind)
    {
        if (e.view.selection.size() != processors.size())
        {
            e.view.selection.clear();
            for (const auto& s : e.model.sources)
                e.view.selection.push_back (s.uuid);
        }
        const auto* r = e.view.currentRenderer.get();
        return e.loadedRoom == room && ! e.roomLoads.busy() && e.view.viewKind == kind && e.view.pictureReady()
               && e.view.entries.size() == processors.size() && e.view.selection.size() == processors.size()
               && r->sources.size() == processors.size();
    }

    /** View units of a world point through the picture's own camera. */
    static std::optional<juce::Point<float>> toView (const ui::raster::Frame& f, const dsp::V3& p)
    {
        const auto d = f.project (p);
        return d ? std::optional ((*d / (double) f.displayScale).toFloat()) : std::nullopt;
    }

    /** The chip off the plan's walls: no wall of the floor crosses it, however thick the picture
        draws it, and the room does not lie under it. */
    static void expectWallsClear (const ui::raster::Frame& f, int room, Box chip)
    {
        const auto& spec = dsp::rooms::kSpecs[room];
        std::vector<juce::Point<float>> corners;
        for (int i = 0; i < spec.vertexCount; ++i)
            corners.push_back (*toView (f, { spec.vertices[i][0], spec.vertices[i][1], 0.0 }));
        const float wall = corners[0].getDistanceFrom (*toView (f, { spec.vertices[0][0] + kWallMetres, spec.vertices[0][1], 0.0 }));
        juce::Path floor;
        floor.startNewSubPath (corners[0]);
        for (size_t i = 1; i < corners.size(); ++i)
            floor.lineTo (corners[i]);
        floor.closeSubPath();
        for (size_t i = 0; i < corners.size(); ++i)
            EXPECT_FALSE (crosses (corners[i], corners[(i + 1) % corners.size()], chip.expanded (wall)))
                << "wall " << i << " under the chip " << chip.toString();
        EXPECT_FALSE (floor.contains (chip.getCentre())) << "the floor lies under the chip";
    }

    /** The chip off every source, and every caption inside the view, off the rail, the chip and
        the others. */
    void expectSourcesAndCaptionsClear (const LumerandAudioProcessorEditor& e, Box chip, Box rail)
    {
        const auto overlay = e.view.overlayNow();
        ASSERT_EQ (overlay.sources.size(), processors.size());
        for (const auto& source : overlay.sources)
        {
            const auto top = toView (e.view.currentRenderer->frame, source.anchor);
            if (! source.body.isEmpty())
            {
                EXPECT_FALSE (source.body.intersects (chip)) << source.name << " " << source.body.toString();
            }
            else if (top)
            {
                EXPECT_FALSE (chip.contains (*top)) << source.name;
            }
        }
        const auto captions = overlay.captions();
        EXPECT_EQ (captions.size(), processors.size()) << "every selected track keeps its caption";
        for (size_t i = 0; i < captions.size(); ++i)
        {
            const auto& box = captions[i].box;
            const auto& name = overlay.sources[captions[i].source].name;
            EXPECT_TRUE (e.view.getLocalBounds().toFloat().contains (box)) << name << " " << box.toString();
            EXPECT_FALSE (box.intersects (rail)) << name << " under the rail " << box.toString();
            EXPECT_FALSE (box.intersects (chip)) << name << " under the chip " << box.toString();
            for (size_t k = 0; k < i; ++k)
                EXPECT_FALSE (box.intersects (captions[k].box)) << name << " over " << overlay.sources[captions[k].source].name;
        }
    }

    HostFrame frame;
};
} // namespace

TEST_F (OverlayPlacesTest, TheChipAndEveryCaptionKeepOffTheRoomThePanelsAndEachOther)
{
    using Place = std::pair<float, float> (*) (float);
    // Across the stage's front, and crowded in depth near its middle (where the captions of the
    // plans run short of room beside the rail).
    const std::pair<const char*, Place> arrangements[] {
        { "front row", [] (float i) { return std::pair { -0.8f + 1.6f * i / 7.0f, 0.15f + 0.05f * std::fmod (i, 3.0f) }; } },
        { "in depth", [] (float i) { return std::pair { -0.15f + 0.15f * std::fmod (i, 3.0f), 0.1f + 0.8f * i / 7.0f }; } },
    };
    addTracks();
    auto& e = show();
    for (const auto& [arrangement, place] : arrangements)
        for (const int width : { 1440, 2560 })
        {
            arrange (place);
            frame.setSize (width, juce::roundToInt (width / layout::aspectRatio));
            const float s = layout::scaleOf (width);
            for (int room = 0; room < dsp::rooms::kCount; ++room)
            {
                for (auto& p : processors)
                    setParameter (*p, "room", (float) room);
                for (const auto kind : { ui::StageViewKind::stage, ui::StageViewKind::plan })
                {
                    const bool plan = kind == ui::StageViewKind::plan;
                    const auto what = juce::String (dsp::rooms::kNames[room]) + (plan ? " plan, " : " stage, ") + juce::String (width)
                                      + " wide, " + arrangement;
                    SCOPED_TRACE (what);
                    e.view.setView (kind);
                    ASSERT_TRUE (passUntil ([&] { return shows (e, room, kind); }, std::chrono::seconds (60)));
                    // A pass more, so that the window's panels reach the view's overlay.
                    passUntil ([] { return false; }, std::chrono::milliseconds (60));

                    const auto chip = e.view.getLocalArea (&e, e.drawer.getBounds().reduced (layout::roundUnits (layout::drawerMargin, s))).toFloat();
                    const auto rail = e.view.getLocalArea (&e, e.rail.getBounds()).toFloat();
                    ASSERT_FALSE (chip.isEmpty());
                    if (plan)
                        expectWallsClear (e.view.currentRenderer->frame, room, chip);
                    expectSourcesAndCaptionsClear (e, chip, rail);
                    if (room == dsp::rooms::kCount - 1 || ::testing::Test::HasFailure())
                        test::writeScreenshot (e.createComponentSnapshot (e.getLocalBounds()),
                                               "overlay-places-" + what.replace (", ", "-").replaceCharacter (' ', '-') + ".png");
                }
            }
        }
}
