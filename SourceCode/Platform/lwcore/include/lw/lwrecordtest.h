// A record of the calls made on the core's shader nodes, materials and textures, and of the
// translation calls on scenes, meshes, instances, lights, cameras and the global shaders, in call
// order, for benchmarks that replay what a translator did and tests that count what it translated.
// The core's own parameter look-ups while it renders are not recorded. Off by default;
// LWTest_Reset turns it off and empties it. While off, each of these calls pays one test of a flag.
#pragma once
#include "lw/lwshader.h"

#include <cstdint>
#include <string>
#include <vector>

enum class LWTestCallKind : int {
    NodeGet,        // LW_ShaderNode_Get(name, text): node is the answer
    NodeRelease,    // LW_ShaderNode_Release(node)
    ParameterIndex, // node->GetParameterIndex(name): index is the answer
    InputIndex,     // node->GetInputIndex(name): index is the answer
    BeginUpdate,
    EndUpdate,
    // node->SetParameter...(index, ...): floats in values (a UInt4's words by their bits), bool and
    // int in integer, a string in text, a texture, tile set, light or curve in object.
    SetFloat,
    SetFloat2,
    SetFloat3,
    SetFloat4,
    SetBool,
    SetInt,
    SetString,
    SetMatrix, // row by row
    SetUInt4,
    SetLight,
    SetTexture,
    SetUDIMTexture,
    SetUVTILETexture,
    SetCurve,
    SetNode, // node->SetParameterNode(index, source, text)
    AddAttributeAssociation,           // (name, text)
    AddVertexAttributeMeshAssociation, // (name, text, object as the mesh)
    SetAttributeAssociation,           // (index, text, name as the primitive; integer 0 for null)
    TextureGet,                        // LW_Texture_Get(name): object is the answer
    TextureRelease,                    // LW_Texture_Release(object)
    MaterialGet,                       // LW_Material_Get(name): material is the answer
    MaterialRelease,
    MaterialSetLabel,              // (text)
    MaterialSetSurfaceShader,      // (source, cameraRays, secondaryRays, integer as the id)
    MaterialSetSurfaceShaderOutput, // (source, cameraRays, secondaryRays, index as the output)
    MaterialSetMaterialId,         // (integer)
    MaterialSetFlagShader,         // (text as the slot, source, index as the output)
    // Scenes: scene is the scene, name the family ("Lights", "Meshes", "MeshInstances", as
    // LWTest_SceneRemoveAllCalls names them); object the added object.
    SceneAdd,
    SceneRemoveAll,
    // Meshes (object the mesh): vertex data set; primitives ended (integer the primitive count);
    // materials set (integer the slot count); a transform sample (index, values row by row);
    // cached-mesh flags (integer).
    MeshSetVertexData,
    MeshEndPrimitives,
    MeshSetMaterials,
    MeshSetTransform,
    MeshSetFlags,
    // Mesh instances (object the instance): its mesh (source unused, integer the override table,
    // cameraRays whether enabled, name the mesh's); a transform sample (index, values); flags.
    InstanceSetMesh,
    InstanceSetTransform,
    InstanceSetFlags,
    // Lights (object the light, name its name): made, deleted, a transform sample (index, values).
    LightNew,
    LightDelete,
    LightSetTransform,
    // Cameras (object the camera): made, deleted, a transform sample (index, values), the image
    // and region (values: width, height, x, y, region width, region height), field of view
    // (values[0], integer the mode, index the sample).
    CameraNew,
    CameraDelete,
    CameraSetTransform,
    CameraSetImageSizeAndRegion,
    CameraSetFieldOfView,
    // The global shaders (node the shader, null to clear): environment (values the vector), volume.
    SetGlobalEnvironmentShader,
    SetGlobalVolumeShader,
};

struct LWTestCall {
    LWTestCallKind kind = LWTestCallKind::NodeGet;
    LWShaderNode* node = nullptr;
    LWMaterial* material = nullptr;
    int index = -1;
    std::string name;
    std::string text;
    float values[16] = {};
    int32_t integer = 0;
    void* object = nullptr;
    LWShaderNode* source = nullptr;
    bool cameraRays = false;
    bool secondaryRays = false;
    const void* scene = nullptr;
};

void LWTest_SetCallRecording(bool on);
bool LWTest_CallRecording();
// The calls recorded since the last take, handed over; the record starts empty again.
std::vector<LWTestCall> LWTest_TakeRecordedCalls();
