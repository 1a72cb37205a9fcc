#!/usr/bin/env python3
"""Checks that every path and code name docs/architecture.md writes in backticks exists, so the map
cannot drift from the tree unnoticed. Usage: check_architecture_map.py ROOT"""
import glob
import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
MAP = os.path.join(ROOT, "docs", "architecture.md")
MAX_LINES = 400

# Folders a path in the map may be written relative to (the include roots and the source folders).
BASES = ["", "SourceCode/Plugin_KX/source", "SourceCode/Plugin_KX", "SourceCode/Platform",
         "SourceCode/Platform/kxsdk/include", "SourceCode/Platform/kxhost/include",
         "SourceCode/Platform/lwcore/include", "SourceCode/Platform/kxhost/src"]
SCANNED = ["SourceCode", "tests", "bench", "fuzz", "examples"]
SOURCE_SUFFIXES = (".cpp", ".h", ".py", ".json", ".sh", ".txt", ".xml")
SKIP_DIRS = {"build", ".git", "corpus"}


def tree_files():
    for name in ("CMakeLists.txt", "kx"):
        yield os.path.join(ROOT, name)
    for top in SCANNED:
        for folder, dirs, files in os.walk(os.path.join(ROOT, top)):
            dirs[:] = [d for d in dirs if d not in SKIP_DIRS]
            for name in files:
                yield os.path.join(folder, name)


def main():
    with open(MAP, encoding="utf-8") as f:
        text = f.read()
    problems = []
    lines = text.count("\n")
    if lines > MAX_LINES:
        problems.append(f"the map has {lines} lines (at most {MAX_LINES})")

    files = list(tree_files())
    names = {os.path.basename(p) for p in files}
    stems = {os.path.splitext(n)[0] for n in names}
    words = set()
    for p in files:
        if p.endswith(SOURCE_SUFFIXES) or os.path.basename(p) in ("CMakeLists.txt", "kx"):
            with open(p, encoding="utf-8", errors="replace") as f:
                words.update(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", f.read()))

    def path_exists(token):
        token = token.rstrip("/")
        for base in BASES:
            candidate = os.path.join(ROOT, base, token)
            if glob.glob(candidate) or glob.glob(candidate + ".*"):
                return True
        return False

    for line_no, line in enumerate(text.splitlines(), 1):
        for token in re.findall(r"`([^`]+)`", line):
            # Options, placeholders, built files and build folders are not in the tree.
            if (" " in token or token.startswith("-") or "<" in token or token.endswith(".so")
                    or token.startswith("build/")):
                continue
            if "/" in token:
                if not path_exists(token):
                    problems.append(f"line {line_no}: no path '{token}'")
                continue
            if re.fullmatch(r"[\w.-]+\.(cpp|h|md|json|py|sh|supp|kxd)", token):
                if token not in names:
                    problems.append(f"line {line_no}: no file named '{token}'")
                continue
            if "*" in token:
                prefix = token.split("*")[0]
                if prefix and not any(s.startswith(prefix) for s in stems | words):
                    problems.append(f"line {line_no}: nothing named '{token}'")
                continue
            if re.fullmatch(r"[A-Za-z_]\w*(::\w+)*", token):
                parts = token.split("::")
                # Lower-case single words are programs or folders, checked by their paths elsewhere.
                if len(parts) == 1 and token.islower() and "_" not in token:
                    continue
                for part in parts:
                    if part.endswith("_"):
                        found = any(w.startswith(part) for w in words)
                    else:
                        found = part in words or part in stems
                    if not found:
                        problems.append(f"line {line_no}: no code name '{part}' (from '{token}')")
    for p in problems:
        print(p)
    if problems:
        print(f"docs/architecture.md: {len(problems)} problem(s)")
        return 1
    print(f"docs/architecture.md: {lines} lines, every path and name found")
    return 0


if __name__ == "__main__":
    sys.exit(main())
