// The traced scene of a render: one Embree quad geometry per core mesh (a triangle repeats its
// last corner), built from the position channel of each vertex record in world space, and the
// camera rays of sample 0. Shading is unlit: the base colour of the primitive's material.
#include "trace.h"
#include "state.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace lwcore {

void RenderWarnings::Warn(const std::string& text)
{
    if (m_said.insert(text).second)
        LW_Log(LW_LOG_WARNING, "%s", text.c_str());
}

LWVector4 ConstantColor(LWShaderNode* node, bool* evaluated, int depth)
{
    LWVector4 color{0, 0, 0, 1};
    bool ok = false;
    if (node && depth <= 8) {
        const std::string cls = node->GetClassName();
        LWVector4 value;
        if (cls == "Environment") {
            ok = true;
            LWShaderNode* source = nullptr;
            LWString output;
            if (node->GetParameterNode(node->GetParameterIndex("tex0"), source, output))
                color = ConstantColor(source, &ok, depth + 1);
            float intensity = 1.0f;
            node->GetParameterFloat(node->GetParameterIndex("background_intensity"), intensity);
            color.x *= intensity;
            color.y *= intensity;
            color.z *= intensity;
        } else if (node->GetParameterFloat4(node->GetParameterIndex("color"), value) ||
                   node->GetParameterFloat4(node->GetParameterIndex("default"), value)) {
            color = LWVector4{value.x, value.y, value.z, 1.0f};
            ok = true;
        }
    }
    if (evaluated)
        *evaluated = ok;
    return color;
}

namespace {

LWVector3 operator+(LWVector3 a, LWVector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
LWVector3 operator-(LWVector3 a, LWVector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
LWVector3 operator*(LWVector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(LWVector3 a, LWVector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
LWVector3 Cross(LWVector3 a, LWVector3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
LWVector3 Normalized(LWVector3 v)
{
    const float length = std::sqrt(Dot(v, v));
    return length > 0.0f ? v * (1.0f / length) : v;
}
LWVector3 Row(const LWMatrix4x4& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

// Points are row vectors: p' = p * M, the translation in row 3.
LWVector3 TransformPoint(const LWMatrix4x4& m, LWVector3 p)
{
    return Row(m, 0) * p.x + Row(m, 1) * p.y + Row(m, 2) * p.z + Row(m, 3);
}

// Normals go with the inverse transpose: n' = n * (M^-1)^T, that is n'_j = sum_i n_i inv[j][i].
bool NormalMatrix(const LWMatrix4x4& m, float out[3][3])
{
    const float(&a)[4][4] = m.m;
    const float det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                      a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                      a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-30f)
        return false;
    float inv[3][3];
    inv[0][0] = (a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det;
    inv[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det;
    inv[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det;
    inv[1][0] = (a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det;
    inv[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det;
    inv[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det;
    inv[2][0] = (a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det;
    inv[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det;
    inv[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = inv[j][i];
    return true;
}

LWVector3 TransformNormal(const float n3[3][3], LWVector3 n)
{
    return Normalized({n.x * n3[0][0] + n.y * n3[1][0] + n.z * n3[2][0], n.x * n3[0][1] + n.y * n3[1][1] + n.z * n3[2][1],
                       n.x * n3[0][2] + n.y * n3[1][2] + n.z * n3[2][2]});
}

LWVector3 ReadFloat3(const uint8_t* record, uint32_t offset)
{
    float f[3];
    std::memcpy(f, record + offset, sizeof f);
    return {f[0], f[1], f[2]};
}

// A channel of a layout that this renderer reads: its offset, and whether it is packed.
struct Source {
    bool present = false;
    bool packed = false;
    uint32_t offset = 0;
};

// The channel named "<<normal>>", else the first of normal usage; false without one in use.
bool NormalChannel(const LWVertexData& layout, LWVertexData::Channel& out)
{
    LWVertexData::Channel c;
    for (uint32_t i = 0; layout.GetChannel(i, c); ++i)
        if (c.used && c.name == LWString("<<normal>>")) {
            out = c;
            return true;
        }
    const LWVertexData::Channel* byUsage = layout.FindChannel("LW_ATTRIBUTEUSAGETYPE_NORMAL");
    if (!byUsage || !byUsage->used)
        return false;
    out = *byUsage;
    return true;
}

struct TracedMesh {
    uint32_t objectId = 0;
    std::vector<LWVector3> objectPositions; // per vertex record
    std::vector<LWVector3> worldPositions;
    std::vector<LWVector3> normals;         // world, per vertex record; empty: geometric normals
    std::vector<uint32_t> corners;          // four record indices per primitive
    std::vector<uint16_t> slots;            // material slot per primitive
    std::vector<LWVector4> slotColors;
};

void RtcError(void*, RTCError code, const char* text)
{
    LW_Log(LW_LOG_ERROR, "Render: Embree error %d: %s", int(code), text ? text : "");
}

} // namespace

struct TracedScene::Impl {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    std::vector<TracedMesh> meshes; // by geometry id
    bool cameraOk = false;
    bool orthographic = false;
    LWVector3 right, up, forward, position;
    float halfWidth = 0, halfHeight = 0, shiftX = 0, shiftY = 0;
    float nearClip = 0, farClip = FLT_MAX;
    float imageWidth = 1, imageHeight = 1;
    LWVector3 boundsMin{FLT_MAX, FLT_MAX, FLT_MAX}, boundsMax{-FLT_MAX, -FLT_MAX, -FLT_MAX};

    void SetUpCamera(const LWCamera& camera, RenderWarnings& warnings);
    LWVector4 SlotColor(const LWMesh& mesh, uint32_t slot, RenderWarnings& warnings) const;
    bool Prepare(const LWMesh& mesh, TracedMesh& out, LWTestRenderMesh& record, RenderWarnings& warnings);
};

void TracedScene::Impl::SetUpCamera(const LWCamera& camera, RenderWarnings& warnings)
{
    const LWCamera::Sample& s = camera.GetSample(0);
    const std::string projection = camera.GetProjectionType();
    orthographic = projection == "LW_CAMERA_TYPE_ORTHOGONAL";
    if (!orthographic && projection != "LW_CAMERA_TYPE_PERSPECTIVE") {
        warnings.Warn("Render: camera projection '" + projection + "' not supported");
        return;
    }
    if (s.fieldOfViewMode != 0)
        warnings.Warn("Render: field-of-view mode " + std::to_string(s.fieldOfViewMode) +
                      " not supported, taken as horizontal");
    const bool fovOk = orthographic ? s.fieldOfView > 0.0f : s.fieldOfView > 0.0f && s.fieldOfView < float(M_PI);
    if (!std::isfinite(s.fieldOfView) || !fovOk || !(s.aspect > 0.0f) || !std::isfinite(s.aspect)) {
        warnings.Warn("Render: camera field of view " + std::to_string(s.fieldOfView) + " or aspect " +
                      std::to_string(s.aspect) + " cannot be rendered");
        return;
    }
    right = Normalized(Row(s.transform, 0));
    up = Normalized(Row(s.transform, 1));
    forward = Normalized(Row(s.transform, 2));
    position = Row(s.transform, 3);
    // The aspect is the view's height over its width; it already holds the pixel aspect.
    halfWidth = orthographic ? 0.5f * s.fieldOfView : std::tan(0.5f * s.fieldOfView);
    halfHeight = halfWidth * s.aspect;
    // The lens shift moves the view by lensShift / filmSize of its width and height.
    shiftX = s.filmSize.x != 0.0f ? s.lensShift.x / s.filmSize.x * 2.0f * halfWidth : 0.0f;
    shiftY = s.filmSize.y != 0.0f ? s.lensShift.y / s.filmSize.y * 2.0f * halfHeight : 0.0f;
    nearClip = std::max(0.0f, s.nearClip);
    farClip = std::max(nearClip, std::min(s.farClip, FLT_MAX));
    imageWidth = float(camera.GetImageWidth());
    imageHeight = float(camera.GetImageHeight());
    cameraOk = true;
}

LWVector4 TracedScene::Impl::SlotColor(const LWMesh& mesh, uint32_t slot, RenderWarnings& warnings) const
{
    const LWVector4 black{0, 0, 0, 1};
    LWMaterial* material = mesh.GetMaterial(slot);
    if (!material) {
        warnings.Warn(std::string("Render: mesh '") + mesh.GetName() + "' has no material in slot " +
                      std::to_string(slot));
        return black;
    }
    LWShaderNode* shader = material->GetSurfaceShader();
    if (!shader) {
        warnings.Warn(std::string("Render: material '") + material->GetName() + "' has no surface shader");
        return black;
    }
    const int diffuse = shader->GetParameterIndex("diffuse");
    const int type = shader->GetParameterType(diffuse);
    if (type != LW_SHADERPARAM_COLOR && type != LW_SHADERPARAM_FLOAT4) {
        warnings.Warn(std::string("Render: cannot evaluate shader class '") + shader->GetClassName() + "'");
        return black;
    }
    LWShaderNode* source = nullptr;
    LWString output;
    if (shader->GetParameterNode(diffuse, source, output)) {
        bool evaluated = false;
        const LWVector4 color = ConstantColor(source, &evaluated);
        if (!evaluated)
            warnings.Warn(std::string("Render: cannot evaluate shader class '") + source->GetClassName() + "'");
        return color;
    }
    LWVector4 value;
    shader->GetParameterFloat4(diffuse, value);
    return LWVector4{value.x, value.y, value.z, 1.0f};
}

bool TracedScene::Impl::Prepare(const LWMesh& mesh, TracedMesh& out, LWTestRenderMesh& record,
                                RenderWarnings& warnings)
{
    const std::string name = mesh.GetName();
    if (!(mesh.GetCachedMeshFlags() & LW_CachedMeshFlag_Get("MESHFLAG_PRIMARYRAYVISIBLE")))
        return false;
    if (mesh.IsBuilding()) {
        warnings.Warn("Render: mesh '" + name + "' is still being built and is left out");
        return false;
    }
    const LWVertexData* layout = mesh.GetVertexData();
    if (!mesh.GetNumPrimitives() || !layout)
        return false;
    const LWVertexData::Channel* position = layout->FindChannel("LW_ATTRIBUTEUSAGETYPE_POSITION");
    if (!position || !position->used ||
        (position->typeName != LWString("LW_ATTRIBUTETYPE_FLOAT3") &&
         position->typeName != LWString("LW_ATTRIBUTETYPE_FLOAT4"))) {
        warnings.Warn("Render: mesh '" + name + "' has no position channel of three floats and is left out");
        return false;
    }
    if (layout->GetVertexSize() != mesh.GetVertexRecordSize()) {
        warnings.Warn("Render: mesh '" + name + "' has a vertex layout of another size than its vertices");
        return false;
    }
    Source normal;
    LWVertexData::Channel n;
    if (NormalChannel(*layout, n)) {
        if (n.typeName == LWString("LW_ATTRIBUTETYPE_NORMAL") || n.typeName == LWString("LW_ATTRIBUTETYPE_FLOAT3"))
            normal = Source{true, n.typeName == LWString("LW_ATTRIBUTETYPE_NORMAL"), n.offset};
        else
            warnings.Warn("Render: mesh '" + name + "' has normals of type '" + n.typeName.str() +
                          "'; geometric normals are used");
    }

    const LWMatrix4x4 transform = mesh.GetTransform(0);
    float normalMatrix[3][3];
    if (normal.present && !NormalMatrix(transform, normalMatrix)) {
        warnings.Warn("Render: mesh '" + name + "' has a singular transform; geometric normals are used");
        normal.present = false;
    }
    const uint32_t primitives = mesh.GetNumPrimitives();
    out.objectId = mesh.GetObjectId();
    out.corners.reserve(size_t(primitives) * 4);
    out.slots.reserve(primitives);
    for (uint32_t p = 0; p < primitives; ++p) {
        const LWMesh::Primitive& prim = mesh.GetPrimitive(p);
        const uint32_t first = uint32_t(out.objectPositions.size());
        for (uint32_t c = 0; c < prim.corners; ++c) {
            const uint8_t* v = mesh.GetVertex(p, c);
            const LWVector3 local = ReadFloat3(v, position->offset);
            const LWVector3 world = TransformPoint(transform, local);
            out.objectPositions.push_back(local);
            out.worldPositions.push_back(world);
            boundsMin = {std::min(boundsMin.x, world.x), std::min(boundsMin.y, world.y), std::min(boundsMin.z, world.z)};
            boundsMax = {std::max(boundsMax.x, world.x), std::max(boundsMax.y, world.y), std::max(boundsMax.z, world.z)};
            for (int k = 0; k < 3; ++k) {
                record.boundsMin[k] = std::min(record.boundsMin[k], (&world.x)[k]);
                record.boundsMax[k] = std::max(record.boundsMax[k], (&world.x)[k]);
            }
            if (normal.present) {
                LWVector3 n;
                if (normal.packed) {
                    LWNormal packed;
                    std::memcpy(&packed.packed, v + normal.offset, sizeof packed.packed);
                    n = packed.Get();
                } else {
                    n = ReadFloat3(v, normal.offset);
                }
                out.normals.push_back(TransformNormal(normalMatrix, n));
            }
        }
        const uint32_t last = first + prim.corners - 1;
        for (uint32_t c = 0; c < 4; ++c)
            out.corners.push_back(std::min(first + c, last));
        out.slots.push_back(prim.material);
    }
    for (uint32_t slot = 0; slot < mesh.GetNumMaterialSlots(); ++slot)
        out.slotColors.push_back(SlotColor(mesh, slot, warnings));
    return true;
}

TracedScene::TracedScene(const LWCamera& camera, const LWScene& scene, RenderWarnings& warnings,
                         std::vector<LWTestRenderMesh>& records)
    : m_impl(std::make_unique<Impl>())
{
    Impl& d = *m_impl;
    for (int i = 0; i < scene.GetMeshCount(); ++i) {
        LWTestRenderMesh record;
        const LWMesh* mesh = scene.GetMesh(i);
        record.live = IsLiveMesh(mesh);
        if (!record.live) {
            warnings.Warn("Render: the scene lists an object that is no live core mesh");
            records.push_back(record);
            continue;
        }
        record.name = mesh->GetName();
        record.objectId = mesh->GetObjectId();
        record.flags = mesh->GetCachedMeshFlags();
        for (uint32_t p = 0; p < mesh->GetNumPrimitives(); ++p)
            ++(mesh->GetPrimitive(p).corners == 4 ? record.quads : record.triangles);
        for (uint32_t slot = 0; slot < mesh->GetNumMaterialSlots(); ++slot) {
            LWMaterial* m = mesh->GetMaterial(slot);
            record.materials.push_back(m ? m->GetName() : "");
        }
        std::fill(std::begin(record.boundsMin), std::end(record.boundsMin), FLT_MAX);
        std::fill(std::begin(record.boundsMax), std::end(record.boundsMax), -FLT_MAX);
        TracedMesh traced;
        record.traced = d.Prepare(*mesh, traced, record, warnings);
        if (record.traced)
            d.meshes.push_back(std::move(traced));
        else
            record.boundsMin[0] = record.boundsMin[1] = record.boundsMin[2] = record.boundsMax[0] =
                record.boundsMax[1] = record.boundsMax[2] = 0.0f;
        records.push_back(std::move(record));
    }
    const std::pair<int, const char*> untraced[] = {
        {scene.GetMeshInstanceCount(), "mesh instances"}, {scene.GetProxyCount(), "proxies"},
        {scene.GetProxyInstanceCount(), "proxy instances"}, {scene.GetVolumeCount(), "volumes"},
        {scene.GetPointCloudCount(), "point clouds"},
    };
    for (const auto& [count, family] : untraced)
        if (count > 0)
            warnings.Warn(std::string("Render: cannot trace ") + family);
    if (d.meshes.empty())
        return;
    d.SetUpCamera(camera, warnings);
    if (!d.cameraOk)
        return;

    d.device = rtcNewDevice(nullptr);
    if (!d.device) {
        LW_Log(LW_LOG_ERROR, "Render: the ray tracing device could not be created");
        return;
    }
    rtcSetDeviceErrorFunction(d.device, RtcError, nullptr);
    d.scene = rtcNewScene(d.device);
    for (size_t id = 0; id < d.meshes.size(); ++id) {
        const TracedMesh& m = d.meshes[id];
        RTCGeometry geometry = rtcNewGeometry(d.device, RTC_GEOMETRY_TYPE_QUAD);
        auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), m.worldPositions.size()));
        auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT4, 4 * sizeof(unsigned), m.slots.size()));
        if (vertices && indices) {
            for (size_t v = 0; v < m.worldPositions.size(); ++v) {
                vertices[3 * v] = m.worldPositions[v].x;
                vertices[3 * v + 1] = m.worldPositions[v].y;
                vertices[3 * v + 2] = m.worldPositions[v].z;
            }
            std::copy(m.corners.begin(), m.corners.end(), indices);
            rtcCommitGeometry(geometry);
            rtcAttachGeometryByID(d.scene, geometry, unsigned(id));
        }
        rtcReleaseGeometry(geometry);
    }
    rtcCommitScene(d.scene);
}

TracedScene::~TracedScene()
{
    if (m_impl->scene)
        rtcReleaseScene(m_impl->scene);
    if (m_impl->device)
        rtcReleaseDevice(m_impl->device);
}

bool TracedScene::CanHit() const
{
    return m_impl->scene != nullptr;
}

TraceHit TracedScene::Trace(float x, float y) const
{
    const Impl& d = *m_impl;
    TraceHit result;
    if (!d.scene)
        return result;
    const float sx = (2.0f * x / d.imageWidth - 1.0f) * d.halfWidth + d.shiftX;
    const float sy = (1.0f - 2.0f * y / d.imageHeight) * d.halfHeight + d.shiftY;
    LWVector3 origin = d.position, direction = d.forward;
    if (d.orthographic)
        origin = d.position + d.right * sx + d.up * sy;
    else
        direction = d.forward + d.right * sx + d.up * sy;

    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh{};
    rh.ray.org_x = origin.x;
    rh.ray.org_y = origin.y;
    rh.ray.org_z = origin.z;
    rh.ray.dir_x = direction.x;
    rh.ray.dir_y = direction.y;
    rh.ray.dir_z = direction.z;
    // The direction's forward component is 1, so the ray parameter is the depth along the axis.
    rh.ray.tnear = d.nearClip;
    rh.ray.tfar = d.farClip;
    rh.ray.mask = ~0u;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(d.scene, &context, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        return result;

    const TracedMesh& mesh = d.meshes[rh.hit.geomID];
    const uint32_t* c = &mesh.corners[size_t(rh.hit.primID) * 4];
    // A quad is the triangles (0, 1, 3) and (2, 3, 1); u and v run from corner 0 over the quad.
    const float u = rh.hit.u, v = rh.hit.v;
    uint32_t k[3];
    float w[3];
    if (u + v <= 1.0f) {
        k[0] = c[0], k[1] = c[1], k[2] = c[3];
        w[0] = 1.0f - u - v, w[1] = u, w[2] = v;
    } else {
        k[0] = c[2], k[1] = c[3], k[2] = c[1];
        w[0] = u + v - 1.0f, w[1] = 1.0f - u, w[2] = 1.0f - v;
    }
    auto interpolate = [&](const std::vector<LWVector3>& values) {
        return values[k[0]] * w[0] + values[k[1]] * w[1] + values[k[2]] * w[2];
    };
    result.hit = true;
    result.world = origin + direction * rh.ray.tfar;
    result.z = Dot(result.world - d.position, d.forward);
    result.objectPosition = interpolate(mesh.objectPositions);
    if (!mesh.normals.empty()) {
        result.normal = Normalized(interpolate(mesh.normals));
    } else {
        const std::vector<LWVector3>& p = mesh.worldPositions;
        result.normal = Normalized(Cross(p[k[1]] - p[k[0]], p[k[2]] - p[k[0]]));
    }
    const uint16_t slot = mesh.slots[rh.hit.primID];
    result.color = slot < mesh.slotColors.size() ? mesh.slotColors[slot] : LWVector4{0, 0, 0, 1};
    result.objectId = mesh.objectId;
    return result;
}

void TracedScene::DepthRange(float& zmin, float& zmax) const
{
    const Impl& d = *m_impl;
    zmin = d.nearClip;
    zmax = d.nearClip;
    if (d.meshes.empty() || d.boundsMin.x > d.boundsMax.x)
        return;
    float lo = FLT_MAX, hi = -FLT_MAX;
    for (int i = 0; i < 8; ++i) {
        const LWVector3 corner{i & 1 ? d.boundsMax.x : d.boundsMin.x, i & 2 ? d.boundsMax.y : d.boundsMin.y,
                               i & 4 ? d.boundsMax.z : d.boundsMin.z};
        const float z = Dot(corner - d.position, d.forward);
        lo = std::min(lo, z);
        hi = std::max(hi, z);
    }
    zmin = std::clamp(lo, d.nearClip, d.farClip);
    zmax = std::clamp(hi, d.nearClip, d.farClip);
}

} // namespace lwcore
