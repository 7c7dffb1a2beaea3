#include "tools/stagegen/Sprites.h"

#include "tools/stagegen/Plates.h"
#include "ui/stage/Frame.h"

#include <cmath>
#include <iterator>

namespace lumerand::stagegen
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
/** Transparent room around every body for its glow, in metres. */
constexpr double kGlowMargin = 0.22;
/** Width of the glow around a lit emitter, metres. */
constexpr double kBloomSigma = 0.05;
constexpr float kBloomGain = 1.1f;
/** The emitter's own light, before the source's colour and level tint it. */
const Rgb kEmitterLight { 0.62f, 0.6f, 0.57f };
/** The soft shadow a body casts on the floor right under it; below half cover, so the drawn
    foot is the body's own. */
constexpr double kContactRadius = 0.32;
constexpr float kContactAlpha = 0.38f;
constexpr double kPoolRadius = 0.5;
constexpr float kPoolPeak = 0.55f;
/** Where a pool's light ends, in pool radii, where the walls leave it room. */
constexpr double kPoolFade = 1.95;
/** The radius in metres the view gives the pool of the widest source (a diameter of 1.1 m and
    0.7 m more per unit of width). */
constexpr double kWidestPool = 0.9;
/** The plan's ring of reflected light: its radius, width and where it ends, in metres. */
constexpr double kRingRadius = 0.26, kRingWidth = 0.09, kRingReach = 0.75;
/** Rays per pixel side for a body's edges. */
constexpr int kSamples = 2;

using dsp::rooms::Model;

/** What a sprite camera needs to know of the room around the body. */
struct Placement
{
    Vec3 location; ///< the body's foot in the room, for its lighting
    Vec3 view;     ///< unit direction of view
    /** Up in the picture when looking straight down: the plan's own, so a turned plan's sprites
        turn with it. */
    Vec3 up { 0, 1, 0 };
};

/** An orthographic camera over a body: picture pixels to world rays and back. */
struct SpriteCamera
{
    Vec3 right, up, view, base;
    double ppm = 1.0, ax = 0.0, ay = 0.0;
    int width = 1, height = 1;

    Ray rayAt (double px, double py) const
    {
        const Vec3 p = base + right * ((px - ax) / ppm) - up * ((py - ay) / ppm) - view * 50.0;
        return { p, view };
    }
    juce::Point<float> project (Vec3 local) const
    {
        return { (float) (ax + dot (local, right) * ppm), (float) (ay - dot (local, up) * ppm) };
    }
};

SpriteCamera cameraOver (const std::vector<Solid>& parts, const Placement& at, double margin, int size)
{
    SpriteCamera c;
    c.view = at.view;
    c.base = at.location;
    if (std::abs (at.view.z) > 0.999)
    {
        c.up = at.up;
        c.right = cross (at.view, at.up);
    }
    else
    {
        c.right = unit (cross (at.view, { 0, 0, 1 }));
        c.up = cross (c.right, at.view);
    }
    double r0 = 1e300, r1 = -1e300, u0 = 1e300, u1 = -1e300;
    for (const auto& s : parts)
    {
        const Aabb b = s.bounds();
        for (int k = 0; k < 8; ++k)
        {
            const Vec3 p { (k & 1) ? b.hi.x : b.lo.x, (k & 2) ? b.hi.y : b.lo.y, (k & 4) ? b.hi.z : b.lo.z };
            r0 = std::min (r0, dot (p, c.right));
            r1 = std::max (r1, dot (p, c.right));
            u0 = std::min (u0, dot (p, c.up));
            u1 = std::max (u1, dot (p, c.up));
        }
    }
    r0 -= margin;
    r1 += margin;
    u0 -= margin;
    u1 += margin;
    c.ppm = std::floor ((double) size / std::max (r1 - r0, u1 - u0));
    c.width = std::min (size, (int) std::ceil ((r1 - r0) * c.ppm));
    c.height = std::min (size, (int) std::ceil ((u1 - u0) * c.ppm));
    c.ax = std::round (-r0 * c.ppm);
    c.ay = std::round (u1 * c.ppm);
    return c;
}

std::vector<Solid> moved (std::vector<Solid> parts, Vec3 by)
{
    for (auto& s : parts)
        s.centre = s.centre + by;
    return parts;
}

double sourceTop (double e) { return e + 0.24; }
} // namespace

std::vector<Solid> sourceBody (const RoomLook& look, double e)
{
    std::vector<Solid> parts;
    parts.push_back (rod ({ 0, 0, 0 }, { 0, 0, 0.025 }, 0.15, look.bodyFinish));
    parts.push_back (rod ({ 0, 0, 0.025 }, { 0, 0, e - 0.21 }, 0.018, look.metalFinish));
    parts.push_back (rod ({ 0, 0, e - 0.23 }, { 0, 0, e - 0.05 }, 0.13, look.grilleFinish));
    parts.push_back (rod ({ 0, 0, e - 0.05 }, { 0, 0, e + 0.05 }, 0.134, look.lensFinish));
    parts.push_back (rod ({ 0, 0, e + 0.05 }, { 0, 0, e + 0.21 }, 0.13, look.grilleFinish));
    parts.push_back (rod ({ 0, 0, e + 0.21 }, { 0, 0, e + 0.235 }, 0.136, look.bodyFinish));
    parts.push_back (rod ({ 0, 0, e + 0.235 }, { 0, 0, e + 0.24 }, 0.085, look.lensFinish));
    return parts;
}

std::vector<Solid> listenerBody (const RoomLook& look, double mic, int array, bool plan)
{
    std::vector<Solid> parts;
    if (plan)
        parts.push_back (rod ({ 0, 0, 0 }, { 0, 0, 0.01 }, 0.3, look.capsuleFinish));
    const double hub = 0.55;
    for (int k = 0; k < 3; ++k)
    {
        const double a = kPi * 0.5 + k * 2.0 * kPi / 3.0 + kPi / 3.0;
        parts.push_back (rod ({ 0, 0, hub }, { 0.38 * std::cos (a), 0.38 * std::sin (a), 0.012 }, 0.012, look.metalFinish));
    }
    parts.push_back (rod ({ 0, 0, 0.2 }, { 0, 0, mic - 0.03 }, 0.014, look.bodyFinish));
    parts.push_back (rod ({ 0, 0, hub - 0.03 }, { 0, 0, hub + 0.03 }, 0.025, look.bodyFinish));
    struct Capsule
    {
        double x, angleDeg, z;
        bool omni;
    };
    std::vector<Capsule> capsules;
    if (array < 0)
        capsules.push_back ({ 0.0, 0.0, mic, true });
    else
    {
        const auto& spec = dsp::arrays::kSpecs[dsp::arrays::validIndex (array)];
        const bool coincident = spec.left.x == spec.right.x;
        capsules.push_back ({ spec.left.x, spec.left.angleDeg, mic + (coincident ? 0.014 : 0.0), spec.left.pattern >= 1.0 });
        capsules.push_back ({ spec.right.x, spec.right.angleDeg, mic - (coincident ? 0.014 : 0.0), spec.right.pattern >= 1.0 });
        const double reach = std::max (std::abs (spec.left.x), std::abs (spec.right.x)) + 0.03;
        parts.push_back (rod ({ -reach, 0, mic - 0.03 }, { reach, 0, mic - 0.03 }, 0.009, look.metalFinish));
    }
    for (const auto& c : capsules)
    {
        const double a = c.angleDeg * kPi / 180.0;
        const Vec3 dir { std::sin (a), std::cos (a), 0.0 };
        const Vec3 p { c.x, 0.0, c.z };
        parts.push_back (rod ({ c.x, 0.0, mic - 0.03 }, { c.x, 0.0, c.z - 0.008 }, 0.006, look.metalFinish));
        parts.push_back (rod (p - dir * 0.06, p + dir * 0.07, 0.011, look.bodyFinish));
        parts.push_back (rod (p + dir * 0.07, p + dir * (c.omni ? 0.085 : 0.1), 0.0115, look.capsuleFinish));
        if (c.omni)
            parts.push_back (ball (p + dir * 0.085, 0.0115, look.capsuleFinish));
    }
    return parts;
}

namespace
{
/** A body traced through its sprite camera: premultiplied display colour and cover (with the
    contact shadow), and the emitters' light. */
struct BodyPicture
{
    SpriteCamera camera;
    std::vector<float> colour, alpha, light;
};

/** One box pass along rows or columns: every value becomes the mean of `radius` values either
    side of it (zero outside the picture). */
void boxPass (std::vector<float>& plane, int w, int h, int channels, int radius, bool horizontal)
{
    const int lines = horizontal ? h : w, span = horizontal ? w : h;
    const size_t step = horizontal ? (size_t) channels : (size_t) w * (size_t) channels;
    std::vector<float> line ((size_t) span);
    const float k = 1.0f / (float) (2 * radius + 1);
    for (int l = 0; l < lines; ++l)
        for (int c = 0; c < channels; ++c)
        {
            const size_t origin = (horizontal ? (size_t) l * (size_t) w * (size_t) channels : (size_t) l * (size_t) channels) + (size_t) c;
            for (int i = 0; i < span; ++i)
                line[(size_t) i] = plane[origin + (size_t) i * step];
            float sum = 0.0f;
            for (int i = 0; i <= std::min (radius, span - 1); ++i)
                sum += line[(size_t) i];
            for (int i = 0; i < span; ++i)
            {
                plane[origin + (size_t) i * step] = sum * k;
                if (i + radius + 1 < span)
                    sum += line[(size_t) (i + radius + 1)];
                if (i - radius >= 0)
                    sum -= line[(size_t) (i - radius)];
            }
        }
}

/** A near-Gaussian blur of standard deviation sigmaX by sigmaY pixels: three box passes each way. */
std::vector<float> blurred (std::vector<float> plane, int w, int h, int channels, double sigmaX, double sigmaY)
{
    for (const auto& [sigma, horizontal] : { std::pair { sigmaX, true }, std::pair { sigmaY, false } })
    {
        // Three boxes of width 2r + 1 have the variance of the Gaussian when r(r + 1) = sigma^2.
        const int radius = std::max (1, (int) std::lround (0.5 * (std::sqrt (1.0 + 4.0 * sigma * sigma) - 1.0)));
        for (int pass = 0; pass < 3; ++pass)
            boxPass (plane, w, h, channels, radius, horizontal);
    }
    return plane;
}

BodyPicture traceBody (const RoomLook& look, const std::vector<Solid>& parts, const Placement& at, int size,
                       bool contactShadow, platform::WorkerPool& pool)
{
    Scene scene = look.scene;
    scene.hasShell = false;
    scene.solids = moved (parts, at.location);
    std::erase_if (scene.lights, [] (const Light& l) { return l.sun; });
    scene.finalise();

    BodyPicture pic;
    pic.camera = cameraOver (parts, at, kGlowMargin, size);
    const auto& cam = pic.camera;
    const int w = cam.width, h = cam.height, n = kSamples;
    pic.colour.assign ((size_t) (w * h * 3), 0.0f);
    pic.alpha.assign ((size_t) (w * h), 0.0f);
    pic.light.assign ((size_t) (w * h * 3), 0.0f);
    pool.forEach (h, [&] (int y) {
        for (int x = 0; x < w; ++x)
        {
            Rgb colour, light;
            float cover = 0.0f, shadow = 0.0f;
            for (int sy = 0; sy < n; ++sy)
                for (int sx = 0; sx < n; ++sx)
                {
                    const Ray ray = cam.rayAt (x + (sx + 0.5) / n, y + (sy + 0.5) / n);
                    const RayHit s = scene.trace (ray, 0.0, 1.0 / cam.ppm, false);
                    if (s.found)
                    {
                        cover += 1.0f;
                        colour += toneMap (scene.shade (s, ray), look.exposure);
                        if (s.finish == look.lensFinish)
                            light += kEmitterLight * (float) (0.55 + 0.45 * std::abs (dot (s.normal, ray.direction)));
                    }
                    else if (contactShadow && ray.direction.z < -1e-6)
                    {
                        const Vec3 p = ray.origin + ray.direction * ((at.location.z - ray.origin.z) / ray.direction.z);
                        const double dx = p.x - at.location.x, dy = p.y - at.location.y;
                        const double r = std::sqrt (dx * dx + dy * dy) / kContactRadius;
                        shadow += kContactAlpha * (float) (1.0 - smoothstep (0.0, 1.0, r));
                    }
                }
            const float k = 1.0f / (float) (n * n);
            const size_t i = (size_t) y * (size_t) w + (size_t) x;
            const float a = cover * k;
            pic.alpha[i] = a + shadow * k * (1.0f - a);
            pic.colour[i * 3] = colour.r * k;
            pic.colour[i * 3 + 1] = colour.g * k;
            pic.colour[i * 3 + 2] = colour.b * k;
            pic.light[i * 3] = light.r * k;
            pic.light[i * 3 + 1] = light.g * k;
            pic.light[i * 3 + 2] = light.b * k;
        }
    });
    return pic;
}

/** A body picture as a premultiplied ARGB image. */
juce::Image bodyImage (const BodyPicture& pic)
{
    const int w = pic.camera.width, h = pic.camera.height;
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const size_t i = (size_t) y * (size_t) w + (size_t) x;
            const float a = pic.alpha[i];
            const int alpha = (int) std::lround (std::clamp (a, 0.0f, 1.0f) * 255.0f);
            if (alpha == 0)
                continue;
            juce::PixelARGB p;
            p.setARGB ((juce::uint8) alpha, (juce::uint8) toSrgbCode (pic.colour[i * 3] / a), (juce::uint8) toSrgbCode (pic.colour[i * 3 + 1] / a),
                       (juce::uint8) toSrgbCode (pic.colour[i * 3 + 2] / a));
            p.premultiply();
            *reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y)) = p;
        }
    return image;
}

/** Additive light as a picture: opaque sRGB where there is light, transparent where none. */
juce::Image lightImage (const std::vector<float>& rgb, int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const float* p = &rgb[((size_t) y * (size_t) w + (size_t) x) * 3];
            const int r = toSrgbCode (p[0]), g = toSrgbCode (p[1]), b = toSrgbCode (p[2]);
            if (r + g + b == 0)
                continue;
            juce::PixelARGB px;
            px.setARGB (255, (juce::uint8) r, (juce::uint8) g, (juce::uint8) b);
            *reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y)) = px;
        }
    return image;
}

juce::var point (juce::Point<float> p) { return juce::Array<juce::var> { (double) p.x, (double) p.y }; }

juce::var entry (const juce::String& file, std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("file", file);
    for (const auto& [k, v] : fields)
        o->setProperty (k, v);
    return juce::var (o);
}

juce::String named (const juce::String& base, int size) { return base + "_" + juce::String (size) + ".png"; }

/** The lit emitter with its glow. */
std::vector<float> emitterGlow (const BodyPicture& pic)
{
    const int w = pic.camera.width, h = pic.camera.height;
    const double sigma = kBloomSigma * pic.camera.ppm;
    auto glow = blurred (pic.light, w, h, 3, sigma, sigma);
    for (size_t i = 0; i < glow.size(); ++i)
        glow[i] = pic.light[i] + kBloomGain * glow[i];
    return glow;
}

/** The lit source mirrored in the floor: the glow flipped about the foot, spread by `spread`
    metres as the floor's roughness spreads everything it mirrors, and never less than the way a
    polished floor stretches a reflection downwards. Heights above `mirrorTop` metres are not
    mirrored: their image would lie on a floor that does not mirror. */
SpriteOut stageReflection (const BodyPicture& pic, const std::vector<float>& glow, const RoomLook& look, double e, double mirrorTop,
                           double spread, int size)
{
    const auto& cam = pic.camera;
    const int w = cam.width, h = cam.height;
    const int footRow = (int) cam.ay;
    const double reach = (cam.ay - cam.project ({ 0, 0, sourceTop (e) }).y) + 3.0 * kBloomSigma * cam.ppm * 3.0;
    const int rows = std::min (size, (int) std::ceil (reach) + 4);
    std::vector<float> mirrored ((size_t) (w * rows * 3), 0.0f);
    const double fade = cam.ay - cam.project ({ 0, 0, e }).y;
    const double rowsPerMetre = cam.ay - cam.project ({ 0, 0, 1.0 }).y;
    for (int y = 0; y < rows; ++y)
    {
        const int source = footRow - (y - 2);
        if (source < 0 || source >= h)
            continue;
        const double mirroredZ = std::max (0, y - 2) / rowsPerMetre;
        const float cut = (float) (1.0 - smoothstep (0.7 * mirrorTop, mirrorTop, mirroredZ));
        const float k = cut * look.floorGloss * 0.42f * (float) std::exp (-std::max (0, y - 2) / (1.6 * fade));
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                mirrored[((size_t) y * (size_t) w + (size_t) x) * 3 + (size_t) c] = k * glow[((size_t) source * (size_t) w + (size_t) x) * 3 + (size_t) c];
    }
    mirrored = blurred (mirrored, w, rows, 3, std::max (0.02, spread) * cam.ppm, std::max (0.09, spread) * cam.ppm);
    const juce::Point<float> anchor { (float) cam.ax, 2.0f };
    const float topRise = (float) (cam.ay - cam.project ({ 0, 0, e }).y);
    const auto file = named ("source_stage_reflect", size);
    return { file, lightImage (mirrored, w, rows),
             entry (file, { { "anchor", point (anchor) }, { "pixelsPerMetre", cam.ppm }, { "objectHeightM", e },
                            { "anchorTop", point ({ anchor.x, anchor.y - topRise }) }, { "topWorldZ", e } }) };
}

/** How far light round a source anywhere on the stage may reach before it would fall outside the
    walls' section: the nearest wall's distance from a corner of the stage, plus the section. */
double lightReach (const Model& m)
{
    double reach = 1e300;
    for (double x : { m.stageCentreX - m.stageHalfWidth, m.stageCentreX + m.stageHalfWidth })
        for (double y : { m.stageNearY, m.stageFarY })
            for (int w = 0; w < m.vertexCount; ++w)
                reach = std::min (reach, m.planes[w].normal.x * x + m.planes[w].normal.y * y - m.planes[w].offset + kWallSection);
    return reach;
}

/** How wide the floor under `at` spreads the mirror image of a source standing there, as seen
    from `eye`: its roughness over the reflected path to the source's middle (a disc of that
    radius has a standard deviation of half of it). */
double mirrorSpread (const RoomLook& look, Vec3 at, Vec3 eye)
{
    const auto& scene = look.scene;
    int floor = scene.floorFinish;
    for (const auto& z : scene.zones)
        if (at.x >= z.x0 && at.x <= z.x1 && at.y >= z.y0 && at.y <= z.y1)
        {
            floor = z.finish;
            break;
        }
    const double elevation = std::max (0.1, (eye.z - at.z) / length (eye - at));
    return 0.5 * scene.finishes[(size_t) floor].roughness * scene.model.sourceHeight / elevation;
}

/** The plan's reflection: a ring of light on the floor round the body's foot, ending within
    `lightReach`. */
SpriteOut planReflection (double lightReach, int size)
{
    const double reach = std::min (kRingReach, lightReach);
    const double ppm = std::floor (size / (2.0 * reach));
    const int n = (int) std::ceil (2.0 * reach * ppm);
    std::vector<float> rgb ((size_t) (n * n * 3), 0.0f);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            const double r = std::hypot (x + 0.5 - 0.5 * n, y + 0.5 - 0.5 * n) / ppm;
            const float v = (float) (0.5 * std::exp (-0.5 * std::pow ((r - kRingRadius) / kRingWidth, 2.0))
                                     * (1.0 - smoothstep (0.8 * reach, reach, r)));
            for (int c = 0; c < 3; ++c)
                rgb[((size_t) y * (size_t) n + (size_t) x) * 3 + (size_t) c] = v;
        }
    const auto file = named ("source_plan_reflect", size);
    return { file, lightImage (rgb, n, n),
             entry (file, { { "anchor", point ({ 0.5f * (float) n, 0.5f * (float) n }) }, { "pixelsPerMetre", ppm }, { "objectHeightM", 0.0 } }) };
}

/** A light pool: `stretch` widens it sideways for wide stereo sources. In a room whose walls stand
    closer to the stage than the widest pool reaches, the stretch goes first and then the pool
    shrinks, so its light ends within `lightReach` metres wherever the view draws it. */
SpriteOut poolSprite (const juce::String& base, double stretch, double lightReach, int size)
{
    const double total = std::min (kPoolFade + stretch, lightReach / kWidestPool);
    const double k = std::min (1.0, total / kPoolFade);
    stretch = std::clamp (total - kPoolFade * k, 0.0, stretch);
    const double reachX = (2.0 * k + stretch) * kPoolRadius, reachY = 2.0 * k * kPoolRadius;
    const double ppm = std::floor (size / (2.0 * reachX));
    const int w = (int) std::ceil (2.0 * reachX * ppm), h = (int) std::ceil (2.0 * reachY * ppm);
    std::vector<float> rgb ((size_t) (w * h * 3), 0.0f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const double dx = std::max (0.0, std::abs ((x + 0.5 - 0.5 * w) / ppm) - stretch * kPoolRadius) / (k * kPoolRadius);
            const double dy = (y + 0.5 - 0.5 * h) / ppm / (k * kPoolRadius);
            const double rho2 = dx * dx + dy * dy;
            const float v = kPoolPeak * (float) (std::exp (-1.1 * rho2) * (1.0 - smoothstep (1.2, kPoolFade, std::sqrt (rho2))));
            for (int c = 0; c < 3; ++c)
                rgb[((size_t) y * (size_t) w + (size_t) x) * 3 + (size_t) c] = v;
        }
    const auto file = named (base, size);
    return { file, lightImage (rgb, w, h),
             entry (file, { { "anchor", point ({ 0.5f * (float) w, 0.5f * (float) h }) }, { "pixelsPerMetre", ppm },
                            { "poolRadiusM", kPoolRadius }, { "poolGuideRadiusM", kPoolRadius } }) };
}

juce::var uprightFields (const juce::String& file, const SpriteCamera& cam, double height, double top)
{
    return entry (file, { { "anchor", point (cam.project ({})) }, { "pixelsPerMetre", cam.ppm }, { "objectHeightM", height },
                          { "anchorTop", point (cam.project ({ 0, 0, top })) }, { "topWorldZ", top } });
}

juce::var flatFields (const juce::String& file, const SpriteCamera& cam, double height)
{
    return entry (file, { { "anchor", point (cam.project ({})) }, { "pixelsPerMetre", cam.ppm }, { "objectHeightM", height } });
}
} // namespace

std::vector<SpriteOut> renderSprites (const RoomLook& look, const ui::ViewAssets& stageCamera, const ui::ViewAssets& planCamera, int size,
                                      platform::WorkerPool& pool)
{
    const Model& m = look.scene.model;
    const double e = m.sourceHeight, mic = m.micHeight;
    const auto frame = ui::raster::Frame::fromCamera (stageCamera, 1000, 1000, 1000.0, 1000.0, 1.0f);
    const Vec3 eye { frame.cameraPosition.x, frame.cameraPosition.y, frame.cameraPosition.z };
    const Vec3 sourceAt { m.stageCentreX, 0.5 * (m.stageNearY + m.stageFarY), 0.0 };
    const Vec3 listenerAt { m.stageCentreX, 0.5 * (m.seatNearY + m.seatFarY), 0.0 };
    const Placement stageSource { sourceAt, unit (sourceAt + Vec3 { 0, 0, e } - eye) };
    const Placement stageListener { listenerAt, unit (listenerAt + Vec3 { 0, 0, mic } - eye) };
    const Vec3 planUp { planCamera.worldToCamera[4], planCamera.worldToCamera[5], planCamera.worldToCamera[6] };
    const Placement planSource { sourceAt, { 0, 0, -1 }, planUp };
    const Placement planListener { listenerAt, { 0, 0, -1 }, planUp };

    // A source on the stage's front edge mirrors a height z at z H / (H + z) of its distance
    // towards the camera; where the mirroring floor ends before that, the image stops.
    double mirrorTop = 1e9;
    if (look.mirrorBeforeStage >= 0.0)
        for (double x : { m.stageCentreX - m.stageHalfWidth, m.stageCentreX, m.stageCentreX + m.stageHalfWidth })
        {
            const double reach = look.mirrorBeforeStage, d = std::hypot (x - eye.x, m.stageNearY - eye.y);
            mirrorTop = std::min (mirrorTop, d > reach ? reach * eye.z / (d - reach) : 1e9);
        }

    std::vector<SpriteOut> out;
    const auto body = sourceBody (look, e);
    for (const auto* at : { &stageSource, &planSource })
    {
        const bool stage = at == &stageSource;
        const auto pic = traceBody (look, body, *at, size, true, pool);
        const auto glow = emitterGlow (pic);
        const juce::String view = stage ? "stage" : "plan";
        const auto off = named ("source_" + view + "_off", size), emit = named ("source_" + view + "_emit", size);
        if (stage)
        {
            out.push_back ({ off, bodyImage (pic), uprightFields (off, pic.camera, sourceTop (e), sourceTop (e)) });
            auto lit = uprightFields (emit, pic.camera, sourceTop (e), sourceTop (e));
            lit.getDynamicObject()->setProperty ("beamBasePx", point (pic.camera.project ({ 0, 0, e })));
            lit.getDynamicObject()->setProperty ("beamTopPx", point (pic.camera.project ({ 0, 0, sourceTop (e) })));
            out.push_back ({ emit, lightImage (glow, pic.camera.width, pic.camera.height), lit });
            out.push_back (stageReflection (pic, glow, look, e, mirrorTop, mirrorSpread (look, sourceAt, eye), size));
        }
        else
        {
            out.push_back ({ off, bodyImage (pic), flatFields (off, pic.camera, sourceTop (e)) });
            out.push_back ({ emit, lightImage (glow, pic.camera.width, pic.camera.height), flatFields (emit, pic.camera, sourceTop (e)) });
            out.push_back (planReflection (lightReach (m), size));
        }
    }
    // In a large hall's plan the stand would be a speck: there it is drawn larger than life, at
    // least kFindable design pixels across its legs in a view 1440 pixels wide.
    constexpr double kFindable = 48.0, kStandSpan = 0.76;
    const double planPixelsPerMetre = 1440.0 / planCamera.orthoScale;
    const double planEnlarge = std::max (1.0, kFindable / (planPixelsPerMetre * kStandSpan));
    constexpr const char* arrayNames[] = { "ortf", "spaced", "xy" };
    static_assert (std::size (arrayNames) == dsp::arrays::kCount, "a sprite file name per microphone array");
    for (const auto* at : { &stageListener, &planListener })
    {
        const bool stage = at == &stageListener;
        const juce::String view = stage ? "stage" : "plan";
        for (int a = -1; a < dsp::arrays::kCount; ++a)
        {
            const auto pic = traceBody (look, listenerBody (look, mic, a, ! stage), *at, size, true, pool);
            const auto file = named (a < 0 ? "listener_" + view : "listener_" + view + "_" + arrayNames[a], size);
            auto camera = pic.camera;
            if (! stage)
                camera.ppm /= planEnlarge;
            out.push_back ({ file, bodyImage (pic), stage ? uprightFields (file, camera, mic, mic) : flatFields (file, camera, mic) });
        }
    }
    out.push_back (poolSprite ("pool", 0.0, lightReach (m), size));
    out.push_back (poolSprite ("pool_wide", 0.9, lightReach (m), size));
    return out;
}
} // namespace lumerand::stagegen
