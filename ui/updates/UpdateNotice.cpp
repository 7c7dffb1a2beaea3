/*
 * Shows the checker's last answer as a small panel, either an offer with two keys or an idle line
 * about the running version. refresh() pulls the state from the checker, stores the texts and
 * resizes the panel, while paint() and resized() only lay out what it stored. Sizes are kept in
 * design units and multiplied by the scale at the last moment. The keys act on the checker first
 * and then call onClose, if one is set.
 */
#include "ui/updates/UpdateNotice.h"

#include "ui/updates/UpdateVersions.h"
#include "ui/look/BrandFont.h"
#include "ui/look/Palettes.h"

namespace ostrel::updates
{
namespace
{
// Design units of the notice's frame.
constexpr float padding = 16.0f;
constexpr float captionHeight = 12.0f;
constexpr float captionGap = 6.0f;
constexpr float lineHeight = 17.0f;
constexpr int maxLines = 2;
constexpr float keysGap = 12.0f;
constexpr float keyHeight = 26.0f;
constexpr float keyGap = 8.0f;
constexpr float laterWidth = 76.0f;
constexpr float cornerRadius = 8.0f;

constexpr float captionFontSize = 9.5f;
constexpr float captionKerning = 0.2f;
constexpr float lineFontSize = 13.0f;
constexpr float keyFontSize = 10.5f;
constexpr float keyKerning = 0.08f;
constexpr float keyTextInset = 4.0f;

constexpr const char* idleCaption = "VERSION";
} // namespace

// The toggle state only selects the colours here: a lit key gets the text colour for a light
// background and ignores hovering.
void Notice::Key::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawButtonBackground (g, *this, {}, highlighted, down);
    g.setFont (tessel8::brandFont (keyFontSize * scale, true).withExtraKerningFactor (keyKerning));
    g.setColour (getToggleState() ? tessel8::glass::textOnLight
                                  : (highlighted ? tessel8::glass::textHi : tessel8::glass::textMid));
    g.drawFittedText (getButtonText(), getLocalBounds().reduced (juce::roundToInt (keyTextInset * scale), 0),
                      juce::Justification::centred, 1);
}

Notice::Notice()
{
    // The download key is the lit one: the action the notice is about.
    download.setToggleState (true, juce::dontSendNotification);
    download.onClick = [this] { downloadClicked(); };
    later.onClick = [this] { laterClicked(); };
    addChildComponent (download);
    addChildComponent (later);
    // Change messages report only later events, so the refresh() below is needed to show an answer
    // the checker already holds. It also gives the notice its first size.
    checker->addChangeListener (this);
    refresh();
}

Notice::~Notice()
{
    // The checker is shared and may outlive this notice, so it must not keep a pointer to it.
    checker->removeChangeListener (this);
}

int Notice::px (float units) const noexcept
{
    return juce::roundToInt (units * scale);
}

// Measures in unscaled units, so the number of lines does not change with the window's scale. Any
// text wider than the space between the paddings counts as two lines.
int Notice::lineCount() const
{
    const float width = designWidth - 2.0f * padding;
    return tessel8::brandFont (lineFontSize, false).getStringWidthFloat (line) <= width ? 1 : maxLines;
}

int Notice::heightInUnits() const
{
    // With one line this is 16 + 12 + 6 + 17 + 16 = 67 units, and an offer adds 12 + 26 for the
    // keys, giving 105. Two lines give 84 and 122.
    const float text = padding + captionHeight + captionGap + lineHeight * (float) lineCount() + padding;
    return (int) (offering ? text + keysGap + keyHeight : text);
}

void Notice::resizeToContent()
{
    setSize (px (designWidth), px ((float) heightInUnits()));
    // setSize does nothing when the size is unchanged, yet the text or colours may differ, so the
    // repaint is requested explicitly.
    repaint();
}

void Notice::setScale (float pixelsPerUnit)
{
    if (juce::approximatelyEqual (scale, pixelsPerUnit))
        return;
    scale = pixelsPerUnit;
    resizeToContent();
}

// The order of the tests matters: disabled checks are reported even when an older answer exists,
// and "the latest version" is claimed only after a successful answer. The last case is a newer
// version that is not offered, such as a dismissed one.
juce::String Notice::idleLine (const Info& i) const
{
    const auto have = "You have " + i.current;
    if (! checker->isEnabled())
        return have + ". Automatic update checks are off.";
    if (i.checkedAt <= 0)
        return have + ". No answer from the update service yet.";
    if (! isNewerVersion (i.latest, i.current))
        return have + ", the latest version.";
    return have + ".";
}

void Notice::refresh()
{
    const auto i = checker->getInfo();
    const bool nowOffering = checker->updateOffered();
    const auto newCaption = nowOffering ? juce::String ("UPDATE AVAILABLE") : juce::String (idleCaption);
    const auto newLine = nowOffering ? "Version " + i.latest + " is available. You have " + i.current + "."
                                     : idleLine (i);

    download.setButtonText ("Download " + i.latest);
    later.setButtonText ("Later");
    download.setVisible (nowOffering);
    later.setVisible (nowOffering);

    // Skips the resize when nothing visible changed. The height test lets the first call through
    // even if the texts happen to match the initial values.
    if (nowOffering == offering && newCaption == caption && newLine == line && getHeight() > 0)
        return;
    offering = nowOffering;
    caption = newCaption;
    line = newLine;
    resizeToContent();
}

void Notice::downloadClicked()
{
    checker->openDownload();
    if (onClose)
        onClose();
}

void Notice::laterClicked()
{
    // The change message from dismiss() arrives asynchronously, so refresh() is called directly to
    // withdraw the offer before onClose runs.
    checker->dismiss();
    refresh();
    if (onClose)
        onClose();
}

void Notice::paint (juce::Graphics& g)
{
    // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside the
    // bounds.
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (tessel8::glass::glassBg.withAlpha ((juce::uint8) 0xf2));
    g.fillRoundedRectangle (area, cornerRadius * scale);
    g.setColour (tessel8::glass::line);
    g.drawRoundedRectangle (area, cornerRadius * scale, 1.0f);

    auto text = getLocalBounds().toFloat().reduced (padding * scale);
    g.setColour (offering ? lumerand::theme::light : tessel8::glass::textDim);
    g.setFont (tessel8::brandFont (captionFontSize * scale, true).withExtraKerningFactor (captionKerning));
    g.drawText (caption, text.removeFromTop (captionHeight * scale), juce::Justification::centredLeft, false);

    text.removeFromTop (captionGap * scale);
    g.setColour (tessel8::glass::textHi);
    g.setFont (tessel8::brandFont (lineFontSize * scale, false));
    // The box is two lines high even for one line, which the top alignment makes harmless. The
    // minimum scale of 1.0 forbids squeezing the glyphs, in keeping with the width measured by
    // lineCount().
    g.drawFittedText (line, text.removeFromTop (lineHeight * (float) maxLines * scale).toNearestInt(),
                      juce::Justification::topLeft, maxLines, 1.0f);
}

void Notice::resized()
{
    // The row is cut from the bottom, so it needs no knowledge of the line count. "Later" has a
    // fixed width and "Download" takes what remains. Hidden keys get bounds too, without effect on
    // the idle notice.
    auto keys = getLocalBounds().reduced (px (padding)).removeFromBottom (px (keyHeight));
    later.setBounds (keys.removeFromRight (px (laterWidth)));
    keys.removeFromRight (px (keyGap));
    download.setBounds (keys);
}
} // namespace ostrel::updates
