// How the rooms meet the stage view: nothing the plate holds stands between the stage camera and
// a source anywhere on the stage (the view paints the sources' light over the plate, so a body
// in front would have it drawn across it), and each plan fills the view beside the source rail.

#include "dsp/RoomModels.h"
#include "tools/stagegen/RoomLooks.h"
#include "ui/editor/EditorLayout.h"
#include "ui/stage/Frame.h"
#include "ui/stage/SpritePlacement.h"
#include "ui/stage/StageAssets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using lumerand::ui::StageAssets;
using lumerand::ui::StageViewKind;
namespace rooms = lumerand::dsp::rooms;
namespace stagegen = lumerand::stagegen;
namespace editor = lumerand::ui::editor;

namespace
{
juce::File roomFolder (int room)
{
    const char* path = std::getenv ("LUMERAND_STAGE_ASSETS");
    return path != nullptr ? juce::File (path).getChildFile ("room" + juce::String (room)) : juce::File();
}

/** Window sizes the editor is met at: its first size and its largest. */
constexpr int kWindows[][2] = { { 1440, 900 }, { 2560, 1600 } };
} // namespace

TEST (RoomFraming, EveryStagePositionIsSeenWithNothingInFrontOfIt)
{
    for (int room = 0; room < rooms::kCount; ++room)
    {
        SCOPED_TRACE ("room " + std::to_string (room));
        const auto set = StageAssets::loadFolder (roomFolder (room));
        int pw = 0, ph = 0;
        ASSERT_TRUE (set.plateFor (StageViewKind::stage, 100000, pw, ph).isValid());
        // The camera as the view reads it, the room as the generator traces it: the first surface
        // along the line of sight is the generator's depth at that pixel.
        const auto frame = lumerand::ui::raster::Frame::fromCamera (set.view (StageViewKind::stage), pw, ph, pw, ph, 1.0f);
        const stagegen::Vec3 eye { frame.cameraPosition.x, frame.cameraPosition.y, frame.cameraPosition.z };
        const auto look = stagegen::lookOf (room);
        const auto& m = look.scene.model;
        const double top = m.sourceHeight + 0.24;
        int seen = 0;
        for (int i = 0; i <= 8; ++i)
            for (int j = 0; j <= 4; ++j)
            {
                // The stage grid: across from -1 to 1 and back from 0 to 1 in steps of 0.25.
                const double x = m.stageCentreX + m.stageHalfWidth * (-1.0 + 0.25 * i);
                const double y = m.stageNearY + (m.stageFarY - m.stageNearY) * 0.25 * j;
                for (double z : { 0.0, m.sourceHeight, top })
                {
                    const stagegen::Vec3 p { x, y, z };
                    const auto pixel = frame.project ({ x, y, z });
                    ASSERT_TRUE (pixel.has_value());
                    EXPECT_TRUE (pixel->x >= 0.0 && pixel->y >= 0.0 && pixel->x < pw && pixel->y < ph)
                        << "(" << x << ", " << y << ", " << z << ") is off the plate";
                    const double distance = stagegen::length (p - eye);
                    const stagegen::Ray ray { eye, stagegen::unit (p - eye) };
                    const auto s = look.scene.trace (ray, 0.0, 0.0, false);
                    ASSERT_TRUE (s.found);
                    EXPECT_GE (s.t, distance - 1e-3) << "solid " << s.solid << " stands " << distance - s.t << " m in front of ("
                                                     << x << ", " << y << ", " << z << ")";
                    ++seen;
                }
            }
        EXPECT_EQ (seen, 9 * 5 * 3);
    }
}

TEST (RoomFraming, EachPlanFillsTheViewBesideTheRailWithAListenerOneCanFind)
{
    for (int room = 0; room < rooms::kCount; ++room)
    {
        rooms::Model m;
        rooms::build (m, room, 1.0, 0.0);
        const auto set = StageAssets::loadFolder (roomFolder (room));
        const auto& plan = set.view (StageViewKind::plan);
        for (const auto& [w, h] : kWindows)
        {
            SCOPED_TRACE ("room " + std::to_string (room) + " at " + std::to_string (w) + " x " + std::to_string (h));
            const auto layout = editor::layOutWindow (w, h, false);
            // The rail's own column starts inside its rectangle's margin.
            const double besideRail = layout.rail.getX() + editor::roundUnits (editor::railMargin, editor::scaleOf (w));
            int pw = 0, ph = 0;
            ASSERT_TRUE (set.plateFor (StageViewKind::plan, layout.view.getWidth(), pw, ph).isValid());
            const auto frame = lumerand::ui::raster::Frame::fromCamera (plan, pw, ph, layout.view.getWidth(), layout.view.getHeight(), 1.0f);
            double x0 = 1e300, x1 = -1e300;
            for (int i = 0; i < m.vertexCount; ++i)
            {
                const auto p = frame.project (m.vertices[i]);
                ASSERT_TRUE (p.has_value());
                x0 = std::min (x0, p->x);
                x1 = std::max (x1, p->x);
                EXPECT_GE (p->y, 0.0);
                EXPECT_LE (p->y, layout.view.getHeight());
            }
            EXPECT_GE (x0, 0.0);
            EXPECT_LE (x1, besideRail) << "the floor reaches under the rail";
            EXPECT_GE ((x1 - x0) / besideRail, 0.85) << "the floor spans " << x1 - x0 << " of " << besideRail << " pixels";

            // The stage runs towards the rail and the seats away from it.
            EXPECT_GT (frame.project ({ m.stageCentreX, m.stageFarY, 0.0 })->x, frame.project ({ m.stageCentreX, m.seatFarY, 0.0 })->x);

            // The listener's stand, as the renderer places it, is big enough to spot at a glance.
            juce::AffineTransform placed;
            const auto& listener = plan.listenerOrtf;
            ASSERT_TRUE (lumerand::ui::raster::placeSprite (listener, frame, { m.stageCentreX, m.seatNearY, 0.0 }, m.micHeight, false, placed));
            const double across = listener.image.getWidth() * std::hypot (placed.mat00, placed.mat10);
            EXPECT_GE (across, 28.0 * w / 1440.0) << "the listener is " << across << " pixels across";
        }
    }
}

namespace
{
double luminance (juce::Colour c)
{
    const auto lin = [] (juce::uint8 v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin (c.getRed()) + 0.7152 * lin (c.getGreen()) + 0.0722 * lin (c.getBlue());
}

/** Mean relative luminance of the plate over a rectangle (clipped to the plate). */
double meanLuminance (const juce::Image& plate, juce::Rectangle<int> area)
{
    area = area.getIntersection (plate.getBounds());
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += luminance (plate.getPixelAt (x, y));
    return area.isEmpty() ? 0.0 : sum / area.getWidth() / area.getHeight();
}
} // namespace

TEST (RoomFraming, CaptionsAndLinksHaveADarkGroundEverywhereOnTheStage)
{
    // The view's captions and links are near-white with nothing under them, so the picture must
    // stay dark enough behind them: a luminance of 0.25 leaves white text a contrast of 3 : 1.
    constexpr double kCaptionGround = 0.25, kStageFloor = 0.2;
    for (int room = 0; room < rooms::kCount; ++room)
    {
        SCOPED_TRACE ("room " + std::to_string (room));
        rooms::Model m;
        rooms::build (m, room, 1.0, 0.0);
        const auto set = StageAssets::loadFolder (roomFolder (room));
        int pw = 0, ph = 0;
        const auto& plate = set.plateFor (StageViewKind::stage, 100000, pw, ph);
        ASSERT_TRUE (plate.isValid());
        const auto frame = lumerand::ui::raster::Frame::fromCamera (set.view (StageViewKind::stage), pw, ph, pw, ph, 1.0f);
        const double u = pw / 1440.0;
        double floorSum = 0.0;
        int floorCount = 0;
        for (int i = 0; i <= 8; ++i)
            for (int j = 0; j <= 4; ++j)
            {
                const double x = m.stageCentreX + m.stageHalfWidth * (-1.0 + 0.25 * i);
                const double y = m.stageNearY + (m.stageFarY - m.stageNearY) * 0.25 * j;
                // Beside the source's top, where its two-line caption starts 18 units to the right.
                const auto top = *frame.project ({ x, y, m.sourceHeight + 0.24 });
                const auto caption = juce::Rectangle<double> (top.x + 18 * u, top.y - 17 * u, 110 * u, 34 * u).toNearestInt();
                EXPECT_LE (meanLuminance (plate, caption), kCaptionGround) << "caption beside (" << x << ", " << y << ")";
                // The floor inside the tape, where the links and their dots lie.
                if (i == 0 || i == 8 || j == 0 || j == 4)
                    continue;
                const auto foot = *frame.project ({ x, y, 0.0 });
                floorSum += luminance (plate.getPixelAt ((int) foot.x, (int) foot.y));
                ++floorCount;
            }
        EXPECT_LE (floorSum / floorCount, kStageFloor) << "the stage's floor, where the links run";
    }
}
