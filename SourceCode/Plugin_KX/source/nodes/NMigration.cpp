/*
 * Carries the gamma settings of legacy texture nodes over to colour space and gamma values, in two
 * stages. While stored data is adapted, the tree is walked down to the plugin's nodes, whose old
 * ports are read and turned into pending dictionaries kept as attributes on the node, keyed by
 * port id. Later the material functions walk a live graph and write those entries to the real
 * ports inside one transaction per material. The dictionaries link the stages, so the value types
 * stored by the first must be the ones the second asks for. A version attribute on each plugin
 * node decides whether the conversion runs.
 */
#include "nodes/NMigration.h"

#include "base/Utils.h"
#include "nodes/NGraphNode.h"
#include "nodes/NMaterialGraph.h"

#include <kx/elements.h>
#include <kx/host.h>
#include <lw/lwcore.h>

#include <cmath>
#include <limits>

using namespace zentor;

namespace {

constexpr const char* kAssertFile = "source/nodes/NMigration";
// Id of the child under which a stored or live node's input ports are looked up during import.
constexpr const char* kInputs = "<";
constexpr const char* kDefaultValue = "zentor.description.data.base.defaultvalue";

constexpr const char* kColorSpaceSRGB = "LW_INPUT_COLORSPACE_SRGB";
constexpr const char* kColorSpaceSRGBLinear = "LW_INPUT_COLORSPACE_SRGB_LINEAR";
constexpr const char* kColorSpaceRaw = "LW_INPUT_COLORSPACE_RAW";

// One texture input of a legacy node with the ports that described its gamma. The names are short
// and become full port ids only when joined to the node id.
struct LegacyTextureSlot {
    const char* texture;
    const char* gammaOverride; // null: counts as on
    const char* srgb;          // null: counts as off
    const char* gamma;
    const char* targetGamma; // null: the gamma port itself
    // Decides the case of override on, sRGB off and gamma 1.0: true gives the linear sRGB colour
    // space, false gives raw.
    bool keepLinearAtUnitGamma;
};

struct LegacyNodeKind {
    const char* nodeId;
    std::vector<LegacyTextureSlot> slots;
};

// In the order the base template is compared with.
const LegacyNodeKind kLegacyKinds[] = {
    {"lorvane4kx.nodes.core.cameramap", {{"tex0", nullptr, nullptr, "gamma0", "tex0_gamma", true}}},
    {"lorvane4kx.nodes.core.environment",
     {{"tex0", "tex0_gammaoverride", "tex0_srgb", "tex0_gamma", nullptr, true},
      {"tex1", "tex1_gammaoverride", "tex1_srgb", "tex1_gamma", nullptr, true},
      {"tex2", "tex2_gammaoverride", "tex2_srgb", "tex2_gamma", nullptr, true},
      {"tex3", "tex3_gammaoverride", "tex3_srgb", "tex3_gamma", nullptr, true},
      {"tex4", "tex4_gammaoverride", "tex4_srgb", "tex4_gamma", nullptr, true}}},
    {"lorvane4kx.nodes.core.light_dome",
     {{"tex0", "tex0_gammaoverride", nullptr, "tex0_gamma", nullptr, true},
      {"tex1", "tex1_gammaoverride", "tex1_srgb", "tex1_gamma", nullptr, true}}},
    {"lorvane4kx.nodes.core.sprite", {{"tex0", "tex0_gammaoverride", "tex0_srgb", "tex0_gamma", nullptr, true}}},
    {"lorvane4kx.nodes.core.texturesampler",
     {{"tex0", "tex0_gammaoverride", "tex0_srgb", "tex0_gamma", nullptr, false}}},
};

// Port ids are the node id, a dot and the short name, so tex0 of the sprite node becomes
// "lorvane4kx.nodes.core.sprite.tex0".
std::string PortId(const char* nodeId, const char* port)
{
    return std::string(nodeId) + "." + port;
}

Error MissingStoredValue()
{
    return Error(ErrorKind::IllegalState, __FILE__, __LINE__, "@The stored node lacks a legacy port or its value");
}

// The stored port of that id in the node's input list.
Result<std::unique_ptr<SerializationData>> StoredPort(SerializationData& node, const std::string& portId)
{
    std::unique_ptr<SerializationData> inputs = node.FindChild(Id(kInputs));
    if (!inputs)
        return MissingStoredValue();
    // The text is checked before an Id is built from it, so an unacceptable port id ends in the
    // same error as a port that is absent.
    if (!Id::IsAcceptedText(portId))
        return MissingStoredValue();
    std::unique_ptr<SerializationData> port = inputs->FindChild(Id(portId));
    if (!port)
        return MissingStoredValue();
    return port;
}

// Reads the default value of a stored input port as T. A missing port, a missing value and an
// unpopulated value all come back as errors, so callers never mistake them for a real false or
// 0.0.
template <class T>
Result<T> StoredDefault(SerializationData& node, const std::string& portId)
{
    Result<std::unique_ptr<SerializationData>> port = StoredPort(node, portId);
    if (port.IsError())
        return port.GetError();
    const Data* value = (*port)->GetAttributes().Find(Id(kDefaultValue));
    if (!value || !value->IsPopulated())
        return MissingStoredValue();
    return value->Get<T>();
}

// The node's pending-change dictionary entry set (the dictionary made when absent).
Result<void> SetPending(SerializationData& node, const char* attribute, const std::string& key, Data value,
                        bool illegalStateWhenRefused)
{
    // An existing dictionary is kept, not replaced. That lets the five slots of the environment
    // node add their entries one after another to the same attribute.
    Result<Data*> entry = node.GetAttributes().FindOrInsert(Id(attribute), Data(DataDictionary()));
    if (entry.IsError() || !*entry) {
        // Both settings of the flag return the same error; it only chooses whether an assertion is
        // reported as well.
        if (!illegalStateWhenRefused)
            ReportAssertion(kAssertFile, __LINE__);
        return Error(ErrorKind::IllegalState, __FILE__, __LINE__, "@The pending changes cannot be stored");
    }
    const DataDictionary* stored = (*entry)->GetPtr<DataDictionary>();
    if (!stored) {
        ReportAssertion(kAssertFile, __LINE__);
        return ZENTOR_ERROR(NullPointer);
    }
    if (!Id::IsAcceptedText(key))
        return ZENTOR_ERROR(IllegalArgument, "@" + key + " is no id");
    // The change is made on a copy and written back at the end, so a refused Set leaves the stored
    // dictionary as it was.
    DataDictionary dictionary = *stored;
    if (Result<void> r = dictionary.Set(Id(key), std::move(value)); r.IsError())
        return r;
    **entry = Data(std::move(dictionary));
    return {};
}

// Matches the plugin's name anywhere in the id, not just at its start. An empty id does not match,
// so such an item is treated as something to descend into.
bool IsPluginTemplate(const Id& baseTemplate)
{
    return baseTemplate.GetString().find("lorvane4kx") != std::string::npos;
}

// The other items' children, for AdaptPorts and AdaptNode alike: nodes are descended into, port
// lists and ports are not.
Result<void> Descend(SerializationData& item, Result<void> (*operation)(SerializationData&))
{
    NodePath path;
    GraphKind kind = kGraphNode;
    // An item without a path, or one that is not a node, ends the walk here with success, so it
    // does not abort the import of its siblings.
    if (!item.GetPath(path, kind) || kind != kGraphNode)
        return {};
    return item.GetChildren([operation](SerializationData& child) { return operation(child); });
}

void Diagnostic(const Error& error)
{
    LW_Log(LW_LOG_DEBUG, "%s", error.ToString().c_str());
}

} // namespace

// Converts every texture slot of a stored node whose template is one of the legacy kinds, and
// leaves other templates untouched. Nodes at version 1 or later are skipped because their ports
// already hold the new meaning; converting again would read a new gamma as an old one.
void AdaptLegacyNodeGamma(Int64 version, SerializationData& node, const Id& baseTemplateId)
{
    if (version >= 1)
        return;
    for (const LegacyNodeKind& kind : kLegacyKinds) {
        if (baseTemplateId != Id(kind.nodeId))
            continue;
        for (const LegacyTextureSlot& slot : kind.slots) {
            const std::string texture = PortId(kind.nodeId, slot.texture);
            const std::string gamma = PortId(kind.nodeId, slot.gamma);
            // A slot that fails keeps what it wrote; the next one runs.
            if (!slot.gammaOverride)
                (void)ConvertLegacyNodeGamma(node, true, false, gamma, slot.keepLinearAtUnitGamma, texture,
                                             slot.targetGamma ? PortId(kind.nodeId, slot.targetGamma) : std::string());
            else
                (void)ConvertLegacyNodeTextureSlot(node, PortId(kind.nodeId, slot.gammaOverride),
                                                   slot.srgb ? PortId(kind.nodeId, slot.srgb) : std::string(), gamma,
                                                   slot.keepLinearAtUnitGamma, texture);
        }
        return;
    }
}

// Reads the two switches of a slot and passes them on. An empty sRGB port id means the node had no
// such switch and counts as off, while a named port that cannot be read is an error. The result
// goes back to the gamma port itself, as no other target is given.
Result<void> ConvertLegacyNodeTextureSlot(SerializationData& node, const std::string& overridePortId,
                                          const std::string& srgbPortId, const std::string& gammaPortId,
                                          bool keepLinearAtUnitGamma, const std::string& texturePortId)
{
    Result<bool> override = StoredDefault<bool>(node, overridePortId);
    if (override.IsError())
        return override.GetError();
    bool srgb = false;
    if (!srgbPortId.empty()) {
        Result<bool> stored = StoredDefault<bool>(node, srgbPortId);
        if (stored.IsError())
            return stored.GetError();
        srgb = *stored;
    }
    return ConvertLegacyNodeGamma(node, *override, srgb, gammaPortId, keepLinearAtUnitGamma, texturePortId,
                                  std::string());
}

// Derives a colour space and a new gamma from the old switches. With override and sRGB on, gamma
// 2.2 gives sRGB and 1.0. With override on and sRGB off, 2.2 gives linear sRGB and stays 2.2,
// while 1.0 gives raw unless keepLinearAtUnitGamma is set. With override off the old gamma is
// dropped: 2.2 becomes 1.0 and the colour space keeps its initial value.
Result<void> ConvertLegacyNodeGamma(SerializationData& node, bool override, bool srgb, const std::string& gammaPortId,
                                    bool keepLinearAtUnitGamma, const std::string& texturePortId,
                                    const std::string& targetGammaPortId)
{
    Result<Float> g = StoredDefault<Float>(node, gammaPortId);
    if (g.IsError())
        return g.GetError();
    const char* colorSpace = "";
    double target = 1.0;
    if (override && srgb) {
        colorSpace = kColorSpaceSRGB;
    } else if (override && std::fabs(*g - 1.0) < std::numeric_limits<double>::epsilon() && !keepLinearAtUnitGamma) {
        colorSpace = kColorSpaceRaw;
    } else if (override) {
        colorSpace = kColorSpaceSRGBLinear;
        target = *g;
    }
    // A separate target port gets its gamma through the pending dictionary, even when the value is
    // unchanged; the old port keeps what it stored. Without a target the stored gamma port is
    // rewritten at once, and only if the value differs.
    if (!targetGammaPortId.empty()) {
        if (Result<void> r = SetPending(node, kPendingGammaAttr, targetGammaPortId, Data(Float(target)), false);
            r.IsError())
            return r;
    } else if (!(*g == target)) {
        Result<std::unique_ptr<SerializationData>> port = StoredPort(node, gammaPortId);
        if (port.IsError())
            return port.GetError();
        Data* value = (*port)->GetAttributes().Find(Id(kDefaultValue));
        if (!value)
            return MissingStoredValue();
        *value = Data(Float(target));
    }
    // The colour space is stored last and for every case, including the one with override off, so
    // each converted texture port ends up with an entry.
    return SetPending(node, kPendingColorSpaceAttr, texturePortId, Data(HostString(colorSpace)), true);
}

// Stamps plugin nodes with the current adapter version and walks through other nodes to reach
// them. A stamped node is not descended into.
Result<void> ImportAdapter::AdaptPorts(SerializationData& item)
{
    if (IsPluginTemplate(item.GetBaseTemplate())) {
        Result<Data*> version =
            item.GetAttributes().FindOrInsert(Id(kImportAdapterVersionAttr), Data(kImportAdapterVersion));
        if (version.IsError())
            return version.GetError();
        if (!*version)
            return ZENTOR_ERROR(NullPointer);
        **version = Data(kImportAdapterVersion);
        return {};
    }
    return Descend(item, &ImportAdapter::AdaptPorts);
}

// Runs the legacy conversion on plugin nodes and walks through other nodes to reach them. Failed
// slots do not surface here: a plugin node returns success whatever the conversion did.
Result<void> ImportAdapter::AdaptNode(SerializationData& item)
{
    const Id baseTemplate = item.GetBaseTemplate();
    if (IsPluginTemplate(baseTemplate)) {
        const Data* stored = item.GetAttributes().Find(Id(kImportAdapterVersionAttr));
        const Int64* version = stored ? stored->GetPtr<Int64>() : nullptr;
        // A node with no version, or with one that is not an Int64, counts as version 0 and is
        // therefore converted.
        AdaptLegacyNodeGamma(version ? *version : 0, item, baseTemplate);
        return {};
    }
    return Descend(item, &ImportAdapter::AdaptNode);
}

namespace {

Result<Data> CreateImportAdapterEntry()
{
    // The two functions are given by position, ports first and node second, so they must not be
    // swapped.
    return Data(ImportAdapterInterface{&ImportAdapter::AdaptPorts, &ImportAdapter::AdaptNode});
}

// Entered at load; the host takes the entry back when it unloads the module.
const bool g_adapterDeclared = DeclareRegistryEntry(RegistryEntryDeclaration{
    Id(kImportAdaptersRegistryId), Id(kImportAdapterId), &CreateImportAdapterEntry, kAssertFile, __LINE__});

// Each entry of the node's pending dictionary handed to apply; false (the attribute kept) when
// the node has none or one entry cannot be applied.
bool ApplyPendingDictionary(const GraphNode& node, const char* attribute,
                            const std::function<Result<void>(const Id& key, const Data& value)>& apply)
{
    Result<Data> stored = GraphNodeGetValue(node, Id(attribute));
    if (stored.IsError()) {
        Diagnostic(stored.GetError());
        return false;
    }
    // Having nothing pending is the normal case for most nodes and is left without a diagnostic,
    // unlike the errors around it.
    if (!stored->IsPopulated())
        return false;
    const DataDictionary* dictionary = stored->GetPtr<DataDictionary>();
    if (!dictionary) {
        Diagnostic(ZENTOR_ERROR(IllegalArgument, std::string("@") + attribute + " is no dictionary"));
        return false;
    }
    // ForEach is given no way to stop, so the first error is remembered and turns the remaining
    // calls into no-ops. It is also the error that gets logged.
    Result<void> failed;
    dictionary->ForEach([&](const Id& key, const Data& value) {
        if (failed.IsError())
            return;
        failed = apply(key, value);
    });
    if (failed.IsError()) {
        Diagnostic(failed.GetError());
        return false;
    }
    // Removed only after every entry was applied. Once it is gone, a later run finds nothing to do
    // and cannot overwrite values edited in the meantime.
    if (Result<void> removed = GraphNodeRemoveValue(node, Id(attribute)); removed.IsError()) {
        Diagnostic(removed.GetError());
        return false;
    }
    return true;
}

Result<GraphNode> InputPort(const GraphNode& node, const Id& portId)
{
    Result<GraphNode> inputs = GraphNodeGetInputs(node);
    if (inputs.IsError())
        return inputs;
    return GraphNodeFindChild(*inputs, portId, kGraphAny);
}

// Writes a pending colour space to the "colorspace" child of the texture port, not to the port
// itself. The value must be a HostString, the type the import stage stores.
Result<void> SetColorSpace(const GraphNode& node, const Id& portId, const Data& value)
{
    const HostString* text = value.GetPtr<HostString>();
    if (!text)
        return ZENTOR_ERROR(IllegalArgument, "@A pending colour space is no text");
    Result<GraphNode> port = InputPort(node, portId);
    if (port.IsError())
        return port.GetError();
    // An absent port is turned into an empty member instead of being searched, so a missing port
    // and a missing child both end in the validity check below.
    Result<GraphNode> member = port->IsEmpty() ? Result<GraphNode>(GraphNode())
                                               : GraphNodeFindChild(*port, Id("colorspace"), kGraphAny);
    if (member.IsError())
        return member.GetError();
    if (!GraphNodeIsValid(*member)) {
        ReportAssertion(kAssertFile, __LINE__);
        return EmptyGraphNodeError(__FILE__, __LINE__);
    }
    return GraphNodeSetValue(*member, Id(kDefaultValue), Data(*text));
}

// Writes a pending gamma to the port's own default value. Only a Float is accepted, with no
// conversion from other number types, which matches what the import stage stores.
Result<void> SetGamma(const GraphNode& node, const Id& portId, const Data& value)
{
    const Float* gamma = value.GetPtr<Float>();
    if (!gamma)
        return ZENTOR_ERROR(IllegalArgument, "@A pending gamma is no float64");
    Result<GraphNode> port = InputPort(node, portId);
    if (port.IsError())
        return port.GetError();
    if (!GraphNodeIsValid(*port)) {
        ReportAssertion(kAssertFile, __LINE__);
        return EmptyGraphNodeError(__FILE__, __LINE__);
    }
    return GraphNodeSetValue(*port, Id(kDefaultValue), Data(*gamma));
}

} // namespace

// Applies what the import left on one node, colour spaces before gammas, and returns true if that
// changed it. Nodes without a template id are passed over. If a colour space entry fails, the
// gammas are not touched.
bool ApplyPendingNodeChanges(const GraphNode& node)
{
    if (GetNodeTemplateId(node).IsEmpty())
        return false;
    Result<Data> colorSpaces = GraphNodeGetValue(node, Id(kPendingColorSpaceAttr));
    bool changed = false;
    // A colour space attribute that cannot be read is handled like an absent one, so pending
    // gammas still get their turn.
    if (colorSpaces.IsOk() && colorSpaces->IsPopulated()) {
        if (!ApplyPendingDictionary(node, kPendingColorSpaceAttr,
                                    [&](const Id& key, const Data& value) { return SetColorSpace(node, key, value); }))
            return false;
        changed = true;
    }
    Result<Data> gammas = GraphNodeGetValue(node, Id(kPendingGammaAttr));
    if (gammas.IsError() || !gammas->IsPopulated())
        return changed;
    return ApplyPendingDictionary(node, kPendingGammaAttr,
                                  [&](const Id& key, const Data& value) { return SetGamma(node, key, value); });
}

// Applies the pending changes of one material's graph and returns the number of nodes changed. The
// material must not be null, since it is sent a message after a successful commit. Setup problems
// are logged at debug level and give 0.
Int32 MigrateNodeMaterial(HostMaterial* material)
{
    const GraphModelRef graph = HostMaterialGetNodeGraph(material, Id(kNodeSpaceId));
    if (!graph) {
        Diagnostic(ZENTOR_ERROR(IllegalState, "@The material has no graph of the node space"));
        return 0;
    }
    Result<GraphNode> root = GraphGetRoot(graph);
    if (root.IsError()) {
        Diagnostic(root.GetError());
        return 0;
    }
    // Nodes are collected before the transaction begins, so each early return up to that point has
    // nothing to roll back.
    GraphNodeSet nodes;
    if (Result<void> collected = CollectGraphNodes(*root, nodes); collected.IsError()) {
        Diagnostic(collected.GetError());
        return 0;
    }
    if (nodes.empty())
        return 0;
    Result<GraphTransaction> transaction = GraphBeginTransaction(graph);
    if (transaction.IsError()) {
        Diagnostic(transaction.GetError());
        return 0;
    }
    Int32 count = 0;
    for (const GraphNode& node : nodes)
        count += ApplyPendingNodeChanges(node) ? 1 : 0;
    // With no node counted the transaction is rolled back. This discards writes made by a node
    // that failed halfway and spares the graph an empty change.
    if (count == 0) {
        GraphTransactionRollback(*transaction);
        return 0;
    }
    if (Result<void> committed = GraphTransactionCommit(*transaction); committed.IsError())
        Diagnostic(committed.GetError());
    else
        material->Message(MSG_UPDATE);
    return count;
}

// Returns the sum of changed nodes, not of materials: two materials with 3 and 0 changed nodes
// give 3. A null document gives 0. Each material has its own transaction, so one that cannot be
// migrated does not hold up the next.
Int32 MigrateDocumentNodeMaterials(HostDocument* document)
{
    Int32 sum = 0;
    for (HostMaterial* m = document ? document->GetFirstMaterial() : nullptr; m; m = m->GetNext())
        if (IsLorvaneNodeMaterial(m))
            sum += MigrateNodeMaterial(m);
    return sum;
}
