// The stage view in a window on the display, over the room pictures the build draws: three
// sounding tracks placed by their own processors, the view ticking on the real clock. Writes the
// window's picture to <build>/Testing/stageview_window.png for a look.

#include "tests/model/ProcessorTrack.h"
#include "ui/stage/RoomScale.h"
#include "ui/stage/StageView.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lumerand;
using lumerand::stage::test::lists;
using lumerand::stage::test::settle;
using lumerand::stage::test::Track;

namespace
{
void sound (Track& t)
{
    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;
    for (int ch = 0; ch < 2; ++ch)
        for (int n = 0; n < block.getNumSamples(); ++n)
            block.setSample (ch, n, 0.2f * std::sin (0.0654f * float (n)));
    t.processor.processBlock (block, midi);
}
} // namespace

TEST (StageViewOnScreen, EveryTrackStandsInThePictureWhereItsEngineHearsIt)
{
    auto room = std::make_shared<ui::StageAssets> (ui::StageAssets::loadFolder (juce::File (LUMERAND_TEST_BINARY_DIR "/stage/room0")));
    ASSERT_TRUE (room->isInstalled());
    Track a, b, c;
    const std::tuple<Track*, float, float, juce::uint32> places[] = { { &a, 0.0f, 0.15f, 0xFFFF9040u },
                                                                      { &b, -0.6f, 0.6f, 0xFF40A0FFu },
                                                                      { &c, 0.7f, 0.9f, 0xFF60F080u } };
    for (const auto& [t, x, z, colour] : places)
    {
        t->processor.prepareToPlay (48000.0, 480);
        t->set ("x", x);
        t->set ("z", z);
        t->processor.updateTrackProperties ({ "track", juce::Colour (colour) });
    }
    stage::StageModel model (a.processor.stageMember());
    ASSERT_TRUE (settle ([&] {
        for (auto* t : { &a, &b, &c })
            for (int i = 0; i < 10; ++i)
                sound (*t);
        if (! lists (model, { &a, &b, &c }))
            return false;
        return std::all_of (model.sources.begin(), model.sources.end(), [] (const auto& s) { return s.level > -40.0f && s.z > 0.1f; });
    }));

    ui::StageView view (model, a.uuid());
    view.setAssets (room, ui::StageStyle::forRoom (room.get()));
    view.setSize (720, 450);
    view.addToDesktop (0);
    view.setVisible (true);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto now = [&] { return (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0; };
    ASSERT_TRUE (lumerand::test::pumpMessages (lumerand::test::kPatience, [&] {
        view.tick (now());
        const auto& r = *view.currentRenderer;
        return r.image.isValid() && view.pendingRenderer == nullptr && r.sources.size() == 3 && now() > 0.5;
    }));

    const auto& r = *view.currentRenderer;
    const double factor = ui::roomscale::factorFor (view.roomSettings[0]);
    for (size_t i = 0; i < 3; ++i)
    {
        const auto& e = view.entries[i];
        EXPECT_GT (e.light, 0.2f) << i;
        const auto at = r.frame.project (ui::roomscale::toPicture (e.cues.source, factor));
        ASSERT_TRUE (at.has_value()) << i;
        const auto footprint = r.sourceFootprint ((int) i);
        EXPECT_TRUE (footprint.contains (at->toInt())) << i << ": its light is drawn where it stands";
        EXPECT_TRUE (r.image.getBounds().contains (at->toInt())) << i;
    }
    const auto shot = view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    juce::File file (LUMERAND_TEST_BINARY_DIR "/Testing/stageview_window.png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (shot, out));
    view.removeFromDesktop();
}
