// Host volume grids: the stored-voxel iterator hands out every stored voxel once, across leaves,
// with the value the voxel holds.
#include <gtest/gtest.h>

#include <kx/volume.h>
#include <kxhost/volumes.h>

#include <array>
#include <map>
#include <memory>

namespace {

TEST(HostVolumes, TheIteratorVisitsEveryStoredVoxelOnce)
{
    kxhost::VolumeGridSpec spec;
    spec.name = "density";
    spec.valueType = VOLUMEVALUE_VECTOR_FLOAT;
    // 16^3 from the origin spans eight leaves; one voxel lies apart, one inside the box with a
    // value of its own.
    spec.boxes.push_back({{0, 0, 0}, {15, 15, 15}, {1, 2, 3}});
    spec.voxels = {{{20, -1, 4}, {4, 5, 6}}, {{3, 3, 3}, {7, 8, 9}}};
    std::shared_ptr<const HostVolumeGrid> grid = kxhost::MakeVolumeGrid(spec);
    ASSERT_NE(grid, nullptr);
    std::unique_ptr<HostVoxelIterator> it(grid->NewVoxelIterator());
    ASSERT_NE(it, nullptr);
    std::map<std::array<Int32, 3>, std::array<double, 3>> seen;
    size_t visits = 0;
    Int32 x, y, z;
    double v[3];
    while (it->Next(x, y, z, v)) {
        ++visits;
        seen[{x, y, z}] = {v[0], v[1], v[2]};
    }
    EXPECT_FALSE(it->Next(x, y, z, v)) << "an exhausted iterator stays exhausted";
    EXPECT_EQ(visits, 16u * 16u * 16u + 1u);
    EXPECT_EQ(seen.size(), visits) << "no voxel twice";
    const std::array<double, 3> filled{1, 2, 3};
    EXPECT_EQ(seen.at({0, 0, 0}), filled);
    EXPECT_EQ(seen.at({15, 15, 15}), filled);
    EXPECT_EQ(seen.at({8, 0, 15}), filled);
    EXPECT_EQ(seen.at({3, 3, 3}), (std::array<double, 3>{7, 8, 9}));
    EXPECT_EQ(seen.at({20, -1, 4}), (std::array<double, 3>{4, 5, 6}));
}

} // namespace
