#include "ui/look/FeelSlider.h"

#include "ui/look/HostModifiers.h"

#include <cmath>
#include <new>

namespace tessel8::ui
{
namespace
{
using Self = juce::Component::SafePointer<FeelSlider>;

/** Two steps closer than this to a grid point count as sitting on it. */
constexpr double onGridTolerance = 0.001;
/** Floor of the geometric grid's logarithm. */
constexpr double geometricFloor = 1e-6;

/** Frees a drag bracket without closing it: its slider is gone, and closing would reach it. */
void abandon (std::unique_ptr<juce::Slider::ScopedDragNotification>& bracket)
{
    if (auto* raw = bracket.release())
        ::operator delete (static_cast<void*> (raw));
}

/** Index of the grid point one step from q in direction dir; from between two points the step
    goes to the next point, not past it. */
double nextGridIndex (double q, int dir)
{
    const double r = std::round (q);

    if (std::abs (q - r) < onGridTolerance)
        return r + dir;

    return dir > 0 ? std::ceil (q) : std::floor (q);
}
} // namespace

//==============================================================================
FeelSlider::PreparedGestureCall::PreparedGestureCall (FeelSlider& s)
    : slider (&s), saved (s.inGestureCall)
{
    s.inGestureCall = true;
}

FeelSlider::PreparedGestureCall::~PreparedGestureCall()
{
    if (auto* s = slider.getComponent())
        s->inGestureCall = saved;
}

//==============================================================================
FeelSlider::FeelSlider()
{
    stopJuceSingleClickReset();
}

FeelSlider::~FeelSlider()
{
    stopTimer();
    heldGesture.reset();
}

juce::uint32 FeelSlider::millisecondCounter() const
{
    return juce::Time::getMillisecondCounter();
}

std::unique_ptr<FeelSlider::DragBracket> FeelSlider::openBracket()
{
    // Built in raw storage so that a drag-start callback that deletes the slider can be survived:
    // the bracket is then freed without sending its drag end to the dead slider.
    Self self (this);
    void* storage = ::operator new (sizeof (DragBracket));
    auto* bracket = new (storage) DragBracket (*this);

    if (self == nullptr)
    {
        ::operator delete (storage);
        return nullptr;
    }

    return std::unique_ptr<DragBracket> (bracket);
}

void FeelSlider::closeHeldGesture()
{
    heldGesture.reset();
}

void FeelSlider::stopJuceSingleClickReset()
{
    // The framework resets on Alt-click by itself; the reset key here is decided per host, so the
    // framework's own single-click reset stays off whatever the owner configured.
    juce::Slider::setDoubleClickReturnValue (isDoubleClickReturnEnabled(), getDoubleClickReturnValue(),
                                             juce::ModifierKeys());
}

bool FeelSlider::isPlainPress (const juce::ModifierKeys& mods) const
{
    // Control is the Command key on Linux, so only a press that opens a popup menu (right button)
    // or a middle press is not plain.
    return ! (mods.isPopupMenu() || mods.isRightButtonDown() || mods.isMiddleButtonDown());
}

void FeelSlider::resetToDefault()
{
    if (! isDoubleClickReturnEnabled() || getSliderStyle() == IncDecButtons)
        return;

    const double value = getDoubleClickReturnValue();

    if (value < getMinimum() || value > getMaximum())
        return;

    Self self (this);
    auto bracket = openBracket();

    if (self == nullptr)
        return;

    setValue (value, juce::sendNotificationSync);

    if (self == nullptr)
    {
        abandon (bracket);
        return;
    }

    bracket.reset();
}

//==============================================================================
void FeelSlider::mouseDown (const juce::MouseEvent& e)
{
    if (preparing)
        return;

    Self self (this);

    if (! isPlainPress (e.mods))
    {
        stopTimer();
        closeHeldGesture();

        if (self == nullptr)
            return;

        // Drags of this press start from it too, not from where the previous press left off.
        dragPos = lastMousePos = e.position;
        stopJuceSingleClickReset();
        juce::Slider::mouseDown (e);
        return;
    }

    if (! prepareGesture (true))
        return;

    PreparedGestureCall call (*this);

    if (isDoubleClickReturnEnabled() && e.mods.withoutMouseButtons() == hostModifiers().reset)
    {
        resetToDefault();
        return;
    }

    dragPos = lastMousePos = e.position;
    fine = e.mods.withoutMouseButtons().testFlags (hostModifiers().fine.getRawFlags());
    stopJuceSingleClickReset();
    juce::Slider::mouseDown (e);
}

void FeelSlider::mouseDrag (const juce::MouseEvent& e)
{
    fine = e.mods.withoutMouseButtons().testFlags (hostModifiers().fine.getRawFlags());

    // Only the movement is scaled, so pressing or releasing the fine key mid-drag never jumps.
    const auto movement = e.position - lastMousePos;
    lastMousePos = e.position;
    dragPos += movement * (float) (fine ? fineDragFactor : 1.0);

    if (isEnabled())
        juce::Slider::mouseDrag (e.withNewPosition (dragPos));
}

void FeelSlider::mouseUp (const juce::MouseEvent& e)
{
    Self self (this);

    juce::Slider::mouseUp (e);

    if (self != nullptr)
        fine = false;
}

void FeelSlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (preparing)
        return;

    if (isPlainPress (e.mods))
    {
        if (! prepareGesture (true))
            return;

        PreparedGestureCall call (*this);
        resetToDefault();
        return;
    }

    if (isEnabled())
        juce::Slider::mouseDoubleClick (e);
}

void FeelSlider::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& details)
{
    if (! isEnabled() || ! isScrollWheelEnabled() || isTwoValue() || isThreeValue())
    {
        juce::Slider::mouseWheelMove (e, details);
        return;
    }

    // Some systems deliver the same wheel event twice.
    const auto time = e.eventTime.toMilliseconds();

    if (time == lastWheelTime)
        return;

    lastWheelTime = time;

    if (e.mods.isAnyMouseButtonDown() || getMinimum() >= getMaximum())
        return;

    const int steps = wheel.step (details, e.eventTime);

    if (steps != 0)
    {
        Self self (this);
        hideTextBox (false);

        if (self != nullptr)
            applyGridSteps (steps, e.mods.isShiftDown());
    }
    else if (heldGesture != nullptr)
    {
        // Small trackpad movements keep the gesture open without stepping.
        lastStepMs = millisecondCounter();
    }
}

bool FeelSlider::keyPressed (const juce::KeyPress& key)
{
    if (! isEnabled())
        return false;

    const auto mods = key.getModifiers().withoutMouseButtons();

    if (mods == juce::ModifierKeys() || mods == juce::ModifierKeys (juce::ModifierKeys::shiftModifier))
    {
        const int code = key.getKeyCode();
        const int dir = (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)   ? 1
                      : (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey) ? -1
                                                                                             : 0;
        if (dir != 0)
        {
            applyGridSteps (dir, mods.isShiftDown());
            return true;
        }
    }

    return juce::Slider::keyPressed (key);
}

void FeelSlider::startedDragging()
{
    if (inGestureCall)
        return;

    // A gesture started elsewhere (the framework's text box, accessibility) ends the held one
    // before it begins.
    if (! openingHeld)
    {
        Self self (this);
        stopTimer();
        closeHeldGesture();

        if (self == nullptr)
            return;
    }

    if (beforeGesture)
    {
        auto hook = beforeGesture; // the slider, and with it the hook, may go while it runs
        hook();
    }
}

double FeelSlider::snapValue (double value, DragMode dragMode)
{
    if (dragMode == notDragging || fine || snapGrid <= 0.0)
        return value;

    if (detentRadius > 0.0 && std::abs (value - detentValue) <= detentRadius)
        return detentValue;

    const double nearest = std::round (value / snapGrid) * snapGrid;
    return std::abs (value - nearest) <= snapTolerance ? nearest : value;
}

bool FeelSlider::prepareGesture (bool endHeldGesture)
{
    if (preparing)
        return false;

    Self self (this);
    preparing = true;

    if (endHeldGesture)
    {
        stopTimer();
        closeHeldGesture();

        if (self == nullptr)
            return false;
    }

    if (beforeGesture)
    {
        auto hook = beforeGesture;
        hook();
    }

    if (self == nullptr)
        return false;

    preparing = false;
    return isEnabled();
}

void FeelSlider::applyGridSteps (int steps, bool fineSteps)
{
    if (preparing || ! isEnabled())
        return;

    if (heldGesture == nullptr && ! prepareGesture (false))
        return;

    Self self (this);
    PreparedGestureCall call (*this);
    lastStepMs = millisecondCounter();

    if (heldGesture == nullptr)
    {
        openingHeld = true;
        auto bracket = openBracket();

        if (self == nullptr)
            return;

        openingHeld = false;
        heldGesture = std::move (bracket);
    }

    if (! isTimerRunning())
        startTimer (holdTimerMs);

    const double step = fineSteps ? fineStep : coarseStep;
    const int dir = steps > 0 ? 1 : -1;
    const double lo = getMinimum(), hi = getMaximum();
    double v = getValue();

    for (int i = 0; i < std::abs (steps); ++i)
    {
        switch (gridMode)
        {
            case 0: // proportional: steps of the slider's length, the range's skew included
                if (step > 0.0)
                {
                    const double k = nextGridIndex (valueToProportionOfLength (v) / step, dir);
                    v = proportionOfLengthToValue (juce::jlimit (0.0, 1.0, k * step));
                }
                break;

            case 1: // linear
                if (step > 0.0)
                    v = gridOrigin + nextGridIndex ((v - gridOrigin) / step, dir) * step;

                v = juce::jlimit (lo, hi, v);
                break;

            case 2: // geometric: the step is a ratio
                if (step > 1.0)
                {
                    const double base = gridOrigin > 0.0 ? gridOrigin : 1.0;
                    const double q = std::log (std::max (v, geometricFloor) / base) / std::log (step);
                    v = base * std::pow (step, nextGridIndex (q, dir));
                }

                v = juce::jlimit (lo, hi, v);
                break;

            default:
                v = juce::jlimit (lo, hi, v);
                break;
        }
    }

    setValue (v, juce::sendNotificationSync);
}

void FeelSlider::timerCallback()
{
    const juce::uint32 elapsed = millisecondCounter() - lastStepMs;

    if ((juce::int64) elapsed >= (juce::int64) holdMs)
    {
        stopTimer();
        closeHeldGesture();
    }
}
} // namespace tessel8::ui
