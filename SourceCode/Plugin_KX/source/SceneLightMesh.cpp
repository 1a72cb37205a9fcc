// The light mesh of mesh-shaped area lights: the linked polygon object's triangles, copied into
// the core light in the object's own space (the light is placed by the mesh's transform).
#include "SceneItemKinds.h"

#include "ObjectTracker.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "base/ObjectQueries.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>

#include <cmath>

namespace {

// Goes into ObjectKey::Set together with the node and its name, so it has a say in when
// UpdateLightMesh copies the triangles again.
constexpr UInt32 kMeshKeyDirtyFlags = 116;

// The first tracked mesh instance whose leaf is the polygon object.
TrackedObject* FindMeshInstance(const FrameInfo& frame, const HostObject* polygons)
{
    // The list of sets may be shorter than this kind's index, so its length is tested before the
    // lookup.
    if (frame.objectSets.size() <= ITEM_MESH_INSTANCE)
        return nullptr;
    for (const auto& entry : frame.objectSets[ITEM_MESH_INSTANCE])
        if (entry.second && entry.second->Leaf() == polygons)
            return entry.second;
    return nullptr;
}

Vector Sub(const Vector& a, const Vector& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// A quad takes the cross product of its diagonals, a triangle (c equal to d) that of its two edges
// from a. Corners (0,0,0), (1,0,0), (1,1,0), (0,1,0) give u = (1,-1,0), v = (1,1,0) and n =
// (0,0,2), scaled to (0,0,1). A polygon without area keeps the zero vector, as dividing by its
// length would give NaN.
Vector FaceNormal(const Vector* p, const CPolygon& poly)
{
    const Vector& q = poly.c == poly.d ? p[poly.a] : p[poly.d];
    const Vector u = Sub(p[poly.b], q);
    const Vector v = Sub(p[poly.c], p[poly.a]);
    Vector n(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
    const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (length > 0.0)
        n = Vector(n.x / length, n.y / length, n.z / length);
    return n;
}

bool InRange(Int32 index, Int32 count)
{
    return index >= 0 && index < count;
}

} // namespace

// Returns false when there is no frame or the mesh cannot be used, and true when the light is up
// to date or may rightly have no mesh. Apart from the missing frame, each failure goes through
// ClearLightMesh first.
bool SceneLight::UpdateLightMesh(SceneUpdateContext& ctx, TrackedObject& tracked, HostObject* meshObject, bool force)
{
    if (!meshObject) {
        ClearLightMesh();
        return true;
    }
    if (!ctx.frame)
        return false;
    FrameInfo& frame = *ctx.frame;
    HostPolygonObject* polygons = GetPolygonCache(meshObject, frame.document, false);
    if (!polygons) {
        LW_Log(LW_LOG_ERROR, "Light '%s': Mesh Object: '%s' does not contain polygon geometry", tracked.longName.c_str(),
               frame.MakeObjectPathName(meshObject).c_str());
        ClearLightMesh();
        return false;
    }
    TrackedObject* mesh = FindMeshInstance(frame, polygons);
    if (!mesh) {
        // An interactive frame of queried objects may simply not hold the mesh.
        if (frame.iprOptions.selectionMode != 0) {
            ClearLightMesh();
            return true;
        }
        LW_Log(LW_LOG_ERROR, "Light '%s': Mesh Object: '%s' not found", tracked.longName.c_str(),
               frame.MakeObjectPathName(meshObject).c_str());
        ClearLightMesh();
        return false;
    }

    ObjectKey key;
    key.Set(polygons, mesh->uniqueName, kMeshKeyDirtyFlags);
    // The mesh is named by its key in the frame's and the scene's tables: the placement looks it up
    // there and the registration leaves that mesh instance out.
    const std::string& meshName = mesh->pathKey;
    // With key and name unchanged the copy is skipped and the remembered names stay as they are;
    // force copies regardless.
    if (key == meshKey && meshName == lightMeshName && !force)
        return true;

    if (coreLight) {
        // This function has to free the buffer, which happens after the loop, so a new return in
        // between would leak it. Without normals each polygon gets its flat face normal.
        float* normals = GetObjectNormalData(polygons);
        coreLight->ClearMeshTriangles();
        coreLight->ClearMeshCoordinates();

        const Int32 pointCount = polygons->GetPointCount();
        const Vector* points = polygons->GetPointR();
        const CPolygon* polys = polygons->GetPolygonR();
        const Int32 polyCount = polys ? polygons->GetPolygonCount() : 0;
        const HostTag* uvwTag = polygons->GetTag(Tuvw);
        const double* uvw = uvwTag ? static_cast<const double*>(uvwTag->GetDataAddressR()) : nullptr;
        // Polygons at or beyond this count get (0,0) at their corners, so a tag shorter than the
        // polygon list is not read past its end.
        const Int32 uvwCount = uvw ? uvwTag->GetDataCount() : 0;
        const float s = float(frame.sceneScale.scale);
        Int32 skipped = 0;

        for (Int32 i = 0; i < polyCount; ++i) {
            const CPolygon& poly = polys[i];
            // A polygon that names points the object lacks would read past its points.
            if (!points || !InRange(poly.a, pointCount) || !InRange(poly.b, pointCount) ||
                !InRange(poly.c, pointCount) || !InRange(poly.d, pointCount)) {
                ++skipped;
                continue;
            }
            const bool quad = poly.c != poly.d;
            const Int32 corners = quad ? 4 : 3;
            const Int32 index[4] = {poly.a, poly.b, poly.c, poly.d};
            LWVector3 position[4];
            LWVector3 normal[4];
            LWVector2 uv[4];
            const Vector face = normals ? Vector() : FaceNormal(points, poly);
            for (Int32 k = 0; k < corners; ++k) {
                if (normals) {
                    // Twelve floats per polygon, three for each of four corners, with the fourth
                    // slot kept for triangles too: polygon 2, corner 1 starts at 24 + 3 = 27.
                    const float* n = normals + 12 * size_t(i) + 3 * size_t(k);
                    normal[k] = {n[0], n[1], n[2]};
                } else {
                    normal[k] = {float(face.x), float(face.y), float(face.z)};
                }
                const Vector& p = points[index[k]];
                position[k] = {float(p.x) * s, float(p.y) * s, float(p.z) * s};
                if (uvw && i < uvwCount) {
                    const double* corner = uvw + 12 * size_t(i) + 3 * size_t(k);
                    // The v axis is flipped: 0.25 in the host becomes 0.75 in the core.
                    uv[k] = {float(corner[0]), float(1.0 - corner[1])};
                } else {
                    uv[k] = {0.0f, 0.0f};
                }
            }
            // The host winds its polygons the other way round from the core.
            auto emit = [&](int c0, int c1, int c2) {
                const LWVector3 p[3] = {position[c0], position[c1], position[c2]};
                const LWVector3 n[3] = {normal[c0], normal[c1], normal[c2]};
                coreLight->AddMeshTriangle(p, n);
                // Tests the tag and not its data, so a tag without readable data still sends one
                // coordinate triple per triangle, filled with zeros.
                if (uvwTag) {
                    const LWVector2 t[3] = {uv[c0], uv[c1], uv[c2]};
                    coreLight->AddTriangleCoordinates(t);
                }
            };
            // Corners 0, 1, 2, 3 become the triangles (0, 2, 1) and (3, 2, 0), both reversed and
            // sharing the edge between 0 and 2.
            emit(0, 2, 1);
            if (quad)
                emit(3, 2, 0);
        }
        if (skipped > 0)
            LW_Log(LW_LOG_WARNING, "Light '%s': Mesh Object: '%s': %d polygons with point indices out of range skipped",
                   tracked.longName.c_str(), frame.MakeObjectPathName(meshObject).c_str(), int(skipped));
        if (normals)
            if (HostServices* host = kx::Host())
                host->Free(normals);
    }

    // Has to run before meshKey and lightMeshName are overwritten, since it compares the old
    // values. The former name is kept when the same node comes back under another one; a different
    // node or an unchanged name leaves it empty.
    if (meshKey.node == polygons)
        previousLightMeshName = lightMeshName != meshName ? lightMeshName : std::string();
    else
        previousLightMeshName.clear();
    meshKey = key;
    lightMeshName = meshName;
    lightMeshPathName = mesh->longName;
    return true;
}
