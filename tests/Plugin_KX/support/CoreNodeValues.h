// A core shader node's parameter values by name, for tests that check what a translator set. A
// parameter the node lacks or holds in another type fails the calling test.
#pragma once
#include <gtest/gtest.h>

#include <lw/lwshader.h>

#include <cstdint>
#include <string>

namespace corenode {

inline LWVector4 Color(const LWShaderNode* node, const char* name)
{
    LWVector4 v{-7, -7, -7, -7};
    EXPECT_TRUE(node->GetParameterFloat4(node->GetParameterIndex(name), v)) << node->GetName() << " " << name;
    return v;
}

inline LWVector3 Float3(const LWShaderNode* node, const char* name)
{
    LWVector3 v{-7, -7, -7};
    EXPECT_TRUE(node->GetParameterFloat3(node->GetParameterIndex(name), v)) << node->GetName() << " " << name;
    return v;
}

inline float Float(const LWShaderNode* node, const char* name)
{
    float v = -7;
    EXPECT_TRUE(node->GetParameterFloat(node->GetParameterIndex(name), v)) << node->GetName() << " " << name;
    return v;
}

inline int32_t Int(const LWShaderNode* node, const char* name)
{
    int32_t v = -7;
    EXPECT_TRUE(node->GetParameterInt(node->GetParameterIndex(name), v)) << node->GetName() << " " << name;
    return v;
}

inline bool Bool(const LWShaderNode* node, const char* name)
{
    bool v = false;
    EXPECT_TRUE(node->GetParameterBool(node->GetParameterIndex(name), v)) << node->GetName() << " " << name;
    return v;
}

inline std::string String(const LWShaderNode* node, const char* name)
{
    LWString v;
    EXPECT_TRUE(node->GetParameterString(node->GetParameterIndex(name), v)) << node->GetName() << " " << name;
    return v.c_str();
}

inline LWMatrix4x4 Matrix4(const LWShaderNode* node, const char* name)
{
    LWMatrix4x4 m;
    EXPECT_TRUE(node->GetParameterMatrix(node->GetParameterIndex(name), m)) << node->GetName() << " " << name;
    return m;
}

// "<node name>.<output>" of what feeds the parameter, "" when nothing does.
inline std::string Link(const LWShaderNode* node, const char* name)
{
    LWShaderNode* source = nullptr;
    LWString output;
    if (!node->GetParameterNode(node->GetInputIndex(name), source, output) || !source)
        return "";
    return std::string(source->GetName()) + "." + output.c_str();
}

} // namespace corenode
