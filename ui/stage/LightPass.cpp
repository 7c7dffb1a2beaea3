// The stage renderer's light pass (see LightPass.h).

#include "ui/stage/LightPass.h"
#include "ui/stage/LinearLight.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumerand::ui
{
namespace
{
/** Subpixel steps of the pool grid's bilinear upsampling. */
constexpr int kGridWeightOne = 256;
} // namespace

// The sizes must equal the Scene's gridWidth and gridHeight in later passes, because softRows and
// fullRow compute their offsets from those. Widening to size_t before multiplying keeps a large
// grid from overflowing int.
void LightPass::prepare (int gridWidth, int gridHeight)
{
    poolGrid16.assign ((size_t) gridWidth * (size_t) gridHeight * 3, 0);
}

// Capacity is counted rather than size, since clear and assign keep the allocation when a pass
// needs less than the one before.
size_t LightPass::bytesHeld() const noexcept
{
    return poolGrid16.capacity() * sizeof (std::uint16_t) + glowLuts.capacity() * sizeof (int);
}

void LightPass::process (const Scene& s, const juce::RectangleList<int>& rects, juce::Image& image, juce::Image& rgbImage,
                         const juce::Image& base, platform::RowBatch& after, platform::WorkerPool& rows)
{
    // The copy holds pointers only, so the light, level and cover vectors must stay alive and
    // unresized until the pass returns. The tables come next because prepareArea copies their
    // offsets, and the pool list precedes the areas because anyPool is decided from it.
    scene = s;
    prepareGlowTables();
    auto& p = *this;
    p.pools.clear();
    for (size_t k = 0; k < (size_t) s.sourceCount; ++k)
        if ((*s.levels)[k] > 0.0f && ! (*s.lights)[k].pool.isEmpty())
            p.pools.push_back ((int) k);
    p.areas.clear();
    // Running totals let one flat row index address every rectangle: heights 10 and 5 give 0, 10,
    // 15, and the last entry is the number of rows to hand out.
    p.rowsBefore.assign (1, 0);
    p.columnCell.clear();
    p.columnWeight.clear();
    p.glows.clear();
    p.lutOffsets.clear();
    p.colours.clear();
    juce::RectangleList<int> windows;
    for (const auto& r : rects)
    {
        prepareArea (r);
        const auto& a = p.areas.back();
        // An area no pool reaches asks for no grid rows. Its cells may still hold an earlier
        // pass's light, which is harmless because fullRow stops after the copy when anyPool is
        // false.
        if (a.anyPool)
            windows.add ({ a.x0, a.y0, a.x1 - a.x0, a.y1 - a.y0 });
        p.rowsBefore.push_back (p.rowsBefore.back() + r.getHeight());
    }

    // The grid first, over the joined windows (each cell once), then every picture row.
    windows.consolidate();
    // Windows are wider than their rectangles, so those of neighbours can overlap; being disjoint
    // after the join also keeps two threads from writing the same cell.
    p.windows.assign (windows.begin(), windows.end());
    p.windowRowsBefore.assign (1, 0);
    for (const auto& w : p.windows)
        p.windowRowsBefore.push_back (p.windowRowsBefore.back() + w.getHeight());
    // The grid reads the stamps and the levels only: with a few moved sources `after` hides
    // glows and redraws the base, so both go in one run.
    after.add (p.windowRowsBefore.back(), [&p] (int begin, int end) { softRows (&p, begin, end); }, s.gridWidth);
    // This has to finish before the picture rows start: they read the grid, the base pixels and
    // the glow codes that this batch writes.
    after.run (rows);

    // The three views are opened on the calling thread and live to the end of the function, so the
    // raw pointers taken from them are valid for the row run and must not be used after it.
    const juce::Image::BitmapData target (image, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData rgbTarget (rgbImage, juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData basePixelData (base, juce::Image::BitmapData::readOnly);
    p.target = target.data;
    p.targetStride = target.lineStride;
    p.rgbTarget = rgbTarget.data;
    p.rgbStride = rgbTarget.lineStride;
    p.basePixels = basePixelData.data;
    p.baseStride = basePixelData.lineStride;
    rows.run (p.rowsBefore.back(), lightRows, &p);
}


// Precomputes, for each lit reflection, the light that each of the 256 glow codes adds, so glowRow
// needs one lookup per pixel instead of scaling, whitening and converting. The level is baked in,
// which is why the tables are rebuilt on every pass.
void LightPass::prepareGlowTables()
{
    const auto& linear = raster::srgb().toLinear;
    const auto& lights = *scene.lights;
    const auto& levels = *scene.levels;
    glowLuts.clear();
    lutOffsetOf.assign ((size_t) scene.sourceCount, -1);
    for (size_t k = 0; k < (size_t) scene.sourceCount; ++k)
    {
        // Only the reflection gets a table, because the emitter's glow is rasterised with three
        // channels. A one-channel emitter glow would be given this reflection's offset in
        // prepareArea.
        const auto& glow = lights[k].reflect;
        const float level = levels[k];
        if (! (level > 0.0f) || glow.spans.empty())
            continue;
        // An index is stored, not a pointer, since later inserts may move the vector. Each table
        // takes 768 ints, so the second lit source starts at 768.
        lutOffsetOf[k] = (int) glowLuts.size();
        for (int code = 0; code < 256; ++code)
        {
            const float t = linear[(size_t) code] * level;
            float r = glow.colour[0] * t, g = glow.colour[1] * t, b = glow.colour[2] * t;
            raster::whiten (r, g, b, scene.whiteFrom, scene.whiteFull);
            glowLuts.insert (glowLuts.end(), { raster::to16 (r), raster::to16 (g), raster::to16 (b) });
        }
    }
}

void LightPass::prepareArea (juce::Rectangle<int> r)
{
    auto& p = *this;
    const auto& lights = *scene.lights;
    const auto& levels = *scene.levels;
    const int cellSize = scene.cellSize;
    Area a;
    a.rect = r;
    // The margins cover both cells that any pixel blends. With cells of 2 pixels and a rectangle
    // from x = 10 to 20, the window is 4 to 12; pixel 10 blends cells 4 and 5, pixel 19 blends
    // cells 9 and 10.
    a.x0 = std::max (r.getX() / cellSize - 1, 0);
    a.y0 = std::max (r.getY() / cellSize - 1, 0);
    a.x1 = std::min (r.getRight() / cellSize + 2, scene.gridWidth);
    a.y1 = std::min (r.getBottom() / cellSize + 2, scene.gridHeight);
    const juce::Rectangle<int> window (a.x0, a.y0, a.x1 - a.x0, a.y1 - a.y0);
    a.anyPool = std::any_of (p.pools.begin(), p.pools.end(),
                             [&] (int k) { return lights[(size_t) k].pool.bounds.intersects (window); });

    a.columnsFrom = (int) p.columnCell.size();
    for (int x = r.getX(); x < r.getRight(); ++x)
    {
        // Converts the pixel's centre into units where whole numbers are cell centres. With cells
        // of 2 pixels, x = 10 gives 4.75: cell 4, with weight 192 of 256 for cell 5.
        const float xg = ((float) x + 0.5f) / (float) cellSize - 0.5f;
        int c = (int) std::floor (xg);
        // Holding the cell at x1 - 2 or below keeps its right neighbour inside the window. At the
        // picture's edges the clamped weight then repeats the border cell: x = 0 gives -0.25, so
        // cell 0 with weight 0. A window one cell wide stays on x0 and uses the extra cell fullRow
        // appends.
        c = c < a.x0 ? a.x0 : std::min (c, std::max (a.x0, a.x1 - 2));
        p.columnCell.push_back (3 * (c - a.x0));
        p.columnWeight.push_back (std::clamp ((int) std::lroundf ((xg - (float) c) * kGridWeightOne), 0, kGridWeightOne));
    }

    a.glowsFrom = (int) p.glows.size();
    for (size_t k = 0; k < (size_t) scene.sourceCount; ++k)
    {
        const float level = levels[k];
        if (! (level > 0.0f))
            continue;
        const auto& light = lights[k];
        for (const LightGlow* g : { &light.reflect, &light.emit })
        {
            if (g->spans.empty() || ! g->bounds.intersects (r))
                continue;
            // The three vectors grow together, so one index serves them all. A glow crossing
            // several rectangles is listed once for each, and glowRow clips it to the rectangle
            // being painted.
            p.glows.push_back (g);
            p.lutOffsets.push_back (g->channels == 1 ? lutOffsetOf[k] : -1);
            p.colours.push_back ({ g->colour[0] * level, g->colour[1] * level, g->colour[2] * level, scene.whiteFrom,
                                   scene.whiteFull });
        }
    }
    a.glowsTo = (int) p.glows.size();
    p.areas.push_back (a);
}

/** Calls row (index, first row, end row) for each piece of [begin, end) of rows laid end to end,
    piece k having rowsBefore[k + 1] - rowsBefore[k] of them. */
template <typename Fn>
static void forRows (const std::vector<int>& rowsBefore, int begin, int end, Fn&& row)
{
    // Finds the last piece starting at or before begin, passing over empty ones. With totals 0,
    // 10, 15, the range 8 to 12 becomes rows 8 to 10 of piece 0, then rows 0 to 2 of piece 1. The
    // range must not exceed the last total.
    auto k = (size_t) (std::upper_bound (rowsBefore.begin(), rowsBefore.end(), begin) - rowsBefore.begin()) - 1;
    for (int at = begin; at < end; ++k)
    {
        const int stop = std::min (end, rowsBefore[k + 1]);
        row (k, at - rowsBefore[k], stop - rowsBefore[k]);
        at = stop;
    }
}

void LightPass::softRows (void* user, int begin, int end)
{
    auto& p = *static_cast<LightPass*> (user);
    const auto& lights = *p.scene.lights;
    const auto& levels = *p.scene.levels;
    const size_t gw = (size_t) p.scene.gridWidth;
    forRows (p.windowRowsBefore, begin, end, [&] (size_t k, int from, int to)
    {
        const auto& w = p.windows[k];
        const int x0 = w.getX(), x1 = w.getRight();
        // The float sums of one grid row, indexed like the grid row itself.
        thread_local std::vector<float> sumRow;
        // The scratch row spans the full grid width so that grid columns index it directly, but
        // only the window's columns are cleared, and only those may be read.
        float* sum = raster::scratchRow (sumRow, gw * 3);
        for (int y = w.getY() + from; y < w.getY() + to; ++y)
        {
            std::fill (sum + 3 * x0, sum + 3 * x1, 0.0f);
            for (int s : p.pools)
            {
                const auto& stamp = lights[(size_t) s].pool;
                const auto& b = stamp.bounds;
                if (y < b.getY() || y >= b.getBottom())
                    continue;
                // Cells beyond the row's run are dark and would add nothing.
                const auto row = (size_t) (y - b.getY());
                // rowStart counts cells in the trimmed stamp, and rowFrom is the run's offset
                // inside the box. A box at x = 20 with rowFrom 3 and starts 40 and 46 lights cells
                // 23 to 28, read from float 120 onwards.
                const int start = stamp.rowStart[row], runFrom = b.getX() + stamp.rowFrom[row];
                const int runTo = runFrom + stamp.rowStart[row + 1] - start;
                const int from = std::max (runFrom, x0), to = std::min (runTo, x1);
                const float level = levels[(size_t) s];
                const float* add = stamp.rgb.data() + 3 * (size_t) start;
                for (int x = from; x < to; ++x)
                    for (int c = 0; c < 3; ++c)
                        sum[3 * x + c] += add[3 * (x - runFrom) + c] * level;
            }
            // Conversion waits until all sources are summed, so a cell is rounded once and not
            // once per source.
            auto* fixed = p.poolGrid16.data() + ((size_t) y * gw) * 3;
            for (int c = 3 * x0; c < 3 * x1; ++c)
                fixed[c] = (std::uint16_t) raster::to16 (sum[c]);
        }
    });
}

void LightPass::lightRows (void* user, int begin, int end)
{
    const auto& p = *static_cast<const LightPass*> (user);
    forRows (p.rowsBefore, begin, end, [&] (size_t k, int from, int to)
    {
        const auto& a = p.areas[k];
        for (int y = a.rect.getY() + from; y < a.rect.getY() + to; ++y)
        {
            // The order is fixed: fullRow overwrites the row with the base, glowRow adds to that,
            // and rgbRow copies the finished result. Bands need no locking because the rectangles
            // are disjoint and each row writes only its own pixels.
            p.fullRow (a, y);
            p.glowRow (a, y);
            p.rgbRow (a, y);
        }
    });
}

void LightPass::fullRow (const Area& a, int y) const
{
    const auto& p = *this;
    const int cellSize = scene.cellSize, gridWidth = scene.gridWidth, gridHeight = scene.gridHeight;
    const int w = a.rect.getWidth();
    auto* out = p.target + (size_t) y * (size_t) p.targetStride + (size_t) a.rect.getX() * 4;
    const auto* in = p.basePixels + (size_t) y * (size_t) p.baseStride + (size_t) a.rect.getX() * 4;
    // Starting again from the base is what lets a rectangle be repainted any number of times
    // without its light piling up.
    std::memcpy (out, in, (size_t) w * 4);
    if (! a.anyPool)
        return;

    // One grid row interpolated vertically, and the window's last cell once more, so a grid a
    // single cell wide still has a second cell to blend with.
    thread_local std::vector<int> rowAllBuffer;
    const int cells = 3 * (a.x1 - a.x0);
    int* rowAll = raster::scratchRow (rowAllBuffer, (size_t) cells + 3);
    const float yg = ((float) y + 0.5f) / (float) cellSize - 0.5f;
    // Rows are clamped like columns: in the last half cell both rows are the same one, so the
    // blend returns it unchanged.
    const int o = std::clamp ((int) std::floor (yg), 0, gridHeight - 1);
    const int v = std::clamp ((int) std::lroundf ((yg - (float) o) * kGridWeightOne), 0, kGridWeightOne);
    const int u = std::min (o + 1, gridHeight - 1);
    const auto* upper = poolGrid16.data() + (size_t) o * (size_t) gridWidth * 3 + (size_t) (3 * a.x0);
    const auto* lower = poolGrid16.data() + (size_t) u * (size_t) gridWidth * 3 + (size_t) (3 * a.x0);
    // The lit cells of the row, [litFrom, litTo) in entries: pixels beyond them get no pool.
    int litFrom = cells, litTo = 0;
    for (int c = 0; c < cells; ++c)
    {
        rowAll[c] = upper[c] * (kGridWeightOne - v) + lower[c] * v;
        if (rowAll[c] != 0)
        {
            // Rounds to whole cells: a lit entry 7 belongs to the cell of entries 6 to 8, so
            // litFrom is at most 6 and litTo becomes 9.
            litFrom = std::min (litFrom, c - c % 3);
            litTo = c - c % 3 + 3;
        }
    }
    if (litTo == 0)
        return;
    std::copy (rowAll + cells - 3, rowAll + cells, rowAll + cells);

    const auto& dec = raster::dec16();
    const auto& tables = raster::srgb();
    const auto* cover = scene.bodyCover->data() + (size_t) y * (size_t) scene.frameWidth + (size_t) a.rect.getX();
    const int* columnCell = p.columnCell.data() + a.columnsFrom;
    const int* columnWeight = p.columnWeight.data() + a.columnsFrom;
    // A pixel blends its column's cell with the next one: it is dark unless one of them is lit.
    int first = 0, last = w;
    // Cell offsets never decrease along the row, so trimming the two ends is enough. With litFrom
    // 6, a pixel at offset 0 reaches only entry 5 and is skipped, while one at offset 3 blends
    // with the lit cell and stays.
    while (first < last && columnCell[first] + 3 < litFrom)
        ++first;
    while (last > first && columnCell[last - 1] >= litTo)
        --last;
    for (int x = first; x < last; ++x)
    {
        const int* cell = rowAll + columnCell[x];
        // Unsigned 32 bits hold the blend: at most 65535 x 256 x 256.
        const auto e = (std::uint32_t) columnWeight[x];
        // The share of the pixel not covered by bodies: cover 64 leaves 191, so a pool value of
        // 1000 adds 749.
        const int floor = 255 - cover[x];
        int light[3];
        for (int c = 0; c < 3; ++c)
        {
            const auto pool = (int) (((std::uint32_t) cell[c] * (kGridWeightOne - e) + (std::uint32_t) cell[c + 3] * e) >> 16);
            light[c] = floor == 255 ? pool : pool * floor / 255; // the pool lights the floor, not the bodies in it
        }
        // No light leaves the copied pixel as it is.
        if ((light[0] | light[1] | light[2]) != 0)
            raster::addLight (out + 4 * x, light, dec, tables);
    }
}

void LightPass::rgbRow (const Area& a, int y) const
{
    const auto& p = *this;
    const int x0 = a.rect.getX(), w = a.rect.getWidth();
    // The column is added after the cast, so it counts pixels; the two formats have different
    // pixel sizes.
    const auto* in = reinterpret_cast<const juce::PixelARGB*> (p.target + (size_t) y * (size_t) p.targetStride) + x0;
    auto* out = reinterpret_cast<juce::PixelRGB*> (p.rgbTarget + (size_t) y * (size_t) p.rgbStride) + x0;
    for (int x = 0; x < w; ++x)
        out[x].set (in[x]);
}

void LightPass::glowRow (const Area& a, int y) const
{
    const auto& p = *this;
    const auto& dec = raster::dec16();
    const auto& tables = raster::srgb();
    auto* out = p.target + (size_t) y * (size_t) p.targetStride;
    for (int k = a.glowsFrom; k < a.glowsTo; ++k)
    {
        const LightGlow& g = *p.glows[(size_t) k];
        if (y < g.bounds.getY() || y >= g.bounds.getBottom())
            continue;
        const int* lut = p.lutOffsets[(size_t) k] >= 0 ? glowLuts.data() + p.lutOffsets[(size_t) k] : nullptr;
        const auto& colour = p.colours[(size_t) k];
        const size_t rowStart = (size_t) (y - g.bounds.getY()) * (size_t) g.bounds.getWidth();
        // The binary search relies on findSpans having stored the spans in ascending row order.
        auto span = std::lower_bound (g.spans.begin(), g.spans.end(), y, [] (const LightGlow::Span& s, int row) { return s.y < row; });
        for (; span != g.spans.end() && span->y == y; ++span)
        {
            const int x0 = std::max (span->x0, a.rect.getX()), x1 = std::min (span->x1, a.rect.getRight());
            for (int x = x0; x < x1; ++x)
            {
                const auto* code = g.encoded.data() + (rowStart + (size_t) (x - g.bounds.getX())) * (size_t) g.channels;
                auto* pixel = out + 4 * x;
                if (lut != nullptr)
                {
                    raster::addLight (pixel, lut + 3 * code[0], dec, tables);
                    continue;
                }
                // The code is decoded to linear light before scaling, and the colour already
                // includes the source's level. Whitening follows because it depends on the scaled
                // brightness.
                float c[3] = { tables.toLinear[code[0]] * colour.r, tables.toLinear[code[1]] * colour.g,
                               tables.toLinear[code[2]] * colour.b };
                raster::whiten (c[0], c[1], c[2], colour.whiteFrom, colour.whiteFull);
                const int light[3] = { raster::to16 (c[0]), raster::to16 (c[1]), raster::to16 (c[2]) };
                raster::addLight (pixel, light, dec, tables);
            }
        }
    }
}
} // namespace lumerand::ui
