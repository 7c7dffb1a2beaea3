// A room switch of the stage window as the message thread sees it. Before, the switch loaded the
// room there (`synchronousLoad`: the search, the JSON, every plate checked, every sprite decoded);
// now it asks the window's loader and returns (`switchCall`), and the pictures arrive through the
// message loop (`switchToPictures`, the wall clock from the call until the view has them). Closing
// the window while a hostile room loads (`closeWhileLoading`) stops the load and joins its thread.
// Rooms, written once per run from the build's test set: 0 as built; 1 with plates at the sizes
// of the installed set (textured JPEGs of 1280 x 800 and 2560 x 1600); 2 with 4096 x 4096
// progressive plates of 400 empty scans each (each decode stops at its scan limit).

#include "tests/stageview/PictureBombs.h"
#include "ui/editor/PluginEditor.h"
#include "ui/stage/PictureFile.h"
#include "ui/stage/StageLibrary.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
namespace ui = lumerand::ui;
using Clock = std::chrono::steady_clock;

constexpr int kPlain = 0, kInstalledSizes = 1, kHostile = 2;

juce::Image texture (int w, int h)
{
    juce::Image image (juce::Image::RGB, w, h, false, juce::SoftwareImageType());
    juce::Random random (w * 31 + h);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const int grain = random.nextInt (9);
            data.setPixelColour (x, y, juce::Colour ((juce::uint8) (40 + x * 120 / w + grain), (juce::uint8) (30 + y * 100 / h + grain), (juce::uint8) (60 + grain)));
        }
    return image;
}

/** Replaces every plate of `room` with `plateOf (w, h)` bytes at the sizes `sizeOf` gives. */
template <typename Size, typename Plate>
void replacePlates (const juce::File& room, Size sizeOf, Plate plateOf)
{
    const auto cameras = juce::JSON::parse (room.getChildFile ("cameras.json"));
    for (const char* view : { "stage", "plan" })
    {
        int i = 0;
        for (auto& resolution : *cameras["cameras"][view]["resolutions"].getArray())
        {
            const auto [w, h] = sizeOf (i++);
            resolution.getDynamicObject()->setProperty ("w", w);
            resolution.getDynamicObject()->setProperty ("h", h);
            const auto bytes = plateOf (w, h);
            room.getChildFile (resolution["plate"].toString() + ".jpg").replaceWithData (bytes.getData(), bytes.getSize());
        }
    }
    room.getChildFile ("cameras.json").replaceWithText (juce::JSON::toString (cameras));
}

struct Rooms
{
    juce::File temp { juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("lumerand-bench-switch", "") };

    Rooms()
    {
        const juce::File built (LUMERAND_STAGE_DIR);
        for (int room : { kPlain, kInstalledSizes, kHostile })
            built.getChildFile ("room" + juce::String (room)).copyDirectoryTo (temp.getChildFile ("room" + juce::String (room)));
        replacePlates (temp.getChildFile ("room1"), [] (int i) { return i == 0 ? std::pair (1280, 800) : std::pair (2560, 1600); },
                       [] (int w, int h) {
                           juce::MemoryOutputStream out;
                           juce::JPEGImageFormat().writeImageToStream (texture (w, h), out);
                           return out.getMemoryBlock();
                       });
        const auto bomb = lumerand::test::bombs::jpegScanBomb (4096, 4096, 400);
        replacePlates (temp.getChildFile ("room2"), [] (int) { return std::pair (4096, 4096); },
                       [&bomb] (int, int) { return juce::MemoryBlock (bomb.data(), bomb.size()); });
        ::setenv ("LUMERAND_STAGE_ASSETS", temp.getFullPathName().toRawUTF8(), 1);
        ::setenv ("OSTREL_NO_UPDATE_CHECK", "", 1);
        ::unsetenv ("LUMERAND_STAGE_LOG");
    }
    ~Rooms() { temp.deleteRecursively(); }
};

Rooms& rooms()
{
    static Rooms r;
    return r;
}

template <typename Done>
void pumpUntil (Done done)
{
    const auto end = Clock::now() + std::chrono::seconds (60);
    while (! done() && Clock::now() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::microseconds (200));
}

double msSince (Clock::time_point t) { return std::chrono::duration<double, std::milli> (Clock::now() - t).count(); }

struct Window
{
    Window()
    {
        rooms();
        ui::installStageEditor();
        editor.reset (dynamic_cast<LumerandAudioProcessorEditor*> (track.createEditor()));
    }
    LumerandAudioProcessor track;
    std::unique_ptr<LumerandAudioProcessorEditor> editor;
};

void synchronousLoad (benchmark::State& state)
{
    rooms();
    const int room = (int) state.range (0);
    for (auto _ : state)
        benchmark::DoNotOptimize (ui::StageLibrary::load (room));
}
BENCHMARK (synchronousLoad)->Arg (kPlain)->Arg (kInstalledSizes)->Arg (kHostile)->Unit (benchmark::kMillisecond);

void switchCall (benchmark::State& state)
{
    Window w;
    auto& e = *w.editor;
    const int room = (int) state.range (0);
    double arrival = 0.0;
    const auto decodesBefore = ui::picturefile::decodeCounts().onMessageThread;
    for (auto _ : state)
    {
        const auto start = Clock::now();
        e.loadRoom (room);
        state.PauseTiming();
        pumpUntil ([&] { return ! e.roomLoads.busy(); });
        arrival += msSince (start);
        e.loadRoom (room == kPlain ? kInstalledSizes : kPlain);
        pumpUntil ([&] { return ! e.roomLoads.busy(); });
        state.ResumeTiming();
    }
    state.counters["pictures_there_ms"] = arrival / (double) state.iterations();
    state.counters["decodes_on_message_thread"] = (double) (ui::picturefile::decodeCounts().onMessageThread - decodesBefore);
}
BENCHMARK (switchCall)->Arg (kPlain)->Arg (kInstalledSizes)->Arg (kHostile)->Unit (benchmark::kMicrosecond)->Iterations (20);

/** Closing a window whose room is loaded (argument 0), or while the hostile room loads (1). */
void closeWhileLoading (benchmark::State& state)
{
    rooms();
    double joined = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto w = std::make_unique<Window>();
        const auto decodes = ui::picturefile::decodeCounts().elsewhere;
        w->editor->loadRoom (state.range (0) == 0 ? kPlain : kHostile);
        if (state.range (0) == 0)
            pumpUntil ([&] { return ! w->editor->roomLoads.busy(); });
        // Closed once the plates are being decoded.
        while (ui::picturefile::decodeCounts().elsewhere == decodes)
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        state.ResumeTiming();
        const auto start = Clock::now();
        w->editor.reset();
        joined += msSince (start);
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
    state.counters["close_ms"] = joined / (double) state.iterations();
}
BENCHMARK (closeWhileLoading)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (10);
} // namespace
