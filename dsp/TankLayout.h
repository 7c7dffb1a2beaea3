#pragma once
// Delay layouts of the late tanks: the record a tank is loaded from, and the frozen table of line
// lengths per room that every engine scales to its own sample rate.

#include "dsp/RoomModels.h"

#include <cstdint>

namespace lumerand::dsp
{
/** Delay lengths (samples at the engine's rate) and allpass gains of one tank. */
struct TankLayout
{
    /** Delay lines in the feedback network. */
    static constexpr int kLines = 16;
    /** Allpass stages of the input diffuser. */
    static constexpr int kChainStages = 4;

    int32_t mainLength[kLines] {};
    int32_t lineAllpassLength[kLines] {};
    int32_t chainAllpassLength[kChainStages] {};
    float lineAllpassGain = 0.5f;
    /** Replaced by the layout function; the odd default shows a layout that was never filled. */
    float chainAllpassGain = 0.62f;

    /** The samples a tank holds for this layout: main lines, line allpasses, and the longest
        diffuser stage (what Tank::prepare is sized with). */
    int mainTotal() const noexcept { return sum (mainLength, kLines); }
    int lineTotal() const noexcept { return sum (lineAllpassLength, kLines); }
    int longestChainStage() const noexcept
    {
        int32_t longest = 0;
        for (int32_t length : chainAllpassLength)
            longest = length > longest ? length : longest;
        return longest;
    }

private:
    static int sum (const int32_t* lengths, int count) noexcept
    {
        int total = 0;
        for (int i = 0; i < count; ++i)
            total += lengths[i];
        return total;
    }
};

namespace tanklayouts
{
/** Slots per row: 16 main line lengths, then 16 line allpass lengths. */
inline constexpr int kSlots = 2 * TankLayout::kLines;

/** Line lengths in samples at 48 kHz, by room, variant and slot (a room's rows are appended with
    it; `lumerand-tank-rows` prints rows that keep the rules below). Every entry is prime and
    distinct within its set of 16. The main lengths span roughly 2.8 to 3.2 times their shortest
    value (a few neighbours of room 2, variant 1 are deliberately swapped); the line allpass lengths
    of variant 0 interleave so that neighbouring lines get very different diffusion. Frozen as
    literals so that every build and every process hears the same tails. */
inline constexpr int32_t kPairs[rooms::kCount][2][kSlots] = {
    {
        { 631, 677, 727, 773, 829, 887, 953, 1021, 1097, 1171, 1259, 1361, 1447, 1549, 1657, 1777,
          47, 127, 193, 101, 173, 79, 151, 59, 131, 211, 109, 181, 89, 163, 67, 139 },
        { 653, 701, 751, 809, 863, 919, 991, 1061, 1129, 1217, 1301, 1399, 1493, 1613, 1709, 1907,
          61, 137, 199, 107, 191, 83, 157, 71, 149, 223, 103, 179, 97, 167, 73, 227 }
    },
    {
        { 691, 739, 787, 853, 907, 971, 1039, 1117, 1193, 1279, 1373, 1471, 1571, 1693, 1811, 1933,
          53, 127, 199, 103, 181, 83, 157, 61, 137, 211, 113, 193, 97, 173, 71, 149 },
        { 683, 743, 797, 863, 937, 1009, 1091, 1181, 1277, 1381, 1493, 1613, 1741, 1889, 2039, 2203,
          47, 139, 197, 109, 179, 89, 167, 67, 151, 223, 107, 227, 101, 163, 79, 229 }
    },
    {
        { 857, 919, 983, 1051, 1129, 1213, 1297, 1381, 1487, 1597, 1709, 1831, 1951, 2099, 2251, 2411,
          53, 139, 227, 113, 199, 89, 179, 67, 151, 239, 131, 211, 103, 191, 79, 167 },
        { 821, 953, 1019, 1091, 1171, 1249, 1447, 1429, 1543, 1783, 1747, 2063, 2003, 2179, 2309, 2503,
          59, 157, 233, 127, 197, 97, 181, 71, 149, 269, 137, 223, 107, 193, 83, 173 }
    },
    {
        { 1531, 1637, 1759, 1889, 2017, 2161, 2311, 2477, 2659, 2851, 3049, 3271, 3499, 3761, 4021, 4297,
          73, 191, 307, 157, 271, 127, 239, 89, 211, 317, 173, 283, 139, 257, 107, 223 },
        { 1583, 1699, 1823, 1951, 2089, 2239, 2399, 2579, 2753, 2953, 3163, 3389, 3623, 3889, 4159, 4457,
          83, 197, 311, 163, 277, 131, 251, 97, 199, 331, 181, 293, 149, 263, 113, 229 }
    },
    {
        { 929, 991, 1063, 1129, 1223, 1307, 1399, 1499, 1607, 1723, 1847, 1979, 2113, 2269, 2437, 2609,
          59, 149, 233, 127, 211, 97, 181, 71, 157, 251, 137, 223, 109, 197, 83, 173 },
        { 877, 947, 1013, 1093, 1181, 1259, 1361, 1471, 1579, 1697, 1823, 1973, 2111, 2273, 2447, 2633,
          67, 151, 241, 131, 227, 103, 191, 73, 167, 257, 139, 229, 113, 199, 89, 179 }
    },
    {
        { 2411, 2579, 2767, 2957, 3169, 3391, 3637, 3889, 4177, 4463, 4789, 5119, 5501, 5897, 6311, 6761,
          97, 239, 379, 197, 337, 157, 293, 113, 257, 401, 211, 359, 173, 317, 137, 277 },
        { 2477, 2663, 2857, 3037, 3271, 3511, 3761, 3917, 4327, 4621, 4957, 5309, 5689, 6091, 6529, 6997,
          107, 251, 389, 199, 349, 163, 307, 127, 269, 409, 229, 347, 181, 331, 149, 283 }
    }
};
} // namespace tanklayouts
} // namespace lumerand::dsp
