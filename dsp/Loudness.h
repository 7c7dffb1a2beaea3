#pragma once
// The engine's loudness model: energies at eight loudness frequencies, weighted by how loud each
// sounds, and the figures of a sample rate that the control tick takes the filters' responses
// with. The level lock and the cue block's levels are built on it.

namespace lumerand::dsp::loudness
{
/** Frequencies at which loudness is summed, Hz. */
inline constexpr int kBands = 8;
inline constexpr double kHz[kBands] = { 63.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };
/** Weight of each loudness frequency in a perceived loudness sum. */
inline constexpr double kWeights[kBands] = { 0.5415, 0.8457, 0.9654, 1.0098, 1.1743, 2.0283, 2.4934, 2.5348 };
/** The frequency the early total and the tail weights refer to, Hz, and its band. */
inline constexpr double kMidHz = 1000.0;
inline constexpr int kMidBand = 4;

/** Energy of one source channel, relative to the direct sound at the reference distance. */
struct Energies
{
    /** Energy at each loudness frequency. */
    double band[kBands] {};
    /** Broadband energy for the direct path; the value at 1 kHz for the early field. */
    double total = 0.0;
};

/** What the control tick's designs and energy models take from the sample rate alone: cos and sin
    of ω and 2ω at the loudness frequencies, of the shelf corners and of the air filter's
    frequency, and the tanks' shelf against its 1 kHz level. */
struct RateFigures
{
    double rate = -1.0;
    double c1[kBands] {}, s1[kBands] {}, c2[kBands] {}, s2[kBands] {};
    double tailShape[kBands] {};
    double facingCos = 1.0, facingSin = 0.0, lowCos = 1.0, lowSin = 0.0, highCos = 1.0, highSin = 0.0, airCos = 1.0;
};

/** The figures of a rate, computed as the designs would compute them each time. */
void fillRateFigures (RateFigures& f, double sampleRate) noexcept;

/** Weighted loudness of a set of per-channel energies: direct plus room (early and, unless eco,
    late), the room scaled by roomGain and its parts by gE and gT. */
double weightedSum (const Energies* direct, const Energies* early, const double* tail, int channels, double roomGain,
                    double gE, double gT, const double* tailWeight, bool eco) noexcept;
} // namespace lumerand::dsp::loudness
