// The source rail's controls and editing: value texts, typed entry, knob gestures as undo steps,
// the keys and their monitor commands, the refresh from the model and the layout.

#include "stage/TrackFields.h"
#include "tests/editor/RailTestSupport.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumerand;
using lumerand::test::RailBench;
using Op = peers::CommandOp;

namespace
{
// Each index picks the same entry in ui::SourceRail::kSpecs, in the bench's control() and in
// valueText and parseEntry, so reordering the specs means changing these. Indices 1 and 4 are
// written bare below.
constexpr int kWidth = 0, kAir = 2, kReflections = 3, kOutput = 5;

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, int mods)
{
    // The time is fixed, and the press time and press position repeat the event's own. An event
    // therefore reports no distance from its drag start, and movement shows only as the difference
    // between the positions of successive events.
    const juce::Time t (1000000);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys (mods), 0.0f,
                             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, t, pos, t, 1, false);
}

/** Presses the knob, drags it up by each offset in turn, releases. */
void dragKnob (juce::Slider& knob, std::initializer_list<float> pixelsUp)
{
    const auto left = juce::ModifierKeys::leftButtonModifier;
    knob.mouseDown (mouseAt (knob, { 40.0f, 40.0f }, left));
    float last = 0.0f;
    // Offsets count from the press point and do not add up: { 10, 30, 50 } ends 50 pixels up, not
    // 90. They are subtracted because y grows downwards, and the last one is kept so that the
    // release lands where the drag ended.
    for (float up : pixelsUp)
        knob.mouseDrag (mouseAt (knob, { 40.0f, 40.0f - (last = up) }, left));
    knob.mouseUp (mouseAt (knob, { 40.0f, 40.0f - last }, 0));
}
/** Clicks a key the way a press and release do, and waits for its click handler. */
void click (juce::Button& key)
{
    bool done = false;
    // The handler is copied so that it can be called from the wrapper and put back afterwards. A
    // key without a handler would make the wrapper throw on calling the empty function.
    const auto handler = key.onClick;
    key.onClick = [&] {
        handler();
        done = true;
    };
    // triggerClick only posts a message, so the handler has not run when it returns; the pump
    // below waits for it.
    key.triggerClick();
    EXPECT_TRUE (lumerand::test::pumpMessages (std::chrono::seconds (10), [&] { return done; }));
    // The wrapper refers to locals of this function, so it must not stay on the key after the
    // return.
    key.onClick = handler;
}

/** The monitor mode last sent to each of the three tracks (-1: none). */
std::array<int, 3> monitorsSent (const RailBench& b)
{
    std::array<int, 3> modes { -1, -1, -1 };
    // A later command to the same track overwrites an earlier one. The mode travels in the
    // command's key field, and the uuids count from 1 while the array counts from 0.
    for (const auto& [target, c] : b.sentWith (Op::setMonitor))
        for (uint64_t n = 1; n <= 3; ++n)
            if (target == RailBench::uuidOf (n))
                modes[n - 1] = (int) c.key;
    return modes;
}
} // namespace

TEST (SourceRailText, ValueTextsByKind)
{
    RailBench b;
    struct Case { int index; float value; const char* text; };
    // The edges matter here. Reflections still read OFF at -29.95 but show a number at -29.9. The
    // sign comes from the value before rounding, so 0.04 gives "+0.0 dB" while an exact zero has
    // no sign. Halves of a percent round to the even number: 12.5 gives 12 and 13.5 gives 14.
    const Case cases[] = {
        { kReflections, -30.0f, "OFF" },   { kReflections, -29.95f, "OFF" },   { kReflections, -29.9f, "-29.9 dB" },
        { kReflections, 0.0f, "0.0 dB" },  { kReflections, 2.5f, "+2.5 dB" },  { 4, 0.04f, "+0.0 dB" },
        { 4, -0.04f, "-0.0 dB" },          { kOutput, -24.0f, "-24.0 dB" },    { kOutput, 12.0f, "+12.0 dB" },
        { kWidth, 12.5f, "12 %" },         { kWidth, 13.5f, "14 %" },          { kAir, 200.0f, "200 %" },
        { 1, 0.0f, "0 %" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (b.rail->valueText (c.index, c.value), juce::String (c.text)) << c.index << " " << c.value;
    // The knob's own text (for accessibility) is the same.
    EXPECT_EQ (b.control (kReflections).knob.getTextFromValue (-30.0), "OFF");
}

TEST (SourceRailEntry, TypedTextsSetTheParameterAsOneStep)
{
    struct Case { int index; const char* text; float expected; };
    // Off words set -30 on reflections and 0 on width. Units and outer spaces are ignored, 99 is
    // limited to the output's maximum of 12, and "2.5.1" is read as far as the number makes sense,
    // giving 2.5.
    const Case cases[] = {
        { kReflections, "off", -30.0f },     { kReflections, "  OFF ", -30.0f }, { kReflections, "-inf", -30.0f },
        { kReflections, "-\xe2\x88\x9e dB", -30.0f }, { kWidth, "Off", 0.0f },  { kOutput, "+3 dB", 3.0f },
        { kOutput, "3,5", 3.5f },            // a lone comma is the decimal point, not a digit group
        { kOutput, "-3,5 dB", -3.5f },       { kOutput, "99", 12.0f },           { kAir, "150 %", 150.0f },
        { kOutput, "2.5.1", 2.5f },
    };
    for (const auto& c : cases)
    {
        // A fresh bench for each case keeps the counts exact: one undo step and one setParam per
        // entry.
        RailBench b;
        const auto& spec = ui::SourceRail::kSpecs[(size_t) c.index];
        // The table holds UTF-8 bytes, and juce::String takes a plain char pointer as ASCII, so
        // the encoding is named here.
        ASSERT_TRUE (b.rail->parseEntry (c.index, juce::CharPointer_UTF8 (c.text))) << c.text;
        EXPECT_FLOAT_EQ (stage::StageModel::valueOf (b.source (1), spec.id), c.expected) << c.text;
        EXPECT_FLOAT_EQ ((float) b.control (c.index).knob.getValue(), c.expected) << c.text;
        ASSERT_EQ (b.model->undoStack.size(), 1u) << c.text;
        // A typed entry labels its step with the spec's caption, whereas a knob drag words it as
        // "Change output".
        EXPECT_EQ (b.model->undoStack.back().label, juce::String (spec.caption));
        const auto sets = b.sentWith (Op::setParam);
        ASSERT_EQ (sets.size(), 1u);
        EXPECT_EQ (sets[0].first, RailBench::uuidOf (1));
        EXPECT_EQ (sets[0].second.key, params::stageKey (spec.id));
    }
}

TEST (SourceRailEntry, RefusalsAndUnchangedValues)
{
    RailBench b;
    // None of these holds a digit, so no number can be read and the entry is refused.
    for (const char* text : { "loud", "", "-", "+.", "dB" })
        EXPECT_FALSE (b.rail->parseEntry (kOutput, text)) << text;
    EXPECT_TRUE (b.sent.empty());

    // The current value again: no step, but the knob takes it and the entry is accepted.
    b.control (kOutput).knob.setValue (5.0, juce::dontSendNotification);
    // The model still holds 0 while the knob was moved to 5 without notification, so the
    // comparison that decides on an undo step must be with the model, not the knob.
    EXPECT_TRUE (b.rail->parseEntry (kOutput, "0"));
    EXPECT_TRUE (b.model->undoStack.empty());
    EXPECT_DOUBLE_EQ (b.control (kOutput).knob.getValue(), 0.0);

    // A bound source that left the stage takes nothing.
    b.model->sources.erase (b.model->sources.begin());
    EXPECT_FALSE (b.rail->parseEntry (kOutput, "1"));
    // The list has not been cleared since the bench was made, so this also shows that entering the
    // current value again sent no command.
    EXPECT_TRUE (b.sent.empty());
}

TEST (SourceRailKnob, ADragIsOneUndoStepWithItsGesture)
{
    RailBench b;
    auto& knob = b.control (kOutput).knob;
    dragKnob (knob, { 10.0f, 30.0f, 50.0f });

    const float moved = stage::StageModel::valueOf (b.source (1), "output");
    // The exact value depends on the knob's drag sensitivity, so only a clear rise from 0 is
    // required; the later checks compare against whatever was reached.
    EXPECT_GT (moved, 1.0f) << "the local copy follows the knob";
    EXPECT_FLOAT_EQ ((float) knob.getValue(), moved);
    ASSERT_EQ (b.model->undoStack.size(), 1u);
    EXPECT_EQ (b.model->undoStack[0].label, "Change output");
    EXPECT_FALSE (b.model->knobEdit.open);

    const auto key = params::stageKey ("output");
    ASSERT_EQ (b.sentWith (Op::beginGesture).size(), 1u);
    ASSERT_EQ (b.sentWith (Op::endGesture).size(), 1u);
    // Begin must come before every value and end after the last one, so the receiving track sees
    // the whole drag as one gesture.
    EXPECT_EQ (b.sent.front().second.opcode, Op::beginGesture);
    EXPECT_EQ (b.sent.back().second.opcode, Op::endGesture);
    const auto sets = b.sentWith (Op::setParam);
    // The number of intermediate values is left open. What counts is that the last one carries the
    // final position, normalised, while the model keeps the value in its own units.
    ASSERT_GE (sets.size(), 1u);
    for (const auto& [target, c] : sets)
    {
        EXPECT_EQ (target, RailBench::uuidOf (1));
        EXPECT_EQ (c.key, key);
    }
    EXPECT_FLOAT_EQ (sets.back().second.value, params::toNormalised ("output", moved));

    // Undo sends the value from before the drag.
    b.sent.clear();
    b.model->undo();
    ASSERT_EQ (b.sentWith (Op::setParam).size(), 1u);
    EXPECT_FLOAT_EQ (b.sentWith (Op::setParam)[0].second.value, params::toNormalised ("output", 0.0f));
}

TEST (SourceRailKnob, ADragBackToTheStartRecordsNothingAndAnUnboundRailSendsNothing)
{
    RailBench b;
    // The knob goes 20 pixels up and returns to its start. The gesture was opened and so must
    // still be closed, but with equal start and end values there is nothing to undo.
    dragKnob (b.control (kAir).knob, { 20.0f, 0.0f });
    EXPECT_EQ (b.sentWith (Op::beginGesture).size(), 1u);
    EXPECT_EQ (b.sentWith (Op::endGesture).size(), 1u);
    EXPECT_TRUE (b.model->undoStack.empty());

    b.rail->bind ({});
    // Cleared after unbinding, so that only commands caused by the drag are counted.
    b.sent.clear();
    dragKnob (b.control (kAir).knob, { 40.0f });
    EXPECT_TRUE (b.sent.empty());
    EXPECT_TRUE (b.model->undoStack.empty());
}

TEST (SourceRailRefresh, FollowsTheModelAndDisablesWidthForMono)
{
    RailBench b;
    // This is a reference into the model's sources, so the edits below reach the rail at its next
    // refresh.
    auto& s = b.source (1);
    s.output = -6.0f;
    s.stereo = false;
    b.rail->refresh();
    EXPECT_DOUBLE_EQ (b.control (kOutput).knob.getValue(), -6.0);
    auto& width = b.control (kWidth);
    EXPECT_FALSE (width.knob.isEnabled());
    EXPECT_FALSE (width.box.isEnabled());
    EXPECT_EQ (width.box.textFor(), "MONO");
    EXPECT_TRUE (b.control (1).knob.isEnabled());

    s.stereo = true;
    b.rail->refresh();
    EXPECT_TRUE (width.knob.isEnabled());
    // The width value was kept while the track was mono; only its text was replaced.
    EXPECT_EQ (width.box.textFor(), "100 %");
    EXPECT_EQ (b.rail->nameText, "Lead Vox");
    EXPECT_EQ (b.rail->colour, 0xFFFF0000u);
}

TEST (SourceRailRefresh, ReadoutsComeFromTheCuesBeyondTheirTolerance)
{
    RailBench b;
    EXPECT_EQ (b.rail->readouts[0], -1.0f) << "no valid cues yet";

    dsp::DepthEngine::Cues cues;
    cues.distance = 4.25;
    cues.azimuthDeg = -12.5;
    cues.drrDb = 3.0;
    cues.firstReflectionMs = 7.5;
    // The bench keeps a pointer, so later changes to cues are seen by the next refresh without
    // setting it again.
    b.cues = &cues;
    b.rail->refresh();
    EXPECT_FLOAT_EQ (b.rail->readouts[0], 4.25f);
    EXPECT_FLOAT_EQ (b.rail->readouts[1], -12.5f);
    EXPECT_FLOAT_EQ (b.rail->readouts[2], 3.0f);
    EXPECT_FLOAT_EQ (b.rail->readouts[3], 7.5f);

    // Distance moves by 0.03 and keeps its old readout, while the third readout moves by 0.2 and
    // is updated. Each readout is judged on its own.
    cues.distance = 4.28;
    cues.drrDb = 3.2;
    b.rail->refresh();
    EXPECT_FLOAT_EQ (b.rail->readouts[0], 4.25f) << "a change within 0.05 is not shown";
    EXPECT_FLOAT_EQ (b.rail->readouts[2], 3.2f);
}

TEST (SourceRailKeys, LevelLockTogglesTheModelsValue)
{
    RailBench b;
    click (b.rail->levelLockKey);
    ASSERT_EQ (b.model->undoStack.size(), 1u);
    EXPECT_EQ (b.model->undoStack[0].label, "LEVEL LOCK");
    // The new value is the opposite of the model's: 0 becomes 1 here, and the second click brings
    // it back to 0.
    EXPECT_FLOAT_EQ (b.source (1).levelLock, 1.0f);
    EXPECT_TRUE (b.rail->levelLockKey.getToggleState());

    click (b.rail->levelLockKey);
    EXPECT_FLOAT_EQ (b.source (1).levelLock, 0.0f);
    EXPECT_FALSE (b.rail->levelLockKey.getToggleState());
}

TEST (SourceRailKeys, SoloMutesTheOthersAndLetsEveryTrackGo)
{
    RailBench b;
    b.source (2).monitor = true; // room only, set earlier
    click (b.rail->soloKey);
    // Mode 0 lets the bound track play and 4 mutes the others. Track 2 had its monitor flag set
    // beforehand and must be given 4 all the same.
    EXPECT_EQ (monitorsSent (b), (std::array<int, 3> { 0, 4, 4 }));
    b.rail->refresh();
    EXPECT_TRUE (b.rail->soloKey.getToggleState());
    EXPECT_FALSE (b.rail->roomOnlyKey.getToggleState());

    b.sent.clear();
    click (b.rail->soloKey);
    // Releasing solo sends 0 to all three, including the bound track.
    EXPECT_EQ (monitorsSent (b), (std::array<int, 3> { 0, 0, 0 }));
    b.rail->refresh();
    EXPECT_FALSE (b.rail->soloKey.getToggleState());

    click (b.rail->roomOnlyKey);
    // Room only sends mode 2 to the bound track and 0 to the others, so a mute left from a solo
    // cannot survive the change of key.
    EXPECT_EQ (monitorsSent (b), (std::array<int, 3> { 2, 0, 0 }));
    b.rail->refresh();
    EXPECT_TRUE (b.rail->roomOnlyKey.getToggleState());
}

TEST (SourceRailKeys, BindingAnotherTrackTakesBackTheMonitorModesFirst)
{
    {
        RailBench b;
        click (b.rail->soloKey);
        b.sent.clear();
        b.rail->bind (RailBench::uuidOf (2));
        EXPECT_EQ (monitorsSent (b), (std::array<int, 3> { 0, 0, 0 })) << "no track stays muted unseen";
        b.rail->refresh();
        EXPECT_FALSE (b.rail->soloKey.getToggleState());
        EXPECT_FALSE (b.rail->roomOnlyKey.getToggleState());
    }
    {
        RailBench b;
        click (b.rail->roomOnlyKey);
        b.sent.clear();
        b.rail->bind (RailBench::uuidOf (3));
        // Room only concerned track 1 alone, so only that track is released; -1 shows that the
        // other two received no command.
        EXPECT_EQ (monitorsSent (b), (std::array<int, 3> { 0, -1, -1 }));
    }
    {
        RailBench b; // nothing lit: binding sends nothing
        b.rail->bind (RailBench::uuidOf (3));
        EXPECT_TRUE (b.sent.empty());
    }
}

TEST (SourceRailKeys, KeysReadTheTracksMonitorStateBack)
{
    struct Case { bool bound, second, third; bool solo, roomOnly; };
    // Room only is lit whenever the bound track's own flag is set. Solo needs that flag clear and
    // the flags of all the other tracks set, so one muted track out of two is not a solo, and with
    // all three set room only wins.
    const Case cases[] = {
        { false, false, false, false, false }, { true, false, false, false, true },
        { false, true, true, true, false },    { false, true, false, false, false },
        { true, true, true, false, true },
    };
    for (const auto& c : cases)
    {
        RailBench b;
        b.source (1).monitor = c.bound;
        b.source (2).monitor = c.second;
        b.source (3).monitor = c.third;
        b.rail->refresh();
        EXPECT_EQ (b.rail->soloKey.getToggleState(), c.solo) << c.bound << c.second << c.third;
        EXPECT_EQ (b.rail->roomOnlyKey.getToggleState(), c.roomOnly) << c.bound << c.second << c.third;
    }
}

TEST (SourceRailLayout, ChildrenAndTheDeckHitArea)
{
    RailBench b;
    b.rail->setSize (784, 1392); // twice the design size
    EXPECT_EQ (b.control (0).knob.getBounds(), juce::Rectangle<int> (100, 456, 184, 184));
    EXPECT_EQ (b.control (5).box.getBounds(), juce::Rectangle<int> (512, 1018, 160, 44));
    EXPECT_EQ (b.rail->soloKey.getBounds(), juce::Rectangle<int> (346, 1170, 92, 112));
    EXPECT_EQ (b.rail->closeKey.getBounds(), juce::Rectangle<int> (632, 102, 56, 56));
    EXPECT_FLOAT_EQ (b.control (0).box.scale, 2.0f);

    struct Hit { int x, y; bool inside; };
    // At this size the hit area runs from 56 up to but not including 728 across, and from 56 up to
    // but not including 1336 down. That is the design rectangle at 28, 28 of 336 by 640, doubled.
    for (const auto& h : { Hit { 56, 56, true }, Hit { 55, 200, false }, Hit { 727, 200, true }, Hit { 728, 200, false },
                           Hit { 300, 1335, true }, Hit { 300, 1336, false }, Hit { 300, 55, false } })
        EXPECT_EQ (b.rail->hitTest (h.x, h.y), h.inside) << h.x << "," << h.y;

    // Titles and tooltips for assistive tools and the tooltip window.
    EXPECT_EQ (b.control (3).knob.getTitle(), "reflections");
    EXPECT_EQ (b.control (5).box.getTitle(), "output value");
    EXPECT_TRUE (b.control (5).box.getTooltip().endsWith (" Click the value to type one."));
    EXPECT_TRUE (b.rail->soloKey.getTooltip().startsWith ("SOLO"));
    EXPECT_EQ (b.rail->getTooltip(), "");
}

TEST (SourceRailSpecs, EveryKnobIsATracksOwnPublishedValue)
{
    // A knob reads its source's copy and sends its parameter to that track alone.
    for (const auto& spec : ui::SourceRail::kSpecs)
    {
        SCOPED_TRACE (spec.id);
        const auto* field = stage::trackFieldOf (spec.id);
        // An ASSERT leaves the test at once, which keeps the dereference below from using a null
        // field; the trace names the spec that failed.
        ASSERT_NE (field, nullptr);
        EXPECT_NE (field->source, nullptr);
        const auto* parameter = params::find (spec.id);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->scope, params::Scope::track);
        EXPECT_EQ (parameter->kind, params::Kind::continuous);
    }
}
