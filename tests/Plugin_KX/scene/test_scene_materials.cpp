// Default materials, the material scan, material records and Custom-AOV bindings of a Scene.
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "AOVRecord.h"
#include "HairMaterial.h"
#include "Scene.h"
#include "SceneMaterial.h"
#include "ShaderGraph.h"
#include "SceneMaterials.h"
#include "StandardMaterial.h"

#include <lw/lwtest.h>

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

// A translator that records what it was asked and answers as told: one "Architectural" node at
// the surface output, and at the environment output when environmentIndex is 0.
class FakeMaterial final : public SceneMaterial {
public:
    // Passes id on as the material id, which is how a Custom-AOV target later receives the 5 set
    // by its test.
    bool Prepare(HostMaterial*, const std::string&, const FrameInfo&) override
    {
        materialId = id;
        return true;
    }
    bool BuildShaderGraph(MaterialBuildContext& ctx) override
    {
        // Counts in the build of instance 0, so updates is the number of updates and not of
        // instances.
        if (!ctx.baseInstance) {
            ++updates;
            userCount = ctx.users->size();
            lastCustomAov = (ctx.flags & MATERIALFLAG_AOV) != 0;
            // Feeds the chosen change bits into the update's collector, as if a real node had
            // changed in that way.
            ctx.collector->NotifyBits(bits);
            // The counter gives a new value at each update, so the markers differ from the stored
            // ones every time.
            if (setChanged)
                ctx.changeMarkers->value = float(++markerMoves);
        }
        const std::string name = ctx.frame->MakeShaderName("Architectural", ctx.material, ctx.instance->index, "");
        // A build told to fail stops before acquiring, so it takes no node.
        return result && ctx.instance->AcquireNode(name, "Architectural", {}, ctx.collector);
    }
    bool GetOutput(int32_t slot, MaterialOutput& out) const override
    {
        // Answers true for all slots and uses -1 for those without a node, unlike a translator
        // that refuses a slot.
        out.nodeIndex = slot == MATERIAL_OUTPUT_SURFACE ? 0 : slot == MATERIAL_OUTPUT_ENVIRONMENT ? environmentIndex : -1;
        return true;
    }

    int updates = 0;
    size_t userCount = 0;
    bool lastCustomAov = false;
    bool result = true;
    bool setChanged = false;
    uint32_t bits = 0;
    int32_t environmentIndex = -1;
    int32_t id = 0;
    int markerMoves = 0;
};

// Does no work of its own; the tests use it to read the flags that the materials step leaves on a
// geometry.
class FakeGeometry final : public SceneGeometry {
public:
    bool Initialize(const GeometryUserSet&, const uint64_t*, SceneUpdateContext&) override { return true; }
    bool Update(const GeometryUserSet&, SceneUpdateContext&) override { return true; }
    bool SampleDeformation(const GeometryUserSet&, const std::vector<MotionDeformEntry>&, SceneUpdateContext&) override
    {
        return true;
    }
    std::string GetCoreName() const override { return {}; }
};

// Links a tracked object's key to a geometry. With null it reports a count of zero, which suffices
// where any item will do, as for the default light.
class FakeItem final : public SceneItem {
public:
    explicit FakeItem(SceneGeometry* g) : geometry(g) {}
    bool Update(TrackedObject*, SceneUpdateContext&, bool) override { return true; }
    void UpdateSamples(TrackedObject*, SceneUpdateContext&, uint32_t) override {}
    bool Prepare(TrackedObject*, SceneUpdateContext&) override { return true; }
    size_t GetGeometryCount() const override { return geometry ? 1 : 0; }
    SceneGeometry* GetGeometry(size_t) const override { return geometry; }
    SceneGeometry* geometry;
};

// Keeps the last shader and id it was given and counts the calls, so a call with a null shader can
// be told from no call at all.
class RecordingSink final : public CustomAovTarget {
public:
    const AOVRecord* GetAOVRecord() const override { return &record; }
    void SetCustomMaterial(LWShaderNode* s, int32_t id) override
    {
        shader = s;
        materialId = id;
        ++calls;
    }
    AOVRecord record;
    LWShaderNode* shader = nullptr;
    int32_t materialId = -1;
    int calls = 0;
};

// Sets up an empty scene and a frame whose object sets the tests fill by hand through Track.
// Records come into being in Update, so a test that needs its own translator updates once, calls
// Translate and updates again.
class SceneMaterials : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        log.Attach();
        RegisterType(PluginKind::Material, MATERIAL_TYPE_GRAPH);
        scene = std::make_unique<Scene>();
        // Sizes the scene's tables by item kind, to match the object sets of the frame below; both
        // are indexed with the same ITEM_ values.
        scene->ResizeTables(kBuiltInItemKinds);
        frame.document = &doc();
        frame.frameKind = FRAME_FINAL;
        frame.namePrefix = "doc:";
        frame.defaultObjectColor = Vector(0.25, 0.5, 0.75);
        frame.objectSets.resize(kBuiltInItemKinds);
    }
    void TearDown() override
    {
        // The scene goes first, while the tracked records are still alive, and before the counts,
        // which can be zero only once its materials are gone.
        scene.reset();
        tracked.clear();
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        EXPECT_EQ(LWTest_MaterialCount(), 0);
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }

    HostMaterial* AddMaterial(const std::string& name, Int32 type = Mmaterial)
    {
        return doc().AddMaterial(type, name);
    }
    static void AssignMaterial(kxhost::Object* object, HostMaterial* material)
    {
        // Each call adds a further tag, so assigning twice gives the object two materials and does
        // not replace the first.
        object->AddTag(Ttexture)->GetDataInstance()->SetLink(1010, material);
    }
    // A tracked record of the path (root first) under the key, in the kind's table.
    TrackedObject* Track(std::vector<HostObject*> path, const std::string& key, size_t kind)
    {
        LinkPath links(path.size());
        std::vector<PathElement> elements;
        for (HostObject* o : path)
            elements.push_back(PathElement{o, {}});
        auto record = std::make_unique<TrackedObject>(links, elements, key);
        // Set for all records here because the scan passes over those without it; a test that
        // wants such a record clears flags afterwards.
        record->flags |= TRACKED_VALID_TRANSFORM;
        // The frame gets a bare pointer and tracked keeps the ownership. Growing the vector moves
        // the unique_ptrs but not the records, so the pointer stays valid until TearDown.
        frame.objectSets[kind][key] = record.get();
        tracked.push_back(std::move(record));
        return tracked.back().get();
    }
    MaterialInfo* Info(HostMaterial* m)
    {
        auto it = scene->materialInfos.find(m);
        // Null means that the scene has no record for the material, which many tests use as the
        // sign that it is not in use.
        return it == scene->materialInfos.end() ? nullptr : it->second;
    }
    std::set<std::string> Users(HostMaterial* m, size_t kind)
    {
        MaterialInfo* info = Info(m);
        // A missing record and a record without users both give an empty set; a test that has to
        // tell them apart asks Info as well.
        return info ? info->namesByKind.at(kind) : std::set<std::string>{};
    }
    // Installs a fake translator on the record of m (made by an update before).
    FakeMaterial* Translate(HostMaterial* m)
    {
        MaterialInfo* info = Info(m);
        EXPECT_NE(info, nullptr);
        if (!info)
            return nullptr;
        auto* fake = kx::New<FakeMaterial>();
        // The translator made by the factory is destroyed before its pointer is overwritten, or
        // its nodes would be left over in TearDown. The fake then belongs to the record, so tests
        // do not destroy it.
        DestroySceneMaterial(info->sceneMaterial);
        info->sceneMaterial = fake;
        return fake;
    }
    static void MakeCustomAov(RecordingSink& sink, HostMaterial* m)
    {
        sink.record.SetType(AOV_TYPE_CUSTOM_ID);
        sink.record.enabled = true;
        sink.record.multiPassOutput = true;
        sink.record.SetMaterialLink(m);
    }
    // Without a list the frame has no AOV targets, which is also how a test drops a Custom AOV
    // again.
    bool Update(const CustomAovTargetList* sinks = nullptr) { return UpdateMaterials(*scene, frame, sinks); }

    LogCapture log;
    std::unique_ptr<Scene> scene;
    FrameInfo frame;
    std::vector<std::unique_ptr<TrackedObject>> tracked;
};

// Checks both default materials by one table, then the colour sources that the materials step sets
// on them, and at last that clearing the scene releases everything.
TEST_F(SceneMaterials, DefaultMaterialsAreArchitecturalSurfacesFedByObjectColour)
{
    ASSERT_TRUE(CreateDefaultMaterials(*scene, frame));
    struct Expect {
        LWMaterial* material;
        LWShaderNode* surface;
        LWShaderNode* userData;
        const char* name;
        const char* userDataName;
    };
    const Expect expects[] = {
        {scene->defaultMaterial, scene->defaultShaderA, scene->defaultShaderB, "doc:__LWKX Default Material",
         "doc:__LWKX Default Material.ObjectColorUserData"},
        {scene->defaultMaterial2, scene->defaultShaderC, scene->defaultShaderD, "doc:__LWKX Default Particle Material",
         "doc:__LWKX Default Particle Material.ParticleColor"},
    };
    for (const Expect& e : expects) {
        ASSERT_TRUE(e.material && e.surface && e.userData) << e.name;
        EXPECT_STREQ(e.material->GetName(), e.name);
        EXPECT_STREQ(e.material->GetLabel(), "Default Material");
        EXPECT_EQ(e.material->GetSurfaceShader(), e.surface);
        EXPECT_EQ(e.material->GetMaterialId(), 0);
        EXPECT_EQ(std::string(e.surface->GetName()), std::string(e.name) + ".Architectural");
        EXPECT_STREQ(e.userData->GetName(), e.userDataName);
        LWShaderNode* source = nullptr;
        LWString output;
        ASSERT_TRUE(e.surface->GetParameterNode(e.surface->GetParameterIndex("diffuse"), source, output));
        EXPECT_EQ(source, e.userData);
        EXPECT_EQ(output.str(), "out");
        // Starts at 1, so a read that writes nothing is not mistaken for the expected 0.
        float reflectivity = 1;
        e.surface->GetParameterFloat(e.surface->GetParameterIndex("reflectivity"), reflectivity);
        EXPECT_EQ(reflectivity, 0.0f);
    }

    // The materials step feeds the object colour: per object to the first, per vertex to the second.
    ASSERT_TRUE(Update());
    LWVector4 colour;
    ASSERT_TRUE(scene->defaultShaderB->GetParameterFloat4(scene->defaultShaderB->GetParameterIndex("default"), colour));
    // Computed with the frame's own converter, so the check holds in whatever colour space the
    // frame renders.
    const LWVector4 expected = frame.colorConverter.ToRenderRGBA(frame.defaultObjectColor, 1.0);
    EXPECT_FLOAT_EQ(colour.y, expected.y);
    EXPECT_FLOAT_EQ(colour.w, 1.0f);
    // The two colour sources use different bindings: the object colour is an attribute association
    // by name, the particle colour a vertex attribute of the mesh.
    EXPECT_EQ(scene->defaultShaderB->GetAttributeAssociation("attribute").str(), "LWObjectColor");
    EXPECT_EQ(scene->defaultShaderD->GetVertexAttributeMeshAssociation("attribute").str(), "LWPColor");
    EXPECT_TRUE(LWTest_ShaderErrors().empty());

    // Done here and not left to TearDown, to show that Clear alone gives back the default
    // materials and their nodes.
    scene->Clear();
    EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
    EXPECT_EQ(LWTest_MaterialCount(), 0);
}

// Makes the creation fail in two ways, first without shader classes and then without a default
// light, and finally lets it succeed on the same scene, so a failed attempt must not block a later
// one.
TEST_F(SceneMaterials, DefaultMaterialsFailWithoutCoreClassesOrDefaultLight)
{
    // The process id keeps test processes that run at the same time from sharing, and removing,
    // one directory.
    auto empty = std::filesystem::temp_directory_path() / ("lwkx-noclasses-" + std::to_string(getpid()));
    std::filesystem::create_directories(empty);
    LW_Renderer_SetCoreDataPath(LWString(empty.string()));
    EXPECT_FALSE(CreateDefaultMaterials(*scene, frame));
    EXPECT_EQ(scene->defaultShaderA, nullptr);
    EXPECT_EQ(LWTest_ShaderNodeCount(), 0); // what was taken was given back
    std::filesystem::remove_all(empty);

    LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
    // The factory outlives the scene and the test, so the previous one is kept and put back at the
    // end.
    DefaultLightFactory previous = SetDefaultLightFactory([](FrameInfo&) -> SceneItem* { return nullptr; });
    EXPECT_FALSE(CreateDefaultMaterials(*scene, frame));
    // The classes are available this time, so the materials could have been made; a missing light
    // still has to leave none behind.
    EXPECT_EQ(scene->defaultMaterial, nullptr);
    SetDefaultLightFactory([](FrameInfo&) -> SceneItem* { return kx::New<FakeItem>(nullptr); });
    EXPECT_TRUE(CreateDefaultMaterials(*scene, frame));
    EXPECT_NE(scene->defaultLight, nullptr);
    SetDefaultLightFactory(previous);
}

// The cube collects its own A and B and also C from its parent, while the light takes one material
// although it has two tags.
TEST_F(SceneMaterials, MeshesCollectEveryTagOfTheirPathLightsOnlyTheNearest)
{
    HostMaterial* a = AddMaterial("A");
    HostMaterial* b = AddMaterial("B");
    HostMaterial* c = AddMaterial("C");
    auto* parent = doc().AddObject(Onull, "Group");
    auto* cube = doc().AddObject(Opolygon, "Cube", parent);
    AssignMaterial(cube, a);
    AssignMaterial(cube, b);
    AssignMaterial(parent, c);
    Track({parent, cube}, "doc:Cube", ITEM_MESH_INSTANCE);

    auto* light = doc().AddObject(Olight, "Light");
    AssignMaterial(light, a);
    AssignMaterial(light, b);
    Track({light}, "doc:Light", ITEM_LIGHT);

    // Derived records (clones of an instance) and records without transform take no materials.
    auto* clone = doc().AddObject(Opolygon, "Clone");
    AssignMaterial(clone, c);
    // Track sets the transform flag, so this record is passed over for being derived and for no
    // other reason.
    Track({clone}, "doc:Clone", ITEM_MESH_INSTANCE)->flags |= TRACKED_DERIVED;
    // Clears the transform flag set by Track; the record shares its object with the one above and
    // differs in key and flags.
    Track({clone}, "doc:Hidden", ITEM_MESH_INSTANCE)->flags = 0;

    ASSERT_TRUE(Update());
    // The set has to match exactly, so "doc:Clone" or "doc:Hidden" among the users of C would fail
    // here.
    for (HostMaterial* m : {a, b, c})
        EXPECT_EQ(Users(m, ITEM_MESH_INSTANCE), std::set<std::string>{"doc:Cube"}) << HostToStdString(m->GetName());
    EXPECT_EQ(Users(b, ITEM_LIGHT), std::set<std::string>{"doc:Light"});
    // A has a record because of the cube, so the empty set does mean that the light is not among
    // its users.
    EXPECT_TRUE(Users(a, ITEM_LIGHT).empty());
    EXPECT_NE(dynamic_cast<StandardMaterial*>(Info(a)->sceneMaterial), nullptr);
}

TEST_F(SceneMaterials, AnimatedLinksRegisterEveryKeyedMaterialOnlyWithMotionBlur)
{
    HostMaterial* a = AddMaterial("A");
    HostMaterial* b = AddMaterial("B");
    auto* cube = doc().AddObject(Opolygon, "Cube");
    auto* tag = cube->AddTag(Ttexture);
    tag->GetDataInstance()->SetLink(1010, a);
    // The link itself still names A; B occurs in the animated values alone, so it can be found
    // only by looking at them.
    tag->animatedValues[1010] = {HostVariant(HostLink(a->GetMarker())), HostVariant(HostLink(b->GetMarker()))};
    Track({cube}, "doc:Cube", ITEM_MESH_INSTANCE);

    ASSERT_TRUE(Update());
    // No motion steps are set yet, so the animated values are ignored and B gets no record.
    EXPECT_EQ(Info(b), nullptr);

    frame.motion.transformSteps = 3;
    ASSERT_TRUE(Update());
    EXPECT_EQ(Users(a, ITEM_MESH_INSTANCE), std::set<std::string>{"doc:Cube"});
    EXPECT_EQ(Users(b, ITEM_MESH_INSTANCE), std::set<std::string>{"doc:Cube"});
}

// Follows one record through frozen geometry, the loss of its last user and the removal of its
// material from the document.
TEST_F(SceneMaterials, RecordsLiveWhileUsedAndFrozenGeometryKeepsThem)
{
    HostMaterial* a = AddMaterial("A");
    auto* cube = doc().AddObject(Opolygon, "Cube");
    AssignMaterial(cube, a);
    Track({cube}, "doc:Cube", ITEM_MESH_INSTANCE);
    ASSERT_TRUE(Update());
    ASSERT_NE(Info(a), nullptr);

    // With no tracked object left a scan would find no users. While geometry is frozen the earlier
    // users have to stay, since their geometry remains in the scene.
    frame.objectSets[ITEM_MESH_INSTANCE].clear();
    frame.iprOptions.freezeGeometry = 1;
    ASSERT_TRUE(Update());
    EXPECT_EQ(Users(a, ITEM_MESH_INSTANCE), std::set<std::string>{"doc:Cube"});

    frame.iprOptions.freezeGeometry = 0;
    // The same empty object set now counts, and the record goes with its last user.
    ASSERT_TRUE(Update());
    EXPECT_EQ(Info(a), nullptr);

    // A material that left the document drops its record even while still assigned.
    Track({cube}, "doc:Cube", ITEM_MESH_INSTANCE);
    ASSERT_TRUE(Update());
    ASSERT_NE(Info(a), nullptr);
    auto* tag = cube->GetFirstTag();
    tag->GetDataInstance()->SetLink(1010, nullptr);
    a->Destroy();
    ASSERT_TRUE(Update());
    EXPECT_TRUE(scene->materialInfos.empty());
}

// Covers what an update passes to a translator, what it stores about it and what it logs, in an
// IPR frame and in a final one.
TEST_F(SceneMaterials, TranslatorsGetTheirUsersAndCountersAndFailuresAreLogged)
{
    HostMaterial* a = AddMaterial("A");
    auto* cube = doc().AddObject(Opolygon, "Cube");
    AssignMaterial(cube, a);
    Track({cube}, "doc:Cube", ITEM_MESH_INSTANCE);
    ASSERT_TRUE(Update());
    EXPECT_NE(dynamic_cast<StandardMaterial*>(Info(a)->sceneMaterial), nullptr);
    FakeMaterial* fake = Translate(a);

    frame.frameKind = FRAME_IPR;
    log.Clear();
    ASSERT_TRUE(Update());
    EXPECT_EQ(fake->updates, 1);
    EXPECT_EQ(fake->userCount, 1u);
    // An IPR frame announces both steps; the final frame at the end of the test announces the scan
    // alone.
    EXPECT_EQ(log.Starting("Status: "), (std::vector<std::string>{"Status: Scanning Materials",
                                                                   "Status: Updating Materials"}));
    EXPECT_TRUE(log.Has("Updating Material: A", LW_LOG_DEBUGVERBOSE));
    std::map<std::string, uint64_t> counters;
    scene->CopyNameMap(counters);
    ASSERT_EQ(counters.size(), 1u);
    // The scene stores the material's change count from this update; a later difference from the
    // current count then shows that the material was edited.
    EXPECT_EQ(counters.begin()->second, MaterialChangeCount(*Info(a)));
    EXPECT_EQ(counters.begin()->second, GetMaterialDirtyCount(a));

    fake->result = false;
    // One invalid material does not fail the whole step: Update still returns true, the error
    // names the material and its record stays.
    ASSERT_TRUE(Update());
    EXPECT_TRUE(log.Has("Material 'A' is not valid.", LW_LOG_ERROR));
    EXPECT_NE(Info(a), nullptr);

    frame.frameKind = FRAME_FINAL;
    log.Clear();
    ASSERT_TRUE(Update());
    EXPECT_EQ(log.Starting("Status: "), std::vector<std::string>{"Status: Scanning Materials"});
}

// The way from material to geometry runs over the user's key: the record of A lists "doc:Cube",
// the scene's item of that name holds the geometry, and its flags are checked.
TEST_F(SceneMaterials, ChangedVertexAttributesRebuildGeometryUnlessFrozen)
{
    HostMaterial* a = AddMaterial("A");
    auto* cube = doc().AddObject(Opolygon, "Cube");
    AssignMaterial(cube, a);
    Track({cube}, "doc:Cube", ITEM_MESH_INSTANCE);
    auto* geometry = kx::New<FakeGeometry>();
    scene->geometryBuckets.resize(kBuiltInItemKinds);
    // The bucket keeps the geometry for the scene, while the item below merely points to it.
    scene->geometryBuckets[0][1] = geometry;
    scene->items[ITEM_MESH_INSTANCE]["doc:Cube"] = kx::New<FakeItem>(geometry);
    ASSERT_TRUE(Update());
    FakeMaterial* fake = Translate(a);

    struct Case {
        const char* what;
        uint32_t bits;
        bool frozen;
        bool forced;
        bool rebuilt;
    };
    // Changed values alone need no new geometry, changed vertex attributes do. Freezing holds the
    // rebuild back, and a forced update overrides the freeze.
    const Case cases[] = {
        {"values only", LW_SHADERNODE_CHANGED_VALUES, false, false, false},
        {"vertex attributes", LW_SHADERNODE_CHANGED_VERTEXATTRIBUTES, false, false, true},
        {"frozen", LW_SHADERNODE_CHANGED_VERTEXATTRIBUTES, true, false, false},
        {"frozen but forced", LW_SHADERNODE_CHANGED_VERTEXATTRIBUTES, true, true, true},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so a rebuild asked for by an earlier one is not counted again.
        geometry->flags = 0;
        fake->bits = c.bits;
        frame.iprOptions.freezeGeometry = c.frozen;
        scene->forcedUpdate = c.forced;
        ASSERT_TRUE(Update());
        EXPECT_EQ((geometry->flags & GEOMETRY_REBUILD) != 0, c.rebuilt) << c.what;
    }
    // Deformation-blurred geometry is rebuilt by its own samples.
    geometry->flags = 0;
    geometry->deformationSteps = 3;
    fake->bits = 0;
    // The change now comes from moving markers with no bits reported, and freezing is off, so the
    // deformation steps are what has to prevent the rebuild.
    fake->setChanged = true;
    frame.iprOptions.freezeGeometry = 0;
    ASSERT_TRUE(Update());
    EXPECT_EQ(geometry->flags & GEOMETRY_REBUILD, 0u);
}

// The override replaces M with O, both on the sphere and in the AOV's link. O is therefore the
// material that gets the record, the AOV flag and the binding, and M gets no record at all.
TEST_F(SceneMaterials, CustomAovBindsTheOverriddenMaterialItRegistered)
{
    HostMaterial* m = AddMaterial("M", MATERIAL_TYPE_GRAPH);
    HostMaterial* o = AddMaterial("O", MATERIAL_TYPE_GRAPH);
    frame.materialOverride.state = 2;
    frame.materialOverride.overrideMaterial = HostLink(o->GetMarker());
    ASSERT_TRUE(frame.materialOverride.materials.Append(m));

    auto* sphere = doc().AddObject(Opolygon, "Sphere");
    AssignMaterial(sphere, m);
    Track({sphere}, "doc:Sphere", ITEM_MESH_INSTANCE);
    RecordingSink main, custom;
    main.record.SetType(AOV_TYPE_MAIN);
    MakeCustomAov(custom, m);
    // The main target comes first, so the custom one has index 1, the value expected in the
    // binding further down.
    CustomAovTargetList sinks{&main, &custom};

    ASSERT_TRUE(Update(&sinks));
    ASSERT_NE(Info(o), nullptr);
    EXPECT_EQ(Info(m), nullptr);
    EXPECT_TRUE(IsCustomAovMaterial(*Info(o)));
    // The override gave the sphere O too, which is the AOV's material: reported, still served.
    EXPECT_TRUE(log.Has("AOV Material 'O' should not be assigned to a scene object.", LW_LOG_ERROR));
    EXPECT_EQ(Users(o, ITEM_MESH_INSTANCE), std::set<std::string>{"doc:Sphere"});
    // The target is called even while there is no shader to give, so it does not keep an outdated
    // one.
    EXPECT_EQ(custom.calls, 1);
    EXPECT_EQ(custom.shader, nullptr); // no translator yet
    EXPECT_EQ(main.calls, 0);

    FakeMaterial* fake = Translate(o);
    fake->id = 5;
    auto* geometry = kx::New<FakeGeometry>();
    scene->geometryBuckets.resize(kBuiltInItemKinds);
    scene->geometryBuckets[0][1] = geometry;
    geometry->flags = 0;
    // The first update made the record that Translate needed; with the fake in place this one can
    // build a surface and bind it.
    ASSERT_TRUE(Update(&sinks));
    EXPECT_TRUE(fake->lastCustomAov);
    ASSERT_EQ(scene->customAovBindings.size(), 1u);
    EXPECT_NE(custom.shader, nullptr);
    // The AOV gets the shader from the finished core material of instance 0, so materials have to
    // be updated before targets are bound.
    EXPECT_EQ(custom.shader, fake->GetInstance(0)->coreMaterial->GetSurfaceShader());
    EXPECT_EQ(custom.materialId, 5);
    EXPECT_EQ(scene->customAovBindings[0].shader, custom.shader);
    EXPECT_EQ(scene->customAovBindings[0].sinkIndex, 1);
    EXPECT_EQ(scene->customAovMaterials.Size(), 1u);
    // A new binding marks existing geometry for a rebuild and for being sent again, although no
    // object here uses this geometry.
    EXPECT_EQ(geometry->flags & (GEOMETRY_REBUILD | GEOMETRY_RESEND), GEOMETRY_REBUILD | GEOMETRY_RESEND);

    // The same set again leaves geometry alone; dropping the AOV empties the bindings and rebuilds.
    geometry->flags = 0;
    ASSERT_TRUE(Update(&sinks));
    EXPECT_EQ(geometry->flags, 0u);
    // Without targets the binding has to go as well; one left behind would point to a shader the
    // AOV no longer uses.
    ASSERT_TRUE(Update(nullptr));
    EXPECT_TRUE(scene->customAovBindings.empty());
    EXPECT_TRUE(scene->customAovMaterials.Empty());
    EXPECT_EQ(geometry->flags & GEOMETRY_REBUILD, GEOMETRY_REBUILD);
}

// No object is assigned the material; being the frame's environment material is enough for it to
// get a record and be updated.
TEST_F(SceneMaterials, GlobalEnvironmentMaterialGivesItsEnvironmentShader)
{
    HostMaterial* env = AddMaterial("Sky", MATERIAL_TYPE_GRAPH);
    frame.environmentMaterial = env;
    ASSERT_TRUE(Update());
    FakeMaterial* fake = Translate(env);

    // The fake answers -1 for the environment, so there is a valid material but no environment
    // shader: the scene's pointer is null and one line is logged.
    ASSERT_TRUE(Update());
    EXPECT_EQ(scene->globalEnvironmentMaterialShader, nullptr);
    EXPECT_EQ(log.Starting("Global Environment Material '").size(), 1u);

    fake->environmentIndex = 0;
    ASSERT_TRUE(Update());
    // The scene takes the node behind the environment output, entry 0 here, the same node that
    // also serves as the surface.
    EXPECT_EQ(scene->globalEnvironmentMaterialShader, fake->GetInstance(0)->nodes[0].node);
}

// Three outcomes are told apart: a translator of the matching class, null without a word for a
// type that is ignored on purpose, and null with a log line for an unknown type.
TEST_F(SceneMaterials, FactoryRoutesMaterialKinds)
{
    RegisterType(PluginKind::Material, MATERIAL_TYPE_HAIR);
    RegisterType(PluginKind::Material, MATERIAL_TYPE_IGNORED_A);
    RegisterType(PluginKind::Material, 1099001);
    struct Case {
        Int32 type;
        const char* line; // null: nothing logged
    };
    const Case cases[] = {
        {MATERIAL_TYPE_IGNORED_A, nullptr},
    };
    for (const Case& c : cases) {
        log.Clear();
        HostMaterial* m = AddMaterial("X", c.type);
        // Null is the right answer here and not an error, which is why the log has to stay empty
        // as well.
        EXPECT_EQ(CreateSceneMaterial(m), nullptr);
        if (c.line)
            EXPECT_TRUE(log.Has(c.line)) << c.type;
        else
            EXPECT_TRUE(log.Lines().empty()) << c.type;
    }
    log.Clear();
    SceneMaterial* standard = CreateSceneMaterial(AddMaterial("X"));
    EXPECT_NE(dynamic_cast<StandardMaterial*>(standard), nullptr);
    SceneMaterial* graph = CreateSceneMaterial(AddMaterial("X", MATERIAL_TYPE_GRAPH));
    EXPECT_NE(dynamic_cast<ShaderGraph*>(graph), nullptr);
    SceneMaterial* hair = CreateSceneMaterial(AddMaterial("X", MATERIAL_TYPE_HAIR));
    EXPECT_NE(dynamic_cast<HairMaterial*>(hair), nullptr);
    EXPECT_TRUE(log.Lines().empty());
    // These translators were created without a scene record to hold them, so the caller has to
    // destroy them.
    DestroySceneMaterial(standard);
    DestroySceneMaterial(graph);
    DestroySceneMaterial(hair);
    // The type is registered with the host, so the material can be created there, but the factory
    // has no translator for it and says so.
    EXPECT_EQ(CreateSceneMaterial(AddMaterial("X", 1099001)), nullptr);
    EXPECT_EQ(log.Starting("Material 'X': Unsupported type '").size(), 1u);
}

} // namespace
