// The overlay drawn headless into an image through a top-down camera: opacities of links and
// masking lines as composited, the rules that leave strokes out, captions and the view's texts.

#include "tests/stageview/Cameras.h"
#include "tests/stageview/RoomFixture.h"
#include "ui/stage/StageOverlay.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumerand;
using ui::OverlayLink;
using ui::OverlaySource;
using ui::StageOverlay;
namespace overlay = ui::overlay;

namespace
{
constexpr int kSize = 400;

/** The plan camera sees 20 m across: 20 view units per metre, world (0, 8) at the centre. */
juce::Point<float> viewOf (double x, double y) { return { 200.0f + 20.0f * (float) x, 200.0f - 20.0f * (float) (y - 8.0) }; }

// A stage with the listener at view point (300, 200) and no sources yet. `o` keeps a pointer to
// `frame`, so a copied Scene would still point into the original; a copy of `o` alone is fine
// while its Scene lives.
struct Scene
{
    Scene()
    {
        frame = ui::raster::Frame::fromCamera (test::planCamera(), 128, 128, kSize, kSize, 1.0f);
        o.frame = &frame;
        // Caption distances scale with this unit: 18 units are 72 view units here, and 18 in the
        // tests that set it to 1.
        o.unit = 4.0f;
        o.style.lightColour = 0xFFFFFFFFu;
        o.style.tintLinks = false;
        o.listener = { 5.0, 8.0, 1.0 };
    }

    // Adds a source at view point (100, 200) with one reflection at (200, 120). The reference
    // points into the vector, so the next call may invalidate it; finish with one source before
    // adding another.
    OverlaySource& source (bool selected, float light)
    {
        OverlaySource s;
        s.name = "Lead vox";
        s.anchor = { -5.0, 8.0, 1.0 };
        s.light = light;
        s.selected = selected;
        s.reflections = { { { 0.0, 12.0, 1.0 }, -8.0f } };
        s.distance = 10.04;
        s.drr = -3.26;
        o.sources.push_back (s);
        return o.sources.back();
    }

    juce::Image draw() const
    {
        juce::Image image (juce::Image::ARGB, kSize, kSize, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        // Over black, the red value of a white stroke is its opacity, which lets the tests compare
        // pixels with stacked().
        g.fillAll (juce::Colours::black);
        o.draw (g);
        return image;
    }

    ui::raster::Frame frame;
    StageOverlay o;
};

int red (const juce::Image& image, juce::Point<float> p) { return test::pixelAt (image, (int) p.x, (int) p.y).getRed(); }

/** White strokes of these opacities laid over black, as 8-bit alphas. */
float stacked (std::initializer_list<float> fractions)
{
    // Each stroke closes its share of the gap left to 255. For 0.12 and 0.85 the alphas are 31 and
    // 217: the first gives 31, the second adds 224 * 217 / 255, about 190.6, for 221.6 in all.
    float v = 0.0f;
    for (float f : fractions)
        v += (255.0f - v) * (float) overlay::alphaOf (f) / 255.0f;
    return v;
}

int brightestIn (const juce::Image& image, juce::Rectangle<int> r)
{
    int most = 0;
    // Clipping lets callers pass boxes that reach past the image; a box wholly outside gives 0.
    r = r.getIntersection (image.getBounds());
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            most = std::max (most, (int) test::pixelAt (image, x, y).getRed());
    return most;
}

TEST (StageOverlay, OpacityLaws)
{
    EXPECT_EQ (overlay::alphaOf (-0.5f), 0);
    EXPECT_EQ (overlay::alphaOf (0.5f), 128);
    EXPECT_EQ (overlay::alphaOf (1.2f), 255);
    // Not-a-number must come out as invisible, since converting it to an integer has no defined
    // result.
    EXPECT_EQ (overlay::alphaOf (std::nanf ("")), 0);

    // Light: +0.3, limited to 0.3..1. Level: 2.5 x 10^(dB/20), limited to 0.15..1.
    EXPECT_NEAR (overlay::linkAlpha (1.0f, -8.0f, 1.0f, 1.0f), 0.995f, 0.001f);
    // 2.5 x 10^(-40/20) is 0.025, which the lower limit raises to 0.15.
    EXPECT_FLOAT_EQ (overlay::linkAlpha (1.0f, -40.0f, 1.0f, 1.0f), 0.15f);
    // No light still counts as 0.3, and 0 dB gives 2.5, cut to 1. The last two arguments multiply
    // the result after the limits, so it may fall below them: 0.3 x 0.8 x 0.55 is 0.132.
    EXPECT_FLOAT_EQ (overlay::linkAlpha (0.0f, 0.0f, 0.8f, 0.55f), 0.3f * 0.8f * 0.55f);
    // Light 0.5 + 0.3 gives 0.8, while +6 dB is far over the upper limit and counts as 1.
    EXPECT_FLOAT_EQ (overlay::linkAlpha (0.5f, 6.0f, 1.0f, 1.0f), 0.8f);

    EXPECT_FLOAT_EQ (overlay::maskingAlpha (0.05f), 0.2f);
    EXPECT_FLOAT_EQ (overlay::maskingAlpha (0.6f), 0.6f);
    EXPECT_FLOAT_EQ (overlay::maskingAlpha (1.7f), 1.0f);

    // Full opacity up to 0, half at 0.125 and nothing from 0.25 on; times outside that span must
    // not give values outside 0..1.
    for (auto [t, expected] : { std::pair { -1.0, 1.0f }, { 0.0, 1.0f }, { 0.125, 0.5f }, { 0.25, 0.0f }, { 3.0, 0.0f } })
        EXPECT_FLOAT_EQ (overlay::fadeOpacity (t), expected) << t;
}

TEST (StageOverlay, CaptionFiguresAndTooltips)
{
    EXPECT_EQ (overlay::figures (4.0, 0.0), "4.0 m   DRR +0.0 dB");
    // Negative zero compares equal to zero but would print its own sign, so it needs a check of
    // its own.
    EXPECT_EQ (overlay::figures (4.0, -0.0), "4.0 m   DRR +0.0 dB");
    EXPECT_EQ (overlay::figures (12.345, 3.26), "12.3 m   DRR +3.3 dB");
    EXPECT_EQ (overlay::figures (0.96, -7.04), "1.0 m   DRR -7.0 dB");

    const juce::String name ("Lead vox");
    const auto dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
    EXPECT_EQ (overlay::tooltip (&name), "LEAD VOX" + dash + "drag to move it in the room; Shift holds its level, Ctrl moves it finely, arrows nudge.");
    // Capitals beyond ASCII, whatever the process's locale; Greek capitals without their accents.
    const auto chorus = juce::String::fromUTF8 ("Ch\xc5\x93urs \xc3\xa9t\xc3\xa9 stra\xc3\x9f" "e \xc3\xbf \xc5\x82\xc3\xb3" "d\xc5\xba "
                                                "\xce\xbb\xce\xad\xce\xbe\xce\xb7\xcf\x82 \xd1\x91\xd0\xbb\xd0\xba\xd0\xb0");
    // The sharp s becomes SS, so the capitals can be longer than the name, and the final sigma
    // becomes the ordinary capital. Cyrillic keeps its two dots, unlike the Greek accents. The
    // literals are split because a hex escape takes in every hex digit that follows: \x93 and D
    // would run together.
    EXPECT_EQ (overlay::tooltip (&chorus),
               juce::String::fromUTF8 ("CH\xc5\x92URS \xc3\x89T\xc3\x89 STRASSE \xc5\xb8 \xc5\x81\xc3\x93" "D\xc5\xb9 "
                                       "\xce\x9b\xce\x95\xce\x9e\xce\x97\xce\xa3 \xd0\x81\xd0\x9b\xd0\x9a\xd0\x90")
                   + dash + "drag to move it in the room; Shift holds its level, Ctrl moves it finely, arrows nudge.");
    EXPECT_EQ (overlay::tooltip (nullptr),
               "STAGE" + dash + "click a source to open it; drag to move, Shift holds the level, P switches STAGE and PLAN.");
}

TEST (StageOverlay, NotInstalledMessage)
{
    juce::Image image (juce::Image::ARGB, 800, 500, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        // The red ground shows up wherever the message fails to paint its own background over the
        // whole image.
        g.fillAll (juce::Colours::red);
        overlay::drawNotInstalled (g, image.getBounds());
    }
    // 560 by 60 centred in 800 by 500: (800 - 560) / 2 = 120 and (500 - 60) / 2 = 220. The point
    // (119, 250) lies one pixel to its left.
    const juce::Rectangle<int> box (120, 220, 560, 60);
    for (auto p : { juce::Point<int> (0, 0), { 799, 499 }, { 400, 100 }, { 119, 250 } })
        EXPECT_EQ (test::pixelAt (image, p.x, p.y).getNativeARGB(), overlay::kBackground) << p.toString();
    // The box is read in two bands, rows 220 to 243 for the title and 250 to 279 for the second
    // line, so that neither brightness leaks into the other.
    const int title = brightestIn (image, { 120, 220, 560, 24 });
    const int line = brightestIn (image, { 120, 250, 560, 30 });
    EXPECT_GE (title, 0xC0) << "the title in its bright colour";
    EXPECT_GE (line, 0x60);
    EXPECT_LE (line, 0x9A) << "the second line dimmer";
    EXPECT_EQ (brightestIn (image, box.withY (0).withHeight (220)), 0x05) << "nothing drawn above the box";
}

TEST (StageOverlay, LinkOpacityAsComposited)
{
    // The links alone: a caption's plate would cover them where they run under its letters.
    Scene scene;
    scene.o.style.showCaptions = false;
    scene.source (true, 1.0f);
    const auto image = scene.draw();
    const float a = overlay::linkAlpha (1.0f, -8.0f, scene.o.style.linkGain, 1.0f);
    // Halfway between (100, 200) and (200, 120), that is (150, 160), well away from the ring and
    // from both ends of the link.
    const auto mid = (viewOf (-5.0, 8.0) + viewOf (0.0, 12.0)) * 0.5f;
    // Three strokes lie over each other along a link, at 0.1, 0.22 and 1 times its opacity. The
    // tolerance of 2.5 steps out of 255 leaves room for rounding in each blend.
    EXPECT_NEAR (red (image, mid), stacked ({ 0.1f * a, 0.22f * a, a }), 2.5f);
    EXPECT_NEAR (red (image, (viewOf (0.0, 12.0) + viewOf (5.0, 8.0)) * 0.5f), stacked ({ 0.1f * a, 0.22f * a, a }), 2.5f)
        << "on to the listener";

    // A hovered source draws the same links at 0.55 and no ring; far from both, black.
    Scene hovered;
    hovered.source (false, 1.0f).hovered = true;
    // The factor 0.55 applies to each of the three strokes: 0.1 becomes 0.055 and 0.22 becomes
    // 0.121.
    EXPECT_NEAR (red (hovered.draw(), mid), stacked ({ 0.055f * a, 0.121f * a, 0.55f * a }), 2.5f);
    EXPECT_EQ (red (image, viewOf (0.0, 4.0)), 0);
}

TEST (StageOverlay, DimSourcesDrawNoLinksOrRingButKeepTheirCaption)
{
    const auto mid = (viewOf (-5.0, 8.0) + viewOf (0.0, 12.0)) * 0.5f;
    // Half of 1.1 m plus 0.08 m is 0.63 m, or 12.6 view units; the point tested lies that far
    // below the source on the screen.
    const float radius = (1.1f + 1.0f * 0.0f) * 0.5f + 0.08f;
    const auto onRing = viewOf (-5.0, 8.0 - radius);
    const juce::Rectangle<int> caption ((int) viewOf (-5.0, 8.0).x + 72, 140, 200, 120);

    // Light has to exceed 0.001 for links and ring. The opacity law alone would not hide them, as
    // it counts even zero light as 0.3, so this cut-off is a rule of its own.
    for (auto [light, lit] : { std::pair { 0.001f, false }, { 0.0011f, true } })
    {
        Scene scene;
        scene.source (true, light);
        const auto image = scene.draw();
        EXPECT_EQ (red (image, mid) > 0, lit) << light;
        // A 3 by 3 block absorbs the rounding of the ring's position to whole pixels.
        EXPECT_EQ (brightestIn (image, juce::Rectangle<int> (3, 3).withCentre (onRing.toInt())) > 0, lit) << light;
        EXPECT_GT (brightestIn (image, caption), 0x80) << "the caption stays";
    }

    // Without a selection nothing but links of hovered sources is drawn; every source with
    // showAllReflections.
    Scene idle;
    // Fully lit but neither selected nor hovered, so only the style of the whole overlay can bring
    // its links out.
    idle.source (false, 1.0f);
    EXPECT_EQ (red (idle.draw(), mid), 0);
    idle.o.showAllReflections = true;
    EXPECT_GT (red (idle.draw(), mid), 0);
}

TEST (StageOverlay, ReflectionsNearTheCeilingAndOffTheWalls)
{
    const auto at = viewOf (0.0, 12.0);
    // The links bend at the reflection, so this square is lit by them as well as by any mark
    // there. With a single reflection, black means that its links are gone too.
    const juce::Rectangle<int> dot = juce::Rectangle<int> (5, 5).withCentre (at.toInt());
    struct Case
    {
        bool hideCeiling, onFloor;
        double z;
        bool drawn;
    };
    // With the limit at 4.95, a reflection at 4.98 disappears only if ceiling reflections are
    // hidden, and one at 4.9 stays. With wall reflections on the floor, the one at 0.02 goes and
    // the one at 2.0 stays.
    for (auto c : { Case { false, false, 4.98, true }, Case { true, false, 4.98, false }, Case { true, false, 4.9, true },
                    Case { false, true, 0.02, false }, Case { false, true, 2.0, true } })
    {
        Scene scene;
        scene.o.ceilingLimit = 4.95;
        scene.o.style.hideCeilingReflections = c.hideCeiling;
        scene.o.style.wallReflectionsOnFloor = c.onFloor;
        scene.source (false, 1.0f).reflections[0].first.z = c.z;
        // The source is not selected, so without this no case would draw anything and the expected
        // absences would prove nothing.
        scene.o.showAllReflections = true;
        EXPECT_EQ (brightestIn (scene.draw(), dot) > 0, c.drawn) << c.z << " " << c.hideCeiling << c.onFloor;
    }
}

TEST (StageOverlay, MaskingLineOpacityFollowsTheScoreWithinItsLimits)
{
    // The scene has no sources, so the line is all that is drawn; it is read at a quarter of its
    // length.
    const auto drawn = [] (float score) {
        Scene scene;
        scene.o.links.push_back ({ { -5.0, 4.0, 0.0 }, { 5.0, 4.0, 0.0 }, score });
        return red (scene.draw(), viewOf (-2.5, 4.0));
    };
    // Compared as drawn pixels, scores beyond the limits must look exactly like the limits 0.2 and
    // 1.
    EXPECT_EQ (drawn (0.05f), drawn (0.2f));
    EXPECT_EQ (drawn (1.7f), drawn (1.0f));
    EXPECT_NEAR (drawn (0.5f), stacked ({ 0.12f * 0.5f, 0.85f * 0.5f }), 2.5f);
    EXPECT_NEAR (drawn (1.0f), stacked ({ 0.12f, 0.85f }), 2.5f);
}

TEST (StageOverlay, CaptionStandsBesideTheBodyOrThePoint)
{
    // Finds the first column with a bright pixel in rows 100 to 199, just above the source's row,
    // or -1 if there is none.
    const auto leftmost = [] (const juce::Image& image) {
        for (int x = 0; x < kSize; ++x)
            for (int y = 100; y < 200; ++y)
                if (test::pixelAt (image, x, y).getRed() > 0x40)
                    return x;
        return -1;
    };
    Scene scene;
    // Light 0 keeps links and ring away, so the caption is the only thing leftmost can find.
    scene.source (true, 0.0f);
    const float pointX = viewOf (-5.0, 8.0).x;
    const int beside = leftmost (scene.draw());
    // 100 + 18 * 4 = 172 is where the caption may begin; the 8 extra columns allow for the space
    // before the first letter's ink.
    EXPECT_GE (beside, (int) (pointX + 18.0f * 4.0f));
    EXPECT_LE (beside, (int) (pointX + 18.0f * 4.0f) + 8);

    // The body's right edge is at 40 + 30 = 70, and the caption now starts 24 view units from
    // there instead of 72 from the point.
    scene.o.sources[0].body = { 40.0f, 150.0f, 30.0f, 60.0f };
    const int besideBody = leftmost (scene.draw());
    EXPECT_GE (besideBody, 70 + 24);
    EXPECT_LE (besideBody, 70 + 24 + 8);

    scene.o.style.showCaptions = false;
    // With captions off nothing is left, which confirms that the columns above belonged to the
    // caption.
    EXPECT_EQ (leftmost (scene.draw()), -1);
}

/** Contrast of two opaque pixels. */
float contrastOf (juce::Colour a, juce::Colour b) { return overlay::contrastRatio (a, b); }

/** The least contrast of a caption's letters against what lies under them. The letters' cores
    are where the same captions, drawn alone on black, are brightest; there the painted view is
    compared with the same view painted without the inks. */
float letterContrast (const juce::Image& withInk, const juce::Image& withoutInk, const juce::Image& letters,
                      juce::Rectangle<int> box)
{
    box = box.getIntersection (withInk.getBounds());
    // The first pass finds the brightest letter pixel, the second takes the lowest contrast among
    // pixels of at least 80 % of it. Blended edge pixels have little contrast by nature and would
    // otherwise decide the result.
    float most = 0.0f;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            most = std::max (most, letters.getPixelAt (x, y).getPerceivedBrightness());
    float least = 1.0e9f;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            if (letters.getPixelAt (x, y).getPerceivedBrightness() >= 0.8f * most)
                least = std::min (least, contrastOf (withInk.getPixelAt (x, y), withoutInk.getPixelAt (x, y)));
    // A box without letters gives 0 and so fails the caller's minimum, where the untouched start
    // value would pass it.
    return most > 0.0f ? least : 0.0f;
}

TEST (StageOverlay, CaptionsKeepOffTheRailTheEdgesAndEachOtherAndReadOnAGlow)
{
    // A picture of dark floor with one bright glow, the rail over its right side.
    juce::Image picture (juce::Image::ARGB, kSize, kSize, true, juce::SoftwareImageType());
    {
        juce::Graphics g (picture);
        g.fillAll (juce::Colour (0xFF101014u));
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFFFFCF0u), 250.0f, 120.0f, juce::Colour (0x00FFFCF0u), 330.0f, 120.0f, true));
        g.fillEllipse (170.0f, 40.0f, 160.0f, 160.0f);
    }
    Scene scene;
    auto& o = scene.o;
    o.unit = 1.0f;
    o.area = { 0.0f, 0.0f, (float) kSize, (float) kSize };
    // The rail covers x from 330 to 400. Bass stands at x = 300, so a caption starting 18 to its
    // right would run into it.
    o.keepOut = { { 330.0f, 0.0f, 70.0f, (float) kSize } };
    o.picture = picture;

    struct Place
    {
        const char* name;
        double x, y;
    };
    // Near A and Near B come out at (120, 280) and (120, 275), only 5 view units apart, so their
    // captions cannot both keep their first place.
    const Place places[] = {
        { "Bass", 5.0, 0.0 },        // its caption's place runs under the rail
        { "Edge", -9.5, 17.4 },      // at the picture's top left corner
        { "Near A", -4.0, 4.0 },     // two within 0.3 m
        { "Near B", -4.0, 4.25 },
        { "Keys", 1.0, 12.0 },       // on the glow
    };
    for (const auto& p : places)
    {
        // Light 0 leaves only captions to draw, so no link or ring disturbs the contrast measured
        // later.
        auto& s = scene.source (true, 0.0f);
        s.name = p.name;
        s.anchor = { p.x, p.y, 1.0 };
    }

    const auto captions = o.captions();
    ASSERT_EQ (captions.size(), std::size (places));
    EXPECT_TRUE (captions[0].leftSide) << "the rail's side does not fit";

    // As the view paints: the picture, then the overlay over it.
    const auto painted = [&picture] (const StageOverlay& overlay) {
        // Copies of a juce::Image share their pixels, so drawing without createCopy would change
        // the picture that `o` also uses.
        auto image = picture.createCopy();
        juce::Graphics g (image);
        overlay.draw (g);
        return image;
    };
    const auto withInk = painted (o);
    auto inkless = o;
    // An ink of 0 is fully transparent: plates are painted as before but letters are not, which
    // leaves exactly what lies beneath them.
    inkless.nameInk = inkless.figuresInk = 0;
    const auto withoutInk = painted (inkless);
    juce::Image letters (juce::Image::ARGB, kSize, kSize, true, juce::SoftwareImageType());
    {
        auto bare = captions;
        // Plates would count as bright pixels next to the letters; without them the image marks
        // the letters alone. The boxes come from the same captions, so the positions match the
        // painted view.
        for (auto& c : bare)
            c.plate = false;
        juce::Graphics g (letters);
        g.fillAll (juce::Colours::black);
        o.drawCaptions (g, bare);
    }
    for (size_t i = 0; i < captions.size(); ++i)
    {
        const auto& c = captions[i];
        SCOPED_TRACE (juce::String (places[i].name) + " " + c.box.toString());
        EXPECT_TRUE (o.area.contains (c.box));
        EXPECT_FALSE (c.box.intersects (o.keepOut[0]));
        // Comparing each caption with those before it covers every pair once.
        for (size_t k = 0; k < i; ++k)
            EXPECT_FALSE (c.box.intersects (captions[k].box)) << places[k].name;
        EXPECT_GE (letterContrast (withInk, withoutInk, letters, c.box.getSmallestIntegerContainer()), 3.0f);
    }
}

TEST (StageOverlay, AMovedCaptionKeepsALeaderToItsSource)
{
    Scene scene;
    auto& o = scene.o;
    o.unit = 1.0f;
    o.area = { 0.0f, 0.0f, (float) kSize, (float) kSize };
    juce::Image dark (juce::Image::ARGB, kSize, kSize, true, juce::SoftwareImageType());
    dark.clear (dark.getBounds(), juce::Colour (0xFF101014u));
    o.picture = dark;
    for (const double y : { 4.0, 4.25 })   // within 0.3 m: the second caption must move
    {
        auto& s = scene.source (true, 0.0f);
        s.anchor = { -4.0, y, 1.0 };
    }

    const auto captions = o.captions();
    ASSERT_EQ (captions.size(), 2u);
    // The first caption keeps its own place and needs no leader; a shift other than 0 is what
    // calls for one.
    EXPECT_EQ (captions[0].shift, 0.0f);
    EXPECT_FALSE (o.leader (captions[0]).has_value());
    ASSERT_NE (captions[1].shift, 0.0f);
    // The line runs from 3 view units left of the caption's box to the source at (120, 275).
    const auto line = o.leader (captions[1]);
    ASSERT_TRUE (line.has_value());
    // From the caption's near edge back to the point beside its source (it draws no ring).
    EXPECT_NEAR (line->getStartX(), captions[1].box.getX() - 3.0f, 0.01f);
    EXPECT_TRUE (line->getEnd().getDistanceFrom (viewOf (-4.0, 4.25)) < 0.5f) << line->getEnd().toString();

    const auto image = scene.draw();
    const auto middle = line->getPointAlongLineProportionally (0.5f);
    // The source has no light and so no links, which leaves the leader to account for a bright
    // pixel here.
    EXPECT_GT (red (image, middle), 0x40) << middle.toString();
}

TEST (StageOverlay, AStrokeUnderACaptionGivesItAPlateOnADarkPicture)
{
    // The caption stands right of its source at (-5, 8); a link or masking line along y = 8 runs
    // under its letters.
    struct Case
    {
        const char* what;
        float light;
        bool maskingLine;
        bool plate;
    };
    // The picture is dark in all three cases, so only a stroke beneath the letters can call for a
    // plate. The second case gets one from the source's light, the third from a masking line while
    // the source stays dark.
    const Case cases[] = {
        { "nothing under it", 0.0f, false, false },
        { "its own reflection link", 1.0f, false, true },
        { "a masking line", 0.0f, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Scene scene;
        auto& o = scene.o;
        o.unit = 1.0f;
        juce::Image dark (juce::Image::ARGB, kSize, kSize, true, juce::SoftwareImageType());
        dark.clear (dark.getBounds(), juce::Colour (0xFF101014u));
        o.picture = dark;
        auto& s = scene.source (true, c.light);
        // The reflection moves to y = 8, level with source and listener, so both legs of the link
        // run along the caption's row.
        s.reflections = { { { 0.0, 8.0, 1.0 }, -8.0f } };
        if (c.maskingLine)
            o.links.push_back ({ { -5.0, 8.0, 1.0 }, { 5.0, 8.0, 1.0 }, 0.6f });
        const auto captions = o.captions();
        ASSERT_EQ (captions.size(), 1u);
        EXPECT_EQ (captions[0].plate, c.plate);
    }
}
} // namespace
