#include "ui/stage/StageRenderer.h"

#include "ui/stage/LinearLight.h"
#include "ui/stage/SpritePlacement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

namespace lumerand::ui
{
namespace
{
/** A standing body's foot hovers this far above the floor, metres. */
constexpr double kFootLift = 0.02;
/** Coverage from which a body's pixel counts as solid. */
constexpr int kSolidCoverage = 16;
/** Largest picture side the renderer makes, device pixels. */
constexpr int kMaxFrameSide = 16384;
/** The plan's walls as the pictures draw them outside the floor, metres; the gap kept between
    them and a panel's corner, logical pixels; and the least the plan shrinks to for it (below,
    the room would read too small, and the corner stays over it). */
constexpr double kWallMetres = 0.35;
constexpr double kCornerGap = 6.0;
constexpr double kLeastPlanShrink = 0.75;

} // namespace

StageRenderer::StageRenderer (int workers)
    : rows (workers)
{
}

StageRenderer::~StageRenderer() = default;

PictureIdentity StageRenderer::identity() const noexcept
{
    return { assets.get(), assets != nullptr ? assets->room : -1, kind, viewWidth, viewHeight, displayScale };
}

bool StageRenderer::sameSource (const LiveSource& a, const LiveSource& b) noexcept
{
    return a.position.x == b.position.x && a.position.y == b.position.y && a.position.z == b.position.z
           && a.colour == b.colour && a.width == b.width;
}

juce::RectangleList<int> StageRenderer::update (const std::vector<float>& levels)
{
    juce::RectangleList<int> result;
    // A relayout's second run, which the light pass's grid rows join when they can.
    RowBatch after;
    bool afterFirst = true;
    if (neverBuilt)
    {
        neverBuilt = false;
        fullBuild();
    }
    else if (pendingChanged)
    {
        if (! image.isValid())
        {
            fullBuild(); // a renderer without a picture tries again
        }
        else if (pendingSources.size() == sources.size())
        {
            afterFirst = relayout (after);
        }
        else
        {
            // Keep the picture as it is, light included: the levels already follow the new sources.
            needsRebuild = true;
            return result;
        }
    }
    if (image.isValid())
        lightPass (levels, result, after, afterFirst);
    return result;
}

// ---- Full build ----------------------------------------------------------------------------

void StageRenderer::fullBuild()
{
    image = {};
    rgbImage = {};
    needsRebuild = false;
    if (pendingChanged)
    {
        sources = std::move (pendingSources);
        pendingSources.clear();
        listenerPosition = pendingListenerPosition;
        arrayIndex = pendingArrayIndex;
        pendingChanged = false;
    }
    const size_t n = sources.size();
    masks.assign (n, {});
    bodyTransforms.assign (n, {});
    sourceLights.assign (n, {});
    listenerMask = {};
    listenerTransform = {};
    pendingDirty.clear();
    order.clear();
    drawRank.clear();
    litLevels.clear();
    plateMissing = false;
    if (abandoned.load() || ! setUpPicture() || abandoned.load())
        return;

    computeOrder();
    std::vector<int> placed;
    for (size_t i = 0; i < n; ++i)
        if (placeShard (view().sourceOff, sources[i], bodyTransforms[i], masks[i].bounds))
            placed.push_back ((int) i);
    // Two pool runs: the bodies (and the few lights' shapes), then what reads the bodies.
    RowBatch shapes, after;
    rasterBodies (placed, shapes);
    placeListener (&shapes);
    std::vector<int> all ((size_t) n);
    std::iota (all.begin(), all.end(), 0);
    buildLights (all, shapes, after);
    shapes.run (rows);
    if (abandoned.load())
        return;

    // drawBase writes every pixel.
    baseImage = juce::Image (juce::Image::ARGB, frameWidth, frameHeight, false, juce::SoftwareImageType());
    bodyCover.assign ((size_t) frameWidth * (size_t) frameHeight, 0);
    drawBase (picture(), after);
    after.run (rows);

    // The light pass of this update paints every pixel, so the picture starts uncleared.
    image = juce::Image (juce::Image::ARGB, frameWidth, frameHeight, false, juce::NativeImageType());
    rgbImage = juce::Image (juce::Image::RGB, frameWidth, frameHeight, false, juce::SoftwareImageType());
    pass.prepare (gridWidth, gridHeight);
    litLevels.assign (n, -1.0f);
    repaintAll = true;
}

bool StageRenderer::setUpPicture()
{
    if (assets == nullptr || viewWidth <= 0 || viewHeight <= 0 || ! (displayScale > 0.0f) || ! std::isfinite (displayScale))
        return false;
    const float fw = (float) viewWidth * displayScale, fh = (float) viewHeight * displayScale;
    if (! (fw < (float) kMaxFrameSide + 1.0f && fh < (float) kMaxFrameSide + 1.0f))
        return false;
    frameWidth = (int) std::lroundf (fw);
    frameHeight = (int) std::lroundf (fh);
    if (frameWidth <= 0 || frameHeight <= 0)
        return false;
    const int cell = (int) std::lroundf (2.0f * displayScale);
    cellSize = cell < 2 ? 1 : cell;
    gridWidth = (frameWidth + cellSize - 1) / cellSize;
    gridHeight = (frameHeight + cellSize - 1) / cellSize;

    int pw = 0, ph = 0;
    const auto& plate = assets->plateFor (kind, frameWidth, pw, ph, &abandoned);
    if (! plate.isValid())
    {
        plateMissing = ! abandoned.load();
        return false;
    }
    frame = raster::Frame::fromCamera (view(), pw, ph, viewWidth, viewHeight, displayScale);
    if (kind == StageViewKind::plan)
        leaveCornerClear();
    prepareSamplers (plate);
    return true;
}

void StageRenderer::leaveCornerClear()
{
    if (keepClear.isEmpty() || assets->room < 0 || assets->room >= dsp::rooms::kCount)
        return;
    // The pictures show every room at size 1, its floor at height 0.
    const auto& spec = dsp::rooms::kSpecs[assets->room];
    std::vector<dsp::V3> floor;
    for (int i = 0; i < spec.vertexCount; ++i)
        floor.push_back ({ spec.vertices[i][0], spec.vertices[i][1], 0.0 });
    frame.leaveClear (floor, keepClear.toDouble(), kWallMetres, kCornerGap, kLeastPlanShrink);
}

// ---- Relayout ------------------------------------------------------------------------------

bool StageRenderer::relayout (RowBatch& after)
{
    needsRebuild = false;
    pendingChanged = false;
    const size_t n = sources.size();
    std::vector<bool> changed (n, false);
    std::vector<int> changedList;
    for (size_t i = 0; i < n; ++i)
        if (! sameSource (pendingSources[i], sources[i]))
        {
            changed[i] = true;
            changedList.push_back ((int) i);
        }
    const auto& l = pendingListenerPosition;
    const bool listenerMoved = ! (l.x == listenerPosition.x && l.y == listenerPosition.y && l.z == listenerPosition.z)
                               || pendingArrayIndex != arrayIndex;
    if (changedList.empty() && ! listenerMoved)
    {
        pendingSources.clear();
        return true;
    }

    std::vector<juce::Rectangle<int>> oldFootprints;
    for (int i : changedList)
        oldFootprints.push_back (sourceFootprint (i));
    const auto oldOrder = order;
    sources = std::move (pendingSources);
    pendingSources.clear();
    listenerPosition = pendingListenerPosition;
    arrayIndex = pendingArrayIndex;
    computeOrder();

    // Two pool runs, whatever moved: the shapes (bodies, and the moved lights' stamps and glows),
    // then everything that reads the bodies (the base beneath them, every hiding), which the
    // light pass runs. Each loop writes its own rows of its own records; one run per step would
    // pay a hand-over each.
    RowBatch shapes;
    // A source that moved without changing its body can still pass another in the drawing order.
    const auto bodyArea = moveBodies (changedList, order != oldOrder, listenerMoved, shapes);
    buildLights (changedList, shapes, after);
    shapes.run (rows);
    for (const auto& r : bodyArea)
        drawBase (r, after);
    rehide (bodyArea, changed, after);
    const bool wholeLights = (int) changedList.size() > rows.workerCount();
    if (wholeLights)
        after.run (rows); // the footprints below read the new lights
    for (size_t k = 0; k < changedList.size(); ++k)
    {
        pendingDirty.add (oldFootprints[k]);
        pendingDirty.add (sourceFootprint (changedList[k]));
    }
    pendingDirty.add (bodyArea);
    return wholeLights;
}

juce::RectangleList<int> StageRenderer::moveBodies (const std::vector<int>& changed, bool reordered, bool listenerMoved,
                                                     RowBatch& batch)
{
    // Everything a body touches, where it was and where it is: the base beneath it, and the
    // glows it hides (every pixel it covers at all, so the hiding equals a fresh build's).
    juce::RectangleList<int> area;
    std::vector<int> redraw;
    for (int i : changed)
    {
        juce::AffineTransform t;
        juce::Rectangle<int> r;
        placeShard (view().sourceOff, sources[(size_t) i], t, r);
        auto& mask = masks[(size_t) i];
        const bool sameBody = t == bodyTransforms[(size_t) i] && r == mask.bounds;
        if (sameBody && ! reordered)
            continue;
        area.add (mask.bounds);
        area.add (r);
        if (! sameBody)
        {
            bodyTransforms[(size_t) i] = t;
            mask.bounds = r;
            redraw.push_back (i);
        }
    }
    if (listenerMoved)
    {
        area.add (listenerMask.bounds);
        placeListener (&batch);
        area.add (listenerMask.bounds);
    }
    rasterBodies (redraw, batch);
    area.consolidate();
    return area;
}

void StageRenderer::rehide (const juce::RectangleList<int>& bodyArea, const std::vector<bool>& changed, RowBatch& batch)
{
    for (const auto& job : hideJobs (bodyArea, changed))
    {
        // Disjoint pieces, so that no two loops of the batch write the same pixel.
        juce::RectangleList<int> pieces;
        for (const auto& r : job.rects)
            pieces.add (r);
        for (const auto& r : pieces)
            hideLight (job.source, r, &batch);
        pendingDirty.add (pieces);
    }
}

std::vector<StageRenderer::HideJob> StageRenderer::hideJobs (const juce::RectangleList<int>& hideArea,
                                                             const std::vector<bool>& changed) const
{
    std::vector<HideJob> jobs;
    for (size_t j = 0; j < changed.size(); ++j)
    {
        if (changed[j])
            continue;
        HideJob job { (int) j, {} };
        const auto& light = sourceLights[j];
        for (const auto& r : hideArea)
        {
            juce::Rectangle<int> box;
            for (const Glow* g : { &light.emit, &light.reflect })
                if (const auto part = r.getIntersection (g->bounds); ! part.isEmpty())
                    box = box.isEmpty() ? part : box.getUnion (part);
            if (! box.isEmpty())
                job.rects.push_back (box);
        }
        if (! job.rects.empty())
            jobs.push_back (std::move (job));
    }
    return jobs;
}

// ---- Order and placement -------------------------------------------------------------------

void StageRenderer::computeOrder()
{
    const size_t n = sources.size();
    order.resize (n);
    std::iota (order.begin(), order.end(), 0);
    if (kind == StageViewKind::stage)
    {
        const auto& eye = frame.cameraPosition;
        std::vector<double> distance (n);
        for (size_t i = 0; i < n; ++i)
        {
            const double dx = sources[i].position.x - eye.x, dy = sources[i].position.y - eye.y;
            const double d = dx * dx + dy * dy;
            // A position that is not a number sorts as the farthest, keeping the order strict.
            distance[i] = std::isnan (d) ? std::numeric_limits<double>::infinity() : d;
        }
        std::stable_sort (order.begin(), order.end(), [&] (int a, int b) { return distance[(size_t) a] > distance[(size_t) b]; });
    }
    drawRank.assign (n, 0);
    for (size_t k = 0; k < n; ++k)
        drawRank[(size_t) order[k]] = (int) k;
}

const Sprite& StageRenderer::listenerSprite() const noexcept
{
    const auto& v = view();
    const std::array bodies { &v.listenerOrtf, &v.listenerSpaced, &v.listenerXy };
    static_assert (std::tuple_size_v<decltype (bodies)> == dsp::arrays::kCount, "a listener sprite for every microphone array");
    const Sprite& chosen = *bodies[(size_t) std::clamp (arrayIndex, 0, dsp::arrays::kCount - 1)];
    return isDrawable (chosen) ? chosen : v.listener;
}

void StageRenderer::placeListener (RowBatch* batch)
{
    listenerMask = {};
    listenerTransform = {};
    const auto& sprite = listenerSprite();
    const dsp::V3 foot { listenerPosition.x, listenerPosition.y, surfaceZ() };
    if (placeBody (sprite, foot, listenerPosition.z, listenerTransform, listenerMask.bounds))
        rasterBody (sprite, listenerTransform, listenerMask, batch);
}

bool StageRenderer::placeBody (const Sprite& sprite, const dsp::V3& p, double topZ, juce::AffineTransform& out,
                               juce::Rectangle<int>& bounds) const
{
    bounds = {};
    if (! isDrawable (sprite) || ! raster::placeSprite (sprite, frame, p, topZ, kind == StageViewKind::stage, out))
        return false;
    bounds = boundsOf (sprite, out, frameWidth, frameHeight);
    return ! bounds.isEmpty();
}

bool StageRenderer::placeShard (const Sprite& sprite, const LiveSource& source, juce::AffineTransform& out,
                                juce::Rectangle<int>& bounds) const
{
    bounds = {};
    if (! isDrawable (sprite))
        return false;
    const auto& v = view();
    const double floorZ = surfaceZ(), drop = v.footDrop;
    const bool standing = sprite.hasTopWorldZ && drop > 0.0;
    const auto& p = source.position;
    // A standing body has its own height, whatever the source's: its foot stays on the floor.
    const double topZ = standing ? floorZ + drop : p.z;
    const double baseZ = standing ? topZ - sprite.topWorldZ : floorZ;
    const bool upright = kind == StageViewKind::stage;
    if (! raster::placeSprite (sprite, frame, { p.x, p.y, baseZ }, topZ, upright, out))
        return false;
    if (upright && standing)
        if (const auto foot = frame.project ({ p.x, p.y, floorZ + kFootLift }))
        {
            const auto q = (sprite.anchorTop + v.footOffset).toDouble();
            const double qx = (double) out.mat00 * q.x + (double) out.mat01 * q.y + (double) out.mat02;
            const double qy = (double) out.mat10 * q.x + (double) out.mat11 * q.y + (double) out.mat12;
            out = out.translated ((float) (foot->x - qx), (float) (foot->y - qy));
        }
    bounds = boundsOf (sprite, out, frameWidth, frameHeight);
    return ! bounds.isEmpty();
}

juce::Rectangle<int> StageRenderer::boundsOf (const Sprite& sprite, const juce::AffineTransform& t, int width, int height)
{
    const double w = sprite.image.getWidth(), h = sprite.image.getHeight();
    double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    for (const auto& [x, y] : { std::pair { 0.0, 0.0 }, { w, 0.0 }, { 0.0, h }, { w, h } })
    {
        const double px = (double) t.mat00 * x + (double) t.mat01 * y + (double) t.mat02;
        const double py = (double) t.mat10 * x + (double) t.mat11 * y + (double) t.mat12;
        if (! std::isfinite (px) || ! std::isfinite (py))
            return {};
        minX = std::min (minX, px);
        maxX = std::max (maxX, px);
        minY = std::min (minY, py);
        maxY = std::max (maxY, py);
    }
    // Clipped before it becomes an integer, so a far-off sprite cannot overflow.
    const double left = std::max (std::floor (minX) - 1.0, 0.0), top = std::max (std::floor (minY) - 1.0, 0.0);
    const double right = std::min (std::ceil (maxX) + 1.0, (double) width);
    const double bottom = std::min (std::ceil (maxY) + 1.0, (double) height);
    if (! (right > left && bottom > top))
        return {};
    return juce::Rectangle<int>::leftTopRightBottom ((int) left, (int) top, (int) right, (int) bottom);
}

void StageRenderer::rasterBody (const Sprite& sprite, const juce::AffineTransform& t, Mask& mask, RowBatch* batch) const
{
    const auto b = mask.bounds;
    const size_t w = (size_t) b.getWidth(), h = (size_t) b.getHeight();
    assignZeros (mask.alpha, w * h);
    assignZeros (mask.colour, 3 * w * h);
    mask.solid = {};
    if (b.isEmpty())
        return;
    const auto* sampler = &samplerFor (sprite);
    const auto mapping = sampler->mappingFor (t);
    auto* m = &mask;
    // Each row notes its solid columns [left, right); joined in row order once every row is done.
    auto solidFrom = std::make_shared<std::vector<int>> (h, b.getRight());
    auto solidTo = std::make_shared<std::vector<int>> (h, b.getX());
    auto job = [sampler, mapping, m, b, w, solidFrom, solidTo] (int begin, int end)
    {
        thread_local std::vector<juce::PixelARGB> row;
        if (row.size() < w)
            row.resize (w);
        auto* pixels = row.data();
        for (size_t r = (size_t) begin; r < (size_t) end; ++r)
        {
            sampler->sampleRow (mapping, b.getY() + (int) r, b.getX(), b.getRight(), pixels);
            for (size_t x = 0; x < w; ++x)
            {
                const auto p = pixels[x];
                const int a = p.getAlpha();
                if (a == 0)
                    continue;
                const size_t at = r * w + x;
                m->alpha[at] = (std::uint8_t) a;
                m->colour[3 * at] = p.getRed();
                m->colour[3 * at + 1] = p.getGreen();
                m->colour[3 * at + 2] = p.getBlue();
                if (a >= kSolidCoverage)
                {
                    (*solidFrom)[r] = std::min ((*solidFrom)[r], b.getX() + (int) x);
                    (*solidTo)[r] = b.getX() + (int) x + 1;
                }
            }
        }
    };
    auto finish = [m, b, h, solidFrom, solidTo]
    {
        int left = b.getRight(), right = b.getX(), top = b.getBottom(), bottom = b.getY();
        for (size_t r = 0; r < h; ++r)
            if ((*solidTo)[r] > (*solidFrom)[r])
            {
                left = std::min (left, (*solidFrom)[r]);
                right = std::max (right, (*solidTo)[r]);
                top = std::min (top, b.getY() + (int) r);
                bottom = b.getY() + (int) r + 1;
            }
        if (right > left)
            m->solid = juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom);
    };
    eachRow (batch, (int) h, (int) w, std::move (job), std::move (finish));
}

void StageRenderer::rasterBodies (const std::vector<int>& indices, RowBatch& batch)
{
    const auto& body = view().sourceOff;
    // As with the lights: a few bodies spread their rows, many go one a unit (sized here, drawn
    // there, each on the thread that took it).
    if ((int) indices.size() <= rows.workerCount())
    {
        for (int i : indices)
            rasterBody (body, bodyTransforms[(size_t) i], masks[(size_t) i], &batch);
        return;
    }
    for (int i : indices)
        batch.add (1, [this, i, &body] (int, int) { rasterBody (body, bodyTransforms[(size_t) i], masks[(size_t) i], nullptr); },
                   masks[(size_t) i].bounds.getWidth() * masks[(size_t) i].bounds.getHeight());
}

size_t StageRenderer::bytesHeld() const
{
    const auto imageBytes = [] (const juce::Image& im)
    { return im.isValid() ? (size_t) im.getWidth() * (size_t) im.getHeight() * (im.getFormat() == juce::Image::RGB ? 3 : 4) : 0; };
    const auto maskBytes = [] (const Mask& m) { return m.alpha.capacity() + m.colour.capacity(); };
    const auto glowBytes = [] (const Glow& g)
    { return g.encoded.capacity() + g.values.capacity() * sizeof (std::uint16_t) + g.spans.capacity() * sizeof (Glow::Span); };
    size_t bytes = imageBytes (image) + imageBytes (rgbImage) + imageBytes (baseImage) + bodyCover.capacity() + maskBytes (listenerMask);
    bytes += pass.bytesHeld() + plateSampler.bytesHeld();
    for (const auto& m : masks)
        bytes += maskBytes (m);
    for (const auto& l : sourceLights)
        bytes += l.pool.rgb.capacity() * sizeof (float) + (l.pool.rowFrom.capacity() + l.pool.rowStart.capacity()) * sizeof (int)
                 + glowBytes (l.emit) + glowBytes (l.reflect);
    for (const auto& [sprite, sampler] : spriteSamplers)
        bytes += sampler.bytesHeld();
    return bytes;
}
} // namespace lumerand::ui
