#include "processor/PluginProcessor.h"

#include "dsp/RoomModels.h"
#include "platform/Platform.h"
#include "processor/EditorFactory.h"
#include "processor/SavedState.h"
#include "stage/PlotLibrary.h"
#include "stage/EngineMapping.h"
#include "stage/StageMember.h"
#include "stage/TrackFields.h"
#include "stage/Utf8Text.h"
#include "text/Bidi.h"
#include "text/Clusters.h"
#include "text/Controls.h"
#include "track/Parameters.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
using lumerand::params::specs;

using lumerand::stage::kTrackFields;
using EngineParams = lumerand::dsp::DepthEngine::Params;

// One parameter's value into its engine field. Each parameter is its own instantiation, so a
// block's parameter copy is straight-line code with no table walk.
template <std::size_t I>
void writeEngineField (EngineParams& p, std::atomic<float>* const* raw) noexcept
{
    constexpr const lumerand::dsp::EngineField* field = lumerand::stage::kEngineFieldOf[I];
    if constexpr (field != nullptr)
        lumerand::stage::writeEngineValue (p, *field, kTrackFields[I].engine, raw[I]->load (std::memory_order_relaxed));
}

template <std::size_t... I>
void writeEngineFields (EngineParams& p, std::atomic<float>* const* raw, std::index_sequence<I...>) noexcept
{
    (writeEngineField<I> (p, raw), ...);
}

// The largest room and the brightest setting of the parameter table bound every tail.
constexpr double kLargestSize = 1.4;
constexpr double kBrightest = 1.0;
constexpr double kTailMargin = 1.25;

} // namespace

juce::AudioProcessor::BusesProperties LumerandAudioProcessor::busLayout()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

LumerandAudioProcessor::LumerandAudioProcessor()
    : juce::AudioProcessor (busLayout()),
      parameters (*this, nullptr, "PARAMETERS", lumerand::params::createLayout())
{
    for (std::size_t i = 0; i < specs.size(); ++i)
    {
        rawValues[i] = parameters.getRawParameterValue (specs[i].id);
        jassert (rawValues[i] != nullptr);
    }

    tailSeconds = kTailMargin * lumerand::dsp::rooms::longestRt60 (kLargestSize, kBrightest);
    hostDescription = juce::PluginHostType().getHostDescription();

    // Last: the member publishes the track at once and may call back into every part above.
    member = std::make_unique<lumerand::stage::StageMember> (*this, wrapperType == wrapperType_Standalone);
}

LumerandAudioProcessor::~LumerandAudioProcessor()
{
    member.reset();
}

const juce::String LumerandAudioProcessor::getName() const
{
    return "Lumerand Vistarium";
}

void LumerandAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // Some players report no real rate before a device runs; a sensible rate keeps the engine's
    // sizes and the quiet limit meaningful.
    const double rate = std::isfinite (sampleRate) && sampleRate > kLowestRate ? sampleRate : kFallbackRate;

    setLatencySamples (0);
    engine.prepare (rate, maximumExpectedSamplesPerBlock);
    member->capture.prepare (rate);

    samplePosition = 0;
    asleep = false;
    quietSamples = 0;
    quietLimitSamples = std::lround (kQuietSeconds * rate);
}

void LumerandAudioProcessor::releaseResources()
{
}

void LumerandAudioProcessor::writeEngineParams() noexcept
{
    writeEngineFields (engine.params, rawValues.data(), std::make_index_sequence<kTrackFields.size()>());
    engine.params.preDelayMs = 0.0f;
}

std::int64_t LumerandAudioProcessor::blockPosition() const noexcept
{
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (position->getIsPlaying())
                if (const auto time = position->getTimeInSamples())
                    return *time;
    return samplePosition;
}

void LumerandAudioProcessor::trackQuiet (float* left, float* right, int numSamples, int lastInput) noexcept
{
    int last = lastInput;
    for (int i = numSamples - 1; i > lastInput; --i)
    {
        if (std::abs (left[i]) >= kQuietThreshold || std::abs (right[i]) >= kQuietThreshold)
        {
            last = i;
            break;
        }
    }

    const std::int64_t run = last >= 0 ? 0 : quietSamples;
    const int start = last + 1;
    const std::int64_t trailing = numSamples - start;
    const std::int64_t remaining = quietLimitSamples - run;

    if (trailing <= 0 || remaining > trailing)
    {
        quietSamples = run + trailing;
        return;
    }

    // The quiet limit falls inside this block: silence from there on and let the engine sleep.
    const auto cut = static_cast<int> (start + std::max<std::int64_t> (remaining, 0));
    std::fill (left + cut, left + numSamples, 0.0f);
    std::fill (right + cut, right + numSamples, 0.0f);
    engine.reset();
    asleep = true;
    quietSamples = 0;
}

void LumerandAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int outputChannels = getBusCount (false) > 0 ? getChannelCountOfBus (false, 0) : 0;
    if (outputChannels < 2 || n <= 0 || buffer.getNumChannels() < 2)
        return;

    const bool stereo = stageIsStereo();
    writeEngineParams();
    const auto position = blockPosition();

    float* left = buffer.getWritePointer (0);
    float* right = buffer.getWritePointer (1);

    member->capture.pushBlock (left, stereo ? right : nullptr, n);

    // A NaN compares unequal to 0, so a broken sample wakes the engine like any other input.
    int lastInput = -1;
    for (int i = n - 1; i >= 0; --i)
    {
        if (left[i] != 0.0f || (stereo && right[i] != 0.0f))
        {
            lastInput = i;
            break;
        }
    }

    if (lastInput < 0 && asleep)
    {
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);
    }
    else
    {
        if (lastInput >= 0)
            asleep = false;
        engine.process (left, stereo ? right : nullptr, left, right, n, position);
        trackQuiet (left, right, n, lastInput);
    }

    samplePosition = position + n;
}

double LumerandAudioProcessor::getTailLengthSeconds() const
{
    return tailSeconds;
}

bool LumerandAudioProcessor::acceptsMidi() const
{
    return false;
}

bool LumerandAudioProcessor::producesMidi() const
{
    return false;
}

bool LumerandAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorParameter* LumerandAudioProcessor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

juce::AudioProcessorEditor* LumerandAudioProcessor::createEditor()
{
    if (auto* factory = lumerand::processor::editorFactory())
        return factory (*this);
    return new juce::GenericAudioProcessorEditor (*this);
}

bool LumerandAudioProcessor::hasEditor() const
{
    return true;
}

int LumerandAudioProcessor::getNumPrograms()
{
    return 1;
}

int LumerandAudioProcessor::getCurrentProgram()
{
    return 0;
}

void LumerandAudioProcessor::setCurrentProgram (int)
{
}

const juce::String LumerandAudioProcessor::getProgramName (int)
{
    // Hosts list the one program as a preset; an empty name shows as a blank entry.
    return "Default";
}

void LumerandAudioProcessor::changeProgramName (int, const juce::String&)
{
}

namespace
{
lumerand::state::SavedState::Track savedTrack (LumerandAudioProcessor& p, lumerand::stage::StageMember& m)
{
    return {
        p.parameters, p.document, p.documentLock,
        [&m] {
            return lumerand::state::SavedState::StageCounts { m.membersOnStage.load(), m.peakMembersOnStage.load() };
        },
        [&m] (bool placed) {
            // A restored track keeps its place (one saved before its placement ran is placed
            // now) and its stage-wide values, and its own changes do not count as local ones
            // while the host settles.
            m.autoPlacePending.exchange (! placed);
            m.globalsPending.exchange (false);
            m.restored.exchange (true);
            m.keepRestoredStamp.store (true);
            m.holdUntilMs.store (static_cast<std::uint64_t> (lumerand::platform::uptimeMs()) + lumerand::state::SavedState::kRestoreHoldMs);
        },
    };
}
} // namespace

void LumerandAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The host calls in through a C interface that no exception may cross; a state that could
    // not be written is saved as none, which a later load refuses.
    try
    {
        auto track = savedTrack (*this, *member);
        lumerand::state::SavedState::write (track, destData);
    }
    catch (...)
    {
        destData.reset();
    }
}

void LumerandAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // An LV2 host restores on its own thread while the member ticks on the plug-in's message
    // thread: with the Document lock held throughout, the member's refresh sees the state before
    // or after the restore, never its parameters without its document, which would count as one
    // more change of the stage-wide values and give the next save another stamp.
    const std::lock_guard lock (documentLock);
    lastStateError = {};
    stateRefusalDismissed = false;
    try
    {
        auto track = savedTrack (*this, *member);
        lastStateError = lumerand::state::SavedState::read (track, data, sizeInBytes);
    }
    catch (const std::exception& e)
    {
        lastStateError = juce::String ("state could not be read: ") + e.what();
    }
    catch (...)
    {
        lastStateError = "state could not be read";
    }
    if (lastStateError.isNotEmpty())
        logRefusal();
}

void LumerandAudioProcessor::refuseState (const juce::String& why)
{
    const std::lock_guard lock (documentLock);
    lastStateError = why;
    stateRefusalDismissed = false;
    logRefusal();
}

namespace
{
bool isBlank (juce::juce_wchar c) noexcept
{
    return c == ' ' || lumerand::text::breaksOneLine (static_cast<char32_t> (c));
}

// Both texts come from outside (a host's track name, a damaged file's root tag): one bounded
// line, without the characters that would break it or turn it around in the terminal, cut
// between whole characters. Only its head is copied, so a runaway text costs one pass.
juce::String oneLine (const juce::String& text, int longest)
{
    const auto most = static_cast<size_t> (longest);
    auto p = text.getCharPointer();
    while (! p.isEmpty() && isBlank (*p))
        ++p;
    std::u32string head;
    for (; ! p.isEmpty() && head.size() <= most; ++p)
        head.push_back (isBlank (*p) ? U' ' : static_cast<char32_t> (*p));
    while (! p.isEmpty() && isBlank (*p))
        ++p;
    const auto trimEnd = [&head] {
        while (! head.empty() && head.back() == U' ')
            head.pop_back();
    };
    trimEnd();
    const bool cut = ! p.isEmpty() || head.size() > most;
    if (cut)
    {
        head.resize (lumerand::text::wholeClustersWithin (head, most));
        trimEnd();
        head.push_back (0x2026);
    }
    std::vector<juce::juce_wchar> line (head.begin(), head.end());
    line.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (line.data()));
}

constexpr int kLongestName = 64;
constexpr int kLongestReason = 160;
} // namespace

juce::String LumerandAudioProcessor::refusalSentence (const juce::String& trackName, const juce::String& why, bool onScreen)
{
    auto name = oneLine (trackName, kLongestName);
    bool turns = false;
    for (auto p = name.getCharPointer(); ! p.isEmpty() && ! turns;)
        turns = lumerand::text::turnsLine (static_cast<char32_t> (p.getAndAdvance()));
    if (onScreen && turns)
        name = juce::String::charToString (0x2068) + name + juce::String::charToString (0x2069);
    const auto subject = name.isEmpty() ? juce::String ("this track") : "\"" + name + "\"";
    return "The saved state of " + subject + " could not be loaded (" + oneLine (why, kLongestReason)
         + "), so the track kept the settings it had.";
}

void LumerandAudioProcessor::logRefusal()
{
    const auto line = getName() + ": " + refusalSentence (document.name, lastStateError) + "\n";
    std::fputs (line.toRawUTF8(), stderr);
    std::fflush (stderr);
}

juce::String LumerandAudioProcessor::stateRefusalNotice()
{
    const std::lock_guard lock (documentLock);
    if (lastStateError.isEmpty() || stateRefusalDismissed)
        return {};
    return refusalSentence (document.name, lastStateError, true);
}

void LumerandAudioProcessor::dismissStateRefusal()
{
    const std::lock_guard lock (documentLock);
    stateRefusalDismissed = true;
}

// A name comes back from the saved state as the host gave it.
static_assert (LumerandAudioProcessor::kMaxHostNameLength == lumerand::state::SavedState::kMaxNameLength);

void LumerandAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    const std::lock_guard lock (documentLock);

    if (properties.name.isNotEmpty() && document.nameSource != lumerand::state::Document::nameFromUser)
    {
        document.name = lumerand::stage::wholeCharactersWithin (properties.name, kMaxHostNameLength);
        document.nameSource = lumerand::state::Document::nameFromHost;
        if (! document.roleConfirmed)
            document.role = lumerand::stage::guessRole (document.name).role;
    }

    if (properties.colour.getAlpha() != 0)
        document.colour = juce::Colour (properties.colour.getARGB() | 0xFF000000u);
}

bool LumerandAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() != 1 || layouts.outputBuses.size() != 1)
        return false;
    const auto& in = layouts.inputBuses.getReference (0);
    return layouts.outputBuses.getReference (0) == juce::AudioChannelSet::stereo()
        && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

juce::AudioProcessorValueTreeState& LumerandAudioProcessor::stageParams()
{
    return parameters;
}

lumerand::state::Document& LumerandAudioProcessor::stageDocument()
{
    return document;
}

uint32_t LumerandAudioProcessor::stageWrapper()
{
    return lumerand::stage::wrapperCodeFor (wrapperType);
}

juce::String LumerandAudioProcessor::stageHostDescription()
{
    return hostDescription;
}

bool LumerandAudioProcessor::stageIsStereo()
{
    return getBusCount (true) > 0 && getChannelCountOfBus (true, 0) >= 2;
}

std::recursive_mutex& LumerandAudioProcessor::stageDocumentLock()
{
    return documentLock;
}
