// Polygon mesh geometry over a .kxd document: translated materials with attribute associations,
// tracked objects, a frame and update context, and readers of the core mesh's vertex records.
#pragma once
#include "support/SceneFixture.h"

#include "SceneMaterial.h"
#include "SceneMeshPolygon.h"
#include "base/Utils.h"

#include <kxhost/kxd.h>
#include <lw/lwmesh.h>
#include <lw/lwshader.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// A translated material with one core material, whose associations ask objects for channels.
class AssociatingMaterial final : public SceneMaterial {
public:
    // Nothing is built and success is reported, so a mesh can use this material without any shader
    // graph behind it.
    bool BuildShaderGraph(MaterialBuildContext&) override { return true; }
    // Every output reports success with node index -1 and ignores the requested id, so callers
    // must accept an output that has no node.
    bool GetOutput(int32_t, MaterialOutput& out) const override
    {
        out.nodeIndex = -1;
        return true;
    }
    void AddCore(const std::string& name) { AddInstance()->coreMaterial = LW_Material_Get(name.c_str()); }
    // The channel kind's first tag of the object, under the attribute name.
    void Associate(const std::string& object, int32_t kind, const std::string& name)
    {
        // Tag index 0 selects the first tag of the kind. No tag is passed with the association, so
        // the object's tag has to be found by kind and index.
        TextureBinding binding;
        binding.kind = kind;
        binding.tagIndex = 0;
        binding.attributeName = name;
        AddAttributeAssociationForTag(object, kind, binding, nullptr);
    }
};

// Owns everything a mesh test needs: the document, material infos, tracked records and meshes.
// Load or Use must run before any lookup, because the finders read frame.document without checking
// it. The context holds plain pointers to sibling members, so it is valid only as long as the
// fixture is.
class PolygonMeshFixture : public SceneFixture {
protected:
    static constexpr Int32 kObjectTagType = 1036222;

    void Load(const std::string& relative)
    {
        std::string error;
        document = kxhost::LoadDocumentFile(std::string(LW_TEST_FIXTURES_DIR) + "/" + relative, error);
        // A failed assertion returns from Load alone, so Use is skipped and the calling test
        // carries on with no document in the frame.
        ASSERT_NE(document, nullptr) << error;
        Use(document.get());
    }
    void Use(HostDocument* source)
    {
        defaultMaterial = LW_Material_Get("default");
        frame.document = source;
        frame.namePrefix = "doc:";
        ctx.frame = &frame;
        ctx.defaultMaterial = defaultMaterial;
        ctx.materialInfos = &materials;
    }
    void TearDown() override
    {
        // The order matters: meshes go while the materials and records they were initialised with
        // still exist. The document goes last, because records and material infos were made from
        // raw pointers into it.
        meshes.clear();
        // The infos are destroyed one by one through their own function before the map is cleared.
        for (auto& entry : materials)
            DestroyMaterialInfo(entry.second);
        materials.clear();
        if (defaultMaterial)
            LW_Material_Release(defaultMaterial);
        records.clear();
        document.reset();
        SceneFixture::TearDown();
    }

    // Returns the first material with exactly this name, so later duplicates are unreachable. Null
    // means no match.
    HostMaterial* FindMaterial(const std::string& name) const
    {
        for (HostMaterial* m = frame.document->GetFirstMaterial(); m; m = m->GetNext())
            if (HostToStdString(m->GetName()) == name)
                return m;
        return nullptr;
    }
    AssociatingMaterial* Translated(const std::string& name)
    {
        HostMaterial* material = FindMaterial(name);
        EXPECT_NE(material, nullptr) << name;
        // The info is registered in the map that ctx already points to, so materials have to be
        // translated before the mesh that uses them is initialised.
        MaterialInfo* info = CreateMaterialInfo(materials, material, 0);
        auto* translated = kx::New<AssociatingMaterial>();
        translated->AddCore(name);
        info->sceneMaterial = translated;
        return translated;
    }
    // Walks only the siblings of the first object. Children are not visited, so a nested object
    // gives null.
    HostObject* FindObject(const std::string& name) const
    {
        for (HostObject* o = frame.document->GetFirstObject(); o; o = o->GetNext())
            if (HostToStdString(o->GetName()) == name)
                return o;
        return nullptr;
    }
    // A record of the top-level object, or of its deformed cache.
    TrackedObject& Track(const std::string& name, bool deformCache = false)
    {
        HostObject* object = FindObject(name);
        EXPECT_NE(object, nullptr) << name;
        // The path runs from the object to the tracked element: one entry normally, two when the
        // deform cache is asked for, with the cache last.
        std::vector<PathElement> path{PathElement{object, {}}};
        if (deformCache && object)
            path.push_back(PathElement{object->GetDeformCache(), {}});
        // Each record has its own heap allocation, so references returned earlier stay valid when
        // the vector grows.
        records.push_back(std::make_unique<TrackedObject>(LinkPath{}, path, "doc:" + name));
        records.back()->uniqueName = "doc:" + name;
        // One tag anywhere on the path is enough, so a tagged object also flags a record of its
        // deform cache.
        for (const PathElement& element : path)
            if (element.object && element.object->GetTag(kObjectTagType, 0))
                records.back()->flags |= TRACKED_OBJECT_TAG;
        return *records.back();
    }
    // A mesh initialised for the record (the core mesh built, nothing extracted yet).
    SceneMesh& Mesh(TrackedObject& tracked)
    {
        meshes.push_back(std::unique_ptr<SceneMesh, MeshDeleter>(kx::New<SceneMesh>()));
        SceneMesh& mesh = *meshes.back();
        // The set is replaced, not extended, so it holds just the latest record even when a test
        // makes several meshes.
        users = {&tracked};
        // Taken after the push, so keys start at 1 and differ within a test: the first mesh gets
        // 1, the second 2.
        const uint64_t key = meshes.size();
        EXPECT_TRUE(mesh.Initialize(users, &key, ctx));
        return mesh;
    }
    // Initialise and update: the first extraction.
    SceneMesh& Extracted(TrackedObject& tracked)
    {
        SceneMesh& mesh = Mesh(tracked);
        EXPECT_TRUE(mesh.Update({&tracked}, ctx));
        return mesh;
    }

    // --- the core mesh read back ---
    static const LWVertexData::Channel* FindChannel(const LWMesh& mesh, const std::string& name)
    {
        // One buffer per thread backs the result, so the next lookup on that thread overwrites it.
        // Copy the channel if two are needed at once.
        static thread_local LWVertexData::Channel channel;
        const LWVertexData* data = mesh.GetVertexData();
        for (uint32_t i = 0; data && i < data->GetNumChannels(); ++i)
            if (data->GetChannel(i, channel) && channel.used && name == channel.name.c_str())
                return &channel;
        return nullptr;
    }
    static const uint8_t* At(const LWMesh& mesh, uint32_t primitive, uint32_t corner, const std::string& name,
                             uint32_t sample)
    {
        const LWVertexData::Channel* channel = FindChannel(mesh, name);
        const uint8_t* vertex = mesh.GetVertex(primitive, corner);
        EXPECT_NE(channel, nullptr) << name;
        EXPECT_NE(vertex, nullptr) << primitive << "/" << corner;
        if (!channel || !vertex)
            return nullptr;
        // A channel with offset 12 and sample stride 12 has its sample 2 at byte 12 + 2 * 12 = 36
        // of the vertex. The sample index is not checked against the channel.
        return vertex + channel->offset + sample * channel->sampleStride;
    }
    static std::vector<float> Read(const LWMesh& mesh, uint32_t primitive, uint32_t corner, const std::string& name,
                                     uint32_t count, uint32_t sample = 0)
    {
        // A failed lookup leaves -99 in every element, which stands out in a failed comparison.
        // The copy through memcpy needs no float alignment in the record.
        std::vector<float> out(count, -99.0f);
        if (const uint8_t* p = At(mesh, primitive, corner, name, sample))
            std::memcpy(out.data(), p, count * sizeof(float));
        return out;
    }
    // Unpacks the four-byte normal and rounds each component to two decimals, so 0.7071 reads as
    // 0.71 and tests can compare with short literals. A tiny negative becomes -0, which still
    // equals 0.
    static std::vector<float> Normal(const LWMesh& mesh, uint32_t primitive, uint32_t corner,
                                     const std::string& name = "<<normal>>", uint32_t sample = 0)
    {
        LWNormal n;
        if (const uint8_t* p = At(mesh, primitive, corner, name, sample))
            std::memcpy(&n.packed, p, 4);
        const LWVector3 v = n.Get();
        // Packed normals keep 1/511 a component: compare them on that grid.
        auto round = [](float f) { return std::round(f * 100.0f) / 100.0f; };
        return {round(v.x), round(v.y), round(v.z)};
    }

    // Meshes come from kx::New, so they must go back through kx::Delete and not through the
    // default delete.
    struct MeshDeleter {
        void operator()(SceneMesh* mesh) const { kx::Delete(mesh); }
    };

    std::unique_ptr<kxhost::Document> document;
    MaterialInfoMap materials;
    LWMaterial* defaultMaterial = nullptr;
    FrameInfo frame;
    SceneUpdateContext ctx;
    GeometryUserSet users;
    std::vector<std::unique_ptr<TrackedObject>> records;
    std::vector<std::unique_ptr<SceneMesh, MeshDeleter>> meshes;
};
