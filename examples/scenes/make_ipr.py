#!/usr/bin/env python3
"""Writes ipr.kxd and ipr_steps.json beside this script.

ipr.kxd: 360 x 240, a camera at z -1100 looking along +z (50 mm lens, 36 mm aperture: 0.5 pixels
a unit at depth 1000), a red 200-unit cube at the origin with a standard material on a grey floor
at its base, and two infinite lights: "Key" along the view and "Fill" from above. Its front face
projects to 36-64 % of the width; moved +100 in x, to 50-78 %.

ipr_steps.json: the host script for an interactive session on it: open the RenderView (1038666),
start its IPR (1040206), then a wait and a screenshot after each of five steps: the first
picture, the cube moved +100 in x, its material's colour set to blue, "Key" switched off
(intensity 0), and a write of the value "Key" already has.

ipr_tags_steps.json: the session again with edits it must follow by themselves: the cube takes
the floor's material through its material tag, a sky is made by its command (1036754), and the
cube is moved and the move undone (12105); a screenshot after each.

Run it again to remake the committed files:
python3 make_ipr.py [OUT.kxd [OUT_STEPS.json [OUT_WINDOW_STEPS.json [OUT_TAGS_STEPS.json]]]]"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OPOLYGON, OCAMERA, TTEXTURE, MSTANDARD, OLWLIGHT = 5100, 5103, 5616, 5703, 1036751
CAMERAOBJECT_FOCUS, CAMERAOBJECT_APERTURE = 500, 1006
TEXTURETAG_MATERIAL = 1010
MATERIAL_COLOR = 2100
LIGHT_TYPE, LIGHT_INTENSITY, LIGHTTYPE_INFINITE = 10000, 11004, 0
COMMAND_OPEN_RENDERVIEW, COMMAND_START_IPR = 1038666, 1040206
COMMAND_MAKE_SKY, COMMAND_UNDO = 1036754, 12105
# Matrices as documents write them: offset, then the x, y and z axes.
IDENTITY_AXES = [1, 0, 0, 0, 1, 0, 0, 0, 1]
# Lights shine along their z axis: "Fill" points it down.
DOWN_AXES = [1, 0, 0, 0, 0, 1, 0, -1, 0]


def uid(n):
    return "6b7864000000000000000000000%05x" % n


CAMERA, CUBE, CUBE_TAG, FLOOR, FLOOR_TAG, KEY, FILL = (uid(0xc001), uid(0xc002), uid(0xc003), uid(0xc004),
                                                       uid(0xc005), uid(0xc006), uid(0xc007))
RED, GREY = uid(0xd001), uid(0xd002)
VIEW = uid(0xf001)
VIEW_CAMERA = 1000


def render_settings():
    """The cube example's settings (Beauty, Depth and Position) at 360 x 240, into render/ipr.exr,
    without GI: the pictures show direct light only."""
    with open(os.path.join(HERE, "cube.kxd")) as f:
        text = json.dumps(json.load(f)["document"]["renderSettings"])
    settings = json.loads(text.replace("render/cube.exr", "render/ipr.exr").replace('"path": "cube"', '"path": "ipr"'))
    settings[0]["params"]["5008"] = 360
    settings[0]["params"]["5009"] = 240
    settings[0]["videoPosts"][0]["params"] = {"7005": False, **settings[0]["videoPosts"][0]["params"]}
    return settings


def material_tag(tag_uid, material_uid):
    return {"type": TTEXTURE, "name": "Material", "uid": tag_uid,
            "params": {str(TEXTURETAG_MATERIAL): {"link": material_uid}}}


def light(name, light_uid, offset, axes, intensity):
    return {"type": OLWLIGHT, "name": name, "uid": light_uid, "matrix": offset + axes,
            "params": {str(LIGHT_TYPE): LIGHTTYPE_INFINITE, str(LIGHT_INTENSITY): intensity}}


def document():
    s = 100
    cube = {"type": OPOLYGON, "name": "Cube", "uid": CUBE,
            "points": [[-s, -s, -s], [-s, s, -s], [s, -s, -s], [s, s, -s], [s, -s, s], [s, s, s], [-s, -s, s],
                       [-s, s, s]],
            "polygons": [[0, 1, 3, 2], [2, 3, 5, 4], [4, 5, 7, 6], [6, 7, 1, 0], [1, 7, 5, 3], [6, 0, 2, 4]],
            "tags": [material_tag(CUBE_TAG, RED)]}
    floor = {"type": OPOLYGON, "name": "Floor", "uid": FLOOR,
             "points": [[-2500, -s, -1000], [-2500, -s, 3000], [2500, -s, 3000], [2500, -s, -1000]],
             "polygons": [[0, 1, 2, 3]],
             "tags": [material_tag(FLOOR_TAG, GREY)]}
    return {"kxd": 1, "document": {
        "name": "ipr.kxd", "fps": 30, "time": [0, 1],
        "objects": [
            {"type": OCAMERA, "name": "Camera", "uid": CAMERA, "matrix": [0, 0, -1100] + IDENTITY_AXES,
             "params": {str(CAMERAOBJECT_FOCUS): 50.0, str(CAMERAOBJECT_APERTURE): 36.0}},
            cube,
            floor,
            light("Key", KEY, [0, 0, -1500], IDENTITY_AXES, 2.0),
            light("Fill", FILL, [0, 1000, 0], DOWN_AXES, 1.0),
        ],
        "materials": [
            {"type": MSTANDARD, "name": "Red", "uid": RED,
             "params": {str(MATERIAL_COLOR): {"vector": [0.8, 0.1, 0.1]}}},
            {"type": MSTANDARD, "name": "Grey", "uid": GREY,
             "params": {str(MATERIAL_COLOR): {"vector": [0.5, 0.5, 0.5]}}},
        ],
        "renderSettings": render_settings(),
        # The editor view looks through the camera, so that the IPR shows what a render does.
        "views": [{"name": "Perspective", "uid": VIEW, "active": True,
                   "params": {str(VIEW_CAMERA): {"link": CAMERA}}}]}}


def steps():
    def shot(n):
        return [{"wait": {}}, {"screenshot": "ipr_%d.png" % n}]

    def write(element, parameter, value):
        return {"set": {"uid": element, "parameter": parameter, "value": value}}

    return ([{"command": COMMAND_OPEN_RENDERVIEW}, {"command": COMMAND_START_IPR}] + shot(1) +
            [write(CUBE, "matrix", {"matrix": [100, 0, 0] + IDENTITY_AXES})] + shot(2) +
            [write(RED, MATERIAL_COLOR, {"vector": [0.1, 0.1, 0.8]})] + shot(3) +
            [write(KEY, LIGHT_INTENSITY, {"float": 0.0})] + shot(4) +
            [write(KEY, LIGHT_INTENSITY, {"float": 0.0})] + shot(5))


def window_steps():
    """The IPR window's session: open it and start, Shift-drag a region over the left half and
    turn the cube blue, snapshot, show Depth and Beauty again, stop; a screenshot after each."""
    def shot(n):
        return [{"wait": {}}, {"screenshot": "ipr_window_%d.png" % n}]
    blue = {"set": {"uid": RED, "parameter": MATERIAL_COLOR, "value": {"vector": [0.1, 0.1, 0.8]}}}
    return ([{"command": 1036221}, {"click": {"gadget": 1006}}] + shot(1) +
            [{"drag": {"gadget": 1019, "from": [0.0, 0.0], "to": [0.5, 1.0], "fractions": True, "qualifiers": 1}},
             blue] + shot(2) +
            [{"click": {"gadget": 1008}}] + shot(3) +
            [{"click": {"gadget": 1016, "value": "Depth 0"}}] + shot(4) +
            [{"click": {"gadget": 1016, "value": "Beauty"}}] + shot(5) +
            [{"click": {"gadget": 1006}}] + shot(6))


def tags_steps():
    """Edits the IPR must follow without any other edit: the cube takes the floor's material
    through its material tag, a sky is made by its command, and the cube is moved and the move
    undone; a screenshot after each, to compare with a final render of the document as changed."""
    def shot(n):
        return [{"wait": {}}, {"screenshot": "ipr_tags_%d.png" % n}]
    relink = {"set": {"uid": CUBE_TAG, "parameter": TEXTURETAG_MATERIAL, "value": {"link": GREY}}}
    move = {"set": {"uid": CUBE, "parameter": "matrix", "value": {"matrix": [100, 0, 0] + IDENTITY_AXES}}}
    return ([{"command": COMMAND_OPEN_RENDERVIEW}, {"command": COMMAND_START_IPR}] + shot(1) +
            [relink] + shot(2) +
            [{"command": COMMAND_MAKE_SKY}] + shot(3) +
            [move, {"command": COMMAND_UNDO}] + shot(4))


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
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "ipr.kxd")
    out_steps = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "ipr_steps.json")
    with open(out, "w") as f:
        f.write(write_json(document()) + "\n")
    with open(out_steps, "w") as f:
        f.write("[\n" + ",\n".join(" " + json.dumps(step) for step in steps()) + "\n]\n")
    out_window = sys.argv[3] if len(sys.argv) > 3 else os.path.join(HERE, "ipr_window_steps.json")
    with open(out_window, "w") as f:
        f.write("[\n" + ",\n".join(" " + json.dumps(step) for step in window_steps()) + "\n]\n")
    out_tags = sys.argv[4] if len(sys.argv) > 4 else os.path.join(HERE, "ipr_tags_steps.json")
    with open(out_tags, "w") as f:
        f.write("[\n" + ",\n".join(" " + json.dumps(step) for step in tags_steps()) + "\n]\n")


if __name__ == "__main__":
    main()
