// Shading of camera hits. The base colour is the surface shader's diffuse colour: a constant, or
// a user-data colour node reading the channel its association names from the hit's user data
// (its "default" without one), lit by the direct light of lightsample.h.
#include "shade.h"
#include "coremath.h"
#include "lightsample.h"
#include "lw/lwlight.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace lwcore {

namespace {


// The colour of a user-data colour node at a hit: the channel named by the association of its
// "attribute" parameter, else its "default".
LWVector4 UserDataColor(const LWShaderNode& node, const LWUserData* data)
{
    const LWString name = node.GetAttributeAssociation("attribute");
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

SceneLights::SceneLights(const LWScene& scene, RenderWarnings& warnings)
    : m_direct(std::make_unique<DirectLights>(scene, warnings))
{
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

LWVector4 SceneLights::Shade(const TracedScene& traced, const TraceHit& hit) const
{
    const LWVector4 base = BaseColor(hit);
    if (m_direct->Empty())
        return base;
    // Shadow rays start off the surface by a step that grows with the coordinates' magnitude.
    const float magnitude = std::max({1.0f, std::fabs(hit.world.x), std::fabs(hit.world.y), std::fabs(hit.world.z)});
    const LWVector3 start = hit.world + hit.normal * (1e-4f * magnitude);
    const char* receiver = hit.instance >= 0 && size_t(hit.instance) < m_instanceMeshes.size()
                               ? m_instanceMeshes[size_t(hit.instance)]
                               : nullptr;
    const LWVector3 light =
        m_direct->Gather(traced, start, hit.normal, hit.time, receiver, SampleSeed(hit.world, hit.time));
    return {base.x * light.x, base.y * light.y, base.z * light.z, base.w};
}

} // namespace lwcore
