#pragma once
// Windowed-sinc sample-rate conversion, the loads' largest cost: 64 taps of a Blackman-Harris
// windowed sinc cut off at 0.97 of the lower Nyquist frequency, from a table of 513 rows (512
// fractional phases and the row the last one moves towards), rows interpolated in single
// precision and each output sample summed in double precision.
//
// Two builds of the same conversion: resampleScalar, the plain loop the vector code is measured
// and checked against, and resample, built per instruction set (see Dispatch.h). Every product
// of a float sample and a float tap is exact in double, so the two differ only in the order of
// each sample's sum; the vector order is one fixed order for every instruction set, so every set
// gives the same bytes, and a sample of one differs from the other's by at most a float step.
//
// The common rates are small fractions of one another (44.1 kHz to 48 kHz repeats its phases
// every 160 outputs), so the vector code interpolates a phase's taps once and sums every output
// of a block that reads that phase from them, two at a time; an output whose row or fraction came
// out a rounding apart gets taps of its own, so sharing never changes a sample.
//
// Each thread keeps its own table (rebuilt only when the cutoff changes) and its own work
// buffers, so channels and pieces of channels convert on any threads at once. Both throw
// std::bad_alloc when a table or buffer cannot be made.

namespace lumerand::dsp::resampling
{
inline constexpr int kTaps = 64;
inline constexpr int kPhases = 512;

/** The cutoff, relative to the input's Nyquist frequency, used for a ratio of input samples per
    output sample. */
double cutoffFor (double ratio) noexcept;

/** The input samples, [first, last), that the taps of output samples [begin, end) reach inside
    an input of `inputFrames` samples. */
struct InputSpan
{
    long long first = 0, last = 0;
};
InputSpan inputFor (int begin, int end, double ratio, int inputFrames) noexcept;

/** Output samples [begin, end) of one channel read at `ratio` input samples per output sample,
    into output[0, end - begin), reading the input from `window`, which holds input samples from
    `windowStart` on (at least those inputFor names). Samples outside [0, inputFrames) count as
    silence. Every output sample depends only on its index and the input, so a channel converted
    in pieces, on any threads, is the same to the bit as one converted whole. */
void resampleScalar (const float* window, long long windowStart, int inputFrames, float* output, int begin, int end,
                     double ratio);

/** resampleScalar for `channels` channels (1 or 2) of the same length, read at the same ratio
    through windows that start at the same input sample, in vector code: the channels share each
    sample's interpolated taps. Each channel's samples are the same whether it is converted alone
    or beside another. */
void resample (const float* const* windows, int channels, long long windowStart, int inputFrames, float* const* outputs,
               int begin, int end, double ratio);
} // namespace lumerand::dsp::resampling
