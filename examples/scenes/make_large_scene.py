#!/usr/bin/env python3
"""Writes a .kxd document of N objects for trying the host and the plug-in at scale.

    make_large_scene.py N OUT.kxd [--nulls-only] [--size W H]

The document holds one camera and N - 1 further objects laid out on a grid: groups of a null
with a small polygon mesh below it and an instance of that mesh beside it (--nulls-only: top-level
nulls and nothing else), and render settings that render through the Lorvane video post into
render/<OUT name>.exr next to the document.
"""
import argparse
import json
import math
import os
import sys

OPOLYGON, OCAMERA, OINSTANCE, ONULL = 5100, 5103, 5126, 5140
INSTANCEOBJECT_LINK = 1001
LORVANE = 1036219
EXR = 1016606

# A square pyramid: four triangles and a quad, 100 units across; a slot holds two apart.
PYRAMID_POINTS = [[-50, 0, -50], [50, 0, -50], [50, 0, 50], [-50, 0, 50], [0, 80, 0]]
PYRAMID_POLYGONS = [[0, 1, 4], [1, 2, 4], [2, 3, 4], [3, 0, 4], [0, 3, 2, 1]]
SPACING = 250.0


class Markers:
    """Markers unique in the file: a fixed prefix and a running number, as hexadecimal text."""

    def __init__(self):
        self.next = 0

    def __call__(self):
        self.next += 1
        return "6b786c6172676500%016x" % self.next


def matrix(x, y, z):
    return [x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1]


def grid_position(index, columns):
    row, column = divmod(index, columns)
    return (column - columns / 2.0) * SPACING, 0.0, row * SPACING


def objects(count, nulls_only, uid):
    """Yields the object entries after the camera, count of them in all (children included)."""
    # Groups of three (null, mesh below it, instance of the mesh) fill the grid row by row.
    slots = count if nulls_only else (count + 2) // 3
    columns = max(1, int(math.ceil(math.sqrt(slots))))
    made = 0
    slot = 0
    while made < count:
        x, y, z = grid_position(slot, columns)
        slot += 1
        null = {"type": ONULL, "name": "Null %d" % made, "uid": uid(), "matrix": matrix(x, y, z)}
        made += 1
        if nulls_only or made == count:
            yield null
            continue
        mesh_uid = uid()
        null["children"] = [{
            "type": OPOLYGON, "name": "Mesh %d" % made, "uid": mesh_uid,
            "points": PYRAMID_POINTS, "polygons": PYRAMID_POLYGONS,
        }]
        made += 1
        yield null
        if made == count:
            continue
        yield {
            "type": OINSTANCE, "name": "Instance %d" % made, "uid": uid(),
            "matrix": matrix(x + SPACING / 2.0, y, z),
            "params": {str(INSTANCEOBJECT_LINK): {"link": mesh_uid}},
        }
        made += 1


def render_settings(name, width, height, uid):
    return {
        "name": "Lorvane", "uid": uid(), "active": True,
        "params": {
            "5300": LORVANE, "5008": width, "5009": height,
            "5041": {"path": "render/%s.exr" % name}, "5033": EXR,
        },
        "videoPosts": [{"type": LORVANE, "uid": uid()}],
    }


def write(out, count, nulls_only, width, height, name):
    uid = Markers()
    slots = count if nulls_only else (count + 2) // 3
    depth = max(1, int(math.ceil(math.sqrt(max(slots, 1))))) * SPACING
    camera = {
        "type": OCAMERA, "name": "Camera", "uid": uid(),
        # Above the grid's near edge, looking along +z and down a little.
        "matrix": [0, depth * 0.5, -depth * 0.6, 1, 0, 0, 0, 0.894, 0.447, 0, -0.447, 0.894],
    }
    # One object entry a line: the file stays readable and is written without holding it whole.
    out.write('{"kxd": 1, "document": {\n"name": %s, "fps": 30, "time": [0, 1],\n"objects": [\n'
              % json.dumps(name + ".kxd"))
    out.write(json.dumps(camera, separators=(",", ":")))
    for entry in objects(count - 1, nulls_only, uid):
        out.write(",\n")
        out.write(json.dumps(entry, separators=(",", ":")))
    out.write('\n],\n"renderSettings": [\n')
    out.write(json.dumps(render_settings(name, width, height, uid), separators=(",", ":")))
    out.write("\n]}}\n")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("count", type=int, help="number of objects, the camera and children included")
    parser.add_argument("out", help="the .kxd file to write")
    parser.add_argument("--nulls-only", action="store_true", help="top-level nulls after the camera")
    parser.add_argument("--size", type=int, nargs=2, default=[320, 240], metavar=("W", "H"),
                        help="picture size (default 320 240)")
    args = parser.parse_args(argv)
    if args.count < 1:
        parser.error("the document needs at least one object (the camera)")
    if args.size[0] < 1 or args.size[1] < 1:
        parser.error("the picture needs a positive size")
    name = os.path.splitext(os.path.basename(args.out))[0] or "large"
    with open(args.out, "w", encoding="utf-8") as out:
        write(out, args.count, args.nulls_only, args.size[0], args.size[1], name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
