// The traced scene of one render: the scene's meshes and mesh instances in an Embree scene, seen
// through the camera's rays (rays.h). Built before the bucket loop; Trace and Occluded are then
// safe on any worker thread. Times run over the shutter from 0 (open) to 1 (closed); the
// deformation and transformation samples of meshes, instances and the camera are spread evenly
// over it.
#pragma once
#include "lw/lwcore.h"
#include "lw/lwtest.h"
#include "lw/lwtexture.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace lwcore {

// Logs each distinct text once, at warning level; a render keeps one set.
class RenderWarnings {
public:
    void Warn(const std::string& text);

private:
    std::set<std::string> m_said;
};

// What the core substitutes by design, said once while the process runs, at information level:
// not a warning on every render of a document that asks for it.
void NoteOncePerRun(const std::string& text);
// Forgets what was said (tests start from a fresh core).
void ResetRunNotes();

// Names an image whose texels are not all finite, once a render: the lights read them as black.
void WarnNonFiniteTexels(RenderWarnings& warnings, const LWTexture& image);

struct TraceHit {
    bool hit = false;
    float z = 0.0f;             // along the camera's forward axis
    LWVector3 world;            // hit position in world space
    LWVector3 objectPosition;   // in the mesh's object space
    LWVector3 normal;           // world shading normal (unit length)
    LWVector4 color;            // base colour of the primitive's material, alpha 1
    uint32_t objectId = 0;
    // The hit mesh's (or instance's) cached-mesh flags (MESHFLAG_...).
    uint32_t flags = 0;
    // The hit mesh (or instance) is a matte, and its matte settings (null for no matte; they live
    // as long as the traced scene).
    bool matte = false;
    const LWMatteInfo* matteInfo = nullptr;
    // Where the hit lies, for attribute lookups: the traced mesh, the three vertex records
    // around the hit with their barycentric weights, and the ray's time.
    int mesh = -1;
    uint32_t records[3] = {0, 0, 0};
    float weights[3] = {0, 0, 0};
    float time = 0.0f;
    // The hit mesh instance's index in the scene, -1 for a mesh drawn by itself.
    int instance = -1;
    // On a hair object: the strand, its segment and the parameter along the strand (0 at its
    // first vertex, 1 at its last); -1, -1 and 0 elsewhere.
    int strand = -1;
    int segment = -1;
    float strandParameter = 0.0f;
    // The material of the hit primitive's slot (after the instance's overrides), null without.
    const LWMaterial* material = nullptr;
    // The user data shaders read at the hit: the instance's, else the mesh's; null without.
    const LWUserData* userData = nullptr;
    // The hit point's motion in the image over the shutter (open to close), pixels, x to the
    // right and y down; 0 for geometry and a camera that do not move.
    LWVector2 motion;
    // The camera ray's unit direction, and the hit's distance from the ray's origin along it.
    LWVector3 direction;
    float distance = 0.0f;
};

// Whether a mesh's cached-mesh flags give it the GI flag bit (MESHFLAG_GIVISIBLE, _GICASTER or
// _GIRECEIVER). Flags with none of the three set have made no choice (the plug-in's visibility
// masks never set them): such a mesh takes full part in GI.
inline bool HasGIFlag(uint32_t flags, uint32_t bit)
{
    static const uint32_t all = LW_CachedMeshFlag_Get("MESHFLAG_GIVISIBLE") | LW_CachedMeshFlag_Get("MESHFLAG_GICASTER") |
                                LW_CachedMeshFlag_Get("MESHFLAG_GIRECEIVER");
    return !(flags & all) || (flags & bit);
}

// The colour of a node of constant colour (its "color" or "default" parameter; an Environment's
// texture times its background intensity), opaque black for another class; evaluated tells which.
LWVector4 ConstantColor(LWShaderNode* node, bool* evaluated = nullptr, int depth = 0);

// What a caller reads of a hit beyond hit, z, world, objectId, matte, mesh, records, weights, time
// and instance, so that Trace can leave out the rest (left at its default).
enum TraceNeeds : unsigned {
    kTraceObjectPosition = 1u << 0,
    kTraceNormal = 1u << 1,
    kTraceShading = 1u << 2, // color, material, user data
    kTraceMotion = 1u << 3,
    kTraceAll = ~0u,
};

// What TracedScene::Update did.
struct TraceUpdate {
    bool changed = false;
    int meshesRebuilt = 0;
    int instancesUpdated = 0;
};

class TracedScene {
public:
    // Every mesh of the scene goes into records, traced or not, with the reason logged.
    TracedScene(const LWCamera& camera, const LWScene& scene, RenderWarnings& warnings,
                std::vector<LWTestRenderMesh>& records);
    ~TracedScene();
    TracedScene(const TracedScene&) = delete;
    TracedScene& operator=(const TracedScene&) = delete;

    // Brings a traced form up to the scene and camera it was built from, as they are now: the
    // meshes that changed are built again, the instances that changed placed again, then the
    // tracer's scene committed. False when the scene lists other objects, a change alters what is
    // traced at all, or the form traces nothing: the form is then unusable and a new one is built.
    bool Update(const LWCamera& camera, const LWScene& scene, RenderWarnings& warnings,
                std::vector<LWTestRenderMesh>& records, TraceUpdate& update);
    // Geometry to trace and a camera that can see it.
    bool CanHit() const;
    // The camera ray through the image point (x, y) in pixels, y down from the image's top, at
    // that time of the shutter, with what needs asks for.
    TraceHit Trace(float x, float y, float time, unsigned needs = kTraceAll) const;
    // The same for n image points and times at once, into hits.
    void Trace(size_t n, const float* x, const float* y, const float* time, unsigned needs, TraceHit* hits) const;
    // The named vertex channel of the hit mesh at the hit, interpolated over the corners and
    // between samples in time (not normalised; a packed tangent's w is the sign of the result).
    // Components past the channel's are 0. False for a miss or a mesh without such a channel.
    bool Attribute(const TraceHit& hit, const std::string& name, LWVector4& value) const;
    // Shaders resolve their attributes once per render: the index of the named channel of a
    // traced mesh (an empty name: its first texture coordinates), -1 without; then read it at a
    // hit of that mesh by index.
    int MeshCount() const;
    // The bytes the traced meshes' records hold (not the tracer's own structures).
    size_t HeldBytes() const;
    int FindAttribute(int mesh, const std::string& name) const;
    // The name of a traced mesh's core mesh (the primitive attribute associations name); empty
    // out of range.
    std::string MeshName(int mesh) const;
    LWVector4 AttributeAt(const TraceHit& hit, int index) const;
    // The channel's value on the first record around the hit, as stored (no interpolation: packed
    // words keep their bits); {0, 0, 0, 0} as AttributeAt.
    LWVector4 AttributeStored(const TraceHit& hit, int index) const;
    // The unit direction of a strand's segment at the hit, from its first vertex to its last;
    // false for a hit that is not on a strand.
    bool StrandTangent(const TraceHit& hit, LWVector3& tangent) const;
    // Every material a traced primitive shows (the meshes' slots and the instances' overrides).
    std::vector<const LWMaterial*> Materials() const;
    // Whether geometry that casts shadows (MESHFLAG_SHADOWCASTER) lies on the segment from origin
    // along the unit direction up to distance, at that time of the shutter. The segment starts a
    // hair (1e-4 of the origin's largest coordinate, at least 1e-4) away, so that the surface a
    // shadow ray leaves does not shadow itself.
    bool Occluded(const LWVector3& origin, const LWVector3& direction, float distance, float time) const;
    // The same for n segments from one origin at one time, traced together in packets: blocked[i]
    // for directions[i] up to distances[i].
    void Occluded(size_t n, const LWVector3& origin, const LWVector3* directions, const float* distances, float time,
                  bool* blocked) const;
    // The same for n segments of their own origins (each starting its own hair away).
    void Occluded(size_t n, const LWVector3* origins, const LWVector3* directions, const float* distances, float time,
                  bool* blocked) const;
    // The first hit of the ray from origin along the unit direction (starting a hair away, as
    // Occluded does) at that time of the shutter, with what needs asks for; z is the distance
    // along the ray. Secondary rays see every traced primitive (camera visibility is not asked);
    // gi rays (diffuse bounces) only MESHFLAG_GIVISIBLE geometry.
    TraceHit TraceRay(const LWVector3& origin, const LWVector3& direction, float time,
                      unsigned needs = kTraceAll, bool gi = false) const;
    // The hit mesh's surface frame in world space from its texture coordinates (the channel index
    // of FindAttribute, -1: the first), dpdu and dpdv unit length and perpendicular to the hit's
    // normal; false for a hit without UVs or a degenerate triangle.
    bool TangentFrame(const TraceHit& hit, int uvChannel, LWVector3& dpdu, LWVector3& dpdv) const;
    // The hit surface's tangent in world space (unit length, perpendicular to the hit's normal):
    // the mesh's first tangent channel, else the direction of its first texture coordinates' u;
    // false without either (or where they degenerate).
    bool SurfaceTangent(const TraceHit& hit, LWVector3& tangent) const;
    // The range of Z the traced geometry spans, within the clipping range.
    void DepthRange(float& zmin, float& zmax) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace lwcore
