// Loading a room's pictures: the whole load the message thread does at a room change (search,
// JSON, every sprite decoded), the first decode of a full-width plate, the search alone with a
// process full of loaded libraries, and the memory a loaded room holds. The room is written by
// this program at the sizes of the installed set: 512-pixel sprites, plates up to 2560 x 1600.

#include "ui/stage/StageFolder.h"
#include "ui/stage/StageLibrary.h"

#include <benchmark/benchmark.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
namespace ui = lumerand::ui;
using ui::StageViewKind;

constexpr int kSpriteSide = 512;
// Also the threshold in firstPlateFor, where a plate narrower than this keeps its place in front
// of the full-width ones.
constexpr int kPlateWidth = 2560;
constexpr int kPlateHeight = 1600;
constexpr int kLoadedImages = 200;

/** A picture with the texture of a rendered room: soft gradients and a little grain, so that the
    codecs work as hard as on real plates. */
juce::Image roomPicture (int w, int h, juce::uint32 seed)
{
    // The pixels are left uncleared because the loop below writes every one of them.
    juce::Image image (juce::Image::RGB, w, h, false, juce::SoftwareImageType());
    juce::Random random ((juce::int64) seed);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const float u = (float) x / (float) w, v = (float) y / (float) h;
            // One value from -4 to 4 is shared by the three channels, so the grain changes
            // brightness rather than hue.
            const int grain = random.nextInt (9) - 4;
            // Scales to 0..255, adds the grain and clamps, since the cast to a byte would
            // otherwise wrap. At the top left corner, before grain, the colour is 51, 38, 89.
            const auto c = [&] (float f) { return (juce::uint8) juce::jlimit (0, 255, (int) (f * 255.0f) + grain); };
            data.setPixelColour (x, y, juce::Colour (c (0.2f + 0.3f * u * v), c (0.15f + 0.2f * v), c (0.1f + 0.25f * (1.0f - u))));
        }
    return image;
}

/** A lit body: a soft round shape with a clear border. */
juce::Image spritePicture()
{
    // Cleared to transparent, which is what leaves the border around the ellipse empty.
    juce::Image image (juce::Image::ARGB, kSpriteSide, kSpriteSide, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // The gradient is radial, centred on (256, 200) with a radius of 260 pixels, and fades from
    // white to fully transparent orange at its rim.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white, 256.0f, 200.0f, juce::Colours::orange.withAlpha (0.0f), 256.0f, 460.0f, true));
    g.fillEllipse (60.0f, 40.0f, 392.0f, 440.0f);
    return image;
}

// A FileOutputStream appends to a file that already exists, so each path must be new; the Room
// constructor writes each name once into a fresh folder.
void write (const juce::File& file, const juce::Image& image, juce::ImageFileFormat&& format)
{
    juce::FileOutputStream out (file);
    format.writeImageToStream (image, out);
}

// Both kinds carry the lens and the ortho scale; only "type" differs. The returned var takes a
// counted reference to the object, which frees it in the end.
juce::var camera (bool ortho, juce::Array<juce::var> resolutions)
{
    auto* c = new juce::DynamicObject();
    c->setProperty ("type", ortho ? "ORTHO" : "PERSP");
    c->setProperty ("lens_mm", 35.0);
    c->setProperty ("sensor_width_mm", 36.0);
    c->setProperty ("sensor_height_mm", 24.0);
    c->setProperty ("ortho_scale", 20.0);
    c->setProperty ("clip_start", 0.1);
    // Read as rows acting on a column vector, this maps (x, y, z) to (x, z - 2, -y - 8), so the
    // world origin lands at (0, -2, -8).
    c->setProperty ("world_to_camera", juce::JSON::parse ("[[1,0,0,0],[0,0,1,-2],[0,-1,0,-8],[0,0,0,1]]"));
    c->setProperty ("resolutions", resolutions);
    return c;
}

// The plate is named without its extension: "stage_2560" is a .jpg on disk and "stagepng_2560" a
// .png.
juce::var resolution (int w, int h, const juce::String& plate)
{
    auto* r = new juce::DynamicObject();
    r->setProperty ("w", w);
    r->setProperty ("h", h);
    r->setProperty ("plate", plate);
    return r;
}

/** The room folder, written once per run. */
struct Room
{
    // A name not yet in use keeps the room apart from whatever an earlier run left. The two
    // members below are derived from this one, so it must stay declared first.
    juce::File temp { juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("lumerand-bench-room", "") };
    juce::File stage { temp.getChildFile ("Stage") };
    juce::File folder { stage.getChildFile ("room0") };

    ~Room() { temp.deleteRecursively(); }

    // Writes plates, sprites and both JSON files, and only then points LUMERAND_STAGE_ASSETS at
    // the Stage folder, the parent of room0.
    Room()
    {
        // Creates the missing parents too, and has to come before the writes, since an output
        // stream makes no folders.
        folder.createDirectory();
        auto* cameras = new juce::DynamicObject();
        // The stage view lists two plates of 2560 x 1600, one JPEG and one PNG, so that
        // firstPlateFor can time either codec at the same size.
        cameras->setProperty ("stage", camera (false, { resolution (1280, 800, "stage_1280"), resolution (kPlateWidth, kPlateHeight, "stage_2560"),
                                                       resolution (kPlateWidth, kPlateHeight, "stagepng_2560") }));
        cameras->setProperty ("plan", camera (true, { resolution (1280, 800, "plan_1280"), resolution (kPlateWidth, kPlateHeight, "plan_2560") }));
        auto* root = new juce::DynamicObject();
        root->setProperty ("room", 0);
        root->setProperty ("cameras", cameras);
        // The temporary var takes over the root object, and with it the cameras, and releases them
        // once the text is made.
        folder.getChildFile ("cameras.json").replaceWithText (juce::JSON::toString (juce::var (root)));

        for (const char* view : { "stage", "plan" })
        {
            write (folder.getChildFile (juce::String (view) + "_1280.jpg"), roomPicture (1280, 800, 1), juce::JPEGImageFormat());
            write (folder.getChildFile (juce::String (view) + "_2560.jpg"), roomPicture (kPlateWidth, kPlateHeight, 2), juce::JPEGImageFormat());
        }
        write (folder.getChildFile ("stagepng_2560.png"), roomPicture (kPlateWidth, kPlateHeight, 3), juce::PNGImageFormat());

        // Ten names here and six more from the loops below make 16 sprites.
        juce::StringArray bases { "source_stage_off", "source_stage_emit", "listener_stage", "source_plan_off", "source_plan_emit",
                                  "listener_plan", "pool", "pool_wide", "source_stage_reflect", "source_plan_reflect" };
        for (const char* view : { "stage", "plan" })
            for (const char* array : { "_ortf", "_spaced", "_xy" })
                bases.add (juce::String ("listener_") + view + array);
        // One picture serves all the sprites but is encoded to a file for each. Decoded at four
        // bytes a pixel, one takes 1,048,576 bytes, and all 16 about 16.8 MB.
        const auto picture = spritePicture();
        juce::Array<juce::var> entries;
        for (const auto& base : bases)
        {
            write (folder.getChildFile (base + "_512.png"), picture, juce::PNGImageFormat());
            auto* e = new juce::DynamicObject();
            e->setProperty ("file", base + "_512.png");
            // The two anchors are 425 pixels apart, about 1.42 at 300 pixels per metre, which
            // agrees closely with the topWorldZ of 1.4.
            e->setProperty ("anchor", juce::JSON::parse ("[256, 470]"));
            e->setProperty ("pixelsPerMetre", 300.0);
            e->setProperty ("anchorTop", juce::JSON::parse ("[256, 45]"));
            e->setProperty ("topWorldZ", 1.4);
            entries.add (e);
        }
        folder.getChildFile ("sprites.json").replaceWithText (juce::JSON::toString (entries));
        ::setenv ("LUMERAND_STAGE_ASSETS", stage.getFullPathName().toRawUTF8(), 1);
    }
};

// The first call writes the room and sets the environment variable; later calls return the same
// object, and its destructor removes the folder at program exit. Benchmarks call this before their
// timed loop, so the writing is not measured.
Room& room()
{
    static Room r;
    return r;
}

// Counts four bytes a pixel whatever the format, so a 2560 x 1600 plate comes to 16,384,000 bytes.
// The casts come first so that the product is formed in size_t.
size_t bytesOf (const juce::Image& image) { return image.isValid() ? (size_t) image.getWidth() * (size_t) image.getHeight() * 4 : 0; }

// Adds up the two pool pictures and eight sprites per view. Plates are left out, and a picture
// that was not loaded adds nothing.
size_t spriteBytes (const ui::StageAssets& set)
{
    size_t total = bytesOf (set.pool.image) + bytesOf (set.poolWide.image);
    for (const auto& v : set.views)
        for (const auto* s : { &v.sourceOff, &v.sourceEmit, &v.sourceReflect, &v.listener, &v.haze, &v.listenerOrtf, &v.listenerSpaced, &v.listenerXy })
            total += bytesOf (s->image);
    return total;
}

void loadRoom (benchmark::State& state)
{
    room();
    // Declared outside the loop so that the counters can read the last load. Each assignment also
    // frees the set before it, and that is part of the measured time.
    std::unique_ptr<ui::StageAssets> set;
    for (auto _ : state)
        benchmark::DoNotOptimize (set = ui::StageLibrary::load (0));
    // A value of -1 in either counter means that the load returned no set.
    state.counters["sprite_MB"] = set != nullptr ? (double) spriteBytes (*set) / 1e6 : -1.0;
    state.counters["problems"] = set != nullptr ? set->problems.size() : -1;
}
BENCHMARK (loadRoom)->Unit (benchmark::kMillisecond);

// Times the decode of one named full-width plate, with the folder loaded directly and no search.
void firstPlateFor (benchmark::State& state, const char* name)
{
    auto set = ui::StageAssets::loadFolder (room().folder);
    // A reference into the set, so the reordering below changes the list plateFor works on.
    // Narrower plates and the wanted one keep their order in front; in the png run, stage_2560.jpg
    // moves to the end.
    auto& plates = set.view (StageViewKind::stage).plates;
    // Put the wanted plate first among the full-width ones.
    std::stable_partition (plates.begin(), plates.end(), [&] (const ui::PlateImage& p) { return p.file.getFileName() == name || p.w < kPlateWidth; });
    size_t bytes = 0;
    for (auto _ : state)
    {
        // Emptying the cache on every pass keeps an iteration from being served by the plate of
        // the one before. The clock is stopped so that freeing that picture is not counted.
        state.PauseTiming();
        set.plateCache.clear();
        state.ResumeTiming();
        int w = 0, h = 0;
        bytes = bytesOf (set.plateFor (StageViewKind::stage, kPlateWidth, w, h));
    }
    state.counters["plate_MB"] = (double) bytes / 1e6;
}
BENCHMARK_CAPTURE (firstPlateFor, jpeg, "stage_2560.jpg")->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (firstPlateFor, png, "stagepng_2560.png")->Unit (benchmark::kMillisecond);

void resolveWithManyImages (benchmark::State& state)
{
    room();
    // Starts from the real probe of this process and then replaces the parts that decide the
    // search, so that the run does not depend on the machine's own libraries.
    auto probe = ui::stagefolder::gatherProbe();
    // room() has set the environment variable, so the override is blanked to have the room found
    // through the shared folder instead.
    probe.envOverride = {};
    probe.sharedFolders.add (room().stage);
    // The real list gives way to 200 library paths and two plug-in paths, 202 in all.
    probe.loadedImages.clear();
    for (int i = 0; i < kLoadedImages; ++i)
        probe.loadedImages.add ("/usr/lib/x86_64-linux-gnu/libsomething" + juce::String (i) + ".so.1");
    // Two copies of the plug-in loaded from bundles of another version: walked, then passed over.
    probe.loadedImages.add ("/opt/old/Lumerand Vistarium.vst3/Contents/x86_64-linux/Lumerand Vistarium.so");
    probe.loadedImages.add ("/home/u/.vst3/Lumerand Vistarium.vst3/Contents/x86_64-linux/Lumerand Vistarium.so");
    for (auto _ : state)
    {
        // The search and the making of its log line are timed together.
        const auto found = ui::stagefolder::resolve (probe, 0);
        benchmark::DoNotOptimize (ui::stagefolder::logLine (juce::Time::currentTimeMillis(), probe.version, 0, found));
    }
}
BENCHMARK (resolveWithManyImages)->Unit (benchmark::kMicrosecond);

// Unlike resolveWithManyImages, this asks for the folder with the environment variable set and the
// libraries this process really has loaded.
void folderForThisProcess (benchmark::State& state)
{
    room();
    for (auto _ : state)
        benchmark::DoNotOptimize (ui::StageLibrary::folderFor (0));
    // Gathered after the loop, so untimed; it shows how many loaded images the figure was measured
    // with.
    state.counters["images"] = (double) ui::stagefolder::gatherProbe().loadedImages.size();
}
BENCHMARK (folderForThisProcess)->Unit (benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
