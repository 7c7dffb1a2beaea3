#pragma once
// The framework's own file dialog, which a desktop without a native one gets, takes the keys as a
// desktop's file dialogs do. As the framework makes it, the window itself holds the focus when it
// opens, so typed text reaches nothing until a click into the name field; and Return in that
// field, empty after a move into a folder, moves into the same folder again instead of pressing
// Open.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace lumerand::player
{
class FileDialogKeys final : private juce::KeyListener, private juce::FileBrowserListener, private juce::FocusChangeListener
{
public:
    /** Fits the dialog just put up, if it is the framework's own and modal (a native dialog is
        another program's); null otherwise. */
    static std::unique_ptr<FileDialogKeys> fitShownDialog();
    ~FileDialogKeys() override;

private:
    FileDialogKeys (juce::FileChooserDialogBox& dialog, juce::FileBrowserComponent& browser, juce::TextEditor& name,
                    juce::Button& accept);
    /** Return in the name field: an empty name in a dialog that picks folders picks the folder
        shown, as the dialog's Open does; any other name goes where the framework sends it. */
    void nameReturned();
    /** Typed text that reaches the dialog's list (after a click in it) goes on into the name. */
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;
    /** Return held down with no part of the dialog taking it: kept from the Open button, which
        would press itself on its release in the folder shown, whatever the name says. */
    bool keyStateChanged (bool isKeyDown, juce::Component* origin) override;
    void selectionChanged() override {}
    void fileClicked (const juce::File&, const juce::MouseEvent&) override {}
    void fileDoubleClicked (const juce::File&) override {}
    void browserRootChanged (const juce::File&) override;
    /** The framework gives a newly activated window the focus itself, not the component that
        asked for it before: the keys go on to the name. */
    void globalFocusChanged (juce::Component* focused) override;

    juce::Component::SafePointer<juce::FileChooserDialogBox> dialog;
    juce::Component::SafePointer<juce::FileBrowserComponent> browser;
    juce::Component::SafePointer<juce::TextEditor> name;
    juce::Component::SafePointer<juce::Button> accept;
    std::function<void()> frameworkReturn;
};
} // namespace lumerand::player
