// The track processor's audio-thread cost awake and asleep, and the cost of its saved state and of
// the refusal notice the editor asks for on every refresh, with a name as long as a chunk can carry.

#include "player/PlayerInstance.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

namespace
{
std::unique_ptr<LumerandAudioProcessor> preparedTrack (int block)
{
    auto p = lumerand::player::makeInstance();
    p->setRateAndBufferSizeDetails (48000.0, block);
    p->prepareToPlay (48000.0, block);
    return p;
}

void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, random.nextFloat() - 0.5f);
}

// A sounding stereo track: capture, level, engine and quiet tracking.
void BM_ProcessAwake (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    auto p = preparedTrack (block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    juce::Random random (1);
    for (auto _ : state)
    {
        state.PauseTiming();
        fillNoise (buffer, random);
        state.ResumeTiming();
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * block);
}
BENCHMARK (BM_ProcessAwake)->Arg (64)->Arg (512);

// A silent track that has gone to sleep: the input scan and two cleared channels.
void BM_ProcessAsleep (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    auto p = preparedTrack (block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int k = 0; k < 48000 * 30 / block && ! p->asleep; ++k)
    {
        buffer.clear();
        p->processBlock (buffer, midi);
    }
    if (! p->asleep)
        state.SkipWithError ("the track never slept");
    for (auto _ : state)
    {
        p->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * block);
}
BENCHMARK (BM_ProcessAsleep)->Arg (64)->Arg (512);

void BM_SaveState (benchmark::State& state)
{
    auto p = preparedTrack (512);
    juce::MemoryBlock chunk;
    for (auto _ : state)
    {
        p->getStateInformation (chunk);
        benchmark::DoNotOptimize (chunk.getData());
    }
}
BENCHMARK (BM_SaveState);

void BM_LoadState (benchmark::State& state)
{
    auto p = preparedTrack (512);
    juce::MemoryBlock chunk;
    p->getStateInformation (chunk);
    for (auto _ : state)
        p->setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
}
BENCHMARK (BM_LoadState);

/** A name of 450,001 characters, mostly ASCII (the saved state writes other characters as
    references of several bytes each), so that its chunk stays within the 1 MB a load accepts. */
juce::String runawayName()
{
    return juce::String::repeatedString ("Choir ", 42) + "ab" + juce::String::fromUTF8 ("e\xcc\x81")
         + juce::String::repeatedString ("x", 450001 - 256);
}

// A state whose track name is 450,001 characters long, loaded again and again.
void BM_LoadStateWithARunawayName (benchmark::State& state)
{
    auto p = preparedTrack (512);
    {
        const std::lock_guard lock (p->documentLock);
        p->document.name = runawayName();
    }
    juce::MemoryBlock chunk;
    p->getStateInformation (chunk);
    for (auto _ : state)
        p->setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
    if (p->lastStateError.isNotEmpty())
        state.SkipWithError (p->lastStateError.toRawUTF8());
}
BENCHMARK (BM_LoadStateWithARunawayName)->Unit (benchmark::kMillisecond);

// The notice of a refused state for a track that holds a 450,001-character name (however it came
// by it): the sentence is built anew on every call.
void BM_RefusalNoticeOfARunawayName (benchmark::State& state)
{
    auto p = preparedTrack (512);
    const char garbage[] = "not a chunk";
    p->setStateInformation (garbage, sizeof (garbage));
    {
        const std::lock_guard lock (p->documentLock);
        p->document.name = runawayName();
    }
    for (auto _ : state)
        benchmark::DoNotOptimize (p->stateRefusalNotice());
}
BENCHMARK (BM_RefusalNoticeOfARunawayName)->Unit (benchmark::kMillisecond);
} // namespace
