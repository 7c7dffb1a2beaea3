#include "ui/art/ArchivoDefault.h"
#include "ui/look/BrandFont.h"
#include "ui/look/GlassTooltipLookAndFeel.h"
#include "ui/look/GlassTooltipWindow.h"
#include "ui/look/Palettes.h"
#include "ui/look/TooltipHost.h"

#include "tests/support/MessagePump.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using tessel8::ui::GlassTooltipLookAndFeel;
using tessel8::ui::detail::makeTooltipLayout;

namespace
{
const juce::String dash = juce::String::charToString (0x2014);
const juce::String sep = " " + dash + " ";

/** For every character of the text: whether the layout sets it bold and bright. */
std::vector<bool> headCharacters (const juce::TextLayout& layout, int length)
{
    std::vector<bool> head ((size_t) length, false);

    for (auto& line : layout)
        for (auto* run : line.runs)
        {
            const bool bold = run->font.getTypefaceStyle() == "Bold";
            EXPECT_EQ (run->colour, bold ? tessel8::glass::textHi : tessel8::glass::textMid);
            EXPECT_FLOAT_EQ (run->font.getHeight(), 13.0f);

            for (int i = run->stringRange.getStart(); i < run->stringRange.getEnd() && i < length; ++i)
                head[(size_t) i] = bold;
        }

    return head;
}
} // namespace

TEST (TooltipLayout, NameBeforeTheFirstSeparatorIsBold)
{
    const juce::String name47 = juce::String::repeatedString ("N", 47);
    const juce::String name48 = juce::String::repeatedString ("N", 48);

    struct Case { juce::String text; int headLength; };
    const Case cases[] = {
        { "UNDO" + sep + "nothing to undo.", 4 },
        { "PLOTS" + sep + "place every track by its role in one step.", 5 },
        { "A" + sep + "B" + sep + "C", 1 },                 // only the first separator counts
        { "no separator in this one", 0 },
        { "SOLO" + dash + "without spaces", 0 },
        { "SOLO -- ascii dashes", 0 },
        { sep + "starts with the separator", 0 },
        { name47 + sep + "longest name", 47 },
        { name48 + sep + "too long to be a name", 0 },
        { "", 0 },
    };

    for (const auto& c : cases)
    {
        const auto layout = makeTooltipLayout (c.text, 316.0f);
        const auto head = headCharacters (layout, c.text.length());

        for (int i = 0; i < c.text.length(); ++i)
        {
            if (juce::CharacterFunctions::isWhitespace (c.text[i]))
                continue; // spaces may fall between runs
            EXPECT_EQ (head[(size_t) i], i < c.headLength) << c.text << " at " << i;
        }
    }
}

TEST (TooltipLayout, LongTipsWrapAtTheWidthLimit)
{
    const juce::String tip = "ROOM" + sep + "the modelled room every track plays in; larger rooms have longer tails "
                             "and more distant early reflections, and a bright room keeps more air in its tail.";
    const auto layout = makeTooltipLayout (tip, tessel8::ui::detail::tooltipTextWidth);
    EXPECT_GT (layout.getNumLines(), 1);
    EXPECT_LE (layout.getWidth(), 316.0f);
    EXPECT_GT (layout.getWidth(), 250.0f); // it fills the lines before wrapping

    const auto one = makeTooltipLayout ("UNDO" + sep + "nothing to undo.", 316.0f);
    EXPECT_EQ (one.getNumLines(), 1);
}

TEST (TooltipBounds, BesideThePointerFlippedInTheFarHalvesAndKeptInside)
{
    GlassTooltipLookAndFeel look;
    const juce::String tip = "UNDO" + sep + "nothing to undo.";
    const auto layout = makeTooltipLayout (tip, 316.0f);
    const int w = (int) std::ceil (layout.getWidth()) + 24;
    const int h = (int) std::ceil (layout.getHeight()) + 18;
    ASSERT_LT (w, 200);
    ASSERT_LT (h, 60);

    struct Case { juce::Rectangle<int> area; juce::Point<int> pointer; juce::Rectangle<int> expected; };
    const Case cases[] = {
        { { 0, 0, 800, 600 }, { 100, 100 }, { 118, 122, w, h } },                  // below and right
        { { 0, 0, 800, 600 }, { 400, 300 }, { 418, 322, w, h } },                  // the centre is still the near half
        { { 0, 0, 800, 600 }, { 401, 100 }, { 401 - 12 - w, 122, w, h } },         // right half: right edge 12 left of it
        { { 0, 0, 800, 600 }, { 100, 301 }, { 118, 301 - 8 - h, w, h } },          // lower half: bottom 8 above it
        { { 0, 0, 800, 600 }, { 790, 590 }, { 790 - 12 - w, 590 - 8 - h, w, h } },
        { { 50, 20, 400, 300 }, { 250, 170 }, { 268, 192, w, h } },                // centre of an offset area
        { { 50, 20, 400, 300 }, { 251, 171 }, { 251 - 12 - w, 171 - 8 - h, w, h } },
        { { 0, 0, 801, 600 }, { 400, 10 }, { 418, 32, w, h } },                     // odd width: centre 400 ...
        { { 0, 0, 801, 600 }, { 401, 10 }, { 401 - 12 - w, 32, w, h } },            // ... and 401 is past it
        { { 0, 0, 800, 600 }, { 700, -50 }, { 688 - w, 0, w, h } },               // pushed back inside at the top
        { { 0, 0, w + 10, 600 }, { 4, 10 }, { 10, 32, w, h } },                    // pushed back from the right
        { { 0, 0, 120, 30 }, { 10, 5 }, { 0, 0, std::min (w, 120), 30 } },         // cut to a small area
    };

    for (const auto& c : cases)
        EXPECT_EQ (look.getTooltipBounds (tip, c.pointer, c.area), c.expected)
            << "area " << c.area.toString() << " pointer " << c.pointer.toString();

    // A long tip is at most 316 + 24 wide.
    const juce::String longTip = "PLOTS" + sep + juce::String::repeatedString ("every track by its role ", 20);
    const auto box = look.getTooltipBounds (longTip, { 10, 10 }, { 0, 0, 1600, 1200 });
    EXPECT_LE (box.getWidth(), 340);
    EXPECT_GT (box.getWidth(), 300);
    EXPECT_GT (box.getHeight(), 3 * 13);
}

TEST (TooltipDrawing, EveryLineFitsTheBoxItWasSizedFor)
{
    GlassTooltipLookAndFeel look;
    const juce::String tips[] = {
        "UNDO" + sep + "nothing to undo.",
        "PLOTS" + sep + "place every track by its role in one step.",
        "no separator, one line",
        "ROOM" + sep + "the modelled room every track plays in; larger rooms have longer tails and more "
                       "distant early reflections, and a bright room keeps more air in its tail.",
    };

    for (const auto& tip : tips)
    {
        const auto box = look.getTooltipBounds (tip, { 10, 10 }, { 0, 0, 1600, 1200 });
        juce::Image image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
        {
            juce::Graphics g (image);
            look.drawTooltip (g, tip, box.getWidth(), box.getHeight());
        }

        // Text is light; the panel, its outline and highlight are dark. The padding below the
        // last line must stay free of text: a word pushed onto an extra line would land there.
        int brightBelow = 0, brightAnywhere = 0;
        for (int y = 0; y < box.getHeight(); ++y)
            for (int x = 0; x < box.getWidth(); ++x)
            {
                const bool bright = image.getPixelAt (x, y).getRed() > 0x60;
                brightAnywhere += bright ? 1 : 0;
                brightBelow += (bright && y >= box.getHeight() - 8) ? 1 : 0;
            }

        EXPECT_GT (brightAnywhere, 50) << tip;
        EXPECT_EQ (brightBelow, 0) << tip;
        // Corners are rounded: the very corner stays clear.
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << tip;
    }
}

namespace
{
class TooltipWindowTest : public lumerand::test::TempHomeTest
{
};

/** A window of the size of a small stage window, on the desktop. */
struct StageWindow : juce::Component
{
    StageWindow()
    {
        setSize (520, 240);
        setOpaque (true);
        addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        setVisible (true);
        toFront (true); // tips show only while the application is in front
    }
    ~StageWindow() override { removeFromDesktop(); }

    void paint (juce::Graphics& g) override { g.fillAll (lumerand::theme::groundLow); }
};

tessel8::ui::GlassTooltipWindow* tooltipOf (juce::Component& c)
{
    for (auto* child : c.getChildren())
        if (auto* w = dynamic_cast<tessel8::ui::GlassTooltipWindow*> (child))
            return w;
    return nullptr;
}

/** Brightest red channel of the pixels in an area (the text is near grey, the panel dark). */
int brightest (const juce::Image& image, juce::Rectangle<int> area)
{
    int best = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = std::max (best, (int) image.getPixelAt (x, y).getRed());
    return best;
}
} // namespace

TEST_F (TooltipWindowTest, TipIsAGlassPanelInsideTheWindowWithABrightHead)
{
    lumerand::ui::art::installDefaultLook(); // what every editor does first

    StageWindow window;
    tessel8::ui::TooltipHost host (window, 700);
    auto* tip = tooltipOf (window);
    ASSERT_NE (tip, nullptr);
    EXPECT_FALSE (tip->isOpaque());
    EXPECT_FALSE (tip->isVisible());

    const juce::String text = "PLOTS" + sep + "place every track by its role in one step.";
    // Near the lower right corner: the tip flips up and left and stays inside the window.
    tip->displayTip (window.localPointToGlobal (juce::Point<int> (470, 200)), text);
    lumerand::test::pumpMessages (std::chrono::milliseconds (100));

    ASSERT_TRUE (tip->isVisible());
    const auto box = tip->getBounds();
    EXPECT_TRUE (window.getLocalBounds().contains (box)) << box.toString();
    EXPECT_EQ (box.getRight(), 470 - 12);
    EXPECT_EQ (box.getBottom(), 200 - 8);

    const auto image = window.createComponentSnapshot (window.getLocalBounds());
    if (const char* dir = std::getenv ("LUMERAND_BINARY_DIR"))
    {
        const auto file = juce::File (juce::String (dir)).getChildFile ("tests/look/tooltip.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    // Rounded corners: the window's ground shows at the panel's very corner.
    EXPECT_EQ (image.getPixelAt (box.getX(), box.getY()).getARGB(), lumerand::theme::groundLow.getARGB());
    // The panel is the dark glass, not the ground.
    EXPECT_NE (image.getPixelAt (box.getCentreX(), box.getY() + 4).getARGB(), lumerand::theme::groundLow.getARGB());

    // The name is drawn in the bright text colour, the rest in the dimmer one.
    const auto layout = makeTooltipLayout (text, 316.0f);
    const float headWidth = tessel8::brandFont (13.0f, true).getStringWidthFloat ("PLOTS");
    const juce::Rectangle<int> head (box.getX() + 12, box.getY() + 9, (int) headWidth, (int) layout.getHeight());
    const juce::Rectangle<int> body (head.getRight() + 30, head.getY(), box.getRight() - 14 - head.getRight() - 30,
                                     head.getHeight());
    EXPECT_GE (brightest (image, head), 0xe4);
    EXPECT_LE (brightest (image, body), 0xd0);
    EXPECT_GE (brightest (image, body), 0xa0);
}

namespace
{
/** A window with one control that has a tip, its tooltip host, and a pointer moved over it the way
    the display server reports it, through the window's peer. */
struct HoverScene
{
    struct Control : juce::Component, juce::SettableTooltipClient
    {
    };

    HoverScene (const juce::String& tipText, int delayMs)
    {
        control.setTooltip (tipText);
        control.setBounds (20, 20, 80, 40);
        window.addAndMakeVisible (control);
        // After the window's other children, as a host is built.
        host = std::make_unique<tessel8::ui::TooltipHost> (window, delayMs);
        tip = tooltipOf (window);
    }

    void moveTo (juce::Point<float> p)
    {
        juce::Desktop::setMousePosition (window.localPointToGlobal (p).roundToInt());
        if (auto* peer = window.getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, p, {},
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
    }
    /** Tips show only while the application is in front; other test processes sharing the
        display may take it away, so the window is brought back when that happens. */
    bool inFront()
    {
        if (! juce::Process::isForegroundProcess())
            window.toFront (true);
        return juce::Process::isForegroundProcess();
    }

    StageWindow window;
    Control control;
    std::unique_ptr<tessel8::ui::TooltipHost> host;
    tessel8::ui::GlassTooltipWindow* tip = nullptr;
};
} // namespace

TEST_F (TooltipWindowTest, HoveringAControlShowsItsTipAfterTheDelay)
{
    HoverScene scene ("UNDO" + sep + "nothing to undo.", 700);
    auto* tip = scene.tip;
    ASSERT_NE (tip, nullptr);
    ASSERT_NE (scene.window.getPeer(), nullptr);

    scene.moveTo ({ 50.0f, 30.0f });
    lumerand::test::pumpMessages (std::chrono::milliseconds (50));
    scene.moveTo ({ 60.0f, 40.0f });
    const auto start = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (lumerand::test::pumpMessages (std::chrono::seconds (20), [&] {
        scene.inFront();
        return tip->isVisible();
    }));
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 600u); // not before the delay (timer granularity aside)
    EXPECT_TRUE (scene.window.getLocalBounds().contains (tip->getBounds()));
    EXPECT_EQ (tip->getPosition(), juce::Point<int> (60 + 18, 40 + 22)); // below and right of the pointer
}

TEST_F (TooltipWindowTest, LooksAtThePointerOnlyWhileATipMayChange)
{
    constexpr int delayMs = 300;
    HoverScene scene ("REDO" + sep + "nothing to redo.", delayMs);
    auto* tip = scene.tip;
    ASSERT_NE (tip, nullptr);
    ASSERT_NE (scene.window.getPeer(), nullptr);
    using std::chrono::seconds;

    // Still, over nothing with a tip: the window stops looking.
    scene.moveTo ({ 300.0f, 150.0f });
    EXPECT_TRUE (tip->isWatching());
    ASSERT_TRUE (lumerand::test::pumpMessages (seconds (10), [&] { return ! tip->isWatching(); }))
        << "the window kept looking at a still pointer with no tip to show";

    // A move wakes it, and the tip comes after its delay.
    scene.moveTo ({ 50.0f, 30.0f });
    EXPECT_TRUE (tip->isWatching()) << "a move in the window did not wake the tooltip window";
    ASSERT_TRUE (lumerand::test::pumpMessages (seconds (20), [&] { return scene.inFront() && tip->isVisible(); }));

    // A tip on show goes with its part, so the window keeps looking while it shows.
    lumerand::test::pumpMessages (std::chrono::milliseconds (2 * (delayMs + tessel8::ui::GlassTooltipWindow::kLingerMs)));
    EXPECT_TRUE (tip->isVisible());
    EXPECT_TRUE (tip->isWatching()) << "the window stopped looking while its tip showed";
    scene.control.setVisible (false);
    EXPECT_TRUE (lumerand::test::pumpMessages (seconds (10), [&] { return ! tip->isVisible(); }))
        << "the tip stayed after its part went";
    EXPECT_TRUE (lumerand::test::pumpMessages (seconds (10), [&] { return ! tip->isWatching(); }));
}

TEST_F (TooltipWindowTest, EachTipComesFromTheWindowOfItsPartOnly)
{
    struct Control : juce::Component, juce::SettableTooltipClient
    {
    };

    // The player's layout: an editor with its own tips above a strip whose tips the page's
    // window shows.
    StageWindow window;
    juce::Component editor, strip;
    Control knob, key;
    knob.setTooltip ("WIDTH" + sep + "how wide.");
    key.setTooltip ("OPEN" + sep + "a folder.");
    editor.setBounds (0, 0, 480, 160);
    strip.setBounds (0, 160, 480, 60);
    knob.setBounds (10, 10, 40, 40);
    key.setBounds (10, 10, 40, 40);
    editor.addAndMakeVisible (knob);
    strip.addAndMakeVisible (key);
    window.addAndMakeVisible (editor);
    window.addAndMakeVisible (strip);
    tessel8::ui::GlassTooltipWindow editorTips (&editor, 700);
    tessel8::ui::GlassTooltipWindow stripTips (&window, 700, [&] (juce::Component& c) { return &c == &strip || strip.isParentOf (&c); });

    // The framework gives tips only while the application is in front.
    ASSERT_TRUE (lumerand::test::pumpMessages (std::chrono::seconds (20), [&] {
        if (! juce::Process::isForegroundProcess())
            window.toFront (true);
        return juce::Process::isForegroundProcess();
    }));
    EXPECT_EQ (editorTips.getTipFor (knob), knob.getTooltip());
    EXPECT_EQ (editorTips.getTipFor (key), "") << "a window shows a tip of a component outside its parent";
    EXPECT_EQ (stripTips.getTipFor (key), key.getTooltip());
    EXPECT_EQ (stripTips.getTipFor (knob), "") << "the coverage let another part's tip through";
}
