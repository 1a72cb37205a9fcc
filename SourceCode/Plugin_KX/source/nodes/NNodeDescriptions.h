// The core node descriptions: one node of the plug-in's node space per shader class of the core,
// with its menu category, keywords, icon and host category from the class table, input ports in
// the groups of the class's layout and output ports, collected in the core node database and
// registered with the host together with the commands behind the nodes' buttons.
#pragma once
#include "nodes/NNodeBuilder.h"

class LWShaderGUIInfo;
class ShaderParamInfo;
class ShaderOutputInfo;

// Icon and host category of a description (NodeInfo::SetCategory).
enum NodeStyleCode : Int32 {
    kNodeStyleNone = 0,
    kNodeStyleColor = 1,
    kNodeStyleTexture = 2,
    kNodeStyleEnvironment = 3,
    kNodeStyleLight = 4,
    kNodeStyleMaterial = 5,
    kNodeStyleOutput = 6,
    kNodeStyleMath = 7,
    kNodeStyleUtility = 8,
    kNodeStyleSwitch = 9,
    kNodeStyleUserData = 10,
    kNodeStyleSurface = 11,
    kNodeStyleHair = 12,
    kNodeStyleConversion = 13,
    kNodeStyleAttribute = 14,
    kNodeStyleAOV = 15,
};

struct CoreNodeClassEntry {
    const char* name; // compared with the class's name
    const char* menuCategory;
    NodeStyleCode style;
    const char* keywords;
};

constexpr size_t kCoreNodeClassCount = 135;
extern const CoreNodeClassEntry CoreNodeClassTable[kCoreNodeClassCount];
// The first row of that name; the fallback row ("zentor.nodecategory.uncategorized", style 0, no
// keywords) for any other.
const CoreNodeClassEntry& FindCoreNodeClassEntry(const char* name);

constexpr const char* kCoreNodeProcessorId = "lorvane4kx.nodespace.corenodedescriptionprocessor";

// The settings and the kind (input, output or constant parameter) of a parameter's port.
struct ParameterPortSettings {
    PortSettings settings;
    Int32 kind = kPortInput;
};
ParameterPortSettings MakeParameterPortSettings(const LWShaderGUIInfo* cls, const ShaderParamInfo* param);

// Every input and output port of a class into the node the builder has begun. With miscEntries
// (the OSL node) a separator and a text with the port's label go ahead of every curve, gradient
// and file port. False only without a class or class name.
bool AddShaderParameterPorts(NNodeBuilder& builder, const LWShaderGUIInfo* cls, bool miscEntries);
// True when the parameter got its port or gets none by rule; false for a type without port.
bool AddParameterPort(NNodeBuilder& builder, const LWShaderGUIInfo* cls, const ShaderParamInfo* param,
                      bool miscEntries);
// False for an output type without port.
bool AddOutputPort(NNodeBuilder& builder, const LWShaderGUIInfo* cls, const ShaderOutputInfo* output, bool isFirst);

// Builds one description per class of the shader catalogue into a new core node database,
// registers the database with the host, hands it to the node module and registers the preset and
// file-bundle commands of the core nodes; false after the first failure. The node-system start
// calls it.
bool BuildCoreNodeDescriptions();
