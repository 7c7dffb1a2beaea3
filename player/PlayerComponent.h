#pragma once
// The player page: the window's content. It owns the audio device, the stem session, the device
// callback that feeds the session, the transport strip and the first stem's editor, and lays the
// editor (16:10) out above the strip.
#include "player/AlertLook.h"
#include "player/FileDialogKeys.h"
#include "player/PlayerPage.h"
#include "player/StemLoad.h"
#include "player/StemSession.h"
#include "player/TransportStrip.h"
#include "ui/look/TooltipHost.h"
#include "ui/stage/NewestJob.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>
#include <vector>

namespace lumerand::ui
{
class StageAssets;
}

namespace lumerand::player
{
class PlayerComponent final : public juce::Component, public juce::FileDragAndDropTarget, private juce::ChangeListener
{
public:
    /** The page's message and question boxes: no icon, and the message kept where it can be read. */
    class PageBox final : public juce::AlertWindow
    {
    public:
        PageBox (const juce::String& title, const juce::String& text, juce::Component* page)
            : juce::AlertWindow (title, text, juce::MessageBoxIconType::NoIcon, page), message (text)
        {
        }
        const juce::String message;
    };

    /** Hands the device's blocks to the session. */
    class Callback final : public juce::AudioIODeviceCallback
    {
    public:
        explicit Callback (StemSession& s) : session (&s) {}
        ~Callback() override = default;

        void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                               int numOutputs, int numSamples,
                                               const juce::AudioIODeviceCallbackContext& context) override;
        void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
        /** Releases every processor and takes the play head from it. */
        void audioDeviceStopped() override;

    private:
        StemSession* session;
    };

    /** Delay of the demo song's load after the opening page shows. */
    static constexpr int kDemoDelayMs = 40;
    /** The load rate without a device, and the block size a page without audio prepares. */
    static constexpr double kRateWithoutDevice = 48000.0;
    static constexpr int kBlockWithoutDevice = 512;

    /** With `withAudio` the page opens the default output device and plays through it. It neither
        sizes nor shows itself. */
    PlayerComponent (bool withAudio, ProcessorFactory factory);
    ~PlayerComponent() override;

    /** The design size of the page: the editor above the strip. */
    static constexpr int kDesignWidth = 1440, kDesignHeight = 956;

    /** The editor's height for a page width: 16:10, the strip takes what is left. */
    static int editorHeightFor (int width);

    /** Where the stage area (the editor, or the empty page's picture) and the strip go. */
    struct Layout
    {
        juce::Rectangle<int> stage, strip;
    };
    /** The page at its design shape, as large as a window of this size holds it whole: the strip
        along the bottom edge at the page's width, the stage area centred above it, the ground
        round both (letterboxed), whatever size the window manager gave. */
    static Layout layoutFor (int width, int height);

    /** Shows that the demo song is opening and loads it a moment later, unless another load
        comes first. Does nothing when the demo song is not installed. */
    void openDemoSession();
    /** Replaces the song: one folder is scanned for its audio files, anything else goes to the
        session as given (in this order with `keepOrder`, else sorted by path). The files are
        read on a thread of their own while the open song plays on and the strip shows the
        progress; a load started meanwhile (or the demo song) stops this one. The song read is
        adopted on the message thread. A load that is refused or fails, or whose files all fail,
        keeps the open song as it was: its stems, their placement and the editor with its undo
        history. */
    void loadFiles (const juce::Array<juce::File>& files, const juce::String& name, bool keepOrder);
    /** A load is reading files (its song not adopted yet). */
    bool isLoading() const noexcept { return load != nullptr; }
    /** The running load, or null. */
    const StemLoad* getLoad() const noexcept { return load.get(); }
    /** The folder dialog (the strip's OPEN). */
    void chooseFolder();
    /** The export dialog (the strip's EXPORT MIX). It lists the folder's WAV files; a name that
        would replace a file (see exportFileFor) is asked about before anything is written. */
    void chooseExport();
    /** Exports to the file a chosen name gives, asking first when that file exists. */
    void exportAsChosen (const juce::File& chosen);
    /** Shows why the session stays silent (the device's rate changed since the load), once per
        change; the box offers to open the stems again at the device's rate. */
    void checkPlayback();
    /** Asks before the demo song replaces other stems (Ctrl-D), then opens it. */
    void askThenOpenDemo();

    StemSession& getSession() noexcept { return session; }
    TransportStrip& getStrip() noexcept { return strip; }
    juce::AudioDeviceManager& getDeviceManager() noexcept { return deviceManager; }
    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }
    bool isOpeningDemo() const noexcept { return openingDemo; }
    /** The text of the last load's error; empty after a good load. */
    const juce::String& getLoadError() const noexcept { return loadError; }
    /** The skipped files and dropped channels of the last load, one line each. */
    const juce::StringArray& getLoadWarnings() const noexcept { return loadWarnings; }
    /** Of those, the files left out and the files loaded with a change. */
    const juce::StringArray& getLeftOut() const noexcept { return leftOut; }
    const juce::StringArray& getChanged() const noexcept { return changed; }
    bool isDragOver() const noexcept { return dragOver; }
    /** The page's message or question box while one is open (one at a time). */
    PageBox* getMessageBox() const noexcept { return messageBox.get(); }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

private:
    PageGeometry pageGeometry() const;
    void detachAudio();
    void attachAudio (double rate);
    double loadRate();
    /** Starts reading on a thread of its own, stopping any load still running. */
    void startLoad (StemLoad::Request request);
    /** Stops the running load, if any; its thread ends on its own and is joined later. */
    void stopLoad();
    /** The running load's thread has ended: its song is adopted, or its error shown. */
    void finishLoad (int finishedGeneration);
    /** Adopts a song read on the load's thread; false, with loadError set, when memory ran out. */
    bool adoptSong (StemSession::Song&& song, double rate);
    /** Joins the loads stopped earlier whose threads have ended. */
    void reapStoppedLoads();
    /** The strip follows the running load's progress. */
    void showProgress();
    /** After a box or dialog closes: the keys go to the page again (and through it to the editor). */
    void takeKeyboardFocus();
    /** A key the page does not use goes to the editor when the editor does not hold the focus. */
    bool forwardToEditor (const juce::KeyPress& key);
    /** After a refused load: the open song plays and shows as it did. */
    void keepOpenSong();
    /** Ends the song for an empty page (the demo's files were not the demo's). */
    void closeSong();
    void showEditor();
    /** Asks `pageJob` for the page's plate at this width and device scale (and room 0 first). */
    void askForPagePicture (int width, float scale);
    void runDeferredDemoLoad (int scheduledGeneration);
    void writeExport (const juce::File& chosen);
    void showAlert (const juce::String& title, const juce::String& message);
    void showLoadOutcome();
    /** Puts up a box in the page's look, replacing any open one; `done` gets the button's result. */
    void showBox (std::unique_ptr<PageBox> box, std::function<void (int)> done);
    bool refusePlay();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    const bool withAudio;
    juce::AudioDeviceManager deviceManager;
    StemSession session;
    Callback callback;
    TransportStrip strip;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<juce::FileChooser> chooser;
    /** The keys of `chooser`'s dialog, when it is the framework's own. */
    std::unique_ptr<FileDialogKeys> chooserKeys;
    /** Room 0's pictures for the empty page, once searched (null: not installed), and its plate
        at the page's size (`pagePlate`), both made on `pageJob`: the message thread only blits. */
    std::shared_ptr<const ui::StageAssets> pageAssets;
    bool pageRoomSearched = false;
    juce::Image pagePicture;
    /** The page width and device scale the newest plate was asked for. */
    std::pair<int, float> pagePictureAsked { -1, 0.0f };
    ui::NewestJob pageJob;
    Layout layout;
    bool dragOver = false;
    bool openingDemo = false;
    int generation = 0;
    /** The callback is registered (or, without audio, the session prepared). */
    bool audioAttached = true;
    juce::String loadError;
    juce::StringArray loadWarnings, leftOut, changed;
    juce::String songName;
    /** The no-device notice was given (once per run); the playback problem last shown. */
    bool noDeviceSaid = false;
    juce::String problemShown;
    bool openHovered = false;
    AlertLook alertLook;
    /** The page's question or message box, owned so that it closes with the page. */
    std::unique_ptr<PageBox> messageBox;
    /** The strip's tooltips, with or without a song (the stem editor shows its own). */
    std::unique_ptr<tessel8::ui::TooltipHost> stripTips;
    /** The load whose song the page waits for, and stopped loads whose threads still run. */
    std::unique_ptr<StemLoad> load;
    std::vector<std::unique_ptr<StemLoad>> stoppedLoads;
    /** The generation the running load started at. */
    int loadGeneration = -1;
    /** Polls the running load's progress for the strip. */
    class ProgressPoll final : public juce::Timer
    {
    public:
        explicit ProgressPoll (PlayerComponent& p) : page (p) {}
        void timerCallback() override { page.showProgress(); }

    private:
        PlayerComponent& page;
    };
    ProgressPoll progressPoll { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlayerComponent)
};
} // namespace lumerand::player
