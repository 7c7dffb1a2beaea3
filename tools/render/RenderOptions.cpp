/*
 * Turns the renderer's command line into a RenderOptions and builds the matching help text.
 * parse() walks the arguments with one ArgReader and offers each option to sourceOption(),
 * runOption() and engineOption() in turn until one takes it. A reader that needs values moves the
 * shared index past them and puts any problem in the caller's error string. The table
 * dsp::kEngineFields supplies the engine's part of the help and the list of field names, so those
 * two follow the table.
 */
#include "tools/render/RenderOptions.h"

#include "dsp/EngineFields.h"
#include "dsp/RoomModels.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumerand::tools
{
namespace
{
/** Columns of the help's option lists: where an option's text and its default start. */
constexpr std::size_t kTextColumn = 21, kDefaultColumn = 73;

// Accepts the text only if strtod() consumed it to the end and the result is finite: "1.5x", "nan"
// and "1e999" are refused. Empty text needs its own test, since strtod() would stop at the
// terminator and it would pass as 0. The output may be overwritten even on failure.
bool toNumber (const std::string& text, double& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtod (text.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite (out);
}

/** The help text with its "@ROOMS@" line replaced by the "--room" entry: the engine's rooms by
    index, wrapped in the column layout of the other fields. */
std::string withRoomList (std::string help)
{
    constexpr std::size_t kWidth = 84;
    std::string entry, line = "  --room R";
    for (int r = 0; r < dsp::rooms::kCount; ++r)
    {
        const std::string item = std::to_string (r) + " " + dsp::rooms::kNames[r] + (r + 1 < dsp::rooms::kCount ? "," : "");
        // The extra 1 is the space before the item. A line that holds no item yet is never
        // wrapped, so an item too long for the width still gets printed.
        if (line.size() > kTextColumn && line.size() + 1 + item.size() > kWidth)
        {
            entry += line + "\n";
            line.clear();
        }
        // Pads to the text column before a line's first item and adds a single space before later
        // ones. "  --room R" has 10 characters and grows to 21; a continuation line starts as 21
        // spaces.
        line.resize (std::max (line.size() + (line.size() > kTextColumn ? 1 : 0), kTextColumn), ' ');
        line += item;
    }
    line.resize (std::max (line.size() + 1, kDefaultColumn), ' ');
    entry += line + "default 0\n";
    const std::string mark = "@ROOMS@\n";
    // The mark must be present in the text: if find() came back with npos, replace() would throw.
    return help.replace (help.find (mark), mark.size(), entry);
}

/** The help's engine section: one line per field of the parameter block, in the column layout of
    the other options, with the block's own default; the room line is "@ROOMS@" (withRoomList),
    the array line names the arrays. */
std::string engineFieldLines()
{
    const dsp::EngineParams defaults;
    std::string lines;
    for (const auto& field : dsp::kEngineFields)
    {
        // Fields are recognised by their pointer to member, not by name. The room's line is left
        // to withRoomList(), which can wrap it over several lines.
        if (field.whole == &dsp::EngineParams::room)
        {
            lines += "@ROOMS@\n";
            continue;
        }
        std::string line = std::string ("  --") + field.name + " " + field.valueForm;
        // At least one space follows even when the option is wider than the column, so the texts
        // never run together.
        line.resize (std::max (line.size() + 1, kTextColumn), ' ');
        line += field.help;
        if (field.whole == &dsp::EngineParams::array)
            for (int a = 0; a < dsp::arrays::kCount; ++a)
                line += std::to_string (a) + " " + dsp::arrays::kNames[a] + (a + 1 < dsp::arrays::kCount ? ", " : "");
        line.resize (std::max (line.size() + 1, kDefaultColumn), ' ');
        char value[32];
        std::snprintf (value, sizeof (value), "%g", dsp::engineFieldValue (defaults, field));
        lines += line + "default " + value + "\n";
    }
    return lines;
}

std::string withFields (std::string help)
{
    // Unlike the room mark this one leaves out its newline. The inserted lines end with their own,
    // so the one left behind makes the blank line before the next section.
    const std::string mark = "@FIELDS@";
    return help.replace (help.find (mark), mark.size(), engineFieldLines());
}

/** Reads one option at a time; a reader that takes values moves past them. */
struct ArgReader
{
    // Both references belong to the caller of parse(), so a reader must not outlive that call. The
    // index is shared with parse()'s loop, which adds the final step past an option and its
    // values.
    const std::vector<std::string>& args;
    std::string& error;
    size_t i = 0;

    const std::string& option() const { return args[i]; }

    bool value (std::string& out)
    {
        if (i + 1 >= args.size())
        {
            error = option() + " needs a value";
            return false;
        }
        // The next argument is taken whatever it looks like, even if it starts with dashes, so
        // negative numbers work as values.
        out = args[++i];
        return true;
    }

    bool number (double& out)
    {
        // Bound before value() moves the index; calling option() afterwards would name the value
        // instead of the option in the message.
        const std::string& a = option();
        std::string text;
        if (! value (text))
            return false;
        if (! toNumber (text, out))
        {
            error = a + ": not a number: " + text;
            return false;
        }
        return true;
    }

    /** A number within lo … hi; outside it, `message` is the error. */
    bool numberIn (double& out, double lo, double hi, const std::string& message)
    {
        if (! number (out))
            return false;
        if (out < lo || out > hi)
            return error = message, false;
        return true;
    }
};

/** Whether an option was one of a reader's: not, taken, or taken and refused (error set). */
enum class Taken { no, yes, failed };

Taken taken (bool ok) { return ok ? Taken::yes : Taken::failed; }

/** What is rendered: the source and the shape of a generated signal. */
Taken sourceOption (RenderOptions& o, ArgReader& r)
{
    const std::string& a = r.option();
    double v = 0.0;
    if (a == "--in")
    {
        // Each source option overwrites this, so the last one on the command line decides:
        // --impulse --sine 440 renders the sine.
        o.source = RenderOptions::Source::file;
        return taken (r.value (o.inputPath));
    }
    if (a == "--impulse" || a == "--noise")
        return o.source = a == "--impulse" ? RenderOptions::Source::impulse : RenderOptions::Source::noise, Taken::yes;
    if (a == "--sine")
    {
        const bool ok = r.number (o.sineHz);
        o.source = RenderOptions::Source::sine;
        return taken (ok);
    }
    if (a == "--rate")
        return taken (r.numberIn (o.sampleRate, 8000.0, 384000.0, "--rate must lie in 8000 … 384000"));
    if (a == "--channels")
    {
        if (! r.number (v))
            return Taken::failed;
        // Compared exactly, so 1.5 is refused instead of being cut to 1.
        if (v != 1.0 && v != 2.0)
            return r.error = "--channels must be 1 or 2", Taken::failed;
        return o.channels = (int) v, Taken::yes;
    }
    if (a == "--amplitude")
        return taken (r.number (o.amplitude));
    if (a == "--seed")
    {
        const bool ok = r.number (v);
        // Clamped before the cast, because converting a double outside the target's range is
        // undefined. -5 becomes 0, 1e10 becomes 4294967295 and 2.7 is cut to 2.
        o.seed = (uint32_t) std::clamp (v, 0.0, 4294967295.0);
        return taken (ok);
    }
    return Taken::no;
}

/** How it is run and where the results go. */
Taken runOption (RenderOptions& o, ArgReader& r)
{
    const std::string& a = r.option();
    double v = 0.0;
    if (a == "--out" || a == "--cues")
        return taken (r.value (a == "--out" ? o.outputPath : o.cuesPath));
    if (a == "--seconds" || a == "--tail")
    {
        const std::string option = a;
        if (! r.numberIn (v, 0.0, 3600.0, option + " must lie in 0 … 3600"))
            return Taken::failed;
        // The conditional picks which member is assigned, so both options share one range check.
        return (option == "--seconds" ? o.seconds : o.tailSeconds) = v, Taken::yes;
    }
    if (a == "--block")
    {
        if (! r.numberIn (v, 1.0, 1048576.0, "--block must lie in 1 … 1048576"))
            return Taken::failed;
        return o.blockSize = (int) v, Taken::yes;
    }
    if (a == "--position")
    {
        const bool ok = r.number (v);
        // The limit lies just under 2^53, about 9.007e15, so whole numbers within it are held
        // exactly by the double they pass through.
        o.position = (int64_t) std::clamp (v, -9e15, 9e15);
        return taken (ok);
    }
    if (a == "--quiet")
        return o.quiet = true, Taken::yes;
    return Taken::no;
}

/** The engine's fields: "--<field> V" at the start, "--at SECONDS field=value" during the render. */
Taken engineOption (RenderOptions& o, ArgReader& r)
{
    const std::string& a = r.option();
    if (a == "--at")
    {
        RenderOptions::Change change;
        std::string text;
        // Takes two arguments, the time first: "--at 0.5 room=3" reads 0.5, then splits "room=3"
        // at the first equals sign into the field and 3. "room=" is refused because an empty value
        // is no number.
        if (! r.number (change.atSeconds))
            return Taken::failed;
        if (change.atSeconds < 0.0)
            return r.error = "--at needs a time of at least 0", Taken::failed;
        if (! r.value (text))
            return Taken::failed;
        const size_t eq = text.find ('=');
        if (eq == std::string::npos || ! toNumber (text.substr (eq + 1), change.value))
            return r.error = "--at expects field=value, got " + text, Taken::failed;
        change.field = text.substr (0, eq);
        // The name is looked up now so that a misspelt field stops the command line instead of
        // surfacing during the render. Only the name is stored, not the table entry.
        if (dsp::engineFieldOf (change.field) == nullptr)
            return r.error = "unknown parameter field: " + change.field, Taken::failed;
        o.changes.push_back (change);
        return Taken::yes;
    }
    // rfind() with position 0 tests only the start of the text, so this is a prefix check; the
    // lookup then gets the name without its dashes.
    const auto* field = a.rfind ("--", 0) == 0 ? dsp::engineFieldOf (std::string_view (a).substr (2)) : nullptr;
    if (field == nullptr)
        return Taken::no;
    double v = 0.0;
    if (! r.number (v))
        return Taken::failed;
    dsp::setEngineField (o.params, *field, v);
    return Taken::yes;
}
} // namespace

const std::vector<std::string>& RenderOptions::fieldNames()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The names keep the table's order.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const auto& field : dsp::kEngineFields)
            all.emplace_back (field.name);
        return all;
    }();
    return names;
}

bool RenderOptions::setField (dsp::EngineParams& p, const std::string& f, double v)
{
    const auto* field = dsp::engineFieldOf (f);
    // An unknown name leaves the parameter block untouched.
    if (field == nullptr)
        return false;
    dsp::setEngineField (p, *field, v);
    return true;
}

bool RenderOptions::parse (const std::vector<std::string>& args, std::string& error, bool& helpWanted)
{
    helpWanted = false;
    ArgReader reader { args, error };
    for (; reader.i < args.size(); ++reader.i)
    {
        const std::string& a = reader.option();
        if (a == "-h" || a == "--help")
        {
            helpWanted = true;
            // Returns at once with success: later arguments are not read and the changes are not
            // sorted, so the caller must look at helpWanted before using the options.
            return true;
        }
        // The order matters: the engine's fields are asked last, so a field named like a source or
        // run option could not be set by that option.
        Taken t = sourceOption (*this, reader);
        if (t == Taken::no)
            t = runOption (*this, reader);
        if (t == Taken::no)
            t = engineOption (*this, reader);
        // The reader has already set the error. Options taken before the failure stay in this
        // object.
        if (t == Taken::failed)
            return false;
        if (t == Taken::no)
        {
            error = "unknown option: " + a + " (see --help)";
            return false;
        }
    }
    // Stable, so changes at the same time keep their command-line order: room=2 at 1 s, x=1 at 0.5
    // s and room=3 at 1 s become x=1, room=2, room=3.
    std::stable_sort (changes.begin(), changes.end(), [] (const Change& x, const Change& y) { return x.atSeconds < y.atSeconds; });
    return true;
}

const char* RenderOptions::helpText()
{
    // withFields() must run first, since the lines it inserts contain the mark that withRoomList()
    // replaces. The string is static so that the returned pointer stays valid.
    static const std::string text = withRoomList (withFields (R"(lumerand-render: runs one room engine over a signal and writes what it hears.

Usage: lumerand-render [source] [--out FILE] [--cues FILE] [engine fields] [--at T field=value]...

Source (one of; default --impulse):
  --in FILE          a WAV file (PCM 8/16/24/32-bit or float 32/64-bit; mono renders a mono
                     source, two or more channels render the first two as a stereo source)
  --impulse          a unit impulse at the first sample
  --noise            uniform white noise (--seed N, default 1)
  --sine HZ          a sine of HZ hertz
Generated sources:
  --rate HZ          sample rate (default 48000; a WAV file brings its own)
  --channels 1|2     mono or stereo source (default 1; stereo carries the same signal twice)
  --seconds S        length (default 3)
  --amplitude A      peak level (default 1)
Any source:
  --tail S           silence appended so the room can ring out (default 0)
  --block N          samples per process call, as a host would cut them (default 256)
  --position N       absolute sample position of the first sample (default 0)

Output:
  --out FILE         the rendered stereo signal as a 32-bit float WAV file
  --cues FILE        the cue block of the last control tick as JSON ("-" for standard output),
                     with the room model's reverberation times and geometry and the array's mics
  --quiet            no summary on standard error

Engine parameter block (every field; values outside the ranges are clamped by the engine):
@FIELDS@
Changes during the render (any number, any field above):
  --at SECONDS field=value   e.g. --at 0.5 room=3 --at 1.2 x=-0.8
                     blocks are cut at the change so it lands on its sample

Exit status: 0 on success, 1 on a bad command line, 2 when a file cannot be read or written.
)"));
    return text.c_str();
}
} // namespace lumerand::tools
