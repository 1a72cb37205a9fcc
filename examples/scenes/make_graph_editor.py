#!/usr/bin/env python3
"""Writes graph_editor.kxd beside this script: graph_material.kxd's document with its graph
material active and marked for arrangement (as a conversion leaves it), its four nodes left
where they were dropped, out of order, so that the shader-graph editor arranges them into one
row when it first shows the graph.
Run it again to remake the committed file: python3 make_graph_editor.py [OUT.kxd]"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from make_graph_material import write  # noqa: E402

SCATTERED = {"output": [40, 260], "material": [360, 30], "mix": [120, 420], "sampler": [500, 300]}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "graph_editor.kxd")
    with open(os.path.join(HERE, "graph_material.kxd")) as f:
        doc = json.load(f)
    doc["document"]["name"] = "graph_editor.kxd"
    doc["document"].pop("renderSettings", None)
    material = doc["document"]["materials"][0]
    material["active"] = True
    material.setdefault("params", {})["23001"] = {"container": {"params": {"0": True}}}
    for node in material["nodemaster"]["nodes"]:
        node["position"] = SCATTERED[node["uid"]]
    with open(out, "w") as f:
        f.write(write(doc) + "\n")


if __name__ == "__main__":
    main()
