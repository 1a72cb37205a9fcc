#!/usr/bin/env python3
"""Writes legacy_gamma.kxd beside this script from node_material.kxd: the same camera and quad, whose
node material samples the red and blue checker (tex/checker_rb.png) into the diffuse colour of a
core material, stored as an older version of the plug-in stored it: the texture sampler has no
import adapter stamp and describes its colour handling with the legacy ports "tex0_gammaoverride"
(on), "tex0_srgb" (off) and "tex0_gamma" (2.2), which loading turns into the colour space
"LW_INPUT_COLORSPACE_SRGB_LINEAR" of its "tex0" bundle.
Run it again to remake the committed file: python3 make_legacy_gamma.py [OUT.kxd]"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLER = "lorvane4kx.nodes.core.texturesampler"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "legacy_gamma.kxd")
    with open(os.path.join(HERE, "node_material.kxd")) as f:
        doc = json.load(f)
    d = doc["document"]
    d["name"] = "legacy_gamma.kxd"
    material = d["materials"][0]
    material["name"] = "Legacy Checker"
    space = material["nodeSpaces"]["lorvane4kx.class.nodespace"]
    keep = {"output", "material", "checker"}
    space["nodes"] = [n for n in space["nodes"] if n["id"] in keep]
    space["wires"] = [w for w in space["wires"] if w[0][0] in keep and w[1][0] in keep]
    for n in space["nodes"]:
        if n["id"] == "material":
            inputs = n["inputs"]
            inputs.pop("lorvane4kx.nodes.core.material.emission_color", None)
            inputs["lorvane4kx.nodes.core.material.emission_weight"] = {"constant": 0.0}
        if n["id"] == "checker":
            n["inputs"][SAMPLER + ".tex0_gammaoverride"] = True
            n["inputs"][SAMPLER + ".tex0_srgb"] = False
            n["inputs"][SAMPLER + ".tex0_gamma"] = 2.2
    for rs in d.get("renderSettings", []):
        params = rs.get("params", {})
        if "5041" in params:
            params["5041"] = {"path": "render/legacy_gamma.exr"}
        for vp in rs.get("videoPosts", []):
            if "3002" in vp.get("params", {}):
                vp["params"]["3002"] = {"path": "legacy_gamma"}
    with open(out, "w") as f:
        json.dump(doc, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
