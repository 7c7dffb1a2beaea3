// The tank's set-up and its per-sample path (the block path is in TankChunk.cpp).

#include "dsp/Tank.h"
#include "dsp/TankNetwork.h"

#include <algorithm>

namespace lumerand::dsp
{
using namespace tanknet;

namespace
{
uint32_t nextPowerOfTwo (uint32_t n)
{
    uint32_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}
} // namespace

// Offsets and lengths of an earlier layout are left as they were and may not suit the new buffers,
// so setLayout has to follow before any audio runs.
void Tank::prepare (double newSampleRate, int mainTotal, int lineTotal, int maxChainAllpass)
{
    sampleRate = newSampleRate;
    // setLayout raises lengths below 1 to 1, which can take up to one sample per line more than
    // the caller's total.
    mainCapacity = std::max (0, mainTotal) + kLines;
    lineCapacity = std::max (0, lineTotal) + kLines;
    mainBuffer.assign ((size_t) mainCapacity, 0.0f);
    // Twice over (see lineAllpassBuffer), and room for processChunk's whole 8-sample steps, which
    // read up to 7 samples past a run.
    lineAllpassBuffer.assign (2 * (size_t) lineCapacity + 8, 0.0f);

    // The mask arithmetic needs a power of two. The extra 8 also lets the longest announced delay
    // pass setLayout's strict test: 512 gives a ring of 1024, not 512.
    const uint32_t chainSize = nextPowerOfTwo ((uint32_t) std::max (0, maxChainAllpass) + 8u);
    chainCapacity = (int) chainSize;
    for (auto& stage : inputChain)
    {
        stage.buffer.assign (chainSize, 0.0f);
        stage.size = chainSize;
        stage.mask = chainSize - 1;
        stage.writeIndex = 0;
    }
    clear();
}

bool Tank::setLayout (const TankLayout& newLayout) noexcept
{
    // Refuse a layout the buffers cannot hold rather than run past their ends.
    long mainSum = 0, lineSum = 0;
    for (int i = 0; i < kLines; ++i)
    {
        mainSum += std::max (1, newLayout.mainLength[i]);
        lineSum += std::max (1, newLayout.lineAllpassLength[i]);
    }
    bool fits = mainSum <= mainCapacity && lineSum <= lineCapacity;
    // A delay longer than the ring would fold through the mask into a shorter one.
    for (int k = 0; k < kChainStages; ++k)
        fits = fits && std::max (1, newLayout.chainAllpassLength[k]) < chainCapacity;
    if (! fits)
    {
        clear();
        return false;
    }

    layout = newLayout;
    int32_t mainRun = 0, lineRun = 0;
    for (int i = 0; i < kLines; ++i)
    {
        mainOffset[i] = mainRun;
        // At least 1, since process wraps a position by equality: with a length of 0 it would
        // never match and the position would run on.
        mainLength[i] = std::max (1, newLayout.mainLength[i]);
        mainRun += mainLength[i];
        lineOffset[i] = lineRun;
        lineLength[i] = std::max (1, newLayout.lineAllpassLength[i]);
        // Two copies per ring: allpass lengths 100 and 120 start at 0 and 200, and the next line
        // at 440.
        lineRun += 2 * lineLength[i];
        lineAllpassGains[i] = (i % 2 == 0) ? newLayout.lineAllpassGain : -newLayout.lineAllpassGain;
    }
    // Limits the block path's chunks, so that no chunk has to read a sample it writes itself.
    shortestLine = std::min (*std::min_element (mainLength, mainLength + kLines),
                             *std::min_element (lineLength, lineLength + kLines));
    for (int k = 0; k < kChainStages; ++k)
    {
        inputChain[k].delay = std::max (1, newLayout.chainAllpassLength[k]);
        inputChain[k].gain = (k % 2 == 0) ? newLayout.chainAllpassGain : -newLayout.chainAllpassGain;
    }
    // Positions from the old layout may lie beyond the new lengths, where the wrap by equality
    // would miss them.
    clear();
    return true;
}

// Each line is read and then written at the same position, so its ring length is its delay. The
// positions move on only after the writes.
float Tank::process (float x) noexcept
{
    float c = x;
    for (auto& stage : inputChain)
        c = stage.process (c);

    float* const mainBase = mainBuffer.data();
    float* const lineBase = lineAllpassBuffer.data();

    // Reads go straight into vector lanes (no round trip through memory, which would stall on
    // store forwarding), and the results come out of them the same way.
    int32_t mi[kLines], li[kLines];
    for (int i = 0; i < kLines; ++i)
    {
        mi[i] = mainOffset[i] + mainPos[i];
        li[i] = lineOffset[i] + linePos[i];
    }
    F8 m[2], a[2];
    for (int q = 0; q < 2; ++q)
    {
        const int o = 8 * q;
        m[q] = F8 { mainBase[mi[o]], mainBase[mi[o + 1]], mainBase[mi[o + 2]], mainBase[mi[o + 3]],
                    mainBase[mi[o + 4]], mainBase[mi[o + 5]], mainBase[mi[o + 6]], mainBase[mi[o + 7]] };
        a[q] = F8 { lineBase[li[o]], lineBase[li[o + 1]], lineBase[li[o + 2]], lineBase[li[o + 3]],
                    lineBase[li[o + 4]], lineBase[li[o + 5]], lineBase[li[o + 6]], lineBase[li[o + 7]] };
    }

    // Tapped before the mix overwrites m and before the input enters, so the output depends only
    // on what the main lines already held. The block path relies on this to tap whole runs ahead
    // of the network.
    const float out = tapOut (m);
    mixHalves (m[0], m[1]);
    F8 inject;
    injection (c, inject);
    for (int q = 0; q < 2; ++q)
    {
        Half l;
        loadHalf (*this, l, q);
        halfNetwork (l, m[q], a[q], inject);
        storeState (*this, l, q);
    }

    for (int q = 0; q < 2; ++q)
        for (int k = 0; k < 8; ++k)
        {
            const int i = 8 * q + k;
            mainBase[mi[i]] = m[q][k];
            lineBase[li[i]] = a[q][k];
            // The second copy of the ring: with length 100, position 7 is also written at 107.
            // Only the block path reads up there, but it needs both copies equal, so the two paths
            // can be mixed freely.
            lineBase[li[i] + lineLength[i]] = a[q][k];
        }

    // Compare-and-wrap: a position that reaches its line's length returns to 0.
    for (int i = 0; i < kLines; ++i)
    {
        const int32_t p = mainPos[i] + 1;
        mainPos[i] = p == mainLength[i] ? 0 : p;
        const int32_t r = linePos[i] + 1;
        linePos[i] = r == lineLength[i] ? 0 : r;
    }
    return out;
}

void Tank::clear() noexcept
{
    std::fill (mainBuffer.begin(), mainBuffer.end(), 0.0f);
    std::fill (lineAllpassBuffer.begin(), lineAllpassBuffer.end(), 0.0f);
    for (int i = 0; i < kLines; ++i)
    {
        mainPos[i] = 0;
        linePos[i] = 0;
        // Shelf states go too, or the old tail would leak from them into the emptied lines.
        lowX1[i] = lowY1[i] = 0.0f;
        highX1[i] = highY1[i] = 0.0f;
    }
    for (auto& stage : inputChain)
    {
        std::fill (stage.buffer.begin(), stage.buffer.end(), 0.0f);
        stage.writeIndex = 0;
    }
}
} // namespace lumerand::dsp
