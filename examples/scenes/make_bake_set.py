#!/usr/bin/env python3
"""Writes bake_set.kxd beside this script: a plane "Plane" of one quad (200 x 200 units in the XZ
plane, facing +Y) with a UVW tag over 0..1 and a standard material whose colour is the 64 x 64
tex/checker_rw.png, lit by an infinite light of intensity 1 shining down along the plane's normal
(no shadow), a camera above it, and a bake set "Bake Set" listing the plane at 64 x 64 without
tiles. The render settings write EXR files with AOV mode 1, Direct name "baked" and one Normal
AOV: the bake dialog adds the Beauty, so a bake writes tex/baked_Plane_Beauty.exr and
tex/baked_Plane_Normal.exr beside the document.

Run it again to remake the committed file: python3 make_bake_set.py [OUT.kxd]"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OPOLYGON, OCAMERA, TTEXTURE, TUVW, MSTANDARD, XBITMAP = 5100, 5103, 5616, 5671, 5703, 5833
OLWLIGHT, OBAKESET = 1036751, 1040211
TEXTURETAG_MATERIAL = 1010
MATERIAL_COLOR_SHADER = 8000
BITMAP_FILE = 1000
LIGHT_TYPE, LIGHT_SHADOW, LIGHT_INTENSITY, LIGHTTYPE_INFINITE = 10000, 10009, 11004, 0
BAKESET_WIDTH, BAKESET_HEIGHT, BAKESET_TILEMODE, BAKESET_OBJECTS = 10000, 10001, 10003, 10007
VIEW_CAMERA = 1000
IDENTITY_AXES = [1, 0, 0, 0, 1, 0, 0, 0, 1]
# Lights shine along their z axis: pointed down, onto the plane.
DOWN_AXES = [1, 0, 0, 0, 0, 1, 0, -1, 0]


def uid(n):
    return "6b7864000000000000000000000%05x" % n


CAMERA, PLANE, PLANE_UVW, PLANE_TAG, LIGHT, BAKESET = (uid(0xb001), uid(0xb002), uid(0xb003), uid(0xb004),
                                                       uid(0xb005), uid(0xb006))
CHECKER, CHECKER_BITMAP = uid(0xd001), uid(0xd002)
SETTINGS, VIDEOPOST, VIEW = uid(0xe001), uid(0xe002), uid(0xf001)


def normal_aov():
    """A Normal AOV (type 24) written as a Direct file only, in the record's stored order."""
    with open(os.path.join(HERE, "materials.kxd")) as f:
        settings = json.load(f)["document"]["renderSettings"][0]
    stream = json.loads(json.dumps(settings["videoPosts"][0]["params"]["3102"]["customdata"]["stream"]))
    stream[0] = {"int32": 24}
    stream[3] = {"string": "Normal"}
    stream[19] = {"bool": False}  # Multi-Pass output
    stream[20] = {"bool": True}   # Direct output
    return {"customdata": {"type": 1036235, "level": 9, "stream": stream}}


def document():
    s = 100
    # u along x, stored v along z: corner a (-x, -z) is (0, 0), c (+x, +z) is (1, 1).
    uvw = [0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0]
    plane = {"type": OPOLYGON, "name": "Plane", "uid": PLANE,
             "points": [[-s, 0, -s], [-s, 0, s], [s, 0, s], [s, 0, -s]],
             "polygons": [[0, 1, 2, 3]],
             "tags": [{"type": TUVW, "name": "UVW", "uid": PLANE_UVW, "data": uvw},
                      {"type": TTEXTURE, "name": "Material", "uid": PLANE_TAG,
                       "params": {str(TEXTURETAG_MATERIAL): {"link": CHECKER}}}]}
    return {"kxd": 1, "document": {
        "name": "bake_set.kxd", "fps": 30, "time": [0, 1],
        "objects": [
            {"type": OCAMERA, "name": "Camera", "uid": CAMERA, "matrix": [0, 500, 0] + DOWN_AXES,
             "params": {"500": 36.0, "1006": 36.0}},
            plane,
            {"type": OLWLIGHT, "name": "Light", "uid": LIGHT, "matrix": [0, 300, 0] + DOWN_AXES,
             "params": {str(LIGHT_TYPE): LIGHTTYPE_INFINITE, str(LIGHT_SHADOW): False, str(LIGHT_INTENSITY): 1.0}},
            {"type": OBAKESET, "name": "Bake Set", "uid": BAKESET,
             "params": {str(BAKESET_WIDTH): 64, str(BAKESET_HEIGHT): 64, str(BAKESET_TILEMODE): 0,
                        str(BAKESET_OBJECTS): {"objectlist": [PLANE]}}},
        ],
        "materials": [
            {"type": MSTANDARD, "name": "Checker", "uid": CHECKER,
             "params": {str(MATERIAL_COLOR_SHADER): {"link": CHECKER_BITMAP}},
             "shaders": [{"type": XBITMAP, "name": "Checker", "uid": CHECKER_BITMAP,
                          "params": {str(BITMAP_FILE): {"path": "tex/checker_rw.png"}}}]},
        ],
        "renderSettings": [
            {"name": "Lorvane", "active": True, "uid": SETTINGS,
             "params": {"5300": 1036219, "5008": 64, "5009": 64, "5033": 1016606, "5036": True},
             "videoPosts": [{"type": 1036219, "uid": VIDEOPOST,
                             "params": {"7005": False, "20918": 0, "3001": 1, "3002": {"path": "baked"},
                                        "3101": 1, "3102": normal_aov()}}]}],
        "views": [{"name": "Perspective", "uid": VIEW, "active": True,
                   "params": {str(VIEW_CAMERA): {"link": CAMERA}}}]}}


def write_json(v, ind=0):
    """Short lists and small objects on one line, the rest one entry a line."""
    def small(x):
        if not isinstance(x, (list, dict)):
            return True
        if isinstance(x, list):
            return all(not isinstance(y, (list, dict)) for y in x)
        return len(json.dumps(x)) < 70 and all(small(y) for y in x.values())
    if small(v):
        return json.dumps(v)
    pad = " " * (ind + 1)
    if isinstance(v, list):
        return "[\n" + ",\n".join(pad + write_json(x, ind + 1) for x in v) + "\n" + " " * ind + "]"
    return ("{\n" + ",\n".join(pad + json.dumps(k) + ": " + write_json(x, ind + 1) for k, x in v.items()) + "\n" +
            " " * ind + "}")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "bake_set.kxd")
    with open(out, "w") as f:
        f.write(write_json(document()) + "\n")


if __name__ == "__main__":
    main()
