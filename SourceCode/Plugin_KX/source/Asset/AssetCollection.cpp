/*
 * Gathers references to the external files a document uses, and answers small questions about them
 * such as tile tokens, file suffixes and texture options. CollectSceneAssets drives the gathering:
 * it visits objects with their tags, then materials, then the active render settings, and appends
 * to one caller-owned list. Most elements pass through CollectElementAssets, whose AssetCollector
 * inherits the parameter walk and turns its callbacks into AssetReference records. Shader trees,
 * node material ports and renderer caches are recorded directly, without that walk. The option
 * readers at the end work the other way round, from an AssetItem back to the settings beside its
 * file parameter.
 */
#include "Asset/AssetCollection.h"

#include "Asset/AssetItem.h"
#include "GICache.h"
#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "LightObject/LightGroups.h"
#include "PostEffectsVideoPost.h"
#include "RenderVideoPost.h"
#include "ShaderInfo.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/Names.h"
#include "base/Utils.h"
#include "nodes/NGraphNode.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NNodeMaterialWalks.h"
#include "nodes/NNodeShaderRegistry.h"

#include <algorithm>

namespace {

constexpr Int32 kLightTextureMode = 10000;
constexpr Int32 kLightTextureModeDome = 4;
constexpr Int32 kLightDomeTexture = 12000;
constexpr Int32 kLightDomeProjection = 12001;
constexpr Int32 kNodeFileParam = 10001;
constexpr Int32 kDomeNodeProjection = 10002;
constexpr Int32 kSpriteNodeChannel = 10003;
constexpr Int32 kSamplerTileFlagU = 10009, kSamplerTileFlagV = 10010;
constexpr Int32 kSamplerClampU = 10007, kSamplerClampV = 10008;
constexpr Int32 kSamplerTiles = 10011;

// Lower case and without a dot, because IsImageFileSuffix compares exactly: "png" matches, "PNG"
// and ".png" do not.
constexpr const char* kImageSuffixes[] = {"bmp", "exr", "hdr", "iff", "jpeg", "jpg",
                                          "png", "psd", "tga", "tif", "tiff"};

// Objects depth first, each one's tags right after it.
void CollectObjects(HostObject* object, HostDocument* document, std::vector<AssetReference>& out,
                    const EmptySkipTable& skip)
{
    // Siblings are handled by the loop and only children recurse, so the stack grows with the
    // depth of the hierarchy, not with the number of objects.
    for (; object; object = object->GetNext() ? object->GetNext()->ToObject() : nullptr) {
        CollectElementAssets(object, object, document, out, ASSETSOURCE_OBJECT, skip);
        for (HostTag* tag = object->GetFirstTag(); tag; tag = tag->GetNext() ? tag->GetNext()->ToTag() : nullptr)
            CollectElementAssets(tag, tag, document, out, ASSETSOURCE_TAG, skip);
        if (HostElement* child = object->GetDown())
            CollectObjects(child->ToObject(), document, out, skip);
    }
}

// The material stays the owner at every level while the element is the node itself, so a reference
// leads to both.
void CollectGraphNodes(HostElement* node, HostElement* material, HostDocument* document,
                       std::vector<AssetReference>& out, const EmptySkipTable& skip)
{
    for (; node; node = node->GetNext()) {
        // The result is ignored on purpose of the descent: a node that yields nothing still has
        // its children visited.
        CollectElementAssets(node, material, document, out, ASSETSOURCE_GRAPHNODE, skip);
        CollectGraphNodes(node->GetDown(), material, document, out, skip);
    }
}

// Bitmap shaders are recorded by type alone. Their path is not read, so one without a file is
// listed too and no skip table is needed.
void CollectShaderTree(HostElement* shader, HostElement* material, std::vector<AssetReference>& out)
{
    for (; shader; shader = shader->GetNext()) {
        if (shader->IsInstanceOf(Xbitmap)) {
            AssetReference ref;
            ref.element = shader;
            ref.owner = material;
            ref.parameterId = -1;
            ref.kind = ASSETKIND_BITMAP;
            ref.revealMode = ASSETSOURCE_SHADERTREE;
            out.push_back(std::move(ref));
        }
        // Runs for bitmap shaders as well, so shaders nested below one are still found.
        CollectShaderTree(shader->GetDown(), material, out);
    }
}

void CollectRendererCaches(BaseVideoPost* videoPost, std::vector<AssetReference>& out)
{
    const BaseContainer* s = videoPost->GetDataInstance();
    if (!s)
        return;
    const struct {
        bool used;
        Int32 modeId;
        Int32 pathId;
    } caches[] = {
        {UsesIrradiancePointCloud(*s), 7102, 7201},
        {UsesIrradianceCache(*s), 7301, 7302},
        {UsesPhotonMap(*s), 9003, 9004},
        {UsesSubsurfaceScatteringMap(*s), 11001, 11002},
    };
    // A cache counts only if its feature is in use and its mode parameter holds 1. With the
    // irradiance cache in use and 7301 set to 1, a reference with parameter 7302 is added; with
    // 7301 at 0 nothing is. The path is not read here, so an empty one is recorded as well.
    for (const auto& c : caches) {
        if (!c.used || s->GetInt32(c.modeId) != 1)
            continue;
        AssetReference ref;
        ref.element = videoPost;
        ref.owner = videoPost;
        ref.parameterId = c.pathId;
        ref.kind = ASSETKIND_FILENAME;
        ref.revealMode = ASSETSOURCE_VIDEOPOST;
        out.push_back(std::move(ref));
    }
}

bool IsShaderNodeOfClass(HostElement* element, const char* className)
{
    HostGraphNode* node = element && element->GetType() == ID_GV_SHADER ? element->ToGraphNode() : nullptr;
    return node && GetGraphNodeShaderClass(node).ToUtf8() == className;
}

// Null for no element, for one that is not a graph node and for a node without a container, so
// callers must test the result.
const BaseContainer* OperatorContainer(HostElement* element)
{
    HostGraphNode* node = element ? element->ToGraphNode() : nullptr;
    return node ? node->GetOperatorContainer() : nullptr;
}

void PrintGraphError(const zentor::Error& error)
{
    if (HostServices* host = kx::Host())
        host->ConsolePrint(HostString(error.GetMessage().c_str()), CONSOLE_ERROR);
}

// The group and every group above it are shown; the root always is.
bool IsGroupShown(const ParameterDescription& description, const DescriptionId& group)
{
    // The depth test has to come first, since an empty id has no level 0 to read.
    return group.GetDepth() == 0 || group[0].id == DESCID_ROOT || IsDescGroupVisible(&description, group, nullptr, 0);
}

} // namespace

// ---------------------------------------------------------------- the parameter walk

bool FileParameterVisitor::VisitFileParameters(HostElement* element, HostDocument* document)
{
    return Walk(element, document);
}

// Reports what it finds through OnFileName, OnFile and OnBitmapShader, and follows links to
// shaders by calling itself. True means the description could be read, not that a file was found.
// In a nested call the hooks receive the linked shader as the element, not the element the walk
// began with.
bool FileParameterVisitor::Walk(HostElement* element, HostDocument* document)
{
    if (!element)
        return false;
    ParameterDescription description;
    if (!element->GetDescription(description))
        return false;
    // Stays null for anything but a shader node, which switches off the port tests below.
    HostGraphNode* shaderNode = element->GetType() == ID_GV_SHADER ? element->ToGraphNode() : nullptr;
    // A plug-in element answers from the description built above: asking the element would build
    // it again for every parameter, and a graph material's grows with its nodes.
    ElementData* data = element->GetNodeData();
    const auto enabled = [&](const DescriptionId& id, const HostVariant& value, const BaseContainer* settings) {
        return data ? data->GetDEnabling(element, id, value, 0, settings) : element->GetEnabling(id);
    };
    // Holds the path from the starting element to the current one, not everything visited. If A
    // links B and B links A, the second visit to A is refused and the walk ends. A shader linked
    // by two parameters is not on the path the second time, so it is walked, and its files
    // reported, twice. The early returns above come before this push, which keeps it paired with
    // the pop.
    m_walking.push_back(element);
    DescriptionId id;
    DescriptionId group;
    ParameterDescription::Iterator it = description.IterateBegin();
    while (const BaseContainer* settings = description.IterateNext(it, id, group)) {
        // The depth is checked before id[0] is read. Parameters that are hidden, or sit in a
        // hidden group, are left out even if they still store a path.
        if (id.GetDepth() < 1 || id[0].dtype == DTYPE_GROUP || settings->GetBool(DESC_HIDE) ||
            !IsValueDescElement(*settings) || !IsGroupShown(description, group))
            continue;
        HostVariant value;
        if (!element->GetParameter(id, value, 0))
            continue;
        switch (value.GetType()) {
        case HostVariant::Type::Path:
            // A parameter whose port is fed by the graph is not reported, even when a path is
            // still stored in it.
            if (enabled(id, value, settings) && !(shaderNode && IsShaderNodePortFed(shaderNode, id)))
                OnFileName(value.GetPath(), element, id);
            break;
        case HostVariant::Type::Link: {
            // Links can only be resolved within a document. Without one they are passed over,
            // while paths and LWFile values are still reported.
            if (!enabled(id, value, settings) || !document)
                break;
            HostElement* linked = document->ResolveLink(value.GetLink());
            if (!linked)
                break;
            // A bitmap shader is reported and not entered; an ID_XLWSHADER is entered and not
            // reported itself. Links to other kinds of elements are ignored, so the walk does not
            // spread through the scene.
            if (linked->IsInstanceOf(Xbitmap) && linked->ToShader())
                OnBitmapShader(linked->ToShader(), element, id);
            else if (linked->GetType() == ID_XLWSHADER &&
                     std::find(m_walking.begin(), m_walking.end(), linked) == m_walking.end())
                Walk(linked, document);
            break;
        }
        case HostVariant::Type::CustomData:
            if (const auto* file = static_cast<const LWFile*>(value.GetCustomData(LWFILE_DATATYPE))) {
                if (enabled(id, value, settings) && !(shaderNode && IsShaderNodePortFed(shaderNode, id))) {
                    // The hook takes a mutable pointer but the variant's data is const. Changes a
                    // hook makes end with this local copy and do not reach the element, and the
                    // pointer must not be kept after the call.
                    LWFile copy = *file;
                    OnFile(&copy, element, id);
                }
            }
            break;
        default:
            break;
        }
    }
    // The loop body has no return, and the breaks leave only the switch, so every started
    // iteration gets here.
    description.IterateEnd(it);
    m_walking.pop_back();
    return true;
}

// ---------------------------------------------------------------- the collector

void AssetCollector::Add(const HostString& path, HostElement* element, const DescriptionId& id, Int32 kind)
{
    // Only the first level of the id is kept, and the skip table is looked up by that same number;
    // an empty id gives -1.
    const Int32 parameterId = id.GetDepth() > 0 ? id[0].id : -1;
    // An empty path is dropped only if the skip set names its parameter. With 10001 in the set, an
    // empty 10001 is left out, while an empty parameter outside the set is still recorded.
    if (path.IsEmpty() && m_skip && m_skip->count(parameterId))
        return;
    // The path itself is not stored; it has to be read again from the element through the
    // parameter id.
    AssetReference ref;
    ref.element = element;
    ref.owner = m_owner;
    ref.parameterId = parameterId;
    ref.kind = kind;
    ref.revealMode = m_revealMode;
    m_out->push_back(std::move(ref));
}

void AssetCollector::OnFile(LWFile* file, HostElement* element, const DescriptionId& id)
{
    // A null file is treated like an empty path and so falls under the same skip rule.
    Add(file ? file->path : HostString(), element, id, ASSETKIND_LWFILE);
}

void AssetCollector::OnFileName(const HostPath& path, HostElement* element, const DescriptionId& id)
{
    Add(path.GetString(), element, id, ASSETKIND_FILENAME);
}

void AssetCollector::OnBitmapShader(HostShader* shader, HostElement* element, const DescriptionId& id)
{
    (void)element;
    // The element is the shader, but parameterId belongs to the parameter that links to it, so the
    // two must not be combined to read a value. The shader's path is not examined, hence no skip
    // test.
    AssetReference ref;
    ref.element = shader;
    ref.owner = m_owner;
    ref.parameterId = id.GetDepth() > 0 ? id[0].id : -1;
    ref.kind = ASSETKIND_BITMAP;
    ref.revealMode = ASSETSOURCE_LINKED;
    m_out->push_back(std::move(ref));
}

// ---------------------------------------------------------------- collecting a document

bool CollectElementAssets(HostElement* element, HostElement* owner, HostDocument* document,
                          std::vector<AssetReference>& out, Int32 revealMode, const EmptySkipTable& skip)
{
    if (!element)
        return false;
    // A light lit by a graph material's texture takes its files from that graph.
    if (element->GetType() == ID_LIGHT_OBJECT && element->ToObject() &&
        HasTextureTagShaderNode(element->ToObject(), document))
        return false;
    // The skip set is chosen by the type of the starting element and stays in force for linked
    // shaders reached from it. The collector keeps a pointer into the table, which is fine as it
    // does not outlive this call.
    const auto found = skip.find(element->GetType());
    AssetCollector collector(found != skip.end() ? &found->second : nullptr, &out, owner, revealMode);
    return collector.VisitFileParameters(element, document);
}

void CollectNodeMaterialAssets(HostMaterial* material, std::vector<AssetReference>& out)
{
    // A null material gives an empty graph too, so both cases end in the assertion below.
    const zentor::GraphModelRef graph =
        material ? HostMaterialGetNodeGraph(material, zentor::Id(kNodeSpaceId)) : zentor::GraphModelRef();
    if (!graph) {
        ReportAssertion(__FILE__, __LINE__);
        return;
    }
    const zentor::Result<void> walked = ForEachMaterialGraphNode(
        graph, [&](const zentor::GraphNode& node, const zentor::Id&, const LWShaderGUIInfo*,
                   const ShaderParamInfo* param) -> zentor::Result<bool> {
            if (!param || !ShaderInfo::IsFileParamType(param->GetType()))
                return true;
            zentor::Id port = ShaderParamPortId(node, param);
            if (port.IsEmpty())
                return true;
            // The element is left unset: node and port id locate the value instead. The port's
            // value is not read, so ports without a file are listed as well.
            AssetReference ref;
            ref.owner = material;
            ref.parameterId = -1;
            ref.kind = ASSETKIND_NODEPORT;
            ref.revealMode = ASSETSOURCE_NODEPORT;
            ref.node = node;
            ref.portId = std::move(port);
            out.push_back(std::move(ref));
            return true;
        });
    // References added before the error stay in the list.
    if (walked.IsError())
        PrintGraphError(walked.GetError());
}

// Appends without clearing the list, so the caller decides whether it starts empty.
void CollectSceneAssets(HostDocument* document, std::vector<AssetReference>& out, const EmptySkipTable& skip)
{
    if (!document)
        return;
    CollectObjects(document->GetFirstObject(), document, out, skip);

    for (HostElement* e = document->GetFirstMaterial(); e; e = e->GetNext()) {
        HostMaterial* material = e->ToMaterial();
        if (!material)
            continue;
        // Each material takes at most one branch, so one handled as a node material is not also
        // searched for bitmap shaders.
        if (material->GetType() == ID_GRAPH_MATERIAL) {
            GraphMaterial* data = GetGraphMaterialData(material);
            HostGraphNode* root = data && data->nodeMaster ? data->nodeMaster->GetRoot() : nullptr;
            if (root)
                CollectGraphNodes(root, material, document, out, skip);
        } else if (IsLorvaneNodeMaterial(material)) {
            CollectNodeMaterialAssets(material, out);
        } else if (material->IsInstanceOf(Mbase)) {
            CollectShaderTree(material->GetFirstShader(), material, out);
        }
    }

    // Without active settings the references from objects and materials are kept; only the video
    // posts are left out.
    HostRenderSettings* settings = document->GetActiveRenderSettings();
    if (!settings) {
        ReportAssertion(__FILE__, __LINE__);
        return;
    }
    // The renderer contributes only its cache paths, whereas the post effects go through the full
    // parameter walk.
    if (BaseVideoPost* renderer = FindVideoPost(settings, ID_RENDERER_VIDEOPOST))
        CollectRendererCaches(renderer, out);
    if (BaseVideoPost* post = FindVideoPost(settings, ID_POSTEFFECTS_VIDEOPOST))
        CollectElementAssets(post, post, document, out, ASSETSOURCE_VIDEOPOST, skip);
}

// ---------------------------------------------------------------- tiles and suffixes

HostString ReplaceTileTokensWithFirstTile(const HostString& path)
{
    // Works on a copy and ignores case: "wood_<udim>.exr" becomes "wood_1001.exr". The second
    // replacement brings its own underscore, so "wood<UVTILE>.exr" becomes "wood_u1_v1.exr".
    HostString out = path;
    ReplaceAllIgnoreCase(out, HostString("<UDIM>"), HostString("1001"));
    ReplaceAllIgnoreCase(out, HostString("<UVTILE>"), HostString("_u1_v1"));
    return out;
}

bool HasTileToken(const HostString& path)
{
    // Position 0 is a hit, for a path that begins with the token.
    return path.FindFirst(HostString("<UDIM>")) >= 0 || path.FindFirst(HostString("<UVTILE>")) >= 0;
}

bool IsImageFileSuffix(const HostString& suffix)
{
    const std::string s = suffix.ToUtf8();
    return std::any_of(std::begin(kImageSuffixes), std::end(kImageSuffixes), [&](const char* e) { return s == e; });
}

bool IsConvertibleFileSuffix(const HostString& suffix)
{
    return IsImageFileSuffix(suffix) || suffix.ToUtf8() == "ies";
}

// ---------------------------------------------------------------- option readers

Int32 ReadDomeTextureOption(const AssetItem* item)
{
    if (!item) {
        ReportAssertion(__FILE__, __LINE__);
        return -1;
    }
    HostDocument* document = item->GetDocument();
    HostElement* owner = item->GetOwner(document);
    // The light's own texture counts only in dome mode: mode 4 and parameter 12000 return the
    // value of 12001. In another mode the code falls through to the node test, which a light
    // object fails, giving -1.
    if (owner && owner->GetType() == ID_LIGHT_OBJECT && GetParamInt(owner, kLightTextureMode) == kLightTextureModeDome &&
        item->parameterId == kLightDomeTexture)
        return GetParamInt(owner, kLightDomeProjection);
    HostElement* element = item->GetElement(document);
    // For a dome node the same question is answered from its container: parameter 10001 returns
    // the value of 10002.
    if (IsShaderNodeOfClass(element, "Light_Dome") && item->parameterId == kNodeFileParam)
        if (const BaseContainer* c = OperatorContainer(element))
            return c->GetInt32(kDomeNodeProjection);
    return -1;
}

Int32 ReadSpriteTextureOption(const AssetItem* item)
{
    if (!item) {
        ReportAssertion(__FILE__, __LINE__);
        return -1;
    }
    HostElement* element = item->GetElement(item->GetDocument());
    // Another parameter, another node class or a missing container all give -1, which callers must
    // read as "no option".
    if (IsShaderNodeOfClass(element, "Sprite") && item->parameterId == kNodeFileParam)
        if (const BaseContainer* c = OperatorContainer(element))
            return c->GetInt32(kSpriteNodeChannel);
    return -1;
}

void ReadSamplerTiling(const AssetItem* item, bool& u, bool& v)
{
    // Cleared before the first return, so the caller gets false for both axes on every early exit.
    u = v = false;
    if (!item) {
        ReportAssertion(__FILE__, __LINE__);
        return;
    }
    HostElement* element = item->GetElement(item->GetDocument());
    if (!IsShaderNodeOfClass(element, "TextureSampler"))
        return;
    const BaseContainer* c = OperatorContainer(element);
    if (!c) {
        ReportAssertion(__FILE__, __LINE__);
        return;
    }
    const HostVariant* stored = c->Find(kSamplerTiles);
    // A missing value or one of another type becomes zero tiles, which fails the tests below.
    const Vector tiles = stored && stored->GetType() == HostVariant::Type::Vector ? stored->GetVector() : Vector(0, 0, 0);
    // An axis repeats only if its tile flag is on, its clamp is off and it has more than one tile.
    // With the flag on and clamp off, tiles (4, 1, 0) give u true, and v stays false whatever its
    // flags.
    u = c->GetBool(kSamplerTileFlagU) && !c->GetBool(kSamplerClampU) && tiles.x > 1;
    v = c->GetBool(kSamplerTileFlagV) && !c->GetBool(kSamplerClampV) && tiles.y > 1;
}
