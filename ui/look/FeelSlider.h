#pragma once

#include "ui/look/WheelStepper.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tessel8::ui
{
/** A slider that changes how a knob responds to the hand: a fine-drag modifier that slows the
    drag, snapping to a grid and a detent while dragging, a modifier-click that resets the value,
    wheel and arrow-key stepping in whole grid steps, and one change gesture (drag start/end pair)
    that stays open across a burst of steps and closes 400 ms after the last one.

    Every value change the slider makes happens between a drag start and a drag end, so owners
    open and close their host gesture in `onDragStart`/`onDragEnd` or a listener. Any callback may
    delete the slider: handlers then stop without touching it. Message thread only.

    The settings are plain fields written by the owner; nothing validates them, and a value of 0
    or below switches the feature off. */
class FeelSlider : public juce::Slider, public juce::Timer
{
public:
    FeelSlider();
    /** Closes an open stepping gesture (sending its drag end). */
    ~FeelSlider() override;

    /** Run before any gesture the slider starts on its own (press, double-click, steps, foreign
        drag starts). */
    std::function<void()> beforeGesture;
    /** Grid of the steps: 0 proportional, 1 linear, 2 geometric. */
    int gridMode = 0;
    /** One step without the fine modifier (grid units, or the ratio of the geometric grid). */
    double coarseStep = 0.05;
    /** One step with the fine modifier. */
    double fineStep = 0.01;
    /** Origin of the linear grid; base of the geometric grid (0 or below means 1). */
    double gridOrigin = 0.0;
    /** Drag movement factor while the fine modifier is held. */
    double fineDragFactor = 0.1;
    /** Spacing of the drag snap grid; 0 or below: no snapping. */
    double snapGrid = 0.0;
    /** Snap when the dragged value lies this close to a grid point. */
    double snapTolerance = 0.15;
    /** Value the drag catches at. */
    double detentValue = 0.0;
    /** Catch radius of the detent; 0 or below: none. Works only with a snap grid. */
    double detentRadius = 0.0;
    /** Wheel accumulator. */
    WheelStepper wheel;
    /** How long the stepping gesture stays open after the last step. */
    int holdMs = 400;

    /** Hold timer period. */
    static constexpr int holdTimerMs = 60;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed (const juce::KeyPress&) override;
    /** Called at every drag start; runs `beforeGesture` for gestures the slider did not start. */
    void startedDragging() override;
    /** Drag snapping and detent. */
    double snapValue (double attemptedValue, DragMode dragMode) override;

    /** Runs `beforeGesture` (ending the held gesture first when asked); true when the slider
        still exists and is enabled. */
    bool prepareGesture (bool endHeldGesture);
    /** Moves the value by whole grid steps inside the held gesture. */
    void applyGridSteps (int steps, bool fineSteps);

    /** True while the stepping gesture is open. */
    bool isHoldingGesture() const noexcept { return heldGesture != nullptr; }

    /** Restores `inGestureCall` to its saved value when it ends, if the slider still exists. */
    class PreparedGestureCall
    {
    public:
        explicit PreparedGestureCall (FeelSlider&);
        ~PreparedGestureCall();

    private:
        juce::Component::SafePointer<FeelSlider> slider;
        bool saved;

        JUCE_DECLARE_NON_COPYABLE (PreparedGestureCall)
    };

    /** Closes `heldGesture` once `holdMs` have passed since the last step. */
    void timerCallback() override;

protected:
    /** Millisecond counter the hold timer measures with (wraps; compared as unsigned). */
    virtual juce::uint32 millisecondCounter() const;

private:
    using DragBracket = juce::Slider::ScopedDragNotification;

    std::unique_ptr<DragBracket> openBracket();
    void closeHeldGesture();
    void resetToDefault();
    void stopJuceSingleClickReset();
    bool isPlainPress (const juce::ModifierKeys&) const;

    juce::Point<float> dragPos;
    juce::Point<float> lastMousePos;
    bool fine = false;
    std::unique_ptr<DragBracket> heldGesture;
    bool openingHeld = false;
    bool preparing = false;
    bool inGestureCall = false;
    juce::uint32 lastStepMs = 0;
    juce::int64 lastWheelTime = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FeelSlider)
};
} // namespace tessel8::ui
