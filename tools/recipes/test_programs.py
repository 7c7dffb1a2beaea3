#!/usr/bin/python3
"""Prints the build's files that the named ctest tests run, as build targets (paths relative to
the build folder): the test programs and the tools they are handed.

usage: test_programs.py BUILD_DIR TEST_NAME...
"""
import os
import pathlib
import re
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


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip())
    build = os.path.realpath(sys.argv[1])
    wanted = set(sys.argv[2:])
    found, targets = set(), []
    for name, args in commands(build):
        if name not in wanted:
            continue
        found.add(name)
        for arg in args:
            path = os.path.realpath(arg) if os.path.isabs(arg) else ""
            if path.startswith(build + os.sep):
                target = os.path.relpath(path, build)
                if target not in targets:
                    targets.append(target)
    missing = sorted(wanted - found)
    if missing:
        sys.exit("no command found for test(s): " + " ".join(missing))
    print(" ".join(targets))


if __name__ == "__main__":
    main()
