/*
 * Turns parsed room JSON into the camera fields of a ViewAssets and the metrics of a Sprite,
 * without ever reporting an error: a missing or mistyped value becomes a default or leaves the
 * target as it was. The numeric reads go through finiteNumber, so no NaN or infinity from the JSON
 * gets past it. readCamera assigns each field it covers, so nothing of an earlier camera remains
 * in them, while readSpriteMetrics keeps the sprite's existing points and pool radius when the
 * entry gives no usable ones.
 */
#include "ui/stage/RoomJson.h"

#include <cmath>
#include <limits>

namespace lumerand::ui::roomjson
{
namespace
{
constexpr int kMatrixSide = 4;

// Checks the stored type because juce::var would convert on request: the string "12" would read as
// 12 and true as 1. Both are refused here.
bool isNumber (const juce::var& v) { return v.isInt() || v.isInt64() || v.isDouble(); }

std::optional<double> finiteNumber (const juce::var& v)
{
    if (! isNumber (v) || ! std::isfinite ((double) v))
        return std::nullopt;
    return (double) v;
}

/** A point is given only as a list of exactly two numbers. */
std::optional<juce::Point<float>> pointOf (const juce::var& object, const juce::Identifier& key)
{
    const auto& v = object[key];
    if (! v.isArray() || v.size() != 2)
        return std::nullopt;
    const auto x = finiteNumber (v[0]), y = finiteNumber (v[1]);
    if (! x || ! y)
        return std::nullopt;
    return juce::Point<float> ((float) *x, (float) *y);
}

double numberOr0 (const juce::var& object, const juce::Identifier& key) { return numberOf (object, key).value_or (0.0); }

// The match is exact and case-sensitive; any other text falls back to the automatic fit.
int sensorFitOf (const juce::String& text)
{
    if (text == "HORIZONTAL")
        return ViewAssets::fitHorizontal;
    if (text == "VERTICAL")
        return ViewAssets::fitVertical;
    return ViewAssets::fitAuto;
}

// The pair is taken whole or not at all: [2, "x"] leaves both at 1, never 2 beside a default.
void readPixelAspect (const juce::var& camera, ViewAssets& view)
{
    view.pixelAspectX = view.pixelAspectY = 1.0;
    const auto& aspect = camera["pixel_aspect"];
    if (! aspect.isArray() || aspect.size() != 2)
        return;
    const auto x = finiteNumber (aspect[0]), y = finiteNumber (aspect[1]);
    if (x && y)
    {
        view.pixelAspectX = *x;
        view.pixelAspectY = *y;
    }
}

// Stored row by row: row 1, column 2 goes to index 1 * 4 + 2 = 6. Short or missing rows leave
// zeros, not an identity matrix, and surplus entries are ignored, since size() is 0 for a var that
// is no array.
void readMatrix (const juce::var& camera, ViewAssets& view)
{
    view.worldToCamera = {};
    const auto& rows = camera["world_to_camera"];
    for (int r = 0; r < kMatrixSide && r < rows.size(); ++r)
        for (int c = 0; c < kMatrixSide && c < rows[r].size(); ++c)
            view.worldToCamera[(size_t) (r * kMatrixSide + c)] = finiteNumber (rows[r][c]).value_or (0.0);
}
} // namespace

bool isObject (const juce::var& v) { return v.getDynamicObject() != nullptr; }

std::optional<double> numberOf (const juce::var& object, const juce::Identifier& key)
{
    return finiteNumber (object[key]);
}

int intOf (const juce::var& object, const juce::Identifier& key, int fallback)
{
    const auto v = numberOf (object, key);
    if (! v)
        return fallback;
    // Clamped while still a double, because converting an out-of-range double to int is undefined.
    // Fractions drop toward zero: 2.9 gives 2, -2.9 gives -2, and 1e12 gives 2147483647.
    return (int) std::clamp (std::trunc (*v), (double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max());
}

void readCamera (const juce::var& camera, ViewAssets& view)
{
    view.ortho = camera["type"].isString() && camera["type"].toString() == "ORTHO" ? 1 : 0;
    view.sensorFit = camera["sensor_fit"].isString() ? sensorFitOf (camera["sensor_fit"].toString()) : ViewAssets::fitAuto;
    view.lensMm = numberOr0 (camera, "lens_mm");
    view.sensorWidthMm = numberOr0 (camera, "sensor_width_mm");
    view.sensorHeightMm = numberOr0 (camera, "sensor_height_mm");
    view.shiftX = numberOr0 (camera, "shift_x");
    view.shiftY = numberOr0 (camera, "shift_y");
    view.orthoScale = numberOr0 (camera, "ortho_scale");
    view.clipStart = numberOr0 (camera, "clip_start");
    readPixelAspect (camera, view);
    readMatrix (camera, view);
}

void readSpriteMetrics (const juce::var& entry, Sprite& sprite)
{
    sprite.pixelsPerMetre = (float) numberOr0 (entry, "pixelsPerMetre");
    sprite.objectHeightM = (float) numberOr0 (entry, "objectHeightM");
    if (const auto p = pointOf (entry, "anchor"))
        sprite.anchor = *p;
    const auto top = pointOf (entry, "anchorTop");
    if (top)
        sprite.anchorTop = *top;
    // The height counts only together with a valid top anchor, the image point it belongs to.
    sprite.hasTopWorldZ = top.has_value() && entry.hasProperty ("topWorldZ");
    sprite.topWorldZ = (float) numberOr0 (entry, "topWorldZ");
    const auto beamBase = pointOf (entry, "beamBasePx"), beamTop = pointOf (entry, "beamTopPx");
    if (beamBase)
        sprite.beamBasePx = *beamBase;
    if (beamTop)
        sprite.beamTopPx = *beamTop;
    // A beam needs both ends; one alone is still stored, but the flag stays false.
    sprite.hasBeam = beamBase && beamTop;
    // The guide radius is read last, so it wins when both are given.
    for (const char* key : { "poolRadiusM", "poolGuideRadiusM" })
        if (const auto r = numberOf (entry, key))
            sprite.poolRadiusM = (float) *r;
}

// For names to be joined to a folder: "." and ".." would name the folder or its parent, a slash
// would reach into another one, and JUCE can take a leading '~' as a home path instead of a
// child's name.
bool isPlainName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.startsWithChar ('~') && ! name.containsChar ('/');
}
} // namespace lumerand::ui::roomjson
