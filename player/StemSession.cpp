#include "player/StemSession.h"

#include "player/PcmExtent.h"
#include "player/StemResampler.h"
#include "player/Sha256.h"
#include "player/PlayerInstance.h"
#include "player/StemFiles.h"
#include "dsp/TankTuning.h"
#include "platform/Platform.h"
#include "platform/WorkerPool.h"
#include "stage/PlotLibrary.h"
#include "stage/RegularFileStream.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>

namespace lumerand::player
{
namespace
{
constexpr int64_t kMaxFramesUsed = 138'240'000;  // 12 minutes at the highest rate
constexpr int kDecodeMargin = 512;               // spare zeroed frames after every decoded file
// The framework's WAV and AIFF readers take a frame at a time through a 5,760-byte buffer: 256
// channels of 64-bit samples fit it, and a stem uses the first two of them anyway.
constexpr int kMaxFileChannels = 256;
constexpr double kSameRateTolerance = 0.5;
// A stopped session's processors rest once their summed output stayed below this for this long.
constexpr float kSilentLevel = 1.0e-6f;
constexpr double kRestAfterSeconds = 1.0;

bool isSilent (const float* const* outputs, int numOutputs, int numSamples) noexcept
{
    for (int ch = 0; ch < std::min (numOutputs, 2); ++ch)
        if (outputs[ch] != nullptr)
            if (const auto range = juce::FloatVectorOperations::findMinAndMax (outputs[ch], numSamples);
                range.getEnd() >= kSilentLevel || range.getStart() <= -kSilentLevel)
                return false;
    return true;
}

/** A stem file as the first pass opened it: every later read goes through it, so a name that
    comes to mean another file (a pipe put in its place) is never opened again. */
using OpenedFile = std::shared_ptr<const platform::RegularFileReader>;

/** One accepted file between the passes of a load. */
struct Candidate
{
    juce::File file;
    OpenedFile opened;
    int64_t lengthInSamples = 0;  ///< as the file's header gives it
    int64_t framesUsed = 0;       ///< after the cut (and after clamping to the bytes present)
    int64_t outputFrames = 0;     ///< at the device rate
    double sampleRate = 0.0;
    int numChannels = 0;
    int channelsUsed = 0;
    juce::String formatName;
    /** Uncompressed PCM: any range of frames reads on its own, to the same samples as a read
        from the start. (A compressed stream decodes from the start: a seek in a damaged file may
        land elsewhere than the decoder got to on its way through.) */
    bool readsInPieces = false;
    juce::MemoryBlock fileData;
    juce::String digest;
    std::unique_ptr<juce::AudioFormatReader> reader;
};

/** Why the framework's readers refused an opened file, in words a user knows: it is empty, no
    audio file at all, or audio of a kind it names whose contents the reader could not take. */
juce::String refusalOf (const platform::RegularFileReader& opened)
{
    if (opened.size() == 0)
        return "the file is empty";
    char head[4] = {};
    if (opened.readAt (0, head, 4) != 4)
        return "the file cannot be read";
    const auto starts = [&head] (const char* magic) { return std::memcmp (head, magic, 4) == 0; };
    if (starts ("RIFF") || starts ("RF64") || starts ("BW64"))
        return "damaged or unsupported WAV data";
    if (starts ("FORM"))
        return "damaged or unsupported AIFF data";
    if (starts ("fLaC") || std::memcmp (head, "ID3", 3) == 0)
        return "damaged or unsupported FLAC data";
    if (starts ("OggS"))
        return "damaged or unsupported Ogg data";
    return "not an audio file (no WAV, AIFF or FLAC data)";
}

bool ratesDiffer (double a, double b) { return std::abs (a - b) > kSameRateTolerance; }

std::unique_ptr<juce::AudioFormatReader> readerFromMemory (juce::AudioFormatManager& formats, const juce::MemoryBlock& data)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        if (auto* reader = formats.getKnownFormat (i)->createReaderFor (new juce::MemoryInputStream (data, false), true))
            return std::unique_ptr<juce::AudioFormatReader> (reader);
    return nullptr;
}

/** A regular file, or a link to one. */
bool isRegularFile (const juce::File& file) { return platform::isRegularFile (file.getFullPathName().toStdString()); }

std::string pathOf (const juce::File& file) { return file.getFullPathName().toStdString(); }

/** A reader of the format the file's name gives (as the framework picks one for a path), reading
    the opened file. */
std::unique_ptr<juce::AudioFormatReader> readerFor (juce::AudioFormatManager& formats, const juce::File& file, const OpenedFile& opened)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        if (auto* format = formats.getKnownFormat (i); format->canHandleFile (file))
            if (auto* reader = format->createReaderFor (new stage::RegularFileStream (opened), true))
                return std::unique_ptr<juce::AudioFormatReader> (reader);
    return nullptr;
}

juce::String changedWhileLoading (const juce::File& file)
{
    return stemFileName (file) + ": the file changed while Lumerand was opening the folder.";
}

bool catalogueHasSize (const DemoCatalogue& catalogue, int64_t size)
{
    return std::any_of (catalogue.stems.begin(), catalogue.stems.end(), [size] (const DemoStem& s) { return s.byteSize == size; });
}

/** Second pass for one file, on any thread: opens its reader through formats of its own. Files of
    a demo stem's size are read whole once: the bytes that give the digest are the bytes decoded. */
void openForDecoding (Candidate& c, const DemoCatalogue& catalogue)
{
    juce::AudioFormatManager formats;
    StemSession::registerFormats (formats);
    const int64_t size = c.opened->size();
    if (catalogueHasSize (catalogue, size))
    {
        c.fileData.setSize ((size_t) size);
        if (c.opened->readAt (0, c.fileData.getData(), (size_t) size) == size)
        {
            c.digest = sha256Hex (c.fileData.getData(), c.fileData.getSize());
            c.reader = readerFromMemory (formats, c.fileData);
        }
        else
        {
            c.fileData.reset();
        }
    }
    if (c.digest.isEmpty())
        c.reader = readerFor (formats, c.file, c.opened);
}

/** Output frames that one job of a load reads or converts: small enough to spread a few stems
    evenly over every worker, large enough that opening a reader for each costs little. */
constexpr int kPieceFrames = 1 << 16;

/** The reader was opened on the file the first pass looked at, as it was then. */
bool matches (const juce::AudioFormatReader* reader, const Candidate& c)
{
    return reader != nullptr && reader->lengthInSamples == c.lengthInSamples && reader->sampleRate == c.sampleRate
        && (int) reader->numChannels == c.numChannels && reader->getFormatName() == c.formatName;
}

/** What a load's jobs share: its control (may be null) and the progress it reports there. */
struct Follow
{
    StemSession::LoadControl* control = nullptr;

    bool stopped() const noexcept { return control != nullptr && control->cancelled(); }
    void worked (int64_t frames) const noexcept
    {
        if (control != nullptr)
            control->workDone.fetch_add (frames, std::memory_order_relaxed);
    }
    void fileDone() const noexcept
    {
        if (control != nullptr)
            control->filesDone.fetch_add (1, std::memory_order_relaxed);
    }
    void reached (StemSession::LoadStep step) const
    {
        if (control != nullptr && control->onStep)
            control->onStep (step);
    }
};

/** One file's samples after the third pass's decoding. */
struct Decoded
{
    std::atomic<bool> failed { false };
    /** Decoding jobs of the file still to end. */
    std::atomic<int> jobsLeft { 0 };
    /** The stem's samples, at the device rate. */
    juce::AudioBuffer<float> samples;
    /** Its channels, taken once on the loading thread: the buffer's accessors are not for
        concurrent use. */
    float* channels[2] = {};
    /** A file decoded whole at another rate than the device's, kept until it is converted. */
    std::unique_ptr<juce::AudioBuffer<float>> source;
};

/** Third pass for a file that decodes from the start, on any thread: decodes through the file's
    own reader, then closes it. A file at the device rate decodes straight into its stem's samples. */
void decodeWhole (Candidate& c, double deviceRate, Decoded& d, const Follow& follow)
{
    const int frames = (int) c.framesUsed;
    float* into[2] = { d.channels[0], d.channels[1] };
    if (ratesDiffer (c.sampleRate, deviceRate))
    {
        d.source = std::make_unique<juce::AudioBuffer<float>> (c.channelsUsed, frames + kDecodeMargin);
        d.source->clear();
        for (int ch = 0; ch < c.channelsUsed; ++ch)
            into[ch] = d.source->getWritePointer (ch);
    }
    else
    {
        // Through the channel pointers alone: the buffer's own clear would mark it silent.
        for (int ch = 0; ch < c.channelsUsed; ++ch)
            juce::FloatVectorOperations::clear (d.channels[ch], frames);
    }
    // Read on from where the last read ended (the stream never seeks), a piece at a time so that
    // a stopped load stops here too.
    const double outputPerInput = (double) c.outputFrames / (double) std::max<int64_t> (1, c.framesUsed);
    bool ok = true;
    for (int begin = 0; ok && begin < frames && ! follow.stopped(); begin += kPieceFrames)
    {
        const int n = std::min (kPieceFrames, frames - begin);
        float* at[2] = { into[0] + begin, c.channelsUsed > 1 ? into[1] + begin : nullptr };
        ok = c.reader->read (at, c.channelsUsed, begin, n);
        follow.worked ((int64_t) std::lround (n * outputPerInput));
        // The last piece's step comes once its file is counted.
        if (begin + kPieceFrames < frames)
            follow.reached (StemSession::LoadStep::pieceRead);
    }
    if (! ok || follow.stopped())
    {
        d.failed = true;
        d.source.reset();
    }
    else
    {
        follow.fileDone();
    }
    follow.reached (StemSession::LoadStep::pieceRead);
    c.reader.reset();
    c.fileData.reset();
}

/** Third pass for output frames [begin, end) of a file that reads in pieces, on any thread: reads
    the frames they need through a reader of its own and converts them where the rates differ. */
void decodePiece (const Candidate& c, double deviceRate, Decoded& d, int begin, int end, const Follow& follow)
{
    struct Done
    {
        Decoded& d;
        const Follow& follow;
        int frames;
        ~Done()
        {
            follow.worked (frames);
            if (d.jobsLeft.fetch_sub (1) == 1 && ! d.failed)
                follow.fileDone();
            follow.reached (StemSession::LoadStep::pieceRead);
        }
    } done { d, follow, end - begin };
    if (follow.stopped())
    {
        d.failed = true;
        return;
    }
    juce::AudioFormatManager formats;
    StemSession::registerFormats (formats);
    auto reader = c.fileData.getSize() > 0 ? readerFromMemory (formats, c.fileData) : readerFor (formats, c.file, c.opened);
    if (! matches (reader.get(), c))
    {
        d.failed = true;
        return;
    }

    const int n = end - begin;
    if (! ratesDiffer (c.sampleRate, deviceRate))
    {
        float* out[2] = {};
        for (int ch = 0; ch < c.channelsUsed; ++ch)
        {
            out[ch] = d.channels[ch] + begin;
            juce::FloatVectorOperations::clear (out[ch], n);
        }
        if (! reader->read (out, c.channelsUsed, begin, n))
            d.failed = true;
        return;
    }

    const double ratio = c.sampleRate / deviceRate;
    const auto input = resampleInputFor (begin, end, ratio, (int) c.framesUsed);
    juce::AudioBuffer<float> window (c.channelsUsed, (int) std::max<long long> (1, input.last - input.first));
    window.clear();
    if (input.last > input.first
        && ! reader->read (window.getArrayOfWritePointers(), c.channelsUsed, input.first, int (input.last - input.first)))
    {
        d.failed = true;
        return;
    }
    float* out[2] = { d.channels[0] + begin, c.channelsUsed > 1 ? d.channels[1] + begin : nullptr };
    resampleChannels (window.getArrayOfReadPointers(), c.channelsUsed, input.first, (int) c.framesUsed, out, begin, end,
                      ratio);
}

/** One job of the third pass: a whole file, or a piece of one (`end` > 0). */
struct DecodeJob
{
    size_t candidate = 0;
    int begin = 0, end = 0;
};

/** The end of the decoding batch that starts at `first`: it closes with the file that brings the
    decoded bytes waiting for conversion to 2^28, so that decoding and converting a large folder
    interleave and the waiting buffers never hold much more than that. (Files read in pieces
    convert each piece as it is read: nothing of theirs waits.) */
size_t batchEnd (const std::vector<Candidate>& candidates, size_t first, double deviceRate)
{
    int64_t pendingBytes = 0;
    for (size_t i = first; i < candidates.size(); ++i)
    {
        const auto& c = candidates[i];
        if (! c.readsInPieces && ratesDiffer (c.sampleRate, deviceRate))
            pendingBytes += (c.framesUsed + kDecodeMargin) * c.channelsUsed * (int64_t) sizeof (float);
        if (pendingBytes >= StemSession::kBudgetFloats)
            return i + 1;
    }
    return candidates.size();
}

/** Runs `jobs` jobs on up to `maxThreads` threads; std::bad_alloc when any job failed. */
void runOrBadAlloc (int jobs, int maxThreads, const std::function<void (int)>& job)
{
    try
    {
        platform::runJobs (jobs, maxThreads, job);
    }
    catch (...)
    {
        throw std::bad_alloc();
    }
}

/** The pieces of kPieceFrames output frames that `frames` frames split into. */
int piecesOf (int64_t frames) { return (int) ((frames + kPieceFrames - 1) / kPieceFrames); }

/** Converts every job in pieces, on threadsFor (pieces) threads; std::bad_alloc when any failed.
    A stopped load skips the pieces still to come. */
void convert (const std::vector<StemSession::ResampleJob>& jobs, const std::function<int (int)>& threadsFor,
              const Follow& follow = {})
{
    // Two channels of one stem (queued one after the other, alike in all but their samples)
    // convert together: they share the interpolated kernels.
    const auto pairs = [&jobs] (size_t j)
    {
        return j + 1 < jobs.size() && jobs[j + 1].inputFrames == jobs[j].inputFrames
            && jobs[j + 1].outputFrames == jobs[j].outputFrames && jobs[j + 1].ratio == jobs[j].ratio;
    };
    struct Piece
    {
        size_t job;
        int channels, begin;
    };
    std::vector<Piece> pieces;
    for (size_t j = 0; j < jobs.size();)
    {
        const int channels = pairs (j) ? 2 : 1;
        for (int p = 0; p < piecesOf (jobs[j].outputFrames); ++p)
            pieces.push_back ({ j, channels, p * kPieceFrames });
        j += size_t (channels);
    }
    runOrBadAlloc ((int) pieces.size(), threadsFor ((int) pieces.size()), [&] (int i)
                   {
                       if (follow.stopped())
                           return;
                       const auto piece = pieces[size_t (i)];
                       const auto& job = jobs[piece.job];
                       const int end = std::min (job.outputFrames, piece.begin + kPieceFrames);
                       const float* in[2] = { job.input, piece.channels > 1 ? jobs[piece.job + 1].input : nullptr };
                       float* out[2] = { job.output + piece.begin,
                                         piece.channels > 1 ? jobs[piece.job + 1].output + piece.begin : nullptr };
                       resampleChannels (in, piece.channels, 0, job.inputFrames, out, piece.begin, end, job.ratio);
                       follow.worked ((end - piece.begin) * piece.channels);
                   });
}
} // namespace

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

void StemSession::clear()
{
    releaseProcessors();
    stems.clear();
    demoSession = false;
    length = 0;
    rateMismatch = false;
    quietRun = 0;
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

void StemSession::runResampleJobs (const std::vector<ResampleJob>& jobs, int logicalProcessors)
{
    convert (jobs, [logicalProcessors] (int) { return std::max (1, logicalProcessors - 1); });
}

int StemSession::threadsFor (int jobs) const noexcept
{
    // One processor is left to the rest of the system where there are three or more. On two, a
    // load or an export on one thread would leave half the machine idle while the user waits for
    // it (a load runs off the message thread, and the audio thread outranks the workers anyway).
    const int processors = platform::availableProcessors();
    const int most = workThreads > 0 ? workThreads : processors > 2 ? processors - 1 : processors;
    return std::clamp (jobs, 1, most);
}

/** The passes of one load, in order, over the state that each hands on to the next. A pass that
    finds the whole load impossible returns the text to fail it with; an empty text goes on. */
struct StemSession::Loading
{
    const StemSession& session;
    double deviceRate;
    LoadReport report;
    juce::AudioFormatManager formats;
    std::vector<Candidate> candidates;
    int64_t decodeTotal = 0, stemTotal = 0, channelTotal = 0, longest = 0;
    /** The channels of the current batch waiting for conversion, and the decoded files they read. */
    std::vector<ResampleJob> jobs;
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> kept;
    Song& song;
    Follow follow;

    Loading (const StemSession& owner, double rate, Song& into, LoadControl* control)
        : session (owner), deviceRate (rate), song (into), follow { control }
    {
    }

    bool stopped() const noexcept { return follow.stopped(); }

    LoadReport cancelled()
    {
        auto r = fail ("The load was cancelled.");
        r.cancelled = true;
        return r;
    }

    LoadReport fail (const juce::String& text)
    {
        song = {};
        report.error = text;
        report.stemsLoaded = 0;
        report.lengthInSamples = 0;
        return report;
    }

    juce::String checkRequest (const juce::Array<juce::File>& files) const
    {
        if (! std::isfinite (deviceRate) || deviceRate < kMinRate || deviceRate > kMaxRate)
            return "The audio device sample rate is outside Lumerand's supported 8-192 kHz range.";
        // Only files that can be stems count: a pipe or a socket named like one is skipped below.
        const auto audioFiles = (int) std::count_if (files.begin(), files.end(), [] (const juce::File& f)
                                                     { return ! (f.exists() && ! isRegularFile (f)); });
        if (audioFiles > kMaxStems)
            return "This folder has " + juce::String (audioFiles) + " audio files. Lumerand supports up to "
                 + juce::String (kMaxStems) + " stems in one session.";
        return {};
    }

    static juce::Array<juce::File> inLoadOrder (const juce::Array<juce::File>& files, bool sortByPath)
    {
        auto list = files;
        if (sortByPath && list.size() >= 2)
            std::stable_sort (list.begin(), list.end(), [] (const juce::File& a, const juce::File& b)
                              { return stemPathName (a).compareIgnoreCase (stemPathName (b)) < 0; });
        return list;
    }

    /** Headers only: every size is checked before anything large is allocated. */
    juce::String readHeaders (const juce::Array<juce::File>& list)
    {
        registerFormats (formats);
        for (const auto& file : list)
        {
            if (stopped())
                return {};
            Candidate c;
            juce::String error;
            if (! readHeader (file, c, error))
            {
                if (error.isNotEmpty())
                    return error;
                continue;
            }
            if (error = reserveBudget (c); error.isNotEmpty())
                return error;
            candidates.push_back (std::move (c));
        }
        return {};
    }

    /** One file's header as a candidate; false when the file is left out, with `error` set when
        it fails the whole load. */
    bool readHeader (const juce::File& file, Candidate& c, juce::String& error)
    {
        const auto fileName = stemFileName (file);
        auto skip = [&] (const juce::String& why)
        {
            report.leaveOut (fileName + ": " + why);
            return false;
        };
        // The file is opened once, here, without blocking, and judged on what was opened: a pipe
        // or a device named like a stem (or put in its place since the folder was listed) would
        // otherwise hold the load, and the window's close, for good.
        auto opened = std::make_shared<platform::RegularFileReader>();
        switch (opened->open (pathOf (file)))
        {
            case platform::ReadStatus::ok:
                break;
            case platform::ReadStatus::notRegular:
                return skip ("not a regular file; skipped");
            case platform::ReadStatus::missing:
                return skip ("the file does not exist");
            default:
                return skip ("the file cannot be read");
        }
        auto reader = readerFor (formats, file, opened);
        if (reader == nullptr)
            return skip (refusalOf (*opened));
        const int64_t claimed = reader->lengthInSamples;
        const double rate = reader->sampleRate;
        const int channels = (int) reader->numChannels;
        if (! std::isfinite (rate) || rate < kMinRate || rate > kMaxRate)
            return skip ("its sample rate (" + juce::String (rate, 0) + " Hz) is outside the 8-192 kHz Lumerand plays");
        if (channels < 1)
            return skip ("damaged audio header (no channels)");
        if (channels > kMaxFileChannels)
            return skip (juce::String (channels) + " channels; Lumerand reads files of up to " + juce::String (kMaxFileChannels));
        if (claimed <= 0)
            return skip ("the file holds no audio");

        // A damaged or crafted header may claim far more audio than the file holds; the reader
        // would hand back silence for the missing part.
        int64_t available = claimed;
        const bool flac = reader->getFormatName() == juce::FlacAudioFormat().getFormatName();
        stage::RegularFileStream in (opened);
        const int64_t present = flac ? flacFramesPresent (in, claimed)
                                     : pcmFramesPresent (in, channels * int (reader->bitsPerSample / 8));
        if (present >= 0 && present < claimed)
        {
            available = present;
            report.change (fileName + ": the file holds " + juce::String (present) + " of the "
                                 + juce::String (claimed) + " samples its header announces; using those");
        }

        c.file = file;
        c.opened = std::move (opened);
        c.lengthInSamples = claimed;
        c.sampleRate = rate;
        c.numChannels = channels;
        c.formatName = reader->getFormatName();
        c.readsInPieces = c.formatName == juce::WavAudioFormat().getFormatName()
                       || c.formatName == juce::AiffAudioFormat().getFormatName();
        c.framesUsed = std::min (available, (int64_t) (rate * 60.0 * kMaxMinutes));
        c.channelsUsed = std::min (channels, 2);
        if (c.framesUsed < 1)
            return skip ("the file holds no audio");
        if (c.framesUsed > kMaxFramesUsed)
            return skip ("too long to read");
        return decideLength (c, fileName, error);
    }

    /** The candidate's length at the device rate; false when it leaves none (or too much). */
    bool decideLength (Candidate& c, const juce::String& fileName, juce::String& error)
    {
        if (! ratesDiffer (c.sampleRate, deviceRate))
        {
            c.outputFrames = c.framesUsed;
            return true;
        }
        const double frames = std::floor ((double) c.framesUsed / (c.sampleRate / deviceRate));
        const auto outOfRange = fileName + ": resampled length is outside the supported range.";
        if (frames == 0.0)
        {
            // Too short to leave a single sample at the device rate: only this file is lost.
            report.leaveOut (outOfRange);
            return false;
        }
        if (! std::isfinite (frames) || frames > (double) INT_MAX)
        {
            error = outOfRange;
            return false;
        }
        c.outputFrames = (int64_t) frames;
        return true;
    }

    /** Counts the candidate's decoding and stem memory against the session's budget. */
    juce::String reserveBudget (const Candidate& c)
    {
        const int64_t decodeSize = c.channelsUsed * (c.framesUsed + kDecodeMargin);
        const int64_t stemSize = c.channelsUsed * c.outputFrames;
        if (decodeSize > kBudgetFloats || stemSize > kBudgetFloats || decodeTotal + decodeSize > kBudgetFloats
            || stemTotal + stemSize > kBudgetFloats)
            return "The decoded stems exceed Lumerand's 1 GB session memory budget. Open fewer or shorter stems.";
        decodeTotal += decodeSize;
        stemTotal += stemSize;
        channelTotal += c.channelsUsed;
        longest = std::max (longest, c.outputFrames);
        return {};
    }

    /** The files and output frames the rest of the load reads and converts. */
    void announceWork (LoadControl& control) const
    {
        int64_t work = 0;
        for (const auto& c : candidates)
            work += c.outputFrames * (! c.readsInPieces && ratesDiffer (c.sampleRate, deviceRate) ? 2 : 1);
        control.workTotal = work;
        control.filesTotal = (int) candidates.size();
    }

    juce::String checkTotals() const
    {
        if (decodeTotal + stemTotal > kBudgetFloats)
            return "The decoded and resampled stems exceed Lumerand's 1 GB working-memory budget. Open fewer or shorter stems.";
        if (longest > 0)
        {
            const int64_t channelLimit = longest > kBudgetFloats ? 0 : kBudgetFloats / longest;
            if (channelTotal > channelLimit)
                return "Padding the stems to one timeline would exceed Lumerand's 1 GB session memory budget. Open fewer or shorter stems.";
        }
        return {};
    }

    /** Opens every file for decoding, each on the next free thread, and starts the rooms'
        calibration beside it. */
    juce::String openFiles()
    {
        // Every processor's first prepare needs the rooms' calibration, measured once per process:
        // measured now, beside the reading and decoding, it leaves the first export or play at once.
        // The threads that measure it come out of the same budget.
        if (! candidates.empty())
            dsp::tanks::startCalibration (session.threadsFor (dsp::tanks::kCalibrationJobs) - 1);
        platform::runJobs ((int) candidates.size(), session.threadsFor ((int) candidates.size()), [&] (int i)
                           {
                               if (! stopped())
                                   openForDecoding (candidates[size_t (i)], session.catalogue);
                           });
        if (stopped())
            return {};
        // The files are read through what the first pass opened; a name that now leads elsewhere
        // or nowhere means the folder changed under the load.
        for (auto& c : candidates)
            if (! matches (c.reader.get(), c) || c.opened->changed (pathOf (c.file)))
                return changedWhileLoading (c.file);
        return {};
    }

    /** A batch at a time: decode every file of the batch in parallel, make its stems in load
        order, then convert their channels in parallel. A file that changed while it was read
        (cut short, written to, replaced) fails the load: its samples are not the file's. */
    juce::String readBatches()
    {
        for (size_t first = 0; first < candidates.size();)
        {
            const size_t end = batchEnd (candidates, first, deviceRate);
            std::vector<Decoded> decoded (end - first);
            decodeBatch (first, end, decoded);
            if (stopped())
                return {};
            for (size_t i = first; i < end; ++i)
                if (candidates[i].opened->changed (pathOf (candidates[i].file)))
                    return changedWhileLoading (candidates[i].file);
            for (size_t i = first; i < end; ++i)
            {
                addStem (candidates[i], decoded[i - first]);
                candidates[i].reader.reset();
                candidates[i].fileData.reset();
                candidates[i].opened.reset();
            }
            convertQueued();
            first = end;
        }
        return {};
    }

    void decodeBatch (size_t first, size_t end, std::vector<Decoded>& decoded)
    {
        std::vector<DecodeJob> decodeJobs;
        size_t wholeFiles = 0;
        for (size_t i = first; i < end; ++i)
        {
            auto& c = candidates[i];
            auto& d = decoded[i - first];
            d.samples.setSize (c.channelsUsed, (int) c.outputFrames);
            for (int ch = 0; ch < c.channelsUsed; ++ch)
                d.channels[ch] = d.samples.getWritePointer (ch);
            // The files that decode from the start go first, so the pieces fill in around them.
            if (! c.readsInPieces)
                decodeJobs.insert (decodeJobs.begin() + std::ptrdiff_t (wholeFiles++), DecodeJob { i });
            else
                for (int p = 0; p < piecesOf (c.outputFrames); ++p)
                    decodeJobs.push_back ({ i, p * kPieceFrames, (int) std::min (c.outputFrames, (p + 1) * int64_t (kPieceFrames)) });
            d.jobsLeft = c.readsInPieces ? piecesOf (c.outputFrames) : 1;
        }
        runOrBadAlloc ((int) decodeJobs.size(), session.threadsFor ((int) decodeJobs.size()), [&] (int j)
                       {
                           const auto& job = decodeJobs[size_t (j)];
                           auto& c = candidates[job.candidate];
                           auto& d = decoded[job.candidate - first];
                           if (job.end == 0)
                               decodeWhole (c, deviceRate, d, follow);
                           else if (! d.failed)
                               decodePiece (c, deviceRate, d, job.begin, job.end, follow);
                           else
                               follow.worked (job.end - job.begin);
                       });
    }

    /** Makes the stem of a decoded candidate and queues the conversion of its channels where the
        rates differ. */
    void addStem (Candidate& c, Decoded& d)
    {
        const auto fileName = stemFileName (c.file);
        const auto channels = fileName + ": " + juce::String (c.numChannels) + " channels, using the first two";
        if (d.failed)
        {
            if (c.numChannels > 2)
                report.warnings.add (channels);
            report.leaveOut (fileName + ": decode failed");
            return;
        }
        if (c.numChannels > 2)
            report.change (channels);

        auto stem = std::make_unique<Stem>();
        stem->name = stemTrackName (c.file);
        stem->path = c.file.getFullPathName();
        stem->digest = c.digest;
        stem->samples = std::move (d.samples);
        if (d.source != nullptr)
        {
            for (int ch = 0; ch < c.channelsUsed; ++ch)
                jobs.push_back ({ d.source->getReadPointer (ch), (int) c.framesUsed, stem->samples.getWritePointer (ch),
                                  (int) c.outputFrames, c.sampleRate / deviceRate });
            kept.push_back (std::move (d.source));
        }

        song.length = std::max (song.length, (int64_t) stem->samples.getNumSamples());
        song.stems.push_back (std::move (stem));
        ++report.stemsLoaded;
        song.files.add (c.file);
    }

    void convertQueued()
    {
        struct Release
        {
            std::vector<ResampleJob>& jobs;
            std::vector<std::unique_ptr<juce::AudioBuffer<float>>>& kept;
            ~Release()
            {
                jobs.clear();
                kept.clear();
            }
        } release { jobs, kept };
        convert (jobs, [this] (int pieces) { return session.threadsFor (pieces); }, follow);
    }

    /** Pads every stem with silence to the longest. */
    void padToLength()
    {
        for (auto& stem : song.stems)
            if (stem->samples.getNumSamples() < song.length)
                stem->samples.setSize (stem->samples.getNumChannels(), (int) song.length, true, true, false);
    }

    /** Every stem matches a different stem of the demo catalogue by its digest, and none is missing. */
    bool isDemo() const
    {
        const auto& catalogue = session.catalogue;
        if (catalogue.stems.empty() || song.stems.size() != catalogue.stems.size())
            return false;
        std::vector<bool> taken (catalogue.stems.size(), false);
        for (const auto& stem : song.stems)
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
                return false;
        }
        return true;
    }
};

StemSession::LoadReport StemSession::read (const juce::Array<juce::File>& files, double deviceRate, bool sortByPath, Song& song,
                                           LoadControl* control) const
{
    song = {};
    song.sampleRate = deviceRate;
    Loading loading (*this, deviceRate, song, control);
    loading.report.sampleRate = deviceRate;

    auto error = loading.checkRequest (files);
    if (error.isEmpty())
        error = loading.readHeaders (Loading::inLoadOrder (files, sortByPath));
    if (error.isEmpty())
        error = loading.checkTotals();
    if (error.isEmpty() && control != nullptr)
        loading.announceWork (*control);
    if (error.isEmpty())
        loading.follow.reached (LoadStep::headersRead);
    if (error.isEmpty())
        error = loading.openFiles();
    if (error.isEmpty() && ! loading.stopped())
        error = loading.readBatches();
    if (loading.stopped())
        return loading.cancelled();
    if (error.isNotEmpty())
        return loading.fail (error);
    loading.padToLength();
    loading.report.lengthInSamples = song.length;
    song.demo = loading.isDemo();
    return loading.report;
}

void StemSession::makeProcessors (Song& song) const
{
    int otherRoles = 0;
    for (auto& stem : song.stems)
    {
        const bool other = stage::guessRole (stem->name).role == "other";
        const auto hue = other ? stage::spareHue (otherRoles++) : juce::Colour();
        if (stem->processor != nullptr)
            continue;
        stem->processor = factory();
        juce::AudioProcessor::TrackProperties properties;
        properties.name = stem->name;
        if (other)
            properties.colour = hue;
        stem->processor->updateTrackProperties (properties);
    }
}

void StemSession::adopt (Song&& song)
{
    makeProcessors (song);
    clear();
    stems = std::move (song.stems);
    loadedFiles = std::move (song.files);
    length = song.length;
    sampleRate = song.sampleRate;
    demoSession = song.demo;
    song = {};
}

StemSession::LoadReport StemSession::load (const juce::Array<juce::File>& files, double deviceRate, bool sortByPath)
{
    Song song;
    auto report = read (files, deviceRate, sortByPath, song);
    if (report.error.isEmpty())
        adopt (std::move (song));
    return report;
}

StemSession::LoadReport StemSession::reload (double deviceRate)
{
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

void StemSession::prepare (double rate, int block)
{
    // Stems keep the rate they were converted to: playing them at another rate would change their
    // pitch and an export would carry the wrong rate. The session then stays silent until the
    // stems are loaded again at the device's rate.
    rateMismatch = ! stems.empty() && ratesDiffer (rate, sampleRate);
    preparedRate = rate;
    if (! rateMismatch)
        sampleRate = rate;
    blockSize = block >= 2 ? block : 1;
    head.sampleRate = rate;
    quietRun = 0;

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

        if (stem->scratch.getNumChannels() != 2 || stem->scratch.getNumSamples() != blockSize)
            stem->scratch.setSize (2, blockSize);
        stem->scratch.clear();
    }
}

void StemSession::render (float* const* outputs, int numOutputs, int numSamples) noexcept
{
    for (int ch = 0; ch < numOutputs; ++ch)
        if (outputs[ch] != nullptr && numSamples > 0)
            juce::FloatVectorOperations::clear (outputs[ch], numSamples);
    if (stems.empty() || length <= 0 || rateMismatch)
        return;

    // The position is stored before the seek is taken off, so whoever finds no seek pending
    // finds the position it moved to (the strip shows a pending seek until then).
    if (int64_t seek = pendingSeek.load(); seek >= 0)
    {
        position.store (seek);
        pendingSeek.compare_exchange_strong (seek, -1);
    }
    int64_t pos = position.load();

    if (playing.load())
    {
        quietRun = 0;
        for (int offset = 0; offset < numSamples;)
        {
            const int chunk = std::min (blockSize, numSamples - offset);
            const int64_t ls = loopStart.load(), le = loopEnd.load();
            const bool loopValid = le > ls && le <= length;
            const int64_t regionStart = loopValid ? ls : 0;
            const int64_t regionEnd = loopValid ? le : length;
            const int64_t start = pos >= regionEnd ? regionStart : std::max (pos, regionStart);
            const int n = (int) std::min<int64_t> (regionEnd - start, chunk);
            renderSegment (outputs, numOutputs, offset, n, start, true);
            pos = start + n;
            if (pos >= regionEnd)
                pos = regionStart;
            offset += n;
        }
    }
    else if (quietRun < (int64_t) (sampleRate * kRestAfterSeconds))
    {
        // Stopped, the processors ring out their tails; once they have been silent a while they
        // rest until the song plays again, so a stopped player costs no audio work.
        for (int offset = 0; offset < numSamples; offset += blockSize)
            renderSegment (outputs, numOutputs, offset, std::min (blockSize, numSamples - offset), pos, false);
        quietRun = isSilent (outputs, numOutputs, numSamples) ? quietRun + numSamples : 0;
    }
    position.store (pos);
}

void StemSession::processStem (Stem& stem, int n, int64_t start, bool isPlaying, juce::MidiBuffer& events) noexcept
{
    // A view over the scratch memory: the framework keeps up to 32 channel pointers inside the
    // buffer object, so this allocates nothing.
    juce::AudioBuffer<float> block (stem.scratch.getArrayOfWritePointers(), 2, n);
    block.clear();
    if (isPlaying)
    {
        const int c = (int) std::clamp<int64_t> (length - start, 0, n);
        for (int ch = 0; c > 0 && ch < stem.samples.getNumChannels() && ch < 2; ++ch)
            juce::FloatVectorOperations::copy (block.getWritePointer (ch), stem.samples.getReadPointer (ch, 0) + start, c);
    }
    stem.processor->processBlock (block, events);
    events.clear();
}

void StemSession::renderSegment (float* const* outputs, int numOutputs, int offset, int n, int64_t start, bool isPlaying) noexcept
{
    head.samplePosition = start;
    head.isPlaying = isPlaying;
    for (auto& stem : stems)
    {
        processStem (*stem, n, start, isPlaying, midi);
        for (int ch = 0; ch < std::min (numOutputs, 2); ++ch)
            if (outputs[ch] != nullptr)
                juce::FloatVectorOperations::add (outputs[ch] + offset, stem->scratch.getReadPointer (ch), n);
    }
}

void StemSession::renderSpan (float* const* outputs, int64_t start, int frames, platform::WorkerPool* pool,
                              juce::AudioBuffer<float>& stemOutputs)
{
    const int count = (int) stems.size();
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::clear (outputs[ch], frames);
    if (count == 0 || frames <= 0 || rateMismatch)
        return;
    stemOutputs.setSize (2 * count, frames, false, false, true);
    // Stems at different blocks at the same moment each need a play head of their own.
    std::vector<Head> heads (size_t (count), head);

    auto renderStems = [&] (int begin, int end)
    {
        juce::MidiBuffer events;  // one per thread: the session's buffer is not for concurrent use
        for (int i = begin; i < end; ++i)
        {
            auto& stem = *stems[size_t (i)];
            auto& own = heads[size_t (i)];
            stem.processor->setPlayHead (&own);
            for (int offset = 0; offset < frames; offset += blockSize)
            {
                const int n = std::min (blockSize, frames - offset);
                own.samplePosition = start + offset;
                own.isPlaying = true;
                processStem (stem, n, start + offset, true, events);
                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::copy (stemOutputs.getWritePointer (2 * i + ch, offset),
                                                       stem.scratch.getReadPointer (ch), n);
            }
            stem.processor->setPlayHead (&head);
        }
    };
    if (pool != nullptr)
        pool->parallelFor (count, renderStems);
    else
        renderStems (0, count);

    // The order of render's sum, whichever thread processed a stem.
    for (int i = 0; i < count; ++i)
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::add (outputs[ch], stemOutputs.getReadPointer (2 * i + ch), frames);
    head = heads.back();
}
} // namespace lumerand::player
