#pragma once
// The room engine's late field: the sends into two tanks, their input delay (with a crossfade
// while it changes), the crossfade of a room change, the tanks themselves and their output stage
// (shelves, the array's crossover and the mix into the room pair), and whether the tail is idle.

#include "dsp/ArrayFilter.h"
#include "dsp/EngineWork.h"
#include "dsp/GainRamp.h"
#include "dsp/RoomModels.h"
#include "dsp/Tank.h"
#include "dsp/TankLayout.h"
#include "dsp/TankShelf.h"
#include "dsp/TankTuning.h"
#include "dsp/TickFigures.h"

#include <cstdint>
#include <vector>

namespace lumerand::dsp
{
class LateTanks
{
public:
    LateTanks() noexcept;

    /** Lays out both tanks for every room at a rate, sizes them and the input delay for the
        worst case, takes the process-wide calibration; allocates. */
    void prepare (double sampleRate, int controlBlock);

    /** Silences the tanks, their input delay and output filters; ends a room crossfade. */
    void reset() noexcept;

    /** Mixes n samples of the work's inputs through the send gains into the tanks' input. */
    void send (EngineWork& work, int n, bool stereo) noexcept;

    /** Delays the tanks' input, runs the tanks (taking the model's room at a crossfade's turn)
        and adds their output to the work's room pair. */
    void process (EngineWork& work, int n, const rooms::Model& model) noexcept;

    /** Falls idle once the sends stay silent for longer than any tail, letting go of everything
        in flight (a pending room change loads at once); wakes when a send opens. */
    void trackActivity (int n, const rooms::Model& model) noexcept;

    /** Loads the model's room into both tanks (silencing them) and sets their decay. */
    void configure (const rooms::Model& model) noexcept;

    /** Sets both tanks' decay from the model without touching their contents. */
    void updateDecay (const rooms::Model& model) noexcept;

    /** A room change: rings the old tail out and fades the new one in when the tail sounds,
        else loads the new room at once. */
    void changeRoom (const rooms::Model& model, int fadeInLength) noexcept;

    /** The array mix and crossover of an array's late correlation, a glide when primed. */
    void setArrayMix (const TickFigures& t, int array, int changeBlocks) noexcept;
    /** Stops the array mix once its glide has run. */
    void countDownArrayMix (bool primed) noexcept;

    /** Keeps the tanks' decay and input delay in step with the model and the tick's pre-delay. */
    void keepInStep (TickFigures& t, const rooms::Model& model) noexcept;

    double sampleRate = 48000.0;
    int32_t controlBlock = 256;

    // What every stretch reads first, the tanks and their tables after it (see DepthEngine.h).
    /** Send gain of each source channel into the tanks. */
    GainRamp tailGain[2];
    GainRamp arrayMixSame, arrayMixCross;
    ArrayFilter arrayFilters[6];
    /** Samples left of the array mix's running glide (0 when it rests). */
    int32_t arrayMixCountdown = 0;

    // Delay between the early field and the tanks.
    std::vector<float> tankDelayLine;
    uint32_t tankDelayMask = 0;
    uint32_t tankDelayWrite = 0;
    int32_t tankDelayFrom = 0, tankDelayTo = 0, tankDelayFade = 0, tankDelayFadePos = 0;

    // Tank crossfade on a room change.
    int32_t tankFadeState = 0, tankFadePos = 0, tankFadeOutLength = 0, tankFadeInLength = 0;

    // Idle tracking.
    bool tailActive = false;
    int64_t tailIdleCount = 0, tailIdleLimit = 0;

    TankLayout tankLayouts[rooms::kCount][2];
    tanks::CalibrationTable tankCalibration {};
    Tank tankA, tankB;
    TankShelf tankShelfA, tankShelfB;
    float tankBGain = 1.0f;
    int32_t tankRoom = -1;
    double tankSizeBright[2] { 0.0, 0.0 };

private:
    void prepareTanks();
    void prepareDelay();
    void delayInput (float* tankIn, int n) noexcept;
    int fadeInput (float* tankIn, float* fadeOut, int n) noexcept;
    void renderRange (EngineWork& work, int from, int to, bool fading) noexcept;
    /** Empties the input delay and the output filters. */
    void clearDelayAndFilters() noexcept;
};
} // namespace lumerand::dsp
