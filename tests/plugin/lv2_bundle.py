"""Reads the LV2 bundle's description with the system's LV2 tools, as every LV2 host does first.

Arguments: the programs lv2ls, lv2info, lv2_validate, sordi and JUCE's description generator, the
bundle folder, the plug-in URI, the maker's e-mail address.
"""

import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest


RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
LV2 = "http://lv2plug.in/ns/lv2core#"
UI = "http://lv2plug.in/ns/extensions/ui#"
OPTS = "http://lv2plug.in/ns/ext/options#"
STATE = "http://lv2plug.in/ns/ext/state#"
DOAP = "http://usefulinc.com/ns/doap#"
FOAF = "http://xmlns.com/foaf/0.1/"
XSD = "http://www.w3.org/2001/XMLSchema#"
NTRIPLE = re.compile(r"^(\S+) (\S+) (.*) \.$")


def copy_bundle(bundle, parent):
    """A copy of the bundle at a path without spaces, which lv2_validate cannot take."""
    copy = os.path.join(parent, "bundle.lv2")
    shutil.copytree(bundle, copy)
    return copy


class Lv2Bundle(unittest.TestCase):
    lv2ls = lv2info = lv2_validate = sordi = generator = bundle = uri = email = None

    def temp_folder(self):
        folder = tempfile.mkdtemp(prefix="lumerand-lv2-%d-" % os.getpid())
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def run_tool(self, *command, lv2_path=None):
        env = dict(os.environ)
        # Only the bundle under test is visible.
        env["LV2_PATH"] = lv2_path or os.path.dirname(self.bundle)
        env["HOME"] = self.temp_folder()
        result = subprocess.run(list(command), env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout

    def triples(self, bundle):
        """The statements of the bundle's description files, as a multiset. Files are read against
        one base, so that bundles in different folders compare; blank nodes lose their labels."""
        found = collections.Counter()
        for name in ("manifest.ttl", "dsp.ttl", "ui.ttl"):
            ntriples = self.run_tool(self.sordi, os.path.join(bundle, name), "file:///bundle/" + name)
            for line in ntriples.splitlines():
                match = NTRIPLE.match(line)
                self.assertIsNotNone(match, line)
                found[tuple("_:" if t.startswith("_:") else t for t in match.groups())] += 1
        return found

    def test_the_bundle_holds_one_plugin(self):
        for name in ("manifest.ttl", "dsp.ttl"):
            self.assertTrue(os.path.isfile(os.path.join(self.bundle, name)), name)
        listed = self.run_tool(self.lv2ls).split()
        self.assertEqual(listed, [self.uri])

    def test_ports_and_name(self):
        info = self.run_tool(self.lv2info, self.uri)
        self.assertRegex(info, r"Name:\s+Lumerand Vistarium")
        self.assertRegex(info, r"Author:\s+Lumerand")
        self.assertRegex(info, r"Author Email:\s+mailto:%s\n" % re.escape(self.email))
        # The one program is the one preset, and it has a name.
        presets = re.search(r"Presets:\s*\n((?:\t\s+\S.*\n)*)", info).group(1).split("\n")
        self.assertEqual([p.strip() for p in presets if p.strip()], ["Default"])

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


    def test_the_description_validates(self):
        copy = copy_bundle(self.bundle, self.temp_folder())
        files = sorted(os.path.join(copy, f) for f in os.listdir(copy) if f.endswith(".ttl"))
        report = self.run_tool(self.lv2_validate, *files)
        self.assertIn("Found 0 errors", report)

    def test_the_mending_keeps_every_name_and_mends_only_the_faults(self):
        # What JUCE's generator writes, made again from the built binary in a copy of the bundle.
        generated = copy_bundle(self.bundle, self.temp_folder())
        binary = [f for f in os.listdir(generated) if f.endswith(".so")]
        self.assertEqual(len(binary), 1)
        self.run_tool(self.generator, os.path.join(generated, binary[0]))
        before, after = self.triples(generated), self.triples(self.bundle)

        plug = self.uri + ":"
        removed = {t for t in before - after}
        added = {t for t in after - before}
        parameter_properties = {
            ("<%s%s>" % (plug, p), "<%sportProperty>" % LV2, "<%s%s>" % (LV2, v))
            for p in ("bypass", "levelLock") for v in ("enumeration", "toggled")}
        plugin, project = "<%s>" % self.uri, "<%s#project>" % self.uri
        # The maintainer and the release move from the plug-in to its project.
        moved = {"<%smaintainer>" % DOAP, "<%srelease>" % DOAP}
        self.assertEqual(removed, parameter_properties | {
            ("<%sUI>" % plug, "<%sextensionData>" % LV2, "<%snoUserResize>" % UI),
            ("<%sUI>" % plug, "<%soptionalFeature>" % LV2, "<%sinterface>" % OPTS),
            ("_:", "<%smbox>" % FOAF, "<file:///bundle/%s>" % self.email),
        } | {(plugin, p, "_:") for p in moved})
        program = "<%sProgram>" % plug
        self.assertEqual(added, {
            (plugin, "<%stype>" % RDF, "<%sSpatialPlugin>" % LV2),
            (plugin, "<%sproject>" % LV2, project),
            (project, "<%stype>" % RDF, "<%sProject>" % DOAP),
            (project, "<%sname>" % DOAP, '"Lumerand Vistarium"'),
            ("_:", "<%smbox>" % FOAF, "<mailto:%s>" % self.email),
            (program, "<%stype>" % RDF, "<%sProperty>" % RDF),
            (program, "<%slabel>" % RDFS, '"Program"'),
            (program, "<%scomment>" % RDFS, '"Index of the plug-in\'s program that a preset selects."'),
            (program, "<%srange>" % RDFS, "<%sint>" % XSD),
        } | {(project, p, "_:") for p in moved})

        # Saved sessions name the plug-in's URIs, port symbols and state keys: all stay.
        def names(triples):
            uris = {term for t in triples for term in t if term.startswith("<" + self.uri)}
            symbols = {t[2] for t in triples if t[1] == "<%ssymbol>" % LV2}
            state_keys = {t[1] for t in triples if t[0] == "_:" and t[1].startswith("<" + plug)}
            return uris, symbols, state_keys
        uris, symbols, keys = names(after)
        self.assertEqual(names(before), (uris - {project}, symbols, keys))
        self.assertIn(program, names(after)[2])


if __name__ == "__main__":
    (Lv2Bundle.lv2ls, Lv2Bundle.lv2info, Lv2Bundle.lv2_validate, Lv2Bundle.sordi, Lv2Bundle.generator,
     Lv2Bundle.bundle, Lv2Bundle.uri, Lv2Bundle.email) = sys.argv[1:9]
    unittest.main(argv=sys.argv[:1], verbosity=2)
