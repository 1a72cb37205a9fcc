/*
 * Converts standard materials and Substance assets into graph materials, and runs the commands
 * that also turn graph materials into node materials. A material command opens an undo group and
 * hands each candidate to ConvertMaterialInDocument, which settles whether the source may be
 * replaced, calls the converter, then re-points links and removes the source.
 * StandardMaterialToGraph reads the source by numeric parameter ids and writes nodes through a
 * GraphBuild, whose failure gets the half-built material destroyed. Substance assets go through
 * BuildSubstanceGraph instead, where a table indexed by channel kind picks how each texture joins
 * the graph. Both conversions to graph materials hold the node-material preference off while they
 * run.
 */
#include "MaterialConversion.h"

#include "AOVList.h"
#include "ColorSettings.h"
#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "LightObject/LightGroups.h"
#include "Preferences.h"
#include "RenderVideoPost.h"
#include "ShaderCurves.h"
#include "ShaderGraphEditor.h"
#include "Tags/Tags.h"
#include "nodes/NMaterialGraph.h"

#include "base/Files.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Icons.h"
#include "base/LWFile.h"
#include "base/MatrixMath.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/description.h>
#include <kx/graph.h>
#include <kx/material.h>
#include <kx/substance.h>
#include <lw/lwtypes.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

void Warn(const std::string& text)
{
    kx::Print(text, CONSOLE_WARNING);
}

constexpr Int32 kCommandInfo = 0x10000000;
constexpr Int32 kStandardMaterial = 5703;
constexpr Int32 kMaterialBase = 5702;
// The preset both conversions start from. StandardMaterialToGraph gives up when its graph has no
// node named 'Material'; the Substance path goes on without one and leaves its textures
// unconnected.
constexpr Int32 kPresetMaterial = 1000;
// Links that can only name a graph material.
constexpr Int32 kCameraTagMaterial = 2000;
constexpr Int32 kLightEnvironmentMaterial = 14006;
constexpr Int32 kRendererOverrideMaterial = 1601;
// Shaders the conversion turns into nodes of their own.
constexpr Int32 kVertexMapShader = 1011137;
constexpr Int32 kColorShader = 1018767;
constexpr Int32 kNoiseShader = 1011116;
// The Environment node's colour space input, given by index, while its texture input is looked up
// by name. ConvertTextureLink writes the raw colour space to it.
constexpr Int32 kEnvironmentColourSpacePort = GRAPH_SHADER_FIRST_PORT + 68;
constexpr const char* kRawColourSpace = "LW_INPUT_COLORSPACE_RAW";

// ---------------------------------------------------------------- command helpers


// Whether the command converts the material at all: node materials are standard materials too,
// but their channels are not what they render, and replacing them would drop their graphs.
bool Converts(const HostMaterial* material, Int32 sourceType)
{
    if (!material || material->GetType() != sourceType)
        return false;
    // The node-material test applies to the standard type alone; a graph material qualifies by its
    // type.
    return sourceType != kStandardMaterial || !IsLorvaneNodeMaterial(material);
}

// Visits an object before its children and its next sibling. Siblings are walked in the loop and
// children by recursion, so the stack grows with the depth of the hierarchy and not with its
// length. The callback must not remove the object, whose links are read after it returns.
void WalkObjects(HostObject* object, const std::function<void(HostObject*)>& visit)
{
    for (; object; object = object->GetNext()) {
        visit(object);
        WalkObjects(object->GetDown(), visit);
    }
}

// The same walk for render settings, which nest too: a child setting can hold its own renderer
// video post with links to the material.
void WalkRenderSettings(HostRenderSettings* settings, const std::function<void(HostRenderSettings*)>& visit)
{
    for (; settings; settings = settings->GetNext()) {
        visit(settings);
        WalkRenderSettings(settings->GetDown(), visit);
    }
}

// Gives null for an empty link, for an element that is no material and for a material of another
// type. Compared with a standard source, the result therefore does not match, and such links are
// left alone.
HostMaterial* ReadGraphMaterialLink(const HostElement* element, Int32 id, const HostDocument* document)
{
    HostElement* linked = GetParamLink(element, id, document);
    HostMaterial* material = linked ? linked->ToMaterial() : nullptr;
    return material && material->GetType() == ID_GRAPH_MATERIAL ? material : nullptr;
}

HostMaterial* TextureTagMaterial(const HostElement* tag, const HostDocument* document)
{
    HostElement* linked = GetParamLink(tag, TEXTURETAG_MATERIAL, document);
    return linked ? linked->ToMaterial() : nullptr;
}

// Objects of type 1018561 reach the material through a texture tag they link; converting it in
// place would leave them with a removed material.
bool ReachedThroughLinkObject(HostMaterial* material, HostDocument* document)
{
    bool reached = false;
    WalkObjects(document->GetFirstObject(), [&](HostObject* object) {
        // The walk cannot be stopped from inside, so once a match is found the flag turns the
        // remaining visits into no-ops. It also keeps a later object without a match from
        // resetting the result to false.
        if (reached || object->GetType() != Omateriallink)
            return;
        HostElement* tag = GetParamLink(object, OMATERIALLINK_TAG, document);
        reached = tag && tag->GetType() == Ttexture && TextureTagMaterial(tag, document) == material;
    });
    return reached;
}

// Reference nodes of other graph materials name the material; they cannot follow a re-link.
HostMaterial* FirstReferrer(HostMaterial* material, HostDocument* document)
{
    for (HostMaterial* m = document->GetFirstMaterial(); m; m = m->GetNext()) {
        // A material's reference to itself does not count, and materials without a graph are
        // skipped. The first match in document order is enough, because the caller needs it just
        // for the warning and the decision to keep the source.
        HostNodeMaster* master = m != material ? GetGraphMaterialNodeMaster(m) : nullptr;
        if (!master)
            continue;
        MaterialReferenceSet references;
        CollectGraphReferences(master, references);
        for (HostMaterial* r : references)
            if (r == material)
                return m;
    }
    return nullptr;
}

// What one replacement needs: each link to source becomes a link to converted. None of the
// pointers is owned, and source stays valid until RelinkAndRemove destroys it as its last act.
struct MaterialRelinkContext {
    HostDocument* document;
    HostMaterial* source;
    HostMaterial* converted;
};

void RelinkGraphParam(const MaterialRelinkContext& ctx, HostElement* element, Int32 id)
{
    if (ReadGraphMaterialLink(element, id, ctx.document) != ctx.source)
        return;
    // The undo step is taken before the write so that it records the old link. The test above
    // keeps elements that do not link the source out of the undo group.
    ctx.document->AddUndo(UNDOTYPE_CHANGE_SMALL, element);
    element->GetDataInstance()->SetLink(id, ctx.converted);
}

// Texture tags may link a material of either kind and are compared directly. The camera tag and
// the light object go through RelinkGraphParam, so they change only when a graph material is being
// replaced.
void RelinkObject(const MaterialRelinkContext& ctx, HostObject* object)
{
    for (HostTag* tag = object->GetFirstTag(); tag; tag = tag->GetNext()) {
        if (tag->GetType() == Ttexture) {
            if (TextureTagMaterial(tag, ctx.document) == ctx.source) {
                ctx.document->AddUndo(UNDOTYPE_CHANGE_SMALL, tag);
                tag->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, ctx.converted);
            }
        } else if (tag->GetType() == ID_CAMERA_TAG) {
            RelinkGraphParam(ctx, tag, kCameraTagMaterial);
        }
    }
    if (object->GetType() == ID_LIGHT_OBJECT)
        RelinkGraphParam(ctx, object, kLightEnvironmentMaterial);
}

void RelinkRenderSettings(const MaterialRelinkContext& ctx, HostRenderSettings* settings)
{
    BaseVideoPost* videoPost = FindVideoPost(settings, ID_RENDERER_VIDEOPOST);
    if (!videoPost)
        return;
    // Read before the re-link, because afterwards the parameter names the new material and the
    // comparison would fail. It tells the AOV loop that the video post already has its undo step.
    const bool overrideChanged = ReadGraphMaterialLink(videoPost, kRendererOverrideMaterial, ctx.document) == ctx.source;
    RelinkGraphParam(ctx, videoPost, kRendererOverrideMaterial);
    BaseContainer* data = videoPost->GetDataInstance();
    AOVList list = ReadAOVList(*data);
    bool changed = false;
    // The list is a copy, so changed records take effect when WriteAOVList puts it back. Records
    // of other types, or with another material, pass through untouched.
    for (AOVRecord& record : list) {
        if (record.type != AOV_TYPE_CUSTOM_ID || record.GetLinkedMaterial(ctx.document) != ctx.source)
            continue;
        // One undo step covers the whole video post. If the override was re-linked,
        // RelinkGraphParam has added it and the loop adds none; if not, the first of two matching
        // AOVs adds it and the second finds changed already set.
        if (!changed && !overrideChanged)
            ctx.document->AddUndo(UNDOTYPE_CHANGE_SMALL, videoPost);
        record.SetMaterialLink(ctx.converted);
        changed = true;
    }
    if (changed && !WriteAOVList(*data, list))
        Warn("Lorvane: the AOVs of '" + HostToStdString(settings->GetName()) +
                   "' keep the converted material: the list does not fit.");
}

// All links are moved while the source still exists, since each is found by resolving it and
// comparing with the source. Destroying the source first would leave nothing to compare.
void RelinkAndRemove(const MaterialRelinkContext& ctx)
{
    WalkObjects(ctx.document->GetFirstObject(), [&](HostObject* object) { RelinkObject(ctx, object); });
    WalkRenderSettings(ctx.document->GetFirstRenderSettings(),
                       [&](HostRenderSettings* settings) { RelinkRenderSettings(ctx, settings); });
    // The deletion is recorded while the element is still there to be recorded.
    ctx.document->AddUndo(UNDOTYPE_DELETE, ctx.source);
    ctx.source->Destroy();
}

// The document's selected materials, in the order they were selected.
std::vector<HostMaterial*> SelectedMaterials(HostDocument* doc)
{
    // A list of its own, so the caller can insert and destroy materials while going through it.
    // Without a document it is empty, and GetState relies on that.
    std::vector<HostMaterial*> out;
    if (doc)
        doc->GetSelectedMaterials(out);
    return out;
}

// Closes the undo group that the calling command opened, then asks the host to redraw. Each
// StartUndo in the commands must reach this call, so they do not return between the two.
void FinishRun(HostDocument* doc)
{
    doc->EndUndo();
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

// The document's selected Substance assets, as the host's library lists them.
std::vector<HostElement*> SelectedSubstanceAssets(HostDocument* doc)
{
    std::vector<HostElement*> out;
    const HostSubstanceLibrary* library = doc ? kx::SubstanceLibrary() : nullptr;
    // A host without the Substance library yields an empty list, which also leaves the command
    // disabled.
    if (!library)
        return out;
    HostPointerArray selected;
    library->getSelectedAssets(doc, selected);
    for (Int32 i = 0; i < selected.GetCount(); ++i) {
        // The array's entries are cast without a check, so null entries and elements of another
        // type are dropped by the test that follows.
        auto* asset = static_cast<HostElement*>(selected[i]);
        if (asset && asset->GetType() == TYPE_SUBSTANCE_ASSET)
            out.push_back(asset);
    }
    return out;
}

class ConvertSubstanceAssetsCommand final : public CommandData {
public:
    // The sub id just fills the parameter: ExecuteSubID ignores it, as an asset is not replaced by
    // its material.
    bool Execute(HostDocument* doc) override { return ExecuteSubID(doc, CONVERSION_KEEP); }
    bool ExecuteSubID(HostDocument* doc, Int32) override
    {
        if (!doc)
            return false;
        doc->StartUndo();
        // The result is not looked at, so an asset that cannot be converted does not stop the ones
        // after it.
        for (HostElement* asset : SelectedSubstanceAssets(doc))
            SubstanceAssetToGraph(asset, doc);
        FinishRun(doc);
        return true;
    }
    Int32 GetState(HostDocument* doc) override
    {
        return EngineCommandState(doc) | (SelectedSubstanceAssets(doc).empty() ? 0 : COMMANDSTATE_ENABLED);
    }
};

} // namespace

// ---------------------------------------------------------------- commands

bool MaterialConversionCommand::GetSubContainer(HostDocument*, BaseContainer& submenu)
{
    // The keys are the sub ids that come back to ExecuteSubID, where CONVERSION_REPLACE asks for
    // replacement and any other value keeps the source.
    submenu.SetString(CONVERSION_KEEP, GetResourceText(keepLabel));
    submenu.SetString(CONVERSION_REPLACE, GetResourceText(replaceLabel));
    return true;
}

bool ConvertSelectedMaterialsCommand::ExecuteSubID(HostDocument* doc, Int32 subId)
{
    if (!doc)
        return false;
    const bool replace = subId == CONVERSION_REPLACE;
    doc->StartUndo();
    // The list was taken before the first conversion, so new materials do not enter the run and a
    // destroyed source is not visited again. Materials that Converts refuses are skipped inside
    // the call.
    for (HostMaterial* m : SelectedMaterials(doc))
        if (m->IsInstanceOf(kMaterialBase))
            ConvertMaterialInDocument(converter, sourceType, m, doc, replace);
    FinishRun(doc);
    return true;
}

Int32 ConvertSelectedMaterialsCommand::GetState(HostDocument* doc)
{
    Int32 state = EngineCommandState(doc);
    // Uses the test that the conversion itself applies, so a selection made up of node materials
    // alone does not enable the standard conversion.
    for (HostMaterial* m : SelectedMaterials(doc))
        if (Converts(m, sourceType)) {
            state |= COMMANDSTATE_ENABLED;
            break;
        }
    return state;
}

bool ConvertAllMaterialsCommand::ExecuteSubID(HostDocument* doc, Int32 subId)
{
    if (!doc)
        return false;
    const bool replace = subId == CONVERSION_REPLACE;
    doc->StartUndo();
    // Results go in front of their source, so the walk never meets them.
    for (HostMaterial* m = doc->GetFirstMaterial(); m;) {
        // Read before converting, because a replaced source is destroyed and could not lead on to
        // its successor.
        HostMaterial* next = m->GetNext();
        ConvertMaterialInDocument(converter, sourceType, m, doc, replace);
        m = next;
    }
    FinishRun(doc);
    return true;
}

Int32 ConvertAllMaterialsCommand::GetState(HostDocument* doc)
{
    // Any material enables this one, convertible or not; the run skips those that do not qualify.
    return EngineCommandState(doc) | (doc && doc->GetFirstMaterial() ? COMMANDSTATE_ENABLED : 0);
}

bool RegisterMaterialConversionCommands()
{
    struct Row {
        Int32 id;
        Int32 name;
        // A captureless lambda converts to this plain function pointer, so a command is allocated
        // when its row is reached and not when the table is built.
        CommandData* (*make)();
    };
    const Row rows[] = {
        {ID_CONVERT_SELECTED_STANDARD_COMMAND, 29,
         [] { return static_cast<CommandData*>(
                  new ConvertSelectedMaterialsCommand(&StandardMaterialToGraph, kStandardMaterial, 159, 161)); }},
        {ID_CONVERT_ALL_STANDARD_COMMAND, 30,
         [] { return static_cast<CommandData*>(
                  new ConvertAllMaterialsCommand(&StandardMaterialToGraph, kStandardMaterial, 160, 162)); }},
        {ID_CONVERT_SUBSTANCE_COMMAND, 33, [] { return static_cast<CommandData*>(new ConvertSubstanceAssetsCommand()); }},
        {ID_CONVERT_SELECTED_GRAPH_COMMAND, 31,
         [] { return static_cast<CommandData*>(
                  new ConvertSelectedMaterialsCommand(&GraphMaterialToNodeMaterial, ID_GRAPH_MATERIAL, 163, 164)); }},
        {ID_CONVERT_ALL_GRAPH_COMMAND, 32,
         [] { return static_cast<CommandData*>(
                  new ConvertAllMaterialsCommand(&GraphMaterialToNodeMaterial, ID_GRAPH_MATERIAL, 165, 166)); }},
    };
    for (const Row& row : rows) {
        HostBitmap* icon = LoadPluginIcon("icon-material.tif", 32, 32, 1.0);
        // The registration's result is kept until the icon is released, so the early return does
        // not leak it. Rows registered before a refusal stay registered.
        const bool ok = RegisterCommandPlugin(row.id, GetResourceText(row.name), kCommandInfo, icon, HostString(), row.make());
        ReleaseIcon(icon);
        if (!ok)
            return false;
    }
    return true;
}

// Replacement is a wish: it falls back to keeping the source when something would be left pointing
// at a removed material. When it does go through, the source is destroyed here and the caller must
// not use it again.
void ConvertMaterialInDocument(MaterialConverter converter, Int32 sourceType, HostMaterial* material,
                               HostDocument* document, bool replace)
{
    if (!converter || !document || !Converts(material, sourceType))
        return;
    // The material is still converted in this case, but it lands beside its source.
    if (replace && ReachedThroughLinkObject(material, document))
        replace = false;
    if (replace) {
        if (HostMaterial* referrer = FirstReferrer(material, document)) {
            Warn("Lorvane: '" + HostToStdString(material->GetName()) + "' is kept: '" +
                       HostToStdString(referrer->GetName()) + "' references it.");
            replace = false;
        }
    }
    // The converter gets replace after both checks have had their say, since
    // StandardMaterialToGraph chooses the name by it. Passing the original wish would give a kept
    // source and its copy the same starting name.
    HostMaterial* converted = converter(material, true, replace);
    if (!converted)
        return;
    // The layer is read from the source, so this has to come before the removal below.
    if (HostLayer* layer = material->GetLayer(document)) {
        document->AddUndo(UNDOTYPE_CHANGE, converted);
        converted->SetLayer(layer);
    }
    if (replace)
        RelinkAndRemove({document, material, converted});
}

// ---------------------------------------------------------------- standard material conversion

namespace {

// Writes the inputs of the nodes by their parameter names; a failed step marks the whole build.
class GraphBuild {
public:
    GraphBuild(ShaderGraphEditor& editor, const ColorConverter& colours) : editor(editor), colours(colours) {}

    // A null result has already been recorded as a failure. Callers that go on to connect the node
    // check for null first, while the Set methods tolerate it.
    HostGraphNode* Add(const char* className, const char* name)
    {
        HostGraphNode* node = editor.AddShaderNode(className, HostString(name));
        if (!node)
            Fail(std::string("cannot create the node '") + name + "'");
        return node;
    }
    // A parameter that the node's class does not have shows as a negative port, and callers test
    // for that.
    static Int32 Port(HostGraphNode* node, const char* parameter)
    {
        return GetShaderNodePortId(GetShaderNodeClass(node), parameter);
    }
    void Set(HostGraphNode* node, const char* parameter, const HostVariant& value)
    {
        SetId(node, Port(node, parameter), value);
    }
    // A missing node or parameter is skipped without an error and the node keeps the value it had.
    // Add and Connect, in contrast, mark the build as failed.
    void SetId(HostGraphNode* node, Int32 port, const HostVariant& value)
    {
        if (node && port >= 0)
            editor.SetParam(node, port, value);
    }
    void SetColour(HostGraphNode* node, const char* parameter, const Vector& v) { Set(node, parameter, HostVariant(v)); }
    void SetFloat(HostGraphNode* node, const char* parameter, double v) { Set(node, parameter, HostVariant(v)); }
    void SetInt(HostGraphNode* node, const char* parameter, Int32 v) { Set(node, parameter, HostVariant(v)); }
    void SetBool(HostGraphNode* node, const char* parameter, bool v) { Set(node, parameter, HostVariant(v)); }
    // Takes the output as a port number, the form Channel delivers. A failure is noted and not
    // returned, so a run of connections can be made first and Failed asked afterwards.
    void Connect(HostGraphNode* source, Int32 output, HostGraphNode* target, const char* parameter)
    {
        const Int32 port = Port(target, parameter);
        if (!source || !target || port < 0 || !editor.Connect(source, output, target, port))
            Fail(std::string("cannot connect the input '") + parameter + "'");
    }
    // output: index of the source's class output.
    void ConnectOutput(HostGraphNode* source, Int32 output, HostGraphNode* target, const char* parameter)
    {
        // Index 3, for example, becomes GRAPH_SHADER_FIRST_OUTPUT + 3.
        Connect(source, GRAPH_SHADER_FIRST_OUTPUT + output, target, parameter);
    }
    // Roughness and anisotropy scale a texture through its colour multiplier, so the number is
    // written as a grey passed through the colour conversion. Without a texture the same number
    // goes unconverted into the float input.
    Vector FromRenderGrey(double v) const { return colours.FromRender(Vector(v, v, v)); }

    // Keeps the first reason, since later failures may merely follow from it and the user's
    // warning has room for one.
    void Fail(const std::string& why)
    {
        if (error.empty())
            error = why;
    }
    bool Failed() const { return !error.empty(); }

    // Both are borrowed, so the editor and the converter must outlive the build.
    // StandardMaterialToGraph declares them before it for that reason.
    ShaderGraphEditor& editor;
    const ColorConverter& colours;
    std::string error;
};

// Channel textures: the node and its output, unset when the channel links nothing usable.
struct ChannelNode {
    HostGraphNode* node = nullptr;
    Int32 output = 0;
};

ChannelNode Channel(GraphBuild& build, HostMaterial* material, const char* name, Int32 link, bool colour)
{
    // An unset node means two things: the channel has no usable texture, or its conversion failed.
    // Callers therefore ask Failed first and look at the node second.
    ChannelNode c;
    if (!ConvertChannelTexture(c.node, c.output, HostString(name), link, colour, material, build.editor))
        build.Fail(std::string("cannot create the node '") + name + "'");
    return c;
}

// Carries over the first reflection layer alone and writes it straight into the Material node. It
// reports problems through the build, so the caller has to ask Failed after the call.
void ConvertReflectance(GraphBuild& b, HostMaterial* material, HostGraphNode* mat)
{
    const ReflectionLayer* layer = material->GetReflectionLayerCount() > 0 ? material->GetReflectionLayerIndex(0) : nullptr;
    const Int64 base = layer ? ReflectionLayerBase(layer->id) : 0;
    // No layer, or one without a valid base id, is treated as no reflection: the weight is 0 and
    // the remaining inputs keep the preset's values.
    if (base < 1) {
        b.SetFloat(mat, "refl_weight", 0.0);
        b.SetInt(mat, "refl_brdf", 0);
        return;
    }
    // Layer parameters are numbered from the layer's base, so offset 16 is read at base + 16. The
    // two ids 32944 and 32960 below are absolute and do not move with the layer.
    auto id = [base](Int32 offset) { return static_cast<Int32>(base + offset); };
    const Int32 t = GetParamInt(material, id(16));
    const double d1 = GetParamFloat(material, 32944), d2 = GetParamFloat(material, 32960);
    const double l37 = GetParamFloat(material, id(37)), l48 = GetParamFloat(material, id(48));
    // Types 10 and 1 do not read offset 36 and count as full strength in the average below.
    const double l36 = (t == 10 || t == 1) ? 1.0 : GetParamFloat(material, id(36));
    const Vector c = GetParamVector(material, id(65));
    const double k = GetParamFloat(material, id(66));

    const ChannelNode refl = Channel(b, material, "Reflection", id(67), true);
    if (b.Failed())
        return;
    // With a texture, the strength k scales the layer colour in the texture's multiplier: colour
    // (1, 0.5, 0) at k 0.5 gives (0.5, 0.25, 0). Without one, the plain colour is written and k
    // goes into the weight instead, so it is applied once in either case.
    if (refl.node) {
        b.Connect(refl.node, refl.output, mat, "refl_color");
        b.SetColour(refl.node, "color_multiplier", Vector(c.x * k, c.y * k, c.z * k));
    } else {
        b.SetColour(mat, "refl_color", c);
    }
    // The mean of the two absolute values times the mean of the three layer values. With 0.5 and
    // 0.1, then 1, 1 and 0.4, this is 0.3 * 0.8 = 0.24, and an untextured layer with k 0.5 ends at
    // 0.12.
    double w = (d2 + d1) * 0.5 * (l37 + l36 + l48) / 3.0;
    if (!refl.node)
        w *= k;

    // For these four types the roughness input is not written and stays as the preset has it.
    if (t != 1 && t != 7 && t != 9 && t != 10) {
        const double r = GetParamFloat(material, id(32));
        const ChannelNode rough = Channel(b, material, "Refl Roughness", id(40), false);
        if (b.Failed())
            return;
        if (rough.node) {
            b.Connect(rough.node, rough.output, mat, "refl_roughness");
            b.SetColour(rough.node, "color_multiplier", b.FromRenderGrey(r));
        } else {
            b.SetFloat(mat, "refl_roughness", r);
        }
    }
    // Type 6 is the one whose anisotropy is carried over. The others get explicit zeros, so that
    // no value of the preset shows through.
    if (t == 6) {
        const double a = GetParamFloat(material, id(106));
        const ChannelNode aniso = Channel(b, material, "Refl Anisotropy", id(109), false);
        if (b.Failed())
            return;
        if (aniso.node) {
            b.Connect(aniso.node, aniso.output, mat, "refl_aniso");
            b.SetColour(aniso.node, "color_multiplier", b.FromRenderGrey(a));
        } else {
            b.SetFloat(mat, "refl_aniso", a);
        }
        // Radians to degrees: a quarter turn of 1.5708 becomes 90.
        b.SetFloat(mat, "refl_aniso_rotation", GetParamFloat(material, id(107)) * 57.29577951308232);
    } else {
        b.SetFloat(mat, "refl_aniso", 0.0);
        b.SetFloat(mat, "refl_aniso_rotation", 0.0);
    }
    b.SetFloat(mat, "refl_weight", w);
    b.SetInt(mat, "refl_brdf", t == 3 ? 1 : 0);
}

// The environment placement: mirrored in x, turned a quarter about y.
Matrix EnvironmentPlacement()
{
    // Minus a quarter turn: the cosines come out at about 0, cell [0][2] at 1 and cell [2][0] at
    // -1. The cells not written rely on a new matrix starting as the identity.
    const float angle = -1.5707964f;
    LWMatrix4x4 mirror;
    mirror.m[0][0] = -1.0f;
    LWMatrix4x4 rotation;
    rotation.m[0][0] = rotation.m[2][2] = std::cos(angle);
    rotation.m[0][2] = -std::sin(angle);
    rotation.m[2][0] = std::sin(angle);
    LWMatrix4x4 product;
    mirror.Multiply(product, rotation);
    return LWMatrixToHost(product);
}

// Returns the node whose first output is the displacement, or null when a node cannot be made. A
// failed connection still returns the node; it is noted in the build, and BuildStandardChannels
// tests for that before its final connections.
HostGraphNode* ConvertDisplacement(GraphBuild& b, HostMaterial* material, const ChannelNode& d)
{
    HostGraphNode* disp = b.Add("Displacement", "Displacement");
    if (!disp)
        return nullptr;
    b.SetInt(disp, "map_encoding", 2);
    const double h = GetParamFloat(material, 1026) * GetParamFloat(material, 1025);
    const Int32 mode = GetParamInt(material, 3210);
    // With a height product h of 10, modes 3 to 5 use a scale of 5 over the range -1 to 1, mode 1
    // uses 10 over -1 to 1, and any other mode uses 10 over 0 to 1. Modes 3 to 5 also change the
    // encoding and the space, and mode 3 has a space of its own.
    double scale = h;
    double low = -1.0;
    if (mode == 3 || mode == 4 || mode == 5) {
        b.SetInt(disp, "map_encoding", 0);
        b.SetInt(disp, "space_type", mode == 3 ? 2 : 1);
        scale = h * 0.5;
    } else if (mode != 1) {
        low = 0.0;
    }
    b.SetFloat(disp, "newrange_min", low);
    b.SetFloat(disp, "newrange_max", 1.0);
    b.SetFloat(disp, "scale", scale);
    // Every mode but 3 feeds the texture in as it is; mode 3 needs its components rearranged
    // first.
    if (mode != 3) {
        b.Connect(d.node, d.output, disp, "texMap");
        return disp;
    }
    // Tangent-space vectors arrive with y and z swapped and z pointing the other way.
    HostGraphNode* split = b.Add("LWVectorToScalars", "Disp Split");
    // Each node is tried only when the one before it exists, so the single test of remap covers
    // all three.
    HostGraphNode* shuffle = split ? b.Add("LWVectorMaker", "Disp Shuffle") : nullptr;
    HostGraphNode* remap = shuffle ? b.Add("LWMathRangeVector", "Disp Remap") : nullptr;
    if (!remap)
        return nullptr;
    b.Connect(d.node, d.output, split, "input");
    b.ConnectOutput(split, 0, shuffle, "x");
    b.ConnectOutput(split, 1, shuffle, "z");
    b.ConnectOutput(split, 2, shuffle, "y");
    b.ConnectOutput(shuffle, 0, remap, "input");
    // The third component runs from 1 down to 0, which flips it: over an input range of 0 to 1, a
    // 0.2 leaves as 0.8, while the first two components keep their direction.
    b.SetColour(remap, "new_min", Vector(0, 0, 1));
    b.SetColour(remap, "new_max", Vector(1, 1, 0));
    b.ConnectOutput(remap, 0, disp, "texMap");
    return disp;
}

// Builds the channels into the Material node; false when a node or connection failed.
bool BuildStandardChannels(GraphBuild& b, HostMaterial* material, HostGraphNode* mat)
{
    // Colour and luminance share their form.
    struct Emitting {
        // The numbers are parameter ids of the source material: the channel's switch, its texture
        // link, its colour and its brightness. The two Param strings name inputs of the Material
        // node.
        Int32 on, link;
        const char *name, *colourParam, *weightParam;
        Int32 colour, brightness;
    };
    const Emitting emitting[] = {
        {2000, 8000, "Diffuse", "diffuse_color", "diffuse_weight", 2100, 2101},
        {2002, 8002, "Incandescent", "emission_color", "emission_weight", 2300, 2301},
    };
    for (const Emitting& e : emitting) {
        // A channel that is off is written as black with weight 0. Skipping it would leave the
        // preset's own colour in the result.
        if (!GetParamBool(material, e.on)) {
            b.SetColour(mat, e.colourParam, Vector(0, 0, 0));
            b.SetFloat(mat, e.weightParam, 0.0);
            continue;
        }
        const ChannelNode tex = Channel(b, material, e.name, e.link, true);
        if (b.Failed())
            return false;
        // A texture takes over the colour input at full weight, and the channel's brightness is
        // then not read. Without a texture, the colour and the brightness become the colour and
        // the weight.
        if (tex.node) {
            b.Connect(tex.node, tex.output, mat, e.colourParam);
            b.SetFloat(mat, e.weightParam, 1.0);
        } else {
            b.SetColour(mat, e.colourParam, GetParamVector(material, e.colour));
            b.SetFloat(mat, e.weightParam, GetParamFloat(material, e.brightness));
        }
    }

    // Stays null when the channel is off, when parameter 3305 is not 0 or when no texture is
    // usable. The bump step below decides by it whether two results have to be blended.
    HostGraphNode* normal = nullptr;
    if (GetParamBool(material, 2013) && GetParamInt(material, 3305) == 0) {
        const ChannelNode tex = Channel(b, material, "NormalTexture", 8012, false);
        if (b.Failed())
            return false;
        if (tex.node) {
            normal = b.Add("BumpMap", "Normal BumpMap");
            if (!normal)
                return false;
            b.SetInt(normal, "inputType", 1);
            b.Connect(tex.node, tex.output, normal, "input");
            b.SetFloat(normal, "scale", GetParamFloat(material, 3300));
            b.SetBool(normal, "flipY", GetParamBool(material, 3303));
        }
    }

    // Kept in a variable because the environment step needs to know whether a reflection layer has
    // set the weight.
    const bool reflectance = GetParamBool(material, 2004);
    if (reflectance) {
        ConvertReflectance(b, material, mat);
        if (b.Failed())
            return false;
    } else {
        // Neutral values in place of the preset's. The weight of 0 is provisional: an environment
        // found below raises it to 1.
        b.SetColour(mat, "refl_color", Vector(1, 1, 1));
        b.SetFloat(mat, "refl_weight", 0.0);
        b.SetFloat(mat, "refl_aniso", 0.0);
        b.SetFloat(mat, "refl_aniso_rotation", 0.0);
        b.SetInt(mat, "refl_brdf", 0);
        b.SetFloat(mat, "refl_roughness", 0.0);
    }

    // This node does not feed the Material node. It is held until all the channels are built and
    // then joined to the graph's output.
    HostGraphNode* environment = nullptr;
    if (GetParamBool(material, 2005)) {
        bool failed = false;
        environment = ConvertTextureLink(material, 8005, HostString("Environment"), "Environment",
                                         GetShaderNodePortId(HostString("Environment"), "tex0"),
                                         kEnvironmentColourSpacePort, b.editor, &failed);
        // A null node without the flag means there is no usable texture, and the build goes on. A
        // real failure returns without leaving a text in the build.
        if (failed)
            return false;
        if (environment) {
            b.Set(environment, "placementMatrix", HostVariant(EnvironmentPlacement()));
            // Replaces the 0 written above, under which the environment would not show in
            // reflections. With reflectance on, the weight worked out from the layer stands.
            if (!reflectance)
                b.SetFloat(mat, "refl_weight", 1.0);
        }
    }

    if (GetParamBool(material, 2003)) {
        const ChannelNode tex = Channel(b, material, "Transparency", 8003, true);
        if (b.Failed())
            return false;
        if (tex.node)
            b.Connect(tex.node, tex.output, mat, "refr_color");
        else
            b.SetColour(mat, "refr_color", GetParamVector(material, 2400));
        b.SetFloat(mat, "refr_weight", GetParamFloat(material, 2401));
        // The channel has an index of refraction of its own, written on the next line, so the use
        // of the base index is switched off.
        b.SetBool(mat, "refr_use_base_IOR", false);
        b.SetFloat(mat, "refr_ior", GetParamFloat(material, 1005));
        b.SetFloat(mat, "refr_roughness", GetParamFloat(material, 8020));
        // At least one sample, as the standard material renders it.
        b.SetInt(mat, "refr_samples", std::max(GetParamInt(material, 1122), 1));
    } else {
        // The weight of 0 turns refraction off; the other inputs get fixed values so that the
        // result does not depend on the preset.
        b.SetColour(mat, "refr_color", Vector(1, 1, 1));
        b.SetFloat(mat, "refr_weight", 0.0);
        b.SetBool(mat, "refr_use_base_IOR", true);
        b.SetFloat(mat, "refr_ior", 1.5);
        b.SetFloat(mat, "refr_roughness", 1.0);
        b.SetInt(mat, "refr_samples", 8);
    }

    // Written first, so that a material without the channel, or with the channel but no usable
    // texture, ends up fully opaque. A connection made below takes the place of this value.
    b.SetColour(mat, "opacity_color", Vector(1, 1, 1));
    if (GetParamBool(material, 2008)) {
        const ChannelNode t = Channel(b, material, "Alpha", 8007, true);
        if (b.Failed())
            return false;
        if (t.node) {
            // Inverting is done with a multiplier of -1 and an offset of 1, which turns 0.3 into
            // 0.7.
            const bool invert = GetParamBool(material, 1014);
            Vector multiplier(1, 1, 1), offset(0, 0, 0);
            // This switch takes opacity from the splitter's fourth output, so the inversion goes
            // into the alpha multiplier and offset and the colour pair stays neutral. Otherwise
            // the colour drives opacity, the colour pair does the inverting and the alpha pair
            // stays neutral.
            if (GetParamBool(material, 1013)) {
                HostGraphNode* splitter = b.Add("LWColorSplitter", "Alpha Splitter");
                if (!splitter)
                    return false;
                b.Connect(t.node, t.output, splitter, "input");
                b.ConnectOutput(splitter, 3, mat, "opacity_color");
                b.SetFloat(t.node, "alpha_multiplier", invert ? -1.0 : 1.0);
                b.SetFloat(t.node, "alpha_offset", invert ? 1.0 : 0.0);
            } else {
                b.Connect(t.node, t.output, mat, "opacity_color");
                b.SetFloat(t.node, "alpha_multiplier", 1.0);
                b.SetFloat(t.node, "alpha_offset", 0.0);
                if (invert) {
                    multiplier = Vector(-1, -1, -1);
                    offset = Vector(1, 1, 1);
                }
            }
            b.SetColour(t.node, "color_multiplier", multiplier);
            b.SetColour(t.node, "color_offset", offset);
        }
    }

    // Ends as the one node for bump_input: the normal map alone, the bump alone, a blender when
    // both exist, or null when there is neither.
    HostGraphNode* bumpResult = normal;
    if (GetParamBool(material, 2007)) {
        const ChannelNode tex = Channel(b, material, "Bump", 8006, true);
        if (b.Failed())
            return false;
        if (tex.node) {
            HostGraphNode* bump = b.Add("BumpMap", "BumpMap");
            if (!bump)
                return false;
            b.Connect(tex.node, tex.output, bump, "input");
            // Twice the channel's strength, so 0.5 becomes a scale of 1.
            b.SetFloat(bump, "scale", 2.0 * GetParamFloat(material, 1009));
            bumpResult = bump;
            if (normal) {
                HostGraphNode* blender = b.Add("BumpBlender", "BumpBlender");
                if (!blender)
                    return false;
                // The normal map is the base and the bump is added on top at full weight, so both
                // contribute to the surface.
                b.ConnectOutput(normal, 0, blender, "baseInput");
                b.SetBool(blender, "additive", true);
                b.ConnectOutput(bump, 0, blender, "bumpInput0");
                b.SetFloat(blender, "bumpWeight0", 1.0);
                bumpResult = blender;
            }
        }
    }

    HostGraphNode* displacement = nullptr;
    if (GetParamBool(material, 2012)) {
        const ChannelNode d = Channel(b, material, "Disp Texture", 8009, false);
        if (b.Failed())
            return false;
        // A missing texture simply leaves displacement out. With a texture at hand, a null node
        // means that a node could not be made, and the build fails.
        if (d.node && !(displacement = ConvertDisplacement(b, material, d)))
            return false;
    }
    // Catches connections that failed above without being tested at the time, before anything is
    // joined to the graph's output.
    if (b.Failed())
        return false;

    if (bumpResult)
        b.ConnectOutput(bumpResult, 0, mat, "bump_input");
    // Output input 1 takes the displacement and 2 the environment, the same numbers the Substance
    // connectors use.
    if (displacement && !b.editor.ConnectToOutput(1, displacement, GRAPH_SHADER_FIRST_OUTPUT))
        b.Fail("cannot connect the displacement");
    if (environment && !b.editor.ConnectToOutput(2, environment, GRAPH_SHADER_FIRST_OUTPUT))
        b.Fail("cannot connect the environment");
    return !b.Failed();
}

// Node materials switched on would make the preset a node material; back as it was on every path.
class NodeMaterialPrefOff {
public:
    // Touches the preference just when it was on, so a user who had it off sees no write at all.
    // The object has to live until the preset is created, which is why both conversions hold it as
    // a named local.
    NodeMaterialPrefOff() : m_was(GetNodeMaterialsPref())
    {
        if (m_was)
            SetPrefBool(kPrefNodeMaterials, false);
    }
    ~NodeMaterialPrefOff()
    {
        if (m_was)
            SetPrefBool(kPrefNodeMaterials, true);
    }
    // A copy would restore the preference a second time, possibly while the original still needs
    // it off.
    NodeMaterialPrefOff(const NodeMaterialPrefOff&) = delete;
    NodeMaterialPrefOff& operator=(const NodeMaterialPrefOff&) = delete;

private:
    bool m_was;
};

// Removes the unfinished material from the document and returns null, so that a failing step can
// end with a single return. The source is read for its name and is not changed.
HostMaterial* Discard(HostMaterial* created, HostMaterial* source, const std::string& why)
{
    Warn("Lorvane: material '" + HostToStdString(source->GetName()) + "' cannot be converted: " + why + ".");
    created->Destroy();
    return nullptr;
}

} // namespace

// Makes a new graph material and leaves the source as it was; re-linking and removal are up to
// ConvertMaterialInDocument. An unsuitable source or a preset that cannot be made returns null
// without a message, while later failures warn and remove the new material.
HostMaterial* StandardMaterialToGraph(HostMaterial* material, bool recordUndo, bool replace)
{
    HostDocument* document = material ? material->GetDocument() : nullptr;
    if (!document || material->GetType() != kStandardMaterial)
        return nullptr;
    ColorConverter colours;
    colours.InitGammaOnly(document);
    HostString name = material->GetName();
    // A kept source shares the document with its copy, which is told apart by a prefix: "Wood"
    // becomes "LW Wood". A replacement takes the name over unchanged.
    if (!replace)
        name = StdToHostString("LW " + HostToStdString(name));

    const NodeMaterialPrefOff prefOff;
    // The source's predecessor is passed as the place to insert after, which puts the result in
    // front of the source. The walk in ConvertAllMaterialsCommand depends on that.
    HostMaterial* created =
        CreateShaderGraphPreset(document, kPresetMaterial, name, false, material->GetPred(), false, !replace);
    if (!created)
        return nullptr;
    HostNodeMaster* master = GetGraphMaterialNodeMaster(created);
    if (!master)
        return Discard(created, material, "the new material has no graph");
    HostGraphNode* mat = FindFirstGraphObject(master->GetRoot(), HostString("Material"));
    if (!mat)
        return Discard(created, material, "the new graph has no node 'Material'");
    SetGraphMaterialFlag(created, true);
    ShaderGraphEditor editor(master, document, nullptr, recordUndo);
    GraphBuild build(editor, colours);
    // The fallback wording is needed because a failed environment returns false without giving the
    // build a reason.
    if (!BuildStandardChannels(build, material, mat))
        return Discard(created, material, build.error.empty() ? "a node cannot be made" : build.error);
    return created;
}

// False means that a node could not be made. True covers success as well as a channel with nothing
// usable, and in that case node and output are left as the caller set them.
bool ConvertChannelTexture(HostGraphNode*& node, Int32& output, const HostString& nodeName, Int32 linkId,
                           bool colour, HostMaterial* material, ShaderGraphEditor& editor)
{
    HostElement* linked = material ? GetParamLink(material, linkId, material->GetDocument()) : nullptr;
    HostShader* shader = linked ? linked->ToShader() : nullptr;
    if (!shader)
        return true;
    HostGraphNode* made = nullptr;
    auto port = [](HostGraphNode* n, const char* parameter) { return GraphBuild::Port(n, parameter); };
    // Parameters that the node's class does not know are skipped, so the lists below may name
    // inputs that are absent without failing the conversion.
    auto set = [&](HostGraphNode* n, const char* parameter, const HostVariant& v) {
        const Int32 id = port(n, parameter);
        if (id >= 0)
            editor.SetParam(n, id, v);
    };
    switch (shader->GetType()) {
    case kVertexMapShader:
        // This node is named after the shader and not after the channel: a shader called "Mask"
        // gives "KX Mask".
        made = editor.AddHostShaderNode(shader, StdToHostString("KX " + HostToStdString(shader->GetName())), true);
        if (!made)
            return false;
        break;
    case kColorShader: {
        // Two kinds have a counterpart that reads a named attribute: kind 0 a colour with white as
        // its default, kind 8 a scalar with 0.
        const Int32 kind = GetParamInt(shader, 1000);
        if (kind == 0) {
            if (!(made = editor.AddShaderNode("LWUserDataColor", nodeName)))
                return false;
            const Int32 id = port(made, "default");
            if (id >= 0)
                editor.SetColorAlphaParam(made, id, Vector(1, 1, 1), 1.0);
            set(made, "attribute", HostVariant(HostString("LWObjectColor")));
        } else if (kind == 8) {
            if (!(made = editor.AddShaderNode("LWUserDataScalar", nodeName)))
                return false;
            set(made, "default", HostVariant(0.0));
            set(made, "attribute", HostVariant(HostString("LWKNIDRatioColor")));
        } else {
            // Any other kind counts as no texture, so the channel falls back to its plain colour
            // or number.
            return true;
        }
        break;
    }
    case kNoiseShader: {
        // The noise is rebuilt from its parameters and not baked. The seed and the space are read
        // from the container so that values not stored there get explicit defaults of 665 and
        // 2099.
        if (!(made = editor.AddShaderNode("ZentorNoise", nodeName)))
            return false;
        set(made, "noise_type", HostVariant(static_cast<Int32>(ToShaderNodeInputIndex(GetParamInt(shader, 1001)))));
        set(made, "color1", HostVariant(GetParamVector(shader, 1009)));
        set(made, "color2", HostVariant(GetParamVector(shader, 1010)));
        set(made, "octaves", HostVariant(GetParamFloat(shader, 1007)));
        set(made, "animation_speed", HostVariant(GetParamFloat(shader, 1005)));
        set(made, "animation_source", HostVariant(Int32(0)));
        set(made, "absolute", HostVariant(GetParamBool(shader, 1011)));
        set(made, "low_clip", HostVariant(GetParamFloat(shader, 1013)));
        set(made, "high_clip", HostVariant(GetParamFloat(shader, 1014)));
        set(made, "brightness", HostVariant(GetParamFloat(shader, 1015)));
        set(made, "contrast", HostVariant(GetParamFloat(shader, 1016)));
        set(made, "cycles", HostVariant(GetParamFloat(shader, 1012)));
        const BaseContainer* data = shader->GetDataInstance();
        set(made, "seed", HostVariant(data ? data->GetInt32(1024, 665) : 665));
        const Int32 space = data ? data->GetInt32(1022, 2099) : 2099;
        // Spaces 2101 and 2102 map to sources 2 and 3, and all others to 0. The global scale is
        // enlarged by 3.3 for source 0 alone: a scale of 2 becomes 6.6 there and stays 2 for the
        // other sources.
        const Int32 source = space == 2101 ? 2 : space == 2102 ? 3 : 0;
        set(made, "coord_source", HostVariant(source));
        set(made, "coord_scale_global", HostVariant(GetParamFloat(shader, 1002) * (source == 0 ? 3.3 : 1.0)));
        set(made, "coord_scale", HostVariant(GetParamVector(shader, 1003)));
        break;
    }
    default: {
        bool failed = false;
        const HostString cls("TextureSampler");
        // Bitmaps and all remaining shaders end up here. Colour channels pass -1 and leave the
        // sampler's colour space alone, while data such as roughness or normals is marked raw so
        // that it is not converted as a colour.
        made = ConvertTextureLink(material, linkId, nodeName, "TextureSampler", GetShaderNodePortId(cls, "tex0"),
                                  colour ? -1 : GetShaderNodePortId(cls, "tex0_colorSpace"), editor, &failed);
        if (failed)
            return false;
        if (!made)
            return true;
        break;
    }
    }
    // The results are written at this one place, after every early return. Each node made above
    // delivers its value on its first output.
    node = made;
    output = GRAPH_SHADER_FIRST_OUTPUT;
    return true;
}

// Null has two meanings, and failed tells them apart: it is set to true on a real failure and left
// alone when the link holds nothing usable. Since it is not cleared here, the caller must start it
// at false. It may be null when the difference does not matter.
HostGraphNode* ConvertTextureLink(HostElement* element, Int32 linkId, const HostString& nodeName, const char* className,
                                  Int32 texturePort, Int32 colourSpacePort, ShaderGraphEditor& editor, bool* failed)
{
    auto fail = [failed]() -> HostGraphNode* {
        if (failed)
            *failed = true;
        return nullptr;
    };
    HostDocument* document = element ? element->GetDocument() : nullptr;
    HostElement* linked = GetParamLink(element, linkId, document);
    HostShader* shader = linked ? linked->ToShader() : nullptr;
    if (!shader)
        return nullptr;
    const HostVariant raw{HostString(kRawColourSpace)};

    BitmapShaderSettings bitmap;
    if (!bitmap.Read(shader, document) || IsMovieFile(bitmap.file, false)) {
        // Movies and procedural shaders render through a bake of the shader.
        HostGraphNode* baker =
            editor.AddBakerNode(shader, StdToHostString(HostToStdString(nodeName) + " KX Shader"), true);
        // Made after the baker, so one test covers a failure of either.
        HostGraphNode* node = baker ? editor.AddShaderNode(className, nodeName) : nullptr;
        if (!node)
            return fail();
        if (colourSpacePort >= 0)
            editor.SetParam(node, colourSpacePort, raw);
        // Nodes already made are not taken back when this fails; StandardMaterialToGraph destroys
        // the whole new material in that case.
        if (texturePort < 0 || !editor.Connect(baker, GRAPH_SHADER_FIRST_OUTPUT, node, texturePort))
            return fail();
        return node;
    }
    // A bitmap shader without a file is an unused slot and not a failure, so no node is made for
    // it.
    if (bitmap.file.IsEmpty())
        return nullptr;
    LWFile file;
    file.Reset();
    // The shader gets the first chance to fill in the file. If that does not work, its plain path
    // is used with surrounding spaces trimmed.
    if (!file.FromBitmapShader(shader)) {
        HostString path = GetParamPath(shader, BITMAP_FILE).GetString();
        TrimString(path, U' ');
        file.path = path;
    }
    // Tested again because trimming may have left nothing; a path made of spaces counts as no
    // texture.
    if (file.path.IsEmpty())
        return nullptr;
    HostGraphNode* node = editor.AddShaderNode(className, nodeName);
    if (!node)
        return fail();
    if (texturePort < 0)
        return fail();
    // The file is written directly to the node and not through the editor's SetParam, so its undo
    // step is added by hand, and before the change.
    if (editor.RecordsUndo() && editor.GetDocument())
        editor.GetDocument()->AddUndo(UNDOTYPE_CHANGE, node);
    if (!SetLWFileParameter(node, DescriptionId(DescLevel{texturePort, LWFILE_DATATYPE, 0}), file))
        return fail();
    if (colourSpacePort >= 0)
        editor.SetParam(node, colourSpacePort, raw);
    return node;
}

// ---------------------------------------------------------------- Substance assets

namespace {

// The spacing of the generated nodes: each channel has a row 40 units high, and its nodes stand in
// columns 200 units apart.
constexpr Int32 kSubstanceRowStep = 40;
constexpr Int32 kSubstanceColumnStep = 200;

// A Material input: by its parameter name where the catalogue names it, else by its index.
Int32 MaterialInputPort(HostGraphNode* material, Int32 index, const char* name)
{
    // Where a name is given it alone decides; the index is no fallback for an unknown name.
    // Without a name, index 58 becomes GRAPH_SHADER_FIRST_PORT + 58, and a negative index means
    // that there is no input.
    if (name)
        return GraphBuild::Port(material, name);
    return index >= 0 ? GRAPH_SHADER_FIRST_PORT + index : -1;
}

void SetNodeParam(ShaderGraphEditor& editor, HostGraphNode* node, const char* parameter, const HostVariant& value)
{
    const Int32 port = GraphBuild::Port(node, parameter);
    if (node && port >= 0)
        editor.SetParam(node, port, value);
}

void SetMaterialIndex(ShaderGraphEditor& editor, HostGraphNode* material, Int32 index, const HostVariant& value)
{
    // Checks neither the node nor the index. BuildSubstanceGraph calls the connectors only with a
    // Material node at hand, which keeps the pointer valid here.
    editor.SetParam(material, GRAPH_SHADER_FIRST_PORT + index, value);
}

// A node 200 units right of the sampler at (x, y), fed by the sampler on its first input.
HostGraphNode* AddFollowingNode(ShaderGraphEditor& editor, const char* className, const HostString& samplerName,
                                const char* suffix, const char* input, HostGraphNode* sampler, Int32 samplerPort,
                                Int32 x, Int32 y)
{
    // The position applies to nodes added after it, so it has to be set before AddShaderNode.
    editor.SetPosition(x + kSubstanceColumnStep, y);
    HostGraphNode* node = editor.AddShaderNode(className, StdToHostString(HostToStdString(samplerName) + suffix));
    if (node)
        editor.Connect(sampler, samplerPort, node, GraphBuild::Port(node, input));
    return node;
}

} // namespace

// Joins one texture to its Material input, after any node in between and any extra value that the
// kind needs. It returns without connecting when the bump node cannot be made or the reflection
// kinds are shut out.
void ConnectSubstanceTexture(const SubstanceChannelRow& row, const HostString& nodeName,
                             const SubstanceOutputState& state, ShaderGraphEditor& editor, HostGraphNode* material,
                             HostGraphNode* node, Int32 outputPort, Int32 x, Int32 y)
{
    // What finally feeds the input: the sampler itself, unless a case below puts another node
    // behind it.
    HostGraphNode* source = node;
    Int32 sourcePort = outputPort;
    switch (row.kind) {
    // Kind 7 is a map that passes through a BumpMap node before it reaches bump_input, so source
    // and port move on to that node.
    case 7: {
        HostGraphNode* bump = AddFollowingNode(editor, "BumpMap", nodeName, " BumpMap", "input", node, outputPort, x, y);
        if (!bump)
            return;
        SetNodeParam(editor, bump, "inputType", HostVariant(Int32(1)));
        source = bump;
        sourcePort = GRAPH_SHADER_FIRST_OUTPUT;
        break;
    }
    case 27:
        SetMaterialIndex(editor, material, 12, HostVariant(Int32(2)));
        break;
    case 3:
    case 4:
        // The weight is raised to 1 so that the connected emission colour takes effect whatever
        // the preset holds.
        SetNodeParam(editor, material, "emission_weight", HostVariant(1.0));
        break;
    case 11:
    case 12:
    case 13:
    case 14:
        // These four kinds go together and are dropped as a set when the gate is closed.
        // BuildSubstanceGraph filters them by the same gate, and the test here covers a direct
        // call.
        if (!state.reflectionGate)
            return;
        // Kinds 11 and 13 deliver the reflection colour and so turn the weight up to 1. Kind 12
        // needs no value because its texture feeds the weight itself.
        if (row.kind == 11 || row.kind == 13)
            SetNodeParam(editor, material, "refl_weight", HostVariant(1.0));
        else if (row.kind == 14)
            SetMaterialIndex(editor, material, 76, HostVariant(Int32(1)));
        break;
    default:
        break;
    }
    const Int32 input = MaterialInputPort(material, row.input, row.inputName);
    // The first channel of an input wins.
    if (input >= 0 && !IsPortFed(editor, material, input))
        editor.Connect(source, sourcePort, material, input);
}

void ConnectSubstanceDisplacement(const SubstanceChannelRow& row, const HostString& nodeName,
                                  const SubstanceOutputState&, ShaderGraphEditor& editor, HostGraphNode*,
                                  HostGraphNode* node, Int32 outputPort, Int32 x, Int32 y)
{
    HostGraphNode* displacement =
        AddFollowingNode(editor, "Displacement", nodeName, " Displacement", "texMap", node, outputPort, x, y);
    if (!displacement)
        return;
    // Both kinds that the table sends here get the same fixed range of -1 to 1.
    if (row.kind == 9 || row.kind == 10) {
        SetNodeParam(editor, displacement, "scale", HostVariant(Int32(5)));
        SetNodeParam(editor, displacement, "newrange_min", HostVariant(Int32(-1)));
        SetNodeParam(editor, displacement, "newrange_max", HostVariant(Int32(1)));
        SetNodeParam(editor, displacement, "map_encoding", HostVariant(Int32(2)));
    }
    // The first displacement keeps the output. A later one still gets its node in the graph, but
    // is left unconnected.
    if (!GetOutputInputSource(editor, 1))
        editor.ConnectToOutput(1, displacement, GRAPH_SHADER_FIRST_OUTPUT);
}

// Ignores the port it is handed, which is 0 for an Environment node, and connects the node's first
// output. As with displacement, the first one to arrive keeps the place.
void ConnectSubstanceEnvironment(const SubstanceChannelRow&, const HostString&, const SubstanceOutputState&,
                                 ShaderGraphEditor& editor, HostGraphNode*, HostGraphNode* node, Int32, Int32, Int32)
{
    if (!GetOutputInputSource(editor, 2))
        editor.ConnectToOutput(2, node, GRAPH_SHADER_FIRST_OUTPUT);
}

const SubstanceChannelRow* FindSubstanceChannelRow(Int32 kind)
{
    constexpr SubstanceConnector tex = &ConnectSubstanceTexture;
    constexpr SubstanceConnector disp = &ConnectSubstanceDisplacement;
    constexpr SubstanceConnector env = &ConnectSubstanceEnvironment;
    // The table is indexed by kind, so row n must describe kind n, and a new kind goes at the end.
    // A row holds the input's index and name, the colour flag, the node class and the connector. A
    // name overrides the index, a colour flag of 0 makes the sampler raw, and a null connector, as
    // for kinds 6 and 28, leaves the sampler unconnected.
    static const SubstanceChannelRow rows[] = {
        {0, 0, "diffuse_color", 1, "TextureSampler", tex},
        {1, 0, "diffuse_color", 1, "TextureSampler", tex},
        {2, 59, "opacity_color", 1, "TextureSampler", tex},
        {3, 60, "emission_color", 1, "TextureSampler", tex},
        {4, 60, "emission_color", 1, "TextureSampler", tex},
        {5, 58, nullptr, 1, "TextureSampler", tex},
        {6, -1, nullptr, 0, "TextureSampler", nullptr},
        {7, 62, "bump_input", 0, "TextureSampler", tex},
        {8, 62, "bump_input", 0, "TextureSampler", tex},
        {9, -1, nullptr, 0, "TextureSampler", disp},
        {10, -1, nullptr, 0, "TextureSampler", disp},
        {11, 5, "refl_color", 1, "TextureSampler", tex},
        {12, 6, "refl_weight", 0, "TextureSampler", tex},
        {13, 5, "refl_color", 1, "TextureSampler", tex},
        {14, 7, "refl_roughness", 0, "TextureSampler", tex},
        {15, 7, "refl_roughness", 0, "TextureSampler", tex},
        {16, 10, "refl_aniso", 0, "TextureSampler", tex},
        {17, 11, "refl_aniso_rotation", 0, "TextureSampler", tex},
        {18, 27, nullptr, 1, "TextureSampler", tex},
        {19, 5, "refl_color", 1, "TextureSampler", tex},
        {20, 19, "refr_color", 1, "TextureSampler", tex},
        {21, -1, nullptr, 1, "Environment", env},
        {22, 15, nullptr, 0, "TextureSampler", tex},
        {23, 117, nullptr, 1, "TextureSampler", tex},
        {24, 37, nullptr, 1, "TextureSampler", tex},
        {25, 40, nullptr, 1, "TextureSampler", tex},
        {26, 43, nullptr, 1, "TextureSampler", tex},
        {27, 17, nullptr, 0, "TextureSampler", tex},
        {28, -1, nullptr, 0, "TextureSampler", nullptr},
    };
    // Kinds outside the table, negative ones included, yield null, and the caller then falls back
    // to a plain sampler.
    return kind >= 0 && size_t(kind) < std::size(rows) ? &rows[kind] : nullptr;
}

// Makes an empty preset material named after the asset and lets BuildSubstanceGraph fill it.
// Without a graph to fill, the new material is destroyed again.
bool SubstanceAssetToGraph(HostElement* asset, HostDocument* document)
{
    if (!asset || !document)
        return false;
    const NodeMaterialPrefOff prefOff;
    HostMaterial* created =
        CreateShaderGraphPreset(document, kPresetMaterial, asset->GetName(), false, nullptr, false, true);
    if (!created)
        return false;
    HostNodeMaster* master = GetGraphMaterialNodeMaster(created);
    HostGraphNode* root = master ? master->GetRoot() : nullptr;
    if (!root) {
        Warn("Lorvane: Substance asset '" + HostToStdString(asset->GetName()) +
             "' cannot be converted: the new material has no graph.");
        created->Destroy();
        return false;
    }
    SetGraphMaterialFlag(created, true);
    // The build is told to record no undo steps and gets no view to report its nodes to.
    return BuildSubstanceGraph(asset, root, false, 0, 1, nullptr);
}

namespace {

// Looks at all the channels of one output before any is connected, because some kinds give way to
// others whatever order they come in.
SubstanceOutputState CountSubstanceChannels(const HostSubstanceLibrary& library, const HostElement* asset,
                                            Int32 output)
{
    SubstanceOutputState state;
    const Int32 channels = library.channelCount(asset, output);
    for (Int32 c = 0; c < channels; ++c) {
        // The range test protects the array: a kind without a slot is left out of the counts.
        HostSubstanceChannel channel;
        if (library.getChannel(asset, output, c, channel) && channel.kind >= 0 && channel.kind < kSubstanceKindSlots)
            ++state.counts[channel.kind];
    }
    for (bool& flag : state.connect)
        flag = true;
    // Kind 0 gives way to kind 1, and kind 4 to kind 3, as each pair feeds the same input.
    state.connect[0] = state.counts[1] == 0;
    state.connect[4] = state.counts[3] == 0;
    // Kinds 11 to 14 connect only when kind 11 is present and kind 27 is not. An output with kinds
    // 1, 11 and 14 connects both reflection textures; adding a kind 27 drops them, and so does
    // taking the 11 away.
    state.reflectionGate = state.counts[27] == 0 && state.counts[11] > 0;
    for (Int32 kind = 11; kind <= 14; ++kind)
        state.connect[kind] = state.reflectionGate;
    return state;
}

} // namespace

// Adds a baker and a texture node for each channel of the asset to an existing graph, starting at
// (x, y). It returns true on every path: without a library, asset or graph there is nothing to
// build, and channels that cannot be made are passed over.
bool BuildSubstanceGraph(HostElement* asset, HostGraphNode* root, bool recordUndo, Int32 x, Int32 y,
                         const GraphViewReceiver* view)
{
    const HostSubstanceLibrary* library = kx::SubstanceLibrary();
    HostNodeMaster* master = root ? root->GetNodeMaster() : nullptr;
    if (!library || !asset || !master)
        return true;
    HostDocument* document = root->GetDocument();
    // A single step for the material that owns the graph, taken before the first node is added.
    if (recordUndo && document && master->GetOwner())
        document->AddUndo(UNDOTYPE_CHANGE, master->GetOwner());
    ShaderGraphEditor editor(master, document, root, recordUndo);
    HostGraphNode* material = FindFirstGraphObject(root, HostString("Material"));
    // The node may be missing. The textures are then still created, but nothing connects them.
    if (material)
        SetNodeParam(editor, material, "refl_brdf", HostVariant(Int32(1)));
    // The receiver may be null or an empty function, and a node may have failed; show accepts all
    // three, so the calls below need no tests.
    auto show = [view](HostGraphNode* node) {
        if (view && *view && node)
            (*view)(node);
    };

    // Counts rows over all the outputs, so that a second output continues below the first. From y
    // = 1 the rows stand at 1, 41 and 81, and a skipped channel leaves no gap.
    Int32 n = 0;
    const Int32 outputs = library->outputCount(asset);
    for (Int32 o = 0; o < outputs; ++o) {
        // Taken anew for each output, so a kind in one output does not push aside a kind in
        // another.
        const SubstanceOutputState state = CountSubstanceChannels(*library, asset, o);
        const std::string outputName = HostToStdString(library->outputName(asset, o));
        const Int32 channels = library->channelCount(asset, o);
        for (Int32 c = 0; c < channels; ++c) {
            HostSubstanceChannel channel;
            if (!library->getChannel(asset, o, c, channel))
                continue;
            HostShader* shader = library->createShader(asset);
            if (!shader)
                continue;
            // No undo steps of its own: the baker owns it, and undoing the baker's creation frees
            // it (a step of its own would then name a freed shader).
            shader->GetDataInstance()->SetInt32(SUBSTANCESHADER_CHANNEL, channel.id);
            const Int32 rowY = y + kSubstanceRowStep * n;
            const std::string base = outputName + " " + HostToStdString(channel.name);
            editor.SetPosition(x, rowY);
            HostGraphNode* baker = editor.AddBakerNode(shader, StdToHostString(base + " Shader"), false);
            // Until a baker takes it over, the shader belongs to this function, which has to
            // destroy it when there is no baker.
            if (!baker)
                shader->Destroy();
            show(baker);

            const SubstanceChannelRow* row = FindSubstanceChannelRow(channel.kind);
            // A kind unknown to the table still gets a sampler showing its texture, but no
            // connection.
            const char* className = row ? row->className : "TextureSampler";
            const bool sampler = std::string(className) == "TextureSampler";
            const HostString nodeName = StdToHostString(base);
            editor.SetPosition(x + kSubstanceColumnStep, rowY);
            HostGraphNode* node = editor.AddShaderNode(className, nodeName);
            show(node);
            // Stays 0 for an Environment node, whose connector does not use it.
            Int32 port = 0;
            if (node && sampler) {
                if (baker)
                    editor.Connect(baker, GRAPH_SHADER_FIRST_OUTPUT, node, GraphBuild::Port(node, "tex0"));
                if (row && !row->colour)
                    SetNodeParam(editor, node, "tex0_colorSpace", HostVariant(HostString(kRawColourSpace)));
                port = GRAPH_SHADER_FIRST_OUTPUT;
            }
            // The range is tested before the kind is used as an index. The connector then runs
            // only when both nodes, the Material node and a table row exist. It is given the
            // sampler's column, so with x = 0 the baker stands at 0, the sampler at 200 and a
            // following node at 400.
            const bool connects = channel.kind >= 0 && channel.kind < kSubstanceKindSlots && state.connect[channel.kind];
            if (row && baker && node && material && connects && row->connector)
                row->connector(*row, nodeName, state, editor, material, node, port, x + kSubstanceColumnStep, rowY);
            ++n;
        }
    }
    return true;
}
