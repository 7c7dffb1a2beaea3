#pragma once
// The audio processor of one track: one per stem in the stem player, one per plug-in instance in
// a host. It owns the track's parameters, its stage document, its room engine and its stage
// membership. On the audio thread it hands the parameters to the engine, feeds the stage's
// analysis with a decimated copy and a smoothed level of its input, and lets the engine sleep
// after a quarter of a second of quiet.

#include "dsp/DepthEngine.h"
#include "stage/MemberHost.h"
#include "track/Parameters.h"
#include "track/StateDocument.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace lumerand::stage
{
class StageMember;
}

class LumerandAudioProcessor : public juce::AudioProcessor, public lumerand::stage::MemberHost
{
public:
    /** Quiet stretch, in seconds, after which the engine sleeps. */
    static constexpr double kQuietSeconds = 0.25;
    /** Output below this magnitude counts as quiet. */
    static constexpr float kQuietThreshold = 0.000001f;
    /** Quiet limit before the first prepareToPlay (a quarter second at 48 kHz). */
    static constexpr std::int64_t kInitialQuietLimit = 12000;
    /** Rates at or below this are no real device rate; they are taken as kFallbackRate. */
    static constexpr double kLowestRate = 1000.0;
    static constexpr double kFallbackRate = 44100.0;
    /** Host track names are kept to this many characters unless the user names the track: the
        whole of any name a host gives, so that the saved state and the tooltip keep what the
        stage record's 31 bytes have to cut, and a hostile one stays bounded. */
    static constexpr int kMaxHostNameLength = 255;

    /** Builds the parameters at their defaults, the document, the engine and the stage member. */
    LumerandAudioProcessor();
    /** Destroys the stage member first, so it never meets a half-destroyed processor. */
    ~LumerandAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    /** Takes the host's track name and colour into the document. An empty name or a fully
        transparent colour means the host does not know it, and changes nothing. */
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // ---- what the stage member sees ----------------------------------------------------------
    juce::AudioProcessorValueTreeState& stageParams() override;
    lumerand::state::Document& stageDocument() override;
    uint32_t stageWrapper() override;
    juce::String stageHostDescription() override;
    bool stageIsStereo() override;
    std::recursive_mutex& stageDocumentLock() override;

    /** The track's stage member (exists for the processor's whole life). */
    lumerand::stage::StageMember& stageMember() noexcept { return *member; }

    /** What the track's window says about its last saved state: one sentence naming the track
        and why the state was refused, or empty when it loaded (or nothing was loaded) or the user
        dismissed the notice. Takes the document lock. */
    juce::String stateRefusalNotice();
    /** The user has read the notice: it stays away until the next refusal. */
    void dismissStateRefusal();
    /** The sentence for a track of this name (empty: unnamed) whose state was refused for `why`.
        `onScreen`: a name with right-to-left letters stands isolated (U+2068 ... U+2069), so it
        keeps its own direction inside the sentence; the log's line carries no direction controls. */
    static juce::String refusalSentence (const juce::String& trackName, const juce::String& why, bool onScreen = false);

    // ---- fields, in order of construction -------------------------------------------------

    /** The parameter table's parameters; value-tree type "PARAMETERS", no undo manager. */
    juce::AudioProcessorValueTreeState parameters;
    /** The track's stage identity; read and written only under `documentLock`. */
    lumerand::state::Document document;
    std::recursive_mutex documentLock;
    /** Why the last saved state was refused; empty after an accepted one. Document lock. */
    juce::String lastStateError;
    /** The user dismissed the notice of `lastStateError`; every load clears it. Document lock. */
    bool stateRefusalDismissed = false;
    /** The running host as the framework names it; fixed at construction. */
    juce::String hostDescription;
    /** The room engine; driven only by the audio thread after prepareToPlay. */
    lumerand::dsp::DepthEngine engine;
    /** Each parameter's raw value, in the order of the parameter table. */
    std::array<std::atomic<float>*, lumerand::params::specs.size()> rawValues {};
    /** The processor's own sample position; follows the host's while the host plays. */
    std::int64_t samplePosition = 0;
    double tailSeconds = 0.0;
    /** The engine is asleep: quiet input gives silent output without engine work. */
    bool asleep = false;
    /** Length of the quiet stretch that ends the last block. */
    std::int64_t quietSamples = 0;
    std::int64_t quietLimitSamples = kInitialQuietLimit;

protected:
    /** Refuses a saved state that a format's own layer found damaged before it reached
        setStateInformation: the track stays as it is and `lastStateError` says why. */
    void refuseState (const juce::String& why);

private:
    /** One input bus "Input" and one output bus "Output", both stereo and active. */
    static BusesProperties busLayout();
    /** Tells the host's log, in one line, that the state just refused was not loaded. */
    void logRefusal();
    /** Writes the raw values the engine reads into its parameter block. */
    void writeEngineParams() noexcept;
    /** The block's position: the host's time while it plays, else the own position. */
    std::int64_t blockPosition() const noexcept;
    /** After the engine rendered: tracks the quiet stretch and puts the engine to sleep. */
    void trackQuiet (float* left, float* right, int numSamples, int lastInput) noexcept;

    std::unique_ptr<lumerand::stage::StageMember> member;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumerandAudioProcessor)
};
