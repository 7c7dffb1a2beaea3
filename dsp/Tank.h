#pragma once
// One late-reverberation tank: a 16-line feedback delay network behind a four-stage allpass
// diffuser. The lines are mixed by a 16-point Hadamard matrix, each line carries an allpass and a
// pair of first-order shelves that set its loss per pass, so the tail decays with the room's
// reverberation times at 150 Hz, 1 kHz and 6 kHz. The per-line work runs in vector lanes, eight
// lines at a time (all 16 where the processor has 512-bit vectors), and blocks read and write the
// lines as runs of samples turned into rows of lines, which is what keeps 64 tracks of two tanks
// each on one core.

#include "dsp/TankLayout.h"

#include <cstdint>
#include <cstring>
#include <vector>

// The network's 256-bit vectors only live inside always-inlined code (see Tank::load).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace lumerand::dsp
{
class Tank
{
public:
    static constexpr int kLines = TankLayout::kLines;
    static constexpr int kChainStages = TankLayout::kChainStages;

    /** Sign with which the diffused input enters each line. */
    static constexpr float kInj0[kLines] = { 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1 };

    /** One allpass stage of the input diffuser, on a power-of-two ring. */
    struct ChainStage
    {
        std::vector<float> buffer;
        uint32_t size = 0;
        uint32_t mask = 0;
        int32_t writeIndex = 0;
        int32_t delay = 1;
        float gain = 0.5f;

        float process (float in) noexcept
        {
            const float r = buffer[(uint32_t) (writeIndex - delay + 1) & mask];
            const float v = gain * r + in;
            writeIndex = (int32_t) ((uint32_t) (writeIndex + 1) & mask);
            buffer[(uint32_t) writeIndex] = v;
            return r - gain * v;
        }
    };

    /** Sizes every buffer for layouts up to these totals (samples) and clears. The only call that
        allocates. */
    void prepare (double sampleRate, int mainTotal, int lineTotal, int maxChainAllpass);

    /** Loads a layout and clears the tank. Returns false, and leaves the tank silent and
        unchanged, when the layout does not fit the sizes given to prepare. */
    bool setLayout (const TankLayout& newLayout) noexcept;

    /** Fits every line's loss filters to reverberation times (s) at 150 Hz, 1 kHz and 6 kHz.
        Times below 30 ms (or not a number) count as 30 ms. The delay contents are kept, so the
        decay may change under a running tail. */
    void setDecay (const float rt[3]) noexcept;

    /** Silences the tank; lengths, gains and filter coefficients stay. */
    void clear() noexcept;

    /** One sample in, one sample out. */
    inline float process (float x) noexcept;

    /** Runs the tank over a block (in and out may be the same array). Gives exactly the samples
        of process, but reads and writes the lines in runs, which is several times cheaper. */
    void processBlock (const float* in, float* out, int n) noexcept;

    double sampleRate = 48000.0;
    TankLayout layout;

    std::vector<float> mainBuffer;
    /** Each line allpass keeps its ring twice, back to back (the sample at position q also sits at
        q + length), so that a run of up to its length always reads in one piece. */
    std::vector<float> lineAllpassBuffer;

    alignas (16) int32_t mainOffset[kLines] {};
    alignas (16) int32_t mainLength[kLines] {};
    alignas (16) int32_t mainPos[kLines] {};
    alignas (16) int32_t lineOffset[kLines] {};
    alignas (16) int32_t lineLength[kLines] {};
    alignas (16) int32_t linePos[kLines] {};

    alignas (64) float lineAllpassGains[kLines] {};

    // Low shelf per line (gain at DC, unity at the top) and its state.
    alignas (64) float lowB0[kLines] {};
    alignas (64) float lowB1[kLines] {};
    alignas (64) float lowA1[kLines] {};
    alignas (64) float lowX1[kLines] {};
    alignas (64) float lowY1[kLines] {};

    // High shelf per line (unity at DC, gain at the top) and its state.
    alignas (64) float highB0[kLines] {};
    alignas (64) float highB1[kLines] {};
    alignas (64) float highA1[kLines] {};
    alignas (64) float highX1[kLines] {};
    alignas (64) float highY1[kLines] {};

    /** Broadband loss of each line per pass. */
    alignas (64) float lineGain[kLines] {};

    ChainStage inputChain[kChainStages];

private:
    int mainCapacity = 0;
    int lineCapacity = 0;
    int chainCapacity = 0;

    // Eight lines per half: the network's per-line arithmetic maps onto 256-bit vectors where the
    // processor has them (and onto pairs of 128-bit vectors elsewhere, with the same results).
    typedef float F4 __attribute__ ((vector_size (16)));
    typedef float F8 __attribute__ ((vector_size (32)));
    typedef int32_t I8 __attribute__ ((vector_size (32)));

    // Always inlined, so no 256-bit vector ever crosses a call and the baseline ABI question the
    // compiler warns about never arises.
    __attribute__ ((always_inline)) static F8 load (const float* p) noexcept { F8 v; std::memcpy (&v, p, sizeof v); return v; }
    __attribute__ ((always_inline)) static void store (float* p, const F8& v) noexcept { std::memcpy (p, &v, sizeof v); }

    // The per-line coefficients and filter states of the network for one half of eight lines.
    // The high shelf's input is the low shelf's output, so its last input (highX1) always equals
    // the low shelf's last output (lowY1): the lanes keep that value once.
    struct Half
    {
        F8 apGain, lowB0, lowB1, lowA1, highB0, highB1, highA1, gain;
        F8 lowX1, lowY1, highY1;
    };
    void loadHalf (Half& l, int q) const noexcept;
    void storeState (const Half& l, int q) noexcept;

    // All 16 lines in one 512-bit vector, for the 512-bit build of processChunk. Same arithmetic
    // per line as Half.
    typedef float F16 __attribute__ ((vector_size (64)));
    __attribute__ ((always_inline)) static F16 load16 (const float* p) noexcept { F16 v; std::memcpy (&v, p, sizeof v); return v; }
    __attribute__ ((always_inline)) static void store16 (float* p, const F16& v) noexcept { std::memcpy (p, &v, sizeof v); }
    struct Lanes
    {
        F16 lowB0, lowB1, lowA1, highB0, highB1, highA1, gain;
        F16 lowX1, lowY1, highY1;
    };
    __attribute__ ((always_inline)) void loadLanes (Lanes& l) const noexcept;
    __attribute__ ((always_inline)) void storeLanes (const Lanes& l) noexcept;

    // One sample of the lines' shelves and loss, given each line allpass's output in m (the mix,
    // the input and the line allpasses run ahead, see processChunk): m receives what is written
    // back to the main lines. Lane by lane the arithmetic of halfNetwork.
    __attribute__ ((always_inline)) static void lanesShelves (Lanes& l, F16& m) noexcept;
    // The low and high shelf and the loss of each lane, for either lane record (no vector is
    // returned by value: see simd/Dispatch.h).
    template <typename L, typename V>
    __attribute__ ((always_inline)) static void shelves (L& l, const V& y, V& out) noexcept;

    // The tank's output from the 16 main-line reads m (two halves).
    __attribute__ ((always_inline)) static float tapOut (const F8* m) noexcept;

    // One sample of the network after the diffuser, in two steps. mixHalves takes the 16 main-line
    // reads (two halves) through the first butterfly of the mix, the only step that couples the
    // halves; halfNetwork then finishes one half: m receives what is written back to its main
    // lines, a holds its line allpasses' reads and receives their writes.
    __attribute__ ((always_inline)) static void mixHalves (F8& h0, F8& h1) noexcept;
    // The span-4 step of the mix within one half (the second step of mixHalves).
    __attribute__ ((always_inline)) static void mixQuarters (F8& h) noexcept;
    __attribute__ ((always_inline)) static void injection (float c, F8& inject) noexcept;
    __attribute__ ((always_inline)) static void halfNetwork (Half& l, F8& m, F8& a, const F8& inject) noexcept;

    // Up to kChunk samples, at most the shortest line: every read of the run then precedes every
    // write of it, so the lines can be read and written as runs. c is the diffused input.
    static constexpr int kChunk = 128;
    // Built once per instruction set, like the hot loops elsewhere (see simd/Dispatch.h), with a
    // body of its own for the 512-bit one: the network's 16 lines then fill one vector.
    template <bool kWide>
    __attribute__ ((always_inline)) void runChunk (const float* c, float* out, int n) noexcept;
    void processChunk (const float* c, float* out, int n) noexcept;

    // setDecay's fit, in vector lanes.
    void fitLossFilters (const float rt[3]) noexcept;

    // The input diffuser over up to kSpan samples in place.
    static constexpr int kSpan = 256;
    void diffuse (float* c, int n) noexcept;

    // Runs of main lines that wrap at their ring's end during a chunk, made contiguous (with room
    // for the last whole 8-sample step).
    alignas (32) float wrapRuns[kLines][kChunk + 8] {};

    // The shortest of the 32 line lengths of the current layout.
    int32_t shortestLine = 1;
};

inline void Tank::loadHalf (Half& l, int q) const noexcept
{
    const int o = 8 * q;
    l.apGain = load (lineAllpassGains + o);
    l.lowB0 = load (lowB0 + o);
    l.lowB1 = load (lowB1 + o);
    l.lowA1 = load (lowA1 + o);
    l.highB0 = load (highB0 + o);
    l.highB1 = load (highB1 + o);
    l.highA1 = load (highA1 + o);
    l.gain = load (lineGain + o);
    l.lowX1 = load (lowX1 + o);
    l.lowY1 = load (lowY1 + o);
    l.highY1 = load (highY1 + o);
}

inline void Tank::storeState (const Half& l, int q) noexcept
{
    const int o = 8 * q;
    store (lowX1 + o, l.lowX1);
    store (lowY1 + o, l.lowY1);
    store (highX1 + o, l.lowY1);
    store (highY1 + o, l.highY1);
}

inline void Tank::loadLanes (Lanes& l) const noexcept
{
    l.lowB0 = load16 (lowB0);
    l.lowB1 = load16 (lowB1);
    l.lowA1 = load16 (lowA1);
    l.highB0 = load16 (highB0);
    l.highB1 = load16 (highB1);
    l.highA1 = load16 (highA1);
    l.gain = load16 (lineGain);
    l.lowX1 = load16 (lowX1);
    l.lowY1 = load16 (lowY1);
    l.highY1 = load16 (highY1);
}

inline void Tank::storeLanes (const Lanes& l) noexcept
{
    store16 (lowX1, l.lowX1);
    store16 (lowY1, l.lowY1);
    store16 (highX1, l.lowY1);
    store16 (highY1, l.highY1);
}

template <typename L, typename V>
inline void Tank::shelves (L& l, const V& y, V& out) noexcept
{
    const V lastS = l.lowY1; // also the high shelf's last input
    const V s = l.lowB0 * y + l.lowB1 * l.lowX1 - l.lowA1 * lastS;
    l.lowX1 = y;
    l.lowY1 = s;
    const V t = l.highB0 * s + l.highB1 * lastS - l.highA1 * l.highY1;
    l.highY1 = t;
    out = t * l.gain;
}

inline void Tank::lanesShelves (Lanes& l, F16& m) noexcept
{
    const F16 y = m;
    shelves (l, y, m);
}

inline float Tank::tapOut (const F8* m) noexcept
{
    // The output taps the lines with the signs of Hadamard row 4: (+ + + + − − − − + + + + − − − −).
    // processChunk does the same sums for eight samples at once, in the same order.
    const F8 h0 = m[0], h1 = m[1];
    const F4 m0 = __builtin_shufflevector (h0, h0, 0, 1, 2, 3), m1 = __builtin_shufflevector (h0, h0, 4, 5, 6, 7);
    const F4 m2 = __builtin_shufflevector (h1, h1, 0, 1, 2, 3), m3 = __builtin_shufflevector (h1, h1, 4, 5, 6, 7);
    const F4 tap = m0 - m1 + m2 - m3;
    return 0.25f * (tap[0] + tap[1] + tap[2] + tap[3]);
}

// Fast Walsh-Hadamard transform: span 8 runs across the halves, span 4 across the quarters of
// each half (swap and add with the upper quarter negated), spans 2 and 1 inside each quarter.
// Signs are applied by flipping sign bits, which is exactly a multiplication by ±1.
inline void Tank::mixHalves (F8& h0, F8& h1) noexcept
{
    const F8 s = h0 + h1, d = h0 - h1;
    h0 = s;
    h1 = d;
    mixQuarters (h0);
    mixQuarters (h1);
}

inline void Tank::mixQuarters (F8& h) noexcept
{
    constexpr int32_t n = INT32_MIN;
    const I8 signHalf = { 0, 0, 0, 0, n, n, n, n };
    h = __builtin_shufflevector (h, h, 4, 5, 6, 7, 0, 1, 2, 3) + (F8) ((I8) h ^ signHalf);
}

inline void Tank::injection (float c, F8& inject) noexcept
{
    // The injection signs repeat (+1, −1) along every half.
    constexpr int32_t n = INT32_MIN;
    const I8 sign1 = { 0, n, 0, n, 0, n, 0, n };
    const F8 cs = { c, c, c, c, c, c, c, c };
    inject = (F8) ((I8) cs ^ sign1);
}

inline void Tank::halfNetwork (Half& l, F8& m, F8& a, const F8& inject) noexcept
{
    constexpr int32_t n = INT32_MIN;
    const I8 sign2 = { 0, 0, n, n, 0, 0, n, n };
    const I8 sign1 = { 0, n, 0, n, 0, n, 0, n };
    F8 h = m;
    h = __builtin_shufflevector (h, h, 2, 3, 0, 1, 6, 7, 4, 5) + (F8) ((I8) h ^ sign2);
    h = __builtin_shufflevector (h, h, 1, 0, 3, 2, 5, 4, 7, 6) + (F8) ((I8) h ^ sign1);
    const F8 u = 0.25f * (h + inject);

    const F8 ai = a;
    const F8 v = l.apGain * ai + u;
    const F8 y = ai - l.apGain * v;

    a = v;
    shelves (l, y, m);
}

inline float Tank::process (float x) noexcept
{
    float c = x;
    for (auto& stage : inputChain)
        c = stage.process (c);

    float* const mainBase = mainBuffer.data();
    float* const lineBase = lineAllpassBuffer.data();

    // Reads go straight into vector lanes (no round trip through memory, which would stall on
    // store forwarding), and the results come out of them the same way.
    int32_t mi[kLines], li[kLines];
    for (int i = 0; i < kLines; ++i)
    {
        mi[i] = mainOffset[i] + mainPos[i];
        li[i] = lineOffset[i] + linePos[i];
    }
    F8 m[2], a[2];
    for (int q = 0; q < 2; ++q)
    {
        const int o = 8 * q;
        m[q] = F8 { mainBase[mi[o]], mainBase[mi[o + 1]], mainBase[mi[o + 2]], mainBase[mi[o + 3]],
                    mainBase[mi[o + 4]], mainBase[mi[o + 5]], mainBase[mi[o + 6]], mainBase[mi[o + 7]] };
        a[q] = F8 { lineBase[li[o]], lineBase[li[o + 1]], lineBase[li[o + 2]], lineBase[li[o + 3]],
                    lineBase[li[o + 4]], lineBase[li[o + 5]], lineBase[li[o + 6]], lineBase[li[o + 7]] };
    }

    const float out = tapOut (m);
    mixHalves (m[0], m[1]);
    F8 inject;
    injection (c, inject);
    for (int q = 0; q < 2; ++q)
    {
        Half l;
        loadHalf (l, q);
        halfNetwork (l, m[q], a[q], inject);
        storeState (l, q);
    }

    for (int q = 0; q < 2; ++q)
        for (int k = 0; k < 8; ++k)
        {
            const int i = 8 * q + k;
            mainBase[mi[i]] = m[q][k];
            lineBase[li[i]] = a[q][k];
            lineBase[li[i] + lineLength[i]] = a[q][k];
        }

    // Compare-and-wrap: a position that reaches its line's length returns to 0.
    for (int i = 0; i < kLines; ++i)
    {
        const int32_t p = mainPos[i] + 1;
        mainPos[i] = p == mainLength[i] ? 0 : p;
        const int32_t r = linePos[i] + 1;
        linePos[i] = r == lineLength[i] ? 0 : r;
    }
    return out;
}
} // namespace lumerand::dsp

#pragma GCC diagnostic pop
