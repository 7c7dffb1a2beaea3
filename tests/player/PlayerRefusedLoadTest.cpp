// A load the page refuses, or whose files all fail, leaves the open song as it was: its stems,
// their placement, and the stage window with its undo history.
#include "PlayerTestSupport.h"
#include "StemTestSupport.h"

#include "player/PlayerComponent.h"
#include "player/PlayerInstance.h"
#include "tests/support/WaitUntil.h"
#include "ui/editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lumerand::player;
using namespace lumerand::test;

namespace
{
// The call returns nothing, so the comma gives `true` to the constant. It runs during static
// initialisation, before a test body can look for the demo and fix the catalogue's choice for the
// process.
const bool demoNamed = (nameTheDemoSong(), true);

/** What a refused load must not touch. */
struct Song
{
    // Compared by address: the same files loaded again into new stems would keep their paths but
    // still count as a change.
    std::vector<const StemSession::Stem*> stems;
    juce::StringArray paths;
    std::vector<float> positions;  ///< x and z of every stem, as its processor holds them
    int64_t length = 0;
    bool demo = false;
    juce::Component* editor = nullptr;
    size_t undoSteps = 0;

    // The undo count stays 0 when the page's editor is not the stage window, and a stem without an
    // x or z parameter adds nothing to the positions.
    static Song of (PlayerComponent& page)
    {
        Song song;
        auto& session = page.getSession();
        for (const auto& stem : session.stems)
        {
            song.stems.push_back (stem.get());
            song.paths.add (stem->path);
            for (const char* id : { "x", "z" })
                if (auto* p = dynamic_cast<juce::RangedAudioParameter*> (findParameter (*stem->processor, id)))
                    song.positions.push_back (p->convertFrom0to1 (p->getValue()));
        }
        song.length = session.length;
        song.demo = session.demoSession;
        song.editor = page.getEditor();
        if (auto* stage = dynamic_cast<LumerandAudioProcessorEditor*> (page.getEditor()))
            song.undoSteps = stage->model.undoStack.size();
        return song;
    }

    // Null when no parameter has this id. The caller's cast turns that into a skipped position.
    static juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const char* id)
    {
        for (auto* p : processor.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p); withId != nullptr && withId->paramID == id)
                return p;
        return nullptr;
    }

    // Compares member by member, the floats exactly: a refused load should not even write a
    // position back rounded.
    bool operator== (const Song&) const = default;
};

/** The folder reads as unreadable for this thread, root or not: the file system checks it as
    another user (and drops root's override) until the scope ends. */
struct AsAnotherUser
{
    // Linux keeps this id per thread. Without the privilege to switch, the call changes nothing,
    // and a folder of mode 0 refuses its ordinary owner anyway.
    AsAnotherUser() { ::setfsuid (65534); }
    ~AsAnotherUser() { ::setfsuid (::geteuid()); }
};
} // namespace

TEST (PlayerRefusedLoad, TheOpenSongStaysWithItsPlacementAndUndoHistory)
{
    ASSERT_TRUE (demoNamed);
    lumerand::ui::installStageEditor();
    auto page = std::make_unique<PlayerComponent> (false, &makeInstance);
    page->setSize (1440, 956);
    page->openDemoSession();
    ASSERT_TRUE (pumpMessages (kPatience, [&] { return ! page->isOpeningDemo(); }));
    // The wait above ends when the opening is over, whether or not it worked, so the result is
    // checked separately.
    ASSERT_TRUE (page->getSession().demoSession);
    auto* stage = dynamic_cast<LumerandAudioProcessorEditor*> (page->getEditor());
    ASSERT_NE (stage, nullptr) << "the page shows no stage window";

    // The user has moved a source: one undo step, and the stem's processor at the new place.
    pumpMessages (std::chrono::milliseconds (300), [&] { stage->model.refresh(); return ! stage->model.sources.empty(); });
    // The wait's result is not looked at; this stops the test before `sources[0]` is read from an
    // empty list.
    ASSERT_FALSE (stage->model.sources.empty());
    stage->model.setParamOf (stage->model.sources[0].uuid, "x", -0.61f, "Move");
    ASSERT_FALSE (stage->model.undoStack.empty());
    // Taken after the move, so a load that put the stem back or cleared the undo stack would show
    // as a difference.
    const auto before = Song::of (*page);

    TempFolder budget ("refused-budget"), unreadable ("refused-unreadable"), bad ("refused-bad"), empty ("refused-empty"),
        text ("refused-text");
    // Sparse: twelve stereo minutes at 192 kHz claimed, no disk used; the budget stops it unread.
    ASSERT_TRUE (writeRawWav (budget["Long.wav"], 192000, 2, 138'240'000, 138'240'000));
    // A sound file of 4800 frames at 48 kHz, 0.1 s, so only the folder can be the reason for the
    // refusal. It has to be written before the folder's mode drops to 0.
    ASSERT_TRUE (writeRawWav (unreadable["Fine.wav"], 48000, 1, 4800, 4800));
    ASSERT_EQ (::chmod (unreadable.dir.getFullPathName().toRawUTF8(), 0), 0);
    ASSERT_TRUE (bad["Empty.wav"].create());
    ASSERT_TRUE (bad["Notes.flac"].replaceWithText ("not audio at all"));
    ASSERT_TRUE (bad["Broken.wav"].replaceWithText ("RIFF and nothing more"));
    // Unlike the files named .wav and .flac above, this one is not expected to be named in the
    // message: the folder counts as holding no stems.
    ASSERT_TRUE (text["Notes.txt"].replaceWithText ("lyrics"));

    const struct
    {
        const char* what;
        // A reference, so the folders must outlive the table and the loop over it.
        const TempFolder& folder;
        bool otherUser;
        juce::StringArray said;  ///< in the box's message
    } cases[] = {
        { "refused by the memory budget", budget, false, { "1 GB" } },
        { "a folder that cannot be read", unreadable, true, { "could not be read", "permission denied" } },
        { "only files that are no audio", bad, false,
          { "Empty.wav: the file is empty", "Notes.flac: not an audio file", "Broken.wav: damaged or unsupported WAV data" } },
        { "an empty folder", empty, false, { "The folder lumerand-refused-empty-", "holds no stems" } },
        { "a folder of only a text file", text, false, { "holds no stems" } },
    };
    // The cases share one page and one `before`, so damage done by one case also shows in those
    // after it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            // Only the case that asks for it switches user. The load is waited for inside this
            // scope, so it ends before the user is switched back.
            std::optional<AsAnotherUser> other;
            if (c.otherUser)
                other.emplace();
            page->loadFiles ({ c.folder.dir }, c.folder.dir.getFileName(), false);
            ASSERT_TRUE (loadSettled (*page));
        }
        auto* box = shownModal<juce::AlertWindow> (std::chrono::milliseconds (2000));
        ASSERT_NE (box, nullptr) << "the refusal was not shown";
        EXPECT_EQ (box->getName(), "Could not open stems");
        for (const auto& words : c.said)
            EXPECT_TRUE (messageOf (box).contains (words)) << messageOf (box);
        // The box has to be gone before the next case, or `shownModal` could find this one again;
        // the short run of the message loop lets it close.
        box->exitModalState (0);
        pumpMessages (std::chrono::milliseconds (50));

        const auto after = Song::of (*page);
        EXPECT_TRUE (after == before) << "the open song changed";
        // The parts again one by one, so that a failure names what changed; the comparison above
        // only says yes or no.
        EXPECT_EQ (after.paths, before.paths);
        EXPECT_EQ (after.positions, before.positions);
        EXPECT_EQ (after.length, before.length);
        EXPECT_EQ (after.demo, before.demo);
        EXPECT_TRUE (after.stems == before.stems);
        EXPECT_EQ (after.undoSteps, before.undoSteps);
        EXPECT_EQ (page->getEditor(), before.editor);
    }
    ::chmod (unreadable.dir.getFullPathName().toRawUTF8(), 0700);

    // The song plays on as it was: undo still takes the move back.
    stage->model.undo();
    EXPECT_LT (stage->model.undoStack.size(), before.undoSteps);
    page.reset();
}

TEST (PlayerRefusedLoad, TheKeysWorkAgainOnceItsBoxIsDismissed)
{
    ASSERT_TRUE (demoNamed);
    lumerand::ui::installStageEditor();
    auto page = std::make_unique<PlayerComponent> (false, &makeInstance);
    page->setSize (1440, 956);
    // Key presses are delivered through a window's peer, so here the page needs a real window of
    // its own.
    page->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    page->setVisible (true);
    page->openDemoSession();
    ASSERT_TRUE (pumpMessages (kPatience, [&] { return ! page->isOpeningDemo(); }));
    auto* stage = dynamic_cast<LumerandAudioProcessorEditor*> (page->getEditor());
    ASSERT_NE (stage, nullptr);
    pumpMessages (std::chrono::milliseconds (300), [&] { stage->model.refresh(); return ! stage->model.sources.empty(); });
    ASSERT_FALSE (stage->model.sources.empty());
    stage->model.setParamOf (stage->model.sources[0].uuid, "x", -0.61f, "Move");
    const auto steps = stage->model.undoStack.size();
    ASSERT_GT (steps, 0u);

    TempFolder budget ("keys-after-refusal");
    // 138,240,000 frames at 192,000 a second are 720 s. With two channels, at four bytes a sample,
    // that would be 1,105,920,000 bytes, over 1 GB.
    ASSERT_TRUE (writeRawWav (budget["Long.wav"], 192000, 2, 138'240'000, 138'240'000));
    page->loadFiles ({ budget.dir }, "refused", false);
    ASSERT_TRUE (loadSettled (*page));
    auto* box = shownModal<juce::AlertWindow> (std::chrono::milliseconds (2000));
    ASSERT_NE (box, nullptr) << "the refusal was not shown";
    ASSERT_NE (box->getPeer(), nullptr);

    // Return on the box, then Ctrl-Z, each through its window as the keyboard delivers them.
    box->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    // A modal box keeps keys from the other components, so Ctrl-Z has to wait until it is gone.
    ASSERT_TRUE (pumpMessages (std::chrono::seconds (5), [&] { return page->getMessageBox() == nullptr; }));
    // `true` also counts focus held by a child of the page, such as the stage window.
    EXPECT_TRUE (page->hasKeyboardFocus (true)) << "the keys went nowhere after the box";
    page->getPeer()->handleKeyPress (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0));
    EXPECT_EQ (stage->model.undoStack.size(), steps - 1) << "Ctrl-Z did not undo after the box";
    page->removeFromDesktop();
    page.reset();
}
