// Host volume grids: the stored-voxel iterator hands out every stored voxel once, across leaves,
// with the value the voxel holds; the block iterator hands out the same voxels a leaf at a time.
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

using Voxels = std::map<std::array<Int32, 3>, std::array<double, 3>>;

Voxels ByVoxel(const HostVolumeGrid& grid)
{
    Voxels seen;
    std::unique_ptr<HostVoxelIterator> it(grid.NewVoxelIterator());
    Int32 x, y, z;
    double v[3];
    while (it && it->Next(x, y, z, v))
        seen[{x, y, z}] = {v[0], v[1], v[2]};
    return seen;
}

// Every stored voxel of the blocks with its value widened; a voxel met twice fails the test.
template <class T, int components>
Voxels ByBlock(const HostVolumeGrid& grid, size_t& blocks, size_t& partial)
{
    Voxels seen;
    std::unique_ptr<HostVoxelBlockIterator> it(grid.NewBlockIterator());
    EXPECT_NE(it, nullptr);
    HostVoxelBlock b;
    while (it && it->Next(b)) {
        ++blocks;
        EXPECT_FALSE(b.uniform) << "the grids of a document are stored voxel by voxel";
        EXPECT_EQ((std::array<Int32, 3>{b.size[0], b.size[1], b.size[2]}), (std::array<Int32, 3>{8, 8, 8}));
        partial += b.mask != nullptr;
        const T* values = static_cast<const T*>(b.values);
        for (Int32 i = 0; i < 8 * 8 * 8; ++i) {
            if (b.mask && !((b.mask[i / 64] >> (i % 64)) & 1u))
                continue;
            const std::array<Int32, 3> at{b.origin[0] + i / 64, b.origin[1] + i / 8 % 8, b.origin[2] + i % 8};
            std::array<double, 3> v{0, 0, 0};
            for (int k = 0; k < components; ++k)
                v[size_t(k)] = double(values[components * i + k]);
            EXPECT_TRUE(seen.emplace(at, v).second) << "a voxel in two blocks";
        }
    }
    return seen;
}

TEST(HostVolumes, TheBlockIteratorHandsOutTheStoredVoxelsOfEachLeafInPlace)
{
    struct Case {
        Int32 type;
        Voxels (*blocks)(const HostVolumeGrid&, size_t&, size_t&);
    };
    for (const Case& c : {Case{VOLUMEVALUE_FLOAT, &ByBlock<float, 1>}, Case{VOLUMEVALUE_DOUBLE, &ByBlock<double, 1>},
                          Case{VOLUMEVALUE_VECTOR_FLOAT, &ByBlock<float, 3>},
                          Case{VOLUMEVALUE_VECTOR_DOUBLE, &ByBlock<double, 3>}}) {
        kxhost::VolumeGridSpec spec;
        spec.name = "density";
        spec.valueType = c.type;
        // Eight full leaves with one voxel of its own, and two leaves holding one voxel each.
        spec.boxes.push_back({{0, 0, 0}, {15, 15, 15}, {1, 2, 3}});
        spec.voxels = {{{20, -1, 4}, {4, 5, 6}}, {{3, 5, 6}, {7, 8, 9}}, {{-9, 30, 2}, {-1, -2, -3}}};
        std::shared_ptr<const HostVolumeGrid> grid = kxhost::MakeVolumeGrid(spec);
        ASSERT_NE(grid, nullptr);
        size_t blocks = 0, partial = 0;
        const Voxels seen = c.blocks(*grid, blocks, partial);
        EXPECT_EQ(blocks, 10u) << c.type;
        EXPECT_EQ(partial, 2u) << c.type << ": a full leaf needs no mask";
        EXPECT_EQ(seen.size(), 16u * 16u * 16u + 2u) << c.type;
        EXPECT_EQ(seen, ByVoxel(*grid)) << c.type << ": the same voxels and values as one at a time";
        EXPECT_EQ(seen.at({3, 5, 6})[0], 7.0) << c.type;
        EXPECT_EQ(seen.at({-9, 30, 2})[0], -1.0) << c.type;
    }
}

} // namespace
