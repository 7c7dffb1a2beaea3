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
        for (int channel = 0; channel < numOutputs; ++channel)
            juce::FloatVectorOperations::clear (outputs[channel], numSamples);
        inputs = numInputs;
        outputsSeen = numOutputs;
        samples = numSamples;
        callbacks.fetch_add (1, std::memory_order_relaxed);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override { startRate = device->getCurrentSampleRate(); }
    void audioDeviceStopped() override {}

    std::atomic<int> callbacks { 0 }, inputs { -1 }, outputsSeen { -1 }, samples { 0 };
    std::atomic<double> startRate { 0.0 };
};

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
} // namespace

TEST (AudioDeviceSmoke, JackDeviceRunsTheCallbackForASecond)
{
    juce::AudioDeviceManager manager;
    manager.getAvailableDeviceTypes(); // creates the types the manager chooses from
    manager.setCurrentAudioDeviceType ("JACK", true);
    auto* type = manager.getCurrentDeviceTypeObject();
    ASSERT_NE (type, nullptr);
    ASSERT_EQ (type->getTypeName(), "JACK");

    type->scanForDevices();
    const auto outputs = type->getDeviceNames (false);
    ASSERT_FALSE (outputs.isEmpty()) << "no JACK server is running (start jackd with the dummy backend)";

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = outputs[type->getDefaultDeviceIndex (false)];
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    setup.outputChannels.setRange (0, 2, true);
    setup.sampleRate = kRate;
    setup.bufferSize = kBlock;
    const auto error = manager.setAudioDeviceSetup (setup, true);

    // A failed open may leave the error text empty: the device pointer is the real answer.
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr) << "error: \"" << error << "\"";
    // JACK reports each port connection to the message thread, where the device counts its
    // connected ports as its active channels.
    using namespace std::chrono_literals;
    lumerand::test::pumpMessages (5s, [&] { return device->getActiveOutputChannels().countNumberOfSetBits() == 2; });
    EXPECT_EQ (device->getTypeName(), "JACK");
    EXPECT_EQ (device->getCurrentSampleRate(), kRate) << "the suite's server runs at 48 kHz";
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), kBlock);
    EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 2);
    EXPECT_EQ (device->getActiveInputChannels().countNumberOfSetBits(), 0);

    CountingCallback counter;
    manager.addAudioCallback (&counter);
    lumerand::test::pumpMessages (1s);
    const int afterOneSecond = counter.callbacks.load();
    // A loaded machine may starve the dummy server's timer for a while; give it time to catch up
    // rather than fail on scheduling.
    lumerand::test::pumpMessages (9s, [&] { return counter.callbacks.load() > 100; });
    manager.removeAudioCallback (&counter);

    ::testing::Test::RecordProperty ("callbacksInOneSecond", afterOneSecond);
    // 48000 / 256 = 187.5 callbacks a second.
    EXPECT_GT (counter.callbacks.load(), 100) << afterOneSecond << " callbacks after one second";
    EXPECT_EQ (counter.startRate.load(), kRate);
    EXPECT_EQ (counter.inputs.load(), 0);
    EXPECT_EQ (counter.outputsSeen.load(), 2);
    EXPECT_EQ (counter.samples.load(), kBlock);
}
