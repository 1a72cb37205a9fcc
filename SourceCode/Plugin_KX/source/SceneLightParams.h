// Named parameter setters of the light translators: a parameter the node's class lacks is no
// error, the setter is skipped; so is a value the node holds already, so that a full update of an
// unchanged light sends nothing.
#pragma once
#include "ShaderNodeUtils.h"

#include <kx/types.h>
#include <lw/lwshader.h>
#include <lw/lwtypes.h>

#include <cstdint>

namespace lightparams {

inline void SetInt(LWShaderNode* node, const char* name, int32_t value)
{
    if (const int index = ShaderParameterIndex(node, name); index >= 0 && !NodeHolds(node, index, value))
        node->SetParameterInt(index, value);
}

inline void SetFloat(LWShaderNode* node, const char* name, float value)
{
    if (const int index = ShaderParameterIndex(node, name); index >= 0 && !NodeHolds(node, index, value))
        node->SetParameterFloat(index, value);
}

inline void SetBool(LWShaderNode* node, const char* name, bool value)
{
    if (const int index = ShaderParameterIndex(node, name); index >= 0 && !NodeHolds(node, index, value))
        node->SetParameterBool(index, value);
}

inline void SetColor(LWShaderNode* node, const char* name, const LWVector4& value)
{
    if (const int index = ShaderParameterIndex(node, name); index >= 0 && !NodeHolds(node, index, value))
        node->SetParameterFloat4(index, value);
}

// Packed values (LW_ComputeColorAdjustMatrix).
inline void SetUInt4(LWShaderNode* node, const char* name, const LWUInt4& value)
{
    if (const int index = ShaderParameterIndex(node, name); index >= 0 && !NodeHolds(node, index, value))
        node->SetParameterUInt4(index, value);
}

inline void ClearTexture(LWShaderNode* node, const char* name)
{
    if (const int index = ShaderParameterIndex(node, name); index >= 0 && !NodeHoldsTexture(node, index, nullptr))
        node->SetParameterTexture(index, nullptr);
}

// One axis of an area light's shape matrix stretched to the shape's size.
inline void ScaleAxis(Vector& axis, double factor)
{
    axis = Vector(axis.x * factor, axis.y * factor, axis.z * factor);
}

} // namespace lightparams
