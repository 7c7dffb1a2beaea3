#pragma once
// One late-reverberation tank: a 16-line feedback delay network behind a four-stage allpass
// diffuser. The lines are mixed by a 16-point Hadamard matrix, each line carries an allpass and a
// pair of first-order shelves that set its loss per pass, so the tail decays with the room's
// reverberation times at 150 Hz, 1 kHz and 6 kHz. The per-line work runs as four lanes of four
// lines, which is what keeps 64 tracks of two tanks each on one core.

#include "dsp/TankLayout.h"

#include <cstdint>
#include <cstring>
#include <vector>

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
    std::vector<float> lineAllpassBuffer;

    alignas (16) int32_t mainOffset[kLines] {};
    alignas (16) int32_t mainLength[kLines] {};
    alignas (16) int32_t mainPos[kLines] {};
    alignas (16) int32_t lineOffset[kLines] {};
    alignas (16) int32_t lineLength[kLines] {};
    alignas (16) int32_t linePos[kLines] {};

    alignas (16) float lineAllpassGains[kLines] {};

    // Low shelf per line (gain at DC, unity at the top) and its state.
    alignas (16) float lowB0[kLines] {};
    alignas (16) float lowB1[kLines] {};
    alignas (16) float lowA1[kLines] {};
    alignas (16) float lowX1[kLines] {};
    alignas (16) float lowY1[kLines] {};

    // High shelf per line (unity at DC, gain at the top) and its state.
    alignas (16) float highB0[kLines] {};
    alignas (16) float highB1[kLines] {};
    alignas (16) float highA1[kLines] {};
    alignas (16) float highX1[kLines] {};
    alignas (16) float highY1[kLines] {};

    /** Broadband loss of each line per pass. */
    alignas (16) float lineGain[kLines] {};

    ChainStage inputChain[kChainStages];

private:
    int mainCapacity = 0;
    int lineCapacity = 0;
    int chainCapacity = 0;

    // Four lines per lane: the network's per-line arithmetic maps onto 128-bit vectors.
    typedef float F4 __attribute__ ((vector_size (16)));
    typedef int32_t I4 __attribute__ ((vector_size (16)));

    static F4 load (const float* p) noexcept { F4 v; std::memcpy (&v, p, sizeof v); return v; }
    static I4 load (const int32_t* p) noexcept { I4 v; std::memcpy (&v, p, sizeof v); return v; }
    static void store (float* p, F4 v) noexcept { std::memcpy (p, &v, sizeof v); }
    static void store (int32_t* p, I4 v) noexcept { std::memcpy (p, &v, sizeof v); }

    // The per-line coefficients and filter states of the network, four lanes of four lines.
    struct Lanes
    {
        F4 apGain[4], lowB0[4], lowB1[4], lowA1[4], highB0[4], highB1[4], highA1[4], gain[4];
        F4 lowX1[4], lowY1[4], highX1[4], highY1[4];
    };
    void loadLanes (Lanes& l) const noexcept;
    void storeState (const Lanes& l) noexcept;

    // One sample of the network after the diffuser: m holds the 16 main-line reads (four lanes)
    // and receives what is written back, a likewise for the line allpasses; returns the output.
    static float network (Lanes& l, F4* m, F4* a, float c) noexcept;

    // Up to kChunk samples, at most the shortest line: every read of the run then precedes every
    // write of it, so the lines can be gathered and scattered as runs.
    static constexpr int kChunk = 64;
    void processChunk (const float* in, float* out, int n) noexcept;

    // The shortest of the 32 line lengths of the current layout.
    int32_t shortestLine = 1;
};

inline void Tank::loadLanes (Lanes& l) const noexcept
{
    for (int q = 0; q < 4; ++q)
    {
        const int o = 4 * q;
        l.apGain[q] = load (lineAllpassGains + o);
        l.lowB0[q] = load (lowB0 + o);
        l.lowB1[q] = load (lowB1 + o);
        l.lowA1[q] = load (lowA1 + o);
        l.highB0[q] = load (highB0 + o);
        l.highB1[q] = load (highB1 + o);
        l.highA1[q] = load (highA1 + o);
        l.gain[q] = load (lineGain + o);
        l.lowX1[q] = load (lowX1 + o);
        l.lowY1[q] = load (lowY1 + o);
        l.highX1[q] = load (highX1 + o);
        l.highY1[q] = load (highY1 + o);
    }
}

inline void Tank::storeState (const Lanes& l) noexcept
{
    for (int q = 0; q < 4; ++q)
    {
        const int o = 4 * q;
        store (lowX1 + o, l.lowX1[q]);
        store (lowY1 + o, l.lowY1[q]);
        store (highX1 + o, l.highX1[q]);
        store (highY1 + o, l.highY1[q]);
    }
}

inline float Tank::network (Lanes& l, F4* m, F4* a, float c) noexcept
{
    F4 m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3];

    // The output taps the lines with the signs of Hadamard row 4: (+ + + + − − − − + + + + − − − −).
    const F4 tap = m0 - m1 + m2 - m3;
    const float out = 0.25f * (tap[0] + tap[1] + tap[2] + tap[3]);

    // Fast Walsh-Hadamard transform: spans 8 and 4 run across lanes, spans 2 and 1 inside each.
    {
        const F4 s0 = m0 + m2, d0 = m0 - m2, s1 = m1 + m3, d1 = m1 - m3;
        m[0] = s0 + s1;
        m[1] = s0 - s1;
        m[2] = d0 + d1;
        m[3] = d0 - d1;
    }
    const F4 sign2 = { 1.0f, 1.0f, -1.0f, -1.0f };
    const F4 sign1 = { 1.0f, -1.0f, 1.0f, -1.0f };
    const F4 inject = sign1 * c; // the injection signs repeat (+1, −1) in every lane

    for (int q = 0; q < 4; ++q)
    {
        F4 h = m[q];
        h = __builtin_shufflevector (h, h, 2, 3, 0, 1) + h * sign2;
        h = __builtin_shufflevector (h, h, 1, 0, 3, 2) + h * sign1;
        const F4 u = 0.25f * (h + inject);

        const F4 ai = a[q];
        const F4 v = l.apGain[q] * ai + u;
        const F4 y = ai - l.apGain[q] * v;

        const F4 s = l.lowB0[q] * y + l.lowB1[q] * l.lowX1[q] - l.lowA1[q] * l.lowY1[q];
        l.lowX1[q] = y;
        l.lowY1[q] = s;
        const F4 t = l.highB0[q] * s + l.highB1[q] * l.highX1[q] - l.highA1[q] * l.highY1[q];
        l.highX1[q] = s;
        l.highY1[q] = t;

        a[q] = v;
        m[q] = t * l.gain[q];
    }
    return out;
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
    F4 m[4], a[4];
    for (int q = 0; q < 4; ++q)
    {
        const int o = 4 * q;
        m[q] = F4 { mainBase[mi[o]], mainBase[mi[o + 1]], mainBase[mi[o + 2]], mainBase[mi[o + 3]] };
        a[q] = F4 { lineBase[li[o]], lineBase[li[o + 1]], lineBase[li[o + 2]], lineBase[li[o + 3]] };
    }

    Lanes l;
    loadLanes (l);
    const float out = network (l, m, a, c);
    storeState (l);

    for (int q = 0; q < 4; ++q)
        for (int k = 0; k < 4; ++k)
        {
            mainBase[mi[4 * q + k]] = m[q][k];
            lineBase[li[4 * q + k]] = a[q][k];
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
