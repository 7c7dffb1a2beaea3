"""Runs the LV2 bundle in jalv, a third-party host, on the test script's JACK server.

A JACK probe (plugin_JackSignal) plays noise into jalv and records what comes out. jalv names the
plug-in's parameters after their URIs ("vistarium_output" for "...vistarium:output"). The console
jalv cannot save a state; its GTK version can, from its File menu, which the test drives with
xdotool on a display of its own, so that no other test's window takes the keyboard.

jalv.gtk3 also opens the plug-in's own window on the installed bundle (tools/install-plugins.sh
into a scratch home), and shows with -d what the plug-in sends its UI.

Arguments: jalv, jalv.gtk3, xdotool, Xvfb, the probe program, the bundle folder, the plug-in URI.
The build folder and the sources come from the environment (LUMERAND_BINARY_DIR,
LUMERAND_SOURCE_DIR).
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

import numpy as np

RECORD_SECONDS = 2.0
# Bounds for waits on other processes; generous, since the suite runs on loaded machines.
START_TIMEOUT = 120
STEP_TIMEOUT = 60


def wait_for(what, check, timeout=STEP_TIMEOUT, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


def level_db(x):
    return 10.0 * np.log10(np.mean(np.square(x.astype(np.float64))) + 1e-30)


def residual_db(source, out, max_lag=1024):
    """How much of out is not a scaled, delayed copy of source (dB of out's energy)."""
    source = source.astype(np.float64)
    out = out.astype(np.float64)
    best = 1.0
    for lag in range(max_lag):
        a, b = source[: len(source) - lag], out[lag:]
        gain = np.dot(a, b) / np.dot(a, a)
        best = min(best, np.sum(np.square(b - gain * a)) / np.sum(np.square(b)))
    return 10.0 * np.log10(best + 1e-30)


# JUCE writes the processor's state into the LV2 state as its own base64 form: the byte count, a
# dot, then six bits per character, least significant first.
JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64_decode(text):
    size, digits = text.split(".", 1)
    value = 0
    for i, c in enumerate(digits):
        value |= JUCE_BASE64.index(c) << (6 * i)
    size = int(size)
    return (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def saved_parameters(state_ttl, uri):
    """The parameter values of the processor state inside a saved LV2 state file."""
    with open(state_ttl, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"<%s:StateString>\s+\"([^\"]+)\"" % re.escape(uri), text)
    if match is None:
        return None
    data = juce_base64_decode(match.group(1))
    # JUCE's binary XML: a magic word, the text's length, the text.
    assert data[:4] == b"VC2!", data[:8]
    length = int.from_bytes(data[4:8], "little")
    root = ET.fromstring(data[8 : 8 + length].rstrip(b"\0"))
    return {p.get("id"): float(p.get("value")) for p in root.iter("PARAM")}


class JalvHost(unittest.TestCase):
    jalv = jalv_gtk = xdotool = xvfb = probe = bundle = uri = None
    recordings = {}
    clients = 0

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="lumerand-jalv-%d-" % os.getpid())
        home = os.path.join(cls.work, "home")
        os.makedirs(home)
        cls.env = dict(os.environ)
        cls.env.update({
            # Only the bundle under test is visible.
            "LV2_PATH": os.path.dirname(cls.bundle),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        })

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, True)

    @classmethod
    def client_name(cls):
        cls.clients += 1
        return "lumerand-jalv-%d-%d" % (os.getpid(), cls.clients)

    def log_of(self, path):
        with open(path, errors="replace") as f:
            return f.read()[-4000:]

    def stop(self, process, how):
        try:
            how()
            process.wait(timeout=STEP_TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def record(self, name, *jalv_args):
        """Rows (input, left, right) of audio through the plug-in in the console jalv."""
        if name in self.recordings:
            return self.recordings[name]
        client = self.client_name()
        log = os.path.join(self.work, name + ".log")
        wav = os.path.join(self.work, name + ".f32")
        with open(log, "w") as out:
            # The console reads commands from its input and quits at its end: keep it open.
            jalv = subprocess.Popen([self.jalv, "-n", client, "-x", *jalv_args, self.uri],
                                    stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT,
                                    env=self.env)
        try:
            probe = subprocess.run([self.probe, client, str(RECORD_SECONDS), wav], env=self.env,
                                   capture_output=True, text=True, timeout=START_TIMEOUT + 180)
        finally:
            self.stop(jalv, jalv.stdin.close)
        self.assertEqual(probe.returncode, 0, probe.stderr + "\njalv:\n" + self.log_of(log))
        self.assertGreaterEqual(jalv.returncode, 0, "jalv ended by a signal:\n" + self.log_of(log))
        rows = np.fromfile(wav, dtype=np.float32).reshape(-1, 3)
        self.recordings[name] = rows
        return rows

    def start_display(self):
        """A private virtual display, stopped when the test ends; returns its name."""
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen([self.xvfb, "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
                                 "-screen", "0", "1280x1024x24"], pass_fds=(write_end,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.addCleanup(self.stop, xvfb, xvfb.terminate)
        number = b""
        deadline = time.monotonic() + STEP_TIMEOUT
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                os.close(read_end)
                self.fail("Xvfb did not start")
            number += chunk
        os.close(read_end)
        return ":" + number.decode().strip()

    def xdo(self, env, *args):
        result = subprocess.run([self.xdotool, *args], env=env, capture_output=True, text=True,
                                timeout=STEP_TIMEOUT)
        return result.stdout.split() if result.returncode == 0 else []

    def save_state_in_jalv_gtk(self, controls, folder):
        """Starts jalv.gtk3 with the given controls and saves its state with File > Save."""
        env = dict(self.env, DISPLAY=self.start_display())
        log = os.path.join(self.work, "jalv-gtk.log")
        args = [self.jalv_gtk, "-g", "--jack-name", self.client_name(), "-x"]
        for c in controls:
            args += ["-c", c]
        with open(log, "w") as out:
            gtk = subprocess.Popen(args + [self.uri], stdout=out, stderr=subprocess.STDOUT, env=env)
        self.addCleanup(self.stop, gtk, lambda: gtk.send_signal(signal.SIGINT))

        def find(title):
            return self.xdo(env, "search", "--all", "--onlyvisible", "--pid", str(gtk.pid), "--name", "^%s$" % title)

        def window(title):
            return wait_for("a window '%s' of jalv.gtk3 (log: %s)" % (title, log),
                            lambda: gtk.poll() is None and find(title), timeout=START_TIMEOUT)[0]

        main = window("Lumerand Vistarium")
        # The dialog reads the typed folder as it goes and ignores its Save key until it has
        # caught up, so Save is pressed until the dialog closes. Should a dialog miss its first
        # keys while it builds itself, it is closed and opened again, saving into a new folder.
        for attempt in range(3):
            target = "%s-%d" % (folder, attempt)
            self.xdo(env, "windowfocus", "--sync", main)
            self.xdo(env, "key", "--clearmodifiers", "ctrl+s")
            dialog = window("Save State")
            self.xdo(env, "windowfocus", "--sync", dialog)
            self.xdo(env, "type", "--delay", "20", target)
            deadline = time.monotonic() + STEP_TIMEOUT
            while find("Save State") and time.monotonic() < deadline:
                self.xdo(env, "key", "--clearmodifiers", "alt+s")
                try:
                    wait_for("the dialog to close", lambda: not find("Save State"), timeout=1.0)
                except AssertionError:
                    pass
            if find("Save State"):
                self.xdo(env, "key", "Escape")
                continue
            state = os.path.join(target, "state.ttl")
            wait_for("a saved state in " + target, lambda: os.path.isfile(state) and os.path.getsize(state) > 0)
            return target, saved_parameters(state, self.uri)
        self.fail("jalv.gtk3 saved no state; log:\n" + self.log_of(log))

    def start_jalv_gtk(self, env, name, *args):
        """jalv.gtk3 with its main window up; returns the process, its log file and the window."""
        log = os.path.join(self.work, name + ".log")
        with open(log, "w") as out:
            gtk = subprocess.Popen([self.jalv_gtk, "--jack-name", self.client_name(), *args, self.uri],
                                   stdout=out, stderr=subprocess.STDOUT, env=env)
        self.addCleanup(self.stop, gtk, lambda: gtk.send_signal(signal.SIGINT))
        window = wait_for("the window of jalv.gtk3 (log: %s)" % log,
                          lambda: gtk.poll() is None and self.xdo(env, "search", "--all", "--onlyvisible", "--pid", str(gtk.pid),
                                                                  "--name", "^Lumerand Vistarium$"),
                          timeout=START_TIMEOUT)[0]
        return gtk, log, window

    def test_the_bypass_reaches_the_ui_only_when_it_changes(self):
        # 5 s of blocks with the bypass unchanged: no bypass message at all (JUCE's client alone
        # would send one per block). The placement a fresh track takes shows the plug-in talks.
        env = dict(self.env, DISPLAY=self.start_display())
        gtk, log, _ = self.start_jalv_gtk(env, "bypass", "-g", "-d")
        time.sleep(5.0)
        self.stop(gtk, lambda: gtk.send_signal(signal.SIGINT))
        text = self.log_of_all(log)
        to_ui = [m for m in re.split(r"\n(?=## )", text) if m.startswith("## Plugin => UI")]
        self.assertTrue(any("vistarium:x>" in m for m in to_ui), "no message from the plug-in:\n" + text[-2000:])
        bypass = [m for m in to_ui if "vistarium:bypass>" in m]
        self.assertEqual(bypass, [])

    def test_an_installed_plugin_opens_on_the_installed_rooms(self):
        home = tempfile.mkdtemp(prefix="home-", dir=self.work)
        env = {k: v for k, v in self.env.items() if not k.startswith("LUMERAND_STAGE_")}
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                    "XDG_CACHE_HOME": os.path.join(home, ".cache"), "LV2_PATH": os.path.join(home, ".lv2")})
        script = os.path.join(os.environ["LUMERAND_SOURCE_DIR"], "tools", "install-plugins.sh")
        installed = subprocess.run(["bash", script, "--from", os.environ["LUMERAND_BINARY_DIR"], "--test-pictures"],
                                   env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)

        # The stage log is the only stage variable set: it tells where the rooms were found.
        stage_log = os.path.join(home, "stage.log")
        env.update({"DISPLAY": self.start_display(), "LUMERAND_STAGE_LOG": stage_log})
        gtk, log, window = self.start_jalv_gtk(env, "installed")
        found = wait_for("the stage log to name the room found (jalv: %s)" % log,
                         lambda: os.path.isfile(stage_log) and re.search(r"room \d+: (.*) \((.*)\)\r?\n",
                                                                          self.log_of_all(stage_log)))
        self.assertEqual(found.group(2), "the shared folder", self.log_of_all(stage_log))
        self.assertTrue(found.group(1).startswith(os.path.join(home, ".local", "share", "Ostrel Audio")), found.group(1))
        self.assertNotIn("not found", self.log_of_all(stage_log))

        # The window shows the room: the view's dark "not installed" fill covers little of it.
        dark = wait_for("the room picture in the window",
                        lambda: (lambda f: f if f is not None and f < 0.1 else None)(self.dark_fraction(env, window)),
                        step=0.25)
        self.assertLess(dark, 0.1)

        self.stop(gtk, lambda: gtk.send_signal(signal.SIGINT))
        removed = subprocess.run(["bash", script, "--uninstall"], env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertEqual(os.listdir(os.path.join(home, ".lv2")), [])
        self.assertFalse(os.path.exists(os.path.join(home, ".local", "share", "Ostrel Audio")))

    def log_of_all(self, path):
        with open(path, errors="replace") as f:
            return f.read()

    def dark_fraction(self, env, window):
        """The share of the window's pixels in the stage view's empty fill (#050507); None while
        the window cannot be read."""
        shot = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], env=env,
                              capture_output=True, timeout=STEP_TIMEOUT)
        if shot.returncode != 0:
            return None
        data = shot.stdout
        fields, at = [], 0
        while len(fields) < 4:
            while data[at:at + 1].isspace():
                at += 1
            end = at
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[at:end])
            at = end
        width, height = int(fields[1]), int(fields[2])
        pixels = np.frombuffer(data[at + 1: at + 1 + width * height * 3], dtype=np.uint8).reshape(-1, 3).astype(int)
        fill = np.all(np.abs(pixels - np.array([5, 5, 7])) <= 2, axis=1)
        return float(np.mean(fill))

    # A new track with the default position is moved onto the stage's layout a moment after it
    # starts. Runs that are compared give the whole placement (x, z, width), so no such move
    # happens in them, whenever their values arrive. The console jalv hands property values to the
    # plug-in only when it runs with a UI (-s).
    def placed(self, name, x, *more):
        controls = ["vistarium_x=%g" % x, "vistarium_z=0.3", "vistarium_width=100", *more]
        args = ["-s"]
        for c in controls:
            args += ["-c", c]
        return self.record(name, *args)

    def test_the_output_is_the_processed_input(self):
        rows = self.record("defaults")
        self.assertTrue(np.all(np.isfinite(rows)))
        for ch in (1, 2):
            self.assertGreater(level_db(rows[:, ch]), -40.0)
            # The room adds what no scaled, delayed copy of the input explains.
            self.assertGreater(residual_db(rows[:, 0], rows[:, ch]), -30.0)

    def test_parameters_given_on_the_command_line_are_heard(self):
        right = self.placed("right", 0.8)
        left = self.placed("left", -0.8)
        quieter = self.placed("right-quieter", 0.8, "vistarium_output=-20")
        balance = lambda rows: level_db(rows[:, 1]) - level_db(rows[:, 2])
        self.assertLess(balance(right), -3.0)
        self.assertGreater(balance(left), 3.0)
        for ch in (1, 2):
            self.assertAlmostEqual(level_db(quieter[:, ch]) - level_db(right[:, ch]), -20.0, delta=0.5)

    def test_a_state_saved_by_jalv_restores_the_parameters(self):
        controls = ["vistarium_x=-0.8", "vistarium_z=0.3", "vistarium_width=100", "vistarium_output=-20",
                    "vistarium_room=5"]
        folder, saved = self.save_state_in_jalv_gtk(controls, os.path.join(self.work, "state"))
        self.assertIsNotNone(saved, "no processor state in the saved state")
        self.assertAlmostEqual(saved["x"], -0.8, places=6)
        self.assertAlmostEqual(saved["z"], 0.3, places=6)
        self.assertEqual(saved["width"], 100.0)
        self.assertEqual(saved["output"], -20.0)
        self.assertEqual(saved["room"], 5.0)
        self.assertEqual(saved["amount"], 20.0)

        restored = self.record("restored", "-l", folder)
        reference = self.placed("left-hall", -0.8, "vistarium_room=5")
        # The restored track sounds like one given the same values, 20 dB down.
        for ch in (1, 2):
            self.assertAlmostEqual(level_db(restored[:, ch]) - level_db(reference[:, ch]), -20.0, delta=0.5)

    def write_state(self, name, text):
        """A state folder as jalv saves one, its processor state replaced by the given text."""
        folder = os.path.join(self.work, name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "state.ttl"), "w", encoding="utf-8") as f:
            f.write(STATE_TTL % {"uri": self.uri, "text": text})
        return folder

    def test_a_damaged_state_leaves_jalv_running_and_the_track_playing(self):
        # Each ended jalv with std::bad_alloc from the framework's decoder before the plug-in's
        # own reader saw the data.
        for name, text in [("negative", "-1.AAAA"), ("most-negative", "-2147483648.AAAAAAAA"),
                           ("huge", "99999999999999999999.AAAA"), ("not-a-number", "1e3.AAAA")]:
            with self.subTest(name):
                rows = self.record("damaged-" + name, "-l", self.write_state("damaged-" + name, text))
                self.assertTrue(np.all(np.isfinite(rows)))
                for ch in (1, 2):
                    self.assertGreater(level_db(rows[:, ch]), -40.0)


# A saved state in the form jalv writes it, with the processor's text given.
STATE_TTL = """@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
	a pset:Preset ;
	lv2:appliesTo <%(uri)s> ;
	state:state [
		<%(uri)s:StateString> "%(text)s"
	] .
"""


if __name__ == "__main__":
    (JalvHost.jalv, JalvHost.jalv_gtk, JalvHost.xdotool, JalvHost.xvfb, JalvHost.probe,
     JalvHost.bundle, JalvHost.uri) = sys.argv[1:8]
    unittest.main(argv=sys.argv[:1], verbosity=2)
