// Tangent frames per face corner of a host polygon object, one set per UV set, made with the
// MikkTSpace algorithm over the object's corners, normals and UVW tags.
#pragma once
#include "base/MikkTSpace.h"

#include <kx/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

class HostPolygonObject;
class HostTag;
class MeshNormalSource;
struct CPolygon;

// One UV set to generate tangents for: its UVW tag (null: every corner reads UV (0, 0)) and the
// transform u·scale + offset applied to the tag's u and v before v is flipped.
struct UVSetEntry {
    const HostTag* uvwTag = nullptr;
    double scaleU = 1.0, scaleV = 1.0;
    double offsetU = 0.0, offsetV = 0.0;
};

class TangentGenerator {
public:
    // Four vertex indices (a triangle repeats its third) and the host polygon the face stands for.
    struct Face {
        int32_t vertices[4];
        int32_t polygon;
    };

    TangentGenerator();
    ~TangentGenerator();
    TangentGenerator(const TangentGenerator&) = delete;
    TangentGenerator& operator=(const TangentGenerator&) = delete;

    // Empties the face map, faces and vertices, frees the result block; not ready afterwards.
    void Reset();
    // Faces for every usable polygon (usable corner normals, finite and not coincident corners),
    // then one MikkTSpace run per UV set. False without UV sets, when memory runs out or a run
    // fails; the generator is then empty. The generator must be reset between generations.
    bool Generate(const HostPolygonObject* object, const std::vector<UVSetEntry>& sets, MeshNormalSource& normals);
    // The stored tangent of (set, face, corner) and the bitangent sign × (normal × tangent).
    // False, outputs untouched, when not ready or set, face or corner is out of range.
    bool GetTangentFrame(float tangent[3], float bitangent[3], int32_t set, int32_t face, int32_t corner,
                         const float normal[3]) const;

    bool IsReady() const { return ready; }
    // The generator face of a host polygon; -1 for a dropped polygon or one past the map.
    int32_t GetFaceIndex(int32_t polygon) const;
    const std::vector<int32_t>& GetFaceMap() const { return faceIndices; }
    const std::vector<Face>& GetFaces() const { return faces; }
    int32_t GetFaceCount() const { return int32_t(faces.size()); }
    int32_t GetSetCount() const { return setCount; }
    // Four floats (x, y, z, sign) per set, face and corner: set-major, then face, then corner.
    const float* GetResult() const { return result; }
    size_t GetResultBytes() const { return resultEntries * 4 * sizeof(float); }

private:
    static int GetNumFaces(const SMikkTSpaceContext* context);
    static int GetNumVerticesOfFace(const SMikkTSpaceContext* context, int face);
    static void GetPosition(const SMikkTSpaceContext* context, float out[], int face, int corner);
    static void GetNormal(const SMikkTSpaceContext* context, float out[], int face, int corner);
    static void GetTexCoord(const SMikkTSpaceContext* context, float out[], int face, int corner);
    static void SetTangent(const SMikkTSpaceContext* context, const float tangent[], float sign, int face,
                           int corner);
    void ClearCurrentSet();

    SMikkTSpaceContext context;
    SMikkTSpaceInterface callbacks;
    double uvwCorners[4][3] = {};
    const double* currentUVW = nullptr; // the current set's tag data; null without a tag
    const UVSetEntry* currentSet = nullptr;
    std::vector<int32_t> faceIndices;
    std::vector<Face> faces;
    std::vector<Vector> positions;
    std::vector<float> normals; // three floats per vertex
    float* result = nullptr;    // host memory
    size_t resultEntries = 0;
    float* output = nullptr; // the current set's first entry
    int32_t currentSetIndex = -1;
    int32_t setCount = 0;
    int32_t currentUVWCount = 0;
    bool ready = false;
};

// Every coordinate of the corners (three for a triangle, four for a quad) finite, and among the
// corner pairs closer than 2^-52 on every axis none for a triangle and at most one for a quad.
// Other corner counts are usable.
bool IsPolygonUsable(int32_t cornerCount, const Vector* corners);
// MeshNormalSource::GetPolygonNormals on zeroed doubles, the four normals as floats; its answer.
int GetPolygonNormalsFloat(MeshNormalSource& source, float (&out)[4][3], const CPolygon& polygon,
                           const Vector* points, int32_t polygonIndex, int32_t cornerCount);
