#!/usr/bin/env python3
"""Writes convert_materials.kxd beside this script: the scene of materials.kxd rendered with the
standard materials' "Material" form (render setting 20918 = 2) at 320 x 240, plus two boxes above
the row: one with a graph material reading tex/checker_rb.png through a "TextureSampler" into the
diffuse colour of a "Material", one with a yellow graph material ("Wrapper") holding a host colour shader in a host-shader node,
which the conversion into node materials cannot take.
Run it again to remake the committed file: python3 make_convert_materials.py [OUT.kxd]"""
import copy
import json
import os
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_graph_material import CATALOGUE, lwfile, shader_node, uid, write  # noqa: E402


def graph(name, material_uid, feeding, port, own):
    """A graph material: feeding's nodes, the last one wired into the Material's input port (with
    no reflection)."""
    catalogue = ET.parse(CATALOGUE).getroot()
    own = dict(own, **{"10003": {"float": 0.0}})
    nodes = [
        {"type": 1036746, "name": "Output", "uid": "output", "params": {"11000": 0},
         "ports": [{"kind": 1, "id": 10000}], "position": [600, 0]},
        shader_node(catalogue, "Material", "Material", "material", own,
                    [{"kind": 1, "id": port}, {"kind": 2, "id": 50000}]),
    ] + feeding(catalogue)
    return {"type": 1036224, "name": name, "uid": material_uid, "nodemaster": {
        "nodes": nodes,
        "connections": [
            {"from": "material", "fromPort": 50000, "to": "output", "toPort": 10000},
            {"from": nodes[-1]["uid"], "fromPort": 50000, "to": "material", "toPort": port}]}}


def checker(catalogue):
    return [shader_node(catalogue, "TextureSampler", "Checker", "sampler", {"10000": lwfile("tex/checker_rb.png")},
                        [{"kind": 2, "id": 50000}])]


def wrapper(_):
    return [{"type": 1040213, "name": "Colour", "uid": "colour", "level": 1,
             "params": {"1000": {"link": uid(0xd102)}},
             "shaders": [{"type": 5832, "name": "Yellow", "uid": uid(0xd102),
                          "params": {"1000": {"vector": [0.9, 0.8, 0.1]}, "1001": {"float": 1.0}}}],
             "ports": [{"kind": 2, "id": 50000}], "position": [200, 0]}]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "convert_materials.kxd")
    with open(os.path.join(HERE, "materials.kxd")) as f:
        doc = json.load(f)
    d = doc["document"]
    d["name"] = "convert_materials.kxd"
    settings = d["renderSettings"][0]
    settings["params"].update({"5008": 320, "5009": 240, "5041": {"path": "render/convert_materials.exr"}})
    post = settings["videoPosts"][0]["params"]
    post["20918"] = 2
    post["3002"] = {"path": "convert_materials"}

    source = next(o for o in d["objects"] if o["name"] == "Checker box")
    boxes = []
    for n, (name, x, material_uid) in enumerate([("Graph box", -100, uid(0xd100)), ("Wrapper box", 100, uid(0xd101))]):
        box = copy.deepcopy(source)
        box["name"] = name
        box["uid"] = uid(0xc100 + 16 * n)
        box["matrix"] = [x, 150, 160, 1, 0, 0, 0, 1, 0, 0, 0, 1]
        for i, tag in enumerate(box["tags"]):
            tag["uid"] = uid(0xc101 + 16 * n + i)
            if tag["type"] == 5616:
                tag["params"]["1010"] = {"link": material_uid}
        boxes.append(box)
    light = next(i for i, o in enumerate(d["objects"]) if o["type"] == 1036751)
    d["objects"][light:light] = boxes
    # The host-shader node feeds the reflection colour, which a weight of 0 leaves unseen: the box
    # shows its yellow diffuse colour.
    d["materials"] += [graph("Checker Graph", uid(0xd100), checker, 10000, {}),
                       graph("Wrapper", uid(0xd101), wrapper, 10002, {"10000": {"vector": [0.9, 0.8, 0.1]}})]
    with open(out, "w") as f:
        f.write(write(doc) + "\n")


if __name__ == "__main__":
    main()
