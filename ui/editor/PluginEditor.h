#pragma once
// The stage window of one track processor: the whole stage of the song seen from this track, with
// the header bar above the stage view, the source rail of the selected track at the right, the
// collision drawer at the bottom left, the isolation notice under the header and the update chip
// in the header's corner. It owns every child, lays them out in a frame 1440 units wide and drives
// everything that moves with one pass per display refresh. Its children edit only through its
// stage model; the window itself edits only through undo and redo. Message thread only.

#include "processor/PluginProcessor.h"
#include "stage/StageModel.h"
#include "ui/editor/EditorParts.h"
#include "ui/editor/IsolationNotice.h"
#include "ui/editor/RefusalNotice.h"
#include "ui/updates/UpdateStatusChip.h"
#include "ui/look/GlassLookAndFeel.h"
#include "ui/look/TooltipHost.h"
#include "ui/stage/NewestJob.h"
#include "ui/stage/StageAssets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class LumerandAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    /** The update service's product code for this plug-in. */
    static constexpr const char* productCode = "Lmrd";
    static constexpr int timerIntervalMs = 333;
    /** Least time between two isolation checks (and checks of the saved state's notice), in seconds. */
    static constexpr double isolationCheckInterval = 0.5;

    /** Builds and wires every child on `processor`, which outlives the window. */
    explicit LumerandAudioProcessorEditor (LumerandAudioProcessor& processor);
    ~LumerandAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    /** On a window of its own (a host's), the window is named after the plug-in where panels
        read it, unless it has a title of its own. */
    void parentHierarchyChanged() override;

    /** Asks for room `room`'s pictures, unless it is the loaded room (also after a failed load: a
        room is tried again only after the stage left it), and returns at once: the room loads
        on `roomLoads`, the view shows the dark fill meanwhile, and the newest room asked for is
        the one handed to the view. */
    void loadRoom (int room);
    /** The display-refresh pass at `now` seconds of the high-resolution counter: the view's tick,
        room loads, the header, rail and drawer, and the isolation check. A pass within
        `refreshInterval` of the last one that ran does nothing. */
    void refreshPass (double now);
    /** Runs the isolation check now and shows or hides the notice. */
    void checkIsolation();
    /** Shows the notice of a refused saved state until the user dismisses it, or hides it. */
    void checkRefusal();

    // ---- fields, in order of construction ----------------------------------------------------
    double lastIsolationCheck = -1.0;
    LumerandAudioProcessor& processorRef;
    ostrel::updates::StatusChip updateChip;
    lumerand::stage::StageModel model;
    std::shared_ptr<const lumerand::ui::StageAssets> assets;
    /** The room last asked for; its pictures are in `assets` once `roomLoads` is not busy. */
    int loadedRoom = -1;
    /** Reads and decodes rooms off the message thread; its destructor stops a load at its next
        picture row and joins, so no load outlives the window. */
    lumerand::ui::NewestJob roomLoads;
    lumerand::ui::editor::StageViewPart view;
    lumerand::ui::IsolationNotice isolation;
    /** Above the isolation notice, which moves down under it while both show. */
    lumerand::ui::RefusalNotice refusal;
    tessel8::glass::GlassLookAndFeel glass;
    lumerand::ui::editor::HeaderBarPart header;
    lumerand::ui::editor::SourceRailPart rail;
    lumerand::ui::editor::CollisionDrawerPart drawer;
    tessel8::ui::TooltipHost tooltips;
    double refreshInterval = 0.0125;
    double lastRefresh = -1.0;
    juce::VBlankAttachment vblank;

private:
    void timerCallback() override;
    void showRoom (std::shared_ptr<const lumerand::ui::StageAssets> pictures);
    void selectionChanged();
    /** Stacks the two notices from the top of the stage view. */
    void placeNotices();
    void tintGlass();
    /** Tells the view which of its parts the rail and the drawer cover, for its captions. */
    void keepCaptionsClear();
    /** The cues the view last probed for a source, for the rail's read-outs; null when none. */
    const lumerand::dsp::Cues* cuesOf (const lumerand::peers::Uuid& source) const;
    /** The stage's room as the model has it: the own track's, else the first track's. */
    int roomOnStage() const;
    static lumerand::peers::Uuid publishedUuid (lumerand::stage::StageMember& member);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumerandAudioProcessorEditor)
};

namespace lumerand::ui
{
/** Makes every later LumerandAudioProcessor::createEditor build the stage window. The plug-in's
    entry and the player call it at start-up. */
void installStageEditor() noexcept;
} // namespace lumerand::ui
