#include "player/FileDialogKeys.h"

namespace lumerand::player
{
namespace
{
template <typename Wanted>
Wanted* findChild (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* found = dynamic_cast<Wanted*> (child))
            return found;
    for (auto* child : parent.getChildren())
        if (auto* found = findChild<Wanted> (*child))
            return found;
    return nullptr;
}

/** The dialog's Open or Save: the button that Return presses. */
juce::Button* acceptButton (juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* button = dynamic_cast<juce::Button*> (child);
            button != nullptr && button->isRegisteredForShortcut (juce::KeyPress (juce::KeyPress::returnKey)))
            return button;
        if (auto* found = acceptButton (*child))
            return found;
    }
    return nullptr;
}
} // namespace

std::unique_ptr<FileDialogKeys> FileDialogKeys::fitShownDialog()
{
    auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
    if (dialog == nullptr)
        return nullptr;
    auto* browser = findChild<juce::FileBrowserComponent> (*dialog);
    juce::TextEditor* name = nullptr;
    if (browser != nullptr)
        for (auto* child : browser->getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*> (child); editor != nullptr && ! editor->isReadOnly())
                name = editor;
    auto* accept = acceptButton (*dialog);
    if (browser == nullptr || name == nullptr || accept == nullptr)
        return nullptr;
    return std::unique_ptr<FileDialogKeys> (new FileDialogKeys (*dialog, *browser, *name, *accept));
}

FileDialogKeys::FileDialogKeys (juce::FileChooserDialogBox& d, juce::FileBrowserComponent& b, juce::TextEditor& n, juce::Button& a)
    : dialog (&d), browser (&b), name (&n), accept (&a), frameworkReturn (n.onReturnKey)
{
    n.onReturnKey = [this] { nameReturned(); };
    b.addListener (this);
    // Keys that reach the dialog itself: the window got the keyboard before any part of it held
    // the focus (a busy machine maps and focuses it late), and typed text or Return would be lost
    // or press Open in the folder the dialog started in.
    d.addKeyListener (this);
    // The list and the folder box hand typed text on; the name field holds it from the start.
    for (auto* child : b.getChildren())
        if (child != &n)
            child->addKeyListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    n.grabKeyboardFocus();
}

FileDialogKeys::~FileDialogKeys()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    if (dialog != nullptr)
        dialog->removeKeyListener (this);
    if (browser != nullptr)
    {
        browser->removeListener (this);
        for (auto* child : browser->getChildren())
            child->removeKeyListener (this);
    }
    if (name != nullptr)
        name->onReturnKey = frameworkReturn;
}

void FileDialogKeys::nameReturned()
{
    if (name == nullptr || browser == nullptr)
        return;
    const bool picksFolders = ! browser->isSaveMode() && browser->getSelectedFile (0) == browser->getRoot();
    if (picksFolders && name->getText().trim().isEmpty() && accept != nullptr && accept->isEnabled())
        return accept->triggerClick();
    if (frameworkReturn)
        frameworkReturn();
}

bool FileDialogKeys::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    const auto typed = key.getTextCharacter();
    const auto mods = key.getModifiers();
    if (key.isKeyCode (juce::KeyPress::returnKey))
    {
        // Return that no part of the dialog took does what it does in the name field.
        if (origin != dialog.getComponent() || name == nullptr || mods.isAnyModifierKeyDown())
            return false;
        nameReturned();
        return true;
    }
    if (name == nullptr || typed < ' ' || typed == 0x7f || mods.isCommandDown() || mods.isAltDown())
        return false;
    name->grabKeyboardFocus();
    name->insertTextAtCaret (juce::String::charToString (typed));
    return true;
}

bool FileDialogKeys::keyStateChanged (bool, juce::Component* origin)
{
    return origin == dialog.getComponent() && name != nullptr
        && juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::returnKey);
}

void FileDialogKeys::browserRootChanged (const juce::File&)
{
    // After a move into a folder the keys go to the name again, so that typing and Return work
    // as they did when the dialog opened.
    if (name != nullptr && name->isShowing())
        name->grabKeyboardFocus();
}

void FileDialogKeys::globalFocusChanged (juce::Component* focused)
{
    if (focused != nullptr && focused == dialog.getComponent() && name != nullptr && name->isShowing())
        name->grabKeyboardFocus();
}
} // namespace lumerand::player
