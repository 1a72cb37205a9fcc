// Shading of camera hits. The base colour is the surface shader's diffuse colour: a constant, or
// a user-data colour node reading the channel its association names from the hit's user data
// (its "default" without one). Infinite lights shine along their transform's +Z; each adds its
// colour x intensity x max(0, N.L), where L points back towards the light, unless its shadow is
// on and a shadow ray towards it is blocked.
#include "shade.h"
#include "coremath.h"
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

struct SceneLights::Light {
    std::vector<LWVector3> towards; // unit direction to the light, per transform sample
    LWVector3 color;                // colour x intensity
    bool shadow = false;

    LWVector3 Towards(float time) const
    {
        if (towards.size() < 2)
            return towards[0];
        const float x = std::clamp(time, 0.0f, 1.0f) * float(towards.size() - 1);
        const size_t i = std::min(size_t(x), towards.size() - 2);
        const float f = x - float(i);
        return Normalized(towards[i] * (1.0f - f) + towards[i + 1] * f);
    }
};

SceneLights::SceneLights(const LWScene& scene, RenderWarnings& warnings)
{
    for (int i = 0; i < scene.GetLightCount(); ++i) {
        const LWLight* light = scene.GetLight(i);
        if (!IsLiveLight(light)) {
            warnings.Warn("Render: the scene lists an object that is no live core light");
            continue;
        }
        if (!light->IsEnabled())
            continue;
        const std::string type = light->GetType();
        if (type != "LW_LT_INFINITE") {
            warnings.Warn("Render: cannot shade with lights of type '" + type + "'; they are left out");
            continue;
        }
        LWShaderNode* shader = light->GetShader();
        if (!shader) {
            warnings.Warn(std::string("Render: light '") + light->GetName() + "' has no shader and is left out");
            continue;
        }
        Light l;
        LWVector4 color{1, 1, 1, 1};
        LWShaderNode* source = nullptr;
        LWString output;
        const int colorIndex = shader->GetParameterIndex("color");
        if (shader->GetParameterNode(colorIndex, source, output))
            color = ConstantColor(source);
        else
            shader->GetParameterFloat4(colorIndex, color);
        float intensity = 1.0f;
        shader->GetParameterFloat(shader->GetParameterIndex("intensity"), intensity);
        shader->GetParameterBool(shader->GetParameterIndex("shadow"), l.shadow);
        l.color = {color.x * intensity, color.y * intensity, color.z * intensity};
        // Without motion blur the light stays where its first sample puts it.
        const int samples = light->GetMotionBlur() ? light->GetNumTransformSamples() : 1;
        for (int s = 0; s < samples; ++s) {
            const LWMatrix4x4 m = light->GetTransform(s);
            l.towards.push_back(Normalized({-m.m[2][0], -m.m[2][1], -m.m[2][2]}));
        }
        if (Dot(l.towards[0], l.towards[0]) == 0.0f) {
            warnings.Warn(std::string("Render: light '") + light->GetName() + "' has no direction and is left out");
            continue;
        }
        m_lights.push_back(std::move(l));
    }
}

SceneLights::~SceneLights() = default;

bool SceneLights::Empty() const
{
    return m_lights.empty();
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
    if (m_lights.empty())
        return base;
    // Shadow rays start off the surface by a step that grows with the coordinates' magnitude.
    const float magnitude = std::max({1.0f, std::fabs(hit.world.x), std::fabs(hit.world.y), std::fabs(hit.world.z)});
    const LWVector3 start = hit.world + hit.normal * (1e-4f * magnitude);
    LWVector3 light{0, 0, 0};
    for (const Light& l : m_lights) {
        const LWVector3 towards = l.Towards(hit.time);
        const float cosine = Dot(hit.normal, towards);
        if (!(cosine > 0.0f))
            continue;
        if (l.shadow && traced.Occluded(start, towards, FLT_MAX, hit.time))
            continue;
        light = light + l.color * cosine;
    }
    return {base.x * light.x, base.y * light.y, base.z * light.z, base.w};
}

} // namespace lwcore
