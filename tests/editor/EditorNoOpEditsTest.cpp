// Edits that end where they began, in the stage window on a real track: a seat click where the
// seat stands, double-clicks, a knob pressed and let go, a typed value the knob already shows,
// an arrow-key nudge at the stage's edge. None of them may leave an undo step, and the ones that
// do change something leave exactly one.

#include "tests/editor/EditorTestSupport.h"

#include "ui/editor/HeaderBarItems.h"

using namespace lumerand;
using lumerand::test::EditorTest;

namespace
{
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> at, int clicks, bool down)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                             down ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(), juce::MouseInputSource::defaultPressure,
                             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, clicks, false);
}

/** A click as the framework delivers it: press, release, and after the second release of a
    double-click the double-click itself. */
void click (juce::Component& c, juce::Point<float> at, int clicks = 1)
{
    c.mouseDown (mouseAt (c, at, clicks, true));
    c.mouseUp (mouseAt (c, at, clicks, false));
    if (clicks == 2)
        c.mouseDoubleClick (mouseAt (c, at, clicks, false));
}

void doubleClick (juce::Component& c, juce::Point<float> at)
{
    click (c, at, 1);
    click (c, at, 2);
}
} // namespace

TEST_F (EditorTest, EditsThatChangeNothingLeaveNoUndoStep)
{
    auto& p = addProcessor();
    auto& e = openEditor (p);
    const auto self = [&]() -> stage::Source* {
        for (auto& s : e.model.sources)
            if (s.isSelf)
                return &s;
        return nullptr;
    };
    ASSERT_TRUE (passUntil ([&] { return self() != nullptr && e.rail.uuid == self()->uuid && e.view.indexOf (self()->uuid) >= 0; }));

    const float s = (float) e.header.getWidth() / 1440.0f;
    const auto seatPoint = [&] (float seat) {
        return juce::Point<float> ((ui::header::kSeatStart + ui::header::kSeatSpan * seat / 100.0f) * s, 28.0f * s);
    };
    const auto holds = [&] (const char* id, float value) {
        return std::abs (p.parameters.getRawParameterValue (id)->load() - value) < 1.0e-4f && self() != nullptr
               && std::abs (stage::StageModel::valueOf (*self(), id) - value) < 1.0e-4f;
    };
    const auto seatAt = [&] (float seat) {
        setParameter (p, "seat", seat);
        return passUntil ([&] { return holds ("seat", seat); });
    };
    auto& knob = e.rail.controls[0]->knob; // WIDTH

    struct Case
    {
        const char* what;
        std::function<bool()> before;
        std::function<void()> edit;
        size_t steps;
        float seatAfter; // -1: not looked at
    };
    const Case cases[] = {
        { "seat click where the seat stands", [&] { return seatAt (44.4f); }, [&] { click (e.header, seatPoint (44.4f)); }, 0, 44.4f },
        // The pointer's own seat is 44.4444...: the track holds 44.4, and so does every step after the first.
        { "three seat clicks on one spot", [&] { return seatAt (30.0f); },
          [&] {
              for (int i = 0; i < 3; ++i)
                  click (e.header, seatPoint (400.0f / 9.0f));
          },
          1, 44.4f },
        { "seat double-click with the seat at 30", [&] { return seatAt (30.0f); }, [&] { doubleClick (e.header, seatPoint (60.0f)); }, 0, 30.0f },
        { "seat double-click from elsewhere", [&] { return seatAt (44.4f); }, [&] { doubleClick (e.header, seatPoint (60.0f)); }, 1, 30.0f },
        { "knob pressed and let go", [&] { return true; },
          [&] {
              const auto centre = knob.getLocalBounds().getCentre().toFloat();
              knob.mouseDown (mouseAt (knob, centre, 1, true));
              knob.mouseUp (mouseAt (knob, centre, 1, false));
          },
          0, -1.0f },
        { "the shown value typed", [&] { return true; },
          [&] { EXPECT_TRUE (e.rail.parseEntry (0, e.rail.valueText (0, (float) knob.getValue()))); }, 0, -1.0f },
        { "a nudge at the stage's right edge",
          [&] {
              setParameter (p, "x", 1.0f);
              e.view.select (self()->uuid);
              return passUntil ([&] { return holds ("x", 1.0f); });
          },
          [&] { e.view.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)); }, 0, -1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (c.before());
        // The history as it stands: its depth and its newest step's commands.
        const auto history = [&] {
            juce::StringArray h { juce::String ((int) e.model.undoStack.size()) };
            if (! e.model.undoStack.empty())
                for (const auto& t : e.model.undoStack.back().forward)
                    h.add (e.model.undoStack.back().label + " " + juce::String (t.command.value, 6));
            return h;
        };
        const auto before = history();
        const auto depth = e.model.undoStack.size();
        c.edit();
        passUntil ([] { return false; }, std::chrono::milliseconds (150));
        EXPECT_EQ (e.model.undoStack.size() - depth, c.steps);
        if (c.steps == 0)
        {
            EXPECT_EQ (history(), before) << history().joinIntoString (", ");
        }
        if (c.seatAfter >= 0.0f)
        {
            EXPECT_TRUE (passUntil ([&] { return holds ("seat", c.seatAfter); })) << p.parameters.getRawParameterValue ("seat")->load();
        }
    }

    // The double-click's one step goes back to where the seat stood before it.
    ASSERT_EQ (e.model.undoStack.back().label, "Listener Seat");
    e.model.undo();
    EXPECT_TRUE (passUntil ([&] { return holds ("seat", 44.4f); }));
}
