/*
 * Turns a material's environment shader into radiance looked up by direction. Make decides once
 * between a constant colour and an image, and Radiance then only reads that result. m_color serves
 * both cases: without a texture it is the whole answer, with one it multiplies the sample.
 */
#include "environment.h"
#include "coremath.h"
#include "lw/lwtexture.h"
#include "trace.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace lwcore {

std::unique_ptr<MaterialEnvironment> MaterialEnvironment::Make(const LWMaterial& material, RenderWarnings& warnings)
{
    LWShaderNode* shader = material.GetFlagShader("LW_SF_ENVIRONMENT");
    if (!shader)
        return nullptr;
    std::unique_ptr<MaterialEnvironment> env(new MaterialEnvironment());
    const std::string cls = shader->GetClassName();
    // Another class is reduced to one constant colour, with no intensity or placement applied; a
    // failed evaluation warns but still yields an environment.
    if (cls != "Environment") {
        bool evaluated = false;
        const LWVector4 c = ConstantColor(shader, &evaluated);
        if (!evaluated)
            warnings.Warn("Render: cannot evaluate environment shader class '" + cls + "' of material '" +
                          material.GetName() + "'");
        env->m_color = {c.x, c.y, c.z};
        return env;
    }
    float intensity = 1.0f;
    shader->GetParameterFloat(shader->GetParameterIndex("reflection_intensity"), intensity);
    LWMatrix4x4 m;
    shader->GetParameterMatrix(shader->GetParameterIndex("placementMatrix"), m);
    // Only the upper 3 x 3 is kept, since a direction has no position to translate.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            env->m_turn[r][c] = m.m[r][c];
    const int tex0 = shader->GetParameterIndex("tex0");
    LWShaderNode* source = nullptr;
    LWString output;
    LWTexture* texture = nullptr;
    if (shader->GetParameterNode(tex0, source, output)) {
        bool evaluated = false;
        const LWVector4 c = ConstantColor(source, &evaluated);
        if (!evaluated)
            warnings.Warn("Render: cannot evaluate shader class '" + std::string(source->GetClassName()) +
                          "' as the environment of material '" + material.GetName() + "'");
        env->m_color = LWVector3{c.x, c.y, c.z} * intensity;
    } else if (shader->GetParameterTexture(tex0, texture) && texture && texture->IsImage() && texture->GetPixels()) {
        // This reference keeps the image alive for Radiance; the destructor gives it back.
        texture->AddRef();
        env->m_texture = texture;
        env->m_color = LWVector3{1, 1, 1} * intensity;
    }
    return env;
}

MaterialEnvironment::~MaterialEnvironment()
{
    if (m_texture)
        LW_Texture_Release(m_texture);
}

LWVector3 MaterialEnvironment::Radiance(const LWVector3& direction) const
{
    if (!m_texture)
        return m_color;
    const float(&t)[3][3] = m_turn;
    // Row vector times matrix, normalised afterwards because a scaling placement would change the
    // length that acos relies on.
    const LWVector3 d = Normalized({direction.x * t[0][0] + direction.y * t[1][0] + direction.z * t[2][0],
                                    direction.x * t[0][1] + direction.y * t[1][1] + direction.z * t[2][1],
                                    direction.x * t[0][2] + direction.y * t[1][2] + direction.z * t[2][2]});
    constexpr float kPi = 3.14159265358979f;
    // Direction -z lands at u 0.5 and +x at 0.5 + 0.25 = 0.75.
    const float u = 0.5f + std::atan2(d.x, -d.z) / (2.0f * kPi);
    // Runs from 0 at +y to 1 at -y; the clamp stops rounding past 1 from giving NaN.
    const float v = std::acos(std::clamp(d.y, -1.0f, 1.0f)) / kPi;
    const LWVector4 c = m_texture->Sample(u, v);
    return {c.x * m_color.x, c.y * m_color.y, c.z * m_color.z};
}

} // namespace lwcore
