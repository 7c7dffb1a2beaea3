#pragma once
// Plain stand-ins for the stage window's children that are not built yet: each has the members
// the window reads, writes and calls, under the names the finished component will use, so that
// EditorParts.h can swap one for its finished component by changing one line.

#include "stage/StageModel.h"
#include "ui/stage/StageView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace lumerand::ui::standin
{
using lumerand::ui::StageView;

/** The source rail's place: its column, with the bound source's name. */
class SourceRail : public juce::Component
{
public:
    SourceRail (stage::StageModel& model, StageView& view);
    void refresh();
    void paint (juce::Graphics& g) override;

    std::function<void()> onClose;
    stage::StageModel& model;
    StageView& view;
    peers::Uuid uuid {};
    juce::ToggleButton soloKey, roomOnlyKey;
    std::array<float, 4> readouts { -1.0f, -1.0f, -1.0f, -1.0f };
    juce::String nameText;
    int refreshes = 0;
};

/** The collision drawer's place: a folded chip that opens into a panel on a click. */
class CollisionDrawer : public juce::Component
{
public:
    CollisionDrawer (stage::StageModel& model, StageView& view);
    void refresh();
    void paint (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent&) override;
    /** Opens or folds, then tells the window to lay out again. */
    void setOpen (bool shouldBeOpen);

    std::function<void()> onLayoutChanged;
    stage::StageModel& model;
    StageView& view;
    bool open = false;
    int refreshes = 0;
};
} // namespace lumerand::ui::standin
