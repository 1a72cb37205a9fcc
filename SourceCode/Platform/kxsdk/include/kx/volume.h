// The host's volume grids: the one grid of a volume builder (type 1039858).
#pragma once
#include "kx/string.h"
#include "kx/types.h"

// Value types of a grid.
enum : Int32 {
    VOLUMEVALUE_FLOAT = 1,
    VOLUMEVALUE_DOUBLE = 2,
    VOLUMEVALUE_VECTOR_FLOAT = 6,
    VOLUMEVALUE_VECTOR_DOUBLE = 7,
};

// The stored voxels of a grid, one at a time; values as the grid's type holds them, widened to
// double (a scalar in value[0]).
class HostVoxelIterator {
public:
    virtual ~HostVoxelIterator() = default;
    // False after the last voxel.
    virtual bool Next(Int32& x, Int32& y, Int32& z, double (&value)[3]) = 0;
};

// A box of stored voxels handed out at once: one leaf node of the grid's tree (8^3 voxels, the
// stored ones marked in its mask) or one tile (a box whose voxels all hold one value).
struct HostVoxelBlock {
    Int32 origin[3] = {0, 0, 0}; // index of the box's first voxel
    Int32 size[3] = {0, 0, 0};   // voxels along x, y and z
    // The values in the grid's own type (float, double, three floats or three doubles): the voxel
    // (x, y, z) at ((x - origin.x) * size.y + (y - origin.y)) * size.z + (z - origin.z); for a
    // uniform block, the one value of all its voxels.
    const void* values = nullptr;
    // Bit i % 64 of word i / 64 is set when the voxel at value offset i is stored; null when every
    // voxel of the box is.
    const UInt64* mask = nullptr;
    bool uniform = false;
};

// The grid's stored voxels a block at a time, each stored voxel in exactly one block.
class HostVoxelBlockIterator {
public:
    virtual ~HostVoxelBlockIterator() = default;
    // False after the last block. The block's pointers hold until the next call.
    virtual bool Next(HostVoxelBlock& block) = 0;
};

class HostVolumeGrid {
public:
    virtual ~HostVolumeGrid() = default;
    virtual Int32 GetValueType() const = 0;
    virtual HostString GetName() const = 0;
    // Voxel indices to the builder's space.
    virtual Matrix GetTransform() const = 0;
    // The index box of the stored voxels (min above max on an axis when there are none).
    virtual void GetIndexBounds(Vector& min, Vector& max) const = 0;
    virtual void GetDimensions(Int32& x, Int32& y, Int32& z) const = 0;
    virtual void GetBackground(double (&value)[3]) const = 0;
    virtual bool IsUsable() const = 0;
    // Null when the iterator cannot be made; the caller deletes it.
    virtual HostVoxelIterator* NewVoxelIterator() const = 0;
    // The same voxels by blocks; null when it cannot be made; the caller deletes it.
    virtual HostVoxelBlockIterator* NewBlockIterator() const = 0;
};
