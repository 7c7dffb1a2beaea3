#pragma once
// The picture of one room's stage: the room's plate, a body standing at every source and the
// listener's microphone, and every source's light (a pool on the floor, the glow of its emitter
// and its reflection) tinted with its colour, scaled by its level and hidden behind the bodies in
// front of it. All pixel work is software, in linear light, at device resolution, on the
// renderer's own row pool. Built once per room, view, size and display scale; afterwards updated
// incrementally, returning the rectangles that changed.

#include "dsp/RoomModels.h"
#include "platform/WorkerPool.h"
#include "ui/stage/Frame.h"
#include "ui/stage/LightPass.h"
#include "ui/stage/PictureResampler.h"
#include "ui/stage/SourceLight.h"
#include "ui/stage/StageAssets.h"
#include "ui/stage/StageStyle.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace lumerand::ui
{
using platform::RowBatch;

/** One source as the picture shows it. */
struct LiveSource
{
    /** World position in metres in the pictures' room (size 1; see RoomScale.h). */
    dsp::V3 position;
    /** 0xAARRGGBB; the alpha byte is not used. */
    std::uint32_t colour = 0xFFFFFFFFu;
    /** Stereo width 0..1; 0 for a mono source. */
    float width = 0.0f;
};

/** What a picture shows: one room's pictures through one camera, at one view size (logical
    pixels) and display scale. Two pictures with equal identities are interchangeable. */
struct PictureIdentity
{
    const StageAssets* assets = nullptr;
    /** The room the pictures belong to; -1 without pictures. */
    int room = -1;
    StageViewKind kind = StageViewKind::stage;
    int width = 0;
    int height = 0;
    float scale = 0.0f;

    bool operator== (const PictureIdentity&) const = default;
};

class StageRenderer
{
public:
    /** One rasterised body, in device pixels. */
    struct Mask
    {
        juce::Rectangle<int> bounds;
        /** Coverage 0..255, bounds width x height. */
        std::vector<std::uint8_t> alpha;
        /** The drawn sprite's premultiplied sRGB bytes, three per pixel (R, G, B); with `alpha`
            they give the 16-bit linear light (raster::coverage16), in less memory. */
        std::vector<std::uint8_t> colour;
        /** Bounding box of the pixels of coverage 16 or more; empty when there is none. */
        juce::Rectangle<int> solid;
    };

    /** The light records of one source (SourceLight.h). */
    using Stamp = LightStamp;
    using Glow = LightGlow;

    /** Starts the row pool with `workers` threads besides the caller. The owner chooses: the
        default follows the hardware, which ignores a process's CPU affinity. */
    explicit StageRenderer (int workers = platform::WorkerPool::workersFor (std::thread::hardware_concurrency()));
    ~StageRenderer();
    StageRenderer (const StageRenderer&) = delete;
    StageRenderer& operator= (const StageRenderer&) = delete;

    // ---- Inputs. Set once before the first update: -------------------------------------------
    std::shared_ptr<const StageAssets> assets;
    StageStyle style;
    StageViewKind kind = StageViewKind::stage;
    /** Logical pixels. */
    int viewWidth = 0;
    int viewHeight = 0;
    float displayScale = 1.0f;
    /** A corner of the view, logical pixels, that a panel of the window always holds: the plan
        is framed so that its room stays clear of it. Empty: the plate covers the view. */
    juce::Rectangle<float> keepClear;
    /** A new renderer has it; its first update makes a full build. */
    bool neverBuilt = true;
    /** Set from any thread when the picture is no longer wanted: a full build that is running
        stops at its next step (a plate it decodes, within a row) and leaves no picture. */
    std::atomic<bool> abandoned { false };

    /** The picture these inputs describe. */
    PictureIdentity identity() const noexcept;

    // ---- Inputs handed over before any update (then set pendingChanged): ----------------------
    std::vector<LiveSource> pendingSources;
    /** In the pictures' room, like the sources. */
    dsp::V3 pendingListenerPosition;
    /** Microphone array: 0 ORTF, 1 spaced, 2 XY. */
    int pendingArrayIndex = 0;
    bool pendingChanged = false;

    /** Brings the picture up to date: a full build, a relayout of the sources that changed, or
        only the light of the sources whose level moved by more than 1/1024. `levels` holds each
        source's light 0..1 (clamped; missing or not-a-number entries are dark). Returns the
        changed rectangles in device pixels, clipped and consolidated; empty without a picture.
        Pending sources of another count do not rebuild here: see `needsRebuild`. */
    juce::RectangleList<int> update (const std::vector<float>& levels);

    // ---- Outputs, read between updates: --------------------------------------------------------
    /** The finished picture, device pixels, opaque; null until a full build made one. */
    juce::Image image;
    /** The same pixels as software RGB, kept with `image` by every light pass. The view draws
        this one: into an opaque window's RGB picture it is copied row by row, where the ARGB
        picture would be blended pixel by pixel. */
    juce::Image rgbImage;
    raster::Frame frame;
    int frameWidth = 0;
    int frameHeight = 0;
    /** Device pixels per side of a grid cell. */
    int cellSize = 2;
    int gridWidth = 0;
    int gridHeight = 0;
    std::vector<LiveSource> sources;
    dsp::V3 listenerPosition;
    int arrayIndex = 0;
    /** Sources in drawing order (farthest first in the stage view), and each one's place in it. */
    std::vector<int> order;
    std::vector<int> drawRank;
    std::vector<Mask> masks;
    Mask listenerMask;
    /** Set by an update that brought pending sources of another count while a picture is shown.
        A full build at a large size takes many display frames, so it belongs off the message
        thread: the owner builds a new renderer in the background with the same inputs and the
        pending sources, and shows this picture, unchanged, until the new one is ready. Cleared
        when pending sources of the old count arrive. */
    bool needsRebuild = false;
    /** The last full build found no plate picture it could use (none left, or it failed to
        decode): the room cannot be shown. */
    bool plateMissing = false;

    /** The rectangle of the picture that source i's light can change (device pixels); empty
        when its light is drawn nowhere. */
    juce::Rectangle<int> sourceFootprint (int i) const;

    /** Read-only views for tests and tools. */
    const std::vector<SourceLight>& lights() const noexcept { return sourceLights; }
    const juce::Image& base() const noexcept { return baseImage; }
    const std::vector<float>& levelsLit() const noexcept { return litLevels; }
    int workerCount() const noexcept { return rows.workerCount(); }
    /** Bytes of pictures and buffers the renderer holds (not the shared room pictures). */
    size_t bytesHeld() const;

    /** True when two sources draw alike (positions compared exactly; not-a-number differs). */
    static bool sameSource (const LiveSource& a, const LiveSource& b) noexcept;

private:
    /** The glows of one source to hide again in a relayout. */
    struct HideJob
    {
        int source = 0;
        std::vector<juce::Rectangle<int>> rects;
    };

    /** v.assign (n, 0). A buffer made for the first time is made at its size: a full build
        makes every mask and light once, and headroom on each would hold memory no frame uses.
        A buffer that must grow grows by half again: a dragged source's records change size a
        little every frame, and a buffer made anew each time would be fresh pages to fault in. */
    template <typename T>
    static void assignZeros (std::vector<T>& v, size_t n)
    {
        if (n > v.capacity())
            v.reserve (v.capacity() == 0 ? n : n + n / 2);
        v.assign (n, T {});
    }

    /** A sprite with a picture and a scale; any other is never placed. */
    static bool isDrawable (const Sprite& s) noexcept { return s.image.isValid() && s.pixelsPerMetre > 0.0f; }
    const ViewAssets& view() const noexcept { return assets->view (kind); }
    juce::Rectangle<int> picture() const noexcept { return { 0, 0, frameWidth, frameHeight }; }
    double surfaceZ() const noexcept { return assets != nullptr ? assets->surfaceZ : 0.0; }

    // Control flow (StageRenderer.cpp).
    void fullBuild();
    bool setUpPicture();
    /** Frames the plan so that its room leaves `keepClear` free. */
    void leaveCornerClear();
    /** Runs the shapes and leaves the rest in `after` for the light pass to run; returns whether
        `after` builds whole lights (then it must run before anything reads a light). */
    bool relayout (RowBatch& after);
    /** Places the changed bodies (and the listener) again, their rows into `batch`; returns
        where bodies were or are. */
    juce::RectangleList<int> moveBodies (const std::vector<int>& changed, bool reordered, bool listenerMoved,
                                         RowBatch& batch);
    /** Hides the unchanged sources' glows again wherever a body was or is (rows into `batch`,
        which must run after the bodies are drawn). */
    void rehide (const juce::RectangleList<int>& bodyArea, const std::vector<bool>& changed, RowBatch& batch);
    void computeOrder();
    const Sprite& listenerSprite() const noexcept;
    void placeListener (RowBatch* batch);
    bool placeBody (const Sprite& sprite, const dsp::V3& p, double topZ, juce::AffineTransform& out,
                    juce::Rectangle<int>& bounds) const;
    bool placeShard (const Sprite& sprite, const LiveSource& source, juce::AffineTransform& out,
                     juce::Rectangle<int>& bounds) const;
    /** Bounds of a placed sprite: its transformed rectangle grown to whole pixels (or cells) and
        one more on every side, clipped to (0, 0, width, height). */
    static juce::Rectangle<int> boundsOf (const Sprite& sprite, const juce::AffineTransform& t, int width, int height);
    /** Sizes the mask now and draws its rows into `batch` (on this thread when null). */
    void rasterBody (const Sprite& sprite, const juce::AffineTransform& t, Mask& mask, RowBatch* batch) const;
    void rasterBodies (const std::vector<int>& indices, RowBatch& batch);
    std::vector<HideJob> hideJobs (const juce::RectangleList<int>& hideArea, const std::vector<bool>& changed) const;

    // The base, each source's light and what the light pass repaints (LightPasses.cpp).
    void prepareSamplers (const juce::Image& plate);
    const raster::PictureResampler& samplerFor (const Sprite& sprite) const;
    void drawBase (juce::Rectangle<int> rect, RowBatch& batch);
    /** With batches, the rows of its loops go into `draw` (pool stamp and glows) and `hide` (the
        glows' hiding, which needs the bodies and the glows drawn); without, all of it runs on
        this thread. */
    void buildSourceLight (int i, RowBatch* draw, RowBatch* hide);
    /** The lights of `indices`: a few sources spread their rows over `draw` and `hide`, many go
        into `hide` whole, one source a unit (the bodies must be drawn before). */
    void buildLights (const std::vector<int>& indices, RowBatch& draw, RowBatch& hide);
    /** job (begin, end) over [0, count), then `finish`: added to `batch` (rows of `rowCost`
        pixels), or here and now without one. Jobs that go into a batch hold their inputs by value
        or by pointer. */
    template <typename Job, typename Finish>
    static void eachRow (RowBatch* batch, int count, int rowCost, Job job, Finish finish)
    {
        if (batch != nullptr)
        {
            batch->add (count, std::move (job), rowCost);
            batch->then (std::move (finish));
            return;
        }
        job (0, count);
        finish();
    }
    template <typename Job>
    static void eachRow (RowBatch* batch, int count, int rowCost, Job job)
    {
        eachRow (batch, count, rowCost, std::move (job), [] {});
    }
    /** One sprite drawn into a source's pool stamp. */
    struct StampLayer
    {
        const Sprite* sprite = nullptr;
        juce::AffineTransform toCells;
        juce::Rectangle<int> bounds;
        float colour[3] {};
    };
    StampLayer stampLayer (const Sprite& sprite, const juce::AffineTransform& t, std::uint32_t colour, float gain) const;
    /** Sums the layers, in order, into a stamp over the bounding box of them all. */
    void drawStamp (const StampLayer* layers, int count, Stamp& out, RowBatch* batch) const;
    /** Sizes the glow now; its rows, and then its spans, go into `batch`. */
    void rasteriseGlow (const Sprite& sprite, const juce::AffineTransform& t, std::uint32_t colour, float gain,
                        int channels, Glow& out, RowBatch* batch) const;
    /** The spans and the lit box of a glow whose codes are drawn. */
    static void findSpans (Glow& g);
    void hideLight (int i, juce::Rectangle<int> rect, RowBatch* batch);
    void hideGlow (Glow& glow, juce::Rectangle<int> rect, int source, bool byAll, RowBatch* batch) const;
    /** Adds what the levels changed to `result` and has the light pass paint it. Runs `after`
        first when `afterFirst`, else with the pool grid's rows in one run (they read only the
        stamps, which `after` then leaves alone). */
    void lightPass (const std::vector<float>& levels, juce::RectangleList<int>& result, RowBatch& after, bool afterFirst);

    static void baseRows (const void* job, int begin, int end);

    std::vector<juce::AffineTransform> bodyTransforms;
    juce::AffineTransform listenerTransform;
    juce::RectangleList<int> pendingDirty;
    /** The plate with every body: software ARGB, the picture's size. */
    juce::Image baseImage;
    /** Union of the bodies' coverages per device pixel: the pool shines only on the floor. */
    std::vector<std::uint8_t> bodyCover;
    std::vector<SourceLight> sourceLights;
    std::vector<float> litLevels;
    /** This update's levels, clamped. */
    std::vector<float> currentLevels;
    bool repaintAll = false;
    /** Every sprite of the room prepared for drawing, and the plate with its mapping. */
    std::map<const Sprite*, raster::PictureResampler> spriteSamplers;
    raster::PictureResampler plateSampler;
    raster::PictureResampler::Mapping plateMapping;
    /** Paints the changed rectangles at the current levels. */
    LightPass pass;
    /** Declared last, so it stops first: no worker outlives the data it works on. Mutable: a
        const pass that spreads its rows over the pool changes nothing of the renderer's. */
    mutable platform::WorkerPool rows;
};
} // namespace lumerand::ui
