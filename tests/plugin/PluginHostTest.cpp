// Loads the built plug-in bundles the way a host does: scans them, creates instances, plays audio
// through one and moves its saved state into another. Both formats run the same checks.

#include "tests/support/BareDisplay.h"
#include "track/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace juce
{
// The event loop's single step; the public timed loop is compiled out because modal loops are off.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
enum class Format { vst3, lv2 };

std::string formatName (const testing::TestParamInfo<Format>& info)
{
    return info.param == Format::vst3 ? "Vst3" : "Lv2";
}

struct Host
{
    explicit Host (Format f)
    {
        if (f == Format::vst3)
        {
            format = std::make_unique<juce::VST3PluginFormat>();
            format->findAllTypesForFile (types, juce::String (LUMERAND_VST3_BUNDLE));
        }
        else
        {
            format = std::make_unique<juce::LV2PluginFormat>();
            // Only the folder of the bundle under test is searched; LV2 names plug-ins by URI.
            const juce::File folder = juce::File (juce::String (LUMERAND_LV2_BUNDLE)).getParentDirectory();
            for (const auto& uri : format->searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), false, false))
                if (uri == LUMERAND_LV2_URI)
                    format->findAllTypesForFile (types, uri);
        }
    }

    std::unique_ptr<juce::AudioPluginInstance> create (double rate = 48000.0, int block = 512)
    {
        if (types.isEmpty())
            return {};
        juce::String error;
        auto instance = format->createInstanceFromDescription (*types[0], rate, block, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> types;
};

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName (100) == name)
            return param;
    return nullptr;
}

// The track's own chunk inside the VST3 host's saved state: the host keeps the component state as
// base64 text, and the plug-in side puts the processor's chunk at its start.
std::unique_ptr<juce::XmlElement> vst3TrackState (const juce::MemoryBlock& hostState)
{
    const auto hostXml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    if (hostXml == nullptr)
        return {};
    const auto* component = hostXml->getChildByName ("IComponent");
    if (component == nullptr)
        return {};
    juce::MemoryBlock raw;
    if (! raw.fromBase64Encoding (component->getAllSubText()))
        return {};
    return juce::AudioProcessor::getXmlFromBinary (raw.getData(), static_cast<int> (raw.getSize()));
}

// Runs noise and then silence through the instance; returns the peak while sounding and keeps the
// samples of the last block.
float play (juce::AudioPluginInstance& p, int soundingBlocks, int silentBlocks, juce::AudioBuffer<float>& last)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (42);
    float peak = 0.0f;
    bool finite = true;
    for (int k = 0; k < soundingBlocks + silentBlocks; ++k)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, k < soundingBlocks ? random.nextFloat() - 0.5f : 0.0f);
        midi.clear();
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                finite = finite && std::isfinite (buffer.getSample (ch, i));
        if (k < soundingBlocks)
            peak = std::max ({ peak, buffer.getMagnitude (0, 0, 512), buffer.getMagnitude (1, 0, 512) });
    }
    EXPECT_TRUE (finite);
    last.makeCopyOf (buffer);
    return peak;
}

class PluginHost : public testing::TestWithParam<Format>
{
};
} // namespace

TEST_P (PluginHost, FindsTheTrackProcessor)
{
    Host host (GetParam());
    ASSERT_EQ (host.types.size(), 1);
    const auto& d = *host.types[0];
    EXPECT_EQ (d.name, "Lumerand Vistarium");
    EXPECT_EQ (d.manufacturerName, "Lumerand");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST_P (PluginHost, PlaysAudioThroughTheRoom)
{
    Host host (GetParam());
    auto p = host.create();
    ASSERT_NE (p, nullptr);

    EXPECT_EQ (p->getName(), "Lumerand Vistarium");
    ASSERT_NE (parameterNamed (*p, "Position X"), nullptr);
    ASSERT_NE (parameterNamed (*p, "Bypass"), nullptr);
    if (GetParam() == Format::vst3)
    {
        EXPECT_EQ ((size_t) p->getParameters().size(), lumerand::params::specs.size());
        ASSERT_NE (p->getBypassParameter(), nullptr);
        EXPECT_EQ (p->getBypassParameter()->getName (100), "Bypass");
        EXPECT_GT (p->getTailLengthSeconds(), 0.5);

        // Mono in with stereo out is a layout the track accepts; stereo out is the only output.
        auto layout = p->getBusesLayout();
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
        EXPECT_TRUE (p->checkBusesLayoutSupported (layout));
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
        EXPECT_FALSE (p->checkBusesLayoutSupported (layout));
    }

    p->setRateAndBufferSizeDetails (48000.0, 512);
    p->prepareToPlay (48000.0, 512);
    EXPECT_EQ (p->getLatencySamples(), 0);

    juce::AudioBuffer<float> last;
    EXPECT_GT (play (*p, 40, 4, last), 0.001f);
    // Just after the sound the room still rings.
    EXPECT_GT (last.getMagnitude (0, 0, 512) + last.getMagnitude (1, 0, 512), 0.0f);

    // Long after it, the track has gone to sleep and sends exact silence.
    play (*p, 0, 48000 * 20 / 512, last);
    EXPECT_EQ (last.getMagnitude (0, 0, 512), 0.0f);
    EXPECT_EQ (last.getMagnitude (1, 0, 512), 0.0f);
    p->releaseResources();
}

TEST_P (PluginHost, RestoresASavedState)
{
    Host host (GetParam());
    auto a = host.create();
    ASSERT_NE (a, nullptr);

    auto* x = parameterNamed (*a, "Position X");
    auto* room = parameterNamed (*a, "Room");
    ASSERT_NE (x, nullptr);
    ASSERT_NE (room, nullptr);
    // Room 5 of 0 to 15.
    const float concertHall = 5.0f / 15.0f;
    x->setValueNotifyingHost (0.2f);
    room->setValueNotifyingHost (concertHall);
    if (GetParam() == Format::vst3)
    {
        EXPECT_EQ (room->getCurrentValueAsText(), "Concert Hall");
    }

    // An LV2 host hands parameter changes over while it runs the plug-in.
    juce::AudioBuffer<float> last;
    a->setRateAndBufferSizeDetails (48000.0, 512);
    a->prepareToPlay (48000.0, 512);
    play (*a, 1, 0, last);

    juce::MemoryBlock state;
    juce::String uuid;
    if (GetParam() == Format::vst3)
    {
        juce::AudioProcessor::TrackProperties track;
        track.name = "Bass DI";
        track.colour = juce::Colour (0xFF2266AAu);
        a->updateTrackProperties (track);

        // The plug-in takes the track's properties on its own message thread: wait until its
        // saved state shows them.
        std::unique_ptr<juce::XmlElement> saved;
        for (int attempt = 0; attempt < 500; ++attempt)
        {
            a->getStateInformation (state);
            saved = vst3TrackState (state);
            if (saved != nullptr && saved->getChildByName ("DOCUMENT") != nullptr
                && saved->getChildByName ("DOCUMENT")->hasAttribute ("name"))
                break;
            juce::Thread::sleep (10);
        }
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getTagName(), "LUMERAND");
        const auto* document = saved->getChildByName ("DOCUMENT");
        ASSERT_NE (document, nullptr);
        EXPECT_EQ (document->getStringAttribute ("name"), "Bass DI");
        EXPECT_EQ (document->getStringAttribute ("role"), "bass");
        EXPECT_EQ (document->getStringAttribute ("colour"), "#2266AA");
        uuid = document->getStringAttribute ("uuid");
        EXPECT_EQ (uuid.length(), 32);
    }
    else
    {
        a->getStateInformation (state);
    }
    ASSERT_GT (state.getSize(), 0u);

    // The first instance goes before the second takes its state, as when a host reopens a project;
    // two live tracks with one identity would make the younger one take a new uuid.
    a.reset();
    auto b = host.create();
    ASSERT_NE (b, nullptr);
    b->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    // The restored instance plays, and tells the host its restored values while it does.
    b->setRateAndBufferSizeDetails (48000.0, 512);
    b->prepareToPlay (48000.0, 512);
    EXPECT_GT (play (*b, 8, 0, last), 0.001f);
    EXPECT_NEAR (parameterNamed (*b, "Position X")->getValue(), 0.2f, 1e-6f);
    EXPECT_NEAR (parameterNamed (*b, "Room")->getValue(), concertHall, 1e-6f);

    if (GetParam() == Format::vst3)
    {
        // The restored track carries the same identity and name.
        juce::MemoryBlock again;
        b->getStateInformation (again);
        const auto restored = vst3TrackState (again);
        ASSERT_NE (restored, nullptr);
        const auto* document = restored->getChildByName ("DOCUMENT");
        ASSERT_NE (document, nullptr);
        EXPECT_EQ (document->getStringAttribute ("uuid"), uuid);
        EXPECT_EQ (document->getStringAttribute ("name"), "Bass DI");
        EXPECT_EQ (document->getStringAttribute ("nameSource"), "host");
    }
}

namespace
{
// Lets the plug-in's message-thread work (the stage member's ticks) run for a while.
void runMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
}

size_t firstDifference (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    size_t i = 0;
    while (i < a.getSize() && i < b.getSize() && a[i] == b[i])
        ++i;
    return i;
}

// The bytes around an offset, printable ones as they are.
std::string around (const juce::MemoryBlock& block, size_t at)
{
    std::string text;
    for (size_t i = at > 40 ? at - 40 : 0; i < std::min (block.getSize(), at + 40); ++i)
        text += block[i] >= 32 && block[i] < 127 ? block[i] : '.';
    return text;
}

juce::MemoryBlock savedState (juce::AudioPluginInstance& p)
{
    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}
} // namespace

// A host that saves a project it has only opened must write the same bytes, or every save looks
// like a change (and some hosts write a new state folder each time).
TEST_P (PluginHost, SavesWhatItLoadedByteForByte)
{
    Host host (GetParam());
    juce::MemoryBlock state;
    {
        auto a = host.create();
        ASSERT_NE (a, nullptr);
        parameterNamed (*a, "Position X")->setValueNotifyingHost (0.3f);
        parameterNamed (*a, "Room")->setValueNotifyingHost (2.0f / 15.0f);
        juce::AudioBuffer<float> last;
        a->prepareToPlay (48000.0, 512);
        play (*a, 2, 0, last);
        runMessages (300);
        // The project as a user saves it once the edits above have reached the stage: on a busy
        // machine the stage's tick that records them can come later than the wait above.
        state = savedState (*a);
        for (int wait = 0; wait < 50; ++wait)
        {
            runMessages (100);
            const auto later = savedState (*a);
            if (later == state)
                break;
            state = later;
        }
    }
    ASSERT_GT (state.getSize(), 0u);

    // Opened and saved twice over, each time in a new instance that plays and lives a while.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        auto b = host.create();
        ASSERT_NE (b, nullptr);
        b->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        juce::AudioBuffer<float> last;
        b->prepareToPlay (48000.0, 512);
        play (*b, 4, 0, last);
        runMessages (300);
        const auto again = savedState (*b);
        EXPECT_TRUE (again == state) << "the states differ from byte " << firstDifference (state, again) << " on:\n"
                                     << around (state, firstDifference (state, again)) << "\n"
                                     << around (again, firstDifference (state, again));
        b->releaseResources();
    }
}

// An LV2 host bypasses through the plug-in's "enabled" port, which JUCE's host shows as its
// bypass parameter. The track's own Bypass follows it, and tells the host only of changes: each
// report reaches the host's listeners, and one per block would flood a host's UI.
TEST_P (PluginHost, FollowsTheHostsBypassAndReportsOnlyItsChanges)
{
    if (GetParam() != Format::lv2)
        GTEST_SKIP() << "a VST3 host's bypass is the track's own Bypass parameter";
    Host host (GetParam());
    auto p = host.create();
    ASSERT_NE (p, nullptr);
    // The host names its parameter for the port "Bypass" too; the track's own is the other one.
    auto* hostBypass = p->getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    juce::AudioProcessorParameter* bypass = nullptr;
    for (auto* param : p->getParameters())
        if (param != hostBypass && param->getName (100) == "Bypass")
            bypass = param;
    ASSERT_NE (bypass, nullptr);

    struct Reports final : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override { ++count; }
        void parameterGestureChanged (int, bool) override {}
        std::atomic<int> count { 0 };
    } reports;
    bypass->addListener (&reports);
    p->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> last;

    struct Step
    {
        float hostBypass;
        int reportsAfter;
        float bypassAfter;
    };
    for (const auto& step : { Step { 0.0f, 0, 0.0f }, Step { 1.0f, 1, 1.0f }, Step { 1.0f, 1, 1.0f }, Step { 0.0f, 2, 0.0f } })
    {
        SCOPED_TRACE (step.hostBypass);
        hostBypass->setValueNotifyingHost (step.hostBypass);
        play (*p, 40, 0, last);
        runMessages (200);
        EXPECT_EQ (reports.count.load(), step.reportsAfter);
        EXPECT_EQ (bypass->getValue(), step.bypassAfter);
    }
    bypass->removeListener (&reports);
    p->releaseResources();
}

// The host opens the stage window, not a generic parameter list: the bundle installs its editor
// factory when it makes the processor.
TEST_P (PluginHost, OpensTheStageWindow)
{
    Host host (GetParam());
    auto p = host.create();
    ASSERT_NE (p, nullptr);
    ASSERT_TRUE (p->hasEditor());
    p->prepareToPlay (48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1440);
    EXPECT_EQ (editor->getHeight(), 900);

    editor->addToDesktop (0);
    editor->setVisible (true);
    const auto end = juce::Time::getMillisecondCounter() + 1000;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    EXPECT_TRUE (editor->isShowing());
    editor.reset();
    p->releaseResources();
}

namespace
{
// A saved state as a damaged project brings it: the LV2 state text, or the VST3 component's bytes.
struct HostileState
{
    const char* name;
    std::string lv2Text;
    std::string vst3Bytes;
};

std::string littleEndian32 (std::uint32_t v)
{
    return { static_cast<char> (v), static_cast<char> (v >> 8), static_cast<char> (v >> 16), static_cast<char> (v >> 24) };
}

std::string littleEndian64 (std::uint64_t v)
{
    return littleEndian32 (static_cast<std::uint32_t> (v)) + littleEndian32 (static_cast<std::uint32_t> (v >> 32));
}

// The framework's XML chunk: its magic word, a length word and the text.
std::string xmlChunk (std::uint32_t lengthWord, const std::string& text)
{
    return littleEndian32 (0x21324356u) + littleEndian32 (lengthWord) + text + std::string (1, '\0');
}

// The framework's VST3 trailer after a chunk, with the count of private bytes it claims.
std::string withTrailer (const std::string& chunk, std::uint64_t claimedPrivateBytes)
{
    return chunk + littleEndian64 (0) + littleEndian64 (claimedPrivateBytes) + "JUCEPrivateData";
}

// Characters of the framework's base64 that decode to bytes no chunk starts with.
std::string base64Of (const std::string& bytes)
{
    juce::MemoryBlock block (bytes.data(), bytes.size());
    return block.toBase64Encoding().toStdString();
}

std::vector<HostileState> hostileStates()
{
    const std::string garbage = "\x13\x37 not a chunk at all \xff\xfe";
    const std::string text = "<LUMERAND stateVersion=\"1\" documentVersion=\"1\"/>";
    return {
        { "negative byte count", "-1.AAAA", xmlChunk (0xFFFFFFFFu, text) },
        { "most negative byte count", "-2147483648.AAAAAAAA", xmlChunk (0x80000000u, text) },
        { "huge byte count", "99999999999999999999.AAAA", xmlChunk (0x7FFFFFFFu, text) },
        { "byte count over the limit", "4294967295.AAAA", withTrailer (xmlChunk (static_cast<std::uint32_t> (text.size()), text), ~std::uint64_t { 0 } - 1000000) },
        { "byte count not a number", "1e3.AAAA", withTrailer (xmlChunk (static_cast<std::uint32_t> (text.size()), text), 1u << 30) },
        { "no byte count", "AAAAAAAA", std::string (3, '\0') },
        { "characters outside the alphabet", "3.%%%%", "JUCEPrivateData" },
        { "text shorter than its count", "1000000.AAAA", std::string (1, '\0') },
        { "base64 of garbage", base64Of (garbage), garbage },
        { "empty", "", "" },
    };
}

// The host's LV2 state (Turtle) with its state text replaced.
juce::MemoryBlock lv2StateWithText (const juce::MemoryBlock& saved, const std::string& text)
{
    auto turtle = saved.toString().toStdString();
    const auto key = turtle.find ("StateString");
    const auto open = key == std::string::npos ? key : turtle.find ('"', key);
    const auto close = open == std::string::npos ? open : turtle.find ('"', open + 1);
    if (close == std::string::npos)
        return {};
    turtle.replace (open + 1, close - open - 1, text);
    return { turtle.data(), turtle.size() };
}

// The VST3 host's state with the component's bytes replaced.
juce::MemoryBlock vst3StateWithBytes (const juce::MemoryBlock& saved, const std::string& bytes)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
    if (component == nullptr)
        return {};
    component->deleteAllTextElements();
    component->addTextElement (juce::MemoryBlock (bytes.data(), bytes.size()).toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (*xml, state);
    return state;
}
} // namespace

// A damaged project must not end the host: every malformed state is refused, the track keeps what
// it has and plays on, and a sound state loads afterwards.
TEST_P (PluginHost, SurvivesDamagedSavedState)
{
    Host host (GetParam());
    auto p = host.create();
    ASSERT_NE (p, nullptr);
    juce::AudioBuffer<float> last;
    p->prepareToPlay (48000.0, 512);
    auto* x = parameterNamed (*p, "Position X");
    ASSERT_NE (x, nullptr);

    x->setValueNotifyingHost (0.7f);
    play (*p, 1, 0, last);
    const auto sound = savedState (*p);
    x->setValueNotifyingHost (0.2f);
    play (*p, 1, 0, last);
    ASSERT_GT (sound.getSize(), 0u);

    for (const auto& hostile : hostileStates())
    {
        SCOPED_TRACE (hostile.name);
        const auto state = GetParam() == Format::lv2 ? lv2StateWithText (sound, hostile.lv2Text)
                                                     : vst3StateWithBytes (sound, hostile.vst3Bytes);
        ASSERT_GT (state.getSize(), 0u);
        p->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        EXPECT_GT (play (*p, 4, 0, last), 0.001f);
        EXPECT_NEAR (x->getValue(), 0.2f, 1e-6f);
    }

    p->setStateInformation (sound.getData(), static_cast<int> (sound.getSize()));
    play (*p, 4, 0, last);
    EXPECT_NEAR (x->getValue(), 0.7f, 1e-6f);
    p->releaseResources();
}

namespace
{
// The state text an LV2 host keeps for the track: the framework's base64 of its chunk.
std::string lv2StateText (const juce::MemoryBlock& hostState)
{
    const auto turtle = hostState.toString().toStdString();
    const auto key = turtle.find ("StateString");
    const auto open = key == std::string::npos ? key : turtle.find ('"', key);
    const auto close = open == std::string::npos ? open : turtle.find ('"', open + 1);
    return close == std::string::npos ? std::string() : turtle.substr (open + 1, close - open - 1);
}

// The track's own chunk inside either host's state.
std::unique_ptr<juce::XmlElement> trackState (Format format, const juce::MemoryBlock& hostState)
{
    if (format == Format::vst3)
        return vst3TrackState (hostState);
    juce::MemoryBlock chunk;
    if (! chunk.fromBase64Encoding (lv2StateText (hostState)))
        return {};
    return juce::AudioProcessor::getXmlFromBinary (chunk.getData(), static_cast<int> (chunk.getSize()));
}

// A host's state holding this chunk of the track's, made from a state the host saved.
juce::MemoryBlock hostStateWith (Format format, const juce::MemoryBlock& hostTemplate, const std::string& chunk)
{
    return format == Format::lv2 ? lv2StateWithText (hostTemplate, base64Of (chunk)) : vst3StateWithBytes (hostTemplate, chunk);
}

std::string chunkOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

std::string randomBytes (size_t count, juce::int64 seed)
{
    juce::Random random (seed);
    std::string bytes (count, '\0');
    for (auto& b : bytes)
        b = static_cast<char> (random.nextInt (256));
    return bytes;
}

// One track as a session saved it on the stage `stageId`, standing placed at (x, z).
std::string savedTrackChunk (const juce::String& stageId, float x, float z)
{
    juce::XmlElement root ("LUMERAND");
    root.setAttribute ("stateVersion", 1);
    root.setAttribute ("documentVersion", 1);
    auto* parameters = root.createNewChildElement ("PARAMETERS");
    for (const auto& [id, value] : { std::pair { "x", x }, std::pair { "z", z } })
    {
        auto* param = parameters->createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }
    auto* document = root.createNewChildElement ("DOCUMENT");
    document->setAttribute ("uuid", juce::Uuid().toString());
    document->setAttribute ("stageId", stageId);
    document->setAttribute ("role", "other");
    document->setAttribute ("nameSource", "none");
    document->setAttribute ("colour", "#8A8F98");
    document->setAttribute ("placed", "1");
    document->createNewChildElement ("SCENES");
    return chunkOf (root);
}

// One track of a session as the test sees it through its saved state.
struct SessionTrack
{
    Format format;
    std::unique_ptr<juce::AudioPluginInstance> instance;

    std::unique_ptr<juce::XmlElement> state() const { return trackState (format, savedState (*instance)); }
    juce::String stageId() const
    {
        const auto s = state();
        const auto* d = s != nullptr ? s->getChildByName ("DOCUMENT") : nullptr;
        return d != nullptr ? d->getStringAttribute ("stageId") : juce::String();
    }
};

// The same reading of the stage in every track: one stage id, and each track counting them all.
bool oneStageOf (const std::vector<SessionTrack>& tracks, const juce::String& stageId)
{
    for (const auto& t : tracks)
    {
        const auto s = t.state();
        const auto* d = s != nullptr ? s->getChildByName ("DOCUMENT") : nullptr;
        if (d == nullptr || d->getStringAttribute ("stageId") != stageId
            || d->getIntAttribute ("lastStageSize") != static_cast<int> (tracks.size()))
            return false;
    }
    return true;
}

float savedParameter (const juce::XmlElement& state, const char* id)
{
    const auto* parameters = state.getChildByName ("PARAMETERS");
    const auto* param = parameters != nullptr ? parameters->getChildByAttribute ("id", id) : nullptr;
    return param != nullptr ? static_cast<float> (param->getDoubleAttribute ("value")) : 0.0f;
}

template <typename Condition>
bool runUntil (Condition condition, int limitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (limitMs);
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        runMessages (50);
    }
    return true;
}
} // namespace

// A session of both formats reopened with one damaged track of each: the damaged tracks come back
// first and find no stage but the one this run mints, then the others come back on the stage the
// session saved. However it was damaged, the session ends on that one stage with every track
// counting all six, the damaged tracks placed as new tracks are, and each refusal told in one line
// for the host's log while the sound states load silently.
TEST (PluginHostSession, TracksWithDamagedStateJoinTheSessionsStage)
{
    Host lv2 (Format::lv2), vst3 (Format::vst3);
    ASSERT_EQ (lv2.types.size(), 1);
    ASSERT_EQ (vst3.types.size(), 1);
    std::map<Format, juce::MemoryBlock> templates;
    for (auto* host : { &lv2, &vst3 })
    {
        const auto format = host == &lv2 ? Format::lv2 : Format::vst3;
        auto p = host->create();
        ASSERT_NE (p, nullptr);
        templates[format] = savedState (*p);
    }
    const juce::String sessionStage = "5e55105e55105e55105e55105e551055";

    struct Damage
    {
        const char* name;
        std::string lv2Text;
        std::string vst3Bytes;
    };
    const auto sound = savedTrackChunk (sessionStage, 0.5f, 0.5f);
    const auto soundText = base64Of (sound);
    const std::vector<Damage> damages = {
        { "negative size prefix", "-1." + soundText.substr (soundText.find ('.') + 1),
          littleEndian32 (0x21324356u) + littleEndian32 (0xFFFFFFFFu) + sound.substr (8) },
        { "cut in half", soundText.substr (0, soundText.size() / 2), sound.substr (0, sound.size() / 2) },
        { "random bytes", base64Of (randomBytes (700, 1)), randomBytes (700, 2) },
        { "10 MB blob", base64Of (randomBytes (10 << 20, 3)), randomBytes (10 << 20, 4) },
    };

    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.name);
        std::vector<SessionTrack> tracks;
        testing::internal::CaptureStderr();
        for (auto* host : { &lv2, &vst3 })
        {
            const auto format = host == &lv2 ? Format::lv2 : Format::vst3;
            tracks.push_back ({ format, host->create() });
            ASSERT_NE (tracks.back().instance, nullptr);
            const auto state = format == Format::lv2 ? lv2StateWithText (templates[format], damage.lv2Text)
                                                     : vst3StateWithBytes (templates[format], damage.vst3Bytes);
            ASSERT_GT (state.getSize(), 0u);
            tracks.back().instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        }
        const auto refusals = juce::StringArray::fromLines (testing::internal::GetCapturedStderr());
        int told = 0;
        for (const auto& line : refusals)
            told += line.startsWith ("Lumerand Vistarium: The saved state of ") && line.contains ("could not be loaded (") ? 1 : 0;
        EXPECT_EQ (told, 2) << refusals.joinIntoString ("\n");

        // Alone, the damaged tracks take the stage this run mints.
        ASSERT_TRUE (runUntil ([&] { return tracks[0].stageId().isNotEmpty() && tracks[1].stageId() == tracks[0].stageId(); }, 20000));
        ASSERT_NE (tracks[0].stageId(), sessionStage);

        testing::internal::CaptureStderr();
        const float places[] = { -0.6f, -0.2f, 0.2f, 0.6f };
        for (size_t i = 0; i < std::size (places); ++i)
        {
            const auto format = i % 2 == 0 ? Format::lv2 : Format::vst3;
            tracks.push_back ({ format, (format == Format::lv2 ? lv2 : vst3).create() });
            ASSERT_NE (tracks.back().instance, nullptr);
            const auto state = hostStateWith (format, templates[format], savedTrackChunk (sessionStage, places[i], 0.5f));
            tracks.back().instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        }
        const auto quiet = testing::internal::GetCapturedStderr();
        EXPECT_FALSE (juce::String (quiet).contains ("could not be loaded")) << quiet;

        EXPECT_TRUE (runUntil ([&] { return oneStageOf (tracks, sessionStage); }, 30000))
            << "stage ids: " << [&] {
                   juce::String ids;
                   for (const auto& t : tracks)
                       ids << t.stageId() << " ";
                   return ids;
               }();

        // The restored tracks stand where they were saved; the damaged ones were placed as new
        // tracks are, apart from each other (the others had not come back yet).
        std::vector<std::pair<float, float>> stands;
        for (const auto& t : tracks)
        {
            const auto s = t.state();
            ASSERT_NE (s, nullptr);
            stands.emplace_back (savedParameter (*s, "x"), savedParameter (*s, "z"));
        }
        for (size_t i = 0; i < std::size (places); ++i)
            EXPECT_NEAR (stands[2 + i].first, places[i], 1e-4f);
        for (size_t i = 0; i < 2; ++i)
            EXPECT_FALSE (std::abs (stands[i].first) < 1e-4f && std::abs (stands[i].second - 0.1f) < 1e-4f) << "not placed: " << i;
        EXPECT_GE (std::hypot (stands[0].first - stands[1].first, 1.5 * (stands[0].second - stands[1].second)), 0.16 - 1e-3);
    }
}

namespace
{
template <typename Interface>
Interface* askFor (Steinberg::FUnknown* object, const Steinberg::TUID iid)
{
    void* obj = nullptr;
    return object != nullptr && object->queryInterface (iid, &obj) == Steinberg::kResultOk ? static_cast<Interface*> (obj) : nullptr;
}

/** The bundle's objects as a host that loads it by hand meets them, released at the end. */
struct Vst3Module
{
    Vst3Module()
    {
        const auto binary = juce::File (juce::String (LUMERAND_VST3_BUNDLE)).getChildFile ("Contents/x86_64-linux")
                                .getChildFile (juce::File (juce::String (LUMERAND_VST3_BUNDLE)).getFileNameWithoutExtension() + ".so");
        if (! library.open (binary.getFullPathName()))
            return;
        using Entry = bool (*) (void*);
        using Factory = Steinberg::IPluginFactory* (*)();
        auto* entry = reinterpret_cast<Entry> (library.getFunction ("ModuleEntry"));
        auto* getFactory = reinterpret_cast<Factory> (library.getFunction ("GetPluginFactory"));
        if (entry != nullptr && getFactory != nullptr && entry (library.getNativeHandle()))
            factory = getFactory();
    }

    ~Vst3Module()
    {
        for (auto* given : held)
            given->release();
        if (factory != nullptr)
            factory->release();
        if (auto* exit = reinterpret_cast<bool (*)()> (library.getFunction ("ModuleExit")))
            exit();
    }

    /** An instance of the class of the category, asked for as `iid`. */
    Steinberg::FUnknown* create (const char* category, const Steinberg::TUID iid)
    {
        for (Steinberg::int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
        {
            Steinberg::PClassInfo info {};
            void* obj = nullptr;
            if (factory->getClassInfo (i, &info) == Steinberg::kResultOk && std::strcmp (info.category, category) == 0
                && factory->createInstance (info.cid, iid, &obj) == Steinberg::kResultOk)
                return keep (static_cast<Steinberg::FUnknown*> (obj));
        }
        return nullptr;
    }

    template <typename Interface>
    Interface* keep (Interface* given)
    {
        if (given != nullptr)
            held.push_back (given);
        return given;
    }

    juce::DynamicLibrary library;
    Steinberg::IPluginFactory* factory = nullptr;
    std::vector<Steinberg::FUnknown*> held;
};
} // namespace

// A host asks any interface of the component or the controller for any other: every answer must
// come from one object (the guard), whichever interface it asked through.
TEST (PluginHostVst3, EachObjectAnswersAsOne)
{
    using namespace Steinberg;
    Vst3Module module;
    ASSERT_NE (module.factory, nullptr);

    auto* component = static_cast<Vst::IComponent*> (module.create (kVstAudioEffectClass, Vst::IComponent::iid));
    ASSERT_NE (component, nullptr);
    auto* processor = module.keep (askFor<Vst::IAudioProcessor> (component, Vst::IAudioProcessor::iid));
    ASSERT_NE (processor, nullptr);
    EXPECT_EQ (module.keep (askFor<Vst::IComponent> (processor, Vst::IComponent::iid)), component);
    auto* identity = module.keep (askFor<FUnknown> (component, FUnknown::iid));
    EXPECT_EQ (module.keep (askFor<FUnknown> (processor, FUnknown::iid)), identity);
    auto* connection = module.keep (askFor<Vst::IConnectionPoint> (processor, Vst::IConnectionPoint::iid));
    ASSERT_NE (connection, nullptr);
    EXPECT_EQ (module.keep (askFor<FUnknown> (connection, FUnknown::iid)), identity);
    EXPECT_EQ (module.keep (askFor<Vst::IEditController> (component, Vst::IEditController::iid)), nullptr);

    auto* controller = static_cast<Vst::IEditController*> (module.create (kVstComponentControllerClass, Vst::IEditController::iid));
    ASSERT_NE (controller, nullptr);
    auto* controllerIdentity = module.keep (askFor<FUnknown> (controller, FUnknown::iid));
    EXPECT_NE (controllerIdentity, identity);
    auto* units = module.keep (askFor<Vst::IUnitInfo> (controller, Vst::IUnitInfo::iid));
    auto* mapping = module.keep (askFor<Vst::IMidiMapping> (controller, Vst::IMidiMapping::iid));
    auto* controller2 = module.keep (askFor<Vst::IEditController2> (controller, Vst::IEditController2::iid));
    for (FUnknown* each : { static_cast<FUnknown*> (units), static_cast<FUnknown*> (mapping), static_cast<FUnknown*> (controller2) })
    {
        ASSERT_NE (each, nullptr);
        EXPECT_EQ (module.keep (askFor<FUnknown> (each, FUnknown::iid)), controllerIdentity);
        EXPECT_EQ (module.keep (askFor<Vst::IEditController> (each, Vst::IEditController::iid)), controller);
    }

    // The two halves connect through the guards and the controller then knows the parameters.
    auto* controllerConnection = module.keep (askFor<Vst::IConnectionPoint> (controller, Vst::IConnectionPoint::iid));
    ASSERT_NE (controllerConnection, nullptr);
    EXPECT_EQ (component->initialize (nullptr), kResultOk);
    EXPECT_EQ (controller->initialize (nullptr), kResultOk);
    EXPECT_EQ (connection->connect (controllerConnection), kResultOk);
    EXPECT_EQ (controllerConnection->connect (connection), kResultOk);
    EXPECT_EQ ((size_t) controller->getParameterCount(), lumerand::params::specs.size());
    controllerConnection->disconnect (connection);
    connection->disconnect (controllerConnection);
    controller->terminate();
    component->terminate();
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginHost, testing::Values (Format::vst3, Format::lv2), formatName);

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    lumerand::test::handleXErrorsAsAHost();
    return RUN_ALL_TESTS();
}
