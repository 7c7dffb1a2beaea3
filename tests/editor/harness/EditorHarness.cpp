// Opens the stage window of one of several in-process tracks, the way a host would, and reports
// on it from outside: a screenshot, the stage model as JSON, and (with --bench) the window's
// costs. Each track gets test noise through processBlock on a feeder thread, so the stage's
// levels and bands are real. The rooms come from LUMERAND_STAGE_ASSETS; with --installed they
// come from where a user's copy finds them (the installed bundles and shared data folders, the
// full picture set), and the harness refuses to run on the build's small test set.
//
//   editor_harness --out <folder> [--tracks "Name:x:z:RRGGBB;..."] [--count n] [--room r]
//                  [--self i] [--width w] [--state <file>] [--save-state <file>] [--open-drawer]
//                  [--check] [--bench] [--installed] [--plan] [--select-all] [--hold s] [--scale s]
//
// The screenshot is taken once the view's picture of the window's room, camera and size is ready
// (within 120 s), at the display scale; the view's record of that paint is reported and, with
// --check, held against the header: a picture of another room or camera is a problem.

#include "platform/Platform.h"
#include "processor/PluginProcessor.h"
#include "stage/StageMember.h"
#include "tests/support/BareDisplay.h"
#include "tests/support/MessagePump.h"
#include "tests/support/Noise.h"
#include "ui/editor/EditorLayout.h"
#include "ui/editor/PluginEditor.h"
#include "ui/look/Palettes.h"
#include "ui/stage/StageFolder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

struct TrackSpec
{
    juce::String name;
    float x = 0.0f, z = 0.3f;
    juce::Colour colour;
};

struct Options
{
    juce::File out;
    std::vector<TrackSpec> tracks;
    int room = 0, self = 0, width = 1440;
    juce::File state, saveState;
    bool openDrawer = false, check = false, bench = false, installed = false;
    /** Shows the plan instead of the stage; selects every source (captions, links, rings). */
    bool plan = false, selectAll = false;
    /** Seconds the window stays open after the screenshot, for a look from outside. */
    int hold = 0;
    /** The desktop's scale (device pixels per logical one), as a high-density display sets it. */
    float scale = 1.0f;
};

const juce::Colour spareColours[] { juce::Colour (0xffff4f6au), juce::Colour (0xff49c6ffu), juce::Colour (0xffffc23du),
                                    juce::Colour (0xff7dff8au), juce::Colour (0xffc77dffu), juce::Colour (0xffff9a4du) };

std::vector<TrackSpec> generatedTracks (int count)
{
    std::vector<TrackSpec> tracks;
    for (int i = 0; i < count; ++i)
        tracks.push_back ({ "Track " + juce::String (i + 1), -0.8f + 1.6f * (float) (i % 8) / 7.0f,
                            0.15f + 0.5f * (float) (i / 8) + 0.05f * (float) (i % 3),
                            spareColours[(size_t) i % std::size (spareColours)] });
    return tracks;
}

std::vector<TrackSpec> parseTracks (const juce::String& text)
{
    std::vector<TrackSpec> tracks;
    for (const auto& item : juce::StringArray::fromTokens (text, ";", ""))
    {
        const auto f = juce::StringArray::fromTokens (item, ":", "");
        TrackSpec t;
        t.name = f[0];
        t.x = f.size() > 1 ? f[1].getFloatValue() : 0.0f;
        t.z = f.size() > 2 ? f[2].getFloatValue() : 0.3f;
        t.colour = f.size() > 3 ? juce::Colour ((juce::uint32) (0xff000000u | (juce::uint32) f[3].getHexValue32()))
                                : spareColours[tracks.size() % std::size (spareColours)];
        tracks.push_back (t);
    }
    return tracks;
}

bool parse (const juce::StringArray& args, Options& o)
{
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& a = args[i];
        const auto next = [&] { return args[++i]; };
        if (a == "--out") o.out = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (a == "--tracks") o.tracks = parseTracks (next());
        else if (a == "--count") o.tracks = generatedTracks (next().getIntValue());
        else if (a == "--room") o.room = next().getIntValue();
        else if (a == "--self") o.self = next().getIntValue();
        else if (a == "--width") o.width = next().getIntValue();
        else if (a == "--state") o.state = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (a == "--save-state") o.saveState = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (a == "--open-drawer") o.openDrawer = true;
        else if (a == "--check") o.check = true;
        else if (a == "--bench") o.bench = true;
        else if (a == "--plan") o.plan = true;
        else if (a == "--select-all") o.selectAll = true;
        else if (a == "--hold") o.hold = next().getIntValue();
        else if (a == "--scale") o.scale = next().getFloatValue();
        else if (a == "--installed") o.installed = true;
        else return false;
    }
    if (o.tracks.empty())
        o.tracks = parseTracks ("Lead Vocals:-0.35:0.25:ff4f6a;Bass:0.1:0.55:49c6ff;Drums:0.0:0.85:ffc23d;Keys:0.55:0.4:7dff8a");
    return o.out != juce::File() && o.self >= 0 && o.self < (int) o.tracks.size() && o.scale >= 1.0f && o.scale <= 4.0f;
}

/** Feeds every track noise at about the device's pace, on a thread of its own. */
class NoiseFeeder
{
public:
    static constexpr int blockSize = 256;
    static constexpr double rate = 48000.0;

    explicit NoiseFeeder (std::vector<std::unique_ptr<LumerandAudioProcessor>>& tracks) : processors (tracks)
    {
        for (size_t i = 0; i < processors.size(); ++i)
        {
            processors[i]->prepareToPlay (rate, blockSize);
            noise.push_back (lumerand::test::noise (blockSize * 64, (uint32_t) i + 11u, 0.3f));
        }
        worker = std::thread ([this] { run(); });
    }
    ~NoiseFeeder()
    {
        stop = true;
        worker.join();
        for (auto& p : processors)
            p->releaseResources();
    }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::microseconds ((int) (1e6 * blockSize / rate));
        auto due = Clock::now();
        for (int block = 0; ! stop; ++block)
        {
            for (size_t i = 0; i < processors.size(); ++i)
            {
                const float* src = noise[i].data() + (block % 64) * blockSize;
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom (ch, 0, src, blockSize);
                processors[i]->processBlock (buffer, midi);
            }
            due += period;
            std::this_thread::sleep_until (due);
        }
    }

    std::vector<std::unique_ptr<LumerandAudioProcessor>>& processors;
    std::vector<std::vector<float>> noise;
    std::atomic<bool> stop { false };
    std::thread worker;
};

/** CPU time of the calling thread, in milliseconds: on a busy machine it moves far less than the
    wall clock, so the first frame's own work can be told from the wait for a processor. */
double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

/** The host's window content: holds the editor and notes its first painted frame. */
struct HostFrame final : juce::Component
{
    void paintOverChildren (juce::Graphics&) override
    {
        if (firstPaint == Clock::time_point())
        {
            firstPaint = Clock::now();
            firstPaintCpuMs = threadCpuMs();
        }
    }
    Clock::time_point firstPaint;
    double firstPaintCpuMs = 0.0;
};

/** Opens `track`'s window as the first one was opened, waits for its first painted frame and
    closes it: {wall ms, message thread's CPU ms}, or {-1, -1} when no frame came. */
std::pair<double, double> timeAnotherWindow (LumerandAudioProcessor& track, int width)
{
    HostFrame frame;
    const auto opened = Clock::now();
    const double openedCpuMs = threadCpuMs();
    std::unique_ptr<juce::AudioProcessorEditor> editor (track.createEditor());
    if (editor == nullptr)
        return { -1.0, -1.0 };
    frame.addAndMakeVisible (*editor);
    frame.setSize (width, juce::roundToInt (width / lumerand::ui::editor::aspectRatio));
    editor->setBounds (frame.getLocalBounds());
    frame.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    frame.setTopLeftPosition (0, 0);
    frame.setVisible (true);
    lumerand::test::pumpMessages (std::chrono::seconds (10), [&] { return frame.firstPaint != Clock::time_point(); });
    const bool painted = frame.firstPaint != Clock::time_point();
    const double ms = std::chrono::duration<double, std::milli> (frame.firstPaint - opened).count();
    frame.removeFromDesktop();
    editor.reset();
    return painted ? std::pair { ms, frame.firstPaintCpuMs - openedCpuMs } : std::pair { -1.0, -1.0 };
}

void setParameter (LumerandAudioProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

double residentMegabytes()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    return status.fromFirstOccurrenceOf ("VmRSS:", false, false).trim().getDoubleValue() / 1024.0;
}

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

juce::var rectJson (juce::Rectangle<int> r)
{
    return juce::Array<juce::var> { r.getX(), r.getY(), r.getWidth(), r.getHeight() };
}

juce::var modelJson (const LumerandAudioProcessorEditor& e)
{
    juce::Array<juce::var> sources;
    for (const auto& s : e.model.sources)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("uuid", juce::String::toHexString (s.uuid.words, (int) sizeof (s.uuid.words), 0));
        o->setProperty ("name", s.name);
        o->setProperty ("self", s.isSelf);
        o->setProperty ("x", s.x);
        o->setProperty ("z", s.z);
        o->setProperty ("colour", juce::String::toHexString ((juce::int64) s.colour));
        o->setProperty ("room", s.room);
        o->setProperty ("level", s.level);
        sources.add (juce::var (o));
    }
    auto* layout = new juce::DynamicObject();
    layout->setProperty ("window", rectJson (e.getLocalBounds()));
    layout->setProperty ("view", rectJson (e.view.getBounds()));
    layout->setProperty ("header", rectJson (e.header.getBounds()));
    layout->setProperty ("rail", rectJson (e.rail.getBounds()));
    layout->setProperty ("drawer", rectJson (e.drawer.getBounds()));
    layout->setProperty ("chip", rectJson (e.updateChip.getBounds()));
    layout->setProperty ("notice", rectJson (e.isolation.getBounds()));

    auto* root = new juce::DynamicObject();
    root->setProperty ("sources", sources);
    root->setProperty ("loadedRoom", e.loadedRoom);
    root->setProperty ("roomInstalled", e.assets != nullptr && e.assets->isInstalled());
    root->setProperty ("undoSteps", (int) e.model.undoStack.size());
    root->setProperty ("isolationNotice", e.isolation.isVisible() ? e.isolation.text : juce::String());
    root->setProperty ("layout", juce::var (layout));
    return juce::var (root);
}
} // namespace

namespace
{
/** Looks at the screenshot where the layout puts things: the room's picture in the view, the
    header's band and the rail's column. Returns the problems found. */
juce::StringArray checkPicture (const juce::Image& shot, const LumerandAudioProcessorEditor& e)
{
    juce::StringArray problems;
    const float s = lumerand::ui::editor::scaleOf (e.getWidth());
    if (shot.getWidth() != e.getWidth() || shot.getHeight() != e.getHeight())
        problems.add ("screenshot is " + juce::String (shot.getWidth()) + " x " + juce::String (shot.getHeight()));

    // A picture, not a plain ground: many distinct colours across the open part of the view.
    const auto open = e.view.getBounds().withTrimmedTop (e.header.getHeight()).withTrimmedRight (e.getWidth() - e.rail.getX());
    std::set<juce::uint32> colours;
    for (int y = open.getY(); y < open.getBottom(); y += 7)
        for (int x = open.getX(); x < open.getRight(); x += 7)
            colours.insert (shot.getPixelAt (x, y).getARGB());
    if (colours.size() < 200)
        problems.add ("the view shows " + juce::String ((int) colours.size()) + " colours: no room picture");

    // The header's band covers the top of the window, over the top of the view.
    const auto band = shot.getPixelAt (juce::roundToInt (700 * s), juce::roundToInt (62 * s));
    const auto below = shot.getPixelAt (juce::roundToInt (700 * s), juce::roundToInt (84 * s));
    if (band == below)
        problems.add ("no header band above y " + juce::String (e.header.getBottom()));

    // The rail's column differs from the picture beside it.
    const auto rail = e.rail.getBounds().reduced (juce::roundToInt (28 * s));
    int differing = 0;
    for (int y = rail.getY() + 4; y < rail.getBottom() - 4; y += 20)
        differing += shot.getPixelAt (rail.getX() + 4, y) != shot.getPixelAt (rail.getX() - 20, y) ? 1 : 0;
    if (differing < (rail.getHeight() / 20) / 2)
        problems.add ("no rail column at x " + juce::String (rail.getX()));
    return problems;
}

/** What the view's last paint showed, against the header's room and camera; empty when they agree. */
juce::String pictureMismatch (const LumerandAudioProcessorEditor& e)
{
    using Painted = lumerand::ui::StageView::PaintedFrame;
    const auto& p = e.view.lastPainted();
    const auto kindName = [] (int kind) { return kind == (int) lumerand::ui::StageViewKind::plan ? "plan" : "stage"; };
    const juce::String what = p.what == Painted::picture ? "picture" : p.what == Painted::blank ? "dark fill" : p.what == Painted::notInstalled ? "not installed" : "nothing";
    std::printf ("painted: %s of room %d, %s, %d x %d at scale %.2f (header: room %d, %s)\n", what.toRawUTF8(), p.identity.room,
                 kindName ((int) p.identity.kind), p.identity.width, p.identity.height, (double) p.identity.scale,
                 e.header.shownRoom, kindName (e.header.shownView));
    if (p.what == Painted::notInstalled && ! e.view.picturesLoading
        && (e.view.assets == nullptr || e.view.currentRenderer->plateMissing))
        return {};
    if (p.what != Painted::picture)
        return "the view painted the " + what + ", not a picture";
    if (p.identity.room != e.header.shownRoom || (int) p.identity.kind != e.header.shownView)
        return "the view painted room " + juce::String (p.identity.room) + "'s " + kindName ((int) p.identity.kind)
               + " picture under the header's room " + juce::String (e.header.shownRoom) + ", " + kindName (e.header.shownView);
    if (p.identity.width != e.view.getWidth() || p.identity.height != e.view.getHeight())
        return "the view painted a picture for another size";
    return {};
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

/** Where the rooms the harness opens are found; false (after saying why) when --installed would
    measure the build's test set instead of an installed one. */
bool reportRooms (const Options& o, const std::initializer_list<int>& rooms)
{
    if (o.installed)
        unsetenv ("LUMERAND_STAGE_ASSETS");
    const auto probe = lumerand::ui::stagefolder::gatherProbe();
    bool fine = true;
    for (const int room : rooms)
    {
        const auto found = lumerand::ui::stagefolder::resolve (probe, room);
        juce::StringArray plates;
        for (const auto& f : found.folder.findChildFiles (juce::File::findFiles, false, "stage_*.jpg"))
            plates.add (f.getFileNameWithoutExtension().fromFirstOccurrenceOf ("_", false, false));
        plates.sortNatural();
        std::printf ("room %d: %s (%s; stage plates %s)\n", room, found.folder.getFullPathName().toRawUTF8(),
                     found.how.toRawUTF8(), plates.joinIntoString (" ").toRawUTF8());
        if (o.installed && (found.folder == juce::File() || (probe.buildRenders != juce::File() && found.folder.isAChildOf (probe.buildRenders))))
        {
            std::printf ("problem: room %d is not installed; draw the full set first (lumerand-stagegen --set full)\n", room);
            fine = false;
        }
    }
    return fine;
}

int runHarness (const Options& o)
{
    if (std::getenv ("OSTREL_NO_UPDATE_CHECK") == nullptr)
        setenv ("OSTREL_NO_UPDATE_CHECK", "", 1);
    if (! reportRooms (o, { o.room, o.room == 1 ? 2 : 1 }))
        return 3;
    o.out.createDirectory();

    std::vector<std::unique_ptr<LumerandAudioProcessor>> tracks;
    for (const auto& t : o.tracks)
    {
        auto p = std::make_unique<LumerandAudioProcessor>();
        juce::AudioProcessor::TrackProperties props;
        props.name = t.name;
        props.colour = t.colour;
        p->updateTrackProperties (props);
        setParameter (*p, "x", t.x);
        setParameter (*p, "z", t.z);
        setParameter (*p, "room", (float) o.room);
        tracks.push_back (std::move (p));
    }
    auto& self = *tracks[(size_t) o.self];
    if (o.state.existsAsFile())
    {
        juce::MemoryBlock state;
        o.state.loadFileAsData (state);
        self.setStateInformation (state.getData(), (int) state.getSize());
        if (self.lastStateError.isNotEmpty())
            std::printf ("saved state refused: %s\n", self.lastStateError.toRawUTF8());
    }
    NoiseFeeder feeder (tracks);

    // Let the members meet before the window opens, as in a host that loaded a project. A new
    // member takes the stage's values once it settles (the newest it sees, which on a busy machine
    // can be a peer's state from before the room was set): set the room again after that.
    lumerand::test::pumpMessages (std::chrono::milliseconds (600));
    lumerand::test::pumpMessages (std::chrono::seconds (30), [&] {
        return std::all_of (tracks.begin(), tracks.end(), [] (auto& t) { return ! t->stageMember().globalsPending.load(); });
    });
    for (auto& t : tracks)
        setParameter (*t, "room", (float) o.room);

    lumerand::ui::installStageEditor();
    if (o.scale != 1.0f)
        juce::Desktop::getInstance().setGlobalScaleFactor (o.scale);
    const double megabytesBefore = residentMegabytes();
    HostFrame frame;
    const auto opened = Clock::now();
    const double openedCpuMs = threadCpuMs();
    std::unique_ptr<LumerandAudioProcessorEditor> editor (dynamic_cast<LumerandAudioProcessorEditor*> (self.createEditor()));
    if (editor == nullptr)
        return 2;
    auto& e = *editor;
    const double constructMs = millisecondsSince (opened);
    frame.addAndMakeVisible (e);
    frame.setSize (o.width, juce::roundToInt (o.width / lumerand::ui::editor::aspectRatio));
    e.setBounds (frame.getLocalBounds());
    frame.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    frame.setTopLeftPosition (0, 0);
    frame.setVisible (true);
    lumerand::test::pumpMessages (std::chrono::seconds (10), [&] { return frame.firstPaint != Clock::time_point(); });
    const double firstFrameMs = std::chrono::duration<double, std::milli> (frame.firstPaint - opened).count();
    if (frame.firstPaint == Clock::time_point())
        std::printf ("first painted frame: NONE within 10 s\n");
    else
        std::printf ("first painted frame: %.0f ms after createEditor\n", firstFrameMs);
    std::fflush (stdout);

    // The display passes load the rooms and bring every track onto the model.
    lumerand::test::pumpMessages (std::chrono::seconds (10), [&] {
        return e.loadedRoom == o.room && ! e.roomLoads.busy() && e.model.sources.size() == tracks.size();
    });
    if (o.openDrawer)
        e.drawer.setOpen (true);
    if (o.plan)
        e.view.setView (lumerand::ui::StageViewKind::plan);
    if (o.selectAll)
    {
        e.view.selection.clear();
        for (const auto& s : e.model.sources)
            e.view.selection.push_back (s.uuid);
        // As a click on a source does: the rail shows the first one.
        if (! e.view.selection.empty())
        {
            e.rail.bind (e.view.selection.front());
            e.rail.setVisible (true);
        }
        e.view.repaint();
    }
    lumerand::test::pumpMessages (std::chrono::milliseconds (o.state.existsAsFile() ? 3800 : 1000));
    const auto readyFrom = Clock::now();
    const bool ready = lumerand::test::pumpMessages (std::chrono::seconds (120), [&] {
        const bool shown = ! e.roomLoads.busy()
                           && (e.view.assets == nullptr || e.view.pictureReady()
                               || e.view.lastPainted().what == lumerand::ui::StageView::PaintedFrame::notInstalled);
        return shown && e.header.shownRoom == o.room && e.header.shownView == (int) e.view.viewKind;
    });
    std::printf ("picture ready %s after a further %.0f ms\n", ready ? "" : "NOT", millisecondsSince (readyFrom));
    const double megabytesOpen = residentMegabytes();

    const auto shot = e.createComponentSnapshot (e.getLocalBounds(), true, o.scale);
    const auto mismatch = pictureMismatch (e);
    const auto name = "editor-" + juce::String (o.width) + (o.plan ? "-plan" : "");
    writePng (shot, o.out.getChildFile (name + ".png"));
    o.out.getChildFile (name + ".json").replaceWithText (juce::JSON::toString (modelJson (e)));
    std::printf ("screenshot %s\n", o.out.getChildFile (name + ".png").getFullPathName().toRawUTF8());
    std::fflush (stdout);
    if (o.hold > 0)
        lumerand::test::pumpMessages (std::chrono::seconds (o.hold));

    int status = 0;
    if (mismatch.isNotEmpty())
    {
        std::printf ("problem: %s\n", mismatch.toRawUTF8());
        status = 1;
    }
    if (o.check)
        for (const auto& problem : checkPicture (shot.rescaled (e.getWidth(), e.getHeight()), e))
        {
            std::printf ("problem: %s\n", problem.toRawUTF8());
            status = 1;
        }

    if (o.bench)
    {
        std::printf ("tracks: %d, window %d x %d\n", (int) tracks.size(), e.getWidth(), e.getHeight());
        std::printf ("createEditor to first painted frame: %.1f ms (target <= 300); construction alone %.1f ms\n",
                     firstFrameMs, constructMs);
        std::printf ("message thread's CPU time up to the first painted frame: %.1f ms\n",
                     frame.firstPaintCpuMs - openedCpuMs);

        const int otherRoom = o.room == 1 ? 2 : 1;
        // The switch itself, then the wait for its pictures on the loader's thread (the message
        // loop runs meanwhile), and the switch back.
        auto start = Clock::now();
        const double roomChangeCpuFrom = threadCpuMs();
        e.loadRoom (otherRoom);
        const double roomChangeMs = millisecondsSince (start), roomChangeCpuMs = threadCpuMs() - roomChangeCpuFrom;
        lumerand::test::pumpMessages (std::chrono::seconds (60), [&] { return ! e.roomLoads.busy(); });
        const double roomLoadedMs = millisecondsSince (start);
        e.loadRoom (o.room);
        lumerand::test::pumpMessages (std::chrono::seconds (60), [&] { return ! e.roomLoads.busy(); });
        std::printf ("room change stall on the message thread: %.2f ms (target <= 100; its CPU time %.2f ms); "
                     "pictures there after %.1f ms\n",
                     roomChangeMs, roomChangeCpuMs, roomLoadedMs);
        double load[3] {};
        if (getloadavg (load, 3) == 3)
            std::printf ("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);

        // Idle passes: each call is a pass that runs (times 12.5 ms apart), the model unchanged.
        // The first passes after the room change above still build its pictures; they are run
        // untimed, so the figure holds only passes with nothing to do but look.
        constexpr int passes = 400, settling = 8;
        double base = juce::Time::getMillisecondCounterHiRes() / 1000.0 + 1.0, total = 0.0, worst = 0.0;
        for (int i = 0; i < settling; ++i)
            e.refreshPass (base += 0.0125);
        for (int i = 0; i < passes; ++i)
        {
            start = Clock::now();
            e.refreshPass (base + 0.0125 * (i + 1));
            const double ms = millisecondsSince (start);
            total += ms;
            worst = std::max (worst, ms);
        }
        std::printf ("idle display-refresh pass: mean %.3f ms, worst %.3f ms (target <= 0.5)\n", total / passes, worst);
        std::printf ("editor memory: %.1f MB (target <= 150; resident %.1f MB before, %.1f MB open)\n",
                     megabytesOpen - megabytesBefore, megabytesBefore, megabytesOpen);

        // Another track's window in the same process, the art decoded already.
        const auto [secondMs, secondCpuMs] = timeAnotherWindow (*tracks[(size_t) (o.self + 1) % tracks.size()], o.width);
        std::printf ("a second window's first painted frame: %.1f ms (message thread's CPU time %.1f ms)\n",
                     secondMs, secondCpuMs);
    }

    if (o.saveState != juce::File())
    {
        juce::MemoryBlock state;
        self.getStateInformation (state);
        o.saveState.replaceWithData (state.getData(), state.getSize());
    }
    frame.removeFromDesktop();
    editor.reset();
    return status;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    juce::StringArray args;
    // Track names come from the shell in UTF-8; the plain char constructor would read them as
    // Latin-1 and turn every accented letter into two.
    for (int i = 0; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    if (! parse (args, options))
    {
        std::fprintf (stderr, "usage: editor_harness --out <folder> [--tracks \"Name:x:z:RRGGBB;...\"] [--count n] "
                              "[--room r] [--self i] [--width w] [--state <file>] [--save-state <file>] [--open-drawer] "
                              "[--check] [--bench] [--installed] [--plan] [--select-all] [--hold s] [--scale s]\n");
        return 64;
    }
    lumerand::test::prepareBareDisplay();
    juce::ScopedJuceInitialiser_GUI gui;
    return runHarness (options);
}
