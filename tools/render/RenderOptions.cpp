#include "tools/render/RenderOptions.h"

#include "dsp/RoomModels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace lumerand::tools
{
namespace
{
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
    constexpr std::size_t kTextColumn = 21, kDefaultColumn = 73, kWidth = 84;
    std::string entry, line = "  --room R";
    for (int r = 0; r < dsp::rooms::kCount; ++r)
    {
        const std::string item = std::to_string (r) + " " + dsp::rooms::kNames[r] + (r + 1 < dsp::rooms::kCount ? "," : "");
        if (line.size() > kTextColumn && line.size() + 1 + item.size() > kWidth)
        {
            entry += line + "\n";
            line.clear();
        }
        line.resize (std::max (line.size() + (line.size() > kTextColumn ? 1 : 0), kTextColumn), ' ');
        line += item;
    }
    line.resize (std::max (line.size() + 1, kDefaultColumn), ' ');
    entry += line + "default 0\n";
    const std::string mark = "@ROOMS@\n";
    return help.replace (help.find (mark), mark.size(), entry);
}

// Integer fields take the value rounded; the engine validates the range itself.
int32_t toInt (double v) { return (int32_t) std::lround (std::clamp (v, -1e9, 1e9)); }
} // namespace

const std::vector<std::string>& RenderOptions::fieldNames()
{
    static const std::vector<std::string> names = { "x", "z", "width", "aim", "levelLock", "air", "erTrim",
                                                    "tailTrim", "output", "eco", "monitor", "room", "size",
                                                    "bright", "amount", "seat", "array", "preDelayMs", "bypass" };
    return names;
}

bool RenderOptions::setField (dsp::EngineParams& p, const std::string& f, double v)
{
    const float x = (float) v;
    if (f == "x") p.x = x;
    else if (f == "z") p.z = x;
    else if (f == "width") p.width = x;
    else if (f == "aim") p.aim = x;
    else if (f == "levelLock") p.levelLock = v != 0.0;
    else if (f == "air") p.air = x;
    else if (f == "erTrim") p.erTrim = x;
    else if (f == "tailTrim") p.tailTrim = x;
    else if (f == "output") p.output = x;
    else if (f == "eco") p.eco = toInt (v);
    else if (f == "monitor") p.monitor = toInt (v);
    else if (f == "room") p.room = toInt (v);
    else if (f == "size") p.size = x;
    else if (f == "bright") p.bright = x;
    else if (f == "amount") p.amount = x;
    else if (f == "seat") p.seat = x;
    else if (f == "array") p.array = toInt (v);
    else if (f == "preDelayMs") p.preDelayMs = x;
    else if (f == "bypass") p.bypass = v != 0.0;
    else
        return false;
    return true;
}

bool RenderOptions::parse (const std::vector<std::string>& args, std::string& error, bool& helpWanted)
{
    helpWanted = false;
    const auto& fields = fieldNames();
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        const auto value = [&] (std::string& out) {
            if (i + 1 >= args.size())
            {
                error = a + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        const auto number = [&] (double& out) {
            std::string text;
            if (! value (text))
                return false;
            if (! toNumber (text, out))
            {
                error = a + ": not a number: " + text;
                return false;
            }
            return true;
        };
        double v = 0.0;
        std::string text;

        if (a == "-h" || a == "--help")
        {
            helpWanted = true;
            return true;
        }
        if (a == "--in")
        {
            if (! value (inputPath))
                return false;
            source = Source::file;
        }
        else if (a == "--impulse")
            source = Source::impulse;
        else if (a == "--noise")
            source = Source::noise;
        else if (a == "--sine")
        {
            if (! number (sineHz))
                return false;
            source = Source::sine;
        }
        else if (a == "--out")
        {
            if (! value (outputPath))
                return false;
        }
        else if (a == "--cues")
        {
            if (! value (cuesPath))
                return false;
        }
        else if (a == "--rate")
        {
            if (! number (sampleRate))
                return false;
            if (sampleRate < 8000.0 || sampleRate > 384000.0)
                return error = "--rate must lie in 8000 … 384000", false;
        }
        else if (a == "--channels")
        {
            if (! number (v))
                return false;
            if (v != 1.0 && v != 2.0)
                return error = "--channels must be 1 or 2", false;
            channels = (int) v;
        }
        else if (a == "--seconds" || a == "--tail")
        {
            if (! number (v))
                return false;
            if (v < 0.0 || v > 3600.0)
                return error = a + " must lie in 0 … 3600", false;
            (a == "--seconds" ? seconds : tailSeconds) = v;
        }
        else if (a == "--amplitude")
        {
            if (! number (amplitude))
                return false;
        }
        else if (a == "--seed")
        {
            if (! number (v))
                return false;
            seed = (uint32_t) std::clamp (v, 0.0, 4294967295.0);
        }
        else if (a == "--block")
        {
            if (! number (v))
                return false;
            if (v < 1.0 || v > 1048576.0)
                return error = "--block must lie in 1 … 1048576", false;
            blockSize = (int) v;
        }
        else if (a == "--position")
        {
            if (! number (v))
                return false;
            position = (int64_t) std::clamp (v, -9e15, 9e15);
        }
        else if (a == "--quiet")
            quiet = true;
        else if (a == "--at")
        {
            // --at SECONDS field=value
            Change change;
            if (! number (change.atSeconds))
                return false;
            if (change.atSeconds < 0.0)
                return error = "--at needs a time of at least 0", false;
            if (! value (text))
                return false;
            const size_t eq = text.find ('=');
            if (eq == std::string::npos || ! toNumber (text.substr (eq + 1), change.value))
                return error = "--at expects field=value, got " + text, false;
            change.field = text.substr (0, eq);
            if (std::find (fields.begin(), fields.end(), change.field) == fields.end())
                return error = "unknown parameter field: " + change.field, false;
            changes.push_back (change);
        }
        else if (a.rfind ("--", 0) == 0 && std::find (fields.begin(), fields.end(), a.substr (2)) != fields.end())
        {
            if (! number (v))
                return false;
            setField (params, a.substr (2), v);
        }
        else
        {
            error = "unknown option: " + a + " (see --help)";
            return false;
        }
    }
    std::stable_sort (changes.begin(), changes.end(), [] (const Change& x, const Change& y) { return x.atSeconds < y.atSeconds; });
    return true;
}

const char* RenderOptions::helpText()
{
    static const std::string text = withRoomList (R"(lumerand-render: runs one room engine over a signal and writes what it hears.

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
  --x V              position X, -1 (left) .. 1 (right)                  default 0
  --z V              depth, 0 (front) .. 1 (back)                        default 0.1
  --width V          stereo width of a stereo source, 0 .. 1             default 1
  --aim V            aim away from the listener, 0 .. 1                  default 0
  --levelLock 0|1    keep the front-centre loudness when moving back     default 0
  --air V            air absorption scale, 0 .. 2                        default 1
  --erTrim DB        reflections trim, -30 (off) .. 6                    default 0
  --tailTrim DB      room send trim, -30 (off) .. 6                      default 0
  --output DB        output gain, -24 .. 12                              default 0
  --eco 0|1          1: no late tail                                     default 0
  --monitor M        0 normal, 1 mono, 2 room only, 3 direct only, 4 mute default 0
@ROOMS@
  --size V           room size factor, 0.7 .. 1.4                        default 1
  --bright V         brightness, -1 .. 1                                 default 0
  --amount V         room amount, 0 .. 1                                 default 0.2
  --seat V           listener seat, 0 (front) .. 1 (back)                default 0.3
  --array A          0, 1 or 2: the microphone array                     default 0
  --preDelayMs V     extra pre-delay of the room, ms (0 .. 30)           default 0
  --bypass 0|1       1: the dry input                                    default 0

Changes during the render (any number, any field above):
  --at SECONDS field=value   e.g. --at 0.5 room=3 --at 1.2 x=-0.8
                     blocks are cut at the change so it lands on its sample

Exit status: 0 on success, 1 on a bad command line, 2 when a file cannot be read or written.
)");
    return text.c_str();
}
} // namespace lumerand::tools
