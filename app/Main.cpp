// The application's entry point. Until the full player page exists, the window is a plain
// interim page: it loads the demo song (or a folder the user opens), plays the mix of all stems
// through the audio device in a loop, and exports it as a 24-bit WAV file.
#include "app/DemoCatalogue.h"
#include "app/MixExport.h"
#include "app/StandaloneInstance.h"
#include "app/StemPlacement.h"
#include "app/StemSession.h"
#include "lumerand/Version.h"
#include "ui/editor/PluginEditor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace lumerand::standalone
{
namespace
{
// The page halves both figures when it sizes itself, so the window opens at 720 by 478 pixels.
constexpr int kDesignWidth = 1440;
constexpr int kDesignHeight = 956;

/** Hands the device's blocks to the session. */
class SessionCallback final : public juce::AudioIODeviceCallback
{
public:
    explicit SessionCallback (StemSession& s) : session (s) {}

    // The device manager calls this before the first block and again whenever a device starts, so
    // a changed rate or block size reaches the session here. A rate other than the one the loaded
    // stems were converted to makes the session silent, and the page's status line then says so.
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        session.prepare (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
    }

    void audioDeviceStopped() override {}

    // Inputs are ignored. render() clears the outputs itself, so the buffer carries no stale
    // samples even with no stems loaded.
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        session.render (outputs, numOutputs, numSamples);
    }

private:
    StemSession& session;
};

// Holds the session, the audio device and the controls. Loading, exporting and painting run on the
// message thread, so they need no lock among themselves; against the audio thread, the page takes
// the callback off the device before it changes the stems and puts it back afterwards.
class InterimPlayerPage final : public juce::Component, private juce::Timer
{
public:
    InterimPlayerPage()
        : session (&makeInstance, DemoCatalogue::bundled()), callback (session)
    {
        for (auto* b : { &openButton, &playButton, &exportButton })
            addAndMakeVisible (b);
        openButton.onClick = [this] { chooseFolder(); };
        playButton.onClick = [this] { togglePlay(); };
        exportButton.onClick = [this] { chooseExportTarget(); };
        setWantsKeyboardFocus (true);

        // No inputs, two outputs and no saved settings; the last argument lets the manager fall
        // back to the default device. The result is empty on success, and the page still works
        // without a device: stems then load at 48 kHz and can be exported.
        const auto error = devices.initialise (0, 2, nullptr, true);
        deviceText = devices.getCurrentAudioDevice() != nullptr
                       ? devices.getCurrentAudioDevice()->getName()
                       : (error.isNotEmpty() ? error : juce::String ("no audio device"));
        devices.addAudioCallback (&callback);
        setSize (kDesignWidth / 2, kDesignHeight / 2);
        updateButtons();
        startTimer (100);

        // Opening the demo waits until the window is up, like any later load.
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer (this)]
        {
            if (safe != nullptr)
                safe->openDemo();
        });
    }

    // Takes the session off the audio thread before freeing its stems: once removeAudioCallback()
    // returns, no block is being rendered, and only then may clear() destroy the processors.
    ~InterimPlayerPage() override
    {
        stopTimer();
        devices.removeAudioCallback (&callback);
        session.clear();
        devices.closeAudioDevice();
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff101216));
        auto area = getLocalBounds().reduced (24);
        // Skips the 32-pixel button row laid out in resized() and a 12-pixel gap below it.
        area.removeFromTop (44);
        g.setColour (juce::Colour (0xffe8e6e1));
        g.setFont (juce::Font (24.0f, juce::Font::bold));
        g.drawText (title.isNotEmpty() ? title : juce::String ("Lumerand Vistarium"), area.removeFromTop (36),
                    juce::Justification::centredLeft);
        g.setFont (juce::Font (14.0f));
        g.setColour (juce::Colour (0xffa9a6a0));
        g.drawText (statusLine(), area.removeFromTop (24), juce::Justification::centredLeft);
        area.removeFromTop (8);
        for (const auto& stem : session.stems)
            g.drawText (juce::String::fromUTF8 ("\xe2\x80\xa2 ") + stem->name, area.removeFromTop (20),
                        juce::Justification::centredLeft);
        if (message.isNotEmpty())
        {
            g.setColour (juce::Colour (0xffe0a060));
            g.drawFittedText (message, area.removeFromBottom (60), juce::Justification::bottomLeft, 3);
        }
    }

    void resized() override
    {
        auto row = getLocalBounds().reduced (24).removeFromTop (32);
        openButton.setBounds (row.removeFromLeft (130));
        row.removeFromLeft (8);
        playButton.setBounds (row.removeFromLeft (90));
        row.removeFromLeft (8);
        exportButton.setBounds (row.removeFromLeft (130));
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress::spaceKey)
        {
            togglePlay();
            return true;
        }
        return false;
    }

private:
    // Runs ten times a second, so the position in the status line moves during playback.
    void timerCallback() override { repaint(); }

    juce::String statusLine() const
    {
        if (session.stems.empty())
            return "No stems loaded. Audio: " + deviceText;
        // The stems' own rate, which prepare() leaves alone when the device changes to another; at
        // 48000 Hz a position of 96000 reads as 2.0 s.
        const double rate = session.sampleRate;
        const auto pos = double (session.position.load()) / rate;
        const auto len = double (session.length) / rate;
        auto line = juce::String (session.stems.size()) + " stems, " + juce::String (pos, 1) + " / "
                    + juce::String (len, 1) + " s at " + juce::String (rate, 0) + " Hz. Audio: " + deviceText;
        if (const auto problem = session.playbackProblem(); problem.isNotEmpty())
            line << ". " << problem;
        return line;
    }

    // Must be called after each lasting change of the stems or the playing flag, since the timer's
    // repaint does not refresh the buttons.
    void updateButtons()
    {
        playButton.setButtonText (session.playing.load() ? "Stop" : "Play");
        playButton.setEnabled (! session.stems.empty());
        exportButton.setEnabled (! session.stems.empty());
    }

    void togglePlay()
    {
        // The space key gets here even while the Play button is disabled.
        if (session.stems.empty())
            return;
        session.playing.store (! session.playing.load());
        updateButtons();
    }

    void openDemo()
    {
        const auto& demo = session.catalogue;
        const auto folder = demo.findInstalledFolder();
        if (folder == juce::File())
            return;
        title = demo.title;
        loadFolder (folder);
    }

    void chooseFolder()
    {
        // A member, because launchAsync() returns at once and the chooser must outlive the dialog.
        chooser = std::make_unique<juce::FileChooser> ("Open a folder of stems", juce::File(), juce::String());
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [this] (const juce::FileChooser& fc)
                              {
                                  const auto folder = fc.getResult();
                                  // A cancelled dialog yields an empty File, which is no
                                  // directory, so the current session stays.
                                  if (folder.isDirectory())
                                  {
                                      title = folder.getFileName();
                                      loadFolder (folder);
                                  }
                              });
    }

    // Replaces the session's stems with the folder's audio files and starts playing them. The
    // order matters: callback off, load, prepare, callback on, play. render() walks the stems
    // without a lock, so a load with the callback still attached would free processors in use.
    void loadFolder (const juce::File& folder)
    {
        devices.removeAudioCallback (&callback);
        session.playing.store (false);
        juce::AudioFormatManager formats;
        StemSession::registerFormats (formats);
        juce::Array<juce::File> files;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, formats.getWildcardForAllFormats(),
                                                                juce::File::findFiles))
            files.add (entry.getFile());

        auto* device = devices.getCurrentAudioDevice();
        const double rate = device != nullptr ? device->getCurrentSampleRate() : 48000.0;
        message.clear();
        try
        {
            const auto report = session.load (files, rate, true);
            message = report.error.isNotEmpty() ? report.error : report.warnings.joinIntoString ("\n");
            if (report.error.isEmpty())
                placeStems (session);
        }
        catch (const std::bad_alloc&)
        {
            // Memory can run out halfway, with some stems already added, so the partial session is
            // dropped.
            session.clear();
            message = "Not enough memory to open these stems.";
        }
        // addAudioCallback() prepares the session through audioDeviceAboutToStart(), but just when
        // a device is open; without one the new processors would stay unprepared.
        if (device == nullptr)
            session.prepare (rate, session.blockSize);
        devices.addAudioCallback (&callback);
        if (! session.stems.empty())
            session.playing.store (true);
        updateButtons();
        repaint();
    }

    void chooseExportTarget()
    {
        chooser = std::make_unique<juce::FileChooser> ("Export the mix", juce::File::getSpecialLocation (
                                                           juce::File::userHomeDirectory).getChildFile ("mix.wav"),
                                                       "*.wav");
        chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting,
                              [this] (const juce::FileChooser& fc)
                              {
                                  const auto chosen = fc.getResult();
                                  if (chosen == juce::File())
                                      return;
                                  // The export drives the same stems and processors as playback,
                                  // so the callback comes off first. With a device open, putting
                                  // it back prepares the session again with the device's block
                                  // size in place of the export's. Playback then resumes from the
                                  // start of the song, where renderMix() leaves the position.
                                  const bool wasPlaying = session.playing.exchange (false);
                                  devices.removeAudioCallback (&callback);
                                  const auto error = exportMix (session, exportTarget (chosen));
                                  devices.addAudioCallback (&callback);
                                  session.playing.store (wasPlaying);
                                  message = error.isEmpty() ? "Exported " + exportTarget (chosen).getFullPathName()
                                                            : "Export failed: " + error;
                                  repaint();
                              });
    }

    // The declaration order is needed: callback refers to session, and both are destroyed before
    // devices.
    juce::AudioDeviceManager devices;
    StemSession session;
    SessionCallback callback;
    juce::TextButton openButton { "Open folder..." }, playButton { "Play" }, exportButton { "Export mix..." };
    std::unique_ptr<juce::FileChooser> chooser;
    juce::String title, message, deviceText;
};

class MainWindow final : public juce::DocumentWindow
{
public:
    MainWindow()
        : DocumentWindow ("Lumerand Vistarium", juce::Colours::black, DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new InterimPlayerPage(), true);
        setResizable (true, false);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    // Asks the application to quit, which ends in shutdown() and so in the page's destructor,
    // instead of deleting the window inside its own callback.
    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
};

class StageApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Lumerand Vistarium"; }
    const juce::String getApplicationVersion() override { return lumerand::kVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override
    {
        lumerand::ui::installStageEditor();
        window = std::make_unique<MainWindow>();
    }
    // The window must go here, while JUCE is still running, so that the page can stop its timer
    // and close the audio device.
    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<MainWindow> window;
};
} // namespace
} // namespace lumerand::standalone

START_JUCE_APPLICATION (lumerand::standalone::StageApp)
