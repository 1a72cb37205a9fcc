#!/usr/bin/env python3
"""Checks the viewport materials kxhost --viewport-materials wrote for viewport_materials.kxd.
Usage: check_viewport_materials.py FILE.json old|lorvane. Exits 1 naming the first mismatch."""
import json
import sys

NOISE_KEYS = {"SLA_NOISE_NOISE", "SLA_NOISE_SEED", "SLA_NOISE_COLOR1", "SLA_NOISE_COLOR2", "SLA_NOISE_OCTAVES",
              "SLA_NOISE_ABSOLUTE", "SLA_NOISE_GLOBAL_SCALE", "SLA_NOISE_SCALE", "SLA_NOISE_CYCLES",
              "SLA_NOISE_LOW_CLIP", "SLA_NOISE_HIGH_CLIP", "SLA_NOISE_BRIGHTNESS", "SLA_NOISE_CONTRAST",
              "SLA_NOISE_ANI_SPEED", "SLA_NOISE_MOVEMENT", "SLA_NOISE_SPEED", "SLA_NOISE_SPACE"}


def check(condition, what):
    if not condition:
        print("viewport materials: " + what)
        sys.exit(1)


def main():
    data = json.load(open(sys.argv[1]))
    mode = sys.argv[2]
    materials = {m["material"]: m for m in data["materials"]}
    check(sorted(materials) == list("ABCDEFG"), "materials %s" % sorted(materials))
    for name, m in materials.items():
        if name == "F":
            continue  # the host's defaults
        attributes = m["attributes"]
        check(len(attributes) == (11 if mode == "old" else 43), "%s has %d attributes" % (name, len(attributes)))
        stamps = {a["stamp"] for a in attributes.values()}
        check(stamps == {m["graphStamp"]} and m["graphStamp"] > 0, "%s stamps %s" % (name, stamps))
    value = lambda name, attribute: materials[name]["attributes"][attribute]["value"]
    if mode == "old":
        check(value("A", "type") == "metal" and value("B", "type") == "metal", "old types")
        return
    check(value("A", "fresnel_type") == "color_edge_tint", "A fresnel_type")
    check(value("B", "fresnel_type") == "metalness", "B fresnel_type")
    check(value("B", "reflectivity") == [0.04, 0.04, 0.04], "B reflectivity")
    check(abs(value("B", "transmission_ior") - 1.33) < 1e-9, "B transmission_ior")
    c = materials["C"]
    check(c["attributes"]["diffuse_color"]["constant"] is False, "C diffuse_color constant")
    check(c["urls"].get("diffuse_color", "").endswith("tex/checker_rb.png"), "C url %s" % c["urls"])
    check(c["userdata"]["diffuse_color"]["UV_SCALE"] == [2.0, 2.0], "C UV_SCALE")
    check(set(materials["E"]["userdata"]["diffuse_color"]) == NOISE_KEYS, "E noise keys")
    check(value("G", "normal_space") == "space_heightfield", "G normal_space")
    check(abs(value("G", "overall_normal_weight") - 0.3) < 1e-9, "G weight")


if __name__ == "__main__":
    main()
