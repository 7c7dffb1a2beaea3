/*
 * Loads audio files as stems, gives each its own processor and mixes them into the output. load()
 * checks the headers against the memory budget, opens and decodes the files, converts them to the
 * device rate and pads them to one length. prepare() sets up the processors and scratch buffers,
 * and must run before render(), which steps through the song in blocks and sums the stems.
 * Position, seek, loop points and playing flag are atomics shared with the audio thread; the stem
 * list has no lock, so render() must not run during load(), clear() or prepare().
 */
#include "app/StemSession.h"

#include "app/PcmExtent.h"
#include "app/Resampler.h"
#include "app/Sha256.h"
#include "app/StandaloneInstance.h"
#include "stage/PlotLibrary.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <system_error>
#include <thread>

#include <sys/stat.h>

namespace lumerand::standalone
{
namespace
{
constexpr int64_t kMaxFramesUsed = 138'240'000;  // 12 minutes at the highest rate
constexpr int kDecodeMargin = 512;               // spare zeroed frames after every decoded file
constexpr int kMaxFileChannels = 8;
constexpr double kSameRateTolerance = 0.5;

/** One accepted file between the passes of a load. */
struct Candidate
{
    juce::File file;
    int64_t lengthInSamples = 0;  ///< as the file's header gives it
    int64_t framesUsed = 0;       ///< after the cut (and after clamping to the bytes present)
    int64_t outputFrames = 0;     ///< at the device rate
    double sampleRate = 0.0;
    int numChannels = 0;
    int channelsUsed = 0;
    juce::MemoryBlock fileData;
    juce::String digest;
    std::unique_ptr<juce::AudioFormatReader> reader;
};

bool ratesDiffer (double a, double b) { return std::abs (a - b) > kSameRateTolerance; }

// The stream refers to `data` without copying it, so the block must outlive the reader. A format
// that refuses the stream deletes it, hence a new stream for each attempt.
std::unique_ptr<juce::AudioFormatReader> readerFromMemory (juce::AudioFormatManager& formats, const juce::MemoryBlock& data)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        if (auto* reader = formats.getKnownFormat (i)->createReaderFor (new juce::MemoryInputStream (data, false), true))
            return std::unique_ptr<juce::AudioFormatReader> (reader);
    return nullptr;
}

/** A regular file, or a link to one. */
bool isRegularFile (const juce::File& file)
{
    struct stat st {};
    return ::stat (file.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode);
}

bool catalogueHasSize (const DemoCatalogue& catalogue, int64_t size)
{
    return std::any_of (catalogue.stems.begin(), catalogue.stems.end(), [size] (const DemoStem& s) { return s.byteSize == size; });
}
} // namespace

// What the processors see as the transport, filled in by renderSegment() before their blocks:
// sample 96000 at 48000 Hz reads as 2 seconds.
juce::Optional<juce::AudioPlayHead::PositionInfo> StemSession::Head::getPosition() const
{
    PositionInfo info;
    info.setTimeInSamples (samplePosition);
    info.setTimeInSeconds ((double) samplePosition / sampleRate);
    info.setIsPlaying (isPlaying);
    return info;
}

StemSession::StemSession (ProcessorFactory f, DemoCatalogue c)
    : factory (std::move (f)), catalogue (std::move (c))
{
    if (! factory)
        factory = makeInstance;
}

StemSession::~StemSession() { releaseProcessors(); }

// The processors hold a pointer to this session's head, so it is taken away before they or the
// session go.
void StemSession::releaseProcessors()
{
    for (auto& stem : stems)
    {
        if (stem->processor != nullptr)
        {
            stem->processor->releaseResources();
            stem->processor->setPlayHead (nullptr);
        }
    }
}

// Frees the stems without a lock, so the audio callback must be off. The playing flag, the loop
// points and the list of loaded files stay as they were.
void StemSession::clear()
{
    releaseProcessors();
    stems.clear();
    demoSession = false;
    length = 0;
    rateMismatch = false;
    position.store (0);
    pendingSeek.store (-1);
}

void StemSession::registerFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
}

void StemSession::resample (const float* input, int inputFrames, float* output, int outputFrames, double ratio)
{
    resampleChannel (input, inputFrames, output, outputFrames, ratio);
}

// Spreads the jobs over several threads, this one included, and returns when all have ended. With
// 10 jobs and 8 logical processors w is 7: six workers and this thread. With one or two processors
// everything runs here. A failed job ends its thread's loop and turns into one std::bad_alloc
// after the joins.
void StemSession::runResampleJobs (const std::vector<ResampleJob>& jobs, int logicalProcessors)
{
    const int n = (int) jobs.size();
    std::atomic<int> next { 0 };
    std::atomic<bool> failed { false };
    auto work = [&]
    {
        for (;;)
        {
            const int i = next.fetch_add (1);
            if (i >= n)
                return;
            try
            {
                const auto& job = jobs[size_t (i)];
                resample (job.input, job.inputFrames, job.output, job.outputFrames, job.ratio);
            }
            catch (...)
            {
                // An exception leaving a thread function would end the program, so a flag carries
                // the failure.
                failed.store (true);
                return;
            }
        }
    };

    std::vector<std::thread> workers;
    if (logicalProcessors >= 2)
    {
        const int w = std::min (n, logicalProcessors - 1);
        if (w >= 2)
        {
            try
            {
                workers.reserve (size_t (w - 1));
                for (int i = 0; i < w - 1; ++i)
                    workers.emplace_back (work);
            }
            catch (const std::exception&)
            {
                // Not every worker could start: the ones that run, and this thread, do the rest.
            }
        }
    }
    work();
    for (auto& t : workers)
        t.join();
    if (failed.load())
        throw std::bad_alloc();
}

// Replaces the session's stems. A file that cannot be used gives a warning and is passed over; a
// broken limit, or a file changed midway, empties the session and sets report.error. Memory
// failures leave as exceptions, possibly with some stems already in the list, so the caller must
// then call clear(). New stems still need prepare() before they play.
StemSession::LoadReport StemSession::load (const juce::Array<juce::File>& files, double deviceRate, bool sortByPath)
{
    clear();
    loadedFiles.clear();
    sampleRate = deviceRate;
    LoadReport report;
    report.sampleRate = deviceRate;

    auto fatal = [&] (const juce::String& text)
    {
        clear();
        report.error = text;
        report.stemsLoaded = 0;
        report.lengthInSamples = 0;
        return report;
    };

    // The isfinite() test is needed because NaN compares false with both limits.
    if (! std::isfinite (deviceRate) || deviceRate < kMinRate || deviceRate > kMaxRate)
        return fatal ("The audio device sample rate is outside Lumerand's supported 8-192 kHz range.");
    if (files.size() > kMaxStems)
        return fatal ("This folder has " + juce::String (files.size()) + " audio files. Lumerand supports up to "
                      + juce::String (kMaxStems) + " stems in one session.");

    juce::AudioFormatManager formats;
    registerFormats (formats);

    auto list = files;
    if (sortByPath && list.size() >= 2)
        std::stable_sort (list.begin(), list.end(), [] (const juce::File& a, const juce::File& b)
                          { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });

    // First pass: headers only. Every size is checked before anything large is allocated.
    std::vector<Candidate> candidates;
    int64_t decodeTotal = 0, stemTotal = 0, channelTotal = 0, longest = 0;
    for (const auto& file : list)
    {
        const auto fileName = file.getFileName();
        // Opening a pipe or a device named like a stem would block the load (and the window) for good.
        if (file.exists() && ! isRegularFile (file))
        {
            report.warnings.add (fileName + ": not a regular file; skipped");
            continue;
        }
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        auto skip = [&] { report.warnings.add (fileName + ": unsupported or unreadable audio metadata"); };
        if (reader == nullptr)
        {
            skip();
            continue;
        }
        const int64_t claimed = reader->lengthInSamples;
        const double rate = reader->sampleRate;
        const int channels = (int) reader->numChannels;
        if (claimed <= 0 || ! std::isfinite (rate) || rate < kMinRate || rate > kMaxRate || channels < 1
            || channels > kMaxFileChannels)
        {
            skip();
            continue;
        }

        // A damaged or crafted header may claim far more audio than the file holds; the reader
        // would hand back silence for the missing part.
        int64_t available = claimed;
        const bool flac = reader->getFormatName() == juce::FlacAudioFormat().getFormatName();
        // PCM can be measured by its bytes: 24-bit stereo gives 2 * (24 / 8) = 6 per frame. FLAC
        // is compressed, so it has its own count. A negative result means unknown and leaves the
        // header's figure.
        const int64_t present = flac ? flacFramesPresent (file, claimed)
                                     : pcmFramesPresent (file, channels * int (reader->bitsPerSample / 8));
        if (present >= 0 && present < claimed)
        {
            available = present;
            report.warnings.add (fileName + ": the file holds " + juce::String (present) + " of the "
                                 + juce::String (claimed) + " samples its header announces; using those");
        }

        Candidate c;
        c.file = file;
        c.lengthInSamples = claimed;
        c.sampleRate = rate;
        c.numChannels = channels;
        c.framesUsed = std::min (available, (int64_t) (rate * 60.0 * kMaxMinutes));
        c.channelsUsed = std::min (channels, 2);
        if (c.framesUsed < 1 || c.framesUsed > kMaxFramesUsed)
        {
            skip();
            continue;
        }

        if (ratesDiffer (rate, deviceRate))
        {
            // From 96 to 48 kHz the ratio is 2, so 100001 frames become 50000, and a single frame
            // becomes 0, which drops the file.
            const double frames = std::floor ((double) c.framesUsed / (rate / deviceRate));
            const auto outOfRange = fileName + ": resampled length is outside the supported range.";
            if (frames == 0.0)
            {
                // Too short to leave a single sample at the device rate: only this file is lost.
                report.warnings.add (outOfRange);
                continue;
            }
            if (! std::isfinite (frames) || frames > (double) INT_MAX)
                return fatal (outOfRange);
            c.outputFrames = (int64_t) frames;
        }
        else
        {
            c.outputFrames = c.framesUsed;
        }

        // Counted in floats, not bytes: a stereo file of 1000 frames needs 2 * (1000 + 512) = 3024
        // to decode.
        const int64_t decodeSize = c.channelsUsed * (c.framesUsed + kDecodeMargin);
        const int64_t stemSize = c.channelsUsed * c.outputFrames;
        if (decodeSize > kBudgetFloats || stemSize > kBudgetFloats || decodeTotal + decodeSize > kBudgetFloats
            || stemTotal + stemSize > kBudgetFloats)
            return fatal ("The decoded stems exceed Lumerand's 1 GB session memory budget.");

        decodeTotal += decodeSize;
        stemTotal += stemSize;
        channelTotal += c.channelsUsed;
        longest = std::max (longest, c.outputFrames);
        candidates.push_back (std::move (c));
    }

    if (decodeTotal + stemTotal > kBudgetFloats)
        return fatal ("The decoded and resampled stems exceed Lumerand's 1 GB working-memory budget.");
    if (longest > 0)
    {
        // Every channel will be padded to the longest stem, so one long file among many short ones
        // can break the budget although the sums above passed. Dividing gives the number of
        // channels that fit: with room for 1000 floats and a longest stem of 300 frames, that
        // would be 3.
        const int64_t channelLimit = longest > kBudgetFloats ? 0 : kBudgetFloats / longest;
        if (channelTotal > channelLimit)
            return fatal ("Padding the stems to one timeline would exceed Lumerand's 1 GB session memory budget.");
    }

    // Second pass: open every file for decoding. Files of a demo stem's size are read whole once:
    // the bytes that give the digest are the bytes decoded.
    for (auto& c : candidates)
    {
        const int64_t size = c.file.getSize();
        if (catalogueHasSize (catalogue, size) && isRegularFile (c.file))
        {
            juce::FileInputStream in (c.file);
            if (in.openedOk())
            {
                c.fileData.setSize ((size_t) size);
                // After a short read the digest stays empty, so the file is opened from disk below
                // like any other.
                if (in.read (c.fileData.getData(), (size_t) size) == size)
                {
                    c.digest = sha256Hex (c.fileData.getData(), c.fileData.getSize());
                    c.reader = readerFromMemory (formats, c.fileData);
                }
                else
                {
                    c.fileData.reset();
                }
            }
        }
        if (c.digest.isEmpty() && isRegularFile (c.file))
            c.reader.reset (formats.createReaderFor (c.file));

        // The limits were checked against the first pass's figures; a file with other figures now
        // could overrun them.
        if (c.reader == nullptr || c.reader->lengthInSamples != c.lengthInSamples || c.reader->sampleRate != c.sampleRate
            || (int) c.reader->numChannels != c.numChannels)
            return fatal (c.file.getFileName() + ": the file changed while Lumerand was opening the folder.");
    }

    // Third pass: decode, queue the conversions, make the processors.
    std::vector<ResampleJob> jobs;
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> kept;
    int64_t pendingBytes = 0;
    // Runs the queued conversions and empties the queue. The jobs hold raw pointers into the
    // `kept` buffers, so these are freed after the run; the Release object does so even when
    // runResampleJobs() throws.
    auto runJobs = [&]
    {
        struct Release
        {
            std::vector<ResampleJob>& jobs;
            std::vector<std::unique_ptr<juce::AudioBuffer<float>>>& kept;
            int64_t& pending;
            ~Release()
            {
                jobs.clear();
                kept.clear();
                pending = 0;
            }
        } release { jobs, kept, pendingBytes };
        runResampleJobs (jobs, juce::SystemStats::getNumCpus());
    };

    int otherRoles = 0;
    for (auto& c : candidates)
    {
        const auto fileName = c.file.getFileName();
        if (c.numChannels > 2)
            report.warnings.add (fileName + ": " + juce::String (c.numChannels) + " channels, using the first two");

        auto decoded = std::make_unique<juce::AudioBuffer<float>> (c.channelsUsed, (int) (c.framesUsed + kDecodeMargin));
        decoded->clear();
        const bool ok = c.reader->read (decoded->getArrayOfWritePointers(), c.channelsUsed, 0, (int) c.framesUsed);
        // The reader goes first, because it may still refer to fileData.
        c.reader.reset();
        c.fileData.reset();
        if (! ok)
        {
            report.warnings.add (fileName + ": decode failed");
            continue;
        }

        auto stem = std::make_unique<Stem>();
        stem->name = c.file.getFileNameWithoutExtension();
        stem->path = c.file.getFullPathName();
        stem->digest = c.digest;

        if (ratesDiffer (c.sampleRate, deviceRate))
        {
            // Sized now and filled later by runJobs(); the jobs point into this buffer, so it must
            // not be resized before they have run.
            stem->samples.setSize (c.channelsUsed, (int) c.outputFrames);
            for (int ch = 0; ch < c.channelsUsed; ++ch)
                jobs.push_back ({ decoded->getReadPointer (ch), (int) c.framesUsed, stem->samples.getWritePointer (ch),
                                  (int) c.outputFrames, c.sampleRate / deviceRate });
            pendingBytes += (c.framesUsed + kDecodeMargin) * c.channelsUsed * (int64_t) sizeof (float);
            kept.push_back (std::move (decoded));
        }
        else
        {
            stem->samples.setSize (c.channelsUsed, (int) c.framesUsed);
            for (int ch = 0; ch < c.channelsUsed; ++ch)
                stem->samples.copyFrom (ch, 0, *decoded, ch, 0, (int) c.framesUsed);
            decoded.reset();
        }

        stem->processor = factory();
        juce::AudioProcessor::TrackProperties properties;
        properties.name = stem->name;
        if (stage::guessRole (stem->name).role == "other")
            properties.colour = stage::spareHue (otherRoles++);
        stem->processor->updateTrackProperties (properties);

        length = std::max (length, (int64_t) stem->samples.getNumSamples());
        stems.push_back (std::move (stem));
        ++report.stemsLoaded;
        loadedFiles.add (c.file);

        if (pendingBytes >= kBudgetFloats)
            runJobs();
    }
    // Converts what is still queued. It must come before the padding, which can move the sample
    // buffers the jobs write to.
    runJobs();

    // Keeps the samples and fills the new tail with zeros: beside a stem of 1000 frames, one of
    // 800 gets 200 more. renderSegment() relies on this when it reads all stems at the same
    // position.
    for (auto& stem : stems)
        if (stem->samples.getNumSamples() < length)
            stem->samples.setSize (stem->samples.getNumChannels(), (int) length, true, true, false);

    report.lengthInSamples = length;
    position.store (0);
    pendingSeek.store (-1);

    demoSession = false;
    // A demo session needs a one-to-one match by digest, in any order. `taken` lets each catalogue
    // entry match once, so two copies of one file cannot both claim the same entry. The stem's
    // digest is lowered first, so the catalogue's must be in lower case to match.
    if (! catalogue.stems.empty() && stems.size() == catalogue.stems.size())
    {
        std::vector<bool> taken (catalogue.stems.size(), false);
        demoSession = true;
        for (const auto& stem : stems)
        {
            const auto digest = stem->digest.toLowerCase();
            bool matched = false;
            for (size_t i = 0; i < catalogue.stems.size() && ! digest.isEmpty(); ++i)
            {
                if (! taken[i] && catalogue.stems[i].digest == digest)
                {
                    taken[i] = true;
                    matched = true;
                    break;
                }
            }
            if (! matched)
            {
                demoSession = false;
                break;
            }
        }
    }
    return report;
}

StemSession::LoadReport StemSession::reload (double deviceRate)
{
    // Copied, because load() empties loadedFiles before it walks its argument. Passing false keeps
    // the stems in the order they had.
    const auto files = loadedFiles;
    return load (files, deviceRate, false);
}

juce::String StemSession::playbackProblem() const
{
    if (! rateMismatch)
        return {};
    return "The audio device now runs at " + juce::String (preparedRate, 0) + " Hz, but the stems were loaded at "
         + juce::String (sampleRate, 0) + " Hz. Open the stems again to play them at the device's rate.";
}

// Sets up every processor for a rate and block size. Run it after each load, which makes new
// processors, and with render() not running, since it can resize the scratch buffers render()
// uses.
void StemSession::prepare (double rate, int block)
{
    // Stems keep the rate they were converted to: playing them at another rate would change their
    // pitch and an export would carry the wrong rate. The session then stays silent until the
    // stems are loaded again at the device's rate.
    rateMismatch = ! stems.empty() && ratesDiffer (rate, sampleRate);
    preparedRate = rate;
    if (! rateMismatch)
        sampleRate = rate;
    // At least 1: render() advances by this amount while stopped and would never end with 0.
    blockSize = block >= 2 ? block : 1;
    head.sampleRate = rate;

    for (auto& stem : stems)
    {
        auto& p = *stem->processor;
        const int wantedInputs = stem->samples.getNumChannels() == 2 ? 2 : 1;
        if (p.getTotalNumInputChannels() != wantedInputs)
            if (auto* bus = p.getBus (true, 0))
                bus->setCurrentLayout (juce::AudioChannelSet::canonicalChannelSet (wantedInputs));
        if (p.getTotalNumOutputChannels() != 2)
            if (auto* bus = p.getBus (false, 0))
                bus->setCurrentLayout (juce::AudioChannelSet::stereo());

        // Buses after the first get no signal here, so they are switched off if the processor
        // accepts that layout; otherwise it keeps its current one.
        const auto current = p.getBusesLayout();
        auto wanted = current;
        for (int i = 1; i < wanted.inputBuses.size(); ++i)
            wanted.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();
        for (int i = 1; i < wanted.outputBuses.size(); ++i)
            wanted.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();
        if (wanted != current && p.checkBusesLayoutSupported (wanted))
            p.setBusesLayout (wanted);

        p.setRateAndBufferSizeDetails (rate, blockSize);
        p.setPlayHead (&head);
        p.prepareToPlay (rate, blockSize);

        // Allocated here so that render() need not allocate it on the audio thread.
        if (stem->scratch.getNumChannels() != 2 || stem->scratch.getNumSamples() != blockSize)
            stem->scratch.setSize (2, blockSize);
        stem->scratch.clear();
    }
}

// Fills the outputs with the next numSamples of the mix. Clearing comes first, because the stems
// are added on top and because the early return must leave silence.
void StemSession::render (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr && numSamples > 0)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);
    if (stems.empty() || length <= 0 || rateMismatch)
        return;

    // Takes a waiting seek exactly once; -1 means none. Of several seeks between two calls, just
    // the last counts.
    const int64_t seek = pendingSeek.exchange (-1);
    if (seek >= 0)
        position.store (seek);
    int64_t pos = position.load();

    if (playing.load())
    {
        for (int offset = 0; offset < numSamples;)
        {
            const int chunk = std::min (blockSize, numSamples - offset);
            // Read for each chunk, so a moved loop takes effect at the next one. An end at or
            // before the start, or past the song, selects the whole song.
            const int64_t ls = loopStart.load(), le = loopEnd.load();
            const bool loopValid = le > ls && le <= length;
            const int64_t regionStart = loopValid ? ls : 0;
            const int64_t regionEnd = loopValid ? le : length;
            // start lies before regionEnd, so n is at least 1 and the loop advances. In a song of
            // 1000 frames with pos at 900, no loop, and 256 samples wanted in blocks of 256, the
            // first segment has 100 frames, pos wraps to 0 and the second has 156.
            const int64_t start = pos >= regionEnd ? regionStart : std::max (pos, regionStart);
            const int n = (int) std::min<int64_t> (regionEnd - start, chunk);
            renderSegment (outputs, numOutputs, offset, n, start, true);
            pos = start + n;
            if (pos >= regionEnd)
                pos = regionStart;
            offset += n;
        }
    }
    else
    {
        // While stopped the processors still run, on silent input, so whatever they still sound is
        // heard; pos stays put.
        for (int offset = 0; offset < numSamples; offset += blockSize)
            renderSegment (outputs, numOutputs, offset, std::min (blockSize, numSamples - offset), pos, false);
    }
    position.store (pos);
}

// Runs one stretch through each stem's processor and adds the results to the outputs. n must not
// exceed blockSize, the length of the scratch buffers, and the stretch must not cross the wrap
// point, since the samples are read in one piece.
void StemSession::renderSegment (float* const* outputs, int numOutputs, int offset, int n, int64_t start, bool isPlaying) noexcept
{
    head.samplePosition = start;
    head.isPlaying = isPlaying;
    for (auto& stem : stems)
    {
        // A view over the scratch memory: the framework keeps up to 32 channel pointers inside the
        // buffer object, so this allocates nothing.
        juce::AudioBuffer<float> block (stem->scratch.getArrayOfWritePointers(), 2, n);
        block.clear();
        if (isPlaying)
        {
            const int c = (int) std::clamp<int64_t> (length - start, 0, n);
            for (int ch = 0; c > 0 && ch < stem->samples.getNumChannels() && ch < 2; ++ch)
                juce::FloatVectorOperations::copy (block.getWritePointer (ch), stem->samples.getReadPointer (ch, 0) + start, c);
        }
        stem->processor->processBlock (block, midi);
        // One MIDI buffer serves all stems, so events a processor adds must not reach the next.
        midi.clear();
        for (int ch = 0; ch < std::min (numOutputs, 2); ++ch)
            if (outputs[ch] != nullptr)
                juce::FloatVectorOperations::add (outputs[ch] + offset, block.getReadPointer (ch), n);
    }
}
} // namespace lumerand::standalone
