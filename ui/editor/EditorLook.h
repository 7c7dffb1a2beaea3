#pragma once
// The stage window's look: the glass look re-tinted in the stage's light. Whatever the window
// opens of its own (menus too, which are windows of their own) is drawn with it.

#include "ui/look/GlassLookAndFeel.h"

namespace lumerand::ui
{
/** Gives `glass` the stage window's accents, menu highlight, text selection and caret. */
void tintEditorLook (tessel8::glass::GlassLookAndFeel& glass);
} // namespace lumerand::ui
