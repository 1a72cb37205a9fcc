// Shading of camera hits. Surfaces the networks shade take their layers from them (network.h);
// for others the base colour is the surface shader's diffuse colour: a constant, or a user-data
// colour node reading the channel its association names from the hit's user data (its "default"
// without one). Either is lit by the direct light of lightsample.h.
#include "shade.h"
#include "coremath.h"
#include "environment.h"
#include "globalenv.h"
#include "lightsample.h"
#include "lw/lwlight.h"
#include "network.h"
#include "lw/lwtest.h"
#include "state.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

namespace lwcore {

namespace {


// The colour of a user-data colour node at a hit: the channel named by the association of its
// "attribute" parameter, else its "default".
LWVector4 UserDataColor(const LWShaderNode& node, const LWUserData* data)
{
    LWString name = node.GetAttributeAssociation("attribute");
    if (name.empty())
        name = node.GetPrimitiveAttributeAssociation(node.GetParameterIndex("attribute"), nullptr);
    if (data && !name.empty()) {
        for (uint32_t i = 0; i < data->GetNumChannels(); ++i) {
            LWVector4 value;
            if (data->IsChannelUsable(i) && name == LWString(data->GetChannelName(i)) && data->GetFloats(i, value))
                return {value.x, value.y, value.z, 1.0f};
        }
    }
    LWVector4 fallback{1, 1, 1, 1};
    node.GetParameterFloat4(node.GetParameterIndex("default"), fallback);
    return {fallback.x, fallback.y, fallback.z, 1.0f};
}

LWVector4 NodeColor(LWShaderNode* node, const LWUserData* data)
{
    if (node && std::string(node->GetClassName()) == "LWUserDataColor")
        return UserDataColor(*node, data);
    return ConstantColor(node);
}

} // namespace

SceneLights::SceneLights(const LWScene& scene, RenderWarnings& warnings, const TracedScene* traced,
                         const GlobalEnvironment* environment)
    : m_ownGlobal(environment ? nullptr : std::make_unique<GlobalEnvironment>(warnings)),
      m_global(environment ? environment : m_ownGlobal.get()),
      m_direct(std::make_unique<DirectLights>(scene, warnings, m_global))
{
    if (traced)
        m_networks = std::make_unique<ShadingNetworks>(*traced, warnings);
    LWVector3 unused;
    m_domes = m_direct->DomeRadiance({0, 0, 1}, 0.5f, unused);
    if (traced)
        for (const LWMaterial* material : traced->Materials()) {
            if (auto environment = MaterialEnvironment::Make(*material, warnings))
                m_environments.emplace(material, std::move(environment));
            if (LWShaderNode* displacement = material->GetFlagShader("LW_SF_DISPLACEMENT"))
                warnings.Warn(std::string("Render: cannot apply displacement shader '") + displacement->GetName() +
                              "' of material '" + material->GetName() + "'; the surface renders undisplaced");
        }
    for (int i = 0; i < scene.GetMeshInstanceCount(); ++i) {
        const LWMeshInstance* instance = scene.GetMeshInstance(i);
        m_instanceMeshes.push_back(instance && instance->GetMesh() ? instance->GetMesh()->GetName() : nullptr);
    }
}

SceneLights::~SceneLights() = default;

bool SceneLights::Empty() const
{
    return m_direct->Empty();
}

bool SceneLights::Background(const LWVector3& direction, float time, LWVector4& color) const
{
    return m_direct->Background(direction, time, color);
}

bool SceneLights::HasEmitters() const { return m_direct->HasEmitters(); }

bool SceneLights::CameraMissVaries() const { return m_global->CameraVaries(); }

LWVector4 SceneLights::CameraMissConstant() const { return m_global->CameraConstant(); }

LWVector4 SceneLights::CameraMiss(const LWVector3& direction, float fx, float fy) const
{
    return m_global->Camera(direction, fx, fy);
}

bool SceneLights::Emitter(const LWVector3& origin, const LWVector3& direction, float tmax, float time,
                          LWVector3& radiance) const
{
    return m_direct->Emitter(origin, direction, tmax, time, radiance);
}

LWVector4 SceneLights::BaseColor(const TraceHit& hit) const
{
    if (!hit.material)
        return hit.color;
    LWShaderNode* shader = hit.material->GetSurfaceShader();
    if (!shader)
        return {0, 0, 0, 1};
    const int diffuse = shader->GetParameterIndex("diffuse");
    LWShaderNode* source = nullptr;
    LWString output;
    if (shader->GetParameterNode(diffuse, source, output))
        return NodeColor(source, hit.userData);
    const int type = shader->GetParameterType(diffuse);
    LWVector4 value{0, 0, 0, 1};
    if (type == LW_SHADERPARAM_COLOR || type == LW_SHADERPARAM_FLOAT4)
        shader->GetParameterFloat4(diffuse, value);
    return {value.x, value.y, value.z, 1.0f};
}

LWVector3 SceneLights::Escaping(const LWMaterial* from, const LWVector3& direction, float time, RayKind kind) const
{
    if (from) {
        const auto own = m_environments.find(from);
        if (own != m_environments.end())
            return own->second->Radiance(direction);
    }
    LWVector3 radiance{0, 0, 0};
    if (m_domes)
        m_direct->DomeRadiance(direction, time, radiance);
    else
        radiance = m_global->Seen(direction, kind);
    return radiance;
}

LWVector4 SceneLights::Incoming(const TracedScene& traced, const LWMaterial* from, const LWVector3& origin,
                                const LWVector3& direction, float time, int depth, RayKind kind) const
{
    const TraceHit hit = traced.TraceRay(origin, direction, time, kTraceNormal | kTraceShading);
    if (m_direct->HasEmitters()) {
        // A hair beyond the hit, so that an emitter on a surface (a light's own mesh) shows.
        LWVector3 radiance;
        const float tmax = hit.hit ? hit.z * (1.0f + 1e-4f) + 1e-3f : FLT_MAX;
        if (m_direct->Emitter(origin, direction, tmax, time, radiance))
            return {radiance.x, radiance.y, radiance.z, 1.0f};
    }
    if (!hit.hit) {
        const LWVector3 l = Escaping(from, direction, time, kind);
        return {l.x, l.y, l.z, 0.0f};
    }
    return ShadeAt(traced, hit, false, depth, kind).main;
}

namespace {

LWVector3 Mul(const LWVector3& a, const LWVector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
bool Any(const LWVector3& v) { return v.x > 0.0f || v.y > 0.0f || v.z > 0.0f; }


} // namespace

ShadeComponents SceneLights::ShadeAll(const TracedScene& traced, const TraceHit& hit, bool occlusion) const
{
    return ShadeAt(traced, hit, occlusion, 0, RayKind::Camera);
}

ShadeComponents SceneLights::ShadeAt(const TracedScene& traced, const TraceHit& hit, bool occlusion, int depth,
                                     RayKind kind) const
{
    ShadeComponents out;
    const Program* program = m_networks && hit.material ? m_networks->Find(hit.material) : nullptr;
    const float magnitude = std::max({1.0f, std::fabs(hit.world.x), std::fabs(hit.world.y), std::fabs(hit.world.z)});
    const float offset = 1e-4f * magnitude;
    const uint64_t seed = SampleSeed(hit.world, hit.time);
    // Layers are seen from the viewer's side.
    LWVector3 n = hit.normal;
    const LWVector3 wo = hit.direction * -1.0f;
    if (Dot(n, wo) < 0.0f)
        n = n * -1.0f;
    ShadePoint point;
    point.traced = &traced;
    point.hit = &hit;
    point.start = hit.world + n * offset;
    point.normal = n;
    point.seed = seed;
    if (occlusion) {
        float open = 1.0f;
        if (!program || !m_networks->Occlusion(*program, point, open))
            open = ShadingNetworks::Occlusion(point, 16, 100.0f, 1.0f);
        out.ao = open;
    }
    const char* receiver = hit.instance >= 0 && size_t(hit.instance) < m_instanceMeshes.size()
                               ? m_instanceMeshes[size_t(hit.instance)]
                               : nullptr;
    // Shadow rays start off the surface by a step that grows with the coordinates' magnitude.
    const LWVector3 lightStart = hit.world + hit.normal * offset;
    if (!program) {
        const LWVector4 base = BaseColor(hit);
        out.diffuseTint = {base.x, base.y, base.z};
        out.diffuseRaw = m_direct->Empty() ? LWVector3{1, 1, 1}
                                           : m_direct->Gather(traced, lightStart, hit.normal, hit.time, receiver, seed);
        out.diffuse = Mul(out.diffuseTint, out.diffuseRaw);
        out.main = {out.diffuse.x, out.diffuse.y, out.diffuse.z, base.w};
        return out;
    }
    const Lobes lobes = m_networks->Surface(*program, point);
    // A bump's normal lights the surface and turns its rays; they still leave from the surface.
    LWVector3 ns = n;
    if (lobes.bumped) {
        ns = Normalized(lobes.normal);
        if (Dot(ns, wo) < 0.0f)
            ns = ns * -1.0f;
    }
    const LobeWeights w = WeightsAt(lobes, std::clamp(Dot(ns, wo), 0.0f, 1.0f));
    out.diffuseTint = w.diffuse;
    const bool glossyLayers = Any(w.spec) || Any(w.coat);
    if (m_direct->Empty()) {
        // Without lights the albedo shows unlit.
        out.diffuseRaw = {1, 1, 1};
        out.diffuse = w.diffuse;
    } else if (Any(w.diffuse) || glossyLayers) {
        LWVector3 highlights[2];
        SpecularRequest request;
        request.views = &wo;
        if (Any(w.spec))
            request.roughness[0] = &lobes.specRoughness, request.out[0] = &highlights[0];
        if (Any(w.coat))
            request.roughness[1] = &lobes.coatRoughness, request.out[1] = &highlights[1];
        out.diffuseRaw = m_direct->Gather(traced, lightStart, lobes.bumped ? ns : hit.normal, hit.time, receiver, seed,
                                          nullptr, glossyLayers ? &request : nullptr);
        out.diffuse = Mul(w.diffuse, out.diffuseRaw);
        if (Any(w.spec))
            out.specular = out.specular + Mul(w.spec, highlights[0]);
        if (Any(w.coat))
            out.specular = out.specular + Mul(w.coat, highlights[1]);
    }
    // Rays past the end of the chain are not traced: what they would bring is left out.
    const bool rays = depth < kMaxDepth;
    const LWMaterial* from = hit.material;
    const LWVector3 behind = hit.world - n * offset;
    UniformStream numbers{seed ^ 0x2545f4914f6cdd1dull};
    // A direction the bump's normal turned into the surface (or out of it for a transmitted
    // ray) is mirrored back to the side it belongs on.
    const auto side = [&](LWVector3 d, float sign) {
        const float along = Dot(d, n) * sign;
        return along < 0.0f ? Normalized(d - n * (2.0f * along * sign)) : d;
    };
    const auto glossy = [&](float roughness) {
        const float u1 = numbers.Next(), u2 = numbers.Next();
        if (!rays)
            return LWVector3{0, 0, 0};
        const LWVector3 d = side(SampleGGXReflection(ns, wo, roughness, u1, u2), 1.0f);
        const LWVector4 l = Incoming(traced, from, point.start, d, hit.time, depth + 1, RayKind::Reflection);
        return LWVector3{l.x, l.y, l.z};
    };
    if (Any(w.spec) || Any(w.coat)) {
        LWVector3 sum{0, 0, 0};
        if (Any(w.spec)) {
            const LWVector3 l = glossy(lobes.specRoughness);
            sum = sum + Mul(w.spec, l);
            out.reflectionRaw = l;
        }
        if (Any(w.coat)) {
            const LWVector3 l = glossy(lobes.coatRoughness);
            sum = sum + Mul(w.coat, l);
            if (!Any(w.spec))
                out.reflectionRaw = l;
        }
        out.reflection = sum;
        out.reflectionTint = w.spec + w.coat;
    }
    if (Any(w.trans)) {
        const float u1 = numbers.Next(), u2 = numbers.Next();
        if (rays) {
            const LWVector3 d = side(SampleThinTransmission(ns, wo, lobes.transRoughness, u1, u2), -1.0f);
            const LWVector4 l = Incoming(traced, from, behind, d, hit.time, depth + 1, RayKind::Refraction);
            out.refractionRaw = {l.x, l.y, l.z};
        }
        out.refractionTint = w.trans;
        out.refraction = Mul(w.trans, out.refractionRaw);
    }
    out.emission = lobes.emission;
    LWVector3 c = out.diffuse + out.specular + out.reflection + out.refraction + out.emission;
    float alpha = 1.0f;
    if (lobes.opacity.x < 1.0f || lobes.opacity.y < 1.0f || lobes.opacity.z < 1.0f) {
        // What the surface lets through: what lies along the view past it, covering as much of
        // the pixel as it does.
        const LWVector3 o{std::clamp(lobes.opacity.x, 0.0f, 1.0f), std::clamp(lobes.opacity.y, 0.0f, 1.0f),
                          std::clamp(lobes.opacity.z, 0.0f, 1.0f)};
        const LWVector4 through = rays ? Incoming(traced, from, behind, hit.direction, hit.time, depth + 1, kind)
                                       : LWVector4{0, 0, 0, 0};
        c = Mul(c, o) + Mul(LWVector3{through.x, through.y, through.z}, LWVector3{1 - o.x, 1 - o.y, 1 - o.z});
        const float mean = (o.x + o.y + o.z) / 3.0f;
        alpha = mean + (1.0f - mean) * std::clamp(through.w, 0.0f, 1.0f);
    }
    out.main = {c.x, c.y, c.z, alpha};
    return out;
}

LWVector4 SceneLights::Shade(const TracedScene& traced, const TraceHit& hit) const
{
    return ShadeAll(traced, hit, false).main;
}

} // namespace lwcore

struct LWTestShading {
    lwcore::RenderWarnings warnings;
    std::vector<LWTestRenderMesh> records;
    std::unique_ptr<lwcore::TracedScene> traced;
    std::unique_ptr<lwcore::SceneLights> lights;
    std::vector<lwcore::TraceHit> hits;
};

LWTestShading* LWTest_ShadingBegin(const LWCamera& camera, const LWScene& scene)
{
    auto state = std::make_unique<LWTestShading>();
    state->traced = std::make_unique<lwcore::TracedScene>(camera, scene, state->warnings, state->records);
    if (!state->traced->CanHit())
        return nullptr;
    state->lights = std::make_unique<lwcore::SceneLights>(scene, state->warnings, state->traced.get());
    const uint32_t w = camera.GetImageWidth(), h = camera.GetImageHeight();
    std::vector<float> x(w), y(w), time(w, 0.5f);
    std::vector<lwcore::TraceHit> row(w);
    for (uint32_t j = 0; j < h; ++j) {
        for (uint32_t i = 0; i < w; ++i)
            x[i] = float(i) + 0.5f, y[i] = float(j) + 0.5f;
        state->traced->Trace(w, x.data(), y.data(), time.data(), lwcore::kTraceAll, row.data());
        for (const lwcore::TraceHit& hit : row)
            if (hit.hit)
                state->hits.push_back(hit);
    }
    return state.release();
}

size_t LWTest_ShadingHitCount(const LWTestShading* state)
{
    return state ? state->hits.size() : 0;
}

void LWTest_Shade(const LWTestShading* state, size_t first, size_t n, float* rgba)
{
    for (size_t i = 0; i < n; ++i) {
        const LWVector4 c = state->lights->Shade(*state->traced, state->hits[first + i]);
        rgba[4 * i] = c.x, rgba[4 * i + 1] = c.y, rgba[4 * i + 2] = c.z, rgba[4 * i + 3] = c.w;
    }
}

bool LWTest_ShadingTextureCoordinates(const LWTestShading* state, size_t i, float& s, float& t)
{
    const lwcore::TraceHit& hit = state->hits[i];
    const lwcore::ShadingNetworks* networks = state->lights->Networks();
    const lwcore::Program* program = networks && hit.material ? networks->Find(hit.material) : nullptr;
    return program && networks->TextureCoordinates(*program, *state->traced, hit, s, t);
}

void LWTest_ShadingEnd(LWTestShading* state)
{
    delete state;
}
