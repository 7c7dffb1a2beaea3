// The tank's block path: the input diffuser over a span of samples, then chunks of samples through
// all 32 lines at once, their reads and writes done as runs of samples and the per-sample network
// on rows of lines. Built once per instruction
// set (see simd/Dispatch.h); no build contracts multiplies and adds, so all give the samples of
// Tank::process.

#include "dsp/Tank.h"
#include "dsp/TankNetwork.h"

#include <algorithm>

namespace lumerand::dsp
{
using namespace tanknet;

/** Where a chunk's 32 lines (16 main lines, then 16 line allpasses) read and write their n
    consecutive positions. The line allpasses' doubled rings always hold the run in one piece. A
    main line's run is used in place too unless it wraps at the ring's end: then it is copied into
    its own row of wrapRuns, which gets written back afterwards. Whole 8-sample steps read up to 7
    samples past a run, which are never used; a main line whose steps would read past the end of
    its buffer is copied too. */
struct Tank::ChunkRuns
{
    int n = 0, steps = 0;
    float* run[2 * kLines];
    /** Main lines whose run sits in wrapRuns. */
    uint32_t copied = 0;
    /** Samples of each line allpass's run below its ring's length, and the lines whose run
        crosses it. */
    int32_t below[kLines];
    uint32_t crossing = 0;
    /** Where each whole step of a line allpass's run is mirrored into its other copy: one length
        up while it lies below the length, one down once it lies past it, in place (a harmless
        second write) where it crosses. */
    alignas (64) int32_t twinShift[kChunk / 8][kLines];
};

namespace
{
/** Hands the eight rows of the transposed 8 × 8 block m (row i: lane i of every vector) to sink. */
template <typename V, typename Sink>
LUMERAND_SIMD_INLINE void transposeInto (V (&m)[8], Sink&& sink) noexcept
{
    simd::transpose8 (m);
    sink (0, m[0]);
    sink (1, m[1]);
    sink (2, m[2]);
    sink (3, m[3]);
    sink (4, m[4]);
    sink (5, m[5]);
    sink (6, m[6]);
    sink (7, m[7]);
}

/** Eight vectors of eight samples read from src[0..7], transposed into sink. */
template <typename Sink>
LUMERAND_SIMD_INLINE void transposeFrom (const float* const* src, Sink&& sink) noexcept
{
    F8 m[8] = { simd::load<F8> (src[0]), simd::load<F8> (src[1]), simd::load<F8> (src[2]), simd::load<F8> (src[3]),
                simd::load<F8> (src[4]), simd::load<F8> (src[5]), simd::load<F8> (src[6]), simd::load<F8> (src[7]) };
    transposeInto (m, sink);
}

/** One butterfly of the Hadamard mix on whole runs: x + y and x − y. */
LUMERAND_SIMD_INLINE void butterfly (F16& x, F16& y) noexcept
{
    const F16 s = x + y, d = x - y;
    x = s;
    y = d;
}

// Runs n samples through one diffuser stage, with the per-sample arithmetic of
// ChainStage::process, straight on the ring. A sample written at step t is read again at t + delay
// (or was read already, delay - size steps earlier), so with a delay of at least 8 the samples can
// go eight at a time; runs are cut where the read or the write position wraps.
LUMERAND_SIMD_INLINE void runChainStage (Tank::ChainStage& stage, float* x, int n) noexcept
{
    const int delay = stage.delay;
    if (delay < 8)
    {
        for (int t = 0; t < n; ++t)
            x[t] = stage.process (x[t]);
        return;
    }
    float* const ring = stage.buffer.data();
    const uint32_t mask = stage.mask;
    const int size = (int) stage.size;
    const float g = stage.gain;
    for (int done = 0; done < n;)
    {
        const int readAt = (int) ((uint32_t) (stage.writeIndex - delay + 1) & mask);
        const int writeAt = (int) ((uint32_t) (stage.writeIndex + 1) & mask);
        const int len = std::min ({ n - done, size - readAt, size - writeAt });
        const float* const r = ring + readAt;
        float* const w = ring + writeAt;
        float* const io = x + done;
        int t = 0;
        for (; t + 8 <= len; t += 8)
        {
            F8 v;
            simd::store (io + t, allpassStep (g, simd::load<F8> (r + t), simd::load<F8> (io + t), v));
            simd::store (w + t, v);
        }
        for (; t < len; ++t)
            io[t] = allpassStep (g, r[t], io[t], w[t]);
        stage.writeIndex = (int32_t) ((uint32_t) (stage.writeIndex + len) & mask);
        done += len;
    }
}
/** The output taps the main lines' reads (see tapOut), here for eight samples at a time, straight
    into out but for a last partial step. */
LUMERAND_SIMD_INLINE void tapRuns (float* const* run, float* out, int n, int steps) noexcept
{
    for (int s = 0; s < steps; ++s)
    {
        F8 x[4];
        for (int k = 0; k < 4; ++k)
            x[k] = simd::load<F8> (run[k] + 8 * s) - simd::load<F8> (run[4 + k] + 8 * s) + simd::load<F8> (run[8 + k] + 8 * s)
                   - simd::load<F8> (run[12 + k] + 8 * s);
        const F8 tap = 0.25f * (x[0] + x[1] + x[2] + x[3]);
        if (8 * s + 8 <= n)
        {
            simd::store (out + 8 * s, tap);
            continue;
        }
        for (int t = 0; t < n - 8 * s; ++t)
            out[8 * s + t] = tap[t];
    }
}
} // namespace

// A last partial step back into its runs sample by sample, since the positions past the run hold
// samples still to be read; a line allpass's (line0 >= 0) also into its other copy.
void Tank::writePartialStep (const ChunkRuns& r, const float* const* src, float* const* dst, int at, int line0) noexcept
{
    alignas (32) float part[8][8];
    transposeFrom (src, [&part] (int j, const F8& row) LUMERAND_SIMD_LAMBDA { simd::store (part[j], row); });
    const int n = r.n;
    for (int j = 0; j < 8; ++j)
        for (int t = at; t < n; ++t)
            dst[j][t] = part[j][t - at];
    if (line0 < 0)
        return;
    for (int j = 0; j < 8; ++j)
    {
        const int k = line0 + j, length = lineLength[k];
        for (int t = at; t < n; ++t)
            dst[j][t + (t < r.below[k] ? length : -length)] = dst[j][t];
    }
}

void Tank::processBlock (const float* in, float* out, int n) noexcept
{
    simd::dispatch ([&] (auto target) LUMERAND_SIMD_LAMBDA { runBlock<decltype (target)> (in, out, n); });
}

template <typename Target>
LUMERAND_SIMD_INLINE void Tank::runBlock (const float* in, float* out, int n) noexcept
{
    // Runs of whole 8-sample steps keep the line traffic in full vectors; only lines shorter than
    // 8 samples (very low rates) leave runs that short.
    const int shortest = std::min ((int) kChunk, (int) shortestLine);
    const int chunk = std::max (1, shortest >= 8 ? shortest & ~7 : shortest);
    while (n > 0)
    {
        // The diffuser does not depend on the network, so it runs over the whole span first.
        const int span = std::min (n, (int) kSpan);
        alignas (32) float c[kSpan];
        copyRun (c, in, span);
        for (auto& stage : inputChain)
            runChainStage (stage, c, span);
        for (int done = 0; done < span;)
        {
            const int len = std::min (span - done, chunk);
            runChunk<Target> (c + done, out + done, len);
            done += len;
        }
        in += span;
        out += span;
        n -= span;
    }
}

template <typename Target>
LUMERAND_SIMD_INLINE void Tank::runChunk (const float* c, float* out, int n) noexcept
{
    ChunkRuns runs;
    openRuns (runs, n);
    tapRuns (runs.run, out, n, runs.steps);
    // Row t of m (and of a) holds what the 16 lines (the 16 line allpasses) read at sample t of
    // the run, and receives what they write.
    alignas (64) float m[kChunk * kLines];
    alignas (64) float a[kChunk * kLines];
    int done = 0;
    if constexpr (Target::kWide)
        done = wideNetwork (runs, c, m, a);
    else
        narrowNetwork (runs, c, m, a);
    writeBack (runs, m, a, done);
    closeRuns (runs);
}

LUMERAND_SIMD_INLINE void Tank::openRuns (ChunkRuns& r, int n) noexcept
{
    r.n = n;
    r.steps = (n + 7) / 8;
    float* const mainBase = mainBuffer.data();
    float* const lineBase = lineAllpassBuffer.data();
    const float* const mainEnd = mainBase + mainBuffer.size();
    for (int k = 0; k < kLines; ++k)
    {
        r.run[kLines + k] = lineBase + lineOffset[k] + linePos[k];
        float* const at = mainBase + mainOffset[k] + mainPos[k];
        r.run[k] = at;
        r.copied |= (uint32_t) (n > mainLength[k] - mainPos[k] || mainEnd - at < 8 * r.steps) << k;
    }
    for (uint32_t left = r.copied; left != 0; left &= left - 1)
    {
        const int i = __builtin_ctz (left);
        float* const line = mainBase + mainOffset[i];
        const int p = mainPos[i];
        const int length = mainLength[i];
        const int first = std::min (n, length - p);
        float* const w = wrapRuns[i];
        if (mainEnd - (line + length) >= 8)
        {
            for (int t = 0; t < first; t += 8)
                simd::store (w + t, simd::load<F8> (line + p + t));
            for (int t = 0; t < n - first; t += 8)
                simd::store (w + first + t, simd::load<F8> (line + t));
        }
        else
        {
            copyRun (w, line + p, first);
            copyRun (w + first, line, n - first);
        }
        r.run[i] = w;
    }

    // Back into the runs (done in writeBack and, in the 512-bit build, partly in the network):
    // whole steps as vectors, the last partial step sample by sample, since the positions past the
    // run hold samples still to be read. A line allpass writes its other copy of the ring at the
    // same time: a position below the ring's length sits again one length up, one past it (the
    // run crossed into the second copy) one length down. The step in which a run crosses is
    // mirrored afterwards (closeRuns).
    for (int k = 0; k < kLines; ++k)
    {
        r.below[k] = std::min (n, lineLength[k] - linePos[k]);
        r.crossing |= (uint32_t) (r.below[k] < n) << k;
    }
    // Worked out ahead, without branches, for all 16 lines at once.
    const I16 length = simd::load<I16> (lineLength), first = simd::load<I16> (r.below);
    for (int s = 0; 8 * s + 8 <= n; ++s)
    {
        const I16 up = (8 * s + 8 <= first) & length, down = (8 * s >= first) & length;
        simd::store (r.twinShift[s], up - down);
    }
}

// Within a chunk the main lines' reads, and the line allpasses' reads and writes, do not depend on
// the network's state: only the shelves form a chain from sample to sample. So the Hadamard mix,
// the input, the scaling and the line allpasses run first on the runs, eight samples of two lines
// per vector (r[j] holds line j's run in its lower half and line j + 8's in its upper one), with
// the arithmetic of mixHalves and halfNetwork lane by lane. The allpasses' writes go straight back
// into their runs (for a last partial step into the rows of a, for writeBack), the shelves' input
// into the rows of m. Then the shelves run, all 16 lines in one vector, their states in registers
// throughout, and the main lines' whole steps go back into their runs. Returns the steps done.
LUMERAND_SIMD_INLINE int Tank::wideNetwork (ChunkRuns& r, const float* c, float* m, float* a) noexcept
{
    const int n = r.n;
    F16 apGain[8];
    for (int j = 0; j < 8; ++j)
        apGain[j] = simd::join (F8 {} + lineAllpassGains[j], F8 {} + lineAllpassGains[j + 8]);
    for (int s = 0; s < r.steps; ++s)
    {
        const int o = 8 * s;
        F8 cv {};
        if (o + 8 <= n)
            cv = simd::load<F8> (c + o);
        else
            for (int t = 0; t < n - o; ++t)
                cv[t] = c[o + t];
        const F16 cw = simd::join (cv, cv);
        const auto half = [&] (int j) LUMERAND_SIMD_LAMBDA {
            const F8 h0 = simd::load<F8> (r.run[j] + o), h1 = simd::load<F8> (r.run[j + 8] + o);
            return simd::join (h0 + h1, h0 - h1);
        };
        F16 h[8] = { half (0), half (1), half (2), half (3), half (4), half (5), half (6), half (7) };
        butterfly (h[0], h[4]);
        butterfly (h[1], h[5]);
        butterfly (h[2], h[6]);
        butterfly (h[3], h[7]);
        butterfly (h[0], h[2]);
        butterfly (h[1], h[3]);
        butterfly (h[4], h[6]);
        butterfly (h[5], h[7]);
        butterfly (h[0], h[1]);
        butterfly (h[2], h[3]);
        butterfly (h[4], h[5]);
        butterfly (h[6], h[7]);
        const bool whole = o + 8 <= n;
        F16 v[8];
        // The input enters even lines with a plus, odd ones with a minus.
        const auto line = [&] (int j) LUMERAND_SIMD_LAMBDA {
            const F16 u = 0.25f * ((j & 1) == 0 ? h[j] + cw : h[j] - cw);
            float* const rLo = r.run[kLines + j] + o;
            float* const rHi = r.run[kLines + j + 8] + o;
            const F16 y = allpassStep (apGain[j], simd::join (simd::load<F8> (rLo), simd::load<F8> (rHi)), u, v[j]);
            if (whole)
            {
                const F8 lo = simd::lowerHalf (v[j]), hi = simd::upperHalf (v[j]);
                simd::store (rLo, lo);
                simd::store (rHi, hi);
                simd::store (rLo + r.twinShift[s][j], lo);
                simd::store (rHi + r.twinShift[s][j + 8], hi);
            }
            return y;
        };
        F16 y[8] = { line (0), line (1), line (2), line (3), line (4), line (5), line (6), line (7) };
        float* const mRows = m + o * kLines;
        transposeInto (y, [mRows] (int t, const F16& row) LUMERAND_SIMD_LAMBDA { simd::store (mRows + t * kLines, row); });
        if (! whole)
        {
            float* const aRows = a + o * kLines;
            transposeInto (v, [aRows] (int t, const F16& row) LUMERAND_SIMD_LAMBDA { simd::store (aRows + t * kLines, row); });
        }
    }

    Lanes l;
    loadLanes (*this, l);
    for (int t = 0; t < n; ++t)
    {
        float* const mr = m + t * kLines;
        F16 out;
        shelves (l, simd::load<F16> (mr), out);
        simd::store (mr, out);
    }
    storeLanes (*this, l);

    int done = 0;
    for (; 8 * done + 8 <= n; ++done)
    {
        const int o = 8 * done;
        const float* const mRows = m + o * kLines;
        F16 rows[8];
        for (int t = 0; t < 8; ++t)
            rows[t] = simd::load<F16> (mRows + t * kLines);
        transposeInto (rows, [&] (int j, const F16& w) LUMERAND_SIMD_LAMBDA {
            simd::store (r.run[j] + o, simd::lowerHalf (w));
            simd::store (r.run[j + 8] + o, simd::upperHalf (w));
        });
    }
    return done;
}

// The runs turned into rows first, eight samples at a time, the main lines already through the
// first butterfly of the mix (the sums of lines i and i + 8, then their differences): that step
// couples the two groups of eight lines, and done here it keeps the sample loop free of moves
// between them. Then both halves go through each sample together: a half's shelves form a chain
// from sample to sample that is several operations long, and two independent chains keep the
// processor busy where one would leave it waiting. The filter states stay in registers throughout.
LUMERAND_SIMD_INLINE void Tank::narrowNetwork (const ChunkRuns& r, const float* c, float* m, float* a) noexcept
{
    for (int g = 0; g < 4; ++g)
    {
        float* const rows = (g < 2 ? m : a) + 8 * (g & 1);
        float* const* const src = r.run + 8 * g;
        for (int s = 0; s < r.steps; ++s)
        {
            const float* from[8];
            for (int j = 0; j < 8; ++j)
                from[j] = src[j] + 8 * s;
            float* const at = rows + 8 * s * kLines;
            if (g == 1)
                transposeFrom (from, [at] (int j, const F8& h1) LUMERAND_SIMD_LAMBDA {
                    float* const row = at + j * kLines - 8;
                    const F8 h0 = simd::load<F8> (row);
                    simd::store (row, h0 + h1);
                    simd::store (row + 8, h0 - h1);
                });
            else
                transposeFrom (from, [at] (int j, const F8& w) LUMERAND_SIMD_LAMBDA { simd::store (at + j * kLines, w); });
        }
    }

    Half l0, l1;
    loadHalf (*this, l0, 0);
    loadHalf (*this, l1, 1);
    for (int t = 0; t < r.n; ++t)
    {
        float* const mr = m + t * kLines;
        float* const ar = a + t * kLines;
        F8 h0 = simd::load<F8> (mr), h1 = simd::load<F8> (mr + 8);
        mixQuarters (h0);
        mixQuarters (h1);
        F8 a0 = simd::load<F8> (ar), a1 = simd::load<F8> (ar + 8), inject;
        injection (c[t], inject);
        halfNetwork (l0, h0, a0, inject);
        halfNetwork (l1, h1, a1, inject);
        simd::store (mr, h0);
        simd::store (mr + 8, h1);
        simd::store (ar, a0);
        simd::store (ar + 8, a1);
    }
    storeState (*this, l0, 0);
    storeState (*this, l1, 1);
}

// The rows back into the runs from step `from` on: the main lines from m, the line allpasses from a
// with their other copy (see openRuns).
LUMERAND_SIMD_INLINE void Tank::writeBack (const ChunkRuns& r, const float* m, const float* a, int from) noexcept
{
    const int n = r.n;
    for (int g = 0; g < 4; ++g)
    {
        const bool allpasses = g >= 2;
        const float* const rows = (allpasses ? a : m) + 8 * (g & 1);
        float* const* const dst = r.run + 8 * g;
        const int line0 = 8 * (g - 2);
        for (int s = from; s < r.steps; ++s)
        {
            const float* src[8];
            for (int j = 0; j < 8; ++j)
                src[j] = rows + (8 * s + j) * kLines;
            const int count = std::min (8, n - 8 * s);
            if (count == 8 && ! allpasses)
                transposeFrom (src, [&] (int j, const F8& row) LUMERAND_SIMD_LAMBDA { simd::store (dst[j] + 8 * s, row); });
            else if (count == 8)
                transposeFrom (src, [&] (int j, const F8& row) LUMERAND_SIMD_LAMBDA {
                    simd::store (dst[j] + 8 * s, row);
                    simd::store (dst[j] + 8 * s + r.twinShift[s][line0 + j], row);
                });
            else
                writePartialStep (r, src, dst, 8 * s, allpasses ? line0 : -1);
        }
    }
}

// Wrapped main-line runs back into their rings, the crossing steps of the line allpasses mirrored,
// and every line's position moved on.
LUMERAND_SIMD_INLINE void Tank::closeRuns (const ChunkRuns& r) noexcept
{
    const int n = r.n;
    float* const mainBase = mainBuffer.data();
    float* const lineBase = lineAllpassBuffer.data();
    for (uint32_t left = r.copied; left != 0; left &= left - 1)
    {
        const int k = __builtin_ctz (left);
        const int pos = mainPos[k];
        float* const line = mainBase + mainOffset[k];
        const float* const w = wrapRuns[k];
        const int first = std::min (n, mainLength[k] - pos);
        copyRun (line + pos, w, first);
        copyRun (line, w + first, n - first);
    }
    for (uint32_t left = r.crossing; left != 0; left &= left - 1)
    {
        // The step in which the run crossed the ring's length. The second copy now holds the
        // whole ring as it should be, so its first eight samples are the first copy's; and the
        // first copy's last eight samples are the second copy's. A step with samples past the
        // run (or a run shorter than a step) goes sample by sample.
        const int k = __builtin_ctz (left);
        const int length = lineLength[k];
        float* const run = r.run[kLines + k];
        const int from = r.below[k] & ~7, to = std::min (n, from + 8);
        if (to - from == 8)
        {
            float* const ring = lineBase + lineOffset[k];
            simd::store (ring, simd::load<F8> (ring + length));
            simd::store (ring + 2 * length - 8, simd::load<F8> (ring + length - 8));
            continue;
        }
        for (int t = from; t < to; ++t)
            run[t + (t < r.below[k] ? length : -length)] = run[t];
    }
    for (int k = 0; k < kLines; ++k)
    {
        const int nextMain = mainPos[k] + n;
        mainPos[k] = nextMain >= mainLength[k] ? nextMain - mainLength[k] : nextMain;
        const int nextLine = linePos[k] + n;
        linePos[k] = nextLine >= lineLength[k] ? nextLine - lineLength[k] : nextLine;
    }
}
} // namespace lumerand::dsp
