#!/usr/bin/env python3
"""CI's ThreadSanitizer rotation, from `ctest --show-only=json-v1` of build/tsan on stdin.

  tsan_shard.py pick COMMIT   the test binary of this run: one of the binaries without the label
                              "threads" (their shard entries are named BINARY.N), by the commit
  tsan_shard.py entries BIN   a ctest -R expression for every entry labelled "threads" and every
                              other entry that runs BIN (BIN built, so ctest knows its path)
"""
import json
import os
import re
import sys


def labels(test):
    for p in test.get("properties", []):
        if p.get("name") == "LABELS":
            return p.get("value") or []
    return []


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("pick", "entries"):
        sys.exit(__doc__)
    tests = json.load(sys.stdin)["tests"]
    if sys.argv[1] == "pick":
        binaries = sorted({m.group(1) for t in tests if "threads" not in labels(t)
                           for m in [re.fullmatch(r"(test_\w+)\.[0-9]+", t["name"])] if m})
        if not binaries:
            sys.exit("tsan_shard.py: no test binary outside the threaded label")
        commit = int(re.sub(r"[^0-9a-fA-F]", "", sys.argv[2])[:12] or "0", 16)
        print(binaries[commit % len(binaries)])
        return
    binary = sys.argv[2]
    names = [t["name"] for t in tests
             if "threads" in labels(t) or os.path.basename((t.get("command") or [""])[0]) == binary]
    print("^(" + "|".join(re.escape(n) for n in names) + ")$")


if __name__ == "__main__":
    main()
