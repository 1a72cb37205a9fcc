// The shading normals of host polygon objects, one polygon at a time: from the object's normal tag,
// else from the host's phong normals, with the face normal where the stored ones are unusable.
#pragma once
#include <kx/host.h>
#include <lw/lwtypes.h>

#include <cmath>
#include <cstdint>
#include <cstring>

// Answers of MeshNormalSource::GetPolygonNormals.
enum : int {
    POLYGON_NORMALS_DEGENERATE = 0, // the face normal is not finite
    POLYGON_NORMALS_VALID = 1,      // stored normals, or the face normal of an object without any
    POLYGON_NORMALS_REPLACED = 2,   // the stored normals were unusable; the face normal stands in
};

class MeshNormalSource {
public:
    MeshNormalSource() = default;
    MeshNormalSource(const MeshNormalSource&) = delete;
    MeshNormalSource& operator=(const MeshNormalSource&) = delete;
    // The phong normals are host memory: a source going away must give them back.
    ~MeshNormalSource() { Release(); }

    // Releases what a previous Init took, then takes the object's normal tag, else its phong normals.
    void Init(const HostPolygonObject* object);
    // Frees the phong normals through the host; the source is empty again.
    void Release();
    // Writes cornerCount (at most 4) normals of polygon polygonIndex into out.
    int GetPolygonNormals(Vector* out, const CPolygon& polygon, const Vector* points, int32_t polygonIndex,
                          int32_t cornerCount)
    {
        // Usable normals of the tag, the common case, without a call: extractions ask once a polygon.
        if (normalTag && polygonIndex >= 0 && polygonIndex < tagPolygons && cornerCount >= 0 && cornerCount <= 4) {
            const float* corners = tagData + 12 * size_t(polygonIndex);
            bool usable = true;
            for (int32_t i = 0; i < cornerCount; ++i) {
                const double x = corners[3 * i], y = corners[3 * i + 1], z = corners[3 * i + 2];
                out[i] = Vector(x, y, z);
                usable &= std::isfinite(x) & std::isfinite(y) & std::isfinite(z) & (x * x + y * y + z * z > 0.0);
            }
            if (usable)
                return POLYGON_NORMALS_VALID;
        }
        return GetPolygonNormalsChecked(out, polygon, points, polygonIndex, cornerCount);
    }

    bool HasNormals() const { return hasNormals; }
    bool IsInitialised() const { return initialised; }
    const float* GetPhongNormals() const { return phongNormals; }
    const HostTag* GetNormalTag() const { return normalTag; }

private:
    int GetPolygonNormalsChecked(Vector* out, const CPolygon& polygon, const Vector* points, int32_t polygonIndex,
                                 int32_t cornerCount);
    float* phongNormals = nullptr; // four corners of three floats per polygon; host memory
    const HostTag* normalTag = nullptr;
    const float* tagData = nullptr; // the normal tag's data: the same layout
    int32_t tagPolygons = 0;        // polygons the tag's data holds
    bool hasNormals = false;
    bool initialised = false;
};

// The unit face normal of a triangle (c == d) or quadrangle; the zero vector for a zero-length
// normal. Finiteness is not checked.
Vector ComputePolygonNormal(const Vector* points, const CPolygon& polygon);

// A core-allocated array of plain values (the corner arrays the core takes).
template <class T>
class LWCoreArray {
public:
    LWCoreArray() = default;
    LWCoreArray(const LWCoreArray&) = delete;
    LWCoreArray& operator=(const LWCoreArray&) = delete;
    ~LWCoreArray() { Clear(); }

    // Appends; a full array grows to floor(1.5 capacity) + 1. False when the core has no memory.
    // By value: v may be one of the items a growth frees.
    bool PushBack(T v)
    {
        if (count == capacity && !Reallocate(capacity + capacity / 2 + 1))
            return false;
        items[count++] = v;
        return true;
    }
    // Room for n items in all (the items kept); false when the core has no memory.
    bool Reserve(uint32_t n) { return n <= capacity || Reallocate(n); }
    // Makes the array n items long; items past the old count are left unwritten for the caller
    // to fill through Data(). False (nothing changed) when the core has no memory.
    bool Resize(uint32_t n)
    {
        if (!Reserve(n))
            return false;
        count = n;
        return true;
    }
    // No items, the storage kept.
    void RemoveAll() { count = 0; }
    void Clear()
    {
        LWFree(items);
        items = nullptr;
        count = 0;
        capacity = 0;
    }

    uint32_t GetCount() const { return count; }
    uint32_t GetCapacity() const { return capacity; }
    T* Data() { return items; }
    const T* Data() const { return items; }
    const T& operator[](uint32_t i) const { return items[i]; }

private:
    bool Reallocate(uint32_t n)
    {
        auto* storage = static_cast<T*>(LWAlloc(sizeof(T) * size_t(n)));
        if (!storage)
            return false;
        if (count > 0)
            std::memcpy(storage, items, sizeof(T) * count);
        LWFree(items);
        items = storage;
        capacity = n;
        return true;
    }
    T* items = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
};

using LWVector3Array = LWCoreArray<LWVector3>;
using LWVector2Array = LWCoreArray<LWVector2>;
