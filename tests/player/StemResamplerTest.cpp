/*
 * Checks the sample rate converter with signals whose right answer is known: sines for level,
 * error and aliasing, an impulse for the edges, and noise for conversion in pieces. The helper
 * convert does a whole conversion through resampleChannel. The last test rebuilds that result with
 * resampleInputFor, which tells the input span an output range needs, and resampleRange, which
 * converts from that span, and demands the same bits.
 */
#include "player/StemResampler.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <complex>
#include <thread>
#include <vector>

using namespace lumerand::player;

namespace
{
constexpr double kPi = 3.14159265358979323846;

std::vector<float> sine (double freq, double rate, int frames)
{
    std::vector<float> v (static_cast<size_t> (frames));
    for (int i = 0; i < frames; ++i)
        v[size_t (i)] = float (std::sin (2 * kPi * freq * i / rate));
    return v;
}

// The ratio counts input frames per output frame, and the output length is rounded down: 96000
// frames from 96 kHz to 48 kHz give a ratio of 2 and 48000 frames.
std::vector<float> convert (const std::vector<float>& in, double fromRate, double toRate)
{
    const double ratio = fromRate / toRate;
    const int outFrames = int (std::floor (double (in.size()) / ratio));
    std::vector<float> out (static_cast<size_t> (outFrames));
    resampleChannel (in.data(), int (in.size()), out.data(), outFrames, ratio);
    return out;
}

// Amplitude of one frequency over the middle of a signal (Hann-windowed correlation).
double amplitudeAt (const std::vector<float>& x, double freq, double rate, int skip)
{
    // The phase is taken at the sample's place in the whole signal, skip + i. A constant phase
    // offset would not matter, as the result uses the magnitude of the sum.
    std::complex<double> acc {};
    double wsum = 0;
    const int n = int (x.size()) - 2 * skip;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2 * kPi * i / (n - 1));
        acc += w * double (x[size_t (skip + i)]) * std::polar (1.0, -2 * kPi * freq * (skip + i) / rate);
        wsum += w;
    }
    // A real sine puts half its amplitude at the positive frequency, so a unit sine sums to about
    // wsum / 2. The factor 2 brings that to 1, which is 0 dB.
    return 2 * std::abs (acc) / wsum;
}

double dB (double x) { return 20 * std::log10 (x); }
} // namespace

// The cutoff is a fraction of the input's Nyquist frequency. Going up to 48 kHz the input's own
// Nyquist is the lower one and 0.97 stands; at ratio 2 the output's is half as high, so 0.97 / 2 =
// 0.485.
TEST (StemResampler, CutoffFollowsTheLowerNyquist)
{
    EXPECT_DOUBLE_EQ (resampleCutoff (44100.0 / 48000.0), 0.97);
    EXPECT_DOUBLE_EQ (resampleCutoff (2.0), 0.485);
}

TEST (StemResampler, SineUpsampledFrom44kHasNegligibleError)
{
    const auto in = sine (1000, 44100, 44100);
    const auto out = convert (in, 44100, 48000);
    double errPower = 0, sigPower = 0;
    // The first and last 200 frames are left out, because the filter there reaches past the input
    // and mixes in silence.
    for (size_t i = 200; i + 200 < out.size(); ++i)
    {
        const double ideal = std::sin (2 * kPi * 1000 * double (i) / 48000);
        errPower += (out[i] - ideal) * (out[i] - ideal);
        sigPower += ideal * ideal;
    }
    // These are powers, so the factor is 10: -120 dB allows an error power of 1e-12 of the
    // signal's, an amplitude of about one millionth.
    EXPECT_LT (10 * std::log10 (errPower / sigPower), -120.0);
}

TEST (StemResampler, DownsamplingFrom96kPassesTheBandAndStopsAliases)
{
    const int frames = 96000;
    for (double f : { 1000.0, 10000.0, 20000.0 })
    {
        const auto out = convert (sine (f, 96000, frames), 96000, 48000);
        EXPECT_NEAR (dB (amplitudeAt (out, f, 48000, 256)), 0.0, 0.2) << f << " Hz";
    }
    // Above 30 kHz the tone would fold back to 48 - f kHz: it must be gone.
    for (double f : { 30000.0, 36000.0, 44000.0 })
    {
        const auto out = convert (sine (f, 96000, frames), 96000, 48000);
        // The peak counts what is left at whatever frequency it lands; measuring at f alone would
        // miss the alias, such as 18 kHz for a 30 kHz tone.
        double peak = 0;
        for (size_t i = 256; i + 256 < out.size(); ++i)
            peak = std::max (peak, double (std::abs (out[i])));
        EXPECT_LT (dB (peak), -110.0) << f << " Hz";
    }
}

TEST (StemResampler, SameResultOnEveryThreadAndOutsideSamplesAreSilent)
{
    const auto in = sine (440, 44100, 5000);
    const auto here = convert (in, 44100, 48000);
    std::vector<float> there;
    std::thread ([&] { there = convert (in, 44100, 48000); }).join();
    EXPECT_EQ (here, there);

    // An impulse at the very start: the taps that would read before it see silence.
    std::vector<float> impulse (100, 0.0f);
    impulse[0] = 1.0f;
    std::vector<float> out (100);
    resampleChannel (impulse.data(), 100, out.data(), 100, 1.0);
    EXPECT_NEAR (out[0], 0.97f, 1e-6f);  // the cutoff scales the centre tap
    for (float v : out)
        EXPECT_TRUE (std::isfinite (v));
}

TEST (StemResampler, PiecesReadingOnlyTheirWindowGiveTheWholeConversion)
{
    // Noise, so that any sample read from the wrong place or summed in another order shows.
    std::vector<float> in (30011);
    juce::Random random (7);
    for (auto& s : in)
        s = random.nextFloat() * 2.0f - 1.0f;
    for (double ratio : { 44100.0 / 48000.0, 96000.0 / 48000.0, 8000.0 / 48000.0, 192000.0 / 44100.0, 1.0 })
    {
        // An output rate of 1.0 makes convert use the ratio itself.
        const auto whole = convert (in, ratio, 1.0);
        // Pieces of one frame put a boundary at each output frame. Pieces of 65536 hold the whole
        // output at ratio 1 (30011 frames) but still split the 8 kHz case, which gives about
        // 180000.
        for (int piece : { 1, 7, 64, 1000, 65536 })
        {
            SCOPED_TRACE (juce::String (ratio) + " in pieces of " + juce::String (piece));
            std::vector<float> joined (whole.size(), std::nanf (""));
            const int frames = int (whole.size());
            for (int begin = 0; begin < frames; begin += piece)
            {
                const int end = std::min (frames, begin + piece);
                // The span is half open and must stay inside the input, even for the first and
                // last pieces, whose filters reach beyond it.
                const auto span = resampleInputFor (begin, end, ratio, int (in.size()));
                ASSERT_LE (0, span.first);
                ASSERT_LE (span.last, (long long) in.size());
                // Only the window exists: a tap outside it would read the poison around it.
                std::vector<float> window (size_t (span.last - span.first) + 2 * 64, std::nanf (""));
                std::copy (in.begin() + span.first, in.begin() + span.last, window.begin() + 64);
                // The pointer passed in stands for input frame span.first, not frame 0, so the
                // call also needs that frame number and the full input length to tell silence
                // beyond the ends from samples it lacks.
                resampleRange (window.data() + 64, span.first, int (in.size()), joined.data() + begin, begin, end, ratio);
            }
            // Comparing bytes demands identical rounding, and a frame that no piece wrote still
            // holds its NaN and fails here.
            ASSERT_EQ (std::memcmp (joined.data(), whole.data(), whole.size() * sizeof (float)), 0);
        }
    }
}
