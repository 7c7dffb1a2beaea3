#include "peers/CaptureRing.h"

namespace lumerand::peers
{
void CaptureRing::prepare (double rate) noexcept
{
    const auto decimation = decimationFor (rate);
    captureDecimation.store (decimation, std::memory_order_relaxed);
    captureRate.store ((rate > 0.0 && std::isfinite (rate) ? rate : kTargetRate) / decimation,
                       std::memory_order_relaxed);
    captureSum = 0.0f;
    captureCount = 0;
    capturePos = 0;
    capturePage = 0;

    // The counter moves on instead of restarting at 0: after a restart the first pages would carry
    // the same counts as pages before it, and a reader still copying an old page could accept a
    // mix of both, or the service could take a new page for one it has already analysed.
    auto seqNow = captureSeq.load (std::memory_order_relaxed);
    seqNow += seqNow & 1u;
    captureSeq.store (seqNow + 1, std::memory_order_release);
    readyPage.store (-1, std::memory_order_release);
    captureSeq.store (seqNow + 2, std::memory_order_release);

    if (rate > 0.0 && std::isfinite (rate))
        sampleRate.store (rate, std::memory_order_relaxed);
}

CaptureRead CaptureRing::copyReadyPage (float* dest, uint32_t& seq) const noexcept
{
    for (int attempt = 0; attempt < kReadAttempts; ++attempt)
    {
        const auto before = captureSeq.load (std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        const auto page = readyPage.load (std::memory_order_acquire);
        if (page < 0 || page >= kPageCount)
            return CaptureRead::none;
        for (int i = 0; i < kPageSize; ++i)
            dest[i] = capturePages[page][i].load (std::memory_order_acquire);
        if (captureSeq.load (std::memory_order_acquire) == before)
        {
            seq = before;
            return CaptureRead::ready;
        }
    }
    return CaptureRead::busy;
}
} // namespace lumerand::peers
