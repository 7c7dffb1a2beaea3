// How the rooms meet the stage view: nothing the plate holds stands between the stage camera and
// a source anywhere on the stage (the view paints the sources' light over the plate, so a body
// in front would have it drawn across it), and each plan fills the view beside the source rail.

#include "dsp/RoomModels.h"
#include "tools/stagegen/CameraRig.h"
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

/** The plan's walls, closed, keep this much of the view's height clear of its edges. */
constexpr double kPlanMargin = 0.01;

/** The outer edge of the plan's wall section as the view projects it. */
std::vector<juce::Point<double>> projectedOutline (const rooms::Model& m, const lumerand::ui::raster::Frame& frame)
{
    std::vector<juce::Point<double>> outline;
    for (const auto& p : stagegen::wallOutline (m, stagegen::kWallSection))
        outline.push_back (*frame.project ({ p.x, p.y, 0.0 }));
    return outline;
}

bool inside (const std::vector<juce::Point<double>>& polygon, juce::Point<double> p)
{
    bool in = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
        if ((polygon[i].y > p.y) != (polygon[j].y > p.y)
            && p.x < polygon[j].x + (polygon[i].x - polygon[j].x) * (p.y - polygon[j].y) / (polygon[i].y - polygon[j].y))
            in = ! in;
    return in;
}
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
            EXPECT_GE ((x1 - x0) / besideRail, 0.8) << "the floor spans " << x1 - x0 << " of " << besideRail << " pixels";

            // The walls close round the whole room with a margin to every edge and to the rail.
            const double margin = kPlanMargin * layout.view.getHeight();
            for (const auto& p : projectedOutline (m, frame))
            {
                EXPECT_GE (p.x, margin);
                EXPECT_LE (p.x, besideRail - margin);
                EXPECT_GE (p.y, margin);
                EXPECT_LE (p.y, layout.view.getHeight() - margin);
            }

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

TEST (RoomFraming, PlanLightStaysInsideTheWalls)
{
    // Every light sprite of the plan, for the widest source at each corner of the stage, at the
    // plan's own gains: what it adds beyond the walls' section stays below what one can see on
    // the dark ground there.
    constexpr double kVisible = 0.004;
    constexpr double kWidestPoolRadius = 0.9;
    const auto linear = [] (juce::uint8 v) {
        const double x = v / 255.0;
        return x <= 0.04045 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
    };
    for (int room = 0; room < rooms::kCount; ++room)
    {
        SCOPED_TRACE ("room " + std::to_string (room));
        rooms::Model m;
        rooms::build (m, room, 1.0, 0.0);
        const auto set = StageAssets::loadFolder (roomFolder (room));
        const auto& plan = set.view (StageViewKind::plan);
        const auto frame = lumerand::ui::raster::Frame::fromCamera (plan, 1440, 844, 1440, 844, 1.0f);
        const auto outline = projectedOutline (m, frame);
        const auto& gains = set.style[(size_t) StageViewKind::plan];
        for (double x : { m.stageCentreX - m.stageHalfWidth, m.stageCentreX + m.stageHalfWidth })
            for (double y : { m.stageNearY, m.stageFarY })
            {
                const lumerand::dsp::V3 at { x, y, 0.0 };
                struct Placed
                {
                    const lumerand::ui::Sprite* sprite;
                    float gain;
                    juce::AffineTransform where;
                    bool placed;
                };
                std::vector<Placed> lights;
                for (const auto* pool : { &set.pool, &set.poolWide })
                {
                    Placed p { pool, gains[0], {}, false };
                    p.placed = lumerand::ui::raster::placePool (*pool, frame, at, kWidestPoolRadius, p.where);
                    lights.push_back (p);
                }
                for (const auto& [sprite, gain] : { std::pair { &plan.sourceEmit, gains[1] }, std::pair { &plan.sourceReflect, gains[3] } })
                {
                    Placed p { sprite, gain, {}, false };
                    p.placed = lumerand::ui::raster::placeSprite (*sprite, frame, at, m.sourceHeight, false, p.where);
                    lights.push_back (p);
                }
                for (const auto& l : lights)
                {
                    ASSERT_TRUE (l.placed);
                    const auto& image = l.sprite->image;
                    int outside = 0;
                    for (int sy = 0; sy < image.getHeight(); ++sy)
                        for (int sx = 0; sx < image.getWidth(); ++sx)
                        {
                            const auto c = image.getPixelAt (sx, sy);
                            const double light = linear (std::max ({ c.getRed(), c.getGreen(), c.getBlue() })) * l.gain;
                            float px = (float) sx + 0.5f, py = (float) sy + 0.5f;
                            l.where.transformPoint (px, py);
                            if (light > kVisible && ! inside (outline, { px, py }))
                                ++outside;
                        }
                    EXPECT_EQ (outside, 0) << "light of a source at (" << x << ", " << y << ") falls outside the walls";
                }
            }
    }
}
