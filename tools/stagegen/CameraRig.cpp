#include "tools/stagegen/CameraRig.h"

#include "tools/stagegen/Scene.h"
#include "ui/stage/Frame.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumerand::stagegen
{
namespace
{
/** Where the framed content goes, as fractions of the plate's width and height: clear of the
    header above and of the source rail on the right. */
constexpr double kLeft = 0.04, kRight = 0.7, kTop = 0.12, kBottom = 0.95;
constexpr double kSensorWidthMm = 36.0, kSensorHeightMm = 24.0;
constexpr double kClipStart = 0.1;
/** The part of the view the editor leaves beside the source rail: the rail's column (336
    units) and its gap to the window's edge (16) of the 1440-unit design width. */
constexpr double kBesideRail = (1440.0 - 336.0 - 16.0) / 1440.0;
/** How much of that width the plan's wall outline spans, and the plan's band of the plate's
    height for the outline's breadth (the header reaches a little way over the top): the walls
    close with a margin on every side. */
constexpr double kPlanSpan = 0.95, kPlanTop = 0.055, kPlanBottom = 0.965;

void setRows (ui::ViewAssets& v, Vec3 right, Vec3 up, Vec3 back, Vec3 eye)
{
    const Vec3 rows[3] = { right, up, back };
    v.worldToCamera = {};
    for (int r = 0; r < 3; ++r)
    {
        v.worldToCamera[(size_t) (4 * r + 0)] = rows[r].x;
        v.worldToCamera[(size_t) (4 * r + 1)] = rows[r].y;
        v.worldToCamera[(size_t) (4 * r + 2)] = rows[r].z;
        v.worldToCamera[(size_t) (4 * r + 3)] = -dot (rows[r], eye);
    }
    v.worldToCamera[15] = 1.0;
}

Vec3 row (const ui::ViewAssets& v, int r)
{
    return { v.worldToCamera[(size_t) (4 * r)], v.worldToCamera[(size_t) (4 * r + 1)], v.worldToCamera[(size_t) (4 * r + 2)] };
}

/** Points the stage camera must show: the stage with standing sources, the listener's path. */
std::vector<Vec3> framedPoints (const dsp::rooms::Model& m, double framedSeats)
{
    std::vector<Vec3> pts;
    const double x0 = m.stageCentreX - m.stageHalfWidth, x1 = m.stageCentreX + m.stageHalfWidth;
    for (double x : { x0, x1 })
        for (double y : { m.stageNearY, m.stageFarY })
            for (double z : { 0.0, m.sourceHeight + 0.5 })
                pts.push_back ({ x, y, z });
    for (double x : { m.stageCentreX - 1.0, m.stageCentreX + 1.0 })
        for (double y : { m.seatNearY + (m.seatFarY - m.seatNearY) * framedSeats - 0.3, m.seatNearY })
            for (double z : { 0.0, m.micHeight + 0.3 })
                pts.push_back ({ x, y, z });
    return pts;
}

/** True when every ray along the plate's border runs inside the room: no corner of the picture
    looks past the walls into the void. */
bool seesOnlyRoom (const dsp::rooms::Model& m, const ui::ViewAssets& v)
{
    constexpr int kSteps = 24;
    const int pw = 1000, ph = plateHeight (pw);
    const auto f = ui::raster::Frame::fromCamera (v, pw, ph, pw, ph, 1.0f);
    const auto& r = f.inverseRotation;
    const Vec3 eye { f.cameraPosition.x, f.cameraPosition.y, f.cameraPosition.z };
    for (int i = 0; i <= kSteps; ++i)
        for (const auto& [px, py] : { std::pair { pw * i / (double) kSteps, 0.0 }, std::pair { pw * i / (double) kSteps, (double) ph },
                                     std::pair { 0.0, ph * i / (double) kSteps }, std::pair { (double) pw, ph * i / (double) kSteps } })
        {
            const double X = (px - f.centre.x) / f.focal.x, Y = -(py - f.centre.y) / f.focal.y;
            const Vec3 d = unit ({ r[0] * X + r[1] * Y - r[2], r[3] * X + r[4] * Y - r[5], r[6] * X + r[7] * Y - r[8] });
            double tIn = 0.0, tOut = 0.0;
            int exitPlane = -1;
            if (! shellSpan (m, { eye, d }, tIn, tOut, exitPlane))
                return false;
        }
    return true;
}

ui::ViewAssets framedFrom (const dsp::rooms::Model& m, Vec3 eye, const std::vector<Vec3>& pts)
{
    Vec3 target {};
    for (const auto& p : pts)
        target = target + p * (1.0 / (double) pts.size());
    const Vec3 forward = unit (target - eye);
    const Vec3 right = unit (cross (forward, { 0.0, 0.0, 1.0 }));
    const Vec3 up = cross (right, forward);

    ui::ViewAssets v;
    v.ortho = 0;
    v.sensorFit = ui::ViewAssets::fitHorizontal;
    v.sensorWidthMm = kSensorWidthMm;
    v.sensorHeightMm = kSensorHeightMm;
    v.clipStart = kClipStart;
    setRows (v, right, up, -forward, eye);

    double xMin = 1e300, xMax = -1e300, yMin = 1e300, yMax = -1e300;
    for (const auto& p : pts)
    {
        const Vec3 c { dot (right, p - eye), dot (up, p - eye), -dot (forward, p - eye) };
        const double X = c.x / -c.z, Y = c.y / -c.z;
        xMin = std::min (xMin, X);
        xMax = std::max (xMax, X);
        yMin = std::min (yMin, Y);
        yMax = std::max (yMax, Y);
    }
    const double ratio = 1.0 / kPlateAspect;
    // s: plate widths per unit of the image plane at one metre.
    const double s = std::min ((kRight - kLeft) / (xMax - xMin), (kBottom - kTop) * ratio / (yMax - yMin));
    v.lensMm = s * kSensorWidthMm;
    v.shiftX = 0.5 + s * 0.5 * (xMin + xMax) - 0.5 * (kLeft + kRight);
    v.shiftY = 0.5 * (kTop + kBottom) * ratio - 0.5 * ratio + s * 0.5 * (yMin + yMax);
    return v;
}
} // namespace

int plateHeight (int width) { return (int) std::lround (width / kPlateAspect); }

double planCut (const dsp::rooms::Model& m) { return std::min (m.height - 0.2, 2.4); }

ui::ViewAssets stageCamera (const dsp::rooms::Model& m, Vec3 eye, double framedSeats)
{
    // Step in towards the seats until the picture's corners no longer look past the walls.
    constexpr double kStep = 0.25;
    const auto pts = framedPoints (m, framedSeats);
    auto v = framedFrom (m, eye, pts);
    while (! seesOnlyRoom (m, v) && eye.y + kStep < m.seatFarY - 0.5)
    {
        eye.y += kStep;
        v = framedFrom (m, eye, pts);
    }
    return v;
}

std::vector<Vec3> wallOutline (const dsp::rooms::Model& m, double band)
{
    // Each corner moves out along both walls' normals until it lies `band` outside each of them.
    std::vector<Vec3> outline;
    for (int i = 0; i < m.vertexCount; ++i)
    {
        const auto& a = m.planes[(i + m.vertexCount - 1) % m.vertexCount].normal;
        const auto& b = m.planes[i].normal;
        const double det = a.x * b.y - a.y * b.x;
        const Vec3 corner { m.vertices[i].x, m.vertices[i].y, 0.0 };
        if (std::abs (det) < 1e-9)
        {
            outline.push_back (corner - Vec3 { b.x, b.y, 0.0 } * band);
            continue;
        }
        // Solve a.d = -band, b.d = -band for the corner's offset d.
        outline.push_back (corner + Vec3 { (-band * b.y + band * a.y) / det, (-band * a.x + band * b.x) / det, 0.0 });
    }
    return outline;
}

ui::ViewAssets planCamera (const dsp::rooms::Model& m, double cutZ)
{
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (const auto& p : wallOutline (m, kWallSection))
    {
        x0 = std::min (x0, p.x);
        x1 = std::max (x1, p.x);
        y0 = std::min (y0, p.y);
        y1 = std::max (y1, p.y);
    }
    // Every room is deeper than it is wide and the view is wide, so the plan lies on its side:
    // the stage on the right, the seats on the left, the room's left side at the top, as a map
    // is turned for someone facing the stage.
    const double ratio = 1.0 / kPlateAspect;
    const double s = std::min (kPlanSpan * kBesideRail / (y1 - y0), (kPlanBottom - kPlanTop) * ratio / (x1 - x0));

    ui::ViewAssets v;
    v.ortho = 1;
    v.sensorFit = ui::ViewAssets::fitHorizontal;
    v.sensorWidthMm = kSensorWidthMm;
    v.sensorHeightMm = kSensorHeightMm;
    v.lensMm = 50.0;
    v.clipStart = kClipStart;
    v.orthoScale = 1.0 / s;
    setRows (v, { 0, 1, 0 }, { -1, 0, 0 }, { 0, 0, 1 }, { 0.5 * (x0 + x1), 0.5 * (y0 + y1), cutZ });
    v.shiftX = 0.5 - 0.5 * kBesideRail;
    v.shiftY = 0.5 * (kPlanTop + kPlanBottom) * ratio - 0.5 * ratio;
    return v;
}

Vec3 viewDirection (const ui::ViewAssets& camera) { return -row (camera, 2); }

juce::var cameraJson (const ui::ViewAssets& c, const juce::String& plateStem, const juce::Array<int>& widths)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("type", c.ortho ? "ORTHO" : "PERSP");
    o->setProperty ("sensor_fit", c.sensorFit == ui::ViewAssets::fitHorizontal ? "HORIZONTAL"
                                  : c.sensorFit == ui::ViewAssets::fitVertical ? "VERTICAL"
                                                                               : "AUTO");
    o->setProperty ("lens_mm", c.lensMm);
    o->setProperty ("sensor_width_mm", c.sensorWidthMm);
    o->setProperty ("sensor_height_mm", c.sensorHeightMm);
    o->setProperty ("shift_x", c.shiftX);
    o->setProperty ("shift_y", c.shiftY);
    o->setProperty ("ortho_scale", c.orthoScale);
    o->setProperty ("clip_start", c.clipStart);
    o->setProperty ("pixel_aspect", juce::Array<juce::var> { c.pixelAspectX, c.pixelAspectY });
    juce::Array<juce::var> rows;
    for (int r = 0; r < 4; ++r)
    {
        juce::Array<juce::var> items;
        for (int k = 0; k < 4; ++k)
            items.add (c.worldToCamera[(size_t) (4 * r + k)]);
        rows.add (items);
    }
    o->setProperty ("world_to_camera", rows);
    juce::Array<juce::var> resolutions;
    for (int w : widths)
    {
        auto* e = new juce::DynamicObject();
        e->setProperty ("w", w);
        e->setProperty ("h", plateHeight (w));
        e->setProperty ("plate", plateStem + "_" + juce::String (w));
        resolutions.add (juce::var (e));
    }
    o->setProperty ("resolutions", resolutions);
    return juce::var (o);
}
} // namespace lumerand::stagegen
