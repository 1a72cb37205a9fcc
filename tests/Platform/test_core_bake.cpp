// Bake renders of the core: the image shows the UV layout of the bake's triangles, each covered
// pixel the surface point under its centre, uncovered pixels and unlisted tiles nothing.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The last value of every pixel of a width x height image.
class ImageSink final : public LWBlockSink {
public:
    ImageSink(uint32_t w, uint32_t h, uint32_t floats) : width(w), floatsPerPixel(floats)
    {
        values.assign(size_t(w) * h * floats, -1.0f);
    }
    const char* GetClassIdentifier() const override { return "Image"; }
    bool IsValid() const override { return true; }
    void NotifyWillRenderBlock(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void OutputBlock(uint32_t, uint32_t, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rowLength,
                     const char*, const char*, bool, const float* pixels) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i)
                for (uint32_t c = 0; c < floatsPerPixel; ++c)
                    values[((size_t(y + j) * width + x + i) * floatsPerPixel) + c] =
                        pixels[(size_t(j) * rowLength + i) * floatsPerPixel + c];
    }
    const float* Pixel(uint32_t x, uint32_t y) const { return &values[(size_t(y) * width + x) * floatsPerPixel]; }

    uint32_t width, floatsPerPixel;
    std::mutex mutex;
    std::vector<float> values;
};

class CoreBake : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        ASSERT_TRUE(LW_Renderer_Init(false));
        const int device = 0;
        ASSERT_TRUE(LW_Renderer_Create(1, &device));
        scene = LW_Scene_New();
        camera = LW_Camera_New();
    }
    void TearDown() override
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_RenderChannel_GetWorld(0)->DetachAllBlockSinks();
        LW_Camera_Delete(camera);
        LW_Scene_Delete(scene);
        LWTest_Reset();
    }
    // Renders a width x height bake of triangles whose corners sit at (u, v, 0) in the world, so
    // that the world channel shows the UV each pixel found.
    void Bake(uint32_t w, uint32_t h, const std::vector<LWVector2>& uvs)
    {
        main = std::make_unique<ImageSink>(w, h, 4);
        world = std::make_unique<ImageSink>(w, h, 3);
        LW_RenderChannel_GetMain()->SetEnabled(true);
        ASSERT_TRUE(LW_RenderChannel_GetMain()->AttachBlockSink(main.get(), 0));
        LW_RenderChannel_GetWorld(0)->SetEnabled(true);
        ASSERT_TRUE(LW_RenderChannel_GetWorld(0)->AttachBlockSink(world.get(), 0));
        std::vector<LWVector3> positions, normals;
        for (const LWVector2& uv : uvs) {
            positions.push_back({uv.x, uv.y, 0.0f});
            normals.push_back({0.0f, 0.0f, 1.0f});
        }
        ASSERT_TRUE(LW_Renderer_SetBakeData(positions.data(), normals.data(), uvs.data(), uint32_t(uvs.size())));
        camera->SetImageSizeAndRegion(w, h, 0, 0, w, h);
        ASSERT_TRUE(LW_Renderer_Render(camera, scene, false, true, nullptr, nullptr));
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    std::unique_ptr<ImageSink> main, world;
};

} // namespace

TEST_F(CoreBake, PixelsShowTheirUVPointAndUncoveredOnesStayEmpty)
{
    // One triangle over the lower left half of the unit square; v grows upwards in the image.
    constexpr uint32_t N = 8;
    LW_Renderer_SetBakeDataTileInfo(0, 1, 1, LWArray<LWTileIndex>());
    Bake(N, N, {{0, 0}, {1, 0}, {0, 1}});
    const LWTestRenderCall call = LWTest_LastRender();
    EXPECT_TRUE(call.bake);
    EXPECT_EQ(call.bakeTriangles, 1u);
    for (uint32_t y = 0; y < N; ++y)
        for (uint32_t x = 0; x < N; ++x) {
            const float u = (x + 0.5f) / N, v = 1.0f - (y + 0.5f) / N;
            if (std::fabs(u + v - 1.0f) < 1e-3f)
                continue; // a centre on the edge may go either way
            const bool covered = u + v < 1.0f;
            const float* alpha = main->Pixel(x, y) + 3;
            const float* p = world->Pixel(x, y);
            if (covered) {
                EXPECT_FLOAT_EQ(*alpha, 1.0f) << x << "," << y;
                EXPECT_NEAR(p[0], u, 1e-5) << x << "," << y;
                EXPECT_NEAR(p[1], v, 1e-5) << x << "," << y;
            } else {
                for (int c = 0; c < 4; ++c)
                    EXPECT_EQ(main->Pixel(x, y)[c], 0.0f) << x << "," << y;
                EXPECT_EQ(p[0], 0.0f) << x << "," << y;
            }
        }

    // The bake data serve one render: the next one is a camera render again.
    ASSERT_TRUE(LW_Renderer_Render(camera, scene, false, true, nullptr, nullptr));
    EXPECT_FALSE(LWTest_LastRender().bake);
}

TEST_F(CoreBake, TilesSitSideBySideAndOnlyListedOnesAreRendered)
{
    // Two U tiles by two V tiles of 4 x 4; a quad over u 0..2, v 0..2; only tiles (1, 0) and
    // (0, 1) listed. Tile (u, v) is at column u, row from the bottom v.
    constexpr uint32_t T = 4;
    LWArray<LWTileIndex> tiles;
    tiles.push_back(LWTileIndex{1, 0});
    tiles.push_back(LWTileIndex{0, 1});
    LW_Renderer_SetBakeDataTileInfo(1, 2, 2, tiles);
    Bake(2 * T, 2 * T, {{0, 0}, {2, 0}, {2, 2}, {0, 0}, {2, 2}, {0, 2}});
    EXPECT_EQ(LWTest_LastRender().bakeTileMode, 1);
    for (uint32_t y = 0; y < 2 * T; ++y)
        for (uint32_t x = 0; x < 2 * T; ++x) {
            const int tu = int(x / T), tv = int(1 - y / T);
            const bool listed = (tu == 1 && tv == 0) || (tu == 0 && tv == 1);
            const float u = tu + (x % T + 0.5f) / T, v = tv + 1.0f - (y % T + 0.5f) / T;
            EXPECT_EQ(main->Pixel(x, y)[3], listed ? 1.0f : 0.0f) << x << "," << y;
            if (listed) {
                EXPECT_NEAR(world->Pixel(x, y)[0], u, 1e-5) << x << "," << y;
                EXPECT_NEAR(world->Pixel(x, y)[1], v, 1e-5) << x << "," << y;
            }
        }
}
