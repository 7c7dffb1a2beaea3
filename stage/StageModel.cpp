/*
 * Keeps a list of the tracks on the member's stage and turns edits of them into commands. Each
 * refresh replaces the list with one built from the member's own state and the peer table; in
 * between, edits read old values from it and write new ones into it so that it stays current.
 * Commands go through send, which applies them to the own member directly or posts them, queueing
 * behind whatever already waits for that target. One-shot edits send and record an undo step
 * through commit, while drags and knob edits open gestures first and record a single step when
 * they end. The masking functions only read the list.
 */
#include "stage/StageModel.h"

#include "stage/Utf8Text.h"
#include "track/Parameters.h"
#include "track/StateDocument.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unistd.h>

namespace lumerand::stage
{
namespace
{
    constexpr int kStageWideCount = static_cast<int> (params::stageWideIds.size());

    // Masking analysis: bands at or below the floor are silent; the overlap weight grows over
    // kLoudnessSpan dB above it and fades as the two levels part by up to kLevelSpread dB.
    constexpr float kBandFloorDb = -65.0f;
    // A band whose quieter level is -50 dB lies 15 dB above the floor and gets a loudness factor
    // of 15 / 30 = 0.5.
    constexpr float kLoudnessSpanDb = 30.0f;
    // Levels 9 dB apart halve a band's weight; from 18 dB apart the band adds nothing.
    constexpr float kLevelSpreadDb = 18.0f;
    // Depth counts more than sideways distance: 0.2 in z weighs as much as 0.3 in x.
    constexpr float kDepthWeight = 1.5f;
    // Divides the squared distance, so a distance of 0.3 gives exp (-0.09 / 0.09), about 0.37.
    constexpr float kProximityScale = 0.09f;
    constexpr float kSilentSourceDb = -70.0f;

    constexpr std::array<const char*, state::roles.size()> kRolePriority { "vocal", "lead", "bass", "808", "kick", "snare",
                                                                          "keys", "guitar", "bgv", "strings", "brass", "hats",
                                                                          "toms", "overheads", "perc", "pad", "fx", "other" };
    // The list is sized by the role table. Too many names do not compile; too few leave null
    // entries at the end, which the loop skips, and the role without a rank then fails the check.
    static_assert ([] {
        for (const auto& role : state::roles)
        {
            int ranks = 0;
            for (const char* key : kRolePriority)
                ranks += key != nullptr && std::string_view (key) == role.key ? 1 : 0;
            if (ranks != 1)
                return false;
        }
        return true;
    }(), "the collision drawer ranks every role once");

    float clamp01 (float v) noexcept { return std::clamp (v, 0.0f, 1.0f); }

    template <size_t N>
    juce::String textField (const char (&field)[N])
    {
        const auto text = peers::fieldText (field);
        return decodeUtf8Lenient (reinterpret_cast<const uint8_t*> (text.data()), text.size(), static_cast<int> (N));
    }

    /** How much two sources' spectra overlap, and the band where the overlap is loudest. */
    struct BandOverlap
    {
        float bandScore = 0.0f;
        int32_t peakBand = 0;
    };

    // Averages a weight over the bands where at least one source is above the floor, so bands that
    // only one of them fills pull the score down. Levels of -35 and -44 dB give 21 / 30 * (1 - 9 /
    // 18) = 0.35 for their band; with one more band filled by a single source the score is 0.175.
    BandOverlap overlapOf (const Source& a, const Source& b)
    {
        BandOverlap result;
        float sum = 0.0f;
        int counted = 0;
        // Starts below zero so that the first band both sources share is taken even when its
        // weight is 0. Later bands must be strictly louder, so a tie keeps the lower band; with no
        // shared band the result stays 0.
        float best = -1.0f;
        for (size_t k = 0; k < peers::kBandCount; ++k)
        {
            const float la = a.bands[k], lb = b.bands[k];
            const float hi = std::max (la, lb), lo = std::min (la, lb);
            if (! (hi > kBandFloorDb))
                continue;
            ++counted;
            if (! (lo > kBandFloorDb))
                continue;
            const float w = clamp01 ((lo - kBandFloorDb) / kLoudnessSpanDb) * clamp01 (1.0f - std::abs (la - lb) / kLevelSpreadDb);
            sum += w;
            if ((lo - kBandFloorDb) * w > best)
            {
                best = (lo - kBandFloorDb) * w;
                result.peakBand = static_cast<int32_t> (k);
            }
        }
        result.bandScore = counted > 0 ? sum / static_cast<float> (counted) : 0.0f;
        return result;
    }

    // Falls from 1 at the same place towards 0 with distance. Half of the two stereo widths is
    // taken off the sideways distance first: a stereo source of width 100 and a mono one can stand
    // 0.5 apart in x and still count as being at the same x.
    float proximityOf (const Source& a, const Source& b)
    {
        const float allowA = a.stereo ? a.width * 0.01f : 0.0f;
        const float allowB = b.stereo ? b.width * 0.01f : 0.0f;
        const float dx = std::max (0.0f, std::abs (a.x - b.x) - 0.5f * (allowA + allowB));
        const float dz = kDepthWeight * std::abs (a.z - b.z);
        return std::exp (-(dx * dx + dz * dz) / kProximityScale);
    }

    /** The field of a Source that carries a parameter id, or null. */
    template <typename S>
    auto fieldOf (S& s, const juce::String& id) -> decltype (&s.x)
    {
        // One template serves reading and writing: the returned pointer is const exactly when the
        // source is. Table entries without a source field are passed over.
        for (const auto& field : kTrackFields)
            if (field.source != nullptr && id == field.id)
                return &(s.*field.source);
        return nullptr;
    }
} // namespace

// ---- free functions --------------------------------------------------------------------------

Source fromState (const peers::PeerState& state)
{
    // Leaves isSelf alone, because a state does not tell whose list it goes into; refresh sets it.
    Source s;
    s.uuid = state.uuid;
    s.token = state.token;
    s.pid = static_cast<int32_t> (state.pid);
    s.name = textField (state.name);
    s.role = state::roles[peers::roleIndexOf (state)].key;
    s.groupName = textField (state.groupName);
    s.roleConfirmed = (state.flags & StageMember::flagRoleConfirmed) != 0;
    s.colour = state.colour;
    s.group = state.group;
    // An entry that names a record field must name a source field too, since only the record side
    // is tested before both are used.
    for (const auto& field : kTrackFields)
        if (field.record != nullptr)
            s.*field.source = state.*field.record;
    // Records written before air was published carry no air value.
    s.air = peers::effectiveAir (state);
    s.level = state.levelDb;
    std::copy (std::begin (state.bandDb), std::end (state.bandDb), s.bands.begin());
    s.changeHash = state.changeHash;
    s.revision = state.revision;
    s.bypass = (state.flags & StageMember::flagBypassed) != 0;
    s.monitor = (state.flags & StageMember::flagMonitoring) != 0;
    s.mintedOwnUuid = (state.flags & StageMember::flagMintedUuid) != 0;
    s.standalone = (state.flags & StageMember::flagStandalone) != 0;
    s.stereo = (state.flags & StageMember::flagStereo) != 0;
    s.createdMs = state.createdMs;
    return s;
}

int publishedIndex (const juce::String& id) noexcept
{
    // The order of the table matters: setGlobal and beginGlobalEdit take indices below
    // kStageWideCount as the stage-wide parameters, so these have to come first.
    for (size_t i = 0; i < kPublishedIds.size(); ++i)
        if (id == kPublishedIds[i])
            return static_cast<int> (i);
    return -1;
}

bool isActive (const Source& source) noexcept
{
    // The level must be strictly above the limit: a source at exactly -70 dB is inactive and takes
    // no part in collisions.
    return ! source.bypass && ! source.monitor && source.level > kSilentSourceDb;
}

// A lower number ranks first: "vocal" gives 0. A role that is not listed gets the size of the list
// and so ranks behind all known ones.
int rolePriority (const juce::String& role) noexcept
{
    for (size_t i = 0; i < kRolePriority.size(); ++i)
        if (role == kRolePriority[i])
            return static_cast<int> (i);
    return static_cast<int> (kRolePriority.size());
}

// ---- construction and the source list --------------------------------------------------------

StageModel::StageModel (StageMember& m, PostFunction postFunction)
    : member (m), post (std::move (postFunction))
{
    // The fallback captures this model, so it must not be called after the model is gone.
    if (! post)
        post = [this] (const peers::Uuid& target, const peers::Command& command) { return defaultPost (target, command); };
    // Fills the list at once, so that edits made right after construction find their targets and
    // old values.
    refresh();
}

void StageModel::refresh()
{
    peers::PeerState own;
    {
        // Holds the mutex only for the copy, which keeps the service thread's wait short. The
        // bands and the level are taken from the live fields the service writes, not from the
        // published state.
        std::lock_guard lock (member.mutex);
        own = member.published;
        std::copy (member.bandLevels.begin(), member.bandLevels.end(), std::begin (own.bandDb));
        own.levelDb = member.levelDb;
    }
    // The filter below compares each peer's host fields with these, so they have to be filled in
    // before the loop.
    own.hostPid = member.stage().hostPid();
    own.hostStartUs = member.stage().hostStartUs();

    member.stage().copyPeers (peerScratch);

    const auto ownPid = static_cast<uint32_t> (::getpid());
    sources.clear();
    bool sawSelf = false;
    for (const auto& peer : peerScratch)
    {
        const auto& st = peer.state;
        if (peer.verdict != peers::Verdict::current || st.hostPid != own.hostPid || st.hostStartUs != own.hostStartUs)
            continue;
        // A zero stage id on either side matches any stage, so a track that has no id yet still
        // shows up with the other tracks of its host.
        if (! (st.stageId.isZero() || own.stageId.isZero() || st.stageId == own.stageId))
            continue;
        // Recognised by process and token, not by uuid, because a copied track can carry the same
        // uuid for a while. The state read above replaces the table's entry, and a second entry
        // for this member is dropped.
        if (st.pid == ownPid && st.token == member.token)
        {
            if (sawSelf)
                continue;
            sawSelf = true;
            sources.push_back (fromState (own));
            sources.back().isSelf = true;
            continue;
        }
        sources.push_back (fromState (st));
    }
    // The member may not be in the table. Adding it here means the list holds at least the own
    // track after each refresh.
    if (! sawSelf)
    {
        sources.push_back (fromState (own));
        sources.back().isSelf = true;
    }

    // Oldest first, with the token deciding between equal times, so tracks keep their order from
    // one refresh to the next. beginGlobalEdit relies on this order when it takes its starting
    // value from the front.
    std::sort (sources.begin(), sources.end(), [] (const Source& a, const Source& b) {
        return a.createdMs != b.createdMs ? a.createdMs < b.createdMs : a.token < b.token;
    });
}

// ---- delivery --------------------------------------------------------------------------------

peers::Uuid StageModel::ownUuid()
{
    // Read afresh on each call, since the member can replace its uuid while this model exists. The
    // lock ends with the return, before send calls apply, which rebuilds the state this mutex
    // guards.
    std::lock_guard lock (member.mutex);
    return member.published.uuid;
}

peers::PostResult StageModel::defaultPost (const peers::Uuid& target, const peers::Command& command)
{
    // Works on a copy, so the caller's command, which may also sit in an undo step, stays without
    // target and sender.
    auto stamped = command;
    stamped.targetUuid = target;
    stamped.senderToken = member.token;
    stamped.senderPid = static_cast<uint32_t> (::getpid());
    // Local table first, the shared one only for a member this process does not hold.
    return member.stage().post (target, stamped);
}

bool StageModel::hasWaiting (const peers::Uuid& target) const noexcept
{
    return std::any_of (retryQueue.begin(), retryQueue.end(), [&] (const Targeted& t) { return t.target == target; });
}

void StageModel::queueRetry (const peers::Uuid& target, const peers::Command& command)
{
    // A newer value of a parameter replaces one still waiting for the same target, as long as only
    // other parameter values wait after it: the member ends up with the same values, and the queue
    // does not fill with the intermediate positions of a long drag.
    if (command.opcode == peers::CommandOp::setParam)
    {
        // Searches from the newest entry back, ignoring other targets. Anything but a parameter
        // value for this target ends the search: with x = 0.2 and then an end of gesture waiting,
        // a new x is appended and the 0.2 stays, so the gesture still closes on its own last
        // value.
        for (auto it = retryQueue.rbegin(); it != retryQueue.rend(); ++it)
        {
            if (! (it->target == target))
                continue;
            if (it->command.opcode != peers::CommandOp::setParam)
                break;
            if (it->command.key == command.key)
            {
                // A reverse iterator's base points one element past it, hence the step forward
                // before the conversion. The loop must stop here because the erase invalidates the
                // iterator.
                retryQueue.erase (std::next (it).base());
                break;
            }
        }
    }
    // At the limit the new command is dropped and the waiting ones stay. A value that replaced an
    // older one always fits, because the erase has just freed a slot.
    if (retryQueue.size() < kMaxRetry)
        retryQueue.push_back ({ target, command });
}

void StageModel::send (const peers::Uuid& target, const peers::Command& command)
{
    // The own member is served at once and never goes through the queue.
    if (target == ownUuid())
    {
        member.apply (command);
        return;
    }
    // Commands for a target with older ones waiting queue behind them, so a retried command can
    // never land after a newer one.
    if (hasWaiting (target))
    {
        queueRetry (target, command);
        return;
    }
    // Only these two results lead to another try; with any other the command is finished as far as
    // this model is concerned.
    const auto result = post (target, command);
    if (result == peers::PostResult::full || result == peers::PostResult::gaveUp)
        queueRetry (target, command);
}

peers::Command StageModel::paramCommand (const juce::String& id, float value)
{
    peers::Command c {};
    c.opcode = peers::CommandOp::setParam;
    c.key = params::stageKey (id);
    // Commands carry normalised values, so callers pass the value in the parameter's own units and
    // must not normalise it first.
    c.value = params::toNormalised (id, value);
    return c;
}

peers::Command StageModel::gestureCommand (const juce::String& id, bool begin)
{
    peers::Command c {};
    c.opcode = begin ? peers::CommandOp::beginGesture : peers::CommandOp::endGesture;
    // Uses the same key as paramCommand, which ties the values sent in between to the gesture's
    // parameter.
    c.key = params::stageKey (id);
    c.value = 0.0f;
    return c;
}

// ---- history ---------------------------------------------------------------------------------

void StageModel::pushStep (Edit edit)
{
    // Records without sending, for edits whose commands have already gone out. A new step clears
    // the redo steps, since they started from values that no longer hold; beyond the limit the
    // oldest steps go first.
    undoStack.push_back (std::move (edit));
    ++stepsRecorded;
    if (undoStack.size() > kMaxUndoSteps)
        undoStack.erase (undoStack.begin(), undoStack.begin() + static_cast<std::ptrdiff_t> (undoStack.size() - kMaxUndoSteps));
    redoStack.clear();
}

// Sends and records in one go. Callers must have put the old values into the backward commands
// beforehand.
void StageModel::commit (Edit edit)
{
    for (const auto& t : edit.forward)
        send (t.target, t.command);
    pushStep (std::move (edit));
}

void StageModel::undo()
{
    if (undoStack.empty())
        return;
    // The step goes straight to the redo stack, because pushStep would clear that stack. The
    // source list is not touched here, so it shows the restored values only after a refresh.
    auto edit = std::move (undoStack.back());
    undoStack.pop_back();
    for (const auto& t : edit.backward)
        send (t.target, t.command);
    redoStack.push_back (std::move (edit));
}

void StageModel::redo()
{
    if (redoStack.empty())
        return;
    auto edit = std::move (redoStack.back());
    redoStack.pop_back();
    for (const auto& t : edit.forward)
        send (t.target, t.command);
    // Bypasses pushStep so that the remaining redo steps survive. No trimming is needed: undo and
    // redo only move steps between the stacks, so together they hold no more than pushStep
    // allowed.
    undoStack.push_back (std::move (edit));
}

// ---- values ----------------------------------------------------------------------------------

float StageModel::valueOf (const Source& source, const juce::String& id)
{
    // An unknown id reads as 0, which a caller cannot tell from a real value of 0.
    const float* f = fieldOf (source, id);
    return f != nullptr ? *f : 0.0f;
}

// Changes only this model's copy; the track itself learns of a value through a command.
void StageModel::setLocal (Source& source, const juce::String& id, float value)
{
    if (float* f = fieldOf (source, id))
        *f = value;
}

float StageModel::heldValue (const juce::String& id, float value)
{
    const auto* spec = params::find (id);
    // Without a usable range there is nothing to snap to, and the division below would be by zero
    // when max equals min.
    if (spec == nullptr || ! (spec->max > spec->min))
        return value;
    // The same trip as the command's: normalised, then mapped back and snapped by the range.
    const juce::NormalisableRange<float> range (spec->min, spec->max, spec->step > 0.0f ? spec->step : 0.0f);
    // For a range of 0 to 100 with step 1, 130 is clamped to 100 and 41.4 ends as 41. Edits
    // compare values after this trip, so a difference smaller than a step does not count as a
    // change.
    const float norm = juce::jlimit (0.0f, 1.0f, (value - spec->min) / (spec->max - spec->min));
    return range.snapToLegalValue (range.convertFrom0to1 (norm));
}

juce::String StageModel::labelOf (const juce::String& id) const
{
    const auto* spec = params::find (id);
    return spec != nullptr && spec->name != nullptr ? juce::String (spec->name) : id;
}

// ---- edits -----------------------------------------------------------------------------------

void StageModel::endEdit()
{
    if (! knobEdit.open)
        return;
    // Sent before the comparison, so the gesture is closed even when the knob ends where it
    // started.
    send (knobEdit.target, gestureCommand (knobEdit.id, false));
    // Compares what the track would hold, so a move within one step leaves no undo entry.
    if (! (heldValue (knobEdit.id, knobEdit.before) == heldValue (knobEdit.id, knobEdit.after)))
    {
        Edit edit;
        edit.label = "Change " + knobEdit.id;
        edit.forward.push_back ({ knobEdit.target, paramCommand (knobEdit.id, knobEdit.after) });
        edit.backward.push_back ({ knobEdit.target, paramCommand (knobEdit.id, knobEdit.before) });
        // Only recorded: the value is not sent again when the edit ends.
        pushStep (std::move (edit));
    }
    knobEdit = {};
}

void StageModel::setParamOf (const peers::Uuid& target, const juce::String& id, float value, const juce::String& label)
{
    const auto it = std::find_if (sources.begin(), sources.end(), [&] (const Source& s) { return s.uuid == target; });
    if (it == sources.end())
        return;
    const float old = valueOf (*it, id);
    value = heldValue (id, value);
    // Setting the value the track already holds sends nothing and leaves the history alone.
    if (heldValue (id, old) == value)
        return;
    Edit edit;
    edit.label = label;
    edit.forward.push_back ({ target, paramCommand (id, value) });
    edit.backward.push_back ({ target, paramCommand (id, old) });
    // The backward command above already carries the old value, so the list may take the new one
    // afterwards.
    commit (std::move (edit));
    setLocal (*it, id, value);
}

void StageModel::beginDrag (const std::function<bool (const peers::Uuid&)>& picked)
{
    // Finishes a drag still running, so its gestures are closed and its step recorded before its
    // items are cleared.
    if (drag.open)
        endDrag();
    drag.items.clear();
    for (const auto& s : sources)
        if (picked (s.uuid))
        {
            DragItem item;
            item.uuid = s.uuid;
            item.startX = item.sentX = s.x;
            item.startZ = item.sentZ = s.z;
            // The output is remembered in case it changes during the drag, but no gesture is
            // opened for it here; outputGesture tells later whether there was one.
            item.startOutput = item.output = valueOf (s, "output");
            drag.items.push_back (item);
        }
    for (const auto& item : drag.items)
    {
        send (item.uuid, gestureCommand ("x", true));
        send (item.uuid, gestureCommand ("z", true));
    }
    drag.offset = { 0.0f, 0.0f };
    // If nothing was picked the drag stays closed, and dragTo and endDrag then do nothing.
    drag.open = ! drag.items.empty();
}

void StageModel::dragTo (float dx, float dz)
{
    if (drag.open)
        drag.offset = { dx, dz };
}

void StageModel::endDrag()
{
    if (! drag.open)
        return;
    drag.open = false;
    // A press that never moved anything (or a drag back to its start) is no step; its gestures
    // still close below.
    bool moved = false;
    for (const auto& item : drag.items)
        moved = moved || drag.offset[0] != 0.0f || drag.offset[1] != 0.0f
                || (item.outputGesture && heldValue ("output", item.output) != heldValue ("output", item.startOutput));
    Edit edit;
    edit.label = drag.items.size() < 2 ? "Drag" : "Drag group";
    for (const auto& item : drag.items)
    {
        // Computed from the start position, so rounding does not add up over a long drag: a start
        // of 0.2 and an offset of 0.15 end at 0.35. All items share the offset.
        const float x = item.startX + drag.offset[0];
        const float z = item.startZ + drag.offset[1];
        // The final position goes out before the gestures close, so the last value still belongs
        // to the gesture.
        send (item.uuid, paramCommand ("x", x));
        send (item.uuid, paramCommand ("z", z));
        send (item.uuid, gestureCommand ("x", false));
        send (item.uuid, gestureCommand ("z", false));
        edit.forward.push_back ({ item.uuid, paramCommand ("x", x) });
        edit.forward.push_back ({ item.uuid, paramCommand ("z", z) });
        edit.backward.push_back ({ item.uuid, paramCommand ("x", item.startX) });
        edit.backward.push_back ({ item.uuid, paramCommand ("z", item.startZ) });
        // Tracks whose output was not touched get no output commands, so undoing the move leaves
        // their output alone.
        if (item.outputGesture)
        {
            send (item.uuid, gestureCommand ("output", false));
            edit.forward.push_back ({ item.uuid, paramCommand ("output", item.output) });
            edit.backward.push_back ({ item.uuid, paramCommand ("output", item.startOutput) });
        }
        // Keeps the list at the dropped position until the next refresh brings the published one.
        for (auto& s : sources)
            if (s.uuid == item.uuid)
            {
                s.x = x;
                s.z = z;
            }
    }
    if (moved)
        pushStep (std::move (edit));
    drag.items.clear();
}

void StageModel::setGlobal (const juce::String& id, float value)
{
    const int index = publishedIndex (id);
    // Rejects unknown ids as well as published parameters that belong to a single track.
    if (index < 0 || index >= kStageWideCount)
        return;
    value = heldValue (id, value);
    // Skipped only when all tracks already agree. If one of three differs, the value is sent to
    // all three.
    if (! sources.empty()
        && std::all_of (sources.begin(), sources.end(), [&] (const Source& s) { return heldValue (id, valueOf (s, id)) == value; }))
        return;
    Edit edit;
    edit.label = labelOf (id);
    for (auto& s : sources)
    {
        edit.forward.push_back ({ s.uuid, paramCommand (id, value) });
        // Each track's own old value is kept, so undo brings back differences between tracks. It
        // has to be read before setLocal overwrites it.
        edit.backward.push_back ({ s.uuid, paramCommand (id, valueOf (s, id)) });
        setLocal (s, id, value);
    }
    commit (std::move (edit));
}

void StageModel::beginGlobalEdit (const juce::String& id)
{
    if (globalEdit.active)
        endGlobalEdit();
    const int index = publishedIndex (id);
    if (index < 0 || index >= kStageWideCount || sources.empty())
        return;
    globalEdit.id = id;
    globalEdit.index = index;
    // Tracks may disagree, so the oldest one supplies the starting value, while each track's own
    // value is kept for undo.
    globalEdit.value = heldValue (id, valueOf (sources.front(), id));
    globalEdit.starts.clear();
    for (const auto& s : sources)
        globalEdit.starts.emplace_back (s.uuid, valueOf (s, id));
    globalEdit.active = true;
    for (const auto& s : sources)
        send (s.uuid, gestureCommand (id, true));
}

void StageModel::globalEditTo (float value)
{
    value = heldValue (globalEdit.id, value);
    // Movements within one step of the parameter send nothing.
    if (! globalEdit.active || value == globalEdit.value)
        return;
    globalEdit.value = value;
    const juce::String id = kPublishedIds[static_cast<size_t> (globalEdit.index)];
    for (auto& s : sources)
    {
        send (s.uuid, paramCommand (globalEdit.id, value));
        setLocal (s, id, value);
    }
}

void StageModel::endGlobalEdit()
{
    if (! globalEdit.active)
        return;
    Edit edit;
    edit.label = labelOf (globalEdit.id);
    bool changed = false;
    // Goes through the tracks recorded at the start, not the current list, because a refresh
    // during the edit may have changed the list and it is these tracks whose gestures are open.
    for (const auto& [uuid, start] : globalEdit.starts)
    {
        send (uuid, gestureCommand (globalEdit.id, false));
        edit.forward.push_back ({ uuid, paramCommand (globalEdit.id, globalEdit.value) });
        edit.backward.push_back ({ uuid, paramCommand (globalEdit.id, start) });
        changed = changed || ! (heldValue (globalEdit.id, start) == globalEdit.value);
    }
    if (changed)
        pushStep (std::move (edit));
    globalEdit = {};
}

void StageModel::resync()
{
    if (sources.empty())
        return;
    size_t ref = 0;
    for (size_t i = 1; i < sources.size(); ++i)
    {
        const auto& a = sources[i];
        const auto& b = sources[ref];
        // The highest revision wins, and among equals the older track: with revisions 4, 7 and 7
        // the older of the two sevens becomes the reference.
        if (a.revision > b.revision || (a.revision == b.revision && a.createdMs < b.createdMs))
            ref = i;
    }
    const Source reference = sources[ref];
    Edit edit;
    edit.label = "Resync the room";
    for (auto& s : sources)
    {
        // The reference already holds the values, so it gets no commands and undo leaves it alone.
        if (s.uuid == reference.uuid)
            continue;
        for (int i = 0; i < kStageWideCount; ++i)
        {
            const juce::String id = kPublishedIds[static_cast<size_t> (i)];
            edit.forward.push_back ({ s.uuid, paramCommand (id, valueOf (reference, id)) });
            // Undo returns each track to its own former values, not to a common one.
            edit.backward.push_back ({ s.uuid, paramCommand (id, valueOf (s, id)) });
            setLocal (s, id, valueOf (reference, id));
        }
    }
    commit (std::move (edit));
}

// ---- masking ---------------------------------------------------------------------------------

float StageModel::pairScore (const Source& a, const Source& b)
{
    // Both factors lie between 0 and 1, so a pair scores high only if it overlaps in spectrum and
    // stands close: 0.35 at a proximity of 0.37 gives about 0.13.
    return overlapOf (a, b).bandScore * proximityOf (a, b);
}

float StageModel::bandScore (const Source& a, const Source& b)
{
    return overlapOf (a, b).bandScore;
}

float StageModel::proximity (const Source& a, const Source& b)
{
    return proximityOf (a, b);
}

std::vector<Collision> StageModel::collisions (float minimumScore) const
{
    std::vector<Collision> out;
    for (size_t i = 0; i < sources.size(); ++i)
    {
        if (! isActive (sources[i]))
            continue;
        // Starting after i visits each pair once and never compares a track with itself. The first
        // uuid of a collision belongs to the track that comes earlier in the list.
        for (size_t j = i + 1; j < sources.size(); ++j)
        {
            if (! isActive (sources[j]))
                continue;
            // Calls overlapOf directly instead of pairScore, because the collision also reports
            // the separate factors and the peak band.
            const auto overlap = overlapOf (sources[i], sources[j]);
            const float proximity = proximityOf (sources[i], sources[j]);
            const float score = overlap.bandScore * proximity;
            // The limit is inclusive, so a minimum of 0 also returns active pairs that do not
            // overlap at all.
            if (score >= minimumScore)
                out.push_back ({ sources[i].uuid, sources[j].uuid, score, overlap.bandScore, proximity, overlap.peakBand });
        }
    }
    // Worst collision first; pairs with equal scores come in no particular order.
    std::sort (out.begin(), out.end(), [] (const Collision& a, const Collision& b) { return a.score > b.score; });
    return out;
}
} // namespace lumerand::stage
