#pragma once
// The early reflections of one track: a tap renderer that reads delayed copies of the early send
// out of a history ring into six buses (left microphone orders 1..3, right microphone orders
// 1..3), moves between sets of taps with a click-free, correlation-aware crossfade, and colours
// each bus with gliding shelves, an air low-pass and two allpass stages.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dsp/Filters.h"
#include "dsp/RampedBiquad.h"
#include "dsp/RampedOnePole.h"

namespace lumerand::dsp
{
/** One early reflection as heard by one microphone. */
struct EarlyTap
{
    /** (channel << 15) | right-microphone bit | path id: unique per channel, microphone, path. */
    uint32_t key;
    /** Samples after the direct sound. */
    int32_t delay;
    float gain;
    /** order − 1 for the left microphone, order + 2 for the right. */
    uint8_t bus;
    /** Source channel, 0 or 1. */
    uint8_t channel;
};

/** Tone of one early bus. */
struct EarlyBusSettings
{
    float lowShelfDb = 0.0f;
    float highShelfDb = 0.0f;
    /** Air attenuation at 8 kHz, dB. */
    float airDb = 0.0f;
};

class EarlyField
{
public:
    static constexpr int kMaxTaps = 640;
    static constexpr int kBuses = 6;
    /** Crossfade gains are computed once per stretch of this many samples. */
    static constexpr int kStretch = 32;
    /** Entries of the correlation table: delay differences 0..4095 samples. */
    static constexpr int kRhoSize = 4096;
    static constexpr uint32_t kRightMicBit = 0x4000;
    static constexpr int kChannelShift = 15;
    /** Delay differences a new tap may glide over when it takes over a leaving one. */
    static constexpr int kTakeOverSamples = 2;

    /** A complete set of taps with the buses' tone; taps sorted by ascending key. */
    struct Frame
    {
        int32_t count = 0;
        EarlyTap taps[kMaxTaps];
        EarlyBusSettings bus[kBuses];
        /** Working memory of sortTaps, kept here so that sorting on the audio thread needs
            neither an allocation nor a large stack frame. Not part of the frame's content. */
        struct SortScratch
        {
            uint32_t pairs[kMaxTaps];
            uint32_t passed[kMaxTaps];
            uint16_t low[2][256];
            uint16_t high[2][256];
            EarlyTap ordered[kMaxTaps];
        } sortScratch;
    };

    /** One live tap; between crossfades delayFrom = delayTo, gainFrom = gainTo = gainA. */
    struct Active
    {
        uint32_t key;
        int32_t delayFrom, delayTo;
        float gainFrom, gainTo;
        /** Gains applied now at delayFrom and at delayTo, and their per-sample steps. */
        float gainA, gainB;
        float stepA, stepB;
        /** Correlation assumed between the signals at delayFrom and delayTo. */
        float rho;
        uint8_t bus;
        uint8_t channel;
    };

    /** First-order allpass (delay 1, gain 0.5) that smears each bus a little. */
    struct AllpassStage
    {
        float buffer[2] {};
        uint32_t mask = 1;
        int32_t writeIndex = 0;
        int32_t delay = 1;
        float gain = 0.5f;

        void clear() noexcept
        {
            buffer[0] = buffer[1] = 0.0f;
            writeIndex = 0;
        }

        float process (float in) noexcept
        {
            const float r = buffer[static_cast<uint32_t> (writeIndex - delay + 1) & mask];
            writeIndex = static_cast<int32_t> (static_cast<uint32_t> (writeIndex + 1) & mask);
            return allpassStep (gain, r, in, buffer[writeIndex]);
        }
    };

    EarlyField() = default;
    EarlyField (const EarlyField&) = delete;
    EarlyField& operator= (const EarlyField&) = delete;

    /** Sizes the history for paths up to `longestPathMetres` and segments up to `controlBlock`
        samples, picks the glide mode and the correlation table of the rate, then clears. The only
        call that allocates. */
    void prepare (double sampleRate, double longestPathMetres, int controlBlock);

    /** The correlation table of a sample rate (kRhoSize entries), built on first request and
        kept for the life of the process. Locks; call only while preparing. */
    static const float* sharedRhoTable (double sampleRate);

    /** Silences the field: histories, filter and allpass states, and the list of live taps.
        Coefficients and targets stay. */
    void clear() noexcept;

    /** Starts a crossfade of `fadeLength` samples (rounded down to whole stretches, at least one)
        from the live taps to the frame's, and glides the bus tone with it. `jump` marks a change
        of room or array: no take-over and no correlation between old and new delays. A hand-over
        while a crossfade runs is refused (returns false): the caller builds a fresh frame later. */
    bool setFrame (const Frame& frame, int fadeLength, bool jump) noexcept;

    /** Switches to the frame at once, without crossfade or glide. */
    void snapToFrame (const Frame& frame) noexcept;

    /** Renders n samples: writes the sends into the history (send1 null for a mono source) and
        adds the buses into the room pair (buses 0..2 left, 3..5 right). */
    void render (const float* send0, const float* send1, float* roomL, float* roomR, int n) noexcept;

    /** Sorts a frame's taps by ascending key, in place. */
    static void sortTaps (Frame& frame) noexcept;

    double sampleRate() const noexcept { return rate; }
    int maxTapDelay() const noexcept { return maxDelay; }
    int blockLength() const noexcept { return block; }
    int historyLength() const noexcept { return histLength; }
    int activeCount() const noexcept { return count; }
    const Active& active (int i) const noexcept { return actives[i]; }
    bool crossfading() const noexcept { return fadeLen > 0; }
    int fadeLength() const noexcept { return fadeLen; }
    int fadePosition() const noexcept { return fadePos; }
    const float* rhoTable() const noexcept { return rho; }
    const RampedBiquad& lowShelf (int bus) const noexcept { return lowShelves[bus]; }
    const RampedBiquad& highShelf (int bus) const noexcept { return highShelves[bus]; }
    const RampedOnePole& air (int bus) const noexcept { return airFilters[bus]; }

private:
    void beginSegment (int figures = 0) noexcept;
    struct Progress;
    template <typename Target>
    __attribute__ ((always_inline)) inline void evaluateLaw (int figures, bool first, const Progress& p0,
                                                             const Progress& p1) noexcept;
    void completeCrossfade() noexcept;
    void publishFigures() noexcept;
    void renderChunk (const float* send0, const float* send1, float* roomL, float* roomR, int n) noexcept;
    void renderWholeStretch (int start, int k) noexcept;
    void renderTwoStretches (int start, int k) noexcept;
    void renderPartialStretch (int start, int k, int offset, int stretch) noexcept;
    void fetchFadeHistory (int start, int n, int channels) const noexcept;
    void locateFadeReads (int start, int n) noexcept;
    void renderSettled (int start, int from, int to) noexcept;
    /** One settled tap's read: its history ring, read position and gain. */
    struct SettledTap
    {
        const float* ring;
        int pos;
        float gain;
    };
    /** Settled taps gathered per bus before they are added, in passes of up to eight. */
    static constexpr int kTapGroup = 8;
    void addTaps (float* out, SettledTap* taps, int tapCount, int n) const noexcept;
    static void addEight (float* out, const SettledTap* taps, int run) noexcept;
    static void addFew (float* out, const SettledTap* taps, int tapCount, int run) noexcept;
    void processBuses (float* roomL, float* roomR, int n) noexcept;
    void processSteadyBuses (float* roomL, float* roomR, int n) noexcept;
    void processGlidingBuses (float* roomL, float* roomR, int n) noexcept;
    /** The six bus chains side by side (defined with the bus loops). */
    struct BusLanes;
    BusLanes loadBusLanes() const noexcept;
    void storeBusLanes (const BusLanes& lanes, int n) noexcept;
    void processExactGlidingBuses (float* roomL, float* roomR, int n) noexcept;
    /** Sets each live tap's correlation and gathers what beginSegment and renderChunk need per
        tap into flat arrays. */
    void prepareCrossfade (bool jump) noexcept;
    /** Where a read `delay` samples back from sample k of a chunk that starts at history position
        `start` lies in the history ring. */
    [[gnu::always_inline]] int readPosition (int start, int k, int delay) const noexcept
    {
        // start < histLength, k < block and 1 <= delay <= maxDelay < histLength − block: one fold.
        // Which way it folds varies from tap to tap without a pattern, so no branches.
        int pos = start + k - delay;
        pos += (pos >> 31) & histLength;
        const int over = pos - histLength;
        return over >= 0 ? over : pos;
    }

    float correlationAt (int difference) const noexcept
    {
        return rho != nullptr && difference < kRhoSize ? rho[difference] : 0.0f;
    }
    void designBusTone (const Frame& frame, int glideLength) noexcept;

    double rate = 0.0;
    int32_t maxDelay = 0;
    int32_t block = 1;
    int32_t histLength = 0;
    int32_t historyPos = 0;
    /** Source channels the history was last written with (0: none since clearing). */
    int32_t historyChannels = 0;
    std::unique_ptr<float[]> history[2];
    std::unique_ptr<float[]> busBuffer[kBuses];
    Active actives[kMaxTaps];
    Active previous[kMaxTaps];
    /** Gains at the end of the current stretch, per live tap (the next stretch's start). */
    double nextA[kMaxTaps];
    double nextB[kMaxTaps];
    /** Where a live tap's figures sit in stretchFigures: tap t's at delayFrom in slot
        kSlotFrom + t, at delayTo in slot kSlotTo + t, and the sum of the two in kSlotBoth + t. */
    static constexpr int kSlotFrom = 0;
    static constexpr int kSlotTo = kMaxTaps;
    static constexpr int kSlotBoth = 2 * kMaxTaps;
    static constexpr int kSlots = 3 * kMaxTaps;
    /** Gain at the start of a stretch (entry 2 · slot) and per-sample step (2 · slot + 1) per
        slot, side by side so that a read finds both in one place: [0] the current stretch's (every
        sample of a stretch is taken from these, so a stretch split across calls renders as it
        would in one piece), [1] the next one's while two stretches are rendered in one pass. */
    float stretchFigures[2][2 * kSlots];
    /** The most taps the crossfade law takes side by side (the fixed inputs below are padded to
        whole groups of these). */
    static constexpr int kLawLanes = 8;
    /** The crossfade's fixed inputs per live tap, side by side for the gain law: the two gains,
        twice the correlation and whether the tap moves (1) or stays (0). Padded with silent
        taps to whole vectors. */
    double fadeFrom[kMaxTaps];
    double fadeTo[kMaxTaps];
    double fadeRho2[kMaxTaps];
    double fadeMoves[kMaxTaps];
    /** Working memory of beginSegment: the moving taps' power-keeping factors. */
    double fadeScale[kMaxTaps];
    /** One history read of a crossfade: a delay in one channel's ring, with the gain and step
        found at `slot` of stretchFigures. */
    struct FadeRead
    {
        int32_t delay;
        uint16_t slot;
        uint8_t channel;
        uint8_t unused;
    };
    /** The crossfade's reads bus by bus, each bus's taps in list order and each tap's read at
        delayFrom before its read at delayTo (one read with the summed gains when the two delays
        agree): every bus sample receives the additions of a tap-by-tap rendering in the same
        order. Bus b's reads are fadeReads[readStart[b]] .. fadeReads[readStart[b + 1] − 1]. */
    FadeRead fadeReads[2 * kMaxTaps];
    int32_t readStart[kBuses + 1] {};
    /** Where each read of fadeReads starts in its ring for the chunk being rendered, or null
        when the chunk's window wraps round the ring's end. */
    const float* readSource[2 * kMaxTaps];
    /** Longest and shortest delay the crossfade reads. */
    int32_t fadeLongest = 1;
    int32_t fadeShortest = 1;
    int32_t count = 0;
    int32_t fadeLen = 0;
    int32_t fadePos = 0;
    const float* rho = nullptr;
    RampedBiquad lowShelves[kBuses];
    RampedBiquad highShelves[kBuses];
    RampedOnePole airFilters[kBuses];
    AllpassStage allpasses[kBuses][2];
};

static_assert (sizeof (EarlyTap) == 16);
static_assert (sizeof (EarlyField::Active) == 44);
} // namespace lumerand::dsp
