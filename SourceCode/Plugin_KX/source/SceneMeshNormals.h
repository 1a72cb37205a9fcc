// The shading normals of host polygon objects, one polygon at a time: from the object's normal tag,
// else from the host's phong normals, with the face normal where the stored ones are unusable.
#pragma once
#include <kx/host.h>
#include <lw/lwtypes.h>

#include <cstdint>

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
                          int32_t cornerCount);

    bool HasNormals() const { return hasNormals; }
    bool IsInitialised() const { return initialised; }
    const float* GetPhongNormals() const { return phongNormals; }
    const HostTag* GetNormalTag() const { return normalTag; }

private:
    float* phongNormals = nullptr; // four corners of three floats per polygon; host memory
    const HostTag* normalTag = nullptr;
    const float* tagData = nullptr; // the normal tag's data: the same layout
    Vector cornerScratch[4];
    bool hasNormals = false;
    bool initialised = false;
};

// The unit face normal of a triangle (c == d) or quadrangle; the zero vector for a zero-length
// normal. Finiteness is not checked.
Vector ComputePolygonNormal(const Vector* points, const CPolygon& polygon);

// A core-allocated array of float triples.
class LWVector3Array {
public:
    LWVector3Array() = default;
    LWVector3Array(const LWVector3Array&) = delete;
    LWVector3Array& operator=(const LWVector3Array&) = delete;
    ~LWVector3Array();

    // Appends; a full array grows to floor(1.5 capacity) + 1. False when the core has no memory.
    bool PushBack(const LWVector3& v)
    {
        if (count == capacity)
            return Grow(v);
        items[count++] = v;
        return true;
    }
    // Room for n items in all (the items kept); false when the core has no memory.
    bool Reserve(uint32_t n);
    // No items, the storage kept.
    void RemoveAll() { count = 0; }
    void Clear();

    uint32_t GetCount() const { return count; }
    uint32_t GetCapacity() const { return capacity; }
    const LWVector3* Data() const { return items; }
    const LWVector3& operator[](uint32_t i) const { return items[i]; }

private:
    bool Grow(const LWVector3& v);
    LWVector3* items = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
};
