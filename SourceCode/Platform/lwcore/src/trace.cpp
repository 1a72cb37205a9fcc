// The traced scene of a render: one Embree quad geometry per core mesh (a triangle repeats its
// last corner), built from the position channel of each vertex record in world space, and the
// camera rays of sample 0. A mesh's deformation samples (and its transformation samples, when
// they move it) become Embree time steps. Shading is unlit: the base colour of the primitive's
// material.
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
LWVector4 operator+(LWVector4 a, LWVector4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
LWVector4 operator*(LWVector4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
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

LWVector3 XYZ(LWVector4 v) { return {v.x, v.y, v.z}; }

// Embree takes at most this many time steps a geometry.
constexpr uint32_t kMaxTimeSteps = RTC_MAX_TIME_STEP_COUNT;

// Where time t falls in a series of evenly spread samples: the sample before it and the
// weight of the one after.
void Bracket(uint32_t samples, float t, uint32_t& i, float& f)
{
    if (samples < 2) {
        i = 0, f = 0.0f;
        return;
    }
    const float x = std::clamp(t, 0.0f, 1.0f) * float(samples - 1);
    i = std::min(uint32_t(x), samples - 2);
    f = x - float(i);
}

// Values per vertex record and sample, sample-major: sample s of record r is at s * records + r.
template <class T>
struct Series {
    uint32_t samples = 0;
    uint32_t records = 0;
    std::vector<T> values;

    void Reset(uint32_t s, uint32_t r)
    {
        samples = s, records = r;
        values.assign(size_t(s) * r, T{});
    }
    T& At(uint32_t sample, uint32_t record) { return values[size_t(sample) * records + record]; }
    const T& At(uint32_t sample, uint32_t record) const { return values[size_t(sample) * records + record]; }
    T AtTime(uint32_t record, float t) const
    {
        uint32_t i;
        float f;
        Bracket(samples, t, i, f);
        return f > 0.0f ? At(i, record) * (1.0f - f) + At(i + 1, record) * f : At(i, record);
    }
    // Barycentric over three records at time t.
    T Interpolate(const uint32_t k[3], const float w[3], float t) const
    {
        return AtTime(k[0], t) * w[0] + AtTime(k[1], t) * w[1] + AtTime(k[2], t) * w[2];
    }
};

// How the elements of a channel are read: floats, a packed normal or a packed tangent.
enum class Element { Floats, Normal, Tangent };

// The element reader of a channel and its components; false for a type that is not interpolated.
bool ElementOf(const LWVertexData::Channel& c, Element& element, uint32_t& components)
{
    const std::string type = c.typeName.str();
    const bool tangentUsage = c.usageName == LWString("LW_ATTRIBUTEUSAGETYPE_TANGENT");
    if (type == "LW_ATTRIBUTETYPE_TANGENT" || (type == "LW_ATTRIBUTETYPE_NORMAL" && tangentUsage)) {
        element = Element::Tangent, components = 4;
        return true;
    }
    if (type == "LW_ATTRIBUTETYPE_NORMAL") {
        element = Element::Normal, components = 3;
        return true;
    }
    const char* floats[] = {"LW_ATTRIBUTETYPE_FLOAT1", "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTETYPE_FLOAT3",
                            "LW_ATTRIBUTETYPE_FLOAT4"};
    for (uint32_t n = 0; n < 4; ++n)
        if (type == floats[n]) {
            element = Element::Floats, components = n + 1;
            return true;
        }
    return false;
}

LWVector4 ReadElement(const uint8_t* record, uint32_t offset, Element element, uint32_t components)
{
    if (element != Element::Floats) {
        uint32_t packed;
        std::memcpy(&packed, record + offset, sizeof packed);
        if (element == Element::Tangent)
            return LWTangent{packed}.Get();
        const LWVector3 n = LWNormal{packed}.Get();
        return {n.x, n.y, n.z, 0.0f};
    }
    float f[4] = {0, 0, 0, 0};
    std::memcpy(f, record + offset, sizeof(float) * components);
    return {f[0], f[1], f[2], f[3]};
}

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

// A vertex channel kept for lookups by name.
struct TracedAttribute {
    std::string name;
    bool tangent = false; // w holds a sign
    Series<LWVector4> values;
};

struct TracedMesh {
    uint32_t objectId = 0;
    uint32_t steps = 1;                  // Embree time steps
    Series<LWVector3> objectPositions;   // per deformation sample
    Series<LWVector3> worldPositions;    // per time step
    Series<LWVector3> normals;           // world, per time step; no samples: geometric normals
    std::vector<TracedAttribute> attributes;
    std::vector<uint32_t> corners;       // four record indices per primitive
    std::vector<uint16_t> slots;         // material slot per primitive
    std::vector<LWVector4> slotColors;
};

// The mesh's transformation at time t, linear between its samples (one sample when they are all
// the same).
struct TransformSeries {
    std::vector<LWMatrix4x4> samples;

    explicit TransformSeries(const LWMesh& mesh)
    {
        for (int i = 0; i < mesh.GetNumTransformSamples(); ++i)
            samples.push_back(mesh.GetTransform(i));
        const auto same = [&](const LWMatrix4x4& m) { return !std::memcmp(&m, &samples[0], sizeof m); };
        if (std::all_of(samples.begin(), samples.end(), same))
            samples.resize(1);
    }
    LWMatrix4x4 At(float t) const
    {
        uint32_t i;
        float f;
        Bracket(uint32_t(samples.size()), t, i, f);
        if (f <= 0.0f)
            return samples[i];
        LWMatrix4x4 m;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                m.m[r][c] = samples[i].m[r][c] * (1.0f - f) + samples[i + 1].m[r][c] * f;
        return m;
    }
};

uint32_t Gcd(uint32_t a, uint32_t b) { return b ? Gcd(b, a % b) : a; }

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
    // The records carry what the build said; the layout has room for what it holds.
    const uint32_t built = std::max(1u, mesh.GetPrimitiveSampleCount());
    if (built != position->sampleCount)
        warnings.Warn("Render: mesh '" + name + "' was built with a sample count of " + std::to_string(built) +
                      " but its layout holds " + std::to_string(position->sampleCount) + "; the fewer are traced");
    const auto samplesOf = [&](const LWVertexData::Channel& c) {
        return std::max(1u, std::min(c.sampleCount, built));
    };
    const uint32_t deformation = samplesOf(*position);

    bool hasNormals = false;
    LWVertexData::Channel normal;
    Element normalElement = Element::Floats;
    if (NormalChannel(*layout, normal)) {
        uint32_t components = 0;
        hasNormals = ElementOf(normal, normalElement, components) && normalElement != Element::Tangent &&
                     components == 3;
        if (!hasNormals)
            warnings.Warn("Render: mesh '" + name + "' has normals of type '" + normal.typeName.str() +
                          "'; geometric normals are used");
    }

    // Time steps: every deformation and transformation sample falls on one.
    TransformSeries transform(mesh);
    uint32_t transformSamples = uint32_t(transform.samples.size());
    uint32_t steps = deformation;
    if (transformSamples > 1) {
        const uint64_t a = deformation - 1, b = transformSamples - 1;
        const uint64_t intervals = a ? a / Gcd(uint32_t(a), uint32_t(b)) * b : b;
        if (intervals + 1 <= kMaxTimeSteps) {
            steps = uint32_t(intervals + 1);
        } else {
            warnings.Warn("Render: mesh '" + name + "' has " + std::to_string(deformation) + " deformation and " +
                          std::to_string(transformSamples) +
                          " transformation samples, more time steps than the tracer takes; its first "
                          "transformation sample is used");
            transform.samples.resize(1);
            transformSamples = 1;
        }
    }
    if (steps > kMaxTimeSteps) {
        warnings.Warn("Render: mesh '" + name + "' has " + std::to_string(steps) + " deformation samples; they are " +
                      "traced in " + std::to_string(kMaxTimeSteps) + " time steps");
        steps = kMaxTimeSteps;
    }
    const auto stepTime = [&](uint32_t i) { return steps > 1 ? float(i) / float(steps - 1) : 0.0f; };
    struct Step {
        LWMatrix4x4 transform;
        float normalMatrix[3][3] = {};
    };
    std::vector<Step> stepTransforms(steps);
    for (uint32_t i = 0; i < steps; ++i) {
        stepTransforms[i].transform = transform.At(stepTime(i));
        if (hasNormals && !NormalMatrix(stepTransforms[i].transform, stepTransforms[i].normalMatrix)) {
            warnings.Warn("Render: mesh '" + name + "' has a singular transform; geometric normals are used");
            hasNormals = false;
        }
    }

    // The channels kept for lookups: every used one of a type that interpolates.
    struct Kept {
        LWVertexData::Channel channel;
        Element element;
        uint32_t components;
    };
    std::vector<Kept> kept;
    LWVertexData::Channel c;
    for (uint32_t i = 0; layout->GetChannel(i, c); ++i) {
        Kept k{c, Element::Floats, 0};
        if (c.used && ElementOf(c, k.element, k.components))
            kept.push_back(std::move(k));
    }

    const uint32_t primitives = mesh.GetNumPrimitives();
    uint32_t records = 0;
    for (uint32_t p = 0; p < primitives; ++p)
        records += mesh.GetPrimitive(p).corners;
    out.objectId = mesh.GetObjectId();
    out.steps = steps;
    out.objectPositions.Reset(deformation, records);
    out.worldPositions.Reset(steps, records);
    Series<LWVector3> objectNormals;
    if (hasNormals) {
        objectNormals.Reset(samplesOf(normal), records);
        out.normals.Reset(steps, records);
    }
    for (const Kept& k : kept) {
        TracedAttribute a;
        a.name = k.channel.name.str();
        a.tangent = k.element == Element::Tangent;
        a.values.Reset(samplesOf(k.channel), records);
        out.attributes.push_back(std::move(a));
    }
    out.corners.reserve(size_t(primitives) * 4);
    out.slots.reserve(primitives);
    uint32_t r = 0;
    for (uint32_t p = 0; p < primitives; ++p) {
        const LWMesh::Primitive& prim = mesh.GetPrimitive(p);
        const uint32_t first = r;
        for (uint32_t corner = 0; corner < prim.corners; ++corner, ++r) {
            const uint8_t* v = mesh.GetVertex(p, corner);
            for (uint32_t s = 0; s < deformation; ++s)
                out.objectPositions.At(s, r) = ReadFloat3(v, position->offset + s * position->sampleStride);
            for (uint32_t s = 0; s < objectNormals.samples; ++s)
                objectNormals.At(s, r) =
                    XYZ(ReadElement(v, normal.offset + s * normal.sampleStride, normalElement, 3));
            for (size_t a = 0; a < kept.size(); ++a) {
                const Kept& k = kept[a];
                for (uint32_t s = 0; s < out.attributes[a].values.samples; ++s)
                    out.attributes[a].values.At(s, r) =
                        ReadElement(v, k.channel.offset + s * k.channel.sampleStride, k.element, k.components);
            }
        }
        const uint32_t last = r - 1;
        for (uint32_t corner = 0; corner < 4; ++corner)
            out.corners.push_back(std::min(first + corner, last));
        out.slots.push_back(prim.material);
    }
    for (uint32_t i = 0; i < steps; ++i) {
        const float t = stepTime(i);
        const Step& step = stepTransforms[i];
        for (uint32_t k = 0; k < records; ++k) {
            const LWVector3 world = TransformPoint(step.transform, out.objectPositions.AtTime(k, t));
            out.worldPositions.At(i, k) = world;
            boundsMin = {std::min(boundsMin.x, world.x), std::min(boundsMin.y, world.y), std::min(boundsMin.z, world.z)};
            boundsMax = {std::max(boundsMax.x, world.x), std::max(boundsMax.y, world.y), std::max(boundsMax.z, world.z)};
            for (int axis = 0; axis < 3; ++axis) {
                record.boundsMin[axis] = std::min(record.boundsMin[axis], (&world.x)[axis]);
                record.boundsMax[axis] = std::max(record.boundsMax[axis], (&world.x)[axis]);
            }
            if (hasNormals)
                out.normals.At(i, k) = TransformNormal(step.normalMatrix, objectNormals.AtTime(k, t));
        }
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
        rtcSetGeometryTimeStepCount(geometry, m.steps);
        const uint32_t records = m.worldPositions.records;
        bool ok = true;
        for (uint32_t step = 0; step < m.steps; ++step) {
            auto* vertices = static_cast<float*>(rtcSetNewGeometryBuffer(
                geometry, RTC_BUFFER_TYPE_VERTEX, step, RTC_FORMAT_FLOAT3, 3 * sizeof(float), records));
            ok = ok && vertices;
            for (uint32_t v = 0; vertices && v < records; ++v) {
                const LWVector3& p = m.worldPositions.At(step, v);
                vertices[3 * v] = p.x;
                vertices[3 * v + 1] = p.y;
                vertices[3 * v + 2] = p.z;
            }
        }
        auto* indices = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
            geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT4, 4 * sizeof(unsigned), m.slots.size()));
        if (ok && indices) {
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

TraceHit TracedScene::Trace(float x, float y, float time) const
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
    time = std::clamp(std::isfinite(time) ? time : 0.0f, 0.0f, 1.0f);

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
    rh.ray.time = time;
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
    uint32_t* k = result.records;
    float* w = result.weights;
    if (u + v <= 1.0f) {
        k[0] = c[0], k[1] = c[1], k[2] = c[3];
        w[0] = 1.0f - u - v, w[1] = u, w[2] = v;
    } else {
        k[0] = c[2], k[1] = c[3], k[2] = c[1];
        w[0] = u + v - 1.0f, w[1] = 1.0f - u, w[2] = 1.0f - v;
    }
    result.hit = true;
    result.mesh = int(rh.hit.geomID);
    result.time = time;
    result.world = origin + direction * rh.ray.tfar;
    result.z = Dot(result.world - d.position, d.forward);
    result.objectPosition = mesh.objectPositions.Interpolate(k, w, time);
    if (mesh.normals.samples) {
        result.normal = Normalized(mesh.normals.Interpolate(k, w, time));
    } else {
        const Series<LWVector3>& p = mesh.worldPositions;
        const LWVector3 p0 = p.AtTime(k[0], time), p1 = p.AtTime(k[1], time), p2 = p.AtTime(k[2], time);
        result.normal = Normalized(Cross(p1 - p0, p2 - p0));
    }
    const uint16_t slot = mesh.slots[rh.hit.primID];
    result.color = slot < mesh.slotColors.size() ? mesh.slotColors[slot] : LWVector4{0, 0, 0, 1};
    result.objectId = mesh.objectId;
    return result;
}

bool TracedScene::Attribute(const TraceHit& hit, const std::string& name, LWVector4& value) const
{
    const Impl& d = *m_impl;
    if (!hit.hit || hit.mesh < 0 || size_t(hit.mesh) >= d.meshes.size())
        return false;
    for (const TracedAttribute& a : d.meshes[size_t(hit.mesh)].attributes) {
        if (a.name != name)
            continue;
        value = a.values.Interpolate(hit.records, hit.weights, hit.time);
        if (a.tangent)
            value.w = value.w < 0.0f ? -1.0f : 1.0f;
        return true;
    }
    return false;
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
