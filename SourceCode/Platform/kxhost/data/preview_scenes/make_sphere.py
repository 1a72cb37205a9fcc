#!/usr/bin/env python3
"""Writes sphere.kx, the host's material-preview scene: a camera that the active view links under
1039, the polygon sphere "Object" (radius 100, UVW and texture tag), a light and a plain grey
background."""
import json
import math
import os

SEGMENTS, RINGS, RADIUS = 32, 16, 100.0


def uid(n):
    return "6b78700000000000000000000000%04x" % n


points, polygons, uvw = [], [], []
for r in range(RINGS + 1):
    theta = math.pi * r / RINGS
    for s in range(SEGMENTS + 1):
        phi = 2.0 * math.pi * s / SEGMENTS
        points.append([round(RADIUS * math.sin(theta) * math.cos(phi), 6), round(RADIUS * math.cos(theta), 6),
                       round(RADIUS * math.sin(theta) * math.sin(phi), 6)])
row = SEGMENTS + 1
for r in range(RINGS):
    for s in range(SEGMENTS):
        a, b = r * row + s, r * row + s + 1
        c, d = (r + 1) * row + s + 1, (r + 1) * row + s
        polygons.append([a, b, c, d])
        for (pr, ps) in ((r, s), (r, s + 1), (r + 1, s + 1), (r + 1, s)):
            uvw += [round(ps / SEGMENTS, 6), round(pr / RINGS, 6), 0]

doc = {
    "kxd": 1,
    "document": {
        "name": "sphere.kx",
        "fps": 30,
        "time": [0, 1],
        "objects": [
            {"type": 5103, "name": "Preview Camera", "uid": uid(1),
             "matrix": [0, 0, -320, 1, 0, 0, 0, 1, 0, 0, 0, 1]},
            {"type": 5100, "name": "Object", "uid": uid(2), "points": points, "polygons": polygons,
             "tags": [
                 {"type": 5671, "name": "UVW", "uid": uid(3), "data": uvw},
                 {"type": 5616, "name": "Preview Material", "uid": uid(4)},
             ]},
            {"type": 5102, "name": "Light", "uid": uid(5),
             "matrix": [-300, 300, -400, 1, 0, 0, 0, 1, 0, 0, 0, 1]},
            {"type": 5122, "name": "Background", "uid": uid(6),
             "tags": [{"type": 5616, "name": "Background Material", "uid": uid(7),
                       "params": {"1010": {"link": uid(8)}}}]},
        ],
        "materials": [
            {"type": 5703, "name": "Background", "uid": uid(8), "params": {"2100": {"vector": [0.25, 0.25, 0.25]}}},
        ],
        "renderSettings": [
            {"name": "Preview", "active": True, "uid": uid(9), "params": {"5008": 150, "5009": 150}},
        ],
        "views": [
            {"name": "Perspective", "uid": uid(10), "active": True, "params": {"1039": {"link": uid(1)}}},
        ],
    },
}

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "sphere.kx"), "w") as f:
    json.dump(doc, f, indent=1)
    f.write("\n")
