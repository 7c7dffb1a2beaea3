"""Installs the built plug-ins with tools/install-plugins.sh into a scratch home and prefix, and
reads the installed LV2 bundle as hosts do.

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
            self.install("--from", self.build)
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

        self.install("--uninstall")
        self.assertEqual(os.listdir(lv2_dir), ["other.lv2"])
        self.assertEqual(os.listdir(vst3_dir), [])

    def test_a_prefix_installs_into_its_lib_folders(self):
        prefix = os.path.join(self.home, "usr")
        self.install("--prefix", prefix, "--from", self.build)
        self.assertSameBundle(os.path.join(prefix, "lib", "lv2", os.path.basename(self.lv2)), self.lv2)
        self.assertSameBundle(os.path.join(prefix, "lib", "vst3", os.path.basename(self.vst3)), self.vst3)
        self.assertFalse(os.path.exists(os.path.join(self.home, ".lv2")))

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
