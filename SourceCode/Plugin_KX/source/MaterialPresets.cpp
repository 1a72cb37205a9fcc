// The material presets of the plug-in's menus: a new material with a small fixed graph, a graph
// material or, with the node-material preference, a standard material with a node graph.
#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "Preferences.h"
#include "ShaderGraphEditor.h"
#include "ShaderInfo.h"

#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Names.h"
#include "base/Utils.h"
#include "nodes/NGraphNode.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NOSLNode.h"

#include <kx/graph.h>

#include <array>
#include <string>

namespace {

// The kind selects which input of the material's output node a preset feeds. Both forms use the
// same numbers: ConnectToOutput takes them in the legacy form and OutputPortIdByKind in the node
// form.
constexpr Int32 kOutSurface = 0, kOutEnvironment = 2, kOutVolume = 3, kOutLight = 4;
constexpr Int32 kHostShaderType = 5804;
constexpr Int32 kDocumentColour = 2112;
constexpr const char* kAssertFile = "source/MaterialPresets";
constexpr const char* kOutputNodeId = "lorvane4kx.node.output";

struct PresetRow;
// The request as it travels through a builder. The row is a reference into the static tables
// below, while the document and pred are borrowed pointers.
struct BuildArgs {
    const PresetRow& row;
    HostDocument* document;
    HostString name;
    bool select;
    HostMaterial* pred;
    bool undoGroup;
    bool uniqueName;
};
using Builder = HostMaterial* (*)(const BuildArgs&);

// One menu entry. A row without a builder goes to BuildStandard, which needs shaderClass and
// output; a row with a builder may leave both empty, because the builder decides which of them it
// reads.
struct PresetRow {
    const char* menuName;
    const char* shaderClass; // null for rows with a builder of their own
    Int32 output;            // the class's output feeding the material output
    Builder builder;         // null: the standard builder
};

// An empty name falls back to the menu name with a prefix, so the "Car Paint" row gives "LW Car
// Paint".
HostString PresetMaterialName(const BuildArgs& a)
{
    return a.name.IsEmpty() ? HostString("LW ") + CStrToHostString(a.row.menuName) : a.name;
}

// A preset's new material. It is taken out of the document again unless the build reaches its
// end; only then are its undo step and its selection recorded, so that the undo history never
// names a material the failed build freed.
class NewMaterial {
public:
    explicit NewMaterial(const BuildArgs& a) : m_args(a) {}
    ~NewMaterial()
    {
        // Reached with a material only when Keep was not called. It has to leave the document
        // before it is destroyed, or the document would still refer to freed memory.
        if (m_material) {
            m_material->Remove();
            m_material->Destroy();
        }
    }
    NewMaterial(const NewMaterial&) = delete;
    NewMaterial& operator=(const NewMaterial&) = delete;

    HostMaterial* Create(Int32 type)
    {
        // The pointer is stored at once, so from here on each early return of a builder removes
        // the material again.
        m_material = InsertNewMaterial(m_args.document, type, PresetMaterialName(m_args), m_args.pred,
                                       m_args.uniqueName);
        return m_material;
    }
    HostMaterial* Get() const { return m_material; }
    const BuildArgs& Args() const { return m_args; }
    // Ends a successful build and hands the material to the caller. The member is cleared so that
    // the destructor leaves the material in the document. It belongs after the last step that can
    // fail, and only after Create gave a material.
    HostMaterial* Keep()
    {
        HostMaterial* m = m_material;
        m_material = nullptr;
        RecordNewMaterial(m_args.document, m, m_args.select, m_args.undoGroup);
        return m;
    }

private:
    // Held by reference, so the arguments must outlive this object; CreateShaderGraphPreset keeps
    // them on its stack for the whole build.
    const BuildArgs& m_args;
    HostMaterial* m_material = nullptr;
};

// --- The legacy form: a graph material edited through ShaderGraphEditor ---

// The graph material with the class's node at (100, 300) wired to the output of the kind; the
// editor and the node are handed back. Null when the material or the node was not made.
HostMaterial* CreateGraphMaterialPreset(NewMaterial& made, HostGraphNode*& node, ShaderGraphEditor& editor,
                                        const char* shaderClass, Int32 output, Int32 kind)
{
    node = nullptr;
    HostMaterial* material = made.Create(ID_GRAPH_MATERIAL);
    if (!material)
        return nullptr;
    // The host answers the material's own master, the plug-in's when it keeps one.
    HostNodeMaster* master = GetGraphMaterialNodeMaster(material);
    // The editor passed in is replaced by one bound to this material, so callers can go on adding
    // nodes with it after the function returns.
    editor = ShaderGraphEditor(master ? master : material->GetNodeMaster(), made.Args().document, nullptr, false);
    HostGraphNode* root = editor.GetNodeMaster() ? editor.GetNodeMaster()->GetRoot() : nullptr;
    // A graph material starts with its output node; one made without keeps none yet.
    if (root && !FindNodeOfType(root, ID_GV_OUTPUT)) {
        editor.SetPosition(300, 300);
        editor.AddNode(ID_GV_OUTPUT, HostString());
    }
    // The search is repeated because the result of AddNode above was not looked at; this also
    // covers a material without a root.
    if (!root || !FindNodeOfType(root, ID_GV_OUTPUT))
        return nullptr;
    // Without a class the material comes back with its output node alone and node stays null,
    // which LegacyOsl uses to add a node of another type.
    if (shaderClass) {
        editor.SetPosition(100, 300);
        node = editor.AddShaderNode(shaderClass, HostString());
        // A node that could not be wired is not handed back: node is reset and the failed build
        // takes the material away with it.
        if (!node || !editor.ConnectToOutput(kind, node, output)) {
            node = nullptr;
            return nullptr;
        }
    }
    return material;
}

// One legacy build: its material, editor and main node.
struct LegacyBuild {
    // The members are destroyed in reverse order, so the editor goes before NewMaterial can free
    // the material it works on. Keep made declared first.
    explicit LegacyBuild(const BuildArgs& a) : made(a) {}
    bool Start(const char* shaderClass, Int32 output, Int32 kind)
    {
        return CreateGraphMaterialPreset(made, node, editor, shaderClass, output, kind) != nullptr;
    }
    NewMaterial made;
    HostGraphNode* node = nullptr;
    ShaderGraphEditor editor;
};

// The shortest legacy build: one node wired to one output, with nothing else to set.
HostMaterial* BuildGraphMaterial(const BuildArgs& a, const char* shaderClass, Int32 output, Int32 kind)
{
    LegacyBuild b(a);
    if (!b.Start(shaderClass, output, kind))
        return nullptr;
    return b.made.Keep();
}

HostMaterial* BuildLight(const BuildArgs& a)
{
    LegacyBuild b(a);
    // Start wires the light to the surface output, as it does for materials. That wire is taken
    // off before the node is connected to the light output, so the finished graph feeds the light
    // output alone.
    if (!b.Start(a.row.shaderClass, a.row.output, kOutSurface) || !b.editor.DisconnectOutput(kOutSurface) ||
        !b.editor.ConnectToOutput(kOutLight, b.node, a.row.output))
        return nullptr;
    return b.made.Keep();
}

// The "Material" node on the surface with a second node at (x, 300) feeding its input 10000.
template <class Make>
HostGraphNode* MaterialWithInput(LegacyBuild& b, Int32 x, Make make)
{
    // b.node is the "Material" node only after Start succeeded, so make, which works through the
    // same editor, runs after it. The position is set just before make, because the editor places
    // the next node there.
    if (!b.Start("Material", GRAPH_SHADER_FIRST_OUTPUT, kOutSurface))
        return nullptr;
    b.editor.SetPosition(x, 300);
    HostGraphNode* source = make();
    if (!source || !b.editor.Connect(source, GRAPH_SHADER_FIRST_OUTPUT, b.node, GRAPH_SHADER_FIRST_PORT))
        return nullptr;
    return source;
}

HostMaterial* BuildMultiShader(const BuildArgs& a)
{
    LegacyBuild b(a);
    // The source node needs no parameters here, so only the success of the wiring matters.
    if (!MaterialWithInput(b, -80, [&] { return b.editor.AddNode(ID_GV_MULTISHADER, HostString()); }))
        return nullptr;
    return b.made.Keep();
}

// Builds a chain of three nodes from right to left: "Material" on the surface, a "TextureSampler"
// feeding its first port, and a baker node holding a host shader feeding the sampler.
HostMaterial* BuildHostShader(const BuildArgs& a)
{
    LegacyBuild b(a);
    if (!b.Start("Material", GRAPH_SHADER_FIRST_OUTPUT, kOutSurface))
        return nullptr;
    // The shader is allocated outside the document and belongs to this function until the baker
    // node takes it, so the failure paths up to that point destroy it by hand.
    HostShader* shader = HostShader::Alloc(kHostShaderType);
    if (!shader)
        return nullptr;
    b.editor.SetPosition(-50, 300);
    HostGraphNode* sampler = b.editor.AddShaderNode("TextureSampler", HostString("Baked Texture"));
    if (!sampler || !b.editor.Connect(sampler, GRAPH_SHADER_FIRST_OUTPUT, b.node, GRAPH_SHADER_FIRST_PORT)) {
        shader->Destroy();
        return nullptr;
    }
    b.editor.SetPosition(-190, 300);
    const HostString bakerName = HostString("KX ") + shader->GetName() + HostString(" Shader");
    HostGraphNode* baker = b.editor.AddBakerNode(shader, bakerName, false);
    if (!baker) {
        shader->Destroy();
        return nullptr;
    }
    // The baker node exists now and holds the shader, so a failure here no longer destroys the
    // shader separately; dropping the material is enough.
    if (!b.editor.Connect(baker, GRAPH_SHADER_FIRST_OUTPUT, sampler, GRAPH_SHADER_FIRST_PORT))
        return nullptr;
    return b.made.Keep();
}

HostMaterial* LegacyNoiseVolume(const BuildArgs& a)
{
    LegacyBuild b(a);
    // The calls run from left to right and stop at the first failure, so b.node is used only after
    // Start has set it. The values 3 and 0.01 are the ones NodeNoiseVolume sets by port name;
    // change them in both places to keep the two forms alike.
    if (!b.Start("LWNoise", GRAPH_SHADER_FIRST_OUTPUT, kOutVolume) ||
        !b.node->SetParameter(DescriptionId(10006), HostVariant(Int32(3)), 0) ||
        !b.node->SetParameter(DescriptionId(10015), HostVariant(0.01), 0))
        return nullptr;
    return b.made.Keep();
}

// A user data node named for particle colour feeds the first input of "Material". It looks up the
// attribute "LWPColor", and the port after that one gets the document's colour with alpha 1.
HostMaterial* LegacyParticle(const BuildArgs& a)
{
    LegacyBuild b(a);
    HostGraphNode* source = MaterialWithInput(
        b, -80, [&] { return b.editor.AddShaderNode("LWUserDataColor", HostString("Particle Color UserData")); });
    if (!source || !b.editor.SetParam(source, GRAPH_SHADER_FIRST_PORT, HostVariant(HostString("LWPColor"))))
        return nullptr;
    b.editor.SetColorAlphaParam(source, GRAPH_SHADER_FIRST_PORT + 1, GetParamVector(a.document, kDocumentColour), 1.0);
    return b.made.Keep();
}

HostMaterial* LegacyHair(const BuildArgs& a)
{
    LegacyBuild b(a);
    if (!b.Start("Hair", GRAPH_SHADER_FIRST_OUTPUT, kOutSurface))
        return nullptr;
    b.editor.SetPosition(-120, 300);
    HostGraphNode* attributes = b.editor.AddShaderNode("KXHairAttribute", HostString("KX Hair Attributes"));
    if (!attributes)
        return nullptr;
    // Pairs of an output of the attribute node and an input of the hair node. Eleven wires come
    // from ten outputs, since 50000 feeds both 10000 and 10005. NodeHair keeps its own list by
    // port name, so a change to the wiring has to be made in both.
    static const std::array<std::pair<Int32, Int32>, 11> kWires{{{50000, 10000}, {50000, 10005}, {50002, 10012},
                                                                 {50001, 10008}, {50003, 10021}, {50005, 10006},
                                                                 {50007, 10001}, {50008, 10002}, {50009, 10013},
                                                                 {50010, 10014}, {50006, 10009}}};
    // One refused wire drops the whole material, so a preset with only part of its wires is never
    // left in the document.
    for (const auto& [from, to] : kWires)
        if (!b.editor.Connect(attributes, from, b.node, to))
            return nullptr;
    return b.made.Keep();
}

HostMaterial* LegacyOsl(const BuildArgs& a)
{
    LegacyBuild b(a);
    // No class is passed, because the OSL node is made by node type and not by shader class; Start
    // then only provides the output node.
    if (!b.Start(nullptr, 0, kOutSurface))
        return nullptr;
    b.editor.SetPosition(100, 300);
    HostGraphNode* osl = b.editor.AddNode(ID_GV_OSLSHADER, HostString());
    if (!osl || !b.editor.ConnectToOutput(kOutSurface, osl, GRAPH_SHADER_FIRST_OUTPUT))
        return nullptr;
    return b.made.Keep();
}

// --- The node-material form: a standard material with a graph of the plug-in's node space ---

// One build's graph; the transaction is rolled back unless committed, before the material goes.
struct NodeBuild {
    // The builders declare NewMaterial before NodeBuild, so C++ destroys this struct first and an
    // uncommitted transaction ends while its material still exists. Within the struct the
    // transaction likewise goes before the graph reference. Keep both orders.
    zentor::GraphModelRef graph;
    zentor::GraphTransaction transaction;
    GraphNode output;
    GraphNode shader;
};

bool Succeeded(const zentor::Result<void>& r)
{
    return r.IsOk();
}

// The standard material with an empty graph of the node space holding the output node "Output".
HostMaterial* CreateNodeMaterialWithOutput(NewMaterial& made, NodeBuild& build)
{
    HostMaterial* material = made.Create(Mmaterial);
    if (!material)
        return nullptr;
    const zentor::Id space(kNodeSpaceId);
    build.graph = HostMaterialGetNodeGraph(material, space);
    // The new material may already have a graph in this space, and then that one is reused;
    // creating one is the fallback. A creation that reports success but gives an empty reference
    // counts as a failure.
    if (!build.graph) {
        zentor::Result<zentor::GraphModelRef> created = HostMaterialCreateNodeGraph(material, space);
        if (created.IsError() || !*created)
            return nullptr;
        build.graph = *created;
    }
    // The edits to the graph from here on belong to this transaction and take effect only through
    // Commit.
    zentor::Result<zentor::GraphTransaction> transaction = GraphBeginTransaction(build.graph);
    if (transaction.IsError())
        return nullptr;
    build.transaction = std::move(*transaction);
    // Nothing of a default graph stays, not even the editor's start at its removed node.
    zentor::Result<GraphNode> root = GraphGetRoot(build.graph);
    // The children are removed first and the start path is then emptied, because the path could
    // otherwise still name one of the removed nodes.
    if (root.IsError() || !Succeeded(RemoveChildNodes(*root)) || !Succeeded(SetStartNodePath(*root, {})))
        return nullptr;
    zentor::Result<GraphNode> output = CreateGraphNode(build.graph, zentor::Id(kOutputNodeId), HostString("Output"));
    if (output.IsError())
        return nullptr;
    build.output = *output;
    return material;
}

// With the class's node, named as the material, its output of the description id wired to the
// output node's port of the kind.
HostMaterial* CreateNodeMaterialPreset(NewMaterial& made, NodeBuild& build, const char* shaderClass, Int32 output,
                                       Int32 kind)
{
    HostMaterial* material = CreateNodeMaterialWithOutput(made, build);
    if (!material)
        return nullptr;
    // A class unknown to ShaderInfo leaves nodeId empty, so one check covers both an unknown class
    // and a class without a node id. Either is reported as an assertion, since the class names
    // come from the tables and builders here and not from the user.
    const LWShaderGUIInfo* info = ShaderInfo::GetGUIInfo(shaderClass);
    const zentor::Id nodeId = info ? NodeIdForShaderClass(info) : zentor::Id();
    if (nodeId.IsEmpty()) {
        ReportAssertion(kAssertFile, __LINE__);
        return nullptr;
    }
    // The name is read back from the material, so the node follows the name the material really
    // has, including the fallback of PresetMaterialName.
    zentor::Result<GraphNode> shader = CreateGraphNode(build.graph, nodeId, material->GetName());
    if (shader.IsError())
        return nullptr;
    build.shader = *shader;
    // The tables give outputs as description ids, such as 50000 or 50005, while the node graph
    // connects ports by id. The lookup goes from the number to the output's info and from there to
    // the port of the node just made.
    const ShaderOutputInfo* outputInfo = ShaderInfo::FindOutputByDescId(info, output);
    if (!outputInfo) {
        ReportAssertion(kAssertFile, __LINE__);
        return nullptr;
    }
    const zentor::Id outputPort = ShaderOutputPortId(build.shader, outputInfo);
    if (outputPort.IsEmpty() ||
        !Succeeded(ConnectNodePorts(build.shader, outputPort, build.output, OutputPortIdByKind(kind))))
        return nullptr;
    return material;
}

// Makes node the place where the editor opens the graph. The path can be asked for only once the
// node is in the graph.
bool StartAt(const NodeBuild& build, const GraphNode& node)
{
    zentor::Result<GraphNode> root = GraphGetRoot(build.graph);
    zentor::Result<zentor::NodePath> path = GraphNodeGetPath(node);
    return root.IsOk() && path.IsOk() && Succeeded(SetStartNodePath(*root, *path));
}

// The graph is committed before the material is kept. If the commit fails, Keep is not reached and
// NewMaterial removes the material, so no undo step is recorded for it.
HostMaterial* Commit(NewMaterial& made, NodeBuild& build)
{
    if (!Succeeded(GraphTransactionCommit(build.transaction)))
        return nullptr;
    return made.Keep();
}

// Joins the parts of a port id: "lwnoise" and "noise_type" give
// "lorvane4kx.nodes.core.lwnoise.noise_type".
std::string CorePort(const char* node, const char* port)
{
    return std::string("lorvane4kx.nodes.core.") + node + "." + port;
}

bool SetPort(const GraphNode& node, const std::string& port, zentor::Data value)
{
    return Succeeded(SetInputPortValue(node, zentor::Id(port), std::move(value)));
}

// The node counterpart of BuildGraphMaterial. With start set the editor opens at the shader node;
// without it the start path stays empty, as CreateNodeMaterialWithOutput left it.
HostMaterial* NodeGraphMaterial(const BuildArgs& a, const char* shaderClass, Int32 output, Int32 kind, bool start)
{
    NewMaterial made(a);
    NodeBuild build;
    if (!CreateNodeMaterialPreset(made, build, shaderClass, output, kind) || (start && !StartAt(build, build.shader)))
        return nullptr;
    return Commit(made, build);
}

HostMaterial* NodeNoiseVolume(const BuildArgs& a)
{
    NewMaterial made(a);
    NodeBuild build;
    // The ports are set after the node is made and wired, and within the same transaction, so a
    // refused value undoes the whole build.
    if (!CreateNodeMaterialPreset(made, build, "LWNoise", GRAPH_SHADER_FIRST_OUTPUT, kOutVolume) ||
        !SetPort(build.shader, CorePort("lwnoise", "noise_type"), zentor::Data(Int64(3))) ||
        !SetPort(build.shader, CorePort("lwnoise", "coord_scale_global"), zentor::Data(Float(0.01))))
        return nullptr;
    return Commit(made, build);
}

HostMaterial* NodeParticle(const BuildArgs& a)
{
    NewMaterial made(a);
    NodeBuild build;
    if (!CreateNodeMaterialPreset(made, build, "Material", GRAPH_SHADER_FIRST_OUTPUT, kOutSurface))
        return nullptr;
    zentor::Result<GraphNode> user =
        CreateGraphNode(build.graph, zentor::Id("lorvane4kx.nodes.core.lwuserdatacolor"),
                        HostString("Particle Color UserData"));
    // The test for an error comes first, because user may be dereferenced only when it holds a
    // node. The attribute name and the target port mirror LegacyParticle.
    if (user.IsError() ||
        !SetPort(*user, CorePort("lwuserdatacolor", "attribute"), zentor::Data(HostString("LWPColor"))) ||
        !Succeeded(ConnectNodePorts(*user, zentor::Id(CorePort("lwuserdatacolor", "out")), build.shader,
                                    zentor::Id(CorePort("material", "diffuse_color")))))
        return nullptr;
    const Vector c = GetParamVector(a.document, kDocumentColour);
    // The port holds a colour with alpha; the document's colour is opaque, as in the legacy preset.
    if (!SetPort(*user, CorePort("lwuserdatacolor", "default"), zentor::Data(zentor::ColorA{c.x, c.y, c.z, 1.0})))
        return nullptr;
    return Commit(made, build);
}

HostMaterial* NodeHair(const BuildArgs& a)
{
    NewMaterial made(a);
    NodeBuild build;
    if (!CreateNodeMaterialPreset(made, build, "Hair", GRAPH_SHADER_FIRST_OUTPUT, kOutSurface))
        return nullptr;
    zentor::Result<GraphNode> attributes = CreateGraphNode(
        build.graph, zentor::Id("lorvane4kx.nodes.core.kxhairattribute"), HostString("KX Hair Attributes"));
    if (attributes.IsError())
        return nullptr;
    // Output and input names without their prefixes, which CorePort adds for each wire. As in
    // LegacyHair, one output, "outcolor", feeds two inputs.
    static const std::array<std::pair<const char*, const char*>, 11> kWires{{
        {"outcolor", "irefl_color"},
        {"outcolor", "diffuse_color"},
        {"outpreflcolor", "refl_color"},
        {"outtranslucencycolor", "trans_color"},
        {"outtransparencyweight", "transp_weight"},
        {"outstdmatdiffuseweight", "diffuse_weight"},
        {"outstdmatireflweight", "irefl_weight"},
        {"outstdmatireflgloss", "irefl_gloss"},
        {"outstdmatpreflweight", "refl_weight"},
        {"outstdmatpreflgloss", "refl_gloss"},
        {"outstdmattranslucencyweight", "trans_weight"},
    }};
    // A wire that fails leaves the transaction uncommitted, so the wires made before it are rolled
    // back with the rest.
    for (const auto& [from, to] : kWires)
        if (!Succeeded(ConnectNodePorts(*attributes, zentor::Id(CorePort("kxhairattribute", from)), build.shader,
                                        zentor::Id(CorePort("hair", to)))))
            return nullptr;
    return Commit(made, build);
}

HostMaterial* NodeOsl(const BuildArgs& a)
{
    NewMaterial made(a);
    NodeBuild build;
    // Only the output node is asked for, since the OSL node has an id of its own and is not found
    // through ShaderInfo as the shader classes are.
    if (!CreateNodeMaterialWithOutput(made, build))
        return nullptr;
    zentor::Result<GraphNode> osl = CreateGraphNode(build.graph, zentor::Id(kOSLNodeId), a.name);
    if (osl.IsError() || !StartAt(build, *osl) ||
        !Succeeded(ConnectNodePorts(*osl, zentor::Id(MakeOSLNodeId("outColor")), build.output,
                                    OutputPortIdByKind(kOutSurface))))
        return nullptr;
    return Commit(made, build);
}

// The builders of both forms; the preference chooses unless a preset has the legacy one only.
bool NodeMaterialForm()
{
    // Asked again for each build, so the form can differ from one preset to the next. The builders
    // for lights, "KX Shader" and "MultiShader" do not ask and make a graph material in either
    // case.
    return GetNodeMaterialsPref();
}

// The class node goes to the surface output in both forms, also for utility rows such as "AO" and
// "UVW". A row that needs another output kind needs a builder of its own.
HostMaterial* BuildStandard(const BuildArgs& a)
{
    if (NodeMaterialForm())
        return NodeGraphMaterial(a, a.row.shaderClass, a.row.output, kOutSurface, true);
    return BuildGraphMaterial(a, a.row.shaderClass, a.row.output, kOutSurface);
}

// Turns a class and an output kind into a function with the plain Builder signature, so that such
// a row can sit in a table without a hand-written builder. The shader's first output is used, not
// the row's output field.
template <const char* Class, Int32 Kind>
HostMaterial* BuildOneNode(const BuildArgs& a)
{
    if (NodeMaterialForm())
        return NodeGraphMaterial(a, Class, GRAPH_SHADER_FIRST_OUTPUT, Kind, false);
    return BuildGraphMaterial(a, Class, GRAPH_SHADER_FIRST_OUTPUT, Kind);
}

// Named arrays, because a string literal cannot be a template argument of BuildOneNode.
constexpr char kEnvironment[] = "Environment";
constexpr char kVolume[] = "Volume";

HostMaterial* BuildNoiseVolume(const BuildArgs& a)
{
    return NodeMaterialForm() ? NodeNoiseVolume(a) : LegacyNoiseVolume(a);
}

HostMaterial* BuildParticle(const BuildArgs& a)
{
    return NodeMaterialForm() ? NodeParticle(a) : LegacyParticle(a);
}

HostMaterial* BuildHair(const BuildArgs& a)
{
    return NodeMaterialForm() ? NodeHair(a) : LegacyHair(a);
}

HostMaterial* BuildOsl(const BuildArgs& a)
{
    return NodeMaterialForm() ? NodeOsl(a) : LegacyOsl(a);
}

// The position of a row is part of its preset id: row n here is 1000 + n, so "Hair", the fifth
// row, is 1004. Inserting or moving rows changes what the ids after them mean; new rows belong at
// the end.
const PresetRow kMaterials[] = {
    {"Material", "Material", 50000, nullptr},
    {"Car Paint", "CarPaint", 50000, nullptr},
    {"KX Shader", nullptr, 0, &BuildHostShader},
    {"Environment", nullptr, 0, &BuildOneNode<kEnvironment, kOutEnvironment>},
    {"Hair", nullptr, 50000, &BuildHair},
    {"Incandescent", "Incandescent", 50000, nullptr},
    {"MultiShader", nullptr, 0, &BuildMultiShader},
    {"Skin", "Skin", 50000, nullptr},
    {"Sprite", "Sprite", 50000, nullptr},
    {"SSS", "SubSurfaceScatter", 50000, nullptr},
    {"Particle", nullptr, 0, &BuildParticle},
    {"Volume", nullptr, 0, &BuildOneNode<kVolume, kOutVolume>},
    {"Standard", "StandardMaterial", 50000, nullptr},
};
// Ids 2000 to 2004. BuildLight reads the class and the output from the row, so both must be filled
// in here.
const PresetRow kLights[] = {
    {"Physical", "Light", 50000, &BuildLight},
    {"Dome", "Light_Dome", 50000, &BuildLight},
    {"IES", "Light_IES", 50000, &BuildLight},
    {"Portal", "Light_Portal", 50000, &BuildLight},
    {"Physical Sun", "PhysicalSun", 50000, &BuildLight},
};
// Ids 3000 to 3003. "UVW" takes output 50005 of its class where the other rows with a class take
// 50000.
const PresetRow kUtilities[] = {
    {"AO", "AmbientOcclusion", 50000, nullptr},
    {"UVW", "State", 50005, nullptr},
    {"Noise Volume", nullptr, 0, &BuildNoiseVolume},
    {"OSL", nullptr, 0, &BuildOsl},
};

const PresetRow* FindRow(Int32 id)
{
    // The thousands choose the table and the rest the row: 3001 gives group 3 and row 1, which is
    // "UVW". An id past the end of its table, such as 1013, gives null, and so does one below
    // 1000, whose group is 0.
    const Int32 group = id / 1000, row = id % 1000;
    if (id < 0 || row < 0)
        return nullptr;
    switch (group) {
    case 1: return row < Int32(std::size(kMaterials)) ? &kMaterials[row] : nullptr;
    case 2: return row < Int32(std::size(kLights)) ? &kLights[row] : nullptr;
    case 3: return row < Int32(std::size(kUtilities)) ? &kUtilities[row] : nullptr;
    default: return nullptr;
    }
}

} // namespace

// A null document or an unknown id ends here with null, before a material is made. A null result
// after that means the build failed and its material was taken out again.
HostMaterial* CreateShaderGraphPreset(HostDocument* document, Int32 presetId, const HostString& name, bool select,
                                      HostMaterial* pred, bool undoGroup, bool uniqueName)
{
    const PresetRow* row = document ? FindRow(presetId) : nullptr;
    if (!row)
        return nullptr;
    // The arguments live on this stack frame until the builder returns, which the reference held
    // by NewMaterial relies on.
    const BuildArgs args{*row, document, name, select, pred, undoGroup, uniqueName};
    return row->builder ? row->builder(args) : BuildStandard(args);
}

HostMaterial* CreateShaderGraphPreset(HostDocument* document, Int32 presetId, const HostString& name, Int32 flags)
{
    (void)flags;
    // The plain form: the material is not selected, no predecessor is given, and neither an undo
    // group nor a unique name is asked for.
    return CreateShaderGraphPreset(document, presetId, name, false, nullptr, false, false);
}

// An unknown id gives an empty string, so a caller can use this to find where a group of ids ends.
HostString ShaderGraphPresetMenuName(Int32 presetId)
{
    const PresetRow* row = FindRow(presetId);
    return row ? CStrToHostString(row->menuName) : HostString();
}

HostMaterial* CreateDefaultRendererMaterial(HostDocument* document)
{
    // Id 1000 is the first row of kMaterials, so that row must stay "Material". With the empty
    // name the request is for "LW Material", selected, in an undo group and with a unique name.
    return CreateShaderGraphPreset(document, 1000, HostString(), true, nullptr, true, true);
}
