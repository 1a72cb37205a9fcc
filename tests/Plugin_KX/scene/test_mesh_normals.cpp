// Mesh normal sources: normal tags, phong normals, the face-normal fallback; float-triple arrays.
#include "support/HostDocumentFixture.h"

#include "SceneMeshNormals.h"

#include <kxhost/document.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Each test builds its objects through the fixture's host document. The helpers below make the
// mesh, hang a normal tag on it and ask a MeshNormalSource about one polygon, so a test can vary
// the source while the geometry stays the same.
class MeshNormalsTest : public HostDocumentFixture {
protected:
    // Polygons: 0 and 3 unit quads facing +z, 1 a triangle of one point, 2 a triangle with a NaN
    // point.
    kxhost::PolygonObject* Mesh()
    {
        // Six points and four polygons. Point 0 is not written below: the unit quads need it at
        // the origin, where the resize leaves it.
        auto* object = static_cast<kxhost::PolygonObject*>(doc().AddObject(Opolygon, "Mesh"));
        object->ResizeObject(6, 4);
        Vector* p = object->GetPointW();
        p[1] = Vector(1, 0, 0);
        p[2] = Vector(1, 1, 0);
        p[3] = Vector(0, 1, 0);
        p[4] = Vector(5, 5, 5);
        p[5] = Vector(std::numeric_limits<double>::quiet_NaN(), 0, 0);
        CPolygon* f = object->GetPolygonW();
        f[0] = CPolygon{0, 1, 2, 3};
        // Four equal indices give edges of length zero, so the face normal is (0, 0, 0), which is
        // still finite. Polygon 2 uses the NaN point instead and has no finite face normal at all.
        f[1] = CPolygon{4, 4, 4, 4};
        f[2] = CPolygon{0, 1, 5, 5};
        f[3] = CPolygon{0, 1, 2, 3};
        return object;
    }
    // A normal tag holding polygon 0 only, every corner the given normal.
    static void NormalTag(kxhost::PolygonObject* object, const float normal[3])
    {
        // Room for one polygon is 4 corners of 3 floats, hence the 12 values below. Polygon 3 then
        // lies past the tag's data.
        HostTag* tag = object->AddTag(Tnormal);
        ASSERT_TRUE(tag->ResizeData(1));
        float* corners = static_cast<float*>(tag->GetDataAddressW());
        for (int i = 0; i < 12; ++i)
            corners[i] = normal[i % 3];
    }
    static int Normals(MeshNormalSource& source, const kxhost::PolygonObject* object, int32_t polygon,
                       Vector* out)
    {
        // The polygon index is passed beside the corner record because the corners alone are
        // ambiguous: polygons 0 and 3 hold the same four points, yet a one-polygon tag must answer
        // for 0 and not for 3. Equal c and d mark a triangle.
        const CPolygon& f = object->GetPolygonR()[polygon];
        return source.GetPolygonNormals(out, f, object->GetPointR(), polygon, f.c == f.d ? 3 : 4);
    }
};

TEST_F(MeshNormalsTest, AnswersPerSource)
{
    const float tagNormal[3] = {1, 0, 0};
    const float zeroNormal[3] = {0, 0, 0};
    enum Source { None, Tag, ZeroTag, Phong };
    struct Case {
        Source source;
        int32_t polygon;
        int expected;
        Vector normal; // of every corner written
    } cases[] = {
        {None, 0, POLYGON_NORMALS_VALID, Vector(0, 0, 1)},
        {None, 1, POLYGON_NORMALS_VALID, Vector(0, 0, 0)}, // a zero face normal is finite
        {None, 2, POLYGON_NORMALS_DEGENERATE, Vector()},
        {Tag, 0, POLYGON_NORMALS_VALID, Vector(1, 0, 0)},
        {Tag, 3, POLYGON_NORMALS_REPLACED, Vector(0, 0, 1)}, // beyond the tag's data
        {ZeroTag, 0, POLYGON_NORMALS_REPLACED, Vector(0, 0, 1)},
        {Phong, 0, POLYGON_NORMALS_VALID, Vector(0, 0, 1)},
        {Phong, 1, POLYGON_NORMALS_REPLACED, Vector(0, 0, 0)}, // zero phong normals
        {Phong, 2, POLYGON_NORMALS_DEGENERATE, Vector()},
    };
    for (const Case& c : cases) {
        host().Reset();
        kx::AttachHost(host().Table());
        kxhost::PolygonObject* object = Mesh();
        if (c.source == Tag)
            NormalTag(object, tagNormal);
        if (c.source == ZeroTag)
            NormalTag(object, zeroNormal);
        if (c.source == Phong)
            object->AddTag(Tphong);

        MeshNormalSource source;
        source.Init(object);
        EXPECT_TRUE(source.IsInitialised());
        // This says that a source was found, not that its normals are usable: the zero tag counts
        // as having normals, although polygon 0 is then answered with the face normal.
        EXPECT_EQ(source.HasNormals(), c.source != None);
        Vector out[4];
        const int answer = Normals(source, object, c.polygon, out);
        EXPECT_EQ(answer, c.expected) << "source " << c.source << " polygon " << c.polygon;
        // A degenerate answer promises nothing about the output, so the normals in those table
        // rows are placeholders.
        if (answer == POLYGON_NORMALS_DEGENERATE)
            continue;
        // Four corners are compared even for a triangle. The one triangle that gets here is
        // polygon 1, whose expected normal is zero, so a fourth corner left at its default passes
        // too.
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(out[i].x, c.normal.x, 1e-6) << "source " << c.source << " polygon " << c.polygon;
            EXPECT_NEAR(out[i].y, c.normal.y, 1e-6);
            EXPECT_NEAR(out[i].z, c.normal.z, 1e-6);
        }
    }
}

// The phong block is host memory: sources that are initialised again, released, or simply go
// away give it back (LeakSanitizer fails the run otherwise).
TEST_F(MeshNormalsTest, PhongNormalsAreReturned)
{
    kxhost::PolygonObject* object = Mesh();
    object->AddTag(Tphong);
    {
        MeshNormalSource source;
        source.Init(object);
        ASSERT_NE(source.GetPhongNormals(), nullptr);
        // The second Init has to free the block of the first, and the end of this scope frees the
        // one still held.
        source.Init(object);
        ASSERT_NE(source.GetPhongNormals(), nullptr);
    }
    MeshNormalSource released;
    released.Init(object);
    released.Release();
    EXPECT_EQ(released.GetPhongNormals(), nullptr);
    EXPECT_FALSE(released.HasNormals());
    EXPECT_FALSE(released.IsInitialised());

    // A normal tag wins over phong normals.
    const float up[3] = {0, 1, 0};
    // The phong tag is still on the object, so both sources are present when the released source
    // is initialised again.
    NormalTag(object, up);
    released.Init(object);
    EXPECT_EQ(released.GetPhongNormals(), nullptr);
    EXPECT_NE(released.GetNormalTag(), nullptr);
}

TEST_F(MeshNormalsTest, FaceNormals)
{
    // A 2 by 3 rectangle in the xz plane. Along a, b, c the quad gives (2, 0, 0) × (2, 0, 3), with
    // y = 0·2 − 2·3 = −6, so the unit normal points to −y. The triangle runs the other way round
    // and points to +y.
    const Vector p[] = {Vector(0, 0, 0), Vector(2, 0, 0), Vector(2, 0, 3), Vector(0, 0, 3)};
    const Vector quad = ComputePolygonNormal(p, CPolygon{0, 1, 2, 3});
    EXPECT_NEAR(quad.y, -1.0, 1e-12);
    const Vector triangle = ComputePolygonNormal(p, CPolygon{0, 3, 1, 1});
    EXPECT_NEAR(triangle.y, 1.0, 1e-12);
    // With a = b there is no area. The result must be exactly zero, not the NaN that dividing by a
    // zero length would give.
    const Vector flat = ComputePolygonNormal(p, CPolygon{0, 0, 1, 1});
    EXPECT_EQ(flat, Vector(0, 0, 0));
}

TEST_F(MeshNormalsTest, Vector3ArrayGrowth)
{
    LWVector3Array array;
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(array.PushBack(LWVector3{float(i), 0, 1}));
        capacities.push_back(array.GetCapacity());
    }
    // The sequence fits a growth of capacity + capacity / 2 + 1 when full: 0 → 1 → 2 → 4 → 7. The
    // fourth push still fits into 4, so the capacity repeats there.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 2, 4, 4, 7}));
    EXPECT_EQ(array.GetCount(), 5u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(array[i].x, float(i));
    // Clear has to give up the storage as well as the count.
    array.Clear();
    EXPECT_EQ(array.GetCapacity(), 0u);
}

} // namespace
