// The application's entry point. Until the player page exists the window shows what the program
// can do so far.
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class StatusPage final : public juce::Component
{
public:
    StatusPage() { setSize (1440 / 2, 956 / 2); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff101216));
        g.setColour (juce::Colour (0xffe8e6e1));
        g.setFont (juce::Font (28.0f, juce::Font::bold));
        auto area = getLocalBounds().reduced (32);
        g.drawText ("Lumerand Vistarium", area.removeFromTop (48), juce::Justification::centredLeft);
        g.setFont (juce::Font (16.0f));
        g.setColour (juce::Colour (0xffa9a6a0));
        g.drawFittedText ("The stem player is being built. This build contains the room engine, the "
                          "shared stage and the interface libraries with their tests; opening stems "
                          "is not available yet.",
                          area.removeFromTop (80), juce::Justification::topLeft, 4);
    }
};

class MainWindow final : public juce::DocumentWindow
{
public:
    MainWindow()
        : DocumentWindow ("Lumerand Vistarium", juce::Colours::black, DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        setContentOwned (new StatusPage(), true);
        setResizable (true, false);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
};

class StageApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Lumerand Vistarium"; }
    const juce::String getApplicationVersion() override { return "0.1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override { window = std::make_unique<MainWindow>(); }
    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<MainWindow> window;
};
} // namespace

START_JUCE_APPLICATION (StageApp)
