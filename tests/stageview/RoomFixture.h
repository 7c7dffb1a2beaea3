#pragma once
// A room folder written by the test: "cameras.json", plates, "sprites.json" and sprite pictures
// made with the framework's own PNG and JPEG writers, each part replaceable to show one fault.

#include "tests/stageview/Cameras.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace lumerand::test
{
inline juce::Image filledImage (int w, int h, juce::PixelARGB premultiplied)
{
    juce::Image image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            *reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y)) = premultiplied;
    return image;
}

/** Writes raw premultiplied bytes, bypassing the framework's colour conversion. */
inline void setPixel (juce::Image& image, int x, int y, juce::PixelARGB premultiplied)
{
    const juce::Image::BitmapData data (image, x, y, 1, 1, juce::Image::BitmapData::writeOnly);
    *reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (0, 0)) = premultiplied;
}

inline juce::PixelARGB pixelAt (const juce::Image& image, int x, int y)
{
    const juce::Image::BitmapData data (image, x, y, 1, 1);
    return *reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (0, 0));
}

inline void fillRect (juce::Image& image, juce::Rectangle<int> r, juce::PixelARGB premultiplied)
{
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            setPixel (image, x, y, premultiplied);
}

inline void writePicture (const juce::File& file, const juce::Image& image, juce::ImageFileFormat&& format)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk() || ! format.writeImageToStream (image, out))
        throw std::runtime_error ("cannot write " + file.getFullPathName().toStdString());
}

inline void writePng (const juce::File& file, const juce::Image& image) { writePicture (file, image, juce::PNGImageFormat()); }
inline void writeJpeg (const juce::File& file, const juce::Image& image) { writePicture (file, image, juce::JPEGImageFormat()); }

inline void writeJson (const juce::File& file, const juce::var& value) { file.replaceWithText (juce::JSON::toString (value)); }

inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : members)
        o->setProperty (key, value);
    return juce::var (o);
}

inline juce::var list (std::initializer_list<juce::var> items) { return juce::Array<juce::var> (items); }

/** "cameras.json"'s form of a camera, every number present. */
inline juce::var cameraJson (const ui::ViewAssets& c, juce::var resolutions)
{
    juce::Array<juce::var> rows;
    for (int r = 0; r < 4; ++r)
    {
        juce::Array<juce::var> row;
        for (int k = 0; k < 4; ++k)
            row.add (c.worldToCamera[(size_t) (4 * r + k)]);
        rows.add (row);
    }
    return object ({ { "type", c.ortho ? "ORTHO" : "PERSP" },
                     { "sensor_fit", "AUTO" },
                     { "lens_mm", c.lensMm },
                     { "sensor_width_mm", c.sensorWidthMm },
                     { "sensor_height_mm", c.sensorHeightMm },
                     { "shift_x", c.shiftX },
                     { "shift_y", c.shiftY },
                     { "ortho_scale", c.orthoScale },
                     { "clip_start", c.clipStart },
                     { "pixel_aspect", list ({ 1.0, 1.0 }) },
                     { "world_to_camera", rows },
                     { "resolutions", resolutions } });
}

inline juce::var resolution (int w, int h, const juce::String& plate)
{
    return object ({ { "w", w }, { "h", h }, { "plate", plate } });
}

/** A body sprite: clear border, an opaque 12 x 20 block standing on row 27 of 24 x 32 pixels. */
inline juce::Image bodyPicture()
{
    auto image = filledImage (24, 32, juce::PixelARGB (0, 0, 0, 0));
    fillRect (image, { 6, 8, 12, 20 }, juce::PixelARGB (255, 200, 120, 40));
    return image;
}

inline juce::var spriteEntry (const juce::String& file)
{
    return object ({ { "file", file },
                     { "anchor", list ({ 12.0, 27.0 }) },
                     { "pixelsPerMetre", 16.0 },
                     { "objectHeightM", 1.2 },
                     { "anchorTop", list ({ 12.0, 8.0 }) },
                     { "topWorldZ", 1.2 } });
}

/** The base names of every sprite a complete room holds. */
inline juce::StringArray allSpriteBases()
{
    juce::StringArray bases { "source_stage_off", "source_stage_emit", "listener_stage", "source_plan_off",
                              "source_plan_emit", "listener_plan", "pool", "pool_wide" };
    for (const char* view : { "stage", "plan" })
        for (const char* s : { "_reflect" })
            bases.add (juce::String ("source_") + view + s);
    for (const char* view : { "stage", "plan" })
        for (const char* s : { "_ortf", "_spaced", "_xy" })
            bases.add (juce::String ("listener_") + view + s);
    return bases;
}

/** Writes a complete, sound room into `folder`: room number, both cameras with two plates each
    (JPEG stage plates 96 x 60 and 192 x 120, PNG plan plates 64 x 64 and 128 x 128), every
    sprite at "_512.png" with its entry, no style. */
inline void writeRoom (const juce::File& folder, int room = 0)
{
    folder.createDirectory();
    writeJson (folder.getChildFile ("cameras.json"),
               object ({ { "room", room },
                         { "direction", "north" },
                         { "cameras",
                           object ({ { "stage", cameraJson (stageCamera(), list ({ resolution (192, 120, "stage_192"),
                                                                                    resolution (96, 60, "stage_96") })) },
                                     { "plan", cameraJson (planCamera(), list ({ resolution (64, 64, "plan_64"),
                                                                                  resolution (128, 128, "plan_128") })) } }) } }));
    writeJpeg (folder.getChildFile ("stage_96.jpg"), filledImage (96, 60, juce::PixelARGB (255, 40, 50, 60)));
    writeJpeg (folder.getChildFile ("stage_192.jpg"), filledImage (192, 120, juce::PixelARGB (255, 40, 50, 60)));
    writePng (folder.getChildFile ("plan_64.png"), filledImage (64, 64, juce::PixelARGB (255, 10, 20, 30)));
    writePng (folder.getChildFile ("plan_128.png"), filledImage (128, 128, juce::PixelARGB (255, 10, 20, 30)));

    juce::Array<juce::var> entries;
    for (const auto& base : allSpriteBases())
    {
        writePng (folder.getChildFile (base + "_512.png"), bodyPicture());
        entries.add (spriteEntry (base + "_512.png"));
    }
    writeJson (folder.getChildFile ("sprites.json"), object ({ { "surfaceZ", 0.25 }, { "sprites", entries } }));
}

/** Rewrites one JSON file of the folder through `edit`. */
inline void editJson (const juce::File& file, const std::function<void (juce::var&)>& edit)
{
    auto json = juce::JSON::parse (file.loadFileAsString());
    edit (json);
    writeJson (file, json);
}
} // namespace lumerand::test

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace lumerand::test
{
/** Runs `work` on a thread of its own and reports whether it finished within the bound. A call
    that blocks for ever (a read of a pipe, say) is left behind on its detached thread, so the
    test fails instead of hanging. */
inline bool finishesWithin (std::chrono::seconds bound, std::function<void()> work)
{
    auto finished = std::make_shared<std::promise<void>>();
    auto future = finished->get_future();
    std::thread ([finished, work = std::move (work)] {
        work();
        finished->set_value();
    }).detach();
    return future.wait_for (bound) == std::future_status::ready;
}
} // namespace lumerand::test

namespace juce
{
/** Readable string lists in test failures. */
inline void PrintTo (const StringArray& list, std::ostream* os)
{
    *os << "{ \"" << list.joinIntoString ("\", \"") << "\" }";
}
} // namespace juce
