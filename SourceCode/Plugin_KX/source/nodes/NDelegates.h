// Conditions of node-space port descriptions that the host's expressions cannot state alone:
// whether a shader parameter is enabled or shown (by the rules of its shader class) and whether
// a group of an AOV store node is shown. Registered as description functions under fixed ids.
#pragma once
#include <kx/nodes.h>

#include <string>

class LWShaderGUIInfo;

constexpr const char* kNodeParamEnabledFunctionId = "lorvane4kx.nodes.core.node_param_enabled@2f5e3428ca9b1225";
constexpr const char* kNodeParamVisibleFunctionId = "lorvane4kx.nodes.core.node_param_visible@2f5e3428ca9b1225";
constexpr const char* kStoreAOVGroupVisibleFunctionId =
    "lorvane4kx.nodes.core.storeaov_group_visible@8d2f1405cc9a3d84";
// The parameter type id of the host's get-value delegate.
constexpr const char* kGetValueDelegateTypeId = "zentor.nodes.GetValueDelegate";

// True when the parameter of the shader class nodeName is enabled for the node's port values
// (also when the class, the parameter or a value is unknown).
bool NodeParamEnabledDelegate(const HostString& nodeName, const HostString& paramNameInternal,
                              const zentor::GetValueDelegate& getValueDelegate);
// The same for whether the parameter is shown.
bool NodeParamVisibleDelegate(const HostString& nodeName, const HostString& paramNameInternal,
                              const zentor::GetValueDelegate& getValueDelegate);
// Which pair of the class's condition operations a parameter condition asks.
enum class ParamConditionKind { Enable, Visible };
// The flag the core gives the parameter for the node's current values of the condition inputs
// (read through the accessor); true when the class has no inputs, no pair names the parameter,
// or an input cannot be read.
bool EvaluateParamCondition(const LWShaderGUIInfo* guiInfo, const std::string& nodeId, const std::string& paramName,
                            const zentor::GetValueDelegate& getValue, ParamConditionKind kind);
// Group 0 always; group n when it is in use or every group before it is.
bool StoreAOVGroupVisibleDelegate(const HostString& nodeId, Int64 inputIndex,
                                  const zentor::GetValueDelegate& getValueDelegate);

// Made by the static declarations at load: true when all three functions were declared.
extern const bool g_descriptionFunctionsDeclared;
