#pragma once
// Plain stand-ins for the stage window's children that are not built yet: each has the members
// the window reads, writes and calls, under the names the finished component will use, so that
// EditorParts.h can swap one for its finished component by changing one line.

#include "stage/StageModel.h"
#include "ui/stage/StageAssets.h"
#include "ui/stage/StageStyle.h"
#include "ui/stage/StageViewKind.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace lumerand::ui::standin
{
/** The stage: the loaded room's stage plate under one dot per source. Like the finished view,
    a tick without pictures does nothing; otherwise it refreshes the model and follows the
    stage's room. */
class StageView : public juce::Component
{
public:
    StageView (stage::StageModel& model, const peers::Uuid& selfId);

    void tick (double now);
    void setAssets (std::shared_ptr<const StageAssets> pictures, const StageStyle& newStyle);
    void select (const peers::Uuid& uuid);
    void paint (juce::Graphics& g) override;

    std::function<void()> onSelectionChanged;
    std::function<void (StageViewKind)> onViewKind;
    stage::StageModel& model;
    peers::Uuid selfId;
    std::shared_ptr<const StageAssets> assets;
    StageStyle style;
    int roomIndex = 0;
    std::vector<peers::Uuid> selection;
    StageViewKind viewKind = StageViewKind::stage;
    int ticks = 0;
};

/** The header bar's place: a dark band with the window's title. */
class HeaderBar : public juce::Component
{
public:
    HeaderBar (stage::StageModel& model, StageView& view);
    void refresh();
    void paint (juce::Graphics& g) override;

    stage::StageModel& model;
    StageView& view;
    int refreshes = 0;
};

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
} // namespace lumerand::ui::standin
