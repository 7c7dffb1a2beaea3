/*
 * Converts sample rates by handing the work to the kernel in dsp::resampling. Each simpler call
 * forwards to a more general one: a whole channel becomes a range, and a range becomes a
 * conversion of one channel.
 */
#include "player/StemResampler.h"

#include "dsp/simd/SincResampler.h"

namespace lumerand::player
{
namespace resampling = dsp::resampling;

double resampleCutoff (double ratio) noexcept { return resampling::cutoffFor (ratio); }

ResampleInput resampleInputFor (int begin, int end, double ratio, int inputFrames) noexcept
{
    const auto span = resampling::inputFor (begin, end, ratio, inputFrames);
    return { span.first, span.last };
}

void resampleChannels (const float* const* windows, int channels, long long windowStart, int inputFrames,
                       float* const* outputs, int begin, int end, double ratio)
{
    resampling::resample (windows, channels, windowStart, inputFrames, outputs, begin, end, ratio);
}

void resampleRange (const float* window, long long windowStart, int inputFrames, float* output, int begin, int end,
                    double ratio)
{
    // The addresses of the two parameters serve as channel arrays of length one.
    resampleChannels (&window, 1, windowStart, inputFrames, &output, begin, end, ratio);
}

void resampleChannel (const float* input, int inputFrames, float* output, int outputFrames, double ratio)
{
    // The window is the whole input, so it starts at sample 0.
    resampleRange (input, 0, inputFrames, output, 0, outputFrames, ratio);
}
} // namespace lumerand::player
