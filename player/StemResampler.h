#pragma once
// Windowed-sinc sample-rate conversion of a stem's channels, used while stems load (the kernel
// and its vector code are dsp/simd/SincResampler's).

namespace lumerand::player
{
/** Fills `outputFrames` samples of `output` from `input` read at `ratio` input samples per output
    sample: 64 taps of a Blackman-Harris windowed sinc, cut off at 0.97 of the lower Nyquist
    frequency, with 512 interpolated fractional phases. Samples outside the input count as silence.
    Each thread keeps its own kernel table (rebuilt only when the cutoff changes), so channels can
    be converted on several threads at once. Throws std::bad_alloc when the table cannot be made. */
void resampleChannel (const float* input, int inputFrames, float* output, int outputFrames, double ratio);

/** The input samples, [first, last), that the taps of output samples [begin, end) reach inside
    an input of `inputFrames` samples. */
struct ResampleInput
{
    long long first = 0, last = 0;
};
ResampleInput resampleInputFor (int begin, int end, double ratio, int inputFrames) noexcept;

/** Output samples [begin, end) of the same conversion into output[0, end - begin), reading the
    input from `window`, which holds input samples from `windowStart` on (at least those that
    resampleInputFor names). Every output sample depends only on its index and the input, so a
    channel converted in pieces, on any threads, is the same to the bit as one converted whole. */
void resampleRange (const float* window, long long windowStart, int inputFrames, float* output, int begin, int end,
                    double ratio);

/** resampleRange for `channels` channels of one stem at once (windows and outputs one per
    channel), each the same to the bit as converted alone: the channels share the work of
    interpolating each sample's kernel. */
void resampleChannels (const float* const* windows, int channels, long long windowStart, int inputFrames,
                       float* const* outputs, int begin, int end, double ratio);

/** The cutoff, relative to the input's Nyquist frequency, used for a ratio. */
double resampleCutoff (double ratio) noexcept;
} // namespace lumerand::player
