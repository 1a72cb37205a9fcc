/*
 * Sets up the core for a test and builds the pieces of a small scene: a camera, a quad and a
 * light, plus one render whose pixels go to a block sink. Failed set-up calls on the quad, camera
 * or light are reported to gtest while the object is still returned, so a caller sees both. The
 * camera and light builders return null when the core gives them no object.
 */
#include "CoreMeshes.h"

#include <gtest/gtest.h>
#include <lw/lwcore.h>
#include <lw/lwrender.h>
#include <lw/lwtest.h>

#include <cmath>
#include <string>

bool StartCoreRenderer()
{
    LWTest_Reset();
    LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
    const int device = 0;
    // The && keeps the order: a renderer is created only after initialisation has succeeded.
    return LW_Renderer_Init(false) && LW_Renderer_Create(1, &device);
}

LWCamera* NewOrthographicCamera(uint32_t width, uint32_t height, float fieldOfView)
{
    LWCamera* camera = LW_Camera_New();
    if (!camera)
        return nullptr;
    camera->SetImageSizeAndRegion(width, height, 0, 0, width, height);
    EXPECT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
    camera->SetFieldOfView(fieldOfView, 0, -1);
    camera->SetAspect(1.0f, -1);
    LWMatrix4x4 back;
    back.m[3][2] = -10.0f;
    camera->SetTransform(back, -1);
    return camera;
}

void RenderMainInto(LWCamera* camera, LWScene* scene, LWBlockSink& sink)
{
    // Sinks of an earlier render are detached first, or they would receive this image too.
    LW_RenderChannel_GetMain()->DetachAllBlockSinks();
    LW_RenderChannel_GetMain()->SetEnabled(true);
    // A failing ASSERT leaves this function only; the calling test runs on with whatever sink
    // holds.
    ASSERT_TRUE(LW_RenderChannel_GetMain()->AttachBlockSink(&sink, 0));
    ASSERT_TRUE(LW_Renderer_Render(camera, scene, false, false, nullptr, nullptr));
}

LWMesh* NewPositionQuad(const char* name, LWMaterial* material, const float corners[4][3])
{
    LWMesh* mesh = LW_Mesh_New(name);
    LWVertexData* layout = LW_VertexData_New();
    layout->SetNumAttributes(1);
    layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
    layout->Setup(true, 1, false, name, &material, 1);
    mesh->SetVertexData(*layout);
    LW_VertexData_Delete(layout);
    mesh->SetMaterials(&material, 1);
    EXPECT_TRUE(mesh->BeginPrimitives(1));
    EXPECT_TRUE(mesh->AddQuad(corners[0], corners[1], corners[2], corners[3], nullptr, 0, 1, 2, 3, 0));
    EXPECT_TRUE(mesh->EndPrimitives(0));
    return mesh;
}

LWLight* NewShadowingSun45(const char* name)
{
    LWLight* light = LW_Light_New(name, "");
    if (!light)
        return nullptr;
    EXPECT_TRUE(light->SetType("LW_LT_INFINITE"));
    // s is about 0.7071. Row 2, the light's z axis, becomes (s, 0, s), halfway between +x and +z;
    // row 0 is perpendicular to it, as s * s - s * s = 0.
    const float s = std::sqrt(0.5f);
    // +z along the light's travel.
    const float rows[4][3] = {{s, 0, -s}, {0, 1, 0}, {s, 0, s}, {0, 0, 0}};
    LWMatrix4x4 m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r][c] = rows[r][c];
    light->SetTransform(m, -1);
    LWShaderNode* shader = LW_ShaderNode_Get((std::string(name) + ".shader").c_str(), "Light");
    shader->SetParameterBool(shader->GetParameterIndex("shadow"), true);
    light->SetShader(shader);
    LW_ShaderNode_Release(shader);
    return light;
}
