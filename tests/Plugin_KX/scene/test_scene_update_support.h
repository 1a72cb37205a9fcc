// Recording items of every built-in kind and a mesh geometry for tests of the Scene's update,
// sample, geometry, registration and disposal steps, with a fixture that runs them on a document.
#pragma once
#include "support/SceneFixture.h"

#include "SceneExtension.h"
#include "SceneItemKinds.h"
#include "ShaderCatalogue.h"

#include <lw/lwmesh.h>
#include <lw/lwoptions.h>
#include <lw/lwshadertest.h>

#include <deque>

// Core handles the counting core scene only lists: addresses of the fakes, never dereferenced.
template <class T>
T* HandleOf(const void* owner, int slot = 0)
{
    // The slot counts in bytes, so one owner can give several distinct handles: an owner at 0x1000
    // gives 0x1002 for slot 2.
    return reinterpret_cast<T*>(const_cast<char*>(static_cast<const char*>(owner)) + slot);
}

inline std::atomic<int>& FakeMeshesAlive()
{
    // One counter for the whole test program, so TearDown can detect a leaked mesh by a value
    // other than 0.
    static std::atomic<int> alive{0};
    return alive;
}

// A mesh with one binding of the default material per instance name, whose core mesh has one
// slot without material until the registration fills it; shares one trace set with every other
// fake mesh.
class FakeMesh : public SceneMeshBase {
public:
    FakeMesh()
    {
        ++FakeMeshesAlive();
        ownMesh = LW_Mesh_New("mesh");
        // Two pointers to one core mesh: the base works through coreObject, while ownMesh keeps
        // the concrete type and is what the destructor deletes.
        coreObject = ownMesh;
        LWMaterial* none = nullptr;
        ownMesh->SetMaterials(&none, 1);
        ownMesh->SetTraceSet(0, SharedTraceSet());
    }
    ~FakeMesh() override
    {
        // The base lets go first, while the core mesh that coreObject was pointed at still exists.
        SceneMeshBase::Release();
        LW_Mesh_Delete(ownMesh);
        --FakeMeshesAlive();
    }

    bool Initialize(const GeometryUserSet& users, const uint64_t* newKey, SceneUpdateContext& ctx) override
    {
        BeginUpdate(newKey);
        flags |= GEOMETRY_HAS_PRIMITIVES;
        MaterialArray list;
        list.Append(ctx.defaultMaterial);
        SetMaterials(list, list);
        for (TrackedObject* user : users) {
            SelectionBinding binding(ctx.defaultMaterial, nullptr, 1, WeightedValue{});
            binding.materialIndex = 0;
            // One entry per path key, so an object tracked as doc:A and doc:B gets two. The
            // assignment replaces the list, so initialising again still leaves one binding.
            bindings.entries[user->pathKey].bindings = {binding};
        }
        // Copied once here, so a test that wants a mesh created as deformed must set Steps()
        // before the update that creates it.
        deformationSteps = Steps();
        return true;
    }
    bool Update(const GeometryUserSet&, SceneUpdateContext&) override
    {
        ++updates;
        flags &= ~GEOMETRY_REBUILD;
        return true;
    }
    bool SampleDeformation(const GeometryUserSet&, const std::vector<MotionDeformEntry>& entries,
                           SceneUpdateContext&) override
    {
        ++samples;
        // An empty list is recorded as the largest unsigned value, which cannot be mistaken for an
        // index the tests use, such as 0 or 1.
        lastSample = entries.empty() ? ~0u : entries.front().index;
        return true;
    }

    // Deformation samples the next initialised mesh gets.
    static uint32_t& Steps()
    {
        // Keeps its value from one test to the next, so SetUp puts it back to 0.
        static uint32_t steps = 0;
        return steps;
    }
    static LWTraceSet* SharedTraceSet()
    {
        // Handing the same address to all fake meshes is what makes two meshes count as
        // TraceSets:1 in the summary.
        static LWTraceSet traceSet;
        return &traceSet;
    }

    // Atomic because the scene is given a worker pool, so the steps may run off the test's thread.
    std::atomic<int> updates{0};
    std::atomic<int> samples{0};
    uint32_t lastSample = 0;
    LWMesh* ownMesh = nullptr;
};

inline SceneGeometry* MakeFakeMesh()
{
    return kx::New<FakeMesh>();
}

// What every fake item records.
struct ItemRecord {
    int updates = 0;
    int samples = 0;
    int prepares = 0;
    bool lastForced = false;
    TrackedObject* prepared = nullptr;
};

// The fakes have different base classes, so the recording overrides are shared as a macro. A class
// that uses it must define OnUpdate, if only as an empty function, to add what it does on update.
// The last member has no semicolon, as the line that uses the macro supplies it.
#define FAKE_ITEM_RECORDING                                                                        \
    bool Update(TrackedObject*, SceneUpdateContext&, bool forced) override                         \
    {                                                                                              \
        ++rec.updates;                                                                             \
        rec.lastForced = forced;                                                                   \
        OnUpdate();                                                                                \
        return true;                                                                               \
    }                                                                                              \
    void UpdateSamples(TrackedObject*, SceneUpdateContext&, uint32_t) override { ++rec.samples; }  \
    bool Prepare(TrackedObject* tracked, SceneUpdateContext&) override                             \
    {                                                                                              \
        ++rec.prepares;                                                                            \
        rec.prepared = tracked;                                                                    \
        return true;                                                                               \
    }                                                                                              \
    ItemRecord rec

class FakeLight : public SceneLight {
public:
    // Its core light is a fake handle the base must not delete.
    ~FakeLight() override { coreLight = nullptr; }
    FAKE_ITEM_RECORDING;
    // Gives each light a handle of its own that is not null. A light built by hand in a test does
    // not pass through here and must set the handle itself.
    void OnUpdate() { coreLight = HandleOf<LWLight>(this); }
    void SetTransform(const Matrix& m, const ColorConverter&) override
    {
        ++transforms;
        transform = m;
    }
    bool IsActive() const override { return active; }
    int transforms = 0;
    Matrix transform;
    bool active = true;
};

class FakeEnvironment : public SceneEnvironment {
public:
    FAKE_ITEM_RECORDING;
    ~FakeEnvironment() override { ReleaseShader(); }
    void OnUpdate() {}
    // An environment shader of its own, named after the item.
    void MakeShader() { shader = LW_ShaderNode_Get((name + ".Env").c_str(), "Architectural"); }
    void ReleaseShader() override
    {
        // Counted ahead of the null check, so the number is that of the calls, not of the shaders
        // let go.
        ++releases;
        if (shader)
            LW_ShaderNode_Release(shader);
        // Clearing the pointer keeps the destructor from releasing the node a second time.
        shader = nullptr;
    }
    int releases = 0;
};

class FakeVolume : public SceneGlobalVolume {
public:
    FAKE_ITEM_RECORDING;
    void OnUpdate() {}
    void ApplyOptions(LWRenderOptions& options, std::string*, const ColorConverter&, LWShaderNode*& shader) override
    {
        ++applied;
        options.SetBool("VolLightingEnabled", true);
        shader = nullptr;
        LW_Renderer_SetGlobalVolumeShader(nullptr);
    }
    int applied = 0;
};

class FakeObject : public SceneObject {
public:
    FAKE_ITEM_RECORDING;
    void OnUpdate() {}
};

template <class T>
SceneItem* MakeFakeItem(size_t)
{
    return kx::New<T>();
}

// An extension whose geometry is the fake mesh and whose items are fake mesh instances.
class MeshLikeExtension : public SceneExtension {
public:
    const char* TypeName() const override { return "Blob"; }
    bool AcceptObject(HostObject*, Int32&) override { return true; }
    bool GetObjectTypes(const Int32** types, Int32* count) override
    {
        // Static because the caller receives a pointer to the array and reads it after the return.
        static const Int32 kTypes[] = {Opolygon};
        *types = kTypes;
        *count = 1;
        return true;
    }
    SceneGeometry* CreateGeometry(const TrackedObjectSet& users, uint64_t key, SceneUpdateContext& ctx) override
    {
        SceneGeometry* g = MakeFakeMesh();
        g->Initialize(users, &key, ctx);
        return g;
    }
    SceneItem* CreateInstance(TrackedObject& tracked, SceneGeometry* geometry, SceneUpdateContext&) override
    {
        auto* item = kx::New<FakeObject>();
        item->Attach(tracked, dynamic_cast<SceneMeshBase*>(geometry));
        return item;
    }
    // The increment makes the result true, so this both counts the call and reports success; the
    // core scene is left untouched.
    bool PrepareGeometry(SceneGeometry*, LWScene*) override { return ++geometriesRegistered > 0; }
    bool PrepareInstance(SceneItem*, LWScene*) override { return ++itemsRegistered > 0; }
    int geometriesRegistered = 0;
    int itemsRegistered = 0;
};

class SceneUpdateFixture : public SceneFixture {
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        // Standard materials are translated, and their builders read the classes from the catalogue.
        ASSERT_TRUE(ShaderCatalogue::Create());
        kxhost::SetProcessorThreadCount(2);
        ASSERT_TRUE(pool.Create(2));
        ASSERT_TRUE(scene.Init(&tracker, &pool));
        options = LW_RenderOption_New();
        ASSERT_NE(options, nullptr);
        frame.document = &doc();
        frame.namePrefix = "doc:";
        frame.objectSets.resize(kBuiltInItemKinds);
        frame.currentOptions = options;
        frame.updateLevel = 3;
        // The factories must be in place before the first update, which is when the scene makes
        // its geometry and items.
        SetGeometryFactory(GeometryClass::Mesh, &MakeFakeMesh);
        SetSceneItemFactory(ITEM_LIGHT, &MakeFakeItem<FakeLight>);
        SetSceneItemFactory(ITEM_SKY, &MakeFakeItem<FakeEnvironment>);
        SetSceneItemFactory(ITEM_ENVIRONMENT, &MakeFakeItem<FakeVolume>);
        SetSceneItemFactory(ITEM_MESH_INSTANCE, &MakeFakeItem<FakeObject>);
        FakeMesh::Steps() = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(Assertions(), 0u);
        // Has to come before the two counts below, which reach 0 only once the scene has destroyed
        // its meshes and let go of its shader nodes. The catalogue, the options and the pool go
        // after it, since the scene has worked with them.
        scene.Clear();
        EXPECT_EQ(FakeMeshesAlive().load(), 0);
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        ShaderCatalogue::Destroy();
        LW_RenderOption_Delete(options);
        pool.Terminate();
        // The item factories outlive the fixture, so the fakes are taken out for every built-in
        // kind.
        for (size_t k = 0; k < kBuiltInItemKinds; ++k)
            SetSceneItemFactory(k, nullptr);
        SceneFixture::TearDown();
    }

    // A core colour against a host colour through the frame's converter, opaque.
    void ExpectColour(const LWVector4& got, const Vector& want) const
    {
        const LWVector4 w = frame.colorConverter.ToRenderRGBA(want, 1.0);
        EXPECT_NEAR(got.x, w.x, 1e-5);
        EXPECT_NEAR(got.y, w.y, 1e-5);
        EXPECT_NEAR(got.z, w.z, 1e-5);
        EXPECT_FLOAT_EQ(got.w, 1.0f);
    }
    HostObject* AddObject(Int32 type, const std::string& name)
    {
        kxhost::Object* o = doc().AddObject(type, name);
        // Track and MeshOf read the object's link id, so the link has to exist before either is
        // called.
        tracker.CreateLink(o, 0);
        return o;
    }
    // A record of the path (root first) in the kind's table.
    TrackedObject* Track(size_t kind, std::vector<HostObject*> path, const std::string& key,
                         uint32_t flags = TRACKED_VALID_TRANSFORM)
    {
        std::vector<PathElement> elements;
        LinkPath links;
        // Both lists get one entry per object in the same order, so a path of a parent and a child
        // gives two elements and two link ids.
        for (HostObject* o : path) {
            PathElement e;
            e.object = o;
            elements.push_back(e);
            LinkPathElement l;
            l.linkId = uint64_t(tracker.FindLink(o)->linkId);
            links.push_back(l);
        }
        TrackedObject& t = records.emplace_back();
        t.Set(links, elements, key);
        t.flags = flags;
        t.longName = key;
        frame.objectSets[kind][key] = &t;
        return &t;
    }
    template <class T>
    T* Item(size_t kind, const std::string& name)
    {
        auto& table = scene.items.at(kind);
        auto it = table.find(name);
        // Null means either that there is no item of that name or that it is of another class than
        // T.
        return it == table.end() ? nullptr : dynamic_cast<T*>(it->second);
    }
    FakeMesh* MeshOf(const HostObject* object, size_t bucket = 0)
    {
        auto& b = scene.geometryBuckets.at(bucket);
        // Geometry is keyed by link id and not by path, so an object tracked under several names
        // leads to one mesh.
        auto it = b.find(uint64_t(tracker.FindLink(object)->linkId));
        return it == b.end() ? nullptr : dynamic_cast<FakeMesh*>(it->second);
    }
    // The steps of one frame with a single motion sample, up to the registration.
    void RunFrame()
    {
        // The update comes first because it creates the items and geometry that the later steps
        // work on, and Prepare comes last because it registers the result.
        ASSERT_TRUE(scene.Update(frame, nullptr));
        UpdateSamples(scene, frame, 0);
        UpdateGeometry(scene, frame);
        scene.Prepare(frame);
    }
    // A frame and the disposal after it: the next update is no longer forced.
    void RunFrameAndDispose()
    {
        RunFrame();
        scene.DisposeUnusedGeometry();
    }

    // Members are destroyed in reverse order, so the scene goes before the pool and the tracker it
    // was given.
    ObjectTracker tracker;
    WorkerPool pool{"LWKX ThreadPool"};
    Scene scene;
    FrameInfo frame;
    LWRenderOptions* options = nullptr;
    // A deque keeps earlier records at their address when new ones are appended, which matters
    // because the object sets hold pointers to them.
    std::deque<TrackedObject> records;
};
