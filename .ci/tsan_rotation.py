#!/usr/bin/env python3
"""The thread checker's one further entry of a CI run.

usage: tsan_rotation.py BUILD_FOLDER COMMIT

Prints the target to build and the ctest regular expression of one entry of the configured
ThreadSanitizer folder outside the "threads" label (which CI runs every time), chosen by the
commit: over a run of commits every such entry is checked, while each run stays small.
"""
import json
import os
import re
import subprocess
import sys

ADD_TEST = re.compile(r'add_test\(\[=\[(.+?)\]=\] "([^"]+)"')


def declared_programs(build):
    """Each entry's program as CMake declared it: ctest's own listing names no command for a
    program not built yet, and CI builds only the threaded binaries before it chooses."""
    programs = {}
    for root, dirs, files in os.walk(build):
        dirs[:] = [d for d in dirs if d != "CMakeFiles"]
        if "CTestTestfile.cmake" in files:
            with open(os.path.join(root, "CTestTestfile.cmake"), encoding="utf-8") as f:
                for name, program in ADD_TEST.findall(f.read()):
                    programs[name] = program
    return programs


def entries(build):
    listing = json.loads(subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                                        capture_output=True, text=True).stdout)
    programs = declared_programs(build)
    binaries = os.path.realpath(os.path.join(build, "bin"))
    found = []
    for test in listing.get("tests", []):
        labels = []
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                labels = prop.get("value") or []
        command = test.get("command") or ([programs[test["name"]]] if test["name"] in programs else [])
        # Scripts (the ./kx check, the map check) and wrapped runs hold no binary of this build;
        # the fuzz targets' replays read their inputs on one thread.
        if "threads" in labels or not command or test["name"].startswith("fuzz_replay_"):
            continue
        program = os.path.realpath(command[0])
        if os.path.dirname(program) != binaries:
            continue
        found.append((test["name"], os.path.basename(program)))
    return sorted(found)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    build, commit = sys.argv[1], sys.argv[2]
    candidates = entries(build)
    if not candidates:
        sys.exit("tsan_rotation.py: no entry to choose from in " + build)
    try:
        number = int(commit[:12], 16)
    except ValueError:
        number = 0
    name, target = candidates[number % len(candidates)]
    print(target, "^" + name.replace(".", "\\.") + "$")


if __name__ == "__main__":
    main()
