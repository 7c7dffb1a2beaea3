#!/usr/bin/python3
"""Prints the build's files that the named ctest tests run, as build targets (paths relative to
the build folder): the test programs and the tools they are handed. An argument that lies in the
build but is no build output (an output folder, a scratch file) is passed over: only what ninja
knows how to make is a target.

usage: test_programs.py BUILD_DIR TEST_NAME...
"""
import os
import pathlib
import re
import subprocess
import sys

ADD_TEST = re.compile(r"^add_test\(\[=\[(.+?)\]=\] (.*)\)$")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')


def commands(build):
    """Every test's name and arguments, from the CTestTestfile.cmake files under the build."""
    for testfile in pathlib.Path(build).rglob("CTestTestfile.cmake"):
        for line in testfile.read_text().splitlines():
            match = ADD_TEST.match(line)
            if match:
                yield match.group(1), QUOTED.findall(match.group(2))


def build_outputs(build):
    """Every file the build's ninja graph can make, relative to the build folder."""
    listing = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], check=True,
                             capture_output=True, text=True).stdout
    return {line.rsplit(": ", 1)[0] for line in listing.splitlines() if ": " in line}


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip())
    build = os.path.realpath(sys.argv[1])
    wanted = set(sys.argv[2:])
    outputs = build_outputs(build)
    found, targets = set(), []
    for name, args in commands(build):
        if name not in wanted:
            continue
        found.add(name)
        for arg in args:
            path = os.path.realpath(arg) if os.path.isabs(arg) else ""
            if path.startswith(build + os.sep):
                target = os.path.relpath(path, build)
                if target in outputs and target not in targets:
                    targets.append(target)
    missing = sorted(wanted - found)
    if missing:
        sys.exit("no command found for test(s): " + " ".join(missing))
    print(" ".join(targets))


if __name__ == "__main__":
    main()
