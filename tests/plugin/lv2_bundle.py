"""Reads the LV2 bundle's description with the system's LV2 tools, as every LV2 host does first.

Arguments: the lv2ls program, the lv2info program, the bundle folder, the plug-in URI.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest


class Lv2Bundle(unittest.TestCase):
    lv2ls = lv2info = bundle = uri = None

    def run_tool(self, *command):
        folder = tempfile.mkdtemp(prefix="lumerand-lv2-%d-" % os.getpid())
        self.addCleanup(shutil.rmtree, folder, True)
        env = dict(os.environ)
        # Only the bundle under test is visible.
        env["LV2_PATH"] = os.path.dirname(self.bundle)
        env["HOME"] = folder
        result = subprocess.run(list(command), env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout

    def test_the_bundle_holds_one_plugin(self):
        for name in ("manifest.ttl", "dsp.ttl"):
            self.assertTrue(os.path.isfile(os.path.join(self.bundle, name)), name)
        listed = self.run_tool(self.lv2ls).split()
        self.assertEqual(listed, [self.uri])

    def test_ports_and_name(self):
        info = self.run_tool(self.lv2info, self.uri)
        self.assertRegex(info, r"Name:\s+Lumerand Vistarium")
        self.assertRegex(info, r"Author:\s+Lumerand")

        ports = re.split(r"\n\tPort \d+:\n", info)[1:]
        def count(kind, direction):
            return sum(1 for p in ports if "lv2core#%s" % kind in p and "lv2core#%s" % direction in p)
        self.assertEqual(count("AudioPort", "InputPort"), 2)
        self.assertEqual(count("AudioPort", "OutputPort"), 2)
        # The latency the track reports is a port of its own.
        self.assertIn("Symbol:      latency", info)
        # The binary the description names is where the build put it.
        binary = re.search(r"Binary:\s+file://(\S+)", info).group(1)
        self.assertTrue(os.path.isfile(binary.replace("%20", " ")), binary)

    def test_parameters_are_described(self):
        with open(os.path.join(self.bundle, "dsp.ttl"), encoding="utf-8") as f:
            dsp = f.read()
        for label in ("Position X", "Depth", "Room Size", "Listener Array", "Bypass"):
            self.assertIn('rdfs:label "%s"' % label, dsp)


if __name__ == "__main__":
    Lv2Bundle.lv2ls, Lv2Bundle.lv2info, Lv2Bundle.bundle, Lv2Bundle.uri = sys.argv[1:5]
    unittest.main(argv=sys.argv[:1], verbosity=2)
