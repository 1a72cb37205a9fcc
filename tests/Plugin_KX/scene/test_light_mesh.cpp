// Light meshes: a mesh-shaped area light takes the triangles of the polygon object it links,
// rebuilt only when that object changed, and is placed by the mesh instance.
#include "test_scene_update_support.h"

#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "SceneLight.h"
#include "base/Registration.h"

#include <kx/scene.h>
#include <kxhost/plugindata.h>
#include <lw/lwlight.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

// Builds polygon objects and area lights in a host scene, runs the light update on them and reads
// the resulting triangles, normals, coordinates and transform back from the core light. The
// fixture tracks both kinds of object in the shared frame under "doc:" keys; the light finds its
// mesh through the link in its container and the tracked mesh instance. Tests then change the
// scene and drive Update, UpdateLightMesh or UpdateSamples directly, depending on which stage they
// check. The scene scale has to be set before the light is made, because the first update already
// writes scaled points.
constexpr Int32 LIGHT_MESH_LINK = 11011;
constexpr Int32 AREA_SHAPE_MESH = 4;

class LightMeshTest : public SceneUpdateFixture {
protected:
    // The update context only points at the frame, so a test can change the scale, the interactive
    // options or the tracked objects afterwards and the next update sees it.
    void SetUp() override
    {
        SceneUpdateFixture::SetUp();
        RegisterModuleType(PluginKind::Object, ID_LIGHT_OBJECT, &AllocatePluginData<LightObject>, "Olwlight",
                           LIGHT_OBJECT_DISK_LEVEL);
        frame.sceneScale.scale = 1.0;
        ctx.frame = &frame;
    }
    // The lights go before the base teardown, while the fixture they were created in still stands.
    void TearDown() override
    {
        for (SceneItem*& item : made)
            DestroySceneItem(item);
        SceneUpdateFixture::TearDown();
    }

    // A polygon object tracked as the mesh instance "doc:<name>@1".
    PolygonObject* AddMesh(const std::string& name, const std::vector<Vector>& points,
                           const std::vector<CPolygon>& polygons)
    {
        auto* mesh = dynamic_cast<PolygonObject*>(AddObject(Opolygon, name));
        EXPECT_TRUE(mesh && mesh->ResizeObject(Int32(points.size()), Int32(polygons.size())));
        std::copy(points.begin(), points.end(), mesh->GetPointW());
        std::copy(polygons.begin(), polygons.end(), mesh->GetPolygonW());
        // The map key has no instance number, while the unique name ends in "@1". The light stores
        // the key form, which is what lightMeshName is compared with.
        Track(ITEM_MESH_INSTANCE, {mesh}, "doc:" + name)->uniqueName = "doc:" + name + "@1";
        return mesh;
    }
    // Four UVW corners per polygon: corner k of polygon i at (i + 0.1 k, 0.2 k).
    static void AddUvw(PolygonObject* mesh, Int32 count)
    {
        Tag* tag = mesh->AddTag(Tuvw);
        ASSERT_TRUE(tag->ResizeData(count));
        auto* uvw = static_cast<double*>(tag->GetDataAddressW());
        for (Int32 i = 0; i < count; ++i)
            for (int k = 0; k < 4; ++k) {
                // A polygon takes 12 doubles, three for each of its four corners. Corner 2 of
                // polygon 1 starts at 12 + 6 = 18 and holds 1.2 and 0.4. The third component is
                // not written here.
                uvw[12 * i + 3 * k] = i + 0.1 * k;
                uvw[12 * i + 3 * k + 1] = 0.2 * k;
            }
    }
    // An area light of mesh shape linking the object (none: unlinked), updated once.
    SceneLight* AddMeshLight(HostObject* mesh, const std::string& name = "Lamp")
    {
        HostObject* lamp = AddObject(ID_LIGHT_OBJECT, name);
        BaseContainer& data = *lamp->GetDataInstance();
        data.SetInt32(LIGHT_TYPE, LIGHTTYPE_AREA);
        data.SetInt32(LIGHT_AREA_SHAPE, AREA_SHAPE_MESH);
        // With no link set the light is still of mesh shape, which is the case the unlinked test
        // needs.
        if (mesh)
            data.SetLink(LIGHT_MESH_LINK, mesh);
        TrackedObject* tracked = Track(ITEM_LIGHT, {lamp}, "doc:" + name);
        tracked->uniqueName = "doc:" + name + "@1";
        SceneItem* item = CreateSceneLight(ITEM_LIGHT);
        // Recorded before the checks below, so that TearDown destroys the item even when one of
        // them fails.
        made.push_back(item);
        auto* light = dynamic_cast<SceneLight*>(item);
        // Attaching comes first: the update then works on an item that already belongs to its
        // tracked object. This first update is not forced, and it must still build the mesh.
        EXPECT_TRUE(light && light->Attach(*tracked));
        EXPECT_TRUE(light->Update(tracked, ctx, false));
        EXPECT_TRUE(light->coreLight);
        return light;
    }
    // Uses at(), so a wrong key throws instead of quietly adding an empty entry to the map that
    // the update reads.
    TrackedObject* Tracked(size_t kind, const std::string& key) { return frame.objectSets[kind].at(key); }

    struct Triangle {
        LWVector3 p[3], n[3];
        LWVector2 uv[3];
    };
    // Reads one triangle back from the core. Pass false for withUv when coordinates are absent or
    // not under test, since a failed coordinate query would count as a test failure.
    static Triangle Get(const SceneLight* light, size_t i, bool withUv)
    {
        Triangle t{};
        EXPECT_TRUE(light->coreLight->GetMeshTriangle(i, t.p, t.n)) << i;
        if (withUv) {
            EXPECT_TRUE(light->coreLight->GetTriangleCoordinates(i, t.uv)) << i;
        }
        return t;
    }
    // The core holds floats while the expected values are doubles, so components are compared with
    // a tolerance instead of for equality.
    static void ExpectNear(const LWVector3& got, const Vector& want, const std::string& what)
    {
        EXPECT_NEAR(got.x, want.x, 1e-5) << what;
        EXPECT_NEAR(got.y, want.y, 1e-5) << what;
        EXPECT_NEAR(got.z, want.z, 1e-5) << what;
    }

    SceneUpdateContext ctx;
    std::vector<SceneItem*> made;
};

// A non-planar quad tells the diagonal face normal of a quad from that of a triangle.
const std::vector<Vector> kPoints = {{0, 0, 0},   {100, 0, 0},   {100, 100, 100}, {0, 100, 0},
                                     {200, 0, 0}, {300, 0, 0},   {200, 0, 100}};
// A polygon whose last two indices are equal is a triangle. The quad splits into two core
// triangles and the second polygon gives one, which is why the tests expect 3.
const std::vector<CPolygon> kQuadAndTriangle = {{0, 1, 2, 3}, {4, 5, 6, 6}};

// Checks the whole conversion: splitting, winding, scale, face normals, flipped V, and then the
// host's smoothed normals.
TEST_F(LightMeshTest, PolygonsBecomeCoreTrianglesInTheMeshsSpace)
{
    // A scale other than 1 shows that the points are scaled, while the normals below must keep
    // unit length.
    frame.sceneScale.scale = 0.01;
    PolygonObject* mesh = AddMesh("Plane", kPoints, kQuadAndTriangle);
    AddUvw(mesh, 1); // the triangle lies beyond the tag
    SceneLight* light = AddMeshLight(mesh);
    ASSERT_EQ(light->coreLight->GetNumMeshTriangles(), 3u);
    ASSERT_EQ(light->coreLight->GetNumTriangleCoordinates(), 3u) << "sent for every triangle";
    EXPECT_STREQ(light->coreLight->GetAreaGeometry(), "LW_LIGHTAREAGEOM_MESH");
    EXPECT_TRUE(light->coreLight->surface);
    EXPECT_EQ(light->lightMeshName, "doc:Plane");
    EXPECT_EQ(light->lightMeshPathName, "doc:Plane");

    const double r6 = std::sqrt(6.0);
    // With p1 - p3 = (100, -100, 0) and p2 - p0 = (100, 100, 100) the cross product is (-10000,
    // -10000, 20000), which normalizes to (-1, -1, 2) / sqrt(6). Both halves of the quad share it.
    const Vector quadNormal(-1 / r6, -1 / r6, 2 / r6); // (p1 - p3) x (p2 - p0)
    // Corners are listed in the order the core receives them, which is the reverse of the host's
    // winding: 0, 1, 2 arrives as 0, 2, 1 and the second half 0, 2, 3 as 3, 2, 0.
    const struct {
        int polygon;
        int corners[3];
        Vector normal;
    } expected[] = {
        {0, {0, 2, 1}, quadNormal},
        {0, {3, 2, 0}, quadNormal},
        {1, {0, 2, 1}, Vector(0, -1, 0)}, // (p5 - p4) x (p6 - p4)
    };
    for (size_t i = 0; i < 3; ++i) {
        const auto& e = expected[i];
        const Triangle t = Get(light, i, true);
        const CPolygon& poly = kQuadAndTriangle[size_t(e.polygon)];
        const Int32 index[4] = {poly.a, poly.b, poly.c, poly.d};
        for (int j = 0; j < 3; ++j) {
            const std::string what = "triangle " + std::to_string(i) + " corner " + std::to_string(j);
            // k is a corner within the polygon and index[k] the point it uses. Triangle 2, corner
            // 1 has k = 2 and point 6, so (200, 0, 100) must arrive as (2, 0, 1).
            const int k = e.corners[j];
            const Vector& p = kPoints[size_t(index[k])];
            ExpectNear(t.p[j], Vector(p.x * 0.01, p.y * 0.01, p.z * 0.01), what);
            ExpectNear(t.n[j], e.normal, what);
            // V is flipped on the way to the core: corner 2 of the quad, stored as (0.2, 0.4),
            // must arrive as (0.2, 0.6). The triangle has no entry in the tag and gets plain
            // zeros, without the flip.
            const LWVector2 uv = e.polygon == 0 ? LWVector2{float(0.1 * k), float(1.0 - 0.2 * k)} : LWVector2{};
            EXPECT_NEAR(t.uv[j].x, uv.x, 1e-6) << what;
            EXPECT_NEAR(t.uv[j].y, uv.y, 1e-6) << what;
        }
    }

    // With the host's smoothed normals each corner takes its own.
    mesh->AddTag(Tphong);
    // The host returns a new array that the caller has to free. It serves as the reference for
    // what the light should have read itself.
    float* phong = mesh->CreatePhongNormals();
    ASSERT_NE(phong, nullptr);
    // Forced, so the rebuild does not depend on whether adding a tag counts as a change of the
    // polygon object.
    ASSERT_TRUE(light->UpdateLightMesh(ctx, *Tracked(ITEM_LIGHT, "doc:Lamp"), mesh, true));
    for (size_t i = 0; i < 3; ++i) {
        const Triangle t = Get(light, i, false);
        for (int j = 0; j < 3; ++j) {
            // Normals are stored like the coordinates, four corners of three values per polygon.
            // Triangle 2, corner 1 reads from 12 * 1 + 3 * 2 = 18.
            const float* n = phong + 12 * expected[i].polygon + 3 * expected[i].corners[j];
            ExpectNear(t.n[j], Vector(n[0], n[1], n[2]), "phong " + std::to_string(i) + " " + std::to_string(j));
        }
    }
    kx::Host()->Free(phong);
}

// Rebuilt only when the polygon object, its instance's name or force ask for it; a cleared
// triangle list that stays empty shows a skipped rebuild.
TEST_F(LightMeshTest, RebuiltWhenTheMeshChangedOrForced)
{
    PolygonObject* mesh = AddMesh("Plane", kPoints, kQuadAndTriangle);
    SceneLight* light = AddMeshLight(mesh);
    TrackedObject* lamp = Tracked(ITEM_LIGHT, "doc:Lamp");
    TrackedObject* instance = Tracked(ITEM_MESH_INSTANCE, "doc:Plane");
    ASSERT_EQ(light->coreLight->GetNumMeshTriangles(), 3u);
    EXPECT_EQ(light->coreLight->GetNumTriangleCoordinates(), 0u) << "no UVW tag, no coordinates";
    // The object renamed: the same polygon object under another key.
    auto rename = [&](const std::string& key) {
        // The old key is needed for the erase, so the entry is removed before pathKey is
        // overwritten. The map key and pathKey have to agree, because the light takes its mesh
        // name from the instance.
        TrackedObjectMap& meshes = frame.objectSets[ITEM_MESH_INSTANCE];
        meshes.erase(instance->pathKey);
        instance->pathKey = instance->longName = key;
        instance->uniqueName = key + "@1";
        meshes[key] = instance;
    };

    // The steps run on one light and build on each other, so their order matters. The previous
    // name appears with the rename, survives a skipped update and is cleared by the next rebuild
    // under an unchanged name.
    const struct {
        const char* what;
        std::function<void()> change;
        bool force;
        bool rebuilt;
        const char* previous;
    } steps[] = {
        {"unchanged", [] {}, false, false, ""},
        {"forced", [] {}, true, true, ""},
        {"points moved", [&] { mesh->GetPointW()[0].x = -50; }, false, true, ""},
        {"instance renamed", [&] { rename("doc:Plane2"); }, false, true, "doc:Plane"},
        {"unchanged after the rename", [] {}, false, false, "doc:Plane"},
        {"forced under the same name", [] {}, true, true, ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        // Emptied behind the light's back: 0 triangles afterwards means the update skipped the
        // build, 3 means it ran.
        light->coreLight->ClearMeshTriangles();
        ASSERT_TRUE(light->UpdateLightMesh(ctx, *lamp, mesh, s.force));
        EXPECT_EQ(light->coreLight->GetNumMeshTriangles(), s.rebuilt ? 3u : 0u);
        EXPECT_EQ(light->previousLightMeshName, s.previous);
        EXPECT_EQ(light->lightMeshName, instance->pathKey);
    }
    LWVector3 p[3], n[3];
    ASSERT_TRUE(light->coreLight->GetMeshTriangle(0, p, n));
    // The last step rebuilt the mesh after the point was moved, so the new position must still be
    // there. The scale is 1 here, hence -50 unscaled.
    EXPECT_FLOAT_EQ(p[0].x, -50.0f) << "the moved point";

    // Another polygon object: no previous name to remember.
    PolygonObject* other = AddMesh("Other", kPoints, kQuadAndTriangle);
    // A different polygon object is picked up without force, and unlike a rename it leaves the
    // previous name empty.
    ASSERT_TRUE(light->UpdateLightMesh(ctx, *lamp, other, false));
    EXPECT_EQ(light->lightMeshName, "doc:Other");
    EXPECT_EQ(light->previousLightMeshName, "");
}

TEST_F(LightMeshTest, PolygonsWithIndicesOutsideThePointsAreSkippedAndLoggedOncePerBuild)
{
    // There are seven points, so index 9 is too high and -1 too low. Polygons 1 and 2 drop out,
    // and polygons 0 and 3 give 2 + 1 triangles.
    const std::vector<CPolygon> polygons = {{0, 1, 2, 3}, {0, 1, 9, 9}, {-1, 0, 1, 1}, {4, 5, 6, 6}};
    PolygonObject* mesh = AddMesh("Broken", kPoints, polygons);
    AddUvw(mesh, 4);
    SceneLight* light = AddMeshLight(mesh);
    ASSERT_EQ(light->coreLight->GetNumMeshTriangles(), 3u);
    ASSERT_EQ(light->coreLight->GetNumTriangleCoordinates(), 3u);
    EXPECT_STREQ(light->coreLight->GetAreaGeometry(), "LW_LIGHTAREAGEOM_MESH");
    // The last triangle is polygon 3's, with its own positions and coordinates.
    const Triangle t = Get(light, 2, true);
    ExpectNear(t.p[0], kPoints[4], "position");
    // 3.0 is 3 + 0.1 * 0, corner 0 of polygon 3. Coordinates must be looked up by the original
    // polygon number; counting only the kept polygons would give 1.0.
    EXPECT_NEAR(t.uv[0].x, 3.0, 1e-6);
    // Both bad polygons are reported in a single line that carries their count.
    EXPECT_EQ(CountLines("out of range", LW_LOG_WARNING), 1u);
    EXPECT_EQ(CountLines("'doc:Lamp': Mesh Object: 'doc:Broken': 2 polygons"), 1u);

    ASSERT_TRUE(light->UpdateLightMesh(ctx, *Tracked(ITEM_LIGHT, "doc:Lamp"), mesh, true));
    // The log was not cleared, so the second build adds one line to the first. Skipped polygons do
    // not make the build fail.
    EXPECT_EQ(CountLines("out of range"), 2u);
    EXPECT_EQ(CountLines("Could not update light mesh"), 0u);
}

// A light whose mesh link cannot be built loses the triangles it had and emits from no geometry.
TEST_F(LightMeshTest, LinksThatGiveNoMesh)
{
    const struct {
        const char* what;
        bool polygons; // the link names a polygon object (with no mesh instance) rather than a null
        Int32 selectionMode;
        const char* error; // logged at level 1, or null for success
    } cases[] = {
        {"no polygon geometry", false, 0, "' does not contain polygon geometry"},
        {"not a mesh instance", true, 0, "' not found"},
        {"not queried in an interactive frame", true, 1, nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        // The cases share one frame, so the number keeps their names and map keys apart.
        const std::string n = std::to_string(i);
        log.Clear();
        // The good mesh has to be built in the normal mode first, so that there are triangles to
        // lose.
        frame.iprOptions.selectionMode = 0;
        HostObject* good = AddMesh("Good" + n, kPoints, kQuadAndTriangle);
        SceneLight* light = AddMeshLight(good, "Lamp" + n);
        ASSERT_EQ(light->coreLight->GetNumMeshTriangles(), 3u);

        HostObject* target = c.polygons ? AddMesh("Target" + n, kPoints, kQuadAndTriangle) : AddObject(Onull, "Target" + n);
        if (c.polygons)
            frame.objectSets[ITEM_MESH_INSTANCE].erase("doc:Target" + n);
        HostObject* lamp = Tracked(ITEM_LIGHT, "doc:Lamp" + n)->Leaf();
        lamp->GetDataInstance()->SetLink(LIGHT_MESH_LINK, target);
        frame.iprOptions.selectionMode = c.selectionMode;
        // Update succeeds in all three cases, since a mesh that cannot be built is logged and does
        // not fail the light.
        ASSERT_TRUE(light->Update(Tracked(ITEM_LIGHT, "doc:Lamp" + n), ctx, false));

        EXPECT_EQ(light->coreLight->GetNumMeshTriangles(), 0u);
        EXPECT_EQ(light->lightMeshName, "");
        if (c.error) {
            EXPECT_EQ(CountLines("Light 'doc:Lamp" + n + "': Mesh Object: '", LW_LOG_ERROR), 1u);
            EXPECT_EQ(CountLines(c.error, LW_LOG_ERROR), 1u);
            EXPECT_EQ(CountLines("Could not update light mesh", LW_LOG_ERROR), 1u);
            EXPECT_STREQ(light->coreLight->GetAreaGeometry(), "LW_LIGHTAREAGEOM_NONE");
            EXPECT_FALSE(light->coreLight->surface);
        } else {
            EXPECT_EQ(CountLines("", LW_LOG_ERROR), 0u);
            // In the interactive frame the missing instance is no error: the light keeps its mesh
            // geometry setting and merely has no triangles.
            EXPECT_STREQ(light->coreLight->GetAreaGeometry(), "LW_LIGHTAREAGEOM_MESH");
        }
    }
    frame.iprOptions.selectionMode = 0;
}

// In an interactive session the light stays while its mesh goes: its old triangles must go too,
// whether the light itself is translated again (link cleared) or not (mesh deleted).
TEST_F(LightMeshTest, AMeshThatNoLongerResolvesTakesItsTrianglesWithIt)
{
    const struct {
        const char* what;
        bool deleteMesh; // else the link is cleared
    } cases[] = {{"link cleared", false}, {"mesh deleted", true}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        const std::string n = std::to_string(i);
        PolygonObject* mesh = AddMesh("Plane" + n, kPoints, kQuadAndTriangle);
        AddUvw(mesh, 2);
        SceneLight* light = AddMeshLight(mesh, "Lamp" + n);
        ASSERT_EQ(light->coreLight->GetNumMeshTriangles(), 3u);
        TrackedObject* lamp = Tracked(ITEM_LIGHT, "doc:Lamp" + n);

        std::unique_ptr<kxhost::Element> removed;
        if (c.deleteMesh) {
            // Taken out of the document first and then owned here, so the object lives until the
            // end of this round while the link no longer leads to it through the scene.
            mesh->Remove();
            removed.reset(mesh);
            frame.objectSets[ITEM_MESH_INSTANCE].erase("doc:Plane" + n);
        } else {
            lamp->Leaf()->GetDataInstance()->Remove(LIGHT_MESH_LINK);
            // Only this branch marks the light as changed. After a mesh deletion the light itself
            // is untouched, and the update must still notice that its mesh is gone.
            lamp->Leaf()->SetDirty(DIRTYFLAGS_DATA);
        }
        log.Clear();
        ASSERT_TRUE(light->Update(lamp, ctx, false));

        EXPECT_EQ(light->coreLight->GetNumMeshTriangles(), 0u);
        // The coordinates have to go with the triangles, or the core would keep coordinates for
        // geometry it no longer has.
        EXPECT_EQ(light->coreLight->GetNumTriangleCoordinates(), 0u);
        EXPECT_STREQ(light->coreLight->GetAreaGeometry(), "LW_LIGHTAREAGEOM_NONE");
        EXPECT_FALSE(light->coreLight->surface);
        EXPECT_EQ(light->lightMeshName, "") << "placed by the light again";
        EXPECT_EQ(CountLines("", LW_LOG_ERROR), 0u);
    }
}

TEST_F(LightMeshTest, UnlinkedMeshLightHasNoGeometry)
{
    SceneLight* light = AddMeshLight(nullptr);
    // The light still counts as a mesh light without a link. Having nothing to emit from is a
    // normal state here, so no error is logged.
    EXPECT_TRUE(light->meshLight);
    EXPECT_STREQ(light->coreLight->GetAreaGeometry(), "LW_LIGHTAREAGEOM_NONE");
    EXPECT_FALSE(light->coreLight->surface);
    EXPECT_EQ(CountLines("Could not update light mesh"), 0u);
}

TEST_F(LightMeshTest, MeshLightIsPlacedByItsMeshInstance)
{
    frame.sceneScale.scale = 0.01;
    PolygonObject* mesh = AddMesh("Plane", kPoints, kQuadAndTriangle);
    SceneLight* light = AddMeshLight(mesh);
    TrackedObject* lamp = Tracked(ITEM_LIGHT, "doc:Lamp");
    lamp->worldMatrix.off = Vector(10, 20, 30);
    // The two offsets differ in each component, so the result shows which object placed the light:
    // (100, 200, 300) at scale 0.01 gives (1, 2, 3).
    Tracked(ITEM_MESH_INSTANCE, "doc:Plane")->worldMatrix.off = Vector(100, 200, 300);
    // UpdateSamples is called without Update, because placement resolves the mesh instance by the
    // name stored at the last build.
    light->UpdateSamples(lamp, ctx, 0);
    LWMatrix4x4 m = light->coreLight->GetTransform(0);
    EXPECT_FLOAT_EQ(m.m[3][0], 1.0f);
    EXPECT_FLOAT_EQ(m.m[3][1], 2.0f);
    EXPECT_FLOAT_EQ(m.m[3][2], 3.0f);

    // The mesh instance gone: the light keeps its own placement.
    frame.objectSets[ITEM_MESH_INSTANCE].erase("doc:Plane");
    light->UpdateSamples(lamp, ctx, 0);
    m = light->coreLight->GetTransform(0);
    // The light's own offset of 10 at scale 0.01. The stored mesh name is still "doc:Plane", so
    // the failed lookup is logged under it.
    EXPECT_FLOAT_EQ(m.m[3][0], 0.1f);
    EXPECT_EQ(CountLines("Light 'doc:Lamp': Could not resolve Light Mesh 'doc:Plane'", LW_LOG_ERROR), 1u);
}

} // namespace
