#include "nodes/NNodeUtils.h"

#include "base/Utils.h"

#include <mutex>

using namespace zentor;

namespace {

constexpr const char* kAssertFile = "source/nodes/NNodeUtils";

ClassRef FindClassOrNull(const char* classId)
{
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return NullClass();
    ClassRef cls = host->FindClass(Id(classId));
    return cls ? cls : NullClass();
}

} // namespace

Id IdFromString(const std::string& text)
{
    if (!Id::IsAcceptedText(text)) {
        ReportAssertion(kAssertFile, 813);
        return Id();
    }
    return Id(text);
}

Id InternedIdFromCString(const char* text)
{
    if (!text) {
        ReportAssertion(kAssertFile, 827);
        return Id();
    }
    Id id = IdFromString(text);
    if (id.IsEmpty())
        return id;
    Id interned = id.Intern();
    if (!interned.IsInterned() || interned != id) {
        ReportAssertion(kAssertFile, 827);
        return Id();
    }
    return interned;
}

Result<bool> IsGroupNode(const GraphNode& node)
{
    return node.GetValue<bool>(Id(graphattr::kIsGroup));
}

namespace {

// The asset id {id, version} of a node; an error when it cannot be read.
Result<IdArray> ReadAssetId(const GraphNode& node)
{
    Result<IdArray> asset = node.GetValue<IdArray>(Id(graphattr::kAssetId));
    if (asset.IsError())
        return asset;
    if (asset->empty())
        return ZENTOR_ERROR(IllegalState, "@Asset id without template id");
    return asset;
}

} // namespace

Id GetNodeTemplateId(const GraphNode& node)
{
    Result<IdArray> asset = ReadAssetId(node);
    return asset.IsOk() ? asset->front() : Id();
}

Id GetNodeBaseTemplateId(const GraphNode& node)
{
    // A port answers through the node it belongs to.
    Result<GraphKind> kind = node.GetKind();
    if (kind.IsError())
        return Id();
    GraphNode owner = node;
    if (*kind != kGraphNode) {
        Result<GraphNode> ancestor = node.GetAncestor(kGraphNode);
        if (ancestor.IsError() || ancestor->IsEmpty())
            return Id();
        owner = *ancestor;
    }
    if (ReadAssetId(owner).IsError())
        return Id();
    Result<Id> own = node.GetId();
    if (own.IsError())
        return Id();
    std::string text = own->GetString();
    const size_t at = text.find('@');
    if (at != std::string::npos) {
        ReportAssertion(kAssertFile, __LINE__);
        text.resize(at);
    }
    return IdFromString(text);
}

bool IsLorvaneNode(const GraphNode& node)
{
    // The OSL node and the core nodes are recognised once the shader registry exists.
    (void)node;
    return false;
}

ClassRef GetNodeSpaceClassDeclaration()
{
    static std::mutex lock;
    static ClassRef resolved;
    std::lock_guard<std::mutex> guard(lock);
    if (resolved)
        return resolved;
    ClassRef cls = FindClassOrNull("lorvane4kx.class.nodespace");
    // The null class is not kept: a later call may find the class once the host has it.
    if (!cls->IsNull())
        resolved = cls;
    return cls;
}

ClassRef GetMaterialExchangeClassDeclaration()
{
    return FindClassOrNull("lorvane4kx.class.materialexchange");
}

ClassRef GetPreviewImageProviderClassDeclaration()
{
    return FindClassOrNull("lorvane4kx.class.previewimageprovider");
}

ClassRef GetNodeMaterialImportClassDeclaration()
{
    return FindClassOrNull("zentor.class.nodespacelorvaneimport");
}

Result<void> SetStartNodePath(const GraphNode& root, const NodePath& path)
{
    if (root.IsEmpty())
        return EmptyGraphNodeError(__FILE__, __LINE__);
    const Id contextId(graphattr::kNodeSpaceContext);
    DataDictionary context;
    // A root without a context yet gets a new one.
    Result<Data> stored = root.GetValue(contextId);
    if (stored.IsOk() && stored->IsPopulated()) {
        Result<DataDictionary> dict = stored->Get<DataDictionary>();
        if (dict.IsError())
            return dict.GetError();
        context = *dict;
    }
    Result<void> set = context.Set(Id(graphattr::kStartNodePath), IdArray(path));
    if (set.IsError())
        return set;
    return root.SetValue(contextId, Data(std::move(context)));
}

Id OutputPortIdByKind(Int32 kind)
{
    static const char* const kPorts[] = {
        "lorvane4kx.node.output.surface", "lorvane4kx.node.output.displacement",
        "lorvane4kx.node.output.environment", "lorvane4kx.node.output.volume", "lorvane4kx.node.output.light",
    };
    if (kind < 0 || kind > 4) {
        ReportAssertion(kAssertFile, __LINE__);
        kind = 0;
    }
    return Id(kPorts[kind]);
}

Result<void> SetupImageNode(const GraphNode& imageNode, const zentor::Url& file)
{
    (void)imageNode;
    (void)file;
    return ZENTOR_ERROR(NotImplemented);
}

Result<void> HandleMaterialMessage(const GraphNode& root, Int32 messageId, void* data1, void* data2)
{
    (void)root;
    (void)messageId;
    (void)data1;
    (void)data2;
    return ZENTOR_ERROR(NotImplemented);
}

Result<zentor::Url> GetLayerSetUrl(const GraphNode& imageNode)
{
    (void)imageNode;
    return ZENTOR_ERROR(NotImplemented);
}

Result<void> InitNodePortBundles(NodePrototype& prototype, const Id& nodeId)
{
    // The bundles keep the defaults of their own descriptions until the shader registry fills them.
    (void)prototype;
    (void)nodeId;
    return {};
}
