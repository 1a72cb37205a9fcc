#!/usr/bin/env python3
"""Writes viewport_materials.kxd beside this script: a camera facing seven UV-mapped quads in a
row, each with a node material, for the editor viewport's material pass:
A a Material, diffuse (0.8, 0.1, 0.1), fresnel mode 1 (colour and edge tint);
B a StandardMaterial, base (0.1, 0.2, 0.8), metalness 0.5, reflection IOR 1.33;
C a TextureSampler of tex/checker_rb.png at scale (2, 2) into a Material's diffuse colour;
D a MaterialBlender whose base is fed by a green (0.1, 0.7, 0.1) Material;
E a ZentorNoise into a Material's diffuse colour;
F two MaterialBlenders feeding each other (a graph the export refuses);
G a BumpMap (height field, scale 0.3) fed by a texture, into a Material's bump input.
Run it again to remake the committed file: python3 make_viewport_materials.py [OUT.kxd]"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CORE = "lorvane4kx.nodes.core."


def uid(n):
    return "6b7864000000000000000000000%05x" % n


def port(cls, name):
    return CORE + cls + "." + name


def node(nid, cls, inputs=None, out="outcolor"):
    return {"id": nid, "asset": CORE + cls, "name": nid, "inputs": inputs or {},
            "outputs": {port(cls, out): {}}}


def const(value):
    return {"constant": value}


def color(r, g, b):
    return const({"color": [r, g, b]})


def wire(src, src_cls, dst, dst_port, out="outcolor"):
    return [[src, ">", port(src_cls, out)], [dst, "<", dst_port], 1052688]


def to_output(src, cls, out="outcolor"):
    return wire(src, cls, "output", "lorvane4kx.node.output.surface", out)


OUTPUT = {"id": "output", "asset": "lorvane4kx.node.output", "name": "Output",
          "inputs": {"lorvane4kx.node.output.surface": {}}}
CHECKER = {port("texturesampler", "tex0"): {"ports": {"path": {"url": "tex/checker_rb.png"}}}}

GRAPHS = {
    "A": ([node("m", "material", {port("material", "diffuse_color"): color(0.8, 0.1, 0.1),
                                  port("material", "refl_fresnel_mode"): const(1)})],
          [to_output("m", "material")]),
    "B": ([node("s", "standardmaterial", {port("standardmaterial", "base_color"): color(0.1, 0.2, 0.8),
                                          port("standardmaterial", "metalness"): const(0.5),
                                          port("standardmaterial", "refl_ior"): const(1.33)})],
          [to_output("s", "standardmaterial")]),
    "C": ([node("m", "material"),
           node("t", "texturesampler", dict(CHECKER, **{port("texturesampler", "scale"): const({"vector2": [2.0, 2.0]})}))],
          [to_output("m", "material"), wire("t", "texturesampler", "m", port("material", "diffuse_color"))]),
    "D": ([node("blend", "materialblender", out="out"),
           node("m", "material", {port("material", "diffuse_color"): color(0.1, 0.7, 0.1)})],
          [to_output("blend", "materialblender", "out"), wire("m", "material", "blend", port("materialblender", "basecolor"))]),
    "E": ([node("m", "material"), node("n", "zentornoise")],
          [to_output("m", "material"), wire("n", "zentornoise", "m", port("material", "diffuse_color"))]),
    "F": ([node("a", "materialblender", out="out"), node("b", "materialblender", out="out")],
          [to_output("a", "materialblender", "out"), wire("a", "materialblender", "b", port("materialblender", "basecolor"), "out"),
           wire("b", "materialblender", "a", port("materialblender", "basecolor"), "out")]),
    "G": ([node("m", "material"),
           node("bump", "bumpmap", {port("bumpmap", "inputtype"): const(0), port("bumpmap", "scale"): const(0.3)}, out="out"),
           node("t", "texturesampler", dict(CHECKER))],
          [to_output("m", "material"), wire("bump", "bumpmap", "m", port("material", "bump_input"), "out"),
           wire("t", "texturesampler", "bump", port("bumpmap", "input"))]),
}


def document():
    objects = [{"type": 5103, "name": "Camera", "uid": uid(0xc001), "matrix": [0, 0, -600, 1, 0, 0, 0, 1, 0, 0, 0, 1]}]
    materials = []
    for i, name in enumerate(sorted(GRAPHS)):
        nodes, wires = GRAPHS[name]
        # A document names every port a wire reaches (the nodes are read before their templates).
        for (src, _, out), (dst, _, inp), _ in wires:
            for n in [OUTPUT] + nodes:
                if n["id"] == dst:
                    n["inputs"].setdefault(inp, {})
        material_uid = uid(0xd100 + i)
        materials.append({"type": 5703, "name": name, "uid": material_uid,
                          "nodeSpaces": {"lorvane4kx.class.nodespace": {"nodes": [OUTPUT] + nodes, "wires": wires}}})
        x = -240 + 80 * i
        objects.append({
            "type": 5100, "name": "Quad " + name, "uid": uid(0xc100 + i),
            "matrix": [x, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1],
            "points": [[-30, -30, 0], [-30, 30, 0], [30, 30, 0], [30, -30, 0]],
            "polygons": [[0, 1, 2, 3]],
            "tags": [
                {"type": 5671, "name": "UVW", "uid": uid(0xc200 + i), "data": [0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0]},
                {"type": 5616, "name": "Material", "uid": uid(0xc300 + i), "params": {"1010": {"link": material_uid}}},
            ]})
    return {"kxd": 1, "document": {"name": "viewport_materials.kxd", "fps": 30, "time": [0, 1],
                                    "objects": objects, "materials": materials}}


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "viewport_materials.kxd")
    with open(out, "w") as f:
        json.dump(document(), f, indent=1)
        f.write("\n")
