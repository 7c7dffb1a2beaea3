#include "app/MainWindow.h"

#include "ui/look/Palettes.h"

namespace lumerand::standalone
{
MainWindow::MainWindow()
    : juce::DocumentWindow ("Lumerand Vistarium", lumerand::theme::groundLow, juce::DocumentWindow::allButtons, false)
{
    // Off the desktop until present(): on it, the title bar, the resizing and the limits would
    // each replace the native window, mapping and focusing every short-lived one.
    setUsingNativeTitleBar (true);
}

void MainWindow::present (std::unique_ptr<juce::Component> page)
{
    page->setSize (kWidth, kHeight);
    setContentOwned (page.release(), true);
    // The native frame resizes the window; a corner resizer would sit on the strip.
    setResizable (true, false);
    setResizeLimits (kMinWidth, kMinHeight, kMaxWidth, kMaxHeight);
    getConstrainer()->setFixedAspectRatio ((double) kWidth / (double) kHeight);
    centreWithSize (getWidth(), getHeight());
    addToDesktop();
    setVisible (true);
}

void MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
} // namespace lumerand::standalone
