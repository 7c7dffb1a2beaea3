#include "ui/look/FeelSlider.h"

#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using tessel8::ui::FeelSlider;
using tessel8::ui::WheelStepper;

namespace
{
/** A knob whose hold timer reads a clock the test sets. */
struct ClockedSlider : FeelSlider
{
    juce::uint32 now = 100000;
    juce::uint32 millisecondCounter() const override { return now; }
};

/** Records drag brackets and value changes in order. */
struct Recorder : juce::Slider::Listener
{
    explicit Recorder (juce::Slider& s) : slider (s) { slider.addListener (this); }
    ~Recorder() override { slider.removeListener (this); }

    void sliderDragStarted (juce::Slider*) override { log.push_back ("start"); }
    void sliderDragEnded (juce::Slider*) override { log.push_back ("end"); }
    void sliderValueChanged (juce::Slider* s) override { log.push_back (juce::String (s->getValue(), 2).toStdString()); }

    int count (const std::string& what) const { return (int) std::count (log.begin(), log.end(), what); }

    juce::Slider& slider;
    std::vector<std::string> log;
};

constexpr auto left = juce::ModifierKeys::leftButtonModifier;
constexpr auto shift = juce::ModifierKeys::shiftModifier;
constexpr auto command = juce::ModifierKeys::commandModifier;
constexpr auto alt = juce::ModifierKeys::altModifier;

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> pos, int mods, juce::Time t = juce::Time (1000000),
                          int clicks = 1)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos, juce::ModifierKeys (mods), 0.0f,
                             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, t, pos, t, clicks, false);
}

juce::MouseWheelDetails wheelOf (float dy, bool smooth = false, float dx = 0.0f, bool reversed = false)
{
    juce::MouseWheelDetails w {};
    w.deltaX = dx;
    w.deltaY = dy;
    w.isReversed = reversed;
    w.isSmooth = smooth;
    w.isInertial = false;
    return w;
}

/** A decibel knob as the source rail sets it up: 0.1 dB per pixel of vertical drag. */
void makeDecibelKnob (FeelSlider& s)
{
    s.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    s.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    s.setRange (-24.0, 12.0, 0.0);
    s.setMouseDragSensitivity (360);
    s.setVelocityModeParameters (1.0, 1, 0.0, false); // modifiers never switch to velocity drags
    s.setBounds (0, 0, 80, 80);
    s.setValue (0.0, juce::dontSendNotification);
    s.setDoubleClickReturnValue (true, 0.0); // the framework's own default would reset on Alt-click
    s.gridMode = 1;
    s.gridOrigin = 0.0;
    s.coarseStep = 0.5;
    s.fineStep = 0.1;
    s.snapGrid = 1.0;
    s.snapTolerance = 0.15;
    s.detentValue = 0.0;
    s.detentRadius = 0.35;
}

/** Presses at y 100, drags by the given raw pixel offsets (each with its modifiers), releases. */
void drag (FeelSlider& s, const std::vector<std::pair<float, int>>& moves, int pressMods = left)
{
    s.mouseDown (mouseAt (s, { 40.0f, 100.0f }, pressMods));
    for (auto [dy, mods] : moves)
        s.mouseDrag (mouseAt (s, { 40.0f, 100.0f - dy }, mods));
    s.mouseUp (mouseAt (s, { 40.0f, 100.0f - moves.back().first }, 0));
}
} // namespace

TEST (FeelSliderSnap, GridAndDetentWhileDragging)
{
    struct Case { float pixelsUp; int mods; double expected; };
    const Case cases[] = {
        { 3.0f, left, 0.0 },           // 0.3 dB: caught by the detent
        { 29.0f, left, 3.0 },          // 2.9 dB: within the tolerance of 3
        { 25.0f, left, 2.5 },          // 2.5 dB: too far from any grid point
        { -8.0f, left, -0.8 },         // -0.8 dB: outside the detent and the tolerance
        { 29.0f, left | shift, 2.9 },  // the fine modifier never snaps, and slows the drag ...
    };

    for (const auto& c : cases)
    {
        FeelSlider s;
        makeDecibelKnob (s);
        const float raw = (c.mods & shift) ? c.pixelsUp * 10.0f : c.pixelsUp; // ... to a tenth
        drag (s, { { raw, c.mods } });
        EXPECT_NEAR (s.getValue(), c.expected, 1e-9) << "dragged " << c.pixelsUp;
    }

    FeelSlider s;
    makeDecibelKnob (s);
    EXPECT_EQ (s.snapValue (0.3, juce::Slider::notDragging), 0.3);
    s.snapGrid = 0.0; // the detent belongs to the grid
    EXPECT_EQ (s.snapValue (0.3, juce::Slider::absoluteDrag), 0.3);
}

TEST (FeelSliderDrag, ReleasingTheFineKeyMidDragDoesNotJump)
{
    FeelSlider s;
    makeDecibelKnob (s);
    Recorder r (s);

    // 30 px with Shift (0.3 dB), then 10 px more without: 1.3 dB, not the 4 dB of the raw 40 px.
    drag (s, { { 30.0f, left | shift }, { 40.0f, left } });
    EXPECT_NEAR (s.getValue(), 1.3, 1e-9);
    EXPECT_EQ (r.count ("start"), 1);
    EXPECT_EQ (r.count ("end"), 1);
    EXPECT_EQ (r.log.front(), "start");
    EXPECT_EQ (r.log.back(), "end");
}

TEST (FeelSliderPress, ResetClickIsOneBracketedChange)
{
    struct Case { int mods; bool resets; double dragged; };
    const Case cases[] = {
        { left | command, true, 0.0 },          // Command (Ctrl on Linux) alone resets
        { left | command | shift, false, 5.1 }, // Shift spoils it: an ordinary (fine) press
        { left | alt, false, 6.0 },             // the framework's own Alt-click reset stays off
        { left, false, 6.0 },
    };

    for (const auto& c : cases)
    {
        FeelSlider s;
        makeDecibelKnob (s);
        drag (s, { { 0.0f, left } }); // an earlier ordinary press the framework remembers
        s.setValue (5.0, juce::dontSendNotification);
        Recorder r (s);

        s.mouseDown (mouseAt (s, { 40.0f, 100.0f }, c.mods));
        s.mouseDrag (mouseAt (s, { 40.0f, 90.0f }, c.mods)); // 10 px up: +1 dB unless the press reset
        s.mouseUp (mouseAt (s, { 40.0f, 90.0f }, 0));

        if (c.resets)
        {
            EXPECT_EQ (s.getValue(), 0.0);
            EXPECT_EQ (r.log, (std::vector<std::string> { "start", "0.00", "end" })) << c.mods;
        }
        else
        {
            EXPECT_NEAR (s.getValue(), c.dragged, 1e-9) << c.mods;
            EXPECT_EQ (r.count ("start"), 1);
            EXPECT_EQ (r.count ("end"), 1);
        }
    }
}

TEST (FeelSliderPress, DoubleClickReturnsToDefaultInsideOneBracket)
{
    FeelSlider s;
    makeDecibelKnob (s);
    s.setValue (-6.0, juce::dontSendNotification);
    Recorder r (s);

    s.mouseDoubleClick (mouseAt (s, { 40.0f, 100.0f }, left, juce::Time (1000000), 2));
    EXPECT_EQ (s.getValue(), 0.0);
    EXPECT_EQ (r.log, (std::vector<std::string> { "start", "0.00", "end" }));

    // Without double-click-to-value neither the double-click nor the reset click do anything.
    s.setDoubleClickReturnValue (false, 0.0);
    s.setValue (-6.0, juce::dontSendNotification);
    s.mouseDoubleClick (mouseAt (s, { 40.0f, 100.0f }, left, juce::Time (1000000), 2));
    EXPECT_EQ (s.getValue(), -6.0);
}

TEST (FeelSliderSteps, LinearGeometricAndProportionalGrids)
{
    struct Case { int mode; double origin, step, lo, hi, skewMid, from; int steps; double expected; };
    const Case cases[] = {
        { 1, 0.0, 0.5, -24, 12, 0, 1.2, 1, 1.5 },     // from between grid points to the next one
        { 1, 0.0, 0.5, -24, 12, 0, 1.2, 2, 2.0 },
        { 1, 0.0, 0.5, -24, 12, 0, 1.5004, 1, 2.0 },  // within 0.001 of a point counts as on it
        { 1, 0.0, 0.5, -24, 12, 0, 1.2, -1, 1.0 },
        { 1, 0.25, 0.5, -24, 12, 0, 1.0, 1, 1.25 },   // the grid starts at its origin
        { 1, 0.0, 0.5, -24, 12, 0, 11.9, 3, 12.0 },   // clamped to the range
        { 1, 0.0, 0.0, -24, 12, 0, 1.2, 1, 1.2 },     // no step: only clamps
        { 2, 0.0, 2.0, 1, 1000, 0, 3.0, 1, 4.0 },     // geometric, base 1: powers of two
        { 2, 0.0, 2.0, 1, 1000, 0, 4.0, 1, 8.0 },
        { 2, 10.0, 2.0, 1, 1000, 0, 30.0, -1, 20.0 }, // base 10
        { 2, 0.0, 1.0, 1, 1000, 0, 3.0, 1, 3.0 },     // a ratio of 1 only clamps
        { 0, 0.0, 0.25, 0, 100, 0, 0.0, 1, 25.0 },    // proportional, linear range
        { 0, 0.0, 0.25, 0, 100, 0, 30.0, -1, 25.0 },
        { 0, 0.0, 0.25, 0, 100, 10, 0.0, 2, 10.0 },   // proportional honours the skew: half is 10
        { 7, 0.0, 0.5, 0, 10, 0, 3.3, 1, 3.3 },       // unknown grid: only clamps
    };

    for (const auto& c : cases)
    {
        FeelSlider s;
        s.setRange (c.lo, c.hi, 0.0);
        if (c.skewMid > 0)
            s.setSkewFactorFromMidPoint (c.skewMid);
        s.setValue (c.from, juce::dontSendNotification);
        s.gridMode = c.mode;
        s.gridOrigin = c.origin;
        s.coarseStep = c.step;
        s.applyGridSteps (c.steps, false);
        EXPECT_NEAR (s.getValue(), c.expected, 1e-9) << "mode " << c.mode << " from " << c.from << " steps " << c.steps;
    }
}

TEST (FeelSliderKeys, ArrowsStepAndModifiedKeysGoToTheFramework)
{
    struct Case { int key; int mods; bool consumed; double expected; };
    const Case cases[] = {
        { juce::KeyPress::upKey, 0, true, 0.5 },
        { juce::KeyPress::rightKey, 0, true, 0.5 },
        { juce::KeyPress::downKey, 0, true, -0.5 },
        { juce::KeyPress::leftKey, 0, true, -0.5 },
        { juce::KeyPress::upKey, shift, true, 0.1 }, // fine step
        { juce::KeyPress::upKey, juce::ModifierKeys::ctrlModifier, false, 0.0 },
        { juce::KeyPress::upKey, alt, false, 0.0 },
        { 'a', 0, false, 0.0 },
    };

    for (const auto& c : cases)
    {
        FeelSlider s;
        makeDecibelKnob (s);
        EXPECT_EQ (s.keyPressed (juce::KeyPress (c.key, juce::ModifierKeys (c.mods), 0)), c.consumed) << c.key;
        EXPECT_NEAR (s.getValue(), c.expected, 1e-9) << c.key << " " << c.mods;
    }

    FeelSlider s;
    makeDecibelKnob (s);
    s.setEnabled (false);
    EXPECT_FALSE (s.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (s.getValue(), 0.0);
}

TEST (WheelStepperTable, NotchedWheels)
{
    struct Case { float dy, dx; bool reversed; int expected; };
    const Case cases[] = {
        { 0.42f, 0, false, 1 }, { 1.0f, 0, false, 2 }, { 0.1f, 0, false, 1 }, { -0.42f, 0, false, -1 },
        { 1.3f, 0, false, 3 },
        { 0.1f, 0.5f, false, -1 }, // mostly horizontal: rightwards is up, so this is down
        { 0.42f, 0, true, -1 }, { 0.0f, 0.0f, false, 0 },
    };

    for (const auto& c : cases)
    {
        WheelStepper w;
        EXPECT_EQ (w.step (wheelOf (c.dy, false, c.dx, c.reversed), juce::Time (5000)), c.expected) << c.dy << "," << c.dx;
    }

    WheelStepper w;
    int total = 0;
    for (int i = 0; i < 3; ++i)
        total += w.step (wheelOf (0.42f), juce::Time (5000 + 10 * i));
    EXPECT_EQ (total, 3);
}

TEST (WheelStepperTable, TrackpadRemainder)
{
    WheelStepper w;
    std::vector<int> steps;
    for (int i = 0; i < 6; ++i)
        steps.push_back (w.step (wheelOf (0.02f, true), juce::Time (5000 + 10 * i)));
    EXPECT_EQ (steps, (std::vector<int> { 0, 0, 1, 0, 0, 1 }));

    // Reversing discards what was gathered upwards.
    w.step (wheelOf (0.04f, true), juce::Time (5100));
    EXPECT_EQ (w.step (wheelOf (-0.03f, true), juce::Time (5110)), 0);
    EXPECT_EQ (w.step (wheelOf (-0.03f, true), juce::Time (5120)), -1);

    // A pause of more than 500 ms discards it; one of exactly 500 does not.
    w = {};
    w.step (wheelOf (0.04f, true), juce::Time (6000));
    EXPECT_EQ (w.step (wheelOf (0.02f, true), juce::Time (6500)), 1);
    w.step (wheelOf (0.04f, true), juce::Time (7000));
    EXPECT_EQ (w.step (wheelOf (0.02f, true), juce::Time (7501)), 0);

    // A big smooth delta gives several steps at once and keeps the rest.
    w = {};
    EXPECT_EQ (w.step (wheelOf (0.2f, true), juce::Time (9000)), 3);
    EXPECT_NEAR (w.remainder, 0.02f, 1e-6f);
}

TEST (FeelSliderWheel, StepsByGridAndDropsDuplicates)
{
    FeelSlider s;
    makeDecibelKnob (s);

    auto wheelAt = [&] (juce::int64 ms, float dy, int mods = 0, bool smooth = false) {
        s.mouseWheelMove (mouseAt (s, { 40.0f, 40.0f }, mods, juce::Time (ms)), wheelOf (dy, smooth));
    };

    wheelAt (1000, 0.42f);
    EXPECT_NEAR (s.getValue(), 0.5, 1e-9);
    wheelAt (1000, 0.42f); // the same event delivered again
    EXPECT_NEAR (s.getValue(), 0.5, 1e-9);
    wheelAt (1010, 1.0f); // two notches
    EXPECT_NEAR (s.getValue(), 1.5, 1e-9);
    wheelAt (1020, 0.42f, shift); // fine
    EXPECT_NEAR (s.getValue(), 1.6, 1e-9);
    wheelAt (1030, 0.42f, left); // a button is down: ignored
    EXPECT_NEAR (s.getValue(), 1.6, 1e-9);

    s.setScrollWheelEnabled (false); // the framework's wheel handling: no grid steps
    s.setValue (0.0, juce::dontSendNotification);
    wheelAt (1040, 0.42f);
    EXPECT_EQ (s.getValue(), 0.0);
}

TEST (FeelSliderHold, ABurstIsOneGestureEndingAfterTheHoldTime)
{
    ClockedSlider s;
    makeDecibelKnob (s);
    Recorder r (s);

    const juce::uint32 t0 = s.now;
    const juce::uint32 stepTimes[] = { t0, t0 + 90, t0 + 170 };
    juce::int64 eventMs = 2000;

    for (auto t : stepTimes)
    {
        s.now = t;
        s.mouseWheelMove (mouseAt (s, { 40.0f, 40.0f }, 0, juce::Time (eventMs += 10)), wheelOf (0.42f));
    }

    EXPECT_EQ (r.count ("start"), 1);
    EXPECT_EQ (r.count ("end"), 0);
    EXPECT_TRUE (s.isHoldingGesture());
    EXPECT_TRUE (s.isTimerRunning());
    EXPECT_EQ (s.getTimerInterval(), FeelSlider::holdTimerMs);

    // The timer ticks every 60 ms from the first step; the gesture closes at the first tick at
    // least 400 ms after the last step.
    juce::uint32 closedAt = 0;
    for (juce::uint32 tick = t0 + 180; tick < t0 + 2000 && closedAt == 0; tick += 60)
    {
        s.now = tick;
        s.timerCallback();
        if (! s.isHoldingGesture())
            closedAt = tick;
    }

    const auto lastStep = stepTimes[2];
    EXPECT_GE (closedAt - lastStep, 400u);
    EXPECT_LT (closedAt - lastStep, 460u);
    EXPECT_FALSE (s.isTimerRunning());
    EXPECT_EQ (r.log, (std::vector<std::string> { "start", "0.50", "1.00", "1.50", "end" }));

    // A small trackpad movement that gives no step keeps the gesture open.
    s.now += 1000;
    s.mouseWheelMove (mouseAt (s, { 40.0f, 40.0f }, 0, juce::Time (eventMs += 10)), wheelOf (0.42f));
    s.now += 350;
    s.mouseWheelMove (mouseAt (s, { 40.0f, 40.0f }, 0, juce::Time (eventMs += 10)), wheelOf (0.01f, true));
    s.now += 100;
    s.timerCallback();
    EXPECT_TRUE (s.isHoldingGesture());
    s.now += 300;
    s.timerCallback();
    EXPECT_FALSE (s.isHoldingGesture());
}

TEST (FeelSliderHold, RealTimerClosesTheGestureAfterTheLastStep)
{
    FeelSlider s;
    makeDecibelKnob (s);
    juce::uint32 endedAt = 0;
    int starts = 0;
    s.onDragStart = [&] { ++starts; };
    s.onDragEnd = [&] { endedAt = juce::Time::getMillisecondCounter(); };

    s.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    lumerand::test::pumpMessages (std::chrono::milliseconds (100));
    s.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    const auto lastStep = juce::Time::getMillisecondCounter();

    lumerand::test::pumpMessages (std::chrono::seconds (5), [&] { return endedAt != 0; });

    EXPECT_EQ (starts, 1);
    ASSERT_NE (endedAt, 0u);
    // A late timer may close later under load, never earlier.
    EXPECT_GE (endedAt - lastStep, 400u);
}

TEST (FeelSliderHold, OtherGesturesCloseTheHeldOneFirst)
{
    {
        FeelSlider s;
        makeDecibelKnob (s);
        Recorder r (s);
        s.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
        drag (s, { { 10.0f, left } });
        EXPECT_EQ (r.log, (std::vector<std::string> { "start", "0.50", "end", "start", "1.50", "end" }));
    }
    {
        FeelSlider s;
        makeDecibelKnob (s);
        drag (s, { { 100.0f, left | shift } }); // a fine drag elsewhere, ending 90 px off its pointer
        s.setValue (0.0, juce::dontSendNotification);
        Recorder r (s);
        s.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
        s.mouseDown (mouseAt (s, { 40.0f, 40.0f }, juce::ModifierKeys::rightButtonModifier));
        // Without a popup menu the framework treats the right press as a drag of its own, which
        // starts where this press is (the previous press was elsewhere).
        EXPECT_EQ (r.log, (std::vector<std::string> { "start", "0.50", "end", "start" }));
        s.mouseDrag (mouseAt (s, { 40.0f, 30.0f }, juce::ModifierKeys::rightButtonModifier));
        s.mouseUp (mouseAt (s, { 40.0f, 30.0f }, 0));
        EXPECT_EQ (r.log.back(), "end");
        EXPECT_NEAR (s.getValue(), 1.5, 1e-9);
    }
    {
        // A drag the framework starts on its own (not through a press of the knob).
        FeelSlider s;
        makeDecibelKnob (s);
        Recorder r (s);
        int hooks = 0;
        s.beforeGesture = [&] { ++hooks; };
        s.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
        EXPECT_EQ (hooks, 1);
        {
            juce::Slider::ScopedDragNotification foreign (s);
        }
        EXPECT_EQ (hooks, 2);
        EXPECT_EQ (r.log, (std::vector<std::string> { "start", "0.50", "end", "start", "end" }));
    }

    // Destroying the knob closes the gesture.
    int ends = 0;
    {
        FeelSlider s;
        makeDecibelKnob (s);
        s.onDragEnd = [&] { ++ends; };
        s.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    }
    EXPECT_EQ (ends, 1);
}

TEST (FeelSliderLifetime, CallbacksMayDeleteTheSlider)
{
    enum class Where { beforePress, beforeStep, heldOpens, valueOfStep, valueOfReset, holdEnds, beforeDoubleClick };
    const Where cases[] = { Where::beforePress, Where::beforeStep, Where::heldOpens, Where::valueOfStep,
                            Where::valueOfReset, Where::holdEnds, Where::beforeDoubleClick };

    for (auto where : cases)
    {
        auto owned = std::make_unique<ClockedSlider>();
        auto* s = owned.get();
        makeDecibelKnob (*s);
        auto kill = [&owned] { owned.reset(); };

        switch (where)
        {
            case Where::beforePress:
                s->beforeGesture = kill;
                s->mouseDown (mouseAt (*s, { 40.0f, 40.0f }, left));
                break;
            case Where::beforeStep:
                s->beforeGesture = kill;
                s->keyPressed (juce::KeyPress (juce::KeyPress::upKey));
                break;
            case Where::heldOpens:
                s->onDragStart = kill;
                s->keyPressed (juce::KeyPress (juce::KeyPress::upKey));
                break;
            case Where::valueOfStep:
                s->onValueChange = kill;
                s->mouseWheelMove (mouseAt (*s, { 40.0f, 40.0f }, 0, juce::Time (5000)), wheelOf (0.42f));
                break;
            case Where::valueOfReset:
                s->setValue (3.0, juce::dontSendNotification);
                s->onValueChange = kill;
                s->mouseDown (mouseAt (*s, { 40.0f, 40.0f }, left | command));
                break;
            case Where::holdEnds:
                s->onDragEnd = kill;
                s->keyPressed (juce::KeyPress (juce::KeyPress::upKey));
                s->now += 500;
                s->timerCallback();
                break;
            case Where::beforeDoubleClick:
                s->beforeGesture = kill;
                s->mouseDoubleClick (mouseAt (*s, { 40.0f, 40.0f }, left, juce::Time (5000), 2));
                break;
        }

        EXPECT_EQ (owned, nullptr) << (int) where;
    }
}
