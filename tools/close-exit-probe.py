#!/usr/bin/python3
"""Times a program from its window manager's close to the end of its process.

    close-exit-probe.py [--title T] [--runs N] [--settle S] [--timeout S] [--close wmctrl|key] -- command [args...]

Needs a window manager on DISPLAY (the close is the window manager's: `wmctrl -c`, or Alt+F4
through xdotool with --close key). Per run: starts the command, waits for its top-level window
named T (default "Lumerand Vistarium") to be shown, lets it run --settle seconds (the demo song
loads, the stage window starts its update check), closes the window and waits for the process.
The times run from the start of the close command (its own start-up included) to the window's
unmapping (the program hides it as soon as it hears of the close) and to the process's end.
Prints each run's times, its exit status and whether the program said it cut its shutdown
short, then the medians and the largest times, and the load average.
"""
import argparse
import ctypes
import importlib.util
import os
import statistics
import subprocess
import sys
import tempfile
import time

DEADLINE_TEXT = b"the shutdown took too long"

# The X calls and the window attributes of the first-paint probe beside this one.
_spec = importlib.util.spec_from_file_location("first_paint_probe", os.path.join(os.path.dirname(__file__), "first-paint-probe.py"))
xprobe = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(xprobe)


def viewable(display, window):
    attributes = xprobe.XWindowAttributes()
    return bool(xprobe.x11.XGetWindowAttributes(display, window, ctypes.byref(attributes))) \
        and attributes.map_state == xprobe.IS_VIEWABLE


def wait_for_end(process, window, timeout):
    """Seconds from now to the window's unmapping (None if never seen) and to the process's end
    (None past the timeout)."""
    display = xprobe.x11.XOpenDisplay(None)
    start = time.monotonic()
    hidden = None
    try:
        while time.monotonic() - start < timeout:
            if hidden is None and display and not viewable(display, int(window)):
                hidden = time.monotonic() - start
            if process.poll() is not None:
                return hidden, time.monotonic() - start
            time.sleep(0.002)
        return hidden, None
    finally:
        if display:
            xprobe.x11.XCloseDisplay(ctypes.c_void_p(display))


def shown_window(pid, title, timeout):
    """The id of the process's shown window of that title, or None."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^%s$" % title],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[-1]
        time.sleep(0.05)
    return None


def close_command(how, window):
    if how == "key":
        return ["xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4"]
    return ["wmctrl", "-i", "-c", window]


def one_run(command, a):
    with tempfile.TemporaryFile() as errors:
        process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=errors)
        try:
            window = shown_window(process.pid, a.title, a.timeout)
            if window is None:
                return None, None, "no window"
            time.sleep(a.settle)
            closed = time.monotonic()
            subprocess.run(close_command(a.close, window), check=False)
            hidden, ended = wait_for_end(process, window, a.timeout)
            if ended is None:
                return None, None, "still running %.0f s after the close" % a.timeout
            ran = time.monotonic() - closed - ended  # the close command's own time
            errors.seek(0)
            cut = DEADLINE_TEXT in errors.read()
            return (None if hidden is None else ran + hidden), ran + ended, \
                "exit %d%s" % (process.returncode, ", shutdown cut short" if cut else "")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default="Lumerand Vistarium")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--settle", type=float, default=3.0)
    parser.add_argument("--timeout", type=float, default=60.0)
    parser.add_argument("--close", choices=["wmctrl", "key"], default="wmctrl")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    a = parser.parse_args()
    command = a.command[1:] if a.command[:1] == ["--"] else a.command
    if not command:
        sys.exit("no command")
    show = lambda t: "none" if t is None else "%.3f s" % t
    hides, times = [], []
    for run in range(a.runs):
        hidden, seconds, how = one_run(command, a)
        print("run %d: window gone %s, process gone %s (%s)" % (run + 1, show(hidden), show(seconds), how), flush=True)
        if hidden is not None:
            hides.append(hidden)
        if seconds is not None:
            times.append(seconds)
        time.sleep(0.3)
    if hides:
        print("close to window gone: median %.3f s, max %.3f s" % (statistics.median(hides), max(hides)))
    if times:
        print("close to exit: median %.3f s, max %.3f s (%d of %d runs ended)"
              % (statistics.median(times), max(times), len(times), a.runs))
    print("load: " + open("/proc/loadavg").read().strip())
    return 0 if len(times) == a.runs else 1


if __name__ == "__main__":
    sys.exit(main())
