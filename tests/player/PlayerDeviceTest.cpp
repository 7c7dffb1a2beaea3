// The player's device callback and page on the suite's JACK dummy server (48000 Hz, 256 samples).
#include "PlayerTestSupport.h"
#include "StemTestSupport.h"

#include "player/PlayerComponent.h"
#include "player/PlayerInstance.h"
#include "player/StemPlacement.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/JackDevice.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace lumerand::player;
using namespace lumerand::test;

namespace
{
// Runs the player's audio callback on a live JACK device in two ways: added by hand to a device
// manager the test owns, then inside a whole page that opens its own device. Both tests load the
// same three generated stems, start the song, and pump messages until the playhead, which moves on
// the audio thread, has passed a mark. The first test has a fixed order: load and place the stems,
// set playing, add the callback, and remove it again before reading what it counted or released.
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

/** The player's callback as the device calls it, counting what the audio thread allocates. */
struct CountingCallback final : juce::AudioIODeviceCallback
{
    explicit CountingCallback (StemSession& s) : player (s) {}

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override { player.audioDeviceAboutToStart (device); }
    void audioDeviceStopped() override { player.audioDeviceStopped(); }
    void audioDeviceIOCallbackWithContext (const float* const* ins, int numIns, float* const* outs, int numOuts,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override
    {
        // The scope opens right before the player's call and is read right after it, so the count
        // covers that call alone.
        AllocationScope scope;
        player.audioDeviceIOCallbackWithContext (ins, numIns, outs, numOuts, numSamples, context);
        allocations.fetch_add ((int) scope.count());
        blocks.fetch_add (1);
    }

    PlayerComponent::Callback player;
    // Atomic because the device's thread adds to them while the test thread polls.
    std::atomic<int> allocations { 0 }, blocks { 0 };
};

struct Stems
{
    Stems()
    {
        // Each stem lasts two seconds, but the keys are at 44100 Hz, so a load at 48000 Hz has to
        // convert them: 88200 frames become 96000, level with the other two.
        writeAudio (folder["Vocal.wav"], Kind::wav, kRate, 1, 24, 2 * 48000);
        writeAudio (folder["Keys.flac"], Kind::flac, 44100, 2, 24, 2 * 44100);
        writeAudio (folder["Bass.wav"], Kind::wav, kRate, 2, 16, 2 * 48000);
    }
    juce::Array<juce::File> files() const { return { folder["Vocal.wav"], folder["Keys.flac"], folder["Bass.wav"] }; }
    TempFolder folder { "player-device" };
};
} // namespace

TEST (PlayerDevice, TheCallbackPlaysWithoutAllocatingAndReleasesEveryProcessorWhenStopped)
{
    Stems stems;
    // The first stem records its calls; the others are real track processors.
    int made = 0;
    // The lambda holds made by reference, so made is declared first and outlives the session. The
    // passThrough (session, 0) calls below rely on the recording processor being the first one
    // made.
    StemSession session ([&]() -> std::unique_ptr<LumerandAudioProcessor>
                         {
                             if (made++ == 0)
                                 return std::make_unique<PassThroughProcessor>();
                             return makeInstance();
                         },
                         DemoCatalogue {});
    ASSERT_EQ (session.load (stems.files(), kRate, true).stemsLoaded, 3);
    placeStems (session);

    juce::AudioDeviceManager manager;
    juce::String problem;
    auto* device = openJackOutput (manager, kRate, kBlock, problem);
    ASSERT_NE (device, nullptr) << problem;

    CountingCallback callback (session);
    session.playing = true;
    // With a device already open, the manager calls audioDeviceAboutToStart before this returns,
    // so the checks below need no wait.
    manager.addAudioCallback (&callback);
    EXPECT_EQ (passThrough (session, 0).preparedBlock, device->getCurrentBufferSizeSamples());
    for (auto& stem : session.stems)
        EXPECT_EQ (stem->processor->getPlayHead(), &session.head);

    // At 256 samples a block, 48000 samples take 187.5 blocks, so the block count is the later
    // mark: 201 blocks are 51456 samples, still well inside the 96000-sample stems.
    const bool played = pumpMessages (kPatience, [&] { return session.position.load() > 48000 && callback.blocks.load() > 200; });
    // Removal calls audioDeviceStopped and ends the blocks, so the counts below are final. It
    // comes before the assertion because a failure returns at once, and the callback is destroyed
    // before the manager that would still point to it.
    manager.removeAudioCallback (&callback);
    ASSERT_TRUE (played) << session.position.load() << " samples played";
    EXPECT_EQ (callback.allocations.load(), 0) << "the audio thread allocated";

    EXPECT_EQ (passThrough (session, 0).releases, 1);
    for (auto& stem : session.stems)
        EXPECT_EQ (stem->processor->getPlayHead(), nullptr) << stem->name;
    manager.closeAudioDevice();
}

TEST (PlayerDevice, ThePageOpensTheDefaultDeviceAndPlaysItsSong)
{
    Stems stems;
    {
        // Fails here, with the reason, when no JACK server runs.
        juce::AudioDeviceManager probe;
        // The probe's device closes with this block, before the page opens its own.
        juce::String problem;
        ASSERT_NE (openJackOutput (probe, kRate, kBlock, problem), nullptr) << problem;
    }

    PlayerComponent page (true, &makeInstance);
    auto& devices = page.getDeviceManager();
    auto* device = devices.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr) << "no default device opened";
    // Another device type may run at its own rate and block size, so the exact values below hold
    // only for JACK.
    if (devices.getCurrentAudioDeviceType() != "JACK")
        GTEST_SKIP() << "the framework chose " << devices.getCurrentAudioDeviceType() << ", which lists devices here";
    EXPECT_EQ (device->getCurrentSampleRate(), kRate);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), kBlock);
    EXPECT_EQ (device->getActiveInputChannels().countNumberOfSetBits(), 0);

    page.setSize (1440, 956);
    page.loadFiles (stems.files(), "device", false);
    // Files are read on another thread, so the session's stems are looked at only once the load
    // has ended.
    ASSERT_TRUE (loadSettled (page));
    auto& session = page.getSession();
    ASSERT_EQ (session.stems.size(), 3u) << page.getLoadError();
    EXPECT_EQ (session.sampleRate, kRate);
    EXPECT_EQ (session.blockSize, device->getCurrentBufferSizeSamples()) << "the device prepared the new song";

    page.getStrip().togglePlay();
    EXPECT_TRUE (session.playing.load());
    // Half a second of sound, a quarter of the song, so the stop below comes well before the end.
    EXPECT_TRUE (pumpMessages (kPatience, [&] { return session.position.load() > 24000; }))
        << session.position.load() << " samples played";

    page.getStrip().togglePlay();
    pumpMessages (std::chrono::milliseconds (50)); // a block in flight may still finish
    const auto stoppedAt = session.position.load();
    // A playhead still running would gain about 4800 samples, or 18 blocks, in this time.
    pumpMessages (std::chrono::milliseconds (100));
    EXPECT_EQ (session.position.load(), stoppedAt) << "a stopped song keeps its playhead";
}
