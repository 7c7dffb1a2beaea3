#pragma once
// The background plates: the room traced through its camera at the widest size, tone mapped,
// then filtered down to every smaller width in linear light and written as JPEG.

#include "tools/stagegen/RoomLooks.h"
#include "platform/WorkerPool.h"
#include "ui/stage/ViewAssets.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace lumerand::stagegen
{
/** Tone-mapped linear light, three floats per pixel, rows from the top. */
struct LinearImage
{
    int width = 0, height = 0;
    std::vector<float> rgb;
};

/** Radiance to display light 0..1: exposure and a filmic shoulder, as every picture of a room
    is mapped, plates and sprites alike. */
Rgb toneMap (Rgb radiance, float exposure);

/** The room through `camera` on a plate of width x height pixels. */
LinearImage renderPlate (const RoomLook& look, const ui::ViewAssets& camera, int width, int height, platform::WorkerPool& pool);

/** A smaller plate of the same camera as an 8-bit sRGB picture: the source filtered (Mitchell)
    in linear light about the plate centre, as the camera frame maps both sizes. */
juce::Image downsample (const LinearImage& source, int width, int height);

/** 8-bit sRGB picture of display light. */
juce::Image toPicture (const LinearImage& image);

/** Writes a JPEG (quality 0..1); throws std::runtime_error when the file cannot be written. */
void writeJpeg (const juce::File& file, const juce::Image& image, float quality);
/** Writes bytes to a file, replacing it; throws std::runtime_error when that fails. */
void writeBytes (const juce::File& file, const void* data, size_t size);
/** Writes a PNG; throws std::runtime_error when the file cannot be written. */
void writePng (const juce::File& file, const juce::Image& image);
} // namespace lumerand::stagegen
