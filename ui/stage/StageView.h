#pragma once
// The interactive picture of the shared stage: the room through one of its two cameras, one lit
// source per track, and the selection and dragging of sources. Once per display refresh `tick`
// moves the dragged sources and holds their level, re-sends waiting commands, refreshes the stage
// model, matches its sources to the cached entries by uuid, probes the sources that moved with a
// private room engine, smooths each source's light and keeps the renderer fed: full pictures are
// built on the view's own job thread, one at a time, and swapped in when finished; everything else
// is a synchronous update on the message thread.
//
// Every paint shows the picture of the view's current room, camera, size and display scale, the
// room's "not installed" message, or a plain dark fill while that picture (or the room's pictures
// themselves) are being made: never a picture made for another state. A finished build is
// swapped in (or thrown away, when the state moved on meanwhile) and repainted as soon as the
// message thread gets to it, not at the next tick.
//
// Message thread only, apart from the one build job, which touches nothing but its renderer, the
// `built` flag and the trigger of the swap.

#include "dsp/Cues.h"
#include "dsp/RoomModels.h"
#include "stage/StageModel.h"
#include "ui/stage/CueSolver.h"
#include "ui/stage/StageAssets.h"
#include "ui/stage/StageOverlay.h"
#include "ui/stage/StageRenderer.h"
#include "ui/stage/StageStyle.h"
#include "ui/stage/StageViewKind.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace lumerand::ui
{
class StageView : public juce::Component, public juce::TooltipClient, private juce::AsyncUpdater
{
public:
    /** What one paint showed. */
    struct PaintedFrame
    {
        enum What
        {
            nothing,      ///< not painted yet
            blank,        ///< the dark fill: the picture of the current state is not ready
            picture,      ///< the picture `identity` names, with the overlay
            notInstalled  ///< the message that the rooms are not installed
        };
        What what = nothing;
        /** The picture shown; for the other cases the state the view was in. */
        PictureIdentity identity;
        /** Paints so far, counted from 1. */
        std::uint64_t count = 0;
    };

    /** One source as the view last saw it, with the cues of its last probe. */
    struct Entry
    {
        stage::Source source;
        /** The inputs of the last probe. */
        float probeX = 0.0f, probeZ = 0.1f;
        float probeWidth = 100.0f, probeAim = 0.0f;   ///< percent
        float probeErTrim = 0.0f, probeTailTrim = 0.0f; ///< dB
        bool probeStereo = true;
        dsp::Cues cues {};
        /** Smoothed light 0..1. */
        float light = 0.0f;
        /** `cues` belong to the probe inputs and the current room model. */
        bool cuesValid = false;
    };

    /** A masking pair the collision drawer shows. */
    struct MaskingPair
    {
        peers::Uuid a {}, b {};
        float score = 0.0f;
    };

    /** A dragged source's stage position at the press. */
    struct DragStart
    {
        peers::Uuid uuid {};
        float x = 0.0f, z = 0.0f;
    };

    /** An invisible child that lets assistive technology find and select one source. */
    class SourceElement : public juce::Component
    {
    public:
        SourceElement (StageView& owner, const peers::Uuid& id);
        /** A button whose press selects the source and gives the view the keyboard focus. */
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
        StageView& view;
        peers::Uuid uuid;
    };

    /** Shows `model`'s stage; `self` is the uuid of the editor's own track. Installs the level
        probe as the model's `levelProbe`. */
    StageView (stage::StageModel& model, const peers::Uuid& self);
    /** Empties the model's level probe, then waits for a running build however long it takes. */
    ~StageView() override;

    /** The work of one display refresh; `now` is a monotonic time in seconds. */
    void tick (double now);
    /** Installs a loaded room's pictures (empty when the room is not installed) and its style. */
    void setAssets (std::shared_ptr<const StageAssets> pictures, const StageStyle& newStyle);
    /** Another room's pictures are on their way: the view lets go of the current ones and shows
        the dark fill, not the old room under the new room's name, until `setAssets`. */
    void setLoading();
    /** Switches the camera; the same kind does nothing. */
    void setView (StageViewKind kind);
    /** The selection becomes exactly `uuid` (on the stage or not). */
    void select (const peers::Uuid& uuid);
    /** Index of the entry with `uuid`, -1 when none. */
    int indexOf (const peers::Uuid& uuid) const noexcept;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    juce::String getTooltip() override;

    /** The picture the view's current state needs: its pictures, camera, size and scale. */
    PictureIdentity wantedPicture() const noexcept;
    /** The current renderer has a finished picture of the current state. */
    bool pictureReady() const noexcept;
    /** What the last paint showed, for tests and tools. */
    const PaintedFrame& lastPainted() const noexcept { return painted; }

    /** The entry under a view point: its index, -1 for nothing, -2 for the listener. */
    int pick (juce::Point<float> p) const;
    /** Moves the selection by dx, dy metres of world x and y as one undoable step ("Move" or
        "Move group"), held at the stage's edges as a group. */
    void nudge (float dx, float dy);
    /** The overlay the next paint draws over the current picture. */
    StageOverlay overlayNow() const;
    bool isSelected (const peers::Uuid& uuid) const noexcept;
    /** The role table's label of a role key, "Other" for an unknown key. */
    static juce::String roleLabel (const juce::String& role);
    /** An accessibility element's description: role label, distance and direction. */
    static juce::String describe (const juce::String& label, double distance, double angleDeg);

    /** The cues of `source` at (x, z) in the view's current room (level lock as given). */
    const dsp::Cues& probeCues (const stage::Source& source, float x, float z, bool levelLock);

    /** What a source's light settles to: dark when bypassed, else its level from −50 dB (0) to
        −10 dB (1). */
    static float targetLight (const stage::Source& source) noexcept;
    /** A source's colour as the picture and the overlay show it: its saturation lifted. */
    static std::uint32_t boostedColour (std::uint32_t argb);

    // ---- members, in this order ---------------------------------------------------------------
    std::function<void()> onSelectionChanged;
    std::function<void (StageViewKind)> onViewKind;
    stage::StageModel& model;
    const peers::Uuid selfId;
    std::shared_ptr<const StageAssets> assets;
    /** Between `setLoading` and `setAssets`: no pictures yet, and none missing either. */
    bool picturesLoading = false;
    StageStyle style;
    /** Row workers of every renderer the view makes besides the calling thread. */
    int rowWorkers = platform::WorkerPool::workersFor (std::thread::hardware_concurrency());
    std::shared_ptr<StageRenderer> currentRenderer;
    std::shared_ptr<StageRenderer> pendingRenderer;
    bool rebuildWanted = true;
    /** The previous picture, faded out over 0.25 s after a swap. */
    juce::Image outgoing;
    float outgoingScale = 0.0f;
    double swapTime = -1.0;
    double lastActive = 0.0;
    CueSolver solver;
    int roomIndex = 0;
    int arrayIndex = 0;
    /** Size, bright, amount and seat in percent. */
    std::array<float, 4> roomSettings { 100.0f, 0.0f, 45.0f, 30.0f };
    dsp::rooms::Model roomModel {};
    bool roomModelValid = false;
    std::vector<Entry> entries;
    std::vector<peers::Uuid> selection;
    peers::Uuid hovered {};
    bool showAllReflections = false;
    std::vector<MaskingPair> maskingPairs;
    /** Parts of the view that the window's panels cover, view units: captions stay off them. */
    std::vector<juce::Rectangle<float>> coveredAreas;
    /** A corner of the view that a panel always holds (the collision drawer, folded), view
        units: the plan leaves it free of its room. */
    juce::Rectangle<float> planCorner;
    StageViewKind viewKind = StageViewKind::stage;
    /** Device pixels per unit of the view; 0 until known. */
    float scale = 0.0f;
    bool entriesChanged = true;
    bool repaintWanted = true;
    double lastTick = -1.0;

    // The pointer's press or drag in progress.
    bool pressed = false;
    bool dragging = false;
    peers::Uuid pressedId {};
    juce::Point<float> pressedPosition;
    juce::Point<double> pressWorld;
    juce::Point<double> pressFloor;
    juce::Point<float> dragDelta;
    std::vector<DragStart> dragStarts;

    std::vector<std::unique_ptr<SourceElement>> elements;
    PaintedFrame painted;
    /** The pending renderer's build has finished. */
    std::atomic<bool> built { false };
    /** The thread of the one background build; joined before the next and by the destructor, so
        no build outlives the view. */
    std::thread builder;

private:
    /** Where the pointer meets the plane of the sources, in the engine's room (x, y). */
    std::optional<juce::Point<double>> onSourcePlane (juce::Point<float> p) const;
    void clearPress();
    void startDrag();
    bool isActive() const noexcept;
    ProbeRoom probeRoom() const noexcept;
    void moveDrag (float dt);
    void holdLevel (stage::StageModel::DragItem& item, float x, float z);
    void resendWaiting();
    void updateRoom();
    void updateEntries (float dt);
    Entry entryFor (const stage::Source& source, const std::vector<Entry>& old, float dt);
    void updateSelection();
    void handleAsyncUpdate() override;
    /** Swaps a finished build in, or drops it when it no longer fits the state; true for a swap. */
    bool swapFinished();
    void startBuild();
    void handOver (StageRenderer& renderer) const;
    void updateElements();
    bool lightAnimating() const;
    void repaintChanged (const juce::RectangleList<int>& changed);
};
} // namespace lumerand::ui
