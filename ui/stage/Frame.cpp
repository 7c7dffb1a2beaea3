#include "ui/stage/Frame.h"

#include <algorithm>
#include <cmath>

namespace lumerand::ui::raster
{
namespace
{
/** A plate within this fraction of one device pixel per plate pixel is drawn pixel for pixel. */
constexpr double kSnapTolerance = 0.004;
/** Rotations with a smaller determinant cannot be inverted meaningfully. */
constexpr double kMinDeterminant = 1e-12;
/** A line of sight closer to horizontal than this never meets a horizontal plane. */
constexpr double kMinPlaneSlope = 1e-12;
/** Slack for rounding when checking that a snapped plate reaches the view's edges. */
constexpr double kCoverSlack = 1e-6;

/** The largest numbers a camera that places a stage on its plate can hold; finite numbers past
    them (a lens of 1e300 mm) leave every source off the plate or at one point. Lengths in
    millimetres for the lens and sensor, metres for the rest. */
constexpr double kMaxLensMm = 1.0e4;
constexpr double kMaxSensorMm = 1.0e3;
constexpr double kMaxOrthoScale = 1.0e4;
constexpr double kMaxPixelAspectRatio = 1.0e3;
/** Lens shift in widths of the fitted side. */
constexpr double kMaxShift = 10.0;
constexpr double kMaxClipStart = 1.0e3;
constexpr double kMaxRotationEntry = 1.0e3;
constexpr double kMaxTranslation = 1.0e4;

using Matrix3 = std::array<double, 9>;

double determinant (const Matrix3& m) noexcept
{
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

/** Inverse by cofactors; all zero when the matrix is singular. */
Matrix3 inverse (const Matrix3& m) noexcept
{
    const double det = determinant (m);
    if (! std::isfinite (det) || std::abs (det) < kMinDeterminant)
        return {};
    const double k = 1.0 / det;
    return { (m[4] * m[8] - m[5] * m[7]) * k, (m[2] * m[7] - m[1] * m[8]) * k, (m[1] * m[5] - m[2] * m[4]) * k,
             (m[5] * m[6] - m[3] * m[8]) * k, (m[0] * m[8] - m[2] * m[6]) * k, (m[2] * m[3] - m[0] * m[5]) * k,
             (m[3] * m[7] - m[4] * m[6]) * k, (m[1] * m[6] - m[0] * m[7]) * k, (m[0] * m[4] - m[1] * m[3]) * k };
}

dsp::V3 times (const Matrix3& m, const dsp::V3& v) noexcept
{
    return { m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
             m[6] * v.x + m[7] * v.y + m[8] * v.z };
}

Matrix3 rotationOf (const ViewAssets& camera) noexcept
{
    const auto& w = camera.worldToCamera;
    return { w[0], w[1], w[2], w[4], w[5], w[6], w[8], w[9], w[10] };
}

bool positiveFinite (double v) noexcept { return std::isfinite (v) && v > 0.0; }

bool allFinite (const ViewAssets& c) noexcept
{
    for (double v : { c.lensMm, c.sensorWidthMm, c.sensorHeightMm, c.shiftX, c.shiftY, c.orthoScale, c.pixelAspectX,
                      c.pixelAspectY, c.clipStart })
        if (! std::isfinite (v))
            return false;
    for (double v : c.worldToCamera)
        if (! std::isfinite (v))
            return false;
    return true;
}

/** Plate pixels per unit of the fitted side: the plate's width, or its height in width units. */
double viewFactorOf (const ViewAssets& camera, int pw, int ph) noexcept
{
    const double aspect = camera.pixelAspectY / camera.pixelAspectX;
    return fitsHorizontally (camera, pw, ph) ? (double) pw : (double) ph * aspect;
}

/** The automatic fit picks its side by shape but always measures against the sensor width. */
double sensorOf (const ViewAssets& camera) noexcept
{
    return camera.sensorFit == ViewAssets::fitVertical ? camera.sensorHeightMm : camera.sensorWidthMm;
}
/** The first number, finite as it is, too large for the camera to place anything on its plate. */
const char* outOfReach (const ViewAssets& c) noexcept
{
    const auto beyond = [] (double v, double limit) { return std::abs (v) > limit; };
    if (c.pixelAspectX > c.pixelAspectY * kMaxPixelAspectRatio || c.pixelAspectY > c.pixelAspectX * kMaxPixelAspectRatio)
        return "pixel_aspect";
    if (c.ortho != 0 ? beyond (c.orthoScale, kMaxOrthoScale) : beyond (c.lensMm, kMaxLensMm))
        return c.ortho != 0 ? "ortho_scale" : "lens_mm";
    if (c.ortho == 0 && beyond (sensorOf (c), kMaxSensorMm))
        return c.sensorFit == ViewAssets::fitVertical ? "sensor_height_mm" : "sensor_width_mm";
    if (beyond (c.shiftX, kMaxShift) || beyond (c.shiftY, kMaxShift))
        return beyond (c.shiftX, kMaxShift) ? "shift_x" : "shift_y";
    if (beyond (c.clipStart, kMaxClipStart))
        return "clip_start";
    for (double v : rotationOf (c))
        if (beyond (v, kMaxRotationEntry))
            return "world_to_camera";
    for (double v : { c.worldToCamera[3], c.worldToCamera[7], c.worldToCamera[11] })
        if (beyond (v, kMaxTranslation))
            return "world_to_camera";
    return nullptr;
}
} // namespace

const char* cameraFault (const ViewAssets& camera) noexcept
{
    if (! allFinite (camera))
        return "a number that is not finite";
    if (! positiveFinite (camera.pixelAspectX) || ! positiveFinite (camera.pixelAspectY))
        return "pixel_aspect";
    if (camera.ortho != 0)
    {
        if (! positiveFinite (camera.orthoScale))
            return "ortho_scale";
    }
    else
    {
        if (! positiveFinite (camera.lensMm))
            return "lens_mm";
        if (! positiveFinite (sensorOf (camera)))
            return camera.sensorFit == ViewAssets::fitVertical ? "sensor_height_mm" : "sensor_width_mm";
    }
    if (std::abs (determinant (rotationOf (camera))) < kMinDeterminant)
        return "world_to_camera";
    return outOfReach (camera);
}

bool fitsHorizontally (const ViewAssets& camera, int plateWidth, int plateHeight) noexcept
{
    if (camera.sensorFit == ViewAssets::fitHorizontal)
        return true;
    if (camera.sensorFit == ViewAssets::fitVertical)
        return false;
    return camera.pixelAspectX * plateWidth >= camera.pixelAspectY * plateHeight;
}

Frame Frame::fromCamera (const ViewAssets& camera, int pw, int ph, double viewWidth, double viewHeight, float scale)
{
    Frame f;
    f.plateWidth = pw;
    f.plateHeight = ph;
    f.ortho = camera.ortho != 0;
    f.clipStart = camera.clipStart;
    if (cameraFault (camera) != nullptr || pw <= 0 || ph <= 0)
        return f;

    const double aspect = camera.pixelAspectY / camera.pixelAspectX;
    const double viewFactor = viewFactorOf (camera, pw, ph);
    const double fx = f.ortho ? viewFactor / camera.orthoScale : camera.lensMm * viewFactor / sensorOf (camera);
    f.focal = { fx, fx / aspect };
    f.centre = { 0.5 * pw - camera.shiftX * viewFactor, 0.5 * ph + camera.shiftY * viewFactor / aspect };

    const auto& w = camera.worldToCamera;
    f.rotation = rotationOf (camera);
    f.translation = { w[3], w[7], w[11] };
    f.inverseRotation = inverse (f.rotation);
    const auto back = times (f.inverseRotation, f.translation);
    f.cameraPosition = { -back.x, -back.y, -back.z };

    f.coverView (viewWidth, viewHeight, scale);
    f.usable = viewWidth > 0.0 && viewHeight > 0.0 && std::isfinite (viewWidth) && std::isfinite (viewHeight)
               && scale > 0.0f && std::isfinite (scale) && std::isfinite (fx) && fx > 0.0;
    return f;
}

void Frame::coverView (double viewWidth, double viewHeight, float scale)
{
    const double d = scale;
    const double pw = plateWidth, ph = plateHeight;
    displayScale = scale;
    pixelSnapped = false;
    if (plateWidth <= 0 || plateHeight <= 0)
        return;
    plateScale = std::max (viewWidth / pw, viewHeight / ph);
    plateOffset = { (viewWidth - plateScale * pw) * 0.5, (viewHeight - plateScale * ph) * 0.5 };
    if (std::abs (plateScale * d - 1.0) >= kSnapTolerance)
        return;

    // Whole device pixels, halves away from zero, so the plate lands on the device grid.
    const double ox = std::round ((viewWidth * d - pw) * 0.5);
    const double oy = std::round ((viewHeight * d - ph) * 0.5);
    // A plate a little smaller than the view would leave bare strips at its edges: resample it.
    const bool covers = ox <= 0.0 && oy <= 0.0 && ox + pw >= viewWidth * d - kCoverSlack
                        && oy + ph >= viewHeight * d - kCoverSlack;
    if (! covers)
        return;
    plateScale = 1.0 / d;
    plateOffset = { ox / d, oy / d };
    pixelSnapped = true;
}

namespace
{
using Point = juce::Point<double>;

/** Whether the segment a-b passes through the rectangle (clipped against its four sides). */
bool segmentMeets (Point a, Point b, juce::Rectangle<double> r) noexcept
{
    double t0 = 0.0, t1 = 1.0;
    const Point d = b - a;
    const double p[] { -d.x, d.x, -d.y, d.y };
    const double q[] { a.x - r.getX(), r.getRight() - a.x, a.y - r.getY(), r.getBottom() - a.y };
    for (int i = 0; i < 4; ++i)
    {
        if (p[i] == 0.0)
        {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0)
            t0 = std::max (t0, t);
        else
            t1 = std::min (t1, t);
        if (t0 > t1)
            return false;
    }
    return true;
}

bool inside (const std::vector<Point>& polygon, Point p) noexcept
{
    bool in = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
    {
        const auto a = polygon[i], b = polygon[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            in = ! in;
    }
    return in;
}

/** Whether any part of the polygon (its edges or its inside) lies in the rectangle. */
bool polygonMeets (const std::vector<Point>& polygon, juce::Rectangle<double> r) noexcept
{
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++)
        if (segmentMeets (polygon[j], polygon[i], r))
            return true;
    return inside (polygon, r.getCentre());
}

/** Halvings of the search for the least shrink: far below a device pixel on any view. */
constexpr int kShrinkSteps = 40;
} // namespace

void Frame::leaveClear (const std::vector<dsp::V3>& outline, juce::Rectangle<double> corner, double wallMetres, double gap,
                        double leastFactor)
{
    if (! usable || outline.size() < 3 || corner.isEmpty() || ! (displayScale > 0.0f))
        return;
    std::vector<Point> at;
    for (const auto& p : outline)
    {
        const auto device = project (p);
        if (! device)
            return;
        at.push_back (*device / (double) displayScale);
    }
    // The walls stand outside the floor: the corner is kept clear of them by their thickness.
    const auto across = project ({ outline[0].x + wallMetres, outline[0].y, outline[0].z });
    if (! across)
        return;
    const double wall = (*across / (double) displayScale).getDistanceFrom (at[0]);
    const auto keep = corner.expanded (wall + gap);
    if (! polygonMeets (at, keep))
        return;

    const auto bounds = juce::Rectangle<double>::findAreaContainingPoints (at.data(), (int) at.size());
    const Point anchor = bounds.getTopRight();
    const auto shrunk = [&] (double k) {
        std::vector<Point> moved;
        for (const auto& p : at)
            moved.push_back (anchor + (p - anchor) * k);
        return moved;
    };
    if (polygonMeets (shrunk (leastFactor), keep))
        return;
    double clear = leastFactor, meets = 1.0;
    for (int i = 0; i < kShrinkSteps; ++i)
    {
        const double k = 0.5 * (clear + meets);
        (polygonMeets (shrunk (k), keep) ? meets : clear) = k;
    }
    plateOffset = plateOffset * clear + anchor * (1.0 - clear);
    plateScale *= clear;
    pixelSnapped = false;
}

dsp::V3 Frame::toCamera (const dsp::V3& world) const noexcept
{
    const auto r = times (rotation, world);
    return { r.x + translation.x, r.y + translation.y, r.z + translation.z };
}

bool Frame::projects (const dsp::V3& camera) const noexcept
{
    // A clip start of 0 would let a point in the camera's own plane through to a division by 0.
    return usable && (ortho || (-camera.z >= clipStart && -camera.z > 0.0));
}

double Frame::devicePixelsPerMetre (const dsp::V3& camera) const noexcept
{
    const double perMetre = ortho ? focal.x : focal.x / -camera.z;
    return perMetre * plateScale * displayScale;
}

std::optional<juce::Point<double>> Frame::project (const dsp::V3& world) const noexcept
{
    const auto c = toCamera (world);
    if (! projects (c))
        return std::nullopt;
    const double depth = ortho ? 1.0 : -c.z;
    const juce::Point<double> plate { centre.x + focal.x * c.x / depth, centre.y - focal.y * c.y / depth };
    return (plate * plateScale + plateOffset) * (double) displayScale;
}

std::optional<dsp::V3> Frame::onPlane (juce::Point<double> logical, double h) const noexcept
{
    if (! usable)
        return std::nullopt;
    const auto q = (logical - plateOffset) / plateScale;
    const double nx = (q.x - centre.x) / focal.x, ny = (centre.y - q.y) / focal.y;

    dsp::V3 origin = cameraPosition, direction;
    if (ortho)
    {
        const auto side = times (inverseRotation, { nx, ny, 0.0 });
        origin = { origin.x + side.x, origin.y + side.y, origin.z + side.z };
        direction = times (inverseRotation, { 0.0, 0.0, -1.0 });
    }
    else
    {
        direction = times (inverseRotation, { nx, ny, -1.0 });
    }
    if (std::abs (direction.z) < kMinPlaneSlope)
        return std::nullopt;
    const double t = (h - origin.z) / direction.z;
    if (! (t > 0.0))
        return std::nullopt;
    return dsp::V3 { origin.x + t * direction.x, origin.y + t * direction.y, origin.z + t * direction.z };
}
} // namespace lumerand::ui::raster
