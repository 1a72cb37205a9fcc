/*
 * Builds a material node whose ports follow a piece of OSL source, either held in the node as text
 * or named by a file URL. Static initialization declares the template's component, its class and a
 * built-in node entry; instantiating the template then runs BuildOSLNodeDescription on the node's
 * arguments. That build turns the source into a shader class, adds ports for the shader's
 * parameters and leaves the class name and messages as port defaults, which the query functions
 * read back. The Load command changes the source in a graph transaction, whereas Edit only opens
 * the file. Commands are registered by a separate call that needs the host's node system.
 */
#include "nodes/NOSLNode.h"

#include "ShaderInfo.h"
#include "base/Files.h"
#include "base/Utils.h"
#include "nodes/NDataTypes.h"
#include "nodes/NModule.h"
#include "nodes/NNodeBuilder.h"
#include "nodes/NNodeDescriptions.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NPortBundles.h"

#include <kx/dialog.h>
#include <kx/files.h>
#include <lw/lwshaderinfo.h>

using namespace zentor;
namespace ifc = zentor::interfaces;

// A complete pass-through shader, so a node without source still has something to compile: one
// colour input, white by default, copied to one colour output. It serves both as the default of
// the source code port and as the fallback in BuildOSLNodeDescription.
const char* const kDefaultOSLSource = "shader OSLShader(\n    color inColor=color(1, 1, 1),\n    output color outColor=0\n)\n"
                                      "{\n    outColor = inColor;\n}\n";

namespace {

constexpr const char* kAssertFile = "source/nodes/NOSLNode";

// Local ids of the node's own ports.
constexpr const char* kSourceMode = "internal.sourcemode";
constexpr const char* kSourcePath = "internal.sourcepath";
constexpr const char* kSourceCode = "internal.sourcecode";
constexpr const char* kMessages = "internal.messages";
// The build writes the defaults of these three ports, and GetOSLShaderClass reads the first of
// them back.
constexpr const char* kShaderClass = "internal.shaderclass";
constexpr const char* kShaderName = "internal.shadername";
constexpr const char* kShaderDef = "internal.shaderdef";

// Each output of the node depends on every input: the wire mode's third byte.
constexpr UInt64 kDependencyWire = UInt64(0x10) << 16;

// Leaves every other PortSettings field at its default. The two conditions are expressions in text
// form; an empty one sets no condition, and the result ports pass "false" for both.
PortSettings Settings(UInt32 flags, Int32 scaleFlags, const char* enable = "", const char* show = "")
{
    PortSettings s;
    s.flags = flags;
    s.scaleFlags = scaleFlags;
    s.enableCondition = enable;
    s.showCondition = show;
    return s;
}

// The node's own elements, in one group.
void AddOwnElements(NNodeBuilder& b)
{
    GroupSettings group;
    group.columns = 0;
    group.titleBar = true;
    group.openByDefault = true;
    group.showInPortList = true;
    group.scaleFlags = 5;
    b.BeginGroup(GetResourceText(469), group);
    const UInt32 parameter = PortSettings::kNotAnimatable | PortSettings::kTemplateParameter;
    // The enum's default 0 must agree with the fallback BuildOSLNodeDescription uses for a missing
    // mode argument. Mode 0 takes the source from the code port, mode 1 from the path port.
    b.AddEnumPort(kPortInput, kSourceMode, GetResourceText(470),
                  {{0, "enum_0", GetResourceText(471)}, {1, "enum_1", GetResourceText(472)}}, Settings(parameter, 0), 0);
    // The condition spells out the source mode port's full id as text, so a change to kOSLNodeId
    // or kSourceMode has to be made in these strings too. With mode 1 this port shows and the code
    // port is hidden; with mode 0 it is the other way round.
    b.AddUrlPort(kPortInput, kSourcePath, GetResourceText(473),
                 Settings(parameter, 0, "", "lorvane4kx.node.osl.internal.sourcemode==1"), nullptr);
    const HostString source(kDefaultOSLSource);
    b.AddStringPort(kPortInput, kSourceCode, GetResourceText(474),
                    Settings(parameter, 7, "", "lorvane4kx.node.osl.internal.sourcemode==0"), &source, 2, false,
                    std::string());
    b.AddCommand(HostString("Load"), "cmd.load", false, "lorvane4kx.node.osl.internal.sourcemode==0", 0);
    b.AddCommand(HostString("Edit"), "cmd.edit", false, "lorvane4kx.node.osl.internal.sourcemode==1", 0);
    const HostString empty;
    b.AddStringPort(kPortConstant, kMessages, GetResourceText(475), Settings(parameter, 3), &empty, 1, true,
                    std::string());
    // These ports carry no kTemplateParameter, unlike the source ports: BuildOSLNodeDescription
    // computes their values and reads none of them from its arguments.
    const UInt32 result = PortSettings::kNotAnimatable | PortSettings::kInternalHidden;
    b.AddStringPort(kPortInput, kShaderClass, HostString("ShaderClass"), Settings(result, 0, "false", "false"), &empty, 0,
                    false, std::string());
    b.AddStringPort(kPortInput, kShaderName, HostString("Shader Name"), Settings(result, 0, "false", "false"), &empty, 0,
                    false, std::string());
    b.AddLinkedPort(kPortInput, kShaderDef, HostString("ShaderDef"), Id(OSLShaderDef::kTypeId), 0,
                    Settings(result, 0, "false", "false"));
    b.PopGroup();
}

// Takes the path from the root: the "<" step first, then the port's full id, which is the node id
// joined with the local one. The port must already have been added by AddOwnElements, or the
// lookup has nothing to find.
Result<GraphNode> FindOwnInput(const GraphModelRef& system, const char* local)
{
    return NodeSystemFindNode(system, NodePath{Id("<"), Id(JoinIdParts(kOSLNodeId, local))});
}

// Gathers the direct input or output ports in listing order. A failed listing gives the error,
// never a partial vector, so the caller cannot wire up only some of the ports.
Result<std::vector<GraphNode>> Ports(const GraphNode& root, bool outputs)
{
    Result<GraphNode> list = outputs ? root.GetOutputs() : root.GetInputs();
    if (list.IsError())
        return list.GetError();
    std::vector<GraphNode> ports;
    Result<void> r = list->GetChildren(
        [&](const GraphNode& port) -> Result<bool> {
            ports.push_back(port);
            return true;
        },
        outputs ? kGraphOutputPort : kGraphInputPort);
    if (r.IsError())
        return r.GetError();
    return ports;
}

// The node's commands are always there to press (the host's state 3).
Result<Int32> CommandState(const DataDictionary&)
{
    return Int32(3);
}

// The OSL node template's component: the support check and the instantiation.
Result<bool> TemplateSupports(Object&, const void*, const ObjectRef& nodeSystemClass)
{
    return IsPluginNodeSystemClass(nodeSystemClass);
}

Result<NodePrototypeRef> TemplateInstantiate(Object&, const void*, InstantiationContext* context,
                                             const DataDictionary& arguments)
{
    return BuildOSLNodeDescription(context, arguments);
}

// The component gives no methods of its own for the object interface and only requires its table.
// The size check protects the indexed writes below: a template table shorter than the method count
// gives false before anything is stored in it.
bool FillTemplateTables(ClassTables& tables, const void* context, void*)
{
    tables.Require(Id(ifc::kObject), ifc::kObjectMethodCount);
    InterfaceTable& t = tables.Require(Id(ifc::kNodeTemplate), ifc::kNodeTemplateMethodCount);
    if (t.methods.size() < ifc::kNodeTemplateMethodCount)
        return false;
    t.methods[ifc::kTemplateSupports] = MethodEntry{ToMethod(&TemplateSupports), context};
    t.methods[ifc::kTemplateInstantiate] = MethodEntry{ToMethod(&TemplateInstantiate), context};
    return true;
}

// Built once on first use, so the static declaration and CreateTemplateClass share the same
// object. No data size or constructor is set because the component has no state; its methods work
// from their arguments alone.
const ComponentDeclaration& TemplateComponent()
{
    static const ComponentDeclaration declaration = [] {
        ComponentDeclaration d;
        d.id = Id(kOSLNodeClassId);
        d.interfaces = {Id(ifc::kObject), Id(ifc::kNodeTemplate)};
        d.fillMethodTable = &FillTemplateTables;
        d.sourceFile = kAssertFile;
        return d;
    }();
    return declaration;
}

Result<ClassRef> CreateTemplateClass()
{
    ClassBuilder builder{Id(kOSLNodeClassId)};
    Result<void> r = builder.AddComponent(TemplateComponent());
    if (r.IsError())
        return r.GetError();
    return builder.Finalize();
}

// The built-in node entry holds one template object, made through the class declaration when the
// host publishes the module and dropped with the module's entries.
Result<Data> CreateTemplateEntry()
{
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return Error(ErrorKind::IllegalState, kAssertFile, __LINE__, "@No host node system");
    // The reference itself is tested before IsNull is called through it; an empty reference and
    // the null class both end in the Unresolved error.
    ClassRef cls = host->FindClass(Id(kOSLNodeClassId));
    if (!cls || cls->IsNull())
        return Error(ErrorKind::Unresolved, kAssertFile, __LINE__, "@No class " + std::string(kOSLNodeClassId));
    Result<ObjectRef> object = cls->Create();
    if (object.IsError())
        return object.GetError();
    return Data(*object);
}

// Runs during static initialization. The && chain fixes the order: the class is declared only if
// its component was accepted, and the registry entry only if the class was, since
// CreateTemplateEntry looks that class up by id.
const bool g_declared =
    DeclareComponent(TemplateComponent()) && DeclareClass(ClassDeclaration{Id(kOSLNodeClassId), &CreateTemplateClass}) &&
    DeclareRegistryEntry({Id(registry::kBuiltinNodes), Id(kOSLNodeId), &CreateTemplateEntry, kAssertFile, __LINE__});

} // namespace

bool IsOSLNodeId(const Id& id)
{
    static const Id osl(kOSLNodeId);
    return id == osl;
}

// A node without a template, or one whose asset id cannot be read, has an empty template id and
// counts as no OSL node.
bool IsOSLNode(const GraphNode& node)
{
    const Id templateId = GetNodeTemplateId(node);
    return templateId.IsPopulated() && IsOSLNodeId(templateId);
}

// GetInputPortValue prefers a port's constant and falls back to its default, which is where the
// build put the class name. The result is empty for another kind of node, for a missing value and
// for a value that is not a string; only that last case is reported here.
HostString GetOSLShaderClass(const GraphNode& node)
{
    if (!IsOSLNode(node))
        return HostString();
    const Data value = GetInputPortValue(node, Id(JoinIdParts(kOSLNodeId, kShaderClass)));
    if (value.IsEmpty())
        return HostString();
    const HostString* text = value.GetPtr<HostString>();
    if (!text) {
        ReportAssertion(kAssertFile, 240);
        return HostString();
    }
    return *text;
}

// Works like GetOSLShaderClass, except that a value of another type gives an empty string without
// a report.
HostString GetOSLCompileMessages(const GraphNode& node)
{
    if (!IsOSLNode(node))
        return HostString();
    const Data value = GetInputPortValue(node, Id(JoinIdParts(kOSLNodeId, kMessages)));
    const HostString* text = value.IsEmpty() ? nullptr : value.GetPtr<HostString>();
    return text ? *text : HostString();
}

// The build's last loop looks up each parameter's port by this id. The ports must be added under
// the same id, or their defaults are skipped without an error.
std::string MakeOSLNodeId(const std::string& name)
{
    return JoinIdParts(kOSLNodeId, ToIdComponent(name));
}

// Works in a fixed order: the node's own ports, the shader class from the source, the parameter
// ports, the computed defaults, the dependency wires, and last the finished prototype. The wires
// come after the parameter ports because they join whatever inputs and outputs exist at that
// point. An error at any step that returns one ends the build with that error. Source that gives
// no known shader is not an error: the node then has just its own ports.
Result<NodePrototypeRef> BuildOSLNodeDescription(InstantiationContext* context, const DataDictionary& arguments)
{
    (void)g_declared;
    if (!context)
        return Error(ErrorKind::NullPointer, kAssertFile, __LINE__);
    Result<GraphModelRef> made = context->CreateNodeSystem();
    if (made.IsError())
        return made.GetError();
    const GraphModelRef system = *made;

    NNodeBuilder builder;
    builder.Reset();
    builder.target = system->GetRoot();
    NodeInfo info;
    info.id = kOSLNodeId;
    info.label = HostString("OSL");
    info.processorId = "lorvane4kx.nodespace.corenodedescriptionprocessor";
    info.menuCategory = "zentor.nodecategory.utility";
    info.SetCategory(8);
    builder.BeginNode(info);
    AddOwnElements(builder);

    GraphNode ports[7];
    // The order matters: the references below pick entries 3 to 6 by index. The first three
    // entries are only checked for being there.
    const char* const locals[7] = {kSourceMode, kSourceCode, kSourcePath, kMessages, kShaderClass, kShaderName, kShaderDef};
    for (int i = 0; i < 7; ++i) {
        Result<GraphNode> port = FindOwnInput(system, locals[i]);
        if (port.IsError())
            return port.GetError();
        ports[i] = *port;
    }
    const GraphNode& messagesPort = ports[3];
    const GraphNode& classPort = ports[4];
    const GraphNode& namePort = ports[5];
    const GraphNode& defPort = ports[6];

    OSLShaderDef def;
    // A missing argument falls back to mode 0, an empty URL or empty text.
    def.sourceMode = arguments.GetOr<Int64>(Id(JoinIdParts(kOSLNodeId, kSourceMode)), 0);
    def.sourcePath = arguments.GetOr<zentor::Url>(Id(JoinIdParts(kOSLNodeId, kSourcePath)), zentor::Url());
    def.sourceCode = arguments.GetOr<HostString>(Id(JoinIdParts(kOSLNodeId, kSourceCode)), HostString());
    // Applies in both modes, so the definition always carries some source text.
    if (def.sourceCode.IsEmpty())
        def.sourceCode = HostString(kDefaultOSLSource);
    const HostString className = def.GetShaderClass();
    // Copied only after GetShaderClass has run, so the messages port shows what def holds after
    // that call.
    const HostString messages = def.messages;

    // Null when there is no class name or no shader is known under it. Everything below that
    // depends on the shader tests this pointer.
    const LWShaderGUIInfo* shader = className.IsEmpty() ? nullptr : ShaderInfo::GetGUIInfo(className.ToUtf8().c_str());
    // Changed only after the node's own group was built, so that group is not affected.
    builder.showGroupsInPortList = false;
    HostString shaderName("OSL");
    if (shader) {
        (void)AddShaderParameterPorts(builder, shader, true);
        shaderName = HostString(shader->GetClassName());
    }
    builder.EndNode();

    // The structured binding copies each pair, since the elements of the list are const; the move
    // below therefore takes from the copy. Data(def) is made here, after the shader class was
    // asked for, so it stores the definition in its final state.
    for (auto [port, value] : {std::pair{&messagesPort, Data(messages)}, std::pair{&classPort, Data(className)},
                               std::pair{&defPort, Data(def)}, std::pair{&namePort, Data(shaderName)}}) {
        Result<void> r = port->SetValue(Id(graphattr::kDefault), std::move(value));
        if (r.IsError())
            return r.GetError();
    }

    Result<std::vector<GraphNode>> inputs = Ports(system->GetRoot(), false);
    if (inputs.IsError())
        return inputs.GetError();
    Result<std::vector<GraphNode>> outputs = Ports(system->GetRoot(), true);
    if (outputs.IsError())
        return outputs.GetError();
    // Wires every pair, so 3 inputs and 2 outputs make 6 connections. The mode is 0x10 << 16 =
    // 0x100000, which sets nothing in the two lower bytes.
    for (const GraphNode& output : *outputs)
        for (const GraphNode& input : *inputs) {
            Result<void> r = system->Connect(input, output, kDependencyWire);
            if (r.IsError())
                return r.GetError();
        }

    Result<NodePrototypeRef> prototype = context->Finish(system, arguments);
    if (prototype.IsError() || !shader)
        return prototype;
    // The first instances of variadic bundle members exist only in the finished prototype, so
    // the gradient, spline and file defaults are written there.
    auto node = std::make_shared<NodePrototype>(**prototype);
    // Works on a copy, because the prototype that Finish returned is shared. Unsupported and
    // suppressed parameters, and those without an input port of their id, are passed over.
    for (int i = 0; i < shader->GetParamCount(); ++i) {
        const ShaderParamInfo* param = shader->GetParam(i);
        if (!param || !ShaderInfo::IsParamSupported(param) || ShaderInfo::IsSuppressedParam(shader, param))
            continue;
        PortPrototype* port = node->FindInput(Id(MakeOSLNodeId(param->GetName())));
        if (!port)
            continue;
        Result<void> r = SetDefaultBundleValues(port, param);
        if (r.IsError())
            return r.GetError();
    }
    return NodePrototypeRef(std::move(node));
}

// Replaces the node's source text with the content of a file the user picks. The node is looked up
// again by its path, inside the transaction.
Result<void> ExecuteOSLLoadCommand(const DataDictionary& arguments)
{
    Result<CommandTarget> target = GetCommandTarget(arguments);
    if (target.IsError())
        return target.GetError();
    const GraphModelRef& graph = target->graph;
    const NodePath& path = target->path;
    HostPath file;
    // The dialog and the file read come before the transaction, so a cancelled choice or an
    // unreadable file returns success with the graph untouched.
    if (!kx::SelectFile(file, 0, 0, GetResourceText(59)))
        return {};
    std::string text;
    if (!ReadTextFile(text, file))
        return {};
    Result<GraphTransaction> transaction = GraphBeginTransaction(graph);
    if (transaction.IsError())
        return transaction.GetError();
    Result<GraphNode> node = NodeSystemFindNode(graph, path);
    if (node.IsError())
        return node.GetError();
    Result<GraphNode> inputs = node->GetInputs();
    // When the inputs cannot be had, their error is passed on as the port's, so the single check
    // below covers both steps.
    Result<GraphNode> port = inputs.IsError() ? inputs : inputs->FindChild(Id(JoinIdParts(kOSLNodeId, kSourceCode)));
    if (port.IsError())
        return port.GetError();
    Result<void> set = port->SetValue(Id(graphattr::kConstant), Data(StdToHostString(text)));
    if (set.IsError())
        return set;
    // The new source is a template argument: the commit makes the node again, compiled.
    return GraphTransactionCommit(*transaction);
}

// Opens the file named by the source path port. It changes nothing in the graph and so needs no
// transaction.
Result<void> ExecuteOSLEditCommand(const DataDictionary& arguments)
{
    Result<CommandTarget> target = GetCommandTarget(arguments);
    if (target.IsError())
        return target.GetError();
    const GraphModelRef& graph = target->graph;
    const NodePath& path = target->path;
    Result<GraphNode> node = NodeSystemFindNode(graph, path);
    if (node.IsError())
        return node.GetError();
    Result<GraphNode> inputs = node->GetInputs();
    Result<GraphNode> port = inputs.IsError() ? inputs : inputs->FindChild(Id(JoinIdParts(kOSLNodeId, kSourcePath)));
    if (port.IsError())
        return port.GetError();
    Result<Data> value = port->GetValue(Id(graphattr::kDefault));
    if (value.IsError())
        return value.GetError();
    // A value that is not a URL becomes the empty URL, which the next check turns into a quiet
    // return.
    const zentor::Url url = value->GetOr<zentor::Url>(zentor::Url());
    const HostPath file(UrlToString(url));
    // An empty URL or a file that does not exist is no error: the command succeeds without opening
    // anything.
    if (url.text.empty() || !kx::FileExists(file))
        return {};
    (void)kx::OpenPath(file, 1);
    return {};
}

// Gives false when there is no host node system or at the first command that fails, in which case
// a command kept earlier in the loop stays registered. Both commands share one state function and
// differ only in what they execute.
bool RegisterOSLNodeCommands()
{
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return false;
    const std::pair<const char*, Result<void> (*)(const DataDictionary&)> commands[] = {
        {kOSLLoadCommandId, &ExecuteOSLLoadCommand}, {kOSLEditCommandId, &ExecuteOSLEditCommand}};
    for (const auto& [commandId, execute] : commands) {
        DescriptionCommandHandler handler;
        handler.state = &CommandState;
        handler.execute = execute;
        Result<Registration> r = host->RegisterDescriptionCommand(Id(kOSLNodeId), Id(commandId), Id(), std::move(handler));
        // The registration is moved out of r into KeepNodeRegistration, since r itself ends with
        // this turn of the loop. A failed registration and a failed hand-over end in the same
        // check below.
        Result<void> kept = r.IsError() ? Result<void>(r.GetError())
                                        : KeepNodeRegistration(Id("zentor.descriptioncommands"), Id(commandId),
                                                               std::move(*r));
        if (kept.IsError()) {
            ReportError(kept.GetError());
            return false;
        }
    }
    return true;
}
