#pragma once
// What a stage member needs of the processor that owns it. The member never sees the processor
// class itself, so the stage can be tested with a small host and the processor stays free to
// change everything the member does not use.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <mutex>

namespace lumerand::state
{
struct Document;
}

namespace lumerand::stage
{
/** Plug-in wrapper codes as published in a member's state. */
enum WrapperCode : uint32_t
{
    wrapperOther = 0,       ///< every wrapper without a code of its own (AudioUnit version 3 too)
    wrapperVst3 = 1,
    wrapperAudioUnit = 2,
    wrapperAax = 3,
    wrapperStandalone = 4,
};

/** The published code of a framework wrapper type. */
constexpr uint32_t wrapperCodeFor (juce::AudioProcessor::WrapperType type) noexcept
{
    switch (type)
    {
        case juce::AudioProcessor::wrapperType_VST3:       return wrapperVst3;
        case juce::AudioProcessor::wrapperType_AudioUnit:  return wrapperAudioUnit;
        case juce::AudioProcessor::wrapperType_AAX:        return wrapperAax;
        case juce::AudioProcessor::wrapperType_Standalone: return wrapperStandalone;
        default:                                           return wrapperOther;
    }
}

/** The processor as its stage member sees it. */
class MemberHost
{
public:
    virtual ~MemberHost() = default;

    /** The tree of the track's parameters: raw values are read in their own units, changes are written
        normalised through the tree's ranged parameters. */
    virtual juce::AudioProcessorValueTreeState& stageParams() = 0;
    /** The track's document; read and written only while `stageDocumentLock` is held. */
    virtual lumerand::state::Document& stageDocument() = 0;
    /** The wrapper code of the processor (see WrapperCode). */
    virtual uint32_t stageWrapper() = 0;
    /** The host description text of the processor. */
    virtual juce::String stageHostDescription() = 0;
    /** True when the processor's main input has two or more channels. */
    virtual bool stageIsStereo() = 0;
    /** The lock of the document; held around every read or write of it. */
    virtual std::recursive_mutex& stageDocumentLock() = 0;
};
} // namespace lumerand::stage
