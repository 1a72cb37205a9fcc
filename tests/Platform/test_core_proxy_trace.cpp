// Loaded proxies traced: a proxy drawn by itself and through its instances shows what mesh
// instances of the same meshes show, a switched-off mesh is not hit, remapped materials are the
// scene's and the others the proxy's own, and a file that contains itself is refused.
#include <gtest/gtest.h>

#include "support/CoreMeshes.h"

#include <lw/lwcore.h>
#include <lw/lwpointcloud.h>
#include <lw/lwproxy.h>
#include <lw/lwscenetest.h>
#include <lw/lwtest.h>
#include <lw/lwuserdata.h>

#include "../../SourceCode/Platform/lwcore/src/pointcloudscene.h"
#include "../../SourceCode/Platform/lwcore/src/proxyscene.h"
#include "../../SourceCode/Platform/lwcore/src/trace.h"

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t W = 24, H = 4;

LWMatrix4x4 Translation(float x, float y, float z = 0)
{
    LWMatrix4x4 m;
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

class CoreProxyTrace : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        dir = std::filesystem::temp_directory_path() /
              ("lw-proxytrace-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        LW_Log_AddSink(&log);
        // Orthographic along +z from z -10, one unit a pixel: pixel (x, y) sees world x in
        // [x - 12, x - 11] and y in [1 - y, 2 - y].
        camera = LW_Camera_New();
        camera->SetImageSizeAndRegion(W, H, 0, 0, W, H);
        EXPECT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(float(W), 0, -1);
        camera->SetAspect(float(H) / float(W), -1);
        camera->SetTransform(Translation(0, 0, -10), -1);

        // The source: a red square at the origin and a blue one at x 3, each drawn by itself.
        LWScene* source = LW_Scene_New();
        red = Material("src:Red", LWVector4{1, 0, 0, 1});
        blue = Material("src:Blue", LWVector4{0, 0, 1, 1});
        source->AddMesh(Square("src:Box", red, 0));
        source->AddMesh(Square("src:Crate", blue, 3));
        file = (dir / "source.lw").string();
        LWProxy* saver = LW_Proxy_New("saver");
        ASSERT_TRUE(saver->SaveScene(source, camera, file.c_str(), true));
        LW_Proxy_Delete(saver);
        LW_Scene_Delete(source);
    }
    void TearDown() override
    {
        traced.reset();
        flat.reset();
        for (LWProxyInstance* i : proxyInstances)
            LW_ProxyInstance_Delete(i);
        for (LWProxy* p : proxies)
            LW_Proxy_Delete(p);
        for (LWMeshInstance* i : instances)
            LW_MeshInstance_Delete(i);
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        for (LWMaterial* m : materials)
            LW_Material_Release(m);
        LW_Camera_Delete(camera);
        LW_Log_RemoveSink(&log);
        std::filesystem::remove_all(dir);
        EXPECT_EQ(LWTest_LiveProxyCount(), 0);
        LWTest_Reset();
    }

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
    // A square of side 2 around (x, 0), normal towards the camera.
    LWMesh* Square(const char* name, LWMaterial* material, float x)
    {
        const float p[4][3] = {{-1, -1, 0}, {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}};
        LWMesh* mesh = NewPositionQuad(name, material, p);
        mesh->SetTransform(Translation(x, 0), -1);
        meshes.push_back(mesh);
        return mesh;
    }
    LWProxy* Loaded(const char* name, const LWProxyMaterialRemap* remap = nullptr)
    {
        LWProxy* proxy = LW_Proxy_New(name);
        proxies.push_back(proxy);
        int made = 0;
        EXPECT_TRUE(proxy->LoadFile(file.c_str(), 1, &made, remap, false));
        EXPECT_EQ(made, 2);
        return proxy;
    }
    LWProxyInstance* PlaceProxy(LWProxy* proxy, float x)
    {
        LWProxyInstance* instance = LW_ProxyInstance_New();
        proxyInstances.push_back(instance);
        instance->SetProxy(proxy);
        instance->SetTransform(Translation(x, 0), 0);
        return instance;
    }
    // The reference: the source's meshes placed by mesh instances at x (file placement + x).
    void PlaceMeshes(LWScene& scene, float x)
    {
        const float at[2] = {0, 3};
        for (int i = 0; i < 2; ++i) {
            LWMeshInstance* instance = LW_MeshInstance_New();
            instances.push_back(instance);
            instance->SetMesh(meshes[size_t(i)], -1, true);
            instance->SetTransform(Translation(at[i] + x, 0), 0);
            scene.AddMesh(meshes[size_t(i)]);
            scene.AddMeshInstance(instance);
        }
    }
    std::vector<lwcore::TraceHit> Pixels(const LWScene& scene)
    {
        records.clear();
        traced = std::make_unique<lwcore::TracedScene>(*camera, scene, warnings, records);
        std::vector<lwcore::TraceHit> hits;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                hits.push_back(traced->Trace(float(x) + 0.5f, float(y) + 0.5f, 0.5f));
        return hits;
    }
    const lwcore::TraceHit& At(const std::vector<lwcore::TraceHit>& hits, float x, float y)
    {
        return hits[size_t(2.0f - y) * W + size_t(x + 12.0f)];
    }
    // The proxy scene's pixels against the reference's: the same hits, depths and colours.
    void ExpectSamePixels(const LWScene& proxied, const LWScene& reference)
    {
        flat = std::make_unique<lwcore::ProxyScene>(proxied, warnings);
        const std::vector<lwcore::TraceHit> got = Pixels(flat->Get());
        const std::vector<lwcore::TraceHit> want = Pixels(reference);
        int hits = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "pixel " << i % W << ", " << i / W);
            ASSERT_EQ(got[i].hit, want[i].hit);
            if (!want[i].hit)
                continue;
            ++hits;
            EXPECT_FLOAT_EQ(got[i].z, want[i].z);
            EXPECT_FLOAT_EQ(got[i].color.x, want[i].color.x);
            EXPECT_FLOAT_EQ(got[i].color.z, want[i].color.z);
        }
        EXPECT_GT(hits, 0);
    }

    struct Lines final : LWLogSink {
        void Output(int level, const char* text) override
        {
            if (level <= LW_LOG_WARNING)
                lines.push_back(text);
        }
        std::vector<std::string> lines;
    } log;
    std::filesystem::path dir;
    std::string file;
    LWCamera* camera = nullptr;
    LWMaterial* red = nullptr;
    LWMaterial* blue = nullptr;
    std::vector<LWMesh*> meshes;
    std::vector<LWMeshInstance*> instances;
    std::vector<LWMaterial*> materials;
    std::vector<LWProxy*> proxies;
    std::vector<LWProxyInstance*> proxyInstances;
    lwcore::RenderWarnings warnings;
    std::vector<LWTestRenderMesh> records;
    std::unique_ptr<lwcore::ProxyScene> flat;
    std::unique_ptr<lwcore::TracedScene> traced;
};

TEST_F(CoreProxyTrace, AProxyByItselfAndThroughInstancesShowsWhatMeshInstancesShow)
{
    {
        LWProxy* proxy = Loaded("doc:P");
        proxy->SetTransform(Translation(-8, 0), -1);
        LWScene proxied, reference;
        proxied.AddProxy(proxy);
        PlaceMeshes(reference, -8);
        ExpectSamePixels(proxied, reference);
        EXPECT_TRUE(At(Pixels(flat->Get()), -7.5f, 0.5f).hit);
    }
    {
        // Through two instances the proxy is not drawn at its own place (x 0 to 4).
        LWProxy* proxy = Loaded("doc:Q");
        LWScene proxied, reference;
        proxied.AddProxy(proxy);
        proxied.AddProxyInstance(PlaceProxy(proxy, -9));
        proxied.AddProxyInstance(PlaceProxy(proxy, 6));
        PlaceMeshes(reference, -9);
        PlaceMeshes(reference, 6);
        ExpectSamePixels(proxied, reference);
        const std::vector<lwcore::TraceHit> hits = Pixels(flat->Get());
        EXPECT_FALSE(At(hits, 0.5f, 0.5f).hit);
        EXPECT_TRUE(At(hits, 6.5f, 0.5f).hit);
    }
}

// A proxy a point cloud places shows at the points alone, also while the cloud has none, though
// the scene lists it: a hidden instance source must not appear where its own object stands.
TEST_F(CoreProxyTrace, AProxyThatAPointCloudPlacesIsNotDrawnByItself)
{
    for (const bool withPoint : {false, true}) {
        SCOPED_TRACE(withPoint ? "one point at x 6" : "no points");
        LWProxy* proxy = Loaded(withPoint ? "doc:S1" : "doc:S0");
        proxy->SetTransform(Translation(-8, 0), -1);
        LWPointCloud* cloud = LW_PointCloud_New();
        cloud->SetName("cloud");
        ASSERT_TRUE(cloud->SetPrimitiveType("LW_POINTCLOUDPRIMITIVETYPE_PROXYINSTANCE"));
        cloud->SetProxyInstance(proxy);
        LWPointData* data = LW_PointData_New();
        data->SetNumAttributes(0);
        const uint32_t row = data->GetPendingRowIndex();
        cloud->SetPointData(data);
        const LWMatrix4x4 at = Translation(6, 0);
        if (withPoint) {
            ASSERT_TRUE(cloud->AddPointTransforms(&at, 1, row));
        }
        LWScene scene;
        scene.AddProxy(proxy);
        scene.AddPointCloud(cloud);
        {
            lwcore::PointCloudScene points(scene, warnings);
            flat = std::make_unique<lwcore::ProxyScene>(points.Get(), warnings, &points.CloudProxies());
            const std::vector<lwcore::TraceHit> hits = Pixels(flat->Get());
            EXPECT_FALSE(At(hits, -7.5f, 0.5f).hit) << "the proxy's own place";
            EXPECT_EQ(At(hits, 6.5f, 0.5f).hit, withPoint);
            traced.reset();
            flat.reset();
        }
        LW_PointCloud_Delete(cloud);
        LW_PointData_Delete(data);
    }
}

TEST_F(CoreProxyTrace, ASwitchedOffMeshIsNotHitAndRemappedMaterialsAreTheScenes)
{
    LWMaterial* green = Material("doc:Green", LWVector4{0, 1, 0, 1});
    LWProxyMaterialRemap remap;
    remap.push_back(LWProxyMaterialPair{LWString("src:Red"), LWString("doc:Green")});
    LWProxy* proxy = Loaded("doc:P", &remap);
    ASSERT_EQ(proxy->GetMaterialCount(), 2u);
    EXPECT_EQ(proxy->GetMaterial(0), green);
    EXPECT_EQ(std::string(proxy->GetMaterial(1)->GetName()), "doc:P/src:Blue") << "the file's own, under the proxy";
    EXPECT_NE(proxy->GetMaterial(1), blue) << "no scene material is replaced";

    LWScene proxied;
    proxied.AddProxy(proxy);
    flat = std::make_unique<lwcore::ProxyScene>(proxied, warnings);
    std::vector<lwcore::TraceHit> hits = Pixels(flat->Get());
    EXPECT_EQ(At(hits, 0.5f, 0.5f).material, green);
    EXPECT_FLOAT_EQ(At(hits, 0.5f, 0.5f).color.y, 1.0f);
    EXPECT_FLOAT_EQ(At(hits, 3.5f, 0.5f).color.z, 1.0f) << "the network saved with the file";

    ASSERT_EQ(std::string(proxy->GetObjectName(LW_PROXYOBJECT_MESH, 1)), "src:Crate");
    proxy->SetObjectEnabled(LW_PROXYOBJECT_MESH, 1, false);
    flat = std::make_unique<lwcore::ProxyScene>(proxied, warnings);
    hits = Pixels(flat->Get());
    EXPECT_TRUE(At(hits, 0.5f, 0.5f).hit);
    EXPECT_FALSE(At(hits, 3.5f, 0.5f).hit);
}

// What a proxy carries for its placements reaches the meshes it draws, by itself and through an
// instance: a placement that casts no shadows blocks no shadow ray, the proxy's subdivision
// rounds its squares (their box shrinks from 2 wide), and the placements' user data reaches the
// file's objects only with the fifth option on.
TEST_F(CoreProxyTrace, APlacementsShadowsSubdivisionAndUserDataReachTheMeshesItDraws)
{
    const uint32_t caster = LW_CachedMeshFlag_Get("MESHFLAG_SHADOWCASTER");
    LWUserData* data = LW_UserData_New();
    for (bool throughInstance : {false, true}) {
        SCOPED_TRACE(throughInstance ? "through an instance" : "by itself");
        LWProxy* proxy = Loaded(throughInstance ? "doc:I" : "doc:P");
        LWScene proxied;
        proxied.AddProxy(proxy);
        LWProxyInstance* instance = throughInstance ? PlaceProxy(proxy, 0) : nullptr;
        if (instance)
            proxied.AddProxyInstance(instance);
        const auto setFlags = [&](uint32_t flags) {
            instance ? instance->SetCachedMeshFlags(flags) : proxy->SetCachedMeshFlags(flags);
        };
        // A shadow ray from behind the red square at the origin toward the camera's side.
        const auto blocked = [&] {
            flat = std::make_unique<lwcore::ProxyScene>(proxied, warnings);
            Pixels(flat->Get());
            return traced->Occluded(LWVector3{0.5f, 0.5f, 5.0f}, LWVector3{0, 0, -1}, 10.0f, 0.5f);
        };
        EXPECT_TRUE(blocked());
        setFlags(LW_CachedMeshFlag_Defaults() & ~caster);
        EXPECT_FALSE(blocked());
        setFlags(LW_CachedMeshFlag_Defaults());

        const auto width = [&] {
            flat = std::make_unique<lwcore::ProxyScene>(proxied, warnings);
            Pixels(flat->Get());
            for (const LWTestRenderMesh& r : records)
                if (r.traced && r.name.find("Box") != std::string::npos)
                    return r.boundsMax[0] - r.boundsMin[0];
            return 0.0f;
        };
        EXPECT_FLOAT_EQ(width(), 2.0f);
        LWTessDispInfo& tess = proxy->GetTessDispInfo();
        tess.tessellationEnabled = true;
        tess.level = 2;
        const float rounded = width();
        EXPECT_GT(rounded, 1.5f);
        EXPECT_LT(rounded, 1.95f);

        instance ? instance->SetUserData(data) : proxy->SetUserData(data);
        for (bool option : {false, true}) {
            proxy->SetOption(4, option);
            flat = std::make_unique<lwcore::ProxyScene>(proxied, warnings);
            ASSERT_GT(flat->Get().GetMeshInstanceCount(), 0);
            for (int i = 0; i < flat->Get().GetMeshInstanceCount(); ++i)
                EXPECT_EQ(flat->Get().GetMeshInstance(i)->GetUserData(), option ? data : nullptr) << "option " << option;
        }
        instance ? instance->SetUserData(nullptr) : proxy->SetUserData(nullptr);
    }
    flat.reset();
    LW_UserData_Delete(data);
}

TEST_F(CoreProxyTrace, AFileThatContainsItselfIsRefusedWithAWarning)
{
    // A scene holding a proxy of the file, saved over that file: the file now names itself.
    LWProxy* inner = Loaded("inner");
    LWScene nesting;
    nesting.AddProxy(inner);
    LWProxy* saver = LW_Proxy_New("saver");
    ASSERT_TRUE(saver->SaveScene(&nesting, camera, file.c_str(), false));
    LW_Proxy_Delete(saver);

    LWProxy* proxy = LW_Proxy_New("doc:Self");
    proxies.push_back(proxy);
    log.lines.clear();
    ASSERT_TRUE(proxy->LoadFile(file.c_str(), 1, nullptr, nullptr, false));
    ASSERT_EQ(proxy->GetObjectCount(LW_PROXYOBJECT_PROXY), 1u);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("contains itself"), std::string::npos) << log.lines[0];
    LWScene proxied;
    proxied.AddProxy(proxy);
    flat = std::make_unique<lwcore::ProxyScene>(proxied, warnings);
    EXPECT_EQ(flat->Get().GetMeshInstanceCount(), 0);
}

// A file that names itself under several spellings is read once, each spelling refused at once
// (not read again under the next one); a file named through two others is read once; a nested
// file named by a relative path is found beside the file naming it, whatever the working folder.
TEST_F(CoreProxyTrace, NestedFilesAreReadOncePerFileAndFoundBesideTheFileNamingThem)
{
    // Saves a file whose nested proxies are the files at those paths.
    auto nesting = [&](const std::string& path, const std::vector<std::string>& names) {
        LWScene scene;
        std::vector<LWProxy*> loaded;
        for (const std::string& name : names) {
            loaded.push_back(LW_Proxy_New(name.c_str()));
            EXPECT_TRUE(loaded.back()->LoadFile(name.c_str(), 1, nullptr, nullptr, false)) << name;
            scene.AddProxy(loaded.back());
        }
        LWProxy* saver = LW_Proxy_New("saver");
        EXPECT_TRUE(saver->SaveScene(&scene, camera, path.c_str(), false));
        LW_Proxy_Delete(saver);
        for (LWProxy* p : loaded)
            LW_Proxy_Delete(p);
    };
    auto loads = [&](const std::string& path, bool& ok) {
        LWProxy* proxy = LW_Proxy_New("doc:Top");
        proxies.push_back(proxy);
        const int before = LWTest_ProxyFileLoadCount();
        ok = proxy->LoadFile(path.c_str(), 1, nullptr, nullptr, false);
        return LWTest_ProxyFileLoadCount() - before;
    };
    const std::string d = dir.string();
    std::filesystem::create_directories(dir / "sub");

    const std::string self = d + "/self.lw";
    std::filesystem::copy_file(file, self);
    nesting(self, {d + "/./self.lw", d + "//self.lw", d + "/sub/../self.lw", d + "/././self.lw"});
    log.lines.clear();
    bool ok = false;
    EXPECT_EQ(loads(self, ok), 1);
    EXPECT_TRUE(ok);
    EXPECT_EQ(log.lines.size(), 4u);

    // top names left and right, both name the source file, spelled differently.
    nesting(d + "/left.lw", {file});
    nesting(d + "/right.lw", {d + "/sub/../source.lw"});
    nesting(d + "/top.lw", {d + "/left.lw", d + "/right.lw"});
    EXPECT_EQ(loads(d + "/top.lw", ok), 4);
    EXPECT_TRUE(ok);

    // Saved while the working folder was the file's own, named as "source.lw".
    const std::filesystem::path work = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    nesting(d + "/relative.lw", {"source.lw"});
    std::filesystem::current_path(work);
    log.lines.clear();
    EXPECT_EQ(loads(d + "/relative.lw", ok), 2);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(log.lines.empty()) << log.lines[0];
}

} // namespace
