// The per-sample, deformation and geometry steps, Scene::Prepare with the registration into the
// core scene, and the disposal after a frame.
#include "scene/test_scene_update_support.h"

#include <lw/lwscene.h>

namespace {

using SceneRegistration = SceneUpdateFixture;

// Starts from the document instead of hand-made records: the tracker's own Scan fills the object
// sets, and one frame carries the meshes and the light through to the core scene.
TEST_F(SceneRegistration, ADocumentOfTrackedObjectsFillsTheCoreSceneAndLogsTheSummary)
{
    for (const char* name : {"A", "B"}) {
        auto* poly = dynamic_cast<kxhost::PolygonObject*>(doc().AddObject(Opolygon, name));
        poly->ResizeObject(3, 1);
        poly->GetPolygonW()[0] = CPolygon{0, 1, 2, 2};
    }
    doc().AddObject(Olight, "Lamp");
    frame.objectSets.assign(kBuiltInItemKinds, {});
    tracker.Scan(frame, nullptr);
    ASSERT_EQ(frame.objectSets[ITEM_MESH_INSTANCE].size(), 2u);
    ASSERT_EQ(frame.objectSets[ITEM_LIGHT].size(), 1u);

    RunFrame();
    ASSERT_NE(scene.coreScene, nullptr);
    EXPECT_EQ(scene.coreScene->GetMeshCount(), 2);
    EXPECT_EQ(scene.coreScene->GetLightCount(), 1);
    // Both meshes refer to one trace set, which is added once.
    EXPECT_TRUE(log.Has("Summary: Lights:1 Meshes:2 Instances:0 PointClouds:0 MatOverrides:0 Proxies:0 "
                        "ProxyInstances:0 Volumes:0 TraceSets:1",
                        LW_LOG_INFO));
    for (auto& [name, item] : scene.items[ITEM_MESH_INSTANCE]) {
        auto* object = dynamic_cast<FakeObject*>(item);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->rec.prepares, 1);
        EXPECT_EQ(object->rec.prepared, frame.objectSets[ITEM_MESH_INSTANCE][name]); // initialised items
        EXPECT_EQ(object->rec.samples, 1);
    }
    // A single-user mesh gets its material list from its binding, with no override.
    auto* mesh = dynamic_cast<FakeMesh*>(scene.geometryBuckets[0].begin()->second);
    // Both meshes are set up alike, so whichever the bucket yields first will do. The core mesh
    // was built with a null in its one slot, so finding the default material there shows that the
    // registration wrote it.
    ASSERT_EQ(mesh->ownMesh->GetNumMaterialSlots(), 1u);
    EXPECT_EQ(mesh->ownMesh->GetMaterial(0), scene.defaultMaterial);
    EXPECT_EQ(scene.coreScene->GetMaterialOverrideCount(), 0);

    // Registration starts from an empty core scene every time.
    ASSERT_TRUE(scene.RegisterObjects(frame));
    // Were the second registration added to the first, the counts would be 4 and 2.
    EXPECT_EQ(scene.coreScene->GetMeshCount(), 2);
    EXPECT_EQ(scene.coreScene->GetLightCount(), 1);
}

// Tracks one host object under two keys. Geometry is found by the object's link id, so there is
// one mesh with two users, and each instance has to find the override that belongs to its own key.
TEST_F(SceneRegistration, InstancesOfSharedGeometryAttachToTheOverridesOfTheirEntries)
{
    HostObject* cube = AddObject(Opolygon, "Cube");
    Track(ITEM_MESH_INSTANCE, {cube}, "doc:A");
    Track(ITEM_MESH_INSTANCE, {cube}, "doc:B");
    ASSERT_TRUE(scene.Update(frame, nullptr));
    FakeMesh* mesh = MeshOf(cube);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->instanceCount, 2u);
    // The fake mesh only fills in the bindings of its entries, so the overrides are asked for
    // here, before the registration that fills and attaches them.
    mesh->bindings.EnsureOverrides();
    auto* a = Item<FakeObject>(ITEM_MESH_INSTANCE, "doc:A");
    auto* b = Item<FakeObject>(ITEM_MESH_INSTANCE, "doc:B");
    ASSERT_TRUE(a && b);
    // The recording items make no instances of their own.
    a->meshInstance = LW_MeshInstance_New();
    b->meshInstance = LW_MeshInstance_New();

    ASSERT_TRUE(scene.RegisterObjects(frame));
    EXPECT_EQ(scene.coreScene->GetMeshCount(), 1);
    EXPECT_EQ(scene.coreScene->GetMeshInstanceCount(), 2);
    EXPECT_EQ(scene.coreScene->GetMaterialOverrideCount(), 2);
    for (auto [object, index] : {std::pair{a, 0}, std::pair{b, 1}}) {
        EXPECT_EQ(object->meshInstance->GetMesh(), mesh->coreObject);
        // The two indices must differ, or both instances would share the material list of one
        // entry. With two overrides in the core scene, doc:A takes 0 and doc:B takes 1.
        EXPECT_EQ(object->meshInstance->GetMaterialOverride(), index);
        EXPECT_TRUE(object->meshInstance->IsEnabled());
    }
    for (const auto& [key, entry] : mesh->bindings.entries) {
        ASSERT_NE(entry.overrides, nullptr) << key;
        ASSERT_EQ(entry.overrides->GetCount(), 1u) << key;
        EXPECT_EQ(entry.overrides->GetSlot(0), scene.defaultMaterial) << key << ": filled before registration";
    }
}

// Registers four items in a full frame, makes them vanish, and then repeats only the registration
// with different step counts. No disposal runs after the second update, so the items and their
// meshes stay alive while the cases run.
TEST_F(SceneRegistration, AVanishedObjectIsRegisteredOnlyWithTwoOrMoreTransformSteps)
{
    HostObject* lamp = AddObject(Olight, "Lamp");
    HostObject* fog = AddObject(Onull, "Fog");
    HostObject* cube = AddObject(Opolygon, "Cube");
    dynamic_cast<kxhost::PolygonObject*>(cube)->ResizeObject(3, 1);
    MeshLikeExtension extension;
    SceneExtensionList extensions{&extension};
    frame.sceneExtensions = &extensions;
    // The extension's kind comes after the built-in ones, so its index equals kBuiltInItemKinds.
    // The set has to exist before Track writes a record into it.
    frame.objectSets.resize(kBuiltInItemKinds + 1);
    const size_t blobKind = kBuiltInItemKinds;
    HostObject* blob = AddObject(Opolygon, "Blob");
    TrackedObject* record = Track(ITEM_LIGHT, {lamp}, "doc:Lamp");
    Track(ITEM_ENVIRONMENT, {fog}, "doc:Fog");
    Track(ITEM_MESH_INSTANCE, {cube}, "doc:Cube");
    Track(blobKind, {blob}, "doc:Blob");
    RunFrameAndDispose();
    ASSERT_EQ(scene.coreScene->GetMeshCount(), 1);
    ASSERT_EQ(extension.itemsRegistered, 1);
    // There are two ways to vanish. The lamp keeps its record but loses the valid-transform flag
    // that Track gave it, while the other three lose their records; either way the item is due for
    // deletion.
    record->flags = 0;
    frame.objectSets[ITEM_ENVIRONMENT].clear();
    // The meshes are no longer requested, so their geometry loses the in-use flag.
    frame.objectSets[ITEM_MESH_INSTANCE].clear();
    frame.objectSets[blobKind].clear();
    ASSERT_TRUE(scene.Update(frame, nullptr));
    ASSERT_TRUE(scene.deleteSets[ITEM_LIGHT].count("doc:Lamp"));
    ASSERT_TRUE(scene.deleteSets[ITEM_MESH_INSTANCE].count("doc:Cube"));
    ASSERT_TRUE(scene.deleteSets[blobKind].count("doc:Blob"));
    // A precondition of the cases: with the in-use flag gone, a mesh that is still registered can
    // only owe it to its vanished instance.
    for (FakeMesh* mesh : {MeshOf(cube), MeshOf(blob, blobKind)}) {
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->flags & GEOMETRY_IN_USE, 0u);
    }

    // The third case repeats the first, so a light, mesh or volume left over from the registration
    // with 3 steps would show up.
    const struct {
        int32_t steps;
        int lights;
        int meshes; // of the mesh kind and of the extension's
        bool volume;
    } cases[] = {{1, 0, 0, false}, {3, 1, 1, true}, {1, 0, 0, false}};
    for (const auto& c : cases) {
        frame.motion.transformSteps = c.steps;
        extension.itemsRegistered = 0;
        ASSERT_TRUE(scene.RegisterObjects(frame));
        EXPECT_EQ(scene.coreScene->GetLightCount(), c.lights) << c.steps << " steps";
        EXPECT_EQ(scene.coreScene->GetMeshCount(), c.meshes) << c.steps << " steps";
        // The extension's PrepareInstance only counts and adds nothing to the core scene. With 3
        // steps the core's one mesh is therefore the cube, and the one counted here is the blob.
        EXPECT_EQ(extension.itemsRegistered, c.meshes) << c.steps << " steps";
        EXPECT_EQ(scene.globalVolumeItem != nullptr, c.volume) << c.steps << " steps";
        EXPECT_EQ(options->GetBool("VolLightingEnabled"), c.volume) << c.steps << " steps";
    }
    // The list and the extension are locals of this test, while the frame lives on through
    // TearDown, so the pointer must not stay behind.
    frame.sceneExtensions = nullptr;
}

// Changes the light's mesh names directly between registrations, with two meshes tracked
// throughout, so each count tells how many of the two were left out.
TEST_F(SceneRegistration, TheMeshOfAMeshLightIsNotAnInstanceAndTheOldOneIsSkippedOnce)
{
    HostObject* lamp = AddObject(Olight, "Lamp");
    HostObject* a = AddObject(Opolygon, "A");
    HostObject* b = AddObject(Opolygon, "B");
    Track(ITEM_LIGHT, {lamp}, "doc:Lamp");
    Track(ITEM_MESH_INSTANCE, {a}, "doc:A");
    Track(ITEM_MESH_INSTANCE, {b}, "doc:B");
    RunFrame();
    auto* light = Item<FakeLight>(ITEM_LIGHT, "doc:Lamp");
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(scene.coreScene->GetMeshCount(), 2);

    light->lightMeshName = "doc:A";
    ASSERT_TRUE(scene.RegisterObjects(frame));
    EXPECT_EQ(scene.coreScene->GetMeshCount(), 1);

    // Stands for the moment after a switch from A to B. Both names are left out of this
    // registration: 2 - 2 = 0.
    light->previousLightMeshName = "doc:A";
    light->lightMeshName = "doc:B";
    ASSERT_TRUE(scene.RegisterObjects(frame));
    EXPECT_EQ(scene.coreScene->GetMeshCount(), 0);
    EXPECT_TRUE(light->previousLightMeshName.empty());
    // The last registration used up the previous name, so only doc:B is left out now and doc:A
    // returns as an ordinary instance: 2 - 1 = 1.
    ASSERT_TRUE(scene.RegisterObjects(frame));
    EXPECT_EQ(scene.coreScene->GetMeshCount(), 1);
}

// Fills the item tables by hand for each case, without an update, so a case holds exactly the
// environments and lights it lists. The choice is then read back from both the core and the scene.
TEST_F(SceneRegistration, TheEnvironmentIsChosenByKindNameOrderAndDomeLights)
{
    struct Env {
        const char* name;
        bool hostEnvironment; // host type 5122
        bool scheduled = false;
    };
    struct Case {
        const char* what;
        std::vector<Env> items;
        bool domeLight;
        const char* chosen; // null: none
    };
    const Case cases[] = {
        {"two of the plug-in's: the first", {{"doc:A", false}, {"doc:B", false}}, false, "doc:A"},
        {"only host ones: the last", {{"doc:A", true}, {"doc:B", true}}, false, "doc:B"},
        {"the plug-in's wins over the host's", {{"doc:A", true}, {"doc:B", false}, {"doc:C", true}}, false, "doc:B"},
        {"a dome light excludes the host's", {{"doc:A", false}, {"doc:B", true}}, true, "doc:A"},
        {"a dome light and only host ones", {{"doc:A", true}}, true, nullptr},
        {"a scheduled one is released", {{"doc:A", false, true}, {"doc:B", true}}, false, "doc:B"},
        {"none", {}, false, nullptr},
    };
    scene.ResizeTables(kBuiltInItemKinds);
    for (const Case& c : cases) {
        SceneItemTable& table = scene.items[ITEM_SKY];
        for (auto& [name, item] : table)
            DestroySceneItem(item);
        table.clear();
        // The same names come back in later cases, so an entry left here would schedule the new
        // item of that name for deletion.
        scene.deleteSets[ITEM_SKY].clear();
        for (const Env& e : c.items) {
            auto* env = kx::New<FakeEnvironment>();
            env->name = e.name;
            env->background = e.hostEnvironment;
            env->MakeShader();
            table[e.name] = env;
            if (e.scheduled)
                scene.deleteSets[ITEM_SKY].insert(e.name);
        }
        SceneItemTable& lights = scene.items[ITEM_LIGHT];
        for (auto& [name, item] : lights)
            DestroySceneItem(item);
        lights.clear();
        if (c.domeLight) {
            auto* dome = kx::New<FakeLight>();
            dome->coreLight = HandleOf<LWLight>(dome);
            dome->domeLight = true;
            lights["doc:Dome"] = dome;
        }

        ASSERT_TRUE(scene.RegisterObjects(frame));
        // The shader is read after the registration, and a released item has a null one. The
        // release counts below therefore matter too: they catch a chosen environment that was
        // released by mistake, where null could match null.
        LWShaderNode* expected = c.chosen ? static_cast<FakeEnvironment*>(table[c.chosen])->shader : nullptr;
        EXPECT_EQ(LWTest_GlobalEnvironmentShader(), expected) << c.what;
        EXPECT_EQ(scene.environmentShader, expected) << c.what;
        // The items are still alive here, so the release that the destructor adds is not in the
        // count.
        for (const Env& e : c.items)
            EXPECT_EQ(static_cast<FakeEnvironment*>(table[e.name])->releases, e.scheduled ? 1 : 0) << c.what;
    }
}

// Follows one volume through its life: lit in a full frame, applied again without a registration,
// kept for a blurred frame after it vanished, destroyed, and finally switched off.
TEST_F(SceneRegistration, TheFirstGlobalVolumeLightsTheVolumeAndNoneSwitchesItOff)
{
    HostObject* fog = AddObject(Onull, "Fog");
    Track(ITEM_ENVIRONMENT, {fog}, "doc:Fog");
    RunFrame();
    auto* volume = Item<FakeVolume>(ITEM_ENVIRONMENT, "doc:Fog");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->applied, 1);
    EXPECT_EQ(scene.globalVolumeItem, volume);
    EXPECT_TRUE(options->GetBool("VolLightingEnabled"));

    // Nothing changed: the volume's options are applied again without a registration, and the
    // global shaders the core still holds are not set again.
    scene.DisposeUnusedGeometry();
    frame.updateLevel = 1;
    int calls = LWTest_GlobalShaderCalls();
    log.Clear();
    scene.Prepare(frame);
    EXPECT_EQ(volume->applied, 2);
    // FakeVolume::ApplyOptions makes one global shader call of its own, and that is the one
    // counted; the scene adds none.
    EXPECT_EQ(LWTest_GlobalShaderCalls() - calls, 1);
    EXPECT_EQ(CountLines("Summary: Lights:"), 0u);
    // Another scene's environment in the core in between: this scene's are set again.
    SetCoreGlobalEnvironment(nullptr, LWVector4{1, 0, 0, 0});
    calls = LWTest_GlobalShaderCalls();
    scene.Prepare(frame);
    // Two calls more than before, now that the scene's environment and volume shaders both have to
    // go back into the core. The counter was read after the foreign environment was set, so that
    // call is not included.
    EXPECT_EQ(LWTest_GlobalShaderCalls() - calls, 3);
    LWVector4 vector;
    EXPECT_EQ(LWTest_GlobalEnvironmentShader(&vector), scene.environmentShader);
    EXPECT_EQ(vector, scene.environmentVector);
    EXPECT_EQ(LWTest_GlobalVolumeShader(), scene.volumeShader);

    // The item goes; with motion blur it still lights this frame, and after the disposal nothing
    // refers to it any more.
    frame.updateLevel = 3;
    frame.motion.transformSteps = 3;
    frame.objectSets[ITEM_ENVIRONMENT].clear();
    RunFrame();
    EXPECT_TRUE(options->GetBool("VolLightingEnabled"));
    EXPECT_EQ(scene.globalVolumeItem, volume);
    scene.DisposeUnusedGeometry();
    EXPECT_TRUE(scene.items[ITEM_ENVIRONMENT].empty());
    frame.updateLevel = 1;
    scene.Prepare(frame); // would touch the destroyed item if the scene still held it
    EXPECT_EQ(scene.globalVolumeItem, nullptr);
    EXPECT_EQ(LWTest_GlobalVolumeShader(), nullptr);

    frame.updateLevel = 3;
    RunFrame();
    EXPECT_FALSE(options->GetBool("VolLightingEnabled"));
}

TEST_F(SceneRegistration, SampleUpdatesReachEveryTransformedKindAndCountTheMissing)
{
    HostObject* cube = AddObject(Opolygon, "Cube");
    HostObject* lamp = AddObject(Olight, "Lamp");
    HostObject* sky = AddObject(Onull, "Sky");
    Track(ITEM_MESH_INSTANCE, {cube}, "doc:Cube");
    Track(ITEM_LIGHT, {lamp}, "doc:Lamp");
    Track(ITEM_SKY, {sky}, "doc:Sky");
    ASSERT_TRUE(scene.Update(frame, nullptr));

    frame.objectSets[ITEM_LIGHT].clear(); // the light is missing in this sub-frame
    // Only the light counts as missing, because the cube and the sky still have their records.
    UpdateSamples(scene, frame, 1);
    EXPECT_EQ(Item<FakeObject>(ITEM_MESH_INSTANCE, "doc:Cube")->rec.samples, 1);
    EXPECT_EQ(Item<FakeLight>(ITEM_LIGHT, "doc:Lamp")->rec.samples, 0);
    EXPECT_EQ(Item<FakeEnvironment>(ITEM_SKY, "doc:Sky")->rec.samples, 0); // environments take none
    EXPECT_TRUE(log.Has("UpdateSamples: 1 objects could not be found in the current sub-frame.", LW_LOG_DEBUG));

    // Unforced at level 1 only the camera takes the sample.
    scene.DisposeUnusedGeometry();
    // The disposal has ended the forced state left by the first update, so the lower level now
    // decides who is sampled.
    frame.updateLevel = 1;
    UpdateSamples(scene, frame, 2);
    EXPECT_EQ(Item<FakeObject>(ITEM_MESH_INSTANCE, "doc:Cube")->rec.samples, 1);
}

TEST_F(SceneRegistration, DeformedMeshesAreRebuiltOnceAndSampledStaticOnesUpdatedAtTheFrame)
{
    // Without an object tag every mesh takes the render's deformation steps when the deformation
    // step re-reads them at its first sample.
    frame.motion.deformationBlur = true;
    frame.motion.deformSteps = 3;
    FakeMesh::Steps() = 1; // created static: the first deformation sample makes it deformed
    HostObject* wobbly = AddObject(Opolygon, "Wobbly");
    Track(ITEM_MESH_INSTANCE, {wobbly}, "doc:Wobbly");
    ASSERT_TRUE(scene.Update(frame, nullptr));
    FakeMesh* w = MeshOf(wobbly);
    ASSERT_NE(w, nullptr);
    const int wobblyUpdates = w->updates;

    // The middle value is the sample index, which the fake mesh keeps in lastSample: 0 for the
    // first list, 1 for the second.
    const std::vector<MotionDeformEntry> first{{3, 0, false}}, second{{3, 1, true}};
    UpdateDeformation(scene, frame, first);
    EXPECT_EQ(w->deformationSteps, 3u);
    EXPECT_EQ(w->updates, wobblyUpdates + 1);
    EXPECT_EQ(w->samples, 1);

    // Only the record goes; the mesh stays in its bucket, so the step meets a geometry without a
    // current user and has to skip it with a message.
    frame.objectSets[ITEM_MESH_INSTANCE].erase("doc:Wobbly"); // vanished in this sample
    UpdateDeformation(scene, frame, second);
    EXPECT_EQ(w->samples, 1);
    EXPECT_EQ(CountLines("UpdateDeformation: Mesh " + std::to_string(w->key) + " does not exist", LW_LOG_DEBUGVERBOSE),
              1u);
    Track(ITEM_MESH_INSTANCE, {wobbly}, "doc:Wobbly");
    UpdateDeformation(scene, frame, second);
    EXPECT_EQ(w->samples, 2);
    EXPECT_EQ(w->lastSample, 1u);
    EXPECT_EQ(w->updates, wobblyUpdates + 1); // rebuilt only at the first sample
    UpdateGeometry(scene, frame);
    EXPECT_EQ(w->updates, wobblyUpdates + 1); // deformed: left to the deformation step

    // Deformation blur switched off: the same mesh is static again and updated at the frame.
    frame.motion.deformationBlur = false;
    UpdateDeformation(scene, frame, first);
    EXPECT_EQ(w->deformationSteps, 0u);
    // A static mesh takes no deformation samples, so the count stays at 2 and the update is left
    // to UpdateGeometry.
    EXPECT_EQ(w->samples, 2);
    EXPECT_EQ(w->updates, wobblyUpdates + 1);
    UpdateGeometry(scene, frame);
    EXPECT_EQ(w->updates, wobblyUpdates + 2);
}

TEST_F(SceneRegistration, FrozenGeometryIsUpdatedOnlyWhenForced)
{
    HostObject* cube = AddObject(Opolygon, "Cube");
    Track(ITEM_MESH_INSTANCE, {cube}, "doc:Cube");
    ASSERT_TRUE(scene.Update(frame, nullptr));
    FakeMesh* mesh = MeshOf(cube);
    // The baseline for the rest: the count goes to created + 1 while forced, stays there when
    // frozen, and reaches created + 2 once the freeze is lifted.
    const int created = mesh->updates;
    frame.iprOptions.freezeGeometry = 1;
    UpdateGeometry(scene, frame); // still forced: the first frame
    EXPECT_EQ(mesh->updates, created + 1);
    scene.DisposeUnusedGeometry();
    UpdateGeometry(scene, frame);
    EXPECT_EQ(mesh->updates, created + 1);
    frame.iprOptions.freezeGeometry = 0;
    UpdateGeometry(scene, frame);
    EXPECT_EQ(mesh->updates, created + 2);
}

TEST_F(SceneRegistration, ExtensionGeometryIsSampledFromItsOwnKind)
{
    MeshLikeExtension extension;
    SceneExtensionList extensions{&extension};
    frame.sceneExtensions = &extensions;
    frame.objectSets.resize(kBuiltInItemKinds + 1);
    const size_t kind = kBuiltInItemKinds;
    HostObject* blob = AddObject(Opolygon, "Blob");
    Track(kind, {blob}, "doc:Blob");
    // Created with 3 deformation steps while the frame will ask for 5, so reading 5 below proves
    // the value was fetched again and not kept.
    FakeMesh::Steps() = 3;
    ASSERT_TRUE(scene.Update(frame, nullptr));
    FakeMesh* g = MeshOf(blob, kind);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(Item<FakeObject>(kind, "doc:Blob"), nullptr);

    frame.motion.deformationBlur = true;
    frame.motion.deformSteps = 5;
    UpdateDeformation(scene, frame, {{3, 0, false}});
    EXPECT_EQ(g->samples, 1);
    EXPECT_EQ(g->deformationSteps, 5u); // re-read like the built-in kinds' geometry
    EXPECT_EQ(CountLines("UpdateDeformation: Blob"), 0u);

    UpdateGeometry(scene, frame); // deformed: left to the deformation step
    scene.Prepare(frame);
    EXPECT_EQ(extension.geometriesRegistered, 1);
    EXPECT_EQ(extension.itemsRegistered, 1);
    frame.sceneExtensions = nullptr;
}

TEST_F(SceneRegistration, DisposalDestroysUnusedGeometryOnlyAfterAnUpdate)
{
    scene.ResizeTables(kBuiltInItemKinds);
    // Put straight into the bucket under a key taken from no tracked object, so no user can mark
    // it as in use.
    auto* orphan = static_cast<FakeMesh*>(MakeFakeMesh());
    scene.geometryBuckets[0][7] = orphan;
    scene.DisposeUnusedGeometry();
    EXPECT_EQ(scene.geometryBuckets[0].size(), 1u); // never updated
    EXPECT_FALSE(scene.forcedUpdate);

    ASSERT_TRUE(scene.Update(frame, nullptr));
    scene.DisposeUnusedGeometry();
    // TearDown then expects no fake mesh alive, which confirms that the orphan was destroyed and
    // not merely dropped from the table.
    EXPECT_TRUE(scene.geometryBuckets[0].empty());
    EXPECT_TRUE(log.Has("Scene: Disposed Geometry Bucket:0 Count:1", LW_LOG_DEBUGVERBOSE));
}

} // namespace
