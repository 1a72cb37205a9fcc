#!/usr/bin/env python3
"""Writes baked_shaders.kxd beside this script: four 220-unit planes in a row facing a camera at
z -1100, lit by an infinite light along the view, with 128 x 128 8-bit shader baking in the
renderer's settings.
  A (left): a standard material whose colour channel is the stand-in host's gradient shader,
     black to white along u; no translator converts that shader, so it is baked.
  B0, B1, B2: object tags with ids 0, 1 and 2 and one graph material whose multi-shader node picks
     its input by the object id (index source 2): a green colour shader, tex/checker.png and a
     blue and yellow checkerboard of 5 x 5 squares (baked; a colour and a bitmap are not), into the
     diffuse colour of a "Material" on the output's surface port.
Run it again to remake the committed file: python3 make_baked_shaders.py [OUT.kxd]"""
import json
import os
import sys
import xml.etree.ElementTree as ET

from make_graph_material import CATALOGUE, shader_node, uid, write

HERE = os.path.dirname(os.path.abspath(__file__))
SIDE = 220
CENTRES = [-390, -130, 130, 390]


def plane(name, n, cx, tags):
    h = SIDE / 2
    return {"type": 5100, "name": name, "uid": uid(0xc010 + n),
            "points": [[cx - h, -h, 0], [cx - h, h, 0], [cx + h, h, 0], [cx + h, -h, 0]],
            "polygons": [[0, 1, 2, 3]],
            "tags": [{"type": 5671, "name": "UVW", "uid": uid(0xc020 + n),
                      "data": [0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0]}] + tags}


def material_tag(n, material):
    return {"type": 5616, "name": "Material", "uid": uid(0xc030 + n), "params": {"1010": {"link": uid(material)}}}


def object_id_tag(n, object_id):
    return {"type": 1036222, "name": "Object tag", "uid": uid(0xc040 + n), "params": {"1999": True, "1000": object_id}}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "baked_shaders.kxd")
    catalogue = ET.parse(CATALOGUE).getroot()
    with open(os.path.join(HERE, "cube.kxd")) as f:
        settings = json.dumps(json.load(f)["document"]["renderSettings"])
    settings = json.loads(settings.replace("render/cube.exr", "render/baked_shaders.exr")
                          .replace('"path": "cube"', '"path": "baked_shaders"'))
    settings[0]["params"]["5009"] = 160
    settings[0]["videoPosts"][0]["params"].update({"24001": 128, "24002": 128, "24003": 0})

    multi = {"type": 1040190, "name": "Multi", "uid": "multi", "level": 1,
             "params": {"1000": 3, "1001": 2, "1003": 1, "1004": 128, "1005": 128, "1006": 0,
                        "11000": {"link": uid(0xf101)}, "11001": {"link": uid(0xf102)},
                        "11002": {"link": uid(0xf103)},
                        "12000": True, "12001": True, "12002": True},
             "shaders": [
                 {"type": 5832, "name": "Green", "uid": uid(0xf101),
                  "params": {"1000": {"vector": [0.0, 1.0, 0.0]}, "1001": 1.0}},
                 {"type": 5833, "name": "Checker", "uid": uid(0xf102), "params": {"1000": {"path": "tex/checker.png"}}},
                 {"type": 5800, "name": "Squares", "uid": uid(0xf103),
                  "params": {"1000": {"vector": [0.0, 0.0, 1.0]}, "1001": {"vector": [1.0, 1.0, 0.0]},
                             "1002": 5.0, "1003": 5.0}}],
             "ports": [{"kind": 1, "id": 10000}, {"kind": 1, "id": 10001}, {"kind": 1, "id": 10002},
                       {"kind": 1, "id": 30000}, {"kind": 2, "id": 50000}],
             "position": [200, 0]}
    nodes = [
        {"type": 1036746, "name": "Output", "uid": "output", "params": {"11000": 0},
         "ports": [{"kind": 1, "id": 10000}], "position": [600, 0]},
        shader_node(catalogue, "Material", "Material", "material", {"10003": {"float": 0.0}},
                    [{"kind": 1, "id": 10000}, {"kind": 2, "id": 50000}]),
        multi,
    ]
    nodes[1]["position"] = [400, 0]
    gradient = {"gradient": [{"color": [0.0, 0.0, 0.0], "brightness": 1.0, "position": 0.0, "interpolation": 3},
                             {"color": [1.0, 1.0, 1.0], "brightness": 1.0, "position": 1.0, "interpolation": 3}]}
    doc = {"kxd": 1, "document": {
        "name": "baked_shaders.kxd", "fps": 30, "time": [0, 1],
        "objects": [
            {"type": 5103, "name": "Camera", "uid": uid(0xc001), "matrix": [0, 0, -1100, 1, 0, 0, 0, 1, 0, 0, 0, 1],
             "params": {"500": 36.0, "1006": 36.0}},
            {"type": 1036751, "name": "Infinite light", "uid": uid(0xc002),
             "matrix": [0, 0, -1100, 1, 0, 0, 0, 1, 0, 0, 0, 1], "params": {"10000": 0, "11004": 1.0}},
            plane("A", 0, CENTRES[0], [material_tag(0, 0xd001)]),
        ] + [plane("B%d" % i, i + 1, CENTRES[i + 1], [material_tag(i + 1, 0xd002), object_id_tag(i + 1, i)])
             for i in range(3)],
        "materials": [
            {"type": 5703, "name": "Gradient", "uid": uid(0xd001),
             "params": {"2100": {"vector": [1.0, 1.0, 1.0]}, "8000": {"link": uid(0xf001)}},
             "shaders": [{"type": 1090111, "name": "Gradient", "uid": uid(0xf001),
                          "params": {"1000": gradient, "1001": 0}}]},
            {"type": 1036224, "name": "Multi", "uid": uid(0xd002), "nodemaster": {
                "nodes": nodes,
                "connections": [
                    {"from": "material", "fromPort": 50000, "to": "output", "toPort": 10000},
                    {"from": "multi", "fromPort": 50000, "to": "material", "toPort": 10000}]}}],
        "renderSettings": settings}}
    with open(out, "w") as f:
        f.write(write(doc) + "\n")


if __name__ == "__main__":
    main()
