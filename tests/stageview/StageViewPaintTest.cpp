// The stage view painted headless into an image: the message without pictures, the dark fill
// before the first picture and instead of a picture of another state, the fade of the outgoing
// picture, the display scale it notices, and the texts of its accessibility elements.

#include "processor/PluginProcessor.h"
#include "tests/stageview/RendererFixture.h"
#include "ui/stage/StageOverlay.h"
#include "ui/stage/StageView.h"

#include <gtest/gtest.h>

using namespace lumerand;
using ui::StageView;

namespace
{
constexpr int kWidth = 192, kHeight = 120;

struct Painted : ::testing::Test
{
    Painted() { view.setSize (kWidth, kHeight); }

    static peers::Uuid uuidOf (LumerandAudioProcessor& p)
    {
        auto& m = p.stageMember();
        std::lock_guard lock (m.mutex);
        return m.published.uuid;
    }

    juce::Image paint (float scale = 1.0f)
    {
        juce::Image image (juce::Image::ARGB, (int) (kWidth * scale), (int) (kHeight * scale), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        view.paint (g);
        return image;
    }

    /** Gives the view a finished picture of the fixture room, as a swap would. */
    void showPicture (float scale = 1.0f)
    {
        view.assets = test::fixtureRoom();
        auto r = test::fixtureRenderer (view.assets, ui::StageViewKind::stage, kWidth, kHeight, scale, test::fixtureSources (2));
        r->update ({ 1.0f, 1.0f });
        view.currentRenderer = std::shared_ptr<ui::StageRenderer> (r.release());
    }

    LumerandAudioProcessor processor;
    stage::StageModel model { processor.stageMember() };
    StageView view { model, uuidOf (processor) };
};

TEST_F (Painted, WithoutPicturesOnlyTheMessage)
{
    model.refresh();
    ASSERT_FALSE (model.sources.empty());
    view.select (model.sources[0].uuid);
    juce::Image expected (juce::Image::ARGB, kWidth, kHeight, true, juce::SoftwareImageType());
    {
        juce::Graphics g (expected);
        ui::overlay::drawNotInstalled (g, expected.getBounds());
    }
    EXPECT_TRUE (test::sameBytes (paint(), expected));

    // Pictures given, but none built yet: a plain dark fill.
    view.setAssets (test::fixtureRoom(), {});
    const auto dark = paint();
    for (int y = 0; y < kHeight; y += 7)
        for (int x = 0; x < kWidth; x += 7)
            ASSERT_EQ (test::pixelAt (dark, x, y).getNativeARGB(), ui::overlay::kBackground) << x << "," << y;
}

TEST_F (Painted, TheOutgoingPictureFadesOverAQuarterSecondOfTicks)
{
    showPicture();
    const auto& picture = view.currentRenderer->image;
    view.outgoing = test::filledImage (kWidth, kHeight, juce::PixelARGB (255, 255, 255, 255));
    view.outgoingScale = 1.0f;
    view.swapTime = 10.0;
    for (auto [t, opacity] : { std::pair { 0.0, 1.0f }, { 0.125, 0.5f }, { 0.25, 0.0f } })
    {
        view.lastActive = 10.0 + t;
        const auto image = paint();
        for (auto p : { juce::Point<int> (5, 5), { 100, 20 }, { 180, 110 } })
        {
            const int under = test::pixelAt (picture, p.x, p.y).getGreen();
            EXPECT_NEAR (test::pixelAt (image, p.x, p.y).getGreen(), under + (255 - under) * opacity, 1.5) << t;
        }
    }
}

TEST_F (Painted, PaintNoticesTheDisplayScale)
{
    showPicture();
    view.scale = 1.0f;
    view.rebuildWanted = false;
    paint (1.0f);
    EXPECT_FALSE (view.rebuildWanted);
    const auto image = paint (2.0f);
    EXPECT_EQ (view.scale, 2.0f);
    EXPECT_TRUE (view.rebuildWanted) << "a picture for the new scale is wanted";
    // Meanwhile the picture of the old scale is not shown: the dark fill stands in for it.
    EXPECT_EQ (view.lastPainted().what, StageView::PaintedFrame::blank);
    for (auto p : { juce::Point<int> (98, 21), { 8, 8 } })
        EXPECT_EQ (test::pixelAt (image, 2 * p.x, 2 * p.y).getNativeARGB(), ui::overlay::kBackground);
}

// Each paint shows the picture of the view's state as it is at that paint, or the dark fill; a
// room whose plate failed to decode shows the message.
TEST_F (Painted, APictureOfAnotherStateIsNeverPainted)
{
    using What = StageView::PaintedFrame::What;
    showPicture();
    const auto shown = view.currentRenderer->identity();
    struct Case
    {
        const char* name;
        std::function<void()> change;
        What expected;
    };
    const Case cases[] {
        { "its own state", [] {}, What::picture },
        { "the plan camera", [&] { view.setView (ui::StageViewKind::plan); }, What::blank },
        { "back to the stage", [&] { view.setView (ui::StageViewKind::stage); }, What::picture },
        { "another size", [&] { view.setSize (kWidth + 40, kHeight + 25); }, What::blank },
        { "its size again", [&] { view.setSize (kWidth, kHeight); }, What::picture },
        { "another room's pictures", [&] { view.setAssets (test::fixtureRoom(), {}); }, What::blank },
        { "no pictures", [&] { view.setAssets (nullptr, {}); }, What::notInstalled },
    };
    for (const auto& c : cases)
    {
        c.change();
        const auto before = view.lastPainted().count;
        const auto image = paint();
        const auto& painted = view.lastPainted();
        EXPECT_EQ (painted.count, before + 1) << c.name;
        EXPECT_EQ (painted.what, c.expected) << c.name;
        EXPECT_EQ (painted.identity, view.wantedPicture()) << c.name;
        EXPECT_EQ (painted.what == What::picture, painted.identity == shown) << c.name;
        if (c.expected == What::blank)
        {
            EXPECT_EQ (test::pixelAt (image, 50, 50).getNativeARGB(), ui::overlay::kBackground) << c.name;
        }
    }

    // A build of the current state whose plate failed to decode: the room cannot be shown.
    view.assets = test::fixtureRoom ([] (ui::StageAssets& set) {
        set.plateCache[set.view (ui::StageViewKind::stage).plates.front().file.getFullPathName()] = juce::Image();
    });
    auto r = test::fixtureRenderer (view.assets, ui::StageViewKind::stage, kWidth, kHeight, 1.0f, test::fixtureSources (2));
    r->update ({ 1.0f, 1.0f });
    EXPECT_TRUE (r->plateMissing);
    view.currentRenderer = std::shared_ptr<ui::StageRenderer> (r.release());
    paint();
    EXPECT_EQ (view.lastPainted().what, What::notInstalled);
}

TEST_F (Painted, TheRgbCopyPaintsTheSameBytesAsTheArgbPicture)
{
    // The view draws the renderer's RGB copy; the ARGB picture, drawn through the same map with
    // the same overlay on top, must give the very same window, whatever the window's format.
    for (float pictureScale : { 1.0f, 1.5f, 2.0f })
    {
        showPicture (pictureScale);
        const auto& r = *view.currentRenderer;
        for (auto format : { juce::Image::RGB, juce::Image::ARGB })
            for (float scale : { pictureScale })
            {
                const int w = (int) (kWidth * scale), h = (int) (kHeight * scale);
                juce::Image painted (format, w, h, true, juce::SoftwareImageType());
                juce::Image expected (format, w, h, true, juce::SoftwareImageType());
                {
                    juce::Graphics g (painted);
                    g.addTransform (juce::AffineTransform::scale (scale));
                    view.paint (g);
                }
                {
                    juce::Graphics g (expected);
                    g.addTransform (juce::AffineTransform::scale (scale));
                    g.drawImageTransformed (r.image, juce::AffineTransform::scale (1.0f / r.displayScale));
                    view.overlayNow().draw (g);
                }
                EXPECT_EQ (view.lastPainted().what, StageView::PaintedFrame::picture);
                EXPECT_TRUE (test::sameBytes (painted, expected)) << "scale " << scale << ", format " << (int) format;
            }
    }
}

TEST (StageViewTexts, RoleLabelsAndDirections)
{
    EXPECT_EQ (StageView::roleLabel ("overheads"), "Overheads / Room");
    EXPECT_EQ (StageView::roleLabel ("Vocal"), "Other") << "keys are exact";
    EXPECT_EQ (StageView::roleLabel (""), "Other");
    struct Case
    {
        double angle;
        const char* text;
    };
    for (auto c : { Case { 0.0, "straight ahead" }, Case { -0.5, "straight ahead" }, Case { 0.5, "straight ahead" },
                    Case { -1.5, "2 degrees left" }, Case { 12.4, "12 degrees right" }, Case { 2.5, "2 degrees right" } })
        EXPECT_EQ (StageView::describe ("Bass", 3.04, c.angle), juce::String ("Bass, 3.0 m away, ") + c.text) << c.angle;
}
} // namespace
