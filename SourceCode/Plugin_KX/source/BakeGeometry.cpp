/*
 * Turns a polygon object into unindexed triangles with transformed positions, normals and UVs, and
 * works out the size and tiles of the image they are baked into. PrepareBakeObject fills a
 * BakeGeometry, using InvertAffineMatrix to get the matrix for the normals. ConfigureBakeTarget
 * may read the UVs of that geometry to count tiles, so it has to run afterwards. The three flags
 * PrepareBakeObject reports through are set but never cleared, so the caller must initialise them
 * and can collect them over several objects.
 */
#include "BakeGeometry.h"

#include "base/Files.h"
#include "base/MatrixMath.h"
#include "base/Utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The largest side of a bake image, in pixels.
constexpr int64_t kMaxBakeSide = 65536;

Vector Sub(const Vector& a, const Vector& b)
{
    return Vector(a.x - b.x, a.y - b.y, a.z - b.z);
}

Vector Cross(const Vector& a, const Vector& b)
{
    return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

bool Finite(const Vector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

Vector Normalized(const Vector& v)
{
    const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero vector stays zero instead of becoming NaN through 0 / 0.
    return l == 0.0 ? Vector(0, 0, 0) : Vector(v.x / l, v.y / l, v.z / l);
}

// The face normal of corners given in order a, b, c(, d).
Vector FaceNormal(const Vector* corners, bool quad)
{
    // The cross product of the two diagonals takes in all four corners, so a quad that is not flat
    // still gets one normal. For the unit square (0,0), (1,0), (1,1), (0,1) it is (1,-1) x (1,1),
    // which points along +z just as the triangle formula does.
    if (quad)
        return Normalized(Cross(Sub(corners[1], corners[3]), Sub(corners[2], corners[0])));
    return Normalized(Cross(Sub(corners[1], corners[0]), Sub(corners[2], corners[0])));
}

Vector Place(const Matrix& m, const Vector& p, double s)
{
    return Vector(m.off.x + s * (p.x * m.v1.x + p.y * m.v2.x + p.z * m.v3.x),
                  m.off.y + s * (p.x * m.v1.y + p.y * m.v2.y + p.z * m.v3.y),
                  m.off.z + s * (p.x * m.v1.z + p.y * m.v2.z + p.z * m.v3.z));
}

// For directions: the matrix's offset is left out, because moving an object does not turn its
// normals.
Vector Turn(const Matrix& m, const Vector& n)
{
    return Vector(n.x * m.v1.x + n.y * m.v2.x + n.z * m.v3.x, n.x * m.v1.y + n.y * m.v2.y + n.z * m.v3.y,
                  n.x * m.v1.z + n.y * m.v2.z + n.z * m.v3.z);
}

LWVector3 ToFloats(const Vector& v)
{
    return {float(v.x), float(v.y), float(v.z)};
}

} // namespace

void BakeGeometry::Clear()
{
    positions.Clear();
    normals.Clear();
    uvs.Clear();
}

void BakeGeometry::RemoveAll()
{
    positions.RemoveAll();
    normals.RemoveAll();
    uvs.RemoveAll();
}

// Inverts a matrix whose translation is in the fourth row; the fourth column is taken to be 0, 0,
// 0, 1 and is not read. On false, out is left as it was. The result is built in a local copy, so
// in and out may be the same matrix.
bool InvertAffineMatrix(const LWMatrix4x4& in, LWMatrix4x4& out)
{
    const float(&m)[4][4] = in.m;
    // The determinant's six terms, positive and negative kept apart, so that a result that is
    // lost in their rounding is refused.
    const double terms[6] = {double(m[0][0]) * m[1][1] * m[2][2], double(m[0][1]) * m[1][2] * m[2][0],
                             double(m[0][2]) * m[1][0] * m[2][1], -double(m[0][2]) * m[1][1] * m[2][0],
                             -double(m[0][1]) * m[1][0] * m[2][2], -double(m[0][0]) * m[1][2] * m[2][1]};
    double positive = 0.0, negative = 0.0;
    for (double t : terms)
        (t >= 0.0 ? positive : negative) += t;
    const double det = positive + negative;
    // The difference positive - negative is the sum of the terms' magnitudes, so the ratio shows
    // how much cancelled out, whatever the scale. A uniform scale of 0.001 has the tiny
    // determinant 1e-9 but a ratio of 1 and passes; terms of 1 and -0.99999999 leave about 5e-9
    // and are refused. Testing for zero first avoids 0 / 0.
    if (det == 0.0 || !std::isfinite(det) || std::fabs(det / (positive - negative)) < 1e-7)
        return false;
    const double inv = 1.0 / det;
    LWMatrix4x4 r;
    // Each entry is a cofactor divided by the determinant, with the products taken in double and
    // rounded to float only at the end.
    r.m[0][0] = float((m[1][1] * double(m[2][2]) - m[1][2] * double(m[2][1])) * inv);
    r.m[0][1] = float(-(m[0][1] * double(m[2][2]) - m[0][2] * double(m[2][1])) * inv);
    r.m[0][2] = float((m[0][1] * double(m[1][2]) - m[0][2] * double(m[1][1])) * inv);
    r.m[1][0] = float(-(m[1][0] * double(m[2][2]) - m[1][2] * double(m[2][0])) * inv);
    r.m[1][1] = float((m[0][0] * double(m[2][2]) - m[0][2] * double(m[2][0])) * inv);
    r.m[1][2] = float(-(m[0][0] * double(m[1][2]) - m[0][2] * double(m[1][0])) * inv);
    r.m[2][0] = float((m[1][0] * double(m[2][1]) - m[1][1] * double(m[2][0])) * inv);
    r.m[2][1] = float(-(m[0][0] * double(m[2][1]) - m[0][1] * double(m[2][0])) * inv);
    r.m[2][2] = float((m[0][0] * double(m[1][1]) - m[0][1] * double(m[1][0])) * inv);
    // The new translation is the old one, negated and sent through the inverted 3 x 3 part, which
    // must therefore be complete by now. A scale of 2 with an offset of 6 inverts to a scale of
    // 0.5 with an offset of -3.
    for (int j = 0; j < 3; ++j)
        r.m[3][j] = -(m[3][0] * r.m[0][j] + m[3][1] * r.m[1][j] + m[3][2] * r.m[2][j]);
    for (int i = 0; i < 3; ++i)
        r.m[i][3] = 0.0f;
    r.m[3][3] = 1.0f;
    out = r;
    return true;
}

void PrepareBakeObject(BakeGeometry& geometry, const HostPolygonObject* object, const Matrix& globalMatrix,
                       const HostTag* uvwTag, double sceneScale, bool& invalidGeometry, bool& outsideUnitSquare,
                       bool& negativeUV)
{
    // Emptied first, so that each early return leaves no triangles of an earlier object behind.
    geometry.RemoveAll();
    if (!object)
        return;
    const Int32 polygonCount = object->GetPolygonCount();
    const Int32 pointCount = object->GetPointCount();
    const CPolygon* polygons = object->GetPolygonR();
    const Vector* points = object->GetPointR();
    const double* uvw = uvwTag ? static_cast<const double*>(uvwTag->GetDataAddressR()) : nullptr;
    const Int32 uvwCount = uvw ? uvwTag->GetDataCount() : 0;
    if (!polygons || polygonCount <= 0)
        return;
    // Six corners at most a polygon, written in place; the counts are cut to what was written at
    // the end. Polygons whose corners would pass the arrays' 32-bit counts are left out.
    const Int32 fitting = Int32(std::min<int64_t>(polygonCount, UINT32_MAX / 6));
    const uint32_t most = 6 * uint32_t(fitting);
    if (!geometry.positions.Resize(most) || !geometry.normals.Resize(most) || !geometry.uvs.Resize(most)) {
        geometry.RemoveAll();
        invalidGeometry = true;
        return;
    }
    LWVector3* outPositions = geometry.positions.Data();
    LWVector3* outNormals = geometry.normals.Data();
    LWVector2* outUVs = geometry.uvs.Data();
    uint32_t written = 0;

    // Normals turn with the inverse transpose of the matrix's 3 x 3 part. A matrix that cannot be
    // inverted has no such part: the world-space face normals stand in.
    LWMatrix4x4 lw = HostMatrixToLW(globalMatrix);
    LWMatrix4x4 transposed = lw;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            transposed.m[i][j] = lw.m[j][i];
    transposed.m[3][0] = transposed.m[3][1] = transposed.m[3][2] = 0.0f;
    LWMatrix4x4 inverted;
    const bool invertible = InvertAffineMatrix(transposed, inverted);
    Matrix normalMatrix = invertible ? LWMatrixToHost(inverted) : Matrix();
    normalMatrix.off = Vector(0, 0, 0);
    if (!invertible)
        invalidGeometry = true;

    MeshNormalSource normalSource;
    normalSource.Init(object);
    // Polygons cut off by the limit count as skipped from the start.
    bool skipped = fitting < polygonCount;
    const uint32_t pointLimit = pointCount > 0 ? uint32_t(pointCount) : 0;
    // The cast covers both ends with one comparison: -1 becomes 4294967295 and fails.
    const auto inRange = [pointLimit](Int32 index) { return uint32_t(index) < pointLimit; };
    // Outside the loop: their constructors' zeroing would cost more than a corner's work.
    Vector world[4], normal[4];
    LWVector3 position[4], direction[4];
    LWVector2 uv[4];
    bool outside = false, negative = false;
    for (Int32 p = 0; p < fitting; ++p) {
        const CPolygon& poly = polygons[p];
        // Without a UVW tag uvwCount is 0, so every polygon is skipped here and the null uvw
        // pointer is never read.
        if (!points || p >= uvwCount || !inRange(poly.a) || !inRange(poly.b) || !inRange(poly.c) ||
            !inRange(poly.d)) {
            skipped = true;
            continue;
        }
        // A triangle is stored with its last two indices equal.
        const bool quad = poly.c != poly.d;
        const int corners = quad ? 4 : 3;
        const Int32 index[4] = {poly.a, poly.b, poly.c, poly.d};
        for (int k = 0; k < corners; ++k)
            world[k] = Place(globalMatrix, points[index[k]], sceneScale);
        if (invertible) {
            if (normalSource.GetPolygonNormals(normal, poly, points, p, corners) == POLYGON_NORMALS_DEGENERATE) {
                skipped = true;
                continue;
            }
            for (int k = 0; k < corners; ++k)
                normal[k] = Turn(normalMatrix, normal[k]);
        } else {
            // Computed from the transformed corners, so it needs no normal matrix. A face without
            // area gives a zero normal, which is finite and is kept; only infinite or NaN results
            // are skipped.
            const Vector face = FaceNormal(world, quad);
            if (!Finite(face)) {
                skipped = true;
                continue;
            }
            for (int k = 0; k < corners; ++k)
                normal[k] = face;
        }
        // Each polygon has 12 doubles: four corners of three values, of which the third is not
        // used.
        const double* stored = uvw + 12 * size_t(p);
        for (int k = 0; k < corners; ++k) {
            // The v axis is flipped, and the tests below see the flipped value: a stored 0.25
            // becomes 0.75, and a stored 1.5 becomes -0.5 and counts as negative.
            const double u = stored[3 * k], v = 1.0 - stored[3 * k + 1];
            // Exactly 1 is still inside. A u of -0.5 sets only the negative flag, -1.5 sets both.
            outside |= std::fabs(u) > 1.0 || std::fabs(v) > 1.0;
            negative |= u < 0.0 || v < 0.0;
            uv[k] = {float(u), float(v)};
            position[k] = ToFloats(world[k]);
            direction[k] = ToFloats(normal[k]);
        }
        // A quad a b c d becomes the triangles a b c and d a c.
        static constexpr int kQuad[6] = {0, 1, 2, 3, 0, 2};
        // The first three entries of kQuad are the corners a b c, so a triangle uses the same
        // table and stops there.
        const int emitted = quad ? 6 : 3;
        for (int e = 0; e < emitted; ++e) {
            const int k = kQuad[e];
            outPositions[written + uint32_t(e)] = position[k];
            outNormals[written + uint32_t(e)] = direction[k];
            outUVs[written + uint32_t(e)] = uv[k];
        }
        written += uint32_t(emitted);
    }
    normalSource.Release();
    // Cuts the arrays to the corners really written: ten triangles reserve 60 entries and keep 30.
    geometry.positions.Resize(written);
    geometry.normals.Resize(written);
    geometry.uvs.Resize(written);
    if (skipped)
        invalidGeometry = true;
    if (outside)
        outsideUnitSquare = true;
    if (negative)
        negativeUV = true;
}

bool ConfigureBakeTarget(BakeTarget& target, const BakeGeometry& geometry, const BakeTargetSettings& settings,
                         const HostString& objectName)
{
    // These defaults stay in place when the settings are refused below, so on false the target
    // still has a 512 x 512 size and one tile, though its names and tile mode are already set.
    target.width = 512;
    target.height = 512;
    target.uTiles = target.vTiles = 1;
    target.tiles.clear();
    target.tileMode = 0;
    target.objectName = objectName;
    target.bakeId = objectName;
    SanitizeFileName(target.bakeId);
    // Dots are replaced too, so "Wall.001" gives "Wall_001".
    ReplaceAll(target.bakeId, HostString("."), HostString("_"));

    const int64_t tileWidth = settings.width, tileHeight = settings.height;
    int64_t uTiles = settings.uTiles, vTiles = settings.vTiles;
    target.tileMode = settings.tileMode;
    if (settings.tileMode != 0) {
        if (settings.autoTiles) {
            // The tiles reach as far as the largest u and v. A value on a tile's edge (u = 2 ends
            // the second tile) starts no further tile, nor does rounding just above it.
            float maxU = -INFINITY, maxV = -INFINITY;
            for (uint32_t i = 0; i < geometry.uvs.GetCount(); ++i) {
                maxU = std::max(maxU, geometry.uvs[i].x);
                maxV = std::max(maxV, geometry.uvs[i].y);
            }
            const auto tilesTo = [](float extent) -> int64_t {
                // Without any UVs the extent is still minus infinity; the 0 returned here makes
                // the check below refuse the target.
                if (!std::isfinite(extent))
                    return 0;
                // An extent of 2.3 gives 3 tiles, while 2.000005 still gives 2. The clamp keeps
                // the value in range for the cast; results below 1 or far too large are refused
                // afterwards.
                return int64_t(std::clamp(std::ceil(double(extent) - 1e-5), -1.0, 1e12));
            };
            uTiles = tilesTo(maxU);
            vTiles = tilesTo(maxV);
        }
    } else {
        uTiles = vTiles = 1;
    }
    // In 64 bits: tile counts from UVs far outside the square would wrap around in 32.
    if (tileWidth < 1 || tileHeight < 1 || uTiles < 1 || vTiles < 1 || uTiles > kMaxBakeSide ||
        vTiles > kMaxBakeSide || uTiles * tileWidth > kMaxBakeSide || vTiles * tileHeight > kMaxBakeSide)
        return false;
    // The check above has limited the counts and the products to 65536, so these casts lose
    // nothing. Three tiles of 1024 make a side of 3072; five of 16384 would be 81920 and were
    // refused.
    target.uTiles = Int32(uTiles);
    target.vTiles = Int32(vTiles);
    target.width = Int32(uTiles * tileWidth);
    target.height = Int32(vTiles * tileHeight);
    // Row by row with u running fastest: 2 x 2 tiles are listed as (0,0), (1,0), (0,1), (1,1). In
    // mode 0 the list stays empty.
    if (settings.tileMode != 0)
        for (Int32 v = 0; v < target.vTiles; ++v)
            for (Int32 u = 0; u < target.uTiles; ++u)
                target.tiles.push_back(LWTileIndex{u, v});
    return true;
}
