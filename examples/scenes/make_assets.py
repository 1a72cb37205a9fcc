#!/usr/bin/env python3
"""Writes assets.kxd beside this script: the Asset Manager's example.

Six assets, two of them missing: a null ("Textured") with three file parameters (tex/checker.png,
tex/checker_rb.png and the missing tex/wood_missing.png), the material "Checker" whose bitmap
shader reads tex/checker_rw.png, the material "Metal" whose bitmap shader reads the missing
tex/metal_missing.png, and a dome light whose environment is tex/sky.hdr. The Lorvane render
settings are active.

Run it again to remake the committed file: python3 make_assets.py [OUT.kxd]"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ONULL, OLWLIGHT, MATERIAL, TEXTURE_TAG, XBITMAP, RENDERER = 5140, 1036751, 5703, 5616, 5833, 1036219
LWFILE, LWFILE_GUI = 1036765, 1036766
LIGHT_TYPE, DOME, DOME_TEXTURE = 10000, 4, 12000


def uid(n):
    return "6b78640000000000000000000000%04x" % n


def lwfile(path):
    """The file value's stored fields at level 5: the path and the defaults."""
    return {"customdata": {"type": LWFILE, "level": 5, "stream": [
        {"string": path}, {"int32": 0}, {"int32": 0}, {"int32": 0}, {"int32": 0}, {"int32": 30},
        {"time": [0, 1]}, {"time": [0, 1]}, {"int32": 0}, {"int32": 0}, {"string": ""}, {"string": ""}]}}


def material(number, name, texture):
    return {"type": MATERIAL, "name": name, "uid": uid(0xd000 + 2 * number),
            "params": {"8000": {"link": uid(0xd001 + 2 * number)}},
            "shaders": [{"type": XBITMAP, "name": name + " Colour", "uid": uid(0xd001 + 2 * number),
                         "params": {"1000": {"path": texture}}}]}


def document():
    params = [{"id": pid, "dtype": LWFILE, "name": name, "gui": LWFILE_GUI}
              for pid, name in ((1001, "Colour"), (1002, "Bump"), (1003, "Roughness"))]
    return {"kxd": 1, "document": {
        "name": "assets.kxd", "fps": 30,
        "renderSettings": [{"name": "Lorvane", "active": True, "uid": uid(0xe001),
                            "params": {"5300": RENDERER, "5020": 30},
                            "videoPosts": [{"type": RENDERER, "uid": uid(0xe002)}]}],
        "descriptions": [{"type": ONULL, "parameters": params}],
        "materials": [material(0, "Checker", "tex/checker_rw.png"), material(1, "Metal", "tex/metal_missing.png")],
        "objects": [
            {"type": ONULL, "name": "Textured", "uid": uid(0xc001),
             "params": {"1001": lwfile("tex/checker.png"), "1002": lwfile("tex/checker_rb.png"),
                        "1003": lwfile("tex/wood_missing.png")},
             "tags": [{"type": TEXTURE_TAG, "name": "Material", "uid": uid(0xc002),
                       "params": {"1010": {"link": uid(0xd000)}}}]},
            {"type": OLWLIGHT, "name": "Dome", "uid": uid(0xc003),
             "params": {str(LIGHT_TYPE): DOME, str(DOME_TEXTURE): lwfile("tex/sky.hdr")}},
        ],
    }}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "assets.kxd")
    with open(out, "w") as f:
        json.dump(document(), f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
