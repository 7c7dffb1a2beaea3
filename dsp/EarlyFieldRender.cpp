// The early field's rendering: the history rings, the taps of a crossfade stretch by stretch with
// the correlation-aware gain law, and the settled taps. The loops are built once per instruction
// set (see simd/Dispatch.h); no build contracts multiplies and adds, so all give the samples of a
// tap-by-tap rendering.

#include "dsp/EarlyField.h"
#include "dsp/Constants.h"

#include "dsp/simd/Transpose.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace lumerand::dsp
{
namespace
{
using simd::D4;
using simd::D8;
using simd::F4;
using simd::F8;

/** Adds (gain + j · step) · history[pos + j] for j = 0 .. n−1, the ring read in at most two
    contiguous spans. */
inline void addRamp (float* __restrict out, const float* __restrict ring, int ringLength, int pos, int n, float gain,
                     float step, int offset) noexcept
{
    const int first = std::min (n, ringLength - pos);
    const float* __restrict src = ring + pos;
    for (int j = 0; j < first; ++j)
        out[j] += (gain + step * static_cast<float> (j + offset)) * src[j];
    for (int j = first; j < n; ++j)
        out[j] += (gain + step * static_cast<float> (j + offset)) * ring[j - first];
}

/** Copies n samples into a ring at pos, wrapping once at most. */
void writeRing (float* ring, int ringLength, int pos, const float* src, int n) noexcept
{
    const int first = std::min (n, ringLength - pos);
    std::memcpy (ring + pos, src, sizeof (float) * static_cast<size_t> (first));
    if (n > first)
        std::memcpy (ring, src + first, sizeof (float) * static_cast<size_t> (n - first));
}

/** Stores a[0], b[0], a[1], b[1], … a[3], b[3]. */
LUMERAND_SIMD_INLINE void storeSideBySide (float* p, const F4& a, const F4& b) noexcept
{
    simd::store (p, simd::interleave (a, b));
}

/** Stores a[0], b[0], a[1], b[1], … a[7], b[7]. */
LUMERAND_SIMD_INLINE void storeSideBySide (float* p, const F8& a, const F8& b) noexcept
{
    simd::store (p, simd::interleaveLower (a, b));
    simd::store (p + 8, simd::interleaveUpper (a, b));
}
} // namespace

/** x, cos(πx/2) and sin(πx/2) at one point of a crossfade. */
struct EarlyField::Progress
{
    double x, cosine, sine;
};

void EarlyField::beginSegment (int figures) noexcept
{
    auto progressAt = [this] (int pos) noexcept {
        const double x = 0.5 - 0.5 * std::cos (kPi * pos / fadeLen);
        return Progress { x, std::cos (kPi * x / 2.0), std::sin (kPi * x / 2.0) };
    };
    // The end of one stretch is the start of the next: each stretch evaluates the law once per
    // tap and keeps the end values for the next one.
    const bool first = fadePos == 0;
    const Progress p0 = first ? progressAt (0) : Progress {};
    const Progress p1 = progressAt (fadePos + kStretch);
    simd::dispatch ([&] (auto target) LUMERAND_SIMD_LAMBDA { evaluateLaw<decltype (target)> (figures, first, p0, p1); });
}

template <typename Target>
LUMERAND_SIMD_INLINE void EarlyField::evaluateLaw (int figures, bool first, const Progress& p0, const Progress& p1) noexcept
{
    // Eight taps per vector where 512-bit vectors are native; the other builds would build such
    // vectors through memory, so they take four.
    using Doubles = std::conditional_t<Target::kWide, simd::D8, simd::D4>;
    using Floats = std::conditional_t<Target::kWide, simd::F8, simd::F4>;
    constexpr int kLanes = static_cast<int> (sizeof (Doubles) / sizeof (double));
    const auto load = [] (const double* p) LUMERAND_SIMD_LAMBDA { return simd::load<Doubles> (p); };
    // The pairs of gains (at delayFrom, at delayTo) of kLanes taps at one point of the crossfade.
    // Every lane evaluates each case of the law and keeps its own: a leaving tap follows the
    // cosine, an arriving one the sine, a staying one the straight line, and a moving one the
    // straight line rescaled so that the power lies on the straight line between the two powers,
    // whatever the two delayed signals have in common. The rescaling (a division and a square
    // root) is found for all taps first, and the cases are sorted out afterwards.
    auto linesAt = [] (Doubles from, Doubles to, const Progress& p, Doubles& linA, Doubles& linB) LUMERAND_SIMD_LAMBDA {
        const Doubles x = Doubles {} + p.x;
        linA = (1.0 - x) * from;
        linB = x * to;
    };
    auto scalesAt = [this, &linesAt, &load] (const Progress& p, double* scales) LUMERAND_SIMD_LAMBDA {
        // Whole vectors: the inputs are padded with silent taps.
        const int taps = (count + kLawLanes - 1) / kLawLanes * kLawLanes;
        for (int k = 0; k < taps; k += kLanes)
        {
            const Doubles from = load (fadeFrom + k), to = load (fadeTo + k), rho2 = load (fadeRho2 + k);
            Doubles linA, linB;
            linesAt (from, to, p, linA, linB);
            const Doubles power = linA * from + linB * to;
            const Doubles q = linA * linA + linB * linB + rho2 * linA * linB;
            const Doubles ratio = q <= 1e-30 ? Doubles {} : power / q;
            simd::store (scales + k, simd::sqrt (ratio));
        }
    };
    auto pairsAt = [&linesAt] (Doubles from, Doubles to, Doubles moves, Doubles scale, const Progress& p, Doubles& ga,
                               Doubles& gb) LUMERAND_SIMD_LAMBDA {
        const Doubles zero {};
        Doubles linA, linB;
        linesAt (from, to, p, linA, linB);
        const Doubles bothA = moves != 0.0 ? linA * scale : linA;
        const Doubles bothB = moves != 0.0 ? linB * scale : linB;
        ga = to == 0.0 ? from * p.cosine : (from == 0.0 ? zero : bothA);
        gb = to == 0.0 ? zero : (from == 0.0 ? to * p.sine : bothB);
    };

    // The first stretch's factors at its start borrow nextA: each group of taps reads its own
    // before it overwrites them.
    if (first)
        scalesAt (p0, nextA);
    scalesAt (p1, fadeScale);
    for (int k = 0; k < count; k += kLanes)
    {
        const Doubles from = load (fadeFrom + k), to = load (fadeTo + k), moves = load (fadeMoves + k);
        Doubles a0, b0, a1, b1;
        if (first)
            pairsAt (from, to, moves, load (nextA + k), p0, a0, b0);
        else
        {
            a0 = load (nextA + k);
            b0 = load (nextB + k);
        }
        pairsAt (from, to, moves, load (fadeScale + k), p1, a1, b1);
        simd::store (nextA + k, a1);
        simd::store (nextB + k, b1);
        const Floats gainA = __builtin_convertvector (a0, Floats), gainB = __builtin_convertvector (b0, Floats);
        const Floats stepA = __builtin_convertvector ((a1 - a0) / static_cast<double> (kStretch), Floats);
        const Floats stepB = __builtin_convertvector ((b1 - b0) / static_cast<double> (kStretch), Floats);
        float* fig = stretchFigures[figures];
        storeSideBySide (fig + 2 * (kSlotFrom + k), gainA, stepA);
        storeSideBySide (fig + 2 * (kSlotTo + k), gainB, stepB);
        storeSideBySide (fig + 2 * (kSlotBoth + k), gainA + gainB, stepA + stepB);
    }
}

void EarlyField::publishFigures() noexcept
{
    // The live list shows the current stretch's gains and steps. Rendering takes them from the
    // figures, so the list is brought up to date only where it can be looked at: when a call
    // returns, and before a split stretch moves its gains on.
    const float* figures = stretchFigures[0];
    for (int t = 0; t < count; ++t)
    {
        Active& a = actives[t];
        a.gainA = figures[2 * (kSlotFrom + t)];
        a.stepA = figures[2 * (kSlotFrom + t) + 1];
        a.gainB = figures[2 * (kSlotTo + t)];
        a.stepB = figures[2 * (kSlotTo + t) + 1];
    }
}

void EarlyField::completeCrossfade() noexcept
{
    int kept = 0;
    for (int k = 0; k < count; ++k)
    {
        Active a = actives[k];
        if (a.gainTo == 0.0f)
            continue;
        a.delayFrom = a.delayTo;
        a.gainFrom = a.gainTo;
        a.gainA = a.gainTo;
        a.gainB = a.stepA = a.stepB = 0.0f;
        actives[kept++] = a;
    }
    count = kept;
    fadeLen = 0;
    fadePos = 0;
}

namespace
{
/** A slot's gain and step, with whether the read adds anything: gain != 0 || step != 0 (a NaN
    counts as non-zero), tested on the bits without the signs. */
struct ReadFigures
{
    float gain, step;
    bool audible;
};

/** Whether a gain and step side by side at p add anything (see ReadFigures). */
LUMERAND_SIMD_INLINE bool audibleAt (const float* p) noexcept
{
    uint64_t bits;
    std::memcpy (&bits, p, sizeof bits);
    return (bits & 0x7fffffff7fffffffu) != 0;
}

LUMERAND_SIMD_INLINE ReadFigures readFigures (const float* p) noexcept { return { p[0], p[1], audibleAt (p) }; }
} // namespace

LUMERAND_SIMD_INLINE void EarlyField::renderWholeStretch (int start, int k) noexcept
{
    // A whole stretch is four vectors per bus, kept in registers while the bus's reads are
    // added. The taps' gains need no update: the next stretch's start, or the end of the
    // crossfade, sets them.
    const F8 ramp0 { 0, 1, 2, 3, 4, 5, 6, 7 };
    const F8 ramp1 = ramp0 + 8.0f, ramp2 = ramp0 + 16.0f, ramp3 = ramp0 + 24.0f;
    for (int bus = 0; bus < kBuses; ++bus)
    {
        float* out = busBuffer[bus].get() + k;
        F8 o0 = simd::load<F8> (out), o1 = simd::load<F8> (out + 8), o2 = simd::load<F8> (out + 16), o3 = simd::load<F8> (out + 24);
        for (int r = readStart[bus]; r < readStart[bus + 1]; ++r)
        {
            const float* fig = stretchFigures[0] + 2 * fadeReads[r].slot;
            const float* src = readSource[r];
            if (src != nullptr && audibleAt (fig))
            {
                src += k;
                o0 += (fig[0] + fig[1] * ramp0) * simd::load<F8> (src);
                o1 += (fig[0] + fig[1] * ramp1) * simd::load<F8> (src + 8);
                o2 += (fig[0] + fig[1] * ramp2) * simd::load<F8> (src + 16);
                o3 += (fig[0] + fig[1] * ramp3) * simd::load<F8> (src + 24);
            }
            else if (audibleAt (fig))
            {
                const FadeRead read = fadeReads[r];
                simd::store (out, o0), simd::store (out + 8, o1), simd::store (out + 16, o2), simd::store (out + 24, o3);
                addRamp (out, history[read.channel].get(), histLength, readPosition (start, k, read.delay), kStretch, fig[0],
                         fig[1], 0);
                o0 = simd::load<F8> (out), o1 = simd::load<F8> (out + 8), o2 = simd::load<F8> (out + 16), o3 = simd::load<F8> (out + 24);
            }
        }
        simd::store (out, o0), simd::store (out + 8, o1), simd::store (out + 16, o2), simd::store (out + 24, o3);
    }
}

LUMERAND_SIMD_INLINE void EarlyField::renderTwoStretches (int start, int k) noexcept
{
    // As renderWholeStretch, for two stretches side by side (the first with figures [0], the
    // second with [1]): each read is looked up once for both, and eight vectors per bus give the
    // additions more to overlap.
    const F8 ramp0 { 0, 1, 2, 3, 4, 5, 6, 7 };
    const F8 ramp1 = ramp0 + 8.0f, ramp2 = ramp0 + 16.0f, ramp3 = ramp0 + 24.0f;
    constexpr int kNext = 2 * kSlots; // from a slot's figures in [0] to its figures in [1]
    for (int bus = 0; bus < kBuses; ++bus)
    {
        float* out = busBuffer[bus].get() + k;
        F8 o[8];
        for (int v = 0; v < 8; ++v)
            o[v] = simd::load<F8> (out + 8 * v);
        for (int r = readStart[bus]; r < readStart[bus + 1]; ++r)
        {
            const float* fig = stretchFigures[0] + 2 * fadeReads[r].slot;
            const float* src = readSource[r];
            if ((int) (src != nullptr) & (int) audibleAt (fig) & (int) audibleAt (fig + kNext))
            {
                src += k;
                const float g = fig[0], s = fig[1], h = fig[kNext], t = fig[kNext + 1];
                o[0] += (g + s * ramp0) * simd::load<F8> (src);
                o[1] += (g + s * ramp1) * simd::load<F8> (src + 8);
                o[2] += (g + s * ramp2) * simd::load<F8> (src + 16);
                o[3] += (g + s * ramp3) * simd::load<F8> (src + 24);
                o[4] += (h + t * ramp0) * simd::load<F8> (src + 32);
                o[5] += (h + t * ramp1) * simd::load<F8> (src + 40);
                o[6] += (h + t * ramp2) * simd::load<F8> (src + 48);
                o[7] += (h + t * ramp3) * simd::load<F8> (src + 56);
            }
            else
            {
                const FadeRead read = fadeReads[r];
                const float* ring = history[read.channel].get();
                for (int v = 0; v < 8; ++v)
                    simd::store (out + 8 * v, o[v]);
                if (audibleAt (fig))
                    addRamp (out, ring, histLength, readPosition (start, k, read.delay), kStretch, fig[0], fig[1], 0);
                if (audibleAt (fig + kNext))
                    addRamp (out + kStretch, ring, histLength, readPosition (start, k + kStretch, read.delay), kStretch,
                             fig[kNext], fig[kNext + 1], 0);
                for (int v = 0; v < 8; ++v)
                    o[v] = simd::load<F8> (out + 8 * v);
            }
        }
        for (int v = 0; v < 8; ++v)
            simd::store (out + 8 * v, o[v]);
    }
}

void EarlyField::renderPartialStretch (int start, int k, int offset, int stretch) noexcept
{
    const float* figures = stretchFigures[0];
    for (int bus = 0; bus < kBuses; ++bus)
    {
        float* out = busBuffer[bus].get() + k;
        for (int r = readStart[bus]; r < readStart[bus + 1]; ++r)
        {
            const FadeRead read = fadeReads[r];
            const ReadFigures f = readFigures (figures + 2 * read.slot);
            if (f.audible)
                addRamp (out, history[read.channel].get(), histLength, readPosition (start, k, read.delay), stretch, f.gain,
                         f.step, offset);
        }
    }
    // A stretch split across calls leaves each tap's gains where this part of it ended.
    publishFigures();
    const auto end = static_cast<float> (offset + stretch);
    for (int t = 0; t < count; ++t)
    {
        actives[t].gainA = figures[2 * (kSlotFrom + t)] + figures[2 * (kSlotFrom + t) + 1] * end;
        actives[t].gainB = figures[2 * (kSlotTo + t)] + figures[2 * (kSlotTo + t) + 1] * end;
    }
}

void EarlyField::locateFadeReads (int start, int n) noexcept
{
    // Most reads lie in one piece of the ring for the whole chunk: their place is found once
    // here instead of once per stretch.
    const float* const rings[2] = { history[0].get(), history[1].get() };
    for (int r = 0; r < readStart[kBuses]; ++r)
    {
        const int pos = readPosition (start, 0, fadeReads[r].delay);
        readSource[r] = pos + n <= histLength ? rings[fadeReads[r].channel] + pos : nullptr;
    }
}

void EarlyField::fetchFadeHistory (int start, int n, int channels) const noexcept
{
    // A crossfade reads a window per tap per stretch, all over a history that, with many tracks
    // playing, is rarely in the cache. The span those windows cover is requested in one
    // sequential sweep first, which the memory system serves far faster than the scattered
    // misses of the reads themselves.
    const int first = readPosition (start, 0, fadeLongest);
    const int length = std::min (fadeLongest - fadeShortest + n, histLength);
    for (int c = 0; c < channels; ++c)
    {
        const float* ring = history[c].get();
        for (int i = 0; i < length; i += 16)
        {
            const int pos = first + i < histLength ? first + i : first + i - histLength;
            __builtin_prefetch (ring + pos, 0, 2);
        }
    }
}

LUMERAND_SIMD_INLINE void EarlyField::renderSettled (int start, int from, int to) noexcept
{
    // Taps are gathered per bus and added eight at a time: one pass over the bus buffer per
    // eight taps instead of one per tap. Each bus still receives its taps in list order, one
    // addition after another, so the sums are those of adding tap by tap.
    const int n = to - from;
    SettledTap pending[kBuses][kTapGroup];
    int pendingCount[kBuses] {};
    for (int k = 0; k < count; ++k)
    {
        const Active& a = actives[k];
        if (a.gainA == 0.0f)
            continue;
        const int bus = a.bus;
        pending[bus][pendingCount[bus]++] = { history[a.channel].get(), readPosition (start, from, a.delayFrom), a.gainA };
        if (pendingCount[bus] == kTapGroup)
        {
            addTaps (busBuffer[bus].get() + from, pending[bus], kTapGroup, n);
            pendingCount[bus] = 0;
        }
    }
    for (int bus = 0; bus < kBuses; ++bus)
        if (pendingCount[bus] > 0)
            addTaps (busBuffer[bus].get() + from, pending[bus], pendingCount[bus], n);
}

LUMERAND_SIMD_INLINE void EarlyField::addEight (float* __restrict o, const SettledTap* taps, int run) noexcept
{
    const float* __restrict s0 = taps[0].ring + taps[0].pos;
    const float* __restrict s1 = taps[1].ring + taps[1].pos;
    const float* __restrict s2 = taps[2].ring + taps[2].pos;
    const float* __restrict s3 = taps[3].ring + taps[3].pos;
    const float* __restrict s4 = taps[4].ring + taps[4].pos;
    const float* __restrict s5 = taps[5].ring + taps[5].pos;
    const float* __restrict s6 = taps[6].ring + taps[6].pos;
    const float* __restrict s7 = taps[7].ring + taps[7].pos;
    const float g0 = taps[0].gain, g1 = taps[1].gain, g2 = taps[2].gain, g3 = taps[3].gain;
    const float g4 = taps[4].gain, g5 = taps[5].gain, g6 = taps[6].gain, g7 = taps[7].gain;
    for (int j = 0; j < run; ++j)
        o[j] = (((((((o[j] + g0 * s0[j]) + g1 * s1[j]) + g2 * s2[j]) + g3 * s3[j]) + g4 * s4[j]) + g5 * s5[j]) + g6 * s6[j])
               + g7 * s7[j];
}

LUMERAND_SIMD_INLINE void EarlyField::addFew (float* __restrict o, const SettledTap* taps, int tapCount, int run) noexcept
{
    const float* __restrict s0 = taps[0].ring + taps[0].pos;
    const float g0 = taps[0].gain;
    switch (tapCount)
    {
        case 4:
        {
            const float* __restrict s1 = taps[1].ring + taps[1].pos;
            const float* __restrict s2 = taps[2].ring + taps[2].pos;
            const float* __restrict s3 = taps[3].ring + taps[3].pos;
            const float g1 = taps[1].gain, g2 = taps[2].gain, g3 = taps[3].gain;
            for (int j = 0; j < run; ++j)
                o[j] = (((o[j] + g0 * s0[j]) + g1 * s1[j]) + g2 * s2[j]) + g3 * s3[j];
            break;
        }
        case 3:
        {
            const float* __restrict s1 = taps[1].ring + taps[1].pos;
            const float* __restrict s2 = taps[2].ring + taps[2].pos;
            const float g1 = taps[1].gain, g2 = taps[2].gain;
            for (int j = 0; j < run; ++j)
                o[j] = ((o[j] + g0 * s0[j]) + g1 * s1[j]) + g2 * s2[j];
            break;
        }
        case 2:
        {
            const float* __restrict s1 = taps[1].ring + taps[1].pos;
            const float g1 = taps[1].gain;
            for (int j = 0; j < run; ++j)
                o[j] = (o[j] + g0 * s0[j]) + g1 * s1[j];
            break;
        }
        default:
            for (int j = 0; j < run; ++j)
                o[j] += g0 * s0[j];
            break;
    }
}

LUMERAND_SIMD_INLINE void EarlyField::addTaps (float* __restrict out, SettledTap* taps, int tapCount, int n) const noexcept
{
    for (int done = 0; done < n;)
    {
        // A run in which no tap's read wraps round the ring.
        int run = n - done;
        for (int t = 0; t < tapCount; ++t)
            run = std::min (run, histLength - taps[t].pos);
        float* __restrict o = out + done;
        if (tapCount > 4)
        {
            // Eight taps in one pass; a smaller remainder goes as four, then the rest.
            if (tapCount == 8)
                addEight (o, taps, run);
            else
            {
                addFew (o, taps, 4, run);
                addFew (o, taps + 4, tapCount - 4, run);
            }
        }
        else
            addFew (o, taps, tapCount, run);
        for (int t = 0; t < tapCount; ++t)
        {
            taps[t].pos += run;
            if (taps[t].pos >= histLength)
                taps[t].pos -= histLength;
        }
        done += run;
    }
}

void EarlyField::render (const float* send0, const float* send1, float* roomL, float* roomR, int n) noexcept
{
    if (histLength == 0 || send0 == nullptr)
        return;
    for (int done = 0; done < n;)
    {
        const int chunk = std::min (n - done, block);
        simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA {
            renderChunk (send0 + done, send1 != nullptr ? send1 + done : nullptr, roomL + done, roomR + done, chunk);
        });
        done += chunk;
    }
}

LUMERAND_SIMD_INLINE void EarlyField::renderChunk (const float* send0, const float* send1, float* roomL, float* roomR, int n) noexcept
{
    // A mono source leaves the second history alone; whatever it held would replay through the
    // second channel's taps once the source turns stereo, so it is emptied on every change.
    const int channels = send1 != nullptr ? 2 : 1;
    if (channels != historyChannels)
    {
        if (historyChannels != 0)
            std::fill_n (history[1].get(), histLength, 0.0f);
        historyChannels = channels;
    }

    const int start = historyPos;
    writeRing (history[0].get(), histLength, start, send0, n);
    if (send1 != nullptr)
        writeRing (history[1].get(), histLength, start, send1, n);
    historyPos = start + n >= histLength ? start + n - histLength : start + n;

    for (auto& b : busBuffer)
        std::fill_n (b.get(), n, 0.0f);

    if (fadeLen > 0)
    {
        fetchFadeHistory (start, n, channels);
        locateFadeReads (start, n);
    }

    int k = 0;
    while (k < n && fadeLen > 0)
    {
        const int offset = fadePos % kStretch;
        if (offset == 0 && n - k >= 2 * kStretch && fadeLen - fadePos >= 2 * kStretch)
        {
            // The second stretch's figures are those its start would get after the first.
            fadePos += kStretch;
            beginSegment (1);
            renderTwoStretches (start, k);
            fadePos += kStretch;
            k += 2 * kStretch;
            if (fadePos >= fadeLen)
                completeCrossfade();
            else
                beginSegment();
            continue;
        }
        const int stretch = std::min (kStretch - offset, n - k);
        if (offset == 0 && stretch == kStretch)
            renderWholeStretch (start, k);
        else
            renderPartialStretch (start, k, offset, stretch);
        fadePos += stretch;
        k += stretch;
        if (fadePos >= fadeLen)
            completeCrossfade();
        else if (fadePos % kStretch == 0)
            beginSegment();
    }
    if (fadeLen > 0 && fadePos % kStretch == 0)
        publishFigures();
    if (k < n)
        renderSettled (start, k, n);

    processBuses (roomL, roomR, n);
}
} // namespace lumerand::dsp
