#pragma once
// One late-reverberation tank: a 16-line feedback delay network behind a four-stage allpass
// diffuser. The lines are mixed by a 16-point Hadamard matrix, each line carries an allpass and a
// pair of first-order shelves that set its loss per pass, so the tail decays with the room's
// reverberation times at 150 Hz, 1 kHz and 6 kHz. The per-line work runs in vector lanes, eight
// lines at a time (all 16 where the processor has 512-bit vectors), and blocks read and write the
// lines as runs of samples turned into rows of lines, which is what keeps 64 tracks of two tanks
// each on one core.

#include "dsp/Filters.h"
#include "dsp/TankLayout.h"

#include <cstdint>
#include <vector>

namespace lumerand::dsp
{
class Tank
{
public:
    static constexpr int kLines = TankLayout::kLines;
    static constexpr int kChainStages = TankLayout::kChainStages;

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
            writeIndex = (int32_t) ((uint32_t) (writeIndex + 1) & mask);
            return allpassStep (gain, r, in, buffer[(uint32_t) writeIndex]);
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

    /** One sample in, one sample out: the reference the block path keeps to. */
    float process (float x) noexcept;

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

    // A chunk is up to kChunk samples, at most the shortest line: every read of the run then
    // precedes every write of it, so the lines can be read and written as runs (TankChunk.cpp).
    // Built once per instruction set, with a network of its own for the 512-bit one, where the 16
    // lines fill one vector.
    static constexpr int kChunk = 128;
    struct ChunkRuns;
    // The block loop and a chunk, built into processBlock's wrapper of each instruction set: only
    // functions forced inline are (see simd/Dispatch.h).
    template <typename Target>
    [[gnu::always_inline]] void runBlock (const float* in, float* out, int n) noexcept;
    template <typename Target>
    [[gnu::always_inline]] void runChunk (const float* c, float* out, int n) noexcept;
    void openRuns (ChunkRuns& r, int n) noexcept;
    int wideNetwork (ChunkRuns& r, const float* c, float* m, float* a) noexcept;
    void narrowNetwork (const ChunkRuns& r, const float* c, float* m, float* a) noexcept;
    void writeBack (const ChunkRuns& r, const float* m, const float* a, int from) noexcept;
    void writePartialStep (const ChunkRuns& r, const float* const* src, float* const* dst, int at, int line0) noexcept;
    void closeRuns (const ChunkRuns& r) noexcept;

    // setDecay's fit, in vector lanes (TankDecay.cpp).
    void fitLossFilters (const float rt[3]) noexcept;

    // The block runs through the input diffuser up to kSpan samples at a time.
    static constexpr int kSpan = 256;

    // Runs of main lines that wrap at their ring's end during a chunk, made contiguous (with room
    // for the last whole 8-sample step).
    alignas (32) float wrapRuns[kLines][kChunk + 8] {};

    // The shortest of the 32 line lengths of the current layout.
    int32_t shortestLine = 1;
};

} // namespace lumerand::dsp
