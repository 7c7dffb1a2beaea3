#pragma once
// Coefficient design shared by the early buses and the direct path. Designs are computed in
// double precision and handed out in the precision of the filter that runs them.

#include "dsp/RampedBiquad.h"
#include "dsp/RampedOnePole.h"

namespace lumerand::dsp::design
{
/** Shelf corner of the early buses' bass shelf, Hz (limited to 0.45 of the rate). */
inline constexpr double kEarlyLowShelfHz = 300.0;
/** Shelf corner of the early buses' treble shelf, Hz (limited to 0.45 of the rate). */
inline constexpr double kEarlyHighShelfHz = 3000.0;
/** Frequency at which an air loss in dB is specified, Hz (limited to 0.49 of the rate). */
inline constexpr double kAirReferenceHz = 8000.0;

/** cos ω and sin ω of a frequency at a rate: designs and responses at one frequency share them. */
struct Corner
{
    double cosW = 1.0, sinW = 0.0;
};

Corner cornerAt (double sampleRate, double hz) noexcept;

/** Cookbook low shelf with shelf slope 1 at `hz`; exactly pass-through at 0 dB. */
BiquadCoeffsOf<double> lowShelf (double sampleRate, double hz, double gainDb) noexcept;
BiquadCoeffsOf<double> lowShelf (const Corner& corner, double gainDb) noexcept;
/** Cookbook high shelf with shelf slope 1 at `hz`; exactly pass-through at 0 dB. */
BiquadCoeffsOf<double> highShelf (double sampleRate, double hz, double gainDb) noexcept;
BiquadCoeffsOf<double> highShelf (const Corner& corner, double gainDb) noexcept;

/** Single-precision copy of a design. */
BiquadCoeffs toFloat (const BiquadCoeffsOf<double>& c) noexcept;

/** One-pole low-pass whose power gain at 8 kHz (or 0.49 of the rate) is −lossDb; pass-through
    for a loss of 1e−4 dB or less (or not a number). */
OnePoleCoeffs airLowPass (double sampleRate, double lossDb) noexcept;
/** The same for the cosine of the loss frequency at the rate (airCosine). */
double airCosine (double sampleRate) noexcept;
OnePoleCoeffs airLowPassAt (double airCos, double lossDb) noexcept;

/** The distance filter of the direct path for a distance ratio q = d / r (the bilinear map, no
    prewarp): the bass a close source has and a far one loses; pass-through when q ≤ 1. */
BiquadCoeffsOf<double> distanceFilter (double sampleRate, double q) noexcept;

/** Power response |H|² of a biquad at a frequency; the denominator is floored at 1e−30. */
double powerResponse (const BiquadCoeffsOf<double>& c, double hz, double sampleRate) noexcept;
double powerResponse (const BiquadCoeffs& c, double hz, double sampleRate) noexcept;
/** Power response of a one-pole low-pass at a frequency. */
double powerResponse (const OnePoleCoeffs& c, double hz, double sampleRate) noexcept;
} // namespace lumerand::dsp::design
