/*
 * Writes a stage folder room by room and marks it finished with a version file at the very end.
 * writeStageSet checks the rooms and widths before it touches the disk, deletes the old version
 * file, then replaces each listed room folder through writeRoom. There the cameras go to disk
 * first and are read back, and plates and sprites are drawn through those read-back numbers. One
 * worker pool is shared by all rooms, for drawing as well as for writing pictures. Failures travel
 * up as exceptions, which skip the final version file.
 */
#include "tools/stagegen/StageSet.h"

#include "lumerand/Version.h"
#include "platform/WorkerPool.h"
#include "tools/stagegen/CameraRig.h"
#include "tools/stagegen/Plates.h"
#include "tools/stagegen/RoomLooks.h"
#include "tools/stagegen/Sprites.h"
#include "ui/stage/PictureFile.h"
#include "ui/stage/RoomJson.h"

#include <algorithm>
#include <stdexcept>

namespace lumerand::stagegen
{
namespace
{
constexpr const char* kVersionFile = "stage-version.txt";

void writeText (const juce::File& file, const juce::String& text)
{
    // toStdString gives UTF-8, so size() counts bytes rather than characters and leaves out the
    // terminating zero.
    const auto utf8 = text.toStdString();
    writeBytes (file, utf8.data(), utf8.size());
}

void writeJson (const juce::File& file, const juce::var& value) { writeText (file, juce::JSON::toString (value) + "\n"); }

juce::var styleJson (const RoomLook& look)
{
    // The i-th number of a style gets the i-th name, so this order must match that of stageStyle
    // and planStyle, and neither may hold more numbers than there are names here.
    static constexpr const char* keys[] = { "pool", "emit", "beam", "reflect", "whiteFrom", "whiteFull" };
    auto* root = new juce::DynamicObject();
    for (const auto& [name, numbers] : { std::pair { "stage", look.stageStyle }, std::pair { "plan", look.planStyle } })
    {
        auto* o = new juce::DynamicObject();
        for (size_t i = 0; i < numbers.size(); ++i)
            o->setProperty (keys[i], numbers[i]);
        root->setProperty (name, juce::var (o));
    }
    // juce::var counts references to the object it wraps, so the raw pointers made above are freed
    // with the last var that holds them.
    return juce::var (root);
}

/** The camera as the stage view will read it back from the file, so the pictures are drawn
    through exactly the numbers the view projects with. */
ui::ViewAssets readBack (const juce::File& camerasFile, const char* name)
{
    ui::ViewAssets view;
    ui::roomjson::readCamera (ui::picturefile::readJson (camerasFile)["cameras"][name], view);
    return view;
}

// Traces the view once, at the widest width times oversample, and makes every plate from that
// master. Widths 320 and 480 at oversample 1 trace 480 pixels: 480 is stored as traced and 320 is
// filtered down. At oversample 2 the trace is 960 wide and both are filtered.
void writePlates (const juce::File& roomFolder, const RoomLook& look, const ui::ViewAssets& camera, const juce::String& stem,
                  const SetOptions& options, platform::WorkerPool& pool)
{
    const int widest = *std::max_element (options.widths.begin(), options.widths.end());
    const int traced = widest * options.oversample;
    const auto master = renderPlate (look, camera, traced, plateHeight (traced), pool);
    // Each index only reads the master and writes the file named after its width, so the order of
    // the threads does not matter as long as the widths differ.
    pool.forEach ((int) options.widths.size(), [&] (int i) {
        const int w = options.widths[(size_t) i];
        const auto image = w == traced ? toPicture (master) : downsample (master, w, plateHeight (w));
        writeJpeg (roomFolder.getChildFile (stem + "_" + juce::String (w) + ".jpg"), image, options.jpegQuality);
    });
}

void writeRoom (const juce::File& roomFolder, int room, const SetOptions& options, platform::WorkerPool& pool)
{
    if (! roomFolder.createDirectory())
        throw std::runtime_error ("cannot create " + roomFolder.getFullPathName().toStdString());
    const RoomLook look = lookOf (room);
    const auto& model = look.scene.model;
    juce::Array<int> widths;
    for (int w : options.widths)
        widths.add (w);

    auto* cameras = new juce::DynamicObject();
    cameras->setProperty ("stage", cameraJson (stageCamera (model, look.eye, look.framedSeats), "stage", widths));
    cameras->setProperty ("plan", cameraJson (planCamera (model, planCut (model)), "plan", widths));
    auto* root = new juce::DynamicObject();
    root->setProperty ("room", room);
    root->setProperty ("direction", juce::String (dsp::rooms::kNames[room]) + ": stage towards +y, seats towards -y");
    root->setProperty ("cameras", juce::var (cameras));
    const auto camerasFile = roomFolder.getChildFile ("cameras.json");
    writeJson (camerasFile, juce::var (root));

    const auto stage = readBack (camerasFile, "stage"), plan = readBack (camerasFile, "plan");
    writePlates (roomFolder, look, stage, "stage", options, pool);
    writePlates (roomFolder, look, plan, "plan", options, pool);

    const auto sprites = renderSprites (look, stage, plan, options.spriteSize, pool);
    // Entries are gathered here in the order of the sprites, before the pool starts, so
    // sprites.json does not depend on which picture is written first.
    juce::Array<juce::var> entries;
    for (const auto& s : sprites)
        entries.add (s.entry);
    pool.forEach ((int) sprites.size(), [&] (int i) { writePng (roomFolder.getChildFile (sprites[(size_t) i].file), sprites[(size_t) i].image); });
    auto* spriteRoot = new juce::DynamicObject();
    spriteRoot->setProperty ("surfaceZ", 0.0);
    spriteRoot->setProperty ("sprites", entries);
    writeJson (roomFolder.getChildFile ("sprites.json"), juce::var (spriteRoot));
    writeJson (roomFolder.getChildFile ("style.json"), styleJson (look));
}
} // namespace

SetOptions SetOptions::full()
{
    SetOptions o;
    o.widths = { 1152, 1440, 1920, 2560, 2880, 3840, 5120 };
    return o;
}

SetOptions SetOptions::test()
{
    SetOptions o;
    o.widths = { 320, 480 };
    o.spriteSize = 256;
    o.jpegQuality = 0.7f;
    return o;
}

std::vector<int> SetOptions::allRooms()
{
    std::vector<int> rooms ((size_t) dsp::rooms::kCount);
    for (int r = 0; r < dsp::rooms::kCount; ++r)
        rooms[(size_t) r] = r;
    return rooms;
}

SetReport writeStageSet (const juce::File& folder, const SetOptions& options)
{
    for (int room : options.rooms)
    {
        if (! isRoom (room))
            throw std::out_of_range (noSuchRoom (room));
        requireRecord (room);
    }
    // The empty test has to come first, because min_element of an empty list points at nothing.
    // writePlates relies on this check when it takes the largest width.
    if (options.widths.empty() || *std::min_element (options.widths.begin(), options.widths.end()) <= 0)
        throw std::runtime_error ("no plate widths");
    if (! folder.createDirectory())
        throw std::runtime_error ("cannot create " + folder.getFullPathName().toStdString());
    // A half-written set must never pass for a finished one.
    folder.getChildFile (kVersionFile).deleteFile();
    // The calling thread draws as well: 4 workers ask for a pool of 3, and 1 worker for a pool of
    // 0.
    platform::WorkerPool pool (options.workers - 1);
    SetReport report;
    for (int room : options.rooms)
    {
        const auto roomFolder = folder.getChildFile ("room" + juce::String (room));
        // Clearing the folder drops plates of widths that are no longer asked for; they would
        // otherwise stay and be counted below.
        if (roomFolder.exists() && ! roomFolder.deleteRecursively())
            throw std::runtime_error ("cannot replace " + roomFolder.getFullPathName().toStdString());
        writeRoom (roomFolder, room, options, pool);
        for (const auto& f : roomFolder.findChildFiles (juce::File::findFiles, false))
        {
            ++report.files;
            report.bytes += f.getSize();
        }
    }
    writeText (folder.getChildFile (kVersionFile), juce::String (kVersion) + "\n");
    ++report.files;
    report.bytes += folder.getChildFile (kVersionFile).getSize();
    return report;
}
} // namespace lumerand::stagegen
