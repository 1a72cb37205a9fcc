#include "volumerender.h"
#include "coremath.h"
#include "shade.h"
#include "trace.h"

#include "lw/lwvolume.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>
#include <string>

namespace lwcore {

namespace {

// A ray's march through one grid takes at most this many steps (its shadow march fewer): a grid
// whose voxels are tiny against its box is marched with longer steps instead of for ever.
constexpr double kMarchSteps = 4096.0;
constexpr double kShadowSteps = 512.0;

// One grid placed in the world: its values and the map from world space to its voxel indices.
struct Field {
    const LWVolumeGrid::Grid* grid = nullptr;
    float inverse[3][3] = {};
    LWVector3 translation; // of the index-to-world map
    float step = 1.0f;     // half a voxel, in world units

    bool Place(const LWVolumeGrid::Grid& g, const LWMatrix4x4& indexToWorld)
    {
        grid = &g;
        if (Invert3x3(indexToWorld, inverse) == 0.0f)
            return false;
        translation = Row(indexToWorld, 3);
        const float voxel = std::min({std::sqrt(Dot(Row(indexToWorld, 0), Row(indexToWorld, 0))),
                                      std::sqrt(Dot(Row(indexToWorld, 1), Row(indexToWorld, 1))),
                                      std::sqrt(Dot(Row(indexToWorld, 2), Row(indexToWorld, 2)))});
        step = 0.5f * voxel;
        return step > 0.0f && std::isfinite(step);
    }
    LWVector3 ToIndex(const LWVector3& p) const
    {
        const LWVector3 d = p - translation;
        return {d.x * inverse[0][0] + d.y * inverse[1][0] + d.z * inverse[2][0],
                d.x * inverse[0][1] + d.y * inverse[1][1] + d.z * inverse[2][1],
                d.x * inverse[0][2] + d.y * inverse[1][2] + d.z * inverse[2][2]};
    }
    LWVector3 DirectionToIndex(const LWVector3& d) const
    {
        return {d.x * inverse[0][0] + d.y * inverse[1][0] + d.z * inverse[2][0],
                d.x * inverse[0][1] + d.y * inverse[1][1] + d.z * inverse[2][1],
                d.x * inverse[0][2] + d.y * inverse[1][2] + d.z * inverse[2][2]};
    }
    // The ray's stretch inside the grid's box (voxels spanning half a voxel about their indices).
    bool Clip(const LWVector3& origin, const LWVector3& direction, float& t0, float& t1) const
    {
        const LWVector3 o = ToIndex(origin), d = DirectionToIndex(direction);
        const float os[3] = {o.x, o.y, o.z}, ds[3] = {d.x, d.y, d.z};
        for (int a = 0; a < 3; ++a) {
            const float lo = float(grid->min[a]) - 0.5f, hi = float(grid->max[a]) + 0.5f;
            if (std::fabs(ds[a]) < 1e-20f) {
                if (os[a] < lo || os[a] > hi)
                    return false;
                continue;
            }
            float a0 = (lo - os[a]) / ds[a], a1 = (hi - os[a]) / ds[a];
            if (a0 > a1)
                std::swap(a0, a1);
            t0 = std::max(t0, a0);
            t1 = std::min(t1, a1);
        }
        return t0 < t1;
    }
    // Trilinear between voxel centres, clamped to the box; component c of a vector grid.
    float Value(const LWVector3& p, int c = 0) const
    {
        const LWVector3 q = ToIndex(p);
        const float qs[3] = {q.x, q.y, q.z};
        int i0[3];
        float f[3];
        int n[3];
        for (int a = 0; a < 3; ++a) {
            n[a] = grid->max[a] - grid->min[a] + 1;
            const float local = std::clamp(qs[a] - float(grid->min[a]), 0.0f, float(n[a] - 1));
            i0[a] = std::min(int(local), std::max(n[a] - 2, 0));
            f[a] = n[a] > 1 ? local - float(i0[a]) : 0.0f;
        }
        const int k = grid->components;
        auto at = [&](int x, int y, int z) {
            x = std::min(x, n[0] - 1), y = std::min(y, n[1] - 1), z = std::min(z, n[2] - 1);
            return grid->values[((size_t(z) * size_t(n[1]) + size_t(y)) * size_t(n[0]) + size_t(x)) * size_t(k) +
                                size_t(c)];
        };
        float v = 0.0f;
        for (int corner = 0; corner < 8; ++corner) {
            const int dx = corner & 1, dy = (corner >> 1) & 1, dz = (corner >> 2) & 1;
            const float w = (dx ? f[0] : 1.0f - f[0]) * (dy ? f[1] : 1.0f - f[1]) * (dz ? f[2] : 1.0f - f[2]);
            if (w > 0.0f)
                v += w * at(i0[0] + dx, i0[1] + dy, i0[2] + dz);
        }
        return v;
    }
};

LWVector3 Color(const LWShaderNode& s, const char* name)
{
    LWVector4 c{1, 1, 1, 1};
    s.GetParameterFloat4(s.GetParameterIndex(name), c);
    return {std::max(c.x, 0.0f), std::max(c.y, 0.0f), std::max(c.z, 0.0f)};
}
float Float(const LWShaderNode& s, const char* name, float fallback)
{
    float v = fallback;
    s.GetParameterFloat(s.GetParameterIndex(name), v);
    return v;
}
std::string Text(const LWShaderNode& s, const char* name)
{
    LWString v;
    s.GetParameterString(s.GetParameterIndex(name), v);
    return v.str();
}

const LWVolumeGrid::Grid* FindGrid(const LWVolumeGrid& volume, const std::string& name)
{
    if (name.empty())
        return nullptr;
    for (const LWVolumeGrid::Grid& g : volume.GetGrids())
        if (g.name == name && !g.values.empty())
            return &g;
    return nullptr;
}

// The placement a render without motion blur sees: the middle sample.
LWMatrix4x4 Placement(const LWVolumeGrid& volume)
{
    LWMatrix4x4 m;
    const int n = volume.GetTransformSampleCount();
    volume.GetTransform(m, n > 1 ? n / 2 : 0);
    return m;
}

} // namespace

struct VolumeScene::Medium {
    Field density;
    Field emission;
    bool emits = false;
    float densityScale = 1.0f;
    LWVector3 albedo;   // scattering over extinction
    float phase = 0.0f; // Henyey-Greenstein anisotropy
    LWVector3 emitted;  // emission scale x colour
    float step = 1.0f;
    bool seen = true;    // by camera rays
    bool shadows = true; // on surfaces

    bool Segment(const LWVector3& origin, const LWVector3& direction, float tmax, float& t0, float& t1) const
    {
        float a0 = 0.0f, a1 = tmax;
        bool any = density.Clip(origin, direction, a0, a1);
        t0 = a0, t1 = a1;
        if (emits) {
            float b0 = 0.0f, b1 = tmax;
            if (emission.Clip(origin, direction, b0, b1)) {
                t0 = any ? std::min(t0, b0) : b0;
                t1 = any ? std::max(t1, b1) : b1;
                any = true;
            }
        }
        return any;
    }
    bool Inside(const Field& f, const LWVector3& p) const
    {
        const LWVector3 q = f.ToIndex(p);
        const float qs[3] = {q.x, q.y, q.z};
        for (int a = 0; a < 3; ++a)
            if (qs[a] < float(f.grid->min[a]) - 0.5f || qs[a] > float(f.grid->max[a]) + 0.5f)
                return false;
        return true;
    }
    float Extinction(const LWVector3& p) const
    {
        return Inside(density, p) ? std::max(0.0f, density.Value(p) * densityScale) : 0.0f;
    }
    float Emission(const LWVector3& p) const
    {
        return emits && Inside(emission, p) ? std::max(0.0f, emission.Value(p)) : 0.0f;
    }
};

VolumeScene::VolumeScene(const LWScene& scene, RenderWarnings& warnings)
{
    std::set<std::string> unevaluated;
    const uint32_t seen = LW_CachedMeshFlag_Get("MESHFLAG_PRIMARYRAYVISIBLE");
    const uint32_t caster = LW_CachedMeshFlag_Get("MESHFLAG_SHADOWCASTER");
    for (int i = 0; i < scene.GetVolumeCount(); ++i) {
        const LWVolumeGrid* volume = scene.GetVolume(i);
        const uint32_t flags = volume ? uint32_t(volume->GetMeshFlagsValue()) : 0u;
        if (!volume || !(flags & (seen | caster)) || volume->GetMatteInfo().matte)
            continue;
        const LWMaterial* material = volume->GetMaterial();
        const LWShaderNode* shader = material ? material->GetFlagShader("LW_SF_VOLUME") : nullptr;
        if (!shader || std::string(shader->GetClassName()) != "Volume") {
            if (shader)
                warnings.Warn(std::string("Render: volume shader class '") + shader->GetClassName() +
                              "' is not evaluated; its volumes are left out");
            continue;
        }
        if (!volume->GetVelocityGrids().empty())
            unevaluated.insert("velocity");
        if (!Text(*shader, "absorption_channel").empty())
            unevaluated.insert("absorption curves");
        if (!Text(*shader, "temperature_channel").empty())
            unevaluated.insert("temperature");

        const LWVolumeGrid::Grid* density = FindGrid(*volume, Text(*shader, "density_channel"));
        if (!density)
            continue;
        // Index space to object space, then the object's placement.
        LWMatrix4x4 gridTransform;
        volume->GetGridTransform(gridTransform);
        const LWMatrix4x4 placement = Placement(*volume);
        auto toWorld = [&](const LWVolumeGrid::Grid& g) {
            LWMatrix4x4 objectSpace, world;
            g.indexToObject.Multiply(objectSpace, gridTransform);
            objectSpace.Multiply(world, placement);
            return world;
        };
        auto medium = std::make_unique<Medium>();
        if (!medium->density.Place(*density, toWorld(*density)))
            continue;
        medium->seen = (flags & seen) != 0;
        medium->shadows = (flags & caster) != 0;
        m_seen = m_seen || medium->seen;
        m_casters = m_casters || medium->shadows;
        medium->densityScale = std::max(0.0f, Float(*shader, "density_scale", 1.0f));
        const LWVector3 scatter = Color(*shader, "scatter_color") * std::max(0.0f, Float(*shader, "scatter_weight", 1.0f));
        medium->albedo = {std::min(scatter.x, 1.0f), std::min(scatter.y, 1.0f), std::min(scatter.z, 1.0f)};
        const float phase = Float(*shader, "phase", 0.0f);
        medium->phase = std::isfinite(phase) ? std::clamp(phase, -0.99f, 0.99f) : 0.0f;
        medium->emitted = Color(*shader, "emission_color") * std::max(0.0f, Float(*shader, "emission_scale", 1.0f));
        medium->step = medium->density.step;
        if (const LWVolumeGrid::Grid* e = FindGrid(*volume, Text(*shader, "emission_channel"))) {
            medium->emits = medium->emission.Place(*e, toWorld(*e));
            if (medium->emits)
                medium->step = std::min(medium->step, medium->emission.step);
        }
        m_media.push_back(std::move(medium));
    }
    if (!unevaluated.empty() && !m_media.empty()) {
        std::string list;
        for (const std::string& name : unevaluated)
            list += (list.empty() ? "" : ", ") + name;
        warnings.Warn("Render: volumes are drawn without " + list);
    }
}

VolumeScene::~VolumeScene() = default;

void VolumeScene::March(const SceneLights& lights, const TracedScene& traced, const LWVector3& origin,
                        const LWVector3& direction, float tmax, float time, uint64_t seed, LWVector3& radiance,
                        float& transmittance) const
{
    radiance = {0, 0, 0};
    transmittance = 1.0f;
    struct Active {
        const Medium* medium;
        float t0, t1;
        double step;
    };
    std::vector<Active> active;
    float start = FLT_MAX, end = 0.0f;
    for (const auto& m : m_media) {
        float t0, t1;
        if (m->seen && m->Segment(origin, direction, tmax, t0, t1)) {
            active.push_back({m.get(), t0, t1, std::max(double(m->step), (double(t1) - t0) / kMarchSteps)});
            start = std::min(start, t0);
            end = std::max(end, t1);
        }
    }
    if (active.empty())
        return;
    // Steps are counted from where the step length last changed, in double: a float sum stops
    // moving where the step is below its spacing at the ray's distance.
    double t = start, runStart = start, runStep = 0.0;
    uint64_t k = 0, run = 0;
    const uint64_t most = uint64_t(kMarchSteps + 1.0) * active.size() + active.size();
    while (t < end && transmittance > 1e-4f && k < most) {
        double step = DBL_MAX, next = DBL_MAX;
        for (const Active& a : active) {
            if (t >= a.t0 && t < a.t1)
                step = std::min(step, a.step);
            else if (a.t0 > t)
                next = std::min(next, double(a.t0));
        }
        if (step == DBL_MAX) { // a gap between volumes
            if (next == DBL_MAX)
                break;
            t = next;
            runStep = 0.0;
            continue;
        }
        if (step != runStep)
            runStart = t, runStep = step, run = 0;
        const float dt = float(std::min(step, double(end) - t));
        const LWVector3 p = origin + direction * float(t + 0.5 * dt);
        float sigma = 0.0f;
        LWVector3 source{0, 0, 0}; // emitted and scattered light per unit length
        LWVector3 albedoSigma{0, 0, 0};
        // Where media overlap, their anisotropies weighed by what each scatters.
        float phaseSum = 0.0f, phaseWeight = 0.0f;
        for (const Active& a : active) {
            if (t < a.t0 || t >= a.t1)
                continue;
            const Medium& m = *a.medium;
            const float s = m.Extinction(p);
            sigma += s;
            albedoSigma = albedoSigma + LWVector3{m.albedo.x * s, m.albedo.y * s, m.albedo.z * s};
            const float scattered = s * std::max({m.albedo.x, m.albedo.y, m.albedo.z});
            phaseSum += m.phase * scattered, phaseWeight += scattered;
            if (m.emits)
                source = source + m.emitted * m.Emission(p);
        }
        if (albedoSigma.x > 0.0f || albedoSigma.y > 0.0f || albedoSigma.z > 0.0f) {
            const float g = phaseWeight > 0.0f ? phaseSum / phaseWeight : 0.0f;
            const LWVector3 lit = lights.ScatterIsotropic(traced, p, time, seed ^ (k * 0x9e3779b97f4a7c15ull), this,
                                                          direction * -1.0f, g);
            source = source + LWVector3{lit.x * albedoSigma.x, lit.y * albedoSigma.y, lit.z * albedoSigma.z};
        }
        // Exact over the step for a constant source and extinction.
        const float through = std::exp(-sigma * dt);
        const float weight = sigma > 1e-12f ? (1.0f - through) / sigma : dt;
        radiance = radiance + source * (transmittance * weight);
        transmittance *= through;
        t = std::max(runStart + double(++run) * runStep, t + dt);
        ++k;
    }
}

float VolumeScene::OpticalDepth(const LWVector3& origin, const LWVector3& direction, float distance,
                                bool castersOnly) const
{
    double depth = 0.0;
    for (const auto& m : m_media) {
        float t0, t1;
        if ((castersOnly && !m->shadows) || !m->Segment(origin, direction, distance, t0, t1))
            continue;
        // A voxel a step: shadows need less detail than what the camera sees. Counted steps of
        // equal length, so that the march ends wherever the segment lies.
        const double length = double(t1) - t0;
        const double steps = std::min(std::ceil(length / (2.0 * m->step)), kShadowSteps);
        const double dt = length / std::max(steps, 1.0);
        for (double i = 0.0; i < steps; i += 1.0)
            depth += double(m->Extinction(origin + direction * float(t0 + (i + 0.5) * dt))) * dt;
    }
    return float(depth);
}

LWVector3 VolumeScene::Transmittance(const LWVector3& origin, const LWVector3& direction, float distance) const
{
    const float through = std::exp(-OpticalDepth(origin, direction, std::min(distance, FLT_MAX), false));
    return {through, through, through};
}

LWVector3 VolumeScene::SurfaceShadowView::Transmittance(const LWVector3& origin, const LWVector3& direction,
                                                        float distance) const
{
    const float through = std::exp(-m_scene.OpticalDepth(origin, direction, std::min(distance, FLT_MAX), true));
    return {through, through, through};
}

} // namespace lwcore
