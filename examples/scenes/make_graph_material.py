#!/usr/bin/env python3
"""Writes graph_material.kxd beside this script: a camera facing a 400-unit plane with a UVW tag
and a texture tag for a graph material, whose graph mixes the red and white checker
(tex/checker_rw.png, through a "TextureSampler") half and half with blue ("LWColorMix") into the
diffuse colour of a "Material" on the output's surface port. Every shader node's container holds
a value for each parameter, as the host writes it once a class is set; the values are the
classes' defaults from the core's catalogue except where the graph sets its own.
Run it again to remake the committed file: python3 make_graph_material.py [OUT.kxd]"""
import json
import os
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
CATALOGUE = os.path.join(HERE, "..", "..", "SourceCode", "Platform", "lwcore", "data", "Data", "ShaderClasses.xml")


def uid(n):
    return "6b7864000000000000000000000%05x" % n


def lwfile(path):
    return {"customdata": {"type": 1036765, "level": 5, "stream": [
        {"string": path}, {"int32": 0}, {"int32": 0}, {"int32": 0}, {"int32": 0}, {"int32": 30},
        {"time": [0, 1]}, {"time": [0, 1]}, {"int32": 0}, {"int32": 0}, {"string": ""}, {"string": ""}]}}


def value(param):
    kind, default = param.get("type"), param.get("default")
    numbers = [float(x) for x in default.split()] if default and kind not in ("string", "bool") else []
    if kind in ("color", "float3", "float2"):
        return {"vector": (numbers + [0.0, 0.0, 0.0])[:3]}
    if kind == "float":
        return {"float": numbers[0] if numbers else 0.0}
    if kind == "int":
        return int(numbers[0]) if numbers else 0
    if kind == "bool":
        return default == "true"
    if kind == "string":
        return default or ""
    if kind == "texture":
        return lwfile("")
    return None


def shader_node(catalogue, cls, name, node_uid, own, ports):
    entry = catalogue.find("class[@name='%s']" % cls)
    params = {"1000": 7, "1001": cls, "1002": {"container": {}}}
    for i, p in enumerate(entry.findall("param")):
        v = value(p)
        if v is not None:
            params[str(10000 + int(p.get("index", i)))] = v
    params.update(own)
    return {"type": 1036227, "name": name, "uid": node_uid, "level": 1, "params": params, "ports": ports}


def write(v, ind=0):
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
        return "[\n" + ",\n".join(pad + write(x, ind + 1) for x in v) + "\n" + " " * ind + "]"
    return "{\n" + ",\n".join(pad + json.dumps(k) + ": " + write(x, ind + 1) for k, x in v.items()) + "\n" + " " * ind + "}"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "graph_material.kxd")
    catalogue = ET.parse(CATALOGUE).getroot()
    with open(os.path.join(HERE, "cube.kxd")) as f:
        settings = json.dumps(json.load(f)["document"]["renderSettings"])
    settings = json.loads(settings.replace("render/cube.exr", "render/graph_material.exr")
                          .replace('"path": "cube"', '"path": "graph_material"'))
    nodes = [
        {"type": 1036746, "name": "Output", "uid": "output", "params": {"11000": 0},
         "ports": [{"kind": 1, "id": 10000}], "position": [600, 0]},
        shader_node(catalogue, "Material", "Material", "material", {"10003": {"float": 0.0}},
                    [{"kind": 1, "id": 10000}, {"kind": 2, "id": 50000}]),
        shader_node(catalogue, "LWColorMix", "Mix", "mix", {"10001": {"vector": [0.0, 0.0, 1.0]}, "10002": {"float": 0.5}},
                    [{"kind": 1, "id": 10000}, {"kind": 2, "id": 50000}]),
        shader_node(catalogue, "TextureSampler", "Checker", "sampler", {"10000": lwfile("tex/checker_rw.png")},
                    [{"kind": 2, "id": 50000}]),
    ]
    for i, n in enumerate(nodes[1:]):
        n["position"] = [400 - 200 * i, 0]
    doc = {"kxd": 1, "document": {
        "name": "graph_material.kxd", "fps": 30, "time": [0, 1],
        "objects": [
            {"type": 5103, "name": "Camera", "uid": uid(0xc001), "matrix": [0, 0, -600, 1, 0, 0, 0, 1, 0, 0, 0, 1]},
            {"type": 5100, "name": "Plane", "uid": uid(0xc002),
             "points": [[-200, -200, 0], [-200, 200, 0], [200, 200, 0], [200, -200, 0]],
             "polygons": [[0, 1, 2, 3]],
             "tags": [
                 {"type": 5671, "name": "UVW", "uid": uid(0xc003), "data": [0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0]},
                 {"type": 5616, "name": "Material", "uid": uid(0xc004), "params": {"1010": {"link": uid(0xd001)}}}]}],
        "materials": [
            {"type": 1036224, "name": "Checker Mix", "uid": uid(0xd001), "nodemaster": {
                "nodes": nodes,
                "connections": [
                    {"from": "material", "fromPort": 50000, "to": "output", "toPort": 10000},
                    {"from": "mix", "fromPort": 50000, "to": "material", "toPort": 10000},
                    {"from": "sampler", "fromPort": 50000, "to": "mix", "toPort": 10000}]}}],
        "renderSettings": settings}}
    with open(out, "w") as f:
        f.write(write(doc) + "\n")


if __name__ == "__main__":
    main()
