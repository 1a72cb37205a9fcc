/*
 * Tests the tables a Scene owns and their life between Init and Clear. Init makes a core scene and
 * then a camera, and Clear releases both along with the items, geometry, materials and shaders
 * gathered since. The tests fill the public tables by hand, partly with counting fakes, and
 * compare live counts from the core's test hooks, so a leak or a double release shows up. Name
 * maps, material records, attribute texts and the change collector are tested separately towards
 * the end.
 */
#include "support/SceneFixture.h"

#include "SceneMaterial.h"

#include <lw/lwshadertest.h>

namespace {

class SceneTablesTest : public SceneFixture {
protected:
    // Init receives pointers to the tracker and the pool; as fixture members they outlive the
    // scenes local to a test body.
    ObjectTracker tracker;
    WorkerPool pool{"LWKX ThreadPool"};
};

TEST_F(SceneTablesTest, IsReadyOnlyBetweenASuccessfulInitAndClear)
{
    Scene scene;
    EXPECT_FALSE(scene.IsReady());
    EXPECT_EQ(LWTest_LiveSceneCount(), 0); // construction makes nothing in the core

    ASSERT_TRUE(scene.Init(&tracker, &pool));
    EXPECT_TRUE(scene.IsReady());
    EXPECT_EQ(LWTest_LiveSceneCount(), 1);
    EXPECT_EQ(LWTest_LiveCameraCount(), 1);
    EXPECT_NE(scene.camera.GetCoreCamera(), nullptr);

    scene.Clear();
    EXPECT_FALSE(scene.IsReady());
    EXPECT_EQ(LWTest_LiveSceneCount(), 0);
    EXPECT_EQ(LWTest_LiveCameraCount(), 0);

    Scene withoutPool;
    // Init accepts a missing pool and returns true, so its result alone does not mean that the
    // scene is ready.
    ASSERT_TRUE(withoutPool.Init(&tracker, nullptr));
    EXPECT_FALSE(withoutPool.IsReady());
    withoutPool.Clear();
}

TEST_F(SceneTablesTest, FailedInitLeavesWhatItMadeForClear)
{
    {
        LWTest_SetSceneNewFails(true);
        Scene scene;
        EXPECT_FALSE(scene.Init(&tracker, &pool));
        EXPECT_FALSE(scene.IsReady());
        // The switch goes back before the second case; left on, Init would stop at the core scene
        // and not reach the camera.
        LWTest_SetSceneNewFails(false);
    }
    // With the camera failing, Init has already made a core scene. It returns false without
    // undoing that, so the caller still has to call Clear.
    LWTest_SetCameraNewFails(true);
    Scene scene;
    EXPECT_FALSE(scene.Init(&tracker, &pool));
    EXPECT_FALSE(scene.IsReady());
    EXPECT_EQ(LWTest_LiveSceneCount(), 1); // the core scene stays set
    scene.Clear();
    EXPECT_EQ(LWTest_LiveSceneCount(), 0);
    EXPECT_EQ(Assertions(), 0u);
}

TEST_F(SceneTablesTest, InitOnAnInitialisedSceneIsAConsistencyFailure)
{
    Scene scene;
    ASSERT_TRUE(scene.Init(&tracker, &pool));
    // A second Init reports one assertion but returns true, since the scene is still usable as it
    // stands.
    EXPECT_TRUE(scene.Init(&tracker, &pool));
    EXPECT_EQ(CountLines("Assertion failed at: Scene("), 1u);
    EXPECT_EQ(LWTest_LiveSceneCount(), 1); // the scene it had is kept, not leaked
    scene.Clear();
}

TEST_F(SceneTablesTest, ClearReleasesEverythingAndInitStartsAFullUpdateAgain)
{
    LW_Renderer_SetCoreDataPath(LWString((std::string(LW_TEST_PLUGIN_DIR) + "/core").c_str()));
    Scene scene;
    ASSERT_TRUE(scene.Init(&tracker, &pool));
    // Nine tables make index 8 valid, the first one past the eight built-in kinds.
    scene.ResizeTables(9);

    std::atomic<int> destroyed{0};
    auto* mesh = static_cast<FakeGeometry*>(MakeFakeGeometry());
    scene.geometryBuckets[0][7] = mesh;
    // Two items share one mesh, so the mesh may go only after both have.
    scene.items[0]["a"] = kx::New<FakeItem>(mesh, &destroyed);
    scene.items[0]["b"] = kx::New<FakeItem>(mesh, &destroyed);
    scene.items[8]["v"] = kx::New<FakeItem>(nullptr, &destroyed);
    // The key is also scheduled for deletion, yet its item must be destroyed once.
    scene.deleteSets[0].insert("a");
    scene.defaultLight = kx::New<FakeItem>(nullptr, &destroyed);
    auto* header = kx::New<ProxyHeaderInfo>();
    header->header = LWTest_NewProxyHeaderData();
    scene.proxyHeaders["D:\\p.lwp"] = header;
    auto* baked = kx::New<BakedShaderRecord>();
    scene.bakedShaders["sky"] = baked;
    scene.defaultMaterial = LW_Material_Get("__LWKX Default Material");
    scene.defaultMaterial2 = LW_Material_Get("__LWKX Default Particle Material");
    scene.defaultShaderA = LW_ShaderNode_Get("__LWKX Default Shader", "Architectural");
    ASSERT_NE(scene.defaultShaderA, nullptr);
    auto* material = doc().AddMaterial(Mmaterial, "Red");
    ASSERT_NE(scene.GetMaterialInfo(material), nullptr);
    scene.customAovBindings.push_back({scene.defaultShaderA, 3, 0});
    scene.customAovMaterials.Insert(scene.defaultMaterial);
    scene.environmentShader = scene.defaultShaderA;
    // A second pointer to an item the table owns; Clear has to reset it without destroying the
    // item again.
    scene.globalVolumeItem = scene.items[8]["v"];
    scene.materialCounters["m"] = 4;
    scene.cryptomatteNames["name"].Set("a", "x");
    LW_Renderer_SetGlobalEnvironmentShader(scene.defaultShaderA, LWVector4{});
    scene.updatedOnce = true;
    scene.defaultMaterialsCreated = true;
    // Lowered by hand, so that the checks can tell Clear, which leaves it, from Init, which raises
    // it.
    scene.forcedUpdate = false;

    scene.Clear();

    // Items a, b and v plus the default light make four.
    EXPECT_EQ(destroyed.load(), 4);
    EXPECT_EQ(FakeGeometriesAlive().load(), 0);
    EXPECT_EQ(Assertions(), 0u); // items went before the geometry they referenced
    EXPECT_TRUE(scene.items[0].empty() && scene.items[8].empty() && scene.deleteSets[0].empty());
    EXPECT_TRUE(scene.geometryBuckets.empty());
    EXPECT_EQ(scene.defaultLight, nullptr);
    EXPECT_TRUE(scene.proxyHeaders.empty());
    EXPECT_EQ(LWTest_LiveProxyHeaderCount(), 0);
    EXPECT_TRUE(scene.bakedShaders.empty() && scene.materialInfos.empty() && scene.customAovMaterials.Empty());
    EXPECT_TRUE(scene.customAovBindings.empty());
    EXPECT_EQ(LWTest_MaterialCount(), 0);
    EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
    EXPECT_EQ(LWTest_GlobalEnvironmentShader(), nullptr);
    EXPECT_EQ(LWTest_GlobalVolumeShader(), nullptr);
    EXPECT_EQ(scene.environmentShader, nullptr);
    EXPECT_EQ(scene.globalVolumeItem, nullptr);
    // The vectors are compared whole, so the order of these calls matters and a repeated call
    // would fail too.
    EXPECT_EQ(LWTest_SceneRemoveAllCalls(),
              (std::vector<std::string>{"Lights", "Meshes", "MeshInstances", "MaterialOverrides", "Proxies",
                                        "ProxyInstances", "Volumes", "PointClouds", "TraceSets"}));
    EXPECT_EQ(LWTest_LiveSceneCount(), 0);
    EXPECT_FALSE(scene.updatedOnce || scene.defaultMaterialsCreated);
    // What Clear leaves for the next Init.
    EXPECT_EQ(scene.materialCounters.size(), 1u);
    EXPECT_EQ(scene.cryptomatteNames.size(), 1u);
    EXPECT_FALSE(scene.forcedUpdate);

    ASSERT_TRUE(scene.Init(&tracker, &pool));
    EXPECT_TRUE(scene.forcedUpdate);
    EXPECT_FALSE(scene.defaultMaterialsCreated);
    EXPECT_EQ(scene.cameraChanged, 1);
    scene.Clear();
}

TEST_F(SceneTablesTest, ShrinkingTablesDestroysWhatTheyHeld)
{
    Scene scene;
    scene.ResizeTables(10);
    std::atomic<int> destroyed{0};
    auto* volume = MakeFakeGeometry();
    scene.geometryBuckets[9][1] = volume;
    scene.items[9]["v"] = kx::New<FakeItem>(volume, &destroyed);
    scene.items[0]["m"] = kx::New<FakeItem>(nullptr, &destroyed);

    // Going from 10 to 9 drops index 9 alone: its item v is destroyed before its geometry, while m
    // in table 0 stays until Clear.
    scene.ResizeTables(9);
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(FakeGeometriesAlive().load(), 0);
    EXPECT_EQ(scene.items.size(), 9u);
    EXPECT_EQ(scene.items[0].size(), 1u);
    EXPECT_EQ(Assertions(), 0u);
    scene.Clear();
    EXPECT_EQ(destroyed.load(), 2);
}

TEST_F(SceneTablesTest, CopyNameMapReplacesTheDestinationButNotItself)
{
    Scene scene;
    scene.materialCounters = {{"doc:Red", 3}, {"doc:Blue", 9}};
    std::map<std::string, uint64_t> copy = {{"old", 1}};
    scene.CopyNameMap(copy);
    EXPECT_EQ(copy, scene.materialCounters);

    // Source and destination are the same map here. Clearing the destination before copying would
    // lose both entries.
    scene.CopyNameMap(scene.materialCounters);
    EXPECT_EQ(scene.materialCounters.size(), 2u);
    EXPECT_EQ(scene.materialCounters.at("doc:Blue"), 9u);
}

TEST_F(SceneTablesTest, MaterialInfoIsMadeOncePerMaterialWithANameSetPerKind)
{
    Scene scene;
    scene.ResizeTables(9); // eight built-in kinds and one extension
    auto* red = doc().AddMaterial(Mmaterial, "Red");
    auto* blue = doc().AddMaterial(Mmaterial, "Blue");
    MaterialInfo* info = scene.GetMaterialInfo(red);
    ASSERT_NE(info, nullptr);
    // The name sets are sized from the item tables, so ResizeTables has to come before the first
    // request for a record.
    EXPECT_EQ(info->namesByKind.size(), 9u);
    EXPECT_EQ(info->material, red);
    EXPECT_EQ(info->link.GetTarget(), red->GetMarker());
    EXPECT_EQ(info->index, -1);
    EXPECT_EQ(info->sceneMaterial, nullptr);
    EXPECT_EQ(scene.GetMaterialInfo(red), info);
    EXPECT_NE(scene.GetMaterialInfo(blue), info);
    EXPECT_EQ(scene.materialInfos.size(), 2u);

    // A record already there is never replaced.
    EXPECT_EQ(CreateMaterialInfo(scene.materialInfos, red, 9), info);
    EXPECT_EQ(CountLines("Assertion failed at: "), 1u);
    scene.Clear();
}

TEST_F(SceneTablesTest, AttributeTextMapsCopyTheirTexts)
{
    AttributeTextMap map;
    map.Set("b", "2");
    map.Set("a", "1");
    AttributeTextMap copy(map);
    // Texts come back in key order, not in the order of the Set calls: the 1 of a before the 2 of
    // b.
    EXPECT_EQ(copy.Texts(), (std::vector<std::string>{"1", "2"}));
    AttributeTextMap assigned;
    assigned = copy;
    std::string text;
    EXPECT_TRUE(assigned.Get("b", text));
    EXPECT_EQ(text, "2");
    EXPECT_EQ(assigned.Size(), 2u);
    map.Set("a", "changed");
    EXPECT_TRUE(copy.Get("a", text));
    EXPECT_EQ(text, "1") << "a copy holds its own texts";
}

TEST(ChangeCollector, CollectsChangesAndBits)
{
    struct Case {
        bool notify;
        uint32_t bits;
        bool changed;
    };
    // Either route is enough: a true Notify with no bits, or bits such as 4 with a false Notify.
    for (const Case& c : {Case{false, 0, false}, Case{true, 0, true}, Case{false, 4, true}, Case{true, 2, true}}) {
        ChangeCollector collector;
        ChangeSink& sink = collector;
        sink.Notify(c.notify);
        sink.NotifyBits(c.bits);
        // A zero mask must clear neither the bits already collected nor the changed state.
        sink.NotifyBits(0);
        EXPECT_EQ(sink.HasChanged(), c.changed) << c.notify << " " << c.bits;
        EXPECT_EQ(collector.bits, c.bits);
    }
    ChangeCollector collector;
    collector.MarkChanged();
    EXPECT_TRUE(collector.HasChanged());
}

} // namespace
