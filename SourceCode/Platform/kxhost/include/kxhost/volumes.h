// Volume builders' grids, kept as OpenVDB grids.
#pragma once
#include <kx/volume.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace kxhost {

// What a document file says of a builder's grid: stored voxels one by one and filled boxes
// (inclusive corners), all of one value type.
struct VolumeGridSpec {
    std::string name;
    Int32 valueType = VOLUMEVALUE_FLOAT;
    Matrix transform; // voxel indices to the builder's space
    std::array<double, 3> background{0, 0, 0};
    struct Voxel {
        std::array<Int32, 3> index;
        std::array<double, 3> value;
    };
    struct Box {
        std::array<Int32, 3> min, max;
        std::array<double, 3> value;
    };
    std::vector<Voxel> voxels;
    std::vector<Box> boxes;
};

// Null for a value type the host does not store.
std::shared_ptr<const HostVolumeGrid> MakeVolumeGrid(const VolumeGridSpec& spec);

} // namespace kxhost
