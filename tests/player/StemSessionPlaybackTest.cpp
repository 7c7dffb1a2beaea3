/*
 * Checks how a stem session plays: which stretch of the song each stem's processor is handed, what
 * reaches the device buffers, and where the playhead ends up. Most tests write short audio files
 * into a temporary folder, load them, call prepare, set the transport fields directly and then
 * render device blocks. Pass-through processors record the position and length of their calls, so
 * a test can compare the exact segments as well as the mixed samples. A second processor that
 * rings by itself shows when a stopped session ceases to call its processors.
 */
#include "StemTestSupport.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lumerand::player;
using namespace lumerand::test;

namespace
{
constexpr double kRate = 48000.0;
// A little over two seconds at kRate. The transport cases rely on it: a loop from 48000 to 96000
// fits inside the song, while an end of kLength + 1 does not.
constexpr int64_t kLength = 100000;

/** A session of pass-through stems written by the test: `channels` gives each stem's width. */
struct Fixture
{
    // The files are written at the rate the session is loaded at and get numbered names in list
    // order, so stems[0] has the first width given. A load error is reported without ending the
    // test.
    explicit Fixture (std::initializer_list<int> channels = { 2 })
    {
        int index = 0;
        for (int ch : channels)
        {
            const auto file = folder["s" + juce::String (index++) + ".wav"];
            writeAudio (file, Kind::wav, kRate, ch, 32, kLength);
            files.add (file);
        }
        const auto report = session.load (files, kRate, false);
        EXPECT_TRUE (report.error.isEmpty()) << report.error;
    }

    /** Renders one device block into `out` (channels of `n` samples each). */
    void render (int numChannels, int n)
    {
        // The filler value 99 makes silence provable: a channel reads 0 afterwards only if the
        // session wrote to it.
        out.assign (size_t (numChannels), std::vector<float> (size_t (n), 99.0f));
        // Assigning `out` may move its storage, so the pointers are collected anew for each block.
        pointers.clear();
        for (auto& ch : out)
            pointers.push_back (ch.data());
        session.render (pointers.data(), numChannels, n);
    }

    /** Segments the first stem's processor saw since the last call. */
    std::vector<std::pair<int64_t, int>> segments()
    {
        // Only the first stem is inspected. The count of calls may exceed the entries kept, hence
        // the limit, and forgetting at the end makes the next call start from an empty record.
        auto& p = passThrough (session, 0);
        std::vector<std::pair<int64_t, int>> seen;
        for (int i = 0; i < std::min (p.numCalls, PassThroughProcessor::kMaxCalls); ++i)
            seen.emplace_back (p.calls[size_t (i)].position, p.calls[size_t (i)].numSamples);
        p.forget();
        return seen;
    }

    // Members are built in this order and destroyed in reverse: the folder exists before the
    // constructor writes into it and outlives the session.
    TempFolder folder { "playback" };
    juce::Array<juce::File> files;
    StemSession session { passThroughFactory(), {} };
    std::vector<std::vector<float>> out;
    std::vector<float*> pointers;
};

using Segments = std::vector<std::pair<int64_t, int>>;
} // namespace

TEST (StemSessionPlayback, TransportCases)
{
    struct Case
    {
        const char* what;
        bool playing;
        // All in samples. A seek of -1 means none is pending, and a loop end of 0 goes with the
        // cases that set no loop.
        int64_t position, seek, loopStart, loopEnd;
        int block;        // prepared block size
        int deviceBlock;  // samples per render call
        Segments segments;
        int64_t positionAfter;
    };
    // In the wrap case, 96000 - 95800 leaves 200 samples before the loop end; the other 512 - 200
    // = 312 come from 48000, leaving the playhead at 48312. A device block longer than the
    // prepared one is cut up: 700 becomes 512 + 188. While stopped, the pieces all carry the same
    // position, since the playhead stands still.
    const Case cases[] = {
        { "seek while stopped", false, 0, 1000, 0, 0, 512, 512, { { 1000, 512 } }, 1000 },
        { "loop wrap inside one block", true, 95800, -1, 48000, 96000, 512, 512, { { 95800, 200 }, { 48000, 312 } }, 48312 },
        { "playhead before the region jumps in", true, 10, -1, 48000, 96000, 512, 512, { { 48000, 512 } }, 48512 },
        { "playhead after the region wraps", true, 97000, -1, 48000, 96000, 512, 512, { { 48000, 512 } }, 48512 },
        { "loop end beyond the song: whole song", true, kLength - 100, -1, 0, kLength + 1, 512, 512,
          { { kLength - 100, 100 }, { 0, 412 } }, 412 },
        { "loop end before its start: whole song", true, kLength - 100, -1, 5000, 4000, 512, 512,
          { { kLength - 100, 100 }, { 0, 412 } }, 412 },
        { "device block twice the prepared one", true, 0, -1, 0, 0, 512, 1024, { { 0, 512 }, { 512, 512 } }, 1024 },
        { "odd device block", true, 0, -1, 0, 0, 512, 700, { { 0, 512 }, { 512, 188 } }, 700 },
        { "stopped with a long device block", false, 300, -1, 0, 0, 256, 600, { { 300, 256 }, { 300, 256 }, { 300, 88 } }, 300 },
        { "a seek while playing lands at the block start", true, 5000, 70000, 0, 0, 512, 512, { { 70000, 512 } }, 70512 },
        { "no samples: only the seek is taken", true, 100, 2000, 0, 0, 512, 0, {}, 2000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Fixture f;
        f.session.prepare (kRate, c.block);
        f.session.playing = c.playing;
        f.session.position = c.position;
        f.session.pendingSeek = c.seek;
        f.session.loopStart = c.loopStart;
        f.session.loopEnd = c.loopEnd;
        // Empties the record, so that the comparison below covers this one render.
        f.segments();
        f.render (2, c.deviceBlock);
        EXPECT_EQ (f.segments(), c.segments);
        EXPECT_EQ (f.session.position.load(), c.positionAfter);
        // Holds for every case: a seek is consumed by the render that takes it, and without one
        // the value stays at -1.
        EXPECT_EQ (f.session.pendingSeek.load(), -1);
    }
}

TEST (StemSessionPlayback, TheMixIsTheSumOfTheProcessedStems)
{
    Fixture f ({ 2, 1 });
    // 1000 samples against a prepared block of 256 give three full pieces and one of 232, so the
    // sum is also checked across the seams.
    f.session.prepare (kRate, 256);
    f.session.playing = true;
    f.session.position = 1234;
    f.render (2, 1000);

    const auto& a = f.session.stems[0]->samples;
    const auto& b = f.session.stems[1]->samples;
    for (int i = 0; i < 1000; ++i)
    {
        // Exact equality leaves no room for gain, clipping or rounding in the mix.
        ASSERT_EQ (f.out[0][size_t (i)], a.getSample (0, 1234 + i) + b.getSample (0, 1234 + i)) << i;
        // The mono stem plays on the left only.
        ASSERT_EQ (f.out[1][size_t (i)], a.getSample (1, 1234 + i)) << i;
    }

    // Stopped: the processors get silence, and so does the device.
    f.session.playing = false;
    f.render (2, 300);
    for (const auto& ch : f.out)
        for (float s : ch)
            ASSERT_EQ (s, 0.0f);
    // 1234 + 1000 from the playing block; the 300 stopped samples add nothing.
    EXPECT_EQ (f.session.position.load(), 2234);
}

TEST (StemSessionPlayback, OutputChannelsBeyondTwoOrMissingStaySilent)
{
    Fixture f;
    f.session.prepare (kRate, 512);
    f.session.playing = true;

    f.render (1, 512);  // a one-channel device hears the left side
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (f.out[0][size_t (i)], f.session.stems[0]->samples.getSample (0, i));

    f.out.assign (4, std::vector<float> (512, 99.0f));
    // A null pointer stands for a channel the device does not offer. The session has to skip it
    // and still put the right side in channel 1.
    float* outs[4] = { nullptr, f.out[1].data(), f.out[2].data(), f.out[3].data() };
    f.session.render (outs, 4, 512);
    for (int i = 0; i < 512; ++i)
    {
        // The one-channel render above already moved the playhead, so this block starts at sample
        // 512.
        ASSERT_EQ (f.out[1][size_t (i)], f.session.stems[0]->samples.getSample (1, 512 + i));
        ASSERT_EQ (f.out[2][size_t (i)], 0.0f);
        ASSERT_EQ (f.out[3][size_t (i)], 0.0f);
    }
}

// With no stems loaded, the output is still cleared, but the seek stays pending and the playhead
// stays at 0 even though playing is set. This differs from a loaded session, which takes the seek
// even for a block of no samples.
TEST (StemSessionPlayback, AnEmptySessionIsSilentAndLeavesTheTransport)
{
    StemSession session (passThroughFactory(), {});
    session.prepare (kRate, 512);
    session.playing = true;
    session.pendingSeek = 77;
    std::vector<float> left (64, 1.0f);
    float* outs[1] = { left.data() };
    session.render (outs, 1, 64);
    EXPECT_EQ (left, std::vector<float> (64, 0.0f));
    EXPECT_EQ (session.pendingSeek.load(), 77);
    EXPECT_EQ (session.position.load(), 0);
}

TEST (StemSessionPlayback, RenderNeitherAllocatesNorGrowsAnything)
{
    Fixture f ({ 2, 1, 2 });
    // Each 1024-sample render must be split into pieces of at most 256, and the start at 4900 puts
    // a loop wrap 100 samples into the first one. The loop thus covers splitting, wrapping, a seek
    // and stopping.
    f.session.prepare (kRate, 256);
    f.session.playing = true;
    f.session.loopStart = 1000;
    f.session.loopEnd = 5000;
    f.session.position = 4900;
    std::vector<float> left (1024), right (1024);
    float* outs[2] = { left.data(), right.data() };
    // Opened after the buffers and the session are set up, so their own allocations are not
    // counted.
    AllocationScope scope;
    for (int i = 0; i < 50; ++i)
    {
        // 90000 lies outside the loop region, so this also exercises the jump back into it.
        if (i == 20)
            f.session.pendingSeek.store (90000);
        if (i == 30)
            f.session.playing.store (false);
        f.session.render (outs, 2, 1024);
    }
    EXPECT_EQ (scope.count(), 0u);
}

TEST (StemSessionPlayback, PrepareConfiguresEveryProcessor)
{
    Fixture f ({ 1, 2 });
    // A block size of 0 is raised to 1.
    f.session.prepare (kRate, 0);
    EXPECT_EQ (f.session.blockSize, 1);
    f.session.prepare (kRate, 333);
    for (size_t i = 0; i < 2; ++i)
    {
        auto& p = passThrough (f.session, i);
        EXPECT_EQ (p.preparedRate, kRate);
        EXPECT_EQ (p.preparedBlock, 333);
        EXPECT_EQ (p.getPlayHead(), &f.session.head);
        EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
        // Two channels even for the mono stem, whose processor takes one input but has two
        // outputs.
        EXPECT_EQ (f.session.stems[i]->scratch.getNumChannels(), 2);
        EXPECT_EQ (f.session.stems[i]->scratch.getNumSamples(), 333);
    }
    EXPECT_EQ (passThrough (f.session, 0).getTotalNumInputChannels(), 1);
    EXPECT_EQ (passThrough (f.session, 1).getTotalNumInputChannels(), 2);
}

TEST (StemSessionPlayback, ThePlayHeadReportsSamplesSecondsAndPlayingOnly)
{
    StemSession::Head head;
    head.sampleRate = 48000.0;
    head.samplePosition = 96000;
    head.isPlaying = true;
    const auto pos = head.getPosition();
    ASSERT_TRUE (pos.hasValue());
    EXPECT_EQ (*pos->getTimeInSamples(), 96000);
    EXPECT_DOUBLE_EQ (*pos->getTimeInSeconds(), 2.0);
    EXPECT_TRUE (pos->getIsPlaying());
    // The remaining fields must be absent rather than zero, so a processor cannot mistake a
    // default for a real tempo or loop.
    EXPECT_FALSE (pos->getBpm().hasValue());
    EXPECT_FALSE (pos->getTimeSignature().hasValue());
    EXPECT_FALSE (pos->getPpqPosition().hasValue());
    EXPECT_FALSE (pos->getLoopPoints().hasValue());
    EXPECT_FALSE (pos->getHostTimeNs().hasValue());
    EXPECT_FALSE (pos->getIsLooping());
}

TEST (StemSessionPlayback, ADeviceAtAnotherRateNeverPlaysTheStemsOffPitch)
{
    Fixture f;
    f.session.playing = true;
    // The mismatch is created by preparing at 44100 after loading at 48000. The session then keeps
    // its rate, reports the problem, and renders silence without advancing, although playing is
    // set.
    f.session.prepare (44100.0, 512);
    EXPECT_EQ (f.session.sampleRate, kRate) << "the stems keep their rate";
    EXPECT_EQ (f.session.playbackProblem(),
               "The audio device now runs at 44100 Hz, but the stems were loaded at 48000 Hz. Open the stems again to "
               "play them at the device's rate.");
    f.render (2, 512);
    for (const auto& ch : f.out)
        for (float s : ch)
            ASSERT_EQ (s, 0.0f);
    EXPECT_EQ (f.session.position.load(), 0);

    // Loading the same files again at the device's rate plays them.
    const auto report = f.session.reload (44100.0);
    EXPECT_TRUE (report.error.isEmpty());
    EXPECT_EQ (report.stemsLoaded, 1);
    // The exact result would be 91875, but the rounded ratio puts the quotient just below it, and
    // floor drops the fraction.
    EXPECT_EQ (f.session.length, 91874);  // floor(100000 / (48000 / 44100.0)) in doubles
    f.session.prepare (44100.0, 512);
    EXPECT_TRUE (f.session.playbackProblem().isEmpty());
    EXPECT_EQ (f.session.sampleRate, 44100.0);
    f.render (2, 512);
    EXPECT_EQ (f.session.position.load(), 512);
}

namespace
{
/** Rings for a while after it is made, whatever it is fed, as a room's tail does. */
class Ringing final : public LumerandAudioProcessor
{
public:
    // Fills whole buffers, so the remainder may end below zero: 600 samples in blocks of 512 ring
    // twice and leave -424. Once it is used up, the buffer passes through untouched, yet the call
    // is still counted.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ++calls;
        if (ringLeft > 0)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, buffer.getNumSamples());
            ringLeft -= buffer.getNumSamples();
        }
    }
    int64_t ringLeft = 0;
    int calls = 0;
};
} // namespace

TEST (StemSessionPlayback, AStoppedSessionRestsOnceItsTailsHaveRungOut)
{
    TempFolder folder ("resting");
    writeAudio (folder["a.wav"], Kind::wav, kRate, 2, 16, kLength);
    StemSession session ([] { return std::make_unique<Ringing>(); }, {});
    ASSERT_TRUE (session.load ({ folder["a.wav"] }, kRate, false).error.isEmpty());
    // The cast is valid because the factory above makes nothing but Ringing.
    auto& ringing = static_cast<Ringing&> (*session.stems[0]->processor);
    session.prepare (kRate, 512);
    std::vector<float> left (512), right (512);
    float* outputs[] = { left.data(), right.data() };
    // Returns how many processor calls the renders caused. The block count is rounded down: 2.0
    // seconds is 187.5 blocks, so 187 are rendered.
    const auto renderSeconds = [&] (double seconds)
    {
        const int before = ringing.calls;
        for (int i = 0; i < (int) (seconds * kRate / 512); ++i)
            session.render (outputs, 2, 512);
        return ringing.calls - before;
    };

    // Stopped: a tail of two seconds plays out whole, then a second of silence, then nothing runs.
    ringing.ringLeft = (int64_t) (2 * kRate);
    EXPECT_EQ (renderSeconds (2.0), (int) (2.0 * kRate / 512));
    EXPECT_GT (renderSeconds (1.1), 0);
    EXPECT_EQ (renderSeconds (1.0), 0) << "the stopped session kept processing silence";
    EXPECT_EQ (left[0], 0.0f);

    // Playing wakes it; stopped again, it rings out once more before it rests.
    session.playing = true;
    EXPECT_GT (renderSeconds (0.1), 0);
    session.playing = false;
    // Set after stopping, so the new tail of 24000 samples falls wholly in stopped time. The
    // session must count its second of silence afresh from the end of this tail.
    ringing.ringLeft = (int64_t) (0.5 * kRate);
    EXPECT_EQ (renderSeconds (0.5), (int) (0.5 * kRate / 512));
    EXPECT_GT (renderSeconds (1.1), 0);
    EXPECT_EQ (renderSeconds (0.5), 0);
}
