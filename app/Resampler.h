#pragma once
// Windowed-sinc sample-rate conversion of one channel, used while stems load.

namespace lumerand::standalone
{
/** Fills `outputFrames` samples of `output` from `input` read at `ratio` input samples per output
    sample: 64 taps of a Blackman-Harris windowed sinc, cut off at 0.97 of the lower Nyquist
    frequency, with 512 interpolated fractional phases. Samples outside the input count as silence.
    Each thread keeps its own kernel table (rebuilt only when the cutoff changes), so channels can
    be converted on several threads at once. Throws std::bad_alloc when the table cannot be made. */
void resampleChannel (const float* input, int inputFrames, float* output, int outputFrames, double ratio);

/** The cutoff, relative to the input's Nyquist frequency, used for a ratio. */
double resampleCutoff (double ratio) noexcept;
} // namespace lumerand::standalone
