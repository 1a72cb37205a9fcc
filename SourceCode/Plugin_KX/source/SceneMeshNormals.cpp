/*
 * Supplies corner normals for host polygons and works out face normals. Init picks one source for
 * an object, the normal tag before the host's phong normals, and Release returns it to the empty
 * state. The checked lookup is reached from the inline GetPolygonNormals when its quick test of
 * the tag fails. It tries the stored corners again and falls back to the face normal, so a caller
 * gets finite normals unless the answer is degenerate.
 */
#include "SceneMeshNormals.h"

#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <cmath>
#include <cstring>

namespace {

Vector Sub(const Vector& a, const Vector& b)
{
    return Vector(a.x - b.x, a.y - b.y, a.z - b.z);
}

Vector Cross(const Vector& a, const Vector& b)
{
    return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

Vector GetNormalizedVector(const Vector& v)
{
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length == 0.0)
        return Vector(0, 0, 0);
    return Vector(v.x / length, v.y / length, v.z / length);
}

// The squared length must be above zero as well: a zero normal has no direction, and NaN or
// infinity is refused by the finite tests.
bool IsUsable(const Vector& n)
{
    return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) && n.x * n.x + n.y * n.y + n.z * n.z > 0.0;
}

bool IsFinite(const Vector& n)
{
    return std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z);
}

Vector FromFloats(const float* f)
{
    return Vector(f[0], f[1], f[2]);
}

} // namespace

void MeshNormalSource::Init(const HostPolygonObject* object)
{
    // Releasing first keeps a second Init from losing the phong block of the first.
    Release();
    if (!object)
        return;
    if (HostTag* tag = object->GetTag(Tnormal)) {
        normalTag = tag;
        tagData = static_cast<const float*>(tag->GetDataAddressR());
        tagPolygons = tagData ? tag->GetDataCount() : 0;
        hasNormals = true;
        initialised = true;
        return;
    }
    phongNormals = GetObjectNormalData(object);
    hasNormals = phongNormals != nullptr;
    initialised = true;
}

void MeshNormalSource::Release()
{
    if (phongNormals)
        if (HostServices* host = kx::Host())
            host->Free(phongNormals);
    phongNormals = nullptr;
    normalTag = nullptr;
    tagData = nullptr;
    tagPolygons = 0;
    hasNormals = false;
    initialised = false;
}

int MeshNormalSource::GetPolygonNormalsChecked(Vector* out, const CPolygon& polygon, const Vector* points,
                                               int32_t polygonIndex, int32_t cornerCount)
{
    LWKX_ASSERT(cornerCount >= 0 && cornerCount <= 4);
    // Callers hand in arrays of four, so the count is clamped even where the assertion does
    // nothing.
    const int32_t n = cornerCount < 0 ? 0 : cornerCount > 4 ? 4 : cornerCount;

    bool usable = false;
    if (normalTag && polygonIndex >= 0 && polygonIndex < tagPolygons) {
        const float* corners = tagData + 12 * size_t(polygonIndex);
        usable = true;
        // One bad corner ends the loop and rejects the whole polygon; corners already written are
        // overwritten by the face normal below.
        for (int32_t i = 0; i < n && usable; ++i) {
            out[i] = FromFloats(corners + 3 * i);
            usable = IsUsable(out[i]);
        }
    } else if (phongNormals && polygonIndex >= 0) {
        const float* corners = phongNormals + 12 * size_t(polygonIndex);
        usable = true;
        for (int32_t i = 0; i < n && usable; ++i) {
            out[i] = FromFloats(corners + 3 * i);
            usable = IsUsable(out[i]);
        }
    }
    if (hasNormals && usable)
        return POLYGON_NORMALS_VALID;

    const Vector face = ComputePolygonNormal(points, polygon);
    if (!IsFinite(face))
        return POLYGON_NORMALS_DEGENERATE;
    for (int32_t i = 0; i < n; ++i)
        out[i] = face;
    return hasNormals ? POLYGON_NORMALS_REPLACED : POLYGON_NORMALS_VALID;
}

Vector ComputePolygonNormal(const Vector* points, const CPolygon& polygon)
{
    const Vector& a = points[polygon.a];
    const Vector& b = points[polygon.b];
    const Vector& c = points[polygon.c];
    if (polygon.c == polygon.d)
        return GetNormalizedVector(Cross(Sub(b, a), Sub(c, a)));
    // The cross product of the diagonals uses all four points. For the unit square (0,0), (1,0),
    // (1,1), (0,1) it is (1,-1,0) x (1,1,0) = (0,0,2), the same side as the triangle formula
    // gives.
    const Vector& d = points[polygon.d];
    return GetNormalizedVector(Cross(Sub(b, d), Sub(c, a)));
}

