/*
 * Finds the folder that holds one room's pictures. gatherProbe collects the environment, the
 * running code's files and the usual data folders into a Probe; resolve then tries the places in a
 * fixed order and hands back the first folder with a regular "cameras.json", labelled with the
 * step that found it. The two bundle steps also demand a matching version file. searchedFolders
 * names the same places for a message, so a change to one of the two belongs in the other as well.
 * logLine and appendToLog turn a result into one line of an optional log.
 */
#include "ui/stage/StageFolder.h"

#include "lumerand/Version.h"
#include "platform/Platform.h"
#include "ui/stage/PictureFile.h"

#include <cstdlib>
#include <ctime>

#ifndef LUMERAND_STAGE_BUILD_DIR
#define LUMERAND_STAGE_BUILD_DIR ""
#endif

namespace lumerand::ui::stagefolder
{
namespace
{
// Serves twice: with an extension it is a bundle's exact folder name, and alone it is the text
// looked for in the paths of loaded images.
constexpr const char* kBundleName = "Lumerand Vistarium";
// Only VST3 bundles exist on this platform; the LV2 bundle has no "Contents" level, so LV2
// instances find their pictures in the shared folder.
constexpr const char* kBundleExtensions[] = { ".vst3" };
// The order is the search order: the home folder comes first, so a user's own bundle wins over the
// machine's. juce::File expands the "~".
constexpr const char* kInstalledBundleRoots[] = { "~/.vst3", "/usr/local/lib/vst3", "/usr/lib/vst3" };
// Appended to each data folder in gatherProbe, and to an install prefix's "share" in besideBinary.
constexpr const char* kSharedStageFolder = "Ostrel Audio/Lumerand/Stage";
constexpr const char* kVersionFile = "stage-version.txt";

// These six labels end up in Resolved::how, which logLine prints in brackets after the folder.
constexpr const char* kFromOverride = "LUMERAND_STAGE_ASSETS";
constexpr const char* kBesideBinary = "beside the binary";
constexpr const char* kLoadedBundle = "a loaded Lumerand bundle";
constexpr const char* kInstalledBundle = "an installed bundle";
constexpr const char* kSharedFolder = "the shared folder";
constexpr const char* kBuildRenders = "the build machine's renders";

// Callers cannot tell an unset variable from one set to nothing; both give an empty string.
juce::String environment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

/** A path as the user wrote it: "~" is the home folder, a relative path starts at the working
    folder. */
juce::File fromUserPath (const juce::String& path)
{
    // juce::File wants an absolute path and resolves "~" itself. Anything else is joined to the
    // working folder: "pics" started in /work becomes /work/pics.
    if (path.startsWithChar ('/') || path.startsWithChar ('~'))
        return juce::File (path);
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// The test each search step ends in. It looks only for the file and does not read it, so a hit can
// still turn out to be unusable when the room is loaded.
bool isHit (const juce::File& candidate)
{
    return candidate != juce::File() && picturefile::isRegularFile (candidate.getChildFile ("cameras.json"));
}

/** The room's folder inside `base`, or for room 0 `base` itself when it holds one room directly. */
juce::File roomIn (const juce::File& base, int room)
{
    // The numbered folder is preferred, even for room 0.
    if (const auto folder = base.getChildFile (roomFolderName (room)); isHit (folder))
        return folder;
    // Pictures lying directly in the folder answer for room 0 only; asking the same folder for
    // room 1 gives an empty File.
    return room == 0 && isHit (base) ? base : juce::File();
}

bool isBundleName (const juce::String& name)
{
    for (const char* ext : kBundleExtensions)
        if (name.equalsIgnoreCase (juce::String (kBundleName) + ext))
            return true;
    return false;
}

/** A bundle's room folder, when the bundle is of this version. */
juce::File roomInBundle (const juce::File& bundle, const juce::String& version, int room)
{
    // The version is checked before the room, so a bundle of another version is passed over even
    // when it holds the room, and the caller goes on to its next candidate.
    const auto stage = stageOf (bundle);
    if (! isThisVersion (stage, version))
        return {};
    const auto folder = stage.getChildFile (roomFolderName (room));
    return isHit (folder) ? folder : juce::File();
}

// Two levels up from the binary covers both layouts. A plug-in in X.vst3/Contents/x86_64-linux
// gives Contents, hence Contents/Resources/Stage; a program in /usr/bin gives /usr, hence the
// shared folder under /usr/share.
juce::File besideBinary (const Probe& probe, int room)
{
    if (probe.executable == juce::File())
        return {};
    // The bundle's (or install prefix's) folder above the one holding the binary.
    const auto above = probe.executable.getParentDirectory().getParentDirectory();
    for (const auto& stage : { above.getChildFile ("Resources/Stage"), above.getChildFile ("share").getChildFile (kSharedStageFolder) })
        if (const auto folder = stage.getChildFile (roomFolderName (room)); isHit (folder))
            return folder;
    return {};
}

juce::File inLoadedBundle (const Probe& probe, int room)
{
    for (const auto& path : probe.loadedImages)
    {
        // A cheap text test before the walk up the folders. It also drops entries that are not
        // absolute paths, which juce::File could not place.
        if (! path.containsIgnoreCase (kBundleName) || ! (path.startsWithChar ('/') || path.startsWithChar ('~')))
            continue;
        if (const auto bundle = bundleAbove (path); bundle != juce::File())
            if (const auto folder = roomInBundle (bundle, probe.version, room); folder != juce::File())
                return folder;
    }
    return {};
}

juce::File inInstalledBundle (const Probe& probe, int room)
{
    for (const auto& bundle : probe.installedBundles)
        if (const auto folder = roomInBundle (bundle, probe.version, room); folder != juce::File())
            return folder;
    return {};
}

// Unlike the bundle steps, this one does not ask for a version file: the first folder holding the
// room is taken.
juce::File inSharedFolder (const Probe& probe, int room)
{
    for (const auto& shared : probe.sharedFolders)
        if (const auto folder = shared.getChildFile (roomFolderName (room)); isHit (folder))
            return folder;
    return {};
}

juce::String utcOffsetText (long seconds)
{
    if (seconds == 0)
        return "Z";
    // The sign is taken off before dividing, so that the remainder is not negative: -12600 seconds
    // is 210 minutes and gives "-03:30".
    const long minutes = std::labs (seconds) / 60;
    return juce::String::formatted ("%c%02ld:%02ld", seconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}
} // namespace

Probe gatherProbe()
{
    Probe p;
    p.envOverride = environment ("LUMERAND_STAGE_ASSETS");
    p.executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    for (const auto& image : platform::loadedImages())
        if (! image.empty())
            p.loadedImages.add (juce::String::fromUTF8 (image.c_str()));
    p.version = kVersion;
    // The bundles are listed whether they exist or not; roomInBundle sorts out the absent ones.
    for (const char* root : kInstalledBundleRoots)
        p.installedBundles.add (juce::File (root).getChildFile (juce::String (kBundleName) + kBundleExtensions[0]));
    // Added before the machine's folders, so the user's pictures are found first.
    if (const auto user = platform::userDataDir(); ! user.empty())
        p.sharedFolders.add (juce::File (juce::String::fromUTF8 (user.c_str())).getChildFile (kSharedStageFolder));
    for (const auto& shared : platform::sharedDataDirs())
        p.sharedFolders.add (juce::File (juce::String::fromUTF8 (shared.c_str())).getChildFile (kSharedStageFolder));
    // Only code running from the build tree reads the build's pictures: an installed copy that
    // finds no pictures of its own must say so, not show the tests' coarse renders.
    if (const juce::String built (LUMERAND_STAGE_BUILD_DIR); built.isNotEmpty())
        if (p.executable.isAChildOf (juce::File (built).getParentDirectory()))
            p.buildRenders = juce::File (built);
    return p;
}

// Lists paths without looking at the disk, so a folder named here may exist and still have been
// refused for its version.
juce::StringArray searchedFolders (const Probe& probe, int room)
{
    const auto name = roomFolderName (room);
    juce::StringArray folders;
    if (probe.envOverride.isNotEmpty())
        folders.add (fromUserPath (probe.envOverride).getChildFile (name).getFullPathName());
    if (probe.executable != juce::File())
    {
        const auto above = probe.executable.getParentDirectory().getParentDirectory();
        folders.add (above.getChildFile ("Resources/Stage").getChildFile (name).getFullPathName());
        folders.add (above.getChildFile ("share").getChildFile (kSharedStageFolder).getChildFile (name).getFullPathName());
    }
    // Several images can lie in one bundle, and a loaded bundle can also be an installed one; each
    // folder is named once, at its earliest place.
    for (const auto& path : probe.loadedImages)
        if (const auto bundle = bundleAbove (path); bundle != juce::File())
            folders.addIfNotAlreadyThere (stageOf (bundle).getChildFile (name).getFullPathName());
    for (const auto& bundle : probe.installedBundles)
        folders.addIfNotAlreadyThere (stageOf (bundle).getChildFile (name).getFullPathName());
    for (const auto& shared : probe.sharedFolders)
        folders.addIfNotAlreadyThere (shared.getChildFile (name).getFullPathName());
    if (probe.buildRenders != juce::File())
        folders.add (probe.buildRenders.getChildFile (name).getFullPathName());
    return folders;
}

Resolved resolve (const Probe& probe, int room)
{
    // An override that does not hold the room does not end the search; the later steps still run.
    if (probe.envOverride.isNotEmpty())
        if (const auto f = roomIn (fromUserPath (probe.envOverride), room); f != juce::File())
            return { f, kFromOverride };
    if (const auto f = besideBinary (probe, room); f != juce::File())
        return { f, kBesideBinary };
    if (const auto f = inLoadedBundle (probe, room); f != juce::File())
        return { f, kLoadedBundle };
    if (const auto f = inInstalledBundle (probe, room); f != juce::File())
        return { f, kInstalledBundle };
    if (const auto f = inSharedFolder (probe, room); f != juce::File())
        return { f, kSharedFolder };
    if (probe.buildRenders != juce::File())
        if (const auto f = roomIn (probe.buildRenders, room); f != juce::File())
            return { f, kBuildRenders };
    return {};
}

juce::String roomFolderName (int room) { return "room" + juce::String (room); }

juce::File stageOf (const juce::File& bundle) { return bundle.getChildFile ("Contents").getChildFile ("Resources").getChildFile ("Stage"); }

bool isThisVersion (const juce::File& stageFolder, const juce::String& version)
{
    // The empty version is refused first, since it would otherwise equal the trimmed text of a
    // blank file.
    return version.isNotEmpty() && picturefile::readText (stageFolder.getChildFile (kVersionFile)).trim() == version;
}

juce::File bundleAbove (const juce::String& imagePath)
{
    juce::File current (imagePath);
    juce::String below;
    for (;;)
    {
        // `below` is the name of the folder just left. For .../Lumerand
        // Vistarium.vst3/Contents/x86_64-linux/p.so it is "Contents" when the walk reaches the
        // bundle, which is the match.
        if (below.equalsIgnoreCase ("Contents") && isBundleName (current.getFileName()))
            return current;
        const auto parent = current.getParentDirectory();
        // The root folder is its own parent; without this test the loop would not end.
        if (parent == current)
            return {};
        below = current.getFileName();
        current = parent;
    }
}

juce::String logLine (juce::int64 millisSinceEpoch, const juce::String& version, int room, const Resolved& found)
{
    const auto seconds = (std::time_t) (millisSinceEpoch / 1000);
    const auto millis = (int) (millisSinceEpoch % 1000);
    std::tm local {};
    ::localtime_r (&seconds, &local);
    // The field is six wide with the point and three decimals, zero-filled: 7 seconds and 45
    // milliseconds print as "07.045".
    auto line = juce::String::formatted ("%04d-%02d-%02dT%02d:%02d:%06.03f", local.tm_year + 1900, local.tm_mon + 1,
                                         local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec + millis / 1000.0);
    line << utcOffsetText (local.tm_gmtoff) << " Lumerand " << version << " room " << room << ": ";
    if (found.folder == juce::File())
        return line + "not found";
    return line + found.folder.getFullPathName() + " (" + found.how + ")";
}

void appendToLog (const juce::String& line)
{
    // Read again at each call. An unset variable gives an empty path, which fails the test below,
    // so nothing is written.
    const auto path = environment ("LUMERAND_STAGE_LOG");
    if (! (path.startsWithChar ('/') || path.startsWithChar ('~')))
        return;
    const auto bytes = (line + "\r\n").toStdString();
    platform::appendToRegularFile (juce::File (path).getFullPathName().toStdString(), bytes.data(), bytes.size());
}
} // namespace lumerand::ui::stagefolder
