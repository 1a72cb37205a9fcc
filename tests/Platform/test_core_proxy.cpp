// Proxy files of the core: a scene saved and read back section by section (header, dependencies,
// preview geometry, the whole file into a core proxy), and files the readers must refuse.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwproxy.h>
#include <lw/lwscenetest.h>
#include <lw/lwtest.h>

#include "../../SourceCode/Platform/lwcore/src/proxyfile.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Builds one small scene with known numbers, saves it and compares what each reader returns with
// those numbers. The refusal tests take the saved bytes as a string, or write bytes by hand, then
// cut or patch them and pass the new file to the readers. They address the layout by offset: a
// 7-byte signature, a 4-byte version, a 4-byte section count, then per section a 4-byte id, an
// 8-byte size and the payload. The fixture's log sink collects error lines for counting, and
// TearDown requires that no proxy, header or geometry object is still alive.
std::vector<std::string> Strings(const LWArray<LWString>& a)
{
    std::vector<std::string> out;
    for (const LWString& s : a)
        out.push_back(s.str());
    return out;
}

// The translation sits in the fourth row, so it is added to a point's coordinates: corner (1, 0,
// 0) under Offset(100, 0, 0) lands at x = 101, which the bounds and preview tests rely on.
LWMatrix4x4 Offset(float x, float y, float z)
{
    LWMatrix4x4 m;
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

// A vertex record of the meshes below: position, packed normal, texture coordinates.
struct Vertex {
    float p[3];
    LWNormal n;
    // Three floats although NewMesh declares the attribute as FLOAT2: the core's layout stores it
    // as FLOAT3, as the loaded channel's type shows. With two floats here the record would no
    // longer match the layout's stride.
    float uv[3];
};
// 12 bytes of position, 4 of packed normal and 12 of texture coordinates. The mesh reads raw
// records through Vertex pointers, so padding would shift the fields.
static_assert(sizeof(Vertex) == 28);

// A mesh with positions, normals and UVs: quads given by their corners (a triangle repeats its
// third corner), in the slots the materials fill.
LWMesh* NewMesh(const char* name, const std::vector<LWMaterial*>& materials,
                const std::vector<std::vector<std::array<float, 3>>>& primitives)
{
    LWMesh* mesh = LW_Mesh_New(name);
    LWVertexData* layout = LW_VertexData_New();
    layout->SetNumAttributes(3);
    layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
    layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTEUSAGETYPE_NORMAL", "N", true);
    layout->DeclareAttribute(2, "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTEUSAGETYPE_TEXCOORD", "uv", true);
    layout->Setup(true, 1, false, name, materials.data(), uint32_t(materials.size()));
    // Checks the stride the core computed against the struct before any record is handed over as
    // raw memory.
    EXPECT_EQ(layout->GetVertexSize(), sizeof(Vertex));
    mesh->SetVertexData(*layout);
    LW_VertexData_Delete(layout);
    mesh->SetMaterials(materials.data(), uint32_t(materials.size()));
    EXPECT_TRUE(mesh->BeginPrimitives(1));
    uint32_t point = 0;
    for (size_t i = 0; i < primitives.size(); ++i) {
        Vertex v[4] = {};
        for (size_t c = 0; c < primitives[i].size(); ++c) {
            std::memcpy(v[c].p, primitives[i][c].data(), 12);
            v[c].n.Set(0, 0, 1);
            // The corner number and the primitive number make the records of one mesh differ from
            // each other, so a swapped or shifted record shows up in the byte comparison after
            // loading. The third float stays 0.
            v[c].uv[0] = float(c), v[c].uv[1] = float(i);
        }
        // Slots are dealt out in turn: with two materials, primitives 0, 1 and 2 get slots 0, 1
        // and 0.
        const uint16_t slot = uint16_t(i % materials.size());
        if (primitives[i].size() == 3)
            EXPECT_TRUE(mesh->AddTriangle(&v[0], &v[1], &v[2], nullptr, point, point + 1, point + 2, slot));
        else
            EXPECT_TRUE(mesh->AddQuad(&v[0], &v[1], &v[2], &v[3], nullptr, point, point + 1, point + 2, point + 3, slot));
        // Advances by the corners really used, 4 for a quad and 3 for a triangle, to keep the
        // point numbers without gaps.
        point += uint32_t(primitives[i].size());
    }
    EXPECT_TRUE(mesh->EndPrimitives(0));
    return mesh;
}

// Owns the temporary directory, the scene's objects and the error sink. A test that makes its own
// proxies, headers or preview geometry must delete them before it ends, or the live counts in
// TearDown fail.
class CoreProxyFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        // The process id and the test's name keep tests that run at the same time out of each
        // other's files.
        m_dir = std::filesystem::temp_directory_path() /
                ("lw-proxy-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        LW_Log_AddSink(&m_log);
    }
    void TearDown() override
    {
        // The sink is a member of the fixture, so it has to be unregistered before the fixture is
        // destroyed. Instances go before the meshes they point to.
        LW_Log_RemoveSink(&m_log);
        for (LWMeshInstance* i : m_instances)
            LW_MeshInstance_Delete(i);
        for (LWMesh* m : m_meshes)
            LW_Mesh_Delete(m);
        for (LWLight* l : m_lights)
            LW_Light_Delete(l);
        for (LWMaterial* m : m_materials)
            LW_Material_Release(m);
        // Scene and camera are null in a test that never calls BuildScene, such as the one with
        // the hand-written file.
        if (m_scene)
            LW_Scene_Delete(m_scene);
        if (m_camera)
            LW_Camera_Delete(m_camera);
        std::filesystem::remove_all(m_dir);
        // Checked last, when the test body has finished. A reader that leaks an object on a
        // refused file is caught here even if it returned null correctly.
        EXPECT_EQ(LWTest_LiveProxyCount(), 0);
        EXPECT_EQ(LWTest_LiveProxyHeaderCount(), 0);
        EXPECT_EQ(LWTest_LiveProxyGeometryCount(), 0);
    }

    // Writes the bytes unchanged and returns the full path. The stream is a temporary that closes
    // at the end of its statement, so the file is complete before a reader opens it. A name used
    // again replaces the earlier file, as the loop over the cuts does with "cut.lw".
    std::string File(const std::string& name, const std::string& bytes)
    {
        const std::string path = (m_dir / name).string();
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    // Returns the whole file byte for byte; the stream-buffer iterator does not skip whitespace. A
    // file that cannot be opened gives an empty string.
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Two materials (the first textured), a mesh of two quads and a triangle drawn by itself
    // 10 units up, a one-quad mesh drawn only by an instance 100 units along x, and an IES light
    // in group "Key lights".
    void BuildScene()
    {
        m_scene = LW_Scene_New();
        m_camera = LW_Camera_New();
        const std::string ppm = File("wood.ppm", "P3 1 1 255 200 100 50\n");
        const std::string ies = File("narrow.ies", "IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 4 1 1 2 0 0 0\n1 1 100\n"
                                                   "0 20 30 90\n0\n500 500 0 0\n");
        LWShaderNode* sampler = LW_ShaderNode_Get("doc.kxd:Wood.Sampler", "TextureSampler");
        LWTexture* texture = LW_Texture_Get(ppm.c_str());
        ASSERT_TRUE(sampler && texture);
        // The local handles to textures and nodes are released as soon as they are attached. Only
        // the materials are kept, for TearDown to release.
        sampler->SetParameterTexture(sampler->GetParameterIndex("tex0"), texture);
        LW_Texture_Release(texture);
        LWShaderNode* surface = LW_ShaderNode_Get("doc.kxd:Wood.Material", "Material");
        surface->SetParameterNode(surface->GetParameterIndex("diffuse_color"), sampler, "outColor");
        surface->SetParameterFloat(surface->GetParameterIndex("refl_roughness"), 0.25f);
        LW_ShaderNode_Release(sampler);
        LWMaterial* wood = LW_Material_Get("doc.kxd:Wood");
        // The last two arguments come back from the file as secondaryRays false and materialId 7.
        wood->SetSurfaceShader(surface, true, false, 7);
        LW_ShaderNode_Release(surface);
        LWMaterial* paint = LW_Material_Get("doc.kxd:Paint");
        m_materials = {wood, paint};

        // Gives the bounds their numbers: the quads span x 0..4 and y 0..2 at z 0 and 1, and the
        // triangle widens that to x -1 and y 3. The transform then lifts everything by 10.
        LWMesh* floor = NewMesh("doc.kxd:Floor@12", {wood, paint},
                                {{{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {0, 2, 0}},
                                 {{0, 0, 1}, {4, 0, 1}, {4, 2, 1}, {0, 2, 1}},
                                 {{-1, 0, 0}, {0, 0, 0}, {0, 3, 0}}});
        floor->SetTransform(Offset(0, 0, 10), 0);
        floor->SetObjectId(3);
        LWMesh* tile = NewMesh("doc.kxd:Tile@14", {paint}, {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}});
        m_meshes = {floor, tile};
        LWMeshInstance* instance = LW_MeshInstance_New();
        instance->SetMesh(tile, -1, true);
        instance->SetTransform(Offset(100, 0, 0), 0);
        // A second transform, 1 unit further along x. It must survive saving, but neither the
        // header's bounds nor the preview use it: with it the tile would reach x = 102 instead of
        // 101.
        instance->SetTransform(Offset(101, 0, 0), 1);
        m_instances = {instance};

        LWLight* light = LW_Light_New("doc.kxd:Lamp@3", "doc.kxd:Lamp@3.Material");
        light->SetType("LW_LT_SPOT");
        light->SetConeAngle(30.0f);
        light->SetLightGroup("Key lights");
        LWShaderNode* shader = LW_ShaderNode_Get("doc.kxd:Lamp@3.Shader", "Light_IES");
        LWTexture* profile = LW_Texture_Get(ies.c_str());
        ASSERT_TRUE(shader && profile);
        shader->SetParameterTexture(shader->GetParameterIndex("profile"), profile);
        LW_Texture_Release(profile);
        light->SetShader(shader);
        LW_ShaderNode_Release(shader);
        m_lights = {light};

        m_scene->AddMesh(floor);
        m_scene->AddMesh(tile);
        m_scene->AddMeshInstance(instance);
        m_scene->AddLight(light);
        // Kept so that tests can compare the dependency lists and the sampler's saved parameter
        // with the exact paths.
        m_texture = ppm;
        m_profile = ies;
    }

    // Saves through a proxy that lives only for this call, so it does not add to the live count.
    // With shaders false the networks are left out, and with them the texture and profile paths.
    std::string Save(const std::string& name, bool shaders = true)
    {
        LWProxy* proxy = LW_Proxy_New("export");
        const std::string path = Path(name);
        EXPECT_TRUE(proxy->SaveScene(m_scene, m_camera, path.c_str(), shaders));
        LW_Proxy_Delete(proxy);
        return path;
    }

    // Every reader refuses the file, each with one error line naming it and the section.
    void ExpectRefusedByEveryReader(const std::string& path, const std::string& section)
    {
        SCOPED_TRACE(section);
        // The callback returns true when the reader refused. The log is cleared first, so exactly
        // one line has to come from this reader. A failed ASSERT leaves only this lambda, and the
        // remaining readers are still tried.
        const auto refused = [&](const char* reader, auto&& read) {
            SCOPED_TRACE(reader);
            m_log.lines.clear();
            EXPECT_TRUE(read());
            ASSERT_EQ(m_log.lines.size(), 1u);
            EXPECT_NE(m_log.lines[0].find("'" + path + "'"), std::string::npos) << m_log.lines[0];
            EXPECT_NE(m_log.lines[0].find(section), std::string::npos) << m_log.lines[0];
        };
        refused("header", [&] { return LW_ProxyData_LoadHeaderDataFromFile(path.c_str()) == nullptr; });
        refused("dependencies", [&] {
            // Five lists, filled in the order textures, profiles, nested proxy files and two more
            // that stay empty for the scene used here.
            LWArray<LWString> a, b, c, d, e;
            return !LW_ProxyData_ListDependencies(LWString(path), a, b, c, d, e, true);
        });
        refused("geometry", [&] { return LW_ProxyData_LoadGeometryDataFromFile(path.c_str(), 1.0f, 0) == nullptr; });
        refused("proxy", [&] {
            LWProxy* proxy = LW_Proxy_New("p");
            // Besides returning false, a failed load must leave no meshes behind in the proxy.
            const bool failed = !proxy->LoadFile(path.c_str()) && proxy->GetObjectCount(LW_PROXYOBJECT_MESH) == 0;
            LW_Proxy_Delete(proxy);
            return failed;
        });
    }

    // The readers of the meshes refuse it (the header and dependency readers do not read them).
    void ExpectMeshReadersRefuse(const std::string& path, const std::string& reason)
    {
        SCOPED_TRACE(reason);
        m_log.lines.clear();
        EXPECT_EQ(LW_ProxyData_LoadGeometryDataFromFile(path.c_str(), 1.0f, 0), nullptr);
        LWProxy* proxy = LW_Proxy_New("p");
        EXPECT_FALSE(proxy->LoadFile(path.c_str()));
        LW_Proxy_Delete(proxy);
        ASSERT_EQ(m_log.lines.size(), 2u);
        for (const std::string& line : m_log.lines) {
            EXPECT_NE(line.find("'" + path + "'"), std::string::npos) << line;
            EXPECT_NE(line.find(reason), std::string::npos) << line;
        }
    }

    struct Errors final : LWLogSink {
        void Output(int level, const char* text) override
        {
            // Keeps errors only, so messages of other levels do not disturb the line counts.
            if (level == LW_LOG_ERROR)
                lines.push_back(text);
        }
        std::vector<std::string> lines;
    } m_log;
    std::filesystem::path m_dir;
    LWScene* m_scene = nullptr;
    LWCamera* m_camera = nullptr;
    std::vector<LWMesh*> m_meshes;
    std::vector<LWMeshInstance*> m_instances;
    std::vector<LWLight*> m_lights;
    std::vector<LWMaterial*> m_materials;
    std::string m_texture, m_profile;
};

TEST_F(CoreProxyFile, HeaderNamesTheObjectsAndBoundsThePlacedGeometry)
{
    BuildScene();
    const std::string path = Save("scene.lw");
    EXPECT_EQ(Read(path).substr(0, 7), "LORVANE");
    // No ".part" file may remain beside the finished one after a successful save.
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));

    LWProxyHeaderData* h = LW_ProxyData_LoadHeaderDataFromFile(path.c_str());
    ASSERT_NE(h, nullptr);
    // The floor at z 10 (x -1..4, y 0..3, z 10..11) and the tile only through its instance at x 100
    // (x 100..101, z 0).
    EXPECT_EQ(h->boundsMin, (LWVector3{-1, 0, 0}));
    EXPECT_EQ(h->boundsMax, (LWVector3{101, 3, 11}));
    EXPECT_EQ(Strings(h->materialNames), (std::vector<std::string>{"doc.kxd:Wood", "doc.kxd:Paint"}));
    // Meshes lose the "@12" ending but keep their "doc.kxd:" prefix, while lights and nested
    // proxies lose both in the header: "doc.kxd:Lamp@3" becomes "Lamp".
    EXPECT_EQ(Strings(h->objectNames[LW_PROXYOBJECT_MESH]),
              (std::vector<std::string>{"doc.kxd:Floor", "doc.kxd:Tile"}));
    EXPECT_EQ(Strings(h->objectNames[LW_PROXYOBJECT_LIGHT]), std::vector<std::string>{"Lamp"});
    EXPECT_TRUE(h->objectNames[LW_PROXYOBJECT_VOLUME].empty());
    EXPECT_EQ(Strings(h->lightGroupNames), std::vector<std::string>{"Key lights"});
    LW_ProxyHeaderData_Delete(h);
    EXPECT_TRUE(m_log.lines.empty());
}

TEST_F(CoreProxyFile, DependenciesListTexturesAndProfilesOnlyWithShadersAndFollowNestedFiles)
{
    BuildScene();
    const std::string inner = Save("inner.lw");
    LWArray<LWString> a, b, c, d, e;
    ASSERT_TRUE(LW_ProxyData_ListDependencies(LWString(inner), a, b, c, d, e, true));
    EXPECT_EQ(Strings(a), std::vector<std::string>{m_texture});
    EXPECT_EQ(Strings(b), std::vector<std::string>{m_profile});
    EXPECT_TRUE(c.empty() && d.empty() && e.empty());

    // Without the networks the file reads no textures.
    const std::string plain = Save("plain.lw", false);
    // The lists still hold the paths from the call before. That they come out empty shows the
    // reader replaces their content instead of adding to it.
    ASSERT_TRUE(LW_ProxyData_ListDependencies(LWString(plain), a, b, c, d, e, true));
    EXPECT_TRUE(a.empty() && b.empty());

    // A scene holding a proxy of the inner file names it, and through it the inner textures.
    LWProxy* nested = LW_Proxy_New("doc.kxd:Inner@9");
    ASSERT_TRUE(nested->LoadFile(inner.c_str()));
    LWScene* outerScene = LW_Scene_New();
    outerScene->AddProxy(nested);
    LWProxy* saver = LW_Proxy_New("outer");
    const std::string outer = Path("outer.lw");
    ASSERT_TRUE(saver->SaveScene(outerScene, m_camera, outer.c_str(), true));
    // With the last argument false the reader names the nested file but does not open it, so the
    // texture list is empty. With true, below, the inner file's texture and profile are listed
    // too.
    ASSERT_TRUE(LW_ProxyData_ListDependencies(LWString(outer), a, b, c, d, e, false));
    EXPECT_EQ(Strings(c), std::vector<std::string>{inner});
    EXPECT_TRUE(a.empty());
    ASSERT_TRUE(LW_ProxyData_ListDependencies(LWString(outer), a, b, c, d, e, true));
    EXPECT_EQ(Strings(a), std::vector<std::string>{m_texture});
    EXPECT_EQ(Strings(b), std::vector<std::string>{m_profile});
    LWProxyHeaderData* h = LW_ProxyData_LoadHeaderDataFromFile(outer.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Strings(h->objectNames[LW_PROXYOBJECT_PROXY]), std::vector<std::string>{"Inner"});
    LW_ProxyHeaderData_Delete(h);
    LW_Proxy_Delete(saver);
    // The scene goes before the proxy it holds. All three objects are the test's own and out of
    // TearDown's reach.
    LW_Scene_Delete(outerScene);
    LW_Proxy_Delete(nested);
}

TEST_F(CoreProxyFile, ALoadedProxyHoldsWhatWasSavedAndSwitchesItsObjects)
{
    BuildScene();
    const std::string path = Save("scene.lw");
    LWProxy* proxy = LW_Proxy_New("loaded");
    ASSERT_TRUE(proxy->LoadFile(path.c_str()));
    EXPECT_STREQ(proxy->GetFilePath(), path.c_str());
    // Belongs to this load: the failed load at the end makes Contents() null, so neither this
    // pointer nor the references into it are used after the proxy loads again.
    const lwcore::ProxyContents* c = proxy->Contents();
    ASSERT_NE(c, nullptr);

    ASSERT_EQ(c->meshes.size(), 2u);
    const lwcore::ProxyMeshRecord& floor = c->meshes[0];
    EXPECT_EQ(floor.name, "doc.kxd:Floor@12");
    EXPECT_EQ(floor.objectId, 3u);
    EXPECT_EQ(floor.materials, (std::vector<std::string>{"doc.kxd:Wood", "doc.kxd:Paint"}));
    ASSERT_EQ(floor.transforms.size(), 1u);
    EXPECT_EQ(floor.transforms[0].m[3][2], 10.0f);
    // The primitives and vertex records went to the mesh made from them.
    EXPECT_TRUE(floor.primitives.empty());
    EXPECT_TRUE(floor.records.empty());
    const lwcore::ProxyTraced* traced = proxy->Traced();
    ASSERT_NE(traced, nullptr);
    ASSERT_EQ(traced->meshes.size(), 2u);
    const LWMesh* loaded = traced->meshes[0];
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->GetNumPrimitives(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const LWMesh::Primitive &a = loaded->GetPrimitive(i), &b = m_meshes[0]->GetPrimitive(i);
        EXPECT_EQ(a.corners, b.corners);
        EXPECT_EQ(a.material, b.material);
        EXPECT_EQ(a.firstVertex, b.firstVertex);
        // Compares the whole array, so for the triangle the entry its three corners do not need
        // has to match as well.
        EXPECT_EQ(std::memcmp(a.pointIndices, b.pointIndices, sizeof a.pointIndices), 0) << i;
        EXPECT_EQ(std::memcmp(a.values, b.values, sizeof a.values), 0) << i;
    }
    EXPECT_EQ(loaded->GetPrimitive(2).corners, 3u);
    EXPECT_EQ(loaded->GetPrimitive(1).material, 1u);
    // The second quad owns points 4 to 7, so its last corner is 7; the triangle's records then
    // start at 8, after two quads of four.
    EXPECT_EQ(loaded->GetPrimitive(1).pointIndices[3], 7u);
    EXPECT_EQ(loaded->GetPrimitive(2).firstVertex, 8u);
    ASSERT_EQ(loaded->GetVertexRecordBytes(), m_meshes[0]->GetVertexRecordBytes());
    EXPECT_EQ(std::memcmp(loaded->GetVertexRecords(), m_meshes[0]->GetVertexRecords(), loaded->GetVertexRecordBytes()), 0);
    ASSERT_EQ(floor.channels.size(), 3u);
    // Declared as FLOAT2 and stored as FLOAT3. The normal's offset of 12 is the size of the
    // position before it.
    EXPECT_EQ(floor.channels[2].type, "LW_ATTRIBUTETYPE_FLOAT3");
    EXPECT_EQ(floor.channels[1].offset, 12u);

    ASSERT_EQ(c->instances.size(), 1u);
    EXPECT_EQ(c->instances[0].mesh, 1u);
    ASSERT_EQ(c->instances[0].transforms.size(), 2u);
    EXPECT_EQ(c->instances[0].transforms[1].m[3][0], 101.0f);

    ASSERT_EQ(c->lights.size(), 1u);
    EXPECT_EQ(c->lights[0].type, "LW_LT_SPOT");
    EXPECT_EQ(c->lights[0].coneAngle, 30.0f);
    EXPECT_EQ(c->lights[0].shader, "doc.kxd:Lamp@3.Shader");

    ASSERT_EQ(c->materials.size(), 2u);
    EXPECT_EQ(c->materials[0].surface, "doc.kxd:Wood.Material");
    EXPECT_EQ(c->materials[0].materialId, 7);
    EXPECT_FALSE(c->materials[0].secondaryRays);
    // The wood surface, its sampler and the lamp's shader; the paint material has no network. The
    // surface comes before the sampler it links to, so a link names a node that is read later.
    ASSERT_EQ(c->nodes.size(), 3u);
    EXPECT_EQ(c->nodes[1].name, "doc.kxd:Wood.Sampler");
    const lwcore::ProxyParameterRecord& diffuse = c->nodes[0].parameters[0];
    EXPECT_TRUE(diffuse.linked);
    EXPECT_EQ(diffuse.source, "doc.kxd:Wood.Sampler");
    EXPECT_EQ(diffuse.sourceOutput, "outColor");
    EXPECT_EQ(c->nodes[0].parameters[4].floats[0], 0.25f);
    EXPECT_EQ(c->nodes[1].parameters[0].text, m_texture);

    // Objects by the names they were saved under; lights keep their prefix here.
    ASSERT_EQ(proxy->GetObjectCount(LW_PROXYOBJECT_MESH), 2u);
    EXPECT_STREQ(proxy->GetObjectName(LW_PROXYOBJECT_MESH, 1), "doc.kxd:Tile");
    EXPECT_STREQ(proxy->GetObjectName(LW_PROXYOBJECT_LIGHT, 0), "doc.kxd:Lamp");
    EXPECT_EQ(proxy->GetObjectName(LW_PROXYOBJECT_LIGHT, 1), nullptr);
    // A kind or an index out of range is harmless: the count is 0, the name is null, and switching
    // mesh 5 of 2 changes nothing, as the check on mesh 0 shows.
    EXPECT_EQ(proxy->GetObjectCount(7), 0u);
    EXPECT_TRUE(proxy->IsObjectEnabled(LW_PROXYOBJECT_MESH, 1));
    proxy->SetObjectEnabled(LW_PROXYOBJECT_MESH, 1, false);
    proxy->SetObjectEnabled(LW_PROXYOBJECT_MESH, 5, false);
    EXPECT_FALSE(proxy->IsObjectEnabled(LW_PROXYOBJECT_MESH, 1));
    EXPECT_TRUE(proxy->IsObjectEnabled(LW_PROXYOBJECT_MESH, 0));
    // A new load switches everything on again; a failed one empties the proxy.
    ASSERT_TRUE(proxy->LoadFile(path.c_str()));
    EXPECT_TRUE(proxy->IsObjectEnabled(LW_PROXYOBJECT_MESH, 1));
    // A failed load does not keep the previous contents: object counts and the path are reset too.
    EXPECT_FALSE(proxy->LoadFile(Path("missing.lw").c_str()));
    EXPECT_EQ(proxy->Contents(), nullptr);
    EXPECT_EQ(proxy->GetObjectCount(LW_PROXYOBJECT_MESH), 0u);
    EXPECT_STREQ(proxy->GetFilePath(), "");
    LW_Proxy_Delete(proxy);
}

TEST_F(CoreProxyFile, PreviewGeometryPlacesEveryMeshAndKeepsTheDensitysShare)
{
    BuildScene();
    const std::string path = Save("scene.lw");
    LWProxyGeometryData* all = LW_ProxyData_LoadGeometryDataFromFile(path.c_str(), 1.0f, 0);
    ASSERT_NE(all, nullptr);
    // The instance's quad first (two triangles), then the floor's two quads and triangle.
    ASSERT_EQ(all->indices.size(), 3u * 7);
    EXPECT_EQ(all->points.size(), 4u + 11u);
    // The tile's corner (1, 0, 0) moved by the instance's first transform, 100 along x. The tile
    // takes the first 6 indices, so index 6 + 2 is the floor's third corner, (4, 2, 0) raised by
    // 10.
    EXPECT_EQ(all->points[all->indices[1]], (LWVector3{101, 0, 0}));
    EXPECT_EQ(all->points[all->indices[6 + 2]], (LWVector3{4, 2, 10}));
    for (uint32_t i : all->indices)
        EXPECT_LT(i, all->points.size());
    LW_ProxyGeometryData_Delete(all);

    LWProxyGeometryData* half = LW_ProxyData_LoadGeometryDataFromFile(path.c_str(), 0.5f, 0);
    ASSERT_NE(half, nullptr);
    // Half of 7 triangles is 3.5, of which 3 are kept.
    EXPECT_EQ(half->indices.size(), 3u * 3);
    LW_ProxyGeometryData_Delete(half);

    m_log.lines.clear();
    // A density of 0 is refused, and so is a last argument of 1; each logs one error.
    EXPECT_EQ(LW_ProxyData_LoadGeometryDataFromFile(path.c_str(), 0.0f, 0), nullptr);
    EXPECT_EQ(LW_ProxyData_LoadGeometryDataFromFile(path.c_str(), 1.0f, 1), nullptr);
    EXPECT_EQ(m_log.lines.size(), 2u);
}

TEST_F(CoreProxyFile, AFileCutAtAnySectionBoundaryOrInsideARecordIsRefused)
{
    BuildScene();
    const std::string whole = Read(Save("scene.lw"));
    // The section table, walked as the file lays it out.
    struct Cut {
        size_t at;
        std::string section;
    };
    // Cuts inside the fixed start of the file: 3 lies in the signature (bytes 0-6), 9 in the
    // version (7-10) and 13 in the section count (11-14). The sections begin at 15.
    std::vector<Cut> cuts = {{3, "signature"}, {9, "version"}, {13, "section table"}};
    const char* names[] = {"header", "dependencies", "meshes", "mesh instances", "lights", "shader networks"};
    size_t at = 15;
    for (int i = 0; i < 6; ++i) {
        // Two cuts for each section: right before its 12-byte entry, where the error gives its
        // number, and halfway through its payload, where the error gives its name. Even the header
        // reader must refuse a file cut in the last section, so the sizes of sections it does not
        // use count as well.
        cuts.push_back({at, "section " + std::to_string(i + 1) + " of 6"});
        uint64_t size = 0;
        std::memcpy(&size, whole.data() + at + 4, 8);
        cuts.push_back({at + 12 + size / 2, names[i]});
        at += 12 + size;
    }
    // The walk has to end exactly at the end of the file. The offsets for the cuts and the second
    // walk below depend on that.
    ASSERT_EQ(at, whole.size());
    for (const Cut& cut : cuts)
        ExpectRefusedByEveryReader(File("cut.lw", whole.substr(0, cut.at)), cut.section);

    // A section whose byte count holds, but whose mesh record ends early: the first mesh's vertex
    // records lose 8 bytes, and the section as much.
    std::vector<std::pair<size_t, uint64_t>> table;
    for (size_t p = 15; p < whole.size();) {
        uint64_t size = 0;
        std::memcpy(&size, whole.data() + p + 4, 8);
        table.emplace_back(p, size);
        p += 12 + size;
    }
    const size_t meshes = table[2].first;
    std::string short8 = whole;
    // The name is stored after a 4-byte length, so going back 4 reaches the start of the tile's
    // record and 8 more reaches the last 8 bytes of the floor's. The search includes "@14" to hit
    // the full name.
    short8.erase(short8.find("doc.kxd:Tile@14") - 8 - 4, 8);
    // Entry 2 is the mesh section. Its size field, 4 bytes after the id, must shrink by the same
    // 8; otherwise the following sections would be misplaced and the file refused for another
    // reason.
    const uint64_t shorter = table[2].second - 8;
    std::memcpy(short8.data() + meshes + 4, &shorter, 8);
    ExpectMeshReadersRefuse(File("record.lw", short8), "meshes");
}

TEST_F(CoreProxyFile, OtherSignaturesNewerVersionsAndOverlargeCountsAreRefusedUnknownSectionsSkipped)
{
    BuildScene();
    const std::string whole = Read(Save("scene.lw"));
    // The 8 characters also cover the lowest byte of the version, yet the error must name the
    // signature, so that is checked first.
    ExpectRefusedByEveryReader(File("marker.lw", "SGMTMRKR" + whole.substr(8)), "signature");
    std::string newer = whole;
    // Byte 7 is the lowest byte of the version, which turns version 1 into 2.
    newer[7] = 2;
    ExpectRefusedByEveryReader(File("newer.lw", newer), "version");

    // A section this core does not know, before the header: skipped by every reader.
    m_log.lines.clear();
    // Keeps the signature and version, 7 + 4 bytes. The old count of six sections is replaced by
    // 7, and the original sections follow from byte 15.
    std::string extra = whole.substr(0, 11);
    const uint32_t sections = 7;
    extra.append(reinterpret_cast<const char*>(&sections), 4);
    const uint64_t size = 5;
    extra += "XTRA" + std::string(reinterpret_cast<const char*>(&size), 8) + "hello" + whole.substr(15);
    const std::string unknown = File("extra.lw", extra);
    LWProxyHeaderData* h = LW_ProxyData_LoadHeaderDataFromFile(unknown.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->objectNames[LW_PROXYOBJECT_MESH].size(), 2u);
    LW_ProxyHeaderData_Delete(h);
    LWProxy* proxy = LW_Proxy_New("p");
    EXPECT_TRUE(proxy->LoadFile(unknown.c_str()));
    LW_Proxy_Delete(proxy);
    EXPECT_TRUE(m_log.lines.empty());
}

// A file of 1 KB whose one mesh claims 2^31 triangles: refused before anything of that size is
// made (the sanitizer would stop an allocation of 120 GB).
TEST_F(CoreProxyFile, TwoBillionTrianglesClaimedInOneKilobyteAreRefused)
{
    std::string f = "LORVANE";
    // Takes the target string as an argument because it fills both the file and the mesh payload.
    // Values go in with the host's byte order, like the sizes the other tests read with memcpy.
    auto u32 = [](std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); };
    auto section = [&](const char* id, const std::string& payload) {
        f += id;
        const uint64_t n = payload.size();
        f.append(reinterpret_cast<const char*>(&n), 8);
        f += payload;
    };
    u32(f, 1);
    u32(f, 6);
    // A header without names: 24 zero bytes and eight counts of 0. The dependencies are five empty
    // lists.
    section("HEAD", std::string(24, '\0') + std::string(4 * 8, '\0'));
    section("DEPS", std::string(4 * 5, '\0'));
    std::string mesh;
    u32(mesh, 1);
    u32(mesh, 4);
    mesh += "mesh";
    mesh += std::string(4 + 4 + 1 + 4 + 4 + 1, '\0'); // id, flags, motion, transforms, slots, no layout
    u32(mesh, 1);
    u32(mesh, 0);
    u32(mesh, 28);
    // The claim under test, 2147483648 primitives, in a payload that has only 790 bytes left after
    // this field.
    u32(mesh, 1u << 31);
    // Pads the payload so that the file comes to 1024 bytes: 115 are written so far, 12 go to this
    // section's own id and size, and 24, 16 and 21 to the three sections after it, which leaves
    // 836. A change to one of those sections must be made here too.
    mesh.resize(1024 - f.size() - 12 - (12 + 12) - (12 + 4) - (12 + 9), '\0');
    section("MESH", mesh);
    section("INST", std::string(12, '\0'));
    section("LGHT", std::string(4, '\0'));
    section("SHAD", std::string(9, '\0'));
    ASSERT_EQ(f.size(), 1024u);
    const std::string path = File("huge.lw", f);
    // The header alone is sound; whatever reads the meshes refuses them.
    LWProxyHeaderData* h = LW_ProxyData_LoadHeaderDataFromFile(path.c_str());
    // Shows that the file is well formed up to the mesh data, so the refusal below comes from the
    // claimed count and not from a broken section table.
    EXPECT_NE(h, nullptr);
    LW_ProxyHeaderData_Delete(h);
    ExpectMeshReadersRefuse(path, "meshes claims 2147483648 primitives");
}

} // namespace
