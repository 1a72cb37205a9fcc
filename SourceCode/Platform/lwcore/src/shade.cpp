// Shading of camera hits. Surfaces the networks shade take their layers from them (network.h);
// for others the base colour is the surface shader's diffuse colour: a constant, or a user-data
// colour node reading the channel its association names from the hit's user data (its "default"
// without one). Either is lit by the direct light of lightsample.h.
#include "shade.h"
#include "bsdf.h"
#include "coremath.h"
#include "environment.h"
#include "fog.h"
#include "globalenv.h"
#include "lightsample.h"
#include "lw/lwlight.h"
#include "network.h"
#include "lw/lwoptions.h"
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
    // The association by parameter name is asked first; the one by parameter index is asked only
    // when that gives an empty text. If both are empty no channel is searched and the node's
    // default is used.
    LWString name = node.GetAttributeAssociation("attribute");
    if (name.empty())
        name = node.GetPrimitiveAttributeAssociation(node.GetParameterIndex("attribute"), nullptr);
    // The first channel that is usable, bears the name and yields its floats wins. A channel of
    // the right name that cannot be read does not end the search. The channel's own fourth value
    // is dropped: the result is opaque in either case.
    if (data && !name.empty()) {
        for (uint32_t i = 0; i < data->GetNumChannels(); ++i) {
            LWVector4 value;
            if (data->IsChannelUsable(i) && name == LWString(data->GetChannelName(i)) && data->GetFloats(i, value))
                return {value.x, value.y, value.z, 1.0f};
        }
    }
    // White stands here in case the parameter call writes nothing.
    LWVector4 fallback{1, 1, 1, 1};
    node.GetParameterFloat4(node.GetParameterIndex("default"), fallback);
    return {fallback.x, fallback.y, fallback.z, 1.0f};
}

LWVector4 NodeColor(LWShaderNode* node, const LWUserData* data)
{
    // The class is recognised by its name. A null node and a node of another class both go on to
    // ConstantColor.
    if (node && std::string(node->GetClassName()) == "LWUserDataColor")
        return UserDataColor(*node, data);
    return ConstantColor(node);
}

constexpr float kPi = 3.14159265358979323846f;

float Largest(const LWVector3& c) { return std::max({c.x, c.y, c.z}); }

// Scaled down to a largest component of at most limit.
LWVector3 Clamped(const LWVector3& c, float limit)
{
    // One factor scales all three components, so the hue is kept: (8, 4, 2) with a limit of 4 is
    // multiplied by 0.5 and becomes (4, 2, 1). The test for a positive maximum keeps the division
    // from meeting zero.
    const float m = Largest(c);
    return m > limit && m > 0.0f ? c * (limit / m) : c;
}

// Looks a mesh flag up by its name. The callers hold the result in function-local statics, so each
// of them looks its flag up once and not at every hit.
uint32_t Flag(const char* name) { return LW_CachedMeshFlag_Get(name); }

} // namespace

// Turns the render options into the limits that ShadeAt, Indirect and Incoming test on every path.
// The samples argument is the number of samples the rays of the brute-force indirect light are
// shared among. If no options can be had at all, the defaults of PathLimits are returned.
PathLimits ReadPathLimits(unsigned samples, RenderWarnings& warnings)
{
    PathLimits limits;
    std::unique_ptr<LWRenderOptions> options = CopyCurrentRenderOptions();
    if (!options)
        options.reset(LW_RenderOption_New()); // the catalogue's defaults
    if (!options)
        return limits;
    const LWRenderOptions& o = *options;
    limits.reflection = int(o.GetUInt("MaxTraceDepthReflection"));
    limits.refraction = int(o.GetUInt("MaxTraceDepthRefraction"));
    limits.combined = int(o.GetUInt("MaxTraceDepthCombined"));
    limits.transparency = int(o.GetUInt("MaxTraceDepthTransparency"));
    // Both roulette settings are held within 0 to 1: ShadeAt multiplies by one minus the falloff,
    // and a value above 1 would turn the probability negative.
    limits.rrThreshold = std::clamp(o.GetFloat("RussianRouletteImportanceThreshold"), 0.0f, 1.0f);
    limits.rrFalloff = std::clamp(o.GetFloat("RussianRouletteFalloff"), 0.0f, 1.0f);
    // A limit of zero or less means no limit. It becomes a very large number, so that Clamped
    // needs no special case and does not scale everything down to black.
    const auto positive = [](float v) { return v > 0.0f ? v : 1e6f; };
    limits.maxOverbright = positive(o.GetFloat("UnifiedMaxOverbright"));
    limits.glossyMaxOverbright = positive(o.GetFloat("GlossyRayMaxOverbright"));
    limits.clampFirstBounce = o.GetBool("EnableSecondaryRayClampingOnFirstBounce");
    // An engine's position in its entry list (0, none, for an unknown text).
    const auto engine = [&](const char* name) {
        // The position decides which engine is meant, and the text is carried along only for the
        // note below. Unknown texts give position 0, the same as choosing no engine.
        const LWString value = o.GetString(name);
        for (unsigned i = 0; i < o.GetNumEntriesForEnum(name); ++i)
            if (value == o.GetEntryForEnum(name, i))
                return std::make_pair(int(i), value.str());
        return std::make_pair(0, std::string());
    };
    const auto primary = engine("PrimaryGIEngine"), secondary = engine("SecondaryGIEngine");
    // Without a primary engine the GI fields keep their defaults. A primary engine alone gives one
    // bounce; the number of bounces in the options counts only when a secondary engine is chosen
    // too, and is then at least 1.
    if (primary.first != 0) {
        limits.giBounces = secondary.first != 0 ? std::max(1, int(o.GetUInt("NumGIBounces"))) : 1;
        const unsigned rays = std::max(1u, o.GetUInt("BruteForceGINumRays"));
        const unsigned perSample = std::max(1u, samples);
        // The rays are shared among the samples and rounded up, so the total is never below what
        // was asked: 64 rays over 10 samples give (64 + 9) / 10 = 7 for each. The result is at
        // least 1.
        limits.giRays = int(std::max(1u, (rays + perSample - 1) / perSample));
        // The position of brute force in the engine list. Engines at other positions get the same
        // limits and differ only in the note.
        constexpr int kBruteForce = 4;
        for (const auto& e : {primary, secondary})
            if (e.first != 0 && e.first != kBruteForce)
                NoteOncePerRun("Render: GI engine '" + e.second +
                               "' renders as brute-force path tracing; no cache file is read or written");
    }
    if (o.GetBool("PhotonCausticsEnable"))
        warnings.Warn("Render: photon caustics are not evaluated by this renderer");
    return limits;
}

namespace {
LWVector3 Mul(const LWVector3& a, const LWVector3& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
unsigned CurrentSamples()
{
    // Without current options one sample is assumed, which leaves the rays undivided in
    // ReadPathLimits.
    std::unique_ptr<LWRenderOptions> options = CopyCurrentRenderOptions();
    return options ? std::max(1u, options->GetUInt("UnifiedMinSamples")) : 1u;
}
} // namespace

// Reads the limits from the current render options and hands over to the constructor below, which
// does all the building. A caller that already has its limits uses that one directly.
SceneLights::SceneLights(const LWScene& scene, RenderWarnings& warnings, const TracedScene* traced,
                         const GlobalEnvironment* environment)
    : SceneLights(scene, warnings, traced, environment, ReadPathLimits(CurrentSamples(), warnings))
{
}

// A global environment passed in is only pointed to, so it has to outlive this object; without
// one, an own environment is made and held. m_global reads m_ownGlobal and m_direct reads
// m_global, so the class has to declare them in that order: members are initialised in order of
// declaration, not of this list.
SceneLights::SceneLights(const LWScene& scene, RenderWarnings& warnings, const TracedScene* traced,
                         const GlobalEnvironment* environment, const PathLimits& limits)
    : m_ownGlobal(environment ? nullptr : std::make_unique<GlobalEnvironment>(warnings)),
      m_global(environment ? environment : m_ownGlobal.get()),
      m_direct(std::make_unique<DirectLights>(scene, warnings, m_global)),
      m_limits(limits),
      m_fog(std::make_unique<Fog>(warnings))
{
    // The direct light works with the same fog that FogAlong reads here, so shadow rays and
    // viewing rays meet one medium.
    m_direct->SetFog(m_fog.get());
    if (std::unique_ptr<LWRenderOptions> options = CopyCurrentRenderOptions();
        options && options->GetBool("MaterialOverrideEnabled")) {
        // Only ShadeAll looks at the override. The lights and networks are still built, and
        // MatteLight still gathers light as usual.
        m_colourOverride = true;
        m_overrideColour = options->GetVector3("MaterialOverrideColor");
    }
    // Without a traced scene there are no networks. ShadeAt then finds no program for a material
    // and falls back to BaseColor.
    if (traced)
        m_networks = std::make_unique<ShadingNetworks>(*traced, warnings);
    LWVector3 unused;
    // Only the returned truth matters here: direction and time are arbitrary and the radiance is
    // thrown away. Escaping reads m_domes to choose between the domes and the global environment.
    m_domes = m_direct->DomeRadiance({0, 0, 1}, 0.5f, unused);
    // Materials for which Make returns null get no entry, so a failed search in Escaping is the
    // usual case and means that the scene's own surroundings are seen.
    if (traced)
        for (const LWMaterial* material : traced->Materials())
            if (auto environment = MaterialEnvironment::Make(*material, warnings))
                m_environments.emplace(material, std::move(environment));
    // Every instance gets an entry, a null one if it has no mesh. Leaving such instances out would
    // shift the later ones, and Receiver indexes this list directly by hit.instance.
    for (int i = 0; i < scene.GetMeshInstanceCount(); ++i) {
        const LWMeshInstance* instance = scene.GetMeshInstance(i);
        m_instanceMeshes.push_back(instance && instance->GetMesh() ? instance->GetMesh()->GetName() : nullptr);
    }
    if (traced)
        for (int i = 0; i < traced->MeshCount(); ++i)
            m_meshNames.push_back(traced->MeshName(i));
}

const char* SceneLights::ReceiverMesh(int mesh) const
{
    // An index outside the list and an empty name both give null, so the receiver has no name
    // rather than an empty one. The text returned belongs to m_meshNames and lives as long as this
    // object keeps that list.
    if (mesh < 0 || size_t(mesh) >= m_meshNames.size() || m_meshNames[size_t(mesh)].empty())
        return nullptr;
    return m_meshNames[size_t(mesh)].c_str();
}

bool SceneLights::HasBackPlate() const { return m_direct->HasBackPlate(); }

bool SceneLights::BackPlate(float fx, float fy, float frameAspect, LWVector4& color) const
{
    return m_direct->BackPlate(fx, fy, frameAspect, color);
}

LightReceiver SceneLights::Receiver(const TraceHit& hit) const
{
    // The name comes from the hit's instance when it has one within the list, else from its mesh.
    // An instance whose entry is null leaves the receiver unnamed; the mesh is not tried then.
    static const uint32_t receives = Flag("MESHFLAG_SHADOWRECEIVER"), noSelf = Flag("MESHFLAG_NOSELFSHADOW");
    LightReceiver receiver(hit.instance >= 0 && size_t(hit.instance) < m_instanceMeshes.size()
                               ? m_instanceMeshes[size_t(hit.instance)]
                               : ReceiverMesh(hit.mesh));
    receiver.shadows = (hit.flags & receives) != 0;
    // This flag is a negative one: self-shadowing is on unless the mesh carries it.
    receiver.selfShadow = !(hit.flags & noSelf);
    receiver.instance = hit.instance;
    receiver.mesh = hit.mesh;
    return receiver;
}

SceneLights::~SceneLights() = default;

bool SceneLights::HasFog() const { return m_fog->On(); }

void SceneLights::SetShadowMedia(const ShadowMedium* media) { m_direct->SetShadowMedia(media); }

LWVector3 SceneLights::ScatterIsotropic(const TracedScene& traced, const LWVector3& p, float time, uint64_t seed,
                                        const ShadowMedium* medium, const LWVector3& toViewer, float g) const
{
    return m_direct->ScatterIsotropic(traced, p, time, seed, medium, toViewer, g);
}

LWVector3 SceneLights::Through(const FogSeen& fog, const LWVector3& radiance)
{
    // What lies behind is dimmed; the fog's own light and emission are added undimmed, since
    // FogAlong has already dimmed them over the way to their sample point. With a transmittance of
    // 0.5, radiance 2 and fog light 0.1 the result is 0.5 * 2 + 0.1 = 1.1.
    return LWVector3{fog.transmittance.x * radiance.x, fog.transmittance.y * radiance.y,
                     fog.transmittance.z * radiance.z} +
           fog.light + fog.emission;
}

// Works out what the fog does to a ray of the given length: the transmittance exactly from the
// depth, light and emission from a single random point along the way. Without fog, or without a
// contribution for this kind of ray, the untouched FogSeen is returned, so its defaults have to
// mean clear air for Through.
SceneLights::FogSeen SceneLights::FogAlong(const TracedScene& traced, const LWVector3& origin,
                                           const LWVector3& direction, float length, float time, RayKind kind,
                                           uint64_t seed) const
{
    FogSeen out;
    if (!m_fog->On())
        return out;
    // Callers pass HUGE_VALF for a ray that hits nothing, and the fog may contribute differently
    // to such rays.
    const bool leaves = !std::isfinite(length);
    const float c = m_fog->Contribution(kind, leaves);
    // Written as a negation so that a NaN is turned away together with zero and negative values.
    if (!(c > 0.0f))
        return out;
    // The contribution acts as a factor on the fog's density. The same factor goes into the depth
    // here, the drawing of the distance, the depth up to the point and the final weight; changing
    // it in one place alone would bias the result.
    const double depth = m_fog->Depth(origin, direction, length) * double(c);
    const LWVector3 sigma = m_fog->Extinction();
    // A channel without extinction lets everything through, however deep the fog.
    const auto dim = [](double d, float sigma) {
        // The extinction is tested first because zero times an infinite depth is NaN. An infinite
        // depth otherwise lets nothing through. A depth of 2 with an extinction of 0.5 gives
        // exp(-1), about 0.37.
        return sigma > 0.0f ? (std::isfinite(d) ? float(std::exp(-d * double(sigma))) : 0.0f) : 1.0f;
    };
    out.transmittance = {dim(depth, sigma.x), dim(depth, sigma.y), dim(depth, sigma.z)};
    // The constant gives the fog a number sequence of its own, apart from the other streams that
    // start from the same seed.
    UniformStream numbers{seed ^ 0x51afd7ed558ccd1dull};
    float t = 0.0f, pdf = 0.0f;
    // With no point drawn the fog only dims: the transmittance is already set, while light and
    // emission keep their defaults.
    if (!m_fog->SampleDistance(origin, direction, length, c, numbers.Next(), t, pdf))
        return out;
    // One point of the medium, weighted by the extinction the sample was drawn by.
    const LWVector3 p = origin + direction * t;
    const double upTo = m_fog->Depth(origin, direction, t) * double(c);
    const LWVector3 reach{dim(upTo, sigma.x), dim(upTo, sigma.y), dim(upTo, sigma.z)};
    // Density over probability makes the single point stand for the whole ray on average.
    // Extinction is not a factor here; scattering and emission are multiplied in per channel
    // below.
    const float weight = c * m_fog->Density(p) / pdf;
    // Mixing in the ray's seed makes two rays that pass through the same point draw different
    // light samples.
    const uint64_t pointSeed = SampleSeed(p, time) ^ seed;
    // The direction is reversed because the scattered light travels back towards the ray's origin.
    // Ambient light is added before the scattering colour and the dimming, so it goes through both
    // like the light of the lamps.
    const LWVector3 lit = m_direct->Scatter(traced, p, direction * -1.0f, time, pointSeed) + m_fog->Ambient();
    const LWVector3 s = m_fog->Scattering();
    out.light = LWVector3{s.x * reach.x * lit.x, s.y * reach.y * lit.y, s.z * reach.z * lit.z} * weight;
    const LWVector3 e = m_fog->Emission();
    out.emission = LWVector3{e.x * reach.x, e.y * reach.y, e.z * reach.z} * weight;
    return out;
}

// Puts the fog in front of what a camera ray sees when it hits nothing. The ray is taken as
// endless, so the transmittance depends on how deep the fog is along the whole direction.
LWVector4 SceneLights::FogMiss(const TracedScene& traced, const LWVector3& origin, const LWVector3& direction,
                               float time, const LWVector4& behind) const
{
    if (!m_fog->On())
        return behind;
    const uint64_t seed = SampleSeed(direction, time) ^ SampleSeed(origin, time);
    const auto seen = [&](const LWVector3& d, uint64_t s) {
        const FogSeen fog = FogAlong(traced, origin, d, HUGE_VALF, time, RayKind::Camera, s);
        const LWVector3 c = Through(fog, {behind.x, behind.y, behind.z});
        float alpha = behind.w;
        // The fog's cover then replaces the alpha of what is behind: transmittances of 0.2, 0.3
        // and 0.4 have a mean of 0.3 and give an alpha of 0.7.
        if (m_fog->ReplaceAlpha())
            alpha = 1.0f - (fog.transmittance.x + fog.transmittance.y + fog.transmittance.z) / 3.0f;
        return LWVector4{c.x, c.y, c.z, alpha};
    };
    // Near the horizon: the mean over a band of elevations, stratified, each at the same heading.
    const float band = m_fog->HorizonBlur(), k = Dot(direction, m_fog->Normal());
    // k is the sine of the ray's elevation above the fog's level plane. Rays at least half a band
    // away from the horizon need a single evaluation; only those nearer pay for eight.
    if (!(band > 0.0f) || std::fabs(k) >= 0.5f * band)
        return seen(direction, seed);
    constexpr int kSteps = 8;
    // The part of the direction within the level plane. It holds the heading, which stays the same
    // while the elevation is varied.
    const LWVector3 level = direction - m_fog->Normal() * k;
    LWVector4 sum{0, 0, 0, 0};
    for (int i = 0; i < kSteps; ++i) {
        // The middle of each of the eight strata. With a band of 0.2 around k = 0 they run from
        // -0.0875 to 0.0875 in steps of 0.025. The clamp keeps the value a valid sine for the
        // square root that follows.
        const float e = std::clamp(k - 0.5f * band + band * (float(i) + 0.5f) / float(kSteps), -1.0f, 1.0f);
        const float across = std::sqrt(std::max(0.0f, 1.0f - e * e));
        const float length = std::sqrt(Dot(level, level));
        // Level part and normal part together have length 1 again. A ray straight along the normal
        // has no heading to keep, so it is used unchanged instead of dividing by zero.
        const LWVector3 d = length > 0.0f ? level * (across / length) + m_fog->Normal() * e : direction;
        // Each step moves the seed on, so that the eight fog samples are not drawn from the same
        // numbers.
        sum = sum + seen(Normalized(d), seed + uint64_t(i) * 0x9e3779b97f4a7c15ull) * (1.0f / float(kSteps));
    }
    return sum;
}

bool SceneLights::Empty() const
{
    return m_direct->Empty();
}

bool SceneLights::Background(const LWVector3& direction, float time, LWVector4& color) const
{
    return m_direct->Background(direction, time, color);
}

bool SceneLights::HasEmitters() const { return m_direct->HasEmitters(); }

bool SceneLights::PortalTints() const { return m_direct->PortalTints(); }

bool SceneLights::PortalTint(const LWVector3& origin, const LWVector3& direction, float tmax, float time,
                             LWVector3& tint) const
{
    return m_direct->PortalTint(origin, direction, tmax, time, tint);
}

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
    // A hit without a material brings its own colour, alpha included. A material without a surface
    // shader is opaque black.
    if (!hit.material)
        return hit.color;
    LWShaderNode* shader = hit.material->GetSurfaceShader();
    if (!shader)
        return {0, 0, 0, 1};
    const int diffuse = shader->GetParameterIndex("diffuse");
    LWShaderNode* source = nullptr;
    LWString output;
    // A node connected to the parameter wins over the value stored in it.
    if (shader->GetParameterNode(diffuse, source, output))
        return NodeColor(source, hit.userData);
    const int type = shader->GetParameterType(diffuse);
    LWVector4 value{0, 0, 0, 1};
    // A parameter of any other type is not read, and the colour stays black.
    if (type == LW_SHADERPARAM_COLOR || type == LW_SHADERPARAM_FLOAT4)
        shader->GetParameterFloat4(diffuse, value);
    return {value.x, value.y, value.z, 1.0f};
}

// The light a ray finds when it leaves the scene. The sources are tried in a fixed order and the
// first that applies is the whole answer; they are not added together.
LWVector3 SceneLights::Escaping(const LWMaterial* from, const LWVector3& direction, float time, RayKind kind) const
{
    // A material's own environment comes before everything else, even before the back plate test,
    // and for every kind of ray that starts on that material.
    if (from) {
        const auto own = m_environments.find(from);
        if (own != m_environments.end())
            return own->second->Radiance(direction);
    }
    LWVector3 radiance{0, 0, 0};
    // The back plate behind what camera rays see through is added over the frame instead.
    if (kind == RayKind::Camera && m_direct->HasBackPlate())
        return radiance;
    // Domes take the place of the global environment. Its value for this kind of ray is asked for
    // only in a scene without domes.
    if (m_domes)
        m_direct->DomeRadiance(direction, time, radiance);
    else
        radiance = m_global->Seen(direction, kind);
    return radiance;
}

// Traces one reflected, refracted or straight-on ray and returns what it brings. ShadeAt calls
// this and is called by it in turn, so the recursion ends only because each caller raises a count
// in depth and tests it against the limits first. The fourth value is coverage: 0 for a ray that
// escapes, 1 for an emitter, else the alpha of the surface hit.
LWVector4 SceneLights::Incoming(const TracedScene& traced, const LWMaterial* from, const LWVector3& origin,
                                const LWVector3& direction, float time, const PathDepth& depth, RayKind kind) const
{
    const TraceHit hit = traced.TraceRay(origin, direction, time, kTraceNormal | kTraceShading);
    if (m_direct->HasEmitters()) {
        // A hair beyond the hit, so that an emitter on a surface (a light's own mesh) shows.
        LWVector3 radiance;
        // For a hit at 100 the search reaches to 100.011. Without a hit there is nothing to hide
        // an emitter, so the search has no practical end.
        const float tmax = hit.hit ? hit.z * (1.0f + 1e-4f) + 1e-3f : FLT_MAX;
        if (m_direct->Emitter(origin, direction, tmax, time, radiance))
            return {radiance.x, radiance.y, radiance.z, 1.0f};
    }
    // The fog's samples alone read the seed.
    const uint64_t seed = m_fog->On() ? SampleSeed(origin + direction, time) : 0;
    // What the ray sees through portals, tinted by them.
    LWVector3 tint{1, 1, 1};
    m_direct->PortalTint(origin, direction, hit.hit ? hit.z : FLT_MAX, time, tint);
    const auto tinted = [&tint](const LWVector3& c) { return LWVector3{tint.x * c.x, tint.y * c.y, tint.z * c.z}; };
    if (!hit.hit) {
        const LWVector3 l = tinted(Through(FogAlong(traced, origin, direction, HUGE_VALF, time, kind, seed),
                                              Escaping(from, direction, time, kind)));
        return {l.x, l.y, l.z, 0.0f};
    }
    // Only the combined colour is used, so the costly occlusion is not asked for.
    const LWVector4 c = ShadeAt(traced, hit, false, depth, kind).main;
    const LWVector3 l =
        tinted(Through(FogAlong(traced, origin, direction, hit.z, time, kind, seed), {c.x, c.y, c.z}));
    return {l.x, l.y, l.z, c.w};
}

// Follows one ray of the diffuse indirect light. The pdf is the density with which Indirect drew
// the direction; the direct light needs it to share the weight between bounce rays and its own
// samples, so that a light reached both ways is not counted twice.
LWVector3 SceneLights::Bounce(const TracedScene& traced, const LWVector3& origin, const LWVector3& direction,
                              float time, const char* receiver, float pdf, const PathDepth& depth) const
{
    const TraceHit hit = traced.TraceRay(origin, direction, time, kTraceNormal | kTraceShading, true);
    // A hair beyond the hit, so that an emitter on a surface (a light's own mesh) shows.
    const float tmax = hit.hit ? hit.z * (1.0f + 1e-4f) + 1e-3f : FLT_MAX;
    LWVector3 radiance;
    float distance = 0.0f;
    // A light met by the bounce ray shares its weight with the light's samples, so the media dim
    // it as they dim its shadow rays.
    if (m_direct->BounceEmitter(origin, direction, tmax, time, receiver, pdf, radiance, distance))
        return Mul(radiance, m_direct->MediaTransmittance(origin, direction, distance));
    const uint64_t seed = m_fog->On() ? SampleSeed(origin + direction, time) : 0;
    if (!hit.hit)
        return Through(FogAlong(traced, origin, direction, HUGE_VALF, time, RayKind::Diffuse, seed),
                       Mul(m_direct->BounceEscape(origin, direction, time, receiver, pdf),
                           m_direct->MediaTransmittance(origin, direction, HUGE_VALF)));
    static const uint32_t caster = Flag("MESHFLAG_GICASTER");
    // A surface that does not cast indirect light still stops the ray: it gives black, and nothing
    // behind it is looked for.
    if (!HasGIFlag(hit.flags, caster))
        return {0, 0, 0};
    const LWVector4 c = ShadeAt(traced, hit, false, depth, RayKind::Diffuse).main;
    return Through(FogAlong(traced, origin, direction, hit.z, time, RayKind::Diffuse, seed), {c.x, c.y, c.z});
}

// The mean light arriving over the hemisphere about n. The directions are drawn in proportion to
// the cosine, which cancels the cosine and the pi of a matte surface; a plain mean is left, and
// the caller only has to multiply it by the albedo.
LWVector3 SceneLights::Indirect(const TracedScene& traced, const LWVector3& start, const LWVector3& n, float time,
                                const char* receiver, int rays, uint64_t seed, const PathDepth& next,
                                const RoughDiffuse* rough) const
{
    UniformStream numbers{seed ^ 0x7c3f1e8d5a9b2c41ull};
    LWVector3 u, v;
    // The helper axis must not be parallel to n, or the cross product would vanish. If n lies
    // mostly along x the y axis is taken, else the x axis.
    u = Normalized(std::fabs(n.x) > 0.5f ? Cross(n, {0, 1, 0}) : Cross(n, {1, 0, 0}));
    v = Cross(n, u);
    // Rays of a camera hit are clamped only when asked; later ones always.
    const bool clamp = next.diffuse + next.reflection + next.refraction + next.transparency > 1 ||
                       m_limits.clampFirstBounce;
    // The sum is kept in double so that small contributions are not lost beside large ones when
    // there are many rays.
    double sum[3] = {0, 0, 0};
    for (int i = 0; i < rays; ++i) {
        const float a = numbers.Next(), b = numbers.Next();
        // A point spread evenly over the unit disc is lifted onto the hemisphere. For a = 0.25 the
        // radius is 0.5, the height z about 0.866 and the density z / pi about 0.276.
        const float r = std::sqrt(a), phi = 2.0f * kPi * b;
        const float z = std::sqrt(std::max(0.0f, 1.0f - a));
        // A direction within the surface has zero density, which cannot be shared with the light
        // samples. The ray is skipped but still counted in the divisor below, as one that brought
        // nothing.
        if (!(z > 0.0f))
            continue;
        const LWVector3 d = Normalized(u * (r * std::cos(phi)) + v * (r * std::sin(phi)) + n * z);
        LWVector3 l = Bounce(traced, start, d, time, receiver, z / kPi, next);
        // The roughness factor is applied before the clamp, so the limit holds for what is really
        // added to the sum.
        if (rough)
            l = l * RoughDiffuseFactor(n, d, *rough);
        if (clamp)
            l = Clamped(l, m_limits.maxOverbright);
        sum[0] += double(l.x), sum[1] += double(l.y), sum[2] += double(l.z);
    }
    // With no rays the divisor is 1 and the result is black, not NaN.
    const double k = 1.0 / double(std::max(rays, 1));
    return {float(sum[0] * k), float(sum[1] * k), float(sum[2] * k)};
}

namespace {

bool Any(const LWVector3& v) { return v.x > 0.0f || v.y > 0.0f || v.z > 0.0f; }

} // namespace

// The entry for camera hits: it shades the hit, puts the fog between it and the camera, and clamps
// the outcome. Rays further along a path go to ShadeAt directly, because Incoming and Bounce add
// the fog of their own stretch.
ShadeComponents SceneLights::ShadeAll(const TracedScene& traced, const TraceHit& hit, bool occlusion) const
{
    // The override gives a flat, opaque colour before any light is gathered. Fog and clamp do not
    // touch it, and the other components keep their defaults.
    if (m_colourOverride) {
        ShadeComponents flat;
        flat.main = {m_overrideColour.x, m_overrideColour.y, m_overrideColour.z, 1.0f};
        return flat;
    }
    ShadeComponents c = ShadeAt(traced, hit, occlusion, PathDepth(), RayKind::Camera);
    if (m_fog->On()) {
        // The ray's start is rebuilt from the hit, going back along the direction by the distance
        // travelled.
        const LWVector3 origin = hit.world - hit.direction * hit.distance;
        const FogSeen fog = FogAlong(traced, origin, hit.direction, hit.distance, hit.time, RayKind::Camera,
                                     SampleSeed(hit.world, hit.time) ^ 0x9d3c5a7b1e2f4061ull);
        const LWVector3 seen = Through(fog, {c.main.x, c.main.y, c.main.z});
        c.main = {seen.x, seen.y, seen.z, c.main.w};
        // The fog's parts are also stored apart, although main already contains them. Adding them
        // to main again would count the fog twice.
        c.volume = fog.light, c.fogTint = fog.transmittance, c.fogEmission = fog.emission;
    }
    // Only the combined colour is clamped. The single components stay as they were, so for a very
    // bright hit their sum can exceed main.
    const LWVector3 clamped = Clamped({c.main.x, c.main.y, c.main.z}, m_limits.maxOverbright);
    c.main = {clamped.x, clamped.y, clamped.z, c.main.w};
    return c;
}

// Shades one hit at any depth of a path. It goes one of three ways: a material without a program
// is lit as a plain matte colour, a strand as hair, and everything else as a stack of layers whose
// parts are summed into main. Further light comes from Indirect and Incoming, which lead back here
// with a raised depth.
ShadeComponents SceneLights::ShadeAt(const TracedScene& traced, const TraceHit& hit, bool occlusion,
                                     const PathDepth& depth, RayKind kind) const
{
    ShadeComponents out;
    const Program* program = m_networks && hit.material ? m_networks->Find(hit.material) : nullptr;
    // Floats get coarser with size, so the step off the surface grows with the largest coordinate:
    // 1e-4 near the origin, 0.01 at a coordinate of 100. A fixed step would let rays far out hit
    // the surface they start from.
    const float magnitude = std::max({1.0f, std::fabs(hit.world.x), std::fabs(hit.world.y), std::fabs(hit.world.z)});
    const float offset = 1e-4f * magnitude;
    // The seed depends only on place and time, so the same hit draws the same numbers again. The
    // streams below each mix in a constant of their own to stay apart.
    const uint64_t seed = SampleSeed(hit.world, hit.time);
    // Layers are seen from the viewer's side.
    LWVector3 n = hit.normal;
    const LWVector3 wo = hit.direction * -1.0f;
    // From here n faces the viewer, while hit.normal keeps the surface's own orientation. Both are
    // needed: the latter tells later whether a ray is entering or leaving.
    if (Dot(n, wo) < 0.0f)
        n = n * -1.0f;
    ShadePoint point;
    point.traced = &traced;
    point.hit = &hit;
    point.start = hit.world + n * offset;
    point.normal = n;
    point.seed = seed;
    if (occlusion) {
        // The material's own occlusion settings are used if its program has them, else a general
        // occlusion with fixed settings.
        float open = 1.0f;
        if (!program || !m_networks->Occlusion(*program, point, open))
            open = ShadingNetworks::Occlusion(point, 16, 100.0f, 1.0f);
        out.ao = open;
    }
    const LightReceiver receiver = Receiver(hit);
    // Shadow rays start off the surface by a step that grows with the coordinates' magnitude.
    const LWVector3 lightStart = hit.world + hit.normal * offset;
    // Diffuse indirect light: while the path may bounce again, the hit receives it, and Russian
    // roulette keeps the path (after the first bounce); albedo is what takes it.
    static const uint32_t giReceiver = Flag("MESHFLAG_GIRECEIVER");
    // depth.diffuse counts the bounces already made, so a limit of 0 turns the indirect light off
    // altogether.
    const bool mayBounce = depth.diffuse < m_limits.giBounces && HasGIFlag(hit.flags, giReceiver);
    const auto bounceScale = [&](const LWVector3& albedo) {
        // Returns the factor for the indirect light: 0 for no bounce, 1 for a certain one, more
        // than 1 for a path that survived the roulette.
        if (!mayBounce || !Any(albedo))
            return 0.0f;
        if (depth.diffuse == 0)
            return 1.0f;
        // The most that the light found further on can still count for in the picture. At or above
        // the threshold the path always goes on; a threshold of 0 therefore turns the roulette off
        // and keeps the next division away from zero.
        const float t = depth.throughput * Largest(albedo);
        if (!(t < m_limits.rrThreshold))
            return 1.0f;
        // With t = 0.02 and a threshold of 0.1 the second bounce survives with probability 0.2. At
        // the third, a falloff of 0.5 is applied once and leaves 0.1.
        float q = t / m_limits.rrThreshold;
        for (int b = 2; b < depth.diffuse + 1; ++b)
            q *= 1.0f - m_limits.rrFalloff;
        UniformStream roulette{seed ^ 0x3a8f05c5e1d2b7a9ull};
        // Survivors are scaled by 1 / q to make up for the paths that were dropped, which leaves
        // the mean unchanged; a q of 0.1 gives a factor of 10. A q of 0 ends the path before any
        // division.
        return q > 0.0f && roulette.Next() < q ? 1.0f / q : 0.0f;
    };
    // The lambda below captures this pointer by reference. The layered branch sets it before
    // calling, and the rough factor then applies; on the plain matte way it stays null.
    const RoughDiffuse* rough = nullptr;
    RoughDiffuse roughDiffuse;
    const auto indirect = [&](const LWVector3& albedo, const LWVector3& normal, const LWVector3& start, float scale) {
        PathDepth next = depth;
        ++next.diffuse;
        // The roulette's factor is part of the throughput, so the next bounce judges the path by
        // the weight it really carries.
        next.throughput = depth.throughput * Largest(albedo) * scale;
        // Only the first hit sends out several rays. If each later hit did so too, 7 rays would
        // become 49 at the second bounce and 343 at the third.
        const int rays = depth.First() ? m_limits.giRays : 1;
        out.giRaw = Indirect(traced, start, normal, hit.time, receiver.name, rays, seed, next, rough) * scale;
        out.gi = Mul(albedo, out.giRaw);
    };
    if (!program) {
        const LWVector4 base = BaseColor(hit);
        out.diffuseTint = {base.x, base.y, base.z};
        const float scale = bounceScale(out.diffuseTint);
        // With indirect light on, the side the viewer sees is lit, the same one the bounce rays
        // leave from. Without it the light is taken with the surface's own normal, whichever side
        // is seen.
        if (m_limits.giBounces > 0) {
            // The light and the bounce rays on the side the viewer sees.
            if (!m_direct->Empty())
                out.diffuseRaw = m_direct->Gather(traced, point.start, n, hit.time, receiver, seed, nullptr, nullptr,
                                                  scale > 0.0f);
            if (scale > 0.0f)
                indirect(out.diffuseTint, n, point.start, scale);
        } else {
            // A scene with neither lights nor indirect light shows the plain base colour, hence
            // the white.
            out.diffuseRaw = m_direct->Empty() ? LWVector3{1, 1, 1}
                                               : m_direct->Gather(traced, lightStart, hit.normal, hit.time, receiver, seed);
        }
        out.diffuse = Mul(out.diffuseTint, out.diffuseRaw);
        const LWVector3 c = out.diffuse + out.gi;
        out.main = {c.x, c.y, c.z, base.w};
        return out;
    }
    // Room for one set of lobes. The reference returned by Surface may point into it, so it has to
    // live as long as lobes is used.
    RawArray<Lobes, 1> made;
    const Lobes& lobes = m_networks->Surface(*program, point, made.data());
    if (lobes.strand) {
        // Kajiya-Kay about the segment's direction; what the hair lets through goes on behind it.
        LWVector3 tangent{0, 1, 0};
        traced.StrandTangent(hit, tangent);
        out.diffuseTint = lobes.diffuse;
        if (m_direct->Empty()) {
            out.diffuseRaw = {1, 1, 1};
            out.diffuse = lobes.diffuse;
        } else {
            // Only lobes with a highlight are asked for. Those left out have no output pointer,
            // and the loop after Gather tests that same pointer, so an unfilled highlight is never
            // read.
            LWVector3 highlights[2];
            SpecularRequest request;
            request.views = &wo;
            request.tangents = &tangent;
            for (int lobe = 0; lobe < 2; ++lobe)
                if (Any(lobes.strandHighlight[lobe]))
                    request.exponents[lobe] = &lobes.strandExponent[lobe], request.out[lobe] = &highlights[lobe];
            out.diffuseRaw =
                m_direct->Gather(traced, lightStart, hit.normal, hit.time, receiver, seed, nullptr, &request);
            out.diffuse = Mul(lobes.diffuse, out.diffuseRaw);
            for (int lobe = 0; lobe < 2; ++lobe)
                if (request.out[lobe])
                    out.specular = out.specular + Mul(lobes.strandHighlight[lobe], highlights[lobe]);
        }
        LWVector3 c = out.diffuse + out.specular;
        float alpha = 1.0f;
        // A strand's opacity is taken from the x component alone, unlike that of a surface, which
        // lets each channel through separately.
        const float o = std::clamp(lobes.opacity.x, 0.0f, 1.0f);
        if (o < 1.0f) {
            PathDepth next = depth;
            ++next.transparency;
            // The ray goes on from the far side of the strand in the same direction, so it does
            // not meet the same point again. Past the transparency limit, black without coverage
            // takes its place.
            const LWVector4 through = depth.transparency < m_limits.transparency
                                          ? Incoming(traced, hit.material, hit.world - n * offset, hit.direction,
                                                     hit.time, next, kind)
                                          : LWVector4{0, 0, 0, 0};
            c = c * o + LWVector3{through.x, through.y, through.z} * (1.0f - o);
            // What lies behind fills in the rest of the coverage: an opacity of 0.7 gives an alpha
            // of 0.7 before empty space and 1 before something opaque.
            alpha = o + (1.0f - o) * std::clamp(through.w, 0.0f, 1.0f);
        }
        out.main = {c.x, c.y, c.z, alpha};
        return out;
    }
    // A bump's normal lights the surface and turns its rays; they still leave from the surface.
    LWVector3 ns = n;
    if (lobes.bumped) {
        ns = Normalized(lobes.normal);
        if (Dot(ns, wo) < 0.0f)
            ns = ns * -1.0f;
    }
    // The coat's own bump turns its reflections; the layers below keep theirs.
    LWVector3 nc = ns;
    if (lobes.coatBumped) {
        nc = Normalized(lobes.coatNormal);
        if (Dot(nc, wo) < 0.0f)
            nc = nc * -1.0f;
    }
    // An anisotropic reflection lies along the surface's tangent.
    LWVector3 tangent;
    // The tangent is filled in by the call within the condition and is read only through this
    // pointer. It is null when no layer is anisotropic or the hit has no tangent.
    const LWVector3* alongTangent = (lobes.specAniso != 0.0f || lobes.coatAniso != 0.0f) &&
                                            traced.SurfaceTangent(hit, tangent)
                                        ? &tangent
                                        : nullptr;
    // A transmission that bends: whether the view meets the surface from outside (the side its
    // normal points to), and the index of the light's path (its colour's once a dispersive
    // surface split it).
    const bool refracts = lobes.refracts && lobes.transWeight > 0.0f;
    // This has to use hit.normal, since n was turned towards the viewer and would always say
    // entering.
    const bool entering = Dot(hit.normal, wo) >= 0.0f;
    // An index that is not a finite positive number becomes 1, which bends nothing. It also has to
    // be non-zero because a leaving ray divides by it.
    float ior = std::isfinite(lobes.transIor) && lobes.transIor > 0.0f ? lobes.transIor : 1.0f;
    if (refracts && depth.channel >= 0)
        ior = DispersedIor(ior, lobes.transAbbe, kChannelWavelengths[depth.channel]);
    // For a view from inside, this cosine is converted before the layers are weighed. By Snell's
    // law with an index of 1.5, a cosine of 0.8 (sine 0.6) inside belongs to a sine of 0.9
    // outside, a cosine of about 0.44.
    const float cosView = std::clamp(Dot(ns, wo), 0.0f, 1.0f);
    // Seen from inside, the layers split the light as they split it outside at the angle it has
    // there, so both sides of a surface agree; past the critical angle (0) all of it is reflected.
    const LobeWeights w = WeightsAt(lobes, refracts && !entering ? CosineOutside(cosView, ior) : cosView);
    out.diffuseTint = w.diffuse;
    // Setting rough here reaches both uses: the request for the direct light and, through the
    // captured pointer, the indirect light.
    if (lobes.diffuseRoughness > 0.0f) {
        roughDiffuse = {wo, lobes.diffuseRoughness, Largest(lobes.diffuse)};
        rough = &roughDiffuse;
    }
    const bool glossyLayers = Any(w.spec) || Any(w.coat);
    const float scale = bounceScale(w.diffuse);
    // With diffuse indirect light the point is lit on the side the viewer sees.
    const bool gi = m_limits.giBounces > 0;
    // With indirect light on but no lights, neither branch applies: the direct part keeps its
    // defaults and the surface gets its light from bounces and rays alone.
    if (m_direct->Empty() && !gi) {
        // Without lights the albedo shows unlit.
        out.diffuseRaw = {1, 1, 1};
        out.diffuse = w.diffuse;
    } else if (!m_direct->Empty() && (Any(w.diffuse) || glossyLayers)) {
        LWVector3 highlights[2];
        SpecularRequest request;
        request.views = &wo;
        request.rough = rough;
        // The highlights about the normal the light is taken with.
        const LWVector3 lit = lobes.bumped || gi ? ns : hit.normal;
        // These two lobes serve the lights only and follow the normal the light is gathered with.
        // The request points to them, so they have to stay alive until Gather has returned.
        GlossyLobe specLit, coatLit;
        if (Any(w.spec)) {
            specLit = MakeGlossyLobe(lobes.specModel, lobes.specRoughness, lobes.specAniso, lobes.specRotation, lit,
                                     alongTangent);
            request.lobes[0] = &specLit, request.out[0] = &highlights[0];
        }
        if (Any(w.coat)) {
            coatLit = MakeGlossyLobe(lobes.coatModel, lobes.coatRoughness, lobes.coatAniso, lobes.coatRotation, lit,
                                     alongTangent);
            request.lobes[1] = &coatLit, request.out[1] = &highlights[1];
        }
        // The request is also passed for a rough surface without glossy layers, since it carries
        // the roughness too. The last argument says whether bounce rays will follow; those take a
        // share of the same lights' weight in Bounce.
        out.diffuseRaw = m_direct->Gather(traced, gi ? point.start : lightStart, lit,
                                          hit.time, receiver, seed, nullptr, glossyLayers || rough ? &request : nullptr,
                                          scale > 0.0f);
        out.diffuse = Mul(w.diffuse, out.diffuseRaw);
        if (Any(w.spec))
            out.specular = out.specular + Mul(w.spec, highlights[0]);
        if (Any(w.coat))
            out.specular = out.specular + Mul(w.coat, highlights[1]);
    }
    if (scale > 0.0f)
        indirect(w.diffuse, ns, point.start, scale);
    // Rays past the end of their chains are not traced: what they would bring is left out.
    const bool glossyRays = depth.reflection < m_limits.reflection && depth.Combined() < m_limits.combined;
    const bool transmittedRays = depth.refraction < m_limits.refraction && depth.Combined() < m_limits.combined;
    // Rays going straight through are held to their own limit only; the combined limit is not
    // tested for them.
    const bool throughRays = depth.transparency < m_limits.transparency;
    // The same rule as in Indirect: rays from the camera's first hit keep their full brightness
    // unless the options ask for clamping there too.
    const bool clampRays = !depth.First() || m_limits.clampFirstBounce;
    const auto clampRay = [&](const LWVector4& l) {
        if (!clampRays)
            return LWVector3{l.x, l.y, l.z};
        return Clamped({l.x, l.y, l.z}, std::min(m_limits.glossyMaxOverbright, m_limits.maxOverbright));
    };
    const LWMaterial* from = hit.material;
    const LWVector3 behind = hit.world - n * offset;
    // One stream serves the specular layer, the coat and the transmission, in that order. Changing
    // the order of the draws changes the noise of the picture.
    UniformStream numbers{seed ^ 0x2545f4914f6cdd1dull};
    // A direction the bump's normal turned into the surface (or out of it for a transmitted
    // ray) is mirrored back to the side it belongs on.
    const auto side = [&](LWVector3 d, float sign) {
        // The sign is 1 for rays that stay on the viewer's side and -1 for those that go through.
        // With n = (0, 0, 1) and sign 1, the direction (0.6, 0, -0.8) has along = -0.8 and is
        // mirrored to (0.6, 0, 0.8).
        const float along = Dot(d, n) * sign;
        return along < 0.0f ? Normalized(d - n * (2.0f * along * sign)) : d;
    };
    const auto glossy = [&](const GlossyLobe& lobe, const LWVector3& weight) {
        // The numbers are drawn before the limit is tested, so a layer uses up two of them whether
        // or not its ray is traced.
        const float u1 = numbers.Next(), u2 = numbers.Next();
        if (!glossyRays)
            return LWVector3{0, 0, 0};
        const LWVector3 d = side(SampleGlossy(lobe, wo, u1, u2), 1.0f);
        PathDepth next = depth;
        ++next.reflection;
        next.throughput = depth.throughput * Largest(weight);
        return clampRay(Incoming(traced, from, point.start, d, hit.time, next, RayKind::Reflection));
    };
    if (Any(w.spec) || Any(w.coat)) {
        LWVector3 sum{0, 0, 0};
        // A lobe is made only where it has weight: most surfaces have no coat.
        if (Any(w.spec)) {
            const GlossyLobe specLobe = MakeGlossyLobe(lobes.specModel, lobes.specRoughness, lobes.specAniso,
                                                       lobes.specRotation, ns, alongTangent);
            const LWVector3 l = glossy(specLobe, w.spec);
            sum = sum + Mul(w.spec, l);
            out.reflectionRaw = l;
        }
        if (Any(w.coat)) {
            const GlossyLobe coatLobe = MakeGlossyLobe(lobes.coatModel, lobes.coatRoughness, lobes.coatAniso,
                                                       lobes.coatRotation, nc, alongTangent);
            const LWVector3 l = glossy(coatLobe, w.coat);
            sum = sum + Mul(w.coat, l);
            // The raw reflection holds the specular layer's light when there is one and the coat's
            // only otherwise. With both layers, tint times raw is therefore not the reflection;
            // the sum above is.
            if (!Any(w.spec))
                out.reflectionRaw = l;
        }
        out.reflection = sum;
        out.reflectionTint = w.spec + w.coat;
    }
    if (Any(w.trans)) {
        // Drawn once and shared by all three colour channels below: their rays then differ only by
        // the index, not by chance.
        const float u1 = numbers.Next(), u2 = numbers.Next();
        if (transmittedRays) {
            PathDepth next = depth;
            ++next.refraction;
            next.throughput = depth.throughput * Largest(w.trans);
            // Without refraction the surface acts as a thin sheet: the ray goes on behind it,
            // spread by the roughness but not bent by an index.
            if (!refracts) {
                const LWVector3 d = side(SampleThinTransmission(ns, wo, lobes.transRoughness, u1, u2), -1.0f);
                out.refractionRaw = clampRay(Incoming(traced, from, behind, d, hit.time, next, RayKind::Refraction));
            } else {
                // A ray bent by the index, or reflected inside past the critical angle.
                const auto refracted = [&](float index, const PathDepth& along) {
                    bool reflected = false;
                    // The ratio is turned round on leaving: an index of 1.5 gives 1.5 on the way
                    // in and about 0.667 on the way out.
                    const float eta = entering ? index : 1.0f / index;
                    const LWVector3 bent = SampleRefraction(ns, wo, eta, lobes.transRoughness, u1, u2, reflected);
                    const LWVector3 d = side(bent, reflected ? 1.0f : -1.0f);
                    // A ray reflected inside starts on the side it came from, not behind the
                    // surface. It still counts as a refraction, so the refraction limit also ends
                    // paths caught inside a body.
                    return clampRay(Incoming(traced, from, reflected ? point.start : behind, d, hit.time, along,
                                             RayKind::Refraction));
                };
                // A path that already belongs to one channel is not split again. It takes the
                // other branch with an index that was adjusted to its wavelength above.
                if (lobes.transAbbe > 0.0f && depth.channel < 0) {
                    // The first dispersive surface of a path splits it: each colour channel goes
                    // on alone along its own bent ray, so red and blue part without colour noise.
                    float* raw[3] = {&out.refractionRaw.x, &out.refractionRaw.y, &out.refractionRaw.z};
                    for (int c = 0; c < 3; ++c) {
                        // Each channel gets its own copy of the depth. The channel stays set for
                        // the rest of the path, and only that component of what comes back is
                        // used.
                        PathDepth own = next;
                        own.channel = c;
                        const LWVector3 l = refracted(DispersedIor(ior, lobes.transAbbe, kChannelWavelengths[c]), own);
                        *raw[c] = c == 0 ? l.x : c == 1 ? l.y : l.z;
                    }
                } else {
                    out.refractionRaw = refracted(ior, next);
                }
            }
        }
        // The tint is stored even when the limit kept the ray from being traced.
        out.refractionTint = w.trans;
        out.refraction = Mul(w.trans, out.refractionRaw);
    }
    out.emission = lobes.emission;
    LWVector3 c = out.diffuse + out.gi + out.specular + out.reflection + out.refraction + out.emission;
    float alpha = 1.0f;
    if (lobes.opacity.x < 1.0f || lobes.opacity.y < 1.0f || lobes.opacity.z < 1.0f) {
        // What the surface lets through: what lies along the view past it, covering as much of
        // the pixel as it does.
        const LWVector3 o{std::clamp(lobes.opacity.x, 0.0f, 1.0f), std::clamp(lobes.opacity.y, 0.0f, 1.0f),
                          std::clamp(lobes.opacity.z, 0.0f, 1.0f)};
        PathDepth next = depth;
        ++next.transparency;
        // The kind is passed on unchanged, so a camera ray that goes through a surface still
        // counts as a camera ray, for example for the back plate in Escaping.
        const LWVector4 through = throughRays ? Incoming(traced, from, behind, hit.direction, hit.time, next, kind)
                                              : LWVector4{0, 0, 0, 0};
        c = Mul(c, o) + Mul(LWVector3{through.x, through.y, through.z}, LWVector3{1 - o.x, 1 - o.y, 1 - o.z});
        // Colour is mixed per channel, but alpha is a single number and uses the mean. An opacity
        // of (1, 0.5, 0.3) has a mean of 0.6; with a coverage of 0.5 behind it the alpha is 0.6 +
        // 0.4 * 0.5 = 0.8.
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

bool SceneLights::MatteLight(const TracedScene& traced, const TraceHit& hit, LWVector3& shadowed,
                             LWVector3& open) const
{
    // Both results are cleared first, so they are black when the function returns false for a
    // scene without lights.
    shadowed = open = {0, 0, 0};
    if (m_direct->Empty())
        return false;
    const float magnitude = std::max({1.0f, std::fabs(hit.world.x), std::fabs(hit.world.y), std::fabs(hit.world.z)});
    LWVector3 n = hit.normal;
    if (Dot(n, hit.direction) > 0.0f)
        n = n * -1.0f;
    const LWVector3 start = hit.world + n * (1e-4f * magnitude);
    // The same seed draws the same light samples, so that the two differ only by their shadows.
    const uint64_t seed = SampleSeed(hit.world, hit.time);
    LightReceiver receiver = Receiver(hit);
    shadowed = m_direct->Gather(traced, start, n, hit.time, receiver, seed);
    // Shadows are the only thing changed between the two calls. Normal, start and seed have to
    // stay the same, or the ratio of the two results would contain noise as well as shadow.
    receiver.shadows = false;
    open = m_direct->Gather(traced, start, n, hit.time, receiver, seed);
    return true;
}

} // namespace lwcore

// Keeps everything a shading test needs between its calls. The order of the members matters: they
// are destroyed from last to first, so the lights go before the traced scene they were built from,
// and both before the warnings and records handed to them.
struct LWTestShading {
    lwcore::RenderWarnings warnings;
    std::vector<LWTestRenderMesh> records;
    std::unique_ptr<lwcore::TracedScene> traced;
    std::unique_ptr<lwcore::SceneLights> lights;
    std::vector<lwcore::TraceHit> hits;
};

// Traces one ray through the centre of every pixel at time 0.5 and keeps the hits. Returns null if
// the scene has nothing to hit; otherwise the caller owns the state and gives it back through
// LWTest_ShadingEnd.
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
        // Pixels without a hit are left out, so the index of a hit follows the order of the rows
        // but does not tell its pixel.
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
    // The range first to first + n has to lie within the hit count, and rgba needs room for 4 * n
    // floats; neither is checked here.
    for (size_t i = 0; i < n; ++i) {
        const LWVector4 c = state->lights->Shade(*state->traced, state->hits[first + i]);
        rgba[4 * i] = c.x, rgba[4 * i + 1] = c.y, rgba[4 * i + 2] = c.z, rgba[4 * i + 3] = c.w;
    }
}

bool LWTest_ShadingTextureCoordinates(const LWTestShading* state, size_t i, float& s, float& t)
{
    const lwcore::TraceHit& hit = state->hits[i];
    const lwcore::ShadingNetworks* networks = state->lights->Networks();
    // Hits without a material or without a program have no coordinates to give: the function
    // returns false and leaves s and t untouched.
    const lwcore::Program* program = networks && hit.material ? networks->Find(hit.material) : nullptr;
    return program && networks->TextureCoordinates(*program, *state->traced, hit, s, t);
}

void LWTest_ShadingEnd(LWTestShading* state)
{
    // Deleting null does nothing, so the null that LWTest_ShadingBegin may return can be passed
    // here as well.
    delete state;
}
