#pragma once
// Hands a track's decimated mono input from the audio thread to the stage service thread.
//
// The audio thread fills one page while the other holds the newest complete page. The service
// copies that page without a lock and accepts the copy only when the sequence counter was even
// and unchanged around it, so the audio thread is never blocked and never waits.
//
// Every field that the audio thread writes and another thread reads is atomic: the page entries
// are stored with release and loaded with acquire, so a reader that sees any sample written after
// a page change also sees the counter moved past the value it started from, and rejects the copy.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace lumerand::peers
{
/** Outcome of one attempt to copy the newest complete capture page. */
enum class CaptureRead : uint8_t
{
    ready,   ///< a consistent page was copied
    none,    ///< no page has completed since the last prepare
    busy     ///< the page kept changing under every attempt
};

class CaptureRing
{
public:
    static constexpr int kPageSize = 1024;
    static constexpr int kPageCount = 2;
    /** Rate the input is decimated towards before analysis. */
    static constexpr double kTargetRate = 24000.0;
    /** Copies tried by one read before the reader gives up for this cycle. */
    static constexpr int kReadAttempts = 4;
    /** Smoothing of the level: fast rise, slow fall. */
    static constexpr double kRiseSeconds = 0.01;
    static constexpr double kFallSeconds = 0.3;
    /** Beyond any real sample rate; keeps the decimation factor well inside int range. */
    static constexpr int kMaxDecimation = 1 << 16;

    // ---- fields (in record order); the audio thread owns the writer side ----------------------

    /** Decimated mono input; one page written while the other is read. */
    std::atomic<float> capturePages[kPageCount][kPageSize] {};
    /** Odd while `readyPage` is being changed. Never goes backwards, so a reader cannot mistake
        a page completed after a prepare for the one it started copying before it. */
    std::atomic<uint32_t> captureSeq { 0 };
    /** Newest complete page; -1 before the first. */
    std::atomic<int32_t> readyPage { -1 };
    /** Rate of the capture samples in Hz. */
    std::atomic<double> captureRate { kTargetRate };
    /** Running sum and number of input samples of the capture sample being built (audio thread). */
    float captureSum = 0.0f;
    int32_t captureCount = 0;
    /** Next index in the page being written, and that page (audio thread). */
    int32_t capturePos = 0;
    int32_t capturePage = 0;
    /** Input samples per capture sample. */
    std::atomic<int32_t> captureDecimation { 2 };
    /** Smoothed mean square of the input. */
    std::atomic<float> meanSquare { 0.0f };
    /** The processor's sample rate. */
    std::atomic<double> sampleRate { 48000.0 };

    static_assert (std::atomic<float>::is_always_lock_free && std::atomic<double>::is_always_lock_free);

    // ---- operations ------------------------------------------------------------------------------

    /** Input samples per capture sample at a sample rate: max(1, round(rate / 24000)). */
    static int32_t decimationFor (double rate) noexcept
    {
        if (! (rate > 0.0) || ! std::isfinite (rate))
            return 1;
        // Limited before rounding: a ratio beyond a long's range has no rounded value.
        return static_cast<int32_t> (std::lround (std::clamp (rate / kTargetRate, 1.0, double (kMaxDecimation))));
    }

    /** Restarts the capture for a sample rate. Called while the audio thread is not running; the
        service thread may read at the same time and then sees no page until the next completes. */
    void prepare (double rate) noexcept;

    /** Audio thread: one block of input. The mono mix is 0.5 (L + R) when `right` is given, else
        L; it feeds the capture and the smoothed mean square. A mix that is not a finite number is
        left out of both, so one broken sample cannot poison the stage's level or analysis; the
        level still moves by the block's whole duration. Never allocates, locks or waits. */
    void pushBlock (const float* left, const float* right, int numSamples) noexcept
    {
        if (numSamples <= 0 || left == nullptr)
            return;
        const auto decimation = captureDecimation.load (std::memory_order_relaxed);
        double sumOfSquares = 0.0;
        int counted = 0;
        for (int i = 0; i < numSamples; ++i)
        {
            const float mono = right != nullptr ? 0.5f * (left[i] + right[i]) : left[i];
            if (! std::isfinite (mono))
                continue;
            pushOne (mono, decimation);
            sumOfSquares += double (mono) * double (mono);
            ++counted;
        }
        if (counted > 0)
            smoothMeanSquare (sumOfSquares / counted, numSamples);
    }

    /** Audio thread: moves `meanSquare` towards the mean square of a block of n samples. */
    void smoothMeanSquare (double blockMeanSquare, int numSamples) noexcept
    {
        const double current = meanSquare.load (std::memory_order_relaxed);
        const double tau = blockMeanSquare > current ? kRiseSeconds : kFallSeconds;
        const double rate = sampleRate.load (std::memory_order_relaxed);
        const double coefficient = 1.0 - std::exp (-double (numSamples) / (tau * rate));
        const double next = current + (blockMeanSquare - current) * coefficient;
        // A non-finite input must not stick in the level for good.
        meanSquare.store (std::isfinite (next) ? float (next) : 0.0f, std::memory_order_relaxed);
    }

    /** Reader side: copies the newest complete page into `dest` (kPageSize floats), trying at
        most kReadAttempts times. On `ready`, `seq` holds the counter the page was taken under. */
    CaptureRead copyReadyPage (float* dest, uint32_t& seq) const noexcept;

private:
    void pushOne (float mono, int32_t decimation) noexcept
    {
        captureSum += mono;
        if (++captureCount < decimation)
            return;
        capturePages[capturePage][capturePos].store (captureSum / float (decimation), std::memory_order_release);
        captureSum = 0.0f;
        captureCount = 0;
        if (++capturePos < kPageSize)
            return;
        completePage();
    }

    void completePage() noexcept
    {
        const auto seqNow = captureSeq.load (std::memory_order_relaxed);
        captureSeq.store (seqNow + 1, std::memory_order_release);
        readyPage.store (capturePage, std::memory_order_release);
        captureSeq.store (seqNow + 2, std::memory_order_release);
        capturePage ^= 1;
        capturePos = 0;
    }
};
} // namespace lumerand::peers
