#include "CoreMeshes.h"

#include <gtest/gtest.h>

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
