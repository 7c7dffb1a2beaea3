#pragma once
// The X connection the framework's windows were made on, for the few window properties the
// framework does not set itself (see platform::setWindowSizeHints), and the events the framework
// read from it and left waiting.

namespace lumerand::player
{
/** The framework's X display (an Xlib Display), or null before its first window or without X. */
void* frameworkDisplay() noexcept;

/** Dispatches the X events the framework's connection holds read but undispatched, through the
    framework's own handler for the connection, as if the connection had become readable. While
    it paints, the framework reads the connection for its shared-memory completions and takes in
    every other event that has arrived; it dispatches them only when the connection is readable
    again, and a window that repaints often keeps draining the connection first: a configure
    event from outside can wait there for a minute. Message thread only. True when there were
    events to dispatch. */
bool dispatchStrandedWindowEvents();

/** Counts the shared-memory completions of a window's earlier paints that the framework's
    connection has read, as the framework does before it paints at a display refresh: until they
    are counted, the framework does not paint that window again. Message thread only. */
void settlePendingPaints (void* nativeWindow) noexcept;
} // namespace lumerand::player
