// The triangles of an object laid out for a bake (world-space corners with normals and UVs) and
// the bake target derived from their UVs: image size, UV tiles and the id that names the files.
#pragma once
#include <kx/host.h>
#include <lw/lwchannels.h>
#include <lw/lwtypes.h>

#include "SceneMeshNormals.h"

#include <cstdint>

class HostPolygonObject;
class HostTag;

// One entry per triangle corner, in the same order in all three arrays.
struct BakeGeometry {
    LWVector3Array positions; // world space
    LWVector3Array normals;   // world space, not renormalised
    LWVector2Array uvs;       // v already flipped
    void Clear();
    // No corners, the storage kept for the next object.
    void RemoveAll();
};

// What ConfigureBakeTarget reads of the bake's settings.
struct BakeTargetSettings {
    Int32 width = 512, height = 512; // one tile
    Int32 tileMode = 0;
    Int32 uTiles = 1, vTiles = 1;
    bool autoTiles = true;
};

struct BakeTarget {
    Int32 width = 512, height = 512; // the whole image: tiles x one tile
    Int32 uTiles = 1, vTiles = 1;
    LWArray<LWTileIndex> tiles; // v outer, u inner
    Int32 tileMode = 0;
    HostString objectName;
    HostString bakeId;
};

// Lays the object's polygons out as triangles. The flags are only ever set: the caller clears
// them. invalidGeometry: a polygon was left out (a corner index out of range, a face normal that
// is not finite, no UV entry).
void PrepareBakeObject(BakeGeometry& geometry, const HostPolygonObject* object, const Matrix& globalMatrix,
                       const HostTag* uvwTag, double sceneScale, bool& invalidGeometry, bool& outsideUnitSquare,
                       bool& negativeUV);

// False for a configuration that cannot be baked (an empty size, no tiles, a side above 65536).
bool ConfigureBakeTarget(BakeTarget& target, const BakeGeometry& geometry, const BakeTargetSettings& settings,
                         const HostString& objectName);

// The inverse of an affine matrix (row-major, translation in row 3); false (out untouched) for a
// 3 x 3 part that is singular or too close to it.
bool InvertAffineMatrix(const LWMatrix4x4& in, LWMatrix4x4& out);
