// The renderer over the room pictures the build draws (<build>/stage, through
// LUMERAND_STAGE_ASSETS), and lumerand-stage-snapshot run as a program.

#include "dsp/DepthEngine.h"
#include "stage/PlotLibrary.h"
#include "tests/stageview/RendererFixture.h"
#include "tests/support/TempHome.h"
#include "ui/stage/SrgbTables.h"
#include "ui/stage/StageLibrary.h"

#include <gtest/gtest.h>

#include <random>

using namespace lumerand;
using ui::StageRenderer;
using ui::StageViewKind;

namespace
{
constexpr int kWidth = 480;
constexpr int kHeight = 281;
constexpr StageViewKind kViews[] = { StageViewKind::stage, StageViewKind::plan };

/** Sources in two rows over the room's stage, and the listener at a 30 % seat. */
std::vector<ui::LiveSource> spread (int room, int count, dsp::V3& listener)
{
    dsp::rooms::Model m;
    dsp::rooms::build (m, room, 1.0, 0.0);
    std::vector<ui::LiveSource> sources;
    const int perRow = (count + 1) / 2;
    for (int i = 0; i < count; ++i)
    {
        const double x = -0.8 + 1.6 * (i % perRow) / std::max (perRow - 1, 1) + (i / perRow) * 0.1;
        const double z = i < perRow ? 0.2 : 0.8;
        sources.push_back ({ { m.stageCentreX + x * m.stageHalfWidth, dsp::DepthEngine::depthFor (m, z), m.sourceHeight },
                             stage::spareHue (i).getARGB(), i % 3 == 2 ? 0.8f : 0.0f });
    }
    listener = { m.stageCentreX, m.seatNearY + 0.3 * (m.seatFarY - m.seatNearY), m.micHeight };
    return sources;
}

std::unique_ptr<StageRenderer> rendererFor (int room, StageViewKind kind, int count, int workers = 3)
{
    std::shared_ptr<const ui::StageAssets> assets (ui::StageLibrary::load (room));
    if (assets == nullptr)
        return nullptr;
    dsp::V3 listener;
    auto r = test::fixtureRenderer (assets, kind, kWidth, kHeight, 1.0f, spread (room, count, listener), workers);
    r->style = ui::StageStyle::forRoom (assets.get());
    r->pendingListenerPosition = listener;
    return r;
}

/** Sum of the linear light the picture adds to its base inside a rectangle. */
double lightAdded (const StageRenderer& r, juce::Rectangle<int> area)
{
    double sum = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto a = test::pixelAt (r.image, x, y), b = test::pixelAt (r.base(), x, y);
            const auto& dec = ui::raster::dec16();
            sum += dec[a.getRed()] + dec[a.getGreen()] + dec[a.getBlue()] - dec[b.getRed()] - dec[b.getGreen()] - dec[b.getBlue()];
        }
    return sum / 65535.0;
}

TEST (StagePictures, EveryRoomShowsItsLitSourcesInBothViews)
{
    for (int room = 0; room < dsp::rooms::kCount; ++room)
        for (auto kind : kViews)
        {
            SCOPED_TRACE ("room " + std::to_string (room) + (kind == StageViewKind::stage ? " stage" : " plan"));
            auto r = rendererFor (room, kind, 8);
            ASSERT_NE (r, nullptr) << "the build draws every room into <build>/stage";
            r->update (std::vector<float> (8, 1.0f));
            ASSERT_TRUE (r->image.isValid());
            EXPECT_EQ (r->image.getWidth(), kWidth);
            EXPECT_FALSE (r->listenerMask.solid.isEmpty()) << "the listener stands in the picture";
            for (size_t i = 0; i < 8; ++i)
            {
                const auto& s = r->sources[i].position;
                const auto floor = r->frame.project ({ s.x, s.y, r->assets->surfaceZ });
                ASSERT_TRUE (floor.has_value());
                const auto solid = r->masks[i].solid;
                ASSERT_FALSE (solid.isEmpty()) << "source " << i << " has a body";
                // The body stands on its floor point: its foot there in the stage view, its
                // middle there seen from above.
                const double bodyY = kind == StageViewKind::stage ? solid.getBottom() : solid.getCentreY();
                EXPECT_NEAR (solid.getCentreX(), floor->x, 0.25 * solid.getWidth() + 1.0) << "source " << i;
                EXPECT_NEAR (bodyY, floor->y, 0.2 * solid.getHeight() + 2.0) << "source " << i;
                EXPECT_GT (lightAdded (*r, r->sourceFootprint ((int) i)), 1.0) << "source " << i << " is lit";
            }
            r->update (std::vector<float> (8, 0.0f));
            EXPECT_TRUE (test::sameBytes (r->image, r->base())) << "dark again";
        }
}

TEST (StagePictures, IncrementalUpdatesEqualAFreshBuildWithTheRoomsOwnSprites)
{
    std::mt19937 random (31);
    const auto uniform = [&] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (random); };
    for (int room : { 2, 5 })
        for (auto kind : kViews)
        {
            SCOPED_TRACE ("room " + std::to_string (room) + (kind == StageViewKind::stage ? " stage" : " plan"));
            auto live = rendererFor (room, kind, 8);
            ASSERT_NE (live, nullptr);
            std::vector<float> levels (8, 0.7f);
            live->update (levels);
            auto sources = live->sources;
            for (int step = 0; step < 40; ++step)
            {
                auto& s = sources[(size_t) (step % 8)];
                s.position.x += uniform (-0.6, 0.6);
                s.position.y += uniform (-0.6, 0.6);
                if (step % 5 == 0)
                    s.colour = 0xFF000000u | (std::uint32_t) random() >> 8;
                levels[(size_t) (step * 3 % 8)] = (float) uniform (0.0, 1.0);
                live->pendingSources = sources;
                live->pendingChanged = true;
                live->update (levels);
            }
            auto fresh = rendererFor (room, kind, 8, 0);
            fresh->pendingSources = live->sources;
            fresh->update (live->levelsLit());
            EXPECT_TRUE (test::sameBytes (live->image, fresh->image)) << test::firstDifferences (live->image, fresh->image);
        }
}

/** Runs lumerand-stage-snapshot; returns its exit code, with its output in `output`. */
int snapshot (const juce::StringArray& args, juce::String& output)
{
    juce::ChildProcess child;
    juce::StringArray command { LUMERAND_STAGE_SNAPSHOT };
    command.addArray (args);
    if (! child.start (command))
        return -1;
    output = child.readAllProcessOutput();
    child.waitForProcessToFinish (120000);
    return (int) child.getExitCode();
}

TEST (StagePictures, TheSnapshotToolWritesTheRoomsPicture)
{
    const test::TempDir dir;
    const auto out = juce::File (dir.path()).getChildFile ("plan.png");
    juce::String output;
    ASSERT_EQ (snapshot ({ "--room", "1", "--view", "plan", "--size", "400x240", "--scale", "1.5", "--sources", "5",
                           "--room-size", "140", "--out", out.getFullPathName() },
                         output),
               0)
        << output;
    EXPECT_TRUE (output.contains ("5 sources")) << output;
    const auto picture = juce::ImageFileFormat::loadFrom (out);
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), 600);
    EXPECT_EQ (picture.getHeight(), 360);

    struct Bad
    {
        juce::StringArray args;
        int exitCode;
        const char* says;
    };
    const Bad cases[] = {
        { { "--room", "9", "--out", out.getFullPathName() }, 2, "bad value for --room" },
        { { "--source", "2,0.5", "--out", out.getFullPathName() }, 2, "bad value for --source" },
        { { "--view", "side", "--out", out.getFullPathName() }, 2, "bad value for --view" },
        { { "--room", "1" }, 2, "--out is required" },
        { { "--assets", dir.path().c_str(), "--out", out.getFullPathName() }, 1, "not installed" },
        { { "--out", juce::File (dir.path()).getChildFile ("missing/x.png").getFullPathName() }, 1, "cannot write" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (snapshot (c.args, output), c.exitCode) << c.args.joinIntoString (" ");
        EXPECT_TRUE (output.contains (c.says)) << output;
    }
}
} // namespace
