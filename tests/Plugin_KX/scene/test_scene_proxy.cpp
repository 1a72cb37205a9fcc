// Proxy objects through the Scene: the header index of a proxy file, the proxy geometry's loads,
// switches, object lists and material remaps, and the proxy instances that place it on the core
// proxy itself or through core proxy instances of their own.
#include "scene/test_scene_update_support.h"

#include "proxy/ProxyTestFiles.h"
#include "support/LWFileType.h"

#include "DocStates.h"
#include "Proxy/Proxy.h"
#include "ProxyHeaderInfo.h"
#include "RenderStatus.h"
#include "SceneProxy.h"
#include "Tags/ObjectTagReaders.h"
#include "base/ObjectQueries.h"
#include "base/LWFile.h"

#include <lw/lwprogress.h>
#include <kx/customdata.h>
#include <lw/lwproxy.h>
#include <lw/lwscene.h>
#include <lw/lwscenetest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Gives each test a directory of its own holding a.lw, a proxy file with two meshes, and checks at
// the end that no core proxy or header is left alive.
class SceneProxyTest : public SceneUpdateFixture {
protected:
    void SetUp() override
    {
        SceneUpdateFixture::SetUp();
        // AddProxy stores its path as a value of LWFILE_DATATYPE, so that type is registered
        // before a test can call it.
        RegisterLWFileType();
        RegisterType(PluginKind::Object, ID_PROXY_OBJECT);
        frame.textures.Rebind(&doc(), nullptr, nullptr, 0, nullptr);
        SetGeometryFactory(GeometryClass::Proxy, &CreateSceneProxyGeometry);
        SetSceneItemFactory(ITEM_PROXY_INSTANCE, &CreateSceneProxyInstance);
        // Process ID and test name together keep test processes that run at the same time from
        // writing into or removing each other's files.
        dir = std::filesystem::temp_directory_path() /
              ("lwkx-sceneproxy-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        // Two meshes, so that a list that switches off one of them can be told from one that
        // switches off both.
        TestProxyMesh box{"doc.kxd:Box", "doc.kxd:Red", {-60, -40, -40}, {20, 40, 40}, 1};
        TestProxyMesh crate{"doc.kxd:Crate", "doc.kxd:Blue", {20, -40, -40}, {100, 40, 40}, 1};
        // The further entry, Key, is what the tests later find as the single object of kind
        // LW_PROXYOBJECT_LIGHT.
        ASSERT_TRUE(WriteTestProxyFile(Path("a.lw"), {box, crate}, {{"doc.kxd:Key", ""}}));
    }
    void TearDown() override
    {
        // The base goes first: proxies still held by the scene would count as live in the two
        // checks below.
        SceneUpdateFixture::TearDown();
        std::filesystem::remove_all(dir);
        EXPECT_EQ(LWTest_LiveProxyCount(), 0);
        EXPECT_EQ(LWTest_LiveProxyHeaderCount(), 0);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // Makes the host object only. It has no link or geometry until a test tracks it and runs an
    // update.
    HostObject* AddProxy(const std::string& name, const std::string& file)
    {
        HostObject* o = AddObject(ID_PROXY_OBJECT, name);
        LWFile f;
        f.path = HostString(file.c_str());
        o->GetDataInstance()->Set(PROXY_FILE, kx::MakeCustomDataVariant(LWFILE_DATATYPE, f));
        return o;
    }
    // Finds the geometry through the link ID the tracker gave the object, so the object must have
    // been tracked before. Returns null when the bucket has no entry for that ID.
    SceneProxyGeometry* GeometryOf(const HostObject* object)
    {
        auto& b = scene.geometryBuckets.at(ITEM_PROXY_INSTANCE);
        auto it = b.find(uint64_t(tracker.FindLink(object)->linkId));
        return it == b.end() ? nullptr : dynamic_cast<SceneProxyGeometry*>(it->second);
    }
    SceneProxyInstance* Placement(const std::string& key) { return Item<SceneProxyInstance>(ITEM_PROXY_INSTANCE, key); }
    // The result follows the core's object order. For the meshes of a.lw that is Box, then Crate,
    // so {true, false} means that only Crate is off.
    static std::vector<bool> Switches(const LWProxy& proxy, int kind)
    {
        std::vector<bool> on;
        for (uint32_t i = 0; i < proxy.GetObjectCount(kind); ++i)
            on.push_back(proxy.IsObjectEnabled(kind, i));
        return on;
    }

    std::filesystem::path dir;
};

// ---------------------------------------------------------------- the header index

TEST_F(SceneProxyTest, TheHeaderIndexesParsedNamesAndAnUnloadableFileLeavesNoRecord)
{
    // "x" has no prefix, so "p:" comes from the second name. "q:a@[3" lacks its closing bracket
    // and is kept as a whole name, with no entry for "q:a". The indices of p:c and p:d are out of
    // range and leave no entry in highestIndex.
    std::vector<TestProxyMesh> meshes;
    for (const char* material : {"x", "p:a", "p:a@[3]", "p:b@[1]", "q:a@[3", "p:c@[99999999999]", "p:d@[70000]"})
        meshes.push_back({std::string("doc:") + material, material, {0, 0, 0}, {1, 1, 1}, 1});
    ASSERT_TRUE(WriteTestProxyFile(Path("names.lw"), meshes));

    // The table belongs to the test and holds plain pointers, so its records are destroyed by hand
    // at the end.
    ProxyHeaderMap table;
    ProxyHeaderInfo* info = GetProxyHeaderInfo(table, Path("names.lw"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(GetProxyHeaderInfo(table, Path("names.lw")), info) << "kept under its path";
    EXPECT_EQ(info->prefix, "p:") << "the first name that parses";
    EXPECT_EQ(info->highestIndex, (std::map<std::string, int32_t>{{"a", 3}, {"b", 1}}));
    EXPECT_EQ(info->GetIndex("a"), 3);
    EXPECT_EQ(info->GetIndex("b"), 1);
    // 0 is the answer for an unknown name too, so GetIndex cannot tell whether a name exists;
    // ContainsName does that.
    EXPECT_EQ(info->GetIndex("absent"), 0);
    EXPECT_EQ(info->GetMaxIndex(), 3);
    EXPECT_TRUE(info->ContainsName("q:a@[3"));
    EXPECT_FALSE(info->ContainsName("q:a"));
    // All seven names stay listed, including those whose index was refused.
    EXPECT_EQ(info->GetNames().size(), 7u);
    EXPECT_EQ(CountLines("material index out of range in 'p:c@[99999999999]'", LW_LOG_WARNING), 1u)
        << "logged once per file";
    EXPECT_EQ(CountLines("material index out of range", LW_LOG_WARNING), 1u);

    EXPECT_EQ(GetProxyHeaderInfo(table, Path("missing.lw")), nullptr);
    EXPECT_EQ(table.size(), 1u) << "a failed load leaves no record";
    for (auto& [path, record] : table)
        DestroyProxyHeaderInfo(record);
}

// ---------------------------------------------------------------- the geometry

TEST_F(SceneProxyTest, TheFileLoadsOnceForUnchangedSettingsAndAgainForANewListText)
{
    // The steps below build on one geometry: each changes one kind of setting, forces an update
    // and looks at the load count or the switches.
    HostObject* p = AddProxy("P", Path("a.lw"));
    Track(ITEM_PROXY_INSTANCE, {p}, "doc:P");
    RunFrameAndDispose();
    SceneProxyGeometry* geometry = GeometryOf(p);
    ASSERT_NE(geometry, nullptr);
    ASSERT_TRUE(geometry->IsLoaded());
    EXPECT_EQ(std::string(geometry->coreProxy->GetName()), "doc:P");
    // Counted in the core: a freed traced form's address can come back for the next one.
    const int loadsAfterFirst = LWTest_ProxyFileLoadCount();
    EXPECT_EQ(Switches(*geometry->coreProxy, LW_PROXYOBJECT_MESH), (std::vector<bool>{true, true}));

    // Forces the update to run although nothing changed; without it an unchanged load count would
    // say nothing about the comparison of settings. It is set again before each later frame.
    scene.forcedUpdate = true;
    RunFrameAndDispose();
    EXPECT_EQ(LWTest_ProxyFileLoadCount(), loadsAfterFirst) << "unchanged settings: no second load";

    // Only the list text: loaded again, the new list applied (mode 0: state 1 on, else off).
    p->GetDataInstance()->SetString(PROXY_LIST_STORED,
                                    HostString(R"({"format":1,"objects":[{"type":0,"name":"doc.kxd:Crate","state":0}]})"));
    scene.forcedUpdate = true;
    RunFrameAndDispose();
    EXPECT_EQ(LWTest_ProxyFileLoadCount(), loadsAfterFirst + 1) << "a new list text: loaded again";
    // The list names Crate alone, with state 0. Box and the light are not listed and stay on in
    // mode 0.
    EXPECT_EQ(Switches(*geometry->coreProxy, LW_PROXYOBJECT_MESH), (std::vector<bool>{true, false}));
    EXPECT_EQ(Switches(*geometry->coreProxy, LW_PROXYOBJECT_LIGHT), (std::vector<bool>{true}));

    // List mode 1 with an empty list: everything off.
    p->GetDataInstance()->SetString(PROXY_LIST_STORED, HostString());
    p->GetDataInstance()->SetInt32(PROXY_LIST_MODE, 1);
    scene.forcedUpdate = true;
    RunFrameAndDispose();
    // The same objects are again not listed, but in mode 1 that means off. An empty list therefore
    // has opposite results in the two modes.
    EXPECT_EQ(Switches(*geometry->coreProxy, LW_PROXYOBJECT_MESH), (std::vector<bool>{false, false}));
    EXPECT_EQ(Switches(*geometry->coreProxy, LW_PROXYOBJECT_LIGHT), (std::vector<bool>{false}));

    // The switches reach the core proxy; the fifth is the geometry's user-data switch.
    p->GetDataInstance()->SetBool(PROXY_SWITCH_FIRST + 2, true);
    p->GetDataInstance()->SetBool(PROXY_SWITCH_LAST, true);
    // The list steps above did without this mark. For the switches the test also flags the source
    // as changed and does not count on the forced update alone.
    geometry->flags |= GEOMETRY_SOURCE_CHANGED;
    scene.forcedUpdate = true;
    RunFrameAndDispose();
    // Option numbers are offsets from PROXY_SWITCH_FIRST: the switch at + 2 is option 2, and the
    // last of the five is option 4.
    EXPECT_TRUE(geometry->coreProxy->GetOption(2));
    EXPECT_TRUE(geometry->coreProxy->GetSampledOption(0));
    EXPECT_TRUE(geometry->coreProxy->GetOption(4));
    EXPECT_TRUE(geometry->userDataEnabled);
    // The first switch was not touched, so this catches an update that simply turns all options
    // on.
    EXPECT_FALSE(geometry->coreProxy->GetOption(0));
}

TEST_F(SceneProxyTest, ALoadRefusedByAHeldLockIsTriedAgainAtTheNextUpdate)
{
    HostObject* p = AddProxy("P", Path("a.lw"));
    Track(ITEM_PROXY_INSTANCE, {p}, "doc:P");
    // The test holds the lock during the whole frame, so the loads made in it are refused.
    ASSERT_TRUE(GetPreviewLoadLock().TryLock());
    RunFrameAndDispose();
    // Released before the first assertion: a failed ASSERT returns from the test at once and would
    // leave the lock held for the tests after it.
    GetPreviewLoadLock().Unlock();
    SceneProxyGeometry* geometry = GeometryOf(p);
    ASSERT_NE(geometry, nullptr);
    EXPECT_FALSE(geometry->IsLoaded());
    EXPECT_EQ(CountLines("Could not load proxy file", LW_LOG_ERROR), 2u) << "each update of the frame tries";
    // A stored path would make the next update look like one with unchanged settings, and the file
    // would never be loaded.
    EXPECT_TRUE(geometry->filePath.empty()) << "a refused load stores nothing";

    scene.forcedUpdate = true;
    RunFrameAndDispose();
    EXPECT_TRUE(geometry->IsLoaded());
    EXPECT_EQ(geometry->filePath, Path("a.lw"));
}

TEST_F(SceneProxyTest, MaterialRemapsPairTheFilesNamesWithTheScenesMaterials)
{
    // Index 2 stands before index 1 on purpose. Mode 1 is expected to keep the file's order, while
    // mode 2 lists the pairs by rising index.
    ASSERT_TRUE(WriteTestProxyFile(Path("wood.lw"), {{"src:Floor", "src:Wood", {0, 0, 0}, {1, 1, 1}, 1},
                                                     {"src:Deck", "src:Wood@[2]", {0, 0, 0}, {1, 1, 1}, 1},
                                                     {"src:Rail", "src:Wood@[1]", {0, 0, 0}, {1, 1, 1}, 1}}));
    ProxyHeaderMap table;
    const ProxyHeaderInfo* header = GetProxyHeaderInfo(table, Path("wood.lw"));
    ASSERT_NE(header, nullptr);
    HostObject* p = AddProxy("P", Path("wood.lw"));
    TrackedObject* tracked = Track(ITEM_PROXY_INSTANCE, {p}, "doc:P");
    // Copies a remap into plain string pairs, so that whole results can be compared, order
    // included.
    auto pairs = [](const ProxyMaterialRemap& remap) {
        std::vector<std::pair<std::string, std::string>> out;
        for (size_t i = 0; i < remap.size(); ++i)
            out.emplace_back(remap[i].fileName.str(), remap[i].sceneName.str());
        return out;
    };
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    // Mode 1 without a texture tag: every name to the default material.
    ProxyMaterialRemap remap;
    // One remap object is used for all the calls, so each call has to replace what the one before
    // it left.
    SceneProxyGeometry::BuildMaterialRemap(remap, 1, *tracked, header, frame);
    const std::string fallback = frame.DefaultMaterialName(0);
    EXPECT_EQ(pairs(remap), (Pairs{{"src:Wood", fallback}, {"src:Wood@[2]", fallback}, {"src:Wood@[1]", fallback}}));

    // Mode 2: the prefix without its blanks before the base name; no match, no pairs.
    p->GetDataInstance()->SetString(PROXY_MATERIAL_MAPPING, HostString(" lib_ "));
    SceneProxyGeometry::BuildMaterialRemap(remap, 2, *tracked, header, frame);
    // The three pairs of mode 1 were still in remap, so this shows that a call without a match
    // clears it.
    EXPECT_TRUE(remap.empty());
    // The mapping " lib_ " loses its blanks and goes before the base name Wood, which gives
    // lib_Wood. The same call now finds this material.
    HostMaterial* wood = doc().AddMaterial(Mmaterial, "lib_Wood");
    SceneProxyGeometry::BuildMaterialRemap(remap, 2, *tracked, header, frame);
    // The header's highest index for Wood is 2, so the pairs run over 0, 1 and 2. Index 0 is the
    // bare name and the others get an "@[n]" suffix, on the file's side as on the scene's.
    const std::string name = frame.MakeItemName(wood, 0);
    EXPECT_EQ(pairs(remap), (Pairs{{"src:Wood", name},
                                   {"src:Wood@[1]", frame.MakeItemName(wood, 1)},
                                   {"src:Wood@[2]", frame.MakeItemName(wood, 2)}}));
    EXPECT_EQ(frame.MakeItemName(wood, 2), name + "@[2]");

    // Mode 0 and no header: empty.
    SceneProxyGeometry::BuildMaterialRemap(remap, 0, *tracked, header, frame);
    EXPECT_TRUE(remap.empty());
    // With the header this same call gave three pairs, so the empty result comes from the null
    // header.
    SceneProxyGeometry::BuildMaterialRemap(remap, 2, *tracked, nullptr, frame);
    EXPECT_TRUE(remap.empty());
    // Frees the header records, which the table does not do itself; TearDown expects a live header
    // count of 0.
    for (auto& [path, record] : table)
        DestroyProxyHeaderInfo(record);
}

// A reporter with an abort word, as the render video post's.
class AbortingReporter final : public LWProgressReporter, public RenderAbortWord {
public:
    void ReportProgress(const char*, float) override {}
    // Only records the call, so the test can tell whether an abort was asked for.
    void SetAbortWord() override { aborted = true; }
    bool aborted = false;
};

TEST_F(SceneProxyTest, AnUnresolvableFileWithTheAbortSettingOnStopsTheRender)
{
    HostObject* p = AddProxy("P", Path("nowhere.lw"));
    TrackedObject* tracked = Track(ITEM_PROXY_INSTANCE, {p}, "doc:P");
    AbortingReporter reporter;
    frame.reporter = &reporter;
    // The field is a negation. While it is true the missing file gives a warning and an empty
    // path; once it is false the call logs an error, sets the abort word and returns the path as
    // it was entered.
    frame.notRenderSetting20302 = true;
    EXPECT_EQ(SceneProxyGeometry::ResolveProxyFile(*tracked, frame), "");
    EXPECT_EQ(CountLines("Proxy: 'doc:P': Could not resolve Proxy file '" + Path("nowhere.lw") + "'", LW_LOG_WARNING),
              1u);
    EXPECT_FALSE(reporter.aborted);
    frame.notRenderSetting20302 = false;
    EXPECT_EQ(SceneProxyGeometry::ResolveProxyFile(*tracked, frame), Path("nowhere.lw")) << "kept unresolved";
    EXPECT_EQ(CountLines("Aborting Render due to 'Abort Rendering on Missing Resource' Renderer Setting",
                         LW_LOG_ERROR),
              1u);
    EXPECT_TRUE(reporter.aborted);
    // The reporter is a local of this test while frame lives on into TearDown, so the pointer has
    // to be cleared first.
    frame.reporter = nullptr;
}

// ---------------------------------------------------------------- the instances

TEST_F(SceneProxyTest, TwoPlacementsShareTheProxyThroughInstancesAndOneLeftWorksOnTheProxy)
{
    // The same course as for meshes: one placement writes to the core proxy, two go through core
    // instances, and the one left over goes back to the proxy.
    HostObject* p = AddProxy("P", Path("a.lw"));
    TrackedObject* a = Track(ITEM_PROXY_INSTANCE, {p}, "doc:A");
    a->worldMatrix.off = Vector(10, 0, 0);
    frame.sceneScale.scale = 2.0;
    RunFrameAndDispose();
    SceneProxyGeometry* geometry = GeometryOf(p);
    SceneProxyInstance* itemA = Placement("doc:A");
    ASSERT_TRUE(geometry && itemA);
    // With one user no core instance is made, and the transform is found on the proxy itself.
    EXPECT_EQ(itemA->coreInstance, nullptr);
    EXPECT_FLOAT_EQ(geometry->coreProxy->GetTransform(0).m[3][0], 20.0f) << "world matrix times the scene scale";

    TrackedObject* b = Track(ITEM_PROXY_INSTANCE, {p}, "doc:B");
    b->worldMatrix.off = Vector(-10, 0, 0);
    RunFrameAndDispose();
    SceneProxyInstance* itemB = Placement("doc:B");
    ASSERT_NE(itemB, nullptr);
    ASSERT_EQ(geometry->instanceCount, 2u);
    // Offsets of 10 and -10 at scale 2. A had its transform on the proxy in the frame before, so
    // this also shows that it moved to its own instance.
    for (auto [item, x] : {std::pair{itemA, 20.0f}, std::pair{itemB, -20.0f}}) {
        ASSERT_NE(item->coreInstance, nullptr) << item->name;
        EXPECT_EQ(item->coreInstance->GetProxy(), geometry->coreProxy) << item->name;
        EXPECT_FLOAT_EQ(item->coreInstance->GetTransform(0).m[3][0], x) << item->name;
    }
    EXPECT_EQ(geometry->coreProxy->GetCachedMeshFlags(), ToCachedMeshFlags(DefaultVisibilityFlags(), LW_CachedMeshFlag_Defaults()))
        << "shared: the default visibility";
    ASSERT_TRUE(scene.RegisterObjects(frame));
    // The proxy is counted once however many placements it has; the placements appear in the
    // instance count.
    EXPECT_EQ(scene.coreScene->GetProxyCount(), 1);
    EXPECT_EQ(scene.coreScene->GetProxyInstanceCount(), 2);

    // B goes: A deletes its instance and works on the proxy again.
    frame.objectSets[ITEM_PROXY_INSTANCE].erase("doc:B");
    RunFrameAndDispose();
    ASSERT_EQ(Placement("doc:B"), nullptr);
    // B's item was disposed of at the end of the last frame, so this Update is the first to find a
    // single user and to delete A's instance.
    ASSERT_TRUE(scene.Update(frame, nullptr));
    EXPECT_EQ(itemA->coreInstance, nullptr);
    // The unset stamp marks that user data still has to be put on the new target, the proxy.
    EXPECT_EQ(itemA->attributes.stamp, UserDataSet::kUnsetStamp);
    a->worldMatrix.off = Vector(30, 0, 0);
    UpdateSamples(scene, frame, 0);
    // UpdateSamples writes straight to the proxy, so the new value, 30 * 2, can be read before any
    // Prepare.
    EXPECT_FLOAT_EQ(geometry->coreProxy->GetTransform(0).m[3][0], 60.0f);
    ASSERT_TRUE(scene.RegisterObjects(frame));
    EXPECT_EQ(scene.coreScene->GetProxyInstanceCount(), 0);
}

// After one normal frame the item's sample methods are called directly, each part going on from
// the matrices the last one left.
TEST_F(SceneProxyTest, SamplesAreSetAtTheFramesSampleWithoutBlurAndFilledOnlyFromFullUpdates)
{
    HostObject* p = AddProxy("P", Path("a.lw"));
    TrackedObject* a = Track(ITEM_PROXY_INSTANCE, {p}, "doc:A");
    RunFrameAndDispose();
    SceneProxyInstance* item = Placement("doc:A");
    SceneProxyGeometry* geometry = GeometryOf(p);
    ASSERT_TRUE(item && geometry);
    SceneUpdateContext ctx = scene.MakeUpdateContext(frame);

    // No blur: only the frame's own sample writes, into sample 0.
    frame.motion.frameSampleIndex = 1;
    a->worldMatrix.off = Vector(5, 0, 0);
    // The frame's own sample is 1, so the call for sample 0 must leave the proxy at x = 0.
    item->UpdateSamples(a, ctx, 0);
    EXPECT_FLOAT_EQ(geometry->coreProxy->GetTransform(0).m[3][0], 0.0f);
    item->UpdateSamples(a, ctx, 1);
    EXPECT_FLOAT_EQ(geometry->coreProxy->GetTransform(0).m[3][0], 5.0f);
    EXPECT_EQ(geometry->coreProxy->GetNumTransformSamples(), 1);

    // Three samples at update level 2: set, not marked, so the filling finds none.
    ASSERT_TRUE(item->transformSamples.Reset(3));
    // Below a full update a sample is still written to the proxy but does not count as valid for
    // the filling.
    frame.updateLevel = 2;
    for (uint32_t s = 0; s < 3; ++s) {
        a->worldMatrix.off = Vector(double(s), 0, 0);
        item->UpdateSamples(a, ctx, s);
    }
    // The log is not cleared here, so the check compares the count before and after the call.
    const size_t before = CountLines("No valid samples available");
    // With no valid sample to copy from, the filling logs and leaves the matrices alone: x stays
    // 0, 1 and 2.
    item->FillMissingSamples();
    EXPECT_GT(CountLines("No valid samples available"), before);
    for (int s = 0; s < 3; ++s)
        EXPECT_FLOAT_EQ(geometry->coreProxy->GetTransform(s).m[3][0], float(s));

    // Raised from two steps: the outer samples mirrored around the middle one.
    LWMatrix4x4 far;
    far.m[3][0] = 4.0f;
    // Replaces the last sample, so the offsets are 0, 1 and 4. Half the outer span is 2, and
    // mirroring around 1 gives 1 - 2 = -1 and 1 + 2 = 3.
    geometry->coreProxy->SetTransform(far, 2);
    item->SymmetrizeSamples();
    EXPECT_FLOAT_EQ(geometry->coreProxy->GetTransform(0).m[3][0], -1.0f);
    EXPECT_FLOAT_EQ(geometry->coreProxy->GetTransform(1).m[3][0], 1.0f);
    EXPECT_FLOAT_EQ(geometry->coreProxy->GetTransform(2).m[3][0], 3.0f);

    // A world-space geometry: the identity, scaled.
    geometry->flags &= ~GEOMETRY_OWN_TRANSFORM;
    // Back to a full update, with a scale not used before, so that the 3 on the diagonal can only
    // come from this write.
    frame.updateLevel = 3;
    frame.sceneScale.scale = 3.0;
    a->worldMatrix.off = Vector(7, 0, 0);
    // The placement's x of 7 would arrive as 21 if the world matrix were used. Points already in
    // world space must not be moved a second time, so the offset is 0 and only the scale remains.
    item->UpdateSamples(a, ctx, 1);
    EXPECT_FLOAT_EQ(geometry->coreProxy->GetTransform(1).m[3][0], 0.0f);
    EXPECT_FLOAT_EQ(geometry->coreProxy->GetTransform(1).m[0][0], 3.0f);
}

} // namespace
