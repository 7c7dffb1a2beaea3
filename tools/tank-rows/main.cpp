// lumerand-tank-rows: the rows a room needs in the frozen tank table (tanklayouts::kPairs), made by
// the layout rule at 48 kHz, and what each room costs every engine: the two tanks of every engine
// are sized for the largest layout of all rooms, and every track reports a tail from the longest
// reverberation time of all rooms.

#include "dsp/RoomModels.h"
#include "dsp/TankLayout.h"
#include "dsp/TankTuning.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

namespace
{
using namespace lumerand::dsp;

// The frozen lengths are sample counts at this rate, so every layout compared with them or printed
// for them has to be made at it.
constexpr double kTableRate = 48000.0;
/** The processor reports this many times the longest reverberation time as its tail. */
constexpr double kProcessorTailMargin = 1.25;

// One length below 2 in either variant makes the whole room count as missing, so rows left at zero
// are not frozen.
bool rowsFrozen (int room)
{
    for (const auto& row : tanklayouts::kPairs[room])
        for (int32_t length : row)
            if (length < 2)
                return false;
    return true;
}

/** A room's variant as the tanks hold it: its frozen rows, or the rule's while it has none. */
TankLayout heldLayout (int room, int variant)
{
    // The rule's layout is needed even for a frozen room: the table replaces the main and line
    // allpass lengths, and the rest, such as the diffuser chain, stays the rule's.
    TankLayout layout = tanks::layoutFor (room, kTableRate, variant);
    if (rowsFrozen (room))
        for (int i = 0; i < TankLayout::kLines; ++i)
        {
            layout.mainLength[i] = tanklayouts::kPairs[room][variant][i];
            layout.lineAllpassLength[i] = tanklayouts::kPairs[room][variant][TankLayout::kLines + i];
        }
    return layout;
}

/** The samples each tank of an engine holds at 48 kHz when it serves the first `rooms` rooms: the
    longest main lines, line allpasses and diffuser stage of them all, as the engine sizes them. */
int tankSamples (int roomCount)
{
    // The three maxima are taken separately and may come from different rooms. Layouts of 100 + 20
    // + 10 and 90 + 30 + 5 need 100 + 30 + 10 = 140, more than either one alone.
    int mainTotal = 0, lineTotal = 0, chain = 0;
    for (int r = 0; r < roomCount; ++r)
        for (int v = 0; v < 2; ++v)
        {
            const TankLayout l = heldLayout (r, v);
            mainTotal = std::max (mainTotal, l.mainTotal());
            lineTotal = std::max (lineTotal, l.lineTotal());
            chain = std::max (chain, l.longestChainStage());
        }
    return mainTotal + lineTotal + chain;
}

// Builds the room at the upper limits of size and brightness, the setting named in the heading of
// the cost table.
double longestRt (int room)
{
    rooms::Model m;
    rooms::build (m, room, rooms::kMaxSize, rooms::kMaxBright);
    return rooms::longestRt60 (m);
}

// `end` takes the place of the comma after the last length, so the caller decides how the row
// closes.
void printLengths (const int32_t* lengths, const char* indent, const char* end)
{
    std::printf ("%s", indent);
    for (int i = 0; i < TankLayout::kLines; ++i)
        std::printf ("%d%s", lengths[i], i + 1 < TankLayout::kLines ? ", " : end);
}

bool isPrime (int32_t n)
{
    if (n < 2)
        return false;
    // A composite number has a divisor no larger than its square root: 49 is caught at 7, and 53
    // passes once 8 * 8 exceeds it.
    for (int32_t d = 2; d * d <= n; ++d)
        if (n % d == 0)
            return false;
    return true;
}

bool distinct (const int32_t* lengths)
{
    // A set keeps one copy of equal values, so any repeat makes it smaller than the number of
    // lines.
    const std::set<int32_t> seen (lengths, lengths + TankLayout::kLines);
    return (int) seen.size() == TankLayout::kLines;
}

/** The first of kRules that a variant's rows break, or null. */
const char* brokenRule (const TankLayout& l, int variant)
{
    constexpr double kMinSpan = 2.75, kMaxSpan = 3.25;
    constexpr int kAllpassStride = 7;
    const int n = TankLayout::kLines;
    for (int i = 0; i < n; ++i)
        if (! isPrime (l.mainLength[i]) || ! isPrime (l.lineAllpassLength[i]))
            return "every length prime";
    // Each list is checked by itself; a main length may equal an allpass length.
    if (! distinct (l.mainLength) || ! distinct (l.lineAllpassLength))
        return "the 16 main and the 16 line allpass lengths each distinct";
    for (int i = 1; i < n; ++i)
        if (l.mainLength[i] <= l.mainLength[i - 1])
            return "main lengths rising";
    // The prime check above has already ruled out 0 as the divisor. Lengths 1009 and 3001 give
    // about 2.97, which passes; both limits themselves are excluded.
    const double span = (double) l.mainLength[n - 1] / l.mainLength[0];
    if (! (span > kMinSpan && span < kMaxSpan))
        return "the last main length 2.75 to 3.25 times the first";
    // Rank k sits in slot 7k mod 16, so the slots run 0, 7, 14, 5. As 7 and 16 share no factor,
    // the walk meets every slot once. Variant 1 has no such order to keep.
    if (variant == 0)
        for (int rank = 1; rank < n; ++rank)
            if (l.lineAllpassLength[(kAllpassStride * (rank - 1)) % n] >= l.lineAllpassLength[(kAllpassStride * rank) % n])
                return "variant 0's allpass lengths rising in the slot order 0, 7, 14, 5, ...";
    return nullptr;
}

/** Prints a room's rows, or says why there are none to paste; false when it has none. */
bool printRows (int room)
{
    if (const char* fault = rooms::recordFault (rooms::kSpecs[room]))
    {
        std::fprintf (stderr,
                      "room %d (%s) has no rows: its record in rooms::kSpecs (dsp/RoomModels.cpp) breaks a rule: %s.\n"
                      "Add the record first (docs/engine.md, \"Adding a room\", step 2).\n",
                      room, rooms::kNames[room], fault);
        return false;
    }
    // Both variants are made and checked before the first line is printed, so a failing room never
    // leaves half a block on the output.
    TankLayout layouts[2];
    for (int v = 0; v < 2; ++v)
    {
        layouts[v] = tanks::layoutFor (room, kTableRate, v);
        if (const char* rule = brokenRule (layouts[v], v))
        {
            std::fprintf (stderr, "room %d (%s), variant %d: the layout rule's rows break the rule \"%s\"; not printed.\n",
                          room, rooms::kNames[room], v, rule);
            return false;
        }
    }
    std::printf ("    // %d %s: both variants, made by the layout rule at 48 kHz\n    {\n", room, rooms::kNames[room]);
    for (int v = 0; v < 2; ++v)
    {
        printLengths (layouts[v].mainLength, "        { ", ",\n");
        printLengths (layouts[v].lineAllpassLength, "          ", v == 0 ? " },\n" : " }\n");
    }
    std::printf ("    },\n");
    return true;
}

void printCosts()
{
    std::printf ("\nroom                    rows     samples per tank   longest rt60 at size 1.4, brightness 1\n");
    double longest = 0.0, longestBefore = 0.0;
    for (int r = 0; r < rooms::kCount; ++r)
    {
        const TankLayout a = heldLayout (r, 0), b = heldLayout (r, 1);
        // Here the parts are summed within a variant before the larger is taken, so this column
        // can stay below the shared tank size that tankSamples gives.
        const int own = std::max (a.mainTotal() + a.lineTotal() + a.longestChainStage(),
                                  b.mainTotal() + b.lineTotal() + b.longestChainStage());
        // A faulty record is reported ahead of the state of the rows, even when the rows are
        // frozen.
        const char* rows = rooms::recordFault (rooms::kSpecs[r]) != nullptr ? "NO RECORD" : (rowsFrozen (r) ? "frozen" : "MISSING");
        std::printf ("%-3d %-19s %-9s %8d          %6.2f s\n", r, rooms::kNames[r], rows, own, longestRt (r));
        // Leaves out the last room, to show what the tail would be without it.
        longestBefore = r + 1 < rooms::kCount ? std::max (longestBefore, longestRt (r)) : longestBefore;
        longest = std::max (longest, longestRt (r));
    }
    const int all = tankSamples (rooms::kCount), before = tankSamples (rooms::kCount - 1);
    const int last = rooms::kCount - 1;
    // The percentage is the growth the last room causes: 12000 samples against 10000 print as +20
    // %. The divisor is held at 1 or more because `before` is 0 when there is only one room.
    std::printf ("\nEvery engine (one per track) holds two tanks of %d samples each at 48 kHz (they scale with the\n"
                 "rate); without the last room, %d (%s), they would hold %d: it costs every track %+.0f %%.\n",
                 all, last, rooms::kNames[last], before, 100.0 * (all - before) / std::max (1, before));
    std::printf ("Every track reports a tail of %.2f s (%.2f x the longest rt60); without room %d, %.2f s.\n",
                 kProcessorTailMargin * longest, kProcessorTailMargin, last, kProcessorTailMargin * longestBefore);
}

// brokenRule words the same rules as short phrases with its own limits, so a change to either must
// be made in both.
const char* kRules =
    "Rules a row pair meets (tests/dsp/TankTest.cpp checks them): every length prime; the 16 main\n"
    "and the 16 line allpass lengths each distinct; main lengths rising, the last 2.75 to 3.25 times\n"
    "the first; variant 0's allpass lengths rising in the slot order 0, 7, 14, 5, 12, ... (slot 7k\n"
    "mod 16 has rank k). The tool prints no row that breaks one: it names the rule and exits with 1.\n";
} // namespace

int main (int argc, char** argv)
{
    // Asking for help exits with 0; too many arguments print the same text but exit with 1.
    if (argc > 2 || (argc == 2 && (std::string (argv[1]) == "-h" || std::string (argv[1]) == "--help")))
    {
        std::printf ("Usage: lumerand-tank-rows [ROOM]\n"
                     "Prints the tank rows of ROOM (default: every room whose rows are missing) for\n"
                     "tanklayouts::kPairs in dsp/TankLayout.h, then what every room costs each track.\n");
        return argc == 2 ? 0 : 1;
    }
    bool ok = true;
    if (argc == 2)
    {
        char* end = nullptr;
        const long room = std::strtol (argv[1], &end, 10);
        // Rejects text without a number and text with a tail such as "3x". strtol saturates on
        // huge numbers, which then fail the range test.
        if (end == argv[1] || *end != '\0' || room < 0 || room >= rooms::kCount)
        {
            std::fprintf (stderr, "no room %s: the rooms are 0 (%s) to %d (%s)\n", argv[1], rooms::kNames[0],
                          rooms::kCount - 1, rooms::kNames[rooms::kCount - 1]);
            return 1;
        }
        // A named room gets the rule's rows printed even when it has frozen ones, so the two can
        // be compared.
        ok = printRows ((int) room);
    }
    else
    {
        bool any = false;
        for (int r = 0; r < rooms::kCount; ++r)
            if (! rowsFrozen (r))
            {
                // printRows stands first so that it still runs after an earlier room has failed;
                // with `ok` in front, later rooms would be skipped.
                ok = printRows (r) && ok;
                any = true;
            }
        if (! any)
            std::printf ("Every room has its rows; name a room to print the rule's rows for it.\n");
    }
    // The rules and costs are printed even when a room failed; the failure shows in the exit code.
    std::printf ("\n%s", kRules);
    printCosts();
    return ok ? 0 : 1;
}
