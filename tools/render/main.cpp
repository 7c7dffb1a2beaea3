// lumerand-render: runs one room engine over a WAV file or a generated signal, as a host would,
// and writes the stereo result and the engine's last cue block. It is how the engine is measured
// from outside (see --help).

#include "dsp/DepthEngine.h"
#include "tools/render/CueJson.h"
#include "tools/render/OutputFile.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <random>

using lumerand::dsp::DepthEngine;
using namespace lumerand::tools;

namespace
{
constexpr double kTwoPi = 6.283185307179586;

/** The source signal: one or two channels of equal length. */
bool makeSource (const RenderOptions& o, WavFile& wav, std::string& error)
{
    if (o.source == RenderOptions::Source::file)
    {
        if (! wav.read (o.inputPath, error))
            return false;
        // The engine is fed a left and an optional right input, so channels past the second are
        // dropped.
        wav.channels.resize (std::min<size_t> (wav.channels.size(), 2));
    }
    else
    {
        // Rate, duration, amplitude and channel count come from the options only for generated
        // signals; a file keeps its own rate and level.
        wav.sampleRate = o.sampleRate;
        const size_t n = (size_t) std::llround (o.seconds * o.sampleRate);
        std::vector<float> signal (n, 0.0f);
        const float amp = (float) o.amplitude;
        if (o.source == RenderOptions::Source::impulse)
        {
            if (n > 0)
                signal[0] = amp;
        }
        else if (o.source == RenderOptions::Source::noise)
        {
            // The seed fixes the sequence, so the same options repeat the same noise with the same
            // standard library.
            std::mt19937 random (o.seed);
            std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
            for (float& s : signal)
                s = amp * uniform (random);
        }
        else
            for (size_t i = 0; i < n; ++i)
                signal[i] = amp * (float) std::sin (kTwoPi * o.sineHz * (double) i / o.sampleRate);
        // Each channel is a copy of the same samples, so stereo noise is identical left and right.
        wav.channels.assign ((size_t) o.channels, signal);
    }
    // Appends silence so that the engine's response can run on after the source ends. It uses the
    // rate set above, which for a file is the file's own.
    const size_t tail = (size_t) std::llround (o.tailSeconds * wav.sampleRate);
    for (auto& ch : wav.channels)
        ch.resize (ch.size() + tail, 0.0f);
    return true;
}

// Needs two output channels. Energy is the sum of squares, not a mean, so it grows with length: a
// lone sample of 0.5 gives about -6.02 dB for both peak and energy. It prints to stderr, which
// keeps stdout free for the cues.
void printSummary (const WavFile& out, const DepthEngine& e)
{
    double peak[2] {}, energy[2] {};
    for (int c = 0; c < 2; ++c)
        for (float s : out.channels[(size_t) c])
        {
            peak[c] = std::max (peak[c], (double) std::fabs (s));
            energy[c] += (double) s * s;
        }
    // Silence has no logarithm: its peak shows as -999, while the energy below is floored at 1e-30
    // and shows as -300.
    const auto db = [] (double v) { return v > 0.0 ? 20.0 * std::log10 (v) : -999.0; };
    std::fprintf (stderr, "rendered %zu frames at %.0f Hz, room %d (%s), %d input channel(s)\n", out.frames(),
                  out.sampleRate, e.cues.room, lumerand::dsp::rooms::kNames[lumerand::dsp::rooms::validIndex (e.cues.room)],
                  e.inputChannels);
    std::fprintf (stderr, "peak L %.2f dBFS, R %.2f dBFS; energy L %.2f dB, R %.2f dB\n", db (peak[0]), db (peak[1]),
                  10.0 * std::log10 (std::max (energy[0], 1e-30)), 10.0 * std::log10 (std::max (energy[1], 1e-30)));
}

/** Renders as the options say; the exit code. */
int render (const RenderOptions& options)
{
    std::string error;
    // Only a render that writes audio can be too long. The range test comes before the cast to
    // size_t, which is undefined for negative or oversized values; NaN fails the test too and
    // counts as too long. The 2 is for the stereo result, whatever the input has.
    const auto tooLong = [&] (double frames) {
        if (options.outputPath.empty() || (frames >= 0.0 && frames < 1e18 && WavFile::fits ((size_t) frames, 2)))
            return false;
        std::fprintf (stderr, "lumerand-render: the result would be too long for a WAV file\n");
        return true;
    };
    // A generated source is checked before its samples are made.
    if (options.source != RenderOptions::Source::file
        && tooLong (std::round (options.seconds * options.sampleRate) + std::round (options.tailSeconds * options.sampleRate)))
        return 2;

    WavFile input;
    if (! makeSource (options, input, error))
    {
        std::fprintf (stderr, "lumerand-render: %s\n", error.c_str());
        return 2;
    }

    // The length of a file is known only now, so this is its first check; the tail is already
    // included.
    if (tooLong ((double) input.frames()))
        return 2;

    auto engine = std::make_unique<DepthEngine>();
    DepthEngine& e = *engine;
    const int block = options.blockSize;
    e.prepare (input.sampleRate, block);
    e.params = options.params;

    const size_t frames = input.frames();
    const bool stereo = input.channels.size() >= 2;
    WavFile output;
    output.sampleRate = input.sampleRate;
    output.channels.assign (2, std::vector<float> (frames, 0.0f));

    // Change times become samples only here because a file's rate is not known earlier. The list
    // must be in time order: the loop below looks only at the next entry, so a late one would hold
    // back earlier ones behind it.
    std::vector<RenderOptions::Change> changes = options.changes;
    for (auto& c : changes)
        c.atSample = (int64_t) std::llround (c.atSeconds * input.sampleRate);
    size_t nextChange = 0;

    // Blocks are cut so that a change falls on a block start: with 256 samples per block and a
    // change at 300, the calls cover 0 to 255, 256 to 299, then 300 onward. Due changes are
    // applied before n is computed, so the next one lies beyond done and n is at least 1. Changes
    // at or past the end are not applied.
    for (size_t done = 0; done < frames;)
    {
        while (nextChange < changes.size() && changes[nextChange].atSample <= (int64_t) done)
        {
            RenderOptions::setField (e.params, changes[nextChange].field, changes[nextChange].value);
            ++nextChange;
        }
        size_t n = std::min ((size_t) block, frames - done);
        if (nextChange < changes.size())
            n = std::min (n, (size_t) (changes[nextChange].atSample - (int64_t) done));
        e.process (input.channels[0].data() + done, stereo ? input.channels[1].data() + done : nullptr,
                   output.channels[0].data() + done, output.channels[1].data() + done, (int) n,
                   options.position + (int64_t) done);
        done += n;
    }

    if (! options.outputPath.empty() && ! output.write (options.outputPath, error))
    {
        std::fprintf (stderr, "lumerand-render: %s\n", error.c_str());
        return 2;
    }
    // The audio file, if asked for, is already complete here, so a failure with the cues returns 2
    // but leaves the audio in place.
    if (! options.cuesPath.empty())
    {
        const std::string json = cueJson (e);
        if (options.cuesPath == "-")
            std::fputs (json.c_str(), stdout);
        else
        {
            // Like the audio: a full disk leaves the old cues, not an empty file in their place.
            lumerand::tools::OutputFile file;
            if (! file.open (options.cuesPath, error))
            {
                std::fprintf (stderr, "lumerand-render: %s\n", error.c_str());
                return 2;
            }
            if (! file.write (json.data(), json.size()) || ! file.commit())
            {
                std::fprintf (stderr, "lumerand-render: cannot write %s: %s\n", options.cuesPath.c_str(),
                              file.problem().c_str());
                return 2;
            }
        }
    }
    if (! options.quiet && frames > 0)
        printSummary (output, e);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    RenderOptions options;
    std::string error;
    bool help = false;
    // Exit code 1 stands for a bad command line, 2 for a render that failed, 0 for success or
    // help.
    if (! options.parse (std::vector<std::string> (argv + 1, argv + argc), error, help))
    {
        std::fprintf (stderr, "lumerand-render: %s\n", error.c_str());
        return 1;
    }
    if (help)
    {
        std::fputs (RenderOptions::helpText(), stdout);
        return 0;
    }
    // Every size the options allow is accepted, but the signal, the result and the engine must
    // all fit in memory at once: a render that does not is refused, not aborted.
    try
    {
        return render (options);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf (stderr, "lumerand-render: not enough memory for a render of this length, rate and channel count\n");
        return 2;
    }
}
