#!/usr/bin/env python3
"""Writes volumes.kxd beside this script: a camera at z -1100 (50 mm lens, 36 mm aperture,
360 x 180, so 0.5 px a unit at depth 1000) facing two volumes lit by an infinite light along +Z:
"Smoke", a volume object at (-150, 0, -100) naming vdb/sphere.vdb (density 1 inside a sphere of
radius 80, made by vdb/make_sphere.py), with a graph material whose "Volume" node (density
"density" at 0.01, white scattering) feeds the output's volume port; and "Glow", a volume
builder at (110, -40, -100) whose 80^3 grid "heat" holds 1 everywhere, with a material of
density "heat" at 0.02, no scattering and green emission "heat" at 0.01; and a floor at y -100
under both, lit from straight above by a second infinite light, on which the volumes' shadows
fall.
Run it again to remake the committed file: python3 make_volumes.py [OUT.kxd]"""
import json
import os
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_graph_material import CATALOGUE, lwfile, shader_node, uid, write  # noqa: E402


def param_id(catalogue, cls, name):
    for i, p in enumerate(catalogue.find("class[@name='%s']" % cls).findall("param")):
        if p.get("name") == name:
            return str(10000 + int(p.get("index", i)))
    raise KeyError(name)


# The absorption curve and ramp as the host stores them for a new node: flat, white.
CURVES = {"absorption": {"curve": [{"position": [0.0, 1.0]}, {"position": [1.0, 1.0]}]},
          "absorption_ramp": {"gradient": [{"position": 0.0, "color": [1.0, 1.0, 1.0]},
                                           {"position": 1.0, "color": [1.0, 1.0, 1.0]}]}}


def volume_material(catalogue, name, n, values):
    own = {param_id(catalogue, "Volume", k): v for k, v in dict(CURVES, **values).items()}
    nodes = [
        {"type": 1036746, "name": "Output", "uid": "output", "params": {"11000": 0},
         "ports": [{"kind": 1, "id": 10003}], "position": [400, 0]},
        dict(shader_node(catalogue, "Volume", "Volume", "volume", own, [{"kind": 2, "id": 50000}]), position=[200, 0]),
    ]
    return {"type": 1036224, "name": name, "uid": uid(n), "nodemaster": {
        "nodes": nodes, "connections": [{"from": "volume", "fromPort": 50000, "to": "output", "toPort": 10003}]}}


def texture_tag(n, material):
    return {"type": 5616, "name": "Material", "uid": uid(n), "params": {"1010": {"link": uid(material)}}}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "volumes.kxd")
    catalogue = ET.parse(CATALOGUE).getroot()
    with open(os.path.join(HERE, "lights.kxd")) as f:
        settings = json.load(f)["document"]["renderSettings"]
    params = settings[0]["params"]
    params.update({"5008": 360, "5009": 180, "5041": {"path": "render/volumes.exr"}})
    settings[0]["uid"], settings[0]["videoPosts"][0]["uid"] = uid(0xe001), uid(0xe002)
    smoke = volume_material(catalogue, "Smoke Volume", 0xd001, {
        "density_channel": "density", "density_scale": {"float": 0.01},
        "scatter_color": {"vector": [1.0, 1.0, 1.0]}, "scatter_weight": {"float": 1.0}})
    glow = volume_material(catalogue, "Glow Volume", 0xd002, {
        "density_channel": "heat", "density_scale": {"float": 0.02}, "scatter_weight": {"float": 0.0},
        "emission_channel": "heat", "emission_scale": {"float": 0.01},
        "emission_color": {"vector": [0.0, 1.0, 0.0]}})
    doc = {"kxd": 1, "document": {
        "name": "volumes.kxd", "fps": 30, "time": [0, 1],
        "objects": [
            {"type": 5103, "name": "Camera", "uid": uid(0xc001), "params": {"500": 50.0, "1006": 36.0},
             "matrix": [0, 0, -1100, 1, 0, 0, 0, 1, 0, 0, 0, 1]},
            {"type": 1036751, "name": "Light", "uid": uid(0xc002), "params": {"10000": 0},
             "matrix": [0, 0, -1500, 1, 0, 0, 0, 1, 0, 0, 0, 1]},
            {"type": 1036751, "name": "Sun", "uid": uid(0xc007), "params": {"10000": 0},
             "matrix": [0, 500, -100, 1, 0, 0, 0, 0, 1, 0, -1, 0]},
            {"type": 5100, "name": "Floor", "uid": uid(0xc008),
             "points": [[-400, -100, -400], [-400, -100, 300], [400, -100, 300], [400, -100, -400]],
             "polygons": [[0, 1, 2, 3]]},
            {"type": 1038655, "name": "Smoke", "uid": uid(0xc003), "params": {"10000": lwfile("vdb/sphere.vdb")},
             "matrix": [-150, 0, -100, 1, 0, 0, 0, 1, 0, 0, 0, 1], "tags": [texture_tag(0xc004, 0xd001)]},
            {"type": 1039858, "name": "Glow", "uid": uid(0xc005),
             "matrix": [110, -40, -100, 1, 0, 0, 0, 1, 0, 0, 0, 1],
             "grid": {"name": "heat", "valueType": 1,
                      "boxes": [{"min": [0, 0, 0], "max": [79, 79, 79], "value": 1.0}]},
             "tags": [texture_tag(0xc006, 0xd002)]}],
        "materials": [smoke, glow],
        "renderSettings": settings}}
    with open(out, "w") as f:
        f.write(write(doc) + "\n")


if __name__ == "__main__":
    main()
