/*
 * Reads the embedded stage layouts, places tracks on them, guesses roles from track names and
 * looks up role colours. Plot::parse turns one JSON document into a checked Plot, with readSlot
 * reading each slot, and factoryPlots runs it over the embedded files. assign sorts the tracks by
 * loudness, groups them by slot and hands each group to placeGroup, which works out the positions.
 * placeGroup places nothing for a slot without x or z, so assign needs a plot that parse has
 * accepted.
 */
#include "stage/PlotLibrary.h"

#include "track/StateDocument.h"

#include "LumerandContent.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <string>
#include <utility>

namespace lumerand::stage
{
namespace
{
// Clamps into [lo, hi]; a value that is not a number takes the low end, so nothing undefined
// ever reaches a position.
float clampf (double v, float lo, float hi) noexcept
{
    const auto f = static_cast<float> (v);
    // Written as a negated >= because every comparison with NaN is false: a plain `f < lo` would
    // let NaN fall through and be returned.
    if (! (f >= lo))
        return lo;
    return f > hi ? hi : f;
}

float numberOf (const juce::var& v) noexcept
{
    return static_cast<float> (static_cast<double> (v));
}

// Takes 1 and 1.0 alike, but refuses the string "1" and the boolean true, which would otherwise
// convert to the same number.
bool isIntegerOne (const juce::var& v)
{
    return (v.isInt() || v.isInt64() || v.isDouble()) && static_cast<double> (v) == 1.0;
}

// Succeeds only when the slot ends up with at least one x and one z. Missing roles are not an
// error here, because "others" has none; Plot::parse checks them for the ordinary slots.
bool readSlot (const juce::var& json, PlotSlot& slot)
{
    auto* object = json.getDynamicObject();
    if (object == nullptr || json.isArray())
        return false;

    if (const auto& roles = object->getProperty ("roles"); roles.isArray())
        for (const auto& role : *roles.getArray())
            slot.roles.add (role.toString());

    if (const auto& xs = object->getProperty ("x"); xs.isArray())
        for (const auto& x : *xs.getArray())
            slot.x.push_back (clampf (numberOf (x), -1.0f, 1.0f));

    // Depth may be a list or a single number: "z": 0.4 becomes a one-entry list, which placeGroup
    // then uses for every track of the slot.
    if (const auto& zs = object->getProperty ("z"); zs.isArray())
    {
        for (const auto& z : *zs.getArray())
            slot.z.push_back (clampf (numberOf (z), 0.0f, 1.0f));
    }
    else if (! zs.isVoid()) // missing and JSON null both read as void
    {
        slot.z.push_back (clampf (numberOf (zs), 0.0f, 1.0f));
    }

    // Without a width the slot keeps -1, which placeGroup reads as "keep the track's own". A
    // negative width in the file clamps to 0, so it can't be mistaken for that mark.
    if (object->hasProperty ("width"))
        slot.width = clampf (numberOf (object->getProperty ("width")), 0.0f, 100.0f);

    const bool hasEr = object->hasProperty ("erTrim");
    const bool hasTail = object->hasProperty ("tailTrim");
    // Either trim alone switches both on, and the one left out is then set to 0 dB.
    if (hasEr || hasTail)
    {
        slot.hasTrims = true;
        slot.erTrim = hasEr ? clampf (numberOf (object->getProperty ("erTrim")), -30.0f, 6.0f) : 0.0f;
        slot.tailTrim = hasTail ? clampf (numberOf (object->getProperty ("tailTrim")), -30.0f, 6.0f) : 0.0f;
    }

    return ! slot.x.empty() && ! slot.z.empty();
}

// Louder tracks sort first, in 3 dB steps; anything at or below the floor (and anything that is
// not a finite level) lands in the lowest bucket.
int loudnessBucket (float level) noexcept
{
    constexpr int kFloorBucket = -40;
    if (! std::isfinite (level) || level < -120.0f)
        return kFloorBucket;
    // Rounds down, so -7 and -8.9 dB share bucket -3 while -6 dB is in bucket -2. Levels above 24
    // dB all share bucket 8.
    return static_cast<int> (std::floor (std::min (24.0f, level) / 3.0f));
}

// Comparing whole buckets keeps the order transitive, as sorting requires; a test such as "within
// 3 dB of each other" would not be. Inside a bucket the name decides, so small level differences
// there don't reorder tracks.
bool louderFirst (const PlotSource& a, const PlotSource& b)
{
    const int ba = loudnessBucket (a.level), bb = loudnessBucket (b.level);
    if (ba != bb)
        return ba > bb;
    if (const int byName = a.name.compare (b.name); byName != 0)
        return byName < 0;

    // The id bytes settle equal names, so the result doesn't depend on the order in which the
    // tracks were passed in.
    std::uint8_t ia[16], ib[16];
    a.id.toBytes (ia);
    b.id.toBytes (ib);
    return std::memcmp (ia, ib, sizeof (ia)) < 0;
}

// Spacing of a centred run when every listed position is the same.
constexpr float kRunSpacing = 0.12f;
// Narrowest spacing of tracks spread across a slot's span before they go into rows.
constexpr float kRowSpacing = 0.16f;
// Depth step between rows of one slot.
constexpr float kRowDepthStep = 0.14f;

// Appends one placement per track, in the group's order. Up to as many tracks as listed positions
// take those positions directly; a larger group is spread between the outermost positions, in
// several rows if one would be too tight, or runs outward from a single point.
void placeGroup (const PlotSlot& slot, const std::vector<const PlotSource*>& group, std::vector<PlotPlacement>& out)
{
    const int n = static_cast<int> (group.size());
    const int m = static_cast<int> (slot.x.size());
    if (n == 0 || m == 0 || slot.z.empty())
        return;

    // The x list may be in any order, for example centre first, so its ends have to be searched
    // for.
    const auto [loIt, hiIt] = std::minmax_element (slot.x.begin(), slot.x.end());
    const float lo = *loIt, hi = *hiIt;
    const float range = hi - lo;
    const bool spread = range > 0.001f;

    int rows = 1;
    if (spread && n > m)
    {
        // A range of 0.8 holds 0.8 / 0.16 + 1 = 6 tracks per row; the small addition keeps float
        // rounding from turning that 5 into 4. Eight tracks then need two rows.
        const int perRowCapacity = static_cast<int> (std::floor (range / kRowSpacing + 0.0001f)) + 1;
        if (perRowCapacity < n)
            rows = (n + perRowCapacity - 1) / perRowCapacity;
    }
    // Rounds up to even out the rows: eight tracks in two rows stand 4 and 4, not 6 and 2.
    const int perRow = (n + rows - 1) / rows;

    for (int j = 0; j < n; ++j)
    {
        const int row = j / perRow;
        const int col = j % perRow;
        const int inRow = std::min (n - row * perRow, perRow);
        const bool oddRow = (row % 2) == 1;

        float x;
        // Tracks arrive loudest first, so the loudest gets the first listed position.
        if (n <= m)
        {
            x = slot.x[static_cast<std::size_t> (j)];
        }
        else
        {
            if (spread)
            {
                float frac;
                // Odd rows stand at half steps, so that they show between the tracks of even rows:
                // four tracks fall at 1/8, 3/8, 5/8 and 7/8 of the range, against 0, 1/3, 2/3 and
                // 1. A lone track in an even row takes the middle, which also avoids dividing by
                // zero.
                if (oddRow)
                    frac = (static_cast<float> (col) + 0.5f) / static_cast<float> (inRow);
                else
                    frac = inRow < 2 ? 0.5f : static_cast<float> (col) / static_cast<float> (inRow - 1);
                x = lo + frac * range;
            }
            else
            {
                // Three tracks on x = 0 stand at -0.12, 0 and 0.12.
                x = lo + (static_cast<float> (j) - static_cast<float> (n - 1) / 2.0f) * kRunSpacing;
            }
            // A run near the edge can pass it: the third track around 0.95 would stand at 1.07.
            x = std::clamp (x, -1.0f, 1.0f);
        }

        float z = slot.z[std::min (static_cast<std::size_t> (j), slot.z.size() - 1)];
        if (rows >= 2)
        {
            // Rows alternate behind and in front of the slot's depth: 0, +1, -1, +2, -2 steps.
            const int k = (row + 1) / 2;
            // With a slot depth of 0.5, rows 0 to 3 stand at 0.5, 0.64, 0.36 and 0.78.
            z += static_cast<float> (oddRow ? k : -k) * kRowDepthStep;
            z = std::clamp (z, 0.02f, 0.98f);
        }

        const auto& source = *group[static_cast<std::size_t> (j)];
        PlotPlacement p;
        p.id = source.id;
        p.x = x;
        p.z = z;
        p.width = slot.width >= 0.0f ? slot.width : source.width;
        p.hasTrims = slot.hasTrims;
        p.erTrim = slot.erTrim;
        p.tailTrim = slot.tailTrim;
        out.push_back (p);
    }
}

// guessRole stops at the first null, so keywords must fill the array from the front. They must be
// lower case, because the name is lowered before matching, and may contain only letters, digits,
// hyphens and single spaces.
struct RoleRule
{
    const char* role;
    std::array<const char*, 14> keywords; // unused entries are null
};

// Tested in order; the longest matching keyword wins and ties go to the earlier entry.
constexpr RoleRule kRules[] = {
    { "808", { "808", "808s" } },
    { "bgv", { "bgv", "bgvs", "bv", "bvs", "backing", "backings", "harmony", "harmonies", "harm", "choir", "adlib",
               "adlibs", "ad-lib", "ad-libs" } },
    { "vocal", { "vocal", "vocals", "vox", "vx", "lead vocal", "lead vox", "voc", "singer", "verse vox", "hook vox" } },
    { "kick", { "kick", "kik", "bd", "bassdrum", "bass drum" } },
    { "snare", { "snare", "snr", "sn", "rim", "rimshot" } },
    { "hats", { "hat", "hats", "hh", "hihat", "hi-hat", "hihats", "hi-hats" } },
    { "overheads", { "oh", "ohs", "overhead", "overheads", "room", "rooms", "amb", "ambience", "drum room" } },
    { "toms", { "tom", "toms", "floor tom", "rack tom" } },
    { "bass", { "bass", "bassline", "sub", "db", "upright" } },
    { "keys", { "keys", "key", "piano", "pno", "rhodes", "wurli", "organ", "ep", "epiano", "clav" } },
    { "pad", { "pad", "pads", "atmos", "texture", "drone" } },
    { "lead", { "lead", "synth lead", "pluck", "arp", "synth" } },
    { "guitar", { "gtr", "gtrs", "guitar", "guitars", "acoustic", "ac gtr", "elec", "strat", "tele" } },
    { "strings", { "strings", "string", "violin", "violins", "viola", "cello", "celli", "vln", "vc" } },
    { "brass", { "brass", "trumpet", "tpt", "horn", "horns", "sax", "trombone", "tbn" } },
    { "perc", { "perc", "percussion", "shaker", "tamb", "tambourine", "conga", "congas", "bongo", "clap", "claps",
                "cowbell" } },
    { "fx", { "fx", "sfx", "riser", "sweep", "impact", "whoosh", "noise" } },
};
} // namespace

// Resets `plot` first, so nothing of its earlier content survives, then stops at the first broken
// rule. `error` is left alone on success.
bool Plot::parse (const juce::var& json, Plot& plot, juce::String& error)
{
    plot = Plot {};

    auto* object = json.getDynamicObject();
    if (object == nullptr || json.isArray() || ! isIntegerOne (object->getProperty ("format")))
    {
        error = "not a format-1 plot";
        return false;
    }

    plot.id = object->getProperty ("id").toString();
    plot.name = object->getProperty ("name").toString();
    plot.description = object->getProperty ("description").toString();
    if (plot.id.isEmpty() || plot.name.isEmpty())
    {
        error = "a plot needs an id and a name";
        return false;
    }

    // A plot without a "slots" list is accepted; all its tracks then go to "others".
    if (const auto& slots = object->getProperty ("slots"); slots.isArray())
    {
        for (const auto& entry : *slots.getArray())
        {
            PlotSlot slot;
            if (! readSlot (entry, slot) || slot.roles.isEmpty())
            {
                error = "a slot needs roles, x and z";
                return false;
            }
            for (const auto& role : slot.roles)
            {
                // A misspelt role would match no track in assign and quietly send its tracks to
                // "others", so the whole plot is refused.
                if (state::roleIndex (role) < 0)
                {
                    error = "unknown role \"" + role + "\"";
                    return false;
                }
            }
            plot.slots.push_back (std::move (slot));
        }
    }

    if (! readSlot (object->getProperty ("others"), plot.others))
    {
        error = "a plot needs an \"others\" slot";
        return false;
    }
    return true;
}

std::vector<Plot> factoryPlots (juce::StringArray* problems)
{
    // Each name is paired with its resource index, because sorting by name would otherwise lose
    // the way back to the data.
    std::vector<std::pair<juce::String, int>> files;
    for (int i = 0; i < LumerandContent::namedResourceListSize; ++i)
    {
        const auto fileName = juce::String::fromUTF8 (LumerandContent::originalFilenames[i]);
        if (fileName.endsWithIgnoreCase (".json"))
            files.emplace_back (fileName, i);
    }
    // Code-point order of the names (UTF-8 byte order is the same), then the resource index.
    std::sort (files.begin(), files.end(), [] (const auto& a, const auto& b) {
        const int c = std::strcmp (a.first.toRawUTF8(), b.first.toRawUTF8());
        return c != 0 ? c < 0 : a.second < b.second;
    });

    std::vector<Plot> plots;
    for (const auto& [fileName, index] : files)
    {
        int size = 0;
        const char* data = LumerandContent::getNamedResource (LumerandContent::namedResourceList[index], size);
        if (data == nullptr || size <= 0)
        {
            if (problems != nullptr)
                problems->add (fileName + ": no data");
            continue;
        }

        Plot plot;
        juce::String error;
        // Text that isn't valid JSON parses to a void value, so it is reported as "not a format-1
        // plot". A refused file doesn't stop the others from loading.
        if (Plot::parse (juce::JSON::parse (juce::String::fromUTF8 (data, size)), plot, error))
            plots.push_back (std::move (plot));
        else if (problems != nullptr)
            problems->add (fileName + ": " + error);
    }
    return plots;
}

// `sources` is a copy that can be sorted freely. The groups point into it, so it must not be
// reordered or resized once they are being filled.
std::vector<PlotPlacement> assign (const Plot& plot, std::vector<PlotSource> sources)
{
    // Sorting before grouping leaves every group loudest first, as placeGroup expects.
    std::stable_sort (sources.begin(), sources.end(), louderFirst);

    // One group per slot, then one for "others"; a source joins the first slot listing its role.
    std::vector<std::vector<const PlotSource*>> groups (plot.slots.size() + 1);
    for (const auto& source : sources)
    {
        // Starts at the index of "others", which stands if no slot lists the role.
        std::size_t g = plot.slots.size();
        for (std::size_t s = 0; s < plot.slots.size(); ++s)
        {
            if (plot.slots[s].roles.contains (source.role, false))
            {
                g = s;
                break;
            }
        }
        groups[g].push_back (&source);
    }

    std::vector<PlotPlacement> placements;
    placements.reserve (sources.size());
    for (std::size_t g = 0; g < groups.size(); ++g)
        placeGroup (g < plot.slots.size() ? plot.slots[g] : plot.others, groups[g], placements);
    return placements;
}

// Matches " keyword " inside the name padded with spaces, so "sub" is not found in "subtle". For
// "Lead Vox 2", "vox" scores 13, "lead" 14 and "lead vox" 18, which makes it a vocal.
RoleGuess guessRole (const juce::String& name)
{
    juce::String probe (" ");
    const auto lower = name.toLowerCase();
    for (auto p = lower.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        // Separators become spaces, so "Kick_In" contains the word "kick". Hyphens stay because
        // keywords such as "hi-hat" need them; "kick-in" therefore counts as one word and doesn't
        // match.
        probe += (c == '-' || std::iswalnum (static_cast<wint_t> (c))) ? c : static_cast<juce::juce_wchar> (' ');
    }
    probe += " ";
    const auto words = probe.replace ("  ", " ").toStdString();

    RoleGuess best { "other", 0 };
    std::string needle;
    for (const auto& rule : kRules)
    {
        for (const char* keyword : rule.keywords)
        {
            if (keyword == nullptr)
                break;
            needle.assign (" ").append (keyword).append (" ");
            if (words.find (needle) == std::string::npos)
                continue;
            // The added 10 puts any match at 12 or more, well clear of the 0 that means no match.
            const int score = static_cast<int> (std::strlen (keyword)) + 10;
            if (score > best.score)
                best = { rule.role, score };
        }
    }
    return best;
}

juce::Colour roleHue (const juce::String& roleKey)
{
    const int index = state::roleIndex (roleKey);
    return juce::Colour (kRoleHues[index >= 0 ? static_cast<std::size_t> (index) : kRoleHues.size() - 1]);
}

juce::Colour spareHue (int k) noexcept
{
    int m = k % static_cast<int> (kSpareHueOrder.size());
    // The remainder keeps the sign of k in C++: -1 gives -1, which becomes 16, the last spare
    // colour.
    if (m < 0)
        m += static_cast<int> (kSpareHueOrder.size());
    return juce::Colour (kRoleHues[static_cast<std::size_t> (kSpareHueOrder[static_cast<std::size_t> (m)])]);
}
} // namespace lumerand::stage
