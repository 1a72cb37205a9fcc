// Volume-file previews of the core: grid names, world bounds and the thinned points of the first
// float grid, read from small OpenVDB files the tests write.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwvolume.h>

#include "VolumeFiles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

class CoreVolumePreview : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() /
                ("lw-volume-preview-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        LW_Log_AddSink(&m_log);
    }
    void TearDown() override
    {
        LW_Log_RemoveSink(&m_log);
        std::filesystem::remove_all(m_dir);
    }

    std::string Write(const std::vector<TestVolumeGrid>& grids, const std::string& name = "v.vdb")
    {
        const std::string path = (m_dir / name).string();
        EXPECT_TRUE(WriteTestVolumeFile(path, grids));
        return path;
    }

    static std::vector<std::tuple<float, float, float>> Points(const LWVolumeGridPreviewData& p)
    {
        std::vector<std::tuple<float, float, float>> out;
        for (const LWVector3& v : p.points)
            out.emplace_back(v.x, v.y, v.z);
        std::sort(out.begin(), out.end());
        return out;
    }

    struct Errors final : LWLogSink {
        void Output(int level, const char* text) override
        {
            if (level == LW_LOG_ERROR)
                lines.push_back(text);
        }
        std::vector<std::string> lines;
    } m_log;
    std::filesystem::path m_dir;
};

TEST_F(CoreVolumePreview, NamesEveryGridAndBoundsTheirVoxelsInWorldSpace)
{
    TestVolumeGrid density("density");
    density.voxelSize = 0.5;
    density.offset = {10, 0, 0};
    density.voxels = {{{0, 0, 0}, 1.0f}, {{3, -2, 5}, 1.0f}};
    TestVolumeGrid velocity("vel", TestVolumeGrid::Kind::Vector);
    velocity.voxels = {{{-4, 1, 1}, 2.0f}};
    TestVolumeGrid empty("temperature");

    LWVolumeGridPreviewData p;
    ASSERT_TRUE(LW_VolumeGridPreviewData_LoadFromFile(Write({density, velocity, empty}).c_str(), 1, 0.0f, p));
    ASSERT_EQ(p.gridNames.size(), 3u);
    EXPECT_EQ(p.gridNames[0].str(), "density");
    // The library lists grids by name.
    EXPECT_EQ(p.gridNames[1].str(), "temperature");
    EXPECT_EQ(p.gridNames[2].str(), "vel");
    // density: index 0..3, -2..0, 0..5 at 0.5 units from x = 10, each voxel half a voxel either
    // side; vel: voxel (-4, 1, 1) at unit size. The empty grid adds nothing.
    EXPECT_DOUBLE_EQ(p.boundsMin[0], -4.5);
    EXPECT_DOUBLE_EQ(p.boundsMin[1], -1.25);
    EXPECT_DOUBLE_EQ(p.boundsMin[2], -0.25);
    EXPECT_DOUBLE_EQ(p.boundsMax[0], 11.75);
    EXPECT_DOUBLE_EQ(p.boundsMax[1], 1.5);
    EXPECT_DOUBLE_EQ(p.boundsMax[2], 2.75);
    EXPECT_TRUE(m_log.lines.empty());
}

TEST_F(CoreVolumePreview, PointsComeFromTheFirstFloatGridOnTheStrideAtOrAboveTheThreshold)
{
    // Listed by name: the vector grid first, then the two float grids.
    TestVolumeGrid vel("a_vel", TestVolumeGrid::Kind::Vector);
    vel.voxels = {{{0, 0, 0}, 5.0f}};
    TestVolumeGrid density("density");
    density.voxels = {{{0, 0, 0}, 0.5f}, {{2, 4, -2}, 0.2f}, {{1, 0, 0}, 0.9f}, {{-2, 2, 0}, 0.1f}};
    TestVolumeGrid second("z_second");
    second.voxels = {{{4, 4, 4}, 1.0f}};
    const std::string path = Write({vel, density, second});

    struct Case {
        int stride;
        float threshold;
        std::vector<std::tuple<float, float, float>> points;
    };
    const Case cases[] = {
        {1, 0.0f, {{-2, 2, 0}, {0, 0, 0}, {1, 0, 0}, {2, 4, -2}}},
        {2, 0.0f, {{-2, 2, 0}, {0, 0, 0}, {2, 4, -2}}}, // negative indices count from 0 as well
        {2, 0.2f, {{0, 0, 0}, {2, 4, -2}}},             // the threshold itself is kept
        {0, 0.6f, {{1, 0, 0}}},                         // a stride below 1 takes every voxel
        {3, 0.0f, {{0, 0, 0}}},
    };
    for (const Case& c : cases) {
        LWVolumeGridPreviewData p;
        ASSERT_TRUE(LW_VolumeGridPreviewData_LoadFromFile(path.c_str(), c.stride, c.threshold, p));
        EXPECT_EQ(Points(p), c.points) << "stride " << c.stride << " threshold " << c.threshold;
    }
}

TEST_F(CoreVolumePreview, ActiveTilesGivePointsVoxelByVoxel)
{
    TestVolumeGrid fog("fog");
    fog.voxelSize = 2.0;
    fog.fills = {{{8, 0, 0}, {15, 7, 7}, 1.0f}}; // one aligned 8^3 block: stored as a tile
    LWVolumeGridPreviewData p;
    ASSERT_TRUE(LW_VolumeGridPreviewData_LoadFromFile(Write({fog}).c_str(), 4, 0.0f, p));
    // Indices 8 and 12 along x, 0 and 4 along y and z, at two units a voxel.
    std::vector<std::tuple<float, float, float>> expected;
    for (float x : {16.0f, 24.0f})
        for (float y : {0.0f, 8.0f})
            for (float z : {0.0f, 8.0f})
                expected.emplace_back(x, y, z);
    EXPECT_EQ(Points(p), expected);
    EXPECT_DOUBLE_EQ(p.boundsMin[0], 15.0);
    EXPECT_DOUBLE_EQ(p.boundsMax[0], 31.0);
}

TEST_F(CoreVolumePreview, UnreadableFilesFailWithAnEmptyPreviewAndAReason)
{
    const std::string text = (m_dir / "text.vdb").string();
    std::ofstream(text) << "not a volume";
    const std::string noGrids = Write({}, "empty.vdb");
    TestVolumeGrid g("density");
    g.voxels = {{{1, 1, 1}, 1.0f}};
    const std::string good = Write({g}, "good.vdb");

    for (const std::string& path : {(m_dir / "missing.vdb").string(), text, noGrids, std::string()}) {
        // A preview filled by an earlier read is emptied.
        LWVolumeGridPreviewData p;
        ASSERT_TRUE(LW_VolumeGridPreviewData_LoadFromFile(good.c_str(), 1, 0.0f, p));
        m_log.lines.clear();
        EXPECT_FALSE(LW_VolumeGridPreviewData_LoadFromFile(path.c_str(), 1, 0.0f, p)) << path;
        EXPECT_TRUE(p.gridNames.empty() && p.points.empty()) << path;
        EXPECT_EQ(p.boundsMin[0], 0.0);
        EXPECT_EQ(p.boundsMax[2], 0.0);
        ASSERT_EQ(m_log.lines.size(), 1u) << path;
        if (!path.empty()) {
            EXPECT_NE(m_log.lines[0].find(path), std::string::npos) << m_log.lines[0];
        }
    }
    LWVolumeGridPreviewData p;
    EXPECT_FALSE(LW_VolumeGridPreviewData_LoadFromFile(nullptr, 1, 0.0f, p));
}

} // namespace

namespace {

// Bytes of a file, and the same written back.
std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void Put(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Files that would make OpenVDB overflow its buffers or allocate without bound, and grids whose
// dense box is beyond the budget: each refused with an error naming the file, by the volume grid
// and (where the preview reads that far) by the preview.
TEST_F(CoreVolumePreview, DamagedAndOversizedFilesAreRefusedWithTheirReason)
{
    TestVolumeGrid leaves("density");
    for (int i = 0; i < 64; ++i)
        leaves.voxels.push_back({{8 * i, 0, 0}, 1.0f});
    const std::string sound = Bytes(Write({leaves}, "sound.vdb"));

    // The first compressed chunk (its size, then a header whose stored length is the same)
    // claiming a megabyte of plain values.
    std::string longChunk = sound;
    bool found = false;
    for (size_t p = 0; !found && p + 24 <= longChunk.size(); ++p) {
        int64_t n = 0;
        uint32_t stored = 0;
        std::memcpy(&n, longChunk.data() + p, 8);
        std::memcpy(&stored, longChunk.data() + p + 20, 4);
        if (n > 16 && n < 4096 && uint64_t(n) == stored && longChunk[p + 8] == 2) {
            const int64_t plain = -(int64_t(1) << 20);
            std::memcpy(longChunk.data() + p, &plain, 8);
            found = true;
        }
    }
    ASSERT_TRUE(found);
    // The grid's name claims two gigabytes.
    std::string longName = sound;
    const size_t name = longName.find("density");
    ASSERT_NE(name, std::string::npos);
    const uint32_t huge = 0x7fffffffu;
    std::memcpy(longName.data() + name - 4, &huge, 4);

    TestVolumeGrid far("far"), apart("apart");
    far.voxels = {{{0, 0, 0}, 1.0f}, {{(1 << 22) - 1, (1 << 22) - 1, (1 << 20) - 1}, 1.0f}};
    apart.voxels = {{{0, 0, 0}, 1.0f}, {{700, 700, 700}, 1.0f}};

    struct Case {
        const char* file;
        std::string bytes;
        const char* reason;
        bool previewRefuses;
    };
    const Case cases[] = {
        {"long-chunk.vdb", longChunk, "a stored chunk of 1048576 bytes", true},
        {"long-name.vdb", longName, "reaches past the file's end", true},
        {"cut.vdb", sound.substr(0, sound.size() - 10), "lies outside the file", true},
        {"far.vdb", Bytes(Write({far}, "far-source.vdb")), "more than the 1024 MiB", false},
        {"apart.vdb", Bytes(Write({apart}, "apart-source.vdb")), "701 x 701 x 701 voxels", false},
    };
    for (const Case& c : cases) {
        const std::string path = (m_dir / c.file).string();
        Put(path, c.bytes);
        m_log.lines.clear();
        LWVolumeGrid* grid = LW_VolumeGrid_New("g");
        EXPECT_FALSE(grid->SetFile(path.c_str())) << c.file;
        EXPECT_TRUE(grid->GetGrids().empty()) << c.file;
        LW_VolumeGrid_Delete(grid);
        ASSERT_EQ(m_log.lines.size(), 1u) << c.file;
        EXPECT_NE(m_log.lines[0].find(path), std::string::npos) << m_log.lines[0];
        EXPECT_NE(m_log.lines[0].find(c.reason), std::string::npos) << m_log.lines[0];

        m_log.lines.clear();
        LWVolumeGridPreviewData p;
        EXPECT_EQ(LW_VolumeGridPreviewData_LoadFromFile(path.c_str(), 1, 0.0f, p), !c.previewRefuses) << c.file;
        EXPECT_EQ(m_log.lines.size(), c.previewRefuses ? 1u : 0u) << c.file;
    }
}

} // namespace
