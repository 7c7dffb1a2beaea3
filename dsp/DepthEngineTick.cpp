// The room engine's control tick: once per control block it turns the parameter block into the
// targets the renderer ramps to, builds the early frame, keeps the tanks in step with the model
// and writes the cue block. Runs on the rendering thread; allocates nothing.

#include "dsp/DepthEngine.h"
#include "dsp/Constants.h"

#include "dsp/FilterDesign.h"
#include "dsp/SharedResults.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumerand::dsp
{
using simd::D4;
using simd::D8;

namespace
{

/** Gain ramps of room and array changes, and crossfades of the early frame with them. */
constexpr int kChangeBlocks = 8;
/** Monitor and bypass changes ramp over this many control blocks. */
constexpr int kMonitorBlocks = 4;
/** Trims at or below this switch their part of the room off. */
constexpr double kTrimOffDb = -30.0;
/** Largest makeup or cut that level lock applies, dB. */
constexpr double kLevelLockRangeDb = 24.0;
/** The direct path's cardioid never falls below −20 dB, nor its reflections. */
constexpr double kFacingFloor = 0.1;
/** Corner of the shelf that darkens a source turned away, Hz (limited to 0.45 of the rate). */
constexpr double kFacingShelfHz = 1800.0;
/** Below this lateral offset the source's two directivity axes weigh alike. */
constexpr double kCentreWidth = 0.1;
/** The old room's tail rings out for this long before the tanks are reloaded, s. */
constexpr double kTankFadeOutSeconds = 0.35;
/** The tank input waits this share of the mixing time. */
constexpr double kTankDelayShare = 0.45;
/** Late energy against the direct sound: 31200 · T / V · e^(−0.04 d / T) over 100 / r². */
constexpr double kLateScale = 312.0;
constexpr double kLateDecayPerMetre = 0.04;
/** Late energy is never taken below this share of the modelled late energy. */
constexpr double kLateFloorShare = 0.25;
constexpr double kCriticalDistanceFactor = 0.057;
/** Early-bus tone limits, dB. */
constexpr double kLowShelfMinDb = -18.0, kLowShelfMaxDb = 6.0;
constexpr double kHighShelfMinDb = -24.0, kHighShelfMaxDb = 6.0;
/** The frequency the early total and the tail weights refer to, Hz. */
constexpr double kMidHz = 1000.0;
/** Index of 1 kHz in kLoudHz. */
constexpr int kMidBand = 4;
/** Octave (of the model's seven) whose reverberation time each loudness frequency takes. */
constexpr int kLoudOctave[DepthEngine::kLoudBands] = { 0, 0, 1, 2, 3, 4, 5, 6 };
constexpr double kReferencePressureKPa = 101.325;
constexpr double kAirReferenceHz = 8000.0;
/** The first frame delay before any tap lowers it; anything above kNoTapDelay means none. */
constexpr double kNoTap = 1e9, kNoTapDelay = 1e8;
constexpr float kHalfPower = 0.70710677f;
constexpr double kSilentDb = -200.0;

// The distance filter: H(s) = (s + kFarZero)(s + k) / ((s + k/4)(s + kNearPole)), k = kNearPole / q.
// Near field of a source at 0.6 m and 2.4 m (c / distance, rad/s): the bass a close source has
// and a far one loses.
constexpr double kNearPole = 571.6666666666667;
constexpr double kFarZero = 142.91666666666669;

/** The bilinear map (no prewarp) of the distance filter for a distance ratio q = d / r;
    pass-through when q ≤ 1. */
BiquadCoeffsOf<double> distanceFilter (double sampleRate, double q) noexcept
{
    if (! (q > 1.0))
        return {};
    const double K = 2.0 * sampleRate;
    const double k = kNearPole / q;
    const double k4 = 0.25 * k;
    const double N = (K + k4) * (K + kNearPole);
    return {
        (K + kFarZero) * (K + k) / N,
        ((k - K) * (K + kFarZero) + (k + K) * (kFarZero - K)) / N,
        (kFarZero - K) * (k - K) / N,
        ((K + kNearPole) * (k4 - K) + (k4 + K) * (kNearPole - K)) / N,
        (k4 - K) * (kNearPole - K) / N,
    };
}

/** The figures of a rate, computed as the designs below would compute them each time. */
void fillRateFigures (DepthEngine::TickRateFigures& f, double sampleRate) noexcept
{
    for (int k = 0; k < DepthEngine::kLoudBands; ++k)
    {
        const double w = 2.0 * kPi * DepthEngine::kLoudHz[k] / sampleRate;
        f.c1[k] = std::cos (w);
        f.s1[k] = std::sin (w);
        f.c2[k] = std::cos (2.0 * w);
        f.s2[k] = std::sin (2.0 * w);
    }
    TankShelf shelf;
    shelf.design (sampleRate);
    const double mid = std::max (shelf.magnitudeSquared (kMidHz, sampleRate), 1e-30);
    for (int k = 0; k < DepthEngine::kLoudBands; ++k)
        f.tailShape[k] = shelf.magnitudeSquared (DepthEngine::kLoudHz[k], sampleRate) / mid;
    const design::Corner facing = design::cornerAt (sampleRate, std::min (0.45 * sampleRate, kFacingShelfHz));
    const design::Corner low = design::cornerAt (sampleRate, std::min (0.45 * sampleRate, design::kEarlyLowShelfHz));
    const design::Corner high = design::cornerAt (sampleRate, std::min (0.45 * sampleRate, design::kEarlyHighShelfHz));
    f.facingCos = facing.cosW;
    f.facingSin = facing.sinW;
    f.lowCos = low.cosW;
    f.lowSin = low.sinW;
    f.highCos = high.cosW;
    f.highSin = high.sinW;
    f.airCos = design::airCosine (sampleRate);
    f.rate = sampleRate;
}

/** The engine's figures when they are of its rate, else `local` filled for the rate. */
const DepthEngine::TickRateFigures& rateFigures (const DepthEngine& e, DepthEngine::TickRateFigures& local) noexcept
{
    if (e.tickRateFigures.rate == e.sampleRate)
        return e.tickRateFigures;
    fillRateFigures (local, e.sampleRate);
    return local;
}

static_assert (DepthEngine::kLoudBands == 8);

/** std::max (x, floor) lane by lane. */
[[gnu::always_inline]] inline D8 atLeast (const D8& x, double floor) noexcept
{
    const D4 lo = __builtin_shufflevector (x, x, 0, 1, 2, 3), hi = __builtin_shufflevector (x, x, 4, 5, 6, 7);
    const D4 f = D4 {} + floor;
    return __builtin_shufflevector (lo < f ? f : lo, hi < f ? f : hi, 0, 1, 2, 3, 4, 5, 6, 7);
}

/** Power responses at the eight loudness bands, one band per lane, from the rate's cos ω, sin ω,
    cos 2ω and sin 2ω there, so that they cost no trigonometry. Comparisons go on 256-bit halves,
    which every instruction set keeps in vector code. */
struct ResponseLanes
{
    D8 c1, s1, c2, s2;

    [[gnu::always_inline]] explicit ResponseLanes (const DepthEngine::TickRateFigures& f) noexcept
        : c1 (simd::load<D8> (f.c1)), s1 (simd::load<D8> (f.s1)), c2 (simd::load<D8> (f.c2)), s2 (simd::load<D8> (f.s2))
    {
    }

    [[gnu::always_inline]] D8 power (const BiquadCoeffsOf<double>& q) const noexcept
    {
        if (q == BiquadCoeffsOf<double> {})
            return D8 {} + 1.0;
        const D8 nr = q.b0 + q.b1 * c1 + q.b2 * c2, ni = -(q.b1 * s1 + q.b2 * s2);
        const D8 dr = 1.0 + q.a1 * c1 + q.a2 * c2, di = -(q.a1 * s1 + q.a2 * s2);
        return (nr * nr + ni * ni) / atLeast (dr * dr + di * di, 1e-30);
    }

    [[gnu::always_inline]] D8 power (const BiquadCoeffs& q) const noexcept
    {
        return power (BiquadCoeffsOf<double> { q.b0, q.b1, q.b2, q.a1, q.a2 });
    }

    /** Power response of the one-pole y = p·y₋₁ + (1 − p)·x. */
    [[gnu::always_inline]] D8 power (const OnePoleCoeffs& c) const noexcept
    {
        const double p = c.pole;
        if (p == 0.0)
            return D8 {} + 1.0;
        return (1.0 - p) * (1.0 - p) / atLeast (1.0 - 2.0 * p * c1 + p * p, 1e-30);
    }
};

V3 normalisedHorizontal (double x, double y) noexcept
{
    const double len = std::sqrt (x * x + y * y);
    return len > 0.0 ? V3 { x / len, y / len, 0.0 } : V3 {};
}

/** The source's directivity axes: the direction to the listener turned by ±π·aim in the
    horizontal plane, the primary one towards the side of the room the source stands on. */
Facing facingFor (const DepthEngine::Geometry& g, double x, double aim) noexcept
{
    const V3 u = normalisedHorizontal (g.listener.x - g.source.x, g.listener.y - g.source.y);
    const double s = (x >= 0.0) == (u.y <= 0.0) ? 1.0 : -1.0;
    const double A = kPi * aim;
    const double ca = std::cos (A), sa = std::sin (A);
    return { normalisedHorizontal (u.x * ca - s * u.y * sa, u.y * ca + s * u.x * sa),
             normalisedHorizontal (u.x * ca + s * u.y * sa, u.y * ca - s * u.x * sa) };
}

/** Direct-path facing gain: a cardioid of the aim, floored at −20 dB. */
double facingGainFor (double aim) noexcept
{
    return std::max (kFacingFloor, 0.5 + 0.5 * std::cos (kPi * aim));
}

double toDb (double ratio, double floor) noexcept { return 10.0 * std::log10 (std::max (ratio, floor)); }

/** Tone of each early bus from its energy figures: bass and treble balance against the 1 kHz
    reference, and the air loss of the bus's mean path length. */
void busSettingsFrom (const BusAcc* acc, double airDbPerMetre, EarlyBusSettings* out) noexcept
{
    for (int b = 0; b < EarlyField::kBuses; ++b)
    {
        const BusAcc& a = acc[b];
        const double E = a.energy;
        if (! (E > 1e-20))
        {
            out[b] = {};
            continue;
        }
        const double low = 0.5 * (a.band[0] + a.band[1]) / E;
        const double high = (a.band[4] + a.band[5] + a.band[6]) / (3.0 * E);
        out[b].lowShelfDb = (float) (low > 1e-6 ? std::clamp (10.0 * std::log10 (low), kLowShelfMinDb, kLowShelfMaxDb) : kLowShelfMinDb);
        out[b].highShelfDb = (float) (high > 1e-6 ? std::clamp (10.0 * std::log10 (high), kHighShelfMinDb, kHighShelfMaxDb) : kHighShelfMinDb);
        out[b].airDb = (float) (a.distanceEnergy / E * airDbPerMetre);
    }
}

/** Late energy relative to the direct sound at distance r, for a source at distance d. */
double lateEnergy (const rooms::Model& m, double r, double d, double rtMid) noexcept
{
    const double t = std::max (rtMid, 1e-6);
    return kLateScale * r * r * t / std::max (m.volume, 1e-9) * std::exp (-kLateDecayPerMetre * d / t);
}

/** Equal-power pan gains (left, right) for a pan of −1 … 1, in single precision. */
void panGains (double pan, float& left, float& right) noexcept
{
    if (pan <= -1.0)
        left = 1.0f, right = 0.0f;
    else if (pan >= 1.0)
        left = 0.0f, right = 1.0f;
    else if (pan == 0.0)
        left = right = kHalfPower;
    else
    {
        const float theta = (float) (pan + 1.0) * (float) (kPi / 4.0);
        left = std::cos (theta);
        right = std::sin (theta);
    }
}

/** Glides from where the ramp is now (a running glide included) to a new target: a change that
    arrives mid-glide turns round instead of jumping back to the old target first. */
void glideFromValue (GainRamp& ramp, float target, int samples) noexcept
{
    ramp.target = target;
    ramp.step = (target - ramp.value) / (float) samples;
}

/** A multi-block glide to a new target, or a jump when not primed. */
void setGlide (GainRamp& ramp, float target, int samples, bool primed) noexcept
{
    if (primed)
        glideFromValue (ramp, target, samples);
    else
        ramp.snap (target);
}

// The level-lock reference of the front-centre source depends only on values a whole stage
// shares (room, size, brightness, seat, array) and on the source's width, aim and air, so engines
// that agree on them share one pass (see SharedResults.h).
struct ReferenceResult
{
    DepthEngine::Energies direct, early[2];
    double tail[2];
};
using ReferenceResults = SharedResults<9, ReferenceResult, 64>;
constinit ReferenceResults sharedReferences;

/** Weighted loudness of a set of per-channel energies: direct plus room. */
double loudness (const DepthEngine::Energies* direct, const DepthEngine::Energies* early, const double* tail, int channels,
                 double roomGain, double gE, double gT, const double* tailWeight, bool eco) noexcept
{
    double sum = 0.0;
    const double rg2 = roomGain * roomGain;
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < DepthEngine::kLoudBands; ++k)
        {
            const double late = eco ? 0.0 : gT * gT * tail[c] * tailWeight[k];
            sum += DepthEngine::kLoudWeights[k] * (direct[c].band[k] + rg2 * (gE * gE * early[c].band[k] + late));
        }
    return sum;
}
} // namespace

namespace
{
/** The direct path's energy at the loudness bands through its three filters (see directEnergies). */
LUMERAND_SIMD_INLINE DepthEngine::Energies directBands (const DepthEngine::TickRateFigures& f, double sampleRate,
                                                        bool preciseBass, double gain, double airDbPerMetre,
                                                        double excessDistance, double distanceRatio, double facingGain) noexcept
{
    const ResponseLanes grid (f);
    const OnePoleCoeffs air = design::airLowPassAt (f.airCos, airDbPerMetre * excessDistance);
    const BiquadCoeffsOf<double> bass = distanceFilter (sampleRate, distanceRatio);
    const double facingDb = 20.0 * std::log10 (std::max (facingGain, 1e-12));
    const BiquadCoeffs shelf = design::toFloat (design::highShelf ({ f.facingCos, f.facingSin }, facingDb));

    DepthEngine::Energies e;
    const double g2 = gain * gain;
    // The filter that runs decides the precision its response is taken in.
    const D8 bassPower = preciseBass ? grid.power (bass) : grid.power (design::toFloat (bass));
    const D8 band = g2 * grid.power (air) * bassPower * grid.power (shelf);
    simd::store (e.band, band);
    e.total = g2;
    return e;
}

/** The early energies per source channel through each bus's tone (see earlyEnergies). */
LUMERAND_SIMD_INLINE void earlyBands (const DepthEngine::TickRateFigures& f, const BusAcc* acc,
                                      const EarlyBusSettings* settings, DepthEngine::Energies* out) noexcept
{
    const ResponseLanes grid (f);
    out[0] = out[1] = DepthEngine::Energies {};
    for (int b = 0; b < EarlyField::kBuses; ++b)
    {
        const EarlyBusSettings& s = settings[b];
        const BiquadCoeffs low = design::toFloat (design::lowShelf ({ f.lowCos, f.lowSin }, s.lowShelfDb));
        const BiquadCoeffs high = design::toFloat (design::highShelf ({ f.highCos, f.highSin }, s.highShelfDb));
        const OnePoleCoeffs air = design::airLowPassAt (f.airCos, s.airDb);
        const D8 power = grid.power (low) * grid.power (high) * grid.power (air);
        for (int c = 0; c < 2; ++c)
        {
            const double e = acc[b].channelEnergy[c];
            simd::store (out[c].band, simd::load<D8> (out[c].band) + e * power);
            out[c].total += e * power[kMidBand];
        }
    }
}
} // namespace

DepthEngine::Energies DepthEngine::directEnergies (double gain, double airDbPerMetre, double excessDistance,
                                                   double distanceRatio, double facingGain) const noexcept
{
    TickRateFigures local;
    const TickRateFigures& f = rateFigures (*this, local);
    return simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA {
        return directBands (f, sampleRate, preciseBass, gain, airDbPerMetre, excessDistance, distanceRatio, facingGain);
    });
}

void DepthEngine::earlyEnergies (const BusAcc* acc, const EarlyBusSettings* settings, Energies* out) const noexcept
{
    TickRateFigures local;
    const TickRateFigures& f = rateFigures (*this, local);
    simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA { earlyBands (f, acc, settings, out); });
}

void DepthEngine::forgetSharedResults() noexcept
{
    sharedReferences.clear();
    tanks::forgetSharedFits();
}

void DepthEngine::controlTick() noexcept
{
    const Params& p = params;
    const int cb = controlBlock;
    const bool primed = smoothersPrimed;
    if (tickRateFigures.rate != sampleRate)
        fillRateFigures (tickRateFigures, sampleRate);
    const TickRateFigures& rf = tickRateFigures;

    // Targets: continuous values clamped into the smoothers, discrete ones to their valid sets.
    setSmootherTargets();
    const int room = rooms::validIndex (p.room);
    const int array = arrays::validIndex (p.array);
    const int eco = p.eco == 1 ? 1 : 0;
    const int monitor = p.monitor >= 0 && p.monitor <= 4 ? p.monitor : 0;

    bool changed = false, roomChanged = false, arrayChanged = false;
    if (primed)
    {
        for (Smoother& s : smoothers)
            changed = s.step() || changed;

        // A room or array change waits for a running crossfade, so every hand-over starts
        // settled; it is then taken from the parameter block of that later tick.
        if (room != appliedRoom && tankFadeState == 0 && ! earlyField.crossfading())
        {
            appliedRoom = room;
            rooms::build (model, room, smoothers[smSize].value, smoothers[smBright].value);
            if (tailActive)
            {
                tankFadeState = 1;
                tankFadePos = 0;
                tankFadeOutLength = (int32_t) (kTankFadeOutSeconds * sampleRate);
                tankFadeInLength = kChangeBlocks * cb;
            }
            else
                configureTanks();
            changed = roomChanged = true;
        }
        if (array != appliedArray && ! earlyField.crossfading())
        {
            appliedArray = array;
            changed = arrayChanged = true;
        }
        if (eco != appliedEco)
        {
            appliedEco = eco;
            changed = true;
        }
    }
    else
    {
        for (Smoother& s : smoothers)
            s.snap();
        appliedRoom = room;
        appliedArray = array;
        appliedEco = eco;
        rooms::build (model, room, smoothers[smSize].target, smoothers[smBright].target);
        configureTanks();
        changed = true;
    }

    // Monitor: a new mode ramps over four blocks, after which the ramps rest on their targets.
    if (! primed || monitor != appliedMonitor)
    {
        appliedMonitor = monitor;
        monitorCountdown = kMonitorBlocks * cb;
        const float direct = monitor == 2 || monitor == 4 ? 0.0f : 1.0f;
        const float roomOn = monitor == 3 || monitor == 4 ? 0.0f : 1.0f;
        const float mono = monitor == 1 ? 1.0f : 0.0f;
        setGlide (monitorDirect, direct, kMonitorBlocks * cb, primed);
        setGlide (monitorRoom, roomOn, kMonitorBlocks * cb, primed);
        setGlide (monitorMono, mono, kMonitorBlocks * cb, primed);
    }
    else if (monitorCountdown > 0)
    {
        monitorCountdown = std::max (0, monitorCountdown - cb);
        if (monitorCountdown == 0)
        {
            monitorDirect.stop();
            monitorRoom.stop();
            monitorMono.stop();
        }
    }

    // Bypass: a change is taken up no sooner than four ticks after the previous one, so a
    // toggling host never cuts a crossfade short.
    const float bypassTarget = p.bypass ? 1.0f : 0.0f;
    if (! primed)
    {
        bypassMix.snap (bypassTarget);
        bypassCountdown = 0;
    }
    else if (bypassCountdown > 0)
        bypassCountdown = std::max (0, bypassCountdown - cb);
    else if (bypassTarget != bypassMix.target)
    {
        bypassMix.rampTo (bypassTarget, kMonitorBlocks * cb);
        bypassCountdown = (kMonitorBlocks - 1) * cb;
    }
    else
        bypassMix.stop();

    // The array mix glides for as long as it was started for, whatever the ticks in between do.
    if (primed && arrayMixCountdown > 0)
    {
        arrayMixCountdown = std::max (0, arrayMixCountdown - cb);
        if (arrayMixCountdown == 0)
        {
            arrayMixSame.stop();
            arrayMixCross.stop();
        }
    }

    if (! changed)
    {
        for (int c = 0; c < 2; ++c)
        {
            directLeft[c].stop();
            directRight[c].stop();
            tailGain[c].stop();
        }
        earlyGain.stop();
        return;
    }

    // ---- Model and geometry --------------------------------------------------------------------
    const float sx = smoothers[smX].value, sz = smoothers[smZ].value, sWidth = smoothers[smWidth].value;
    const float sAim = smoothers[smAim].value, sAir = smoothers[smAir].value, sSeat = smoothers[smSeat].value;
    const float sSize = smoothers[smSize].value, sBright = smoothers[smBright].value;
    const float sLock = smoothers[smLevelLock].value;
    if (! roomChanged && (model.room != appliedRoom || model.size != (double) sSize || model.bright != (double) sBright))
        rooms::build (model, appliedRoom, sSize, sBright);

    const int n = std::clamp ((int) inputChannels, 1, 2);
    const float width = n == 2 ? sWidth : 0.0f;
    Geometry g;
    computeGeometry (sx, sz, width, sSeat, g);
    const double d = std::max (g.distance, 1e-9);
    const double r = std::max (g.referenceDistance, 1e-9);

    const Facing facing = facingFor (g, sx, sAim);
    const double w = 0.5 + 0.5 * std::min (std::fabs ((double) sx) / kCentreWidth, 1.0);
    const double F = facingGainFor (sAim);
    const double facingDb = 20.0 * std::log10 (F);

    const double pressureRatio = model.pressureKPa > 0.0 ? model.pressureKPa / kReferencePressureKPa : 1.0;
    // At sea level the model already holds the figure at 8 kHz.
    const bool modelAir = pressureRatio == 1.0 && kAirReferenceHz == rooms::kOctHz[rooms::kBands - 1]
                          && model.airTemperatureC == model.temperatureC && model.airHumidityPct == model.humidityPct;
    const double airDbPerMetre = (modelAir ? model.airDbPerMetre[rooms::kBands - 1]
                                           : rooms::airAttenuationDbPerMetre (kAirReferenceHz, model.temperatureC, model.humidityPct, pressureRatio))
                                 * sAir;
    const double airLossDb = std::max (0.0, d - r) * airDbPerMetre;

    // ---- Direct-path filters -------------------------------------------------------------------
    const OnePoleCoeffs airCoeffs = design::airLowPassAt (rf.airCos, airLossDb);
    const BiquadCoeffsOf<double> bassCoeffs = distanceFilter (sampleRate, d / r);
    const BiquadCoeffs bassFloat = design::toFloat (bassCoeffs);
    const BiquadCoeffs shelfCoeffs = design::toFloat (design::highShelf ({ rf.facingCos, rf.facingSin }, facingDb));
    for (int c = 0; c < 2; ++c)
    {
        if (primed)
        {
            directAir[c].glideTo (airCoeffs, cb);
            if (preciseBass)
                directBassPrecise[c].glideTo (bassCoeffs, cb);
            else
                directBass[c].glideTo (bassFloat, cb);
            directShelf[c].glideTo (shelfCoeffs, cb);
        }
        else
        {
            directAir[c].setCoefficients (airCoeffs);
            if (preciseBass)
                directBassPrecise[c].setCoefficients (bassCoeffs);
            else
                directBass[c].setCoefficients (bassFloat);
            directShelf[c].setCoefficients (shelfCoeffs);
        }
    }

    // The array's microphones are taken once for the tick's three or four passes.
    const EarlyScene scene = withMicrophones ({ &model, appliedArray, sampleRate, &images });
    const double rtMid = 0.5 * ((double) model.rt60[2] + model.rt60[3]);

    // ---- Reference pass: the source at the front centre, cached under what it depends on --------
    const float key[9] = { (float) model.room, (float) model.size, (float) model.bright, sSeat, (float) appliedArray,
                           width, sAim, sAir, (float) (inputChannels * 10 + appliedEco) };
    if (! referenceKeyValid || ! std::equal (key, key + 9, referenceKey))
    {
        // Everything the pass reads, in full precision: engines that agree on all of it share one
        // result (see SharedResults.h).
        ReferenceResults::Key shared;
        shared.put (sampleRate);
        shared.put (model.size);
        shared.put (model.bright);
        shared.put (airDbPerMetre);
        shared.put (rtMid);
        shared.put ((int32_t) model.room);
        shared.put ((int32_t) appliedArray);
        shared.put ((int32_t) inputChannels);
        shared.put (width);
        shared.put (sSeat);
        shared.put (sAim);
        ReferenceResult result;
        if (sharedReferences.find (shared, result))
        {
            for (int c = 0; c < 2; ++c)
            {
                referenceDirect[c] = result.direct;
                referenceEarly[c] = result.early[c];
                referenceTail[c] = result.tail[c];
            }
        }
        else
        {
            Geometry ref;
            computeGeometry (0.0, 0.0, width, sSeat, ref);
            const Facing refFacing = facingFor (ref, 0.0, sAim);
            BusAcc acc[EarlyField::kBuses] {};
            for (int c = 0; c < n; ++c)
                earlyEnergiesFor (scene, ref.channels[c], ref.listener, c, refFacing, 0.5, ref.referenceDistance, acc);
            EarlyBusSettings settings[EarlyField::kBuses];
            busSettingsFrom (acc, airDbPerMetre, settings);
            earlyEnergies (acc, settings, referenceEarly);
            const double lateRef = lateEnergy (model, ref.referenceDistance, ref.referenceDistance, rtMid);
            const Energies refDirect = directEnergies (1.0, airDbPerMetre, 0.0, 1.0, F);
            for (int c = 0; c < 2; ++c)
            {
                referenceDirect[c] = refDirect;
                referenceTail[c] = std::max (lateRef - referenceEarly[c].total, kLateFloorShare * lateRef);
            }
            result.direct = referenceDirect[0];
            for (int c = 0; c < 2; ++c)
            {
                result.early[c] = referenceEarly[c];
                result.tail[c] = referenceTail[c];
            }
            sharedReferences.publish (shared, result);
        }
        std::copy (key, key + 9, referenceKey);
        referenceKeyValid = true;
        ++referencePasses;
    }

    // ---- Gains common to this tick ---------------------------------------------------------------
    const bool ecoOn = appliedEco != 0;
    double R = 0.0;
    for (int c = 0; c < n; ++c)
        R += referenceEarly[c].total + (ecoOn ? 0.0 : referenceTail[c]);
    R /= n;
    const double amount = std::max (0.0, (double) smoothers[smAmount].value);
    const double roomGain = std::pow (amount, 1.5) / std::sqrt (std::max (R, 1e-12));
    const double erTrim = smoothers[smErTrim].value, tailTrim = smoothers[smTailTrim].value;
    const double gE = erTrim > kTrimOffDb ? std::pow (10.0, erTrim / 20.0) : 0.0;
    const double gT = tailTrim > kTrimOffDb ? std::pow (10.0, tailTrim / 20.0) : 0.0;
    const double gD = r / d;
    const double gO = std::pow (10.0, smoothers[smOutput].value / 20.0);

    // The tanks' output shelf and the model's decay colour the late field against its 1 kHz level.
    double tailWeight[kLoudBands];
    {
        const double rt = std::max (rtMid, 1e-6);
        for (int k = 0; k < kLoudBands; ++k)
            tailWeight[k] = rf.tailShape[k] * model.rt60[kLoudOctave[k]] / rt;
    }

    const bool lockActive = p.levelLock || sLock > 0.0f;
    if (lockActive)
        referenceEnergy = loudness (referenceDirect, referenceEarly, referenceTail, n, roomGain, gE, gT, tailWeight, ecoOn);

    // ---- The early frame -------------------------------------------------------------------------
    frame.count = 0;
    BusAcc acc[EarlyField::kBuses] {};
    double firstDelay = kNoTap;
    const int P = preDelaySamples (p.preDelayMs, sz);
    const MarkSink marks { &cues.markCount, cues.markPosition, cues.markLevelDb };
    for (int c = 0; c < n; ++c)
        earlyTapsFor (scene, g.channels[c], g.listener, c, facing, w, r, &frame, acc, firstDelay, c == 0 ? &marks : nullptr, P);
    busSettingsFrom (acc, airDbPerMetre, frame.bus);
    Energies early[2];
    earlyEnergies (acc, frame.bus, early);
    EarlyField::sortTaps (frame);

    // ---- Tail sends ------------------------------------------------------------------------------
    const double lateNow = lateEnergy (model, r, d, rtMid);
    const tanks::CalibrationRow& cal = tankCalibration[(size_t) rooms::validIndex (model.room)];
    const double tankLevel = model.rt60[3] / std::max (0.001, cal[tanks::calRt]) * cal[tanks::calBandGain];
    double tail[2] {}, sendFactor[2] {};
    for (int c = 0; c < n; ++c)
    {
        tail[c] = std::max (lateNow - early[c].total, kLateFloorShare * lateNow);
        sendFactor[c] = std::sqrt (tail[c] / std::max (tankLevel, 1e-12));
    }

    // ---- Direct energies and level lock ------------------------------------------------------------
    Energies direct[2];
    direct[0] = directEnergies (gD, airDbPerMetre, std::max (0.0, d - r), d / r, F);
    direct[1] = direct[0];
    double levelLockDb = 0.0;
    if (lockActive)
    {
        const double current = loudness (direct, early, tail, n, roomGain, gE, gT, tailWeight, ecoOn);
        levelLockDb = sLock * std::clamp (10.0 * std::log10 (std::max (referenceEnergy, 1e-20) / std::max (current, 1e-20)),
                                          -kLevelLockRangeDb, kLevelLockRangeDb);
    }
    const double makeup = std::pow (10.0, levelLockDb / 20.0);

    // ---- Gain targets ----------------------------------------------------------------------------
    const double directGain = gD * makeup * gO;
    for (int c = 0; c < 2; ++c)
    {
        float left = 0.0f, right = 0.0f;
        if (c < n)
            panGains (g.pans[c], left, right);
        directLeft[c].rampTo ((float) (directGain * left), cb);
        directRight[c].rampTo ((float) (directGain * right), cb);
        const double send = c < n && ! ecoOn ? roomGain * gT * makeup * gO * sendFactor[c] : 0.0;
        tailGain[c].rampTo ((float) send, cb);
        cues.tailSend[c] = (double) tailGain[c].target;
    }
    earlyGain.rampTo ((float) (roomGain * gE * makeup * gO), cb);

    // Array mix: two uncorrelated tanks mixed with these gains carry the array's late correlation.
    const arrays::Spec& arraySpec = arrays::kSpecs[arrays::validIndex (appliedArray)];
    const double rho = std::min (0.99, (double) arraySpec.tailCorrelation) / 2.0;
    const double q = (1.0 - std::sqrt (1.0 - 4.0 * rho * rho)) / 2.0;
    const float mixSame = (float) std::sqrt (1.0 - q), mixCross = (float) std::sqrt (q);
    const float filterG = (float) std::tan (kPi * std::min (0.45 * sampleRate, (double) arraySpec.crossoverHz) / sampleRate);
    const float filterK = (float) std::sqrt (2.0);
    if (! primed)
    {
        arrayMixSame.snap (mixSame);
        arrayMixCross.snap (mixCross);
        arrayMixCountdown = 0;
        for (int i = 0; i < 6; ++i)
        {
            arrayFilters[i].highPass = i >= 2 ? 1 : 0;
            arrayFilters[i].set (filterG, filterK);
        }
    }
    else if (arrayChanged || mixSame != arrayMixSame.target || mixCross != arrayMixCross.target)
    {
        // Only a new target starts a glide; an unchanged one leaves a running glide alone.
        const int length = (arrayChanged ? kChangeBlocks : 1) * cb;
        glideFromValue (arrayMixSame, mixSame, length);
        glideFromValue (arrayMixCross, mixCross, length);
        arrayMixCountdown = length;
        if (arrayChanged)
            for (ArrayFilter& f : arrayFilters)
                f.glideTo (filterG, filterK, kChangeBlocks * cb);
    }

    // ---- Frame hand-over -------------------------------------------------------------------------
    const bool jump = roomChanged || arrayChanged;
    if (primed)
    {
        if (! earlyActive)
            earlyField.snapToFrame (frame);
        else if (! earlyField.crossfading())
            earlyField.setFrame (frame, jump ? kChangeBlocks * cb : cb, jump);
        // else: this frame is dropped; a later tick builds a fresh one once the crossfade ends.
    }

    // ---- Tanks -----------------------------------------------------------------------------------
    if (tankRoom == model.room && (tankSizeBright[0] != model.size || tankSizeBright[1] != model.bright))
        updateTankDecay();
    const int tankDelay = (int) std::max (1L, std::lround (kTankDelayShare * model.mixingTimeMs * 0.001 * sampleRate)) + P;
    if (! primed)
    {
        tankDelayFrom = tankDelayTo = tankDelay;
        tankDelayFade = tankDelayFadePos = 0;
    }
    else if (tankDelay != tankDelayTo && tankDelayFade == 0)
    {
        tankDelayFrom = tankDelayTo;
        tankDelayTo = tankDelay;
        tankDelayFade = cb;
        tankDelayFadePos = 0;
    }

    // ---- Cue block -------------------------------------------------------------------------------
    double earlyTotal = 0.0, tailTotal = 0.0;
    for (int c = 0; c < n; ++c)
    {
        earlyTotal += early[c].total;
        tailTotal += ecoOn ? 0.0 : tail[c];
    }
    const double directTotal = n * gD * gD;
    const double rg2 = roomGain * roomGain;
    const double earlyHeard = rg2 * gE * gE * earlyTotal, tailHeard = rg2 * gT * gT * tailTotal;
    const double bassPower = preciseBass ? design::powerResponse (bassCoeffs, 100.0, sampleRate)
                                         : design::powerResponse (bassFloat, 100.0, sampleRate);

    cues.room = model.room;
    cues.array = appliedArray;
    cues.inputChannels = n;
    cues.distance = g.distance;
    cues.referenceDistance = g.referenceDistance;
    cues.azimuthDeg = g.azimuthDeg;
    cues.pan[0] = g.pans[0];
    cues.pan[1] = n == 2 ? g.pans[1] : g.pans[0];
    cues.distanceGainDb = 20.0 * std::log10 (std::max (gD, 1e-12));
    cues.levelLockDb = levelLockDb;
    cues.airLossDb = airLossDb;
    cues.proximityDb = 20.0 * std::log10 (std::max (std::sqrt (bassPower), 1e-12));
    cues.facingDb = facingDb;
    cues.drrDb = toDb (directTotal, 1e-20) - toDb (earlyHeard + tailHeard, 1e-20);
    cues.naturalDrrDb = toDb (directTotal, 1e-20) - toDb (earlyTotal + tailTotal, 1e-20);
    cues.firstReflectionMs = firstDelay < kNoTapDelay ? firstDelay / sampleRate * 1000.0 : 0.0;
    cues.appliedPreDelayMs = P / sampleRate * 1000.0;
    cues.tankDelaySamples = tankDelay;
    cues.earlyLevelDb = earlyHeard / n > 1e-20 ? 10.0 * std::log10 (earlyHeard / n) : kSilentDb;
    cues.tailLevelDb = tailHeard / n > 1e-20 ? 10.0 * std::log10 (tailHeard / n) : kSilentDb;
    cues.rtMid = rtMid;
    cues.criticalDistance = kCriticalDistanceFactor * std::sqrt (model.volume / std::max (rtMid, 0.05));
    cues.imageCount = images.count;
    cues.tapCount = frame.count;
    cues.source = g.source;
    cues.listener = g.listener;

    // ---- First tick: everything lands at once ------------------------------------------------------
    if (! primed)
    {
        for (GainRamp* ramp : { &directLeft[0], &directLeft[1], &directRight[0], &directRight[1], &tailGain[0],
                                &tailGain[1], &earlyGain })
            ramp->snap (ramp->target);
        earlyField.snapToFrame (frame);
        smoothersPrimed = true;
    }
}
} // namespace lumerand::dsp
