"""Checks the laid-out renderer settings page of examples/scenes/settings_page.kxd (the gadget
JSON kxhost writes with --gadgets). Exits 1 with one line per failed check."""
import json
import re
import sys

BULLET = "\u2022 "
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


with open(sys.argv[1], encoding="utf-8") as f:
    layout = json.load(f)

gadgets = {}


def walk(g):
    gadgets[g["id"]] = g
    for c in g["children"]:
        walk(c)


for g in layout["gadgets"]:
    walk(g)
shown = {p["id"]: gadgets[p["gadget"]] for p in layout["parameters"] if p["gadget"] in gadgets}


def value(pid, key="value"):
    g = shown.get(pid)
    return None if g is None else g.get(key)


# The level-4 document was migrated: 5004 takes the stored 5002, the advanced layout (60000 = 1)
# hides the quick settings and shows the sampling tab, the OCIO defaults, 20928 on.
check(value(5004) == 4, "5004 is %r, not the stored 5002 (4)" % value(5004))
check(40008 not in shown and 60000 not in shown and 40000 in shown, "the layout is not the one of 60000 = 1")
check(value(1502, "text") == "scene-linear Rec.709-sRGB", "1502 is %r" % value(1502, "text"))
check(value(1503, "text") == "sRGB", "1503 is %r" % value(1503, "text"))
check(value(1504, "text") == "Un-tone-mapped", "1504 is %r" % value(1504, "text"))
check(value(1501, "text") == "$OCIO", "1501 is %r" % value(1501, "text"))
check(value(1505) is True and value(1506) is False, "1505/1506 are %r/%r" % (value(1505), value(1506)))
check(value(20928) is True, "20928 is %r" % value(20928))
check(value(7006) == 1 and value(7001) == 3, "GI primary %r, bounces shown %r" % (value(7001), value(7006)))

# GI primary 3 with no bounces: the irradiance cache shows, the point cloud does not.
check(7300 in shown and 7301 in shown, "group 7300 is not shown")
check(7200 not in shown and 7203 not in shown, "group 7200 is shown")
check(value(7002, "enabled") is False, "7002 is not disabled")
check(value(7001, "enabled") is True, "7001 is not enabled")

report = value(60014, "text") or ""
check(report.startswith("Modified Advanced Settings\n"), "60014 begins %r" % report[:40])
name_1202 = gadgets.get(5000000 + 1202, {}).get("text", "")
check(name_1202 != "", "1202 has no label")
check("Sampling/Filtering:\n" + BULLET + name_1202 + "\n" in report, "1202 is not listed under its group path")
name_5001 = gadgets.get(5000000 + 5001, {}).get("text", "<none>")
check(BULLET + name_5001 + "\n" not in report, "5001 (an alias target) is listed")

# The stored AOV is of type 0, whose maximum is 1: the chooser no longer offers it.
entries = [e["id"] for e in (value(30008, "entries") or [])]
check(entries[:1] == [0xFFFF], "the chooser does not begin with its 'add' entry: %r" % entries[:3])
check(0 not in entries and 1 in entries, "the chooser offers %r" % entries)

# Each stored setting that the page shows negated (or, for the bounces, counted from 1) appears
# once: as the page's view, never beside it.
for stored, view in ((1105, 1108), (20902, 20925), (20907, 20926), (20916, 20927), (3206, 3208), (7003, 7006)):
    check(stored not in shown and view in shown, "%d and its view %d: shown %r, %r" % (stored, view, stored in shown,
                                                                                     view in shown))
check(value(1108) is True, "1108 (not 1105) is %r" % value(1108))


# Labels read as names: no doubled word, no acronym torn apart ("GP Us", "Opti XRT"), no digit
# glued to a word ("Do8"), no two acronyms run together ("GPUMB").
def mangled(text):
    words = text.split()
    if any(a.lower() == b.lower() for a, b in zip(words, words[1:])):
        return "doubled word"
    if re.search(r"\b[A-Z]{2,} [A-Z]s\b", text) or re.search(r"\bOpti X", text):
        return "torn acronym"
    for w in words:
        if re.fullmatch(r"[A-Za-z]+\d+[A-Za-z]*", w) and not re.fullmatch(r"(KC|AOV)\d+", w):
            return "digit in a word"
        if re.fullmatch(r"[A-Z]{5,}", w) and w not in ("FLOAT", "OCIO"):
            return "run-together acronyms"
    return None


for pid in shown:
    label = gadgets.get(5000000 + pid, {}).get("text", "")
    why = mangled(label) if label else None
    check(why is None, "the label of %d, %r: %s" % (pid, label, why))

# Settings that hold a core enumeration's position offer its entries by name.
for pid, name in ((1201, "Gauss"), (21002, "Spiral"), (7301, "Rebuild")):
    texts = [e["text"] for e in (value(pid, "entries") or [])]
    check(name in texts, "%d offers %r" % (pid, texts))
check([e["text"] for e in (value(1303, "entries") or [])] == ["Count", "Scale"], "1303 offers %r" % value(1303, "entries"))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
