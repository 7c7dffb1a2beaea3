#include "ui/editor/PluginEditor.h"

#include "lumerand/Version.h"
#include "dsp/RoomModels.h"
#include "platform/Platform.h"
#include "processor/EditorFactory.h"
#include "stage/StageMember.h"
#include "ui/art/ArchivoDefault.h"
#include "ui/art/ArtSets.h"
#include "ui/editor/EditorLayout.h"
#include "ui/editor/EditorLook.h"
#include "ui/updates/UpdateLinks.h"
#include "ui/look/Palettes.h"
#include "ui/look/WindowTitles.h"
#include "ui/stage/StageLibrary.h"
#include "ui/stage/StageStyle.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace layout = lumerand::ui::editor;

namespace
{
constexpr int tooltipDelayMs = 700;
constexpr float leastChipScale = 0.05f;

double secondsNow()
{
    return juce::Time::getMillisecondCounterHiRes() / 1000.0;
}

/** The default look goes in before any part is made: a part that measures text while the
    framework's own look is the default (the update chip does) makes the framework resolve its
    default face, which scans every font folder on this thread, opening every file it meets. */
LumerandAudioProcessor& withDefaultLook (LumerandAudioProcessor& p)
{
    lumerand::ui::art::installDefaultLook();
    return p;
}
} // namespace

LumerandAudioProcessorEditor::LumerandAudioProcessorEditor (LumerandAudioProcessor& p)
    : juce::AudioProcessorEditor (withDefaultLook (p)),
      processorRef (p),
      updateChip (productCode, lumerand::kVersion, ostrel::updates::serviceEndpoint()),
      model (p.stageMember()),
      view (model, publishedUuid (p.stageMember())),
      header (model, view),
      rail (model, [this] (const lumerand::peers::Uuid& u) { return cuesOf (u); }),
      drawer (model, view),
      tooltips (*this, tooltipDelayMs),
      vblank (this, [this] { refreshPass (secondsNow()); })
{
    drawer.setOpaque (false);
    tintGlass();
    setLookAndFeel (&glass);

    addAndMakeVisible (view);
    addChildComponent (isolation);
    addChildComponent (refusal);
    refusal.onDismiss = [this] {
        processorRef.dismissStateRefusal();
        placeNotices();
    };
    addAndMakeVisible (header);
    addAndMakeVisible (rail);
    view.onViewKind = [this] (lumerand::ui::StageViewKind) { header.refresh(); };
    view.onSelectionChanged = [this] { selectionChanged(); };
    rail.onClose = [this] { rail.setVisible (false); };
    // The own track's document keeps the whole name its host gave; the stage's record only 31 bytes.
    rail.fullNameOf = [this] (const lumerand::peers::Uuid& u) -> juce::String {
        if (! (u == view.selfId))
            return {};
        auto& host = processorRef.stageMember().host;
        const std::lock_guard<std::recursive_mutex> lock (host.stageDocumentLock());
        return host.stageDocument().name.trimEnd();
    };
    addAndMakeVisible (drawer);
    drawer.onLayoutChanged = [this] { resized(); };

    setWantsKeyboardFocus (true);
    addAndMakeVisible (updateChip);

    setResizable (true, true);
    setResizeLimits (layout::minWidth, layout::minHeight, layout::maxWidth, layout::maxHeight);
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (layout::aspectRatio);
    setSize (layout::firstWidth, layout::firstHeight);
    startTimer (timerIntervalMs);
}

LumerandAudioProcessorEditor::~LumerandAudioProcessorEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

lumerand::peers::Uuid LumerandAudioProcessorEditor::publishedUuid (lumerand::stage::StageMember& member)
{
    const std::lock_guard<std::mutex> lock (member.mutex);
    return member.published.uuid;
}

void LumerandAudioProcessorEditor::tintGlass()
{
    lumerand::ui::tintEditorLook (glass);
}

void LumerandAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (lumerand::theme::groundLow);
}

void LumerandAudioProcessorEditor::parentHierarchyChanged()
{
    juce::AudioProcessorEditor::parentHierarchyChanged();
    lumerand::ui::publishWindowTitle (*this, processorRef.getName());
}

void LumerandAudioProcessorEditor::resized()
{
    const int w = getWidth();
    const auto places = layout::layOutWindow (w, getHeight(), drawer.open);
    // The folded drawer keeps its corner whether or not it is open now: the plan stays clear of it.
    const int margin = layout::roundUnits (layout::drawerMargin, layout::scaleOf (w));
    const auto folded = layout::layOutWindow (w, getHeight(), false).drawer.reduced (margin);
    view.planCorner = folded.translated (-places.view.getX(), -places.view.getY()).toFloat();
    view.setBounds (places.view);
    header.setBounds (places.header);
    rail.setBounds (places.rail);
    drawer.setBounds (places.drawer);
    isolation.layOutFor (w);
    refusal.layOutFor (w);
    placeNotices();

    const float chipScale = std::max (layout::scaleOf (w), leastChipScale);
    if (! juce::approximatelyEqual (chipScale, updateChip.getScale()))
    {
        updateChip.setScale (chipScale);
        updateChip.repaint();
    }
    updateChip.setBounds (places.chip);
}

bool LumerandAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    if (! modifiers.isCommandDown())
        return false;
    const auto letter = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());
    if (letter == 'Z' && modifiers.isShiftDown())
        model.redo();
    else if (letter == 'Z')
        model.undo();
    else if (letter == 'Y')
        model.redo();
    else
        return false;
    header.refresh();
    return true;
}

void LumerandAudioProcessorEditor::timerCallback()
{
    updateChip.refresh();
    // Asked whenever a window shows, not only while the notice is open: otherwise a fresh
    // install, whose chip offers nothing to open, would never check. The checker keeps its rate.
    if (isShowing())
        updateChip.requestCheck();
}

void LumerandAudioProcessorEditor::selectionChanged()
{
    if (view.selection.empty())
        return;
    // Binding ends the model's knob edit, turns SOLO and ROOM ONLY off (taking back the monitor
    // modes they stood for) and clears the read-outs; the bound source is left as it is.
    rail.bind (view.selection.front());
    rail.setVisible (true);
}

void LumerandAudioProcessorEditor::loadRoom (int room)
{
    if (room == loadedRoom)
        return;
    loadedRoom = room;
    // The old room must not show under the new room's name while the new one loads.
    assets = nullptr;
    view.setLoading();
    auto loaded = std::make_shared<std::shared_ptr<const lumerand::ui::StageAssets>>();
    roomLoads.request ([loaded, room] (const lumerand::ui::NewestJob::Stop& stop)
                       { *loaded = lumerand::ui::StageLibrary::load (room, &stop); },
                       [this, loaded] { showRoom (std::move (*loaded)); });
}

void LumerandAudioProcessorEditor::showRoom (std::shared_ptr<const lumerand::ui::StageAssets> pictures)
{
    assets = std::move (pictures);
    view.setAssets (assets, lumerand::ui::StageStyle::forRoom (assets.get()));
}

void LumerandAudioProcessorEditor::refreshPass (double now)
{
    if (lastRefresh >= 0.0 && now - lastRefresh < refreshInterval)
        return;
    lastRefresh = now;

    if (loadedRoom < 0)
        loadRoom (0);
    view.tick (now);
    // A view without pictures idles: it neither refreshes the model nor follows the stage's
    // room. Refresh and follow here, or a missing room 0 would freeze the window for good.
    int room = view.roomIndex;
    if (view.assets == nullptr)
    {
        model.refresh();
        room = roomOnStage();
    }
    if (room != loadedRoom)
        loadRoom (room);

    header.refresh();
    if (rail.isVisible())
        rail.refresh();
    drawer.refresh();
    keepCaptionsClear();

    if (lastIsolationCheck > now || lastIsolationCheck < 0.0 || now - lastIsolationCheck >= isolationCheckInterval)
    {
        lastIsolationCheck = now;
        checkIsolation();
        checkRefusal();
    }
}

void LumerandAudioProcessorEditor::keepCaptionsClear()
{
    // The drawer's art has a transparent margin that clicks and captions pass through.
    const int margin = layout::roundUnits (layout::drawerMargin, layout::scaleOf (getWidth()));
    std::vector<juce::Rectangle<float>> covered { view.getLocalArea (this, drawer.getBounds().reduced (margin)).toFloat() };
    if (rail.isVisible())
        covered.push_back (view.getLocalArea (this, rail.getBounds()).toFloat());
    if (covered != view.coveredAreas)
    {
        view.coveredAreas = std::move (covered);
        view.repaintWanted = true;
    }
}

const lumerand::dsp::Cues* LumerandAudioProcessorEditor::cuesOf (const lumerand::peers::Uuid& source) const
{
    const int index = view.indexOf (source);
    if (index < 0 || ! view.entries[(size_t) index].cuesValid)
        return nullptr;
    return &view.entries[(size_t) index].cues;
}

int LumerandAudioProcessorEditor::roomOnStage() const
{
    const auto& sources = model.sources;
    if (sources.empty())
        return view.roomIndex;
    const auto own = std::find_if (sources.begin(), sources.end(), [this] (const auto& s) { return s.uuid == view.selfId; });
    const auto value = (own != sources.end() ? *own : sources.front()).room;
    // As the engine reads a room value: rounded half away from zero, unknown rooms as room 0.
    return std::isfinite (value) ? lumerand::dsp::rooms::validIndex ((int) std::lround (std::clamp (value, -1.0f, 1.0e6f))) : 0;
}

void LumerandAudioProcessorEditor::checkIsolation()
{
    auto& member = processorRef.stageMember();
    auto& host = member.host;
    lumerand::ui::IsolationNotice::Inputs in;
    {
        const std::lock_guard<std::recursive_mutex> lock (host.stageDocumentLock());
        in.lastStageSize = host.stageDocument().lastStageSize;
        in.membersOnStage = member.membersOnStage.load (std::memory_order_relaxed);
        in.peakMembersOnStage = member.peakMembersOnStage.load (std::memory_order_relaxed);
        in.firstRefreshMs = member.firstRefreshMs.load (std::memory_order_relaxed);
        in.nowMs = (std::uint64_t) lumerand::platform::uptimeMs();
        in.hostDescription = host.stageHostDescription();
    }
    isolation.setMessage (lumerand::ui::IsolationNotice::messageFor (in), getWidth());
    placeNotices();
}

void LumerandAudioProcessorEditor::checkRefusal()
{
    refusal.setMessage (processorRef.stateRefusalNotice(), getWidth());
    placeNotices();
}

void LumerandAudioProcessorEditor::placeNotices()
{
    const int top = layout::roundUnits (layout::viewTop, layout::scaleOf (getWidth()));
    refusal.setTopLeftPosition (0, top);
    isolation.setTopLeftPosition (0, refusal.isVisible() ? refusal.getBottom() : top);
}

namespace lumerand::ui
{
void installStageEditor() noexcept
{
    processor::setEditorFactory ([] (LumerandAudioProcessor& owner) -> juce::AudioProcessorEditor*
    {
        // The art's decoding starts on its own threads now and overlaps the construction and the
        // window's creation; the first paint takes what is ready and waits only for the rest.
        // The displays are asked first: without a settings daemon the framework's first query
        // forks a helper process and waits for it, and a fork while the decoders fill fresh
        // pages copies their page tables and makes their every new page a copy-on-write fault.
        const float layoutScale = editor::scaleOf (editor::firstWidth);
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        art::warmUp (art::wantedDensity (layoutScale, display != nullptr ? (float) display->scale : 1.0f));
        return new LumerandAudioProcessorEditor (owner);
    });
}
} // namespace lumerand::ui
