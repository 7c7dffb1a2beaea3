/*
 * Checks an analyser that turns one page of samples into a level in dB for each band. The tests
 * build on one another: first the bin range each band covers at a given rate, then the windowed
 * transform against a directly computed sum, then the levels that sines, silence and an infinite
 * sample produce. The helpers make a sine page and find the band that holds a bin, using the same
 * bin ranges as the analyser, so expected bands need no fixed table.
 */
#include "stage/ErbAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

using lumerand::stage::ErbAnalyzer;

namespace
{
constexpr int N = ErbAnalyzer::kSize;
constexpr int kBands = ErbAnalyzer::kBands;

std::vector<float> sine (double hz, double rate, float amplitude)
{
    std::vector<float> page (N);
    for (int n = 0; n < N; ++n)
        page[size_t (n)] = amplitude * float (std::sin (2.0 * std::numbers::pi * hz * n / rate));
    return page;
}

/** The band whose bins hold bin k at that rate, or -1. */
int bandOfBin (int k, double rate)
{
    // Ranges are half-open, and the search goes upwards, so if two bands share a bin the lower
    // band is returned.
    for (int b = 0; b < kBands; ++b)
    {
        const auto r = ErbAnalyzer::bandBins (b, rate);
        if (k >= r.lo && k < r.hi)
            return b;
    }
    return -1;
}
} // namespace

TEST (ErbAnalyzer, BandEdgesAtTheNominalCaptureRate)
{
    // 24000 Hz: bins of 23.4375 Hz; the bands run from 50 Hz to 12 kHz.
    const auto first = ErbAnalyzer::bandBins (0, 24000.0);
    const auto last = ErbAnalyzer::bandBins (39, 24000.0);
    // With hi exclusive, band 0 holds only bin 2, at 46.875 Hz, and band 39 holds bins 465 to 511,
    // at about 10898 to 11977 Hz.
    EXPECT_EQ (first.lo, 2);
    EXPECT_EQ (first.hi, 3);
    EXPECT_EQ (last.lo, 465);
    EXPECT_EQ (last.hi, 512);
    // Higher bands are wider and follow on from the previous one without gaps.
    for (int b = 1; b < kBands; ++b)
        EXPECT_GE (ErbAnalyzer::bandBins (b, 24000.0).lo, ErbAnalyzer::bandBins (b - 1, 24000.0).lo) << b;
}

TEST (ErbAnalyzer, EveryCaptureRateGivesBinsInsideTheSpectrum)
{
    // A host may report a rate of 0 or nonsense; the edges must still be real bins.
    const double rates[] = { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             1e-300, 999.0, 8000.0, 22050.0, 48000.0, 192000.0, 1e300 };
    for (const double rate : rates)
        for (int b = 0; b < kBands; ++b)
        {
            const auto r = ErbAnalyzer::bandBins (b, rate);
            // Starting at 1 leaves out the DC bin, and hi above lo means no band is empty, even
            // where bins are wider than a low band.
            EXPECT_GE (r.lo, 1) << rate << " band " << b;
            EXPECT_LE (r.lo, 511) << rate << " band " << b;
            EXPECT_GT (r.hi, r.lo) << rate << " band " << b;
            EXPECT_LE (r.hi, 512) << rate << " band " << b;
        }
    // An unusable rate is read as the capture rate of the 44100 Hz fallback.
    for (const double rate : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN() })
        for (int b = 0; b < kBands; b += 13)
        {
            EXPECT_EQ (ErbAnalyzer::bandBins (b, rate).lo, ErbAnalyzer::bandBins (b, 22050.0).lo);
            EXPECT_EQ (ErbAnalyzer::bandBins (b, rate).hi, ErbAnalyzer::bandBins (b, 22050.0).hi);
        }

    auto analyser = std::make_unique<ErbAnalyzer>();
    const auto page = sine (1000.0, 22050.0, 0.5f);
    float atZero[kBands], atFallback[kBands];
    analyser->analyse (page.data(), 0.0, atZero);
    analyser->analyse (page.data(), 22050.0, atFallback);
    // Exact equality is right here: both calls get the same page and must resolve to the same
    // rate, so no rounding can differ.
    for (int b = 0; b < kBands; ++b)
        EXPECT_EQ (atZero[b], atFallback[b]) << b;
}

TEST (ErbAnalyzer, TransformMatchesTheDirectSumOfTheWindowedPage)
{
    auto analyser = std::make_unique<ErbAnalyzer>();
    std::vector<float> page (N);
    // A fixed seed gives the same noise page on each run; unsigned overflow simply wraps modulo
    // 2^32.
    uint32_t x = 12345;
    for (auto& v : page)
    {
        x = x * 1664525u + 1013904223u;
        // The top 24 bits, shifted down by 2^23 and divided by it, give values from -1 up to just
        // under 1: 0 becomes -1.0 and 2^23 becomes 0.0. All of them fit a float exactly.
        v = float (int32_t (x >> 8) - (1 << 23)) / float (1 << 23);
    }
    analyser->transform (page.data());
    double worst = 0.0;
    // The direct sum costs N steps per bin, so only a sample is checked. The odd step reaches odd
    // and even bins, in the upper half of the spectrum as well.
    for (int k = 0; k < N; k += 37)
    {
        std::complex<double> sum;
        for (int n = 0; n < N; ++n)
            sum += double (analyser->windowAt (n) * page[size_t (n)]) * std::polar (1.0, -2.0 * std::numbers::pi * k * n / N);
        worst = std::max (worst, std::abs (sum - analyser->spectrum()[k]));
    }
    EXPECT_LT (worst, 1e-9);
    // The window is zero at the first sample and peaks at exactly one in the middle of the page.
    EXPECT_FLOAT_EQ (analyser->windowAt (0), 0.0f);
    EXPECT_FLOAT_EQ (analyser->windowAt (N / 2), 1.0f);
}

TEST (ErbAnalyzer, ASineLandsInItsBandAtItsLevel)
{
    auto analyser = std::make_unique<ErbAnalyzer>();
    const double rate = 24000.0;
    const double binHz = rate / N;
    struct Case { int bin; float amplitude; };
    // Bin-centred sines well inside a band, so the window's main lobe (three bins) stays in it:
    // a full-scale sine reads 0 dB, one of amplitude 0.1 reads -20 dB.
    const Case cases[] = { { 100, 1.0f }, { 200, 0.1f }, { 400, 1.0f }, { 490, 0.5f } };
    for (const auto& c : cases)
    {
        const int band = bandOfBin (c.bin, rate);
        ASSERT_GE (band, 0);
        const auto range = ErbAnalyzer::bandBins (band, rate);
        // Guards the table of cases: if the band edges move, this fails first instead of the level
        // check, whose tolerance relies on both neighbouring bins being in the band.
        ASSERT_TRUE (c.bin - 1 >= range.lo && c.bin + 1 < range.hi) << "choose a bin inside its band";

        // Bin 100 is 2343.75 Hz, which makes exactly 100 cycles in the page, so the energy does
        // not smear beyond the main lobe.
        const auto page = sine (c.bin * binHz, rate, c.amplitude);
        float bands[kBands];
        analyser->analyse (page.data(), rate, bands);
        EXPECT_NEAR (bands[band], 20.0f * std::log10 (c.amplitude), 0.05f) << "bin " << c.bin;
        for (int b = 0; b < kBands; ++b)
            if (std::abs (b - band) > 1)
            {
                // The bands next to the sine's own are exempt, as they may pick up some of its
                // skirt; the others must lie at least 60 dB lower.
                EXPECT_LT (bands[b], bands[band] - 60.0f) << "bin " << c.bin << " band " << b;
            }
    }

    // A 1 kHz tone at another capture rate lands where 1 kHz lies on that rate's bins.
    const double rate2 = 16000.0;
    const auto page = sine (1000.0, rate2, 1.0f);
    float bands[kBands];
    analyser->analyse (page.data(), rate2, bands);
    // Bins are 15.625 Hz wide at this rate, so 1 kHz falls exactly on bin 64.
    const int expected = bandOfBin (int (std::lround (1000.0 / (rate2 / N))), rate2);
    int loudest = 0;
    for (int b = 1; b < kBands; ++b)
        if (bands[b] > bands[loudest])
            loudest = b;
    EXPECT_EQ (loudest, expected);
}

TEST (ErbAnalyzer, SilenceSitsOnTheFloorAndOverloadReadsInfinite)
{
    auto analyser = std::make_unique<ErbAnalyzer>();
    std::vector<float> page (N, 0.0f);
    float bands[kBands];
    analyser->analyse (page.data(), 24000.0, bands);
    for (int b = 0; b < kBands; ++b)
        EXPECT_EQ (bands[b], ErbAnalyzer::kFloorDb) << b;

    // Sample 300 is well inside the page, where the window is above zero. At sample 0 the window
    // is zero, and zero times infinity would give NaN instead. One such sample reaches every bin,
    // so each band must read plus infinity, not NaN or the floor.
    page[300] = std::numeric_limits<float>::infinity();
    analyser->analyse (page.data(), 24000.0, bands);
    for (int b = 0; b < kBands; ++b)
        EXPECT_TRUE (std::isinf (bands[b]) && bands[b] > 0.0f) << b << ": " << bands[b];
}
