"""Installs the built plug-ins with tools/install-plugins.sh into a scratch home and prefix, and
reads the installed LV2 bundle as hosts do. The room pictures go with them into the shared stage
folder, where a user's own files live too.

Arguments: the programs lv2ls, lv2info and lv2_validate, the VST3 bundle, the LV2 bundle, the
plug-in URI, the maker's e-mail address. The build folder and the sources come from the
environment (LUMERAND_BINARY_DIR, LUMERAND_SOURCE_DIR).
"""

import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

STAGE = os.path.join("Ostrel Audio", "Lumerand", "Stage")


def tree(folder):
    """Relative paths of every file and folder under folder."""
    found = set()
    for parent, dirs, files in os.walk(folder):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(parent, name), folder))
    return found


class InstallPlugins(unittest.TestCase):
    lv2ls = lv2info = lv2_validate = vst3 = lv2 = uri = email = None

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="lumerand-install-%d-" % os.getpid())
        self.addCleanup(shutil.rmtree, self.home, True)
        self.script = os.path.join(os.environ["LUMERAND_SOURCE_DIR"], "tools", "install-plugins.sh")
        self.build = os.environ["LUMERAND_BINARY_DIR"]

    def install(self, *args, expect=0):
        env = dict(os.environ, HOME=self.home)
        env.pop("XDG_DATA_HOME", None)
        result = subprocess.run(["bash", self.script, *args], env=env, capture_output=True, text=True,
                                timeout=300)
        self.assertEqual(result.returncode, expect, result.stdout + result.stderr)
        return result.stdout + result.stderr

    def tool(self, lv2_path, *command):
        env = dict(os.environ, HOME=self.home, LV2_PATH=lv2_path)
        result = subprocess.run(list(command), env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout

    def assertSameBundle(self, installed, built):
        self.assertTrue(os.path.isdir(installed), installed)
        self.assertEqual(tree(installed), tree(built))
        for name in tree(built):
            if os.path.isfile(os.path.join(built, name)):
                self.assertTrue(filecmp.cmp(os.path.join(built, name), os.path.join(installed, name), shallow=False), name)

    def test_installs_where_hosts_look_replaces_and_removes(self):
        lv2_dir = os.path.join(self.home, ".lv2")
        vst3_dir = os.path.join(self.home, ".vst3")
        # Another plug-in's bundle stays untouched throughout.
        other = os.path.join(lv2_dir, "other.lv2")
        os.makedirs(other)

        for _ in range(2):
            self.install("--from", self.build, "--test-pictures")
            self.assertSameBundle(os.path.join(vst3_dir, os.path.basename(self.vst3)), self.vst3)
            self.assertSameBundle(os.path.join(lv2_dir, os.path.basename(self.lv2)), self.lv2)
            # Installing again leaves no half-made copies behind.
            self.assertEqual(sorted(os.listdir(lv2_dir)), sorted(["other.lv2", os.path.basename(self.lv2)]))
            self.assertEqual(os.listdir(vst3_dir), [os.path.basename(self.vst3)])

        installed = os.path.join(lv2_dir, os.path.basename(self.lv2))
        self.assertIn(self.uri, self.tool(lv2_dir, self.lv2ls).split())
        info = self.tool(lv2_dir, self.lv2info, self.uri)
        self.assertRegex(info, r"Author Email:\s+mailto:%s\n" % re.escape(self.email))
        self.assertRegex(info, r"Presets:\s*\n\s+Default\n")
        # lv2_validate splits its arguments at spaces, as in the bundle's name: check a copy.
        copy = os.path.join(self.home, "copy.lv2")
        shutil.copytree(installed, copy)
        ttl = sorted(os.path.join(copy, f) for f in os.listdir(copy) if f.endswith(".ttl"))
        self.assertIn("Found 0 errors", self.tool(lv2_dir, self.lv2_validate, *ttl))
        # With the system's LV2 specifications readable, as in any host, the plug-in is filed
        # under its class, and nothing else passes for it.
        if os.path.isdir("/usr/lib/lv2/core.lv2"):
            info = self.tool(lv2_dir + ":/usr/lib/lv2", self.lv2info, self.uri)
            self.assertRegex(info, r"\n\s*Class:\s+Spatial Plugin\n")
            self.assertRegex(info, r"Author Email:\s+mailto:%s\n" % re.escape(self.email))

        self.install("--uninstall")
        self.assertEqual(os.listdir(lv2_dir), ["other.lv2"])
        self.assertEqual(os.listdir(vst3_dir), [])
        self.assertFalse(os.path.exists(os.path.join(self.home, ".local", "share", "Ostrel Audio")))

    def stagegen_version(self):
        gen = os.path.join(self.build, "tools", "lumerand-stagegen")
        return subprocess.run([gen, "--version"], capture_output=True, text=True, check=True).stdout.strip()

    def rooms(self):
        """The room folders of the build's own drawn set: the generator draws every room the
        engine has, so the installed set must hold the same ones."""
        built = os.path.join(self.build, "stage")
        names = sorted(n for n in os.listdir(built) if re.fullmatch(r"room\d+", n))
        self.assertIn("room0", names)
        return names

    def assertRoomsOf(self, stage, version):
        with open(os.path.join(stage, "stage-version.txt")) as f:
            self.assertEqual(f.read().strip(), version)
        for room in self.rooms():
            self.assertTrue(os.path.isfile(os.path.join(stage, room, "cameras.json")), room)

    def test_draws_the_rooms_once_and_takes_away_only_its_own_files(self):
        stage = os.path.join(self.home, ".local", "share", STAGE)
        version = self.stagegen_version()
        # What a user keeps in the stage folder: a demo song, and a note beside a room's pictures.
        os.makedirs(os.path.join(stage, "My Song"))
        os.makedirs(os.path.join(stage, "room2"))
        users = {os.path.join("My Song", "song.wav"): b"RIFF", os.path.join("room2", "notes.txt"): b"mine"}
        for name, data in users.items():
            with open(os.path.join(stage, name), "wb") as f:
                f.write(data)

        self.assertIn("Drawing the room pictures", self.install("--from", self.build, "--test-pictures"))
        self.assertRoomsOf(stage, version)
        cameras = os.path.join(stage, "room0", "cameras.json")
        drawn = os.stat(cameras).st_mtime_ns

        # Up to date: nothing is drawn again.
        self.assertIn("up to date", self.install("--from", self.build, "--test-pictures"))
        self.assertEqual(os.stat(cameras).st_mtime_ns, drawn)

        # Pictures of another version are drawn again; a file the old set had and the new one
        # lacks goes with it.
        with open(os.path.join(stage, "stage-version.txt"), "w") as f:
            f.write("0.0.1\n")
        with open(os.path.join(stage, "room1", "old-plate.jpg"), "wb") as f:
            f.write(b"old")
        with open(os.path.join(stage, ".lumerand-files"), "a") as f:
            f.write("room1/old-plate.jpg\n")
        self.assertIn("Drawing the room pictures", self.install("--from", self.build, "--test-pictures"))
        self.assertRoomsOf(stage, version)
        self.assertFalse(os.path.exists(os.path.join(stage, "room1", "old-plate.jpg")))

        # The player drew into the same folder: removing the plug-ins leaves the pictures it uses.
        script = os.path.join(os.environ["LUMERAND_SOURCE_DIR"], "tools", "install-stage.sh")
        gen = os.path.join(self.build, "tools", "lumerand-stagegen")
        subprocess.run(["bash", script, "--gen", gen, "--out", stage, "--for", "player", "--set", "test"],
                       check=True, capture_output=True)
        self.install("--uninstall")
        self.assertRoomsOf(stage, version)
        subprocess.run(["bash", script, "--uninstall", "--out", stage, "--for", "player"], check=True)

        # Only the user's files are left, where the user put them.
        self.assertEqual(tree(os.path.join(self.home, ".local", "share", "Ostrel Audio")),
                         {"Lumerand", os.path.join("Lumerand", "Stage")}
                         | {os.path.join("Lumerand", "Stage", p) for p in ["My Song", "room2", *users]})
        for name, data in users.items():
            with open(os.path.join(stage, name), "rb") as f:
                self.assertEqual(f.read(), data)

    def test_a_prefix_installs_into_its_lib_and_share_folders(self):
        prefix = os.path.join(self.home, "usr")
        out = self.install("--prefix", prefix, "--from", self.build, "--test-pictures")
        self.assertSameBundle(os.path.join(prefix, "lib", "lv2", os.path.basename(self.lv2)), self.lv2)
        self.assertSameBundle(os.path.join(prefix, "lib", "vst3", os.path.basename(self.vst3)), self.vst3)
        self.assertRoomsOf(os.path.join(prefix, "share", STAGE), self.stagegen_version())
        # Hosts look in <prefix>/share only when the data folders name it; the user is told.
        self.assertIn("XDG_DATA_DIRS", out)
        self.assertEqual(sorted(os.listdir(self.home)), ["usr"])
        self.install("--prefix", prefix, "--uninstall")
        self.assertEqual(tree(prefix), {"lib", os.path.join("lib", "lv2"), os.path.join("lib", "vst3"), "share"})

    def test_refuses_what_it_cannot_do_and_installs_nothing(self):
        empty = os.path.join(self.home, "empty-build")
        os.makedirs(empty)
        cases = [
            (["--prefix", "relative/path", "--from", self.build], 2, "absolute"),
            (["--from", empty], 1, "LUMERAND_PLUGINS=ON"),
            (["--bogus"], 2, "unknown argument"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                self.assertIn(message, self.install(*args, expect=status))
        self.assertEqual(sorted(os.listdir(self.home)), ["empty-build"])


if __name__ == "__main__":
    (InstallPlugins.lv2ls, InstallPlugins.lv2info, InstallPlugins.lv2_validate, InstallPlugins.vst3,
     InstallPlugins.lv2, InstallPlugins.uri, InstallPlugins.email) = sys.argv[1:8]
    unittest.main(argv=sys.argv[:1], verbosity=2)
