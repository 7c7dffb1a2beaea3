/*
 * Turns the shared checker's state into a button caption and a notice that sits beside the chip in
 * the same parent. Change messages and the owner's calls both end in refresh, which copies the
 * offer and the versions into members. The caption is derived from these, the scale and the width,
 * then stored for painting. A click toggles the notice; while attached, it is placed again when
 * the chip moves, resizes or changes scale.
 */
#include "ui/updates/UpdateStatusChip.h"

#include "ui/art/Lettering.h"
#include "ui/look/BrandFont.h"
#include "ui/look/GlassLookAndFeel.h"
#include "ui/look/Palettes.h"

namespace ostrel::updates
{
namespace
{
// Design units.
constexpr float captionFontSize = 9.5f;
constexpr float captionKerning = 0.14f;
constexpr float sidePadding = 4.0f;
constexpr float noticeGap = 6.0f;
constexpr float litGlow = 0.55f;
} // namespace

StatusChip::StatusChip (const juce::String& product, const juce::String& version, const juce::String& endpoint)
    : juce::Button ("Update status")
{
    checker->configure (product, version, endpoint);
    checker->addChangeListener (this);
    // Closing only detaches the notice, which stays alive as a member, so its keys can call this
    // from their own handlers.
    notice.onClose = [this] { setNoticeOpen (false); };
    refresh();
}

StatusChip::~StatusChip()
{
    // The checker is shared and can outlive this chip, so it must stop calling back before the
    // members go.
    checker->removeChangeListener (this);
    setNoticeOpen (false);
}

void StatusChip::refresh()
{
    const auto info = checker->getInfo();
    const bool nowOffering = checker->updateOffered();
    const bool changed = nowOffering != offering || info.latest != latest || info.current != current;
    offering = nowOffering;
    latest = info.latest;
    current = info.current;

    // Comes before the early return because the notice also shows the state of the checks, which
    // can change while the offer and versions compared above stay the same.
    if (isNoticeOpen())
        notice.refresh();
    if (! changed)
        return;

    caption = fittedCaption();
    setButtonText (caption);
    // The literals hold an em dash: read as bytes of another encoding it would show garbled, and
    // the tooltip's layout would no longer find the name it sets bold.
    setTooltip (offering ? juce::String::fromUTF8 ("UPDATE \xe2\x80\x94 Version ") + latest + " is available: click for the download"
                         : juce::String::fromUTF8 ("VERSION \xe2\x80\x94 The running version; click for the state of the update checks"));
    repaint();
}

bool StatusChip::requestCheck()
{
    return checker->requestCheck();
}

void StatusChip::setScale (float pixelsPerUnit)
{
    if (juce::approximatelyEqual (scale, pixelsPerUnit))
        return;
    // The new scale is stored first, since both the caption's font and its text area read it; the
    // notice gets it before being placed, since its width decides its position.
    scale = pixelsPerUnit;
    caption = fittedCaption();
    setButtonText (caption);
    notice.setScale (scale);
    placeNotice();
    repaint();
}

juce::Font StatusChip::captionFont() const
{
    return tessel8::brandFont (captionFontSize * scale, true).withExtraKerningFactor (captionKerning);
}

juce::String StatusChip::fittedCaption() const
{
    if (! offering)
        return "v" + current;
    const juce::String full = "UPDATE " + latest;
    // At scale 1 a chip 84 wide leaves 84 - 2 * 4 = 76 pixels for the full text; anything wider
    // falls back to the short word.
    return captionFont().getStringWidthFloat (full) <= textArea().getWidth() ? full : juce::String ("UPDATE");
}

juce::Rectangle<float> StatusChip::textArea() const
{
    return getLocalBounds().toFloat().reduced (sidePadding * scale, 0.0f);
}

void StatusChip::resized()
{
    caption = fittedCaption();
    setButtonText (caption);
    placeNotice();
}

void StatusChip::moved()
{
    placeNotice();
}

void StatusChip::parentHierarchyChanged()
{
    // The notice lives in the chip's parent, so it closes when the chip is removed or moves to
    // another one. A change further up leaves both under the same parent, and an open notice
    // stays.
    if (getParentComponent() == nullptr || notice.getParentComponent() != getParentComponent())
        setNoticeOpen (false);
}

void StatusChip::clicked()
{
    setNoticeOpen (! isNoticeOpen());
}

void StatusChip::setNoticeOpen (bool open)
{
    auto* parent = getParentComponent();
    // Opening without a parent takes the closing path too.
    if (! open || parent == nullptr)
    {
        if (auto* p = notice.getParentComponent())
            p->removeChildComponent (&notice);
        return;
    }
    if (isNoticeOpen())
        return;
    // Scale and content come first, so that the notice has its final size when it is placed.
    notice.setScale (scale);
    notice.refresh();
    parent->addAndMakeVisible (notice);
    notice.toFront (false);
    placeNotice();
}

void StatusChip::placeNotice()
{
    auto* parent = notice.getParentComponent();
    if (parent == nullptr)
        return;
    // Right-aligned under the chip, kept inside the parent where it fits.
    const int x = juce::jlimit (0, std::max (0, parent->getWidth() - notice.getWidth()), getRight() - notice.getWidth());
    // With a parent 800 wide, a notice 300 wide and the chip's right edge at 790, x is 490; a
    // right edge at 250 would give -50 and becomes 0. In a parent narrower than the notice x is 0.
    notice.setTopLeftPosition (x, getBottom() + juce::roundToInt (noticeGap * scale));
}

void StatusChip::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto area = getLocalBounds().toFloat().reduced (1.0f);
    tessel8::glass::drawGlassChip (g, area, area.getHeight() * 0.5f, highlighted, down);

    const auto text = textArea();
    if (offering)
        lumerand::ui::art::drawLitText (g, caption, captionFont(), lumerand::theme::light, text,
                                        juce::Justification::centred, litGlow);
    else
    {
        g.setColour (tessel8::glass::textDim);
        g.setFont (captionFont());
        g.drawText (caption, text, juce::Justification::centred, false);
    }
}
} // namespace ostrel::updates
