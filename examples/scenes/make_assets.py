#!/usr/bin/env python3
"""Writes assets.kxd beside this script: the Asset Manager's example.

Six assets, two of them missing: a quad ("Textured") with three file parameters (tex/checker.png,
tex/checker_rb.png and the missing tex/wood_missing.png), the material "Checker" whose bitmap
shader reads tex/checker_rw.png, the material "Metal" whose bitmap shader reads the missing
tex/metal_missing.png, and a dome light whose environment is tex/sky.hdr. A camera faces the
quad, which wears "Checker"; the Lorvane render settings are active and write a 160 x 120
picture to render/assets.exr.

Run it again to remake the committed file: python3 make_assets.py [OUT.kxd]"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OPOLYGON, OCAMERA, UVW_TAG, OLWLIGHT, MATERIAL, TEXTURE_TAG, XBITMAP, RENDERER = 5100, 5103, 5671, 1036751, 5703, 5616, 5833, 1036219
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
                            "params": {"5300": RENDERER, "5020": 30, "5008": 160, "5009": 120, "5036": True,
                                       "5041": {"path": "render/assets.exr"}, "5033": 1016606},
                            "videoPosts": [{"type": RENDERER, "uid": uid(0xe002),
                                            "params": {"1502": "scene-linear Rec.709-sRGB"}}]}],
        "descriptions": [{"type": OPOLYGON, "parameters": params}],
        "materials": [material(0, "Checker", "tex/checker_rw.png"), material(1, "Metal", "tex/metal_missing.png")],
        "objects": [
            {"type": OCAMERA, "name": "Camera", "uid": uid(0xc004), "matrix": [0, 0, -600, 1, 0, 0, 0, 1, 0, 0, 0, 1]},
            {"type": OPOLYGON, "name": "Textured", "uid": uid(0xc001),
             "points": [[-200, -150, 0], [-200, 150, 0], [200, 150, 0], [200, -150, 0]], "polygons": [[0, 1, 2, 3]],
             "params": {"1001": lwfile("tex/checker.png"), "1002": lwfile("tex/checker_rb.png"),
                        "1003": lwfile("tex/wood_missing.png")},
             "tags": [{"type": UVW_TAG, "name": "UVW", "uid": uid(0xc005), "data": [0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0]},
                      {"type": TEXTURE_TAG, "name": "Material", "uid": uid(0xc002),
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
