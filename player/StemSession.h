#pragma once
// The song the stem player plays: one stem per audio file, each with its samples at one common
// rate and length and its own track processor, and the transport the audio thread plays it by.
// Nothing here touches a window, so the session runs headless (tests, the mix tool).

#include "player/DemoCatalogue.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lumerand::platform
{
class WorkerPool;
}

namespace lumerand::player
{
/** Makes one track processor per stem (the player passes makeInstance). */
using ProcessorFactory = std::function<std::unique_ptr<LumerandAudioProcessor>()>;

class StemSession
{
public:
    /** Largest number of files one session takes. */
    static constexpr int kMaxStems = 64;
    /** Each stem uses at most this many minutes of its file. */
    static constexpr int kMaxMinutes = 12;
    /** Supported device and file rates. */
    static constexpr double kMinRate = 8000.0, kMaxRate = 192000.0;
    /** Every memory budget of a load, in floats (1 GB). */
    static constexpr int64_t kBudgetFloats = int64_t (1) << 28;

    /** One loaded audio file. */
    struct Stem
    {
        juce::String name;                       ///< file name without extension; the track name
        juce::String path;                       ///< full path of the file
        juce::String digest;                     ///< SHA-256 of the file when identity-checked, else empty
        juce::AudioBuffer<float> samples;        ///< one or two channels of the session's length
        std::unique_ptr<LumerandAudioProcessor> processor;
        juce::AudioBuffer<float> scratch;        ///< two channels of blockSize: the processor's block
    };

    /** What a load did. It succeeded when `error` is empty (possibly with no stem). */
    struct LoadReport
    {
        int stemsLoaded = 0;
        juce::StringArray warnings;
        juce::String error;
        int64_t lengthInSamples = 0;
        double sampleRate = 0.0;
        /** The warnings of files that got no stem, and of files loaded with a change (channels
            dropped, fewer samples than announced); both also in `warnings`. */
        juce::StringArray leftOut, changed;

        /** The load was stopped through its LoadControl before it made a song. */
        bool cancelled = false;

        void leaveOut (const juce::String& line) { warnings.add (line); leftOut.add (line); }
        void change (const juce::String& line) { warnings.add (line); changed.add (line); }
    };

    /** The play head every processor reads: where the segment being processed starts. */
    class Head final : public juce::AudioPlayHead
    {
    public:
        int64_t samplePosition = 0;
        bool isPlaying = false;
        double sampleRate = 48000.0;

        ~Head() override = default;
        /** Time in samples and seconds and the playing flag; nothing else. */
        juce::Optional<PositionInfo> getPosition() const override;
    };

    /** One channel to convert while loading. */
    struct ResampleJob
    {
        const float* input = nullptr;
        int inputFrames = 0;
        float* output = nullptr;
        int outputFrames = 0;
        double ratio = 1.0;  ///< input samples per output sample
    };

    /** Where a load has got to: every header read (and `filesTotal` set), or one more piece of
        samples read (and counted in `workDone`, its file in `filesDone` when it was the last). */
    enum class LoadStep
    {
        headersRead,
        pieceRead
    };

    /** Shared between a load on another thread and the thread that follows it: a stop request,
        and how far the load got (files whose samples are all read, of those accepted; output
        frames done, of all the load writes, reading and converting counted apart). */
    struct LoadControl
    {
        std::atomic<bool> cancel { false };
        std::atomic<int> filesDone { 0 }, filesTotal { 0 };
        std::atomic<int64_t> workDone { 0 }, workTotal { 0 };
        /** For tests that act between the steps of a load (change a file, hold the load where it
            is): called on the loading thread that reached the step. It may wait, until `cancel`
            is set, and must not throw. Set before the load starts. */
        std::function<void (LoadStep)> onStep;

        bool cancelled() const noexcept { return cancel.load (std::memory_order_relaxed); }
    };

    /** A song read from its files and not yet playing: what `read` builds and `adopt` takes. */
    struct Song
    {
        std::vector<std::unique_ptr<Stem>> stems;
        juce::Array<juce::File> files;  ///< in load order
        int64_t length = 0;
        double sampleRate = 0.0;
        bool demo = false;
    };

    /** An empty factory is replaced by the player's own (makeInstance). */
    StemSession (ProcessorFactory factory, DemoCatalogue catalogue);
    ~StemSession();
    StemSession (const StemSession&) = delete;
    StemSession& operator= (const StemSession&) = delete;

    /** Replaces the content by the given files, converted to `deviceRate` (read, then adopt); a
        load that fails keeps the song that was open. Message thread only, with no render
        running. Throws what read throws, leaving the session as it was. */
    LoadReport load (const juce::Array<juce::File>& files, double deviceRate, bool sortByPath);

    /** Reads the given files into `song` (emptied first) without touching the session's own
        song: its stems get no processors yet (adopt makes them). Any thread, one read at a time
        per song; it reads nothing of the session but its catalogue and thread count, so it may
        run while the device renders the open song and the message thread goes on. With a
        control, it reports its progress there and stops soon after `cancel` is set (between
        pieces of at most 2^16 frames), returning a report marked `cancelled` and an empty song.
        Throws std::bad_alloc when memory runs out while converting or padding; `song` is then
        to be dropped. */
    LoadReport read (const juce::Array<juce::File>& files, double deviceRate, bool sortByPath, Song& song,
                     LoadControl* control = nullptr) const;

    /** Makes a song that read built the session's own, dropping the old one (an editor of one of
        its processors must be gone first): gives every stem its processor with its track
        properties, then swaps. Message thread only, with no render running. Throws
        std::bad_alloc or std::bad_function_call (an empty factory) before anything of the session
        changed. */
    void adopt (Song&& song);

    /** Loads the files of the current song again at another rate, in the same order. */
    LoadReport reload (double deviceRate);

    /** Releases and destroys every stem; rewinds the playhead. Keeps playing, the loop bounds, the
        rate and the block size. */
    void clear();

    /** Converts one channel (see resampleChannel); callable from any thread. */
    static void resample (const float* input, int inputFrames, float* output, int outputFrames, double ratio);

    /** Runs the jobs, each in pieces of output frames, on the calling thread and up to
        `logicalProcessors` - 2 workers (none on one processor); every worker is joined before
        this returns. Throws std::bad_alloc when any piece failed. */
    static void runResampleJobs (const std::vector<ResampleJob>& jobs, int logicalProcessors);

    /** Threads (the calling thread included) that a load or an export spreads `jobs` jobs over,
        at least 1: at most `workThreads` when it is set, else one less than the processors this
        process may run on (all of them when there are only two). */
    int threadsFor (int jobs) const noexcept;

    /** Configures every processor for the device's rate and block size; must follow every load
        and every change of the device, before the next render. Throws std::bad_alloc. */
    void prepare (double rate, int block);

    /** Fills the outputs with the sum of every processed stem and moves the playhead. Audio
        thread; allocates nothing and takes no lock. Null output pointers are allowed. */
    void render (float* const* outputs, int numOutputs, int numSamples) noexcept;

    /** The offline form of render for an export: samples [start, start + frames) of the song,
        playing, into two output channels, exactly as calls of render in blocks of blockSize with
        no loop region would give them. Each stem runs its processor over all the span's blocks
        on one thread of `pool` or on the calling thread (null: all on the calling thread), with a
        play head of its own, into its two channels of `stemOutputs` (resized as needed); the
        stems are then summed in stem order, so the mix is the same to the bit on any number of
        threads. Silent, as render, while the device runs at another rate. Leaves every processor
        on the session's play head and does not move the playhead. Message thread only, with no
        render running. */
    void renderSpan (float* const* outputs, int64_t start, int frames, platform::WorkerPool* pool,
                     juce::AudioBuffer<float>& stemOutputs);

    /** Empty while the session can play; otherwise why it stays silent (the device runs at another
        rate than the stems were loaded at: they need a reload at the device's rate). */
    juce::String playbackProblem() const;
    /** The files the current song was loaded from, in load order. */
    const juce::Array<juce::File>& getLoadedFiles() const noexcept { return loadedFiles; }

    /** The formats a load reads, in the order they are tried. */
    static void registerFormats (juce::AudioFormatManager& formats);

    // ---- members, in order ------------------------------------------------------------------
    ProcessorFactory factory;
    DemoCatalogue catalogue;
    /** The loaded stems are exactly the demo song's. */
    bool demoSession = false;
    std::vector<std::unique_ptr<Stem>> stems;
    Head head;
    juce::MidiBuffer midi;
    std::atomic<bool> playing { false };
    std::atomic<int64_t> position { 0 };
    std::atomic<int64_t> pendingSeek { -1 };
    std::atomic<int64_t> loopStart { 0 }, loopEnd { 0 };
    int64_t length = 0;
    /** Rate of the stems and of playback. */
    double sampleRate = 48000.0;
    int blockSize = 512;
    /** Most threads, the calling one included, that a load or an export works on; 0 leaves it
        to the machine (see threadsFor). */
    int workThreads = 0;

private:
    struct Loading;

    void processStem (Stem& stem, int n, int64_t start, bool isPlaying, juce::MidiBuffer& events) noexcept;
    void renderSegment (float* const* outputs, int numOutputs, int offset, int n, int64_t start, bool isPlaying) noexcept;
    void releaseProcessors();
    /** A processor with its track properties for every stem of the song that has none. */
    void makeProcessors (Song& song) const;

    /** The files of the current song in load order, for a reload at another rate. */
    juce::Array<juce::File> loadedFiles;
    /** The rate the device was last prepared at differs from the stems' rate. */
    bool rateMismatch = false;
    double preparedRate = 0.0;
    /** Samples of stopped output in a row that were silent (audio thread; reset by prepare). */
    int64_t quietRun = 0;
};
} // namespace lumerand::player
