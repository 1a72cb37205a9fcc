#include "SceneLight.h"

#include "ColorSettings.h"
#include "SceneAssert.h"
#include "SceneCommon.h"
#include "SceneItemKinds.h"
#include "SceneMaterials.h"
#include "base/MatrixMath.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwshader.h>

#include <string>

namespace {

// A missing parameter is no error: the setter is skipped.
void SetInt(LWShaderNode* node, const char* name, int32_t value)
{
    if (const int index = node->GetParameterIndex(name); index >= 0)
        node->SetParameterInt(index, value);
}

void SetFloat(LWShaderNode* node, const char* name, float value)
{
    if (const int index = node->GetParameterIndex(name); index >= 0)
        node->SetParameterFloat(index, value);
}

void SetBool(LWShaderNode* node, const char* name, bool value)
{
    if (const int index = node->GetParameterIndex(name); index >= 0)
        node->SetParameterBool(index, value);
}

void SetColor(LWShaderNode* node, const char* name, const LWVector4& value)
{
    if (const int index = node->GetParameterIndex(name); index >= 0)
        node->SetParameterFloat4(index, value);
}

void ReleaseDefaultObjects(SceneLight& light)
{
    if (light.ownShader)
        LW_ShaderNode_Release(light.ownShader);
    if (light.coreLight)
        LW_Light_Delete(light.coreLight);
    light.ownShader = nullptr;
    light.coreLight = nullptr;
}

// The frame's default light: not tracked, so it has nothing to update per object; the Scene
// places it through SetTransform.
class DefaultLight final : public SceneLight {
public:
    ~DefaultLight() override { ReleaseDefaultObjects(*this); }
    bool Update(TrackedObject*, SceneUpdateContext&, bool) override { return true; }
    void UpdateSamples(TrackedObject*, SceneUpdateContext&, uint32_t) override {}
    bool Prepare(TrackedObject*, SceneUpdateContext&) override { return true; }
    void SetTransform(const Matrix& transform, const ColorConverter& colours) override
    {
        UpdateDefault(transform, colours);
    }
};

SceneItem* CreateDefaultLightItem(FrameInfo& frame)
{
    DefaultLight* light = kx::New<DefaultLight>();
    if (!light)
        return nullptr;
    if (!light->CreateDefault(frame)) {
        SceneItem* item = light;
        DestroySceneItem(item);
        return nullptr;
    }
    return light;
}

} // namespace

bool SceneLight::CreateDefault(FrameInfo& frame)
{
    // A second call must not leak what the first one made.
    ReleaseDefaultObjects(*this);
    const std::string lightName = frame.GetNamePrefix() + "__LWKX Default Light";
    name = lightName;
    LWShaderNode* shader = LW_ShaderNode_Get((lightName + ".Shader").c_str(), "Light");
    if (!shader) {
        LW_Log(LW_LOG_ERROR, "%s", "Could not create light shader");
        return false;
    }
    LWLight* light = LW_Light_New(lightName.c_str(), (lightName + ".LightMaterial").c_str());
    if (!light) {
        LW_Log(LW_LOG_ERROR, "%s", "Could not create light");
        LW_ShaderNode_Release(shader);
        return false;
    }
    light->SetShader(shader);
    ownShader = shader;
    coreLight = light;
    return true;
}

bool SceneLight::UpdateDefault(const Matrix& matrix, const ColorConverter& converter)
{
    SCENE_ASSERT(coreLight && ownShader);
    if (!coreLight || !ownShader)
        return false;
    coreLight->SetMotionBlur(false);
    coreLight->SetType("LW_LT_INFINITE");
    ownShader->BeginUpdate();
    SetInt(ownShader, "decayType", 1);
    SetFloat(ownShader, "intensity", 1.0f);
    SetColor(ownShader, "color", converter.ToRenderRGBAFromComponents(1.0, 1.0, 1.0, 1.0));
    SetBool(ownShader, "shadow", false);
    ownShader->EndUpdate();
    coreLight->SetValueX(true);
    coreLight->SetValueY(true);
    coreLight->SetTransform(HostMatrixToLW(matrix), -1);
    return true;
}

void InstallDefaultLight()
{
    SetDefaultLightFactory(&CreateDefaultLightItem);
}
