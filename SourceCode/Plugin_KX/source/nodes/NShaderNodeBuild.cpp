// The core shader node of one node of a node material: made or reused in its instance entry,
// every connected parameter linked to its source's core node, every other one set from its port.
#include "SceneItem.h"
#include "ShaderAttributes.h"
#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "base/Utils.h"
#include "nodes/NNodeMaterial.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NParamConvert.h"
#include "nodes/NPresetWatcher.h"
#include "nodes/NShaderSpecials.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NOSLNode.h"

#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwshaderinfo.h>

#include <algorithm>
#include <cstring>

using namespace zentor;

namespace {

constexpr const char* kAssertFile = "source/nodes/NShaderNodeBuild";

const LWShaderClassTranslationInfo* TranslationOf(const LWShaderGUIInfo* shaderClass)
{
    const LWShaderPackageTranslationInfo* info = ShaderCatalogue::GetTranslationInfo();
    return info && shaderClass ? info->FindClass(shaderClass->GetTranslationKey()) : nullptr;
}

void Report(MaterialBuildContext& context, int result)
{
    if (context.collector)
        context.collector->Notify(result != 0);
}

// The entry's node when it already is that node; otherwise the old one goes (its name goes free
// first) and the core makes a new one. Null, after a consistency report, when the core has none.
LWShaderNode* AcquireEntryNode(ShaderNodeEntry& entry, const std::string& nodeName, const char* coreClass,
                               MaterialBuildContext& context)
{
    LWShaderNode* node = entry.node;
    if (node && std::strcmp(node->GetClassName(), coreClass) == 0 && std::strcmp(node->GetName(), nodeName.c_str()) == 0)
        return node;
    if (node) {
        node->PrepareRelease();
        LW_ShaderNode_Release(node);
        entry.node = nullptr;
    }
    node = LW_ShaderNode_Get(nodeName.c_str(), coreClass);
    if (!node) {
        ReportAssertion(kAssertFile, __LINE__);
        return nullptr;
    }
    entry.node = node;
    if (context.collector)
        context.collector->MarkChanged();
    return node;
}

// Links a connected parameter to its source's core node; false when the port is not connected.
bool LinkConnectedParameter(LWShaderNode* node, int index, const std::string& portId,
                            const std::map<std::string, GraphInputLink>& inputs, MaterialBuildContext& context)
{
    const auto link = inputs.find(portId);
    if (link == inputs.end())
        return false;
    LWShaderNode* source = nullptr;
    std::string output;
    GetNodeSourceShaderNode(link->second, context, source, output);
    if (!source || output.empty()) {
        ReportAssertion(kAssertFile, __LINE__);
        return true;
    }
    if (index >= 0)
        Report(context, node->SetParameterNode(index, source, output.c_str()));
    return true;
}

bool AddHairAttributes(MaterialBuildContext& context, LWShaderNode* node, const std::string& nodeName,
                       const char* coreClass)
{
    if (AddHairAttributeAssociations(context, node, context.instance, context.users, context.material, nullptr,
                                     context.document))
        return true;
    LW_Log(LW_LOG_ERROR, "ShaderNode: Name:'%s' Class:'%s'. Could not add explicit vertex attributes",
           nodeName.c_str(), coreClass);
    return false;
}

} // namespace

bool BuildLorvaneShaderNode(ShaderNodeEntry& entry, LWShaderNode* baseNode, const std::string& nodeName,
                            const GraphNode& graphNode, const LWShaderGUIInfo* shaderClass, SceneMaterial& material,
                            const std::map<std::string, GraphInputLink>& inputs, MaterialBuildContext& context,
                            zentor::Data* outValue)
{
    LWKX_ASSERT(shaderClass);
    if (!shaderClass)
        return false;
    const LWShaderClassTranslationInfo* translation = TranslationOf(shaderClass);
    const char* coreClass = translation ? translation->GetCurrentClassName() : shaderClass->GetClassName();
    // An OSL node's compiled class is held for the material's life, whatever its graph does.
    if (const HostString osl = GetOSLShaderClass(graphNode); !osl.IsEmpty() && context.acquiredShaderClasses) {
        const std::string name = osl.ToUtf8();
        LWArray<LWString>& held = *context.acquiredShaderClasses;
        if (std::none_of(held.begin(), held.end(), [&](const LWString& n) { return n.str() == name; })) {
            LW_ShaderClass_Acquire(name.c_str());
            held.push_back(LWString(name.c_str()));
        }
    }
    LWShaderNode* node = AcquireEntryNode(entry, nodeName, coreClass, context);
    if (!node)
        return false;
    if (baseNode)
        node->SetBaseNode(baseNode);
    node->BeginUpdate();

    std::set<Int64> done;
    const int count = shaderClass->GetParamCount();
    for (int i = 0; i < count; ++i) {
        const ShaderParamInfo* param = shaderClass->GetParam(i);
        if (!param || !ShaderInfo::IsParamSupported(param) || ShaderInfo::IsSuppressedParam(shaderClass, param))
            continue;
        const int type = param->GetType();
        const char* renamed = translation ? translation->FindCurrentName(param->GetName()) : nullptr;
        const char* name = renamed ? renamed : param->GetName();
        const Id portId = ShaderParamPortId(graphNode, param);
        if (portId.IsEmpty()) {
            ReportAssertion(kAssertFile, __LINE__);
            continue;
        }
        const int index = node->GetParameterIndex(name);
        if (index < 0 && type != LW_GUITYPE_CAMERAPICKER)
            continue;
        if (LinkConnectedParameter(node, index, portId.GetString(), inputs, context))
            continue;
        // A link-only parameter has no value of its own: unconnected it keeps the core's default.
        if (param->IsLinkOnly())
            continue;
        // Instances keep the base's values; only the attribute spaces differ per object.
        if (baseNode && type != LW_GUITYPE_TSPACE && type != LW_GUITYPE_CSPACE)
            continue;
        if (done.count(index))
            continue;
        (void)ConvertParameterValue(context, i, name, index, type, node, &material, graphNode, portId, done,
                                    outValue);
    }

    ApplyShaderClassSpecials(node, shaderClass, graphNode, context);
    const bool result = AddHairAttributes(context, node, nodeName, coreClass);
    const uint32_t changes = node->EndUpdate();
    if (context.collector)
        context.collector->NotifyBits(changes);
    return result;
}

bool BuildHostValueShaderNode(ShaderNodeEntry& entry, LWShaderNode* baseNode, const std::string& nodeName,
                              const GraphNode& graphNode, const HostNodeDescriptor& descriptor,
                              SceneMaterial& material, const std::map<std::string, GraphInputLink>& inputs,
                              MaterialBuildContext& context, zentor::Data* outValue)
{
    // A value node can take over another node's index (nodes added or removed before it): a
    // core node of another class or name is not this node's.
    LWShaderNode* node = AcquireEntryNode(entry, nodeName, descriptor.coreClass.c_str(), context);
    if (!node)
        return false;
    if (baseNode)
        node->SetBaseNode(baseNode);
    node->BeginUpdate();

    std::set<Int64> done;
    int ordinal = 0;
    for (const HostNodeParam& param : descriptor.params) {
        const int position = ordinal++;
        if (param.portId.empty()) {
            ReportAssertion(kAssertFile, __LINE__);
            continue;
        }
        const int index = node->GetParameterIndex(param.coreParam.c_str());
        if (index < 0 && param.type != LW_GUITYPE_CAMERAPICKER)
            continue;
        if (LinkConnectedParameter(node, index, param.portId, inputs, context))
            continue;
        if (baseNode && param.type != LW_GUITYPE_TSPACE && param.type != LW_GUITYPE_CSPACE)
            continue;
        if (done.count(index))
            continue;
        (void)ConvertParameterValue(context, position, param.coreParam.c_str(), index, param.type, node, &material,
                                    graphNode, IdFromString(param.portId), done, outValue);
    }

    const bool result = AddHairAttributes(context, node, nodeName, descriptor.coreClass.c_str());
    const uint32_t changes = node->EndUpdate();
    if (context.collector)
        context.collector->NotifyBits(changes);
    return result;
}
