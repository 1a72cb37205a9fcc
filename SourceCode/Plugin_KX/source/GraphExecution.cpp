// Bringing a graph material up to date with its document: the change signatures that decide
// whether its graph must run again, the run itself, the texture paths repaired on request and the
// lights that show the material.
#include "AssetManager.h"
#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "GraphUtils.h"
#include "MultiShader.h"
#include "RenderVideoPost.h"
#include "SceneMaterial.h"
#include "SceneWalker.h"
#include "ShaderNodeChecks.h"

#include "base/Files.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/Names.h"
#include "base/ObjectQueries.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <lw/lwcore.h>

#include <algorithm>
#include <string>

namespace {

constexpr Int32 kLightObject = 1036751; // "Olwlight"
// What a linked element's change counters are asked for.
constexpr UInt32 kLinkedElementKinds = 86;

// Walks node, its children depth first (a node before its children) and, when asked, the
// siblings that follow it. The visit answers false to stop.
template <class Visit>
bool WalkGraphNodes(HostGraphNode* node, bool withSiblings, Visit& visit)
{
    for (HostGraphNode* n = node; n; n = withSiblings ? n->GetNext() : nullptr) {
        if (!visit(n))
            return false;
        if (HostGraphNode* child = n->GetDown(); child && !WalkGraphNodes(child, true, visit))
            return false;
    }
    return true;
}

// Rewrites a file parameter whose path no longer resolves when its bare file name does (a scene
// moved with its textures beside it).
class TexturePathRepairVisitor final : public FileParameterVisitor {
public:
    explicit TexturePathRepairVisitor(TexturePathResolver& resolver) : m_resolver(resolver) {}

    void OnFile(LWFile* file, HostElement* node, const DescriptionId& id) override
    {
        HostString bare;
        if (!NeedsRepair(HostPath(file->path), bare))
            return;
        // Only the path moves: the colour space, layers and sequence settings stay as they were.
        TrimString(bare, U' ');
        file->path = bare;
        SetLWFileParameter(node, DescriptionId(DescLevel{id[0].id, LWFILE_DATATYPE, 0}), *file);
    }
    void OnBitmapShader(HostShader* shader, HostElement*, const DescriptionId&) override
    {
        RepairPlain(shader, DescriptionId(BITMAP_FILE), GetParamPath(shader, BITMAP_FILE));
    }
    void OnFileName(const HostPath& path, HostElement* node, const DescriptionId& id) override
    {
        RepairPlain(node, id, path);
    }

private:
    // True, with the bare file name, when the path does not resolve and its bare name does.
    bool NeedsRepair(const HostPath& path, HostString& bare)
    {
        if (path.IsEmpty() || !ResolveTexturePathWithFlags(&m_resolver, path, 0).IsEmpty())
            return false;
        bare = path.GetFileName();
        return !bare.IsEmpty() && !(HostPath(bare) == path) &&
               !ResolveTexturePathWithFlags(&m_resolver, HostPath(bare), 0).IsEmpty();
    }
    void RepairPlain(HostElement* node, const DescriptionId& id, const HostPath& path)
    {
        HostString bare;
        if (NeedsRepair(path, bare))
            node->SetParameter(DescriptionId(id[0].id), HostVariant(HostPath(bare)), 0);
    }

    TexturePathResolver& m_resolver;
};

// One evaluation's walk over the graph: the change sums that decide whether it must run and the
// time flags it gathers.
struct GraphExecuteVisitor {
    HostDocument* document = nullptr;
    UInt64 nodeChangeSum = 0;
    UInt64 linkChangeSum = 0;
    TexturePathResolver* resolver = nullptr;
    bool* linkedContentAnimated = nullptr;
    bool* shaderTimeDependent = nullptr;
    bool* specialNodeFound = nullptr;
    // The graph materials the reference nodes link (what CollectGraphReferences finds), gathered
    // on the same walk.
    MaterialReferenceSet references;

    bool VisitNode(HostGraphNode* node)
    {
        if (resolver) {
            TexturePathRepairVisitor repair(*resolver);
            repair.VisitFileParameters(node, document);
        }
        nodeChangeSum += ObjectDirtySum(node, 0);
        const Int32 type = node->GetType();
        if (type == ID_GV_REFERENCE)
            AddReference(node);
        if (!HasConnectedOutput(node))
            return true; // what nothing reads adds only its own changes
        if (type == GVobject) {
            const BaseContainer* data = node->GetOperatorContainer();
            if (HostElement* linked = data ? data->GetLink(GVOBJECT_LINK, document) : nullptr)
                linkChangeSum += linked->GetDirty(kLinkedElementKinds);
        }
        // A shader node's class is looked up once, for its camera links and its time dependence.
        const ShaderNodeData* shaderData = nullptr;
        const BaseContainer* shaderContainer = nullptr;
        const LWShaderGUIInfo* shaderClass = nullptr;
        if (type == ID_GV_SHADER) {
            shaderData = dynamic_cast<const ShaderNodeData*>(node->GetGraphNodeData());
            if (shaderData) {
                shaderContainer = node->GetOperatorContainer();
                shaderClass = GetNodeContainerClassInfo(shaderContainer);
                linkChangeSum += GetCameraLinkChecksum(shaderClass, shaderContainer, document);
            }
        } else if (type == ID_GV_BAKER || type == ID_GV_MULTISHADER) {
            *specialNodeFound = true;
        }
        if (!*linkedContentAnimated)
            *linkedContentAnimated = IsGraphNodeAnimated(node);
        if (!*shaderTimeDependent)
            *shaderTimeDependent = shaderData ? IsTimeDependentShaderNode(shaderClass, node, shaderContainer)
                                              : IsGraphNodeTimeDependent(node);
        return true;
    }
    bool operator()(HostGraphNode* node) { return VisitNode(node); }

    void AddReference(HostGraphNode* node)
    {
        const BaseContainer* data = node->GetOperatorContainer();
        HostElement* linked = data ? data->GetLink(REFERENCENODE_LINK, document) : nullptr;
        HostMaterial* material = linked ? linked->ToMaterial() : nullptr;
        if (material && material->IsInstanceOf(ID_GRAPH_MATERIAL) &&
            std::find(references.begin(), references.end(), material) == references.end())
            references.push_back(material);
    }

    static bool HasConnectedOutput(const HostGraphNode* node)
    {
        const Int32 count = node->GetOutPortCount();
        for (Int32 i = 0; i < count; ++i)
            if (HostGraphPort* port = node->GetOutPort(i); port && port->GetConnectionCount() > 0)
                return true;
        return false;
    }
};

// The text of a new unique id; empty when the host cannot make one.
HostString NewExecutionId()
{
    HostServices* host = kx::Host();
    HostString id;
    if (!host || !host->NewUniqueId(id))
        return HostString();
    return id;
}

// Cross-multiplied, so that 1/24 and 2/48 are the same time.
bool TimeDiffers(const HostTime& now, const HostTime& stored)
{
    if (now.num == stored.num && now.den == stored.den)
        return false;
    return __int128(now.num) * stored.den != __int128(now.den) * stored.num;
}

// Marks the plug-in's lights that take their shader from the material changed.
class MaterialLightWalker final : public SceneWalker {
public:
    MaterialLightWalker(HostDocument* doc, HostMaterial* material) : SceneWalker(doc), m_material(material) {}
    void Enter(HostObject* object, WalkContext context, int32_t& mask) override
    {
        (void)context;
        mask = VisitAll;
        if (!object || !object->IsInstanceOf(kLightObject))
            return;
        HostMaterial* assigned = nullptr;
        if (GetTextureTagShaderNode(object, document, nullptr, &assigned) && assigned == m_material)
            object->SetDirty(DIRTYFLAGS_DATA);
    }

private:
    HostMaterial* m_material;
};

} // namespace

void RefreshSpecialGraphNodes(HostGraphNode* node, bool withSiblings)
{
    for (HostGraphNode* n = node; n; n = withSiblings ? n->GetNext() : nullptr) {
        if (n->GetType() == ID_GV_BAKER) {
            if (auto* baker = dynamic_cast<BakerNodeData*>(GetPluginNodeData(n)))
                baker->RestoreSubstanceLinks(n);
        } else if (n->GetType() == ID_GV_MULTISHADER) {
            if (auto* multi = dynamic_cast<MultiShader*>(GetPluginNodeData(n)))
                multi->RelinkSubstanceShaders(n);
        }
        for (HostGraphNode* child = n->GetDown(); child; child = child->GetNext())
            RefreshSpecialGraphNodes(child, false);
    }
}

bool NotifySpecialNodesOfChangedObjects(HostGraphNode* node, const SubstanceAssetSet& changed, bool withSiblings)
{
    bool marked = false;
    for (HostGraphNode* n = node; n; n = withSiblings ? n->GetNext() : nullptr) {
        if (n->GetType() == ID_GV_BAKER) {
            if (auto* baker = dynamic_cast<BakerNodeData*>(GetPluginNodeData(n)))
                marked |= baker->TouchSubstanceShaders(n, changed);
        } else if (n->GetType() == ID_GV_MULTISHADER) {
            if (auto* multi = dynamic_cast<MultiShader*>(GetPluginNodeData(n)))
                marked |= multi->MarkChangedSubstanceShaders(n, changed);
        }
        for (HostGraphNode* child = n->GetDown(); child; child = child->GetNext())
            marked |= NotifySpecialNodesOfChangedObjects(child, changed, false);
    }
    return marked;
}

bool GraphMaterial::ExecuteGraph(HostElement* element, bool& changed)
{
    changed = false;
    HostMaterial* material = element ? element->ToMaterial() : nullptr;
    GraphMaterial* gm = material ? GetGraphMaterialData(material) : nullptr;
    if (!gm)
        return false;
    CoreLockGuard guard(gm->lock);
    HostNodeMaster* master = gm->nodeMaster;
    HostGraphNode* root = master ? master->GetRoot() : nullptr;
    if (!root)
        return false;
    HostElement* owner = master->GetOwner();
    HostDocument* doc = owner ? owner->GetDocument() : nullptr;
    LWKX_ASSERT(doc);
    if (!doc)
        return false;

    // Baker and multi-shader nodes link their Substance shaders again when asked, and mark the
    // shaders of changed assets changed before the walk sums the changes.
    if (gm->refreshSpecialNodes) {
        RefreshSpecialGraphNodes(root, true);
        gm->refreshSpecialNodes = false;
    }
    // A marked shader lies below its node, whose change sum does not see it: the marks alone
    // call for an evaluation, so that the node bakes the new image.
    SubstanceAssetSet changedAssets;
    UpdateSubstanceAssetSignatures(gm->objectSignatures, changedAssets, doc);
    const bool substanceMarked = !changedAssets.empty() && NotifySpecialNodesOfChangedObjects(root, changedAssets, true);

    gm->linkedContentAnimated = false;
    gm->shaderTimeDependent = false;
    bool specialNodeFound = false;
    // Read where it is used: the decision needs it only for graphs with special nodes.
    auto bakeFlag = [doc] { return GetShaderBakeSettings(doc, false).reuseExisting; };

    GraphExecuteVisitor visitor;
    visitor.document = doc;
    visitor.linkedContentAnimated = &gm->linkedContentAnimated;
    visitor.shaderTimeDependent = &gm->shaderTimeDependent;
    visitor.specialNodeFound = &specialNodeFound;
    if (gm->rescanTextures) {
        TexturePathResolver resolver(doc, nullptr, nullptr, 0, nullptr);
        visitor.resolver = &resolver;
        WalkGraphNodes(root, false, visitor);
        visitor.resolver = nullptr;
        gm->rescanTextures = false;
    } else {
        WalkGraphNodes(root, false, visitor);
    }

    const UInt64 dirty = GetMaterialDirtyCount(material);
    changed = dirty != gm->storedDirtyCount || visitor.nodeChangeSum != gm->nodeSignature || substanceMarked;
    const HostTime now = doc->GetTime();
    const bool timeChanged = TimeDiffers(now, gm->storedTime);

    // The reference nodes' materials in document order, as CollectGraphReferences gives them.
    MaterialReferenceSet& references = visitor.references;
    if (references.size() > 1) {
        MaterialReferenceSet sorted;
        for (HostMaterial* m = doc->GetFirstMaterial(); m; m = m->GetNext())
            if (std::find(references.begin(), references.end(), m) != references.end())
                sorted.push_back(m);
        references.swap(sorted);
    }
    if (!(gm->linkedContentAnimated && gm->shaderTimeDependent)) {
        for (HostMaterial* referenced : references) {
            const GraphMaterial* other = referenced == material ? nullptr : GetGraphMaterialData(referenced);
            if (!other)
                continue;
            gm->linkedContentAnimated |= other->linkedContentAnimated;
            gm->shaderTimeDependent |= other->shaderTimeDependent;
        }
    }

    const BaseContainer* settings = material->GetDataInstance();
    const bool animatedPreview = settings && settings->GetBool(GRAPHMATERIAL_ANIMATED_PREVIEW);
    const bool previewDue = gm->previewTimeUpdates && animatedPreview && timeChanged &&
                            (gm->linkedContentAnimated || gm->shaderTimeDependent);
    const bool bakeTurnedOff = specialNodeFound && gm->storedBakeFlag && !bakeFlag();
    if (!(changed || (gm->linkedContentAnimated && timeChanged) || previewDue ||
          visitor.linkChangeSum != gm->linkSignature || bakeTurnedOff)) {
        changed = false;
        return true;
    }

    changed = true;
    gm->valid = false;
    if (std::find(references.begin(), references.end(), material) != references.end()) {
        LW_Log(LW_LOG_DEBUG, "ExecuteGraph: Material %s: Loop detected in Shader Graph",
               MaterialUniqueName(material, 0, std::string()).c_str());
        return false;
    }
    // The host's run pulls a chain of nodes with one call level a node; a chain longer than a
    // thread's stack can take is refused before it runs.
    if (const int32_t depth = LongestGraphChain(root); depth > kMaxGraphEvaluationDepth) {
        LW_Log(LW_LOG_ERROR, "Material '%s': Shader Graph is %d nodes deep, more than the %d its evaluation can take",
               HostToStdString(material->GetName()).c_str(), int(depth), int(kMaxGraphEvaluationDepth));
        return false;
    }
    // Nothing made the master's calculation object before the first evaluation needs it.
    if (!gm->calculation)
        gm->calculation = master->AllocCalculation();
    if (const Int32 error = master->Execute(gm->calculation, doc); error != 0) {
        LW_Log(LW_LOG_DEBUG, "ExecuteGraph: CalcError:%d Name:%s", int(error),
               MaterialUniqueName(material, 0, std::string()).c_str());
        return false;
    }
    if (GetGraphMaterialOutputShaderNode(material, nullptr)) {
        MaterialLightWalker lights(doc, material);
        lights.Walk(doc);
    }
    if (previewDue)
        material->SetDirty(DIRTYFLAGS_DATA);
    // The material's count includes the signatures: it is taken after they are stored, so that
    // the next unchanged call finds the same count and does not run again.
    gm->nodeSignature = visitor.nodeChangeSum;
    gm->linkSignature = visitor.linkChangeSum;
    gm->storedDirtyCount = GetMaterialDirtyCount(material);
    gm->storedTime = now;
    gm->valid = true;
    gm->storedBakeFlag = bakeFlag();
    gm->executionId = NewExecutionId();
    return true;
}
