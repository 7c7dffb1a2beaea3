#pragma once
// The records of one room's pictures: a background plate, a sprite with the metrics that stand it
// in the room, and one camera's share of the set. Plain values; `StageAssets` fills them.

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace lumerand::ui
{
/** One background plate of a camera: its size as "cameras.json" states it and its file. */
struct PlateImage
{
    int w = 0;
    int h = 0;
    juce::File file;
};

/** A pre-rendered picture with the picture points that tie it to the world. */
struct Sprite
{
    /** Premultiplied software ARGB, so renderers can read its rows directly; null when absent. */
    juce::Image image;
    /** The picture point (x right, y down) that stands on the world position. */
    juce::Point<float> anchor;
    /** The picture's scale; 0 when not given (such a sprite is never placed). */
    float pixelsPerMetre = 0.0f;
    float objectHeightM = 0.0f;
    /** Light is additive (lit body, reflection, pool): no veil clean-up, cropped by colour too. */
    bool isLight = false;
    /** "anchorTop" and "topWorldZ" were both given, so the sprite can stand upright. */
    bool hasTopWorldZ = false;
    juce::Point<float> anchorTop;
    /** World height of `anchorTop` above the anchor, metres. */
    float topWorldZ = 0.0f;
    bool hasBeam = false;
    juce::Point<float> beamBasePx;
    juce::Point<float> beamTopPx;
    /** Radius in metres of the light circle a pool sprite draws. */
    float poolRadiusM = 0.5f;
};

/** One camera of a room: its numbers, its plates and its sprites. The defaults hold only for a
    camera that "cameras.json" lacks (or that was refused); a camera that was read has every
    number from the file. */
struct ViewAssets
{
    /** Camera type and sensor fit as "cameras.json" spells them. */
    enum SensorFit
    {
        fitAuto = 0,
        fitHorizontal = 1,
        fitVertical = 2
    };

    int ortho = 0;
    int sensorFit = fitAuto;
    double lensMm = 50.0;
    double sensorWidthMm = 36.0;
    double sensorHeightMm = 24.0;
    double shiftX = 0.0;
    double shiftY = 0.0;
    double orthoScale = 1.0;
    double pixelAspectX = 1.0;
    double pixelAspectY = 1.0;
    double clipStart = 0.1;
    /** World to camera coordinates, row by row; the camera looks along its -z axis. */
    std::array<double, 16> worldToCamera {};
    /** Sorted by `w`, smallest first. */
    std::vector<PlateImage> plates;
    std::vector<PlateImage> etchPlates;
    Sprite sourceOff;
    Sprite sourceEmit;
    Sprite sourceReflect;
    Sprite listener;
    Sprite haze;
    /** Metres from the top of `sourceOff` down to its drawn foot, plus a small lift; 0 when the
        sprite cannot stand upright. */
    float footDrop = 0.0f;
    /** Picture offset from `sourceOff`'s `anchorTop` to its drawn foot. */
    juce::Point<float> footOffset;
    Sprite listenerOrtf;
    Sprite listenerSpaced;
    Sprite listenerXy;
};
} // namespace lumerand::ui
