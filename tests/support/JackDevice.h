#pragma once
// Opens the JACK server's default device with no inputs and two outputs, as the suite's tests of
// the real audio path need it. The test script runs a JACK server with its dummy backend.

#include "tests/support/MessagePump.h"

#include <chrono>
#include <juce_audio_devices/juce_audio_devices.h>

namespace lumerand::test
{
/** The opened device, or nullptr with the reason in `problem`. A failed open may leave JUCE's own
    error text empty, so the device pointer is the real answer. */
inline juce::AudioIODevice* openJackOutput (juce::AudioDeviceManager& manager, double rate, int block,
                                            juce::String& problem)
{
    manager.getAvailableDeviceTypes(); // creates the types the manager chooses from
    manager.setCurrentAudioDeviceType ("JACK", true);
    auto* type = manager.getCurrentDeviceTypeObject();
    if (type == nullptr || type->getTypeName() != "JACK")
    {
        problem = "JUCE was built without JACK";
        return nullptr;
    }
    type->scanForDevices();
    const auto outputs = type->getDeviceNames (false);
    if (outputs.isEmpty())
    {
        problem = "no JACK server is running (start jackd with the dummy backend)";
        return nullptr;
    }

    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = outputs[type->getDefaultDeviceIndex (false)];
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    setup.outputChannels.setRange (0, 2, true);
    setup.sampleRate = rate;
    setup.bufferSize = block;
    const auto error = manager.setAudioDeviceSetup (setup, true);
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr)
    {
        problem = "error: \"" + error + "\"";
        return nullptr;
    }
    // JACK reports each port connection to the message thread, where the device counts its
    // connected ports as its active channels.
    using namespace std::chrono_literals;
    pumpMessages (5s, [&] { return device->getActiveOutputChannels().countNumberOfSetBits() == 2; });
    return device;
}
} // namespace lumerand::test
