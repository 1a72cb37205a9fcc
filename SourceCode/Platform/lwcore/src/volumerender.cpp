#include "volumerender.h"
#include "coremath.h"
#include "shade.h"
#include "state.h"
#include "trace.h"

#include "lw/lwcurve.h"
#include "lw/lwvolume.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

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
    float voxel[3] = {1, 1, 1}; // world length of a voxel along each index axis
    float pad[3] = {};          // voxels the box grows by each side for what moves into it

    bool Place(const LWVolumeGrid::Grid& g, const LWMatrix4x4& indexToWorld)
    {
        grid = &g;
        if (Invert3x3(indexToWorld, inverse) == 0.0f)
            return false;
        translation = Row(indexToWorld, 3);
        for (int a = 0; a < 3; ++a)
            voxel[a] = std::sqrt(Dot(Row(indexToWorld, a), Row(indexToWorld, a)));
        step = 0.5f * std::min({voxel[0], voxel[1], voxel[2]});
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
            const float lo = float(grid->min[a]) - 0.5f - pad[a], hi = float(grid->max[a]) + 0.5f + pad[a];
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
    float Value(const LWVector3& p, int c = 0) const { return ValueAtIndex(ToIndex(p), c); }
    // Whether an index-space point lies in the box (voxels spanning half a voxel about their
    // indices, without the pad).
    bool Holds(const LWVector3& q) const
    {
        const float qs[3] = {q.x, q.y, q.z};
        for (int a = 0; a < 3; ++a)
            if (qs[a] < float(grid->min[a]) - 0.5f || qs[a] > float(grid->max[a]) + 0.5f)
                return false;
        return true;
    }
    // Value at an index-space point. The shadow march calls this for every step of every light's
    // ray through the medium, so the grid's sizes and strides are read once per call and each
    // corner is one load.
    float ValueAtIndex(const LWVector3& q, int c = 0) const
    {
        const float qs[3] = {q.x, q.y, q.z};
        const int n[3] = {grid->max[0] - grid->min[0] + 1, grid->max[1] - grid->min[1] + 1,
                          grid->max[2] - grid->min[2] + 1};
        const size_t k = size_t(grid->components);
        const size_t stride[3] = {k, size_t(n[0]) * k, size_t(n[0]) * size_t(n[1]) * k};
        size_t base = size_t(c);
        size_t next[3]; // from a corner to its neighbour along each axis; 0 in a one-voxel axis
        float f[3];
        for (int a = 0; a < 3; ++a) {
            const float local = std::clamp(qs[a] - float(grid->min[a]), 0.0f, float(n[a] - 1));
            const int i0 = std::min(int(local), std::max(n[a] - 2, 0));
            f[a] = n[a] > 1 ? local - float(i0) : 0.0f;
            base += size_t(i0) * stride[a];
            next[a] = n[a] > 1 ? stride[a] : 0;
        }
        const float* const values = grid->values.data() + base;
        const float wx[2] = {1.0f - f[0], f[0]}, wy[2] = {1.0f - f[1], f[1]}, wz[2] = {1.0f - f[2], f[2]};
        // Every corner lies in the box, so all eight are read; a corner of no weight adds
        // nothing, whatever it holds.
        const float corners[8] = {values[0],
                                  values[next[0]],
                                  values[next[1]],
                                  values[next[0] + next[1]],
                                  values[next[2]],
                                  values[next[0] + next[2]],
                                  values[next[1] + next[2]],
                                  values[next[0] + next[1] + next[2]]};
        float v = 0.0f;
        for (int corner = 0; corner < 8; ++corner) {
            const float w = wx[corner & 1] * wy[(corner >> 1) & 1] * wz[(corner >> 2) & 1];
            v += w > 0.0f ? w * corners[corner] : 0.0f;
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

// The object's transform samples over the shutter: all of them with its transform blur on, else
// the first; one when they are all the same.
std::vector<LWMatrix4x4> TransformSamples(const LWVolumeGrid& volume)
{
    const int n = volume.GetTransformBlur() ? std::max(1, volume.GetTransformSampleCount()) : 1;
    std::vector<LWMatrix4x4> samples(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        volume.GetTransform(samples[size_t(i)], i);
    const auto same = [&](const LWMatrix4x4& m) { return !std::memcmp(&m, &samples[0], sizeof m); };
    if (std::all_of(samples.begin(), samples.end(), same))
        samples.resize(1);
    return samples;
}

// The transform at ray time t (0..1 over the shutter), linear between evenly spread samples, as
// the traced meshes and instances move.
LWMatrix4x4 TransformAt(const std::vector<LWMatrix4x4>& samples, float t)
{
    if (samples.size() < 2)
        return samples.front();
    const float x = std::clamp(t, 0.0f, 1.0f) * float(samples.size() - 1);
    const size_t i = std::min(size_t(x), samples.size() - 2);
    const float f = x - float(i);
    LWMatrix4x4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = samples[i].m[r][c] * (1.0f - f) + samples[i + 1].m[r][c] * f;
    return m;
}

// An affine map of points taken as row vectors: p * linear + offset.
struct Affine {
    float linear[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    LWVector3 offset{0, 0, 0};

    LWVector3 Direction(const LWVector3& d) const
    {
        return {d.x * linear[0][0] + d.y * linear[1][0] + d.z * linear[2][0],
                d.x * linear[0][1] + d.y * linear[1][1] + d.z * linear[2][1],
                d.x * linear[0][2] + d.y * linear[1][2] + d.z * linear[2][2]};
    }
    LWVector3 Point(const LWVector3& p) const { return Direction(p) + offset; }
    // From the world of placement `from` to the world of placement `to`: the inverse of `from`,
    // then `to`. False when `from` cannot be inverted.
    bool Between(const LWMatrix4x4& from, const LWMatrix4x4& to)
    {
        float inverse[3][3];
        if (Invert3x3(from, inverse) == 0.0f)
            return false;
        const LWVector3 back{-from.m[3][0], -from.m[3][1], -from.m[3][2]};
        const LWVector3 local{back.x * inverse[0][0] + back.y * inverse[1][0] + back.z * inverse[2][0],
                              back.x * inverse[0][1] + back.y * inverse[1][1] + back.z * inverse[2][1],
                              back.x * inverse[0][2] + back.y * inverse[1][2] + back.z * inverse[2][2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                linear[r][c] = inverse[r][0] * to.m[0][c] + inverse[r][1] * to.m[1][c] + inverse[r][2] * to.m[2][c];
        offset = TransformPoint(to, local);
        return true;
    }
};

// The light a black body sends at that temperature (kelvin), in linear Rec. 709 (what falls
// outside its gamut clipped), in units where one at 6500 kelvin has luminance 1: Planck's law over
// the CIE 1931 observer (the multi-lobe fit of Wyman, Sloan and Shirley), so that cool bodies are
// both redder and far dimmer. Tabulated once, every 10 kelvin up to 40000.
LWVector3 BlackBodyRadiance(float kelvin)
{
    constexpr int kEntries = 4001;
    constexpr double kSpacing = 10.0;
    static const std::vector<LWVector3> table = [] {
        auto g = [](double x, double mu, double s1, double s2) {
            const double d = (x - mu) / (x < mu ? s1 : s2);
            return std::exp(-0.5 * d * d);
        };
        auto xyz = [&](double t, double& X, double& Y, double& Z) {
            X = Y = Z = 0.0;
            if (t <= 0.0)
                return;
            for (double nm = 380.0; nm <= 780.0; nm += 2.0) {
                const double l = nm * 1e-9;
                const double b = 1e-30 / (std::pow(l, 5.0) * std::expm1(1.4387769e-2 / (l * t)));
                X += b * (1.056 * g(nm, 599.8, 37.9, 31.0) + 0.362 * g(nm, 442.0, 16.0, 26.7) -
                          0.065 * g(nm, 501.1, 20.4, 26.2));
                Y += b * (0.821 * g(nm, 568.8, 46.9, 40.5) + 0.286 * g(nm, 530.9, 16.3, 31.1));
                Z += b * (1.217 * g(nm, 437.0, 11.8, 36.0) + 0.681 * g(nm, 459.0, 26.0, 13.8));
            }
        };
        double X, Y, Z;
        xyz(6500.0, X, Y, Z);
        const double unit = 1.0 / Y;
        std::vector<LWVector3> t(kEntries);
        for (int i = 0; i < kEntries; ++i) {
            xyz(double(i) * kSpacing, X, Y, Z);
            X *= unit, Y *= unit, Z *= unit;
            t[size_t(i)] = {float(std::max(3.2406 * X - 1.5372 * Y - 0.4986 * Z, 0.0)),
                            float(std::max(-0.9689 * X + 1.8758 * Y + 0.0415 * Z, 0.0)),
                            float(std::max(0.0557 * X - 0.2040 * Y + 1.0570 * Z, 0.0))};
        }
        return t;
    }();
    if (!(kelvin > 0.0f))
        return {0, 0, 0};
    const double x = std::min(double(kelvin) / kSpacing, double(kEntries - 1));
    const size_t i = std::min(size_t(x), size_t(kEntries - 2));
    const float f = float(x - double(i));
    return table[i] * (1.0f - f) + table[i + 1] * f;
}

// A curve sampled over 0..1 for lookups during the march; empty for a curve without knots.
constexpr int kCurveSamples = 256;
std::vector<LWVector3> SampleCurve(const LWShaderNode& s, const char* name)
{
    std::vector<LWVector3> samples;
    LWCurve* curve = nullptr;
    if (!s.GetParameterCurve(s.GetParameterIndex(name), curve) || !curve || curve->GetKnotCount() == 0)
        return samples;
    for (int i = 0; i < kCurveSamples; ++i) {
        const LWVector4 c = curve->EvaluateColor(float(i) / float(kCurveSamples - 1));
        samples.push_back({std::max(c.x, 0.0f), std::max(c.y, 0.0f), std::max(c.z, 0.0f)});
    }
    return samples;
}

// The shader's inputs the march does not use: one warning names those set away from their
// defaults.
void UnevaluatedVolumeInputs(const LWShaderNode& s, RenderWarnings& warnings)
{
    std::string names;
    const auto add = [&](const char* name) { names += (names.empty() ? "" : ", ") + std::string(name); };
    for (const char* name : {"step_size", "shadow_step_size"}) {
        const float v = Float(s, name, 1.0f);
        if (!(std::fabs(v - 1.0f) <= 1e-6f))
            add(name);
    }
    bool gradient = false;
    if (s.GetParameterBool(s.GetParameterIndex("use_gradient"), gradient) && gradient)
        add("use_gradient");
    for (const char* name : {"fire_scale", "smoke_scale", "fuel_scale", "uvw_scale"}) {
        const float v = Float(s, name, 1.0f);
        if (!(std::fabs(v - 1.0f) <= 1e-6f))
            add(name);
    }
    if (!Text(s, "color_channel").empty())
        add("color_channel");
    if (!names.empty())
        warnings.Warn(std::string("Render: volume shader '") + s.GetName() + "': " + names + " not evaluated");
}

} // namespace

struct VolumeScene::Medium {
    // Each field is there when its grid is: density (extinction), absorption, emission,
    // temperature; the velocity's three components, from three grids or one vector grid.
    Field density, absorption, emission, temperature, velocity[3];
    int velocityComponent[3] = {0, 0, 0};
    bool dense = false, absorbs = false, emits = false, hot = false, moves = false;
    float densityScale = 1.0f;
    LWVector3 albedo;   // scattering over the density's extinction
    float phase = 0.0f; // Henyey-Greenstein anisotropy
    LWVector3 emitted;  // emission scale x colour
    LWVector3 absorptionTint;              // absorption scale x tint
    std::vector<LWVector3> absorptionCurve; // the absorption channel's value mapped; empty: itself
    float temperatureScale = 1.0f, temperatureOffset = 0.0f;
    float velocityToWorld[3][3] = {};
    float motion = 0.0f; // world displacement per unit of velocity per unit of ray time
    float step = 1.0f;
    // With motion blur, the object's transform samples when it moves over the shutter (else
    // empty), and the placement at the shutter's middle where the fields stand.
    std::vector<LWMatrix4x4> placements;
    LWMatrix4x4 reference;
    bool seen = true;    // by camera rays
    bool shadows = true; // on surfaces

    // What one point of the medium does: extinction per colour, the part of it that scatters, and
    // its emission, all per unit length.
    struct Sample {
        LWVector3 extinction{0, 0, 0};
        LWVector3 scattering{0, 0, 0};
        LWVector3 emission{0, 0, 0};
    };

    // The fields there are, in a fixed array: the shadow march asks for them on every ray.
    struct FieldList {
        const Field* at[4];
        int count = 0;
        const Field* const* begin() const { return at; }
        const Field* const* end() const { return at + count; }
    };
    FieldList Fields() const
    {
        FieldList fields;
        for (const auto& [on, f] : {std::pair{dense, &density}, std::pair{absorbs, &absorption},
                                    std::pair{emits, &emission}, std::pair{hot, &temperature}})
            if (on)
                fields.at[fields.count++] = f;
        return fields;
    }
    bool Segment(const LWVector3& origin, const LWVector3& direction, float tmax, float& t0, float& t1) const
    {
        bool any = false;
        for (const Field* f : Fields()) {
            float a0 = 0.0f, a1 = tmax;
            if (f->Clip(origin, direction, a0, a1)) {
                t0 = any ? std::min(t0, a0) : a0;
                t1 = any ? std::max(t1, a1) : a1;
                any = true;
            }
        }
        return any;
    }
    // The field's value at p, 0 outside its box; the point is taken to index space once.
    static float At(const Field& f, const LWVector3& p)
    {
        const LWVector3 q = f.ToIndex(p);
        return f.Holds(q) ? f.ValueAtIndex(q) : 0.0f;
    }
    static bool Inside(const Field& f, const LWVector3& p, float& value)
    {
        const LWVector3 q = f.ToIndex(p);
        if (!f.Holds(q))
            return false;
        value = f.ValueAtIndex(q);
        return true;
    }
    // Where the medium seen at p at ray time (0..1 over the shutter) stood at the shutter's
    // middle, when the grids were taken: one step back along its velocity at p.
    LWVector3 Source(const LWVector3& p, float time) const
    {
        if (!moves || time == 0.5f)
            return p;
        float v[3];
        for (int c = 0; c < 3; ++c)
            v[c] = velocity[c].Value(p, velocityComponent[c]);
        const float k = motion * (time - 0.5f);
        LWVector3 q = p;
        for (int c = 0; c < 3; ++c) {
            q.x -= k * v[c] * velocityToWorld[c][0];
            q.y -= k * v[c] * velocityToWorld[c][1];
            q.z -= k * v[c] * velocityToWorld[c][2];
        }
        return q;
    }
    // The extinction the absorption channel's value adds.
    LWVector3 Absorbed(float a) const
    {
        LWVector3 mapped{a, a, a};
        if (!absorptionCurve.empty()) {
            const float x = std::clamp(a, 0.0f, 1.0f) * float(kCurveSamples - 1);
            const size_t i = std::min(size_t(x), size_t(kCurveSamples - 2));
            const float f = x - float(i);
            mapped = absorptionCurve[i] * (1.0f - f) + absorptionCurve[i + 1] * f;
        }
        return Max0(Mul(mapped, absorptionTint));
    }
    // What At gives as extinction, alone: the shadow march needs nothing else.
    LWVector3 ExtinctionAt(const LWVector3& point, float time) const
    {
        const LWVector3 p = Source(point, time);
        LWVector3 e{0, 0, 0};
        if (dense) {
            const float d = std::max(0.0f, At(density, p) * densityScale);
            e = {d, d, d};
        }
        float a = 0.0f;
        if (absorbs && Inside(absorption, p, a))
            e = e + Absorbed(a);
        return e;
    }
    Sample At(const LWVector3& point, float time, bool withEmission) const
    {
        Sample s;
        const LWVector3 p = Source(point, time);
        if (dense) {
            const float d = std::max(0.0f, At(density, p) * densityScale);
            s.extinction = {d, d, d};
            s.scattering = albedo * d;
        }
        float a = 0.0f;
        if (absorbs && Inside(absorption, p, a))
            s.extinction = s.extinction + Absorbed(a);
        if (withEmission && (emits || hot)) {
            const float w = emits ? std::max(0.0f, At(emission, p)) : 1.0f;
            if (w > 0.0f) {
                LWVector3 e = emitted * w;
                float kelvin = 0.0f;
                if (hot)
                    e = Mul(e, Inside(temperature, p, kelvin)
                                   ? BlackBodyRadiance(kelvin * temperatureScale + temperatureOffset)
                                   : LWVector3{0, 0, 0});
                s.emission = e;
            }
        }
        return s;
    }
    // The map from the world at ray time t to the world the fields stand in; false when the
    // object's transform at t cannot be inverted (it is then nowhere).
    bool Frame(float time, Affine& toReference) const
    {
        toReference = Affine();
        return placements.empty() || toReference.Between(TransformAt(placements, time), reference);
    }
    static LWVector3 Max0(const LWVector3& c) { return {std::max(c.x, 0.0f), std::max(c.y, 0.0f), std::max(c.z, 0.0f)}; }
    static LWVector3 Mul(const LWVector3& a, const LWVector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
};

VolumeScene::VolumeScene(const LWScene& scene, RenderWarnings& warnings)
{
    const uint32_t seen = LW_CachedMeshFlag_Get("MESHFLAG_PRIMARYRAYVISIBLE");
    const uint32_t caster = LW_CachedMeshFlag_Get("MESHFLAG_SHADOWCASTER");
    // How far a velocity of 1 carries the media over the open shutter, in frames; nothing moves
    // when the rays all see the shutter's middle.
    float shutter = 0.0f;
    if (std::unique_ptr<LWRenderOptions> options = CopyCurrentRenderOptions()) {
        const float open = options->GetFloat("MotionBlurShutterStart");
        const float close = options->GetFloat("MotionBlurShutterEnd");
        if (options->GetBool("MotionBlurEnabled") && std::isfinite(open) && std::isfinite(close) && close > open)
            shutter = close - open;
    }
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
        UnevaluatedVolumeInputs(*shader, warnings);
        // Index space to object space, then the object's placement.
        LWMatrix4x4 gridTransform;
        volume->GetGridTransform(gridTransform);
        const std::vector<LWMatrix4x4> samples = TransformSamples(*volume);
        const LWMatrix4x4 placement = TransformAt(samples, 0.5f);
        auto toWorld = [&](const LWVolumeGrid::Grid& g) {
            LWMatrix4x4 objectSpace, world;
            g.indexToObject.Multiply(objectSpace, gridTransform);
            objectSpace.Multiply(world, placement);
            return world;
        };
        auto medium = std::make_unique<Medium>();
        auto place = [&](Field& field, const char* channel) {
            const LWVolumeGrid::Grid* g = FindGrid(*volume, Text(*shader, channel));
            return g && field.Place(*g, toWorld(*g));
        };
        Medium& m = *medium;
        m.dense = place(m.density, "density_channel");
        m.absorbs = place(m.absorption, "absorption_channel");
        m.emits = place(m.emission, "emission_channel");
        m.hot = place(m.temperature, "temperature_channel");
        if (!m.dense && !m.absorbs && !m.emits && !m.hot)
            continue;
        m.seen = (flags & seen) != 0;
        m.shadows = (flags & caster) != 0;
        m_seen = m_seen || m.seen;
        m_casters = m_casters || m.shadows;
        m.densityScale = std::max(0.0f, Float(*shader, "density_scale", 1.0f));
        const LWVector3 scatter = Color(*shader, "scatter_color") * std::max(0.0f, Float(*shader, "scatter_weight", 1.0f));
        m.albedo = {std::min(scatter.x, 1.0f), std::min(scatter.y, 1.0f), std::min(scatter.z, 1.0f)};
        const float phase = Float(*shader, "phase", 0.0f);
        m.phase = std::isfinite(phase) ? std::clamp(phase, -0.99f, 0.99f) : 0.0f;
        m.emitted = Color(*shader, "emission_color") * std::max(0.0f, Float(*shader, "emission_scale", 1.0f));
        m.absorptionTint = Color(*shader, "absorption_tint") * std::max(0.0f, Float(*shader, "absorption_scale", 1.0f));
        // The colour ramp, else the older float curve, maps the absorption channel's value.
        m.absorptionCurve = SampleCurve(*shader, "absorption_ramp");
        if (m.absorptionCurve.empty())
            m.absorptionCurve = SampleCurve(*shader, "absorption");
        const float tScale = Float(*shader, "temperature_scale", 1.0f), tOffset = Float(*shader, "temperature_offset", 0.0f);
        m.temperatureScale = std::isfinite(tScale) ? tScale : 1.0f;
        m.temperatureOffset = std::isfinite(tOffset) ? tOffset : 0.0f;

        // Velocity: three scalar grids, or one vector grid named first with the others empty.
        const LWArray<LWString>& names = volume->GetVelocityGrids();
        const float speedScale = volume->GetVelocityScale() * Float(*shader, "velocity_scale", 1.0f);
        if (names.size() == 3 && shutter > 0.0f && std::isfinite(speedScale) && speedScale != 0.0f) {
            const bool vector = names[1].empty() && names[2].empty();
            bool found = true;
            float speed = 0.0f; // the largest, in world units
            for (int c = 0; c < 3 && found; ++c) {
                const LWVolumeGrid::Grid* g = FindGrid(*volume, names[vector ? 0 : size_t(c)].str());
                found = g && (vector ? g->components == 3 : true) && m.velocity[c].Place(*g, toWorld(*g));
                m.velocityComponent[c] = vector ? c : 0;
            }
            if (found) {
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        m.velocityToWorld[r][c] = placement.m[r][c];
                const LWVolumeGrid::Grid& g0 = *m.velocity[0].grid;
                const size_t count = g0.values.size() / size_t(std::max(g0.components, 1));
                const bool sameBox = !vector && m.velocity[1].grid->values.size() == count &&
                                     m.velocity[2].grid->values.size() == count;
                for (size_t k = 0; k < count && (vector || sameBox); ++k) {
                    LWVector3 w{0, 0, 0};
                    for (int c = 0; c < 3; ++c) {
                        const LWVolumeGrid::Grid& g = *m.velocity[c].grid;
                        const float v = g.values[k * size_t(g.components) + size_t(m.velocityComponent[c])];
                        w = w + Row(placement, c) * v;
                    }
                    speed = std::max(speed, std::sqrt(Dot(w, w)));
                }
                if (!vector && !sameBox) // grids of other boxes: bound each component alone
                    for (int c = 0; c < 3; ++c) {
                        float most = 0.0f;
                        for (float v : m.velocity[c].grid->values)
                            most = std::max(most, std::fabs(v));
                        speed += most * std::sqrt(Dot(Row(placement, c), Row(placement, c)));
                    }
                m.motion = speedScale * shutter;
                const float reach = 0.5f * std::fabs(m.motion) * speed;
                m.moves = std::isfinite(reach) && reach > 0.0f;
                if (m.moves)
                    for (Field* f : {&m.density, &m.absorption, &m.emission, &m.temperature})
                        if (f->grid)
                            for (int a = 0; a < 3; ++a)
                                f->pad[a] = reach / f->voxel[a];
            }
        }
        if (shutter > 0.0f && samples.size() > 1) {
            m.placements = samples;
            m.reference = placement;
        }
        m.step = FLT_MAX;
        for (const Field* f : m.Fields())
            m.step = std::min(m.step, f->step);
        m_media.push_back(std::move(medium));
    }
}

VolumeScene::~VolumeScene() = default;

void VolumeScene::March(const SceneLights& lights, const TracedScene& traced, const LWVector3& origin,
                        const LWVector3& direction, float tmax, float time, uint64_t seed, LWVector3& radiance,
                        LWVector3& transmittance) const
{
    radiance = {0, 0, 0};
    transmittance = {1, 1, 1};
    // Each medium is marched along the ray as it stands in the medium's own frame at the ray's
    // time: an affine map keeps the ray a ray and its distances.
    struct Active {
        const Medium* medium;
        float t0, t1;
        double step;
        LWVector3 origin, direction;
    };
    std::vector<Active> active;
    float start = FLT_MAX, end = 0.0f;
    for (const auto& m : m_media) {
        Affine frame;
        if (!m->seen || !m->Frame(time, frame))
            continue;
        const LWVector3 o = frame.Point(origin), d = frame.Direction(direction);
        const float stretch = std::sqrt(Dot(d, d)); // the frame's length of a unit of the ray
        float t0 = 0.0f, t1 = 0.0f;
        if (stretch > 0.0f && std::isfinite(stretch) && m->Segment(o, d, tmax, t0, t1)) {
            const double step = std::max(double(m->step) / stretch, (double(t1) - t0) / kMarchSteps);
            active.push_back({m.get(), t0, t1, step, o, d});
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
    while (t < end && std::max({transmittance.x, transmittance.y, transmittance.z}) > 1e-4f && k < most) {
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
        const float middle = float(t + 0.5 * dt);
        const LWVector3 p = origin + direction * middle;
        LWVector3 sigma{0, 0, 0};
        LWVector3 source{0, 0, 0}; // emitted and scattered light per unit length
        LWVector3 scattering{0, 0, 0};
        // Where media overlap, their anisotropies weighed by what each scatters.
        float phaseSum = 0.0f, phaseWeight = 0.0f;
        for (const Active& a : active) {
            if (t < a.t0 || t >= a.t1)
                continue;
            const Medium::Sample s = a.medium->At(a.origin + a.direction * middle, time, true);
            sigma = sigma + s.extinction;
            scattering = scattering + s.scattering;
            const float scattered = std::max({s.scattering.x, s.scattering.y, s.scattering.z});
            phaseSum += a.medium->phase * scattered, phaseWeight += scattered;
            source = source + s.emission;
        }
        if (scattering.x > 0.0f || scattering.y > 0.0f || scattering.z > 0.0f) {
            const float g = phaseWeight > 0.0f ? phaseSum / phaseWeight : 0.0f;
            const LWVector3 lit = lights.ScatterIsotropic(traced, p, time, seed ^ (k * 0x9e3779b97f4a7c15ull),
                                                          this, direction * -1.0f, g);
            source = source + Medium::Mul(lit, scattering);
        }
        // Exact over the step for a constant source and extinction, per colour.
        const float sigmas[3] = {sigma.x, sigma.y, sigma.z}, sources[3] = {source.x, source.y, source.z};
        float* out[3] = {&radiance.x, &radiance.y, &radiance.z};
        float* through[3] = {&transmittance.x, &transmittance.y, &transmittance.z};
        for (int c = 0; c < 3; ++c) {
            const float kept = std::exp(-sigmas[c] * dt);
            const float weight = sigmas[c] > 1e-12f ? (1.0f - kept) / sigmas[c] : dt;
            *out[c] += sources[c] * *through[c] * weight;
            *through[c] *= kept;
        }
        t = std::max(runStart + double(++run) * runStep, t + dt);
        ++k;
    }
}

LWVector3 VolumeScene::OpticalDepth(const LWVector3& origin, const LWVector3& direction, float distance,
                                    bool castersOnly, float time) const
{
    double depth[3] = {0.0, 0.0, 0.0};
    for (const auto& m : m_media) {
        Affine frame;
        if ((castersOnly && !m->shadows) || !m->Frame(time, frame))
            continue;
        const LWVector3 o = frame.Point(origin), d = frame.Direction(direction);
        const float stretch = std::sqrt(Dot(d, d));
        float t0 = 0.0f, t1 = 0.0f;
        if (!(stretch > 0.0f && std::isfinite(stretch)) || !m->Segment(o, d, distance, t0, t1))
            continue;
        // A voxel a step: shadows need less detail than what the camera sees. Counted steps of
        // equal length, so that the march ends wherever the segment lies.
        const double length = double(t1) - t0;
        const double steps = std::min(std::ceil(length * stretch / (2.0 * m->step)), kShadowSteps);
        const double dt = length / std::max(steps, 1.0);
        for (double i = 0.0; i < steps; i += 1.0) {
            const LWVector3 e = m->ExtinctionAt(o + d * float(t0 + (i + 0.5) * dt), time);
            depth[0] += double(e.x) * dt, depth[1] += double(e.y) * dt, depth[2] += double(e.z) * dt;
        }
    }
    return {float(depth[0]), float(depth[1]), float(depth[2])};
}

namespace {
LWVector3 Through(const LWVector3& depth) { return {std::exp(-depth.x), std::exp(-depth.y), std::exp(-depth.z)}; }
} // namespace

LWVector3 VolumeScene::Transmittance(const LWVector3& origin, const LWVector3& direction, float distance) const
{
    return Through(OpticalDepth(origin, direction, std::min(distance, FLT_MAX), false, 0.5f));
}

LWVector3 VolumeScene::TransmittanceAt(const LWVector3& origin, const LWVector3& direction, float distance,
                                       float time) const
{
    return Through(OpticalDepth(origin, direction, std::min(distance, FLT_MAX), false, time));
}

LWVector3 VolumeScene::SurfaceShadowView::Transmittance(const LWVector3& origin, const LWVector3& direction,
                                                        float distance) const
{
    return Through(m_scene.OpticalDepth(origin, direction, std::min(distance, FLT_MAX), true, 0.5f));
}

LWVector3 VolumeScene::SurfaceShadowView::TransmittanceAt(const LWVector3& origin, const LWVector3& direction,
                                                          float distance, float time) const
{
    return Through(m_scene.OpticalDepth(origin, direction, std::min(distance, FLT_MAX), true, time));
}

} // namespace lwcore
