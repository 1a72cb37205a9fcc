// The core's camera and its render call: buckets, channels, environment, abort, progress, switches.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts how often each pixel of a width x height image arrives, and keeps the last value seen.
class CoverageSink final : public LWBlockSink {
public:
    CoverageSink(uint32_t w, uint32_t h, uint32_t floats) : width(w), height(h), floatsPerPixel(floats)
    {
        hits.assign(size_t(w) * h, 0);
        values.assign(size_t(w) * h * floats, -1.0f);
    }
    const char* GetClassIdentifier() const override { return "Coverage"; }
    bool IsValid() const override { return true; }
    void NotifyWillRenderBlock(uint32_t, uint32_t, uint32_t, uint32_t) override { ++announced; }
    void OutputBlock(uint32_t, uint32_t, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rowLength,
                     const char*, const char*, bool, const float* pixels) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        ++blocks;
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i) {
                const size_t p = size_t(y + j) * width + (x + i);
                ++hits[p];
                for (uint32_t c = 0; c < floatsPerPixel; ++c)
                    values[p * floatsPerPixel + c] = pixels[(size_t(j) * rowLength + i) * floatsPerPixel + c];
            }
    }
    std::vector<float> Pixel(uint32_t x, uint32_t y) const
    {
        const float* v = &values[(size_t(y) * width + x) * floatsPerPixel];
        return std::vector<float>(v, v + floatsPerPixel);
    }

    uint32_t width, height, floatsPerPixel;
    std::mutex mutex;
    std::vector<int> hits;
    std::vector<float> values;
    std::set<std::thread::id> threads;
    std::atomic<int> announced{0};
    int blocks = 0;
};

class Progress final : public LWProgressReporter {
public:
    void ReportProgress(const char*, float percentage) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        percentages.push_back(percentage);
    }
    std::mutex mutex;
    std::vector<float> percentages;
};

class AbortAfter final : public LWAbortChecker {
public:
    explicit AbortAfter(int calls) : m_calls(calls) {}
    bool IsAborted() override { return m_count.fetch_add(1) >= m_calls; }

private:
    int m_calls;
    std::atomic<int> m_count{0};
};

// Detaches the test's sinks from every channel before they go (declare it after them).
struct DetachSinks {
    ~DetachSinks()
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_RenderChannel_GetDepth(0)->DetachAllBlockSinks();
        LW_RenderChannel_GetWorld(0)->DetachAllBlockSinks();
        LW_RenderChannel_GetMotionVector()->DetachAllBlockSinks();
    }
};

struct TestCamera {
    TestCamera() : camera(LW_Camera_New()) {}
    ~TestCamera() { LW_Camera_Delete(camera); }
    LWCamera* camera;
};

class CoreRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        ASSERT_TRUE(LW_Renderer_Init(false));
        const int device = 0;
        ASSERT_TRUE(LW_Renderer_Create(1, &device));
        scene = LW_Scene_New();
    }
    void TearDown() override
    {
        LW_Renderer_SetGlobalEnvironmentShader(nullptr, LWVector4{});
        LW_Scene_Delete(scene);
        LWTest_Reset();
    }
    // The shader of that class with one colour parameter set; the renderer holds its own reference.
    static void SetEnvironment(const char* cls, const char* colorParam, LWVector4 color, LWShaderNode* link = nullptr)
    {
        LWShaderNode* node = LW_ShaderNode_Get((std::string("env.") + cls).c_str(), cls);
        ASSERT_NE(node, nullptr);
        if (colorParam)
            node->SetParameterFloat4(node->GetParameterIndex(colorParam), color);
        if (link)
            node->SetParameterNode(node->GetParameterIndex("tex0"), link, "out");
        LW_Renderer_SetGlobalEnvironmentShader(node, LWVector4{});
        LW_ShaderNode_Release(node);
    }

    LWScene* scene = nullptr;
};

TEST_F(CoreRender, BucketsCoverTheRegionOncePerEnabledChannelFromWorkerThreads)
{
    const uint32_t W = 300, H = 200; // not a multiple of the bucket size
    TestCamera cam;
    cam.camera->SetImageSizeAndRegion(W, H, 0, 0, W, H);
    cam.camera->SetFarClip(500.0f, -1);
    CoverageSink main(W, H, 4), depth(W, H, 1), world(W, H, 3), disabled(W, H, 4);
    DetachSinks detach;
    LWRenderChannelMain* mainChannel = LW_RenderChannel_GetMain();
    mainChannel->SetEnabled(true);
    ASSERT_TRUE(mainChannel->AttachBlockSink(&main, 0));
    LWRenderChannelDepth* depthChannel = LW_RenderChannel_GetDepth(0);
    ASSERT_TRUE(depthChannel->Configure("FULL", "Z", true, 0, 1000, false));
    depthChannel->SetEnabled(true);
    ASSERT_TRUE(depthChannel->AttachBlockSink(&depth, 0));
    LWRenderChannelWorld* worldChannel = LW_RenderChannel_GetWorld(0);
    worldChannel->SetEnabled(true);
    ASSERT_TRUE(worldChannel->AttachBlockSink(&world, 0));
    ASSERT_TRUE(LW_RenderChannel_GetMotionVector()->AttachBlockSink(&disabled, 0)); // not enabled
    SetEnvironment("EnvThru", "color", LWVector4{0.25f, 0.5f, 0.75f, 0.1f});
    LWTest_SetRenderBucketDelayMs(2); // lets more than one worker pick buckets

    Progress progress;
    ASSERT_TRUE(LW_Renderer_Render(cam.camera, scene, true, false, nullptr, &progress));

    for (CoverageSink* sink : {&main, &depth, &world}) {
        EXPECT_TRUE(std::all_of(sink->hits.begin(), sink->hits.end(), [](int n) { return n == 1; }));
        EXPECT_EQ(sink->blocks, 5 * 4);
        EXPECT_EQ(sink->announced, 5 * 4);
        if (std::thread::hardware_concurrency() > 1) {
            EXPECT_GT(sink->threads.size(), 1u);
        }
    }
    EXPECT_EQ(disabled.blocks, 0);
    // Every ray misses: the environment colour (opaque), the far clip, no world position.
    EXPECT_EQ(main.Pixel(299, 199), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(depth.Pixel(0, 0), std::vector<float>{500.0f});
    EXPECT_EQ(world.Pixel(150, 100), (std::vector<float>{0, 0, 0}));

    ASSERT_EQ(progress.percentages.size(), 20u);
    EXPECT_TRUE(std::is_sorted(progress.percentages.begin(), progress.percentages.end()));
    EXPECT_FLOAT_EQ(progress.percentages.back(), 100.0f);

    const LWTestRenderCall call = LWTest_LastRender();
    EXPECT_EQ(LWTest_RenderCount(), 1);
    EXPECT_TRUE(call.flagA);
    EXPECT_FALSE(call.flagB);
    EXPECT_EQ(call.bucketCount, 20);
    EXPECT_EQ(call.bucketsRendered, 20);
    EXPECT_FALSE(call.aborted);
}

TEST_F(CoreRender, RegionRestrictsTheBuckets)
{
    TestCamera cam;
    cam.camera->SetImageSizeAndRegion(256, 128, 70, 10, 100, 50);
    CoverageSink main(256, 128, 4);
    DetachSinks detach;
    LW_RenderChannel_GetMain()->SetEnabled(true);
    ASSERT_TRUE(LW_RenderChannel_GetMain()->AttachBlockSink(&main, 0));
    ASSERT_TRUE(LW_Renderer_Render(cam.camera, scene, false, true, nullptr, nullptr));
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            const bool inside = x >= 70 && x < 170 && y >= 10 && y < 60;
            ASSERT_EQ(main.hits[y * 256 + x], inside ? 1 : 0) << x << "," << y;
        }
    EXPECT_EQ(main.blocks, 2); // 64 + 36 columns, one row of 50
}

TEST_F(CoreRender, MainChannelShowsTheGlobalEnvironment)
{
    struct Case {
        const char* name;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"none", {0, 0, 0, 0}},
        {"EnvThru", {0.1f, 0.2f, 0.3f, 1}},
        {"Environment over EnvThru", {0.2f, 0.4f, 0.6f, 1}},
        {"Environment without texture", {0, 0, 0, 1}},
    };
    TestCamera cam;
    cam.camera->SetImageSizeAndRegion(8, 8, 0, 0, 8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        if (name == "EnvThru") {
            SetEnvironment("EnvThru", "color", LWVector4{0.1f, 0.2f, 0.3f, 1});
        } else if (name == "Environment over EnvThru") {
            LWShaderNode* thru = LW_ShaderNode_Get("tex.thru", "EnvThru");
            thru->SetParameterFloat4(thru->GetParameterIndex("color"), LWVector4{0.1f, 0.2f, 0.3f, 1});
            LWShaderNode* env = LW_ShaderNode_Get("env.Environment", "Environment");
            env->SetParameterNode(env->GetParameterIndex("tex0"), thru, "out");
            env->SetParameterFloat(env->GetParameterIndex("background_intensity"), 2.0f);
            LW_Renderer_SetGlobalEnvironmentShader(env, LWVector4{});
            LW_ShaderNode_Release(env);
            LW_ShaderNode_Release(thru);
        } else if (name == "Environment without texture") {
            LWShaderNode* env = LW_ShaderNode_Get("env.bare", "Environment");
            LW_Renderer_SetGlobalEnvironmentShader(env, LWVector4{});
            LW_ShaderNode_Release(env);
        }
        CoverageSink main(8, 8, 4);
        DetachSinks detach;
        LW_RenderChannel_GetMain()->SetEnabled(true);
        ASSERT_TRUE(LW_RenderChannel_GetMain()->AttachBlockSink(&main, 0));
        ASSERT_TRUE(LW_Renderer_Render(cam.camera, scene, false, false, nullptr, nullptr));
        const std::vector<float> p = main.Pixel(3, 5);
        ASSERT_EQ(p.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(p[i], c.expected[i]);
        LW_Renderer_SetGlobalEnvironmentShader(nullptr, LWVector4{});
    }
}

TEST_F(CoreRender, DepthOfAMissFollowsTheChannelMode)
{
    struct Case {
        const char* mode;
        bool toBlack;
        float expected;
    };
    const Case cases[] = {{"Z", true, 0.0f}, {"Z", false, 250.0f}, {"ZNORMALIZED", false, 1.0f},
                          {"ZNORMALIZEDINVERTED", false, 0.0f}};
    TestCamera cam;
    cam.camera->SetImageSizeAndRegion(4, 4, 0, 0, 4, 4);
    cam.camera->SetFarClip(250.0f, -1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.toBlack ? " black" : ""));
        CoverageSink depth(4, 4, 1);
        DetachSinks detach;
        LWRenderChannelDepth* channel = LW_RenderChannel_GetDepth(0);
        ASSERT_TRUE(channel->Configure("FULL", c.mode, true, 0, 100, c.toBlack));
        channel->SetEnabled(true);
        ASSERT_TRUE(channel->AttachBlockSink(&depth, 0));
        ASSERT_TRUE(LW_Renderer_Render(cam.camera, scene, false, false, nullptr, nullptr));
        EXPECT_EQ(depth.Pixel(2, 2), std::vector<float>{c.expected});
    }
}

TEST_F(CoreRender, AbortEndsTheRenderEarlyInOrder)
{
    TestCamera cam;
    cam.camera->SetImageSizeAndRegion(640, 640, 0, 0, 640, 640); // 100 buckets
    CoverageSink main(640, 640, 4);
    DetachSinks detach;
    LW_RenderChannel_GetMain()->SetEnabled(true);
    ASSERT_TRUE(LW_RenderChannel_GetMain()->AttachBlockSink(&main, 0));
    LWTest_SetRenderBucketDelayMs(1);
    AbortAfter abort(5);
    Progress progress;
    EXPECT_TRUE(LW_Renderer_Render(cam.camera, scene, false, false, &abort, &progress));

    const LWTestRenderCall call = LWTest_LastRender();
    EXPECT_TRUE(call.aborted);
    EXPECT_EQ(call.bucketCount, 100);
    EXPECT_LE(call.bucketsRendered, 5);
    EXPECT_EQ(main.blocks, call.bucketsRendered);
    EXPECT_LT(std::count(main.hits.begin(), main.hits.end(), 1), 640 * 640);
    EXPECT_TRUE(progress.percentages.empty() || progress.percentages.back() < 100.0f);
}

#if defined(__SANITIZE_THREAD__)
// Counts the blocks without a lock, a race between the workers that take buckets.
class RacySink final : public LWBlockSink {
public:
    const char* GetClassIdentifier() const override { return "Racy"; }
    bool IsValid() const override { return true; }
    void NotifyWillRenderBlock(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void OutputBlock(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char*,
                     bool, const float*) override
    {
        ++blocks;
    }
    int blocks = 0;
};

// What hides TBB's uninstrumented scheduler from ThreadSanitizer (the suppressions ./kx tsan
// passes, the loop's order marks) must not hide a race in the code a bucket calls.
TEST_F(CoreRender, ARaceInTheBucketWorkIsStillReported)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one worker takes every bucket";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TestCamera cam;
            cam.camera->SetImageSizeAndRegion(640, 640, 0, 0, 640, 640);
            RacySink sink;
            LW_RenderChannel_GetMain()->SetEnabled(true);
            LW_RenderChannel_GetMain()->AttachBlockSink(&sink, 0);
            LWTest_SetRenderBucketDelayMs(1);
            LW_Renderer_Render(cam.camera, scene, false, false, nullptr, nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(66),
        "SUMMARY: ThreadSanitizer: data race [^\n]*test_core_render.cpp:[0-9]+ in [^\n]*OutputBlock");
}
#endif

TEST_F(CoreRender, RefusesWhatItCannotRenderAndThrowsWhenTold)
{
    TestCamera cam;
    EXPECT_FALSE(LW_Renderer_Render(cam.camera, scene, false, false, nullptr, nullptr)); // no image yet
    cam.camera->SetImageSizeAndRegion(16, 16, 4, 4, 0, 8);
    EXPECT_FALSE(LW_Renderer_Render(cam.camera, scene, false, false, nullptr, nullptr)); // empty region
    cam.camera->SetImageSizeAndRegion(16, 16, 0, 0, 16, 16);
    EXPECT_FALSE(LW_Renderer_Render(nullptr, scene, false, false, nullptr, nullptr));
    EXPECT_FALSE(LW_Renderer_Render(cam.camera, nullptr, false, false, nullptr, nullptr));
    EXPECT_TRUE(LW_Renderer_Render(cam.camera, scene, false, false, nullptr, nullptr));

    cam.camera->SetName("doc:Camera");
    LWTest_SetRenderThrows(true);
    EXPECT_THROW(LW_Renderer_Render(cam.camera, scene, true, true, nullptr, nullptr), std::runtime_error);
    LWTest_SetRenderThrows(true, false);
    EXPECT_THROW(LW_Renderer_Render(cam.camera, scene, false, true, nullptr, nullptr), int);
    EXPECT_EQ(LWTest_RenderCount(), 7);
    EXPECT_EQ(LWTest_LastRender().cameraName, "doc:Camera");
    EXPECT_FALSE(LWTest_LastRender().flagA);
    EXPECT_TRUE(LWTest_LastRender().flagB);

    LWTest_SetRenderThrows(false);
    LW_Renderer_Destroy();
    EXPECT_FALSE(LW_Renderer_Render(cam.camera, scene, false, false, nullptr, nullptr)); // no renderer
}

TEST(CoreCamera, SamplesGrowOnDemandAndMinusOneSetsThemAll)
{
    LWTest_Reset();
    TestCamera cam;
    LWCamera& c = *cam.camera;
    EXPECT_EQ(c.GetNumSamples(), 1);
    EXPECT_FALSE(c.HasMotion());
    LWMatrix4x4 moved;
    moved.m[3][0] = 5.0f;
    c.SetAspect(0.5f, 0);
    c.SetTransform(moved, 2);
    ASSERT_EQ(c.GetNumSamples(), 3);
    EXPECT_FLOAT_EQ(c.GetSample(1).aspect, 0.5f); // grown as copies of the last one
    EXPECT_FLOAT_EQ(c.GetTransform(2).m[3][0], 5.0f);
    EXPECT_FLOAT_EQ(c.GetTransform(7).m[3][0], 5.0f);
    EXPECT_TRUE(c.HasMotion());
    c.SetTransform(moved, -1);
    EXPECT_FALSE(c.HasMotion());
    c.SetNearClip(2.0f, LWCamera::kMaxSamples); // out of range: refused
    EXPECT_EQ(c.GetNumSamples(), 3);

    c.SetImageSizeAndRegion(100, 50, 90, 10, 40, 80); // region kept inside the image
    uint32_t x, y, w, h;
    c.GetRegion(x, y, w, h);
    EXPECT_EQ((std::vector<uint32_t>{x, y, w, h}), (std::vector<uint32_t>{90, 10, 10, 40}));
    EXPECT_TRUE(c.SetProjectionType("LW_CAMERA_TYPE_FISHEYE"));
    EXPECT_FALSE(c.SetProjectionType("LW_CAMERA_TYPE_PINHOLE"));
    EXPECT_STREQ(c.GetProjectionType(), "LW_CAMERA_TYPE_FISHEYE");
    EXPECT_FALSE(c.SetStereoSphericalMode("LW_STEREOSPHERICALMODE_DIAGONAL"));
    EXPECT_TRUE(c.SetStereoSphericalMode("LW_STEREOSPHERICALMODE_TOPBOTTOM"));
    c.SetName("cam");

    // Copying the defaults and resetting gives back a default camera.
    c = LW_Camera_GetDefaults();
    EXPECT_EQ(c.GetNumSamples(), 1);
    EXPECT_STREQ(c.GetProjectionType(), "LW_CAMERA_TYPE_PERSPECTIVE");
    EXPECT_STREQ(c.GetName(), "");
    EXPECT_EQ(c.GetImageWidth(), 0u);
    EXPECT_EQ(c.stereoMode, LWString("LW_STEREOSPHERICALMODE_SIDEBYSIDE"));
    EXPECT_FLOAT_EQ(c.GetSample(0).nearClip, LW_Camera_GetDefaultNearClip(-1));
    EXPECT_FALSE(c.HasMotion());
    LWTest_Reset();
}

} // namespace
