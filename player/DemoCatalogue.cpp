/*
 * Builds the demo song's description from compiled-in tables and finds the folder on disk that
 * holds its files. fromCompiled() joins each placement with the file identity of the same name,
 * and bundled() keeps one such catalogue for the process. findInstalledFolder() then tries the
 * possible folders in turn and lets qualifies() compare the file sizes. The environment variable
 * that enables the catalogue can also name the folder to try first.
 */
#include "player/DemoCatalogue.h"

#include "player/DemoStemFiles.h"
#include "platform/Platform.h"

namespace lumerand::player
{
namespace
{
struct Placement
{
    const char* fileName;
    float x, z, width, erTrim, tailTrim, output;
};

// Values follow the field order of Placement: the lead vocal has x 0, z 0.1, width 50, erTrim -6,
// tailTrim 4 and output 0. The order of the rows becomes the order of the stems.
constexpr Placement kPlacements[] = {
    { "Lead Vocals.flac", 0.0f, 0.1f, 50.0f, -6.0f, 4.0f, 0.0f },
    { "Adlibs.flac", -0.5f, 0.35f, 60.0f, 0.0f, 0.0f, 0.0f },
    { "Backing Vocals R.flac", 0.5f, 0.35f, 60.0f, 0.0f, 0.0f, 0.0f },
    { "Beat.flac", 0.0f, 0.4f, 100.0f, 0.0f, 0.0f, 1.2f },
};

// Folders below the user's and the machine's data folders, and below the home folder.
constexpr const char* kDataSubfolder = "Ostrel Audio/Lumerand/Stage/Demo";
constexpr const char* kHomeSubfolder = "Ostrel Audio/lumerand/demo";

// The name is the only link between the two tables, so it must be spelled the same in both, case
// included.
const DemoFileIdentity* identityOf (const char* fileName)
{
    for (const auto& f : kDemoFiles)
        if (juce::String (f.fileName) == fileName)
            return &f;
    return nullptr;
}
} // namespace

DemoCatalogue DemoCatalogue::fromCompiled (bool enabled)
{
    DemoCatalogue c;
    if (! enabled)
        return c;
    c.title = "Call Back";
    c.folderName = "Call Back";
    c.room = 4;
    c.size = 100.0f;
    c.bright = 0.0f;
    c.amount = 30.0f;
    c.seat = 30.0f;
    c.array = 0;
    c.enabled = true;
    for (const auto& p : kPlacements)
    {
        DemoStem s;
        s.fileName = p.fileName;
        if (const auto* id = identityOf (p.fileName))
        {
            s.digest = juce::String (id->sha256).toLowerCase();
            s.byteSize = id->byteSize;
        }
        s.x = p.x;
        s.z = p.z;
        s.width = p.width;
        s.erTrim = p.erTrim;
        s.tailTrim = p.tailTrim;
        s.output = p.output;
        c.stems.push_back (s);
    }
    return c;
}

const DemoCatalogue& DemoCatalogue::bundled()
{
    static const DemoCatalogue catalogue = []
    {
        // Any non-empty value enables the demo, even one that is not a path. The result is kept,
        // so a later change of the variable does not switch the catalogue on or off.
        const char* v = std::getenv ("LUMERAND_DEMO_SESSION");
        return fromCompiled (v != nullptr && v[0] != 0);
    }();
    return catalogue;
}

bool DemoCatalogue::qualifies (const juce::File& folder) const
{
    if (! folder.isDirectory())
        return false;
    for (const auto& s : stems)
    {
        const auto f = folder.getChildFile (s.fileName);
        const int64_t size = f.existsAsFile() ? f.getSize() : 0;
        if (size != s.byteSize)
            return false;
    }
    return true;
}

juce::File DemoCatalogue::findInstalledFolder() const
{
    // Without stems qualifies() would accept any existing folder, so a disabled catalogue has to
    // stop here.
    if (stems.empty())
        return {};

    const juce::String named = juce::String::fromUTF8 (std::getenv ("LUMERAND_DEMO_SESSION") ? std::getenv ("LUMERAND_DEMO_SESSION") : "");
    const auto home = juce::File (juce::String::fromUTF8 (std::getenv ("HOME") ? std::getenv ("HOME") : ""));
    // Only a value starting with ~ or / is tried as a folder: with HOME at /home/me, ~/demo
    // becomes /home/me/demo. Another value, such as 1, just enables the demo, and a named folder
    // that does not qualify falls through to the standard places.
    if (named.startsWith ("~") || named.startsWith ("/"))
    {
        const auto path = named.startsWith ("~") ? home.getFullPathName() + named.substring (1) : named;
        if (juce::File::isAbsolutePath (path))
            if (const juce::File folder (path); qualifies (folder))
                return folder;
    }

    juce::Array<juce::File> candidates;
    candidates.add (juce::File (platform::userDataDir()).getChildFile (kDataSubfolder).getChildFile (folderName));
    for (const auto& dir : platform::sharedDataDirs())
        candidates.add (juce::File (dir).getChildFile (kDataSubfolder).getChildFile (folderName));
    if (home.getFullPathName().isNotEmpty() && juce::File::isAbsolutePath (home.getFullPathName()))
        candidates.add (home.getChildFile (kHomeSubfolder).getChildFile (folderName));

    // The first match wins, so the user's data folder goes before the shared ones and the home
    // folder comes last.
    for (const auto& folder : candidates)
        if (juce::File::isAbsolutePath (folder.getFullPathName()) && qualifies (folder))
            return folder;
    return {};
}
} // namespace lumerand::player
