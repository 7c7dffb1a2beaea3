#pragma once
// Songs for the player benchmarks: the demo song from the source tree, and a generated song of
// many long stereo stems written once into a private temporary folder.

#include "player/DemoCatalogue.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <map>
#include <string>
#include <unistd.h>

namespace lumerand::bench
{
inline juce::Array<juce::File> demoFiles()
{
    juce::Array<juce::File> files;
    const juce::File folder (LUMERAND_DEMO_SOURCE_DIR);
    for (const auto& stem : player::DemoCatalogue::fromCompiled (true).stems)
        files.add (folder.getChildFile (stem.fileName));
    return files;
}

/** Seconds a step took on one thread, kept for the runs of the same step on more threads (the
    one-thread run is registered first), so each reports its speed-up beside its own time. */
inline double speedUp (const std::string& step, int threads, double seconds)
{
    static std::map<std::string, double> oneThread;
    if (threads == 1)
        oneThread[step] = seconds;
    const auto found = oneThread.find (step);
    return found == oneThread.end() || seconds <= 0.0 ? 0.0 : found->second / seconds;
}

/** `count` stereo 16-bit WAV stems of `seconds`, each a chord of its own with a slow tremolo. At
    `fileRate`, or every other one at 44.1 kHz and the rest at 48 kHz (0), so that the loader
    converts half of them. */
class GeneratedSong
{
public:
    GeneratedSong (int count, double seconds, double fileRate = 0.0)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getChildFile ("lumerand-bench-" + juce::String (getpid()) + "-" + juce::String (count) + "x"
                                     + juce::String (seconds) + "-" + juce::String (fileRate)))
    {
        folder.createDirectory();
        for (int s = 0; s < count; ++s)
        {
            const double rate = fileRate > 0.0 ? fileRate : s % 2 == 0 ? 48000.0 : 44100.0;
            const auto file = folder.getChildFile ("stem " + juce::String (s).paddedLeft ('0', 2) + ".wav");
            file.deleteFile();  // a file stream appends to an existing file
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));
            const auto frames = juce::int64 (seconds * rate);
            juce::AudioBuffer<float> block (2, 8192);
            for (juce::int64 done = 0; done < frames; done += block.getNumSamples())
            {
                const int n = (int) std::min<juce::int64> (block.getNumSamples(), frames - done);
                for (int i = 0; i < n; ++i)
                {
                    const double t = double (done + i) / rate;
                    const double base = 110.0 * std::pow (2.0, s / 12.0);
                    const double v = 0.2 * (std::sin (2 * juce::MathConstants<double>::pi * base * t)
                                            + 0.5 * std::sin (2 * juce::MathConstants<double>::pi * base * 1.5 * t))
                                   * (0.75 + 0.25 * std::sin (t * (1.0 + s)));
                    block.setSample (0, i, float (v));
                    block.setSample (1, i, float (-v));
                }
                writer->writeFromAudioSampleBuffer (block, 0, n);
            }
            files.add (file);
        }
    }
    ~GeneratedSong() { folder.deleteRecursively(); }

    juce::File folder;
    juce::Array<juce::File> files;
};
} // namespace lumerand::bench
