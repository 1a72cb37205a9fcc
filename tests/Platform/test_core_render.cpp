// The core's camera and its render call: buckets, channels, environment, abort, progress, switches.
#include <gtest/gtest.h>

#include <lw/lwchannels.h>
#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <tbb/task_arena.h>

namespace {

// Counts how often each pixel of a width x height image arrives, and keeps the last value seen.
class CoverageSink final : public LWBlockSink {
public:
    // Hits start at 0 and values at -1, so after a render a pixel that never arrived can be told
    // from one that arrived as black. The caller picks floatsPerPixel to fit the channel the sink
    // goes on: 4 for the main picture, 3 for positions or normals, 1 for depth or object IDs.
    CoverageSink(uint32_t w, uint32_t h, uint32_t floats) : width(w), height(h), floatsPerPixel(floats)
    {
        hits.assign(size_t(w) * h, 0);
        values.assign(size_t(w) * h * floats, -1.0f);
    }
    const char* GetClassIdentifier() const override { return "Coverage"; }
    bool IsValid() const override { return true; }
    // Counted without the mutex, which is why the counter is atomic. The bucket test compares it
    // with blocks, so an announcement without a delivery, or a delivery without one, shows up as a
    // difference.
    void NotifyWillRenderBlock(uint32_t, uint32_t, uint32_t, uint32_t) override { ++announced; }
    // Copies a block into its place in the full image. x and y count from the image's corner, not
    // the region's, and rowLength is the source's row stride in pixels, which may differ from the
    // block's width w.
    void OutputBlock(uint32_t, uint32_t, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rowLength,
                     const char*, const char*, bool, const float* pixels) override
    {
        // Workers deliver blocks at the same time, and the thread set, the block count and the
        // pixel arrays are all plain data, so the whole copy runs under the lock.
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
        ++blocks;
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i) {
                // The target index uses the image's width. In a 300 x 200 image, image pixel (299,
                // 199) becomes 199 * 300 + 299 = 59999, the last of the 60000 entries.
                const size_t p = size_t(y + j) * width + (x + i);
                ++hits[p];
                for (uint32_t c = 0; c < floatsPerPixel; ++c)
                    values[p * floatsPerPixel + c] = pixels[(size_t(j) * rowLength + i) * floatsPerPixel + c];
            }
    }
    // Takes no lock, so call it after the render has returned. The coordinates are not checked
    // against the image, and a pixel that never arrived reads as -1 in each float.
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
    // Atomic because NotifyWillRenderBlock touches it outside the lock; blocks below is a plain
    // int because OutputBlock changes it while holding the mutex.
    std::atomic<int> announced{0};
    int blocks = 0;
};

// Keeps the percentages in the order in which the reports gained the lock. The test can therefore
// check that they never fall and that the last one is 100.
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

// Answers "not aborted" to the first m_calls questions and "aborted" from then on. With 5, the
// calls that find the counter at 0 to 4 get false, and the one that finds it at 5 gets true.
class AbortAfter final : public LWAbortChecker {
public:
    explicit AbortAfter(int calls) : m_calls(calls) {}
    // fetch_add returns the value before the addition and is atomic, so workers asking at the same
    // moment each get a number of their own and exactly m_calls of them are let through.
    bool IsAborted() override { return m_count.fetch_add(1) >= m_calls; }

private:
    int m_calls;
    std::atomic<int> m_count{0};
};

// Detaches the test's sinks from every channel before they go (declare it after them).
struct DetachSinks {
    // Locals are destroyed in reverse order, so a guard declared after the sinks runs while they
    // still exist. It also runs when a failed ASSERT leaves the test early, which a detach call at
    // the end of the test would not.
    ~DetachSinks()
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_RenderChannel_GetDepth(0)->DetachAllBlockSinks();
        LW_RenderChannel_GetWorld(0)->DetachAllBlockSinks();
        LW_RenderChannel_GetMotionVector()->DetachAllBlockSinks();
        LW_RenderChannel_GetObjectID()->DetachAllBlockSinks();
    }
};

// Owns one camera for the length of a scope, so that the early return of a failed ASSERT deletes
// it too. Tests pass the raw pointer on and must not delete it themselves.
struct TestCamera {
    TestCamera() : camera(LW_Camera_New()) {}
    ~TestCamera() { LW_Camera_Delete(camera); }
    LWCamera* camera;
};

class CoreRender : public ::testing::Test {
protected:
    // The reset comes first so that switches left on by an earlier test, such as bucket delays or
    // forced throws, do not reach this one. When an ASSERT fails here, GoogleTest skips the test
    // body but still runs TearDown.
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
        // The environment is global to the renderer rather than part of the scene, so deleting the
        // scene would not take it off.
        LW_Renderer_SetGlobalEnvironmentShader(nullptr, LWVector4{});
        LW_Scene_Delete(scene);
        LWTest_Reset();
    }
    // The shader of that class with one colour parameter set; the renderer holds its own reference.
    static void SetEnvironment(const char* cls, const char* colorParam, LWVector4 color, LWShaderNode* link = nullptr)
    {
        // The node's name is built from its class, for example "env.EnvThru". An ASSERT in this
        // helper returns from the helper alone; the calling test carries on and fails again at its
        // pixel checks.
        LWShaderNode* node = LW_ShaderNode_Get((std::string("env.") + cls).c_str(), cls);
        ASSERT_NE(node, nullptr);
        if (colorParam)
            node->SetParameterFloat4(node->GetParameterIndex(colorParam), color);
        if (link)
            node->SetParameterNode(node->GetParameterIndex("tex0"), link, "out");
        LW_Renderer_SetGlobalEnvironmentShader(node, LWVector4{});
        // Gives up the reference gained above. This has to follow the hand-over to the renderer,
        // whose own reference then keeps the node alive for the render.
        LW_ShaderNode_Release(node);
    }

    LWScene* scene = nullptr;
};

TEST_F(CoreRender, BucketsCoverTheRegionOncePerEnabledChannelFromWorkerThreads)
{
    // With buckets of 64 pixels, 300 columns make 4 full buckets and one of 44, and 200 rows make
    // 3 full ones and one of 8. That gives the 5 * 4 = 20 buckets expected below.
    const uint32_t W = 300, H = 200; // not a multiple of the bucket size
    TestCamera cam;
    cam.camera->SetImageSizeAndRegion(W, H, 0, 0, W, H);
    // The index -1 sets the value for each of the camera's time samples. 500 differs from the
    // depth channel's range of 0 to 1000 set below, so the test can tell which of the two a miss
    // delivers.
    cam.camera->SetFarClip(500.0f, -1);
    CoverageSink main(W, H, 4), depth(W, H, 1), world(W, H, 3), disabled(W, H, 4);
    DetachSinks detach;
    LWRenderChannelMain* mainChannel = LW_RenderChannel_GetMain();
    mainChannel->SetEnabled(true);
    ASSERT_TRUE(mainChannel->AttachBlockSink(&main, 0));
    LWRenderChannelDepth* depthChannel = LW_RenderChannel_GetDepth(0);
    // The arguments are filter, mode, automatic range, range minimum and maximum, and whether a
    // miss turns black. With the last one false, a miss carries the camera's far clip.
    ASSERT_TRUE(depthChannel->Configure("FULL", "Z", true, 0, 1000, false));
    depthChannel->SetEnabled(true);
    ASSERT_TRUE(depthChannel->AttachBlockSink(&depth, 0));
    LWRenderChannelWorld* worldChannel = LW_RenderChannel_GetWorld(0);
    worldChannel->SetEnabled(true);
    ASSERT_TRUE(worldChannel->AttachBlockSink(&world, 0));
    ASSERT_TRUE(LW_RenderChannel_GetMotionVector()->AttachBlockSink(&disabled, 0)); // not enabled
    // The alpha of 0.1 is there to be ignored: the pixel checked below must come out with alpha 1.
    SetEnvironment("EnvThru", "color", LWVector4{0.25f, 0.5f, 0.75f, 0.1f});
    LWTest_SetRenderBucketDelayMs(2); // lets more than one worker pick buckets

    Progress progress;
    ASSERT_TRUE(LW_Renderer_Render(cam.camera, scene, true, false, nullptr, &progress));

    for (CoverageSink* sink : {&main, &depth, &world}) {
        // Exactly one hit a pixel rules out both gaps and overlaps, also along the narrower
        // buckets at the right and bottom edges.
        EXPECT_TRUE(std::all_of(sink->hits.begin(), sink->hits.end(), [](int n) { return n == 1; }));
        EXPECT_EQ(sink->blocks, 5 * 4);
        EXPECT_EQ(sink->announced, 5 * 4);
        // On a machine with a single hardware thread one worker may rightly take each bucket, so
        // the thread count is checked just where a second one can run.
        if (std::thread::hardware_concurrency() > 1) {
            EXPECT_GT(sink->threads.size(), 1u);
        }
    }
    EXPECT_EQ(disabled.blocks, 0);
    // Every ray misses: the environment colour (opaque), the far clip, no world position.
    EXPECT_EQ(main.Pixel(299, 199), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(depth.Pixel(0, 0), std::vector<float>{500.0f});
    EXPECT_EQ(world.Pixel(150, 100), (std::vector<float>{0, 0, 0}));

    // One report for each of the 20 buckets, however many channels received it. Sorted order means
    // that workers finishing out of turn must not make the progress go back.
    ASSERT_EQ(progress.percentages.size(), 20u);
    EXPECT_TRUE(std::is_sorted(progress.percentages.begin(), progress.percentages.end()));
    EXPECT_FLOAT_EQ(progress.percentages.back(), 100.0f);

    // The render's two bool arguments come back as flagA and flagB in the call record. They are
    // passed as true and false here so that swapping them would be noticed.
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
    // The region starts at column 70 and row 10 and is 100 x 50, so it holds columns 70 to 169 and
    // rows 10 to 59.
    cam.camera->SetImageSizeAndRegion(256, 128, 70, 10, 100, 50);
    CoverageSink main(256, 128, 4);
    DetachSinks detach;
    LW_RenderChannel_GetMain()->SetEnabled(true);
    ASSERT_TRUE(LW_RenderChannel_GetMain()->AttachBlockSink(&main, 0));
    ASSERT_TRUE(LW_Renderer_Render(cam.camera, scene, false, true, nullptr, nullptr));
    for (uint32_t y = 0; y < 128; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            const bool inside = x >= 70 && x < 170 && y >= 10 && y < 60;
            // An ASSERT stops at the first wrong pixel. An EXPECT could print up to 256 * 128 =
            // 32768 failures for one misplaced region.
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
    // The alphas tell two kinds of black apart: with no environment the pixel is transparent,
    // while an Environment shader without a texture gives opaque black.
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
        // The name picks the branch below. "none" matches no branch, so that case renders with no
        // environment set.
        const std::string name = c.name;
        if (name == "EnvThru") {
            SetEnvironment("EnvThru", "color", LWVector4{0.1f, 0.2f, 0.3f, 1});
        } else if (name == "Environment over EnvThru") {
            LWShaderNode* thru = LW_ShaderNode_Get("tex.thru", "EnvThru");
            thru->SetParameterFloat4(thru->GetParameterIndex("color"), LWVector4{0.1f, 0.2f, 0.3f, 1});
            LWShaderNode* env = LW_ShaderNode_Get("env.Environment", "Environment");
            env->SetParameterNode(env->GetParameterIndex("tex0"), thru, "out");
            // The intensity scales the colour from the linked texture but not the alpha: 0.1, 0.2,
            // 0.3 times 2 gives the expected 0.2, 0.4, 0.6, with alpha still 1.
            env->SetParameterFloat(env->GetParameterIndex("background_intensity"), 2.0f);
            LW_Renderer_SetGlobalEnvironmentShader(env, LWVector4{});
            // The test drops both references before it renders. From here on the renderer has to
            // keep env alive, and the link on env has to keep thru alive.
            LW_ShaderNode_Release(env);
            LW_ShaderNode_Release(thru);
        } else if (name == "Environment without texture") {
            LWShaderNode* env = LW_ShaderNode_Get("env.bare", "Environment");
            LW_Renderer_SetGlobalEnvironmentShader(env, LWVector4{});
            LW_ShaderNode_Release(env);
        }
        // The sink and its guard live inside the loop body, so each case starts with fresh pixels
        // and the channel lets go of one case's sink before the next is attached.
        CoverageSink main(8, 8, 4);
        DetachSinks detach;
        LW_RenderChannel_GetMain()->SetEnabled(true);
        ASSERT_TRUE(LW_RenderChannel_GetMain()->AttachBlockSink(&main, 0));
        ASSERT_TRUE(LW_Renderer_Render(cam.camera, scene, false, false, nullptr, nullptr));
        const std::vector<float> p = main.Pixel(3, 5);
        ASSERT_EQ(p.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(p[i], c.expected[i]);
        // Clears the environment so that it does not carry over into the next case. After a failed
        // ASSERT, TearDown does the same.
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
    // The far clip of 250 lies outside the configured range of 0 to 100. Plain Z must deliver it
    // unclamped, the normalized mode turns the miss into 1 and the inverted mode into 0.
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

// A sink that denoises a picture of its own under a spin lock on every block, as an AOV sink
// does: a bucket that reaches the sink on the thread that holds the lock would spin for ever.
// That thread is noted and let through instead, so that the test ends either way.
class DenoisingSink final : public LWBlockSink {
public:
    const char* GetClassIdentifier() const override { return "Denoising"; }
    bool IsValid() const override { return true; }
    void NotifyWillRenderBlock(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void OutputBlock(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char*,
                     bool, const float*) override
    {
        // One flag a thread, so it answers whether this very thread is already inside the locked
        // part. The shared locked flag could not tell that from another thread holding the lock.
        thread_local bool holding = false;
        if (holding) {
            // Reached when the denoise below, waiting for its own parallel work, picks up another
            // bucket on this thread. The return skips the blocks counter, so such a case also
            // leaves the block total short.
            ++reentered;
            return;
        }
        // exchange returns the old value, so the loop ends for the one thread that changes false
        // to true. The others yield so that the holder gets processor time.
        while (locked.exchange(true))
            std::this_thread::yield();
        // Set after the lock is gained and cleared before it is released, so the flag is true on a
        // thread exactly while that thread holds the lock.
        holding = true;
        std::vector<LWVector4> picture(size_t(kSide) * kSide, LWVector4{0.5f, 0.5f, 0.5f, 1.0f});
        // The picture is both input and output. What matters is not the result but that the call
        // runs a parallel loop while this thread holds the lock.
        LW_Denoise_OptiX(kSide, kSide, picture.data(), picture.data(), nullptr, nullptr);
        ++blocks;
        holding = false;
        locked.store(false);
    }
    static constexpr uint32_t kSide = 48;
    std::atomic<bool> locked{false};
    std::atomic<int> blocks{0};
    std::atomic<int> reentered{0};
};

TEST_F(CoreRender, ALoopTheCoreRunsInsideABlockSinkNeverHandsThatThreadAnotherBucket)
{
    const uint32_t W = 512, H = 512;
    TestCamera cam;
    cam.camera->SetImageSizeAndRegion(W, H, 0, 0, W, H);
    DenoisingSink sink;
    DetachSinks detach;
    LW_RenderChannel_GetMain()->SetEnabled(true);
    ASSERT_TRUE(LW_RenderChannel_GetMain()->AttachBlockSink(&sink, 0));
    SetEnvironment("EnvThru", "color", LWVector4{0.25f, 0.5f, 0.75f, 1.0f});
    // More workers than CI's two cores, so that the denoise's rows are stolen and its thread waits.
    tbb::task_arena arena(8);
    // Several rounds give the scheduler more chances to nest a bucket. The render is called
    // through the arena so that its parallel work may use the arena's eight slots. The ASSERT
    // returns from the lambda alone, so a failed round does not stop the loop.
    for (int render = 0; render < 4; ++render)
        arena.execute([&] { ASSERT_TRUE(LW_Renderer_Render(cam.camera, scene, false, false, nullptr, nullptr)); });
    // 512 pixels are 8 buckets of 64 each way, so 64 blocks a render and 256 over four renders. A
    // bucket that was let through as re-entered would be missing here.
    EXPECT_EQ(sink.blocks, 4 * 8 * 8);
    EXPECT_EQ(sink.reentered, 0);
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
    // The checker turns true at the sixth question. At most five buckets may therefore be rendered
    // below, which holds as long as a bucket starts only after a question answered with false.
    AbortAfter abort(5);
    Progress progress;
    // An abort is not a failure: the call still returns true, and just the call record says that
    // the render was cut short.
    EXPECT_TRUE(LW_Renderer_Render(cam.camera, scene, false, false, &abort, &progress));

    const LWTestRenderCall call = LWTest_LastRender();
    EXPECT_TRUE(call.aborted);
    EXPECT_EQ(call.bucketCount, 100);
    EXPECT_LE(call.bucketsRendered, 5);
    // A bucket that counts as rendered must also have reached the sink, so the abort may not drop
    // finished work or deliver a bucket it did not count.
    EXPECT_EQ(main.blocks, call.bucketsRendered);
    EXPECT_LT(std::count(main.hits.begin(), main.hits.end(), 1), 640 * 640);
    // Both outcomes are valid, as the abort may come before any report. What must not happen is a
    // final 100 percent for a picture that is incomplete.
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
        // A plain int raised by several workers without a lock. The race is the purpose of this
        // class, so do not make the counter atomic or guard it: the test below needs it reported.
        ++blocks;
    }
    int blocks = 0;
};

// What hides TBB's uninstrumented scheduler from ThreadSanitizer (the suppressions ./kx tsan
// passes, the loop's order marks) must not hide a race in the code a bucket calls.
TEST_F(CoreRender, ARaceInTheBucketWorkIsStillReported)
{
    // hardware_concurrency may also return 0 when the number is unknown, and the test is skipped
    // then too. With a single worker no two threads would meet at the counter.
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one worker takes every bucket";
    // In this style GoogleTest starts the test program anew for the child instead of going on in a
    // forked copy, where the threads already running in the parent would not exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body leaves with 0, so the expected 66, ThreadSanitizer's exit code after a report, can
    // come about only if it saw a race. The pattern stays within one line, so the summary must
    // name both this source file and OutputBlock.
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
    // A width of 0 makes the region empty although the image itself has a size, which is a
    // different refusal from the one above.
    cam.camera->SetImageSizeAndRegion(16, 16, 4, 4, 0, 8);
    EXPECT_FALSE(LW_Renderer_Render(cam.camera, scene, false, false, nullptr, nullptr)); // empty region
    cam.camera->SetImageSizeAndRegion(16, 16, 0, 0, 16, 16);
    EXPECT_FALSE(LW_Renderer_Render(nullptr, scene, false, false, nullptr, nullptr));
    EXPECT_FALSE(LW_Renderer_Render(cam.camera, nullptr, false, false, nullptr, nullptr));
    // The same camera renders once both arguments are there, so the refusals above came from the
    // missing pieces and left nothing broken behind.
    EXPECT_TRUE(LW_Renderer_Render(cam.camera, scene, false, false, nullptr, nullptr));

    cam.camera->SetName("doc:Camera");
    LWTest_SetRenderThrows(true);
    EXPECT_THROW(LW_Renderer_Render(cam.camera, scene, true, true, nullptr, nullptr), std::runtime_error);
    // The second argument selects what is thrown: by default a std::runtime_error, with false an
    // int. Callers thus also meet an exception that does not derive from std::exception.
    LWTest_SetRenderThrows(true, false);
    EXPECT_THROW(LW_Renderer_Render(cam.camera, scene, false, true, nullptr, nullptr), int);
    // Four refused calls, one that rendered and two that threw make 7, so the counter goes up for
    // each call whatever its outcome. Adding a render above changes this number.
    EXPECT_EQ(LWTest_RenderCount(), 7);
    // The record is filled in before the throw: it holds the name and the flags of the last call,
    // which passed false and true.
    EXPECT_EQ(LWTest_LastRender().cameraName, "doc:Camera");
    EXPECT_FALSE(LWTest_LastRender().flagA);
    EXPECT_TRUE(LWTest_LastRender().flagB);

    LWTest_SetRenderThrows(false);
    // Takes the renderer away while camera and scene are still valid, so the refusal that follows
    // can be due to nothing else. It comes last because no render can succeed after it.
    LW_Renderer_Destroy();
    EXPECT_FALSE(LW_Renderer_Render(cam.camera, scene, false, false, nullptr, nullptr)); // no renderer
}

// A scene of core meshes: corners in object space, one material slot per primitive.
class CoreTrace : public CoreRender {
protected:
    // Three corners become a triangle, any other count is added as a quad. slot indexes the
    // material list passed to Mesh.
    struct Prim {
        std::vector<LWVector3> corners; // three or four
        uint16_t slot = 0;
    };
    // Must match the layout declared in Mesh byte for byte: 12 bytes of position followed by a
    // 4-byte packed normal. Without normals the layout is 12 bytes long and the last field is not
    // part of the vertex.
    struct Record {
        float p[3];
        uint32_t normal;
    };

    // Meshes go before the materials they use, and the log sink is taken off before the fixture
    // that holds it is destroyed. The base class comes last, since it deletes the scene and resets
    // the core.
    void TearDown() override
    {
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        for (LWMaterial* m : materials)
            LW_Material_Release(m);
        LW_Log_RemoveSink(&log);
        CoreRender::TearDown();
    }

    // A material whose surface is an Architectural shader of that diffuse colour.
    LWMaterial* Material(const char* name, LWVector4 diffuse)
    {
        // The material is remembered for release in TearDown, so tests must not release it
        // themselves. The shader's own reference is dropped as soon as the material has it.
        LWMaterial* m = LW_Material_Get(name);
        LWShaderNode* shader = LW_ShaderNode_Get((std::string(name) + ".surface").c_str(), "Architectural");
        shader->SetParameterFloat4(shader->GetParameterIndex("diffuse"), diffuse);
        m->SetSurfaceShader(shader, true, true, 1);
        LW_ShaderNode_Release(shader);
        materials.push_back(m);
        return m;
    }

    // normal: a packed normal channel with that value at every vertex; null: no normals.
    LWMesh* Mesh(const char* name, const std::vector<Prim>& prims, std::vector<LWMaterial*> slots,
                 LWVector3 translation = {}, const LWVector3* normal = nullptr)
    {
        LWMesh* mesh = LW_Mesh_New(name);
        // Registered at once, before any check can fail, so that TearDown deletes the mesh in each
        // case.
        meshes.push_back(mesh);
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(2);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        // The normal attribute is declared either way, and the last argument switches it on.
        // Switched off it takes no room, which the vertex size check below confirms: 12 bytes
        // instead of 16.
        layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTEUSAGETYPE_NORMAL", "<<normal>>",
                                 normal != nullptr);
        layout->Setup(true, 1, false, name, slots.data(), uint32_t(slots.size()));
        EXPECT_EQ(layout->GetVertexSize(), normal ? sizeof(Record) : 12u);
        mesh->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        mesh->SetMaterials(slots.data(), uint32_t(slots.size()));
        LWMatrix4x4 m;
        // The translation sits in the last row of the matrix. The other entries stay as the
        // constructor leaves them, and the index -1 below applies the matrix to each time sample.
        m.m[3][0] = translation.x;
        m.m[3][1] = translation.y;
        m.m[3][2] = translation.z;
        mesh->SetTransform(m, -1);
        EXPECT_TRUE(mesh->BeginPrimitives(1));
        for (const Prim& p : prims) {
            Record r[4];
            for (size_t c = 0; c < p.corners.size(); ++c) {
                r[c] = Record{{p.corners[c].x, p.corners[c].y, p.corners[c].z}, 0};
                if (normal) {
                    LWNormal n;
                    n.Set(normal->x, normal->y, normal->z);
                    r[c].normal = n.packed;
                }
            }
            // The quad branch reads four records, so a primitive must have three or four corners.
            // Fewer would pass uninitialized records, and more would already have overrun r in the
            // loop above.
            if (p.corners.size() == 3)
                EXPECT_TRUE(mesh->AddTriangle(&r[0], &r[1], &r[2], nullptr, 0, 1, 2, p.slot));
            else
                EXPECT_TRUE(mesh->AddQuad(&r[0], &r[1], &r[2], &r[3], nullptr, 0, 1, 2, 3, p.slot));
        }
        EXPECT_TRUE(mesh->EndPrimitives(0));
        scene->AddMesh(mesh);
        return mesh;
    }

    // Looking along +z from (0, 0, z), x to the right and y up.
    static void LookAlongZ(LWCamera* camera, float z)
    {
        // Only the position is set. The matrix as constructed makes the camera look along +z,
        // which the expected pixels in the tests below rely on.
        LWMatrix4x4 m;
        m.m[3][2] = z;
        camera->SetTransform(m, -1);
    }

    // The whole w x h image seen orthographically from z along +z, one world unit a pixel,
    // centred on the axis.
    static void OneUnitPerPixel(LWCamera* camera, uint32_t w, uint32_t h, float z)
    {
        // For an orthographic camera the field of view is the width in world units, and the aspect
        // is height over width. 16 x 8 pixels give a width of 16 and an aspect of 0.5, hence 8
        // units of height. Pixel x then sees world x from x - w/2 to x - w/2 + 1, and rows count
        // downwards from y = h/2. The ASSERT leaves just this helper, so callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        camera->SetImageSizeAndRegion(w, h, 0, 0, w, h);
        ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(float(w), 0, -1);
        camera->SetAspect(float(h) / float(w), -1);
        LookAlongZ(camera, z);
    }

    static void SetSamples(unsigned samples, bool motionBlur = false)
    {
        // The options object is deleted as soon as it has been made current, so the renders that
        // follow must not depend on it.
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", samples);
        options->SetBool("MotionBlurEnabled", motionBlur);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
    }

    // The vertex records of one quad, written channel by channel and sample by sample.
    struct Records {
        // A reference, not a copy: the layout has to outlive this object. LayoutQuad therefore
        // deletes the layout only after the fill function has run for all four corners.
        const LWVertexData& layout;
        std::vector<std::vector<uint8_t>> corners;

        // Finds the channel by name and returns the address of one time sample: the channel's
        // offset plus the sample number times its stride. The sample number is not checked, so it
        // must lie within what the layout holds.
        uint8_t* At(uint32_t corner, const char* name, uint32_t sample)
        {
            LWVertexData::Channel c;
            for (uint32_t i = 0; layout.GetChannel(i, c); ++i)
                if (c.name == LWString(name))
                    return corners[corner].data() + c.offset + sample * c.sampleStride;
            ADD_FAILURE() << "no channel " << name;
            // After a wrong name the test is marked as failed but goes on, and the write needs
            // somewhere to land. 16 bytes take the largest value written here, four floats.
            static uint8_t scratch[16];
            return scratch;
        }
        // Copies as many floats as the list holds without comparing them with the channel's type.
        // A list that is too long would run into the next channel's bytes.
        void Floats(uint32_t corner, const char* name, uint32_t sample, std::vector<float> v)
        {
            std::memcpy(At(corner, name, sample), v.data(), v.size() * sizeof(float));
        }
        void Normal(uint32_t corner, const char* name, uint32_t sample, LWVector3 n)
        {
            LWNormal packed;
            packed.Set(n.x, n.y, n.z);
            std::memcpy(At(corner, name, sample), &packed.packed, 4);
        }
        void Tangent(uint32_t corner, const char* name, uint32_t sample, LWVector4 t)
        {
            LWTangent packed;
            packed.Set(t.x, t.y, t.z, t.w);
            std::memcpy(At(corner, name, sample), &packed.packed, 4);
        }
    };
    struct Attr {
        const char* type;
        const char* usage;
        const char* name;
    };

    // One quad whose layout holds that many samples, built as carrying `built` of them; fill
    // writes each corner's records.
    LWMesh* LayoutQuad(const char* name, const std::vector<Attr>& attributes, uint32_t samples, uint32_t built,
                       LWMaterial* material, const std::function<void(Records&, uint32_t corner)>& fill)
    {
        // samples sets the room in the layout, built is what BeginPrimitives is told. They are
        // separate so that a test can announce fewer samples than the records hold.
        LWMesh* mesh = LW_Mesh_New(name);
        meshes.push_back(mesh);
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(uint32_t(attributes.size()));
        for (uint32_t i = 0; i < attributes.size(); ++i)
            EXPECT_TRUE(layout->DeclareAttribute(i, attributes[i].type, attributes[i].usage, attributes[i].name, true));
        EXPECT_TRUE(layout->Setup(true, samples, false, name, &material, 1));
        mesh->SetVertexData(*layout);
        mesh->SetMaterials(&material, 1);
        Records records{*layout, std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(layout->GetVertexSize()))};
        for (uint32_t c = 0; c < 4; ++c)
            fill(records, c);
        EXPECT_TRUE(mesh->BeginPrimitives(built));
        EXPECT_TRUE(mesh->AddQuad(records.corners[0].data(), records.corners[1].data(), records.corners[2].data(),
                                  records.corners[3].data(), nullptr, 0, 1, 2, 3, 0));
        EXPECT_TRUE(mesh->EndPrimitives(0));
        LW_VertexData_Delete(layout);
        scene->AddMesh(mesh);
        return mesh;
    }

    static LWRenderChannelMaterialAOV* EnableAOV(uint32_t index, const char* name, CoverageSink& sink)
    {
        // The number of AOV channels is raised when needed and never lowered, so enabling index 0
        // leaves a channel at index 1 in place.
        if (LW_RenderChannel_GetNumMaterialAOVs() <= index)
            LW_RenderChannel_SetNumMaterialAOVs(index + 1);
        LWRenderChannelMaterialAOV* aov = LW_RenderChannel_GetMaterialAOV(index);
        EXPECT_TRUE(aov->Configure(name, name, false, 0, 0, "ALL", true, ""));
        aov->SetEnabled(true);
        EXPECT_TRUE(aov->AttachBlockSink(&sink, 0));
        return aov;
    }

    static void Attach(LWRenderChannel* channel, CoverageSink& sink)
    {
        // The ASSERT ends this helper alone. The test then goes on without the sink and fails at
        // its pixel checks, where the values are still -1.
        channel->SetEnabled(true);
        ASSERT_TRUE(channel->AttachBlockSink(&sink, 0));
    }

    class LogLines final : public LWLogSink {
    public:
        // Keeps warnings and drops other levels, so information lines do not disturb checks that
        // expect an empty list. The lock is there because a render may log from its workers.
        void Output(int level, const char* text) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (level == LW_LOG_WARNING)
                warnings.push_back(text);
        }
        // Counts the warnings that contain the text, not its occurrences, so tests can look for a
        // fragment without fixing the whole message.
        int Count(const std::string& part)
        {
            std::lock_guard<std::mutex> lock(mutex);
            return int(std::count_if(warnings.begin(), warnings.end(),
                                     [&](const std::string& w) { return w.find(part) != std::string::npos; }));
        }
        std::mutex mutex;
        std::vector<std::string> warnings;
    };

    std::vector<LWMesh*> meshes;
    std::vector<LWMaterial*> materials;
    LogLines log;
};

// One world unit a pixel: the view is 16 x 8 units, moved by the lens shift a quarter of that
// right and up (4 and 2 units), so pixel (px, py) sees world x in [px - 4, px - 3] and y in [5 - py, 6 - py]. The quad
// spans x 0..3, y 0..2 at z 5: pixels x 4..6, y 4..5, of which the region keeps x 5 and 6.
TEST_F(CoreTrace, OrthographicQuadLandsOnThePixelsTheShiftAndRegionGive)
{
    const uint32_t W = 16, H = 8;
    TestCamera cam;
    LWCamera* c = cam.camera;
    // The region begins at column 5, which cuts off the first of the three columns the quad
    // covers. Columns 0 to 4 must not arrive at all.
    c->SetImageSizeAndRegion(W, H, 5, 0, 11, 8);
    ASSERT_TRUE(c->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
    c->SetFieldOfView(16.0f, 0, -1);
    c->SetAspect(0.5f, -1);
    // The shift is measured against the film: 0.5 of 2 and 1 of 4 are both a quarter, which is 4
    // of the view's 16 units across and 2 of its 8 units up.
    c->SetFilmSize(2.0f, 4.0f, -1);
    c->SetLensShift(0.5f, 1.0f, -1); // a quarter of the film both ways
    c->SetFarClip(1000.0f, -1);
    LookAlongZ(c, -10.0f);
    LWMaterial* red = Material("red", LWVector4{0.8f, 0.2f, 0.1f, 0.5f});
    // In object space the quad runs from x -1 to 2. The translation by 1 in x and 5 in z puts it
    // at world x 0 to 3 and z 5, so mixing up the two spaces would move it by a pixel.
    LWMesh* quad = Mesh("quad", {{{{-1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {-1, 2, 0}}}}, {red}, LWVector3{1, 0, 5});
    quad->SetObjectId(7);

    CoverageSink main(W, H, 4), depth(W, H, 1), world(W, H, 3), id(W, H, 1), normals(W, H, 3);
    DetachSinks detach;
    Attach(LW_RenderChannel_GetMain(), main);
    ASSERT_TRUE(LW_RenderChannel_GetDepth(0)->Configure("FULL", "Z", false, 0, 100, false));
    Attach(LW_RenderChannel_GetDepth(0), depth);
    ASSERT_TRUE(LW_RenderChannel_GetWorld(0)->Configure("CENTERSAMPLE", 1, 1, 1, true));
    Attach(LW_RenderChannel_GetWorld(0), world);
    Attach(LW_RenderChannel_GetObjectID(), id);
    EnableAOV(0, "NORMALS", normals);
    // In buckets, so that each pixel arrives once (a progressive render delivers it every pass).
    LWRenderOptions* options = LW_RenderOption_New();
    // The check for exactly one hit a pixel depends on this switch.
    options->SetBool("ProgressiveRenderingEnabled", false);
    LW_RenderOption_SetCurrentFromObject(options);
    LW_RenderOption_Delete(options);
    ASSERT_TRUE(LW_Renderer_Render(c, scene, false, false, nullptr, nullptr));

    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            if (x < 5) {
                ASSERT_EQ(main.hits[y * W + x], 0);
                continue;
            }
            ASSERT_EQ(main.hits[y * W + x], 1);
            const bool inside = x <= 6 && y >= 4 && y <= 5;
            // Unlit base colour, opaque; the background is transparent black.
            EXPECT_EQ(main.Pixel(x, y), inside ? (std::vector<float>{0.8f, 0.2f, 0.1f, 1}) : std::vector<float>(4, 0));
            // Depth runs from the camera at z -10 to the quad at z 5, so 15. A miss carries the
            // far clip of 1000, because the channel is not set to turn misses black.
            EXPECT_NEAR(depth.Pixel(x, y)[0], inside ? 15.0f : 1000.0f, 1e-4);
            EXPECT_EQ(id.Pixel(x, y)[0], inside ? 7.0f : 0.0f);
            // The mesh has no normals, so the value comes from the winding: the edges (3, 0, 0)
            // and (0, 2, 0) have a cross product along +z. It stays +z although the camera looks
            // the same way, so normals are not turned toward the viewer.
            EXPECT_EQ(normals.Pixel(x, y), inside ? (std::vector<float>{0, 0, 1}) : std::vector<float>(3, 0));
        }
    // The centre of pixel (5, 4) lies at x = 5.5 - 4 = 1.5 and y = 6 - 4.5 = 1.5; that of (6, 5)
    // lies at 2.5 and 0.5. Exact values can be expected because the world channel takes the centre
    // sample.
    const std::pair<uint32_t, uint32_t> centers[] = {{5, 4}, {6, 5}};
    for (const auto& [x, y] : centers) {
        const std::vector<float> p = world.Pixel(x, y);
        EXPECT_NEAR(p[0], float(x) + 0.5f - 4.0f, 1e-5);
        EXPECT_NEAR(p[1], 6.0f - float(y) - 0.5f, 1e-5);
        EXPECT_NEAR(p[2], 5.0f, 1e-5);
    }
    EXPECT_EQ(world.Pixel(8, 4), std::vector<float>(3, 0));

    const LWTestRenderCall call = LWTest_LastRender();
    EXPECT_EQ(call.samplesPerPixel, 16u); // the catalogue's default
    ASSERT_EQ(call.meshes.size(), 1u);
    const LWTestRenderMesh& m = call.meshes[0];
    EXPECT_TRUE(m.traced);
    EXPECT_EQ(m.name, "quad");
    EXPECT_EQ(m.objectId, 7u);
    EXPECT_EQ(m.quads, 1u);
    EXPECT_EQ(m.triangles, 0u);
    EXPECT_EQ(m.materials, std::vector<std::string>{"red"});
    // The recorded bounds are in world space, with the translation applied. The flat quad has the
    // same z of 5 at both ends.
    EXPECT_EQ(std::vector<float>(m.boundsMin, m.boundsMin + 3), (std::vector<float>{0, 0, 5}));
    EXPECT_EQ(std::vector<float>(m.boundsMax, m.boundsMax + 3), (std::vector<float>{3, 2, 5}));
}

// A 90 degree view of 8 x 8 pixels from the origin: at z 4 pixel (px, py) sees x in [px - 4,
// px - 3] and y in [3 - py, 4 - py]. Two triangles make the square -2..2 there: pixels 2..5.
TEST_F(CoreTrace, PerspectiveTrianglesShowDepthAlongTheAxisNormalsAndObjectPositions)
{
    const uint32_t N = 8;
    TestCamera cam;
    LWCamera* c = cam.camera;
    c->SetImageSizeAndRegion(N, N, 0, 0, N, N);
    // Half of 90 degrees has a tangent of 1, so at z 4 the view reaches 4 units to each side: 8
    // units over 8 pixels, one unit a pixel at just that depth.
    c->SetFieldOfView(float(M_PI / 2), 0, -1);
    c->SetAspect(1.0f, -1);
    c->SetFarClip(100.0f, -1);
    LookAlongZ(c, 0.0f);
    LWMaterial* grey = Material("grey", LWVector4{0.5f, 0.5f, 0.5f, 1});
    const LWVector3 normal{0, 0, -1}; // against the winding's +z, so the stored one must win
    LWMesh* mesh = Mesh("tris", {{{{-2, -2, 1}, {2, -2, 1}, {2, 2, 1}}}, {{{-2, -2, 1}, {2, 2, 1}, {-2, 2, 1}}}},
                        {grey}, LWVector3{0, 0, 3}, &normal);
    (void)mesh;

    CoverageSink main(N, N, 4), depth(N, N, 1), normals(N, N, 3), object(N, N, 3);
    DetachSinks detach;
    Attach(LW_RenderChannel_GetMain(), main);
    // The last argument is true here, so a miss delivers 0 instead of the far clip.
    ASSERT_TRUE(LW_RenderChannel_GetDepth(0)->Configure("FULL", "Z", false, 0, 100, true));
    Attach(LW_RenderChannel_GetDepth(0), depth);
    EnableAOV(0, "NORMALS", normals);
    EnableAOV(1, "OBJECTPOSITION", object);
    ASSERT_TRUE(LW_Renderer_Render(c, scene, false, false, nullptr, nullptr));

    for (uint32_t y = 0; y < N; ++y)
        for (uint32_t x = 0; x < N; ++x) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            const bool inside = x >= 2 && x <= 5 && y >= 2 && y <= 5;
            EXPECT_EQ(main.Pixel(x, y)[3], inside ? 1.0f : 0.0f);
            // At the centre of pixel (2, 2) the hit is (-1.5, 1.5, 4), about 4.53 from the camera.
            // The expected 4 is the part along the view axis and is the same over the whole
            // square.
            EXPECT_NEAR(depth.Pixel(x, y)[0], inside ? 4.0f : 0.0f, 1e-4); // not the distance
            if (!inside)
                continue;
            const std::vector<float> n = normals.Pixel(x, y);
            EXPECT_NEAR(n[0], 0.0f, 1e-6);
            EXPECT_NEAR(n[1], 0.0f, 1e-6);
            EXPECT_NEAR(n[2], -1.0f, 1e-6);
            // Averaging jittered samples gives some point inside the pixel's footprint, so x and y
            // are checked against its bounds. z is the same for each sample and can be checked
            // exactly.
            const std::vector<float> o = object.Pixel(x, y);
            EXPECT_GE(o[0], float(x) - 4.0f - 1e-4f);
            EXPECT_LE(o[0], float(x) - 3.0f + 1e-4f);
            EXPECT_GE(o[1], 3.0f - float(y) - 1e-4f);
            EXPECT_LE(o[1], 4.0f - float(y) + 1e-4f);
            EXPECT_NEAR(o[2], 1.0f, 1e-5); // before the mesh's translation by 3
        }
    const LWTestRenderCall call = LWTest_LastRender();
    ASSERT_EQ(call.meshes.size(), 1u);
    EXPECT_EQ(call.meshes[0].triangles, 2u);
    EXPECT_EQ(call.meshes[0].quads, 0u);
}

TEST_F(CoreTrace, SameInputsGiveIdenticalPixelsAndEdgesAverageTheSamples)
{
    const uint32_t N = 32;
    SetSamples(4);
    TestCamera cam;
    cam.camera->SetImageSizeAndRegion(N, N, 0, 0, N, N);
    cam.camera->SetFieldOfView(1.0f, 0, -1);
    LookAlongZ(cam.camera, -5.0f);
    LWMaterial* m = Material("m", LWVector4{1, 1, 1, 1});
    // Slanted edges and different depths at the corners make the outline cut through many pixels
    // at different fractions, which gives the partly covered pixels the alpha check needs.
    Mesh("tilted", {{{{-1.3f, -0.7f, 0}, {1.1f, -1.2f, 0.5f}, {0.9f, 1.4f, 0}, {-0.8f, 1.0f, -0.5f}}}}, {m});

    std::vector<float> first;
    for (int run = 0; run < 2; ++run) {
        CoverageSink main(N, N, 4);
        DetachSinks detach;
        Attach(LW_RenderChannel_GetMain(), main);
        // No delay in the first run and 1 ms in the second. The order in which workers take
        // buckets changes, and the sample positions must not depend on it.
        LWTest_SetRenderBucketDelayMs(run); // another schedule of the workers
        ASSERT_TRUE(LW_Renderer_Render(cam.camera, scene, false, false, nullptr, nullptr));
        if (run == 0) {
            first = main.values;
            continue;
        }
        EXPECT_EQ(main.values, first);
    }
    EXPECT_EQ(LWTest_LastRender().samplesPerPixel, 4u);
    std::set<float> alphas;
    // Alpha is the fourth float of each pixel, hence the start at 3 and the step of 4. With no
    // environment a missing sample adds 0, so alpha is the share of the samples that hit.
    for (size_t i = 3; i < first.size(); i += 4)
        alphas.insert(first[i]);
    // Edge pixels are partly covered, in steps of one sample of four.
    EXPECT_EQ(alphas, (std::set<float>{0.0f, 0.25f, 0.5f, 0.75f, 1.0f}));
}

// A channel with denoise sub-buffers follows each block with the means of the pixel's even and of
// its odd samples (sub-buffers 1 and 2), in bucket and in progressive renders alike; with one
// sub-buffer only the even half comes, without any none.
TEST_F(CoreTrace, DenoiseSubBuffersCarryTheMeansOfTheEvenAndOddSamples)
{
    class SubSink final : public LWBlockSink {
    public:
        // One image for the whole pixel and one for each half. The starting value -1 cannot come
        // from a render of this scene, so it marks places where nothing arrived.
        explicit SubSink(uint32_t n) : size(n) { values.assign(3, std::vector<float>(size_t(n) * n * 4, -1.0f)); }
        const char* GetClassIdentifier() const override { return "Subs"; }
        bool IsValid() const override { return true; }
        void OutputBlock(uint32_t, uint32_t sub, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rowLength,
                         const char*, const char*, bool, const float* pixels) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            // An unexpected sub-buffer number is counted instead of being used as an index beyond
            // the three images; the test then expects a count of 0.
            if (sub >= values.size()) {
                ++badSubs;
                return;
            }
            for (uint32_t j = 0; j < h; ++j)
                for (uint32_t i = 0; i < w; ++i)
                    for (uint32_t c = 0; c < 4; ++c)
                        values[sub][(size_t(y + j) * size + x + i) * 4 + c] = pixels[(size_t(j) * rowLength + i) * 4 + c];
        }
        uint32_t size;
        std::mutex mutex;
        std::vector<std::vector<float>> values; // per sub-buffer, per pixel RGBA; -1 where none came
        int badSubs = 0;
    };
    const uint32_t N = 32;
    SetSamples(4);
    TestCamera cam;
    cam.camera->SetImageSizeAndRegion(N, N, 0, 0, N, N);
    cam.camera->SetFieldOfView(1.0f, 0, -1);
    LookAlongZ(cam.camera, -5.0f);
    LWMaterial* m = Material("m", LWVector4{1, 1, 1, 1});
    Mesh("tilted", {{{{-1.3f, -0.7f, 0}, {1.1f, -1.2f, 0.5f}, {0.9f, 1.4f, 0}, {-0.8f, 1.0f, -0.5f}}}}, {m});
    LWRenderChannel* main = LW_RenderChannel_GetMain();

    std::vector<float> bucketHalves[2];
    // The bucket render has to come first: its halves are stored and the progressive round is
    // compared with them.
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "buckets");
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", 4);
        options->SetBool("ProgressiveRenderingEnabled", progressive);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
        SubSink sink(N);
        DetachSinks detach;
        main->SetEnabled(true);
        ASSERT_TRUE(main->AttachBlockSink(&sink, 0));
        main->SetDenoiseSubBuffers(2);
        ASSERT_TRUE(LW_Renderer_Render(cam.camera, scene, false, false, nullptr, nullptr));
        // The channel outlives this loop round, so its setting is put back before the checks,
        // whose ASSERTs may leave the test early.
        main->SetDenoiseSubBuffers(0);
        ASSERT_EQ(LWTest_LastRender().progressive, progressive);
        EXPECT_EQ(sink.badSubs, 0);
        const auto& v = sink.values;
        int split = 0;
        for (size_t i = 0; i < v[0].size(); ++i) {
            ASSERT_GE(v[1][i], 0.0f) << "every pixel has its halves, value " << i;
            ASSERT_GE(v[2][i], 0.0f) << i;
            // Two samples each: the whole is the mean of the halves.
            EXPECT_NEAR((v[1][i] + v[2][i]) * 0.5f, v[0][i], 1e-6f) << i;
            // Counts the values in which the halves differ. Inside and outside the shape they
            // agree, so without a difference at the edges both buffers might simply be copies of
            // the whole.
            split += v[1][i] != v[2][i] ? 1 : 0;
        }
        std::set<float> alphas;
        for (int h = 1; h <= 2; ++h)
            for (size_t i = 3; i < v[h].size(); i += 4)
                alphas.insert(v[h][i]);
        EXPECT_EQ(alphas, (std::set<float>{0.0f, 0.5f, 1.0f})) << "halves of two samples each";
        EXPECT_GT(split, 0) << "the edges' halves differ";
        if (!progressive) {
            bucketHalves[0] = v[1];
            bucketHalves[1] = v[2];
        } else {
            // A progressive render delivers each pixel again in each pass, and the sink
            // overwrites. What is left to compare is what the last pass delivered.
            EXPECT_EQ(v[1], bucketHalves[0]) << "the last pass ends with the bucket render's halves";
            EXPECT_EQ(v[2], bucketHalves[1]);
        }
    }

    for (uint32_t subs : {1u, 0u}) {
        SCOPED_TRACE(subs);
        SetSamples(4);
        SubSink sink(N);
        DetachSinks detach;
        main->SetEnabled(true);
        ASSERT_TRUE(main->AttachBlockSink(&sink, 0));
        main->SetDenoiseSubBuffers(subs);
        ASSERT_TRUE(LW_Renderer_Render(cam.camera, scene, false, false, nullptr, nullptr));
        main->SetDenoiseSubBuffers(0);
        // With one sub-buffer the even half must equal the stored one. With none the image still
        // holds -1 and must differ, so the comparison is true exactly when subs is 1.
        EXPECT_EQ(sink.values[1] == bucketHalves[0], subs == 1);
        EXPECT_TRUE(std::all_of(sink.values[2].begin(), sink.values[2].end(), [](float f) { return f == -1.0f; }));
    }
}

// Pixel x sees world x in [x - 4, x - 3]. The near quad (Z 15) covers pixels 0 and 1 and the
// left 0.4 of pixel 2, whose centre sees the far quad (Z 25) behind.
TEST_F(CoreTrace, DepthFiltersAndModesMapTheChannelRange)
{
    const uint32_t W = 8, H = 2;
    TestCamera cam;
    LWCamera* c = cam.camera;
    ASSERT_NO_FATAL_FAILURE(OneUnitPerPixel(c, W, H, -10.0f));
    LWMaterial* m = Material("m", LWVector4{1, 1, 1, 1});
    // The near quad ends at x -1.6 while pixel 2 covers -2 to -1, so it fills 0.4 of it. The
    // pixel's centre at -1.5 is just past the edge, which is why CENTERSAMPLE expects the far
    // quad.
    Mesh("near", {{{{-4, -1, 0}, {-1.6f, -1, 0}, {-1.6f, 1, 0}, {-4, 1, 0}}}}, {m}, LWVector3{0, 0, 5});
    Mesh("far", {{{{-4, -1, 0}, {4, -1, 0}, {4, 1, 0}, {-4, 1, 0}}}}, {m}, LWVector3{0, 0, 15});

    struct Case {
        const char* filter;
        const char* mode;
        bool autoRange;
        float nearPixel, edgePixel, farPixel; // pixels 0, 2 and 5; a negative edge: strictly between
    };
    // The range 10 to 30 maps depth 15 to 5 / 20 = 0.25 and 25 to 15 / 20 = 0.75; the inverted
    // mode gives 1 minus that. With the automatic range the two quads are themselves the ends, so
    // they become 0 and 1.
    const Case cases[] = {
        {"FULL", "Z", false, 15, -1, 25},
        {"MINDEPTH", "Z", false, 15, 15, 25},
        {"MAXDEPTH", "Z", false, 15, 25, 25},
        {"CENTERSAMPLE", "Z", false, 15, 25, 25},
        {"MINDEPTH", "ZNORMALIZED", false, 0.25f, 0.25f, 0.75f}, // the range 10..30
        {"MINDEPTH", "ZNORMALIZEDINVERTED", false, 0.75f, 0.75f, 0.25f},
        {"MINDEPTH", "ZNORMALIZED", true, 0, 0, 1}, // the scene's depth, 15..25
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.filter) + " " + k.mode + (k.autoRange ? " auto" : ""));
        CoverageSink depth(W, H, 1);
        DetachSinks detach;
        ASSERT_TRUE(LW_RenderChannel_GetDepth(0)->Configure(k.filter, k.mode, k.autoRange, 10, 30, false));
        Attach(LW_RenderChannel_GetDepth(0), depth);
        ASSERT_TRUE(LW_Renderer_Render(c, scene, false, false, nullptr, nullptr));
        EXPECT_NEAR(depth.Pixel(0, 0)[0], k.nearPixel, 1e-5);
        EXPECT_NEAR(depth.Pixel(5, 1)[0], k.farPixel, 1e-5);
        const float edge = depth.Pixel(2, 0)[0];
        // The mean depends on where the samples fall. With the default of 16 samples one hit of
        // either quad moves it by 10 / 16 = 0.625, so the bounds 15.5 and 24.5 demand that both
        // quads took part.
        if (k.edgePixel < 0) {
            EXPECT_GT(edge, 15.5f);
            EXPECT_LT(edge, 24.5f);
        } else {
            EXPECT_NEAR(edge, k.edgePixel, 1e-5);
        }
    }
}

TEST_F(CoreTrace, WhatItCannotEvaluateIsLoggedOncePerRender)
{
    const uint32_t W = 8, H = 2;
    TestCamera cam;
    LWCamera* c = cam.camera;
    ASSERT_NO_FATAL_FAILURE(OneUnitPerPixel(c, W, H, -1.0f));
    // Pixel column x sees world x in [x - 4, x - 3]: two columns a slot.
    LWShaderNode* userColor = LW_ShaderNode_Get("user", "LWUserDataColor");
    // The strips mesh carries positions but no colour channel, so this default is what the second
    // strip must show.
    userColor->SetParameterFloat4(userColor->GetParameterIndex("default"), LWVector4{0.1f, 0.9f, 0.3f, 1});
    LWMaterial* plain = Material("plain", LWVector4{0.25f, 0.5f, 0.75f, 1});
    // The material's own diffuse is all zeros, so the expected colour can come only from the node
    // linked to the parameter below.
    LWMaterial* linked = Material("linked", LWVector4{});
    LWShaderNode* surface = linked->GetSurfaceShader();
    surface->SetParameterNode(surface->GetParameterIndex("diffuse"), userColor, "out");
    LW_ShaderNode_Release(userColor);
    LWMaterial* light = LW_Material_Get("light");
    materials.push_back(light);
    LWShaderNode* lightShader = LW_ShaderNode_Get("light.surface", "Light");
    // A Light shader set as a surface is not something the tracer can evaluate. Its strip must
    // turn opaque black with a warning and must not make the render fail.
    light->SetSurfaceShader(lightShader, true, true, 0);
    LW_ShaderNode_Release(lightShader);
    LWMaterial* bare = LW_Material_Get("bare");
    materials.push_back(bare);
    std::vector<Prim> strips;
    // Strip i starts at x = -4 + 2i and uses material slot i, so pixel x shows slot x / 2, which
    // is how the expected colours are indexed below.
    for (uint16_t i = 0; i < 4; ++i) {
        const float x0 = -4.0f + 2.0f * i;
        strips.push_back(Prim{{{x0, -1, 0}, {x0 + 2, -1, 0}, {x0 + 2, 1, 0}, {x0, 1, 0}}, i});
    }
    Mesh("strips", strips, {plain, linked, light, bare}, LWVector3{0, 0, 2});
    // In front of everything but not seen by camera rays.
    LWMesh* hidden = Mesh("hidden", {{{{-4, -1, 0}, {4, -1, 0}, {4, 1, 0}, {-4, 1, 0}}}}, {plain});
    // The mesh stands at z 0, nearer than the strips at z 2. If the flag were ignored, the whole
    // picture would show its plain colour.
    hidden->SetCachedMeshFlags(LW_CachedMeshFlag_Set(hidden->GetCachedMeshFlags(), "MESHFLAG_PRIMARYRAYVISIBLE", false));
    LW_Log_AddSink(&log);

    CoverageSink main(W, H, 4);
    DetachSinks detach;
    Attach(LW_RenderChannel_GetMain(), main);
    ASSERT_TRUE(LW_Renderer_Render(c, scene, false, false, nullptr, nullptr));
    const std::vector<float> expected[] = {{0.25f, 0.5f, 0.75f, 1}, {0.1f, 0.9f, 0.3f, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
    for (uint32_t x = 0; x < W; ++x)
        EXPECT_EQ(main.Pixel(x, 1), expected[x / 2]) << x;
    // Each strip covers 2 x 2 pixels with several samples, yet the warning comes once. The counts
    // are read before the second render, which could add lines of its own.
    EXPECT_EQ(log.Count("Render: cannot evaluate shader class 'Light'"), 1);
    EXPECT_EQ(log.Count("Render: material 'bare' has no surface shader"), 1);
    const LWTestRenderCall call = LWTest_LastRender();
    ASSERT_EQ(call.meshes.size(), 2u);
    EXPECT_TRUE(call.meshes[0].traced);
    // The hidden mesh is still listed in the call record but is marked as not traced, and the
    // lowest bit of its flags is the one that was cleared.
    EXPECT_FALSE(call.meshes[1].traced);
    EXPECT_EQ(call.meshes[1].flags & 1u, 0u);

    // A view the tracer cannot set up: said once, and every ray misses.
    c->SetFieldOfView(0.0f, 0, -1);
    ASSERT_TRUE(LW_Renderer_Render(c, scene, false, false, nullptr, nullptr));
    EXPECT_EQ(log.Count("cannot be rendered"), 1);
    EXPECT_EQ(main.Pixel(3, 1), std::vector<float>(4, 0));
}

// A strip of 12 x 1 pixels: pixel x sees world x in [x - 6, x - 5]. A wall at z 5 behind a matte
// quad over pixels 2-4 and a quad over pixels 7-9 that camera rays do not see, both at z 2.
TEST_F(CoreTrace, AMatteIsHeldOutOfMainAndHidesTheWallWhereAnUnseenMeshShowsIt)
{
    const uint32_t W = 12;
    TestCamera cam;
    LWCamera* c = cam.camera;
    ASSERT_NO_FATAL_FAILURE(OneUnitPerPixel(c, W, 1, -10.0f));
    c->SetFarClip(1000.0f, -1);
    LWMaterial* grey = Material("grey", LWVector4{0.5f, 0.5f, 0.5f, 1});
    // Builds a quad at the given x range and z and returns it. Mesh has already put it in the
    // scene, so the matte setting and the visibility flag are applied afterwards and must still
    // count at the render.
    const auto quad = [&](const char* name, float x0, float x1, float z, uint32_t id) {
        LWMesh* mesh = Mesh(name, {{{{x0, -1, z}, {x1, -1, z}, {x1, 1, z}, {x0, 1, z}}}}, {grey});
        mesh->SetObjectId(id);
        return mesh;
    };
    quad("wall", -6, 6, 5, 1);
    LWMatteInfo matte = LW_MatteInfo_GetDefaults();
    matte.SetMatte(true, false);
    quad("matte", -4, -1, 2, 2)->SetMatteInfo(matte);
    LWMesh* unseen = quad("unseen", 1, 4, 2, 3);
    unseen->SetCachedMeshFlags(LW_CachedMeshFlag_Set(unseen->GetCachedMeshFlags(), "MESHFLAG_PRIMARYRAYVISIBLE", false));

    CoverageSink main(W, 1, 4), depth(W, 1, 1), id(W, 1, 1);
    DetachSinks detach;
    Attach(LW_RenderChannel_GetMain(), main);
    ASSERT_TRUE(LW_RenderChannel_GetDepth(0)->Configure("FULL", "Z", false, 0, 100, false));
    Attach(LW_RenderChannel_GetDepth(0), depth);
    Attach(LW_RenderChannel_GetObjectID(), id);
    ASSERT_TRUE(LW_Renderer_Render(c, scene, false, false, nullptr, nullptr));

    // A matte pixel is 0 in alpha too, unlike a black surface. Depth and object ID still report
    // the matte itself: 12 units from the camera and ID 2.
    const std::vector<float> wall{0.5f, 0.5f, 0.5f, 1}, heldOut{0, 0, 0, 0};
    const struct {
        uint32_t x;
        // A reference to one of the two vectors above, which live as long as this array.
        const std::vector<float>& main;
        float depth, id;
    } pixels[] = {{0, wall, 15, 1}, {2, heldOut, 12, 2}, {4, heldOut, 12, 2}, {5, wall, 15, 1},
                  {7, wall, 15, 1}, {9, wall, 15, 1},    {11, wall, 15, 1}};
    for (const auto& p : pixels) {
        SCOPED_TRACE(p.x);
        EXPECT_EQ(main.Pixel(p.x, 0), p.main);
        EXPECT_NEAR(depth.Pixel(p.x, 0)[0], p.depth, 1e-4);
        EXPECT_EQ(id.Pixel(p.x, 0)[0], p.id);
    }
}

// A strip of 16 x 1 pixels (pixel x sees world x in [x - 8, x - 7]) in front of a grey wall, with
// area lights between: a light shown to the camera (value F) shows its emitter's radiance where
// the camera sees the side it shines to, unless something nearer hides it.
TEST_F(CoreTrace, EmittersShownToTheCameraShowTheirRadianceFromTheSideTheyShineTo)
{
    const uint32_t W = 16;
    TestCamera cam;
    LWCamera* c = cam.camera;
    ASSERT_NO_FATAL_FAILURE(OneUnitPerPixel(c, W, 1, -10.0f));
    c->SetFarClip(1000.0f, -1);
    SetSamples(4);
    LWMaterial* grey = Material("grey", LWVector4{0.5f, 0.5f, 0.5f, 1});
    Mesh("wall", {{{{-8, -1, 5}, {8, -1, 5}, {8, 1, 5}, {-8, 1, 5}}}}, {grey});
    Mesh("occluder", {{{{4, -1, 0}, {5, -1, 0}, {5, 1, 0}, {4, 1, 0}}}}, {grey});
    struct Emitter {
        const char* geometry;
        float x, width; // centre and extent along x (a disc's radius)
        bool towardCamera, twoSided, shown;
        float radiance;
    };
    // Pixel x starts at world x - 8, so a rectangle centred on -7 and 2 wide spans -8 to -6 and
    // fills pixels 0 and 1. The disc reaches from 0.5 to 3.5, so it covers pixels 9 and 10 fully
    // but 8 and 11 partly, and those two are not checked.
    const Emitter emitters[] = {
        {"LW_LIGHTAREAGEOM_RECTANGLE", -7, 2, true, false, true, 3},   // pixels 0, 1
        {"LW_LIGHTAREAGEOM_RECTANGLE", -4, 2, false, false, true, 3},  // its back: pixels 3, 4 see the wall
        {"LW_LIGHTAREAGEOM_RECTANGLE", -1, 2, false, true, true, 2},   // two-sided: pixels 6, 7
        {"LW_LIGHTAREAGEOM_DISC", 2, 1.5f, true, false, true, 5},      // pixels 9, 10
        {"LW_LIGHTAREAGEOM_RECTANGLE", 5, 2, true, false, true, 4},    // behind the occluder at pixel 12
        {"LW_LIGHTAREAGEOM_RECTANGLE", 7.5f, 1.4f, true, false, false, 6}, // not shown: pixel 15
    };
    std::vector<LWLight*> lights;
    for (const Emitter& e : emitters) {
        const std::string name = "emitter" + std::to_string(lights.size());
        LWLight* light = LW_Light_New(name.c_str(), "");
        lights.push_back(light);
        ASSERT_TRUE(light->SetType("LW_LT_AREA"));
        ASSERT_TRUE(light->SetAreaGeometry(e.geometry));
        const bool disc = std::strcmp(e.geometry, "LW_LIGHTAREAGEOM_DISC") == 0;
        // A disc gets its radius for both extents. Rectangles are 1.6 high, more than the one unit
        // the strip shows, so their upper and lower edges stay out of the picture.
        light->SetAreaSize(e.width, disc ? e.width : 1.6f, 1);
        light->SetValueC(e.twoSided);
        light->SetValueE(1.0f);
        light->SetValueF(e.shown);
        // Shining along -z (toward the camera) or +z; +Z is the way a light shines.
        LWMatrix4x4 m;
        m.m[3][0] = e.x, m.m[3][2] = 2;
        // Negating both y and z is a half turn about x. Negating z alone would also reverse the
        // direction, but it would mirror the light.
        if (e.towardCamera)
            m.m[1][1] = -1, m.m[2][2] = -1;
        light->SetTransform(m, -1);
        LWShaderNode* shader = LW_ShaderNode_Get((name + ".shader").c_str(), "Light");
        ASSERT_NE(shader, nullptr);
        shader->SetParameterFloat(shader->GetParameterIndex("intensity"), e.radiance);
        shader->SetParameterBool(shader->GetParameterIndex("shadow"), false);
        light->SetShader(shader);
        LW_ShaderNode_Release(shader);
        scene->AddLight(light);
    }

    CoverageSink main(W, 1, 4);
    DetachSinks detach;
    Attach(LW_RenderChannel_GetMain(), main);
    ASSERT_TRUE(LW_Renderer_Render(c, scene, false, false, nullptr, nullptr));
    for (LWLight* light : lights)
        LW_Light_Delete(light);

    const struct {
        uint32_t x;
        float radiance; // 0: no emitter shows
    } pixels[] = {{0, 3}, {1, 3}, {3, 0}, {4, 0}, {6, 2}, {7, 2}, {9, 5}, {10, 5}, {12, 0}, {13, 4}, {15, 0}};
    for (const auto& p : pixels) {
        SCOPED_TRACE(p.x);
        const std::vector<float> v = main.Pixel(p.x, 0);
        if (p.radiance > 0) {
            EXPECT_EQ(v, (std::vector<float>{p.radiance, p.radiance, p.radiance, 1}));
        } else {
            // The grey wall or occluder, lit by the emitters that face it: far below any radiance.
            EXPECT_EQ(v[3], 1.0f);
            // The radiances of the shown emitters are 2 and more, so a value below 1 cannot be one
            // of them. An exact value would depend on how the lights shade the grey surface.
            EXPECT_LT(v[0], 1.0f);
        }
    }
}

// A strip of 12 x 1 pixels: pixel x sees world x in [x - 6, x - 5]. A quad 6 wide moves right
// over the shutter, its left edge at -5, -4 and -1 at the opening, middle and closing (not a
// straight line, so the middle sample shows), by deformation samples, transformation samples or
// both.
TEST_F(CoreTrace, MovingQuadBlursAlongItsSamplesOverTheShutter)
{
    const uint32_t W = 12;
    TestCamera cam;
    LWCamera* c = cam.camera;
    ASSERT_NO_FATAL_FAILURE(OneUnitPerPixel(c, W, 1, -10.0f));
    LWMaterial* white = Material("white", LWVector4{1, 1, 1, 1});
    const std::vector<Attr> layout = {{"LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P"}};

    struct Case {
        const char* what;
        std::vector<float> deformation; // x offsets of the position samples
        std::vector<float> translation; // x of the transformation samples
        uint32_t built;                 // samples the build says the records carry
        std::vector<float> leftEdge;    // expected, at evenly spread times
        const char* warning;
    };
    // 130 transformation samples with the odd one at the end. The fallback to the first sample
    // leaves the quad at offset 0; using the last would push it 100 units away and out of the
    // picture.
    std::vector<float> far(130, 0.0f);
    far.back() = 100.0f;
    // In "both" the two motions add up although their sample counts differ. At the opening 0 - 5 =
    // -5, in the middle the deformation is halfway at 1 and 1 - 5 = -4, at the closing 2 - 3 = -1.
    const Case cases[] = {
        {"deformation", {-5, -4, -1}, {0}, 3, {-5, -4, -1}, nullptr},
        {"transformation", {0}, {-5, -4, -1}, 1, {-5, -4, -1}, nullptr},
        {"both", {0, 2}, {-5, -5, -3}, 2, {-5, -4, -1}, nullptr},
        {"too many steps", {-5, -4, -1}, far, 3, {-5, -4, -1}, "its first transformation sample is used"},
        {"built with one", {-5, -4, -1}, {0}, 1, {-5}, "was built with a sample count of 1 but its layout holds 3"},
    };
    // The fraction of the pixel's area and of the shutter the quad covers.
    const auto coverage = [](const std::vector<float>& left, uint32_t px, bool motionBlur) {
        // Left edge at shutter time t, linear between evenly spread samples. For three samples and
        // t = 0.75, x is 1.5 and i is 1, so the edge lies at -4 + 3 * 0.5 = -2.5. The clamp keeps
        // i + 1 within the list even for t = 1.
        const auto edge = [&](float t) {
            if (left.size() == 1)
                return left[0];
            const float x = t * float(left.size() - 1);
            const size_t i = std::min(size_t(x), left.size() - 2);
            return left[i] + (left[i + 1] - left[i]) * (x - float(i));
        };
        // Counts midpoints on a 200 x 200 grid over the pixel's width and the shutter time.
        // Without motion blur a single time remains, the shutter's middle at 0.5.
        const int n = 200;
        int covered = 0;
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < (motionBlur ? n : 1); ++b) {
                const float x = float(px) - 6.0f + (float(a) + 0.5f) / n;
                const float l = edge(motionBlur ? (float(b) + 0.5f) / n : 0.5f);
                covered += x >= l && x <= l + 6.0f;
            }
        return float(covered) / float(motionBlur ? n * n : n);
    };

    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case needs a scene with just its own mesh. The list is cleared after the deletion,
        // or TearDown would delete the same meshes again.
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        meshes.clear();
        LW_Scene_Delete(scene);
        scene = LW_Scene_New();
        const uint32_t samples = uint32_t(k.deformation.size());
        // The fill function writes each deformation sample into the records, also where the build
        // announces one. The "built with one" case thus has real later samples that must be left
        // out.
        LWMesh* mesh = LayoutQuad("mover", layout, samples, k.built, white, [&](Records& r, uint32_t corner) {
            const float x = corner == 1 || corner == 2 ? 6.0f : 0.0f, y = corner >= 2 ? 1.0f : -1.0f;
            for (uint32_t s = 0; s < samples; ++s)
                r.Floats(corner, "P", s, {x + k.deformation[s], y, 0});
        });
        for (size_t i = 0; i < k.translation.size(); ++i) {
            LWMatrix4x4 m;
            m.m[3][0] = k.translation[i];
            mesh->SetTransform(m, int(i));
        }
        mesh->SetTransformMotion(true);
        LogLines lines;
        LW_Log_AddSink(&lines);
        for (bool motionBlur : {true, false}) {
            SCOPED_TRACE(motionBlur ? "motion blur" : "no motion blur");
            SetSamples(256, motionBlur);
            CoverageSink main(W, 1, 4);
            DetachSinks detach;
            Attach(LW_RenderChannel_GetMain(), main);
            ASSERT_TRUE(LW_Renderer_Render(c, scene, false, false, nullptr, nullptr));
            std::vector<float> alphas, expected;
            for (uint32_t x = 0; x < W; ++x) {
                alphas.push_back(main.Pixel(x, 0)[3]);
                expected.push_back(coverage(k.leftEdge, x, motionBlur));
            }
            // With blur, 256 random samples come only near the computed share, hence the
            // tolerance. Without it the quad's edges fall on pixel bounds and the alphas must
            // match exactly.
            for (uint32_t x = 0; x < W; ++x)
                EXPECT_NEAR(alphas[x], expected[x], motionBlur ? 0.08f : 0.0f) << x;
            // Without motion blur the middle sample is rendered, the edges on pixel bounds.
            if (!motionBlur && k.leftEdge.size() == 3) {
                // In the middle of the shutter the left edge is at -4 and the right one at 2,
                // which fills pixels 2 to 7.
                EXPECT_EQ(alphas, (std::vector<float>{0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}));
            }
        }
        LW_Log_RemoveSink(&lines);
        if (k.warning) {
            EXPECT_EQ(lines.Count(k.warning), 2); // once a render
        } else {
            // The message is streamed only when the check fails, so the first element is not read
            // from an empty list.
            EXPECT_TRUE(lines.warnings.empty()) << lines.warnings[0];
        }
        // The bounds hold every time step.
        const LWTestRenderMesh record = LWTest_LastRender().meshes.at(0);
        // The left edge only moves right, so the bounds run from its first position to the last
        // one plus the width: -5 to 5 for the three-step cases. The record is from the render
        // without motion blur, which still bounds the whole movement.
        EXPECT_FLOAT_EQ(record.boundsMin[0], k.leftEdge.front());
        EXPECT_FLOAT_EQ(record.boundsMax[0], k.leftEdge.back() + 6.0f);
    }
}

// A 10 x 4 view: pixel (x, y) sees world x in [x - 5, x - 4] and y in [1 - y, 2 - y]; the quad
// spans x -4..4 and y -2..2. Every channel is affine over the quad, so either triangle of the
// quad interpolates it exactly.
TEST_F(CoreTrace, VertexChannelsAreInterpolatedAtTheHitByName)
{
    const uint32_t W = 10, H = 4;
    TestCamera cam;
    LWCamera* c = cam.camera;
    ASSERT_NO_FATAL_FAILURE(OneUnitPerPixel(c, W, H, -10.0f));
    LWMaterial* white = Material("white", LWVector4{1, 1, 1, 1});
    const std::vector<Attr> layout = {
        {"LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P"},
        {"LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTEUSAGETYPE_TEXCOORD", "uv"},
        {"LW_ATTRIBUTETYPE_FLOAT4", "LW_ATTRIBUTEUSAGETYPE_UNSPECIFIED", "Cd"},
        {"LW_ATTRIBUTETYPE_FLOAT1", "LW_ATTRIBUTEUSAGETYPE_UNSPECIFIED", "weight"},
        {"LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_UNSPECIFIED", "vector"},
        {"LW_ATTRIBUTETYPE_TANGENT", "LW_ATTRIBUTEUSAGETYPE_TANGENT", "tangent"},
        {"LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_REFERENCEPOSITION", "rest"},
        {"LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTEUSAGETYPE_REFERENCENORMAL", "restNormal"},
    };
    // Two samples: the tangent turns over the shutter, so the shutter's middle sees their mean.
    LayoutQuad("painted", layout, 2, 2, white, [](Records& r, uint32_t corner) {
        const float x = corner == 1 || corner == 2 ? 4.0f : -4.0f, y = corner >= 2 ? 2.0f : -2.0f;
        const float u = (x + 4) / 8, v = (y + 2) / 4;
        // P and the tangent are written for both time samples, the channels below for sample 0
        // alone. Their expected values are not mixed with anything else, so those channels do not
        // vary over the shutter.
        for (uint32_t s = 0; s < 2; ++s) {
            r.Floats(corner, "P", s, {x, y, 0});
            r.Tangent(corner, "tangent", s, {x / 8, y / 4, s ? -0.5f : 0.7f, -1});
        }
        // Three values are written although the channel is declared with two floats; the cases
        // below expect the third, 0.25, back in z.
        r.Floats(corner, "uv", 0, {u, v, 0.25f});
        r.Floats(corner, "Cd", 0, {u, v, 1 - u, 0.5f});
        r.Floats(corner, "weight", 0, {0.5f * x + y});
        r.Floats(corner, "vector", 0, {y, x, -x});
        r.Floats(corner, "rest", 0, {2 * x, 2 * y, 7});
        r.Normal(corner, "restNormal", 0, {x / 8, y / 4, 0.5f});
    });
    CoverageSink main(W, H, 4);
    DetachSinks detach;
    Attach(LW_RenderChannel_GetMain(), main);
    ASSERT_TRUE(LW_Renderer_Render(c, scene, false, false, nullptr, nullptr));

    struct Case {
        uint32_t px, py;
        const char* name;
        LWVector4 expected;
        float tolerance; // packed channels hold 1/511 steps
    };
    // (2, 2) centres on world (-2.5, -0.5), in the quad's first triangle; (7, 0) on (2.5, 1.5), in
    // its second.
    const Case cases[] = {
        {2, 2, "uv", {0.1875f, 0.375f, 0.25f, 0}, 1e-6f},
        {7, 0, "uv", {0.8125f, 0.875f, 0.25f, 0}, 1e-6f},
        {2, 2, "Cd", {0.1875f, 0.375f, 0.8125f, 0.5f}, 1e-6f},
        {2, 2, "weight", {-1.75f, 0, 0, 0}, 1e-5f},
        {7, 0, "vector", {1.5f, 2.5f, -2.5f, 0}, 1e-5f},
        {2, 2, "tangent", {-0.3125f, -0.125f, 0.1f, -1}, 3e-3f},
        {7, 0, "tangent", {0.3125f, 0.375f, 0.1f, -1}, 3e-3f},
        {2, 2, "rest", {-5, -1, 7, 0}, 1e-5f},
        {7, 0, "restNormal", {0.3125f, 0.375f, 0.5f, 0}, 3e-3f},
        {2, 2, "P", {-2.5f, -0.5f, 0, 0}, 1e-5f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " at " + std::to_string(k.px) + "," + std::to_string(k.py));
        // Filled with 9, a value no case expects, so a component that the lookup leaves unwritten
        // fails the comparison, even where 0 is expected.
        LWVector4 v{9, 9, 9, 9};
        ASSERT_TRUE(LWTest_AttributeAtPixel(k.name, k.px, k.py, v));
        EXPECT_NEAR(v.x, k.expected.x, k.tolerance);
        EXPECT_NEAR(v.y, k.expected.y, k.tolerance);
        EXPECT_NEAR(v.z, k.expected.z, k.tolerance);
        EXPECT_NEAR(v.w, k.expected.w, k.tolerance);
    }
    LWVector4 v;
    EXPECT_FALSE(LWTest_AttributeAtPixel("missing", 2, 2, v));
    EXPECT_FALSE(LWTest_AttributeAtPixel("uv", 0, 2, v)); // the ray misses
    // The lookup works on the last render. After one of an empty scene it must find nothing, also
    // at a pixel that had a hit before, and the scene may already be deleted by then.
    LWScene* empty = LW_Scene_New();
    ASSERT_TRUE(LW_Renderer_Render(c, empty, false, false, nullptr, nullptr));
    LW_Scene_Delete(empty);
    EXPECT_FALSE(LWTest_AttributeAtPixel("uv", 2, 2, v)); // the last render traced nothing
}

// An 8 x 1 strip over a quad whose left corners lean to -x and right corners to +x: NORMALS
// follows the corners across the quad and the samples in time (without motion blur, the
// shutter's middle).
TEST_F(CoreTrace, NormalsFollowTheCornersAndTheSamples)
{
    const uint32_t W = 8;
    TestCamera cam;
    LWCamera* c = cam.camera;
    ASSERT_NO_FATAL_FAILURE(OneUnitPerPixel(c, W, 1, -10.0f));
    LWMaterial* white = Material("white", LWVector4{1, 1, 1, 1});
    const std::vector<Attr> layout = {{"LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P"},
                                      {"LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTEUSAGETYPE_NORMAL", "<<normal>>"}};
    const LWVector3 left{-0.6f, 0, -0.8f}, right{0.6f, 0, -0.8f}, up{0, 1, 0}, down{0, -1, 0};
    struct Case {
        const char* what;
        // Per sample: the left corners' and the right corners' normal.
        std::vector<std::pair<LWVector3, LWVector3>> samples;
        bool acrossTheQuad; // the expected x runs from -0.6 to 0.6 over the quad; else it is 0
    };
    // With three samples the middle of the shutter falls on the second one, and any share of the
    // up or down normals would show in y. With two samples it falls halfway, where the x parts of
    // left and right cancel.
    const Case cases[] = {
        {"middle of three", {{up, up}, {left, right}, {down, down}}, true},
        {"between two", {{left, left}, {right, right}}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        meshes.clear();
        LW_Scene_Delete(scene);
        scene = LW_Scene_New();
        const uint32_t samples = uint32_t(k.samples.size());
        LayoutQuad("leaning", layout, samples, samples, white, [&](Records& r, uint32_t corner) {
            const bool rightSide = corner == 1 || corner == 2;
            for (uint32_t s = 0; s < samples; ++s) {
                r.Floats(corner, "P", s, {rightSide ? 4.0f : -4.0f, corner >= 2 ? 1.0f : -1.0f, 0});
                r.Normal(corner, "<<normal>>", s, rightSide ? k.samples[s].second : k.samples[s].first);
            }
        });
        CoverageSink normals(W, 1, 3);
        DetachSinks detach;
        EnableAOV(0, "NORMALS", normals);
        ASSERT_TRUE(LW_Renderer_Render(c, scene, false, false, nullptr, nullptr));
        for (uint32_t x = 0; x < W; ++x) {
            SCOPED_TRACE(x);
            // The jittered samples of a pixel average to about its centre.
            const float nx = k.acrossTheQuad ? -0.6f + 1.2f * (float(x) + 0.5f) / float(W) : 0.0f;
            const float length = std::sqrt(nx * nx + 0.64f);
            const std::vector<float> n = normals.Pixel(x, 0);
            EXPECT_NEAR(n[0], nx / length, 0.03f);
            EXPECT_NEAR(n[1], 0.0f, 1e-6f);
            EXPECT_NEAR(n[2], -0.8f / length, 0.03f);
        }
    }
}

TEST(CoreCamera, SamplesGrowOnDemandAndMinusOneSetsThemAll)
{
    // A plain TEST without the fixture, since the camera is checked on its own without a renderer.
    // That is why it calls the reset itself at both ends.
    LWTest_Reset();
    TestCamera cam;
    LWCamera& c = *cam.camera;
    EXPECT_EQ(c.GetNumSamples(), 1);
    EXPECT_FALSE(c.HasMotion());
    LWMatrix4x4 moved;
    moved.m[3][0] = 5.0f;
    c.SetAspect(0.5f, 0);
    // Setting index 2 on a camera with one sample makes three. Sample 1 is filled from sample 0,
    // which is why the aspect set before shows up there.
    c.SetTransform(moved, 2);
    ASSERT_EQ(c.GetNumSamples(), 3);
    EXPECT_FLOAT_EQ(c.GetSample(1).aspect, 0.5f); // grown as copies of the last one
    EXPECT_FLOAT_EQ(c.GetTransform(2).m[3][0], 5.0f);
    // Reading beyond the last sample returns the last one and adds none, as the later count of 3
    // confirms.
    EXPECT_FLOAT_EQ(c.GetTransform(7).m[3][0], 5.0f);
    EXPECT_TRUE(c.HasMotion());
    c.SetTransform(moved, -1);
    // There are still three samples, but they are now equal. Motion means that samples differ, not
    // that there are several.
    EXPECT_FALSE(c.HasMotion());
    // The highest valid index is kMaxSamples - 1, so this is the first one refused, and a refusal
    // must not make the list grow.
    c.SetNearClip(2.0f, LWCamera::kMaxSamples); // out of range: refused
    EXPECT_EQ(c.GetNumSamples(), 3);

    // From (90, 10) the 100 x 50 image leaves 10 columns and 40 rows, so the requested 40 x 80
    // shrinks to 10 x 40 while the corner stays.
    c.SetImageSizeAndRegion(100, 50, 90, 10, 40, 80); // region kept inside the image
    uint32_t x, y, w, h;
    c.GetRegion(x, y, w, h);
    EXPECT_EQ((std::vector<uint32_t>{x, y, w, h}), (std::vector<uint32_t>{90, 10, 10, 40}));
    EXPECT_TRUE(c.SetProjectionType("LW_CAMERA_TYPE_FISHEYE"));
    // An unknown name returns false and leaves the projection set before in place.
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
