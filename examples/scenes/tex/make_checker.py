#!/usr/bin/env python3
"""Writes checker.png beside this script: an 8-bit sRGB PNG (160 x 160) of 5 x 5 cells, light grey
where column + row is even and blue where it is odd. With an odd number of cells the pattern
reads the same with either texture row first. Run it again to remake the committed file:
python3 make_checker.py [OUT.png]

python3 make_checker.py --red-white [OUT.png] writes checker_rw.png instead: 4 x 4 cells of 16
pixels, white where column + row is even and pure red where it is odd.

python3 make_checker.py --red-blue [OUT.png] writes checker_rb.png: 2 x 2 cells of 64 pixels, pure
red where column + row is even and pure blue where it is odd (cells of many pixels, so that the
sampler's filtering blends them only along their borders)."""
import os
import struct
import sys
import zlib

CELLS, CELL = 5, 32
LIGHT = (235, 235, 235)
DARK = (30, 40, 180)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    global CELLS, CELL, LIGHT, DARK
    args = sys.argv[1:]
    name = "checker.png"
    if args and args[0] == "--red-white":
        args = args[1:]
        name = "checker_rw.png"
        CELLS, CELL, LIGHT, DARK = 4, 16, (255, 255, 255), (255, 0, 0)
    elif args and args[0] == "--red-blue":
        args = args[1:]
        name = "checker_rb.png"
        CELLS, CELL, LIGHT, DARK = 2, 64, (255, 0, 0), (0, 0, 255)
    out = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    size = CELLS * CELL
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            row += bytes(LIGHT if (x // CELL + y // CELL) % 2 == 0 else DARK)
        rows.append(bytes(row))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
    # sRGB, perceptual: the file's colours are display colours.
    png += chunk(b"sRGB", bytes([0]))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
