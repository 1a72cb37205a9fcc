#!/usr/bin/env python3
"""Writes sky.hdr beside this script: a small lat-long Radiance HDR (64 x 32) whose top half
(the sky, looking up) is blue and whose bottom half (the ground) is brown. Run it again to
remake the committed file: python3 make_sky.py [OUT.hdr]"""
import math
import os
import sys

WIDTH, HEIGHT = 64, 32
SKY = (0.1, 0.25, 1.0)
GROUND = (0.4, 0.2, 0.05)


def rgbe(rgb):
    # Radiance's shared-exponent pixel: the mantissas of the largest component's exponent.
    largest = max(rgb)
    if largest < 1e-32:
        return bytes(4)
    mantissa, exponent = math.frexp(largest)
    scale = mantissa * 256.0 / largest
    return bytes([int(c * scale) for c in rgb] + [exponent + 128])


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "sky.hdr")
    header = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (HEIGHT, WIDTH)
    rows = []
    for y in range(HEIGHT):
        # Flat scanlines: rows narrower than 8 or not starting with 2, 2 are read as they are.
        rows.append(rgbe(SKY if y < HEIGHT // 2 else GROUND) * WIDTH)
    with open(out, "wb") as f:
        f.write(header.encode("ascii"))
        f.write(b"".join(rows))


if __name__ == "__main__":
    main()
