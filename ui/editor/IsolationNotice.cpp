/*
 * Decides from a snapshot of stage counts and times whether an instance has been cut off from its
 * peers, and draws the advice for its host as a banner. The static functions only turn inputs into
 * text, and an empty text means there is nothing to show. A new text passes through setMessage,
 * which lays it out; a resize calls layOutFor directly with the text already held. Painting reuses
 * the measurements the last layout left, so a layout has to come before it.
 */
#include "ui/editor/IsolationNotice.h"

#include "ui/art/Lettering.h"
#include "ui/art/VisualText.h"
#include "ui/editor/EditorLayout.h"
#include "ui/look/Palettes.h"

#include <algorithm>
#include <cmath>

namespace lumerand::ui
{
namespace
{
struct HostAdvice
{
    // Must be lower case, because only the host description is lowered before the search.
    const char* needle;
    const char* advice;
};

// The first host whose name the description contains gives the advice.
constexpr HostAdvice hostAdvice[] {
    { "bitwig", "Bitwig is hosting Lumerand in separate plug-in processes. Host all Lumerand instances together "
                "(the plug-in hosting mode), then reload the project." },
    { "reaper", "REAPER is running this instance in a separate or dedicated process. Run every Lumerand instance "
                "in the same process, then reload the project." },
    { "fl studio", "FL Studio has bridged this instance. Turn off \"Make bridged\" in the plug-in wrapper for every "
                   "Lumerand instance, then reload." },
};
constexpr const char* generalAdvice = "Your host may be running plug-ins in separate processes. Load every Lumerand "
                                      "instance in the same process, then reload the project.";

const juce::Colour headlineColour { 0xF0EDE9F6u };
const juce::Colour restColour { 0xB2EDE9F6u };
constexpr float headlineSize = 14.0f, restSize = 12.5f, lineSpacing = 3.0f;
constexpr float insetX = 16.0f, insetY = 14.0f, bottomRoom = 44.0f;
constexpr juce::uint8 topAlpha = 0xC7, underTextAlpha = 0x9E;
} // namespace

IsolationNotice::IsolationNotice()
{
    setInterceptsMouseClicks (false, false);
    setVisible (false);
}

IsolationNotice::~IsolationNotice() = default;

juce::String IsolationNotice::adviceFor (const juce::String& hostDescription)
{
    const auto host = hostDescription.toLowerCase();
    for (const auto& entry : hostAdvice)
        if (host.contains (entry.needle))
            return entry.advice;
    return generalAdvice;
}

juce::String IsolationNotice::messageFor (const Inputs& in)
{
    // A peak above one means a peer was met, which rules isolation out for good. The zero test
    // matters because the difference would otherwise be the whole uptime and pass at once. With a
    // first refresh at 10000, 12999 is still too early and 13000 is enough.
    const bool isolated = in.lastStageSize >= 2 && in.membersOnStage <= 1 && in.peakMembersOnStage <= 1
                       && in.firstRefreshMs != 0 && in.nowMs - in.firstRefreshMs >= graceMs;
    if (! isolated)
        return {};
    return "This instance was on a stage of " + juce::String (in.lastStageSize) + " sources and now sees none. "
         + adviceFor (in.hostDescription) + " Its sound is unaffected: every instance renders its own track.";
}

void IsolationNotice::setMessage (const juce::String& message, int windowWidth)
{
    // The width is not compared, so a resize with the same message has to go through layOutFor.
    if (message == text)
        return;
    text = message;
    setTitle (message);
    setVisible (message.isNotEmpty());
    layOutFor (windowWidth);
}

float IsolationNotice::textWidthFor (int windowWidth)
{
    const float s = editor::scaleOf (windowWidth);
    const float railClearance = (float) (editor::roundUnits (16.0f, s) + editor::roundUnits (336.0f, s));
    // The floor is applied last and is not scaled, so in a very narrow window it wins over the
    // rail's clearance.
    return std::max (120.0f, std::min (640.0f * s, (float) windowWidth - railClearance - 32.0f * s));
}

void IsolationNotice::layOutFor (int windowWidth)
{
    const float s = editor::scaleOf (windowWidth);
    padX = insetX * s;
    padY = insetY * s;
    textWidth = textWidthFor (windowWidth);
    textHeight = 0.0f;
    scale = s;
    // Reads scale and textWidth, so both are set above; the height is known only afterwards.
    buildLayout();
    textHeight = layout.getHeight();
    setBounds (0, editor::roundUnits (editor::viewTop, s), windowWidth,
               editor::roundHalfEven (textHeight + insetY * s + bottomRoom * s));
}

void IsolationNotice::buildLayout()
{
    // Splits at the first sentence end, and the headline keeps its full stop: "A. B" gives "A."
    // and "B". Without a split the whole text is headline.
    const int cut = text.indexOf (". ");
    const auto headline = cut < 0 ? text : text.substring (0, cut + 1).trimEnd();
    const auto rest = cut < 0 ? juce::String() : text.substring (cut + 2).trim();

    juce::AttributedString shown;
    shown.setLineSpacing (lineSpacing * scale);
    shown.setJustification (juce::Justification::topLeft);
    shown.setWordWrap (juce::AttributedString::byWord);
    shown.append (headline, art::cut ("Archivo-LRName.ttf", headlineSize * scale), headlineColour);
    if (rest.isNotEmpty())
        shown.append ("\n" + rest, art::cut ("Archivo-LRValue.ttf", restSize * scale), restColour);
    // A track's name in the sentence reads in its own direction.
    layout = art::visualLayout (shown, textWidth);
}

void IsolationNotice::paint (juce::Graphics& g)
{
    if (text.isEmpty())
        return;
    const auto height = (float) getHeight();
    juce::ColourGradient shade (theme::groundLow.withAlpha (topAlpha), 0.0f, 0.0f,
                                theme::groundLow.withAlpha ((juce::uint8) 0), 0.0f, height, false);
    // Gradient stops must lie within 0 to 1, and a zero height must not divide. At scale 1 with 50
    // pixels of text the banner is 50 + 14 + 44 = 108 high, and the stop falls at 70 / 108, about
    // 0.65.
    const float underText = height > 0.0f ? juce::jlimit (0.0f, 1.0f, (padY + textHeight + 6.0f * scale) / height) : 0.0f;
    shade.addColour (underText, theme::groundLow.withAlpha (underTextAlpha));
    g.setGradientFill (shade);
    g.fillAll();
    layout.draw (g, { padX, padY, textWidth, textHeight });
}

std::unique_ptr<juce::AccessibilityHandler> IsolationNotice::createAccessibilityHandler()
{
    // The text is painted, not held in a child, so a screen reader gets it from the title that
    // setMessage sets.
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::staticText);
}
} // namespace lumerand::ui
