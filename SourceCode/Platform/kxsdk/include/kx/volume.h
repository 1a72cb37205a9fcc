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
};
