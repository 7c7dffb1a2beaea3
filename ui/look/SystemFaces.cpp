#include "ui/look/SystemFaces.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumerand::ui
{
namespace
{
/** Code points are looked up in blocks of 2^kBlockBits: one sorted list serves a whole script
    block, and a name in one script costs one fontconfig sort. */
constexpr unsigned kBlockBits = 8;

void addCoverage (FaceFacts& facts, FT_Face face)
{
    FT_UInt glyph = 0;
    for (FT_ULong c = FT_Get_First_Char (face, &glyph); glyph != 0; c = FT_Get_Next_Char (face, c, &glyph))
    {
        const auto code = (char32_t) c;
        if (! facts.ranges.empty() && facts.ranges.back().second + 1 == code)
            facts.ranges.back().second = code;
        else
            facts.ranges.emplace_back (code, code);
    }
}

/** Bounds on the walk of the font folders, far past any real font collection. */
constexpr int kDeepestFolder = 24;
constexpr size_t kMostEntries = 200000;

/** What fontconfig may be given of the font folders that are not whole clean trees: the regular
    files and the clean folders they hold. */
struct Plan
{
    std::vector<std::string> files, folders;
};

struct Walk
{
    std::set<std::pair<dev_t, ino_t>> seen;
    size_t entries = 0;
};

/** Walks a folder's tree as fontconfig's scan would (names not starting with a dot, links
    followed) without opening anything but folders. True when it holds only regular files and
    folders, each folder met once; otherwise the regular files and clean folders it holds go to
    `plan`. A pipe makes fontconfig's scan wait for a writer for good, and links back up the tree
    make it walk a path that never ends. */
bool walkFolder (const std::string& folder, int depth, Walk& walk, Plan& plan)
{
    DIR* listing = ::opendir (folder.c_str());
    if (listing == nullptr)
        return true;
    Plan own, deeper;
    bool clean = true;
    while (const dirent* entry = ::readdir (listing))
    {
        if (entry->d_name[0] == '.')
            continue;
        if (++walk.entries > kMostEntries)
        {
            clean = false;
            break;
        }
        const auto path = folder + "/" + entry->d_name;
        struct stat info {};
        if (::stat (path.c_str(), &info) != 0)
            continue; // nothing behind the name: fontconfig's open fails at once
        if (S_ISREG (info.st_mode))
            own.files.push_back (path);
        else if (! S_ISDIR (info.st_mode) || depth >= kDeepestFolder || ! walk.seen.emplace (info.st_dev, info.st_ino).second)
            clean = false;
        else if (walkFolder (path, depth + 1, walk, deeper))
            own.folders.push_back (path);
        else
            clean = false;
    }
    ::closedir (listing);
    if (! clean)
        for (auto* part : { &own, &deeper })
        {
            plan.files.insert (plan.files.end(), part->files.begin(), part->files.end());
            plan.folders.insert (plan.folders.end(), part->folders.begin(), part->folders.end());
        }
    return clean;
}

/** Fontconfig's configuration with the fonts of its folders, built so that fontconfig never
    meets a pipe or a loop of links there: when every font folder is a clean tree, fontconfig
    scans them as usual; otherwise it is given only the clean folders and the regular files.
    A configuration of its own, so that the process's default one (which a host and its other
    plug-ins share) is left alone. Null when fontconfig cannot load its configuration. */
FcConfig* safeConfig()
{
    FcConfig* config = FcInitLoadConfig();
    if (config == nullptr)
        return nullptr;
    Walk walk;
    Plan plan;
    std::vector<std::string> cleanTops;
    bool clean = true;
    if (FcStrList* folders = FcConfigGetFontDirs (config))
    {
        while (const FcChar8* name = FcStrListNext (folders))
        {
            const std::string folder (reinterpret_cast<const char*> (name));
            struct stat info {};
            if (::stat (folder.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode) || ! walk.seen.emplace (info.st_dev, info.st_ino).second)
                continue;
            if (walkFolder (folder, 0, walk, plan))
                cleanTops.push_back (folder);
            else
                clean = false;
        }
        FcStrListDone (folders);
    }
    if (clean)
    {
        if (FcConfigBuildFonts (config) == FcTrue)
            return config;
        FcConfigDestroy (config);
        return nullptr;
    }
    cleanTops.insert (cleanTops.end(), plan.folders.begin(), plan.folders.end());
    for (const auto& folder : cleanTops)
        FcConfigAppFontAddDir (config, reinterpret_cast<const FcChar8*> (folder.c_str()));
    for (const auto& file : plan.files)
        FcConfigAppFontAddFile (config, reinterpret_cast<const FcChar8*> (file.c_str()));
    return config;
}

/** Whether two faces differ only in weight: the same first family name, slant and width. */
bool sameFamily (FcPattern* a, FcPattern* b)
{
    FcChar8 *familyA = nullptr, *familyB = nullptr;
    if (FcPatternGetString (a, FC_FAMILY, 0, &familyA) != FcResultMatch || FcPatternGetString (b, FC_FAMILY, 0, &familyB) != FcResultMatch
        || FcStrCmp (familyA, familyB) != 0)
        return false;
    for (const char* object : { FC_SLANT, FC_WIDTH })
    {
        FcValue va {}, vb {};
        const bool hasA = FcPatternGet (a, object, 0, &va) == FcResultMatch, hasB = FcPatternGet (b, object, 0, &vb) == FcResultMatch;
        if (hasA != hasB || (hasA && FcValueEqual (va, vb) != FcTrue))
            return false;
    }
    return true;
}

bool allowed (FcPattern* font)
{
    FcBool outline = FcTrue, colour = FcFalse;
    FcPatternGetBool (font, FC_OUTLINE, 0, &outline);
    FcPatternGetBool (font, FC_COLOR, 0, &colour);
    return outline == FcTrue && colour == FcFalse;
}
} // namespace

bool FaceFacts::covers (char32_t c) const noexcept
{
    const auto after = std::upper_bound (ranges.begin(), ranges.end(), c,
                                         [] (char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
    return after != ranges.begin() && c <= std::prev (after)->second;
}

float FaceFacts::emShare() const noexcept
{
    const int height = ascender - descender;
    return height > 0 && unitsPerEm > 0 ? (float) unitsPerEm / (float) height : 1.0f;
}

FaceFacts readFaceFacts (const void* data, size_t size)
{
    FaceFacts facts;
    FT_Library library = nullptr;
    if (data == nullptr || size == 0 || FT_Init_FreeType (&library) != 0)
        return facts;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face) == 0)
    {
        if (FT_IS_SCALABLE (face) && ! FT_HAS_COLOR (face) && FT_Select_Charmap (face, FT_ENCODING_UNICODE) == 0)
        {
            facts.unitsPerEm = face->units_per_EM;
            facts.ascender = face->ascender;
            facts.descender = face->descender;
            if (const auto* os2 = static_cast<const TT_OS2*> (FT_Get_Sfnt_Table (face, FT_SFNT_OS2)))
                facts.weightClass = os2->usWeightClass;
            else if ((face->style_flags & FT_STYLE_FLAG_BOLD) != 0)
                facts.weightClass = FaceFacts::kBoldWeightClass;
            addCoverage (facts, face);
            facts.usable = ! facts.ranges.empty() && facts.ascender - facts.descender > 0;
        }
        FT_Done_Face (face);
    }
    FT_Done_FreeType (library);
    return facts;
}

SystemFaces::~SystemFaces()
{
    for (auto& [key, set] : sorted)
        if (set != nullptr)
            FcFontSetDestroy (static_cast<FcFontSet*> (set));
    if (config != nullptr)
        FcConfigDestroy (static_cast<FcConfig*> (config));
}

void* SystemFaces::sortedFor (char32_t c)
{
    const unsigned key = (unsigned) c >> kBlockBits;
    if (const auto found = sorted.find (key); found != sorted.end())
        return found->second;

    if (! ready)
    {
        ready = true;
        config = safeConfig();
    }
    auto* own = static_cast<FcConfig*> (config);
    FcFontSet* set = nullptr;
    if (own != nullptr)
    {
        FcPattern* pattern = FcPatternCreate();
        FcCharSet* wanted = FcCharSetCreate();
        FcCharSetAddChar (wanted, (FcChar32) c);
        FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> ("sans-serif"));
        FcPatternAddCharSet (pattern, FC_CHARSET, wanted);
        // The weight only orders the faces of a family, which filesFor does itself.
        FcPatternAddInteger (pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
        FcPatternAddBool (pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute (own, pattern, FcMatchPattern);
        FcDefaultSubstitute (pattern);
        FcResult result = FcResultNoMatch;
        // Untrimmed: a colour face that is skipped must not hide the outline faces behind it.
        set = FcFontSort (own, pattern, FcFalse, nullptr, &result);
        FcCharSetDestroy (wanted);
        FcPatternDestroy (pattern);
    }
    sorted[key] = set;
    return set;
}

std::vector<std::string> SystemFaces::filesFor (char32_t c, int weightClass)
{
    auto* set = static_cast<FcFontSet*> (sortedFor (c));
    if (set == nullptr)
        return {};
    struct Candidate
    {
        std::string file;
        /** How far its weight class is from the text's, and whether it is the lighter one. */
        std::pair<int, bool> distance;
    };
    std::vector<Candidate> family, others;
    FcPattern* head = nullptr;
    for (int i = 0; i < set->nfont; ++i)
    {
        FcPattern* font = set->fonts[i];
        FcCharSet* charset = nullptr;
        FcChar8* file = nullptr;
        if (FcPatternGetCharSet (font, FC_CHARSET, 0, &charset) != FcResultMatch || ! FcCharSetHasChar (charset, (FcChar32) c)
            || FcPatternGetString (font, FC_FILE, 0, &file) != FcResultMatch || ! allowed (font))
            continue;
        std::string path (reinterpret_cast<const char*> (file));
        const auto listed = [&path] (const std::vector<Candidate>& list) {
            return std::any_of (list.begin(), list.end(), [&path] (const Candidate& k) { return k.file == path; });
        };
        if (listed (family) || listed (others))
            continue;
        if (head == nullptr)
            head = font;
        if (sameFamily (head, font))
        {
            // A face whose weight is not one number (a variable face's axis) goes after the rest.
            double weight = 0.0;
            const bool known = FcPatternGetDouble (font, FC_WEIGHT, 0, &weight) == FcResultMatch;
            const int own = (int) std::lround (FcWeightToOpenTypeDouble (weight));
            family.push_back ({ std::move (path), known ? std::pair (std::abs (own - weightClass), own < weightClass)
                                                        : std::pair (std::numeric_limits<int>::max(), true) });
        }
        else
            others.push_back ({ std::move (path), {} });
    }
    std::stable_sort (family.begin(), family.end(), [] (const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
    std::vector<std::string> files;
    files.reserve (family.size() + others.size());
    for (auto* list : { &family, &others })
        for (auto& k : *list)
            files.push_back (std::move (k.file));
    return files;
}
} // namespace lumerand::ui
