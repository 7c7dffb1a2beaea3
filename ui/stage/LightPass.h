#pragma once
// The stage renderer's light pass: paints the changed rectangles of the picture as the base image
// (plate and bodies) plus every lit source's light at its level: the pool grid summed from the
// sources' stamps and upsampled onto the floor, then the glows, then the RGB copy the view draws.
// Its two row runs cover all the rectangles at once: the pool grid of their cell windows, then
// the picture rows, so a pass pays for two hand-overs to the workers whatever the number of
// rectangles. Each output pixel depends on its own coordinates only, never on how the work was
// cut into rectangles, bands or threads.

#include "platform/WorkerPool.h"
#include "ui/stage/SourceLight.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumerand::ui
{
class LightPass
{
public:
    /** What a pass reads of its renderer: the picture's layout, each source's light with the
        level it is lit at, and the bodies' coverage per device pixel (the pool lights the floor,
        not the bodies in it). */
    struct Scene
    {
        const std::vector<SourceLight>* lights = nullptr;
        const std::vector<float>* levels = nullptr;
        const std::vector<std::uint8_t>* bodyCover = nullptr;
        int sourceCount = 0;
        /** Device pixels per side of a grid cell. */
        int cellSize = 2;
        int gridWidth = 0, gridHeight = 0;
        int frameWidth = 0;
        /** Where light starts to whiten, and where it is white. */
        float whiteFrom = 0.0f, whiteFull = 0.0f;
    };

    /** Sizes the pool grid for a picture's grid, dark; allocates. */
    void prepare (int gridWidth, int gridHeight);

    /** Paints `rects` (clipped and consolidated, not empty) of `image` and `rgbImage` from
        `base`. The grid's rows join `after`, which runs first with them on `rows`. */
    void process (const Scene& scene, const juce::RectangleList<int>& rects, juce::Image& image, juce::Image& rgbImage,
                  const juce::Image& base, platform::RowBatch& after, platform::WorkerPool& rows);

    /** Bytes of the buffers kept from pass to pass. */
    size_t bytesHeld() const noexcept;

private:
    /** One changed rectangle and what its rows need. */
    struct Area
    {
        juce::Rectangle<int> rect;
        /** Grid window [x0, x1) x [y0, y1): one cell before the rectangle, two after. */
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool anyPool = false;
        /** First entries of the area's columns and glows in the pass's vectors. */
        int columnsFrom = 0;
        int glowsFrom = 0, glowsTo = 0;
    };

    struct Colour
    {
        float r = 0, g = 0, b = 0, whiteFrom = 0, whiteFull = 0;
    };

    void prepareGlowTables();
    void prepareArea (juce::Rectangle<int> r);

    static void softRows (void* pass, int begin, int end);
    static void lightRows (void* pass, int begin, int end);
    void fullRow (const Area& a, int y) const;
    void glowRow (const Area& a, int y) const;
    void rgbRow (const Area& a, int y) const;

    Scene scene;
    /** The pool grid: linear light in 16-bit fixed point, three per cell. */
    std::vector<std::uint16_t> poolGrid16;
    /** One-channel glow tables of the current levels, 256 x 3 ints per lit reflection glow. */
    std::vector<int> glowLuts;
    std::vector<int> lutOffsetOf;

    std::vector<Area> areas;
    /** Rows of the areas before each one (and the total last), for the row run. */
    std::vector<int> rowsBefore;
    /** The areas' cell windows, joined into disjoint rectangles, and their rows before each. */
    std::vector<juce::Rectangle<int>> windows;
    std::vector<int> windowRowsBefore;
    /** Lit sources with a pool stamp, in index order. */
    std::vector<int> pools;
    /** Per column of each area: 3 x (cell - x0) and the 8-bit weight of the next cell. */
    std::vector<int> columnCell;
    std::vector<int> columnWeight;
    std::uint8_t* target = nullptr;
    int targetStride = 0;
    std::uint8_t* rgbTarget = nullptr;
    int rgbStride = 0;
    const std::uint8_t* basePixels = nullptr;
    int baseStride = 0;
    /** Glows meeting each area, in order, with their table offset (one-channel glows) or
        colour (three-channel glows). */
    std::vector<const LightGlow*> glows;
    std::vector<int> lutOffsets;
    std::vector<Colour> colours;
};
} // namespace lumerand::ui
