#include "ui/stage/StageView.h"

#include "ui/look/Palettes.h"
#include "ui/stage/RoomScale.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace lumerand::ui
{
namespace
{
constexpr double kFirstStep = 1.0 / 60.0;
constexpr double kLongestStep = 0.1;
/** Light follows its level with this time constant, seconds. */
constexpr float kLightSmoothing = 0.045f;
constexpr float kLightSnap = 1.0e-4f;
constexpr float kLightAnimating = 0.001f;
/** Levels that map to dark and to full light, dB. */
constexpr float kDarkDb = -50.0f, kFullDb = -10.0f;
/** Smaller moves of a dragged position are not sent. */
constexpr float kPositionStep = 1.0e-4f;
/** Smaller changes of a held output are not sent, dB. */
constexpr float kOutputStep = 0.001f;
constexpr float kOutputMin = -24.0f, kOutputMax = 12.0f;
constexpr double kFadeSeconds = 0.25;

bool finiteEqual (float a, float b) noexcept { return a == b; } // a NaN never equals anything

const stage::Source* findSource (const std::vector<stage::Source>& sources, const peers::Uuid& uuid) noexcept
{
    const auto it = std::find_if (sources.begin(), sources.end(), [&] (const auto& s) { return s.uuid == uuid; });
    return it != sources.end() ? &*it : nullptr;
}
} // namespace

StageView::StageView (stage::StageModel& m, const peers::Uuid& self)
    : model (m), selfId (self), currentRenderer (std::make_shared<StageRenderer> (rowWorkers))
{
    setOpaque (true);
    setTitle ("Stage");
    setDescription ("Every track on this stage, standing where its engine puts it.");
    setHelpText ("Drag a source to move it; Tab cycles the sources, the arrow keys move the selected one, P switches STAGE and PLAN.");
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);
    model.levelProbe = [this] (const stage::Source& source, float x, float z) {
        return static_cast<float> (probeCues (source, x, z, true).levelLockDb);
    };
}

StageView::~StageView()
{
    model.levelProbe = nullptr;
    // Wait for the build however long it takes (it touches only its renderer and `built`): the
    // framework's pools give a thread half a second to end and then kill it, which aborts the
    // process, and a plug-in closed on a loaded machine met that.
    if (builder.joinable())
        builder.join();
    cancelPendingUpdate();
}

// ---- operations ----------------------------------------------------------------------------

void StageView::setAssets (std::shared_ptr<const StageAssets> pictures, const StageStyle& newStyle)
{
    assets = std::move (pictures);
    style = newStyle;
    picturesLoading = false;
    entriesChanged = repaintWanted = rebuildWanted = true;
    repaint();
}

void StageView::setLoading()
{
    if (pendingRenderer != nullptr)
        pendingRenderer->abandoned.store (true);
    assets = nullptr;
    picturesLoading = true;
    repaintWanted = rebuildWanted = true;
    repaint();
}

void StageView::setView (StageViewKind kind)
{
    if (kind == viewKind)
        return;
    viewKind = kind;
    repaintWanted = rebuildWanted = true;
    repaint();
}

void StageView::select (const peers::Uuid& uuid)
{
    selection = { uuid };
    repaintWanted = true;
    if (onSelectionChanged)
        onSelectionChanged();
}

int StageView::indexOf (const peers::Uuid& uuid) const noexcept
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].source.uuid == uuid)
            return (int) i;
    return -1;
}

void StageView::resized()
{
    if (! (scale > 0.0f))
        scale = (float) juce::Component::getApproximateScaleFactorForComponent (this);
    repaintWanted = rebuildWanted = true;
}

const dsp::Cues& StageView::probeCues (const stage::Source& source, float x, float z, bool levelLock)
{
    return solver.probe (source, x, z, levelLock, probeRoom());
}

float StageView::targetLight (const stage::Source& source) noexcept
{
    if (source.bypass)
        return 0.0f;
    return std::clamp ((source.level - kDarkDb) / (kFullDb - kDarkDb), 0.0f, 1.0f);
}

std::uint32_t StageView::boostedColour (std::uint32_t argb)
{
    const juce::Colour c (argb);
    float h = 0.0f, s = 0.0f, b = 0.0f;
    c.getHSB (h, s, b);
    return juce::Colour::fromHSV (h, std::min (1.7f * s, std::max (s, 0.8f)), b, c.getFloatAlpha()).getARGB();
}

PictureIdentity StageView::wantedPicture() const noexcept
{
    return { assets.get(), assets != nullptr ? assets->room : -1, viewKind, getWidth(), getHeight(), scale };
}

bool StageView::pictureReady() const noexcept
{
    return currentRenderer->image.isValid() && currentRenderer->identity() == wantedPicture();
}

bool StageView::isActive() const noexcept { return assets != nullptr && getWidth() >= 1; }

ProbeRoom StageView::probeRoom() const noexcept { return { roomIndex, arrayIndex, roomSettings }; }

// ---- the tick ------------------------------------------------------------------------------

void StageView::tick (double now)
{
    const double step = lastTick < 0.0 ? kFirstStep : std::clamp (now - lastTick, 0.0, kLongestStep);
    const auto dt = static_cast<float> (step);
    lastTick = now;
    if (! isActive())
        return;
    lastActive = now;

    moveDrag (dt);
    resendWaiting();
    model.refresh();
    if (! model.sources.empty())
    {
        updateRoom();
        updateEntries (dt);
        updateSelection();
    }
    if (pendingRenderer != nullptr && pendingRenderer->identity() != wantedPicture())
        pendingRenderer->abandoned.store (true);
    swapFinished();
    // Whatever changed the state (pictures, camera, size, scale), the picture follows it; a
    // picture of another state is never shown again, so it is not worth a light pass either.
    const bool current = currentRenderer->identity() == wantedPicture();
    if (! current)
        rebuildWanted = true;
    startBuild();
    if (entriesChanged)
    {
        handOver (*currentRenderer);
        if (currentRenderer->image.isValid())
            updateElements();
        entriesChanged = false;
    }

    std::vector<float> lights;
    lights.reserve (entries.size());
    for (const auto& e : entries)
        lights.push_back (e.light);
    const auto changed = current ? currentRenderer->update (lights) : juce::RectangleList<int> {};
    // A new number of sources needs a full picture: built in the background, like a resize.
    if (current && currentRenderer->needsRebuild)
        rebuildWanted = true;

    const bool fading = outgoing.isValid() && lastActive - swapTime < kFadeSeconds;
    if (outgoing.isValid() && ! fading)
    {
        // The last frame of the fade may have been painted well before its end on a slow tick:
        // paint the new picture alone once more, or the old one stays on the screen.
        outgoing = {};
        repaintWanted = true;
    }
    if (repaintWanted || fading || lightAnimating() || dragging)
    {
        repaint();
        repaintWanted = false;
    }
    else
    {
        repaintChanged (changed);
    }
}

void StageView::moveDrag (float dt)
{
    if (! model.isDragging())
        return;
    const float tau = model.dragSmoothing();
    const float f = tau <= 0.0f ? 1.0f : 1.0f - std::exp (-dt / tau);
    const auto offset = model.dragOffset();
    for (auto& item : model.itemsToSend())
    {
        // Each axis moves from the position the track was last sent, so a slow drag whose steps
        // fall below the threshold still gets through once they add up.
        const float tx = item.startX + offset[0], tz = item.startZ + offset[1];
        float x = item.sentX + (tx - item.sentX) * f, z = item.sentZ + (tz - item.sentZ) * f;
        if (std::abs (x - item.sentX) > kPositionStep)
            model.send (item.uuid, stage::StageModel::paramCommand ("x", x));
        else
            x = item.sentX;
        if (std::abs (z - item.sentZ) > kPositionStep)
            model.send (item.uuid, stage::StageModel::paramCommand ("z", z));
        else
            z = item.sentZ;
        holdLevel (item, x, z);
        item.sentX = x;
        item.sentZ = z;
    }
}

void StageView::holdLevel (stage::StageModel::DragItem& item, float x, float z)
{
    const auto* source = findSource (model.sources, item.uuid);
    if (! model.holdLevel || source == nullptr || ! model.levelProbe
        || stage::StageModel::valueOf (*source, "levelLock") >= 0.5f)
    {
        item.probed = false;
        return;
    }
    if (! item.probed)
    {
        item.probeLevel = model.levelProbe (*source, item.sentX, item.sentZ);
        item.probed = true;
    }
    const float v = model.levelProbe (*source, x, z);
    const float wanted = item.output + (v - item.probeLevel);
    const float held = wanted < kOutputMin ? kOutputMin : std::min (wanted, kOutputMax);
    if (std::abs (held - item.output) >= kOutputStep)
    {
        if (! item.outputGesture)
        {
            model.send (item.uuid, stage::StageModel::gestureCommand ("output", true));
            item.outputGesture = true;
        }
        item.output = held;
        model.send (item.uuid, stage::StageModel::paramCommand ("output", held));
        item.probeLevel = v;
    }
    else if (std::abs (wanted - item.output) >= kOutputStep)
    {
        item.probeLevel = v; // beyond the limits: forget the excess, as a change that was sent would
    }
    // Otherwise the base stays, so small changes add up until one is worth sending.
}

void StageView::resendWaiting()
{
    auto waiting = std::move (model.retryQueue);
    model.retryQueue.clear();
    for (const auto& t : waiting)
        model.send (t.target, t.command);
}

void StageView::updateRoom()
{
    const auto& sources = model.sources;
    const auto own = std::find_if (sources.begin(), sources.end(), [&] (const auto& s) { return s.uuid == selfId; });
    const auto& s = own != sources.end() ? *own : sources.front();
    const int room = dsp::rooms::indexFor (s.room);
    const int array = dsp::arrays::indexFor (s.array);
    const std::array<float, 4> settings { s.size, s.bright, s.amount, s.seat };
    if (roomModelValid && room == roomIndex && array == arrayIndex
        && std::equal (settings.begin(), settings.end(), roomSettings.begin(), finiteEqual))
        return;
    roomIndex = room;
    arrayIndex = array;
    roomSettings = settings;
    dsp::rooms::build (roomModel, room, roomscale::factorFor (settings[0]),
                       dsp::rooms::limitBright (settings[1] * 0.01f));
    roomModelValid = true;
    for (auto& e : entries)
        e.cuesValid = false;
    entriesChanged = repaintWanted = true;
}

void StageView::updateEntries (float dt)
{
    std::vector<Entry> next;
    next.reserve (model.sources.size());
    bool same = model.sources.size() == entries.size();
    for (size_t i = 0; i < model.sources.size(); ++i)
    {
        next.push_back (entryFor (model.sources[i], entries, dt));
        same = same && entries[i].source.uuid == model.sources[i].uuid;
    }
    if (! same)
        entriesChanged = repaintWanted = true;
    entries = std::move (next);
}

StageView::Entry StageView::entryFor (const stage::Source& source, const std::vector<Entry>& old, float dt)
{
    Entry e;
    e.source = source;
    e.probeX = source.x;
    e.probeZ = source.z;
    const bool selected = std::find (selection.begin(), selection.end(), source.uuid) != selection.end();
    if (dragging && selected)
        for (const auto& start : dragStarts)
            if (start.uuid == source.uuid)
            {
                // The figures follow the pointer before the model reports the move.
                e.probeX = std::clamp (start.x + dragDelta.x, -1.0f, 1.0f);
                e.probeZ = std::clamp (start.z + dragDelta.y, 0.0f, 1.0f);
            }
    e.probeWidth = source.width;
    e.probeAim = source.aim;
    e.probeErTrim = source.erTrim;
    e.probeTailTrim = source.tailTrim;
    e.probeStereo = source.stereo;

    const auto previous = std::find_if (old.begin(), old.end(), [&] (const Entry& o) { return o.source.uuid == source.uuid; });
    if (previous != old.end())
    {
        e.light = previous->light;
        if (previous->source.colour != source.colour)
            entriesChanged = true;
        const auto& p = *previous;
        if (p.cuesValid && finiteEqual (p.probeX, e.probeX) && finiteEqual (p.probeZ, e.probeZ)
            && finiteEqual (p.probeWidth, e.probeWidth) && finiteEqual (p.probeAim, e.probeAim)
            && finiteEqual (p.probeErTrim, e.probeErTrim) && finiteEqual (p.probeTailTrim, e.probeTailTrim)
            && p.probeStereo == e.probeStereo)
        {
            e.cues = p.cues;
            e.cuesValid = true;
        }
    }
    if (! e.cuesValid)
    {
        e.cues = solver.probe (source, e.probeX, e.probeZ, false, probeRoom());
        e.cuesValid = true;
        entriesChanged = true;
        if (selected || source.uuid == hovered)
            repaintWanted = true;
    }

    const float target = targetLight (source);
    const float a = std::exp (-dt / kLightSmoothing);
    e.light += (target - e.light) * (1.0f - a);
    if (std::abs (e.light - target) <= kLightSnap)
        e.light = target;
    return e;
}

void StageView::updateSelection()
{
    const auto before = selection.size();
    selection.erase (std::remove_if (selection.begin(), selection.end(), [this] (const auto& u) { return indexOf (u) < 0; }),
                     selection.end());
    if (selection.empty() && indexOf (selfId) >= 0)
        selection = { selfId };
    if (selection.size() != before && onSelectionChanged)
        onSelectionChanged();
}

bool StageView::swapFinished()
{
    if (pendingRenderer == nullptr || ! built.load())
        return false;
    auto finished = std::move (pendingRenderer);
    pendingRenderer.reset();
    if (finished->abandoned.load() || finished->identity() != wantedPicture())
    {
        // Built for a state the view has left: never shown; the next build starts at once.
        rebuildWanted = true;
        return false;
    }
    // Only a picture of the same state fades out over the new one (a new number of sources).
    outgoing = {};
    if (currentRenderer->image.isValid() && currentRenderer->identity() == finished->identity())
    {
        outgoing = currentRenderer->image.createCopy();
        outgoingScale = currentRenderer->displayScale;
        swapTime = lastActive;
    }
    currentRenderer = std::move (finished);
    entriesChanged = repaintWanted = true;
    repaint();
    return true;
}

void StageView::handleAsyncUpdate()
{
    // A build finished: show it now rather than at the next tick, which a host may hold back.
    swapFinished();
    startBuild();
}

void StageView::startBuild()
{
    if (! rebuildWanted || pendingRenderer != nullptr || entries.empty() || assets == nullptr
        || getWidth() < 1 || getHeight() < 1 || ! (scale > 0.0f))
        return;
    rebuildWanted = false;
    auto renderer = std::make_shared<StageRenderer> (rowWorkers);
    renderer->assets = assets;
    renderer->style = style;
    renderer->neverBuilt = true;
    renderer->kind = viewKind;
    renderer->viewWidth = getWidth();
    renderer->viewHeight = getHeight();
    renderer->displayScale = scale;
    renderer->keepClear = planCorner;
    handOver (*renderer);
    pendingRenderer = renderer;
    built.exchange (false);
    std::vector<float> lights;
    lights.reserve (entries.size());
    for (const auto& e : entries)
        lights.push_back (e.light);
    auto build = [renderer, lights = std::move (lights), this] {
        renderer->update (lights);
        built.exchange (true);
        triggerAsyncUpdate();
    };
    // The last build has handed its renderer over (only then is a new one started), so this
    // join only collects its finished thread.
    if (builder.joinable())
        builder.join();
    try
    {
        builder = std::thread (build);
    }
    catch (const std::system_error&)
    {
        build();
    }
}

void StageView::handOver (StageRenderer& renderer) const
{
    const double factor = roomscale::factorFor (roomSettings[0]);
    renderer.pendingSources.clear();
    for (const auto& e : entries)
    {
        LiveSource s;
        s.position = roomscale::toPicture (e.cues.source, factor);
        s.colour = boostedColour (e.source.colour);
        s.width = e.source.stereo ? e.source.width * 0.01f : 0.0f;
        renderer.pendingSources.push_back (s);
    }
    renderer.pendingListenerPosition = entries.empty() ? dsp::V3 {} : roomscale::toPicture (entries.front().cues.listener, factor);
    renderer.pendingArrayIndex = arrayIndex;
    renderer.pendingChanged = true;
}

bool StageView::lightAnimating() const
{
    for (const auto& e : entries)
    {
        const bool considered = showAllReflections || e.source.uuid == hovered
                                || std::find (selection.begin(), selection.end(), e.source.uuid) != selection.end();
        if (considered && std::abs (e.light - targetLight (e.source)) > kLightAnimating)
            return true;
    }
    return false;
}

void StageView::repaintChanged (const juce::RectangleList<int>& changed)
{
    const float s = currentRenderer->displayScale > 0.0f ? currentRenderer->displayScale : 1.0f;
    for (const auto& r : changed)
    {
        const auto units = (r.toFloat() / s).getSmallestIntegerContainer().expanded (1).getIntersection (getLocalBounds());
        if (! units.isEmpty())
            repaint (units);
    }
}
} // namespace lumerand::ui
