#!/usr/bin/env python3
"""Writes aov_editor.kxd and aov_editor_steps.json beside this script.

aov_editor.kxd: a null ("AOV editor") whose description holds three AOV parameters shown by the
AOV editor GUI 1036749: 1001 an unset AOV, 1002 a Z AOV and 1003 a Custom AOV linked to the graph
material "Depth Matte"; two lights carry the light groups "Key" and "Rim"; the Lorvane render
settings are active.

aov_editor_steps.json: the attribute manager's script that opens every section of 1002 and the
AOV and general sections of 1003 (an editor's open sections travel with its value, never with
the document).

Run it again to remake the committed files: python3 make_aov_editor.py [OUT.kxd [OUT_STEPS.json]]"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ONULL, OLWLIGHT, GRAPH_MATERIAL, RENDERER = 5140, 1036751, 1036224, 1036219
LWAOV, LWAOV_GUI, LWAOV_LEVEL = 1036235, 1036749, 9
LIGHT_GROUP = 10027
TYPE_NONE, TYPE_Z, TYPE_CUSTOM = 0xFFFF, 1, 39
MATERIAL_UID = "6b78640000000000000000000000d001"
NULL_UID = "6b78640000000000000000000000c001"


def aov(type_id, name="", link=None):
    """The record's stored fields at level 9, the defaults but for type, name and link."""
    float32 = type_id == TYPE_Z
    i, b, f, s = (lambda v: {"int32": v}), (lambda v: {"bool": v}), (lambda v: {"float": v}), (lambda v: {"string": v})
    return {"customdata": {"type": LWAOV, "level": LWAOV_LEVEL, "stream": [
        i(type_id), i(0), {"vector": [1.0, 1.0, 1.0]}, s(name),
        b(True), b(True), b(False), b(False), b(False), i(8), f(0.0), f(1.0), b(True),
        i(0), i(0), i(0), i(0), b(False),
        i(2),
        b(True), b(False), s("$filepath$filename_$pass"), i(3 if type_id == TYPE_Z else 0), i(0),
        i(4 if float32 else 3), i(1), i(0), i(95), f(45.0),
        i(0), b(True), f(0.0), f(10000.0),
        {"variant": {"link": link} if link else None}, i(1), b(False), s(""), b(False), i(0), i(6), s(""),
        i(0), b(type_id != TYPE_Z)]}}


def document():
    params = [{"id": pid, "dtype": LWAOV, "name": name, "gui": LWAOV_GUI}
              for pid, name in ((1001, "New AOV"), (1002, "Depth AOV"), (1003, "Custom AOV"))]
    return {"kxd": 1, "document": {
        "name": "aov_editor.kxd", "fps": 30,
        "renderSettings": [{"name": "Lorvane", "active": True, "uid": "6b78640000000000000000000000e001",
                            "params": {"5300": RENDERER, "5020": 30},
                            "videoPosts": [{"type": RENDERER, "uid": "6b78640000000000000000000000e002"}]}],
        "descriptions": [{"type": ONULL, "parameters": params}],
        "objects": [
            {"type": ONULL, "name": "AOV editor", "uid": NULL_UID,
             "params": {"1001": aov(TYPE_NONE), "1002": aov(TYPE_Z),
                        "1003": aov(TYPE_CUSTOM, "matte", MATERIAL_UID)}},
            {"type": OLWLIGHT, "name": "Key light", "uid": "6b78640000000000000000000000c002",
             "params": {str(LIGHT_GROUP): "Key"}},
            {"type": OLWLIGHT, "name": "Rim light", "uid": "6b78640000000000000000000000c003",
             "params": {str(LIGHT_GROUP): "Rim"}},
        ],
        "materials": [{"type": GRAPH_MATERIAL, "name": "Depth Matte", "uid": MATERIAL_UID}]}}


def steps():
    # Headers 2030 (AOV), 2031 (general; open by default), 2033 (Multi-Pass), 2034 (Direct).
    clicks = [(1002, 2030), (1002, 2033), (1002, 2034), (1003, 2030)]
    return [{"click": {"parameter": p, "gadget": g}} for p, g in clicks]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "aov_editor.kxd")
    out_steps = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "aov_editor_steps.json")
    with open(out, "w") as f:
        json.dump(document(), f, indent=2)
        f.write("\n")
    with open(out_steps, "w") as f:
        json.dump(steps(), f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
