#include "ui/editor/SourceRail.h"

#include "stage/ShownNames.h"
#include "track/Parameters.h"
#include "ui/art/Lettering.h"
#include "ui/look/BrandFont.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lumerand::ui
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

/** Monitor modes of the "monitor" parameter that the keys send. */
constexpr uint32_t kMonitorNormal = 0, kMonitorRoomOnly = 2, kMonitorMute = 4;

/** Knob feel per kind: one wheel or arrow step, one fine step, drag snap grid, detent radius. */
struct Feel
{
    double coarse, fine, snapGrid, detentRadius;
};
constexpr Feel kDecibelFeel { 0.5, 0.1, 1.0, 0.35 };
constexpr Feel kPercentFeel { 5.0, 1.0, 0.0, 0.0 };

/** A knob value change smaller than this is not a change. */
constexpr float kKnobTolerance = 0.0001f;
/** A read-out change smaller than this is not shown. */
constexpr float kReadoutTolerance = 0.05f;

/** Rectangles of the layout, in design units: left, top, width, height. */
constexpr float kKnobInset = 18.0f, kKnobSide = 92.0f;
constexpr float kBoxLeft = 12.0f, kBoxTop = 77.0f, kBoxWidth = 80.0f, kBoxHeight = 22.0f;
constexpr std::array<std::array<float, 4>, 4> kKeyRects { {
    { 73.0f, 585.0f, 46.0f, 56.0f },  // LEVEL LOCK
    { 173.0f, 585.0f, 46.0f, 56.0f }, // SOLO
    { 273.0f, 585.0f, 46.0f, 56.0f }, // ROOM ONLY
    { 316.0f, 51.0f, 28.0f, 28.0f },  // CLOSE
} };
/** What the key lights and the read-outs cover, with room for their soft edges. */
constexpr std::array<float, 4> kKeyRowArea { 28.0f, 570.0f, 336.0f, 70.0f };
constexpr std::array<float, 4> kReadoutArea { 28.0f, 100.0f, 336.0f, 80.0f };
/** The deck proper, where the rail takes clicks. */
constexpr float kDeckFrom = 28.0f, kDeckRight = 364.0f, kDeckBottom = 668.0f;

constexpr juce::uint32 kEditorFill = 0xF0070709u, kEditorInk = 0xFFECE8FFu;

bool isDecibel (const char* id)
{
    const juce::StringRef s (id);
    return s == juce::StringRef ("erTrim") || s == juce::StringRef ("tailTrim") || s == juce::StringRef ("output");
}

bool isZero (const peers::Uuid& u)
{
    return u == peers::Uuid {};
}

juce::Rectangle<int> placed (float scale, float left, float top, float width, float height)
{
    const auto r = [] (float v) { return (int) std::nearbyint (v); };
    return { r (scale * left), r (scale * top), r (scale * width), r (scale * height) };
}

/** The typed entry as a number: "off", "-inf" and anything with "∞" are far below every range;
    a lone comma is the decimal point. False when the entry holds no digit. */
bool readNumber (const juce::String& entry, float& value)
{
    auto t = entry.trim().toLowerCase();
    if (t == "off" || t == "-inf" || t.contains (juce::CharPointer_UTF8 ("\xe2\x88\x9e")))
    {
        value = -1.0e9f;
        return true;
    }
    if (t.containsChar (',') && ! t.containsChar ('.') && t.indexOfChar (',') == t.lastIndexOfChar (','))
        t = t.replaceCharacter (',', '.');
    const auto kept = t.retainCharacters ("0123456789.-+");
    if (! kept.containsAnyOf ("0123456789"))
        return false;
    value = (float) kept.getDoubleValue();
    return true;
}
} // namespace

const std::array<SourceRail::Spec, 6> SourceRail::kSpecs { {
    { "width", "WIDTH", "WIDTH \xe2\x80\x94 how far apart a stereo source's two sides stand, from one point to its full spread; drag, Shift for fine, double-click resets." },
    { "aim", "AIM", "AIM \xe2\x80\x94 turns the source from facing the listener (0 %) to facing away (100 %): less top end straight to you, more room; drag, Shift for fine." },
    { "air", "AIR", "AIR \xe2\x80\x94 the air's high-frequency loss over this source's distance: 100 % is the room's own, 0 % none, 200 % twice it; drag, Shift for fine." },
    { "erTrim", "REFLECTIONS", "REFLECTIONS \xe2\x80\x94 trims this source's early reflections, OFF to +6 dB; drag, Shift for fine, double-click resets." },
    { "tailTrim", "ROOM SEND", "ROOM SEND \xe2\x80\x94 trims how much of this source reaches the shared room's tail, OFF to +6 dB; drag, Shift for fine, double-click resets." },
    { "output", "OUTPUT", "OUTPUT \xe2\x80\x94 this track's level after the stage, -24 to +12 dB; drag, Shift for fine, double-click resets." },
} };

SourceRail::Control::Control (const char* i, const char* l) : id (i), label (l) {}

SourceRail::Control::~Control() = default;

// ---- construction ----------------------------------------------------------------------------

SourceRail::SourceRail (stage::StageModel& m, CueLookup cues) : model (m), cuesOf (std::move (cues))
{
    setOpaque (false);
    for (int i = 0; i < (int) kSpecs.size(); ++i)
        buildControl (i);
    buildKeys();
}

SourceRail::~SourceRail()
{
    if (model.knobEdit.open)
        model.endEdit();
    // A knob that still holds a stepping gesture ends it while it goes; the rail is gone by then.
    for (auto& c : controls)
    {
        c->knob.onDragStart = nullptr;
        c->knob.onValueChange = nullptr;
        c->knob.onDragEnd = nullptr;
        c->knob.onHover = nullptr;
    }
}

void SourceRail::buildControl (int index)
{
    const auto& spec = kSpecs[(size_t) index];
    auto control = std::make_unique<Control> (spec.id, spec.caption);
    auto& knob = control->knob;
    const auto* p = params::find (spec.id);
    knob.setRange (p->min, p->max, 0.0);

    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 80, 20);
    knob.setRotaryParameters ((float) (1.25 * kPi), (float) (2.75 * kPi), true);
    knob.setDoubleClickReturnValue (true, p->defaultValue, juce::ModifierKeys()); // the feel resets on its own key
    knob.setVelocityModeParameters (1.0, 1, 0.0, false, juce::ModifierKeys::ctrlAltCommandModifiers);
    knob.setVelocityBasedMode (false);
    knob.setScrollWheelEnabled (true);
    knob.setMouseClickGrabsKeyboardFocus (false);
    const auto& feel = isDecibel (spec.id) ? kDecibelFeel : kPercentFeel;
    knob.gridMode = 1;
    knob.gridOrigin = 0.0;
    knob.fineDragFactor = 0.1;
    knob.snapTolerance = 0.15;
    knob.detentValue = 0.0;
    knob.coarseStep = feel.coarse;
    knob.fineStep = feel.fine;
    knob.snapGrid = feel.snapGrid;
    knob.detentRadius = feel.detentRadius;
    knob.setTitle (juce::String (spec.caption).toLowerCase());
    knob.setTooltip (juce::String (juce::CharPointer_UTF8 (spec.tooltip)));

    auto* c = control.get();
    knob.textFromValueFunction = [this, index] (double v) { return valueText (index, (float) v); };
    knob.onDragStart = [this, c] { beginKnobEdit (*c); };
    knob.onValueChange = [this, c] { knobMoved (*c); };
    knob.onDragEnd = [this] { model.endEdit(); };
    knob.onHover = [this] { repaint(); };

    auto& box = control->box;
    box.bare = true;
    box.textFor = [this, index, c] {
        return c->knob.isEnabled() ? valueText (index, (float) c->knob.getValue()) : juce::String ("MONO");
    };
    box.parse = [this, index] (const juce::String& text) { return parseEntry (index, text); };
    box.fontFor = [] (float height) { return art::cut ("Archivo-LRValue.ttf", height); };
    box.styleEditor = [&box] (juce::TextEditor& editor)
    {
        editor.setFont (box.fontFor ? box.fontFor (11.5f * box.scale) : tessel8::brandFont (14.0f * box.scale, false));
        editor.applyFontToAllText (editor.getFont());
        editor.setScrollToShowCursor (true);
        if (box.bare)
        {
            editor.setJustification (juce::Justification::centred);
            editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (kEditorFill));
            editor.setColour (juce::TextEditor::textColourId, juce::Colour (kEditorInk));
            editor.applyColourToAllText (juce::Colour (kEditorInk));
        }
    };
    box.setTooltip (juce::String (juce::CharPointer_UTF8 (spec.tooltip)) + " Click the value to type one.");
    box.setTitle (juce::String (spec.caption).toLowerCase() + " value");

    addAndMakeVisible (knob);
    addAndMakeVisible (box);
    controls[(size_t) index] = std::move (control);
}

void SourceRail::buildKeys()
{
    static constexpr const char* tips[] {
        "LEVEL LOCK \xe2\x80\x94 keeps this source's loudness as it moves, so distance changes only the space around it; Shift while dragging holds it for one move.",
        "SOLO \xe2\x80\x94 hear this track alone, still in the room (solo in place); click again for the band.",
        "ROOM ONLY \xe2\x80\x94 hear only the room this track makes: its reflections and tail, no direct sound.",
        "CLOSE \xe2\x80\x94 hides this panel; click any source on the stage to open it again.",
    };
    DeckKey* keys[] { &levelLockKey, &soloKey, &roomOnlyKey, &closeKey };
    for (int i = 0; i < 4; ++i)
    {
        auto* key = keys[i];
        key->setClickingTogglesState (false);
        if (key != &closeKey)
            key->setToggleable (true);
        key->onChange = [this] { repaint(); };
        key->setTooltip (juce::String (juce::CharPointer_UTF8 (tips[i])));
    }
    levelLockKey.onClick = [this] { clickLevelLock(); };
    soloKey.onClick = [this] { clickSolo(); };
    roomOnlyKey.onClick = [this] { clickRoomOnly(); };
    closeKey.onClick = [this] {
        if (onClose)
            onClose();
    };
    for (auto* key : keys)
        addAndMakeVisible (key);
}

// ---- values ----------------------------------------------------------------------------------

juce::String SourceRail::valueText (int index, float value) const
{
    const char* id = kSpecs[(size_t) juce::jlimit (0, 5, index)].id;
    char text[48];
    if (isDecibel (id))
    {
        if (juce::StringRef (id) != juce::StringRef ("output") && value <= -29.95f)
            return "OFF";
        std::snprintf (text, sizeof (text), "%s%.1f dB", value > 0.0f ? "+" : "", (double) value);
    }
    else
    {
        // Halves go to the even neighbour under the default rounding mode.
        std::snprintf (text, sizeof (text), "%.0f %%", std::nearbyint ((double) value));
    }
    return text;
}

stage::Source* SourceRail::boundSource() const
{
    if (isZero (uuid))
        return nullptr;
    for (auto& s : model.sources)
        if (s.uuid == uuid)
            return &s;
    return nullptr;
}

bool SourceRail::parseEntry (int index, const juce::String& text)
{
    float value = 0.0f;
    if (! readNumber (text, value))
        return false;
    if (boundSource() == nullptr)
        return false;
    auto& control = *controls[(size_t) index];
    const auto* p = params::find (control.id);
    const float v = juce::jlimit (p->min, p->max, value);
    model.setParamOf (uuid, control.id, v, control.label);
    control.knob.setValue (v, juce::dontSendNotification);
    repaint();
    return true;
}

// ---- knob edits ------------------------------------------------------------------------------

void SourceRail::beginKnobEdit (const Control& control)
{
    if (isZero (uuid))
        return;
    if (model.knobEdit.open)
        model.endEdit();
    const auto* source = boundSource();
    if (source == nullptr)
        return;
    const float start = stage::StageModel::valueOf (*source, control.id);
    model.knobEdit = { uuid, control.id, start, start, true };
    model.send (uuid, stage::StageModel::gestureCommand (control.id, true));
}

void SourceRail::knobMoved (const Control& control)
{
    auto& edit = model.knobEdit;
    // Only the knob whose edit is open speaks for it: another knob's value never travels under
    // this edit's parameter.
    if (edit.open && edit.id == control.id)
    {
        const float v = (float) control.knob.getValue();
        if (v != edit.after)
        {
            edit.after = v;
            model.send (edit.target, stage::StageModel::paramCommand (edit.id, v));
            for (auto& s : model.sources)
                if (s.uuid == edit.target)
                {
                    stage::StageModel::setLocal (s, edit.id, v);
                    break;
                }
        }
    }
    for (int i = 0; i < (int) controls.size(); ++i)
        if (controls[(size_t) i].get() == &control)
            repaint (knobArea (i));
}

juce::Rectangle<int> SourceRail::knobArea (int index) const
{
    // The knob's lit region and its value text: all a knob movement changes on the deck.
    const auto& c = *controls[(size_t) index];
    const float s = (float) getWidth() / kDesignWidth;
    const int reach = (int) std::ceil (52.0f * s) + 2;
    const auto centre = c.knob.getBounds().getCentre();
    return juce::Rectangle<int> (centre.x - reach, centre.y - reach, 2 * reach, 2 * reach).getUnion (c.box.getBounds());
}

// ---- keys ------------------------------------------------------------------------------------

void SourceRail::sendMonitor (const peers::Uuid& target, uint32_t mode)
{
    peers::Command c {};
    c.opcode = peers::CommandOp::setMonitor;
    c.key = mode;
    model.send (target, c);
    // The local copy follows at once, as setParamOf does for parameters, so the keys read back
    // what was asked until the tracks republish.
    for (auto& s : model.sources)
        if (s.uuid == target)
            s.monitor = mode != kMonitorNormal;
}

void SourceRail::clickLevelLock()
{
    if (boundSource() != nullptr)
        model.setParamOf (uuid, "levelLock", levelLockValue >= 0.5f ? 0.0f : 1.0f, "LEVEL LOCK");
    refresh();
}

void SourceRail::clickSolo()
{
    const bool on = ! soloKey.getToggleState();
    soloKey.setToggleState (on, juce::dontSendNotification);
    const auto targets = model.sources; // sending may not reorder, but the copy keeps it obvious
    for (const auto& s : targets)
        sendMonitor (s.uuid, on && ! isZero (uuid) && ! (s.uuid == uuid) ? kMonitorMute : kMonitorNormal);
    soloSent = on && ! isZero (uuid);
    // Either way the bound track is back to normal, so it is not in room only any more.
    roomOnlyKey.setToggleState (false, juce::dontSendNotification);
    monitorHoldUntil = juce::Time::getMillisecondCounter() + kMonitorHoldMs;
    repaint();
}

void SourceRail::clickRoomOnly()
{
    const bool on = ! roomOnlyKey.getToggleState();
    roomOnlyKey.setToggleState (on, juce::dontSendNotification);
    sendMonitor (uuid, on ? kMonitorRoomOnly : kMonitorNormal);
    if (on)
        soloKey.setToggleState (false, juce::dontSendNotification);
    monitorHoldUntil = juce::Time::getMillisecondCounter() + kMonitorHoldMs;
    repaint();
}

bool SourceRail::releaseMonitors()
{
    // The rail's own solo counts even when ROOM ONLY took the key's light since: the other tracks
    // are still muted.
    if (soloKey.getToggleState() || soloSent)
    {
        const auto targets = model.sources;
        for (const auto& s : targets)
            sendMonitor (s.uuid, kMonitorNormal);
        soloSent = false;
        return true;
    }
    if (roomOnlyKey.getToggleState() && ! isZero (uuid))
    {
        sendMonitor (uuid, kMonitorNormal);
        return true;
    }
    return false;
}

void SourceRail::bind (const peers::Uuid& source)
{
    if (source == uuid)
        return;
    model.endEdit();
    const bool released = releaseMonitors();
    uuid = source;
    soloKey.setToggleState (false, juce::dontSendNotification);
    roomOnlyKey.setToggleState (false, juce::dontSendNotification);
    // What was just taken back may still be published for a moment; the new track's keys then
    // stay dark until the tracks catch up.
    monitorHoldUntil = released ? juce::Time::getMillisecondCounter() + kMonitorHoldMs : 0;
    readouts.fill (-1.0f);
    nameText = {};
    refresh();
    warmKnobs();
    repaint();
}

// ---- refresh ---------------------------------------------------------------------------------

bool SourceRail::refreshTexts (const stage::Source& s)
{
    // The name as the stage shows it: with the track's number while another track shows the same.
    const auto shown = stage::shownNameOf (model.sources, s.uuid);
    if (shown.name == nameText && shown.tag() == nameTag && s.role == roleText && s.groupName == groupText
        && s.colour == colour)
        return false;
    nameText = shown.name;
    nameTag = shown.tag();
    roleText = s.role;
    groupText = s.groupName;
    colour = s.colour;
    return true;
}

juce::Rectangle<int> SourceRail::refreshKnobs (const stage::Source& s)
{
    juce::Rectangle<int> dirty;
    const bool railEnabled = isEnabled();
    for (int i = 0; i < (int) controls.size(); ++i)
    {
        auto& c = *controls[(size_t) i];
        auto& knob = c.knob;
        bool changed = false;
        if (! (model.knobEdit.open && knob.isMouseButtonDown (false)))
        {
            const float v = stage::StageModel::valueOf (s, c.id);
            if (std::abs (v - (float) knob.getValue()) > kKnobTolerance)
            {
                knob.setValue (v, juce::dontSendNotification);
                changed = true;
            }
        }
        const bool wanted = stereo || juce::StringRef (c.id) != juce::StringRef ("width");
        // A disabled rail disables every knob with it; that is not the knob's own state.
        if (railEnabled && knob.isEnabled() != wanted)
        {
            knob.setEnabled (wanted);
            c.box.setEnabled (wanted);
            changed = true;
        }
        if (changed)
            dirty = dirty.isEmpty() ? knobArea (i) : dirty.getUnion (knobArea (i));
    }
    return dirty;
}

bool SourceRail::refreshKeys (const stage::Source& s)
{
    bool marked = false;
    const float lock = stage::StageModel::valueOf (s, "levelLock");
    if (lock != levelLockValue)
    {
        levelLockValue = lock;
        levelLockKey.setToggleState (lock >= 0.5f, juce::dontSendNotification);
        marked = true;
    }

    // The published states carry only "monitor not normal": the bound track alone monitoring is
    // ROOM ONLY, every other track monitoring (muted) around it is SOLO.
    bool others = false, allOthers = true;
    for (const auto& o : model.sources)
        if (! (o.uuid == uuid))
        {
            others = true;
            allOthers = allOthers && o.monitor;
        }
    const bool roomOnly = s.monitor;
    const bool solo = ! s.monitor && others && allOthers;
    const bool agree = roomOnly == roomOnlyKey.getToggleState() && solo == soloKey.getToggleState();
    if (agree)
        monitorHoldUntil = 0;
    else if (monitorHoldUntil == 0 || (juce::int32) (juce::Time::getMillisecondCounter() - monitorHoldUntil) >= 0)
    {
        monitorHoldUntil = 0;
        soloKey.setToggleState (solo, juce::dontSendNotification);
        roomOnlyKey.setToggleState (roomOnly, juce::dontSendNotification);
        marked = true;
    }
    return marked;
}

bool SourceRail::refreshReadouts()
{
    const auto* cues = cuesOf ? cuesOf (uuid) : nullptr;
    if (cues == nullptr)
        return false;
    const std::array<float, 4> now { (float) cues->distance, (float) cues->azimuthDeg, (float) cues->drrDb,
                                     (float) cues->firstReflectionMs };
    bool marked = false;
    for (size_t i = 0; i < now.size(); ++i)
        if (std::abs (now[i] - readouts[i]) > kReadoutTolerance)
        {
            readouts[i] = now[i];
            marked = true;
        }
    return marked;
}

void SourceRail::refresh()
{
    const auto* s = boundSource();
    if (s == nullptr)
        return;
    // A new name or colour changes the whole deck; anything else only its own part of it, so a
    // drag on the stage, which moves the read-outs on every pass, repaints only those.
    const bool everything = refreshTexts (*s);
    stereo = s->stereo;
    auto dirty = refreshKnobs (*s);
    const float k = (float) getWidth() / kDesignWidth;
    const auto add = [&dirty] (juce::Rectangle<int> r) { dirty = dirty.isEmpty() ? r : dirty.getUnion (r); };
    if (refreshKeys (*s))
        add (placed (k, kKeyRowArea[0], kKeyRowArea[1], kKeyRowArea[2], kKeyRowArea[3]));
    if (refreshReadouts())
        add (placed (k, kReadoutArea[0], kReadoutArea[1], kReadoutArea[2], kReadoutArea[3]));
    if (everything)
        repaint();
    else if (! dirty.isEmpty())
        repaint (dirty);
}

// ---- layout ----------------------------------------------------------------------------------

void SourceRail::resized()
{
    const float s = (float) getWidth() / kDesignWidth;
    for (int i = 0; i < (int) controls.size(); ++i)
    {
        auto& c = *controls[(size_t) i];
        const float col = art::deck::knobCols[i % 3], row = art::deck::knobRows[i / 3];
        c.knob.setBounds (placed (s, col - kKnobInset, row - kKnobInset, kKnobSide, kKnobSide));
        c.box.setBounds (placed (s, col - kBoxLeft, row + kBoxTop, kBoxWidth, kBoxHeight));

        auto& box = c.box;
        box.scale = s;
        box.resized();
        box.repaint();
    }
    DeckKey* keys[] { &levelLockKey, &soloKey, &roomOnlyKey, &closeKey };
    for (size_t k = 0; k < kKeyRects.size(); ++k)
        keys[k]->setBounds (placed (s, kKeyRects[k][0], kKeyRects[k][1], kKeyRects[k][2], kKeyRects[k][3]));
    canvas = {};
}

juce::String SourceRail::tooltipAt (juce::Point<int> p) const
{
    const float s = (float) getWidth() / kDesignWidth;
    const auto at = p.toFloat() / s;
    if (! kNameArea.contains (at))
        return {};
    const auto full = fullNameOf ? fullNameOf (uuid) : juce::String();
    return full.isNotEmpty() ? full : nameText + nameTag;
}

bool SourceRail::hitTest (int x, int y)
{
    const float s = (float) getWidth() / kDesignWidth;
    const float fx = (float) x, fy = (float) y;
    return fx >= kDeckFrom * s && fx < kDeckRight * s && fy >= kDeckFrom * s && fy < kDeckBottom * s;
}
} // namespace lumerand::ui
