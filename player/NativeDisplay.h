#pragma once
// The X connection the framework's windows were made on, for the few window properties the
// framework does not set itself (see platform::setWindowSizeHints).

namespace lumerand::player
{
/** The framework's X display (an Xlib Display), or null before its first window or without X. */
void* frameworkDisplay() noexcept;
} // namespace lumerand::player
