#pragma once
// A small room held in memory for the renderer's tests: both test cameras, a textured plate per
// camera (put straight into the set's plate cache), and sprites drawn here with soft edges,
// coloured light and a faint foot shadow, so every pass has something to blend.

#include "tests/stageview/Cameras.h"
#include "tests/stageview/RoomFixture.h"
#include "ui/stage/SpritePixels.h"
#include "ui/stage/StageAssets.h"
#include "ui/stage/StageRenderer.h"

#include <cmath>
#include <functional>
#include <memory>

namespace lumerand::test
{
/** A premultiplied picture whose every pixel is given as (alpha, red, green, blue) 0..1,
    un-premultiplied. */
inline juce::Image paint (int w, int h, const std::function<std::array<float, 4> (float x, float y)>& at)
{
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            auto [a, r, g, b] = at ((float) x + 0.5f, (float) y + 0.5f);
            const auto byte = [] (float v) { return (juce::uint8) std::lround (std::clamp (v, 0.0f, 1.0f) * 255.0f); };
            juce::PixelARGB p (byte (a), byte (r), byte (g), byte (b));
            p.premultiply();
            setPixel (image, x, y, p);
        }
    return image;
}

/** Smooth 0..1 ramp of v between e0 and e1. */
inline float ramp (float v, float e0, float e1) { return std::clamp ((v - e0) / (e1 - e0), 0.0f, 1.0f); }

/** A standing column 24 x 40 with soft sides, a rounded top, and a faint shadow at its foot. */
inline juce::Image columnPicture (float red, float green, float blue, bool light)
{
    return paint (24, 40, [=] (float x, float y) -> std::array<float, 4>
    {
        const float side = ramp (8.0f - std::abs (x - 12.0f), 0.0f, 2.5f);
        const float body = side * ramp (y, 5.0f, 8.0f) * ramp (36.5f - y, 0.0f, 1.0f);
        // Light is opaque where the body is and fades to black downwards, as rendered lamps
        // are: the dark end leaves runs of barely lit pixels outside the clearly lit box.
        if (light)
        {
            const float glow = ramp (20.0f - y, 0.0f, 6.0f), k = glow * glow + 0.004f * ramp (30.0f - y, 0.0f, 10.0f);
            return { body, red * k, green * k, blue * k };
        }
        const float shadow = (y > 35.0f && y < 39.0f && std::abs (x - 12.0f) < 11.0f) ? 0.04f : 0.0f;
        return { std::max (body, shadow), red * (0.6f + 0.02f * y), green, blue };
    });
}

/** A soft disc of light, brightest in its middle. */
inline juce::Image discPicture (int w, int h)
{
    return paint (w, h, [=] (float x, float y) -> std::array<float, 4>
    {
        const float dx = (x - 0.5f * w) / (0.5f * w), dy = (y - 0.5f * h) / (0.5f * h);
        const float d = std::sqrt (dx * dx + dy * dy);
        return { ramp (1.0f - d, 0.0f, 0.6f), 1.0f, 0.9f, 0.8f };
    });
}

/** A plate with a gradient and a checker, so resampling and snapping show. */
inline juce::Image platePicture (int w, int h)
{
    return paint (w, h, [=] (float x, float y) -> std::array<float, 4>
    {
        const bool check = (((int) x / 6) + ((int) y / 6)) % 2 == 0;
        return { 1.0f, 0.15f + 0.5f * x / (float) w, 0.2f + 0.3f * y / (float) h, check ? 0.35f : 0.1f };
    });
}

inline ui::Sprite standing (juce::Image image)
{
    ui::Sprite s;
    s.image = std::move (image);
    s.anchor = { 12.0f, 37.0f };
    s.pixelsPerMetre = 20.0f;
    s.hasTopWorldZ = true;
    s.anchorTop = { 12.0f, 6.0f };
    s.topWorldZ = 1.55f;
    return s;
}

inline ui::Sprite lying (juce::Image image, float ppm, bool light = true)
{
    ui::Sprite s;
    s.anchor = { 0.5f * (float) image.getWidth(), 0.5f * (float) image.getHeight() };
    s.image = std::move (image);
    s.pixelsPerMetre = ppm;
    s.isLight = light;
    s.poolRadiusM = 0.5f * (float) s.image.getHeight() / ppm;
    return s;
}

inline void addPlate (ui::StageAssets& set, ui::StageViewKind kind, juce::Image plate)
{
    const auto file = juce::File ("/nonexistent/fixture").getChildFile ((kind == ui::StageViewKind::stage ? "stage_" : "plan_")
                                                                        + juce::String (plate.getWidth()) + ".png");
    set.view (kind).plates.push_back ({ plate.getWidth(), plate.getHeight(), file });
    set.plateCache[file.getFullPathName()] = std::move (plate);
}

/** The fixture room: every sprite, both cameras, a 192 x 120 stage plate and a 128 x 128 plan
    plate. `edit` may take pieces away before the set is frozen. */
inline std::shared_ptr<const ui::StageAssets> fixtureRoom (const std::function<void (ui::StageAssets&)>& edit = {})
{
    auto set = std::make_shared<ui::StageAssets>();
    set->views[0] = stageCamera();
    set->views[1] = planCamera();
    addPlate (*set, ui::StageViewKind::stage, platePicture (192, 120));
    addPlate (*set, ui::StageViewKind::plan, platePicture (128, 128));
    for (auto& v : set->views)
    {
        v.sourceOff = standing (columnPicture (0.5f, 0.45f, 0.4f, false));
        v.sourceEmit = standing (columnPicture (1.0f, 0.95f, 0.9f, true));
        v.sourceReflect = lying (discPicture (20, 12), 20.0f);
        v.listener = standing (columnPicture (0.3f, 0.3f, 0.35f, false));
        v.listenerOrtf = standing (columnPicture (0.2f, 0.5f, 0.3f, false));
        v.listenerSpaced = standing (columnPicture (0.5f, 0.2f, 0.3f, false));
        v.listenerXy = standing (columnPicture (0.2f, 0.3f, 0.5f, false));
    }
    auto& stage = set->view (ui::StageViewKind::stage);
    const auto foot = ui::spritepixels::footOf (stage.sourceOff);
    stage.footDrop = foot.drop;
    stage.footOffset = foot.offset;
    set->pool = lying (discPicture (32, 32), 16.0f);
    set->poolWide = lying (discPicture (48, 32), 16.0f);
    if (edit)
        edit (*set);
    return set;
}

/** Sources spread over the fixture's stage, each with its own colour. */
inline std::vector<ui::LiveSource> fixtureSources (int count)
{
    constexpr std::uint32_t kColours[] = { 0xFFFFB38Au, 0xFF6FA8FFu, 0xFF5FF0D2u, 0xFFFF6B5Eu,
                                           0xFFFFC857u, 0xFFB08CFFu, 0xFF9BE3C1u, 0xFFC9CED8u };
    std::vector<ui::LiveSource> sources;
    for (int i = 0; i < count; ++i)
    {
        ui::LiveSource s;
        s.position = { -3.0 + 6.0 * (i % 4) / 3.0, 6.0 + 1.5 * (i / 4) + 0.3 * (i % 2), 1.2 };
        s.colour = kColours[i % 8];
        s.width = (i % 3) * 0.5f;
        sources.push_back (s);
    }
    return sources;
}

/** A renderer for the fixture room with its inputs set, not yet updated. */
inline std::unique_ptr<ui::StageRenderer> fixtureRenderer (std::shared_ptr<const ui::StageAssets> assets,
                                                           ui::StageViewKind kind, int w, int h, float scale,
                                                           std::vector<ui::LiveSource> sources, int workers = 0)
{
    auto r = std::make_unique<ui::StageRenderer> (workers);
    r->assets = std::move (assets);
    r->kind = kind;
    r->viewWidth = w;
    r->viewHeight = h;
    r->displayScale = scale;
    r->pendingSources = std::move (sources);
    r->pendingListenerPosition = { 0.3, 2.5, 1.3 };
    r->pendingChanged = true;
    return r;
}

/** True when two pictures have the same size and bytes. */
inline bool sameBytes (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight() || a.getFormat() != b.getFormat() || ! a.isValid())
        return false;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) a.getWidth() * (size_t) da.pixelStride) != 0)
            return false;
    return true;
}

/** True when `rgb` holds the colours of the opaque ARGB picture `argb`, pixel for pixel. */
inline bool sameOpaqueColours (const juce::Image& argb, const juce::Image& rgb)
{
    if (argb.getBounds() != rgb.getBounds() || argb.getFormat() != juce::Image::ARGB || rgb.getFormat() != juce::Image::RGB)
        return false;
    const juce::Image::BitmapData da (argb, juce::Image::BitmapData::readOnly), db (rgb, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < argb.getHeight(); ++y)
        for (int x = 0; x < argb.getWidth(); ++x)
        {
            const auto& p = *reinterpret_cast<const juce::PixelARGB*> (da.getPixelPointer (x, y));
            const auto& q = *reinterpret_cast<const juce::PixelRGB*> (db.getPixelPointer (x, y));
            if (p.getAlpha() != 255 || p.getRed() != q.getRed() || p.getGreen() != q.getGreen() || p.getBlue() != q.getBlue())
                return false;
        }
    return true;
}

/** Pixels that differ between two pictures of one size, as "x,y" text for failure messages. */
inline juce::String firstDifferences (const juce::Image& a, const juce::Image& b, int most = 5)
{
    juce::StringArray out;
    for (int y = 0; y < a.getHeight() && out.size() < most; ++y)
        for (int x = 0; x < a.getWidth() && out.size() < most; ++x)
            if (pixelAt (a, x, y).getNativeARGB() != pixelAt (b, x, y).getNativeARGB())
                out.add (juce::String (x) + "," + juce::String (y));
    return out.joinIntoString (" ");
}
} // namespace lumerand::test
