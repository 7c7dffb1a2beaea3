/*
 * Loads a room folder into one set of pictures and numbers, then hands out its large plates on
 * demand. Loading reads the cameras first, since they decide which plates exist, decodes the
 * pictures on several threads, and then applies the results in a fixed order on the calling
 * thread. Faults are collected as text in the set's problems, and the rest of the room still loads
 * where it can. Plates are only checked during loading; their pixels are decoded when first asked
 * for and kept in a cache guarded by its own lock.
 */
#include "ui/stage/StageAssets.h"

#include "ui/stage/Frame.h"
#include "ui/stage/PictureFile.h"
#include "ui/stage/RoomJson.h"
#include "ui/stage/SpritePixels.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace lumerand::ui
{
namespace
{
// Indexed by the view kind's value, so the order must match StageViewKind. The same words serve as
// keys in cameras.json and style.json and as parts of sprite file names.
constexpr const char* kViewNames[kViewKindCount] = { "stage", "plan" };
// A key's position here is its index in the set's style numbers, so reordering the keys would
// assign values to the wrong settings.
constexpr const char* kStyleKeys[StageAssets::styleNumberCount] = { "pool", "emit", "beam", "reflect", "whiteFrom", "whiteFull" };
constexpr const char* kHazeFiles[kViewKindCount] = { "haze_stage.png", "haze_plan.png" };
// In this and the two lists below, order is preference: a plate is taken as .jpg before .png, an
// etch the other way round, and a sprite at 512 before 256.
constexpr const char* kPlateExtensions[] = { ".jpg", ".png" };
constexpr const char* kEtchExtensions[] = { ".png", ".jpg" };
constexpr const char* kSpriteSuffixes[] = { "_512.png", "_256.png" };

/** The sprites every room has, in loading order. */
struct ViewSprite
{
    StageViewKind kind;
    const char* base;
    // A pointer to member, so one table can fill the same slot in whichever view the entry names.
    Sprite ViewAssets::*slot;
    bool light;
};
constexpr ViewSprite kBodySprites[] = {
    { StageViewKind::stage, "source_stage_off", &ViewAssets::sourceOff, false },
    { StageViewKind::stage, "source_stage_emit", &ViewAssets::sourceEmit, true },
    { StageViewKind::stage, "listener_stage", &ViewAssets::listener, false },
    { StageViewKind::plan, "source_plan_off", &ViewAssets::sourceOff, false },
    { StageViewKind::plan, "source_plan_emit", &ViewAssets::sourceEmit, true },
    { StageViewKind::plan, "listener_plan", &ViewAssets::listener, false },
};

/** Optional sprites of each view, named prefix + view + suffix. */
struct ExtraSprite
{
    const char* prefix;
    const char* suffix;
    Sprite ViewAssets::*slot;
    bool light;
};
// Each row is tried for both views: "listener_", "plan" and "_xy" look for
// listener_plan_xy_512.png, then listener_plan_xy_256.png.
constexpr ExtraSprite kExtraSprites[] = {
    { "source_", "_reflect", &ViewAssets::sourceReflect, true },
    { "listener_", "_ortf", &ViewAssets::listenerOrtf, false },
    { "listener_", "_spaced", &ViewAssets::listenerSpaced, false },
    { "listener_", "_xy", &ViewAssets::listenerXy, false },
};

/** The first of the names that is a regular file in the folder; without one the first name
    that is there at all (a pipe, a device, a broken link: the room's picture, which cannot be
    read, and the reason is said where it is read); else a null File. */
template <size_t N>
juce::File firstExisting (const juce::File& folder, const juce::String& base, const char* const (&extensions)[N])
{
    // Two passes, so that a readable file with a later extension wins over something unreadable
    // with an earlier one: a broken link x.jpg does not hide a regular x.png.
    for (const char* ext : extensions)
        if (const auto f = folder.getChildFile (base + ext); picturefile::isRegularFile (f))
            return f;
    for (const char* ext : extensions)
        if (const auto f = folder.getChildFile (base + ext); picturefile::isPresent (f))
            return f;
    return {};
}

/** Threads beside the loading one that decode a room's sprites. */
constexpr size_t kDecodeHelpers = 3;

juce::String sizeText (int w, int h) { return juce::String (w) + " x " + juce::String (h); }

/** The steps of loadFolder over one folder and one set. */
class Loader
{
public:
    Loader (const juce::File& roomFolder, StageAssets& target, const picturefile::Stop* stopFlag)
        : folder (roomFolder), set (target), stop (stopFlag)
    {
    }

    void load()
    {
        // Without a usable camera file the set stays as it was, apart from the one problem added
        // here.
        const auto read = picturefile::readJsonFile (folder.getChildFile ("cameras.json"));
        const auto& cameras = read.value;
        if (! roomjson::isObject (cameras))
        {
            if (read.missing)
                problem ("no cameras.json in " + folder.getFullPathName());
            else
                problem ("cameras.json in " + folder.getFullPathName() + " " + jsonFault (read, "an object")
                         + ": the room is not installed");
            return;
        }
        set.room = roomjson::intOf (cameras, "room", 0);
        set.direction = cameras["direction"].isString() ? cameras["direction"].toString() : juce::String();
        for (auto kind : { StageViewKind::stage, StageViewKind::plan })
            readView (kind, cameras["cameras"][kViewNames[(size_t) kind]]);
        // A stop ends the load without adding a problem, so the set is left partly filled and only
        // the owner of the flag can tell.
        if (stopped())
            return;
        // Every picture is decoded here, the plates only to see that they can be: a plate that
        // passes its header checks but cannot be decoded counts as missing, as a sprite does.
        std::vector<DecodeJob> plates, sprites, haze;
        // The plate jobs are taken from the views' plate lists, so the cameras must have been read
        // before this.
        plateJobs (plates);
        spriteJobs (sprites);
        hazeJobs (haze);
        // One call for all three lists lets the threads share the whole load instead of waiting at
        // the end of each list.
        decodeAll ({ &plates, &sprites, &haze });
        // Once a stop is requested, a missing picture no longer proves a bad file, so none of the
        // results are applied or reported.
        if (stopped())
            return;
        dropUndecodablePlates (plates);
        // The table must be read before the sprites are loaded, because each sprite looks up its
        // metrics in it.
        readSpriteTable();
        loadSprites (sprites);
        loadHaze (haze);
        readStyle();
    }

private:
    void problem (const juce::String& text) { set.problems.add (text); }
    bool stopped() const noexcept { return stop != nullptr && stop->load (std::memory_order_relaxed); }

    void readView (StageViewKind kind, const juce::var& camera)
    {
        const juce::String name = kViewNames[(size_t) kind];
        if (! roomjson::isObject (camera))
        {
            problem ("no camera for " + name);
            return;
        }
        // Read into a local first, so a camera that turns out unusable leaves the set's view
        // unchanged.
        ViewAssets read;
        roomjson::readCamera (camera, read);
        // Missing numbers read as 0; such a camera cannot map anything onto its plates.
        if (const char* fault = raster::cameraFault (read))
        {
            problem ("unusable camera for " + name + ": " + fault);
            return;
        }
        auto& view = set.view (kind);
        // This replaces the whole view, so it has to come before any plate or sprite is stored in
        // it.
        view = std::move (read);
        if (const auto* entries = camera["resolutions"].getArray())
            for (const auto& entry : *entries)
                readResolution (entry, view);
        // Plate selection takes the first plate that is wide enough and so depends on ascending
        // widths. The stable sort keeps the file's order among equal widths.
        const auto byWidth = [] (const PlateImage& a, const PlateImage& b) { return a.w < b.w; };
        std::stable_sort (view.plates.begin(), view.plates.end(), byWidth);
        std::stable_sort (view.etchPlates.begin(), view.etchPlates.end(), byWidth);
    }

    void readResolution (const juce::var& entry, ViewAssets& view)
    {
        const int w = roomjson::intOf (entry, "w", 0), h = roomjson::intOf (entry, "h", 0);
        const auto name = entry["plate"].isString() ? entry["plate"].toString() : juce::String();
        if (! roomjson::isPlainName (name))
        {
            problem ("plate name is not a plain file name: " + name);
            return;
        }
        if (const auto plate = firstExisting (folder, name, kPlateExtensions); plate == juce::File())
            problem ("missing plate " + name);
        else if (const auto fault = plateSizeProblem (plate, w, h); fault.isNotEmpty())
            problem (fault);
        else
            view.plates.push_back ({ w, h, plate });
        // An etch is optional, so its absence is not reported. It is looked up even when the plate
        // itself was refused above.
        if (const auto etch = firstExisting (folder, "etch_" + name, kEtchExtensions); etch != juce::File())
        {
            juce::Rectangle<int> size;
            if (const auto fault = picturefile::checkFile (etch, picturefile::Kind::etch, size); fault.isNotEmpty())
                problem ("etch plate " + etch.getFileName() + " " + fault + ": left out");
            else
                view.etchPlates.push_back ({ w, h, etch });
        }
    }

    /** What is wrong with a JSON file that was there, or with its value's shape. */
    static juce::String jsonFault (const picturefile::JsonFile& read, const char* wanted)
    {
        // A fault from reading the file comes first; without one the file was read but held the
        // wrong shape, as in "is not an object".
        return read.fault.isNotEmpty() ? read.fault : juce::String ("is not ") + wanted;
    }

    /** The stated size must be the picture's own, and small enough to decode, before any plate
        is trusted. */
    static juce::String plateSizeProblem (const juce::File& plate, int w, int h)
    {
        const auto name = "plate " + plate.getFileName();
        // Absent or mistyped sizes were read as 0 and end here, before the file is looked at.
        if (w <= 0 || h <= 0)
            return name + " has no size in cameras.json";
        juce::Rectangle<int> size;
        if (const auto fault = picturefile::checkFile (plate, picturefile::Kind::plate, size); fault.isNotEmpty())
            return name + " " + fault;
        if (size.getWidth() != w || size.getHeight() != h)
            return name + " is " + sizeText (size.getWidth(), size.getHeight()) + ", not " + sizeText (w, h);
        return {};
    }

    void readSpriteTable()
    {
        const auto read = picturefile::readJsonFile (folder.getChildFile ("sprites.json"));
        // A damaged table ends the step, while a missing one continues with no entries and is
        // reported at the end.
        if (read.fault.isNotEmpty() && ! read.missing)
        {
            problem ("sprites.json " + read.fault + ": every sprite keeps its default metrics");
            spriteTableDamaged = true;
            return;
        }
        const auto& json = read.value;
        // The table may be a bare list or an object holding the list under "sprites". Only the
        // object form can carry surfaceZ.
        const auto& list = json.isArray() ? json : json["sprites"];
        if (roomjson::isObject (json))
            set.surfaceZ = roomjson::numberOf (json, "surfaceZ").value_or (0.0);
        if (const auto* items = list.getArray())
            for (const auto& item : *items)
                if (roomjson::isObject (item) && item["file"].isString())
                    entries[item["file"].toString()] = item;
        // This also covers a file that reads well but has no usable entry. Each sprite loaded
        // afterwards then reports its own missing entry too.
        if (entries.empty())
            problem ("no sprites.json (the content-scale contract)");
    }

    /** One picture to decode on the loader's threads: its file, its kind, whether its picture
        is kept, and what came out. Sprites also carry their base name, kind, whether the room
        needs them and where they go. */
    struct DecodeJob
    {
        // A null file means no candidate was found; decoding skips such a job.
        juce::File file {};
        picturefile::Kind kind = picturefile::Kind::sprite;
        picturefile::Output output = picturefile::Output::picture;
        picturefile::Picture picture {};
        juce::String base {};
        bool light = false, required = false;
        // Points into the set being loaded and owns nothing; it stays null for plates and haze.
        Sprite* sprite = nullptr;
        StageViewKind view = StageViewKind::stage;
    };

    void plateJobs (std::vector<DecodeJob>& jobs) const
    {
        for (auto kind : { StageViewKind::stage, StageViewKind::plan })
            for (const auto& plate : set.view (kind).plates)
            {
                DecodeJob job;
                job.file = plate.file;
                job.kind = picturefile::Kind::plate;
                // Asks for a check only, so the load does not hold the pixels of every plate size
                // at once.
                job.output = picturefile::Output::check;
                job.view = kind;
                jobs.push_back (std::move (job));
            }
    }

    void spriteJobs (std::vector<DecodeJob>& jobs)
    {
        const auto add = [&] (const juce::String& base, bool light, bool required, Sprite* slot)
        {
            DecodeJob job;
            // The job is added even when no file is found, so that a required sprite can be
            // reported as missing later, in loading order.
            job.file = firstExisting (folder, base, kSpriteSuffixes);
            job.base = base;
            job.light = light;
            job.required = required;
            job.sprite = slot;
            jobs.push_back (std::move (job));
        };
        // The slot addresses stay valid until the sprites are loaded, because the views are not
        // replaced after the cameras are read.
        for (const auto& s : kBodySprites)
            add (s.base, s.light, true, &(set.view (s.kind).*(s.slot)));
        add ("pool", true, true, &set.pool);
        add ("pool_wide", true, false, &set.poolWide);
        // Six view sprites and two pools make 8, so the foot is computed after job 7 and before
        // the optional sprites.
        bodySprites = jobs.size();
        for (auto kind : { StageViewKind::stage, StageViewKind::plan })
            for (const auto& s : kExtraSprites)
                add (juce::String (s.prefix) + kViewNames[(size_t) kind] + s.suffix, s.light, false, &(set.view (kind).*(s.slot)));
    }

    void hazeJobs (std::vector<DecodeJob>& jobs) const
    {
        // Anything present under the name gets a job, so an unreadable haze is reported while an
        // absent one is simply not used.
        for (auto kind : { StageViewKind::stage, StageViewKind::plan })
            if (const auto file = folder.getChildFile (kHazeFiles[(size_t) kind]); picturefile::isPresent (file))
            {
                DecodeJob job;
                job.file = file;
                job.kind = picturefile::Kind::haze;
                job.view = kind;
                jobs.push_back (std::move (job));
            }
    }

    /** Decodes the jobs' files a few at a time on worker threads. Decoding is most of a room's
        load (the plates of the full set are tens of megapixels, its sprites 512 pixels), the
        files are independent, and what is done with each picture stays in order after. */
    void decodeAll (std::initializer_list<std::vector<DecodeJob>*> lists) const
    {
        // Holds pointers into the callers' lists, which must not grow or shrink until the threads
        // are joined.
        std::vector<DecodeJob*> jobs;
        for (auto* list : lists)
            for (auto& job : *list)
                if (job.file != juce::File())
                    jobs.push_back (&job);
        std::atomic<size_t> next { 0 };
        const auto work = [&jobs, &next, this] {
            // The shared counter gives each index to exactly one thread, so no two threads write
            // the same job and the results need no lock.
            for (size_t i; (i = next.fetch_add (1)) < jobs.size();)
                jobs[i]->picture = picturefile::read (jobs[i]->file, jobs[i]->kind, jobs[i]->output, stop);
        };
        // At most one helper for every two jobs: 1 job starts none, 4 start two, and 6 or more
        // start the full three.
        const size_t helpers = std::min<size_t> (kDecodeHelpers, jobs.size() / 2);
        std::vector<std::thread> pool;
        for (size_t t = 0; t < helpers; ++t)
            pool.emplace_back (work);
        // The calling thread takes jobs as well, so the work is finished even with no helpers.
        work();
        // The helpers use this function's locals by reference, so all of them must end before it
        // returns. Joining also makes their pictures visible to this thread.
        for (auto& t : pool)
            t.join();
    }

    void dropUndecodablePlates (const std::vector<DecodeJob>& jobs)
    {
        for (const auto& job : jobs)
        {
            if (job.picture.fault.isEmpty())
                continue;
            problem ("plate " + job.file.getFileName() + " " + job.picture.fault + ": left out");
            auto& plates = set.view (job.view).plates;
            // Removes every entry of this view that uses the file, so a file listed twice
            // disappears completely. Etch plates are kept in their own list and are not touched.
            plates.erase (std::remove_if (plates.begin(), plates.end(), [&] (const PlateImage& p) { return p.file == job.file; }),
                          plates.end());
        }
    }

    void loadSprites (std::vector<DecodeJob>& jobs)
    {
        for (size_t i = 0; i < jobs.size(); ++i)
        {
            loadSprite (jobs[i]);
            // The foot needs the stage body with its metrics read and its picture cropped, and job
            // order has seen to that by now. If that sprite is missing, the foot comes out as
            // zeros.
            if (i + 1 == bodySprites)
            {
                auto& stage = set.view (StageViewKind::stage);
                const auto foot = spritepixels::footOf (stage.sourceOff);
                stage.footDrop = foot.drop;
                stage.footOffset = foot.offset;
            }
        }
    }

    void loadSprite (DecodeJob& job)
    {
        if (job.file == juce::File())
        {
            if (job.required)
                problem ("missing sprite " + job.base);
            return;
        }
        if (job.picture.fault.isNotEmpty())
        {
            problem ("sprite " + job.file.getFileName() + " " + job.picture.fault + ": left out");
            return;
        }
        auto& sprite = *job.sprite;
        sprite.image = std::move (job.picture.image);
        sprite.isLight = job.light;
        // Only bodies are treated, light keeps its faint borders. This must precede the crop,
        // after which the border band could run through the body itself.
        if (! job.light)
            if (const auto m = spritepixels::removeShadowVeil (sprite.image))
                problem ("removed a shadow veil of " + juce::String (*m, 2) + " from " + job.file.getFileName());
        // The metrics' picture points refer to the uncropped file, so they are read before the
        // crop moves them. The key is the file name actually found, so the 512 and 256 versions
        // need separate entries.
        if (const auto found = entries.find (job.file.getFileName()); found != entries.end())
            roomjson::readSpriteMetrics (found->second, sprite);
        else if (! spriteTableDamaged)
            problem ("sprites.json has no entry for " + job.file.getFileName());
        spritepixels::cropToVisible (sprite);
    }

    void loadHaze (std::vector<DecodeJob>& jobs)
    {
        for (auto& job : jobs)
        {
            if (job.picture.fault.isNotEmpty())
            {
                problem ("haze " + job.file.getFileName() + " " + job.picture.fault + ": left out");
                continue;
            }
            auto& haze = set.view (job.view).haze;
            haze.image = std::move (job.picture.image);
            haze.isLight = true;
            // Haze is not looked up in the sprite table, so its scale is set here, at one pixel
            // per metre.
            haze.pixelsPerMetre = 1.0f;
        }
    }

    void readStyle()
    {
        const auto read = picturefile::readJsonFile (folder.getChildFile ("style.json"));
        // The style file is optional, so its absence is not a problem and the numbers keep their
        // defaults.
        if (read.missing)
            return;
        const auto& json = read.value;
        if (! roomjson::isObject (json))
        {
            problem ("style.json " + jsonFault (read, "an object") + ": the default style is kept");
            return;
        }
        for (auto kind : { StageViewKind::stage, StageViewKind::plan })
        {
            const auto& numbers = json[kViewNames[(size_t) kind]];
            if (! roomjson::isObject (numbers))
                continue;
            // Each number stands alone: one that is absent or of the wrong type keeps its default
            // while its neighbours are still replaced.
            for (int i = 0; i < StageAssets::styleNumberCount; ++i)
                if (const auto v = roomjson::numberOf (numbers, kStyleKeys[i]))
                    set.style[(size_t) kind][(size_t) i] = (float) *v;
        }
    }

    const juce::File folder;
    // The set is borrowed and filled in place, so it must outlive the loader.
    StageAssets& set;
    const picturefile::Stop* const stop;
    /** "sprites.json" entries by their "file"; a later entry replaces an earlier one. */
    std::map<juce::String, juce::var> entries;
    /** A damaged "sprites.json" is reported once, not once per sprite. */
    bool spriteTableDamaged = false;
    /** The sprites whose loading ends with the stage view's foot. */
    size_t bodySprites = 0;
};
} // namespace

StageAssets::StageAssets (StageAssets&& other) noexcept
    : views (std::move (other.views)),
      pool (std::move (other.pool)),
      poolWide (std::move (other.poolWide)),
      style (other.style),
      room (other.room),
      surfaceZ (other.surfaceZ),
      direction (std::move (other.direction)),
      problems (std::move (other.problems))
{
    // A mutex cannot be moved, so the new object has its own and only the cache changes hands,
    // under the other's lock. The members above are moved without a lock, so no other thread may
    // be using the source.
    std::lock_guard lock (other.plateLock);
    plateCache = std::move (other.plateCache);
}

StageAssets& StageAssets::operator= (StageAssets&& other) noexcept
{
    // Moving onto itself would empty the members and then lock the same mutex twice.
    if (this == &other)
        return *this;
    views = std::move (other.views);
    pool = std::move (other.pool);
    poolWide = std::move (other.poolWide);
    style = other.style;
    room = other.room;
    surfaceZ = other.surfaceZ;
    direction = std::move (other.direction);
    problems = std::move (other.problems);
    // Both caches are involved, so both locks are taken together, in a way that cannot deadlock
    // against another thread taking them in the opposite order.
    std::scoped_lock lock (plateLock, other.plateLock);
    plateCache = std::move (other.plateCache);
    return *this;
}

StageAssets StageAssets::loadFolder (const juce::File& folder, const picturefile::Stop* stop)
{
    StageAssets set;
    Loader (folder, set, stop).load();
    return set;
}

const PlateImage* StageAssets::pick (StageViewKind kind, int wantedWidth, int& w, int& h) const noexcept
{
    const auto& plates = view (kind).plates;
    if (plates.empty())
        return nullptr;
    // With widths 1280, 2560 and 5120, a wanted width of 2000 picks 2560 and one of 6000 falls
    // back to 5120, the widest. With no plates, w and h are left untouched.
    const auto wide = std::find_if (plates.begin(), plates.end(), [&] (const PlateImage& p) { return p.w >= wantedWidth; });
    const auto& chosen = wide != plates.end() ? *wide : plates.back();
    w = chosen.w;
    h = chosen.h;
    return &chosen;
}

const juce::Image& StageAssets::plateFor (StageViewKind kind, int wantedWidth, int& w, int& h, const picturefile::Stop* stop) const
{
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call.
    static const juce::Image none;
    const auto* plate = pick (kind, wantedWidth, w, h);
    if (plate == nullptr)
        return none;
    // The lock is held through the decode, so a second caller for the same plate waits and then
    // finds it cached. Callers for other plates wait as well.
    std::lock_guard lock (plateLock);
    const auto path = plate->file.getFullPathName();
    if (const auto found = plateCache.find (path); found != plateCache.end())
        return found->second;
    auto decoded = picturefile::read (plate->file, picturefile::Kind::plate, picturefile::Output::picture, stop);
    // A decode given up says nothing about the plate: the next caller decodes it afresh.
    if (stop != nullptr && stop->load())
        return none;
    auto image = std::move (decoded.image);
    // A file replaced after loading must still be the size the frame is built for.
    if (image.isValid() && (image.getWidth() != plate->w || image.getHeight() != plate->h))
        image = {};
    // A plate that failed to decode or changed size is stored too, as a null image, so it is not
    // decoded again on every call. The returned reference points into the cache and is valid only
    // while that entry is there.
    return plateCache.emplace (path, std::move (image)).first->second;
}
} // namespace lumerand::ui
