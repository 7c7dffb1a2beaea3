// Paints every glass control in every state, once in the library's own accent and once in the
// product's re-tint, into one PNG at two pixels per unit, so the look can be judged by eye.
// Keyboard focus and hover need a window: with a display the page is put on screen for them.
//
//   look_glass_gallery <output folder> [--pointer]      writes glass-gallery.png
//
// Some hover states read the real pointer; --pointer lets the gallery move it, which is only
// polite on a display of its own (the test runs it under a private virtual display).

#include "tests/support/BareDisplay.h"
#include "tests/support/MessagePump.h"
#include "ui/art/ArchivoDefault.h"
#include "ui/look/BrandFont.h"
#include "ui/look/GlassLookAndFeel.h"
#include "ui/look/Palettes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace
{
using juce::Colour;
using tessel8::glass::GlassLookAndFeel;

// Scales the canvas, its transform and the cap sprites together: 1180 by 2 * 760 units become an
// image of 2360 x 3040 pixels.
constexpr float pixelsPerUnit = 2.0f;
// Set once by main before a page exists; moveMouseTo and hover read it.
bool movePointer = false;
constexpr int pageWidth = 1180;
// Height of one accent's page. The lowest cells end at y 740 and their captions at 754, so content
// added below that would fall outside the section.
constexpr int sectionHeight = 760;

/** The re-tint the stage window applies to its own instance. */
void tintForProduct (GlassLookAndFeel& lf)
{
    using lumerand::theme::light;
    using lumerand::theme::lightDim;
    lf.accent = lightDim;
    lf.accentLit = light;
    // The alpha is out of 255: 0xe6 is 230, about 90 %, and 0x59 for the text highlight is 89,
    // about 35 %.
    lf.setColour (juce::PopupMenu::highlightedBackgroundColourId, lightDim.withAlpha ((juce::uint8) 0xe6));
    lf.setColour (juce::PopupMenu::highlightedTextColourId, tessel8::glass::textOnLight);
    lf.setColour (juce::TextEditor::highlightColourId, lightDim.withAlpha ((juce::uint8) 0x59));
    lf.setColour (juce::CaretComponent::caretColourId, lightDim);
}

/** One cell of the page: a component, its caption and what to do to it just before painting. */
struct Cell
{
    std::unique_ptr<juce::Component> component;
    juce::String caption;
    // May be empty. It is stored during layout and runs only when paintPage reaches the cell, so
    // whatever it captures must outlive layOut.
    std::function<void (juce::Component&)> prepare;
    std::function<void (juce::Graphics&, juce::Component&)> paint; ///< instead of the component's own paint
};

// Owns the cells and gives them a common parent, so one look and one window serve them all. It
// paints nothing itself: paintPage walks cells and headings and draws them into the image.
class Page : public juce::Component
{
public:
    std::vector<Cell> cells;
    std::vector<std::pair<juce::Rectangle<int>, juce::String>> headings;

    // Takes ownership of the component and places it in page coordinates. The returned reference
    // stays valid as cells grows, because the vector moves the pointers and not the components.
    juce::Component& add (std::unique_ptr<juce::Component> c, juce::Rectangle<int> bounds, juce::String caption,
                          std::function<void (juce::Component&)> prepare = {},
                          std::function<void (juce::Graphics&, juce::Component&)> paint = {})
    {
        c->setBounds (bounds);
        addAndMakeVisible (*c);
        cells.push_back ({ std::move (c), std::move (caption), std::move (prepare), std::move (paint) });
        return *cells.back().component;
    }
};

/** Delivers a pointer move to the window as its peer would, so hover states follow. */
bool moveMouseTo (juce::Component& c, juce::Point<float> local)
{
    // There is no peer until the page is on the desktop, so without a display this returns false
    // and no event is sent.
    auto* peer = c.getPeer();
    if (peer == nullptr)
        return false;
    // The peer expects positions relative to its own top component, here the page, so the cell's
    // local point is converted first.
    const auto inPeer = peer->getComponent().getLocalPoint (&c, local);
    if (movePointer)
        juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (c.localPointToGlobal (local));
    // The empty modifiers mean no mouse button is held, so this arrives as a plain move and not as
    // a drag.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, {},
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());
    lumerand::test::pumpMessages (std::chrono::milliseconds (20));
    return true;
}

// Gives the cell keyboard focus and waits for it to arrive. Failure only prints a warning; the
// cell is then painted without its focus look.
void grabFocus (juce::Component& c)
{
    // JUCE does not hand focus to a component that has not asked for it, so this has to come
    // before the grab.
    c.setWantsKeyboardFocus (true);
    c.grabKeyboardFocus();
    lumerand::test::pumpMessages (std::chrono::milliseconds (50));
    // The argument true also accepts focus held by a child, such as a text box inside the cell.
    if (! c.hasKeyboardFocus (true))
        std::fprintf (stderr, "no keyboard focus for a cell (no display?)\n");
}

void hover (juce::Component& c)
{
    // The move comes first because the hover test depends on it, and a missing window ends the
    // test early. The second check is stricter: isMouseOver compares with the actual pointer
    // position, which a delivered event alone does not change.
    if (! moveMouseTo (c, c.getLocalBounds().getCentre().toFloat()) || ! c.isMouseOverOrDragging (true))
        std::fprintf (stderr, "no hover for a cell (no display?)\n");
    else if (! movePointer && ! c.isMouseOver (true))
        std::fprintf (stderr, "a cell that reads the real pointer shows no hover (run with --pointer)\n");
}

// Ends a hover left by an earlier cell. The spot is given in page coordinates, so the cell must
// already have a parent; without a window nothing happens.
void leave (juce::Component& c)
{
    // A spot of the page that no cell covers.
    moveMouseTo (c, c.getLocalPoint (c.getParentComponent(), juce::Point<float> (1170.0f, 750.0f)));
}

std::unique_ptr<juce::TextButton> button (const juce::String& text, bool on, bool enabled = true)
{
    auto b = std::make_unique<juce::TextButton> (text);
    b->setClickingTogglesState (true);
    // Clicks would toggle this button, but here the state is set directly and without notifying
    // listeners.
    b->setToggleState (on, juce::dontSendNotification);
    b->setEnabled (enabled);
    return b;
}

std::unique_ptr<juce::Slider> slider (juce::Slider::SliderStyle style, double value, bool textBox, bool enabled = true)
{
    auto s = std::make_unique<juce::Slider> (style, textBox ? juce::Slider::TextBoxBelow : juce::Slider::NoTextBox);
    // The range must be set before the value, because setValue clamps to the current range and the
    // default one ends at 10. The step of 0.1 keeps values such as 0.4 and 72.5 exact to the
    // caption.
    s->setRange (0.0, 100.0, 0.1);
    s->setValue (value, juce::dontSendNotification);
    // The constructor has already put the box below; this call sets its size to 70 x 20 and,
    // through false, keeps it editable.
    if (textBox)
        s->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 70, 20);
    s->setEnabled (enabled);
    return s;
}

std::unique_ptr<juce::ComboBox> combo (bool enabled = true)
{
    auto c = std::make_unique<juce::ComboBox>();
    // Ids count from 1 because JUCE uses 0 for "nothing selected"; id 2 below therefore picks
    // STUDIO.
    c->addItemList ({ "CATHEDRAL", "STUDIO", "CLUB" }, 1);
    c->setSelectedId (2, juce::dontSendNotification);
    c->setEnabled (enabled);
    return c;
}

/** Fills one accent's section of the page. */
void layOut (Page& page, int top, const juce::String& title, GlassLookAndFeel& lf)
{
    using B = juce::Button;
    // Shifts a rectangle down by the section's top, so the numbers below are relative to the
    // section.
    auto at = [top] (int x, int y, int w, int h) { return juce::Rectangle<int> (x, top + y, w, h); };
    page.headings.push_back ({ at (10, 4, 900, 22), title });

    // Buttons
    page.headings.push_back ({ at (10, 30, 200, 14), "buttons" });
    // One row per button cell. At a pitch of 114 the tenth button starts at x 1036 and ends at
    // 1136, inside the page width of 1180.
    const struct { const char* caption; bool on, enabled; B::ButtonState state; bool focus; } buttons[] = {
        { "off", false, true, B::buttonNormal, false },   { "off hover", false, true, B::buttonOver, false },
        { "off down", false, true, B::buttonDown, false }, { "off focus", false, true, B::buttonNormal, true },
        { "on", true, true, B::buttonNormal, false },     { "on hover", true, true, B::buttonOver, false },
        { "on down", true, true, B::buttonDown, false },  { "on focus", true, true, B::buttonNormal, true },
        { "off disabled", false, false, B::buttonNormal, false }, { "on disabled", true, false, B::buttonNormal, false },
    };
    int x = 10;
    for (const auto& b : buttons)
    {
        // Copied so that the lambda captures values: it runs after this function has returned and
        // the table is gone.
        const auto state = b.state;
        const bool focus = b.focus;
        page.add (button (b.on ? "SOLO" : "MUTE", b.on, b.enabled), at (x, 48, 100, 28), b.caption,
                  [state, focus] (juce::Component& c) {
                      if (focus)
                          grabFocus (c);
                      // Set last, because gaining focus and pumping messages can make the button
                      // work out its state anew and overwrite a forced one.
                      static_cast<juce::Button&> (c).setState (state);
                  });
        x += 114;
    }

    // Combo boxes and a popup menu
    page.headings.push_back ({ at (10, 100, 200, 14), "combo boxes, popup menu, free chip and pill" });
    page.add (combo(), at (10, 118, 140, 26), "normal");
    page.add (combo(), at (164, 118, 140, 26), "hover", hover);
    // The pressed look is drawn by calling the look directly with the button-down flag, so no real
    // menu has to open. The box's own paint is skipped, which is why its first child, the text, is
    // painted separately.
    page.add (combo(), at (318, 118, 140, 26), "down", {}, [&lf] (juce::Graphics& g, juce::Component& c) {
        lf.drawComboBox (g, c.getWidth(), c.getHeight(), true, 0, 0, 0, 0, static_cast<juce::ComboBox&> (c));
        if (auto* text = c.getChildComponent (0))
        {
            g.setOrigin (text->getPosition());
            text->paintEntireComponent (g, true);
        }
    });
    page.add (combo(), at (472, 118, 140, 26), "focus", grabFocus);
    page.add (combo (false), at (626, 118, 140, 26), "disabled", leave);

    page.add (std::make_unique<juce::Component>(), at (790, 118, 160, 96), "popup menu", {},
              [&lf] (juce::Graphics& g, juce::Component& c) {
                  // paintPage leaves a margin of 12 units around the cell; this narrows the clip
                  // so the background fills just the 160 x 96 menu.
                  g.reduceClipRegion (c.getLocalBounds());
                  lf.drawPopupMenuBackground (g, c.getWidth(), c.getHeight());
                  const char* items[] = { "Pop vocal forward", "Wide band", "Intimate trio" };
                  // Rows start at y 6, 34 and 62 and are 26 high, so the last ends at 88 of 96.
                  // The first is ticked and the second highlighted.
                  for (int i = 0; i < 3; ++i)
                      lf.drawPopupMenuItem (g, { 4, 6 + i * 28, c.getWidth() - 8, 26 }, false, true, i == 1, i == 0, false,
                                            items[i], {}, nullptr, nullptr);
              });
    page.add (std::make_unique<juce::Component>(), at (970, 118, 200, 96), "chip / pill free", {},
              [] (juce::Graphics& g, juce::Component&) {
                  tessel8::glass::drawGlassChip (g, { 4, 6, 90, 26 }, 13, false, false);
                  tessel8::glass::drawGlassChip (g, { 104, 6, 90, 26 }, 4, true, true);
                  tessel8::glass::drawWetPill (g, { 4, 50, 90, 26 }, Colour (0xff1f8a70u), Colour (0xff7be3c4u), 13, false);
                  tessel8::glass::drawWetPill (g, { 104, 50, 90, 26 }, lumerand::theme::deckPink,
                                               Colour (0xffff8cc4u), 13, true);
              });

    // Linear sliders
    page.headings.push_back ({ at (10, 230, 400, 14), "linear sliders (horizontal, vertical)" });
    // Shared by both directions: cross is the height of a horizontal slider and the width of a
    // vertical one.
    const struct { const char* caption; double value; int cross; bool enabled, focus; } linear[] = {
        { "0", 0, 20, true, false },      { "0.5 %", 0.5, 20, true, false }, { "50", 50, 20, true, false },
        { "100", 100, 20, true, false },  { "focus", 65, 20, true, true },   { "disabled", 40, 20, false, false },
        { "cross 12", 40, 12, true, false }, { "cross 30", 40, 30, true, false },
    };
    x = 10;
    for (const auto& l : linear)
    {
        const bool focus = l.focus;
        // Centres each slider in a band 30 high: a cross of 12 starts at y 259, one of 30 at y
        // 250.
        page.add (slider (juce::Slider::LinearHorizontal, l.value, false, l.enabled), at (x, 250 + (30 - l.cross) / 2, 130, l.cross),
                  l.caption, [focus] (juce::Component& c) { if (focus) grabFocus (c); });
        x += 142;
    }
    page.add (slider (juce::Slider::LinearHorizontal, 72.5, true), at (10, 300, 200, 50), "with value box");
    x = 230;
    for (const auto& l : linear)
    {
        const bool focus = l.focus;
        page.add (slider (juce::Slider::LinearVertical, l.value, false, l.enabled), at (x, 300, l.cross, 130),
                  l.caption, [focus] (juce::Component& c) { if (focus) grabFocus (c); });
        x += 62;
    }
    page.add (slider (juce::Slider::LinearBar, 30, false), at (740, 300, 160, 24), "bar (base)");

    // Rotary sliders
    page.headings.push_back ({ at (10, 460, 400, 14), "rotary sliders" });
    // The sides 82 and 84 lie on either side of the size at which, by their captions, the ticks
    // appear.
    const struct { const char* caption; double value; int side; bool enabled, focus, hovered; } rotary[] = {
        { "0", 0, 120, true, false, false },       { "0.4 %", 0.4, 120, true, false, false },
        { "50", 50, 120, true, false, false },     { "100", 100, 120, true, false, false },
        { "focus", 30, 120, true, true, false },   { "hover", 70, 120, true, false, true },
        { "disabled", 60, 120, false, false, false }, { "82: no ticks", 60, 82, true, false, false },
        { "84: ticks", 60, 84, true, false, false },
    };
    x = 10;
    for (const auto& r : rotary)
    {
        const bool focus = r.focus, hovered = r.hovered;
        page.add (slider (juce::Slider::RotaryHorizontalVerticalDrag, r.value, false, r.enabled),
                  at (x, 480 + (120 - r.side) / 2, r.side, r.side), r.caption, [focus, hovered] (juce::Component& c) {
                      // Moves the pointer away first, so the cell after "hover" does not inherit
                      // it; focus and hover are then applied only where the row asks for them.
                      leave (c);
                      if (focus)
                          grabFocus (c);
                      if (hovered)
                          hover (c);
                  });
        x += r.side + 6;
    }
    page.add (slider (juce::Slider::RotaryHorizontalVerticalDrag, 42.0, true), at (10, 620, 100, 120), "value box");
    auto& tight = page.add (slider (juce::Slider::RotaryHorizontalVerticalDrag, 42.0, true), at (120, 620, 100, 120),
                            "tight value box");
    // Can be set after add because painting happens later, in paintPage.
    tight.getProperties().set ("t8TightValue", true);
    page.add (slider (juce::Slider::RotaryHorizontalVerticalDrag, 42.0, true, false), at (230, 620, 100, 120),
              "disabled value box");
    page.add (slider (juce::Slider::RotaryHorizontalVerticalDrag, 42.0, true), at (340, 620, 100, 120),
              "value box editing", [] (juce::Component& c) {
                  // The slider's value box is a child Label. Opening its editor adds a child to
                  // the label and not to the slider, so the list being walked does not change.
                  for (auto* child : c.getChildren())
                      if (auto* label = dynamic_cast<juce::Label*> (child))
                      {
                          label->showEditor();
                          lumerand::test::pumpMessages (std::chrono::milliseconds (30));
                      }
              });
    page.add (std::make_unique<juce::Component>(), at (470, 620, 400, 120), "caps 8..64", {},
              [&lf] (juce::Graphics& g, juce::Component&) {
                  float cx = 10;
                  for (int size : { 8, 16, 24, 40, 64 })
                  {
                      const auto& cap = lf.capSpriteFor (size, pixelsPerUnit);
                      // Taken from the sprite's real pixel width and not from size, so the sprite
                      // is drawn at one image pixel per sprite pixel, centred on y 60.
                      const float side = (float) cap.getWidth() / pixelsPerUnit;
                      g.drawImage (cap, { cx, 60 - side / 2, side, side });
                      cx += side + 6;
                  }
              });
}

// Draws the cells whose top lies in [top, bottom), then captions, then headings. Each cell is
// prepared and painted before the next is touched, since focus and pointer can be in only one
// place at a time.
void paintPage (Page& page, juce::Graphics& g, int top, int bottom, GlassLookAndFeel& lf)
{
    g.setFont (tessel8::brandFont (11.0f, false));
    for (auto& cell : page.cells)
    {
        auto& c = *cell.component;
        if (c.getY() < top || c.getY() >= bottom)
            continue;
        if (cell.prepare)
            cell.prepare (c);
        // Restores origin and clip at the end of each pass, so offsets do not add up from cell to
        // cell.
        juce::Graphics::ScopedSaveState saved (g);
        g.setOrigin (c.getPosition());
        // Framework drawings such as the popup background fill their whole clip.
        g.reduceClipRegion (c.getLocalBounds().expanded (12));
        if (cell.paint)
            cell.paint (g, c);
        else
            c.paintEntireComponent (g, true);
        // Drops a forced hover or down state once the button is in the image; other components are
        // left as they are.
        if (auto* b = dynamic_cast<juce::Button*> (&c))
            b->setState (juce::Button::buttonNormal);
    }
    // A second pass, so that no cell's drawing in the 12 unit margin can cover a caption.
    for (auto& cell : page.cells)
    {
        auto& c = *cell.component;
        if (c.getY() < top || c.getY() >= bottom)
            continue;
        g.setColour (tessel8::glass::textDim);
        g.setFont (tessel8::brandFont (10.0f, false));
        // At least 100 wide, since a vertical slider may be only 12 wide and would cut its caption
        // short.
        g.drawText (cell.caption, c.getX(), c.getBottom() + 2, std::max (c.getWidth(), 100), 12, juce::Justification::topLeft);
    }
    for (auto& [area, text] : page.headings)
    {
        if (area.getY() < top || area.getY() >= bottom)
            continue;
        // Height tells the two kinds apart: section titles are 22 high, group headings 14.
        const bool title = area.getHeight() > 16;
        g.setColour (title ? tessel8::glass::textHi : tessel8::glass::textMid);
        g.setFont (tessel8::brandFont (title ? 15.0f : 11.0f, true));
        g.drawText (text, area, juce::Justification::centredLeft);
    }
    juce::ignoreUnused (lf);
}
} // namespace

// Returns 2 for missing arguments, 1 when the PNG cannot be written and 0 after printing its path.
// Missing focus or hover only warns and does not change the result.
int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: look_glass_gallery <output folder> [--pointer]\n");
        return 2;
    }
    movePointer = argc > 2 && juce::String (argv[2]) == "--pointer";
    const bool display = std::getenv ("DISPLAY") != nullptr;
    if (display)
        lumerand::test::prepareBareDisplay();
    // Declared before the looks, image and pages, so JUCE is running when they are made and still
    // running when they are destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    lumerand::ui::art::installDefaultLook();

    // Two separate instances, so tinting one leaves the library's defaults untouched in the other.
    // Both outlive the pages that use them.
    GlassLookAndFeel library, product;
    tintForProduct (product);

    // A software image keeps its pixels in ordinary memory, so drawing needs no display.
    juce::Image image (juce::Image::ARGB, (int) (pageWidth * pixelsPerUnit), (int) (2 * sectionHeight * pixelsPerUnit), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (pixelsPerUnit));
    g.fillAll (tessel8::glass::field);

    // One page per accent, each a real window when a display is there (focus and hover need one).
    const std::pair<GlassLookAndFeel*, const char*> sections[] = {
        { &library, "library accent (default)" }, { &product, "product accent (lightDim / light)" }
    };
    for (int i = 0; i < 2; ++i)
    {
        Page page;
        page.setLookAndFeel (sections[i].first);
        page.setBounds (0, 0, pageWidth, sectionHeight);
        layOut (page, 0, sections[i].second, *sections[i].first);
        if (display)
        {
            // Gives the page the peer that focus and pointer events need. The messages pumped
            // afterwards give the window time to appear before the first cell grabs focus.
            page.addToDesktop (0);
            page.setVisible (true);
            lumerand::test::pumpMessages (std::chrono::milliseconds (200));
        }
        {
            juce::Graphics::ScopedSaveState saved (g);
            // Counted in units: the second section starts at 760, which is pixel row 1520.
            g.setOrigin (0, i * sectionHeight);
            if (i == 1)
            {
                g.setColour (tessel8::glass::line);
                g.fillRect (0, 0, pageWidth, 1);
            }
            paintPage (page, g, 0, sectionHeight, *sections[i].first);
        }
        if (display)
            page.removeFromDesktop();
        // Detaches the look while page and look are both still alive.
        page.setLookAndFeel (nullptr);
    }

    // A relative argument is resolved against the working directory; an absolute path replaces it.
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();
    const auto file = folder.getChildFile ("glass-gallery.png");
    // FileOutputStream starts at the end of an existing file, so an old PNG has to go first or the
    // new one would be appended to it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // The stream is checked before the encoder uses it. A folder that could not be created also
    // shows up here, as its own result is not tested.
    if (! out.openedOk() || ! png.writeImageToStream (image, out))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return 1;
    }
    std::printf ("%s\n", file.getFullPathName().toRawUTF8());
    return 0;
}
