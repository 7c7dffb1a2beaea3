/*
 * Opens a real JACK output and checks that the device runs at the rate and block size asked for. A
 * callback records what it is handed in atomics, because it runs on the audio thread while the
 * test thread pumps messages and reads them. The opened device's properties are checked first;
 * then the counter is attached, left to run, and detached before its values are compared.
 */
#include "tests/support/JackDevice.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
/** Counts device callbacks and remembers what the device handed over. */
struct CountingCallback final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int numInputs, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        // The device plays whatever is left in these buffers, so each channel is zeroed to give
        // silence.
        for (int channel = 0; channel < numOutputs; ++channel)
            juce::FloatVectorOperations::clear (outputs[channel], numSamples);
        inputs = numInputs;
        outputsSeen = numOutputs;
        samples = numSamples;
        callbacks.fetch_add (1, std::memory_order_relaxed);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override { startRate = device->getCurrentSampleRate(); }
    void audioDeviceStopped() override {}

    // Starting at -1 tells a callback that never ran from one handed zero inputs, which is the
    // count expected here.
    std::atomic<int> callbacks { 0 }, inputs { -1 }, outputsSeen { -1 }, samples { 0 };
    std::atomic<double> startRate { 0.0 };
};

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
} // namespace

TEST (AudioDeviceSmoke, JackDeviceRunsTheCallbackForASecond)
{
    juce::AudioDeviceManager manager;
    juce::String problem;
    auto* device = lumerand::test::openJackOutput (manager, kRate, kBlock, problem);
    ASSERT_NE (device, nullptr) << problem;
    using namespace std::chrono_literals;
    EXPECT_EQ (device->getTypeName(), "JACK");
    EXPECT_EQ (device->getCurrentSampleRate(), kRate) << "the suite's server runs at 48 kHz";
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), kBlock);
    EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 2);
    EXPECT_EQ (device->getActiveInputChannels().countNumberOfSetBits(), 0);

    CountingCallback counter;
    manager.addAudioCallback (&counter);
    lumerand::test::pumpMessages (1s);
    // Read before the catch-up wait, so the recorded figure shows how a slow machine lagged.
    const int afterOneSecond = counter.callbacks.load();
    // A loaded machine may starve the dummy server's timer for a while; give it time to catch up
    // rather than fail on scheduling.
    lumerand::test::pumpMessages (lumerand::test::kPatience, [&] { return counter.callbacks.load() > 100; });
    // The manager holds only a pointer to the counter, so it is detached while the counter still
    // exists; its values are final from here on.
    manager.removeAudioCallback (&counter);

    ::testing::Test::RecordProperty ("callbacksInOneSecond", afterOneSecond);
    // 48000 / 256 = 187.5 callbacks a second.
    EXPECT_GT (counter.callbacks.load(), 100) << afterOneSecond << " callbacks after one second";
    EXPECT_EQ (counter.startRate.load(), kRate);
    EXPECT_EQ (counter.inputs.load(), 0);
    EXPECT_EQ (counter.outputsSeen.load(), 2);
    EXPECT_EQ (counter.samples.load(), kBlock);
}
