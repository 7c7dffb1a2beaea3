#include "stage/ErbAnalyzer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace lumerand::stage
{
namespace
{
    // Band edges: equal steps of the ERB-rate scale E = 21.4 log10(1 + 0.00437 f) from 50 Hz
    // to 12 kHz.
    constexpr double kErbLow = 1.8366664173439018;     // E of 50 Hz
    constexpr double kErbSpan = 35.139675601260365;    // E of 12 kHz minus E of 50 Hz
    constexpr double kErbScale = 21.4;
    constexpr double kErbSlope = 0.00437;
    /** Power of a full-scale sine through the Hann window, summed over its main lobe, so such a
        sine reads 0 dB in the band that holds it. */
    constexpr double kFullScalePower = 98304.0;
    constexpr double kPowerFloor = 1e-12;
    constexpr double kSlowestCaptureRate = 1000.0;
    constexpr int kHalf = ErbAnalyzer::kSize / 2;

    double hzOfErb (double e) noexcept { return (std::pow (10.0, e / kErbScale) - 1.0) / kErbSlope; }

    /** ⌊x + 0.5⌋ limited to lo..hi, safe for any x (an infinite or huge x never reaches an int). */
    int roundedBin (double x, int lo, int hi) noexcept
    {
        const double r = std::floor (x + 0.5);
        if (! (r >= lo))
            return lo;
        return r >= hi ? hi : static_cast<int> (r);
    }

    constexpr int bitReverse (int i) noexcept
    {
        int r = 0;
        for (int bit = 1; bit < ErbAnalyzer::kSize; bit <<= 1)
        {
            r = (r << 1) | (i & 1);
            i >>= 1;
        }
        return r;
    }

    constexpr auto kBitReversed = [] {
        std::array<uint16_t, ErbAnalyzer::kSize> table {};
        for (int i = 0; i < ErbAnalyzer::kSize; ++i)
            table[size_t (i)] = static_cast<uint16_t> (bitReverse (i));
        return table;
    }();
} // namespace

ErbAnalyzer::ErbAnalyzer()
    : window (std::make_unique<float[]> (kSize)),
      fft (std::make_unique<std::complex<double>[]> (kSize)),
      twiddles (std::make_unique<std::complex<double>[]> (kHalf))
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    for (int n = 0; n < kSize; ++n)
        window[size_t (n)] = static_cast<float> (0.5 - 0.5 * std::cos (twoPi * n / kSize));
    for (int k = 0; k < kHalf; ++k)
        twiddles[size_t (k)] = { std::cos (-twoPi * k / kSize), std::sin (-twoPi * k / kSize) };
}

double ErbAnalyzer::usableCaptureRate (double captureRate) noexcept
{
    // A host that reports a rate of 0 would otherwise make every bin width 0 and every band edge
    // a division by zero.
    return std::isfinite (captureRate) && captureRate > kSlowestCaptureRate ? captureRate : kFallbackCaptureRate;
}

double ErbAnalyzer::bandCentreHz (int band) noexcept
{
    return hzOfErb (kErbLow + (band + 0.5) * kErbSpan / kBands);
}

ErbAnalyzer::BinRange ErbAnalyzer::bandBins (int band, double captureRate) noexcept
{
    const double binHz = usableCaptureRate (captureRate) / kSize;
    const double eLo = kErbLow + band * kErbSpan / kBands;
    const double eHi = kErbLow + (band + 1) * kErbSpan / kBands;
    BinRange r;
    // DC never counts: the lowest band starts at bin 1 at the earliest.
    r.lo = roundedBin (hzOfErb (eLo) / binHz, 1, kHalf - 1);
    r.hi = roundedBin (hzOfErb (eHi) / binHz, r.lo + 1, kHalf);
    return r;
}

void ErbAnalyzer::transform (const float* page) noexcept
{
    for (int n = 0; n < kSize; ++n)
    {
        const float windowed = window[size_t (n)] * page[n];
        fft[kBitReversed[size_t (n)]] = { double (windowed), 0.0 };
    }

    for (int length = 2; length <= kSize; length <<= 1)
    {
        const int half = length / 2;
        const int stride = kSize / length;
        for (int block = 0; block < kSize; block += length)
            for (int j = 0; j < half; ++j)
            {
                auto& a = fft[size_t (block + j)];
                auto& b = fft[size_t (block + j + half)];
                const auto u = a;
                const auto& w = twiddles[size_t (j * stride)];
                // Written out: the library's complex product also repairs infinities, a slow path
                // that buys nothing here, since a non-finite part reads as infinite power anyway.
                const std::complex<double> v { b.real() * w.real() - b.imag() * w.imag(),
                                               b.real() * w.imag() + b.imag() * w.real() };
                a = u + v;
                b = u - v;
            }
    }
}

void ErbAnalyzer::analyse (const float* page, double captureRate, float* bandDb) noexcept
{
    transform (page);
    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (int band = 0; band < kBands; ++band)
    {
        const auto bins = bandBins (band, captureRate);
        double power = 0.0;
        for (int k = bins.lo; k < bins.hi; ++k)
        {
            const double re = fft[size_t (k)].real();
            const double im = fft[size_t (k)].imag();
            // A non-finite input sample spreads NaN through the transform; it is an overload, not
            // silence, so it reads as infinite power rather than falling to the floor.
            power += std::isfinite (re) && std::isfinite (im) ? re * re + im * im : infinity;
        }
        const double db = 10.0 * std::log10 (power / kFullScalePower + kPowerFloor);
        bandDb[band] = static_cast<float> (std::max (db, double (kFloorDb)));
    }
}
} // namespace lumerand::stage
