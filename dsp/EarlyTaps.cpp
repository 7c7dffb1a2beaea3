#include "dsp/EarlyTaps.h"
#include "dsp/Constants.h"

#include <algorithm>
#include <cmath>

namespace lumerand::dsp
{
namespace
{
constexpr double kDegToRad = kPi / 180.0;
/** Directivity never falls below −20 dB towards any side. */
constexpr double kMinDirectivity = 0.1;

double length (const V3& v) noexcept { return std::sqrt (v.x * v.x + v.y * v.y + v.z * v.z); }
double dot (const V3& a, const V3& b) noexcept { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 minus (const V3& a, const V3& b) noexcept { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
} // namespace

void earlyTapsFor (const EarlyScene& scene, const V3& source, const V3& listener, int channel, const Facing& facing,
                   double w, double refDist, EarlyField::Frame* frame, BusAcc* acc, double& minDelay,
                   const MarkSink* marks, int delayOffset) noexcept
{
    const rooms::Model& model = *scene.model;
    ImageSet& images = *scene.images;
    const bool recordMarks = marks != nullptr && marks->count != nullptr;
    if (recordMarks)
        *marks->count = 0;
    const int ch = channel != 0 ? 1 : 0;

    computeImages (model, source, listener, model.maxOrder, images);
    const double directDist = length (minus (source, listener));

    const arrays::Spec& array = arrays::kSpecs[arrays::validIndex (scene.array)];
    struct MicView
    {
        double x, sinA, cosA, pattern, norm;
        uint32_t keyBit;
        int busBase;
    };
    MicView mics[2];
    const arrays::Mic* specs[2] = { &array.left, &array.right };
    for (int m = 0; m < 2; ++m)
    {
        const double p = specs[m]->pattern;
        const double a = specs[m]->angleDeg * kDegToRad;
        // Normalises the pattern's diffuse-field energy, so cardioids and omnis sit level.
        mics[m] = { specs[m]->x, std::sin (a), std::cos (a), p,
                    1.0 / std::sqrt (2.0 * ((1.0 - p) * (1.0 - p) / 3.0 + p * p)),
                    m == 0 ? 0u : EarlyField::kRightMicBit, m == 0 ? -1 : 2 };
    }

    for (int i = 0; i < images.count; ++i)
    {
        const Image& image = images.images[i];
        V3 dir = minus (image.firstHit, source);
        const double dirLength = length (dir);
        dir = dirLength > 0.0 ? V3 { dir.x / dirLength, dir.y / dirLength, dir.z / dirLength } : V3 {};
        const double D = w * std::max (0.5 + 0.5 * dot (dir, facing.primary), kMinDirectivity)
                         + (1.0 - w) * std::max (0.5 + 0.5 * dot (dir, facing.secondary), kMinDirectivity);
        const float* r = image.reflection;
        const double r2 = static_cast<double> (r[2]) * r[2];
        const double r3 = static_cast<double> (r[3]) * r[3];
        const double eRef = std::max (0.5 * (r2 + r3 * D), 1e-12);
        const double amp = std::sqrt (eRef);

        for (const MicView& mic : mics)
        {
            const V3 v = minus (image.position, V3 { listener.x + mic.x, listener.y, listener.z });
            const double dist = length (v);
            const long lag = std::lround ((dist - directDist) / kSpeedOfSound * scene.sampleRate);
            const int delay = static_cast<int> (std::max (1L, lag)) + delayOffset;
            const double cosine = (v.x * mic.sinA + v.y * mic.cosA) / dist;
            const double gain = (refDist / dist) * amp * (mic.pattern + (1.0 - mic.pattern) * cosine) * mic.norm;
            minDelay = std::min (minDelay, static_cast<double> (delay));

            const int bus = image.order + mic.busBase;
            BusAcc& a = acc[bus];
            const double e = gain * gain;
            a.energy += e;
            a.channelEnergy[ch] += e;
            a.distanceEnergy += dist * e;
            // The lowest octaves radiate round the source, so directivity shapes only 1 kHz up.
            for (int k = 0; k < rooms::kBands; ++k)
            {
                const double rk = static_cast<double> (r[k]) * r[k];
                a.band[k] += e * rk * (k < 3 ? 1.0 : D) / eRef;
            }

            if (frame != nullptr && frame->count < EarlyField::kMaxTaps)
                frame->taps[frame->count++] = { (static_cast<uint32_t> (ch) << EarlyField::kChannelShift) | mic.keyBit | image.pathId,
                                                delay, static_cast<float> (gain), static_cast<uint8_t> (bus),
                                                static_cast<uint8_t> (ch) };
        }

        if (recordMarks && image.order == 1 && *marks->count < MarkSink::kMaxMarks)
        {
            const int m = (*marks->count)++;
            marks->position[m] = image.firstHit;
            marks->levelDb[m] = 20.0 * std::log10 (std::max (amp * refDist / length (minus (image.position, listener)), 1e-12));
        }
    }
}
} // namespace lumerand::dsp
