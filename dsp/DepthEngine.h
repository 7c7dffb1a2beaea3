#pragma once
// The room engine of one track: renders a mono or stereo source into a modelled room as heard by
// a two-microphone array. A plain record without virtual operations; `prepare` sizes everything
// for the worst case of every room, size, seat and array, so nothing allocates afterwards.
//
// One engine is driven by one thread. The only process-wide state it touches is the tank
// calibration, measured once at the first `prepare` of the process, and the tables of results
// engines share (SharedResults.h).
//
// Its face is the parameter block, the cue block, prepare, process and reset. Tests reach the
// internals through DepthEngineProbe (tests/dsp/DepthEngineProbe.h).

#include "dsp/ArrayFilter.h"
#include "dsp/EarlyField.h"
#include "dsp/EarlyTaps.h"
#include "dsp/GainRamp.h"
#include "dsp/ImageSources.h"
#include "dsp/Loudness.h"
#include "dsp/RampedBiquad.h"
#include "dsp/RampedOnePole.h"
#include "dsp/RoomModels.h"
#include "dsp/Tank.h"
#include "dsp/TankLayout.h"
#include "dsp/TankShelf.h"
#include "dsp/TankTuning.h"

#include <cstdint>
#include <vector>

namespace lumerand::dsp
{
class DepthEngine
{
public:
    /** The parameter block: the caller writes every field before every `process`. Values outside
        the ranges are allowed; the control tick clamps them. */
    struct Params
    {
        float x = 0.0f;          ///< Position X, −1 (left) … 1 (right)
        float z = 0.1f;          ///< Depth, 0 (front) … 1 (back)
        float width = 1.0f;      ///< stereo width, 0 … 1
        float aim = 0.0f;        ///< aim away from the listener, 0 … 1
        bool levelLock = false;  ///< keep the front-centre loudness when moving back
        float air = 1.0f;        ///< air absorption scale, 0 … 2
        float erTrim = 0.0f;     ///< reflections trim, dB (−30 … 6; −30 is off)
        float tailTrim = 0.0f;   ///< room send trim, dB (−30 … 6; −30 is off)
        float output = 0.0f;     ///< output gain, dB (−24 … 12)
        int32_t eco = 0;         ///< 1: no late tail
        int32_t monitor = 0;     ///< 0 normal, 1 mono, 2 room only, 3 direct only, 4 mute
        int32_t room = 0;        ///< room index (outside 0 … 5 renders room 0)
        float size = 1.0f;       ///< room size factor, 0.7 … 1.4
        float bright = 0.0f;     ///< brightness, −1 … 1
        float amount = 0.2f;     ///< room amount, 0 … 1
        float seat = 0.3f;       ///< listener seat, 0 (front) … 1 (back)
        int32_t array = 0;       ///< microphone array (outside 0 … 2 renders array 0)
        float preDelayMs = 0.0f; ///< extra pre-delay of the room, ms (0 … 30 honoured)
        bool bypass = false;
    };

    /** The cue block: acoustic figures of the current source position, rewritten at every control
        tick that recomputes the scene. Its layout is shared with readers in other components. */
    struct Cues
    {
        static constexpr int kMaxMarks = 7;

        int32_t room = 0;
        int32_t array = 0;
        int32_t inputChannels = 1;
        double distance = 0.0;
        double referenceDistance = 0.0;
        double azimuthDeg = 0.0;
        double pan[2] {};
        double distanceGainDb = 0.0;
        double levelLockDb = 0.0;
        double airLossDb = 0.0;
        double proximityDb = 0.0;
        double facingDb = 0.0;
        double drrDb = 0.0;
        double naturalDrrDb = 0.0;
        double firstReflectionMs = 0.0;
        double appliedPreDelayMs = 0.0;
        int32_t tankDelaySamples = 0;
        double earlyLevelDb = -200.0;
        double tailLevelDb = -200.0;
        double rtMid = 0.0;
        double criticalDistance = 0.0;
        double tailSend[2] {};
        int32_t imageCount = 0;
        int32_t tapCount = 0;
        int32_t markCount = 0;
        V3 source;
        V3 listener;
        V3 markPosition[kMaxMarks] {};
        double markLevelDb[kMaxMarks] {};
    };

    DepthEngine();
    ~DepthEngine();
    DepthEngine (const DepthEngine&) = delete;
    DepthEngine& operator= (const DepthEngine&) = delete;

    /** Makes the engine ready for a sample rate; the only call that allocates. May be called
        again at any time outside process. Ends with reset. */
    void prepare (double sampleRate, int maxBlock);

    /** Silences all audio state; the next control tick starts from the parameter block as if new. */
    void reset() noexcept;

    /** Renders one block in place: inL and both outputs hold n samples (any n; the inputs and
        outputs may be the same arrays), inR is null for a mono source, position is the absolute
        sample position of the block's first sample. The block is cut at multiples of the control
        block (controlBlockFor), with a control tick before each such stretch, which rewrites the
        cue block. An output that is not a number or exceeds kOutputLimit in magnitude resets the
        engine and silences the whole block. Never allocates. */
    void process (const float* inL, const float* inR, float* outL, float* outR, int n, int64_t position) noexcept;

    Params params;
    Cues cues;

    /** The control block length for a sample rate: 256 × max(1, round(rate / 48000)). */
    static int controlBlockFor (double sampleRate) noexcept;

    /** Largest output magnitude that process lets through; anything above (or not a number) is
        taken as a runaway and silenced. */
    static constexpr float kOutputLimit = 10000.0f;

    /** The depth law every reader of "z" shares: the depth (y, metres) of a source at stage depth
        z. Depth 0 is the stage front, and equal steps of z are equal steps of (distance from the
        front seat line)^0.54. */
    static double depthFor (const rooms::Model& m, double z) noexcept;
    /** Exponent of the depth law: equal Depth steps are equal steps of distance^0.54. */
    static constexpr double kDepthExponent = 0.54;

    // Read by the track processor's tests, which reach no further inside; not for other callers.
    double sampleRate = 48000.0;
    int32_t inputChannels = 1;
    bool smoothersPrimed = false;

private:
    friend struct DepthEngineProbe;

    /** One control-rate smoother: two cascaded one-poles that snap when within epsilon. */
    struct Smoother
    {
        float value = 0.0f;
        float target = 0.0f;
        float stage = 0.0f;
        float coeff = 1.0f;
        float epsilon = 1e-6f;

        /** Sets the target, clamped to a range; a value that is not a number takes the lower bound. */
        void setTarget (float v, float lo, float hi) noexcept { target = v >= lo ? (v <= hi ? v : hi) : lo; }
        /** Jumps to the target. */
        void snap() noexcept { value = stage = target; }
        /** Moves one control tick towards the target; returns whether anything moved. */
        bool step() noexcept;
    };

    /** The smoothed parameters, in smoother order. */
    enum SmootherId
    {
        smX, smZ, smWidth, smAim, smAir, smErTrim, smTailTrim, smOutput, smAmount, smSeat, smSize,
        smBright, smLevelLock, kSmootherCount
    };

    /** Range and time constant of each smoother. */
    struct SmootherSpec
    {
        float lo, hi;
        double tauMs;
    };
    static constexpr SmootherSpec kSmootherSpecs[kSmootherCount] = {
        { -1.0f, 1.0f, 12.5 }, { 0.0f, 1.0f, 12.5 },   { 0.0f, 1.0f, 12.5 },    { 0.0f, 1.0f, 12.5 },
        { 0.0f, 2.0f, 10.0 },  { -30.0f, 6.0f, 10.0 }, { -30.0f, 6.0f, 10.0 },  { -24.0f, 12.0f, 10.0 },
        { 0.0f, 1.0f, 10.0 },  { 0.0f, 1.0f, 12.5 },
        { rooms::kMinSize, rooms::kMaxSize, 30.0 },     { rooms::kMinBright, rooms::kMaxBright, 30.0 },
        { 0.0f, 1.0f, 10.0 },
    };

    /** The source and listener geometry of one set of (smoothed) values. */
    struct Geometry
    {
        V3 listener;
        V3 source;
        V3 channels[2];
        double pans[2] {};
        double distance = 0.0;
        double referenceDistance = 0.0;
        double azimuthDeg = 0.0;
    };

    using Energies = loudness::Energies;
    using TickRateFigures = loudness::RateFigures;
    static constexpr int kLoudBands = loudness::kBands;

    /** Highest pre-delay the engine honours, ms. */
    static constexpr double kMaxPreDelayMs = 30.0;
    /** Control block at 48 kHz; it grows with the sample rate so a tick always spans ~5.3 ms. */
    static constexpr int kBaseControlBlock = 256;
    /** Smallest distance, metres, that a source channel keeps from the side walls. */
    static constexpr double kWallMargin = 0.3;

    /** The figures of one control tick, worked out step by step (DepthEngineTick.cpp). */
    struct Tick;

    /** Filter glides above this rate are interpolated exactly in double precision. */
    static constexpr double kExactGlideAboveHz = 96000.0;

    // ---- Set-up and geometry (DepthEngine.cpp) ------------------------------------------------

    void prepareTanks();
    void prepareTankDelay();
    void prepareIdleLimits();

    /** Sets every smoother's target from the parameter block, clamped to its range (a value that
        is not a number takes the lower bound; level lock gives 1 or 0). */
    void setSmootherTargets() noexcept;

    /** Places listener, source centre and source channels for one set of values (channels for the
        current input channel count). */
    void computeGeometry (double x, double z, double width, double seat, Geometry& out) const noexcept;

    /** The x range (metres) a source channel may take at a depth: the floor polygon's extent
        there, less the wall margin on each side (its midpoint when narrower than two margins). */
    static void lateralLimits (const rooms::Model& m, double depth, double& lower, double& upper) noexcept;

    /** The source's directivity axes: the direction to the listener turned by ±π·aim in the
        horizontal plane, the primary one towards the side of the room the source stands on. */
    static Facing facingFor (const Geometry& g, double x, double aim) noexcept;

    /** The pre-delay in samples for a pre-delay field and a smoothed depth: fades out towards
        Depth 0.6; values outside 0 … 30 ms (and NaN) are limited. */
    int preDelaySamples (float preDelayMs, float depth) const noexcept;

    /** The longest path (metres) from an image source to the listener that any room, size, seat
        and source position can produce, plus the allowance for the largest pre-delay. Sizes the
        early field's history. */
    static double longestEarlyPathMetres (ImageSet& scratch) noexcept;

    // ---- Control tick (DepthEngineTick.cpp) ---------------------------------------------------

    /** Turns the parameter block into the targets of the next control block: smoothing, room,
        array and eco changes, monitor and bypass, direct filters, the early frame, tank sends and
        decay, level lock and the cue block. Called by process at every multiple of the control
        block and whenever the engine is not primed. Never allocates. */
    void controlTick() noexcept;

    void takeDiscreteChanges (Tick& t, int room, int array, int eco) noexcept;
    void updateMonitor (int monitor, bool primed) noexcept;
    void updateBypass (bool primed) noexcept;
    void countDownArrayMix (bool primed) noexcept;
    void holdSceneGains() noexcept;
    void placeSource (Tick& t) noexcept;
    void designDirectFilters (Tick& t) noexcept;
    void buildFrame (Tick& t) noexcept;
    void setGainTargets (const Tick& t) noexcept;
    void setArrayMix (const Tick& t) noexcept;
    void handOverFrame (const Tick& t) noexcept;
    void keepTanksInStep (Tick& t) noexcept;
    void writeCues (const Tick& t) noexcept;

    // ---- Loudness model (DepthEngineLoudness.cpp) ---------------------------------------------

    /** Energies of the direct path through the three direct filters designed for an air loss of
        airDbPerMetre × excessDistance, a distance ratio and a facing gain, scaled by gain². */
    Energies directEnergies (double gain, double airDbPerMetre, double excessDistance, double distanceRatio,
                             double facingGain) const noexcept;

    /** Early energies per source channel through each bus's tone (shelves and air low-pass as
        the early field builds them). acc and settings hold EarlyField::kBuses entries, out two. */
    void earlyEnergies (const BusAcc* acc, const EarlyBusSettings* settings, Energies* out) const noexcept;

    /** The level-lock reference: the source at the front centre, computed when what it depends on
        changed (and shared with engines that agree on all of it). */
    void updateReference (const Tick& t) noexcept;
    void setRoomGains (Tick& t) noexcept;
    void setTailSends (Tick& t) noexcept;
    void lockLevel (Tick& t) noexcept;
    /** The engine's rate figures when they are of its rate, else `local` filled for the rate. */
    const TickRateFigures& rateFigures (TickRateFigures& local) const noexcept;

    /** Engines leave the tanks' decay fits and their level-lock references in process-wide
        tables for other engines that reach the same figures (a stage gliding as one). This empties
        both tables; for tests, and never while another thread renders. */
    static void forgetSharedResults() noexcept;

    // ---- Rendering (DepthEngineProcess.cpp, DepthEngineDirect.cpp, DepthEngineLate.cpp) ------

    /** Renders n samples (at most one control block) with the current ramps and filters; called
        by process right after a control tick or between two ticks. */
    void processSegment (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;

    /** The engine's work buffers, each one control block long. The gain buffers hold the ramps of
        one stretch: first the direct pans (0 to 3), the early send (in wFade) and the tank sends
        (4, 5); once the tanks have their input, the array mix (0, 1), monitor (2 to 4) and bypass
        (5). */
    enum Work
    {
        wInputL, wInputR, wDirectL, wDirectR, wRoomL, wRoomR, wSendL, wSendR, wGain0, wGain1, wGain2, wGain3,
        wFade, wGain4, wGain5, kScratchCount
    };

    /** The gain ramps of a stretch that move, and the work buffers their gains go to. */
    struct MovingGains
    {
        GainRamp* ramps[8];
        float* outs[8];
        int count = 0;
    };

    /** Whether the early field and the tail fall idle (their sends silent for long enough) or
        wake, and what an idle part lets go of. */
    void trackActivity (int n) noexcept;
    /** Whether nothing would change a stereo input this stretch. */
    bool passesThrough (bool stereo) noexcept;
    /** Filters and pans the direct sound; writes the moving gains' buffers on the way. */
    void renderDirect (int n, bool stereo, MovingGains& gains) noexcept;
    void filterDirectSettled (int n, bool stereo) noexcept;
    void renderEarly (int n, bool stereo) noexcept;
    void sendToTanks (int n, bool stereo) noexcept;
    void renderLate (int n) noexcept;
    void delayTankInput (float* tankIn, int n) noexcept;
    int fadeTankInput (float* tankIn, float* fadeOut, int n) noexcept;
    void renderTankRange (int from, int to, bool fading) noexcept;
    void fillOutputGains (int n, bool monoFold, bool bypassing) noexcept;
    void renderOutput (float* outL, float* outR, int n, bool stereo, bool monoFold, bool bypassing) noexcept;

    // ---- Late tanks (DepthEngineTanks.cpp) ----------------------------------------------------

    /** Loads the current model's room into both tanks (silencing them) and sets their decay. */
    void configureTanks() noexcept;

    /** Sets both tanks' decay from the current model without touching their contents. */
    void updateTankDecay() noexcept;

    // ---- State -------------------------------------------------------------------------------

    int32_t controlBlock = kBaseControlBlock;
    int32_t maxBlock = 0;
    Smoother smoothers[kSmootherCount];
    int32_t appliedRoom = -1, appliedArray = -1;
    int32_t appliedEco = 0, appliedMonitor = 0;
    int32_t monitorCountdown = 0, bypassCountdown = 0;
    rooms::Model model;
    bool exactGlides = false;

    TankLayout tankLayouts[rooms::kCount][2];
    tanks::CalibrationTable tankCalibration {};
    Tank tankA, tankB;
    TankShelf tankShelfA, tankShelfB;
    float tankBGain = 1.0f;
    int32_t tankRoom = -1;
    double tankSizeBright[2] { 0.0, 0.0 };

    // Direct path per source channel. The distance filter runs in single precision up to 96 kHz
    // and in double precision above; the one not in use stays pass-through.
    RampedOnePole directAir[2];
    RampedBiquad directBass[2];
    RampedBiquadPrecise directBassPrecise[2];
    RampedBiquad directShelf[2];
    bool preciseBass = false;

    // Early reflections: the renderer, the frame each control tick builds and the image sources.
    EarlyField earlyField;
    EarlyField::Frame frame;
    ImageSet images;

    // Per-sample gains of the renderer.
    GainRamp directLeft[2], directRight[2], tailGain[2];
    GainRamp earlyGain, monitorDirect, monitorRoom, monitorMono, bypassMix, arrayMixSame, arrayMixCross;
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
    bool earlyActive = false, tailActive = false;
    int64_t earlyIdleCount = 0, tailIdleCount = 0;
    int64_t earlyIdleLimit = 0, tailIdleLimit = 0;

    /** The longest early path over every room, size, seat and source position, metres. */
    double longestEarlyPath = 0.0;

    // Level-lock reference and the key it was computed for.
    double referenceEnergy = 0.0;
    bool referenceKeyValid = false;
    float referenceKey[9] {};

    // Reference energies per channel (direct, early, late) at the front centre, and how many
    // times they were computed.
    Energies referenceDirect[2] {}, referenceEarly[2] {};
    double referenceTail[2] {};
    int64_t referencePasses = 0;

    /** The rate figures of the control tick (see loudness::RateFigures), taken by the first tick
        at a rate. */
    TickRateFigures tickRateFigures;

    std::vector<float> scratch[kScratchCount];
    /** Work buffers (one bit each) whose gain ramp rests this stretch and were left unfilled. */
    uint32_t restingGainBuffers = 0;
};

// Readers elsewhere copy the cue block whole and rely on its size.
static_assert (sizeof (DepthEngine::Cues) == 472);
} // namespace lumerand::dsp
