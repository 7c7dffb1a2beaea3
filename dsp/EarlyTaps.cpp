#include "dsp/EarlyTaps.h"
#include "dsp/Constants.h"
#include "dsp/simd/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumerand::dsp
{
using simd::D4;
using simd::D8;

namespace
{
constexpr double kDegToRad = kPi / 180.0;
/** Directivity never falls below −20 dB towards any side. */
constexpr double kMinDirectivity = 0.1;
/** Early-bus tone limits, dB. */
constexpr double kLowShelfMinDb = -18.0, kLowShelfMaxDb = 6.0;
constexpr double kHighShelfMinDb = -24.0, kHighShelfMaxDb = 6.0;

double length (const V3& v) noexcept { return std::sqrt (v.x * v.x + v.y * v.y + v.z * v.z); }
V3 minus (const V3& a, const V3& b) noexcept { return { a.x - b.x, a.y - b.y, a.z - b.z }; }

/** Four images side by side: every figure of one image is computed in its own lane with the
    same operations in the same order as one image alone, so lanes never mix. */

/** One figure of four images. */
template <typename Get>
LUMERAND_SIMD_INLINE D4 gather (const Image* const (&im)[4], Get get) noexcept
{
    return D4 { get (*im[0]), get (*im[1]), get (*im[2]), get (*im[3]) };
}

/** std::max per lane: the first operand unless it is smaller. */
LUMERAND_SIMD_INLINE D4 max4 (const D4& a, const D4& b) noexcept { return a < b ? b : a; }

/** std::lround for the lags at hand: truncation is exact and so is the remainder, so the half-way
    cases round away from zero as the library does. */
LUMERAND_SIMD_INLINE long roundHalfAway (double x) noexcept
{
    if (! (std::fabs (x) < 4.0e15))
        return std::lround (x);
    const long i = static_cast<long> (x);
    const double rest = x - static_cast<double> (i);
    // Without branches: which way a lag rounds is a coin toss to the predictor.
    return i + static_cast<long> (rest >= 0.5) - static_cast<long> (rest <= -0.5);
}

struct MicView
{
    double x, sinA, cosA, pattern, norm;
    uint32_t keyBit;
    int busBase;
};

/** Microphone m (0 left, 1 right) of an array. */
MicFigures micFigures (int array, int m) noexcept
{
    const arrays::Spec& spec = arrays::kSpecs[arrays::validIndex (array)];
    const arrays::Mic& mic = m == 0 ? spec.left : spec.right;
    const double p = mic.pattern;
    const double a = mic.angleDeg * kDegToRad;
    // Normalises the pattern's diffuse-field energy, so cardioids and omnis sit level.
    return { mic.x, std::sin (a), std::cos (a), p, 1.0 / std::sqrt (2.0 * ((1.0 - p) * (1.0 - p) / 3.0 + p * p)) };
}

/** The per-image figures of one pass, image by image (lanes padded to whole vectors). */
struct PassFigures
{
    static constexpr int kCapacity = (ImageSet::kCapacity + 3) / 4 * 4;

    double directivity[kCapacity], eRef[kCapacity], amp[kCapacity];
    double dist[2][kCapacity], gain[2][kCapacity], lag[2][kCapacity];
};

/** One pass over the images of `source`: the figures that depend on one image only go four
    images at a time, then the sums, taps and marks run image by image in depth-first order. */
template <bool withTaps>
LUMERAND_SIMD_INLINE void runPass (const EarlyScene& scene, const V3& source, const V3& listener, int channel,
                                   const Facing& facing, double w, double refDist, EarlyField::Frame* frame,
                                   BusAcc* acc, double* minDelay, const MarkSink* marks, int delayOffset) noexcept
{
    const rooms::Model& model = *scene.model;
    ImageSet& images = *scene.images;
    const bool recordMarks = withTaps && marks != nullptr && marks->count != nullptr;
    if (recordMarks)
        *marks->count = 0;
    const int ch = channel != 0 ? 1 : 0;

    computeImages (model, source, listener, model.maxOrder, images);
    const double directDist = length (minus (source, listener));

    MicView mics[2];
    for (int m = 0; m < 2; ++m)
    {
        const MicFigures mic = scene.micsReady ? scene.mics[m] : micFigures (scene.array, m);
        mics[m] = { mic.x, mic.sinA, mic.cosA, mic.pattern, mic.norm, m == 0 ? 0u : EarlyField::kRightMicBit, m == 0 ? -1 : 2 };
    }

    const int count = images.count;
    PassFigures f;
    const D4 half = { 0.5, 0.5, 0.5, 0.5 };
    const D4 floorD = { kMinDirectivity, kMinDirectivity, kMinDirectivity, kMinDirectivity };
    const D4 floorE = { 1e-12, 1e-12, 1e-12, 1e-12 };
    const D4 zero = {};
    for (int i0 = 0; i0 < count; i0 += 4)
    {
        const Image* im[4];
        for (int l = 0; l < 4; ++l)
            im[l] = &images.images[std::min (i0 + l, count - 1)];

        const D4 dx = gather (im, [] (const Image& m) { return m.firstHit.x; }) - source.x;
        const D4 dy = gather (im, [] (const Image& m) { return m.firstHit.y; }) - source.y;
        const D4 dz = gather (im, [] (const Image& m) { return m.firstHit.z; }) - source.z;
        const D4 dirLength = simd::sqrt (dx * dx + dy * dy + dz * dz);
        const auto some = dirLength > zero;
        const D4 ux = some ? dx / dirLength : zero, uy = some ? dy / dirLength : zero, uz = some ? dz / dirLength : zero;
        const D4 D = w * max4 (half + half * (ux * facing.primary.x + uy * facing.primary.y + uz * facing.primary.z), floorD)
                     + (1.0 - w) * max4 (half + half * (ux * facing.secondary.x + uy * facing.secondary.y + uz * facing.secondary.z), floorD);
        const D4 r2f = gather (im, [] (const Image& m) { return static_cast<double> (m.reflection[2]); });
        const D4 r3f = gather (im, [] (const Image& m) { return static_cast<double> (m.reflection[3]); });
        const D4 eRef = max4 (half * (r2f * r2f + (r3f * r3f) * D), floorE);
        const D4 amp = simd::sqrt (eRef);
        simd::store (&f.directivity[i0], D);
        simd::store (&f.eRef[i0], eRef);
        simd::store (&f.amp[i0], amp);

        const D4 px = gather (im, [] (const Image& m) { return m.position.x; });
        const D4 py = gather (im, [] (const Image& m) { return m.position.y; });
        const D4 pz = gather (im, [] (const Image& m) { return m.position.z; });
        for (int m = 0; m < 2; ++m)
        {
            const MicView& mic = mics[m];
            const D4 vx = px - (listener.x + mic.x), vy = py - listener.y, vz = pz - listener.z;
            const D4 dist = simd::sqrt (vx * vx + vy * vy + vz * vz);
            const D4 cosine = (vx * mic.sinA + vy * mic.cosA) / dist;
            const D4 gain = (refDist / dist) * amp * (mic.pattern + (1.0 - mic.pattern) * cosine) * mic.norm;
            simd::store (&f.dist[m][i0], dist);
            simd::store (&f.gain[m][i0], gain);
            if constexpr (withTaps)
                simd::store (&f.lag[m][i0], (dist - directDist) / kSpeedOfSound * scene.sampleRate);
        }
    }

    // The band sums of the six buses, two vectors each (the eighth lane is spare).
    D4 band[EarlyField::kBuses][2];
    for (int b = 0; b < EarlyField::kBuses; ++b)
    {
        const double* k = acc[b].band;
        band[b][0] = D4 { k[0], k[1], k[2], k[3] };
        band[b][1] = D4 { k[4], k[5], k[6], 0.0 };
    }

    // The smallest delay is kept here and handed back once, so the loop carries no store.
    double lowestDelay = withTaps ? *minDelay : 0.0;
    for (int i = 0; i < count; ++i)
    {
        const Image& image = images.images[i];
        const float* r = image.reflection;
        const double D = f.directivity[i], eRef = f.eRef[i];
        const D4 rLow = { r[0], r[1], r[2], r[3] }, rHigh = { r[4], r[5], r[6], 0.0f };
        const D4 rkLow = rLow * rLow, rkHigh = rHigh * rHigh;
        // The lowest octaves radiate round the source, so directivity shapes only 1 kHz up.
        const D4 dLow = { 1.0, 1.0, 1.0, D }, dHigh = { D, D, D, 1.0 };

        for (int m = 0; m < 2; ++m)
        {
            const MicView& mic = mics[m];
            const double dist = f.dist[m][i], gain = f.gain[m][i];
            const int bus = image.order + mic.busBase;
            int delay = 0;
            if constexpr (withTaps)
            {
                delay = static_cast<int> (std::max (1L, roundHalfAway (f.lag[m][i]))) + delayOffset;
                lowestDelay = std::min (lowestDelay, static_cast<double> (delay));
            }

            BusAcc& a = acc[bus];
            const double e = gain * gain;
            a.energy += e;
            a.channelEnergy[ch] += e;
            a.distanceEnergy += dist * e;
            band[bus][0] += e * rkLow * dLow / eRef;
            band[bus][1] += e * rkHigh * dHigh / eRef;

            if constexpr (withTaps)
                if (frame != nullptr && frame->count < EarlyField::kMaxTaps)
                    frame->taps[frame->count++] = { (static_cast<uint32_t> (ch) << EarlyField::kChannelShift) | mic.keyBit | image.pathId,
                                                    delay, static_cast<float> (gain), static_cast<uint8_t> (bus),
                                                    static_cast<uint8_t> (ch) };
        }

        if (recordMarks && image.order == 1 && *marks->count < MarkSink::kMaxMarks)
        {
            const int m = (*marks->count)++;
            marks->position[m] = image.firstHit;
            marks->levelDb[m] = 20.0 * std::log10 (std::max (f.amp[i] * refDist / length (minus (image.position, listener)), 1e-12));
        }
    }

    if constexpr (withTaps)
        *minDelay = lowestDelay;
    for (int b = 0; b < EarlyField::kBuses; ++b)
        for (int k = 0; k < rooms::kBands; ++k)
            acc[b].band[k] = band[b][k / 4][k % 4];
}
} // namespace

EarlyScene withMicrophones (EarlyScene scene) noexcept
{
    for (int m = 0; m < 2; ++m)
        scene.mics[m] = micFigures (scene.array, m);
    scene.micsReady = true;
    return scene;
}

void earlyTapsFor (const EarlyScene& scene, const V3& source, const V3& listener, int channel, const Facing& facing,
                   double w, double refDist, EarlyField::Frame* frame, BusAcc* acc, double& minDelay,
                   const MarkSink* marks, int delayOffset) noexcept
{
    simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA {
        runPass<true> (scene, source, listener, channel, facing, w, refDist, frame, acc, &minDelay, marks, delayOffset);
    });
}

void earlyEnergiesFor (const EarlyScene& scene, const V3& source, const V3& listener, int channel, const Facing& facing,
                       double w, double refDist, BusAcc* acc) noexcept
{
    simd::dispatch ([&] (auto) LUMERAND_SIMD_LAMBDA {
        runPass<false> (scene, source, listener, channel, facing, w, refDist, nullptr, acc, nullptr, nullptr, 0);
    });
}

void earlyBusTone (const BusAcc* acc, double airDbPerMetre, EarlyBusSettings* out) noexcept
{
    for (int b = 0; b < EarlyField::kBuses; ++b)
    {
        const BusAcc& a = acc[b];
        const double E = a.energy;
        if (! (E > 1e-20))
        {
            out[b] = {};
            continue;
        }
        const double low = 0.5 * (a.band[0] + a.band[1]) / E;
        const double high = (a.band[4] + a.band[5] + a.band[6]) / (3.0 * E);
        out[b].lowShelfDb = (float) (low > 1e-6 ? std::clamp (10.0 * std::log10 (low), kLowShelfMinDb, kLowShelfMaxDb) : kLowShelfMinDb);
        out[b].highShelfDb = (float) (high > 1e-6 ? std::clamp (10.0 * std::log10 (high), kHighShelfMinDb, kHighShelfMaxDb) : kHighShelfMinDb);
        out[b].airDb = (float) (a.distanceEnergy / E * airDbPerMetre);
    }
}
} // namespace lumerand::dsp
