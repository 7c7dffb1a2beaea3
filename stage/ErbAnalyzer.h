#pragma once
// Turns one page of a track's decimated input into 40 band levels on the ERB-rate scale, so peers
// can compare where in the spectrum tracks sit without exchanging audio.

#include <complex>
#include <cstdint>
#include <memory>

namespace lumerand::stage
{
class ErbAnalyzer
{
public:
    static constexpr int kSize = 1024;
    static constexpr int kBands = 40;
    /** Level of a band with no energy, and the floor of every level. */
    static constexpr float kFloorDb = -120.0f;
    /** Capture rate assumed when the reported one is unusable: what a track prepared at the
        fallback sample rate of 44100 Hz captures at (decimated by 2). */
    static constexpr double kFallbackCaptureRate = 22050.0;

    /** FFT bins lo .. hi - 1 of one band. */
    struct BinRange
    {
        int lo = 1;
        int hi = 2;
    };

    /** Fills the window and twiddles and allocates the transform buffer; nothing allocates later. */
    ErbAnalyzer();

    /** The rate the analysis uses for a reported capture rate: the rate itself when it is finite
        and above 1000 Hz (no real capture is slower), else kFallbackCaptureRate. */
    static double usableCaptureRate (double captureRate) noexcept;

    /** Bins of band 0..39 at a capture rate (made usable first). lo is within 1..511 and hi
        within lo + 1..512. */
    static BinRange bandBins (int band, double captureRate) noexcept;

    /** Centre frequency of band 0..39 in Hz: the middle of its step on the ERB-rate scale. */
    static double bandCentreHz (int band) noexcept;

    /** Windows and transforms one page (kSize samples) into the spectrum. */
    void transform (const float* page) noexcept;

    /** Transforms the page and writes the 40 band levels in dB. A non-finite spectrum part
        counts as infinite power. */
    void analyse (const float* page, double captureRate, float* bandDb) noexcept;

    /** The spectrum of the last transform (kSize bins). */
    const std::complex<double>* spectrum() const noexcept { return fft.get(); }
    /** The window value w[n]. */
    float windowAt (int n) const noexcept { return window[size_t (n)]; }

private:
    std::unique_ptr<float[]> window;
    std::unique_ptr<std::complex<double>[]> fft;
    std::unique_ptr<std::complex<double>[]> twiddles;
};
} // namespace lumerand::stage
