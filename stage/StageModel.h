#pragma once
// The editor's picture of the stage and its only way of changing it. One model per editor window,
// bound to the stage member of the window's processor: it turns the stage service's merged peer
// list into Sources (the tracks of the same host process and stage), delivers commands to any of
// them (its own member directly, every other one through the peer tables) and keeps the undo and
// redo history of the user's edits. It also holds the state of the three continuous edits (a knob
// on one track, a drag of tracks on the stage, a drag of a stage-wide value) and the masking
// analysis behind the collision drawer.
//
// Message thread only.

#include "stage/Source.h"
#include "stage/StageMember.h"
#include "stage/TrackFields.h"
#include "peers/PeerRecords.h"
#include "track/Parameters.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace lumerand::stage
{
/** One masking pair found by `StageModel::collisions`. */
struct Collision
{
    peers::Uuid a {}, b {};
    float score = 0.0f, bandScore = 0.0f, proximity = 0.0f;
    int32_t peakBand = 0;
};

/** The published parameters, in `publishedIndex` order: the stage-wide ones first, then level
    lock and output. */
inline constexpr auto kPublishedIds = [] {
    std::array<const char*, params::stageWideIds.size() + 2> ids {};
    std::copy (params::stageWideIds.begin(), params::stageWideIds.end(), ids.begin());
    ids[params::stageWideIds.size()] = "levelLock";
    ids[params::stageWideIds.size() + 1] = "output";
    return ids;
}();

/** The Source a published state describes (texts bounded, unknown role bytes read as "other"). */
Source fromState (const peers::PeerState& state);
/** Index of a published id in `kPublishedIds`, or -1 (exact comparison). */
int publishedIndex (const juce::String& id) noexcept;
/** Whether a source takes part in the masking analysis: not bypassed, monitored normally and
    louder than -70 dB. */
bool isActive (const Source& source) noexcept;
/** Rank of a role key for the collision drawer, lower is more important; the role count for
    unknown keys (exact comparison). */
int rolePriority (const juce::String& role) noexcept;

class StageModel
{
public:
    /** One command for one member. */
    struct Targeted
    {
        peers::Uuid target {};
        peers::Command command {};
    };

    /** One undo step. */
    struct Edit
    {
        juce::String label;
        std::vector<Targeted> forward;   ///< performs the step
        std::vector<Targeted> backward;  ///< undoes it
    };

    /** The open one-parameter edit of one member (a knob being turned). */
    struct KnobEdit
    {
        peers::Uuid target {};
        juce::String id;
        float before = 0.0f;
        float after = 0.0f;
        bool open = false;
    };

    /** A running drag of a stage-wide value. */
    struct GlobalEdit
    {
        juce::String id;                 ///< empty when closed
        int32_t index = -1;              ///< publishedIndex of the id
        float value = 0.0f;              ///< the value now
        std::vector<std::pair<peers::Uuid, float>> starts; ///< each member's value when it opened
        bool active = false;
    };

    /** One dragged source. */
    struct DragItem
    {
        peers::Uuid uuid {};
        float startX = 0.0f, startZ = 0.0f;  ///< position when the drag began
        float sentX = 0.0f, sentZ = 0.0f;    ///< position last sent
        float startOutput = 0.0f, output = 0.0f; ///< output in dB at the start and now
        float probeLevel = 0.0f;
        bool probed = false;
        bool outputGesture = false;          ///< the level hold opened an output gesture
    };

    using PostFunction = std::function<peers::PostResult (const peers::Uuid&, const peers::Command&)>;
    using LevelProbe = std::function<float (const Source&, float, float)>;

    static constexpr size_t kMaxUndoSteps = 100;
    static constexpr size_t kMaxRetry = 1024;

    /** A model of the member's stage; an empty post function selects the default route. Ends with
        a first `refresh`. */
    StageModel (StageMember& member, PostFunction post = {});
    /** Sends nothing: open gestures stay open until the members time them out, and waiting
        commands are dropped. */
    ~StageModel() = default;
    StageModel (const StageModel&) = delete;
    StageModel& operator= (const StageModel&) = delete;

    /** Rebuilds `sources` from the merged peer list and the member's own freshest state. */
    void refresh();
    /** Delivers a command: at once to the own member, through `post` to any other. A command that
        meets a full inbox waits in `retryQueue`, as does any later command for a target that
        already has commands waiting there, so one target always receives its commands in order. */
    void send (const peers::Uuid& target, const peers::Command& command);
    /** Sends the forward commands and records the step. */
    void commit (Edit edit);
    void undo();
    void redo();

    /** Closes the open knob edit, recording a step when its value moved. */
    void endEdit();
    /** Sets one parameter of one track as an undoable step (nothing when it already holds it). */
    void setParamOf (const peers::Uuid& target, const juce::String& id, float value, const juce::String& label);
    /** Opens a drag of the sources `picked` chooses, closing a running one first: each starts at
        its source's place and output, and its position gestures open. No drag opens when it
        chooses none. */
    void beginDrag (const std::function<bool (const peers::Uuid&)>& picked);
    /** Moves the open drag: every dragged source stands `dx`, `dz` from where it began. */
    void dragTo (float dx, float dz);
    /** Closes the open drag: final positions sent, one step recorded. */
    void endDrag();
    bool isDragging() const noexcept { return drag.open; }
    /** The open drag's sources (empty when none is open). */
    const std::vector<DragItem>& draggedItems() const noexcept { return drag.items; }
    /** The open drag's sources for the view, which advances each one's sent position and held
        level as it sends them; where they began and the offset stay the model's. */
    std::span<DragItem> itemsToSend() noexcept { return drag.items; }
    /** The x, z offset of every dragged source from where it began. */
    std::array<float, 2> dragOffset() const noexcept { return drag.offset; }
    /** How fast the sent positions follow the drag: the time constant in seconds (0: at once). */
    float dragSmoothing() const noexcept { return drag.smoothing; }
    void setDragSmoothing (float seconds) noexcept { drag.smoothing = std::max (0.0f, seconds); }
    /** Sets a stage-wide parameter on every track as one undoable step; nothing when every track
        already holds the value (an empty stage still records its empty step). */
    void setGlobal (const juce::String& id, float value);
    /** Opens a drag of a stage-wide value (closing a running one first); nothing for an id that is
        not stage-wide or an empty stage. */
    void beginGlobalEdit (const juce::String& id);
    /** Moves the running stage-wide drag to a value. */
    void globalEditTo (float value);
    /** Closes the running stage-wide drag, recording a step when any track's value changed. */
    void endGlobalEdit();
    /** Gives every track the stage-wide values of the track with the newest revision. */
    void resync();

    /** Masking pairs scoring at least `minimumScore`, highest first. */
    std::vector<Collision> collisions (float minimumScore) const;
    /** The masking score of two sources: band overlap times proximity. */
    static float pairScore (const Source& a, const Source& b);
    /** The band overlap of two sources' spectra (0..1), whatever their places. */
    static float bandScore (const Source& a, const Source& b);
    /** How close two sources stand (0..1), whatever their spectra. pairScore is bandScore times
        this, so a search over places can keep the overlap of each pair. */
    static float proximity (const Source& a, const Source& b);

    /** The value a track holds after it is sent `value` for `id`: clamped to the range and
        snapped to the parameter's step, as the track's own parameter does. An edit compares these,
        so one that the snapping takes back to where it began is no change. Ids without a table
        entry keep the value. */
    static float heldValue (const juce::String& id, float value);

    /** The Source's value of a parameter id, 0 for ids it does not carry. */
    static float valueOf (const Source& source, const juce::String& id);
    /** Writes the local copy of a parameter; ids the Source does not carry change nothing. */
    static void setLocal (Source& source, const juce::String& id, float value);

    /** A set-parameter command for a value in parameter units. */
    static peers::Command paramCommand (const juce::String& id, float value);
    /** A gesture begin or end command for a parameter id. */
    static peers::Command gestureCommand (const juce::String& id, bool begin);

    /** The default route: stamps target and sender, then posts on the in-process table and, for
        a member this process does not hold, on the shared one. */
    peers::PostResult defaultPost (const peers::Uuid& target, const peers::Command& command);

    // ---- fields, in this order --------------------------------------------------------------
    /** Filled and called by the stage view; the model never calls it. */
    LevelProbe levelProbe;
    StageMember& member;
    PostFunction post;
    std::vector<Source> sources;
    std::vector<Edit> undoStack;       ///< oldest first
    std::vector<Edit> redoStack;
    std::vector<Targeted> retryQueue;  ///< drained by the stage view once per frame
    KnobEdit knobEdit;
    GlobalEdit globalEdit;
    bool holdLevel = false;
    /** Steps recorded so far (never reset; undo and redo do not count): tells an editor whether a
        gesture of its own made the newest step. */
    std::uint64_t stepsRecorded = 0;

private:
    /** The drag of sources: opened, moved and closed by beginDrag, dragTo and endDrag. */
    struct Drag
    {
        std::vector<DragItem> items;
        std::array<float, 2> offset { 0.0f, 0.0f };
        float smoothing = 0.04f;
        bool open = false;
    };

    peers::Uuid ownUuid();
    void pushStep (Edit edit);
    void queueRetry (const peers::Uuid& target, const peers::Command& command);
    bool hasWaiting (const peers::Uuid& target) const noexcept;
    juce::String labelOf (const juce::String& id) const;

    Drag drag;
    std::vector<peers::MergedPeer> peerScratch;
};
} // namespace lumerand::stage
