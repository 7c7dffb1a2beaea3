/*
 * Plays a two-stem song through a JACK output and compares two seconds of it with an offline
 * render of the same song. SessionCallback renders on the audio thread, copies the output and
 * counts allocations; the test thread waits for its atomic sample count. The device decides the
 * block size, which the callback keeps for the offline run. Both runs open their own session,
 * since rendering moves the transport and the processors' state forward.
 */
#include "StemTestSupport.h"

#include "player/PlayerInstance.h"
#include "player/StemPlacement.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/JackDevice.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <chrono>

using namespace lumerand::player;
using namespace lumerand::test;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr int kRecorded = 2 * 48000;  // two seconds

/** The player's callback reduced to what the device sees: prepare on start, render every block,
    and a copy of the first samples for the comparison. */
struct SessionCallback final : juce::AudioIODeviceCallback
{
    // The buffers get their full size here, so that the recording in the callback has no need to
    // allocate and disturb the count.
    explicit SessionCallback (StemSession& s) : session (s), left (kRecorded), right (kRecorded) {}

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        session.prepare (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
        startBlock = device->getCurrentBufferSizeSamples();
    }

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        // Opened before the render, so that allocations made by the session and its processors are
        // counted along with those of the copying.
        AllocationScope scope;
        session.render (outputs, numOutputs, numSamples);
        const int done = recorded.load();
        // The last block may be longer than the room left; afterwards n is 0, and the session goes
        // on rendering without being recorded.
        const int n = std::min (numSamples, kRecorded - done);
        if (n > 0 && numOutputs >= 2)
        {
            std::copy (outputs[0], outputs[0] + n, left.begin() + done);
            std::copy (outputs[1], outputs[1] + n, right.begin() + done);
        }
        allocations.fetch_add ((int) scope.count());
        // Stored after the copies, so that a thread which reads 96000 here finds the samples
        // already in place.
        recorded.store (done + std::max (n, 0));
    }

    void audioDeviceStopped() override {}

    StemSession& session;
    std::vector<float> left, right;
    std::atomic<int> recorded { 0 }, allocations { 0 };
    int startBlock = 0;
};

struct Song
{
    Song()
    {
        // Both stems last three seconds, one more than is recorded, so the comparison stays within
        // the song. The 44.1 kHz file also brings rate conversion into the test.
        writeAudio (folder["Lead Vocal.wav"], Kind::wav, kRate, 1, 24, 3 * 48000);
        writeAudio (folder["Keys.flac"], Kind::flac, 44100, 2, 24, 3 * 44100);
    }

    /** A fresh session of the song with real track processors, placed as the player places it. */
    std::unique_ptr<StemSession> open()
    {
        auto session = std::make_unique<StemSession> ([] { return makeInstance(); }, DemoCatalogue {});
        const auto report = session->load ({ folder["Lead Vocal.wav"], folder["Keys.flac"] }, kRate, true);
        EXPECT_EQ (report.stemsLoaded, 2);
        placeStems (*session);
        return session;
    }

    TempFolder folder { "device" };
};
} // namespace

TEST (StemSessionDevice, TheJackDevicePlaysWhatAnOfflineRenderMakes)
{
    Song song;
    auto live = song.open();

    juce::AudioDeviceManager manager;
    juce::String problem;
    auto* device = lumerand::test::openJackOutput (manager, kRate, kBlock, problem);
    ASSERT_NE (device, nullptr) << problem;
    ASSERT_EQ (device->getCurrentSampleRate(), kRate);

    SessionCallback callback (*live);
    // Set before the callback is added, so that the recording begins with the song's first block,
    // as the offline render does.
    live->playing = true;
    manager.addAudioCallback (&callback);
    const bool finished = lumerand::test::pumpMessages (lumerand::test::kPatience, [&] { return callback.recorded.load() >= kRecorded; });
    // The callback is taken off before its buffers are read, and before the assertion below, which
    // could leave the test while the device still held a pointer to it.
    manager.removeAudioCallback (&callback);
    manager.closeAudioDevice();
    ASSERT_TRUE (finished) << callback.recorded.load() << " samples recorded";
    EXPECT_EQ (callback.allocations.load(), 0) << "the audio thread allocated";

    // The same span rendered offline, in the device's blocks, by fresh processors.
    auto offline = song.open();
    offline->prepare (kRate, callback.startBlock);
    offline->playing = true;
    std::vector<float> left (kRecorded), right (kRecorded);
    // The blocks must match the device's, as a processor's output may depend on them. With 256
    // frames 375 blocks fit exactly; with 1024 the last one would be cut to 768.
    for (int offset = 0; offset < kRecorded; offset += callback.startBlock)
    {
        float* outs[2] = { left.data() + offset, right.data() + offset };
        offline->render (outs, 2, std::min (callback.startBlock, kRecorded - offset));
    }

    double energy = 0.0;
    for (int i = 0; i < kRecorded; ++i)
    {
        ASSERT_NEAR (callback.left[size_t (i)], left[size_t (i)], 1e-6f) << i;
        ASSERT_NEAR (callback.right[size_t (i)], right[size_t (i)], 1e-6f) << i;
        // Summed from the offline left channel: two silent renders would agree perfectly, so
        // agreement alone proves nothing.
        energy += double (left[size_t (i)]) * left[size_t (i)];
    }
    EXPECT_GT (energy, 1.0) << "the mix is not silent";
}
