/*
 * Turns a command line into the settings of one stage snapshot, or into a message about the
 * argument that was wrong. parseSnapshotArgs takes the arguments as pairs of option and value and
 * sends numbers through small readers that check form and range; the first failure ends the parse
 * without a result. Sources are either listed one by one or, if none is listed, laid out by
 * spreadSources after the last argument. Room and array limits come from the engine's tables,
 * which the usage text also follows.
 */
#include "tools/stage-snapshot/SnapshotArgs.h"

#include "dsp/RoomModels.h"
#include "stage/PlotLibrary.h"

#include <cmath>
#include <string>

namespace lumerand::tools
{
namespace
{
constexpr int kMaxSources = 256;
constexpr int kMaxSide = 16384;
/** Sources per row of a spread. */
constexpr int kSpreadRow = 4;
constexpr int kLastRoom = dsp::rooms::kCount - 1;
constexpr int kLastArray = dsp::arrays::kCount - 1;

/** "0 ORTF, 1 Spaced Pair, 2 XY": the arrays as the table names them. */
std::string arrayList()
{
    std::string list;
    for (int i = 0; i <= kLastArray; ++i)
        list += (i > 0 ? ", " : "") + std::to_string (i) + " " + dsp::arrays::kNames[i];
    return list;
}

bool readInt (const juce::String& text, int lo, int hi, int& out)
{
    const auto t = text.trim();
    // Text without digits would otherwise convert to 0 and could pass the range test.
    if (t.isEmpty() || ! t.containsOnly ("-0123456789"))
        return false;
    // Compared as 64 bits before narrowing: 4294967297 cast to int first could pass as 1.
    const auto v = t.getLargeIntValue();
    if (v < lo || v > hi)
        return false;
    out = (int) v;
    return true;
}

bool readFloat (const juce::String& text, float lo, float hi, float& out)
{
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("-+.0123456789eE"))
        return false;
    const auto v = t.getFloatValue();
    if (! std::isfinite (v) || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

/** "x,z[,RRGGBB[,width[,level]]]". */
bool readSource (const juce::String& text, SnapshotSource& s)
{
    // Optional fields can be left out only from the end: 0,0.5,,0.5 fails on its empty colour.
    // After a failure s may be partly filled and has to be discarded, as the parser does.
    const auto parts = juce::StringArray::fromTokens (text, ",", "");
    if (parts.size() < 2 || parts.size() > 5)
        return false;
    if (! readFloat (parts[0], -1.0f, 1.0f, s.x) || ! readFloat (parts[1], 0.0f, 1.0f, s.z))
        return false;
    if (parts.size() > 2)
    {
        const auto hex = parts[2].trim().trimCharactersAtStart ("#");
        if (hex.length() != 6 || ! hex.containsOnly ("0123456789abcdefABCDEF"))
            return false;
        // The top byte makes the colour opaque: FF8000 becomes 0xFFFF8000.
        s.colour = 0xFF000000u | (std::uint32_t) hex.getHexValue32();
    }
    return (parts.size() <= 3 || readFloat (parts[3], 0.0f, 1.0f, s.width))
           && (parts.size() <= 4 || readFloat (parts[4], 0.0f, 1.0f, s.level));
}

bool readSize (const juce::String& text, int& w, int& h)
{
    // A missing x gives -1 and a missing width gives 0; both are refused. 1440x844 splits at index
    // 4.
    const auto x = text.indexOfChar ('x');
    return x > 0 && readInt (text.substring (0, x), 1, kMaxSide, w) && readInt (text.substring (x + 1), 1, kMaxSide, h);
}
} // namespace

const char* snapshotUsage()
{
    // Static, so the text is built once and the returned pointer stays valid after the call.
    static const std::string usage = "usage: lumerand-stage-snapshot --out FILE.png [options]\n"
           "  --room N           room 0.." + std::to_string (kLastRoom) + " (default 0), found as the editor finds it\n"
           "  --assets FOLDER    read this room folder instead\n"
           "  --view stage|plan  the camera (default stage)\n"
           "  --size WxH         view size in logical pixels (default 1440x844)\n"
           "  --scale S          display scale (default 1)\n"
           "  --sources N        N sources spread over the stage (default 8)\n"
           "  --source x,z[,RRGGBB[,width[,level]]]\n"
           "                     one source at stage position x -1..1, depth z 0..1 (repeatable;\n"
           "                     replaces the spread)\n"
           "  --level L          light level 0..1 of spread sources (default 1)\n"
           "  --room-size PCT    room size 70..140 (default 100)\n"
           "  --seat PCT         listener seat 0..100 (default 30)\n"
           "  --array N          microphone array " + arrayList() + " (default 0)\n"
           "  --workers N        row-pool workers (default: by the hardware)\n";
    return usage.c_str();
}

std::optional<SnapshotArgs> parseSnapshotArgs (const juce::StringArray& args, juce::String& error)
{
    SnapshotArgs o;
    // Kept outside the result until the loop ends, so --sources and --level work in either order.
    // Neither has an effect once --source is given.
    int spread = 8;
    float level = 1.0f;
    bool listed = false;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        const bool hasValue = i + 1 < args.size();
        const auto value = hasValue ? args[i + 1] : juce::String();
        // Starts false when no value follows, and the branches that check a value keep it false,
        // so the test after the chain covers both a missing and a bad value.
        bool ok = hasValue;
        if (a == "--out")
            o.out = value;
        else if (a == "--assets")
            o.assetsFolder = value;
        else if (a == "--room")
            ok = ok && readInt (value, 0, kLastRoom, o.room);
        else if (a == "--view")
        {
            ok = ok && (value == "stage" || value == "plan");
            o.view = value == "plan" ? ui::StageViewKind::plan : ui::StageViewKind::stage;
        }
        else if (a == "--size")
            ok = ok && readSize (value, o.width, o.height);
        else if (a == "--scale")
            ok = ok && readFloat (value, 0.25f, 4.0f, o.scale);
        else if (a == "--sources")
            ok = ok && readInt (value, 0, kMaxSources, spread);
        else if (a == "--source")
        {
            SnapshotSource s;
            // Sets a default colour by place in the list first; readSource replaces it if the
            // value carries one.
            s.colour = stage::spareHue ((int) o.sources.size()).getARGB();
            ok = ok && readSource (value, s);
            o.sources.push_back (s);
            listed = true;
        }
        else if (a == "--level")
            ok = ok && readFloat (value, 0.0f, 1.0f, level);
        else if (a == "--room-size")
            ok = ok && readFloat (value, 70.0f, 140.0f, o.roomSize);
        else if (a == "--seat")
            ok = ok && readFloat (value, 0.0f, 100.0f, o.seat);
        else if (a == "--array")
            ok = ok && readInt (value, 0, kLastArray, o.array);
        else if (a == "--workers")
            ok = ok && readInt (value, 0, 64, o.workers);
        else
        {
            error = "unknown argument: " + a;
            return std::nullopt;
        }
        if (! ok)
        {
            error = hasValue ? "bad value for " + a + ": " + value : a + " needs a value";
            return std::nullopt;
        }
        ++i;
    }
    if (o.out.isEmpty())
    {
        error = "--out is required";
        return std::nullopt;
    }
    if (! listed)
        o.sources = spreadSources (spread, level);
    return o;
}

std::vector<SnapshotSource> spreadSources (int count, float level)
{
    std::vector<SnapshotSource> out;
    // Rounds up: 8 sources give 2 rows, 9 give 3, and 0 give none.
    const int rowsOf = (count + kSpreadRow - 1) / kSpreadRow;
    for (int i = 0; i < count; ++i)
    {
        const int row = i / kSpreadRow, inRow = std::min (kSpreadRow, count - row * kSpreadRow);
        SnapshotSource s;
        // A full row lands at -0.75, -0.25, 0.25 and 0.75. A shorter last row spans the same
        // width, so two sources take its ends. A lone source takes the centre, which also avoids
        // dividing by zero.
        s.x = inRow > 1 ? -0.75f + 1.5f * (float) (i % kSpreadRow) / (float) (inRow - 1) : 0.0f;
        // Rows alternate their offset, so nearer sources do not stand right in front of farther ones.
        s.x += (row % 2 == 1 ? 0.12f : 0.0f);
        // Three rows get depths 0.15, 0.5 and 0.85; a single row sits at 0.5, again without a
        // division by zero.
        s.z = rowsOf > 1 ? 0.15f + 0.7f * (float) row / (float) (rowsOf - 1) : 0.5f;
        s.colour = stage::spareHue (i).getARGB();
        // Every third source is wide. With four to a row the wide ones change column: sources 2,
        // 5, 8 and 11 fall in columns 2, 1, 0 and 3.
        s.width = i % 3 == 2 ? 0.8f : 0.0f;
        s.level = level;
        out.push_back (s);
    }
    return out;
}
} // namespace lumerand::tools
