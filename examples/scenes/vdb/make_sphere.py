#!/usr/bin/env python3
"""Writes sphere.vdb beside this script: one float grid "density" of 1 in every voxel whose centre
lies inside a sphere of radius 80 about the origin, voxel size 2 (index (i, j, k) is centred at
(2i, 2j, 2k)). Needs python3-openvdb (the system Python). Run it again to remake the committed file."""
import os

import pyopenvdb as openvdb

HERE = os.path.dirname(os.path.abspath(__file__))
RADIUS, VOXEL = 80.0, 2.0


def main():
    grid = openvdb.FloatGrid()
    grid.name = "density"
    grid.transform = openvdb.createLinearTransform(voxelSize=VOXEL)
    accessor = grid.getAccessor()
    n = int(RADIUS / VOXEL)
    for i in range(-n, n + 1):
        for j in range(-n, n + 1):
            for k in range(-n, n + 1):
                if (i * i + j * j + k * k) * VOXEL * VOXEL <= RADIUS * RADIUS:
                    accessor.setValueOn((i, j, k), 1.0)
    openvdb.write(os.path.join(HERE, "sphere.vdb"), grids=[grid])


if __name__ == "__main__":
    main()
