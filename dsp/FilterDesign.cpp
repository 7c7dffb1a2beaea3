/*
 * Turns corner frequencies, dB gains and distance ratios into filter coefficients, and measures
 * the power response of such filters. Nothing is stored between calls: each result depends on the
 * arguments alone. Biquad designs are divided through by their leading denominator term, because
 * the filter step assumes it is 1. Arguments that ask for no change return default coefficients,
 * which pass the signal unchanged. A caller designing many filters at one frequency can compute
 * the corner or the cosine once and use the overloads that take it.
 */
#include "dsp/FilterDesign.h"
#include "dsp/Constants.h"

#include <algorithm>
#include <cmath>

namespace lumerand::dsp::design
{
namespace
{
// The distance filter: H(s) = (s + kFarZero)(s + k) / ((s + k/4)(s + kNearPole)), k = kNearPole / q.
// Near field of a source at 0.6 m and 2.4 m (c / distance, rad/s): the bass a close source has
// and a far one loses.
constexpr double kNearPole = 571.6666666666667;
constexpr double kFarZero = 142.91666666666669;

/** sin ω · this is the cookbook α for a shelf slope of 1. */
constexpr double kSlopeOneAlpha = 0.7071067811865476;
/** Highest pole of the air filter: keeps it from turning into an integrator. */
constexpr double kMaxAirPole = 0.9995;

BiquadCoeffsOf<double> shelf (const Corner& corner, double gainDb, bool high) noexcept
{
    // The Corner overloads arrive here unchecked, so the test is needed again. At 0 dB the
    // formulas would give equal numerator and denominator terms that merely cancel, not zeros.
    if (gainDb == 0.0 || ! std::isfinite (gainDb))
        return {};
    // A is the square root of the shelf's amplitude gain: +12 dB gives A ≈ 2 and a plateau of A² ≈
    // 4.
    const double A = std::pow (10.0, gainDb / 40.0);
    const double c = corner.cosW;
    const double sa = 2.0 * std::sqrt (A) * corner.sinW * kSlopeOneAlpha;
    const double s = high ? 1.0 : -1.0;
    // The two shelves differ only in the signs that s carries.
    const double a0 = (A + 1.0) - s * (A - 1.0) * c + sa;
    return {
        A * ((A + 1.0) + s * (A - 1.0) * c + sa) / a0,
        -s * 2.0 * A * ((A - 1.0) + s * (A + 1.0) * c) / a0,
        A * ((A + 1.0) + s * (A - 1.0) * c - sa) / a0,
        s * 2.0 * ((A - 1.0) - s * (A + 1.0) * c) / a0,
        ((A + 1.0) - s * (A - 1.0) * c - sa) / a0,
    };
}

/** A 0 dB or non-finite gain needs no corner. */
bool passThrough (double gainDb) noexcept { return gainDb == 0.0 || ! std::isfinite (gainDb); }
} // namespace

Corner cornerAt (double sampleRate, double hz) noexcept
{
    const double w = 2.0 * kPi * hz / sampleRate;
    return { std::cos (w), std::sin (w) };
}

BiquadCoeffsOf<double> lowShelf (double sampleRate, double hz, double gainDb) noexcept
{
    return passThrough (gainDb) ? BiquadCoeffsOf<double> {} : shelf (cornerAt (sampleRate, hz), gainDb, false);
}

BiquadCoeffsOf<double> highShelf (double sampleRate, double hz, double gainDb) noexcept
{
    return passThrough (gainDb) ? BiquadCoeffsOf<double> {} : shelf (cornerAt (sampleRate, hz), gainDb, true);
}

BiquadCoeffsOf<double> lowShelf (const Corner& corner, double gainDb) noexcept { return shelf (corner, gainDb, false); }

BiquadCoeffsOf<double> highShelf (const Corner& corner, double gainDb) noexcept { return shelf (corner, gainDb, true); }

BiquadCoeffs toFloat (const BiquadCoeffsOf<double>& c) noexcept
{
    return { static_cast<float> (c.b0), static_cast<float> (c.b1), static_cast<float> (c.b2),
             static_cast<float> (c.a1), static_cast<float> (c.a2) };
}

double airCosine (double sampleRate) noexcept
{
    return std::cos (2.0 * kPi * std::min (0.49 * sampleRate, kAirReferenceHz) / sampleRate);
}

OnePoleCoeffs airLowPassAt (double c, double lossDb) noexcept
{
    // Written as a negated comparison so that NaN also passes through. It also keeps a = 1 − E
    // above zero for the division below.
    if (! (lossDb > 1e-4))
        return {};
    // Setting (1 − p)² / (1 − 2pc + p²) = E gives a·p² + B·p + a = 0. The roots multiply to 1, so
    // the smaller one is the stable pole. With c = 0 and E = 0.5, p = 2 − √3 ≈ 0.268.
    const double E = std::pow (10.0, -lossDb / 10.0);
    const double B = -2.0 * (1.0 - c * E);
    const double a = 1.0 - E;
    double pole = (-B - std::sqrt (std::max (B * B - 4.0 * a * a, 0.0))) / (2.0 * a);
    pole = std::clamp (pole, 0.0, kMaxAirPole);
    // A gain of 1 − pole keeps the response at 0 Hz at one, even when the pole was clamped.
    return { static_cast<float> (pole), static_cast<float> (1.0 - pole) };
}

OnePoleCoeffs airLowPass (double sampleRate, double lossDb) noexcept
{
    // Tests the loss first so that a pass-through costs no cosine.
    return lossDb > 1e-4 ? airLowPassAt (airCosine (sampleRate), lossDb) : OnePoleCoeffs {};
}

double powerResponse (const BiquadCoeffsOf<double>& q, double hz, double sampleRate) noexcept
{
    // Evaluates numerator and denominator at z = e^(jω) as real and imaginary parts.
    const double w = 2.0 * kPi * hz / sampleRate;
    const double c1 = std::cos (w), s1 = std::sin (w), c2 = std::cos (2.0 * w), s2 = std::sin (2.0 * w);
    const double nr = q.b0 + q.b1 * c1 + q.b2 * c2, ni = -(q.b1 * s1 + q.b2 * s2);
    const double dr = 1.0 + q.a1 * c1 + q.a2 * c2, di = -(q.a1 * s1 + q.a2 * s2);
    return (nr * nr + ni * ni) / std::max (dr * dr + di * di, 1e-30);
}

double powerResponse (const BiquadCoeffs& c, double hz, double sampleRate) noexcept
{
    return powerResponse (BiquadCoeffsOf<double> { c.b0, c.b1, c.b2, c.a1, c.a2 }, hz, sampleRate);
}

double powerResponse (const OnePoleCoeffs& c, double hz, double sampleRate) noexcept
{
    const double w = 2.0 * kPi * hz / sampleRate;
    const double p = c.pole;
    return static_cast<double> (c.gain) * c.gain / std::max (1.0 - 2.0 * p * std::cos (w) + p * p, 1e-30);
}

BiquadCoeffsOf<double> distanceFilter (double sampleRate, double q) noexcept
{
    if (! (q > 1.0))
        return {};
    const double K = 2.0 * sampleRate;
    // At q = 1 the zeros and poles coincide, so the filter joins the pass-through case without a
    // jump. For larger q the gain stays 1 at 0 Hz and at half the rate, and dips between.
    const double k = kNearPole / q;
    const double k4 = 0.25 * k;
    // With s = K(1 − z⁻¹)/(1 + z⁻¹), a factor (s + p) becomes (K + p) + (p − K)z⁻¹. N is the
    // product of the denominator's leading terms.
    const double N = (K + k4) * (K + kNearPole);
    return {
        (K + kFarZero) * (K + k) / N,
        ((k - K) * (K + kFarZero) + (k + K) * (kFarZero - K)) / N,
        (kFarZero - K) * (k - K) / N,
        ((K + kNearPole) * (k4 - K) + (k4 + K) * (kNearPole - K)) / N,
        (k4 - K) * (kNearPole - K) / N,
    };
}

} // namespace lumerand::dsp::design
