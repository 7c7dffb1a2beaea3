// The room engine's loudness model (see LoudnessModel.h).

#include "dsp/LoudnessModel.h"
#include "dsp/Constants.h"

#include "dsp/FilterDesign.h"
#include "dsp/SharedResults.h"
#include "dsp/TankShelf.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>

namespace lumerand::dsp
{
namespace
{
using simd::D4;
using simd::D8;

/** Trims at or below this switch their part of the room off. */
constexpr double kTrimOffDb = -30.0;
/** Largest makeup or cut that level lock applies, dB. */
constexpr double kLevelLockRangeDb = 24.0;
/** Corner of the shelf that darkens a source turned away, Hz (limited to 0.45 of the rate). */
constexpr double kFacingShelfHz = 1800.0;
/** Late energy against the direct sound: 31200 · T / V · e^(−0.04 d / T) over 100 / r². */
constexpr double kLateScale = 312.0;
constexpr double kLateDecayPerMetre = 0.04;
/** Late energy is never taken below this share of the modelled late energy. */
constexpr double kLateFloorShare = 0.25;
/** Octave (of the model's seven) whose reverberation time each loudness frequency takes. */
constexpr int kLoudOctave[loudness::kBands] = { 0, 0, 1, 2, 3, 4, 5, 6 };

static_assert (loudness::kBands == 8);

/** std::max (x, floor) lane by lane (see simd::byHalves). */
LUMERAND_SIMD_INLINE D8 atLeast (const D8& x, double floor) noexcept
{
    return simd::byHalves (x, [floor] (const D4& h) LUMERAND_SIMD_LAMBDA {
        const D4 f = D4 {} + floor;
        return h < f ? f : h;
    });
}

/** Power responses at the eight loudness bands, one band per lane, from the rate's cos ω, sin ω,
    cos 2ω and sin 2ω there, so that they cost no trigonometry. */
struct ResponseLanes
{
    D8 c1, s1, c2, s2;

    LUMERAND_SIMD_INLINE explicit ResponseLanes (const loudness::RateFigures& f) noexcept
        : c1 (simd::load<D8> (f.c1)), s1 (simd::load<D8> (f.s1)), c2 (simd::load<D8> (f.c2)), s2 (simd::load<D8> (f.s2))
    {
    }

    LUMERAND_SIMD_INLINE D8 power (const BiquadCoeffsOf<double>& q) const noexcept
    {
        if (q == BiquadCoeffsOf<double> {})
            return D8 {} + 1.0;
        const D8 nr = q.b0 + q.b1 * c1 + q.b2 * c2, ni = -(q.b1 * s1 + q.b2 * s2);
        const D8 dr = 1.0 + q.a1 * c1 + q.a2 * c2, di = -(q.a1 * s1 + q.a2 * s2);
        return (nr * nr + ni * ni) / atLeast (dr * dr + di * di, 1e-30);
    }

    LUMERAND_SIMD_INLINE D8 power (const BiquadCoeffs& q) const noexcept
    {
        return power (BiquadCoeffsOf<double> { q.b0, q.b1, q.b2, q.a1, q.a2 });
    }

    /** Power response of the one-pole y = p·y₋₁ + (1 − p)·x. */
    LUMERAND_SIMD_INLINE D8 power (const OnePoleCoeffs& c) const noexcept
    {
        const double p = c.pole;
        if (p == 0.0)
            return D8 {} + 1.0;
        return (1.0 - p) * (1.0 - p) / atLeast (1.0 - 2.0 * p * c1 + p * p, 1e-30);
    }
};

/** The direct path's energy at the loudness bands through its three filters (see directEnergies). */
LUMERAND_SIMD_INLINE loudness::Energies directBands (const loudness::RateFigures& f, double sampleRate, bool preciseBass,
                                                     double gain, double airDbPerMetre, double excessDistance,
                                                     double distanceRatio, double facingGain) noexcept
{
    const ResponseLanes grid (f);
    const OnePoleCoeffs air = design::airLowPassAt (f.airCos, airDbPerMetre * excessDistance);
    const BiquadCoeffsOf<double> bass = design::distanceFilter (sampleRate, distanceRatio);
    const double facingDb = 20.0 * std::log10 (std::max (facingGain, 1e-12));
    const BiquadCoeffs shelf = design::toFloat (design::highShelf ({ f.facingCos, f.facingSin }, facingDb));

    loudness::Energies e;
    const double g2 = gain * gain;
    // The filter that runs decides the precision its response is taken in.
    const D8 bassPower = preciseBass ? grid.power (bass) : grid.power (design::toFloat (bass));
    const D8 band = g2 * grid.power (air) * bassPower * grid.power (shelf);
    simd::store (e.band, band);
    e.total = g2;
    return e;
}

/** The early energies per source channel through each bus's tone (see earlyEnergies). */
LUMERAND_SIMD_INLINE void earlyBands (const loudness::RateFigures& f, const BusAcc* acc, const EarlyBusSettings* settings,
                                      loudness::Energies* out) noexcept
{
    const ResponseLanes grid (f);
    out[0] = out[1] = loudness::Energies {};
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
            out[c].total += e * power[loudness::kMidBand];
        }
    }
}

/** Late energy relative to the direct sound at distance r, for a source at distance d. */
double lateEnergy (const rooms::Model& m, double r, double d, double rtMid) noexcept
{
    const double t = std::max (rtMid, 1e-6);
    return kLateScale * r * r * t / std::max (m.volume, 1e-9) * std::exp (-kLateDecayPerMetre * d / t);
}

// The level-lock reference of the front-centre source depends only on values a whole stage
// shares (room, size, brightness, seat, array) and on the source's width, aim and air, so engines
// that agree on them share one pass (see SharedResults.h).
struct ReferenceResult
{
    loudness::Energies direct, early[2];
    double tail[2];
};
using ReferenceResults = SharedResults<9, ReferenceResult, 64>;
constinit ReferenceResults sharedReferences;
} // namespace

void loudness::fillRateFigures (RateFigures& f, double sampleRate) noexcept
{
    for (int k = 0; k < kBands; ++k)
    {
        const double w = 2.0 * kPi * kHz[k] / sampleRate;
        f.c1[k] = std::cos (w);
        f.s1[k] = std::sin (w);
        f.c2[k] = std::cos (2.0 * w);
        f.s2[k] = std::sin (2.0 * w);
    }
    TankShelf shelf;
    shelf.design (sampleRate);
    const double mid = std::max (shelf.magnitudeSquared (kMidHz, sampleRate), 1e-30);
    for (int k = 0; k < kBands; ++k)
        f.tailShape[k] = shelf.magnitudeSquared (kHz[k], sampleRate) / mid;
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

double loudness::weightedSum (const Energies* direct, const Energies* early, const double* tail, int channels,
                              double roomGain, double gE, double gT, const double* tailWeight, bool eco) noexcept
{
    double sum = 0.0;
    const double rg2 = roomGain * roomGain;
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < kBands; ++k)
        {
            const double late = eco ? 0.0 : gT * gT * tail[c] * tailWeight[k];
            sum += kWeights[k] * (direct[c].band[k] + rg2 * (gE * gE * early[c].band[k] + late));
        }
    return sum;
}

void LoudnessModel::prepare (double sampleRate) noexcept
{
    if (rateFigures.rate != sampleRate)
        loudness::fillRateFigures (rateFigures, sampleRate);
}

const loudness::RateFigures& LoudnessModel::figuresFor (double sampleRate, loudness::RateFigures& local) const noexcept
{
    if (rateFigures.rate == sampleRate)
        return rateFigures;
    loudness::fillRateFigures (local, sampleRate);
    return local;
}

LoudnessModel::Energies LoudnessModel::directEnergies (double sampleRate, bool preciseBass, double gain, double airDbPerMetre,
                                                      double excessDistance, double distanceRatio, double facingGain) const noexcept
{
    loudness::RateFigures local;
    const loudness::RateFigures& f = figuresFor (sampleRate, local);
    return simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA {
        return directBands (f, sampleRate, preciseBass, gain, airDbPerMetre, excessDistance, distanceRatio, facingGain);
    });
}

void LoudnessModel::earlyEnergies (double sampleRate, const BusAcc* acc, const EarlyBusSettings* settings,
                                   Energies* out) const noexcept
{
    loudness::RateFigures local;
    const loudness::RateFigures& f = figuresFor (sampleRate, local);
    simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA { earlyBands (f, acc, settings, out); });
}

void LoudnessModel::forgetSharedResults() noexcept
{
    sharedReferences.clear();
    tanks::forgetSharedFits();
}

void LoudnessModel::updateReference (const TickFigures& t, const Scene& s) noexcept
{
    const rooms::Model& model = s.model;
    const float key[9] = { (float) model.room, (float) model.size, (float) model.bright, t.sSeat, (float) s.array,
                           t.width, t.sAim, t.sAir, (float) (s.channels * 10 + s.eco) };
    if (referenceKeyValid && std::equal (key, key + 9, referenceKey))
        return;

    // Everything the pass reads, in full precision: engines that agree on all of it share one
    // result (see SharedResults.h).
    ReferenceResults::Key shared;
    shared.put (s.sampleRate);
    shared.put (model.size);
    shared.put (model.bright);
    shared.put (t.airDbPerMetre);
    shared.put (t.rtMid);
    shared.put ((int32_t) model.room);
    shared.put ((int32_t) s.array);
    shared.put ((int32_t) s.channels);
    shared.put (t.width);
    shared.put (t.sSeat);
    shared.put (t.sAim);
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
        StageGeometry ref;
        StageGeometry::place (model, s.channels, 0.0, 0.0, t.width, t.sSeat, ref);
        const Facing refFacing = StageGeometry::facingFor (ref, 0.0, t.sAim);
        BusAcc acc[EarlyField::kBuses] {};
        for (int c = 0; c < t.n; ++c)
            earlyEnergiesFor (t.scene, ref.channels[c], ref.listener, c, refFacing, 0.5, ref.referenceDistance, acc);
        EarlyBusSettings settings[EarlyField::kBuses];
        earlyBusTone (acc, t.airDbPerMetre, settings);
        earlyEnergies (s.sampleRate, acc, settings, referenceEarly);
        const double lateRef = lateEnergy (model, ref.referenceDistance, ref.referenceDistance, t.rtMid);
        const Energies refDirect = directEnergies (s.sampleRate, s.preciseBass, 1.0, t.airDbPerMetre, 0.0, 1.0, t.F);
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

void LoudnessModel::setRoomGains (TickFigures& t, const Scene& s) noexcept
{
    updateReference (t, s);
    const rooms::Model& model = s.model;
    const int n = t.n;
    t.ecoOn = s.eco != 0;
    double R = 0.0;
    for (int c = 0; c < n; ++c)
        R += referenceEarly[c].total + (t.ecoOn ? 0.0 : referenceTail[c]);
    R /= n;
    const double amount = std::max (0.0, (double) t.amount);
    t.roomGain = std::pow (amount, 1.5) / std::sqrt (std::max (R, 1e-12));
    const double erTrim = t.erTrim, tailTrim = t.tailTrim;
    t.gE = erTrim > kTrimOffDb ? std::pow (10.0, erTrim / 20.0) : 0.0;
    t.gT = tailTrim > kTrimOffDb ? std::pow (10.0, tailTrim / 20.0) : 0.0;
    t.gD = t.r / t.d;
    t.gO = std::pow (10.0, t.output / 20.0);

    // The tanks' output shelf and the model's decay colour the late field against its 1 kHz level.
    const double rt = std::max (t.rtMid, 1e-6);
    for (int k = 0; k < loudness::kBands; ++k)
        t.tailWeight[k] = rateFigures.tailShape[k] * model.rt60[kLoudOctave[k]] / rt;

    t.lockActive = t.levelLock || t.sLock > 0.0f;
    if (t.lockActive)
        referenceEnergy = loudness::weightedSum (referenceDirect, referenceEarly, referenceTail, n, t.roomGain, t.gE, t.gT,
                                                 t.tailWeight, t.ecoOn);
}

void LoudnessModel::process (TickFigures& t, const Scene& s, const tanks::CalibrationRow& cal) noexcept
{
    const rooms::Model& model = s.model;
    const double lateNow = lateEnergy (model, t.r, t.d, t.rtMid);
    const double tankLevel = model.rt60[3] / std::max (0.001, cal[tanks::calRt]) * cal[tanks::calBandGain];
    for (int c = 0; c < t.n; ++c)
    {
        t.tail[c] = std::max (lateNow - t.early[c].total, kLateFloorShare * lateNow);
        t.sendFactor[c] = std::sqrt (t.tail[c] / std::max (tankLevel, 1e-12));
    }

    t.direct[0] = directEnergies (s.sampleRate, s.preciseBass, t.gD, t.airDbPerMetre, std::max (0.0, t.d - t.r), t.d / t.r, t.F);
    t.direct[1] = t.direct[0];
    t.levelLockDb = 0.0;
    if (t.lockActive)
    {
        const double current = loudness::weightedSum (t.direct, t.early, t.tail, t.n, t.roomGain, t.gE, t.gT, t.tailWeight,
                                                      t.ecoOn);
        t.levelLockDb = t.sLock * std::clamp (10.0 * std::log10 (std::max (referenceEnergy, 1e-20) / std::max (current, 1e-20)),
                                              -kLevelLockRangeDb, kLevelLockRangeDb);
    }
    t.makeup = std::pow (10.0, t.levelLockDb / 20.0);
}
} // namespace lumerand::dsp
