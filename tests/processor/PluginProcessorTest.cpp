/*
 * Drives the plugin processor the way a host would and checks what it does with buses, parameters,
 * audio blocks, host position, track names and saved state. Most tests build a processor of the
 * standalone kind, set parameters by their plain values, send blocks through processBlock and then
 * read the processor's own fields, its engine and the capture ring of its stage member. Blocks are
 * processed in place, so a test refills its buffer before a block whose input matters. The order
 * is construct, choose the bus layout, prepare, then process. The wrapper type and the editor
 * factory are shared by the whole process, so a test that changes one puts it back.
 */
#include "dsp/RoomModels.h"
#include "platform/Platform.h"
#include "processor/EditorFactory.h"
#include "processor/PluginProcessor.h"
#include "processor/SavedState.h"
#include "stage/StageMember.h"
#include "tests/support/AllocationCounter.h"
#include "track/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace lumerand;

namespace
{
// A play head whose answer each test chooses.
class ScriptedHead : public juce::AudioPlayHead
{
public:
    // Four answers a host can give: no position at all, stopped with a time, playing with the time
    // left out, and playing with a time. The third matters because the time inside the position is
    // itself optional.
    enum class Mode { nothing, stopped, playingWithoutTime, playing };
    Mode mode = Mode::playing;
    std::int64_t time = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (mode == Mode::nothing)
            return {};
        PositionInfo info;
        // Both playing modes report a running host, and only the missing time tells them apart. A
        // stopped head still reports its time, so a test can show that the time is ignored and not
        // merely absent.
        info.setIsPlaying (mode != Mode::stopped);
        if (mode != Mode::playingWithoutTime)
            info.setTimeInSamples (time);
        return info;
    }
};

// A track of the stem player's kind: it never follows the stage, so its parameters stay where
// the test puts them.
std::unique_ptr<LumerandAudioProcessor> playerTrack()
{
    // The framework's base constructor reads this setting, so it has to be in place before the
    // processor is built. Setting it back to undefined afterwards keeps later processors from
    // being built as standalone by accident.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto p = std::make_unique<LumerandAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

// Gives back a prepared track that is ready for processBlock. The layout is changed before the
// prepare, while the processor is still idle. The rate and block size are stored in the
// framework's base class first, because a direct call to prepareToPlay does not do that for the
// caller.
std::unique_ptr<LumerandAudioProcessor> makeTrack (double rate = 48000.0, int block = 512, bool monoInput = false)
{
    auto p = playerTrack();
    if (monoInput)
    {
        auto layout = p->getBusesLayout();
        // getBusesLayout hands out a copy, so this edit has no effect until setBusesLayout accepts
        // it below.
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
        EXPECT_TRUE (p->setBusesLayout (layout));
    }
    p->setRateAndBufferSizeDetails (rate, block);
    p->prepareToPlay (rate, block);
    return p;
}

// Takes the value in the parameter's own unit, such as 50 for a width in percent, and converts it
// to the 0 to 1 scale that the framework expects. An unknown id ends only this helper, since the
// assertion returns from the function it stands in; the calling test fails but runs on.
void setParam (LumerandAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

void process (LumerandAudioProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

// Deterministic noise in -0.5..0.5.
float noise (std::uint32_t& state)
{
    // The unsigned product wraps at 2^32, which gives the same sequence on every platform. The
    // upper 24 bits fit a float exactly, so the result reaches -0.5 but stays below 0.5. From
    // state 1 the next state is 1015568748, its upper bits are 3967065, and the sample is about
    // -0.2635.
    state = state * 1664525u + 1013904223u;
    return static_cast<float> (state >> 8) / static_cast<float> (1u << 24) - 0.5f;
}

bool isQuiet (float l, float r)
{
    // Both channels must be strictly below the threshold, so a sample exactly on it counts as
    // sound. A NaN fails the comparison and therefore is not quiet either.
    return std::abs (l) < LumerandAudioProcessor::kQuietThreshold && std::abs (r) < LumerandAudioProcessor::kQuietThreshold;
}
} // namespace

TEST (PluginProcessor, FacesTheHostAsOneTrack)
{
    auto p = playerTrack();
    EXPECT_EQ (p->getName(), "Lumerand Vistarium");
    ASSERT_EQ (p->getBusCount (true), 1);
    ASSERT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p->getChannelCountOfBus (true, 0), 2);
    EXPECT_EQ (p->getChannelCountOfBus (false, 0), 2);
    EXPECT_TRUE (p->stageIsStereo());

    EXPECT_DOUBLE_EQ (p->getTailLengthSeconds(), 1.25 * dsp::rooms::longestRt60 (1.4, 1.0));
    EXPECT_GT (p->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_FALSE (p->isMidiEffect());
    EXPECT_EQ (p->getNumPrograms(), 1);
    EXPECT_EQ (p->getCurrentProgram(), 0);
    EXPECT_EQ (p->getProgramName (0), "Default");
    // The limit is already set before any prepare: 12000 samples, which is a quarter of a second
    // at 48000.
    EXPECT_EQ (p->quietLimitSamples, 12000);

    auto* bypass = dynamic_cast<juce::RangedAudioParameter*> (p->getBypassParameter());
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->paramID, "bypass");

    // The raw values follow the parameter table's order.
    ASSERT_EQ (p->rawValues.size(), params::specs.size());
    for (size_t i = 0; i < params::specs.size(); ++i)
        EXPECT_EQ (p->rawValues[i], p->parameters.getRawParameterValue (params::specs[i].id)) << params::specs[i].id;

    EXPECT_EQ (p->hostDescription, "Unknown");
    EXPECT_EQ (p->stageHostDescription(), "Unknown");
    // These compare addresses, not contents. The stage side must see the processor's own
    // parameters, document and lock; a copy of the lock would guard nothing.
    EXPECT_EQ (&p->stageParams(), &p->parameters);
    EXPECT_EQ (&p->stageDocument(), &p->document);
    EXPECT_EQ (&p->stageDocumentLock(), &p->documentLock);

    ASSERT_TRUE (p->hasEditor());
}

// Without the stage window's library the processor falls back to the framework's generic editor;
// once a factory is installed, every createEditor goes through it.
TEST (PluginProcessor, EditorComesFromTheInstalledFactory)
{
    auto p = std::make_unique<LumerandAudioProcessor>();
    // The factory is one setting for the whole process, so the fallback can be tested only while
    // no other code has installed one.
    ASSERT_EQ (lumerand::processor::editorFactory(), nullptr);
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
        EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (editor.get()), nullptr);
    }

    // The lambda captures nothing, so the processor it was given has to be noted in a variable
    // with static storage.
    static LumerandAudioProcessor* seen = nullptr;
    lumerand::processor::setEditorFactory ([] (LumerandAudioProcessor& owner) -> juce::AudioProcessorEditor*
    {
        seen = &owner;
        return new juce::GenericAudioProcessorEditor (owner);
    });
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
    // Uninstalled as soon as the editor exists and before the checks, so that later tests find no
    // factory again. The editor was declared after the processor and is therefore destroyed before
    // it.
    lumerand::processor::setEditorFactory (nullptr);
    EXPECT_EQ (seen, p.get());
    EXPECT_EQ (editor->getAudioProcessor(), p.get());
}

// Fixes the number the stage is given for a wrapper. Only VST3, AudioUnit, AAX and standalone have
// a code of their own, 1 to 4; the other listed types share 0 with the undefined one.
TEST (PluginProcessor, WrapperCodes)
{
    const std::pair<juce::AudioProcessor::WrapperType, uint32_t> cases[] {
        { juce::AudioProcessor::wrapperType_Undefined, 0 },  { juce::AudioProcessor::wrapperType_VST3, 1 },
        { juce::AudioProcessor::wrapperType_AudioUnit, 2 },  { juce::AudioProcessor::wrapperType_AudioUnitv3, 0 },
        { juce::AudioProcessor::wrapperType_AAX, 3 },        { juce::AudioProcessor::wrapperType_Standalone, 4 },
        { juce::AudioProcessor::wrapperType_LV2, 0 },        { juce::AudioProcessor::wrapperType_VST, 0 },
    };
    for (const auto& [type, code] : cases)
    {
        // The processor is built on the next line, between the two calls, because it learns its
        // wrapper type only during construction.
        juce::AudioProcessor::setTypeOfNextNewPlugin (type);
        LumerandAudioProcessor p;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        EXPECT_EQ (p.stageWrapper(), code) << static_cast<int> (type);
        EXPECT_EQ (p.stageMember().isStandalone, type == juce::AudioProcessor::wrapperType_Standalone);
    }

}

// The accepted layouts have exactly one input bus, mono or stereo, and exactly one stereo output
// bus. The refused cases each break one part of that rule: the number of buses, a disabled input
// or the channel set on either side.
TEST (PluginProcessor, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    auto layout = [] (std::initializer_list<Set> in, std::initializer_list<Set> out) {
        juce::AudioProcessor::BusesLayout l;
        for (const auto& s : in)
            l.inputBuses.add (s);
        for (const auto& s : out)
            l.outputBuses.add (s);
        return l;
    };
    struct Case
    {
        const char* what;
        juce::AudioProcessor::BusesLayout layout;
        bool accepted;
    };
    const Case cases[] {
        { "mono in, stereo out", layout ({ Set::mono() }, { Set::stereo() }), true },
        { "stereo in, stereo out", layout ({ Set::stereo() }, { Set::stereo() }), true },
        { "stereo in, mono out", layout ({ Set::stereo() }, { Set::mono() }), false },
        { "no input bus", layout ({}, { Set::stereo() }), false },
        { "two input buses", layout ({ Set::stereo(), Set::stereo() }, { Set::stereo() }), false },
        { "two output buses", layout ({ Set::stereo() }, { Set::stereo(), Set::stereo() }), false },
        { "disabled input", layout ({ Set::disabled() }, { Set::stereo() }), false },
        { "surround in", layout ({ Set::create5point1() }, { Set::stereo() }), false },
        { "surround out", layout ({ Set::stereo() }, { Set::create5point1() }), false },
    };
    LumerandAudioProcessor p;
    // Only asks whether the layout would be accepted and never applies it, so one processor can
    // serve the whole table without a case affecting the next.
    for (const auto& c : cases)
        EXPECT_EQ (p.isBusesLayoutSupported (c.layout), c.accepted) << c.what;
}

TEST (PluginProcessor, PrepareSetsCaptureAndQuietLimitForTheRate)
{
    struct Case
    {
        double rate;
        double effectiveRate;
        int decimation;
        std::int64_t quietLimit;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The quiet limit is a quarter of a second rounded to a whole sample: 22050 gives 5512.5 and
    // so 5513, while 1000.5 gives 250.125 and so 250. The last row marks the edge of the accepted
    // rates, since 1000 is replaced by 44100 but 1000.5 is used as it is.
    const Case cases[] {
        { 8000.0, 8000.0, 1, 2000 },       { 22050.0, 22050.0, 1, 5513 },
        { 44100.0, 44100.0, 2, 11025 },    { 48000.0, 48000.0, 2, 12000 },
        { 96000.0, 96000.0, 4, 24000 },    { 192000.0, 192000.0, 8, 48000 },
        // No real device rate: taken as 44100.
        { 1000.0, 44100.0, 2, 11025 },     { 0.0, 44100.0, 2, 11025 },
        { -48000.0, 44100.0, 2, 11025 },   { nan, 44100.0, 2, 11025 },
        { 1000.5, 1000.5, 1, 250 },
    };

    // One processor is prepared again for row after row, so values left from the previous rate
    // would show up in the next.
    auto p = makeTrack();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        // Leave state behind that the prepare must clear.
        p->samplePosition = 12345;
        p->asleep = true;
        p->quietSamples = 77;

        p->prepareToPlay (c.rate, 256);
        auto& ring = p->stageMember().capture;
        EXPECT_EQ (ring.captureDecimation.load(), c.decimation);
        // The ring's rate is the rate after decimation: 44100 divided by 2 gives 22050, and 96000
        // divided by 4 gives 24000.
        EXPECT_DOUBLE_EQ (ring.captureRate.load(), c.effectiveRate / c.decimation);
        EXPECT_DOUBLE_EQ (ring.sampleRate.load(), c.effectiveRate);
        // Minus one means that no page is complete yet. Page 0 is the first to be filled, so 0
        // could not serve as the empty mark.
        EXPECT_EQ (ring.readyPage.load(), -1);
        EXPECT_EQ (ring.capturePos, 0);
        EXPECT_EQ (ring.capturePage, 0);
        EXPECT_EQ (ring.captureCount, 0);
        EXPECT_EQ (p->quietLimitSamples, c.quietLimit);
        EXPECT_EQ (p->samplePosition, 0);
        EXPECT_FALSE (p->asleep);
        EXPECT_EQ (p->quietSamples, 0);
        EXPECT_EQ (p->getLatencySamples(), 0);
        EXPECT_DOUBLE_EQ (p->engine.sampleRate, c.effectiveRate);
    }
}

// A block with no samples or with fewer than two channels must leave the audio, the position and
// the capture as they were. The test processes one ordinary block first, so the values compared
// later are not just those of a fresh prepare.
TEST (PluginProcessor, EmptyAndOneChannelBlocksPassUntouched)
{
    auto p = makeTrack();
    juce::AudioBuffer<float> warm (2, 512);
    for (int i = 0; i < 512; ++i)
        warm.setSample (0, i, 0.25f), warm.setSample (1, i, -0.25f);
    process (*p, warm);

    auto& ring = p->stageMember().capture;
    // After 512 samples at 48000 the position is 512, and with a decimation of 2 the ring holds
    // 256 values. Either number would move if one of the two blocks below were counted.
    const auto position = p->samplePosition;
    const auto level = ring.meanSquare.load();
    const auto count = ring.captureCount;
    const auto pos = ring.capturePos;

    juce::AudioBuffer<float> empty (2, 0);
    process (*p, empty);

    // The track is laid out for two channels, so this buffer is too narrow. The ramp makes a
    // cleared or rescaled block visible, and the exact comparison works because both sides compute
    // the same expression.
    juce::AudioBuffer<float> single (1, 64);
    for (int i = 0; i < 64; ++i)
        single.setSample (0, i, 0.1f * static_cast<float> (i));
    process (*p, single);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (single.getSample (0, i), 0.1f * static_cast<float> (i));

    EXPECT_EQ (p->samplePosition, position);
    EXPECT_EQ (ring.meanSquare.load(), level);
    EXPECT_EQ (ring.captureCount, count);
    EXPECT_EQ (ring.capturePos, pos);
}

// Follows parameter values into the engine's parameter block. The engine sees a change only after
// a block has been processed, so processing comes between setting a value and reading it back. The
// track gets six blocks of 64 silent samples here, 384 in all, far below the quiet limit of 12000,
// so it stays awake.
TEST (PluginProcessor, ParameterBlockFromTheRawValues)
{
    auto p = makeTrack();
    setParam (*p, "x", -0.5f);
    setParam (*p, "z", 0.75f);
    setParam (*p, "width", 50.0f);
    setParam (*p, "aim", 30.0f);
    setParam (*p, "levelLock", 1.0f);
    setParam (*p, "air", 200.0f);
    setParam (*p, "erTrim", -12.0f);
    setParam (*p, "tailTrim", 3.0f);
    setParam (*p, "output", -6.0f);
    setParam (*p, "monitor", 5.0f);
    setParam (*p, "room", 3.0f);
    setParam (*p, "size", 140.0f);
    setParam (*p, "bright", -100.0f);
    setParam (*p, "amount", 55.0f);
    setParam (*p, "seat", 80.0f);
    setParam (*p, "array", 2.0f);

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    process (*p, buffer);

    const auto& e = p->engine.params;
    EXPECT_EQ (e.x, -0.5f);
    EXPECT_EQ (e.z, 0.75f);
    // Percentages reach the engine as fractions. The expected values repeat the same float
    // multiplication, because 50 * 0.01f need not be the float nearest to 0.5, and the comparison
    // is exact.
    EXPECT_EQ (e.width, 50.0f * 0.01f);
    EXPECT_EQ (e.aim, 30.0f * 0.01f);
    EXPECT_TRUE (e.levelLock);
    EXPECT_EQ (e.air, 200.0f * 0.01f);
    EXPECT_EQ (e.erTrim, -12.0f);
    EXPECT_EQ (e.tailTrim, 3.0f);
    EXPECT_EQ (e.output, -6.0f);
    EXPECT_EQ (e.monitor, 5); // the engine applies its own rule to unnamed modes
    EXPECT_EQ (e.room, 3);
    EXPECT_EQ (e.size, 140.0f * 0.01f);
    // 100 * 0.01f rounds to exactly 1 in float arithmetic, so this expectation can be written as a
    // plain number.
    EXPECT_EQ (e.bright, -1.0f);
    EXPECT_EQ (e.amount, 55.0f * 0.01f);
    EXPECT_EQ (e.seat, 80.0f * 0.01f);
    EXPECT_EQ (e.array, 2);
    EXPECT_EQ (e.preDelayMs, 0.0f);
    EXPECT_FALSE (e.bypass);

    // Only tail mode 1 switches eco on. Modes 2 and 3 must give 0 again, so a plain test for a
    // mode other than zero would be wrong here.
    for (const auto& [mode, eco] : { std::pair { 0.0f, 0 }, { 1.0f, 1 }, { 2.0f, 0 }, { 3.0f, 0 } })
    {
        setParam (*p, "tailMode", mode);
        process (*p, buffer);
        EXPECT_EQ (p->engine.params.eco, eco) << mode;
    }
    setParam (*p, "bypass", 1.0f);
    setParam (*p, "levelLock", 0.0f);
    process (*p, buffer);
    EXPECT_TRUE (p->engine.params.bypass);
    EXPECT_FALSE (p->engine.params.levelLock);
}

// The host's time counts only when the host both plays and reports a time; in the other cases the
// processor adds up the block lengths itself. After a block the position stands at that block's
// end.
TEST (PluginProcessor, PositionFollowsAPlayingHostOnly)
{
    using Mode = ScriptedHead::Mode;
    struct Case
    {
        const char* what;
        bool withHead;
        Mode mode;
        std::int64_t expected; // own position after two blocks of 100, starting at 0
    };
    const Case cases[] {
        { "no play head", false, Mode::nothing, 200 },
        { "play head without a position", true, Mode::nothing, 200 },
        { "stopped host", true, Mode::stopped, 200 },
        { "playing without a time", true, Mode::playingWithoutTime, 200 },
        { "playing host", true, Mode::playing, 480100 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = makeTrack();
        ScriptedHead head;
        head.mode = c.mode;
        // The time is set for every mode, so the stopped head offers 480000 as well and the
        // expected 200 proves that it was not used. The head repeats the same time for both
        // blocks, which is why a playing host gives 480100 twice and not 480200 after the second.
        head.time = 480000;
        if (c.withHead)
            p->setPlayHead (&head);

        juce::AudioBuffer<float> buffer (2, 100);
        buffer.clear();
        process (*p, buffer);
        EXPECT_EQ (p->samplePosition, c.mode == Mode::playing ? 480100 : 100);
        buffer.clear();
        process (*p, buffer);
        EXPECT_EQ (p->samplePosition, c.expected);

        // When the host stops, the own position runs on from the host's.
        head.mode = Mode::stopped;
        // The buffer's content does not matter here, only its 100 samples: 480100 becomes 480200
        // for the host that was playing, and 200 becomes 300 for the others.
        process (*p, buffer);
        EXPECT_EQ (p->samplePosition, c.expected + 100);
        // The head is declared after the processor and is destroyed first, so it is detached
        // before its life ends.
        p->setPlayHead (nullptr);
    }
}

// Rebuilds the expected capture sample by sample and compares it exactly with the ring. The blocks
// of 333 samples are no multiple of 2, 4 or 8, so at the higher rates a group of samples that
// forms one captured value often spans two blocks, and its partial sum has to survive from one
// call to the next.
TEST (PluginProcessor, CaptureDecimatesTheMonoInput)
{
    for (const double rate : { 8000.0, 22050.0, 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto p = makeTrack (rate, 333);
        auto& ring = p->stageMember().capture;
        const int d = ring.captureDecimation.load();
        // Read after the prepare, so the check below measures only what processing adds.
        const auto seqAtStart = ring.captureSeq.load();

        // Stereo input: the capture takes 0.5 (L + R), summed in order and divided by d.
        const int total = 1024 * d + 5 * d + 1;
        std::vector<float> expected;
        float sum = 0.0f;
        int count = 0;
        // Both signals are multiples of 1/128 or 1/32, and the decimations used are powers of two.
        // The sums and quotients therefore come out exact in float, which is what allows a
        // comparison without a tolerance.
        auto left = [] (int i) { return static_cast<float> ((i * 37) % 101) / 128.0f - 0.375f; };
        auto right = [] (int i) { return static_cast<float> ((i * 11) % 13) / 32.0f; };
        for (int i = 0; i < total; ++i)
        {
            sum += 0.5f * (left (i) + right (i));
            if (++count == d)
            {
                expected.push_back (sum / static_cast<float> (d));
                sum = 0.0f;
                count = 0;
            }
        }

        juce::AudioBuffer<float> buffer (2, 333);
        for (int start = 0; start < total; start += 333)
        {
            const int n = std::min (333, total - start);
            // The last block is usually shorter: at a decimation of 4 there are 4117 samples,
            // twelve blocks of 333 and one of 121. The final argument lets the buffer keep its
            // memory when it shrinks.
            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i)
                buffer.setSample (0, i, left (start + i)), buffer.setSample (1, i, right (start + i));
            process (*p, buffer);
        }

        // The run fills page 0, publishes it and goes on in page 1; one published page moves the
        // sequence number by two. At a decimation of 4 the 4117 samples make 1029 values, so 5 are
        // in page 1 and one sample waits in the unfinished sum. At a decimation of 1 there are
        // 1030 values, so 6 are in page 1 and none waits.
        EXPECT_EQ (ring.readyPage.load(), 0);
        EXPECT_EQ (ring.captureSeq.load(), seqAtStart + 2);
        EXPECT_EQ (ring.capturePage, 1);
        EXPECT_EQ (ring.capturePos, total / d - 1024);
        EXPECT_EQ (ring.captureCount, total % d);
        for (int k = 0; k < 1024; ++k)
            ASSERT_EQ (ring.capturePages[0][k].load(), expected[static_cast<size_t> (k)]) << k;
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ (ring.capturePages[1][k].load(), expected[static_cast<size_t> (1024 + k)]) << k;
    }
}

// Checks the mean square of the mono signal, which rises faster than it falls. Blocks of 480
// samples at 48000 last 10 ms, exactly one rising time constant.
TEST (PluginProcessor, LevelFollowsTheInputAndSkipsBrokenSamples)
{
    auto p = makeTrack (48000.0, 480);
    auto& ring = p->stageMember().capture;
    ASSERT_EQ (ring.meanSquare.load(), 0.0f);

    juce::AudioBuffer<float> buffer (2, 480);
    auto fill = [&] (float l, float r) {
        for (int i = 0; i < 480; ++i)
            buffer.setSample (0, i, l), buffer.setSample (1, i, r);
    };

    // Rising: time constant 10 ms, one block of 10 ms moves it by 1 - e^-1 of the way.
    fill (0.25f, 0.75f);
    // The mono mix of 0.25 and 0.75 is 0.5, and its square is 0.25. One block covers about 0.632
    // of the way from 0, so the level becomes about 0.158.
    process (*p, buffer);
    const double rise = 1.0 - std::exp (-1.0);
    EXPECT_NEAR (ring.meanSquare.load(), 0.25 * rise, 1e-6);

    // Falling: time constant 300 ms.
    const double before = ring.meanSquare.load();
    fill (0.0f, 0.0f);
    process (*p, buffer);
    // One silent block is a thirtieth of the falling time constant, so the level keeps e^(-1/30),
    // about 0.967, and drops only from 0.158 to about 0.153.
    EXPECT_NEAR (ring.meanSquare.load(), before * std::exp (-480.0 / (0.3 * 48000.0)), 1e-6);

    // Samples that are no numbers are left out of the level and the capture.
    fill (0.5f, 0.5f);
    buffer.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());
    buffer.setSample (1, 9, std::numeric_limits<float>::infinity());
    buffer.setSample (0, 11, std::numeric_limits<float>::max());
    buffer.setSample (1, 11, std::numeric_limits<float>::max()); // their sum overflows
    const double current = ring.meanSquare.load();
    process (*p, buffer);
    // The expected value is that of a whole block of 0.5: about 0.153 rises to 0.214. The three
    // samples left out neither pull the level nor shorten the block's 10 ms; counting only 477
    // samples of time would miss by about 0.0002, far more than the tolerance.
    const double expectedLevel = current + (0.25 - current) * rise;
    EXPECT_NEAR (ring.meanSquare.load(), expectedLevel, 1e-6);

    // 200 blocks are 96000 samples, or 48000 captured values, so both pages are written many times
    // over. The broken sample moves on by one in each block and so falls on either half of a
    // decimated pair.
    for (int block = 0; block < 200; ++block)
    {
        fill (0.5f, 0.5f);
        buffer.setSample (0, block % 480, std::numeric_limits<float>::quiet_NaN());
        process (*p, buffer);
    }
    EXPECT_TRUE (std::isfinite (ring.meanSquare.load()));
    EXPECT_NEAR (ring.meanSquare.load(), 0.25, 1e-3);
    for (int page = 0; page < 2; ++page)
        for (int k = 0; k < 1024; ++k)
            ASSERT_TRUE (std::isfinite (ring.capturePages[page][k].load()));
    EXPECT_GE (ring.readyPage.load(), 0);
}

// With a mono input bus the buffer still has two channels, because the output is stereo and is
// written into the same memory. Whatever stands in the second channel before the call must not
// count as input, neither for the level nor for waking the track.
TEST (PluginProcessor, MonoInputUsesTheFirstChannelOnly)
{
    auto p = makeTrack (48000.0, 480, true);
    EXPECT_FALSE (p->stageIsStereo());
    auto& ring = p->stageMember().capture;

    juce::AudioBuffer<float> buffer (2, 480);
    for (int i = 0; i < 480; ++i)
        buffer.setSample (0, i, 0.5f), buffer.setSample (1, i, 0.9f); // the second channel is not input
    process (*p, buffer);
    // Had the second channel been mixed in, the mono value would be 0.7 and its square 0.49; the
    // first channel alone gives 0.25.
    EXPECT_NEAR (ring.meanSquare.load(), 0.25 * (1.0 - std::exp (-1.0)), 1e-6);
    EXPECT_EQ (p->engine.inputChannels, 1);

    // The engine still writes both outputs.
    float peakL = 0.0f, peakR = 0.0f;
    // Each round writes the input again because the previous output has overwritten it. The second
    // channel starts at 0, so a peak there can only come from the engine.
    for (int block = 0; block < 4; ++block)
    {
        for (int i = 0; i < 480; ++i)
            buffer.setSample (0, i, 0.5f), buffer.setSample (1, i, 0.0f);
        process (*p, buffer);
        peakL = std::max (peakL, buffer.getMagnitude (0, 0, 480));
        peakR = std::max (peakR, buffer.getMagnitude (1, 0, 480));
    }
    EXPECT_GT (peakL, 0.01f);
    EXPECT_GT (peakR, 0.01f);

    // Asleep, a block that is silent on the first channel stays asleep whatever the second holds.
    buffer.clear();
    // The bound of 2000 blocks, 20 seconds of audio, turns a track that does not fall asleep into
    // a failure instead of an endless loop.
    for (int block = 0; block < 2000 && ! p->asleep; ++block)
    {
        buffer.clear();
        process (*p, buffer);
    }
    ASSERT_TRUE (p->asleep);
    for (int i = 0; i < 480; ++i)
        buffer.setSample (0, i, 0.0f), buffer.setSample (1, i, 0.7f);
    process (*p, buffer);
    EXPECT_TRUE (p->asleep);
    // Staying asleep is not enough: the 0.7 left in the second channel has to be replaced by
    // silence, or stray memory would be heard on the right output.
    EXPECT_EQ (buffer.getMagnitude (0, 0, 480), 0.0f);
    EXPECT_EQ (buffer.getMagnitude (1, 0, 480), 0.0f);
}

// A stem ends at sample 100 of a block and its tail decays: the output is untouched up to the
// quiet limit after the last sample that was not quiet, exactly 0 from there on, and the engine
// sleeps. A twin that never sleeps renders the same samples up to that point.
TEST (PluginProcessor, SleepsAfterTheQuietLimitAndOutputsExactZero)
{
    constexpr int block = 512;
    auto p = makeTrack (48000.0, block);
    auto twin = makeTrack (48000.0, block);
    // A limit this large is out of reach in the run, so the twin keeps rendering. Half of the
    // maximum leaves room to add block lengths to a count without overflow.
    twin->quietLimitSamples = std::numeric_limits<std::int64_t>::max() / 2;

    std::vector<float> outL, outR, twinL, twinR;
    std::uint32_t seed = 1;
    // The stem ends at sample 10340, inside a block, so input and silence meet in the same call.
    // The whole run is 2812 blocks, just under 30 seconds, to give the tail time to decay.
    const int stemEnd = 20 * block + 100;
    const int totalBlocks = 48000 * 30 / block;
    int sleptInBlock = -1;

    juce::AudioBuffer<float> a (2, block), b (2, block);
    for (int k = 0; k < totalBlocks; ++k)
    {
        for (int i = 0; i < block; ++i)
        {
            const int g = k * block + i;
            const float l = g < stemEnd ? noise (seed) : 0.0f;
            const float r = g < stemEnd ? noise (seed) : 0.0f;
            // Both processors get the same numbers in buffers of their own, since each call
            // overwrites its input with the output.
            a.setSample (0, i, l), a.setSample (1, i, r);
            b.setSample (0, i, l), b.setSample (1, i, r);
        }
        process (*p, a);
        process (*twin, b);
        outL.insert (outL.end(), a.getReadPointer (0), a.getReadPointer (0) + block);
        outR.insert (outR.end(), a.getReadPointer (1), a.getReadPointer (1) + block);
        twinL.insert (twinL.end(), b.getReadPointer (0), b.getReadPointer (0) + block);
        twinR.insert (twinR.end(), b.getReadPointer (1), b.getReadPointer (1) + block);
        if (p->asleep && sleptInBlock < 0)
            sleptInBlock = k;
    }
    ASSERT_GE (sleptInBlock, 0) << "the engine never slept";

    // The last sample that was not quiet, by the twin that never sleeps.
    int last = stemEnd - 1;
    // Searches backwards from the end, so the first hit is the last loud sample. Searching
    // forwards for the first quiet one would stop at a brief dip inside the tail.
    for (int g = static_cast<int> (twinL.size()) - 1; g >= stemEnd; --g)
        if (! isQuiet (twinL[static_cast<size_t> (g)], twinR[static_cast<size_t> (g)]))
        {
            last = g;
            break;
        }
    ASSERT_GT (last, stemEnd) << "the tail should ring past the stem";
    // The 12000 samples after the last loud one still pass, and the cut is the index of the first
    // sample that must be 0. With a last loud sample at 20000 the cut would be 32001, and sample
    // 32000 lies in block 62.
    const int cut = last + 1 + 12000;
    ASSERT_LT (cut, static_cast<int> (outL.size()));
    EXPECT_EQ (sleptInBlock, (cut - 1) / block); // the block that holds the last quiet sample of the limit

    // The samples must match exactly, not nearly, so counting silence may not change the sound
    // before the cut.
    for (int g = 0; g < cut; ++g)
    {
        ASSERT_EQ (outL[static_cast<size_t> (g)], twinL[static_cast<size_t> (g)]) << g;
        ASSERT_EQ (outR[static_cast<size_t> (g)], twinR[static_cast<size_t> (g)]) << g;
    }
    for (size_t g = static_cast<size_t> (cut); g < outL.size(); ++g)
    {
        ASSERT_EQ (outL[g], 0.0f) << g;
        ASSERT_EQ (outR[g], 0.0f) << g;
    }
    // Some of what was cut away was quiet but not zero.
    bool anyTiny = false;
    // Shows that the zeros above come from the sleep. Had the twin's tail already been exactly 0
    // by then, the comparison would prove nothing.
    for (size_t g = static_cast<size_t> (cut); g < twinL.size() && ! anyTiny; ++g)
        anyTiny = twinL[g] != 0.0f || twinR[g] != 0.0f;
    EXPECT_TRUE (anyTiny);
    EXPECT_FALSE (p->engine.smoothersPrimed); // reset, and not run since
}

// Falling asleep depends on a count of quiet samples, but waking depends on a sample being
// anything other than 0, however small. The test brings the track to sleep at an exactly known
// block, wakes it in several ways and then moves the count by one sample.
TEST (PluginProcessor, WakesOnAnyInputThatIsNotZero)
{
    constexpr int block = 500;
    auto p = makeTrack (48000.0, block);
    // Muted and dry, the engine's output stays quiet, so the quiet stretch runs from the input alone.
    setParam (*p, "monitor", 4.0f);
    juce::AudioBuffer<float> buffer (2, block);

    // Starts from a known count, whether the track was awake or asleep: the 0.5 in the last sample
    // ends the block with a quiet count of 0. After 23 silent blocks the count is 11500, and the
    // 24th brings it to 12000. A failed assertion here leaves only the lambda, not the test.
    auto sleepNow = [&] {
        buffer.clear();
        buffer.setSample (0, block - 1, 0.5f); // the last input sample of a block
        process (*p, buffer);
        ASSERT_FALSE (p->asleep);
        // 12000 quiet samples are 24 blocks of 500: the limit falls exactly on a block's end.
        for (int k = 0; k < 23; ++k)
        {
            buffer.clear();
            process (*p, buffer);
            ASSERT_FALSE (p->asleep) << k;
        }
        buffer.clear();
        process (*p, buffer);
        ASSERT_TRUE (p->asleep);
        EXPECT_EQ (p->quietSamples, 0);
    };

    sleepNow();
    // Asleep, silence comes out silent and the engine is not run.
    for (int k = 0; k < 3; ++k)
    {
        // Zeros are written sample by sample instead of with clear(), because the framework's
        // buffer remembers that it was cleared and forgets it on a write. The silence has to be
        // recognised from the samples themselves.
        for (int i = 0; i < block; ++i)
            buffer.setSample (0, i, 0.0f), buffer.setSample (1, i, 0.0f);
        process (*p, buffer);
        EXPECT_TRUE (p->asleep);
        EXPECT_FALSE (p->engine.smoothersPrimed);
        EXPECT_EQ (buffer.getMagnitude (0, block), 0.0f);
    }

    struct Wake
    {
        const char* what;
        int channel;
        int index;
        float value;
        bool engineKeepsRunning; // a broken input resets the engine at the end of its block
    };
    // The first value is far too small to hear, so a wake rule based on loudness would miss it.
    // The second stands in the last sample of the right channel, which makes the search cover the
    // whole block and both channels.
    const Wake wakes[] {
        { "one sample at the start", 0, 0, 1.0e-30f, true },
        { "one sample on the right channel", 1, block - 1, -0.25f, true },
        { "a NaN", 0, 17, std::numeric_limits<float>::quiet_NaN(), false },
    };
    for (const auto& w : wakes)
    {
        SCOPED_TRACE (w.what);
        buffer.clear();
        buffer.setSample (w.channel, w.index, w.value);
        process (*p, buffer);
        EXPECT_FALSE (p->asleep);
        if (w.engineKeepsRunning)
        {
            EXPECT_TRUE (p->engine.smoothersPrimed);
        }
        EXPECT_TRUE (std::isfinite (p->stageMember().capture.meanSquare.load()));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
        // Put it back to sleep from the wake sample's block: 24 more blocks when it was the last
        // sample, fewer when it was earlier.
        for (int k = 0; k < 30 && ! p->asleep; ++k)
        {
            buffer.clear();
            process (*p, buffer);
        }
        ASSERT_TRUE (p->asleep);
    }

    // One sample short of the limit at a block's end keeps it awake until the next block.
    sleepNow();
    // A prepare alone wakes the track and clears the count, so the second run starts fresh.
    p->prepareToPlay (48000.0, block);
    EXPECT_FALSE (p->asleep);
    buffer.clear();
    buffer.setSample (0, block - 2, 0.5f);
    process (*p, buffer); // one quiet sample after the input
    for (int k = 0; k < 23; ++k)
    {
        buffer.clear();
        process (*p, buffer);
    }
    EXPECT_FALSE (p->asleep);
    // One sample after the input plus 23 blocks of 500 make 11501. The next block passes the limit
    // after its first 499 samples, so sleep can also begin inside a block and not only at its end.
    EXPECT_EQ (p->quietSamples, 1 + 23 * block);
    buffer.clear();
    process (*p, buffer);
    EXPECT_TRUE (p->asleep);
}

// Runs the audio callback through sound, tail, sleep and waking, and expects no allocation on any
// of these paths. The counts of sleeps and wakes at the end prove that the run really took them.
TEST (PluginProcessor, AudioThreadNeverAllocates)
{
    constexpr int block = 256;
    auto p = makeTrack (48000.0, block);
    setParam (*p, "tailMode", 1.0f); // a short tail, so the run sleeps and wakes many times
    ScriptedHead head;
    p->setPlayHead (&head);

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    std::uint32_t seed = 7;
    int sleeps = 0, wakes = 0;
    bool wasAsleep = false;

    // Opened after the processor, the buffers and the play head are ready, so their own
    // allocations are not counted.
    test::AllocationScope scope;
    for (int k = 0; k < 10000; ++k)
    {
        // 40 blocks of sound, then 460 of silence, over and over.
        const bool sounding = k % 500 < 40;
        // One round is 500 blocks: 10240 samples of sound, then 117760 of silence, almost 2.5
        // seconds. The quiet limit needs about 47 blocks of that and the rest is left for the
        // tail. The 10000 blocks make 20 rounds, twice the 10 sleeps and wakes asked for below.
        for (int i = 0; i < block; ++i)
        {
            buffer.setSample (0, i, sounding ? noise (seed) : 0.0f);
            buffer.setSample (1, i, sounding ? noise (seed) : 0.0f);
        }
        // The host plays for one round and stops for the next, so both ways of finding the
        // position are run, each with sound and with silence.
        head.mode = k % 1000 < 500 ? ScriptedHead::Mode::playing : ScriptedHead::Mode::stopped;
        head.time = static_cast<std::int64_t> (k) * block;
        p->processBlock (buffer, midi);
        // Counts only the changes of state, so a long sleep adds one and not one for every block.
        if (p->asleep && ! wasAsleep)
            ++sleeps;
        if (! p->asleep && wasAsleep)
            ++wakes;
        wasAsleep = p->asleep;
    }
    EXPECT_EQ (scope.count(), 0u);
    EXPECT_GE (sleeps, 10);
    EXPECT_GE (wakes, 10);
    p->setPlayHead (nullptr);
}

// Checks how the track details sent by a host merge with what the document already holds. A name
// set by the user and a confirmed role win over the host, while an unconfirmed role is guessed
// again from the name.
TEST (PluginProcessor, TrackProperties)
{
    using Doc = state::Document;
    // The word "bass" starts at index 34, so a guess from only the first 32 characters would not
    // see it.
    const juce::String forty ("Session take four final mix stem  bass 1"); // 40 characters
    ASSERT_EQ (forty.length(), 40);
    const juce::String unicode (juce::CharPointer_UTF8 ("\xc3\x89tude \xe2\x80\x94 lead vox \xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"));
    ASSERT_GT (unicode.length(), 31);
    // The name has more bytes than characters, so a cut measured in bytes would give another
    // result than the cut measured in characters.
    ASSERT_GT (unicode.getNumBytesAsUTF8(), unicode.length());

    struct Case
    {
        const char* what;
        // Puts the document into its starting state; left empty, the document stays as
        // constructed.
        std::function<void (Doc&)> before;
        juce::String name;
        juce::Colour colour;
        std::function<void (const Doc&)> check;
    };
    // For colours the alpha decides: 0x40112233 has some and is stored with full alpha as
    // 0xFF112233, while 0x00445566 has none and is ignored, although its red, green and blue are
    // set.
    const Case cases[] {
        { "a name longer than the stage record's field is kept whole; the role is guessed from all of it", {}, forty, {},
          [&] (const Doc& d) {
              EXPECT_EQ (d.name, forty);
              EXPECT_EQ (d.nameSource, Doc::nameFromHost);
              EXPECT_EQ (d.role, "bass");
          } },
        { "a multi-byte name is kept whole", {}, unicode, {}, [&] (const Doc& d) { EXPECT_EQ (d.name, unicode); } },
        { "a runaway name is cut to 255 characters, not bytes", {}, juce::String::repeatedString (unicode, 20), {},
          [&] (const Doc& d) { EXPECT_EQ (d.name, juce::String::repeatedString (unicode, 20).substring (0, 255)); } },
        { "a user's name stays", [] (Doc& d) { d.name = "Mine"; d.nameSource = Doc::nameFromUser; }, "Kick In", {},
          [] (const Doc& d) { EXPECT_EQ (d.name, "Mine"); EXPECT_EQ (d.nameSource, Doc::nameFromUser); EXPECT_EQ (d.role, "other"); } },
        { "a confirmed role stays", [] (Doc& d) { d.role = "keys"; d.roleConfirmed = true; }, "Kick In", {},
          [] (const Doc& d) { EXPECT_EQ (d.name, "Kick In"); EXPECT_EQ (d.role, "keys"); } },
        { "an unconfirmed role follows the name", [] (Doc& d) { d.role = "keys"; }, "Lead Vocal", {},
          [] (const Doc& d) { EXPECT_EQ (d.role, "vocal"); } },
        { "a name without a keyword gives other", [] (Doc& d) { d.role = "keys"; }, "Track 7", {},
          [] (const Doc& d) { EXPECT_EQ (d.role, "other"); } },
        // The framework marks an unknown name with an empty text and an unknown colour with
        // transparent black, so neither may overwrite what the track holds.
        { "an empty name is no name", [] (Doc& d) { d.name = "Old"; d.nameSource = Doc::nameFromHost; d.role = "bass"; }, "", {},
          [] (const Doc& d) { EXPECT_EQ (d.name, "Old"); EXPECT_EQ (d.role, "bass"); EXPECT_EQ (d.colour, Doc::kNoColour); } },
        { "a colour update keeps the name", [] (Doc& d) { d.name = "Old"; d.nameSource = Doc::nameFromHost; }, "", juce::Colour (0xFF336699u),
          [] (const Doc& d) { EXPECT_EQ (d.name, "Old"); EXPECT_EQ (d.colour.getARGB(), 0xFF336699u); } },
        { "a translucent colour becomes opaque", {}, "", juce::Colour (0x40112233u),
          [] (const Doc& d) { EXPECT_EQ (d.colour.getARGB(), 0xFF112233u); } },
        { "a fully transparent colour is no colour", [] (Doc& d) { d.colour = juce::Colour (0xFF010203u); }, "", juce::Colour (0x00445566u),
          [] (const Doc& d) { EXPECT_EQ (d.colour.getARGB(), 0xFF010203u); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto p = playerTrack();
        {
            // The lock covers only the set-up and is released before updateTrackProperties, which
            // a host would call without holding it.
            const std::lock_guard lock (p->documentLock);
            if (c.before)
                c.before (p->document);
        }
        juce::AudioProcessor::TrackProperties properties;
        properties.name = c.name;
        properties.colour = c.colour;
        p->updateTrackProperties (properties);
        const std::lock_guard lock (p->documentLock);
        c.check (p->document);
    }
}

// A refused chunk leaves the stage member as it was, with placement and globals still pending. An
// accepted one clears both flags, marks the member as restored and starts a hold of 3000 ms.
TEST (PluginProcessor, SavedStateReachesTheMember)
{
    auto p = playerTrack();
    auto& m = p->stageMember();
    setParam (*p, "x", 0.5f);

    const char garbage[] = "not a chunk at all";
    p->setStateInformation (garbage, sizeof (garbage));
    EXPECT_EQ (p->lastStateError, "unreadable state chunk");
    EXPECT_TRUE (m.autoPlacePending.load());
    EXPECT_TRUE (m.globalsPending.load());
    EXPECT_FALSE (m.restored.load());
    EXPECT_EQ (m.holdUntilMs.load(), 0u);

    juce::MemoryBlock chunk;
    // The chunk holds x at 0.5 and the monitor at its initial 0. Both are changed afterwards, so
    // finding the old values again proves that the load wrote them.
    p->getStateInformation (chunk);
    setParam (*p, "x", -0.5f);
    setParam (*p, "monitor", 2.0f);

    // The load happens at an unknown moment between the two clock readings, so the hold is checked
    // as a range. With readings of 1000 and 1002 its end must lie from 4000 to 4002.
    const auto before = static_cast<std::uint64_t> (platform::uptimeMs());
    p->setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
    const auto after = static_cast<std::uint64_t> (platform::uptimeMs());

    EXPECT_EQ (p->lastStateError, "");
    EXPECT_EQ (p->parameters.getRawParameterValue ("x")->load(), 0.5f);
    EXPECT_EQ (p->parameters.getRawParameterValue ("monitor")->load(), 0.0f);
    EXPECT_FALSE (m.autoPlacePending.load());
    EXPECT_FALSE (m.globalsPending.load());
    EXPECT_TRUE (m.restored.load());
    EXPECT_GE (m.holdUntilMs.load(), before + 3000);
    EXPECT_LE (m.holdUntilMs.load(), after + 3000);

    // Every load starts with an empty error; a foreign chunk leaves its own.
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Other"), foreign);
    p->setStateInformation (foreign.getData(), static_cast<int> (foreign.getSize()));
    EXPECT_EQ (p->lastStateError, "foreign state root <Other>");
    p->setStateInformation (chunk.getData(), static_cast<int> (chunk.getSize()));
    EXPECT_EQ (p->lastStateError, "");
}

// A refused saved state is told to the host's log in one line naming the track and the reason,
// however its name or the damaged state's text would break the line; a state that loads is silent.
TEST (PluginProcessor, ARefusedStateIsToldInOneLineOfTheHostsLog)
{
    struct Case
    {
        const char* what;
        juce::String name;
        std::string chunk;
        juce::String line;   // empty: nothing written
    };
    // A line break inside the name becomes a single space and one at its end disappears, so
    // "Lead", a break, "Vox" and another break read "Lead Vox". The last name has 120 characters,
    // of which the line shows 64 and an ellipsis.
    const Case cases[] {
        { "a named track", "Lead Vox", "garbage",
          "Lumerand Vistarium: The saved state of \"Lead Vox\" could not be loaded (unreadable state chunk), so the "
          "track kept the settings it had." },
        { "a track without a name", "", "garbage",
          "Lumerand Vistarium: The saved state of this track could not be loaded (unreadable state chunk), so the "
          "track kept the settings it had." },
        { "line breaks in the name", "Lead\nVox\r", "garbage",
          "Lumerand Vistarium: The saved state of \"Lead Vox\" could not be loaded (unreadable state chunk), so the "
          "track kept the settings it had." },
        // A right-to-left override, isolates and marks would turn the rest of the line around in a
        // terminal that lays text out by direction; the separators would end the line.
        { "direction controls and separators in the name",
          juce::String::fromUTF8 ("Lead\u202EVox\u2067\u2069\u2028\u2029\u200E\u200F\u061C"), "garbage",
          "Lumerand Vistarium: The saved state of \"Lead Vox\" could not be loaded (unreadable state chunk), so the "
          "track kept the settings it had." },
        { "a name longer than the line allows", juce::String::repeatedString ("ab", 60), "garbage",
          "Lumerand Vistarium: The saved state of \"" + juce::String::repeatedString ("ab", 32) + juce::String::charToString (0x2026)
              + "\" could not be loaded (unreadable state chunk), so the track kept the settings it had." },
    };
    for (const auto& c : cases)
    {
        auto p = playerTrack();
        juce::AudioProcessor::TrackProperties track;
        track.name = c.name;
        p->updateTrackProperties (track);
        // Capturing starts only now, after the track was built and named, so the text compared
        // below comes from the load alone.
        testing::internal::CaptureStderr();
        p->setStateInformation (c.chunk.data(), (int) c.chunk.size());
        const juce::String told (testing::internal::GetCapturedStderr());
        EXPECT_EQ (told, c.line + "\n") << c.what;
        // The window's notice is the log line without its leading product name. The cut is made at
        // the first colon and space, and an empty line would give an empty notice.
        EXPECT_EQ (p->stateRefusalNotice(), c.line.fromFirstOccurrenceOf (": ", false, false)) << c.what;
    }
    {
        // In the window's notice a right-to-left name stands isolated, keeping its own direction
        // inside the sentence; the log's line carries no direction controls.
        auto p = playerTrack();
        juce::AudioProcessor::TrackProperties track;
        track.name = juce::String::fromUTF8 ("שירה 2");
        p->updateTrackProperties (track);
        testing::internal::CaptureStderr();
        p->setStateInformation ("garbage", 7);
        const auto rest = juce::String ("\" could not be loaded (unreadable state chunk), so the track kept the settings it had.");
        EXPECT_EQ (juce::String (testing::internal::GetCapturedStderr()),
                   "Lumerand Vistarium: The saved state of \"" + track.name + rest + "\n");
        // U+2068 opens an isolate that takes its direction from its own first strong letter, and
        // U+2069 closes it. The quotation marks stay outside, so they follow the sentence and not
        // the name.
        EXPECT_EQ (p->stateRefusalNotice(), "The saved state of \"" + juce::String::charToString (0x2068) + track.name
                                                + juce::String::charToString (0x2069) + rest);
    }

    auto p = playerTrack();
    juce::MemoryBlock sound;
    p->getStateInformation (sound);
    testing::internal::CaptureStderr();
    p->setStateInformation (sound.getData(), (int) sound.getSize());
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE (p->stateRefusalNotice().isEmpty());
}

// A chunk can carry a name as long as its megabyte allows. The track keeps it as it keeps a host's
// name, 255 characters cut between whole characters, so the window's notice and the log line are
// built from that; and a name that came by its length some other way still gives one short line.
TEST (PluginProcessor, ARunawayNameFromASavedStateIsCutLikeAHostsName)
{
    // A code-point cut at 255 would leave the "e" of "e + combining acute" without its accent.
    const auto head = juce::String::repeatedString ("Choir ", 42) + "ab";
    // 42 times six characters plus two make 254, so the "e" is character 255 and its accent
    // character 256. A cut between whole characters has to drop both, which leaves exactly this
    // head.
    ASSERT_EQ (head.length(), 254);
    const auto runaway = head + juce::String::fromUTF8 ("e\u0301") + juce::String::repeatedString ("x", 450001 - 256);
    ASSERT_EQ (runaway.length(), 450001);

    juce::MemoryBlock chunk;
    {
        auto saved = playerTrack();
        const std::lock_guard lock (saved->documentLock);
        // Written straight into the document, past the cut that a host's name goes through, so the
        // overlong text really gets into the chunk.
        saved->document.name = runaway;
        saved->document.group = 0x1234;
        saved->document.groupName = runaway;
        saved->getStateInformation (chunk);
    }
    // The two names together hold about 900000 characters. The chunk must stay below the size
    // limit, or the load would be refused before it could show how a name is cut.
    ASSERT_LT (chunk.getSize(), (size_t) state::SavedState::kMaxChunkBytes);

    auto p = playerTrack();
    p->setStateInformation (chunk.getData(), (int) chunk.getSize());
    ASSERT_EQ (p->lastStateError, "");
    {
        const std::lock_guard lock (p->documentLock);
        EXPECT_EQ (p->document.name, head);
        EXPECT_EQ (p->document.groupName, head);
    }
    auto named = playerTrack();
    juce::AudioProcessor::TrackProperties properties;
    properties.name = runaway;
    named->updateTrackProperties (properties);
    EXPECT_EQ (named->document.name, head) << "a host's name is cut the same way";

    // Ten times six characters plus "Choi" make the 64 characters that the line allows before the
    // ellipsis.
    const auto sentence = "The saved state of \"" + juce::String::repeatedString ("Choir ", 10) + "Choi" + juce::String::charToString (0x2026)
                        + "\" could not be loaded (unreadable state chunk), so the track kept the settings it had.";
    testing::internal::CaptureStderr();
    p->setStateInformation ("garbage", 7);
    EXPECT_EQ (juce::String (testing::internal::GetCapturedStderr()), "Lumerand Vistarium: " + sentence + "\n");
    {
        const std::lock_guard lock (p->documentLock);
        // Puts back the full 450001 characters without either cut. They begin with the same 64
        // characters as the shortened name, so the notice must read the same.
        p->document.name = runaway;
    }
    EXPECT_EQ (p->stateRefusalNotice(), sentence);
}
