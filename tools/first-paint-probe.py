#!/usr/bin/python3
"""Times a program from its start to the first time its window shows a drawn page.

    first-paint-probe.py [--title T] [--runs N] [--timeout S] [--shot P] -- command [args...]
    first-paint-probe.py ... --pair -- old-command -- new-command

Polls the X server (DISPLAY) every 2 ms: the top-level window named T (default "Lumerand
Vistarium"), then a grid of its pixels, until the grid holds at least --colours distinct
colours (a cleared or unpainted window holds one). Prints, per run, the times at which the
window was mapped and painted, then their medians; with --pair the two commands take turns.
The program is ended (SIGTERM, then SIGKILL) after each run.
"""
import argparse
import ctypes
import ctypes.util
import os
import signal
import statistics
import subprocess
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]


class XTextProperty(ctypes.Structure):
    _fields_ = [("value", ctypes.c_char_p), ("encoding", ctypes.c_ulong), ("format", ctypes.c_int),
                ("nitems", ctypes.c_ulong)]


# The framework names its windows in UTF-8, which XFetchName does not read.
x11.XGetWMName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XTextProperty)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XSetErrorHandler.restype = ctypes.c_void_p

ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
x11.XSetErrorHandler(ctypes.cast(ERROR_HANDLER, ctypes.c_void_p))


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
IS_VIEWABLE = 2
ZPIXMAP = 2


def find_window(display, title):
    root = x11.XDefaultRootWindow(display)
    r, p, children, n = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x11.XQueryTree(display, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(children), ctypes.byref(n)):
        return None
    found = None
    for i in range(n.value):
        name = XTextProperty()
        if x11.XGetWMName(display, children[i], ctypes.byref(name)) and name.value is not None:
            if name.value.decode(errors="replace") == title:
                found = children[i]
        if found:
            break
    if n.value:
        x11.XFree(children)
    return found


def colours(display, window, width, height, grid=12):
    image = x11.XGetImage(display, window, 0, 0, width, height, 0xFFFFFFFF, ZPIXMAP)
    if not image:
        return 0
    seen = {x11.XGetPixel(image, (width - 1) * i // grid, (height - 1) * j // grid)
            for i in range(grid + 1) for j in range(grid + 1)}
    x11.XDestroyImage(image)
    return len(seen)


def one_run(command, title, least, timeout, shot=None):
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = painted = None
    window = None
    try:
        while time.monotonic() - start < timeout and process.poll() is None:
            if window is None:
                window = find_window(display, title)
            if window is not None:
                attributes = XWindowAttributes()
                if x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)) \
                        and attributes.map_state == IS_VIEWABLE:
                    if mapped is None:
                        mapped = time.monotonic() - start
                    if colours(display, window, attributes.width, attributes.height) >= least:
                        painted = time.monotonic() - start
                        if shot:
                            subprocess.run(["import", "-window", hex(window), shot], check=False)
                        break
            x11.XSync(display, 0)
            time.sleep(0.002)
    finally:
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        x11.XCloseDisplay(ctypes.c_void_p(display))
    return mapped, painted


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", default="Lumerand Vistarium")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--colours", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--pair", action="store_true")
    parser.add_argument("--shot", help="a picture of the window as it first showed a page (ImageMagick's import)")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    a = parser.parse_args()
    words = a.command[1:] if a.command[:1] == ["--"] else a.command
    commands = [words]
    if a.pair:
        cut = words.index("--")
        commands = [words[:cut], words[cut + 1:]]
    results = [[] for _ in commands]
    for run in range(a.runs):
        for k, command in enumerate(commands):
            mapped, painted = one_run(command, a.title, a.colours, a.timeout, a.shot)
            results[k].append((mapped, painted))
            show = lambda t: "none" if t is None else "%.3f s" % t
            print("run %d %s: mapped %s, painted %s" % (run + 1, "ab"[k] if a.pair else "", show(mapped), show(painted)),
                  flush=True)
            time.sleep(0.3)
    for k, rows in enumerate(results):
        maps = [m for m, _ in rows if m is not None]
        paints = [p for _, p in rows if p is not None]
        label = ("old", "new")[k] if a.pair else "all"
        if paints:
            print("%s: mapped median %.3f s, painted median %.3f s (min %.3f, max %.3f; %d of %d painted)"
                  % (label, statistics.median(maps), statistics.median(paints), min(paints), max(paints),
                     len(paints), len(rows)))
        else:
            print("%s: no run painted" % label)
    print("load: " + open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    main()
