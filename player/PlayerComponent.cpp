#include "player/PlayerComponent.h"

#include "player/MixExport.h"
#include "player/NativeDisplay.h"
#include "player/PlayerPage.h"
#include "player/StemFiles.h"
#include "player/StemPlacement.h"
#include "platform/Platform.h"
#include "ui/look/Palettes.h"
#include "ui/stage/StageLibrary.h"

#include <cmath>

namespace lumerand::player
{
namespace
{
constexpr int kTooltipDelayMs = 700;
/** How often the strip reads a running load's progress. */
constexpr int kProgressMs = 100;

/** An export blocks the message thread. Meanwhile the window shows the wait cursor over a fresh
    picture: a dialog that just closed is painted over first, and both reach the screen before
    the work starts rather than after it. */
class BusyScope
{
public:
    explicit BusyScope (juce::Component& page)
    {
        juce::MouseCursor::showWaitCursor();
        if (auto* peer = page.getPeer())
            peer->performAnyPendingRepaintsNow();
        platform::flushWindowRequests (frameworkDisplay());
    }
    ~BusyScope() { juce::MouseCursor::hideWaitCursor(); }
    BusyScope (const BusyScope&) = delete;
    BusyScope& operator= (const BusyScope&) = delete;
};
} // namespace

// ---- the device callback ----------------------------------------------------------------------

void PlayerComponent::Callback::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs,
                                                                  int numOutputs, int numSamples,
                                                                  const juce::AudioIODeviceCallbackContext&)
{
    session->render (outputs, numOutputs, numSamples);
}

void PlayerComponent::Callback::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    try
    {
        session->prepare (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
    }
    catch (const std::bad_alloc&)
    {
        // A stem without its block memory would be rendered past its scratch buffer: play nothing.
        session->clear();
    }
}

void PlayerComponent::Callback::audioDeviceStopped()
{
    for (auto& stem : session->stems)
    {
        if (stem->processor == nullptr)
            continue;
        stem->processor->releaseResources();
        stem->processor->setPlayHead (nullptr);
    }
}

// ---- building and tearing down ----------------------------------------------------------------

PlayerComponent::PlayerComponent (bool audio, ProcessorFactory factory)
    : withAudio (audio),
      session (std::move (factory), DemoCatalogue::bundled()),
      callback (session),
      strip (session)
{
    setOpaque (true);
    setWantsKeyboardFocus (true);
    addAndMakeVisible (strip);
    strip.onOpen = [this] { chooseFolder(); };
    strip.onExport = [this] { chooseExport(); };
    strip.playBlocked = [this] { return refusePlay(); };
    stripTips = std::make_unique<tessel8::ui::TooltipHost> (*this, kTooltipDelayMs, [this] (juce::Component& c)
                                                             { return &c == &strip || strip.isParentOf (&c); });


    if (withAudio)
    {
        // Without a device the page still loads, places and exports; the callback starts working
        // whenever the framework opens one.
        (void) deviceManager.initialise (0, 2, nullptr, true, {}, nullptr);
        deviceManager.addAudioCallback (&callback);
        deviceManager.addChangeListener (this);
    }
    strip.setDemoAvailable (session.catalogue.findInstalledFolder() != juce::File());
}

PlayerComponent::~PlayerComponent()
{
    // Every load stops at once; their threads are joined as the members go.
    progressPoll.stopTimer();
    if (load != nullptr)
        load->cancel();
    for (auto& stopped : stoppedLoads)
        stopped->cancel();
    if (withAudio)
    {
        deviceManager.removeChangeListener (this);
        deviceManager.removeAudioCallback (&callback);
    }
    // The editor goes before the session that owns its processor.
    editor.reset();
}

int PlayerComponent::editorHeightFor (int width)
{
    return std::max (0, (int) std::nearbyint ((float) width * 10.0f / 16.0f));
}

PlayerComponent::Layout PlayerComponent::layoutFor (int width, int height)
{
    // The page at its own shape, as large as the window holds whole: the strip along the bottom
    // edge, the stage area centred in what is left; the rest is the page's ground.
    const int w = std::max (0, width), h = std::max (0, height);
    const int contentWidth = std::min (w, (int) std::floor ((double) h * kDesignWidth / kDesignHeight));
    const int e = editorHeightFor (contentWidth);
    const int contentHeight = (int) std::lround ((double) contentWidth * kDesignHeight / kDesignWidth);
    const int stripHeight = std::clamp (contentHeight - e, 0, h);
    const int x = (w - contentWidth) / 2;
    Layout layout;
    layout.strip = { x, h - stripHeight, contentWidth, stripHeight };
    layout.stage = { x, std::max (0, (h - stripHeight - e) / 2), contentWidth, e };
    return layout;
}

void PlayerComponent::resized()
{
    layout = layoutFor (getWidth(), getHeight());
    strip.setBounds (layout.strip);
    if (editor != nullptr)
        editor->setBounds (layout.stage);
}

// ---- drawing and input ------------------------------------------------------------------------

PageGeometry PlayerComponent::pageGeometry() const
{
    return PageGeometry::forPage (layout.stage.getWidth());
}

void PlayerComponent::paint (juce::Graphics& g)
{
    g.fillAll (lumerand::theme::groundLow);
    if (editor != nullptr)
        return;
    PageText text;
    text.opening = openingDemo;
    text.demoTitle = session.catalogue.title;
    text.openHovered = openHovered;
    const juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (layout.stage);
    g.setOrigin (layout.stage.getPosition());
    const std::pair wanted { layout.stage.getWidth(), pageScale (g) };
    if (wanted != pagePictureAsked)
        askForPagePicture (wanted.first, wanted.second);
    paintPage (g, pageGeometry(), pagePicture, text);
}

void PlayerComponent::askForPagePicture (int width, float scale)
{
    pagePictureAsked = { width, scale };
    struct Made
    {
        std::shared_ptr<const ui::StageAssets> assets;
        juce::Image picture;
    };
    auto made = std::make_shared<Made>();
    made->assets = pageAssets;
    const bool search = ! pageRoomSearched;
    pageJob.request ([made, search, width, scale] (const ui::NewestJob::Stop& stop) {
        if (search)
            made->assets = ui::StageLibrary::load (0, &stop);
        if (made->assets != nullptr && ! stop.load())
            made->picture = pagePlate (*made->assets, PageGeometry::forPage (width), scale, &stop);
    },
    [this, made, search] {
        if (search)
            pageAssets = made->assets;
        pageRoomSearched = true;
        pagePicture = made->picture;
        repaint (layout.stage);
    });
}

void PlayerComponent::paintOverChildren (juce::Graphics& g)
{
    if (dragOver)
        paintDropOutline (g, pageGeometry(), getWidth(), getHeight());
}

void PlayerComponent::mouseMove (const juce::MouseEvent& e)
{
    if (editor != nullptr)
        return;
    const auto m = pageGeometry();
    openHovered = m.isOnOpen ((e.position - layout.stage.getPosition().toFloat()).roundToInt().toFloat());
    repaint ((m.openRepaintArea() + layout.stage.getPosition()).getIntersection (layout.stage));
}

void PlayerComponent::mouseUp (const juce::MouseEvent& e)
{
    if (editor == nullptr && pageGeometry().isOnOpen (e.position - layout.stage.getPosition().toFloat()))
        chooseFolder();
}

bool PlayerComponent::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::spaceKey && ! mods.isAnyModifierKeyDown())
    {
        strip.togglePlay();
        return true;
    }
    if (! mods.isCommandDown())
        return false;
    const auto letter = juce::CharacterFunctions::toUpperCase (key.getTextCharacter() >= ' ' ? key.getTextCharacter()
                                                                                              : (juce::juce_wchar) key.getKeyCode());
    if (letter == 'O')
    {
        chooseFolder();
        return true;
    }
    if (letter != 'D')
        return forwardToEditor (key);
    if (session.catalogue.findInstalledFolder() == juce::File())
        return true;
    if (! session.stems.empty() && ! session.demoSession)
        askThenOpenDemo();
    else
        openDemoSession();
    return true;
}

// ---- loading ----------------------------------------------------------------------------------

void PlayerComponent::detachAudio()
{
    if (withAudio)
        deviceManager.removeAudioCallback (&callback);
    audioAttached = false;
    editor.reset();
    session.playing.store (false);
}

double PlayerComponent::loadRate()
{
    if (withAudio)
        if (auto* device = deviceManager.getCurrentAudioDevice())
            return device->getCurrentSampleRate();
    return kRateWithoutDevice;
}

void PlayerComponent::attachAudio (double rate)
{
    audioAttached = true;
    if (withAudio)
    {
        deviceManager.addAudioCallback (&callback);
        return;
    }
    try
    {
        session.prepare (rate, kBlockWithoutDevice);
    }
    catch (const std::bad_alloc&)
    {
        session.clear();
    }
}

void PlayerComponent::loadFiles (const juce::Array<juce::File>& files, const juce::String& name, bool keepOrder)
{
    StemLoad::Request request;
    request.files = files;
    request.name = name;
    request.keepOrder = keepOrder;
    startLoad (std::move (request));
}

void PlayerComponent::startLoad (StemLoad::Request request)
{
    stopLoad();
    ++generation;
    openingDemo = false;
    loadError.clear();
    loadWarnings.clear();
    leftOut.clear();
    changed.clear();
    request.rate = loadRate();
    // The thread's last step posts to the page; a page gone by then is never reached (its
    // destructor stopped and joined the thread first). A load is known by its generation: the
    // address of a stopped one may be a newer one's by the time its message arrives.
    loadGeneration = generation;
    load = std::make_unique<StemLoad> (session, std::move (request),
                                       [safe = juce::Component::SafePointer<PlayerComponent> (this), g = generation] (const StemLoad*)
    {
        juce::MessageManager::callAsync ([safe, g]
        {
            if (safe != nullptr)
                safe->finishLoad (g);
        });
    });
    showProgress();
    progressPoll.startTimer (kProgressMs);
    repaint();
}

void PlayerComponent::stopLoad()
{
    reapStoppedLoads();
    if (load == nullptr)
        return;
    load->cancel();
    stoppedLoads.push_back (std::move (load));
    progressPoll.stopTimer();
    strip.showLoading ({}, -1, 0, 0.0f);
}

void PlayerComponent::reapStoppedLoads()
{
    std::erase_if (stoppedLoads, [] (const std::unique_ptr<StemLoad>& l) { return l->isDone(); });
}

void PlayerComponent::showProgress()
{
    if (load != nullptr)
        strip.showLoading (load->request.name, load->filesDone(), load->filesTotal(), load->fractionDone());
}

void PlayerComponent::finishLoad (int finishedGeneration)
{
    reapStoppedLoads();
    if (load == nullptr || loadGeneration != finishedGeneration)
        return;
    const auto done = std::move (load);
    openingDemo = false;
    done->join();
    progressPoll.stopTimer();
    strip.showLoading ({}, -1, 0, 0.0f);
    auto& outcome = done->outcome;
    loadError = outcome.error;
    loadWarnings = outcome.warnings;
    leftOut = outcome.leftOut;
    changed = outcome.changed;
    const bool loaded = loadError.isEmpty() && adoptSong (std::move (outcome.song), done->request.rate);
    showLoadOutcome();
    if (loaded)
    {
        songName = done->request.name;
        problemShown.clear();
        strip.setSession (songName, (int) session.stems.size());
        showEditor();
        resized();
        repaint();
    }
    else
    {
        keepOpenSong();
    }
    if (done->request.demo && ! session.demoSession)
    {
        // Files of the demo's sizes that are not the demo's: offer it no more.
        strip.setDemoAvailable (false);
        closeSong();
    }
}

bool PlayerComponent::adoptSong (StemSession::Song&& song, double rate)
{
    // The open song played on while the files were read; it goes only now, with the callback
    // away, and its processors (with their stage membership) are made here, on this thread.
    detachAudio();
    try
    {
        session.adopt (std::move (song));
        placeStems (session);
    }
    catch (const std::bad_alloc&)
    {
        loadError = "The stems could not be loaded because there is not enough memory.";
    }
    catch (const std::exception& e)
    {
        loadError = "The stems could not be loaded: " + juce::String (e.what());
    }
    if (loadError.isNotEmpty())
        return false;
    attachAudio (rate);
    return true;
}

void PlayerComponent::keepOpenSong()
{
    // The demo's opening page let go of the song's audio and editor: the song comes back whole.
    if (! audioAttached)
        attachAudio (session.sampleRate);
    showEditor();
    resized();
    repaint();
}

void PlayerComponent::closeSong()
{
    stopLoad();
    ++generation;
    openingDemo = false;
    detachAudio();
    StemSession::Song none;
    none.sampleRate = loadRate();
    session.adopt (std::move (none));
    attachAudio (none.sampleRate);
    songName.clear();
    problemShown.clear();
    strip.setSession ({}, 0);
    resized();
    repaint();
}

void PlayerComponent::showLoadOutcome()
{
    if (loadError.isNotEmpty())
    {
        // Files that all failed are named with why each failed.
        showAlert ("Could not open stems", leftOut.isEmpty() ? loadError : loadError + "\n\n" + leftOut.joinIntoString ("\n"));
        return;
    }
    // A skipped stem would otherwise vanish from the mix and the export without a word; a stem
    // that plays with a change is named apart from those, as it is in the mix.
    juce::String message;
    if (! leftOut.isEmpty())
        message << "Left out:\n" << leftOut.joinIntoString ("\n");
    if (! changed.isEmpty())
        message << (message.isEmpty() ? "" : "\n\n") << "Loaded with a change:\n" << changed.joinIntoString ("\n");
    if (message.isNotEmpty())
        showAlert (leftOut.isEmpty() ? "Some stems were loaded with a change" : "Some stems were left out", message);
}

void PlayerComponent::showEditor()
{
    if (session.stems.empty() || session.stems.front()->processor == nullptr)
        return;
    auto& processor = *session.stems.front()->processor;
    if (processor.getActiveEditor() != nullptr)
        return;
    editor.reset (processor.createEditorIfNeeded());
    if (editor == nullptr)
        return;
    editor->setResizable (false, false);
    addAndMakeVisible (editor.get());
}

void PlayerComponent::openDemoSession()
{
    const auto folder = session.catalogue.findInstalledFolder();
    strip.setDemoAvailable (folder != juce::File());
    if (folder == juce::File())
        return;
    stopLoad();
    ++generation;
    detachAudio();
    openingDemo = true;
    repaint();
    juce::Timer::callAfterDelay (kDemoDelayMs, [safe = juce::Component::SafePointer<PlayerComponent> (this), g = generation]
    {
        if (safe != nullptr)
            safe->runDeferredDemoLoad (g);
    });
}

void PlayerComponent::runDeferredDemoLoad (int scheduledGeneration)
{
    if (generation != scheduledGeneration)
        return;
    const auto& demo = session.catalogue;
    const auto folder = demo.findInstalledFolder();
    strip.setDemoAvailable (folder != juce::File());
    if (folder == juce::File())
    {
        openingDemo = false;
        repaint();
        return;
    }
    StemLoad::Request request;
    for (const auto& stem : demo.stems)
        if (const auto file = folder.getChildFile (stem.fileName); file.existsAsFile())
            request.files.add (file);
    request.name = demo.title;
    request.keepOrder = true;
    request.demo = true;
    startLoad (std::move (request));
    // The page says the demo is opening until its song is adopted.
    openingDemo = true;
}

void PlayerComponent::askThenOpenDemo()
{
    auto box = std::make_unique<PageBox> ("Open the demo song?",
                                          "The stems on the stage now will close. The player doesn't save sessions.", this);
    box->addButton ("Open the demo", 1, juce::KeyPress (juce::KeyPress::returnKey));
    box->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    showBox (std::move (box), [this] (int result)
    {
        if (result == 1)
            openDemoSession();
    });
}

void PlayerComponent::showBox (std::unique_ptr<PageBox> box, std::function<void (int)> done)
{
    // Owned by the page, so that a box still open closes with it; a new box closes the old one.
    // The old one may be the box whose answer led here: it goes once that answer has returned.
    if (messageBox != nullptr)
    {
        messageBox->exitModalState (0);
        messageBox->setVisible (false);
        messageBox->setLookAndFeel (nullptr);
        juce::MessageManager::callAsync ([old = std::shared_ptr<PageBox> (messageBox.release())] {});
    }
    box->setLookAndFeel (&alertLook);
    messageBox = std::move (box);
    auto* shown = messageBox.get();
    shown->enterModalState (true, juce::ModalCallbackFunction::create ([safe = juce::Component::SafePointer<PlayerComponent> (this),
                                                                        shown, done = std::move (done)] (int result)
    {
        if (safe == nullptr)
            return;
        // The box is gone from the screen; deleting it here would delete the caller.
        juce::MessageManager::callAsync ([safe, shown]
        {
            if (safe == nullptr)
                return;
            if (safe->messageBox.get() == shown)
                safe->messageBox.reset();
            safe->takeKeyboardFocus();
        });
        if (done)
            done (result);
    }), false);
}

void PlayerComponent::chooseFolder()
{
    chooserKeys.reset();
    chooser = std::make_unique<juce::FileChooser> ("Open a folder of stems", juce::File(), juce::String(), true);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [safe = juce::Component::SafePointer<PlayerComponent> (this)] (const juce::FileChooser& fc)
                          {
                              if (safe == nullptr)
                                  return;
                              safe->takeKeyboardFocus();
                              if (const auto folder = fc.getResult(); folder.isDirectory())
                                  safe->loadFiles ({ folder }, folder.getFileName(), false);
                          });
    chooserKeys = FileDialogKeys::fitShownDialog();
}

// ---- drops ------------------------------------------------------------------------------------

namespace
{
/** A dropped path the page can open: a folder or a file with a stem extension. */
bool isOpenable (const juce::String& path)
{
    if (! juce::File::isAbsolutePath (path))
        return false;
    const juce::File file (path);
    return file.isDirectory() || hasStemExtension (file);
}
} // namespace

bool PlayerComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
        if (isOpenable (path))
            return true;
    return false;
}

void PlayerComponent::fileDragEnter (const juce::StringArray&, int, int)
{
    dragOver = true;
    repaint();
}

void PlayerComponent::fileDragExit (const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void PlayerComponent::filesDropped (const juce::StringArray& paths, int, int)
{
    dragOver = false;
    juce::Array<juce::File> kept;
    for (const auto& path : paths)
        if (isOpenable (path))
            kept.add (juce::File (path));
    if (kept.isEmpty())
    {
        repaint();
        return;
    }
    const auto& first = kept.getReference (0);
    const auto name = kept.size() == 1 && first.isDirectory() ? first.getFileName()
                                                              : first.getParentDirectory().getFileName();
    loadFiles (kept, name, false);
}

// ---- export -----------------------------------------------------------------------------------

void PlayerComponent::chooseExport()
{
    if (session.stems.empty())
        return;
    chooserKeys.reset();
    chooser = std::make_unique<juce::FileChooser> ("Export the mix", juce::File(), "*.wav", true);
    // canSelectFiles lets the framework's own dialog list the WAV files one might replace. The
    // dialog's own overwrite question would be about the typed name, not the file written, so
    // the page asks (exportAsChosen).
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe = juce::Component::SafePointer<PlayerComponent> (this)] (const juce::FileChooser& fc)
                          {
                              if (safe == nullptr)
                                  return;
                              safe->takeKeyboardFocus();
                              if (fc.getResult() != juce::File())
                                  safe->exportAsChosen (fc.getResult());
                          });
    chooserKeys = FileDialogKeys::fitShownDialog();
}

void PlayerComponent::exportAsChosen (const juce::File& chosen)
{
    // Refused before any question: a special file by either name, a read-only file, a system folder.
    const auto target = exportFileFor (chosen);
    if (const auto problem = exportProblem (chosen, target); problem.isNotEmpty())
    {
        showAlert ("Export failed", problem);
        return;
    }
    if (! target.exists())
    {
        writeExport (target);
        return;
    }
    const auto written = writtenFile (target);
    const auto place = written == target ? juce::String ("The mix will take its place.")
                                         : "It is a link to " + written.getFullPathName()
                                               + ": the mix will take that file's place, and the link stays.";
    auto box = std::make_unique<PageBox> ("Replace \"" + target.getFileName() + "\"?",
                                          "A file of that name already exists in " + target.getParentDirectory().getFullPathName()
                                              + ". " + place,
                                          this);
    box->addButton ("Replace", 1);
    box->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    showBox (std::move (box), [this, target] (int result)
    {
        if (result == 1)
            writeExport (target);
    });
}

void PlayerComponent::writeExport (const juce::File& target)
{
    if (withAudio)
        deviceManager.removeAudioCallback (&callback);
    juce::String error;
    {
        const BusyScope busy (*this);
        error = exportMix (session, target);
    }
    if (withAudio)
        deviceManager.addAudioCallback (&callback);
    if (error.isNotEmpty())
        showAlert ("Export failed", error);
    else
        showAlert ("Mix exported", "The mix was written to " + target.getFullPathName() + ".");
}

bool PlayerComponent::refusePlay()
{
    if (withAudio && deviceManager.getCurrentAudioDevice() == nullptr)
    {
        if (! noDeviceSaid)
        {
            noDeviceSaid = true;
            showAlert ("No audio device", "No audio device could be opened, so the song cannot play. "
                                          "Opening, placing and exporting stems still work.");
        }
        return true;
    }
    const auto problem = session.playbackProblem();
    if (problem.isEmpty())
        return false;
    problemShown.clear();
    checkPlayback();
    return true;
}

void PlayerComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    checkPlayback();
}

void PlayerComponent::checkPlayback()
{
    const auto problem = session.playbackProblem();
    if (problem.isEmpty() || problem == problemShown)
        return;
    problemShown = problem;
    auto box = std::make_unique<PageBox> ("The stems are silent", problem, this);
    box->addButton ("Open again", 1, juce::KeyPress (juce::KeyPress::returnKey));
    box->addButton ("Later", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    showBox (std::move (box), [this] (int result)
    {
        if (result != 1)
            return;
        // A copy: the load empties the session's list before it reads the files.
        const auto files = session.getLoadedFiles();
        loadFiles (files, songName, true);
    });
}

void PlayerComponent::takeKeyboardFocus()
{
    // The box or dialog that had the keys is gone; without this they reach nobody until a click.
    if (isShowing() && juce::Component::getCurrentlyModalComponent() == nullptr && ! hasKeyboardFocus (true))
        grabKeyboardFocus();
}

bool PlayerComponent::forwardToEditor (const juce::KeyPress& key)
{
    // The page holds the keys; the stage's own (undo, redo) are the editor's, focused or not.
    return editor != nullptr && ! editor->hasKeyboardFocus (true) && editor->keyPressed (key);
}

void PlayerComponent::showAlert (const juce::String& title, const juce::String& message)
{
    auto box = std::make_unique<PageBox> (title, message, this);
    box->addButton ("OK", 0, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
    showBox (std::move (box), {});
}
} // namespace lumerand::player
