// The stage renderer's pixel passes: the base image (plate and bodies), each source's light
// (pool stamp, glows and their hiding), and the choice of what the light pass (LightPass.h)
// repaints at the current levels. Each output pixel depends on its own coordinates only, never
// on how the work was cut into rectangles, bands or threads.

#include "ui/stage/LinearLight.h"
#include "ui/stage/SpritePlacement.h"
#include "ui/stage/StageRenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace lumerand::ui
{
namespace
{
using raster::kFull16;

/** The ground under a plate that does not reach the picture's edge. */
const juce::PixelARGB kGround (255, 0x05, 0x05, 0x07);
/** Level changes up to this are neither painted nor remembered. */
constexpr float kLevelStep = 1.0f / 1024.0f;
/** The work of one source's whole light, in picture rows, as a row batch weighs it. */
constexpr int kLightRows = 64;

float levelOf (const std::vector<float>& levels, size_t i) noexcept
{
    const float v = i < levels.size() ? levels[i] : 0.0f;
    return v > 0.0f ? std::min (v, 1.0f) : 0.0f; // not a number is dark
}

/** Linear R, G, B of an ARGB colour, each times a gain. */
void linearColour (std::uint32_t argb, float gain, float* out) noexcept
{
    const auto& t = raster::srgb().toLinear;
    out[0] = t[(argb >> 16) & 0xFFu] * gain;
    out[1] = t[(argb >> 8) & 0xFFu] * gain;
    out[2] = t[argb & 0xFFu] * gain;
}

/** One drawBase rectangle and the base image's pixels at its top left corner (bitmap views
    that write are opened on the calling thread only: opening one notifies the image's
    listeners, which is not safe from several threads). */
struct BaseJob
{
    const StageRenderer* renderer;
    juce::Rectangle<int> rect;
    std::uint8_t* pixels;
    int stride;
};

/** Empties a source's light records but keeps their buffers: a drag rebuilds the same source's
    light every frame, and fresh buffers of that size would be new pages to fault in each time. */
void emptyKeepingStorage (StageRenderer::Stamp& s) noexcept
{
    s.bounds = {};
    s.rgb.clear();
    s.rowFrom.clear();
    s.rowStart.clear();
}

/** Keeps only each row's run from its first to its last lit cell, moved to the front in place.
    Only zeros are left out, and adding a zero leaves a sum as it was. A stamp made for the first
    time gives the rest of its box back (a full build makes every stamp once); one drawn again
    keeps its buffer for the next frame of a drag. */
void trimStamp (StageRenderer::Stamp& s, bool release)
{
    const int w = s.bounds.getWidth(), h = s.bounds.getHeight();
    s.rowFrom.resize ((size_t) h);
    s.rowStart.resize ((size_t) h + 1);
    float* const cells = s.rgb.data();
    const auto lit = [] (const float* c) { return c[0] != 0.0f || c[1] != 0.0f || c[2] != 0.0f; };
    size_t kept = 0;
    for (int y = 0; y < h; ++y)
    {
        const float* row = cells + (size_t) y * (size_t) w * 3;
        int from = 0, to = w;
        while (from < to && ! lit (row + 3 * from))
            ++from;
        while (to > from && ! lit (row + 3 * (to - 1)))
            --to;
        s.rowFrom[(size_t) y] = from;
        s.rowStart[(size_t) y] = (int) kept;
        // The run lands at or before where it was: rows move towards the front in order.
        std::memmove (cells + 3 * kept, row + 3 * from, (size_t) (to - from) * 3 * sizeof (float));
        kept += (size_t) (to - from);
    }
    s.rowStart[(size_t) h] = (int) kept;
    s.rgb.resize (3 * kept);
    if (release)
        s.rgb.shrink_to_fit();
}

void emptyKeepingStorage (StageRenderer::Glow& g) noexcept
{
    g.bounds = {};
    g.channels = 1;
    g.encoded.clear();
    g.values.clear();
    g.spans.clear();
    g.lit = {};
    std::fill (std::begin (g.colour), std::end (g.colour), 0.0f);
}

} // namespace

// ---- Sprites and plate ---------------------------------------------------------------------

void StageRenderer::prepareSamplers (const juce::Image& plate)
{
    // Translated by whole device pixels when snapped, so the plate lands pixel for pixel.
    const double d = displayScale;
    juce::AffineTransform toDevice;
    if (frame.pixelSnapped)
        toDevice = juce::AffineTransform::translation ((float) std::lround (frame.plateOffset.x * d),
                                                       (float) std::lround (frame.plateOffset.y * d));
    else
        toDevice = juce::AffineTransform::scale ((float) (frame.plateScale * d))
                       .translated ((float) (frame.plateOffset.x * d), (float) (frame.plateOffset.y * d));
    plateSampler = raster::PictureResampler (plate, raster::PictureResampler::Edge::clamp, raster::PictureResampler::levelFor (toDevice));
    plateMapping = plateSampler.mappingFor (toDevice);

    spriteSamplers.clear();
    const auto& v = view();
    for (const Sprite* s : { &v.sourceOff, &v.sourceEmit, &v.sourceReflect, &v.listener, &v.listenerOrtf,
                             &v.listenerSpaced, &v.listenerXy, &assets->pool, &assets->poolWide })
        if (isDrawable (*s))
            spriteSamplers.try_emplace (s, s->image, raster::PictureResampler::Edge::transparent);
}

const raster::PictureResampler& StageRenderer::samplerFor (const Sprite& sprite) const
{
    static const raster::PictureResampler none;
    const auto found = spriteSamplers.find (&sprite);
    return found != spriteSamplers.end() ? found->second : none;
}

// ---- Base image ----------------------------------------------------------------------------

void StageRenderer::drawBase (juce::Rectangle<int> rect, RowBatch& batch)
{
    rect = rect.getIntersection (picture());
    if (rect.isEmpty())
        return;
    // The software image keeps its pixels where they are after the view closes.
    const juce::Image::BitmapData data (baseImage, rect.getX(), rect.getY(), rect.getWidth(), rect.getHeight(),
                                        juce::Image::BitmapData::readWrite);
    // The plate is sampled again wherever a body moved rather than kept: a copy of it at the
    // picture's size is the largest buffer a renderer would hold, and a swap holds two renderers.
    const BaseJob job { this, rect, data.data, data.lineStride };
    batch.add (rect.getHeight(), [job] (int begin, int end) { baseRows (&job, begin, end); }, rect.getWidth());
}

void StageRenderer::baseRows (const void* user, int begin, int end)
{
    const auto& job = *static_cast<const BaseJob*> (user);
    const auto& r = *job.renderer;
    const auto& dec = raster::dec16();
    const auto& tables = raster::srgb();
    const auto& coverage = raster::coverageTable();
    const auto rect = job.rect;
    const size_t w = (size_t) rect.getWidth();
    thread_local std::vector<juce::PixelARGB> plateRow;
    thread_local std::vector<int> lightRow;
    auto* sampled = raster::scratchRow (plateRow, w);
    auto* v = raster::scratchRow (lightRow, 3 * w);

    for (int row = begin; row < end; ++row)
    {
        const int y = rect.getY() + row;
        auto* out = job.pixels + (size_t) row * (size_t) job.stride;
        // The plate over the ground, as sRGB bytes.
        r.plateSampler.sampleRow (r.plateMapping, y, rect.getX(), rect.getRight(), sampled);
        for (size_t x = 0; x < w; ++x)
        {
            const auto p = sampled[x];
            const int rest = 255 - p.getAlpha();
            auto* px = out + 4 * x;
            px[raster::kRed] = (std::uint8_t) (p.getRed() + (kGround.getRed() * rest + 127) / 255);
            px[raster::kGreen] = (std::uint8_t) (p.getGreen() + (kGround.getGreen() * rest + 127) / 255);
            px[raster::kBlue] = (std::uint8_t) (p.getBlue() + (kGround.getBlue() * rest + 127) / 255);
            px[raster::kAlpha] = 255;
        }
        auto* cover = const_cast<std::uint8_t*> (r.bodyCover.data()) + (size_t) y * (size_t) r.frameWidth + (size_t) rect.getX();
        std::fill (cover, cover + w, (std::uint8_t) 0);

        // Bodies over it in 16-bit linear light, far to near and the listener last; their coverage
        // joins bodyCover. Only the columns some body reaches are decoded: elsewhere decoding and
        // encoding again would give back the same byte.
        const auto covers = [&] (const Mask& m) { return ! m.alpha.empty() && y >= m.bounds.getY() && y < m.bounds.getBottom(); };
        int first = rect.getRight(), last = rect.getX();
        const auto reach = [&] (const Mask& m)
        {
            if (covers (m))
            {
                first = std::min (first, std::max (m.bounds.getX(), rect.getX()));
                last = std::max (last, std::min (m.bounds.getRight(), rect.getRight()));
            }
        };
        for (const auto& m : r.masks)
            reach (m);
        reach (r.listenerMask);
        if (first >= last)
            continue;
        for (int x = first; x < last; ++x)
            for (int c = 0; c < 3; ++c)
                v[3 * (size_t) (x - rect.getX()) + (size_t) c] = dec[out[4 * (x - rect.getX()) + raster::kChannels[c]]];
        const auto composite = [&] (const Mask& m)
        {
            if (! covers (m))
                return;
            const auto& b = m.bounds;
            const int from = std::max (b.getX(), rect.getX()), to = std::min (b.getRight(), rect.getRight());
            const size_t maskRow = (size_t) (y - b.getY()) * (size_t) b.getWidth();
            for (int x = from; x < to; ++x)
            {
                const size_t at = maskRow + (size_t) (x - b.getX());
                const int o = m.alpha[at];
                if (o == 0)
                    continue;
                int* px = v + 3 * (size_t) (x - rect.getX());
                for (int c = 0; c < 3; ++c)
                    px[c] = raster::over16 (px[c], raster::coverage16 (coverage, m.colour[3 * at + (size_t) c], o), o);
                auto& cv = cover[x - rect.getX()];
                cv = raster::coverUnion (cv, o);
            }
        };
        for (int i : r.order)
            composite (r.masks[(size_t) i]);
        composite (r.listenerMask);
        for (int x = first; x < last; ++x)
            for (int c = 0; c < 3; ++c)
                out[4 * (x - rect.getX()) + raster::kChannels[c]]
                    = tables.toSrgb[(size_t) std::clamp (v[3 * (size_t) (x - rect.getX()) + (size_t) c], 0, kFull16)];
    }
}

// ---- Each source's light -------------------------------------------------------------------

void StageRenderer::buildLights (const std::vector<int>& indices, RowBatch& draw, RowBatch& hide)
{
    // Many sources (a build) keep every thread busy one source each; the few of a drag would
    // leave all but one idle, so they spread their rows. Every value is computed alike either way.
    if ((int) indices.size() <= rows.workerCount())
    {
        for (int i : indices)
            buildSourceLight (i, &draw, &hide);
        return;
    }
    // A source's light covers a few dozen picture rows, give or take: its pieces are single sources.
    hide.add ((int) indices.size(), [this, indices] (int begin, int end)
    {
        for (int k = begin; k < end; ++k)
            buildSourceLight (indices[(size_t) k], nullptr, nullptr);
    }, kLightRows * frameWidth);
}

void StageRenderer::buildSourceLight (int i, RowBatch* draw, RowBatch* hide)
{
    auto& light = sourceLights[(size_t) i];
    emptyKeepingStorage (light.pool);
    emptyKeepingStorage (light.emit);
    emptyKeepingStorage (light.reflect);
    const auto& s = sources[(size_t) i];
    const auto& gains = style.gains (kind);
    const auto& v = view();
    const dsp::V3 floorPoint { s.position.x, s.position.y, surfaceZ() };
    // Up to three layers share the pool's grid stamp: the plain pool, the wide one and, in the
    // stage view, the reflection, summed in that order.
    StampLayer layers[3];
    int layerCount = 0;
    juce::AffineTransform t;

    const auto& pool = assets->pool;
    if (isDrawable (pool) && gains.pool > 0.0f)
    {
        const double radius = ((double) style.poolPerWidth * s.width + style.poolBase) * 0.5;
        if (raster::placePool (pool, frame, floorPoint, radius, t))
        {
            const auto& wide = assets->poolWide;
            const float w = isDrawable (wide) && s.width >= 0.0f ? std::min (s.width, 1.0f) : 0.0f;
            layers[layerCount++] = stampLayer (pool, t, s.colour, gains.pool * (1.0f - w));
            if (w > 0.0f && raster::placePool (wide, frame, floorPoint, radius, t))
                layers[layerCount++] = stampLayer (wide, t, s.colour, gains.pool * w);
        }
    }

    juce::Rectangle<int> rect;
    if (gains.emit > 0.0f && placeShard (v.sourceEmit, s, t, rect))
        rasteriseGlow (v.sourceEmit, t, s.colour, gains.emit, 3, light.emit, draw);

    const auto& reflect = v.sourceReflect;
    const bool stageView = kind == StageViewKind::stage;
    if (isDrawable (reflect) && gains.reflect > 0.0f
        && raster::placeSprite (reflect, frame, floorPoint, s.position.z, stageView, t))
    {
        if (stageView)
            layers[layerCount++] = stampLayer (reflect, t, s.colour, gains.reflect);
        else
            rasteriseGlow (reflect, t, s.colour, gains.reflect, 1, light.reflect, draw);
    }
    drawStamp (layers, layerCount, light.pool, draw);
    // The glows' sizes are known now; their hiding reads their values once `draw` has run.
    hideLight (i, picture(), hide);
}

StageRenderer::StampLayer StageRenderer::stampLayer (const Sprite& sprite, const juce::AffineTransform& t,
                                                     std::uint32_t colour, float gain) const
{
    StampLayer layer;
    layer.sprite = &sprite;
    layer.toCells = t.scaled (1.0f / (float) cellSize);
    layer.bounds = boundsOf (sprite, layer.toCells, gridWidth, gridHeight);
    linearColour (colour, gain, layer.colour);
    return layer;
}

void StageRenderer::drawStamp (const StampLayer* layers, int count, Stamp& out, RowBatch* batch) const
{
    emptyKeepingStorage (out);
    for (int k = 0; k < count; ++k)
        if (! layers[k].bounds.isEmpty())
            out.bounds = out.bounds.isEmpty() ? layers[k].bounds : out.bounds.getUnion (layers[k].bounds);
    if (out.bounds.isEmpty())
        return;
    const auto b = out.bounds;
    const bool fresh = out.rgb.capacity() == 0;
    assignZeros (out.rgb, (size_t) b.getWidth() * (size_t) b.getHeight() * 3);
    struct Layer
    {
        StampLayer layer;
        const raster::PictureResampler* sampler = nullptr;
        raster::PictureResampler::Mapping mapping;
    };
    std::array<Layer, 3> drawn;
    for (int k = 0; k < count; ++k)
    {
        drawn[(size_t) k].layer = layers[k];
        drawn[(size_t) k].sampler = &samplerFor (*layers[k].sprite);
        drawn[(size_t) k].mapping = drawn[(size_t) k].sampler->mappingFor (layers[k].toCells);
    }
    float* const rgb = out.rgb.data();
    // Row by row, each row adding the layers in their order: a cell sums alike on any thread.
    auto job = [drawn, count, b, rgb] (int begin, int end)
    {
        const auto& tables = raster::srgb();
        thread_local std::vector<juce::PixelARGB> row;
        auto* cells = raster::scratchRow (row, (size_t) b.getWidth());
        for (int y = b.getY() + begin; y < b.getY() + end; ++y)
            for (int k = 0; k < count; ++k)
            {
                const auto& layer = drawn[(size_t) k].layer;
                const auto& lb = layer.bounds;
                if (y < lb.getY() || y >= lb.getBottom())
                    continue;
                drawn[(size_t) k].sampler->sampleRow (drawn[(size_t) k].mapping, y, lb.getX(), lb.getRight(), cells);
                float* dst = rgb + ((size_t) (y - b.getY()) * (size_t) b.getWidth() + (size_t) (lb.getX() - b.getX())) * 3;
                for (int x = 0; x < lb.getWidth(); ++x)
                {
                    const auto p = cells[x];
                    const int a = p.getAlpha();
                    if (a == 0)
                        continue;
                    const int sample[3] = { p.getRed(), p.getGreen(), p.getBlue() };
                    for (int c = 0; c < 3; ++c)
                        dst[3 * x + c] += raster::coverageLight (sample[c], a, tables) * layer.colour[c];
                }
            }
    };
    Stamp* const stamp = &out;
    eachRow (batch, b.getHeight(), b.getWidth() * count, std::move (job), [stamp, fresh] { trimStamp (*stamp, fresh); });
}

void StageRenderer::rasteriseGlow (const Sprite& sprite, const juce::AffineTransform& t, std::uint32_t colour, float gain,
                                   int channels, Glow& out, RowBatch* batch) const
{
    emptyKeepingStorage (out);
    out.channels = channels;
    linearColour (colour, gain, out.colour);
    out.bounds = boundsOf (sprite, t, frameWidth, frameHeight);
    const auto b = out.bounds;
    if (b.isEmpty())
        return;
    const size_t w = (size_t) b.getWidth(), n = w * (size_t) b.getHeight() * (size_t) channels;
    assignZeros (out.values, n);
    assignZeros (out.encoded, n);
    const auto* sampler = &samplerFor (sprite);
    const auto mapping = sampler->mappingFor (t);
    const size_t rowLength = w * (size_t) channels;
    auto* g = &out;
    auto job = [sampler, mapping, b, w, rowLength, channels, g] (int begin, int end)
    {
        const auto& tables = raster::srgb();
        const auto& coverage = raster::coverageTable();
        thread_local std::vector<juce::PixelARGB> row;
        auto* pixels = raster::scratchRow (row, w);
        for (int r = begin; r < end; ++r)
        {
            sampler->sampleRow (mapping, b.getY() + r, b.getX(), b.getRight(), pixels);
            const size_t rowStart = (size_t) r * rowLength;
            for (size_t x = 0; x < w; ++x)
            {
                const auto p = pixels[x];
                const int a = p.getAlpha();
                if (a == 0)
                    continue;
                const int rgb[3] = { p.getRed(), p.getGreen(), p.getBlue() };
                const int brightest = std::max ({ rgb[0], rgb[1], rgb[2] });
                for (int c = 0; c < channels; ++c)
                {
                    const size_t at = rowStart + x * (size_t) channels + (size_t) c;
                    g->values[at] = (std::uint16_t) raster::coverage16 (coverage, channels == 1 ? brightest : rgb[c], a);
                    g->encoded[at] = tables.toSrgb[g->values[at]];
                }
            }
        }
    };
    eachRow (batch, b.getHeight(), (int) w, std::move (job), [g] { findSpans (*g); });
}

void StageRenderer::findSpans (Glow& g)
{
    // Spans run over pixels lit in some channel; `lit` keeps the clearly visible ones.
    const auto& b = g.bounds;
    const size_t w = (size_t) b.getWidth(), channels = (size_t) g.channels;
    int litLeft = b.getRight(), litRight = b.getX(), litTop = b.getBottom(), litBottom = b.getY();
    for (int r = 0; r < b.getHeight(); ++r)
    {
        const int y = b.getY() + r;
        const auto* rowCodes = g.encoded.data() + (size_t) r * w * channels;
        const auto brightestCode = [&] (size_t x)
        {
            const auto* e = rowCodes + x * channels;
            return channels == 1 ? (int) e[0] : std::max ({ (int) e[0], (int) e[1], (int) e[2] });
        };
        for (size_t x = 0; x < w;)
        {
            if (brightestCode (x) == 0)
            {
                ++x;
                continue;
            }
            const size_t start = x;
            for (; x < w && brightestCode (x) != 0; ++x)
                if (brightestCode (x) > 2)
                {
                    litLeft = std::min (litLeft, b.getX() + (int) x);
                    litRight = std::max (litRight, b.getX() + (int) x + 1);
                    litTop = std::min (litTop, y);
                    litBottom = std::max (litBottom, y + 1);
                }
            g.spans.push_back ({ y, b.getX() + (int) start, b.getX() + (int) x });
        }
    }
    if (litRight > litLeft)
        g.lit = juce::Rectangle<int>::leftTopRightBottom (litLeft, litTop, litRight, litBottom);
}

void StageRenderer::hideLight (int i, juce::Rectangle<int> rect, RowBatch* batch)
{
    auto& light = sourceLights[(size_t) i];
    hideGlow (light.emit, rect, i, false, batch);
    hideGlow (light.reflect, rect, i, true, batch);
}

void StageRenderer::hideGlow (Glow& glow, juce::Rectangle<int> rect, int source, bool byAll, RowBatch* batch) const
{
    const auto area = rect.getIntersection (glow.bounds);
    if (area.isEmpty() || glow.values.empty())
        return;
    // The emitter hides behind the bodies drawn after its own; a reflection on the floor behind
    // every body, its own included; everything behind the listener.
    std::vector<const Mask*> occluders;
    for (size_t j = 0; j < masks.size(); ++j)
        if ((byAll || drawRank[j] > drawRank[(size_t) source]) && ! masks[j].alpha.empty()
            && masks[j].bounds.intersects (area))
            occluders.push_back (&masks[j]);
    if (! listenerMask.alpha.empty() && listenerMask.bounds.intersects (area))
        occluders.push_back (&listenerMask);

    const size_t w = (size_t) area.getWidth(), channels = (size_t) glow.channels;
    auto* g = &glow;
    auto job = [occluders, area, w, channels, g] (int begin, int end)
    {
        const auto& tables = raster::srgb();
        thread_local std::vector<float> visibility;
        auto* seen = raster::scratchRow (visibility, w);
        for (int y = area.getY() + begin; y < area.getY() + end; ++y)
        {
            std::fill (seen, seen + w, 1.0f);
            for (const Mask* m : occluders)
            {
                const auto& b = m->bounds;
                if (y < b.getY() || y >= b.getBottom())
                    continue;
                const int from = std::max (b.getX(), area.getX()), to = std::min (b.getRight(), area.getRight());
                const auto* alpha = m->alpha.data() + (size_t) (y - b.getY()) * (size_t) b.getWidth();
                for (int x = from; x < to; ++x)
                    seen[x - area.getX()] *= raster::transmission (alpha[x - b.getX()]);
            }
            const auto& gb = g->bounds;
            const size_t rowStart = ((size_t) (y - gb.getY()) * (size_t) gb.getWidth() + (size_t) (area.getX() - gb.getX()))
                                    * channels;
            for (size_t x = 0; x < w; ++x)
            {
                const auto* value = g->values.data() + rowStart + x * channels;
                if (std::all_of (value, value + channels, [] (std::uint16_t v) { return v == 0; }))
                    continue;
                auto* code = g->encoded.data() + rowStart + x * channels;
                for (size_t c = 0; c < channels; ++c)
                    code[c] = tables.toSrgb[(size_t) ((float) value[c] * seen[x] + 0.5f)];
            }
        }
    };
    eachRow (batch, area.getHeight(), (int) w, std::move (job));
}

juce::Rectangle<int> StageRenderer::sourceFootprint (int i) const
{
    if (i < 0 || (size_t) i >= sourceLights.size())
        return {};
    const auto& light = sourceLights[(size_t) i];
    juce::Rectangle<int> box;
    const auto join = [&] (juce::Rectangle<int> r)
    {
        if (! r.isEmpty())
            box = box.isEmpty() ? r : box.getUnion (r);
    };
    if (! light.pool.isEmpty())
    {
        const auto& c = light.pool.bounds;
        join ({ cellSize * (c.getX() - 1), cellSize * (c.getY() - 1), cellSize * (c.getWidth() + 2),
                cellSize * (c.getHeight() + 2) });
    }
    for (const Glow* g : { &light.emit, &light.reflect })
        if (! g->spans.empty())
            join (g->bounds);
    return box.getIntersection (picture());
}

// ---- What the light pass repaints ----------------------------------------------------------

void StageRenderer::lightPass (const std::vector<float>& levels, juce::RectangleList<int>& result, RowBatch& after,
                               bool afterFirst)
{
    if (afterFirst)
        after.run (rows);
    const size_t n = sources.size();
    currentLevels.resize (n);
    for (size_t i = 0; i < n; ++i)
        currentLevels[i] = levelOf (levels, i);

    if (repaintAll)
        result.add (picture());
    result.add (pendingDirty);
    pendingDirty.clear();
    if (repaintAll)
        litLevels = currentLevels;
    else
        for (size_t i = 0; i < n; ++i)
            if (std::abs (currentLevels[i] - litLevels[i]) > kLevelStep)
            {
                result.add (sourceFootprint ((int) i));
                litLevels[i] = currentLevels[i];
            }
    result.clipTo (picture());
    result.consolidate();
    repaintAll = false;
    if (result.isEmpty())
    {
        after.run (rows);
        return;
    }

    const auto& gains = style.gains (kind);
    LightPass::Scene scene;
    scene.lights = &sourceLights;
    scene.levels = &litLevels;
    scene.bodyCover = &bodyCover;
    scene.sourceCount = (int) n;
    scene.cellSize = cellSize;
    scene.gridWidth = gridWidth;
    scene.gridHeight = gridHeight;
    scene.frameWidth = frameWidth;
    scene.whiteFrom = gains.whiteFrom;
    scene.whiteFull = gains.whiteFull;
    pass.process (scene, result, image, rgbImage, baseImage, after, rows);
}
} // namespace lumerand::ui
