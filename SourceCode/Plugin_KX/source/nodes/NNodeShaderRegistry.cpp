/*
 * Turns the core's shader catalogue into tables keyed by id text and answers lookups in both
 * directions, from id to description and from description to id. CreateNodeShaderRegistry fills a
 * new registry and then publishes it through one global pointer; while that pointer is null, the
 * lookups give null or the empty id. Lookups that take a graph node answer an OSL node from the
 * class its source compiled to, and other nodes from the tables. A generation number ties classes
 * kept in a NodeQueryScope to the registry they were read from.
 */
#include "nodes/NNodeShaderRegistry.h"

#include "ShaderCatalogue.h"
#include "base/Utils.h"
#include "nodes/NNodeBuilder.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NOSLNode.h"
#include "nodes/NPresetWatcher.h"

using namespace zentor;

namespace {

constexpr const char* kAssertFile = "source/nodes/NNodeShaderRegistry";
constexpr const char* kCoreNodePrefix = "lorvane4kx.nodes.core.";
constexpr const char* kHostValueNodeId = "zentor.node.type";

std::unique_ptr<NodeShaderRegistry> g_registry;
// Counts the registries made, so that a class kept for a node names the registry it came from.
uint64_t g_registryGeneration = 0;

// An id that still carries its version suffix was not stripped where it should have been; the
// lookup goes on with it and finds nothing.
const std::string& LookupText(const Id& id)
{
    const std::string& text = id.GetString();
    if (text.find('@') != std::string::npos)
        ReportAssertion(kAssertFile, __LINE__);
    return text;
}

// An OSL node answers through the class its source compiled to; null for any other node and for
// an OSL node whose source did not compile.
const LWShaderGUIInfo* CompiledOSLClass(const GraphNode& node)
{
    const HostString cls = GetOSLShaderClass(node);
    return cls.IsEmpty() ? nullptr : LW_ShaderGUIInfo_GetFromShaderClass(cls.ToUtf8().c_str());
}

// Searches either the parameters or the outputs of a compiled OSL class, as the two member
// pointers choose, for the entry whose name makes portId. `compiled` tells the caller how to read
// a null: true means the class has no such port, false means there is no compiled class and the
// tables should be asked.
template <class Info>
const Info* FindOSLEntry(const GraphNode& node, const Id& portId, int (LWShaderGUIInfo::*count)() const,
                         const Info* (LWShaderGUIInfo::*at)(int) const, bool& compiled)
{
    const LWShaderGUIInfo* cls = CompiledOSLClass(node);
    compiled = cls != nullptr;
    if (!cls)
        return nullptr;
    for (int i = 0; i < (cls->*count)(); ++i) {
        const Info* entry = (cls->*at)(i);
        if (entry && MakeOSLNodeId(entry->GetName()) == portId.GetString())
            return entry;
    }
    return nullptr;
}

// Fits only maps whose values are pointers, since a missing key gives nullptr. The hostNodes map
// holds its descriptors by value and is searched directly in IsColorTypeNode.
template <typename Map>
typename Map::mapped_type FindIn(const Map& map, const std::string& key)
{
    auto found = map.find(key);
    return found == map.end() ? nullptr : found->second;
}

// The value an input shows: its connected-in constant when it holds one, else its default.
Data ReadInputValue(const GraphNode& node, const char* portId)
{
    // Errors on the way to the port end in an empty Data, so the caller sees "no value" and not an
    // error.
    Result<GraphNode> inputs = node.GetInputs();
    if (inputs.IsError())
        return Data();
    Result<GraphNode> port = inputs->FindChild(Id(portId));
    if (port.IsError() || port->IsEmpty())
        return Data();
    // An error and an unset constant are treated alike: both go on to the default.
    Result<Data> constant = port->GetValue(Id(graphattr::kConstant));
    if (constant.IsOk() && constant->IsPopulated())
        return *constant;
    Result<Data> fallback = port->GetValue(Id(graphattr::kDefault));
    return fallback.IsOk() ? *fallback : Data();
}

// Describes a host value node as an LWColorConstant: the host's port "in" feeds the core parameter
// "color", and only the key and the type differ between RGB and RGBA.
HostNodeDescriptor ColorConstant(const char* key, Int32 type)
{
    HostNodeDescriptor d;
    d.templateId = key;
    d.coreClass = "LWColorConstant";
    d.output = "outColor";
    d.params.push_back({"in", "color", type});
    return d;
}

} // namespace

std::string ShaderClassNodeId(const std::string& className)
{
    return kCoreNodePrefix + ToIdComponent(className);
}

void BuildNodeShaderRegistry(NodeShaderRegistry& registry)
{
    // Without a package the failure is reported, but the host's colour nodes are still added after
    // the branch, so the registry can answer for them.
    const LWShaderPackageGUIInfo* package = ShaderCatalogue::GetPackageInfo();
    if (!package) {
        ReportAssertion(kAssertFile, __LINE__);
    } else {
        for (int i = 0; i < package->GetClassCount(); ++i) {
            const LWShaderGUIInfo* cls = package->GetClass(i);
            if (!cls || !cls->GetClassName())
                continue;
            const std::string nodeId = ShaderClassNodeId(cls->GetClassName());
            registry.classes.emplace(nodeId, cls);
            for (int p = 0; p < cls->GetParamCount(); ++p) {
                const ShaderParamInfo* param = cls->GetParam(p);
                if (!param || !param->GetName())
                    continue;
                // The port id starts with the node id, so parameters of the same name in different
                // classes get different keys.
                const std::string portId = JoinIdParts(nodeId, ToIdComponent(param->GetName()));
                registry.parameters.emplace(portId, param);
                // The Id is made only for a parameter new to parameterIds and only from a text the
                // host accepts. A refused text stays as a string alone, which ShaderParamPortId
                // falls back to.
                if (registry.parameterIds.emplace(param, portId).second && Id::IsAcceptedText(portId))
                    registry.parameterPortIds.emplace(param, Id(portId));
            }
            for (int o = 0; o < cls->GetOutputCount(); ++o) {
                const ShaderOutputInfo* output = cls->GetOutput(o);
                if (!output || !output->GetName())
                    continue;
                registry.outputs.emplace(JoinIdParts(nodeId, ToIdComponent(output->GetName())), output);
            }
        }
    }
    // These two keys must match the ones IsColorTypeNode chooses for the generic value node.
    for (const auto& [key, type] : {std::pair<const char*, Int32>{"zentor.node.type.colora", LW_GUITYPE_COLOR_RGBA},
                                     std::pair<const char*, Int32>{"zentor.node.type.color", LW_GUITYPE_COLOR_RGB}})
        registry.hostNodes.emplace(key, ColorConstant(key, type));
}

bool CreateNodeShaderRegistry()
{
    if (g_registry)
        ReportAssertion(kAssertFile, __LINE__);
    std::unique_ptr<NodeShaderRegistry> registry(new (std::nothrow) NodeShaderRegistry());
    if (!registry)
        return false;
    // Filled before it is published, so the getter never hands out a half-built registry.
    BuildNodeShaderRegistry(*registry);
    // Destroys a registry still held, and with it the descriptors that IsColorTypeNode pointed to.
    g_registry = std::move(registry);
    // Makes classes kept under an earlier registry stale for FindNodeShaderInfo.
    ++g_registryGeneration;
    return true;
}

void FreeNodeShaderRegistry()
{
    // The generation stays as it is: the lookups test the pointer first, and the next creation
    // raises the number.
    g_registry.reset();
}

const NodeShaderRegistry* GetNodeShaderRegistry()
{
    return g_registry.get();
}

const LWShaderGUIInfo* FindShaderInfoByNodeId(const Id& nodeId)
{
    if (!g_registry)
        return nullptr;
    return FindIn(g_registry->classes, LookupText(nodeId));
}

const LWShaderGUIInfo* FindNodeShaderInfo(const GraphNode& node)
{
    if (!g_registry)
        return nullptr;
    // A kept answer counts only when its generation is the current one. A kept null is an answer
    // too, so an unknown node is not searched for again.
    NodeQueryScope::Facts* kept = NodeQueryScope::Kept(node);
    if (kept && kept->shaderClassRegistry == g_registryGeneration)
        return kept->shaderClass;
    const Id templateId = GetNodeTemplateId(node);
    if (templateId.IsEmpty())
        return nullptr;
    // Returned without being kept, because the class depends on the node's source and not on its
    // template id alone.
    if (IsOSLNodeId(templateId))
        return CompiledOSLClass(node);
    const std::string& key = LookupText(templateId);
    const LWShaderGUIInfo* found = FindIn(g_registry->classes, key);
    // An id that still carries its suffix is reported on every lookup.
    if (kept && key.find('@') == std::string::npos) {
        kept->shaderClassRegistry = g_registryGeneration;
        kept->shaderClass = found;
    }
    return found;
}

Id NodeIdForShaderClass(const LWShaderGUIInfo* shaderClass)
{
    if (!g_registry || !shaderClass)
        return Id();
    // There is no reverse map for classes, so this walks the table and gives the first match in
    // key order.
    for (const auto& [key, cls] : g_registry->classes)
        if (cls == shaderClass)
            return IdFromString(key);
    return Id();
}

const ShaderParamInfo* FindShaderParamInfo(const GraphNode& node, const Id& portId)
{
    if (!g_registry || node.IsEmpty() || portId.IsEmpty())
        return nullptr;
    bool compiled = false;
    const ShaderParamInfo* osl =
        FindOSLEntry(node, portId, &LWShaderGUIInfo::GetParamCount, &LWShaderGUIInfo::GetParam, compiled);
    // Once a class is compiled its answer is final: a port it lacks gives null and the table is
    // not tried.
    return compiled ? osl : FindIn(g_registry->parameters, LookupText(portId));
}

const ShaderOutputInfo* FindShaderOutputInfo(const GraphNode& node, const Id& portId)
{
    if (!g_registry || node.IsEmpty() || portId.IsEmpty())
        return nullptr;
    bool compiled = false;
    const ShaderOutputInfo* osl =
        FindOSLEntry(node, portId, &LWShaderGUIInfo::GetOutputCount, &LWShaderGUIInfo::GetOutput, compiled);
    return compiled ? osl : FindIn(g_registry->outputs, LookupText(portId));
}

Id ShaderParamPortId(const GraphNode& node, const ShaderParamInfo* param)
{
    if (!g_registry || node.IsEmpty() || !param)
        return Id();
    // Uses the same name rule as FindOSLEntry, so an id made here leads back to the same
    // parameter.
    if (CompiledOSLClass(node))
        return IdFromString(MakeOSLNodeId(param->GetName()));
    if (auto made = g_registry->parameterPortIds.find(param); made != g_registry->parameterPortIds.end())
        return made->second;
    // A text the host refuses is reported on every lookup.
    auto found = g_registry->parameterIds.find(param);
    return found == g_registry->parameterIds.end() ? Id() : IdFromString(found->second);
}

Id ShaderOutputPortId(const GraphNode& node, const ShaderOutputInfo* output)
{
    if (!g_registry || node.IsEmpty() || !output) {
        ReportAssertion(kAssertFile, __LINE__);
        return Id();
    }
    if (CompiledOSLClass(node))
        return IdFromString(MakeOSLNodeId(output->GetName()));
    // Outputs have no reverse map either; one that is not registered gives the empty id without a
    // report.
    for (const auto& [key, value] : g_registry->outputs)
        if (value == output)
            return IdFromString(key);
    return Id();
}

const HostNodeDescriptor* IsColorTypeNode(const GraphNode& node)
{
    if (!g_registry)
        return nullptr;
    const Id templateId = GetNodeTemplateId(node);
    if (templateId.IsEmpty())
        return nullptr;
    std::string key = LookupText(templateId);
    // The generic value node's id does not tell its type, so the value on its "in" port decides: a
    // ColorA selects the RGBA descriptor, a Color the RGB one, and anything else means the node is
    // not a colour node.
    if (key == kHostValueNodeId) {
        const Data value = ReadInputValue(node, "in");
        if (value.GetPtr<ColorA>())
            key = "zentor.node.type.colora";
        else if (value.GetPtr<Color>())
            key = "zentor.node.type.color";
        else
            return nullptr;
    }
    // The result points into the registry and must not be used after it is freed or replaced.
    auto found = g_registry->hostNodes.find(key);
    return found == g_registry->hostNodes.end() ? nullptr : &found->second;
}
