// Records of the core's shader nodes, materials and global shaders that tests read.
#pragma once
#include "lw/lwshader.h"

#include <string>
#include <vector>

// Live objects; 0 once every reference was released.
int LWTest_ShaderNodeCount();
int LWTest_MaterialCount();
// References held on the object of that name; 0 when there is none.
int LWTest_ShaderNodeRefs(const std::string& name);
int LWTest_MaterialRefs(const std::string& name);
// Every call the shader code refused, in order (also logged as errors).
std::vector<std::string> LWTest_ShaderErrors();
void LWTest_ClearShaderErrors();
LWShaderNode* LWTest_GlobalEnvironmentShader(LWVector4* vector = nullptr);
LWShaderNode* LWTest_GlobalVolumeShader();
// Calls of LW_Renderer_SetGlobalEnvironmentShader and LW_Renderer_SetGlobalVolumeShader together.
int LWTest_GlobalShaderCalls();
