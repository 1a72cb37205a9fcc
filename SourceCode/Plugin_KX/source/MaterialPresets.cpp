// The material presets of the plug-in's menus: a new graph material with a small fixed graph.
#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "ShaderGraphEditor.h"

#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Names.h"
#include "base/Utils.h"

#include <kx/graph.h>

#include <array>

namespace {

constexpr Int32 kOutSurface = 0, kOutEnvironment = 2, kOutVolume = 3, kOutLight = 4;
constexpr Int32 kHostShaderType = 5804;
constexpr Int32 kDocumentColour = 2112;

struct PresetRow;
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

struct PresetRow {
    const char* menuName;
    const char* shaderClass; // null for rows with a builder of their own
    Int32 output;            // the class's output feeding the material output
    Builder builder;         // null: the standard builder
};

// A new material removes itself again unless the build reaches its end.
class MaterialGuard {
public:
    explicit MaterialGuard(HostMaterial* material) : m_material(material) {}
    ~MaterialGuard()
    {
        if (m_material) {
            m_material->Remove();
            m_material->Destroy();
        }
    }
    HostMaterial* Keep()
    {
        HostMaterial* m = m_material;
        m_material = nullptr;
        return m;
    }

private:
    HostMaterial* m_material;
};

// The graph material with the class's node at (100, 300) wired to the output of the kind; the
// editor and the node are handed back. Null when the material or the node was not made.
HostMaterial* CreateGraphMaterialPreset(HostGraphNode*& node, ShaderGraphEditor& editor, const char* shaderClass,
                                        Int32 output, Int32 kind, const BuildArgs& a)
{
    node = nullptr;
    const HostString name = a.name.IsEmpty() ? HostString("LW ") + CStrToHostString(a.row.menuName) : a.name;
    HostMaterial* material =
        CreateMaterialInDocument(a.document, ID_GRAPH_MATERIAL, name, a.select, a.pred, a.undoGroup, a.uniqueName);
    if (!material)
        return nullptr;
    // The host answers the material's own master, the plug-in's when it keeps one.
    HostNodeMaster* master = GetGraphMaterialNodeMaster(material);
    editor = ShaderGraphEditor(master ? master : material->GetNodeMaster(), a.document, nullptr, false);
    HostGraphNode* root = editor.GetNodeMaster() ? editor.GetNodeMaster()->GetRoot() : nullptr;
    // A graph material starts with its output node; one made without keeps none yet.
    if (root && !FindNodeOfType(root, ID_GV_OUTPUT)) {
        editor.SetPosition(300, 300);
        editor.AddNode(ID_GV_OUTPUT, HostString());
    }
    if (!root || !FindNodeOfType(root, ID_GV_OUTPUT)) {
        material->Remove();
        material->Destroy();
        return nullptr;
    }
    if (shaderClass) {
        editor.SetPosition(100, 300);
        node = editor.AddShaderNode(shaderClass, HostString());
        if (!node || !editor.ConnectToOutput(kind, node, output)) {
            material->Remove();
            material->Destroy();
            return nullptr;
        }
    }
    return material;
}

HostMaterial* BuildStandard(const BuildArgs& a)
{
    HostGraphNode* node = nullptr;
    ShaderGraphEditor editor;
    return CreateGraphMaterialPreset(node, editor, a.row.shaderClass, a.row.output, kOutSurface, a);
}

template <const char* Class, Int32 Kind>
HostMaterial* BuildOneNode(const BuildArgs& a)
{
    HostGraphNode* node = nullptr;
    ShaderGraphEditor editor;
    return CreateGraphMaterialPreset(node, editor, Class, GRAPH_SHADER_FIRST_OUTPUT, Kind, a);
}

HostMaterial* BuildLight(const BuildArgs& a)
{
    HostGraphNode* node = nullptr;
    ShaderGraphEditor editor;
    MaterialGuard guard(CreateGraphMaterialPreset(node, editor, a.row.shaderClass, a.row.output, kOutSurface, a));
    if (!node || !editor.DisconnectOutput(kOutSurface) || !editor.ConnectToOutput(kOutLight, node, a.row.output))
        return nullptr;
    return guard.Keep();
}

constexpr char kEnvironment[] = "Environment";
constexpr char kVolume[] = "Volume";

HostMaterial* BuildNoiseVolume(const BuildArgs& a)
{
    HostGraphNode* node = nullptr;
    ShaderGraphEditor editor;
    MaterialGuard guard(CreateGraphMaterialPreset(node, editor, "LWNoise", GRAPH_SHADER_FIRST_OUTPUT, kOutVolume, a));
    if (!node)
        return nullptr;
    if (!node->SetParameter(DescriptionId(10006), HostVariant(Int32(3)), 0) ||
        !node->SetParameter(DescriptionId(10015), HostVariant(0.01), 0))
        return nullptr;
    return guard.Keep();
}

// The "Material" node on the surface with a second node at (x, 300) feeding its input 10000.
template <class Make>
bool MaterialWithInput(HostGraphNode*& source, ShaderGraphEditor& editor, HostGraphNode* material, Int32 x, Make make)
{
    if (!material)
        return false;
    editor.SetPosition(x, 300);
    source = make();
    return source && editor.Connect(source, GRAPH_SHADER_FIRST_OUTPUT, material, GRAPH_SHADER_FIRST_PORT);
}

HostMaterial* BuildMultiShader(const BuildArgs& a)
{
    HostGraphNode *node = nullptr, *source = nullptr;
    ShaderGraphEditor editor;
    MaterialGuard guard(CreateGraphMaterialPreset(node, editor, "Material", GRAPH_SHADER_FIRST_OUTPUT, kOutSurface, a));
    if (!MaterialWithInput(source, editor, node, -80, [&] { return editor.AddNode(ID_GV_MULTISHADER, HostString()); }))
        return nullptr;
    return guard.Keep();
}

HostMaterial* BuildParticle(const BuildArgs& a)
{
    HostGraphNode *node = nullptr, *source = nullptr;
    ShaderGraphEditor editor;
    MaterialGuard guard(CreateGraphMaterialPreset(node, editor, "Material", GRAPH_SHADER_FIRST_OUTPUT, kOutSurface, a));
    if (!MaterialWithInput(source, editor, node, -80, [&] {
            return editor.AddShaderNode("LWUserDataColor", HostString("Particle Color UserData"));
        }))
        return nullptr;
    if (!editor.SetParam(source, GRAPH_SHADER_FIRST_PORT, HostVariant(HostString("LWPColor"))))
        return nullptr;
    editor.SetColorAlphaParam(source, GRAPH_SHADER_FIRST_PORT + 1, GetParamVector(a.document, kDocumentColour), 1.0);
    return guard.Keep();
}

HostMaterial* BuildHair(const BuildArgs& a)
{
    HostGraphNode* hair = nullptr;
    ShaderGraphEditor editor;
    MaterialGuard guard(CreateGraphMaterialPreset(hair, editor, "Hair", GRAPH_SHADER_FIRST_OUTPUT, kOutSurface, a));
    if (!hair)
        return nullptr;
    editor.SetPosition(-120, 300);
    HostGraphNode* attributes = editor.AddShaderNode("KXHairAttribute", HostString("KX Hair Attributes"));
    if (!attributes)
        return nullptr;
    static const std::array<std::pair<Int32, Int32>, 11> kWires{{{50000, 10000}, {50000, 10005}, {50002, 10012},
                                                                 {50001, 10008}, {50003, 10021}, {50005, 10006},
                                                                 {50007, 10001}, {50008, 10002}, {50009, 10013},
                                                                 {50010, 10014}, {50006, 10009}}};
    for (const auto& [from, to] : kWires)
        if (!editor.Connect(attributes, from, hair, to))
            return nullptr;
    return guard.Keep();
}

HostMaterial* BuildHostShader(const BuildArgs& a)
{
    HostGraphNode* node = nullptr;
    ShaderGraphEditor editor;
    MaterialGuard guard(CreateGraphMaterialPreset(node, editor, "Material", GRAPH_SHADER_FIRST_OUTPUT, kOutSurface, a));
    if (!node)
        return nullptr;
    HostShader* shader = HostShader::Alloc(kHostShaderType);
    if (!shader)
        return nullptr;
    editor.SetPosition(-50, 300);
    HostGraphNode* sampler = editor.AddShaderNode("TextureSampler", HostString("Baked Texture"));
    if (!sampler || !editor.Connect(sampler, GRAPH_SHADER_FIRST_OUTPUT, node, GRAPH_SHADER_FIRST_PORT)) {
        shader->Destroy();
        return nullptr;
    }
    editor.SetPosition(-190, 300);
    const HostString bakerName = HostString("KX ") + shader->GetName() + HostString(" Shader");
    HostGraphNode* baker = editor.AddBakerNode(shader, bakerName, false);
    if (!baker) {
        shader->Destroy();
        return nullptr;
    }
    if (!editor.Connect(baker, GRAPH_SHADER_FIRST_OUTPUT, sampler, GRAPH_SHADER_FIRST_PORT))
        return nullptr;
    return guard.Keep();
}

HostMaterial* BuildOsl(const BuildArgs& a)
{
    HostGraphNode* none = nullptr;
    ShaderGraphEditor editor;
    MaterialGuard guard(CreateGraphMaterialPreset(none, editor, nullptr, 0, kOutSurface, a));
    if (!editor.GetNodeMaster())
        return nullptr;
    editor.SetPosition(100, 300);
    HostGraphNode* osl = editor.AddNode(ID_GV_OSLSHADER, HostString());
    if (!osl || !editor.ConnectToOutput(kOutSurface, osl, GRAPH_SHADER_FIRST_OUTPUT))
        return nullptr;
    return guard.Keep();
}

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
const PresetRow kLights[] = {
    {"Physical", "Light", 50000, &BuildLight},
    {"Dome", "Light_Dome", 50000, &BuildLight},
    {"IES", "Light_IES", 50000, &BuildLight},
    {"Portal", "Light_Portal", 50000, &BuildLight},
    {"Physical Sun", "PhysicalSun", 50000, &BuildLight},
};
const PresetRow kUtilities[] = {
    {"AO", "AmbientOcclusion", 50000, nullptr},
    {"UVW", "State", 50005, nullptr},
    {"Noise Volume", nullptr, 0, &BuildNoiseVolume},
    {"OSL", nullptr, 0, &BuildOsl},
};

const PresetRow* FindRow(Int32 id)
{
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

HostMaterial* CreateShaderGraphPreset(HostDocument* document, Int32 presetId, const HostString& name, bool select,
                                      HostMaterial* pred, bool undoGroup, bool uniqueName)
{
    const PresetRow* row = document ? FindRow(presetId) : nullptr;
    if (!row)
        return nullptr;
    const BuildArgs args{*row, document, name, select, pred, undoGroup, uniqueName};
    return row->builder ? row->builder(args) : BuildStandard(args);
}

HostMaterial* CreateShaderGraphPreset(HostDocument* document, Int32 presetId, const HostString& name, Int32 flags)
{
    (void)flags;
    return CreateShaderGraphPreset(document, presetId, name, false, nullptr, false, false);
}

HostString ShaderGraphPresetMenuName(Int32 presetId)
{
    const PresetRow* row = FindRow(presetId);
    return row ? CStrToHostString(row->menuName) : HostString();
}

HostMaterial* CreateDefaultRendererMaterial(HostDocument* document)
{
    return CreateShaderGraphPreset(document, 1000, HostString(), true, nullptr, true, true);
}
