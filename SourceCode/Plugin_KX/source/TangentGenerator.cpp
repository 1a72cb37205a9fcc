/*
 * Computes tangents for a polygon mesh with the MikkTSpace library, once per UV set, and keeps
 * them for lookup by set, face and corner. Generate filters the polygons into faces, allocates one
 * block for all sets and runs the library on each set in turn. The library calls back into the
 * static functions, which read the mesh arrays and the current set from the generator and write
 * through output. Afterwards GetFaceIndex translates a polygon into a face and GetTangentFrame
 * reads its entry. Reset should come before a second Generate, which asserts that no block is
 * held.
 */
#include "TangentGenerator.h"

#include "SceneMeshNormals.h"
#include "base/Utils.h"

#include <kx/elements.h>
#include <kx/host.h>

#include <cmath>
#include <cstring>

namespace {

const TangentGenerator* Self(const SMikkTSpaceContext* context)
{
    return static_cast<const TangentGenerator*>(context->m_pUserData);
}

bool IsFinite(const Vector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool Coincide(const Vector& a, const Vector& b)
{
    // The tolerance is absolute and per axis. For coordinates of magnitude 1 and above,
    // neighbouring doubles are at least this far apart, so only equal values pass.
    constexpr double kEpsilon = 2.220446049250313e-16; // 2^-52
    return std::fabs(a.x - b.x) < kEpsilon && std::fabs(a.y - b.y) < kEpsilon && std::fabs(a.z - b.z) < kEpsilon;
}

} // namespace

TangentGenerator::TangentGenerator()
{
    callbacks.m_getNumFaces = &TangentGenerator::GetNumFaces;
    callbacks.m_getNumVerticesOfFace = &TangentGenerator::GetNumVerticesOfFace;
    callbacks.m_getPosition = &TangentGenerator::GetPosition;
    callbacks.m_getNormal = &TangentGenerator::GetNormal;
    callbacks.m_getTexCoord = &TangentGenerator::GetTexCoord;
    callbacks.m_setTSpaceBasic = &TangentGenerator::SetTangent;
    callbacks.m_setTSpace = nullptr;
    // The context holds pointers to this object and to its callbacks member, so the generator must
    // stay at the same address while they are in use.
    context.m_pInterface = &callbacks;
    context.m_pUserData = this;
}

TangentGenerator::~TangentGenerator()
{
    Reset();
}

void TangentGenerator::ClearCurrentSet()
{
    // These pointers refer to the caller's set list and to tag data, so they must not outlive the
    // Generate call that set them.
    currentSet = nullptr;
    currentSetIndex = -1;
    currentUVW = nullptr;
    currentUVWCount = 0;
    output = nullptr;
}

void TangentGenerator::Reset()
{
    faceIndices.clear();
    faces.clear();
    positions.clear();
    normals.clear();
    if (result)
        if (HostServices* host = kx::Host())
            host->Free(result);
    result = nullptr;
    resultEntries = 0;
    ClearCurrentSet();
    setCount = 0;
    ready = false;
}

bool TangentGenerator::Generate(const HostPolygonObject* object, const std::vector<UVSetEntry>& sets,
                                MeshNormalSource& normalSource)
{
    // Cleared first, so that after a failed run GetTangentFrame refuses instead of reading old
    // data.
    ready = false;
    setCount = int32_t(sets.size());
    if (sets.empty() || !object)
        return false;

    const CPolygon* polygons = object->GetPolygonR();
    const Vector* points = object->GetPointR();
    // A missing array counts as empty. With no polygons there are no entries, and the allocation
    // step below returns false.
    const int32_t polygonCount = polygons ? object->GetPolygonCount() : 0;
    const int32_t pointCount = points ? object->GetPointCount() : 0;

    faceIndices.clear();
    faces.clear();
    positions.clear();
    normals.clear();
    faceIndices.reserve(size_t(polygonCount > 0 ? polygonCount : 0));
    faces.reserve(size_t(polygonCount > 0 ? polygonCount : 0));
    positions.reserve(size_t(pointCount > 0 ? pointCount : 0));
    normals.reserve(3 * size_t(pointCount > 0 ? pointCount : 0));

    for (int32_t k = 0; k < polygonCount; ++k) {
        const CPolygon& polygon = polygons[k];
        const int32_t corners[4] = {polygon.a, polygon.b, polygon.c, polygon.d};
        // A corner past the points would be read by the normal source before anything else.
        bool inRange = true;
        for (int32_t index : corners)
            inRange = inRange && index >= 0 && index < pointCount;
        // A polygon whose last two corners are the same point index is a triangle.
        const int32_t cornerCount = polygon.c == polygon.d ? 3 : 4;
        float cornerNormals[4][3];
        if (!inRange ||
            GetPolygonNormalsFloat(normalSource, cornerNormals, polygon, points, k, cornerCount) ==
                POLYGON_NORMALS_DEGENERATE) {
            // Dropped polygons still get an entry, so faceIndices stays indexed by polygon number.
            faceIndices.push_back(-1);
            continue;
        }
        const Vector cornerPositions[4] = {points[corners[0]], points[corners[1]], points[corners[2]],
                                           points[corners[3]]};
        if (!IsPolygonUsable(cornerCount, cornerPositions)) {
            faceIndices.push_back(-1);
            continue;
        }
        const int32_t first = int32_t(positions.size());
        // Corners are not shared between faces: each face takes four slots, so face 5 starts at
        // vertex 20. A triangle fills its fourth slot too, but no face index refers to it.
        for (int c = 0; c < 4; ++c) {
            positions.push_back(cornerPositions[c]);
            normals.insert(normals.end(), cornerNormals[c], cornerNormals[c] + 3);
        }
        Face face;
        face.vertices[0] = first;
        face.vertices[1] = first + 1;
        face.vertices[2] = first + 2;
        // Repeating the third vertex marks a triangle, which GetNumVerticesOfFace detects.
        face.vertices[3] = cornerCount == 3 ? first + 2 : first + 3;
        face.polygon = k;
        faceIndices.push_back(int32_t(faces.size()));
        faces.push_back(face);
    }

    // One entry per set, face and corner, with four floats each: the tangent and its sign. Two
    // sets of 10 faces need 80 entries, or 320 floats.
    const size_t entries = size_t(setCount) * faces.size() * 4;
    LWKX_ASSERT(result == nullptr);
    if (result) {
        if (HostServices* host = kx::Host())
            host->Free(result);
        result = nullptr;
    }
    HostServices* host = kx::Host();
    // If every polygon was dropped, there is nothing to allocate, and this counts as failure just
    // like a failed allocation.
    result = host && entries ? static_cast<float*>(host->Alloc(entries * 4 * sizeof(float))) : nullptr;
    if (!result) {
        resultEntries = 0;
        return false;
    }
    resultEntries = entries;
    // Corners the library does not write, such as the fourth of a triangle, then read as zero.
    std::memset(result, 0, entries * 4 * sizeof(float));

    for (int32_t s = 0; s < setCount; ++s) {
        const UVSetEntry& set = sets[size_t(s)];
        currentSet = &set;
        currentSetIndex = s;
        currentUVW = nullptr;
        currentUVWCount = 0;
        // Only a tag of whole polygons of doubles can be read as UVW corners.
        if (set.uvwTag && set.uvwTag->GetDataElementSize() == int32_t(12 * sizeof(double))) {
            currentUVW = static_cast<const double*>(set.uvwTag->GetDataAddressR());
            currentUVWCount = currentUVW ? set.uvwTag->GetDataCount() : 0;
        }
        // Each face takes 16 floats, so with 10 faces the second set starts at float 160.
        output = result + size_t(s) * faces.size() * 16;
        if (!genTangSpaceDefault(&context)) {
            // A failure in one set discards the results of the sets before it as well.
            Reset();
            return false;
        }
    }

    ClearCurrentSet();
    ready = true;
    return true;
}

bool TangentGenerator::GetTangentFrame(float tangent[3], float bitangent[3], int32_t set, int32_t face,
                                       int32_t corner, const float normal[3]) const
{
    // Signed bounds: a dropped polygon's face -1 must not read before the block.
    if (!ready || !result || set < 0 || set >= setCount || face < 0 || face >= int32_t(faces.size()) ||
        corner < 0 || corner > 3)
        return false;
    // Uses the layout SetTangent writes. With 10 faces, set 1, face 2, corner 3 is entry (10 + 2)
    // * 4 + 3 = 51, at float 204.
    const float* entry = result + ((size_t(set) * faces.size() + size_t(face)) * 4 + size_t(corner)) * 4;
    const float t[3] = {entry[0], entry[1], entry[2]};
    const float sign = entry[3];
    tangent[0] = t[0];
    tangent[1] = t[1];
    tangent[2] = t[2];
    // The bitangent is the sign times the cross product of normal and tangent, so it is not
    // stored. The normal is the caller's and should match the one used for generation.
    bitangent[0] = sign * (normal[1] * t[2] - normal[2] * t[1]);
    bitangent[1] = sign * (normal[2] * t[0] - normal[0] * t[2]);
    bitangent[2] = sign * (normal[0] * t[1] - normal[1] * t[0]);
    return true;
}

int32_t TangentGenerator::GetFaceIndex(int32_t polygon) const
{
    // Out-of-range polygons give the same -1 as dropped ones, and GetTangentFrame turns that down.
    if (polygon < 0 || polygon >= int32_t(faceIndices.size()))
        return -1;
    return faceIndices[size_t(polygon)];
}

int TangentGenerator::GetNumFaces(const SMikkTSpaceContext* context)
{
    return int(Self(context)->faces.size());
}

int TangentGenerator::GetNumVerticesOfFace(const SMikkTSpaceContext* context, int face)
{
    const Face& f = Self(context)->faces[size_t(face)];
    return f.vertices[3] == f.vertices[2] ? 3 : 4;
}

void TangentGenerator::GetPosition(const SMikkTSpaceContext* context, float out[], int face, int corner)
{
    const TangentGenerator* self = Self(context);
    const Vector& p = self->positions[size_t(self->faces[size_t(face)].vertices[corner % 4])];
    out[0] = float(p.x);
    out[1] = float(p.y);
    out[2] = float(p.z);
}

void TangentGenerator::GetNormal(const SMikkTSpaceContext* context, float out[], int face, int corner)
{
    const TangentGenerator* self = Self(context);
    const float* n = self->normals.data() + 3 * size_t(self->faces[size_t(face)].vertices[corner % 4]);
    out[0] = n[0];
    out[1] = n[1];
    out[2] = n[2];
}

void TangentGenerator::GetTexCoord(const SMikkTSpaceContext* context, float out[], int face, int corner)
{
    // The UVW corners are scratch of the generator, which the library only hands out as const.
    TangentGenerator* self = const_cast<TangentGenerator*>(Self(context));
    // Zero stays the answer for every corner if the set has no usable UVW data or the tag has too
    // few polygons.
    out[0] = 0.0f;
    out[1] = 0.0f;
    if (face < 0 || face >= int(self->faces.size())) {
        LWKX_ASSERT(false);
        return;
    }
    const int32_t polygon = self->faces[size_t(face)].polygon;
    if (!self->currentUVW || !self->currentSet || polygon >= self->currentUVWCount)
        return;
    // The tag is indexed by the original polygon, not by the face, because dropped polygons make
    // the two numbers differ.
    std::memcpy(self->uvwCorners, self->currentUVW + 12 * size_t(polygon), sizeof(self->uvwCorners));
    const double* uvw = self->uvwCorners[corner % 4];
    const UVSetEntry& set = *self->currentSet;
    out[0] = float(uvw[0] * set.scaleU + set.offsetU);
    // V is flipped after scale and offset: 0.25 with scale 1 and offset 0 becomes 0.75.
    out[1] = float(1.0 - (uvw[1] * set.scaleV + set.offsetV));
}

void TangentGenerator::SetTangent(const SMikkTSpaceContext* context, const float tangent[], float sign, int face,
                                  int corner)
{
    const TangentGenerator* self = Self(context);
    // output already points to the current set, so only face and corner enter the offset.
    float* entry = self->output + (size_t(face) * 4 + size_t(corner % 4)) * 4;
    entry[0] = tangent[0];
    entry[1] = tangent[1];
    entry[2] = tangent[2];
    entry[3] = sign;
}

bool IsPolygonUsable(int32_t cornerCount, const Vector* corners)
{
    // Other corner counts are accepted without looking at the points.
    if (cornerCount != 3 && cornerCount != 4)
        return true;
    for (int32_t i = 0; i < cornerCount; ++i)
        if (!IsFinite(corners[i]))
            return false;
    int pairs = 0;
    for (int32_t i = 0; i < cornerCount; ++i)
        for (int32_t j = i + 1; j < cornerCount; ++j)
            pairs += Coincide(corners[i], corners[j]) ? 1 : 0;
    // A quad may have one coinciding pair, since three distinct corners remain. Two separate pairs
    // count 2 and three equal corners count 3, so both are rejected.
    return cornerCount == 3 ? pairs == 0 : pairs <= 1;
}

int GetPolygonNormalsFloat(MeshNormalSource& source, float (&out)[4][3], const CPolygon& polygon,
                           const Vector* points, int32_t polygonIndex, int32_t cornerCount)
{
    Vector corners[4];
    const int answer = source.GetPolygonNormals(corners, polygon, points, polygonIndex, cornerCount);
    // All four normals are narrowed to float whatever the corner count, and the source's answer is
    // passed on for the caller to test.
    for (int c = 0; c < 4; ++c) {
        out[c][0] = float(corners[c].x);
        out[c][1] = float(corners[c].y);
        out[c][2] = float(corners[c].z);
    }
    return answer;
}
