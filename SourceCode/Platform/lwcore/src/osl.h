// OSL shaders as the core knows them without an OSL runtime: the declaration of a shader read
// from its source (name, parameters with their types and constant defaults, outputs), and the
// shader classes made of such declarations, one per distinct source, counted by name. Nothing of
// a shader's body is run: a node of such a class gives its outputs' defaults.
#pragma once
#include "lw/lwtypes.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class LWShaderGUIInfo;

namespace lwcore {

struct OSLParam {
    std::string name;
    int guiType = 0;   // LWShaderGUIType
    int paramType = 0; // LWShaderParamType of a node's parameter
    bool output = false;
    // Numbers of a colour, vector or matrix default (three or sixteen), a float's or an int's one.
    std::vector<double> defaults;
    std::string defaultText; // strings
};

struct OSLShader {
    std::string name;               // the name after "shader"
    std::vector<OSLParam> params;   // inputs, in declaration order
    std::vector<OSLParam> outputs;  // outputs, in declaration order
};

// Reads the declaration of the first shader of the source. Messages are lines "LINE:COLUMN:
// error: ..." and "LINE:COLUMN: warning: ..." (lines and columns from 1); false at the first
// error. Any text is read to its end or its first error: nothing is read past the text, and
// nesting is counted, not recursed.
bool ParseOSL(std::string_view source, OSLShader& shader, std::string& messages);

// The declaration of a shader class made from OSL; null for another name. A class whose last
// reference went is still found with retired set (nodes made of it keep working).
std::shared_ptr<const OSLShader> FindOSLShader(const std::string& className, bool retired = false);
// The description of a live OSL class for hosts; null for another name.
const LWShaderGUIInfo* FindOSLGUIInfo(const std::string& className);
// Whether the name is of a live OSL class; Acquire and Release count it (false for other names).
bool AcquireOSLClass(const std::string& className);
bool ReleaseOSLClass(const std::string& className);
void ResetOSLClasses();

// shaderinfo.cpp: the host description of a class made from a declaration.
std::shared_ptr<const LWShaderGUIInfo> MakeOSLGUIInfo(const std::string& className, const OSLShader& shader);

} // namespace lwcore
