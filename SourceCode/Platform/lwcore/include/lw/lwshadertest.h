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
// References held on a shader class made from OSL; 0 when there is none (also once it went).
int LWTest_ShaderClassReferences(const std::string& className);
// Sources handed to LW_ShaderClass_GetFromOSLString and LW_ShaderClass_GetFromOSLFile (files that
// could be read) since the last reset.
int LWTest_OSLCompileCount();
LWShaderNode* LWTest_GlobalEnvironmentShader(LWVector4* vector = nullptr);
LWShaderNode* LWTest_GlobalVolumeShader();
// Calls of LW_Renderer_SetGlobalEnvironmentShader and LW_Renderer_SetGlobalVolumeShader together.
int LWTest_GlobalShaderCalls();
