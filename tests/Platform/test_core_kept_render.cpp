// What a render keeps for the next render of its scene (fast VRAM updates, KeepTracedForm): the
// traced form, rebuilt only where meshes and instances changed; progressive passes, continued by
// flagB after an interruption; samples seeded by pixel, so that a region renders what the whole
// frame does; the translation calls of the call record.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"
#include "support/ImageSink.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwrecordtest.h>
#include <lw/lwtest.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using coretest::ImageSink;

// Three buckets by two, the last ones partial.
constexpr uint32_t W = 150, H = 100;

// Only row 3 is written, so points are row vectors and the offset sits in the last row. Laid out
// row by row, m[3][1] is float 13, the one the call record test reads back as the y offset.
LWMatrix4x4 Translation(float x, float y, float z = 0)
{
    LWMatrix4x4 m;
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

// Keeps every block it is handed, in order, with the bucket's place.
class BlockLog final : public LWBlockSink {
public:
    // One delivered block, its rows packed without gaps: pixel (i, j) of the bucket starts at (j *
    // w + i) * 4, whatever row length the renderer used.
    struct Block {
        uint32_t x, y, w, h;
        std::vector<float> pixels; // RGBA rows of w
    };
    const char* GetClassIdentifier() const override { return "TestBlockLog"; }
    bool IsValid() const override { return true; }
    void NotifyWillRenderBlock(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    // Row j starts at j * rowLength * 4 in the source, and only its first w pixels belong to the
    // block. The copy is made before the lock is taken, so workers delivering at once wait for
    // each other only while the block is appended.
    void OutputBlock(uint32_t, uint32_t, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rowLength,
                     const char*, const char*, bool, const float* pixels) override
    {
        Block b{x, y, w, h, {}};
        for (uint32_t j = 0; j < h; ++j)
            b.pixels.insert(b.pixels.end(), pixels + size_t(j) * rowLength * 4, pixels + (size_t(j) * rowLength + w) * 4);
        std::lock_guard<std::mutex> lock(mutex);
        blocks.push_back(std::move(b));
    }
    // Guards blocks while a render runs; the test reads them without it once LW_Renderer_Render
    // has returned.
    std::mutex mutex;
    std::vector<Block> blocks;
};

// Lets the first m_calls questions pass and answers true to each one after: fetch_add returns the
// count before the addition, so AbortAfter(14) says no 14 times and yes from the 15th call on. The
// counter is atomic because several workers may ask at once.
class AbortAfter final : public LWAbortChecker {
public:
    explicit AbortAfter(int calls) : m_calls(calls) {}
    bool IsAborted() override { return m_count.fetch_add(1) >= m_calls; }

private:
    int m_calls;
    std::atomic<int> m_count{0};
};

// Holds one small scene and deletes what the tests create. Scenes only list meshes, instances and
// lights, so one object can stand in several scenes, which Fresh and some of the tests use. An
// object made through the helpers is deleted in TearDown and must not be deleted by a test unless
// its entry in the vector is replaced.
class CoreKeptRender : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(StartCoreRenderer());
        scene = LW_Scene_New();
        // Orthographic along +z from z -10, one world unit a pixel, the image's centre at the origin.
        camera = LW_Camera_New();
        camera->SetImageSizeAndRegion(W, H, 0, 0, W, H);
        EXPECT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(float(W), 0, -1);
        camera->SetAspect(float(H) / float(W), -1);
        // Pixel (x, y) now sees world x from x - 75 to x - 74 and world y from 49 - y to 50 - y,
        // since y grows downward in the image and upward in the world.
        camera->SetTransform(Translation(0, 0, -10), -1);
        LW_RenderChannel_GetMain()->SetEnabled(true);
        BuildScene();
    }
    // Sinks are detached first because a test that leaves early on a failed ASSERT may still have
    // a local sink attached. The scene goes before the objects it lists, and the fast update
    // switch is turned off since it belongs to the renderer and not to the scene.
    void TearDown() override
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_Renderer_EnableFastVRAMUpdates(false);
        LW_Scene_Delete(scene);
        for (LWMeshInstance* i : instances)
            LW_MeshInstance_Delete(i);
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        for (LWLight* l : lights)
            LW_Light_Delete(l);
        for (LWMaterial* m : materials)
            LW_Material_Release(m);
        LW_Camera_Delete(camera);
        LWTest_Reset();
    }

    // The shader's own reference is released once the material has it as its surface; the material
    // is remembered so that TearDown can release it.
    LWMaterial* Material(const char* name, LWVector4 diffuse)
    {
        LWMaterial* m = LW_Material_Get(name);
        LWShaderNode* shader = LW_ShaderNode_Get((std::string(name) + ".surface").c_str(), "Architectural");
        shader->SetParameterFloat4(shader->GetParameterIndex("diffuse"), diffuse);
        m->SetSurfaceShader(shader, true, true, 1);
        LW_ShaderNode_Release(shader);
        materials.push_back(m);
        return m;
    }
    // A square of side 2s around its origin at z 0, facing the camera, listed in the scene.
    LWMesh* Square(const char* name, LWMaterial* material, float s)
    {
        // Corners run lower left, upper left, upper right, lower right. The first two edges, (0,
        // 2s, 0) and (2s, 0, 0), have a cross product along -z, towards the camera at z -10.
        const float p[4][3] = {{-s, -s, 0}, {-s, s, 0}, {s, s, 0}, {s, -s, 0}};
        LWMesh* mesh = NewPositionQuad(name, material, p);
        meshes.push_back(mesh);
        scene->AddMesh(mesh);
        return mesh;
    }
    // Override -1 picks no override table, so the instance shows its mesh's own materials. Only
    // transformation sample 0 is set, so the instance stands still.
    LWMeshInstance* Instance(LWMesh* mesh, const LWMatrix4x4& place)
    {
        LWMeshInstance* instance = LW_MeshInstance_New();
        instances.push_back(instance);
        instance->SetMesh(mesh, -1, true);
        instance->SetTransform(place, 0);
        scene->AddMeshInstance(instance);
        return instance;
    }
    // A floor drawn by itself behind three placed squares with edges off the pixel grid, lit by a
    // rectangle whose samples make the shading noisy.
    void BuildScene()
    {
        // The order of creation matters: tests reach these objects by index, the floor as
        // meshes[0] with materials[0] and the tile as meshes[1] with materials[1].
        LWMesh* floor = Square("floor", Material("grey", LWVector4{0.6f, 0.6f, 0.6f, 1}), 60.3f);
        floor->SetTransform(Translation(0.4f, 0.2f, 1.0f), -1);
        // The tile gets no transform of its own: a mesh with enabled instances is drawn only where
        // they place it.
        LWMesh* tile = Square("tile", Material("red", LWVector4{0.8f, 0.2f, 0.1f, 1}), 10.37f);
        // With a half side of 10.37 this square spans x from -50.67 to -29.93. Its border pixels
        // are partly covered, so a sample placed differently inside the pixel can change the
        // image.
        Instance(tile, Translation(-40.3f, 10.1f));
        Instance(tile, Translation(0.55f, -12.7f));
        Instance(tile, Translation(41.2f, 20.45f));
        LWLight* light = LW_Light_New("rect", "");
        lights.push_back(light);
        EXPECT_TRUE(light->SetType("LW_LT_AREA"));
        EXPECT_TRUE(light->SetAreaGeometry("LW_LIGHTAREAGEOM_RECTANGLE"));
        light->SetAreaSize(60, 60, 1);
        light->SetValueF(false);
        // At z -5 the light lies between the camera at z -10 and the squares at z 0, so it shines
        // on the sides the camera sees.
        light->SetTransform(Translation(0, 0, -5), -1);
        LWShaderNode* shader = LW_ShaderNode_Get("rect.shader", "Light");
        shader->SetParameterBool(shader->GetParameterIndex("shadow"), true);
        light->SetShader(shader);
        LW_ShaderNode_Release(shader);
        scene->AddLight(light);
    }
    // Fills a new option object instead of changing the current one, so a setting made by an
    // earlier call does not carry over into the next render.
    static void Options(unsigned samples, bool progressive)
    {
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", samples);
        options->SetBool("ProgressiveRenderingEnabled", progressive);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
    }
    // Renders Main into a new image, the scene and camera as they are.
    std::unique_ptr<ImageSink> Render(bool flagB = false, LWAbortChecker* abort = nullptr)
    {
        auto image = std::make_unique<ImageSink>(W, H, 4);
        LWRenderChannel* main = LW_RenderChannel_GetMain();
        main->DetachAllBlockSinks();
        EXPECT_TRUE(main->AttachBlockSink(image.get(), 0));
        EXPECT_TRUE(LW_Renderer_Render(camera, scene, false, flagB, abort, nullptr));
        main->DetachAllBlockSinks();
        return image;
    }
    // The same scene and camera rendered afresh (nothing kept, nothing kept after).
    std::unique_ptr<ImageSink> Fresh()
    {
        LWScene* other = LW_Scene_New();
        for (int i = 0; i < scene->GetMeshCount(); ++i)
            other->AddMesh(scene->GetMesh(i));
        for (int i = 0; i < scene->GetMeshInstanceCount(); ++i)
            other->AddMeshInstance(scene->GetMeshInstance(i));
        for (int i = 0; i < scene->GetLightCount(); ++i)
            other->AddLight(scene->GetLight(i));
        const bool fast = LWTest_FastVRAMUpdates();
        LW_Renderer_EnableFastVRAMUpdates(false);
        std::swap(scene, other);
        auto image = Render();
        std::swap(scene, other);
        LW_Renderer_EnableFastVRAMUpdates(fast);
        EXPECT_EQ(LWTest_LastRender().build, "full");
        LW_Scene_Delete(other);
        return image;
    }
    // Both whole (every pixel arrived: the floor fills the view) and equal to the bit.
    static bool Same(const ImageSink& a, const ImageSink& b)
    {
        const auto whole = [](const ImageSink& i) {
            return std::find(i.values.begin(), i.values.end(), -1.0f) == i.values.end();
        };
        return whole(a) && whole(b) &&
               std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(float)) == 0;
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    // The floor is [0] and the tile [1]; meshes added by a test follow.
    std::vector<LWMesh*> meshes;
    // The three placed tiles in the order BuildScene makes them; the tests move, hide or replace
    // them by index.
    std::vector<LWMeshInstance*> instances;
    std::vector<LWLight*> lights;
    std::vector<LWMaterial*> materials;
};

TEST_F(CoreKeptRender, AnUnchangedSceneIsBuiltOnceWhileItsFormIsKept)
{
    Options(2, false);
    // The expected counts cover both renders of a case: 2 and 0 means each built its form anew, 1
    // and 1 that the second used what the first had left.
    const struct {
        const char* name;
        bool fast;
        bool keep;
        int full;
        int kept;
    } cases[] = {
        {"neither", false, false, 2, 0},
        {"fast VRAM updates", true, false, 1, 1},
        {"the scene's own operation", false, true, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a scene with no history, so neither a form nor a KeepTracedForm from an
        // earlier case can affect its counts. After the swap, scene is the new one and own the
        // fixture's; the swap at the end reverses this so that the new one is deleted.
        LWScene* own = LW_Scene_New();
        std::swap(scene, own);
        for (int i = 0; i < own->GetMeshCount(); ++i)
            scene->AddMesh(own->GetMesh(i));
        for (int i = 0; i < own->GetMeshInstanceCount(); ++i)
            scene->AddMeshInstance(own->GetMeshInstance(i));
        for (int i = 0; i < own->GetLightCount(); ++i)
            scene->AddLight(own->GetLight(i));
        LW_Renderer_EnableFastVRAMUpdates(c.fast);
        if (c.keep)
            scene->KeepTracedForm();
        // The build counters keep running from render to render, so the test compares differences
        // and not totals.
        const LWTestTraceBuilds before = LWTest_TraceBuilds();
        const auto first = Render();
        EXPECT_EQ(LWTest_LastRender().kept, c.fast || c.keep);
        const auto second = Render();
        const LWTestTraceBuilds after = LWTest_TraceBuilds();
        EXPECT_EQ(after.full - before.full, c.full);
        EXPECT_EQ(after.kept - before.kept, c.kept);
        EXPECT_EQ(after.partial, before.partial);
        EXPECT_EQ(LWTest_LastRender().build, c.kept ? "kept" : "full");
        EXPECT_TRUE(Same(*first, *second));
        // Two black images would also be equal; a mean red above 0.05 shows that something lit was
        // rendered.
        EXPECT_GT(first->Mean(0), 0.05);
        std::swap(scene, own);
        LW_Scene_Delete(own);
    }
}

TEST_F(CoreKeptRender, ChangesRebuildOnlyWhatChanged)
{
    Options(2, false);
    LW_Renderer_EnableFastVRAMUpdates(true);
    const uint32_t unseen = LW_CachedMeshFlag_Set(LW_CachedMeshFlag_Defaults(), "MESHFLAG_PRIMARYRAYVISIBLE", false);
    // The cases build on each other: each changes the scene as the one before left it, and its
    // expected counts are relative to that render. Reordering them changes the results, since the
    // last case lists four instances only because the case before it added one.
    const struct {
        const char* name;
        std::function<void(CoreKeptRender&)> change;
        const char* build;
        // A mesh drawn by itself counts as a rebuilt mesh when it moves, while a moved or hidden
        // instance counts as an updated instance and leaves its mesh alone.
        int meshes, instances;
    } cases[] = {
        {"nothing", [](CoreKeptRender&) {}, "kept", 0, 0},
        {"one instance moved", [](CoreKeptRender& t) { t.instances[1]->SetTransform(Translation(5.3f, -20.1f), 0); },
         "partial", 0, 1},
        {"one instance hidden from the camera",
         [unseen](CoreKeptRender& t) { t.instances[2]->SetCachedMeshFlags(unseen); }, "partial", 0, 1},
        {"the floor moved", [](CoreKeptRender& t) { t.meshes[0]->SetTransform(Translation(3, 1, 1), -1); }, "partial", 1,
         0},
        {"the placed mesh built again",
         [](CoreKeptRender& t) {
             const float p[4][3] = {{-6, -6, 0}, {-6, 6, 0}, {6, 6, 0}, {6, -6, 0}};
             // This mesh only supplies vertices. It is in neither the scene nor the fixture's
             // list, so it is deleted here once the tile has its quad. The tile remains the same
             // object with new contents, which is why one mesh is rebuilt and no instance is
             // updated.
             LWMesh* rebuilt = NewPositionQuad("other", t.materials[1], p);
             LWMesh* tile = t.meshes[1];
             tile->SetVertexData(*rebuilt->GetVertexData());
             ASSERT_TRUE(tile->BeginPrimitives(1));
             const float values[8] = {};
             ASSERT_TRUE(tile->AddQuad(rebuilt->GetVertex(0, 0), rebuilt->GetVertex(0, 1), rebuilt->GetVertex(0, 2),
                                       rebuilt->GetVertex(0, 3), values, 0, 1, 2, 3, 0));
             ASSERT_TRUE(tile->EndPrimitives(0));
             LW_Mesh_Delete(rebuilt);
         },
         "partial", 1, 0},
        {"an instance added", [](CoreKeptRender& t) { t.Instance(t.meshes[1], Translation(-50, -30)); }, "full", 0, 0},
        {"the lists made again with the same objects",
         [](CoreKeptRender& t) {
             // Emptying and refilling the list with the same objects in the same order must not
             // count as a change: what is compared is the objects listed, not the calls that
             // listed them.
             t.scene->RemoveAllMeshInstances();
             for (LWMeshInstance* i : t.instances)
                 t.scene->AddMeshInstance(i);
         },
         "kept", 0, 0},
    };
    // Builds the form that the first case, which changes nothing, is expected to find.
    Render();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*this);
        const auto kept = Render();
        // Copied before Fresh renders, because that render replaces the record.
        const LWTestRenderCall call = LWTest_LastRender();
        EXPECT_EQ(call.build, c.build);
        EXPECT_EQ(call.meshesRebuilt, c.meshes);
        EXPECT_EQ(call.instancesUpdated, c.instances);
        const std::vector<LWTestRenderMesh> keptRecords = call.meshes;
        const auto fresh = Fresh();
        EXPECT_TRUE(Same(*kept, *fresh)) << "the kept form renders what a fresh one does";
        const std::vector<LWTestRenderMesh> freshRecords = LWTest_LastRender().meshes;
        ASSERT_EQ(keptRecords.size(), freshRecords.size());
        for (size_t i = 0; i < keptRecords.size(); ++i) {
            EXPECT_EQ(keptRecords[i].traced, freshRecords[i].traced) << i;
            for (int a = 0; a < 3; ++a) {
                // Exact equality is meant: bounds kept or updated in part must come out as a full
                // build computes them.
                EXPECT_EQ(keptRecords[i].boundsMin[a], freshRecords[i].boundsMin[a]) << i;
                EXPECT_EQ(keptRecords[i].boundsMax[a], freshRecords[i].boundsMax[a]) << i;
            }
        }
    }
}

TEST_F(CoreKeptRender, ADeletedObjectAndAFreshObjectAtItsPlaceAreNoMatch)
{
    Options(1, false);
    LW_Renderer_EnableFastVRAMUpdates(true);
    Render();
    // The list is made again with a new instance where a deleted one stood (perhaps at its address).
    LW_MeshInstance_Delete(instances[2]);
    // The new instance takes the old one's slot in the vector, so TearDown deletes it and not the
    // one already gone. It stands at (30, -30) and not at (41.2, 20.45), so a stale match would
    // show in the image.
    instances[2] = LW_MeshInstance_New();
    instances[2]->SetMesh(meshes[1], -1, true);
    instances[2]->SetTransform(Translation(30, -30), 0);
    scene->RemoveAllMeshInstances();
    for (LWMeshInstance* i : instances)
        scene->AddMeshInstance(i);
    const auto kept = Render();
    // Either a partial or a full build will do here; only reuse without any update is ruled out.
    EXPECT_NE(LWTest_LastRender().build, "kept");
    EXPECT_TRUE(Same(*kept, *Fresh()));
}

TEST_F(CoreKeptRender, ProgressivePassesGrowToTheSampleCountAndEndAsTheBucketRender)
{
    // Two bucket renders serve as references: one sample a pixel for the first progressive pass,
    // eight for the finished image.
    Options(1, false);
    const auto one = Render();
    Options(8, false);
    const auto buckets = Render();
    Options(8, true);
    BlockLog log;
    ImageSink image(W, H, 4);
    // The log keeps each delivery, while the image lets later blocks overwrite earlier ones and so
    // ends with the last pass.
    ASSERT_TRUE(LW_RenderChannel_GetMain()->AttachBlockSink(&log, 0));
    ASSERT_TRUE(LW_RenderChannel_GetMain()->AttachBlockSink(&image, 1));
    ASSERT_TRUE(LW_Renderer_Render(camera, scene, false, false, nullptr, nullptr));
    LW_RenderChannel_GetMain()->DetachAllBlockSinks();
    const LWTestRenderCall call = LWTest_LastRender();
    EXPECT_TRUE(call.progressive);
    // These are running totals, not samples added: the passes add 1, 1, 2 and 4 samples to reach
    // 8.
    EXPECT_EQ(call.passSamples, (std::vector<unsigned>{1, 2, 4, 8}));
    EXPECT_EQ(call.bucketsRendered, 6);
    ASSERT_EQ(log.blocks.size(), 6u * 4u) << "every bucket's block after every pass";
    // The first block of each bucket holds one sample a pixel: the one-sample render's values.
    std::map<std::pair<uint32_t, uint32_t>, int> seen;
    for (const BlockLog::Block& b : log.blocks) {
        // The count before the increment is 0 only for a bucket's first block; blocks of later
        // passes are skipped because they hold more than one sample.
        if (seen[{b.x, b.y}]++)
            continue;
        for (uint32_t j = 0; j < b.h; ++j)
            for (uint32_t i = 0; i < b.w; ++i)
                for (uint32_t c = 0; c < 4; ++c)
                    ASSERT_EQ(b.pixels[(size_t(j) * b.w + i) * 4 + c], one->At(b.x + i, b.y + j, c))
                        << b.x + i << "," << b.y + j;
    }
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_TRUE(Same(image, *buckets)) << "all passes together are the bucket render's samples";
    // Without noise, one sample and eight would give the same image and the comparison above would
    // prove nothing.
    EXPECT_FALSE(Same(*one, *buckets)) << "the scene's shading varies from sample to sample";
}

// Every block of a channel and of its sub-buffers, as whole images.
class LayerSink final : public LWBlockSink {
public:
    // Each layer starts at -1 so that a pixel no block reached can be told from a black one.
    LayerSink(uint32_t floats) : floats(floats)
    {
        for (std::vector<float>& layer : layers)
            layer.assign(size_t(W) * H * floats, -1.0f);
    }
    const char* GetClassIdentifier() const override { return "TestLayerSink"; }
    bool IsValid() const override { return true; }
    void NotifyWillRenderBlock(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    // The sub-buffer number picks the layer and must be below 3. Each row goes to its place in the
    // whole frame, so sinks fed by different bucket orders can be compared directly.
    void OutputBlock(uint32_t, uint32_t sub, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rowLength,
                     const char*, const char*, bool, const float* pixels) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (uint32_t j = 0; j < h; ++j)
            std::copy_n(pixels + size_t(j) * rowLength * floats, size_t(w) * floats,
                        layers[sub].begin() + std::ptrdiff_t((size_t(y + j) * W + x) * floats));
    }
    // Values per pixel, which must match the channel the sink is attached to: 4 for Main, 1 for
    // depth, 3 for world.
    uint32_t floats;
    std::mutex mutex;
    std::vector<float> layers[3]; // the block, sub-buffers 1 and 2
};

// One sample a pixel shows the same pixels whichever way it is rendered: buckets, one progressive
// pass with nothing kept, one pass kept for a continuation. A sample whose shading is not finite
// is left out of the averaging channels; the depth filters still pick its hit.
TEST_F(CoreKeptRender, OneSampleShowsTheSamePixelsInBucketsAndInOnePass)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Only the red component is not a number, which is enough to make the whole sample's shading
    // count as not finite.
    Instance(Square("bad", Material("not a number", LWVector4{nan, 0.5f, 0.5f, 1}), 8.2f), Translation(-20.3f, -25.6f));
    LWRenderChannelDepth* depth = LW_RenderChannel_GetDepth(0);
    ASSERT_TRUE(depth->Configure("MINDEPTH", "Z", false, 0.0f, 100.0f, false));
    LWRenderChannelWorld* world = LW_RenderChannel_GetWorld(0);
    ASSERT_TRUE(world->Configure("MAXDEPTH", 1, 1, 1, false));
    LWRenderChannel* const channels[] = {LW_RenderChannel_GetMain(), depth, world};
    // Makes Main deliver sub-buffers 1 and 2 beside its block, which fill layers 1 and 2 of its
    // sink.
    LW_RenderChannel_GetMain()->SetDenoiseSubBuffers(2);
    // Renders once with the given switches and returns the sinks in the order of channels, so
    // index 0 is Main, 1 depth and 2 world.
    const auto render = [&](bool progressive, bool kept) {
        Options(1, progressive);
        LW_Renderer_EnableFastVRAMUpdates(kept);
        std::vector<std::unique_ptr<LayerSink>> sinks;
        for (LWRenderChannel* c : channels) {
            c->SetEnabled(true);
            sinks.push_back(std::make_unique<LayerSink>(c == depth ? 1u : c == world ? 3u : 4u));
            c->DetachAllBlockSinks();
            EXPECT_TRUE(c->AttachBlockSink(sinks.back().get(), 0));
        }
        EXPECT_TRUE(LW_Renderer_Render(camera, scene, false, false, nullptr, nullptr));
        EXPECT_EQ(LWTest_LastRender().progressive, progressive);
        for (LWRenderChannel* c : channels)
            c->DetachAllBlockSinks();
        return sinks;
    };
    const auto buckets = render(false, false);
    const auto fresh = render(true, false);
    const auto kept = render(true, true);
    EXPECT_EQ(LWTest_LastRender().passSamples, (std::vector<unsigned>{1}));
    LW_RenderChannel_GetMain()->SetDenoiseSubBuffers(0);
    for (LWRenderChannel* c : {channels[1], channels[2]})
        c->SetEnabled(false);
    // The bad square's pixels: left out of Main (0) but at their depth in the depth channel.
    const uint32_t badX = W / 2 - 20, badY = H / 2 + 25;
    // The pixel is (55, 75) and sees x from -20 to -19 and y from -26 to -25, well inside the bad
    // square, which spans x -28.5 to -12.1 and y -33.8 to -17.4. Alpha is 0 too: the sample is
    // dropped whole, not just its colour.
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(buckets[0]->layers[0][(size_t(badY) * W + badX) * 4 + k], 0.0f) << k;
    // The square lies at z 0 and the camera at z -10, hence a depth of 10.
    EXPECT_NEAR(buckets[1]->layers[0][size_t(badY) * W + badX], 10.0f, 1e-3f);
    for (size_t c = 0; c < 3; ++c)
        for (int layer = 0; layer < (c == 0 ? 3 : 1); ++layer) {
            SCOPED_TRACE("channel " + std::to_string(c) + ", layer " + std::to_string(layer));
            const std::vector<float>& b = buckets[c]->layers[layer];
            // Checked first, since two images lacking the same pixels would also compare equal.
            ASSERT_EQ(std::count(b.begin(), b.end(), -1.0f), 0) << "every pixel arrived";
            EXPECT_EQ(std::memcmp(b.data(), fresh[c]->layers[layer].data(), b.size() * sizeof(float)), 0)
                << "one pass, nothing kept";
            EXPECT_EQ(std::memcmp(b.data(), kept[c]->layers[layer].data(), b.size() * sizeof(float)), 0)
                << "one pass, kept";
        }
}

TEST_F(CoreKeptRender, ARegionRendersTheSamePixelsAsTheWholeFrame)
{
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "buckets");
        Options(4, progressive);
        const auto whole = Render();
        // The region covers x 37 to 126 and y 11 to 80. Blocks still carry whole-frame
        // coordinates, so both images can be read at the same (x, y).
        camera->SetImageSizeAndRegion(W, H, 37, 11, 90, 70);
        const auto region = Render();
        // Put back before the second round, whose reference must again be the whole frame.
        camera->SetImageSizeAndRegion(W, H, 0, 0, W, H);
        int compared = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x) {
                const bool inside = x >= 37 && x < 127 && y >= 11 && y < 81;
                for (uint32_t c = 0; c < 4; ++c) {
                    if (inside) {
                        ASSERT_EQ(region->At(x, y, c), whole->At(x, y, c)) << x << "," << y;
                        ++compared;
                    } else {
                        ASSERT_EQ(region->At(x, y, c), -1.0f) << "outside the region nothing arrives";
                    }
                }
            }
        EXPECT_EQ(compared, 90 * 70 * 4);
    }
}

TEST_F(CoreKeptRender, FlagBContinuesAnInterruptedProgressiveRender)
{
    Options(16, true);
    // A continuation needs the passes of the render before it, so keeping must be on before the
    // render that is interrupted.
    LW_Renderer_EnableFastVRAMUpdates(true);
    const auto whole = Render();
    EXPECT_EQ(LWTest_LastRender().continuedFrom, 0u);

    // Passes 1, 2, 4, 8, 16 over six buckets; the abort comes in the third pass.
    AbortAfter abort(14);
    // Two passes over six buckets make 12, so if the checker is asked once a bucket, the first
    // yes, at call 15, falls in the third pass.
    Render(false, &abort);
    ASSERT_TRUE(LWTest_LastRender().aborted);
    // The interrupted pass is not listed: only completed passes count, and the continuation starts
    // from their 2 samples.
    EXPECT_EQ(LWTest_LastRender().passSamples, (std::vector<unsigned>{1, 2}));
    const auto continued = Render(true);
    LWTestRenderCall call = LWTest_LastRender();
    EXPECT_FALSE(call.aborted);
    EXPECT_EQ(call.continuedFrom, 2u);
    EXPECT_EQ(call.passSamples, (std::vector<unsigned>{4, 8, 16}));
    EXPECT_TRUE(Same(*continued, *whole)) << "the continued render ends with the uninterrupted image";

    // What does not continue: a finished render (flagB delivers it again), one without flagB, one
    // after the camera moved.
    const auto again = Render(true);
    // All 16 samples were already there, so the single pass listed adds none and only delivers the
    // image to the new sink.
    EXPECT_EQ(LWTest_LastRender().continuedFrom, 16u);
    EXPECT_EQ(LWTest_LastRender().passSamples, (std::vector<unsigned>{16}));
    EXPECT_TRUE(Same(*again, *whole)) << "every bucket's block delivered once";
    AbortAfter early(8);
    Render(false, &early);
    Render(false);
    // The interrupted render had something to continue, but without flagB it is dropped and the
    // count starts at 0.
    EXPECT_EQ(LWTest_LastRender().continuedFrom, 0u);
    AbortAfter late(8);
    Render(false, &late);
    camera->SetTransform(Translation(1, 0, -10), -1);
    Render(true);
    call = LWTest_LastRender();
    EXPECT_EQ(call.continuedFrom, 0u);
    // Although flagB was set, the moved camera makes the earlier samples useless, so the full
    // series of passes runs again.
    EXPECT_EQ(call.passSamples, (std::vector<unsigned>{1, 2, 4, 8, 16}));
}

TEST_F(CoreKeptRender, OneWorkerAndEightRenderTheSameImage)
{
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "buckets");
        Options(4, progressive);
        std::unique_ptr<ImageSink> one, eight;
        {
            // The limit holds only while this object lives, so each render sits in a block of its
            // own with its own worker count.
            tbb::global_control workers(tbb::global_control::max_allowed_parallelism, 1);
            one = Render();
        }
        {
            tbb::global_control workers(tbb::global_control::max_allowed_parallelism, 8);
            eight = Render();
        }
        EXPECT_TRUE(Same(*one, *eight));
    }
}

TEST_F(CoreKeptRender, TheCallRecordCountsWhatATranslationCalled)
{
    // Switched on after SetUp has built the scene, so the record holds only the calls made below.
    LWTest_SetCallRecording(true);
    LWScene* other = LW_Scene_New();
    other->RemoveAllMeshes();
    other->AddMesh(meshes[0]);
    other->AddMeshInstance(instances[0]);
    other->AddLight(lights[0]);
    meshes[0]->SetTransform(Translation(1, 2, 3), 0);
    // The flag values 5 and 7 and the sample indices 0 and 1 differ between mesh and instance, so
    // a record that mixed the two up would show.
    meshes[0]->SetCachedMeshFlags(5);
    instances[0]->SetTransform(Translation(4, 5, 6), 1);
    instances[0]->SetCachedMeshFlags(7);
    LWLight* light = LW_Light_New("extra", "");
    light->SetTransform(Translation(0, 0, 1), -1);
    LW_Light_Delete(light);
    camera->SetTransform(Translation(0, 0, -9), -1);
    camera->SetImageSizeAndRegion(10, 20, 1, 2, 3, 4);
    LW_Renderer_SetGlobalVolumeShader(nullptr);
    // Taken before the temporary scene is deleted, so the clean-up is not part of the expected
    // list.
    const std::vector<LWTestCall> calls = LWTest_TakeRecordedCalls();
    LWTest_SetCallRecording(false);
    LW_Scene_Delete(other);

    std::vector<std::string> seen;
    for (const LWTestCall& c : calls) {
        switch (c.kind) {
        case LWTestCallKind::SceneRemoveAll: seen.push_back("remove " + c.name); break;
        case LWTestCallKind::SceneAdd:
            // The scene is already deleted here; only the pointer's value is compared, and nothing
            // is read through it.
            EXPECT_EQ(c.scene, other);
            seen.push_back("add " + c.name);
            break;
        case LWTestCallKind::MeshSetTransform:
            EXPECT_EQ(c.object, meshes[0]);
            EXPECT_EQ(c.values[13], 2.0f);
            seen.push_back("mesh transform " + std::to_string(c.index));
            break;
        case LWTestCallKind::MeshSetFlags: seen.push_back("mesh flags " + std::to_string(c.integer)); break;
        case LWTestCallKind::InstanceSetTransform:
            EXPECT_EQ(c.object, instances[0]);
            seen.push_back("instance transform " + std::to_string(c.index));
            break;
        case LWTestCallKind::InstanceSetFlags: seen.push_back("instance flags " + std::to_string(c.integer)); break;
        case LWTestCallKind::LightNew: seen.push_back("light new " + c.name); break;
        // Lights are identified by the name stored in the record, because this one was deleted
        // before the record was taken.
        case LWTestCallKind::LightSetTransform: seen.push_back("light transform " + c.name); break;
        case LWTestCallKind::LightDelete: seen.push_back("light delete " + c.name); break;
        case LWTestCallKind::CameraSetTransform: seen.push_back("camera transform"); break;
        case LWTestCallKind::CameraSetImageSizeAndRegion:
            seen.push_back("camera image " + std::to_string(int(c.values[0])) + "x" + std::to_string(int(c.values[1])));
            break;
        case LWTestCallKind::SetGlobalVolumeShader: seen.push_back("volume shader"); break;
        // An unexpected kind still adds an entry, so an extra call makes the comparison fail
        // instead of passing unnoticed.
        default: seen.push_back("other"); break;
        }
    }
    // Compares the whole sequence at once, so a missing, repeated or reordered call fails as well
    // as a wrong value.
    EXPECT_EQ(seen, (std::vector<std::string>{"remove Meshes", "add Meshes", "add MeshInstances", "add Lights",
                                              "mesh transform 0", "mesh flags 5", "instance transform 1",
                                              "instance flags 7", "light new extra", "light transform extra",
                                              "light delete extra", "camera transform", "camera image 10x20",
                                              "volume shader"}));
}

} // namespace
