// Set-up of the room engine: construction, prepare (the one allocating call), reset, the
// parameter smoothers and the scene geometry.

#include "dsp/DepthEngine.h"
#include "dsp/Constants.h"

#include "dsp/ImageSources.h"

#include <algorithm>
#include <cmath>

namespace lumerand::dsp
{
namespace
{
constexpr float kPreparedEpsilon = 1e-5f;

// Worst case of the tank input delay: the longest mixing-time delay plus the largest pre-delay.
constexpr double kTankDelayShare = 0.45;

V3 normalisedHorizontal (double x, double y) noexcept
{
    const double len = std::sqrt (x * x + y * y);
    return len > 0.0 ? V3 { x / len, y / len, 0.0 } : V3 {};
}

// The largest tank input delay over all rooms at their largest size, ms.
double longestTankDelayMs()
{
    double longest = 0.0;
    for (int r = 0; r < rooms::kCount; ++r)
    {
        rooms::Model m;
        rooms::build (m, r, 1.4, 1.0);
        longest = std::max (longest, kTankDelayShare * m.mixingTimeMs);
    }
    return longest;
}
} // namespace

bool DepthEngine::Smoother::step() noexcept
{
    if (value == target && stage == target)
        return false;
    stage = std::fabs (target - stage) <= epsilon ? target : stage + (target - stage) * coeff;
    value = (std::fabs (stage - value) <= epsilon && stage == target) ? target : value + (stage - value) * coeff;
    return true;
}

DepthEngine::DepthEngine()
{
    rooms::build (model, 0, 1.0, 0.0);
    for (auto& row : tankCalibration)
        row.fill (1.0);
}

DepthEngine::~DepthEngine() = default;

int DepthEngine::controlBlockFor (double rate) noexcept
{
    const long multiple = std::lround (rate / 48000.0);
    return kBaseControlBlock * (int) std::max (1L, multiple);
}

void DepthEngine::prepare (double newSampleRate, int newMaxBlock)
{
    sampleRate = newSampleRate;
    maxBlock = newMaxBlock;
    controlBlock = controlBlockFor (newSampleRate);
    exactGlides = newSampleRate > kExactGlideAboveHz;

    for (int i = 0; i < kSmootherCount; ++i)
    {
        smoothers[i].coeff = (float) (1.0 - std::exp (-controlBlock / (kSmootherSpecs[i].tauMs * 0.001 * sampleRate)));
        smoothers[i].epsilon = kPreparedEpsilon;
    }
    for (GainRamp* ramp : { &directLeft[0], &directLeft[1], &directRight[0], &directRight[1], &earlyGain,
                            &tailGain[0], &tailGain[1], &monitorDirect, &monitorRoom, &monitorMono, &bypassMix,
                            &arrayMixSame, &arrayMixCross })
        ramp->prepare (sampleRate);

    preciseBass = exactGlides;
    for (int c = 0; c < 2; ++c)
    {
        directAir[c].setExact (exactGlides);
        directBass[c].setExact (exactGlides);
        directShelf[c].setExact (exactGlides);
        directAir[c].setCoefficients ({});
        directBass[c].setCoefficients ({});
        directBassPrecise[c].setCoefficients ({});
        directShelf[c].setCoefficients ({});
    }

    prepareTanks();

    longestEarlyPath = longestEarlyPathMetres (images);
    earlyField.prepare (sampleRate, longestEarlyPath, controlBlock);
    // The frame and the image set are written at every changed tick; writing them once here
    // brings their pages in, so the first glide does not take page faults on the audio thread.
    frame = EarlyField::Frame {};
    images = ImageSet {};

    for (auto& block : scratch)
        block.assign ((size_t) std::max (1, controlBlock), 0.0f);

    prepareTankDelay();
    prepareIdleLimits();
    reset();
}

double DepthEngine::longestEarlyPathMetres (ImageSet& set) noexcept
{
    // A 30 ms pre-delay at Depth 0 lengthens every path by 10.29 m; it fades out by Depth 0.6.
    constexpr double kPreDelayPath = kMaxPreDelayMs * 0.001 * kSpeedOfSound;
    constexpr int kDepthSteps = 13;
    constexpr double kDepthStep = 0.05;
    constexpr double kSpare = 0.5;

    double longest = 0.0;
    for (int r = 0; r < rooms::kCount; ++r)
    {
        rooms::Model m;
        rooms::build (m, r, 1.4, 1.0);
        for (double seatY : { m.seatNearY, m.seatFarY })
        {
            const V3 listener { m.stageCentreX, seatY, m.micHeight };
            const auto measure = [&] (double depth, double allowance) {
                double lower, upper;
                lateralLimits (m, depth, lower, upper);
                for (double side : { -2.0, 2.0 })
                {
                    const V3 source { std::clamp (m.stageCentreX + side * m.stageHalfWidth, lower, upper), depth, m.sourceHeight };
                    computeImages (m, source, listener, m.maxOrder, set);
                    for (int i = 0; i < set.count; ++i)
                    {
                        const V3& p = set.images[i].position;
                        const double d = std::sqrt ((p.x - listener.x) * (p.x - listener.x) + (p.y - listener.y) * (p.y - listener.y)
                                                    + (p.z - listener.z) * (p.z - listener.z));
                        longest = std::max (longest, d + kSpare + allowance);
                    }
                }
            };
            measure (m.stageNearY, 0.0);
            measure (m.stageFarY, 0.0);
            for (int k = 0; k < kDepthSteps; ++k)
            {
                const double z = k * kDepthStep;
                measure (depthFor (m, z), (1.0 - z / 0.6 + 1.0 / 12.0) * kPreDelayPath);
            }
        }
    }
    return longest;
}

void DepthEngine::prepareTankDelay()
{
    const double needed = std::ceil (sampleRate * (longestTankDelayMs() + kMaxPreDelayMs) / 1000.0) + 12.0;
    uint32_t length = 1;
    while (length < (uint32_t) needed)
        length <<= 1;
    tankDelayLine.assign (length, 0.0f);
    tankDelayMask = length - 1;
    tankDelayWrite = 0;
}

void DepthEngine::prepareIdleLimits()
{
    earlyIdleLimit = (int64_t) ((0.05 + longestEarlyPath / kSpeedOfSound) * sampleRate);
    tailIdleLimit = (int64_t) ((2.5 * rooms::longestRt60 (1.4, 1.0) + (longestTankDelayMs() + kMaxPreDelayMs) / 1000.0) * sampleRate);
}

void DepthEngine::reset() noexcept
{
    tankA.clear();
    tankB.clear();
    std::fill (tankDelayLine.begin(), tankDelayLine.end(), 0.0f);
    tankDelayWrite = 0;
    tankDelayFrom = tankDelayTo;
    tankDelayFade = tankDelayFadePos = 0;

    earlyField.clear();
    for (int c = 0; c < 2; ++c)
    {
        directAir[c].clearState();
        directBass[c].clearState();
        directBassPrecise[c].clearState();
        directShelf[c].clearState();
    }
    tankShelfA.reset();
    tankShelfB.reset();
    for (auto& f : arrayFilters)
        f.resetState();

    tankFadeState = tankFadePos = 0;
    tankRoom = -1;
    earlyActive = tailActive = false;
    earlyIdleCount = tailIdleCount = 0;

    smoothersPrimed = false;
    referenceKeyValid = false;
    appliedRoom = appliedArray = -1;
}

void DepthEngine::setSmootherTargets() noexcept
{
    const Params& p = params;
    const float values[kSmootherCount] = { p.x,      p.z,      p.width,  p.aim,    p.air,  p.erTrim,
                                           p.tailTrim, p.output, p.amount, p.seat, p.size, p.bright,
                                           p.levelLock ? 1.0f : 0.0f };
    for (int i = 0; i < kSmootherCount; ++i)
        smoothers[i].setTarget (values[i], kSmootherSpecs[i].lo, kSmootherSpecs[i].hi);
}

int DepthEngine::preDelaySamples (float preDelayMs, float depth) const noexcept
{
    const double ms = preDelayMs >= 0.0f ? std::min ((double) preDelayMs, kMaxPreDelayMs) : 0.0; // NaN gives 0
    const double z = depth > 0.0f ? (double) depth : 0.0;
    const double fade = std::max (0.0, 1.0 - z / 0.6);
    return (int) std::lround (sampleRate * 0.001 * ms * fade);
}

double DepthEngine::depthFor (const rooms::Model& m, double z) noexcept
{
    if (! (z > 0.0))
        return m.stageNearY;
    const double y0 = m.seatNearY;
    const double a = std::pow (m.stageNearY - y0, kDepthExponent);
    const double b = std::pow (m.stageFarY - y0, kDepthExponent);
    return y0 + std::pow (a + (b - a) * std::min (z, 1.0), 1.0 / kDepthExponent);
}

void DepthEngine::lateralLimits (const rooms::Model& m, double depth, double& lower, double& upper) noexcept
{
    // Where the floor polygon crosses this depth bounds the channels, kept clear of the walls.
    double lo = 0.0, hi = 0.0;
    bool any = false;
    for (int i = 0; i < m.vertexCount; ++i)
    {
        const V3& p = m.vertices[i];
        const V3& q = m.vertices[(i + 1) % m.vertexCount];
        if (depth < std::min (p.y, q.y) || depth > std::max (p.y, q.y))
            continue;
        const double dy = q.y - p.y;
        double xs[2];
        int count = 0;
        if (std::fabs (dy) < 1e-12)
        {
            xs[count++] = p.x;
            xs[count++] = q.x;
        }
        else
            xs[count++] = p.x + (q.x - p.x) * (depth - p.y) / dy;
        for (int k = 0; k < count; ++k)
        {
            lo = any ? std::min (lo, xs[k]) : xs[k];
            hi = any ? std::max (hi, xs[k]) : xs[k];
            any = true;
        }
    }
    lower = upper = 0.0;
    if (any)
    {
        lower = lo + kWallMargin;
        upper = hi - kWallMargin;
        if (upper < lower)
            lower = upper = 0.5 * (lower + upper);
    }
}

void DepthEngine::computeGeometry (double x, double z, double width, double seat, Geometry& g) const noexcept
{
    const rooms::Model& m = model;
    const double ly = m.seatNearY + (m.seatFarY - m.seatNearY) * seat;
    g.listener = { m.stageCentreX, ly, m.micHeight };

    const double depth = depthFor (m, z);
    const double hw = m.stageHalfWidth;
    g.source = { m.stageCentreX + x * hw, depth, m.sourceHeight };

    const double dz = m.sourceHeight - m.micHeight;
    g.distance = std::sqrt ((x * hw) * (x * hw) + (depth - ly) * (depth - ly) + dz * dz);
    g.referenceDistance = std::sqrt ((m.stageNearY - ly) * (m.stageNearY - ly) + dz * dz);
    g.azimuthDeg = std::atan2 (x * hw, depth - ly) * 180.0 / kPi;
    const double phi = std::atan2 (hw, m.stageNearY - ly);

    double lower, upper;
    lateralLimits (m, depth, lower, upper);

    const int n = std::clamp (inputChannels, 0, 2);
    for (int c = 0; c < n; ++c)
    {
        double o = x * hw;
        if (n == 2)
            o = (c == 0 ? x - width : x + width) * hw;
        double pan = 0.0;
        if (o != 0.0)
            pan = std::clamp ((o > 0.0 ? 1.0 : -1.0) * std::atan2 (std::fabs (o), depth - ly) / phi, -1.0, 1.0);
        g.pans[c] = pan;
        g.channels[c] = { std::clamp (m.stageCentreX + o, lower, upper), depth, m.sourceHeight };
    }
}
Facing DepthEngine::facingFor (const Geometry& g, double x, double aim) noexcept
{
    const V3 u = normalisedHorizontal (g.listener.x - g.source.x, g.listener.y - g.source.y);
    const double s = (x >= 0.0) == (u.y <= 0.0) ? 1.0 : -1.0;
    const double A = kPi * aim;
    const double ca = std::cos (A), sa = std::sin (A);
    return { normalisedHorizontal (u.x * ca - s * u.y * sa, u.y * ca + s * u.x * sa),
             normalisedHorizontal (u.x * ca + s * u.y * sa, u.y * ca - s * u.x * sa) };
}
} // namespace lumerand::dsp
