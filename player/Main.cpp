// The application: one window holding the player page.
#include "player/MainWindow.h"
#include "player/PlayerComponent.h"
#include "player/PlayerInstance.h"
#include "lumerand/Version.h"
#include "ui/editor/PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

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
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<MainWindow> mainWindow;
};
} // namespace
} // namespace lumerand::player

START_JUCE_APPLICATION (lumerand::player::StageApp)
