// The layout rule of the late tanks: line lengths from a room's mean free path and longest decay.
// It needs nothing of the engine but the room models, so lumerand-tank-rows builds it on its own
// to print the rows of a room that the frozen table does not hold yet.

#include "dsp/TankTuning.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumerand::dsp::tanks
{
namespace
{
// Candidates at most this far from a base length are tried before the base itself is taken.
constexpr int kPickSearch = 4000;
constexpr double kChainMs[TankLayout::kChainStages] = { 1.1, 2.3, 3.7, 5.3 };

bool isPrime (int c)
{
    if (c < 4)
        return true; // tiny lengths are accepted as they are
    for (int d = 2; d * d <= c; ++d)
        if (c % d == 0)
            return false;
    return true;
}

// Chooses free prime lengths near base values, marking what it hands out.
class LengthPicker
{
public:
    explicit LengthPicker (double sampleRate)
        : limit ((int) std::floor (0.5 * sampleRate) + 64), used ((size_t) limit, 0)
    {
    }

    void mark (int length)
    {
        if (length >= 0 && length < limit)
            used[(size_t) length] = 1;
    }

    int pick (int base)
    {
        for (int k = 0; k < kPickSearch; ++k)
        {
            const int up = base + k;
            if (up < limit && take (up))
                return up;
            const int down = base - k;
            if (down >= 3 && take (down))
                return down;
        }
        return base;
    }

private:
    bool take (int c)
    {
        if (c < 0 || c >= limit || used[(size_t) c] || ! isPrime (c))
            return false;
        used[(size_t) c] = 1;
        return true;
    }

    int limit;
    std::vector<uint8_t> used;
};

int baseLength (double samples)
{
    const long b = std::lround (samples);
    return b < 4 ? 3 : (int) b;
}

// The tank's longest spacing in milliseconds: the larger of a share of the longest decay and the
// time sound needs for one mean free path, doubled.
double layoutSpanMs (const rooms::Model& m)
{
    return 2.0 * std::max (rooms::longestRt60 (m) * 0.15 * 1000.0 * 0.0625 * 1.3, 1000.0 * m.meanFreePath / 343.0);
}

} // namespace

TankLayout layoutFor (int room, double sampleRate, int variant)
{
    rooms::Model m;
    rooms::build (m, room, 1.0, 0.0);
    const double phase = variant == 1 ? 0.5 : 0.0;

    const double span = layoutSpanMs (m);
    const double dmin = 0.55 * span;
    const double ratio = 1.6 * span / dmin;

    LengthPicker picker (sampleRate);
    if (variant == 1)
    {
        // The second variant avoids every length of the first, so the two tanks never share a mode.
        const TankLayout first = layoutFor (room, sampleRate, 0);
        for (int i = 0; i < TankLayout::kLines; ++i)
        {
            picker.mark (first.mainLength[i]);
            picker.mark (first.lineAllpassLength[i]);
        }
        for (int k = 0; k < TankLayout::kChainStages; ++k)
            picker.mark (first.chainAllpassLength[k]);
    }

    TankLayout layout;
    for (int i = 0; i < TankLayout::kLines; ++i)
        layout.mainLength[i] = picker.pick (baseLength (dmin * std::pow (ratio, (i + phase) / 15.5) * 0.001 * sampleRate));

    const double s = std::clamp (std::sqrt (span / 12.0), 0.6, 3.0);
    for (int i = 0; i < TankLayout::kLines; ++i)
    {
        const double rank = (double) ((7 * i) % 16);
        layout.lineAllpassLength[i] = picker.pick (baseLength (((rank + phase) * 2.4 / 15.5 + 0.7) * s * 0.001 * sampleRate));
    }

    const double sc = std::clamp (span / 24.0, 0.5, 2.0) * (1.0 + 0.13 * phase);
    for (int k = 0; k < TankLayout::kChainStages; ++k)
        layout.chainAllpassLength[k] = picker.pick (baseLength (kChainMs[k] * sc * 0.001 * sampleRate));

    layout.lineAllpassGain = 0.5f;
    layout.chainAllpassGain = 0.6f;
    return layout;
}

} // namespace lumerand::dsp::tanks
