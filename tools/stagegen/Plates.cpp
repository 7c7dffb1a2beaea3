#include "tools/stagegen/Plates.h"

#include "tools/stagegen/MirrorGrid.h"
#include "ui/stage/Frame.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace lumerand::stagegen
{
namespace
{
/** Rows handed to a worker at a time. */
constexpr int kRowChunk = 8;
/** The darkening towards the picture's edges. */
constexpr float kVignette = 0.28f;
/** The plan's colours outside the floor. */
const Rgb kOutside = srgb (7, 8, 11);
const Rgb kWallCut = srgb (46, 45, 50);
const Rgb kWallHatch = srgb (36, 35, 40);

Vec3 times (const std::array<double, 9>& m, Vec3 v)
{
    return { m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z, m[6] * v.x + m[7] * v.y + m[8] * v.z };
}

/** Rays through the plate's pixels, from the camera frame the stage view itself uses. */
struct Rays
{
    ui::raster::Frame frame;

    Ray at (double px, double py) const
    {
        const double X = (px - frame.centre.x) / frame.focal.x, Y = -(py - frame.centre.y) / frame.focal.y;
        const Vec3 t { frame.translation.x, frame.translation.y, frame.translation.z };
        if (frame.ortho)
            return { times (frame.inverseRotation, Vec3 { X, Y, 0.0 } - t), unit (times (frame.inverseRotation, { 0, 0, -1 })) };
        const Vec3 eye { frame.cameraPosition.x, frame.cameraPosition.y, frame.cameraPosition.z };
        return { eye, unit (times (frame.inverseRotation, { X, Y, -1.0 })) };
    }
    double pixelAngle() const { return frame.ortho ? 0.0 : 1.0 / frame.focal.x; }
    double pixelSize() const { return frame.ortho ? 1.0 / frame.focal.x : 0.0; }
};

/** The plan's section through the walls: hatched, with a light edge where it meets the room. */
Rgb wallSection (const RayHit& s)
{
    const double d = s.point.x + s.point.y;
    const bool hatch = d - std::floor (d / 0.12) * 0.12 < 0.035;
    return hatch ? kWallHatch : kWallCut;
}

/** The scene as one plate shows it: lamps outside the picture give no highlight and glow in no
    mirror, and floors mirror nothing hung from the ceiling (the sharp image of a pendant, its
    shade and cable on boards or concrete reads as a small lamp standing on the floor; the lamp's
    highlight stands for it). The plan, drawn under its cut, shows nothing hung above it either. */
Scene sceneFor (const Scene& scene, const ui::raster::Frame& frame)
{
    Scene seen = scene;
    const auto inPicture = [&] (Vec3 p) {
        if (frame.ortho)
            return p.z < frame.cameraPosition.z;
        const auto d = frame.project ({ p.x, p.y, p.z });
        return d.has_value() && d->x >= 0.0 && d->y >= 0.0 && d->x <= frame.plateWidth && d->y <= frame.plateHeight;
    };
    for (auto& l : seen.lights)
        l.inPicture = l.sun || inPicture (l.position);
    for (auto& solid : seen.solids)
    {
        const Rgb e = seen.finishes[(size_t) solid.finish].emission;
        const bool lamp = e.r > 0.0f || e.g > 0.0f || e.b > 0.0f;
        solid.unmirrored = solid.overhead || (lamp && ! inPicture (solid.bounds().centre()));
    }
    seen.finalise();
    return seen;
}

double mitchell (double x)
{
    constexpr double B = 1.0 / 3.0, C = 1.0 / 3.0;
    x = std::abs (x);
    if (x < 1.0)
        return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6.0;
    if (x < 2.0)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6.0;
    return 0.0;
}

/** Filter taps of one output line: for every output index, its first input index and weights. */
struct Taps
{
    std::vector<int> first;
    std::vector<std::vector<float>> weights;
};

Taps tapsFor (int inSize, int outSize, double scale)
{
    Taps taps;
    const double support = 2.0 * scale;
    for (int o = 0; o < outSize; ++o)
    {
        // Sizes are centred on each other, as the frame centres both plates on the lens axis.
        const double centre = (o + 0.5 - 0.5 * outSize) * scale + 0.5 * inSize;
        const int lo = (int) std::floor (centre - support), hi = (int) std::ceil (centre + support);
        std::vector<float> w;
        double sum = 0.0;
        for (int i = lo; i <= hi; ++i)
        {
            const double k = mitchell ((i + 0.5 - centre) / scale);
            w.push_back ((float) k);
            sum += k;
        }
        for (auto& v : w)
            v = (float) (v / sum);
        taps.first.push_back (lo);
        taps.weights.push_back (std::move (w));
    }
    return taps;
}
} // namespace

Rgb toneMap (Rgb c, float exposure)
{
    const auto curve = [] (float x) {
        x = std::max (0.0f, x);
        return std::clamp ((x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f);
    };
    return { curve (c.r * exposure), curve (c.g * exposure), curve (c.b * exposure) };
}

LinearImage renderPlate (const RoomLook& look, const ui::ViewAssets& camera, int width, int height, platform::WorkerPool& pool)
{
    Rays rays { ui::raster::Frame::fromCamera (camera, width, height, width, height, 1.0f) };
    if (! rays.frame.usable)
        throw std::runtime_error ("the camera cannot be used");
    const bool plan = camera.ortho != 0;
    const Scene scene = sceneFor (look.scene, rays.frame);
    const MirrorGrid mirrors (scene, width, height, MirrorGrid::stepFor (width), [&] (double px, double py) { return rays.at (px, py); },
                              rays.pixelAngle(), rays.pixelSize(), plan, pool);
    LinearImage out { width, height, std::vector<float> ((size_t) width * (size_t) height * 3) };
    const int chunks = (height + kRowChunk - 1) / kRowChunk;
    pool.forEach (chunks, [&] (int chunk) {
        for (int y = chunk * kRowChunk; y < std::min (height, (chunk + 1) * kRowChunk); ++y)
            for (int x = 0; x < width; ++x)
            {
                const Ray ray = rays.at (x + 0.5, y + 0.5);
                const RayHit s = scene.trace (ray, rays.pixelAngle(), rays.pixelSize(), plan);
                Rgb image;
                const bool spread = ! s.wallSection && scene.mirrors (s) && mirrors.imageAt (x, y, s, image);
                Rgb c = s.wallSection ? wallSection (s) * (1.0f / look.exposure)
                        : s.found     ? scene.shade (s, ray, true, spread ? &image : nullptr)
                                      : kOutside * (1.0f / look.exposure);
                const double dx = (x + 0.5) / width - 0.37, dy = (y + 0.5) / height - 0.5;
                c = c * (1.0f - kVignette * (float) std::min (1.0, (dx * dx + dy * dy) * 1.6));
                const Rgb d = toneMap (c, look.exposure);
                float* p = &out.rgb[((size_t) y * (size_t) width + (size_t) x) * 3];
                p[0] = d.r;
                p[1] = d.g;
                p[2] = d.b;
            }
    });
    return out;
}

juce::Image downsample (const LinearImage& in, int width, int height)
{
    const double scale = (double) in.width / width;
    const Taps across = tapsFor (in.width, width, scale), down = tapsFor (in.height, height, scale);
    // Source rows filtered across are kept in a ring only as long as the output rows need them,
    // so no intermediate picture of the full height is ever allocated.
    const size_t ringRows = down.weights.front().size() + 2;
    std::vector<float> ring (ringRows * (size_t) width * 3);
    std::vector<int> held (ringRows, -1);
    const auto filtered = [&] (int sy) -> const float* {
        float* dst = &ring[(size_t) sy % ringRows * (size_t) width * 3];
        if (held[(size_t) sy % ringRows] == sy)
            return dst;
        held[(size_t) sy % ringRows] = sy;
        const float* src = &in.rgb[(size_t) sy * (size_t) in.width * 3];
        for (int x = 0; x < width; ++x)
        {
            float acc[3] = {};
            const auto& w = across.weights[(size_t) x];
            for (size_t k = 0; k < w.size(); ++k)
            {
                const int sx = std::clamp (across.first[(size_t) x] + (int) k, 0, in.width - 1);
                for (int c = 0; c < 3; ++c)
                    acc[c] += w[k] * src[(size_t) sx * 3 + (size_t) c];
            }
            for (int c = 0; c < 3; ++c)
                dst[(size_t) x * 3 + (size_t) c] = acc[c];
        }
        return dst;
    };
    juce::Image picture (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    const juce::Image::BitmapData data (picture, juce::Image::BitmapData::writeOnly);
    std::vector<float> line ((size_t) width * 3);
    for (int y = 0; y < height; ++y)
    {
        std::fill (line.begin(), line.end(), 0.0f);
        const auto& w = down.weights[(size_t) y];
        for (size_t k = 0; k < w.size(); ++k)
        {
            const float* src = filtered (std::clamp (down.first[(size_t) y] + (int) k, 0, in.height - 1));
            for (size_t i = 0; i < line.size(); ++i)
                line[i] += w[k] * src[i];
        }
        for (int x = 0; x < width; ++x)
        {
            auto* px = reinterpret_cast<juce::PixelRGB*> (data.getPixelPointer (x, y));
            px->setARGB (255, (juce::uint8) toSrgbCode (line[(size_t) x * 3]), (juce::uint8) toSrgbCode (line[(size_t) x * 3 + 1]),
                         (juce::uint8) toSrgbCode (line[(size_t) x * 3 + 2]));
        }
    }
    return picture;
}

juce::Image toPicture (const LinearImage& image)
{
    juce::Image picture (juce::Image::RGB, image.width, image.height, false, juce::SoftwareImageType());
    const juce::Image::BitmapData data (picture, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
        {
            const float* p = &image.rgb[((size_t) y * (size_t) image.width + (size_t) x) * 3];
            auto* px = reinterpret_cast<juce::PixelRGB*> (data.getPixelPointer (x, y));
            px->setARGB (255, (juce::uint8) toSrgbCode (p[0]), (juce::uint8) toSrgbCode (p[1]), (juce::uint8) toSrgbCode (p[2]));
        }
    return picture;
}

namespace
{
void writePicture (const juce::File& file, const juce::Image& image, juce::ImageFileFormat& format)
{
    juce::MemoryOutputStream bytes;
    if (! format.writeImageToStream (image, bytes))
        throw std::runtime_error ("cannot encode " + file.getFullPathName().toStdString());
    writeBytes (file, bytes.getData(), bytes.getDataSize());
}
} // namespace

void writeJpeg (const juce::File& file, const juce::Image& image, float quality)
{
    juce::JPEGImageFormat format;
    format.setQuality (quality);
    writePicture (file, image, format);
}

void writePng (const juce::File& file, const juce::Image& image)
{
    juce::PNGImageFormat format;
    writePicture (file, image, format);
}
void writeBytes (const juce::File& file, const void* data, size_t size)
{
    // Plain stdio: the framework's file stream syncs every file to disk, which would make
    // writing a set of a hundred files wait on the disk a hundred times.
    std::FILE* f = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    const bool written = f != nullptr && std::fwrite (data, 1, size, f) == size;
    if (f == nullptr || std::fclose (f) != 0 || ! written)
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
}
} // namespace lumerand::stagegen
