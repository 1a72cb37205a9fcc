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
    Release();
    if (!object)
        return;
    if (HostTag* tag = object->GetTag(Tnormal)) {
        normalTag = tag;
        tagData = static_cast<const float*>(tag->GetDataAddressR());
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
    hasNormals = false;
    initialised = false;
}

int MeshNormalSource::GetPolygonNormals(Vector* out, const CPolygon& polygon, const Vector* points,
                                        int32_t polygonIndex, int32_t cornerCount)
{
    LWKX_ASSERT(cornerCount >= 0 && cornerCount <= 4);
    const int32_t n = cornerCount < 0 ? 0 : cornerCount > 4 ? 4 : cornerCount;

    bool usable = false;
    if (normalTag && tagData && polygonIndex >= 0 && polygonIndex < normalTag->GetDataCount()) {
        const float* corners = tagData + 12 * size_t(polygonIndex);
        for (int c = 0; c < 4; ++c)
            cornerScratch[c] = FromFloats(corners + 3 * c);
        usable = true;
        for (int32_t i = 0; i < n && usable; ++i) {
            out[i] = cornerScratch[i % 4];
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
    const Vector& d = points[polygon.d];
    return GetNormalizedVector(Cross(Sub(b, d), Sub(c, a)));
}

LWVector3Array::~LWVector3Array()
{
    Clear();
}

bool LWVector3Array::Grow(const LWVector3& v)
{
    const uint32_t grown = capacity + capacity / 2 + 1;
    auto* storage = static_cast<LWVector3*>(LWAlloc(sizeof(LWVector3) * grown));
    if (!storage)
        return false;
    if (count > 0)
        std::memcpy(storage, items, sizeof(LWVector3) * count);
    LWFree(items);
    items = storage;
    capacity = grown;
    items[count++] = v;
    return true;
}

bool LWVector3Array::Reserve(uint32_t n)
{
    if (n <= capacity)
        return true;
    auto* storage = static_cast<LWVector3*>(LWAlloc(sizeof(LWVector3) * size_t(n)));
    if (!storage)
        return false;
    if (count > 0)
        std::memcpy(storage, items, sizeof(LWVector3) * count);
    LWFree(items);
    items = storage;
    capacity = n;
    return true;
}

void LWVector3Array::Clear()
{
    LWFree(items);
    items = nullptr;
    count = 0;
    capacity = 0;
}
