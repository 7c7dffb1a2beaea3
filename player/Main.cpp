// The application: one window holding the player page.
#include "player/MainWindow.h"
#include "player/PlayerComponent.h"
#include "player/PlayerInstance.h"
#include "lumerand/Version.h"
#include "ui/editor/PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace lumerand::player
{
namespace
{
class StageApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Lumerand Vistarium"; }
    const juce::String getApplicationVersion() override { return lumerand::kVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        // Every processor's editor is then the stage window, the first stem's above the strip.
        lumerand::ui::installStageEditor();
        auto window = std::make_unique<MainWindow>();
        window->present (std::make_unique<PlayerComponent> (true, &makeInstance));
        mainWindow = std::move (window);

        // The demo song opens once the window is up, like any later load.
        juce::MessageManager::callAsync ([page = juce::Component::SafePointer<juce::Component> (mainWindow->getContentComponent())]
        {
            if (auto* player = dynamic_cast<PlayerComponent*> (page.getComponent()))
                player->openDemoSession();
        });
    }

    void shutdown() override { mainWindow.reset(); }

    void systemRequestedQuit() override
    {
        // Nothing is saved, so nothing of the close may keep the process: the deadline starts
        // before anything else of the close can wait, the window goes at once, and a tear-down
        // that still runs at the deadline (an update check's transfer on a live network ends
        // only when the library lets go of it) is cut short.
        startExitDeadline();
        if (mainWindow != nullptr)
            mainWindow->setVisible (false);
        quit();
    }

private:
    /** Ends the process kExitDeadlineMs after the close if it is still running. */
    static void startExitDeadline()
    {
        static std::once_flag started;
        std::call_once (started, []
        {
            std::thread ([]
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (kExitDeadlineMs));
                std::fputs ("lumerand-vistarium: the shutdown took too long; ending the process\n", stderr);
                std::_Exit (0);
            }).detach();
        });
    }

    /** The process ends within a second of the close: on a loaded machine the message thread
        may take a good part of that second to reach the close (the paints and events before
        it), and a quiet tear-down takes under 0.2 s. */
    static constexpr int kExitDeadlineMs = 500;

    std::unique_ptr<MainWindow> mainWindow;
};
} // namespace
} // namespace lumerand::player

START_JUCE_APPLICATION (lumerand::player::StageApp)
