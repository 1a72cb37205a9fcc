/*
 * Implements the node types of a shading graph and the matching channel shader: registration with
 * the host, ports, parameters, titles, calculation, and the core shader nodes built for wrapped KX
 * shaders. For each calculation run, InitCalculation fills the inputs and outputs tables that
 * Calculate reads and FreeCalculation gives back. Shader nodes keep their evaluated parameters in
 * state, and a flag lets one evaluation serve several output ports. Baker, reference and wrapper
 * nodes write one value to a port, while the output node only checks what feeds it. The shared
 * class name must exist before the node class and node group are registered, because both read it.
 */
#include "GraphNodes.h"
#include "MultiShader.h"

#include "ColorSettings.h"
#include "RenderVideoPost.h"
#include "GraphMaterial.h"
#include "LWColorAlpha.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "ShaderAttributes.h"
#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "ShaderNodeUtils.h"

#include "base/DisplayTexts.h"
#include "base/ExportFolder.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/Icons.h"
#include "base/Names.h"
#include "base/Registration.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <kx/gradient.h>
#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwshaderinfo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>

namespace {

// The id list of an input value table holds at most this many ids, the terminating 0 included.
constexpr size_t kMaxInputIds = 1024;

// The meaning of position depends on the caller: it is the parameter index when ports are listed
// or calculated, but the port id when GetPortDescription reports a type it cannot map. Null label
// and name become empty strings, because a null for %s is undefined.
void LogUnsupportedParam(const char* className, int position, const ShaderParamInfo* param)
{
    LW_Log(LW_LOG_DEBUG, "ShaderNode %s: Unsupported Parameter[%d] %s(%s) Type %d(%d)", className ? className : "",
           position, param->GetLabel() ? param->GetLabel() : "", param->GetName() ? param->GetName() : "",
           param->GetType(), param->GetSubType());
}

// Outputs share the log format of parameters, so the name fills both the label and the name place
// and the subtype is written as 0.
void LogUnsupportedOutput(const char* className, int position, const ShaderOutputInfo* output)
{
    const char* name = output->GetName() ? output->GetName() : "";
    LW_Log(LW_LOG_DEBUG, "ShaderNode %s: Unsupported Parameter[%d] %s(%s) Type %d(%d)", className ? className : "",
           position, name, name, output->GetType(), 0);
}

// Gives an empty string instead of null, so the result can go straight into a %s or a std::string.
const char* ClassNameOf(const LWShaderGUIInfo* cls)
{
    return cls && cls->GetClassName() ? cls->GetClassName() : "";
}

std::string Upper(std::string text)
{
    // The cast to unsigned char is required: toupper is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

HostString TrimmedName(const HostGraphNode* node)
{
    HostString name = node->GetName();
    TrimString(name, U' ');
    return name;
}

// The node's container; a node data slot called without one is a fault of the caller.
BaseContainer* ContainerOf(HostGraphNode* node)
{
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    LWKX_ASSERT(data);
    return data;
}

// Wirenet calculation failures of the output, reference and wrapper nodes.
bool FailRun(HostCalcRun* run)
{
    if (run) {
        run->SetError(11);
        run->SetState(3);
    }
    // The constant false lets callers write "return FailRun(run)" or append "|| FailRun(run)" to a
    // call that may fail.
    return false;
}

// A port of this type takes values of the wanted type: the same type, or any when either is 0.
bool PortTypeAccepts(Int32 portType, Int32 wanted)
{
    return portType == 0 || wanted == 0 || portType == wanted;
}

bool IsShaderGraphNode(const HostGraphNode* node)
{
    // Reference nodes are not counted here; the output node, which accepts them as a source too,
    // tests for them separately.
    return node && (node->IsInstanceOf(ID_GV_SHADER) || node->IsInstanceOf(ID_GV_OSLSHADER) ||
                    node->IsInstanceOf(ID_GV_KXSHADER) || node->IsInstanceOf(ID_GV_MULTISHADER));
}

// The graph materials the reference nodes of the material's graph link.
std::vector<HostMaterial*> ReferencedMaterials(HostMaterial* material, HostDocument* doc)
{
    std::vector<HostMaterial*> found;
    HostNodeMaster* master = material ? material->GetNodeMaster() : nullptr;
    HostGraphNode* root = master ? master->GetRoot() : nullptr;
    if (!root)
        return found;
    FindNodeIf(
        root,
        [&](HostElement* e) {
            HostGraphNode* n = e->ToGraphNode();
            const BaseContainer* data = n && n->IsInstanceOf(ID_GV_REFERENCE) ? n->GetOperatorContainer() : nullptr;
            HostElement* linked = data ? data->GetLink(REFERENCENODE_LINK, doc) : nullptr;
            if (HostMaterial* m = linked ? linked->ToMaterial() : nullptr; m && m->IsInstanceOf(ID_GRAPH_MATERIAL))
                found.push_back(m);
            // No element is ever reported as the match, so the search is not ended by the first
            // link and found collects them all. A material linked by two nodes appears twice;
            // ReachesMaterial filters that out.
            return false;
        },
        false, false);
    return found;
}

// Whether from is target or reaches it through the references of its graph and theirs.
bool ReachesMaterial(HostMaterial* from, HostMaterial* target, HostDocument* doc)
{
    // A depth-first walk with its own stack. If A references B and B references C, a search from A
    // for C holds {A}, then {B}, then {C}, and answers true when C is popped.
    std::vector<HostMaterial*> todo{from};
    std::set<HostMaterial*> seen;
    while (!todo.empty()) {
        HostMaterial* m = todo.back();
        todo.pop_back();
        // Tested before anything is expanded, so a material counts as reaching itself. That is
        // what makes a reference to the node's own material refusable.
        if (m == target)
            return true;
        // Each material is expanded once. Without this, materials that already reference each
        // other in a ring would keep the loop running for good.
        if (!seen.insert(m).second)
            continue;
        for (HostMaterial* next : ReferencedMaterials(m, doc))
            todo.push_back(next);
    }
    return false;
}

void RemoveAll(std::string& text, const std::string& what)
{
    // The search restarts at the beginning after each erase, so an occurrence formed by the join
    // is removed too: "&&d&d&" without "&d&" becomes "&d&" and then an empty string. The text to
    // remove must not be empty, since an empty string is always found and the loop would not end.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what))
        text.erase(at, what.size());
}

} // namespace

// ---------------------------------------------------------------- registration

namespace {

// Owned here: RegisterGraphNodes creates it and FreeGraphNodeGlobals deletes it. NodeClassName and
// GetGraphNodeClassName hand out the pointer itself, so it must outlive whoever holds it.
HostString* g_graphNodeClassName = nullptr;

const HostString* NodeClassName()
{
    return g_graphNodeClassName;
}

HostBitmap* NodeClassIcon()
{
    return nullptr;
}

// The nothrow form only covers a failed allocation; the constructor of T can still throw. The
// catch turns that into null as well, so no exception leaves the allocator through the function
// pointer the host calls.
template <class T>
PluginData* AllocNodeData()
{
    try {
        return new (std::nothrow) T();
    } catch (...) {
        return nullptr;
    }
}

// Dereferences g_graphNodeClassName without a test, so it may only be called once
// RegisterGraphNodes has created the name. The node class and the node group differ only in kind
// and id.
bool RegisterNodeClass(PluginKind kind, Int32 id)
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    PluginRegistration reg;
    reg.kind = kind;
    reg.id = id;
    reg.name = *g_graphNodeClassName;
    reg.className = &NodeClassName;
    reg.classIcon = &NodeClassIcon;
    if (const HostPath* module = GetModulePath())
        reg.module = *module;
    return host->RegisterPlugin(reg);
}

// One row of the table in RegisterGraphNodes; RegisterGraphNodeType copies its values into the
// host's registration record.
struct GraphNodeType {
    Int32 id;
    Int32 nameResource; // 0: the literal name
    // Read only when nameResource is 0 and may be null otherwise. The KX wrapper is the one row
    // with a literal name.
    const char* name;
    PluginAllocator allocator;
    const char* description;
    Int32 diskLevel;
};

constexpr Int32 kGraphNodeInfo = 8;

bool RegisterGraphNodeType(const GraphNodeType& type)
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    HostBitmap* icon = LoadPluginIcon("lorvane.tif", 32, 32, 1.0);
    PluginRegistration reg;
    reg.kind = PluginKind::GraphNode;
    reg.id = type.id;
    reg.name = type.nameResource ? GetResourceText(type.nameResource) : CStrToHostString(type.name);
    reg.info = kGraphNodeInfo;
    reg.allocator = type.allocator;
    reg.description = CStrToHostString(type.description);
    reg.diskLevel = type.diskLevel;
    reg.nodeClass = ID_GRAPH_NODE_CLASS;
    reg.nodeGroup = ID_HOST_NODE_GROUP;
    reg.owner = 0;
    reg.icon = icon;
    if (const HostPath* module = GetModulePath())
        reg.module = *module;
    // The result is kept in a variable so that the icon is released on success and on failure
    // alike before returning.
    const bool ok = host->RegisterPlugin(reg);
    ReleaseIcon(icon);
    return ok;
}

} // namespace

PluginData* AllocShaderNodeData()
{
    return AllocNodeData<ShaderNodeData>();
}

PluginData* AllocOSLShaderNodeData()
{
    return AllocNodeData<OSLShaderNodeData>();
}

PluginData* AllocOutputNodeData()
{
    return AllocNodeData<OutputNodeData>();
}

PluginData* AllocReferenceNodeData()
{
    return AllocNodeData<GraphReferenceNodeData>();
}

PluginData* AllocBakerNodeData()
{
    return AllocNodeData<BakerNodeData>();
}

PluginData* AllocKXShaderNodeData()
{
    return AllocNodeData<KXShaderNodeData>();
}

PluginData* AllocXlwShaderData()
{
    return AllocNodeData<XlwShaderData>();
}

const HostString* GetGraphNodeClassName()
{
    return g_graphNodeClassName;
}

bool RegisterMultiShader()
{
    return RegisterGraphNodeType(
        {ID_GV_MULTISHADER, 11, nullptr, &AllocMultiShader, "GVlwmultishader", 0});
}

bool RegisterGraphNodes()
{
    // Created only when absent, so a repeated call keeps the pointer that was already handed out.
    if (!g_graphNodeClassName)
        g_graphNodeClassName = new (std::nothrow) HostString("Lorvane");
    if (!g_graphNodeClassName)
        return false;
    // Comes before the node types because each of them names ID_GRAPH_NODE_CLASS as its class.
    if (!RegisterNodeClass(PluginKind::NodeClass, ID_GRAPH_NODE_CLASS) ||
        !RegisterNodeClass(PluginKind::NodeGroup, ID_GRAPH_NODE_GROUP))
        return false;
    const GraphNodeType types[] = {
        {ID_GV_SHADER, 7, nullptr, &AllocShaderNodeData, "GVlwshader", 1},
        {ID_GV_OSLSHADER, 8, nullptr, &AllocOSLShaderNodeData, "GVlwoslshader", 1},
        {ID_GV_OUTPUT, 9, nullptr, &AllocOutputNodeData, "GVlwoutput", 0},
        {ID_GV_REFERENCE, 12, nullptr, &AllocReferenceNodeData, "GVlwreference", 0},
        {ID_GV_BAKER, 10, nullptr, &AllocBakerNodeData, "GVlwbaker", 0},
        {ID_GV_KXSHADER, 0, "KX Shader Wrapper", &AllocKXShaderNodeData, "GVlwkxshader", 0},
    };
    // The first failure ends the registration; types registered before it are not withdrawn here.
    for (const GraphNodeType& type : types)
        if (!RegisterGraphNodeType(type))
            return false;
    if (!RegisterMultiShader())
        return false;
    PluginSpec xlw{PluginKind::Shader, ID_XLWSHADER, "Lorvane ShaderNode", &AllocXlwShaderData};
    xlw.info = 0x20000000;
    xlw.description = "Xlwshader";
    xlw.diskLevel = 1;
    return RegisterPluginSpec(xlw);
}

void FreeGraphNodeGlobals()
{
    // Pointers from GetGraphNodeClassName dangle after this, so it belongs at shutdown, when the
    // name is no longer used. Resetting the variable makes a second call harmless, as deleting
    // null does nothing.
    delete g_graphNodeClassName;
    g_graphNodeClassName = nullptr;
}

HostString GetGraphNodeShaderClass(HostGraphNode* node)
{
    // Other node types have no shader class parameter to read. They get an empty string, the same
    // answer as for a value that is missing or not a string.
    if (!node || !(node->IsInstanceOf(ID_GV_SHADER) || node->IsInstanceOf(ID_GV_OSLSHADER)))
        return HostString();
    HostVariant value;
    if (!node->GetParameter(DescriptionId(SHADERNODE_CLASS), value, 0) ||
        value.GetType() != HostVariant::Type::String)
        return HostString();
    return value.GetString();
}

// ---------------------------------------------------------------- "GVlwshader"

bool ShaderNodeData::Read(HostGraphNode* node, HostDataStream& stream, Int32 level)
{
    HostGraphNodeData::Read(node, stream, level);
    if (BaseContainer* data = ContainerOf(node))
        state.Read(node, data, stream, level);
    return true;
}

bool ShaderNodeData::CopyTo(HostGraphNodeData& dest) const
{
    // The inputs and outputs tables are not copied here: they belong to one calculation run and
    // InitCalculation fills them anew. The destination arrives as the base type, and one of
    // another kind is refused.
    HostGraphNodeData::CopyTo(dest);
    auto* to = dynamic_cast<ShaderNodeData*>(&dest);
    LWKX_ASSERT(to);
    if (!to)
        return false;
    state.CopyTo(to->state);
    to->evaluated = evaluated;
    return true;
}

bool ShaderNodeData::Message(HostGraphNode* node, Int32 type, void* data)
{
    if (BaseContainer* container = ContainerOf(node))
        state.Message(node, container, type, data);
    return true;
}

bool ShaderNodeData::GetDescription(HostGraphNode* node, ParameterDescription& description, Int32& flags)
{
    HostServices* host = kx::Host();
    // The fixed description of the node type has to be loaded first, since the state then works on
    // that same object. When loading fails, the state is not asked at all.
    if (!node || !host || !host->LoadDescription(node->GetType(), description))
        return false;
    if (BaseContainer* data = ContainerOf(node))
        state.GetDescription(node, data, description, flags, true);
    return true;
}

bool ShaderNodeData::SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value,
                                  Int32& flags)
{
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    HostString previousClass;
    // Must be read before the base class stores the new value, which overwrites it. For any other
    // parameter previousClass stays empty.
    if (data && id.GetDepth() > 0 && id[0].id == SHADERNODE_CLASS)
        previousClass = data->GetString(SHADERNODE_CLASS);
    if (!HostGraphNodeData::SetParameter(node, id, value, flags))
        return false;
    state.SetParameter(node, data, previousClass, id, value, flags, true);
    return true;
}

bool ShaderNodeData::GetEnabling(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                                 const BaseContainer* itemDescription)
{
    // An override decides alone, whether it enables or disables; the host's own answer is asked
    // for only when there is none. Only the first level of the id is looked up, so the components
    // of a value follow their parameter.
    if (id.GetDepth() > 0)
        if (const HostVariant* entry = state.enablingOverrides.Find(id[0].id))
            return entry->GetBool();
    return HostGraphNodeData::GetEnabling(node, id, value, flags, itemDescription);
}

bool ShaderNodeData::ListPorts(HostGraphNode* node, Int32 kind, HostPortIdList& list)
{
    HostGraphNodeData::ListPorts(node, kind, list);
    const LWShaderGUIInfo* cls = GetNodeContainerClassInfo(ContainerOf(node));
    // A node without a known class is still valid: it shows just the ports the base class listed.
    if (!cls)
        return true;
    if (kind == GVPORT_INPUT) {
        for (int i = 0; i < cls->GetParamCount(); ++i) {
            const ShaderParamInfo* param = cls->GetParam(i);
            LWKX_ASSERT(param);
            if (!param || !ShaderInfo::HasInputPort(param, cls, true))
                continue;
            if (ShaderInfo::IsParamSupported(param))
                list.Append(ShaderInfo::GetParamDescId(cls, param));
            else
                LogUnsupportedParam(ClassNameOf(cls), i, param);
        }
    } else if (kind == GVPORT_OUTPUT) {
        for (int j = 0; j < cls->GetOutputCount(); ++j) {
            const ShaderOutputInfo* output = cls->GetOutput(j);
            LWKX_ASSERT(output);
            if (!output)
                continue;
            // The id is built from the output's position in the class, counting unsupported ones
            // too. If the second of three outputs is unsupported, the others get
            // SHADERNODE_FIRST_OUTPUT + 0 and + 2, so ids do not shift. FindOutputByDescId must be
            // able to map them back.
            if (ShaderInfo::IsOutputSupported(output))
                list.Append(SHADERNODE_FIRST_OUTPUT + j);
            else
                LogUnsupportedOutput(ClassNameOf(cls), j, output);
        }
    }
    return true;
}

bool ShaderNodeData::GetPortDescription(HostGraphNode* node, Int32 kind, Int32 id, HostPortDescription& description)
{
    LWKX_ASSERT(id >= 0);
    const bool inputKind = kind == GVPORT_INPUT || kind == GVPORT_INPUT_OR_GEDATA;
    // Ids below the first parameter or first output, and other port kinds, do not come from the
    // shader class and are described by the base class.
    if (!(inputKind && id >= SHADERNODE_FIRST_PARAM) && !(kind == GVPORT_OUTPUT && id >= SHADERNODE_FIRST_OUTPUT))
        return HostGraphNodeData::GetPortDescription(node, kind, id, description);
    const LWShaderGUIInfo* cls = GetNodeContainerClassInfo(ContainerOf(node));
    if (!cls)
        return false;
    if (inputKind) {
        const ShaderParamInfo* param = ShaderInfo::FindParamByDescId(cls, id);
        if (!param)
            return false;
        const Int32 type = ShaderInfo::GetParamPortDataType(param->GetType());
        // Type 0 stands for a parameter type without matching port data, so no port can be
        // described.
        if (type == 0) {
            LogUnsupportedParam(ClassNameOf(cls), id, param);
            return false;
        }
        description.dataType = type;
        description.name = StdToHostString(PrettifyName(param->GetName()));
    } else {
        const ShaderOutputInfo* output = ShaderInfo::FindOutputByDescId(cls, id);
        // A missing output is folded into type 0, so the single test below covers both cases and
        // output can be used after it.
        const Int32 type = output ? ShaderInfo::GetParamPortDataType(output->GetType()) : 0;
        if (type == 0)
            return false;
        description.dataType = type;
        description.name = StdToHostString(PrettifyName(output->GetName()));
    }
    description.flags = 0;
    description.parentId = -1;
    return true;
}

bool ShaderNodeData::InitNode(HostGraphNode* node)
{
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    if (!data)
        return false;
    state.InitContainer(node, data, true);
    return true;
}

bool ShaderNodeData::GetTitle(HostString& title, HostGraphNode* node)
{
    if (!node)
        return false;
    title = TrimmedName(node);
    const LWShaderGUIInfo* cls = GetNodeContainerClassInfo(node->GetOperatorContainer());
    if (!cls)
        return true;
    // Compared without the core's prefix, so that a node named after its class keeps its bare name.
    const HostString display = ShaderInfo::GetDisplayName(cls);
    const std::string classTitle = Upper(HostToStdString(display));
    // Both sides are upper-cased, so the match ignores case. With the class name "Phong", a node
    // called "my phong" keeps its title, while "Wall" becomes "Wall : Phong". An empty display
    // name is found in any title and adds nothing.
    if (Upper(HostToStdString(title)).find(classTitle) == std::string::npos)
        title = StdToHostString(HostToStdString(title) + " : " + HostToStdString(display));
    return true;
}

bool ShaderNodeData::InitCalculation(HostGraphNode* node, HostCalculation* calc, HostCalcRun* run)
{
    (void)run;
    const LWShaderGUIInfo* cls = GetNodeContainerClassInfo(node ? node->GetOperatorContainer() : nullptr);
    if (!cls || !calc)
        return false;
    // Forces a fresh evaluation: a flag left over from the previous run would make Calculate skip
    // its parameter loop and keep stale values.
    evaluated = false;
    state.evaluatedValues.Clear();
    std::vector<Int32> ids;
    for (int i = 0; i < cls->GetParamCount(); ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        LWKX_ASSERT(param);
        if (!param)
            continue;
        if (!ShaderInfo::IsParamSupported(param)) {
            LogUnsupportedParam(ClassNameOf(cls), i, param);
            continue;
        }
        // Leaves space for the terminating 0. With 1022 ids, 1023 < 1024 admits one more; with
        // 1023 the test fails, and the terminator brings the list to exactly 1024. Calculate then
        // has fewer entries than supported parameters and fails.
        const bool room = ids.size() + 1 < kMaxInputIds;
        LWKX_ASSERT(room);
        if (!room)
            break;
        // The order matters: Calculate walks the parameters again and takes the table entries one
        // by one. Both loops must skip unsupported parameters by the same test, and parameters
        // without a port are listed as well.
        ids.push_back(ShaderInfo::GetParamDescId(cls, param));
    }
    ids.push_back(0);
    return calc->GetInValues(node, ids.data(), inputs) && calc->GetPortTable(node, GVPORT_OUTPUT, outputs);
}

void CalculatingNodeData::FreeCalculation(HostGraphNode* node, HostCalculation* calc)
{
    (void)node;
    // The entries must go back to the calculation before the vector is cleared, because clearing
    // drops the pointers it needs.
    if (calc)
        calc->FreeInValues(inputs);
    inputs.clear();
    outputs.clear();
}

bool CalculatingNodeData::InitOutputTable(HostGraphNode* node, HostCalculation* calc)
{
    // A list holding just the terminator asks for no inputs. The baker uses this, as it reads its
    // link and sizes from the container instead of from ports.
    const Int32 none[] = {0};
    return calc && calc->GetInValues(node, none, inputs) && calc->GetPortTable(node, GVPORT_OUTPUT, outputs);
}

bool CalculatingNodeData::InitPortTables(HostGraphNode* node, HostCalculation* calc)
{
    if (!node || !calc)
        return false;
    std::vector<Int32> ids;
    // Takes the ports the node has at this moment. An id of 0 is left out because it would end the
    // list early and hide the ports after it.
    for (Int32 i = 0; i < node->GetInPortCount(); ++i)
        if (const HostGraphPort* port = node->GetInPort(i); port && port->GetMainId() != 0)
            ids.push_back(port->GetMainId());
    ids.push_back(0);
    return calc->GetInValues(node, ids.data(), inputs) && calc->GetPortTable(node, GVPORT_OUTPUT, outputs);
}

// ---------------------------------------------------------------- "GVlwbaker"

Int32 BakeDepthIndex(Int32 bitsPerChannel)
{
    // The reverse of the shift in BakerNodeData::Calculate: 8, 16 and 32 bits are stored as 0, 1
    // and 2. Any other depth falls back to index 0, which means 8 bits.
    switch (bitsPerChannel) {
    case 16: return 1;
    case 32: return 2;
    default: return 0;
    }
}

BakerNodeData::~BakerNodeData()
{
    // Logs "ThreadPool: Terminating LWKX Baker" only when a pool was made.
    pool.Terminate();
}

bool BakerNodeData::CopyTo(HostGraphNodeData& dest) const
{
    // The thread pool is not copied. The copy makes its own in Calculate if a bake asks for one.
    HostGraphNodeData::CopyTo(dest);
    auto* to = dynamic_cast<BakerNodeData*>(&dest);
    LWKX_ASSERT(to);
    if (!to)
        return false;
    to->baker = baker;
    return true;
}

bool BakerNodeData::SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value,
                                 Int32& flags)
{
    // The graph is notified only after the value has been stored, so a refused write triggers no
    // update.
    if (!HostGraphNodeData::SetParameter(node, id, value, flags))
        return false;
    NotifyGraphNodeChanged(node, id[0].id);
    return true;
}

bool BakerNodeData::GetEnabling(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                                const BaseContainer* itemDescription)
{
    // A parameter the host has disabled stays disabled; the check below can only disable more.
    if (!HostGraphNodeData::GetEnabling(node, id, value, flags, itemDescription))
        return false;
    const Int32 which = id.GetDepth() > 0 ? id[0].id : 0;
    // Relies on the size and depth parameters having consecutive ids. A parameter whose id is
    // placed between them would be greyed out with them.
    if (node && which >= BAKERNODE_WIDTH && which <= BAKERNODE_DEPTH) {
        // A Substance shader renders at its asset's own size and depth.
        const BaseContainer* data = node->GetOperatorContainer();
        HostDocument* doc = node->GetDocument();
        HostElement* linked = data && doc ? data->GetLink(BAKERNODE_LINK, doc) : nullptr;
        if (linked && linked->IsInstanceOf(TYPE_SUBSTANCE_SHADER))
            return false;
    }
    return true;
}

bool BakerNodeData::InitNode(HostGraphNode* node)
{
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    if (!data)
        return false;
    HostServices* host = kx::Host();
    // The starting values come from the active document, not the node's own, and are then fixed in
    // the node's container. Later changes to the document's bake settings therefore do not alter
    // them.
    const ShaderBakeSettings settings = GetShaderBakeSettings(host ? host->GetActiveDocument() : nullptr, false);
    data->SetInt32(BAKERNODE_WIDTH, settings.width);
    data->SetInt32(BAKERNODE_HEIGHT, settings.height);
    data->SetInt32(BAKERNODE_DEPTH, BakeDepthIndex(settings.bitsPerChannel));
    return HostGraphNodeData::InitNode(node);
}

bool BakerNodeData::InitCalculation(HostGraphNode* node, HostCalculation* calc, HostCalcRun* run)
{
    (void)run;
    return InitOutputTable(node, calc);
}

// Finds an image file for the linked shader and writes its path to the port. A bitmap shader whose
// file can be resolved is passed on without baking; other shaders are rendered to a file first.
// Without a linked shader the path stays empty, and that still counts as success.
bool BakerNodeData::Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc)
{
    (void)calc;
    HostDocument* doc = node ? node->GetDocument() : nullptr;
    const BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    if (!doc || !data)
        return FailRun(run);
    RecordSubstanceLinks(node);

    HostPath file;
    HostString layer;
    HostElement* linked = data->GetLink(BAKERNODE_LINK, doc);
    if (HostShader* shader = linked && linked->IsInstanceOf(Xbase) ? linked->ToShader() : nullptr) {
        TexturePathResolver resolver(doc, nullptr, nullptr, 0, nullptr);
        if (shader->IsInstanceOf(Xbitmap)) {
            BitmapShaderSettings bitmap;
            if (bitmap.Read(shader, doc)) {
                file = ResolveTexturePathWithFlags(&resolver, bitmap.file, 9);
                layer = bitmap.layer;
            }
        }
        // Reached by shaders that are not bitmaps, and also by a bitmap shader whose settings
        // cannot be read or whose path resolves to nothing.
        if (file.IsEmpty()) {
            ShaderBakeSettings settings = GetShaderBakeSettings(doc, false);
            // A bitmap shader may have set a layer before its path turned out empty. That layer
            // name belongs to the original image and must not be looked for in the baked one.
            layer = HostString();
            const Int32 depth = data->GetInt32(BAKERNODE_DEPTH, 0);
            if (depth < 0 || depth > 2)
                return FailRun(run);
            // Index 0, 1 or 2 gives 8, 16 or 32 bits, for example 8 << 2 = 32. The range test
            // above comes first because a negative shift count is undefined.
            settings.bitsPerChannel = 8 << depth;
            settings.width = data->GetInt32(BAKERNODE_WIDTH, 128);
            settings.height = data->GetInt32(BAKERNODE_HEIGHT, 128);
            // A proxy export folder, when there is one, takes precedence over the folder from the
            // document's bake settings.
            if (std::string folder = GetProxyExportFolder(); !folder.empty())
                settings.outputFolder = std::move(folder);
            LWKX_ASSERT(!settings.outputFolder.empty());
            // Created by the first bake that wants it and then kept for later ones, so threads are
            // not started for each calculation. Without a pool, Bake receives null.
            if (settings.useWorkerPool && !pool.queue)
                pool.Create(3);
            HostPath baked;
            if (!baker.Bake(baked, shader, settings, &resolver, pool.queue ? &pool : nullptr)) {
                LW_Log(LW_LOG_ERROR, "%s", "Could not bake shader");
                return FailRun(run);
            }
            file = baked;
        }
    }

    // A call without a port has no value to deliver, so finding or baking the file was all there
    // was to do.
    if (!port)
        return true;
    if (port->GetMainId() != BAKERNODE_OUTPUT)
        return FailRun(run);
    LWFile value;
    value.Reset();
    std::string path = HostToStdString(file.GetString());
    TrimBlanks(path);
    value.path = CStrToHostString(path.c_str());
    value.SetLayerSet(layer);
    // FailRun is reached only when the value could not be written. It marks the run as failed and
    // supplies the false result.
    return CalculatePortData(port, value, LWFILE_DATATYPE, run) || FailRun(run);
}

bool BakerNodeData::AddToCalculationTable(HostGraphNode* node, HostCalcRun* run)
{
    (void)node, (void)run;
    return true;
}

void BakerNodeData::RecordSubstanceLinks(HostGraphNode* node)
{
    // The leading :: is needed here and in RestoreSubstanceLinks. Unqualified, the name would find
    // the member of the same name, which hides the free function and takes different arguments.
    if (BaseContainer* own = node ? node->GetDataInstance() : nullptr)
        ::RecordSubstanceLinks(*own, node->GetFirstShader());
}

void BakerNodeData::RestoreSubstanceLinks(HostGraphNode* node)
{
    if (const BaseContainer* own = node ? node->GetDataInstance() : nullptr)
        ::RestoreSubstanceLinks(*own, node->GetFirstShader());
}

bool BakerNodeData::TouchSubstanceShaders(HostGraphNode* node, const SubstanceAssetSet& changed)
{
    HostDocument* doc = node ? node->GetDocument() : nullptr;
    const BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    HostElement* shader = data && doc ? data->GetLink(BAKERNODE_LINK, doc) : nullptr;
    HostElement* asset = GetSubstanceAsset(shader, doc);
    // The result tells the caller whether this node's shader was marked dirty. A node without a
    // document, link or asset, or with an asset that did not change, reports false and is left
    // alone.
    if (!asset || !changed.count(asset))
        return false;
    shader->SetDirty(DIRTYFLAGS_DATA);
    return true;
}

// The first call of a run evaluates the supported parameters into the state and refreshes the
// preview; later calls, for other ports, just mark their port as calculated. If a parameter fails,
// the evaluated flag stays off and the next call starts over.
bool ShaderNodeData::Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc)
{
    (void)calc;
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    const LWShaderGUIInfo* cls = GetNodeContainerClassInfo(data);
    if (!cls || !run)
        return false;
    const std::string coreName = HostToStdString(GraphNodeCoreName(node, 0));
    if (coreName.empty())
        return false;
    const bool connected = std::any_of(outputs.begin(), outputs.end(),
                                       [](const HostGraphPort* p) { return p && p->GetConnectionCount() > 0; });
    // With no output connected nobody needs the values, so the parameters are not evaluated and
    // the call still succeeds.
    if (!connected)
        return true;
    HostDocument* doc = node->GetDocument() ? node->GetDocument() : run->GetDocument();
    if (!evaluated) {
        const LWShaderPackageTranslationInfo* translation = ShaderCatalogue::GetTranslationInfo();
        // The renamed class is used only as a label in the log messages below. Parameters are
        // still looked up through cls.
        const LWShaderClassTranslationInfo* renames = translation ? translation->FindClass(ClassNameOf(cls)) : nullptr;
        const std::string classLabel = renames && renames->GetClassName() ? renames->GetClassName() : ClassNameOf(cls);
        // Indexed by parameter position, with null for parameters that are unsupported or have no
        // port. The max keeps a negative count from turning into a huge size.
        std::vector<HostInValue*> byPosition(size_t(std::max(0, cls->GetParamCount())), nullptr);
        // Counts table entries separately from i, because InitCalculation left unsupported
        // parameters out. With parameters 0, 1 and 2 and 1 unsupported, entry 0 belongs to
        // parameter 0 and entry 1 to parameter 2.
        size_t next = 0;
        for (int i = 0; i < cls->GetParamCount(); ++i) {
            const ShaderParamInfo* param = cls->GetParam(i);
            LWKX_ASSERT(param);
            if (!param)
                return false;
            if (!ShaderInfo::IsParamSupported(param)) {
                LogUnsupportedParam(ClassNameOf(cls), i, param);
                continue;
            }
            const std::string name = ShaderInfo::TranslateName(cls, param->GetName() ? param->GetName() : "");
            const bool inTable = next < inputs.size();
            LWKX_ASSERT(inTable);
            if (!inTable)
                return false;
            // Advances before the port is looked at, so an entry without a port still uses up its
            // place and the following ones stay aligned.
            HostInValue* in = inputs[next++];
            const Int32 descId = ShaderInfo::ParamIndexToDescId(cls, param->GetIndex());
            // The host has no value for a parameter without a port: it keeps its container value.
            if (!in || !in->GetPort()) {
                if (!EvaluateShaderParamValue(i, descId, name.c_str(), *data, param, state.evaluatedValues, doc)) {
                    LW_Log(LW_LOG_DEBUG, "ShaderNode: '%s' Class[%s] Param[%s] Input parameter evaluation failed.",
                           coreName.c_str(), classLabel.c_str(), name.c_str());
                    return false;
                }
                continue;
            }
            // Recorded before the input is calculated, so an input that falls back to its stored
            // value below is also handed to ComputePreview.
            byPosition[size_t(i)] = in;
            if (!in->Calculate(run)) {
                HostGraphNode* source = nullptr;
                HostGraphPort* sourcePort = nullptr;
                if (!FollowPortConnection(in->GetPort(), source, sourcePort) || !source) {
                    // The host could not give the exposed port its stored value.
                    LW_Log(LW_LOG_DEBUG, "ShaderNode: '%s' Class[%s] Param[%s] Unconnected port calculation failed.",
                           coreName.c_str(), classLabel.c_str(), name.c_str());
                    return false;
                }
                // Only an object node is forgiven for failing to deliver a value. A failure behind
                // any other kind of source ends the calculation.
                if (!source->IsInstanceOf(GVobject)) {
                    LW_Log(LW_LOG_DEBUG,
                           "ShaderNode: '%s' Class[%s] Param[%s] Port calculation failed. RunError:%d RunState:%d",
                           coreName.c_str(), classLabel.c_str(), name.c_str(), run->GetError(), run->GetState());
                    return false;
                }
                LW_Log(LW_LOG_DEBUG,
                       "ShaderNode: '%s' Class[%s] Param[%s] Object source node evaluation failed. Setting to default",
                       coreName.c_str(), classLabel.c_str(), name.c_str());
                // The input counts as done so that the run can go on, and the parameter takes the
                // value stored in the container in place of the missing one.
                run->SetCalculated(in->GetPort());
                EvaluateShaderParamValue(i, descId, name.c_str(), *data, param, state.evaluatedValues, doc);
                continue;
            }
            if (!EvaluateShaderPortValue(i, name.c_str(), in, param, run, state.evaluatedValues, doc)) {
                LW_Log(LW_LOG_DEBUG, "ShaderNode: '%s' Class[%s] Param[%s] Input parameter evaluation failed.",
                       coreName.c_str(), classLabel.c_str(), name.c_str());
                return false;
            }
        }
        // Set only after every parameter has passed; the early returns above leave it false.
        evaluated = true;
        state.ComputePreview(cls, doc, state.evaluatedValues, &byPosition);
    }
    if (port)
        run->SetCalculated(port);
    return true;
}

bool ShaderNodeData::AddToCalculationTable(HostGraphNode* node, HostCalcRun* run)
{
    (void)node, (void)run;
    return false;
}

// Fills the menu for adding input ports. Entries are numbered from firstId without gaps, idMap
// translates each number to a port id, and the result is the number of entries. Parameters of a
// group go into that group's sub-menu, the others directly into the menu.
Int32 ShaderNodeData::FillPortMenu(HostGraphNode* node, BaseContainer& menu, BaseContainer& idMap, Int32 dataType,
                                   Int32 kind, Int32 firstId)
{
    if (kind == GVPORT_OUTPUT)
        return HostGraphNodeData::FillPortMenu(node, menu, idMap, dataType, kind, firstId);
    const LWShaderGUIInfo* cls = GetNodeContainerClassInfo(node ? node->GetOperatorContainer() : nullptr);
    if (!cls)
        return 0;
    std::map<const ShaderParamInfo*, std::string> groups;
    std::set<std::string> labels;
    ShaderInfo::CollectPortGroups(groups, labels, cls);
    // The group sub-menus, disabled until an entry of theirs is enabled.
    std::map<std::string, BaseContainer> subMenus;
    std::map<std::string, Int32> subMenuIds;
    Int32 k = 0;
    for (const std::string& label : labels) {
        BaseContainer sub;
        sub.SetString(1, StdToHostString(label + "&d&"));
        subMenus[label] = sub;
        // Labels come from a set and are therefore sorted: the first sub-menu gets id 8000, the
        // next 8001, and so on. These ids only place the sub-menus and do not appear in idMap.
        subMenuIds[label] = 8000 + k++;
    }
    Int32 n = 0;
    for (int i = 0; i < cls->GetParamCount(); ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        if (!param || !ShaderInfo::HasInputPort(param, cls, true))
            continue;
        const Int32 type = ShaderInfo::GetParamPortDataType(param->GetType());
        if (type == 0) {
            LogUnsupportedParam(ClassNameOf(cls), i, param);
            continue;
        }
        const Int32 portId = ShaderInfo::GetParamDescId(cls, param);
        // An entry is greyed out when the port already exists on the node, or when a wanted type
        // is given and does not fit. A dataType of 0 means no type is wanted, so only the first
        // condition counts.
        const bool disabled = node->GetInPortById(portId) != nullptr || (dataType != 0 && !PortTypeAccepts(type, dataType));
        std::string text = PrettifyName(param->GetName());
        if (disabled)
            text += "&d&";
        auto group = groups.find(param);
        BaseContainer* target = &menu;
        if (group != groups.end() && subMenus.count(group->second)) {
            target = &subMenus[group->second];
            // The first usable entry takes the disabling mark off the group's title. For later
            // ones there is nothing left to remove, so a group stays disabled only if all its
            // entries are.
            if (!disabled) {
                std::string title = HostToStdString(target->GetString(1));
                RemoveAll(title, "&d&");
                target->SetString(1, StdToHostString(title));
            }
        }
        // Sub-menus share one numbering with the main menu, so idMap finds the port whichever menu
        // the entry was chosen from.
        target->SetString(firstId + n, StdToHostString(text));
        idMap.SetInt32(firstId + n, portId);
        ++n;
    }
    // Added last, when the titles and entries of the sub-menus are final.
    for (const auto& [label, sub] : subMenus)
        menu.SetContainer(subMenuIds[label], sub);
    return n;
}

// ---------------------------------------------------------------- "Xlwshader"

XlwShaderData::~XlwShaderData()
{
    // Covers a shader that is destroyed while the bitmap from InitRender is still held.
    kx::FreeBitmap(previewBitmap);
}

bool XlwShaderData::Init(HostShader* shader)
{
    state.InitContainer(shader, shader ? shader->GetDataInstance() : nullptr, true);
    evaluated = false;
    return true;
}

bool XlwShaderData::Read(HostShader* shader, HostDataStream& stream, Int32 level)
{
    HostShaderData::Read(shader, stream, level);
    BaseContainer* data = shader ? shader->GetDataInstance() : nullptr;
    LWKX_ASSERT(data);
    if (data)
        state.Read(shader, data, stream, level);
    return true;
}

bool XlwShaderData::CopyTo(HostShaderData& dest) const
{
    // The preview bitmap and colour are not copied: they belong to a render and are set up by
    // InitRender.
    HostShaderData::CopyTo(dest);
    auto* to = dynamic_cast<XlwShaderData*>(&dest);
    LWKX_ASSERT(to);
    if (to)
        state.CopyTo(to->state);
    return to != nullptr;
}

bool XlwShaderData::Message(HostShader* shader, Int32 type, void* data)
{
    BaseContainer* container = shader ? shader->GetDataInstance() : nullptr;
    LWKX_ASSERT(container);
    if (container)
        state.Message(shader, container, type, data);
    return true;
}

bool XlwShaderData::GetDescription(HostShader* shader, ParameterDescription& description, Int32& flags)
{
    HostServices* host = kx::Host();
    if (!shader || !host || !host->LoadDescription(shader->GetType(), description))
        return false;
    state.GetDescription(shader, shader->GetDataInstance(), description, flags, true);
    return true;
}

bool XlwShaderData::SetParameter(HostShader* shader, const DescriptionId& id, const HostVariant& value, Int32& flags)
{
    BaseContainer* data = shader ? shader->GetDataInstance() : nullptr;
    // Components of a value are the host's to write.
    if (!data || id.GetDepth() != 1)
        return false;
    // Must be read before the container is written below, since the old class is gone afterwards.
    // For other parameters it is empty.
    const HostString previousClass = id[0].id == SHADERNODE_CLASS ? data->GetString(SHADERNODE_CLASS) : HostString();
    // This answer keeps the host from writing: the value is stored here, where the class change
    // can still refuse it.
    data->Set(id[0].id, value);
    state.SetParameter(shader, data, previousClass, id, value, flags, true);
    return true;
}

bool XlwShaderData::GetEnabling(HostShader* shader, const DescriptionId& id, const HostVariant& value, Int32 flags,
                                const BaseContainer* itemDescription)
{
    (void)shader, (void)value, (void)flags, (void)itemDescription;
    // Without an override the parameter is enabled. Unlike the graph node, no base class is asked.
    if (id.GetDepth() > 0)
        if (const HostVariant* entry = state.enablingOverrides.Find(id[0].id))
            return entry->GetBool();
    return true;
}

// Prepares what Output samples: a bitmap when the preview is a file, a constant colour when it is
// a colour, and black otherwise.
Int32 XlwShaderData::InitRender(HostShader* shader, const InitRenderStruct& irs)
{
    LWKX_ASSERT(!previewBitmap);
    kx::FreeBitmap(previewBitmap);
    HostDocument* doc = irs.document;
    ApplyNodeParameters(this, shader, doc, true);
    // Black is the fallback for a file that cannot be loaded and for a preview of another kind.
    // Without the reset, the colour of an earlier render would show through.
    previewColor[0] = previewColor[1] = previewColor[2] = 0.0;
    if (state.preview.kind == 2) {
        HostPath file;
        const HostTime time = doc ? doc->GetTime() : HostTime();
        const Int32 fps = doc ? doc->GetFps() : 30;
        // The file is resolved for the document's current time, so an image sequence gives the
        // frame that belongs to it. Without a document the default time and 30 frames per second
        // are used.
        state.preview.file.ResolveFileAtTime(file, time, fps);
        TexturePathResolver resolver(doc, nullptr, nullptr, 0, nullptr);
        const HostPath path = ResolveTexturePathWithFlags(&resolver, file, 4);
        if (!path.IsEmpty()) {
            previewBitmap = kx::AllocBitmap();
            // A bitmap that fails to load is given up, which leaves Output with the black set
            // above.
            if (previewBitmap && previewBitmap->InitWith(path, -1) != IMAGERESULT_OK)
                kx::FreeBitmap(previewBitmap);
        }
    } else if (state.preview.kind == 1) {
        for (int c = 0; c < 3; ++c)
            previewColor[c] = state.preview.color[c];
    }
    return 0;
}

void XlwShaderData::FreeRender(HostShader* shader)
{
    (void)shader;
    kx::FreeBitmap(previewBitmap);
}

Vector XlwShaderData::Output(HostShader* shader, const ChannelData& cd)
{
    (void)shader;
    // A missing bitmap gets size 0, so one test sends missing and empty bitmaps alike to the
    // constant colour and keeps the clamp range in pixel valid.
    const Int32 width = previewBitmap ? previewBitmap->GetWidth() : 0;
    const Int32 height = previewBitmap ? previewBitmap->GetHeight() : 0;
    if (width <= 0 || height <= 0)
        return Vector(previewColor[0], previewColor[1], previewColor[2]);
    // u - floor(u) of a value just below an integer rounds to 1.0: stay inside the bitmap.
    const auto pixel = [](double t, Int32 size) {
        // The image repeats in both directions. With 256 pixels, 1.25 has the fraction 0.25 and
        // gives pixel 64, and -0.25 has the floor -1, so the fraction 0.75 gives pixel 192.
        return std::clamp(Int32(double(size) * (t - std::floor(t))), Int32(0), size - 1);
    };
    const Int32 x = pixel(cd.p.x, width);
    const Int32 y = pixel(cd.p.y, height);
    // The bitmap's channels are kept as fractions of their maximum, whatever their depth.
    float rgb[3] = {0.0f, 0.0f, 0.0f};
    if (!previewBitmap->GetPixelRow(x, y, 1, rgb, PIXELFORMAT_RGB_FLOAT))
        return Vector(previewColor[0], previewColor[1], previewColor[2]);
    return Vector(rgb[0], rgb[1], rgb[2]);
}

bool IsXlwShaderTimeDependent(XlwShaderData* shaderData, HostShader* shader)
{
    (void)shaderData;
    return shader && IsTimeDependentShaderNode(shader, shader->GetDataInstance());
}

// ---------------------------------------------------------------- "GVlwoutput"

bool OutputNodeData::SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value,
                                  Int32& flags)
{
    if (!HostGraphNodeData::SetParameter(node, id, value, flags))
        return false;
    NotifyGraphNodeChanged(node, id[0].id);
    return true;
}

bool OutputNodeData::InitNode(HostGraphNode* node)
{
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    if (!data)
        return false;
    data->SetInt32(OUTPUTNODE_SETTING, 0);
    return HostGraphNodeData::InitNode(node);
}

bool OutputNodeData::InitCalculation(HostGraphNode* node, HostCalculation* calc, HostCalcRun* run)
{
    (void)run;
    // One element longer than the port count and filled with zeros, so the entry after the last id
    // is the terminator.
    Int32 ids[OUTPUTNODE_PORT_COUNT + 1] = {};
    for (Int32 k = 0; k < OUTPUTNODE_PORT_COUNT; ++k)
        ids[k] = OUTPUTNODE_FIRST_PORT + k;
    return calc && calc->GetInValues(node, ids, inputs) && calc->GetPortTable(node, GVPORT_OUTPUT, outputs);
}

// Delivers no value of its own. It calculates the connected inputs and succeeds only if at least
// one is fed by a shader or reference node; a node outside a graph material fails at once.
bool OutputNodeData::Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc)
{
    (void)calc;
    // Calculated as a whole, from the run's table.
    LWKX_ASSERT(!port);
    if (!GetGraphMaterialElementOfNode(node))
        return FailRun(run);
    bool fed = false;
    for (HostInValue* in : inputs) {
        // A node without that port has nothing connected there.
        if (!in || !in->GetPort())
            continue;
        in->Calculate(run);
        HostGraphNode* source = nullptr;
        HostGraphPort* sourcePort = nullptr;
        // This port is calculated like the others, but its source is not checked and does not
        // count as feeding the node. An output node with only this port connected therefore fails.
        if (in->GetPort()->GetMainId() == OUTPUTNODE_FIRST_PORT + 5 ||
            !FollowPortConnection(in->GetPort(), source, sourcePort) || !source)
            continue;
        // One unsuitable source fails the whole node, even if other ports are fed correctly.
        if (!source->IsInstanceOf(ID_GV_REFERENCE) && !IsShaderGraphNode(source))
            return FailRun(run);
        fed = true;
    }
    return fed ? true : FailRun(run);
}

// ---------------------------------------------------------------- "GVlwreference"

bool GraphReferenceNodeData::Message(HostGraphNode* node, Int32 type, void* data)
{
    // For this message data points to an ElementReplaceData, which the cast below depends on. The
    // message is handled here and not passed to the base class.
    if (type != MSG_ELEMENT_REPLACED)
        return HostGraphNodeData::Message(node, type, data);
    BaseContainer* container = ContainerOf(node);
    HostDocument* doc = node ? node->GetDocument() : nullptr;
    if (container && doc && data)
        ReplaceLinkWithUndo(node, *container, REFERENCENODE_LINK, *static_cast<const ElementReplaceData*>(data), doc,
                            ID_GRAPH_MATERIAL);
    return true;
}

bool GraphReferenceNodeData::SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value,
                                          Int32& flags)
{
    if (id.GetDepth() > 0 && id[0].id == REFERENCENODE_LINK && node) {
        HostDocument* doc = node->GetDocument();
        HostElement* target = doc && value.GetType() == HostVariant::Type::Link ? doc->ResolveLink(value.GetLink())
                                                                                : nullptr;
        HostMaterial* material = target ? target->ToMaterial() : nullptr;
        HostMaterial* own = GetGraphMaterialElementOfNode(node);
        // Refuses a link that would close a ring of references. If material B already references
        // A, setting a reference to B inside A finds A from B and returns false. The test runs
        // before the value is stored, so the previous link stays. Links to anything other than a
        // graph material are not restricted here.
        if (material && material->IsInstanceOf(ID_GRAPH_MATERIAL) && own && ReachesMaterial(material, own, doc))
            return false;
    }
    if (!HostGraphNodeData::SetParameter(node, id, value, flags))
        return false;
    NotifyGraphNodeChanged(node, id[0].id);
    return true;
}

bool GraphReferenceNodeData::InitNode(HostGraphNode* node)
{
    BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
    if (!data)
        return false;
    data->SetInt32(REFERENCENODE_MODE, 0);
    return HostGraphNodeData::InitNode(node);
}

bool GraphReferenceNodeData::GetTitle(HostString& title, HostGraphNode* node)
{
    if (!node)
        return false;
    title = TrimmedName(node);
    const BaseContainer* data = node->GetOperatorContainer();
    HostDocument* doc = node->GetDocument();
    HostElement* linked = data && doc ? data->GetLink(REFERENCENODE_LINK, doc) : nullptr;
    // Without a linked graph material the node keeps its own trimmed name as title.
    if (!linked || !linked->IsInstanceOf(ID_GRAPH_MATERIAL))
        return true;
    const Int32 mode = data->GetInt32(REFERENCENODE_MODE);
    // In mode 2 a link to a material called "Glass" is shown as "Ref(E) : Glass"; modes other than
    // 1 and 2 get the plain prefix.
    const char* prefix = mode == 1 ? "Ref(D) : " : mode == 2 ? "Ref(E) : " : "Ref : ";
    title = StdToHostString(prefix + HostToStdString(linked->GetName()));
    return true;
}

bool GraphReferenceNodeData::InitCalculation(HostGraphNode* node, HostCalculation* calc, HostCalcRun* run)
{
    (void)run;
    return InitPortTables(node, calc);
}

bool GraphReferenceNodeData::Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run,
                                       HostCalculation* calc)
{
    (void)node, (void)port, (void)calc;
    bool ok = true;
    const LWColorAlpha black(0.0, 0.0, 0.0, 0.0);
    // Serves the matching output ports in one go, whichever port was asked for, each with the
    // constant colour 0, 0, 0, 0. The linked material is not read here. The first failed port ends
    // the loop, and a node without such a port succeeds.
    for (HostGraphPort* out : outputs) {
        if (!ok)
            break;
        if (out && out->GetMainId() == REFERENCENODE_OUTPUT)
            ok = CalculatePortData(out, black, LWCOLORALPHA_DATATYPE, run);
    }
    return ok ? true : FailRun(run);
}

// ---------------------------------------------------------------- "GVlwkxshader"

bool KXShaderNodeData::SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value,
                                    Int32& flags)
{
    if (!HostGraphNodeData::SetParameter(node, id, value, flags))
        return false;
    NotifyGraphNodeChanged(node, id[0].id);
    return true;
}

bool KXShaderNodeData::InitNode(HostGraphNode* node)
{
    if (!node || !node->GetOperatorContainer())
        return false;
    return HostGraphNodeData::InitNode(node);
}

bool KXShaderNodeData::InitCalculation(HostGraphNode* node, HostCalculation* calc, HostCalcRun* run)
{
    (void)run;
    return InitPortTables(node, calc);
}

bool KXShaderNodeData::Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc)
{
    (void)calc;
    // Starts as a failure, so a missing document or container and an unknown port all end in
    // FailRun. The output port gets constant white without a look at the linked shader, which
    // BuildKXShaderWrapperNode deals with.
    bool ok = false;
    if (node && node->GetDocument() && node->GetOperatorContainer()) {
        if (!port)
            ok = true;
        else if (port->GetMainId() == KXSHADERNODE_OUTPUT)
            ok = CalculatePortData(port, LWColorAlpha(1.0, 1.0, 1.0, 1.0), LWCOLORALPHA_DATATYPE, run);
    }
    return ok ? true : FailRun(run);
}

bool KXShaderNodeData::AddToCalculationTable(HostGraphNode* node, HostCalcRun* run)
{
    (void)node, (void)run;
    return true;
}

namespace {

// Name and class must both agree, otherwise the answer is null. No reference is added, so a caller
// that keeps the node has to add its own.
LWShaderNode* Matching(LWShaderNode* node, const char* className, const std::string& name)
{
    return node && name == node->GetName() && std::strcmp(node->GetClassName(), className) == 0 ? node : nullptr;
}

// The core node of that class and name, with one reference for the caller: the slot's, the one an
// inverting math node in the slot links, or the core's (a new one counts as a change).
LWShaderNode* AcquireWrapperNode(const ShaderNodeEntry& entry, const char* className, const std::string& name,
                                 ChangeSink* collector)
{
    LWShaderNode* found = Matching(entry.node, className, name);
    // An earlier build with inversion leaves the math node in the slot and the lookup behind its
    // input. Looking through that link lets the next build reuse the lookup instead of asking the
    // core for one.
    if (!found && entry.node && std::strcmp(entry.node->GetClassName(), "LWMath") == 0) {
        LWShaderNode* source = nullptr;
        LWString output;
        const int input = entry.node->GetParameterIndex("inputv1");
        if (input >= 0 && entry.node->GetParameterNode(input, source, output))
            found = Matching(source, className, name);
    }
    if (found) {
        found->AddRef();
        return found;
    }
    LWShaderNode* made = LW_ShaderNode_Get(name.c_str(), className);
    if (made && collector)
        collector->MarkChanged();
    return made;
}

// The slot takes over the caller's reference on the node. The node it held before is taken
// down, unless it lives on as kept (the lookup an inverting node links).
void PutIntoSlot(ShaderNodeEntry& entry, LWShaderNode* node, const LWShaderNode* kept = nullptr)
{
    // The slot already holds a reference on this node, so the one from AcquireWrapperNode is
    // surplus. Releasing it brings the count from two back to one.
    if (entry.node == node) {
        LW_ShaderNode_Release(node);
        return;
    }
    if (entry.node) {
        // Has to come before the release below, after which the old node may no longer exist. A
        // kept node loses the slot's reference but is not taken down, because another node still
        // links it.
        if (entry.node != kept)
            entry.node->PrepareRelease();
        LW_ShaderNode_Release(entry.node);
    }
    entry.node = node;
}

void Report(ChangeSink* collector, int result)
{
    if (collector)
        collector->Notify(result != 0);
}

void ReportUpdate(ChangeSink* collector, uint32_t bits)
{
    if (collector)
        collector->NotifyBits(bits);
}

int SetFloatParam(LWShaderNode* node, const char* name, float value)
{
    // A parameter the node does not have gives 0, which Report passes on as no change.
    const int index = node->GetParameterIndex(name);
    return index < 0 ? 0 : node->SetParameterFloat(index, value);
}

} // namespace

// Fills the slot with core nodes for the linked KX shader. A vertex map shader becomes an
// attribute lookup, followed by a math node when inverted; everything else becomes an opaque black
// colour node.
bool BuildKXShaderWrapperNode(HostGraphNode* node, ShaderNodeEntry& entry, const std::string& nodeName,
                              MaterialBuildContext& context)
{
    BaseContainer* data = ContainerOf(node);
    if (!data)
        return false;
    ChangeSink* collector = context.collector;
    HostElement* linked = data->GetLink(KXSHADERNODE_LINK, context.document);
    HostShader* shader = linked ? linked->ToShader() : nullptr;
    if (shader && shader->IsInstanceOf(ID_HOST_VERTEXMAP_SHADER)) {
        const BaseContainer* settings = shader->GetDataInstance();
        bool invert = settings->GetBool(VERTEXMAPSHADER_INVERT);
        HostElement* tagElement = settings->GetLink(VERTEXMAPSHADER_TAG, context.document);
        HostTag* tag = tagElement ? tagElement->ToTag() : nullptr;
        // A link to another kind of tag is treated like no tag at all.
        if (tag && !(tag->IsInstanceOf(Tvertexmap) || tag->IsInstanceOf(Tvertexcolor)))
            tag = nullptr;
        // Inversion applies to vertex maps only; for vertex colours the shader's setting is
        // ignored.
        if (tag && tag->IsInstanceOf(Tvertexcolor))
            invert = false;
        const std::string lookupName = nodeName + ".KXShader.VertexAttributeLookup";
        LWShaderNode* lookup = AcquireWrapperNode(entry, "VertexAttributeLookup", lookupName, collector);
        if (!lookup)
            return false;
        lookup->BeginUpdate();
        const int colour = lookup->GetParameterIndex("defaultColor");
        const LWVector4 white = context.colorConverter ? context.colorConverter->ToRenderRGBAFromComponents(1, 1, 1, 1)
                                                       : LWVector4{1.0f, 1.0f, 1.0f, 1.0f};
        Report(collector, colour < 0 ? 0 : lookup->SetParameterFloat4(colour, white));
        // Ends the update and moves the lookup's reference into the slot, so paths that return
        // through it must not release the lookup. It also serves the failed association, where the
        // slot still takes over the node.
        const auto finish = [&](LWShaderNode* result, bool ok) {
            ReportUpdate(collector, lookup->EndUpdate());
            // When inversion has just been switched off, the slot still holds the math node.
            // Replacing it drops its link, and the lookup survives through the reference acquired
            // above.
            PutIntoSlot(entry, result);
            return ok;
        };
        // Without a tag the lookup has no attribute assigned here and is left with the default
        // colour set above.
        if (!tag)
            return finish(lookup, true);
        if (!AddAttributeAssociationForTag(context, lookup, "attribute", tag, context.instance, context.users,
                                           context.material, nullptr, context.document)) {
            return finish(lookup, false);
        }
        if (!invert)
            return finish(lookup, true);
        // Acquired while the slot still holds its old node, so a math node from the previous build
        // is found there and reused.
        LWShaderNode* math = AcquireWrapperNode(entry, "LWMath", lookupName + ".Invert", collector);
        if (!math) {
            // The slot has not been touched yet and keeps its old node, so the lookup's reference
            // is given back here instead of going through finish.
            ReportUpdate(collector, lookup->EndUpdate());
            LW_ShaderNode_Release(lookup);
            return false;
        }
        math->BeginUpdate();
        const int op = math->GetParameterIndex("math_op");
        Report(collector, op < 0 ? 0 : math->SetParameterInt(op, 20));
        LinkShaderNodes(lookup, "outColor", math, "inputv1", collector);
        ReportUpdate(collector, lookup->EndUpdate());
        ReportUpdate(collector, math->EndUpdate());
        // The lookup is passed as kept for the case that inversion has just been switched on. The
        // slot then still holds the lookup itself, and taking it down would break the input of the
        // math node.
        PutIntoSlot(entry, math, lookup);
        // The math node's link keeps the lookup.
        LW_ShaderNode_Release(lookup);
        return true;
    }
    LWShaderNode* maker = AcquireWrapperNode(entry, "LWColorMaker", nodeName + ".KXShader.ColorMaker", collector);
    LWKX_ASSERT(maker);
    if (!maker)
        return false;
    maker->BeginUpdate();
    Report(collector, SetFloatParam(maker, "red", 0.0f));
    Report(collector, SetFloatParam(maker, "green", 0.0f));
    Report(collector, SetFloatParam(maker, "blue", 0.0f));
    Report(collector, SetFloatParam(maker, "alpha", 1.0f));
    ReportUpdate(collector, maker->EndUpdate());
    PutIntoSlot(entry, maker);
    // An unsupported shader type is not an error: the black node stays in the slot, a warning is
    // logged and the result is true. An empty link gives the same node without the warning.
    if (shader) {
        HostServices* host = kx::Host();
        const std::string typeName = host ? HostToStdString(host->GetTypeName(shader->GetType()))
                                          : std::to_string(shader->GetType());
        LW_Log(LW_LOG_WARNING, "KX Shader: Type %s is not supported", typeName.c_str());
    }
    return true;
}

bool GetKXShaderWrapperOutput(LWShaderNode*& node, std::string& outputName, int32_t nodeIndex,
                              MaterialBuildContext& context)
{
    // Both results are cleared first, so a failed call leaves null and an empty name instead of
    // the caller's old values.
    node = nullptr;
    outputName.clear();
    SceneMaterialInstance* instance = context.instance;
    const bool inTable = instance && nodeIndex >= 0 && size_t(nodeIndex) < instance->nodes.size();
    LWKX_ASSERT(inTable);
    if (!inTable)
        return false;
    node = instance->GetShaderNode(nodeIndex);
    LWKX_ASSERT(node);
    if (!node)
        return false;
    // The first output is the one to connect to. A node without outputs, or with an unnamed one,
    // still succeeds but gives an empty name.
    const char* first = node->GetOutputCount() > 0 ? node->GetOutputName(0) : nullptr;
    outputName = first ? first : "";
    return true;
}
