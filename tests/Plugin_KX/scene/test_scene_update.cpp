// Scene::Update: forced and frozen updates, the export scale, item creation and deletion, the
// materials step and the default light.
#include "scene/test_scene_update_support.h"

#include "AOVBlockSink.h"
#include "AOVRecord.h"
#include "SceneLight.h"
#include "SceneMaterial.h"
#include "SceneMaterials.h"
#include "base/MatrixMath.h"

#include <lw/lwlight.h>
#include <lw/lwscene.h>
#include <lw/lwshader.h>
#include <lw/lwtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace {

using SceneUpdate = SceneUpdateFixture;

// A Custom-AOV sink that records the material it is given.
class RecordingAovSink final : public AOVBlockSink {
public:
    // Counts the calls as well as storing the arguments, so binding the same material a second
    // time is still visible.
    void SetCustomMaterial(LWShaderNode* s, int32_t id) override
    {
        ++calls;
        shader = s;
        materialId = id;
    }
    int calls = 0;
    LWShaderNode* shader = nullptr;
    int32_t materialId = -1;
};

TEST_F(SceneUpdate, TheFirstUpdateIsFullEvenAtLevelOneAndMakesTheDefaultMaterials)
{
    HostObject* cube = AddObject(Opolygon, "Cube");
    HostObject* lamp = AddObject(Olight, "Lamp");
    Track(ITEM_MESH_INSTANCE, {cube}, "doc:Cube");
    Track(ITEM_LIGHT, {lamp}, "doc:Lamp");
    // Level 1 by itself updates no item, as the second Update below shows. The work done in the
    // first one therefore comes from the scene's initial forced state.
    frame.updateLevel = 1;

    ASSERT_TRUE(scene.Update(frame, nullptr));
    EXPECT_TRUE(scene.defaultMaterialsCreated);
    EXPECT_NE(scene.defaultMaterial, nullptr);
    EXPECT_NE(scene.defaultMaterial2, nullptr);
    EXPECT_TRUE(scene.updatedOnce);
    EXPECT_TRUE(log.Has("Scene: Forced Update", LW_LOG_DEBUGVERBOSE));
    ASSERT_NE(MeshOf(cube), nullptr);
    auto* object = Item<FakeObject>(ITEM_MESH_INSTANCE, "doc:Cube");
    auto* light = Item<FakeLight>(ITEM_LIGHT, "doc:Lamp");
    ASSERT_TRUE(object && light);
    EXPECT_EQ(object->geometry, MeshOf(cube));
    // The mesh counts the items that use it; this count is what keeps it from being disposed of as
    // unused.
    EXPECT_EQ(MeshOf(cube)->instanceCount, 1u);
    EXPECT_EQ(object->rec.updates, 1);
    EXPECT_TRUE(object->rec.lastForced);
    EXPECT_EQ(light->rec.updates, 1);

    // After the frame nothing is forced: the same level touches no item.
    scene.DisposeUnusedGeometry();
    EXPECT_FALSE(scene.forcedUpdate);
    ASSERT_TRUE(scene.Update(frame, nullptr));
    EXPECT_EQ(object->rec.updates, 1);
    EXPECT_EQ(light->rec.updates, 1);
    EXPECT_NE(scene.defaultMaterial, nullptr);
}

TEST_F(SceneUpdate, FreezingKeepsGeometryAndUnfreezingForcesAFullUpdate)
{
    HostObject* a = AddObject(Opolygon, "A");
    Track(ITEM_MESH_INSTANCE, {a}, "doc:A");
    RunFrameAndDispose();

    // B appears just before the freeze, so it is tracked but has neither a mesh nor an item when
    // extraction stops.
    HostObject* b = AddObject(Opolygon, "B");
    Track(ITEM_MESH_INSTANCE, {b}, "doc:B");
    frame.iprOptions.freezeGeometry = 1;
    ASSERT_TRUE(scene.Update(frame, nullptr));
    EXPECT_TRUE(log.Has("Scene: Freeze Geometry", LW_LOG_DEBUG));
    EXPECT_EQ(MeshOf(b), nullptr); // no extraction while frozen
    EXPECT_EQ(Item<FakeObject>(ITEM_MESH_INSTANCE, "doc:B"), nullptr);
    // One update came from the first frame and one from the frozen frame.
    EXPECT_EQ(Item<FakeObject>(ITEM_MESH_INSTANCE, "doc:A")->rec.updates, 2); // items still update
    scene.DisposeUnusedGeometry();

    // The first frozen frame logs the change to frozen; the ones after it log that geometry is
    // still frozen.
    ASSERT_TRUE(scene.Update(frame, nullptr));
    EXPECT_TRUE(log.Has("Scene: Geometry Frozen", LW_LOG_DEBUG));
    scene.DisposeUnusedGeometry();

    frame.iprOptions.freezeGeometry = 0;
    // Level 1 would leave the items alone, so B can get its mesh and item only through the full
    // update that unfreezing forces.
    frame.updateLevel = 1;
    ASSERT_TRUE(scene.Update(frame, nullptr));
    EXPECT_TRUE(log.Has("Scene: UnFreeze Geometry", LW_LOG_DEBUG));
    EXPECT_TRUE(scene.forcedUpdate);
    EXPECT_NE(MeshOf(b), nullptr);
    EXPECT_NE(Item<FakeObject>(ITEM_MESH_INSTANCE, "doc:B"), nullptr);
}

TEST_F(SceneUpdate, OnlyARealScaleChangeOrTheLegacyFlagForcesARebuild)
{
    HostObject* cube = AddObject(Opolygon, "Cube");
    Track(ITEM_MESH_INSTANCE, {cube}, "doc:Cube");
    RunFrameAndDispose();

    struct Case {
        const char* what;
        double scale;
        bool legacy;
        bool forced;
    };
    // Doubles from 0.5 up to 1 are 2^-53 apart, about 1.11e-16, so adding 1.2e-16 rounds to the
    // next value above 0.5. The difference of 2^-53 is half the 2^-52 limit.
    const double nearHalf = 0.5 + 1.2e-16; // one step of 0.5 away, below 2^-52
    ASSERT_NE(nearHalf, 0.5);
    // The rows run in order on one scene, and each is judged against the state the row before
    // left. Row two moves the scale by one step and forces nothing; rows three and four keep that
    // scale and flip the flag, which is enough on its own.
    const Case cases[] = {
        {"a real change", 0.5, true, true},
        {"a change below 2^-52", nearHalf, true, false},
        {"the legacy flag alone", nearHalf, false, true},
        {"back to legacy", nearHalf, true, true},
    };
    for (const Case& c : cases) {
        frame.sceneScale.scale = c.scale;
        frame.sceneScale.legacyMode = c.legacy;
        log.Clear();
        ASSERT_TRUE(scene.Update(frame, nullptr));
        EXPECT_EQ(scene.forcedUpdate, c.forced) << c.what;
        EXPECT_EQ(log.Has("Scene: Forced Update", LW_LOG_DEBUGVERBOSE), c.forced) << c.what;
        // Geometry is marked for a rebuild, which the next geometry update performs.
        EXPECT_EQ((MeshOf(cube)->flags & GEOMETRY_REBUILD) != 0, c.forced) << c.what;
        // Performing the rebuild here clears the mark. Without it the second row would still find
        // GEOMETRY_REBUILD set by the first and fail.
        UpdateGeometry(scene, frame);
        scene.DisposeUnusedGeometry();
    }
}

// Deletion takes two steps: Update puts the key into the delete set and leaves the item alive, and
// DisposeUnusedGeometry destroys the item and then the mesh that nobody uses any more. Code
// running between the two may still hold the item's pointer.
TEST_F(SceneUpdate, AVanishedObjectKeepsItsItemForTheFrameAndLosesItAfterDisposal)
{
    struct Case {
        const char* what;
        bool stillTracked; // the record is there, but no longer renderable
        int updatesInFrame;
    };
    // Both items have one update from the first frame. A record that is merely not renderable
    // still feeds a second one, giving 2; an erased record leaves nothing to update from, so the
    // count stays at 1.
    const Case cases[] = {{"no longer renderable", true, 2}, {"gone from the document", false, 1}};
    for (const Case& c : cases) {
        HostObject* cube = AddObject(Opolygon, c.what);
        const std::string key = std::string("doc:") + c.what;
        TrackedObject* record = Track(ITEM_MESH_INSTANCE, {cube}, key);
        RunFrameAndDispose();
        auto* item = Item<FakeObject>(ITEM_MESH_INSTANCE, key);
        ASSERT_NE(item, nullptr) << c.what;

        if (c.stillTracked)
            record->flags = 0;
        else
            frame.objectSets[ITEM_MESH_INSTANCE].erase(key);
        // Clearing the log ties the disposal message checked below to this row.
        log.Clear();
        RunFrame();
        // The pointer must be the same one: the item is kept, not destroyed and made again.
        ASSERT_EQ(Item<FakeObject>(ITEM_MESH_INSTANCE, key), item) << c.what;
        EXPECT_EQ(item->rec.updates, c.updatesInFrame) << c.what;
        EXPECT_TRUE(scene.deleteSets[ITEM_MESH_INSTANCE].count(key)) << c.what;

        scene.DisposeUnusedGeometry();
        EXPECT_EQ(Item<FakeObject>(ITEM_MESH_INSTANCE, key), nullptr) << c.what;
        EXPECT_TRUE(scene.deleteSets[ITEM_MESH_INSTANCE].empty());
        EXPECT_TRUE(scene.geometryBuckets[0].empty()) << c.what;
        EXPECT_TRUE(log.Has("Scene: Disposed Geometry Bucket:0 Count:1", LW_LOG_DEBUGVERBOSE)) << c.what;
        // The first row leaves its unrenderable record in the table; it must not reach the frames
        // of the next row.
        frame.objectSets[ITEM_MESH_INSTANCE].clear();
    }
}

TEST_F(SceneUpdate, ItemsFollowTheTrackedTablesNameByName)
{
    // The names interleave between the two tables, and some are prefixes of others, so an entry
    // matched against its neighbour shows.
    enum Now { Renderable, Hidden, NoRecord, Gone };
    struct Case {
        const char* name;
        bool itemBefore;
        Now now;
        // A scheduled name still counts as an item after the update, because the scene is
        // inspected before any disposal.
        bool itemAfter, scheduled;
        int updates; // in the second update
    };
    // The names stand in byte order, capitals first. For example, b loses its record while its
    // neighbour b0 is new: b must be scheduled without an update, and b0 must get its own item
    // instead of taking over the one of b. With c the record stays but is hidden, so c is updated
    // once and scheduled as well.
    const Case cases[] = {
        {"doc:A", false, Renderable, true, false, 1}, {"doc:a", true, Renderable, true, false, 1},
        {"doc:a0", false, Hidden, false, false, 0},   {"doc:b", true, Gone, true, true, 0},
        {"doc:b0", false, Renderable, true, false, 1}, {"doc:c", true, Hidden, true, true, 1},
        {"doc:d", false, NoRecord, false, false, 0},  {"doc:e", true, NoRecord, true, true, 0},
        {"doc:f", true, Renderable, true, false, 1},  {"doc:g", false, Renderable, true, false, 1},
    };
    MeshLikeExtension extension;
    SceneExtensionList extensions{&extension};
    frame.sceneExtensions = &extensions;
    // The extension's table follows the built-in ones, so its index equals kBuiltInItemKinds. Both
    // tables get the same rows and must behave alike.
    frame.objectSets.resize(kBuiltInItemKinds + 1);
    const size_t kinds[] = {ITEM_MESH_INSTANCE, kBuiltInItemKinds};

    std::map<std::string, HostObject*> objects;
    for (const Case& c : cases)
        objects[c.name] = AddObject(Opolygon, c.name);
    // Tracks just the names that should own an item beforehand; the frame below then makes those
    // items.
    for (size_t kind : kinds)
        for (const Case& c : cases)
            if (c.itemBefore)
                Track(kind, {objects[c.name]}, c.name);
    RunFrameAndDispose();

    std::map<std::string, SceneItem*> before[2];
    std::map<std::string, int> updatesBefore[2];
    for (size_t k = 0; k < 2; ++k) {
        TrackedObjectMap& table = frame.objectSets[kinds[k]];
        for (const Case& c : cases) {
            if (c.itemBefore) {
                before[k][c.name] = Item<FakeObject>(kinds[k], c.name);
                ASSERT_NE(before[k][c.name], nullptr) << c.name;
                // Remembers the count reached so far, because the table states the updates of the
                // second Update alone.
                updatesBefore[k][c.name] = Item<FakeObject>(kinds[k], c.name)->rec.updates;
            }
            // Gone removes the key itself, while NoRecord keeps the key with a null pointer. An
            // item whose entry is in either state is scheduled and not updated.
            if (c.now == Gone)
                table.erase(c.name);
            else if (c.now == NoRecord)
                table[c.name] = nullptr;
            else if (!c.itemBefore)
                Track(kinds[k], {objects[c.name]}, c.name, c.now == Renderable ? uint32_t(TRACKED_VALID_TRANSFORM) : 0u);
            else if (c.now == Hidden)
                table[c.name]->flags = 0;
        }
    }
    ASSERT_TRUE(scene.Update(frame, nullptr));

    for (size_t k = 0; k < 2; ++k) {
        SceneDeleteSet scheduled;
        size_t items = 0;
        for (const Case& c : cases) {
            const std::string what = c.name + std::string(k ? " (extension)" : "");
            auto* item = Item<FakeObject>(kinds[k], c.name);
            EXPECT_EQ(item != nullptr, c.itemAfter) << what;
            if (!item)
                continue;
            ++items;
            // An existing item has to survive under its old address; a new one has no earlier
            // pointer to compare with.
            if (c.itemBefore) {
                EXPECT_EQ(item, before[k][c.name]) << what;
            }
            // For a name without an earlier item the map lookup yields 0, so the difference is the
            // full count of the new item.
            EXPECT_EQ(item->rec.updates - updatesBefore[k][c.name], c.updates) << what;
            if (c.scheduled)
                scheduled.insert(c.name);
        }
        // The sizes and whole sets catch extra entries under names that the rows do not list.
        EXPECT_EQ(scene.items[kinds[k]].size(), items);
        EXPECT_EQ(scene.deleteSets[kinds[k]], scheduled);
    }
    // The extension and its list are locals, while the frame belongs to the fixture and would keep
    // a dangling pointer.
    frame.sceneExtensions = nullptr;
}

TEST_F(SceneUpdate, AnObjectWithoutGeometryGetsNoItemAndNoMessage)
{
    HostObject* cube = AddObject(Opolygon, "Cube");
    Track(ITEM_MESH_INSTANCE, {cube}, "doc:Cube");
    // With no mesh factory the cube stays without geometry. That counts as an ordinary outcome, so
    // the scene skips the item silently and neither log text may appear.
    SetGeometryFactory(GeometryClass::Mesh, nullptr);
    ASSERT_TRUE(scene.Update(frame, nullptr));
    EXPECT_TRUE(scene.items[ITEM_MESH_INSTANCE].empty());
    EXPECT_FALSE(log.Has("Could not create Object"));
    EXPECT_EQ(CountLines("is not being tracked"), 0u);
}

TEST_F(SceneUpdate, ThreeMaterialTagsOnAPathGiveThreeUsers)
{
    HostMaterial* materials[3] = {doc().AddMaterial(Mmaterial, "A"), doc().AddMaterial(Mmaterial, "B"),
                                  doc().AddMaterial(Mmaterial, "C")};
    kxhost::Object* group = doc().AddObject(Onull, "Group");
    kxhost::Object* cube = doc().AddObject(Opolygon, "Cube", group);
    tracker.CreateLink(group, 0);
    tracker.CreateLink(cube, 0);
    group->AddTag(Ttexture)->GetDataInstance()->SetLink(1010, materials[0]);
    cube->AddTag(Ttexture)->GetDataInstance()->SetLink(1010, materials[1]);
    cube->AddTag(Ttexture)->GetDataInstance()->SetLink(1010, materials[2]);
    // The path runs from the group down to the cube, so the tag on the parent counts along with
    // the two on the cube itself.
    Track(ITEM_MESH_INSTANCE, {group, cube}, "doc:Cube");

    ASSERT_TRUE(scene.Update(frame, nullptr));
    for (HostMaterial* m : materials) {
        // Uses find, since indexing would insert an empty entry and hide a missing record.
        auto it = scene.materialInfos.find(m);
        ASSERT_NE(it, scene.materialInfos.end()) << HostToStdString(m->GetName());
        // Each record must hold this one name for the mesh kind. Comparing the whole set also
        // rules out a stray second user.
        EXPECT_EQ(it->second->namesByKind.at(ITEM_MESH_INSTANCE), std::set<std::string>{"doc:Cube"});
    }
}

TEST_F(SceneUpdate, AnAnimatedLinkMakesEveryKeyedMaterialAUserWithMotionBlur)
{
    HostMaterial* a = doc().AddMaterial(Mmaterial, "A");
    HostMaterial* b = doc().AddMaterial(Mmaterial, "B");
    kxhost::Object* cube = doc().AddObject(Opolygon, "Cube");
    tracker.CreateLink(cube, 0);
    auto* tag = cube->AddTag(Ttexture);
    tag->GetDataInstance()->SetLink(1010, a);
    // The static link names A alone and the keys name A and B, so a use of B can be found only by
    // reading the animated values.
    tag->animatedValues[1010] = {HostVariant(HostLink(a->GetMarker())), HostVariant(HostLink(b->GetMarker()))};
    Track(ITEM_MESH_INSTANCE, {cube}, "doc:Cube");
    // Several transform steps turn the frame into one with motion blur, the condition under which
    // the keyed links are followed.
    frame.motion.transformSteps = 3;

    ASSERT_TRUE(scene.Update(frame, nullptr));
    ASSERT_TRUE(scene.materialInfos.count(a) && scene.materialInfos.count(b));
    EXPECT_EQ(scene.materialInfos[b]->namesByKind.at(ITEM_MESH_INSTANCE), std::set<std::string>{"doc:Cube"});
}

TEST_F(SceneUpdate, LightsWithAMaterialAndEveryVolumeAreUpdatedAgainAfterTheMaterials)
{
    HostObject* plain = AddObject(Olight, "Plain");
    HostObject* textured = AddObject(Olight, "Textured");
    HostObject* fog = AddObject(Onull, "Fog");
    Track(ITEM_LIGHT, {plain}, "doc:Plain");
    Track(ITEM_LIGHT, {textured}, "doc:Textured");
    // Volumes are kept in the environment table, which is why the checks cast to FakeVolume there.
    Track(ITEM_ENVIRONMENT, {fog}, "doc:Fog");
    ASSERT_TRUE(scene.Update(frame, nullptr));
    EXPECT_EQ(Item<FakeLight>(ITEM_LIGHT, "doc:Plain")->rec.updates, 1);
    // Two updates in a single frame: one in the item pass and one after the materials step. The
    // plain light gets just the first.
    EXPECT_EQ(Item<FakeVolume>(ITEM_ENVIRONMENT, "doc:Fog")->rec.updates, 2);

    // The flag is set on the item after the first frame, so the repeat starts with the second:
    // Textured reaches 1 + 2 = 3, while Plain reaches 1 + 1 = 2.
    Item<FakeLight>(ITEM_LIGHT, "doc:Textured")->materialAssigned = true;
    ASSERT_TRUE(scene.Update(frame, nullptr));
    EXPECT_EQ(Item<FakeLight>(ITEM_LIGHT, "doc:Plain")->rec.updates, 2);
    EXPECT_EQ(Item<FakeLight>(ITEM_LIGHT, "doc:Textured")->rec.updates, 3);
}

TEST_F(SceneUpdate, TheDefaultLightTurnsTheViewDirectionOntoMinusZ)
{
    SetDefaultLightFactory([](FrameInfo&) -> SceneItem* {
        auto* made = kx::New<FakeLight>();
        made->coreLight = HandleOf<LWLight>(made);
        return made;
    });
    // An identity camera adds no rotation of its own, so the transform shows the effect of the
    // light direction alone.
    frame.cameraMatrix = Matrix{};
    ASSERT_TRUE(scene.Update(frame, nullptr));
    // The light exists by now and later updates reuse it, so the factory can be taken out before
    // the checks, which might leave the test early.
    SetDefaultLightFactory(nullptr);
    auto* light = dynamic_cast<FakeLight*>(scene.defaultLight);
    ASSERT_NE(light, nullptr);
    // The update that made the light may have placed it already; counting starts afresh for the
    // four directions below.
    light->transforms = 0;
    // The last one is opposite to -Z: a half turn about a perpendicular axis.
    const Vector directions[] = {Vector(0, 0, -1), Vector(1, 0, 0), Vector(0, 3, 4), Vector(0, 0, 1)};
    for (const Vector& d : directions) {
        frame.defaultLightDirection = d;
        ASSERT_TRUE(scene.Update(frame, nullptr));
        const Matrix& m = light->transform;
        const double len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // Multiplies the matrix axes by the direction and divides by its length. For (0, 3, 4) the
        // length is 5, and the result must still be (0, 0, -1), so the input need not be a unit
        // vector.
        const Vector turned((m.v1.x * d.x + m.v2.x * d.y + m.v3.x * d.z) / len,
                            (m.v1.y * d.x + m.v2.y * d.y + m.v3.y * d.z) / len,
                            (m.v1.z * d.x + m.v2.z * d.y + m.v3.z * d.z) / len);
        EXPECT_NEAR(turned.x, 0.0, 1e-9) << d.x << " " << d.y << " " << d.z;
        EXPECT_NEAR(turned.y, 0.0, 1e-9) << d.x << " " << d.y << " " << d.z;
        EXPECT_NEAR(turned.z, -1.0, 1e-9) << d.x << " " << d.y << " " << d.z;
    }
    EXPECT_EQ(light->transforms, 4);
    // An inactive light is not placed, so the count stays at 4.
    light->active = false;
    ASSERT_TRUE(scene.Update(frame, nullptr));
    EXPECT_EQ(light->transforms, 4);
}

TEST_F(SceneUpdate, TheDefaultLightIsAnUnshadowedInfiniteLightNamedAfterTheFramesPrefix)
{
    InstallDefaultLight();
    // Setting a factory returns the one installed before. Swapping in null hands the real one to
    // the test, which can then call it directly.
    const DefaultLightFactory make = SetDefaultLightFactory(nullptr);
    ASSERT_NE(make, nullptr);

    // The prefix tells an interactive render's default light from a final render's.
    for (const char* prefix : {"IPR:", "doc:"}) {
        frame.namePrefix = prefix;
        SceneItem* item = make(frame);
        auto* made = dynamic_cast<SceneLight*>(item);
        ASSERT_TRUE(made && made->coreLight && made->ownShader);
        const std::string name = std::string(prefix) + "__LWKX Default Light";
        EXPECT_EQ(made->coreLight->GetName(), name);
        EXPECT_EQ(made->coreLight->GetMaterialName(), name + ".LightMaterial");
        EXPECT_EQ(made->ownShader->GetName(), name + ".Shader");
        EXPECT_STREQ(made->ownShader->GetClassName(), "Light");
        EXPECT_EQ(made->coreLight->GetShader(), made->ownShader);
        // The count of shader nodes must return to zero here, or the next prefix would start with
        // a leftover from this one.
        DestroySceneItem(item);
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0) << "the item gives its shader back";
    }

    // Without the core's light class there is no default light.
    const auto empty = std::filesystem::temp_directory_path() / ("lwkx-nolight-" + std::to_string(getpid()));
    std::filesystem::create_directories(empty);
    LW_Renderer_SetCoreDataPath(LWString(empty.string()));
    EXPECT_EQ(make(frame), nullptr);
    EXPECT_TRUE(log.Has("Could not create light shader", LW_LOG_ERROR));
    std::filesystem::remove_all(empty);
    // The scene part below creates the light again and needs its shader class, so the path has to
    // point back at the core data first.
    LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));

    // Through the scene: placed by the camera for every sample, registered while the frame wants it.
    SetDefaultLightFactory(make);
    frame.cameraMatrix = Matrix{};
    frame.cameraMatrix.off = Vector(10, 20, 30);
    // The direction is already -Z, so no turn is needed and the light's transform must equal the
    // camera matrix, offset (10, 20, 30) included. This is what allows the byte comparison below.
    frame.defaultLightDirection = Vector(0, 0, -1);
    frame.defaultLight = true;
    RunFrame();
    SetDefaultLightFactory(nullptr);
    auto* light = dynamic_cast<SceneLight*>(scene.defaultLight);
    ASSERT_TRUE(light && light->coreLight && light->ownShader);
    ASSERT_EQ(scene.coreScene->GetLightCount(), 1);
    LWLight* core = scene.coreScene->GetLight(0);
    EXPECT_EQ(core, light->coreLight);
    EXPECT_STREQ(core->GetType(), "LW_LT_INFINITE");
    EXPECT_FALSE(core->GetMotionBlur());
    EXPECT_TRUE(core->valueX);
    EXPECT_TRUE(core->valueY);
    const LWMatrix4x4 expected = HostMatrixToLW(frame.cameraMatrix);
    // The camera matrix has to be written to each sample; one left unset would differ from the
    // expected bytes.
    for (int sample = 0; sample < core->GetNumTransformSamples(); ++sample) {
        const LWMatrix4x4 placed = core->GetTransform(sample);
        EXPECT_EQ(std::memcmp(&expected, &placed, sizeof(expected)), 0) << sample;
    }

    LWShaderNode* shader = light->ownShader;
    // Each of these three starts with a value other than the expected one, so a getter that
    // returns true without writing is caught.
    int32_t decay = 0;
    float intensity = 0;
    bool shadow = true;
    LWVector4 color;
    EXPECT_TRUE(shader->GetParameterInt(shader->GetParameterIndex("decayType"), decay));
    EXPECT_TRUE(shader->GetParameterFloat(shader->GetParameterIndex("intensity"), intensity));
    EXPECT_TRUE(shader->GetParameterBool(shader->GetParameterIndex("shadow"), shadow));
    EXPECT_TRUE(shader->GetParameterFloat4(shader->GetParameterIndex("color"), color));
    EXPECT_EQ(decay, 1);
    EXPECT_EQ(intensity, 1.0f);
    EXPECT_FALSE(shadow) << "the class default is on";
    // The shader holds white after conversion to the render colour space, so the expected value
    // goes through the same converter.
    const LWVector4 white = frame.colorConverter.ToRenderRGBAFromComponents(1, 1, 1, 1);
    EXPECT_EQ(std::memcmp(&color, &white, sizeof(color)), 0);

    // Once the frame no longer asks for the default light, the next update must take it out of the
    // core scene.
    frame.defaultLight = false; // the document has lights of its own
    RunFrame();
    EXPECT_EQ(scene.coreScene->GetLightCount(), 0);
}

TEST_F(SceneUpdate, AnUnchangedFrameOnlyRebindsTheCustomAovsOfTheSinksGiven)
{
    RegisterType(PluginKind::Material, MATERIAL_TYPE_GRAPH);
    HostMaterial* m = doc().AddMaterial(MATERIAL_TYPE_GRAPH, "AovMaterial");
    RecordingAovSink main, custom;
    main.GetRecord().SetType(AOV_TYPE_MAIN);
    // The custom sink stands second in the list, so its binding refers to index 1. The last row
    // below depends on that position.
    custom.GetRecord().SetType(AOV_TYPE_CUSTOM_ID);
    custom.GetRecord().enabled = true;
    custom.GetRecord().multiPassOutput = true;
    custom.GetRecord().SetMaterialLink(m);
    std::vector<AOVBlockSink*> sinks{&main, &custom};
    ASSERT_TRUE(scene.Update(frame, &sinks));
    ASSERT_EQ(scene.customAovBindings.size(), 1u);
    EXPECT_EQ(custom.calls, 1);
    scene.DisposeUnusedGeometry();

    struct Case {
        const char* what;
        std::vector<AOVBlockSink*>* sinks;
        int calls;
    };
    std::vector<AOVBlockSink*> shorter{&main};
    const Case cases[] = {{"the same sinks", &sinks, 2}, {"no sinks", nullptr, 2}, {"an index outside", &shorter, 2}};
    // Sets the level for the unchanged frames. With the forced state gone after disposal, they
    // reuse the stored binding instead of collecting it again.
    frame.updateLevel = 2;
    // The counter runs on across the rows. Passing the same sinks raises it from 1 to 2; a null
    // list and a list of one, where index 1 lies outside, must each leave it at 2.
    for (const Case& c : cases) {
        ASSERT_TRUE(scene.Update(frame, c.sinks)) << c.what;
        EXPECT_EQ(custom.calls, c.calls) << c.what;
        EXPECT_EQ(main.calls, 0) << c.what;
    }
    EXPECT_EQ(scene.customAovBindings.size(), 1u); // kept for the next unchanged frame
}

} // namespace
