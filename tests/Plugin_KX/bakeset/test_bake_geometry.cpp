// Bake geometry and targets: the triangles an object hands to a bake (order, normals, UV flags,
// polygons left out) and the image size, tiles and bake id derived from their UVs.
#include "support/HostDocumentFixture.h"

#include "BakeGeometry.h"

#include <gtest/gtest.h>
#include <kxhost/document.h>

#include <cmath>
#include <limits>
#include <vector>

using kxhost::PolygonObject;
using kxhost::Tag;

namespace {

struct UV {
    double u, v;
};

// Each test builds an object with Make or Quad, which leave its UVW tag in uvw; Prepare then hands
// object and tag to PrepareBakeObject, which fills geometry and the three flags. uvw is the tag of
// the last object made, so an object has to be prepared before the next one is built.
class BakeGeometryTest : public HostDocumentFixture {
protected:
    // A polygon object in the document with the points and polygons, and a UVW tag of uvCount
    // entries (corner k of polygon p at uvs[4p + k], missing ones at (0.5, 0.5)).
    PolygonObject* Make(const std::vector<Vector>& points, const std::vector<CPolygon>& polygons,
                        const std::vector<UV>& uvs, Int32 uvCount)
    {
        auto* object = dynamic_cast<PolygonObject*>(HostObject::Alloc(Opolygon));
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not
        // compile in a function that returns the object.
        EXPECT_TRUE(object && object->ResizeObject(Int32(points.size()), Int32(polygons.size())));
        std::copy(points.begin(), points.end(), object->GetPointW());
        std::copy(polygons.begin(), polygons.end(), object->GetPolygonW());
        doc().InsertObject(object, nullptr, nullptr);
        uvw = object->AddTag(Tuvw);
        EXPECT_TRUE(uvw->ResizeData(uvCount));
        auto* data = static_cast<double*>(uvw->GetDataAddressW());
        // An entry is four corners of three doubles, so corner k of polygon p starts at 12p + 3k;
        // the third double is not written. The loop is bound by uvCount and not by the polygons,
        // which lets a test leave polygons without an entry.
        for (Int32 i = 0; i < 4 * uvCount; ++i) {
            // (0.5, 0.5) lies inside the unit square and stays where it is when v flips, so filler
            // corners raise no flag.
            const UV uv = size_t(i) < uvs.size() ? uvs[size_t(i)] : UV{0.5, 0.5};
            data[3 * i] = uv.u;
            data[3 * i + 1] = uv.v;
        }
        return object;
    }
    PolygonObject* Quad(const std::vector<UV>& uvs = {{0, 0}, {0, 1}, {1, 1}, {1, 0}})
    {
        return Make({{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}, {{0, 1, 2, 3}}, uvs, 1);
    }
    void Prepare(const HostPolygonObject* object, const Matrix& m = Matrix(), double scale = 1.0)
    {
        // Cleared so that one case of a loop cannot pass its flags to the next. geometry is not
        // cleared here: loops that expect 6 corners per case rely on PrepareBakeObject replacing
        // what the last case left.
        invalid = outside = negative = false;
        PrepareBakeObject(geometry, object, m, uvw, scale, invalid, outside, negative);
    }

    Tag* uvw = nullptr;
    BakeGeometry geometry;
    bool invalid = false, outside = false, negative = false;
};

bool Near(const LWVector3& a, const Vector& b, double eps = 1e-5)
{
    return std::fabs(a.x - b.x) < eps && std::fabs(a.y - b.y) < eps && std::fabs(a.z - b.z) < eps;
}

} // namespace

TEST_F(BakeGeometryTest, QuadsAndTrianglesBecomeTrianglesInCornerOrder)
{
    // Quad a b c d → a b c d a c; the triangle (c = d) → a b c.
    const std::vector<Vector> points{{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {2, 0, 0}};
    PolygonObject* object = Make(points, {{0, 1, 2, 3}, {3, 2, 4, 4}},
                                 {{0, 0}, {0, 0.5}, {0.5, 0.5}, {0.5, 0}, {0.6, 0}, {0.6, 0.5}, {0.9, 0}, {0.9, 0}}, 2);
    Prepare(object);
    const int order[9] = {0, 1, 2, 3, 0, 2, 3, 2, 4};
    // Two triangles from the quad and one more make 9 corners, and the three arrays run in
    // parallel.
    ASSERT_EQ(geometry.positions.GetCount(), 9u);
    ASSERT_EQ(geometry.normals.GetCount(), 9u);
    ASSERT_EQ(geometry.uvs.GetCount(), 9u);
    for (uint32_t i = 0; i < 9; ++i)
        EXPECT_TRUE(Near(geometry.positions[i], points[size_t(order[i])])) << i;
    // Corner 3 of the quad carries its own UV, v flipped: (0.5, 0) → (0.5, 1).
    EXPECT_FLOAT_EQ(geometry.uvs[3].x, 0.5f);
    EXPECT_FLOAT_EQ(geometry.uvs[3].y, 1.0f);
    EXPECT_FLOAT_EQ(geometry.uvs[8].x, 0.9f);
    // Face normals: the quad's (b - d) x (c - a) faces +Y.
    EXPECT_TRUE(Near(geometry.normals[0], {0, 1, 0}));
    EXPECT_FALSE(invalid || outside || negative);
}

TEST_F(BakeGeometryTest, UVFlagsAfterTheFlip)
{
    // Both borders count as inside: (0, 0) flips to (0, 1) and (1, 1) to (1, 0), without a flag.
    // Below 0 sets negative alone, above 1 outside alone.
    struct Case {
        UV corner;
        bool outside, negative;
    } cases[] = {
        {{0, 0}, false, false},    {{1, 1}, false, false},   {{-0.01, 0.5}, false, true},
        {{1.2, 0.5}, true, false}, {{0.5, 1.2}, false, true}, // stored v 1.2 → -0.2
        {{0.5, -0.5}, true, false},                            // stored v -0.5 → 1.5
    };
    for (const Case& c : cases) {
        // Corner b occurs once in a b c d a c, so a single vertex out of range has to be enough to
        // set a flag.
        PolygonObject* object = Quad({{0.5, 0.5}, c.corner, {0.5, 0.5}, {0.5, 0.5}});
        Prepare(object);
        EXPECT_EQ(outside, c.outside) << c.corner.u << ", " << c.corner.v;
        EXPECT_EQ(negative, c.negative) << c.corner.u << ", " << c.corner.v;
        EXPECT_EQ(geometry.uvs.GetCount(), 6u);
    }
}

TEST_F(BakeGeometryTest, BadPolygonsAreLeftOutAndTheOthersKept)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In each case polygon 0 is good and polygon 1 is not: point 9 of four, point -1, a NaN
    // coordinate, or no entry in a tag of one.
    struct Case {
        const char* what;
        std::vector<Vector> points;
        std::vector<CPolygon> polygons;
        Int32 uvCount;
    } cases[] = {
        {"index out of range", {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}, {{0, 1, 2, 3}, {0, 1, 9, 9}}, 2},
        {"negative index", {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}, {{0, 1, 2, 3}, {-1, 1, 2, 2}}, 2},
        {"face normal not finite", {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}, {nan, 0, 0}}, {{0, 1, 2, 3}, {0, 1, 4, 4}}, 2},
        {"no UV entry", {{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}, {{0, 1, 2, 3}, {0, 1, 2, 2}}, 1},
    };
    for (const Case& c : cases) {
        PolygonObject* object = Make(c.points, c.polygons, {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, c.uvCount);
        Prepare(object);
        EXPECT_TRUE(invalid) << c.what;
        // The quad's six corners alone: a polygon left out adds nothing, not even a placeholder.
        EXPECT_EQ(geometry.positions.GetCount(), 6u) << c.what;
    }
    // A polygon of zero area has the zero normal and is kept.
    PolygonObject* flat = Make({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{0, 1, 2, 2}}, {}, 1);
    Prepare(flat);
    // The cross product is (0, 0, 0) here, and dividing it by its length would give NaN, which
    // counts as bad above. The zero normal has to stay as it is.
    EXPECT_FALSE(invalid);
    ASSERT_EQ(geometry.normals.GetCount(), 3u);
    EXPECT_TRUE(Near(geometry.normals[0], {0, 0, 0}));
}

TEST_F(BakeGeometryTest, ShortNormalTagLeavesFaceNormalsForTheRest)
{
    // Two equal quads, so that a difference between their normals can come only from the tag.
    PolygonObject* object = Make({{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, 0}}, {{0, 1, 2, 3}, {0, 1, 2, 3}}, {}, 2);
    Tag* normals = object->AddTag(Tnormal);
    ASSERT_TRUE(normals->ResizeData(1));
    auto* n = static_cast<float*>(normals->GetDataAddressW());
    for (int k = 0; k < 4; ++k)
        n[3 * k + 0] = 1.0f; // +X for every corner of polygon 0
    Prepare(object);
    ASSERT_EQ(geometry.normals.GetCount(), 12u);
    EXPECT_TRUE(Near(geometry.normals[0], {1, 0, 0}));
    // Corner 6 is the first of polygon 1: (b - d) x (c - a) = (-1, 0, 1) x (1, 0, 1) = (0, 2, 0),
    // brought to unit length.
    EXPECT_TRUE(Near(geometry.normals[6], {0, 1, 0})); // polygon 1: its face normal
    EXPECT_FALSE(invalid);
}

TEST_F(BakeGeometryTest, WorldPlacementAndNormalMatrix)
{
    // Stretched 2x along X, moved by (10, 0, 0), at scene scale 0.5: positions are
    // offset + s (x X + y Y + z Z); a normal leaning in X turns by the inverse transpose.
    PolygonObject* object = Make({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 1, 2, 2}}, {}, 1);
    Tag* normals = object->AddTag(Tnormal);
    ASSERT_TRUE(normals->ResizeData(1));
    auto* n = static_cast<float*>(normals->GetDataAddressW());
    for (int k = 0; k < 4; ++k)
        n[3 * k + 0] = 1.0f, n[3 * k + 1] = 1.0f;
    Matrix m;
    m.off = Vector(10, 0, 0);
    m.v1 = Vector(2, 0, 0);
    Prepare(object, m, 0.5);
    ASSERT_EQ(geometry.positions.GetCount(), 3u);
    // The scale applies to the axes and not to the offset: 10 + 0.5 * 2 * 1 = 11.
    EXPECT_TRUE(Near(geometry.positions[2], {11, 0, 0}));
    EXPECT_TRUE(Near(geometry.positions[1], {10, 0.5, 0}));
    // The inverse transpose of the stretch halves x, which takes (1, 1, 0) to (0.5, 1, 0). The
    // scene scale stays out, as it would give (1, 2, 0), and the result is not brought to unit
    // length.
    EXPECT_TRUE(Near(geometry.normals[0], {0.5, 1, 0}));
    EXPECT_FALSE(invalid);

    // A matrix that cannot be inverted: world face normals, and the object is reported.
    Matrix flat;
    flat.v3 = Vector(0, 0, 0);
    PolygonObject* upright = Make({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 1, 2, 2}}, {}, 1);
    Prepare(upright, flat);
    ASSERT_EQ(geometry.normals.GetCount(), 3u);
    EXPECT_TRUE(Near(geometry.normals[0], {0, 0, -1}));
    // invalid does not always mean that something was left out: here the triangle is kept.
    EXPECT_TRUE(invalid);
}

TEST(BakeMatrix, InvertAffineMatrix)
{
    // The cases set only what differs from the identity, so they rely on a new LWMatrix4x4 being
    // one.
    LWMatrix4x4 m;
    m.m[0][0] = 2, m.m[1][1] = 4, m.m[2][2] = 0.5f;
    m.m[1][0] = 1; // a shear
    m.m[3][0] = 3, m.m[3][1] = -2, m.m[3][2] = 1;
    LWMatrix4x4 inv;
    ASSERT_TRUE(InvertAffineMatrix(m, inv));
    LWMatrix4x4 product;
    m.Multiply(product, inv);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(product.m[i][j], i == j ? 1.0f : 0.0f, 1e-6) << i << j;
    EXPECT_EQ(inv.m[0][3], 0.0f);
    EXPECT_EQ(inv.m[3][3], 1.0f);

    // Singular, and lost in rounding: refused, the output untouched.
    LWMatrix4x4 singular;
    singular.m[2][2] = 0;
    // Rows (1, 1, 0) and (1, 1 + ulp, 0): a determinant of one ulp out of terms of 1.
    LWMatrix4x4 nearly;
    // The determinant is about 1.2e-7 and not 0, so a comparison with 0 alone would let this
    // matrix through.
    nearly.m[0][1] = 1, nearly.m[1][0] = 1, nearly.m[1][1] = std::nextafter(1.0f, 2.0f);
    for (const LWMatrix4x4& bad : {singular, nearly}) {
        LWMatrix4x4 out;
        // A mark that shows whether a refused call wrote to its output.
        out.m[0][0] = 42;
        EXPECT_FALSE(InvertAffineMatrix(bad, out));
        EXPECT_EQ(out.m[0][0], 42);
    }
}

TEST_F(BakeGeometryTest, TargetTilesSizeAndBakeId)
{
    // The settings give the tile width and height, the tile mode, the U and V counts and whether
    // the UVs decide the counts instead. Mode 0 ignores the counts: 5 and 7 still give 1 x 1.
    struct Case {
        const char* what;
        std::vector<UV> uvs; // of one quad
        BakeTargetSettings settings;
        bool ok;
        // A side is tile size times tile count, and a count taken from the UVs is the largest
        // coordinate rounded up: u 2.5 needs 3 tiles, 3 * 64 = 192, while exactly 2 needs 2. A
        // side of 40000 * 2 = 80000 is refused. 1e12 * 2147483647 passes even the range of 64
        // bits, so the check cannot rest on a plain integer product.
        Int32 width, height, uTiles, vTiles;
    } cases[] = {
        {"no tiling", {{0, 0}, {0, 1}, {1.2, 1}, {1, 0}}, {512, 256, 0, 5, 7, false}, true, 512, 256, 1, 1},
        {"largest u 2.5", {{2.5, 0}, {2.1, 0.5}, {1.9, 0.5}, {0.5, 0}}, {64, 64, 1, 1, 1, true}, true, 192, 64, 3, 1},
        {"u to exactly 2", {{0, 0}, {0, 1}, {2, 1}, {2, 0}}, {64, 64, 1, 1, 1, true}, true, 128, 64, 2, 1},
        {"stored v -0.5: two V tiles", {{0, -0.5}, {0, 1}, {1, 1}, {1, 0}}, {64, 32, 1, 1, 1, true}, true, 64, 64, 1, 2},
        {"fixed 2 x 3", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {512, 512, 1, 2, 3, false}, true, 1024, 1536, 2, 3},
        {"tile width 0", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {0, 512, 0, 1, 1, true}, false, 0, 0, 0, 0},
        {"no U tiles", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {512, 512, 1, 0, 1, false}, false, 0, 0, 0, 0},
        {"2147483647 U tiles", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {512, 512, 1, 2147483647, 1, false}, false, 0, 0, 0, 0},
        {"u of 1e9", {{0, 0}, {0, 1}, {1e9, 1}, {1, 0}}, {512, 512, 1, 1, 1, true}, false, 0, 0, 0, 0},
        {"u of 1e12, the widest tile", {{0, 0}, {0, 1}, {1e12, 1}, {1, 0}}, {2147483647, 512, 1, 1, 1, true}, false, 0, 0, 0, 0},
        {"a side above 65536", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, {40000, 512, 1, 2, 1, false}, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Prepare(Quad(c.uvs));
        BakeTarget target;
        const bool ok = ConfigureBakeTarget(target, geometry, c.settings, HostString("Box"));
        EXPECT_EQ(ok, c.ok) << c.what;
        if (!ok || !c.ok)
            continue;
        EXPECT_EQ(target.width, c.width) << c.what;
        EXPECT_EQ(target.height, c.height) << c.what;
        EXPECT_EQ(target.uTiles, c.uTiles) << c.what;
        EXPECT_EQ(target.vTiles, c.vTiles) << c.what;
        // Mode 0 reports 1 x 1 tiles but leaves the list empty.
        EXPECT_EQ(target.tiles.size(), c.settings.tileMode ? size_t(c.uTiles * c.vTiles) : 0u) << c.what;
    }

    Prepare(Quad());
    BakeTarget target;
    ASSERT_TRUE(ConfigureBakeTarget(target, geometry, {512, 512, 1, 2, 3, false}, HostString("rock.old:final")));
    // U runs fastest: tile (u, v) sits at index v * uTiles + u, so (1, 2) is at 2 * 2 + 1 = 5.
    const std::vector<std::pair<int, int>> order{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}};
    ASSERT_EQ(target.tiles.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(target.tiles[i].u, order[i].first) << i;
        EXPECT_EQ(target.tiles[i].v, order[i].second) << i;
    }
    // Both '.' and ':' turn into '_' in the id, while objectName keeps the name as it was given.
    EXPECT_EQ(target.bakeId, HostString("rock_old_final"));
    EXPECT_EQ(target.objectName, HostString("rock.old:final"));
}
