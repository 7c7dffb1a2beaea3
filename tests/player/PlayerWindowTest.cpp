// The player's window as a user works it, in this process on the suite's display and JACK dummy
// server: Ctrl-D opens the demo song, a dropped folder loads (the drop arrives through the drop
// target's calls, as no tool here can perform an X drag and drop), a broken folder is refused
// with an alert, and EXPORT MIX through its file dialog writes what lumerand-mix writes.
#include "PlayerTestSupport.h"
#include "StemTestSupport.h"

#include "player/MainWindow.h"
#include "player/NativeDisplay.h"
#include "player/PlayerComponent.h"
#include "player/PlayerInstance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

using namespace lumerand::player;
using namespace lumerand::test;

namespace
{
// Named before any test runs: the catalogue reads the variable once per process.
const bool demoNamed = (nameTheDemoSong(), true);

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

template <typename Wanted>
Wanted* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* wanted = dynamic_cast<Wanted*> (child))
            return wanted;
        if (auto* deeper = findChild<Wanted> (*child))
            return deeper;
    }
    return nullptr;
}

juce::Button* findButton (juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* deeper = findButton (*child, text))
            return deeper;
    }
    return nullptr;
}

/** The framework's own save dialog (no desktop dialog is installed here), once it is up. */
juce::FileChooserDialogBox* shownDialog() { return shownModal<juce::FileChooserDialogBox> (std::chrono::seconds (10)); }

juce::AlertWindow* shownAlert() { return shownModal<juce::AlertWindow> (std::chrono::seconds (5)); }

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

class PlayerWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (demoNamed);
        ASSERT_NE (std::getenv ("JACK_DEFAULT_SERVER"), nullptr) << "the window test plays through the suite's JACK server";
        auto owned = std::make_unique<PlayerComponent> (true, &makeInstance);
        page = owned.get();
        window.present (std::move (owned));
        ASSERT_NE (page->getDeviceManager().getCurrentAudioDevice(), nullptr) << "no audio device";
    }

    void TearDown() override { pumpMessages (std::chrono::milliseconds (50)); }

    MainWindow window;
    PlayerComponent* page = nullptr;
};
} // namespace

TEST_F (PlayerWindow, CtrlDDropsAndExportWorkAsAUserWouldUseThem)
{
    // Ctrl-D on the empty page: the demo song's four stems, placed, with the stage editor showing them.
    const auto pressed = Clock::now();
    ASSERT_TRUE (page->keyPressed (juce::KeyPress ('d', juce::ModifierKeys::commandModifier, 0)));
    ASSERT_TRUE (pumpMessages (kPatience, [&] { return page->getSession().demoSession && page->getEditor() != nullptr; }));
    std::printf ("Ctrl-D to the demo song on the stage: %.3f s\n", secondsSince (pressed));
    EXPECT_EQ (page->getSession().stems.size(), 4u);
    EXPECT_EQ (page->getSession().sampleRate, 48000.0) << "loaded at the device's rate";

    // EXPORT MIX: the dialog, a name without an extension, Save.
    TempFolder out ("window-export");
    page->chooseExport();
    auto* dialog = shownDialog();
    ASSERT_NE (dialog, nullptr) << "no save dialog";
    auto* browser = findChild<juce::FileBrowserComponent> (*dialog);
    ASSERT_NE (browser, nullptr);
    EXPECT_TRUE (browser->isSaveMode());
    browser->setRoot (out.dir);
    browser->setFileName ("window mix");
    auto* save = findButton (*dialog, "Save");
    ASSERT_NE (save, nullptr);
    const auto saved = Clock::now();
    save->triggerClick();
    ASSERT_TRUE (pumpMessages (kPatience, [&] { return out["window mix.wav"].existsAsFile(); }));
    const double exportSeconds = secondsSince (saved);
    std::printf ("export from the window: %.3f s, %.1fx real time\n", exportSeconds,
                 double (page->getSession().length) / 48000.0 / exportSeconds);
    // A good export says where the file went.
    if (auto* done = shownAlert(); done != nullptr)
    {
        EXPECT_EQ (done->getName(), "Mix exported");
        EXPECT_TRUE (messageOf (done).contains (out["window mix.wav"].getFullPathName())) << messageOf (done);
        done->exitModalState (0);
    }
    else
    {
        ADD_FAILURE() << "a good export said nothing";
    }

    // The same song from the headless mixer, byte for byte.
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { juce::String (LUMERAND_TEST_BINARY_DIR) + "/tools/lumerand-mix", "--demo",
                                                "--rate", "48000", "--out", out["tool.wav"].getFullPathName() }));
    const auto said = tool.readAllProcessOutput();
    tool.waitForProcessToFinish (60000);
    ASSERT_EQ (tool.getExitCode(), 0u) << said;
    const auto fromWindow = bytesOf (out["window mix.wav"]), fromTool = bytesOf (out["tool.wav"]);
    EXPECT_GT (fromWindow.getSize(), 44u + 3u * 2u * 48000u);
    EXPECT_TRUE (fromWindow == fromTool) << fromWindow.getSize() << " bytes against " << fromTool.getSize();

    // A dropped folder with "c.WAV" beside "A.wav": both load, sorted ignoring case.
    TempFolder stems ("window-drop");
    ASSERT_TRUE (writeAudio (stems["c.WAV"], Kind::wav, 48000, 2, 24, 24000));
    ASSERT_TRUE (writeAudio (stems["A.wav"], Kind::wav, 44100, 1, 16, 22050));
    const juce::StringArray dropped { stems.dir.getFullPathName() };
    ASSERT_TRUE (page->isInterestedInFileDrag (dropped));
    page->fileDragEnter (dropped, 300, 300);
    EXPECT_TRUE (page->isDragOver());
    page->filesDropped (dropped, 300, 300);
    ASSERT_TRUE (loadSettled (*page));
    ASSERT_EQ (page->getSession().stems.size(), 2u) << page->getLoadError();
    EXPECT_EQ (page->getSession().stems[0]->name, "A");
    EXPECT_EQ (page->getSession().stems[1]->name, "c");
    EXPECT_FALSE (page->getSession().demoSession);
    EXPECT_NE (page->getEditor(), nullptr);
    EXPECT_EQ (shownAlert(), nullptr);

    // A folder of broken files: the alert, and the open song stays as it was.
    TempFolder broken ("window-broken");
    broken["one.wav"].replaceWithText ("not a wave");
    broken["two.flac"].replaceWithText ("not a flac");
    const auto* editorBefore = page->getEditor();
    page->filesDropped ({ broken.dir.getFullPathName() }, 300, 300);
    ASSERT_TRUE (loadSettled (*page));
    auto* alert = shownAlert();
    ASSERT_NE (alert, nullptr) << "the broken folder was not reported";
    ASSERT_EQ (page->getSession().stems.size(), 2u);
    EXPECT_EQ (page->getSession().stems[0]->name, "A");
    EXPECT_EQ (page->getEditor(), editorBefore);
    alert->exitModalState (0);
}

TEST_F (PlayerWindow, ExportAsksAboutTheFileItWillWriteAndACancelKeepsIt)
{
    TempFolder stems ("window-export-names");
    ASSERT_TRUE (writeAudio (stems["one.wav"], Kind::wav, 48000, 1, 16, 4800));
    page->loadFiles ({ stems.dir }, "names", false);
    ASSERT_TRUE (loadSettled (*page));
    ASSERT_EQ (page->getSession().stems.size(), 1u);

    TempFolder out ("window-export-old");
    const auto old = out["mix.wav"];
    ASSERT_TRUE (old.replaceWithText ("the old mix"));
    const auto oldBytes = bytesOf (old);

    auto saveAs = [&] (const juce::String& typed)
    {
        page->chooseExport();
        auto* dialog = shownDialog();
        if (dialog == nullptr)
            return false;
        auto* browser = findChild<juce::FileBrowserComponent> (*dialog);
        if (browser == nullptr)
            return false;
        browser->setRoot (out.dir);
        // The dialog lists the WAV files an export may replace.
        EXPECT_TRUE (browser->isFileSuitable (old)) << "the save dialog hides the WAV files";
        browser->setFileName (typed);
        auto* save = findButton (*dialog, "Save");
        if (save == nullptr)
            return false;
        save->triggerClick();
        return true;
    };

    // Every name below writes mix.wav (the extension becomes .wav; a name differing only in
    // case is the same file on a volume that ignores case): each asks first, and Cancel keeps
    // the old bytes and writes nothing else.
    for (const auto* typed : { "mix", "mix.wav", "MIX.WAV", "mix.aiff" })
    {
        ASSERT_TRUE (saveAs (typed)) << typed;
        auto* question = shownAlert();
        ASSERT_NE (question, nullptr) << typed << ": replaced without asking";
        EXPECT_EQ (question->getName(), "Replace \"mix.wav\"?") << typed;
        question->exitModalState (0);
        pumpMessages (std::chrono::milliseconds (100));
        EXPECT_TRUE (bytesOf (old) == oldBytes) << typed;
        EXPECT_EQ (out.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << typed;
    }

    // Replace: the old file becomes the mix, and the export says where it went.
    ASSERT_TRUE (saveAs ("MIX.WAV"));
    auto* question = shownAlert();
    ASSERT_NE (question, nullptr);
    question->exitModalState (1);
    auto* done = shownAlert();
    ASSERT_NE (done, nullptr);
    EXPECT_EQ (done->getName(), "Mix exported");
    EXPECT_TRUE (messageOf (done).contains (old.getFullPathName())) << messageOf (done);
    done->exitModalState (0);
    EXPECT_FALSE (bytesOf (old) == oldBytes);
    EXPECT_GT (old.getSize(), 44);
    EXPECT_EQ (out.dir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// An event from outside that the framework's connection read in passing (a paint waits there for
// its completion, a question for its answer) waits in the library's queue, and nothing may ever
// make the connection readable again: a window manager's close left there kept the process
// running, a resize left the page at its old size. The window hands such events on by itself.
TEST_F (PlayerWindow, EventsReadInPassingStillReachTheWindow)
{
    bool closed = false;
    window.onClose = [&] { closed = true; };
    ASSERT_TRUE (pumpMessages (kPatience, [&] { return window.isShowing() && window.getPeer() != nullptr; }));
    const auto handle = (unsigned long) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();

    struct Case
    {
        const char* what;
        std::function<bool()> send, arrived;
    };
    // 1200 x 797 is within the limits and at the page's shape, so the window keeps it.
    const Case cases[] = {
        { "a resize", [&] { return resizeFromOutside (handle, 1200, 797); },
          [&] { return window.getWidth() == 1200 && window.getHeight() == 797; } },
        { "a close", [&] { return requestClose (handle); }, [&] { return closed; } },
    };
    for (const auto& c : cases)
    {
        pumpMessages (std::chrono::milliseconds (100)); // what was under way is done
        ASSERT_TRUE (c.send()) << c.what;
        ASSERT_GT (readInPassing (frameworkDisplay()), 0) << c.what << " was not read in passing";
        EXPECT_TRUE (pumpMessages (kPatience, c.arrived)) << c.what << " never reached the window";
    }
}
