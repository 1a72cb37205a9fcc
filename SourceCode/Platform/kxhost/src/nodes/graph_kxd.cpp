// Node materials' graphs in .kxd documents. Only what was set on an item is written (a node's
// template gives the rest again when the document is read), so what was read is written back as
// it stood, also for nodes whose template registered after the document was read.
#include "graph_kxd.h"

#include "graph_model.h"
#include "nodejson.h"

#include "kxhost/document.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace kxhost::nodes {

using namespace zentor;

namespace {

// Converts node graphs between JSON and GraphState. On reading, ReadSpace first has ReadNodes
// build items from the stored form, then CompleteFromTemplate adds what the templates supply, and
// wires come last because their paths may end at ports that only a template supplied. Errors in
// the JSON are thrown as ReadFailure from any depth and caught in ReadNodeSpaces, which passes on
// the message and the value it concerns. On writing, WriteNodeSpaces copies each graph, lets the
// import adapters work on the copy and writes it without the ports that hold nothing of their own.
struct ReadFailure {
    std::string message;
    // Not owned: it points into the JSON being read, or to the static null that Member returns, so
    // the JSON must live as long as the failure is used.
    const Json::Value* at;
};

// Never returns, so code after a failed check can rely on the kind it checked. Call it only
// beneath ReadNodeSpaces, where the exception is caught.
[[noreturn]] void Fail(const Json::Value& at, const std::string& message)
{
    throw ReadFailure{message, &at};
}

// This and the next four build their id on first use and return a reference to it. They must go on
// returning references, because the lists passed to WriteValues hold the addresses.
const Id& AttrAssetId()
{
    static const Id id(graphattr::kAssetId);
    return id;
}
const Id& AttrName()
{
    static const Id id(graphattr::kName);
    return id;
}
const Id& AttrType()
{
    static const Id id(graphattr::kType);
    return id;
}
const Id& AttrConstant()
{
    static const Id id(graphattr::kConstant);
    return id;
}
const Id& AttrDefault()
{
    static const Id id(graphattr::kDefault);
    return id;
}

// A missing key and an explicit null look the same to callers, which is why they test only isNull.
// The value has to be an object, as jsoncpp's find does not accept other kinds such as arrays or
// strings.
const Json::Value& Member(const Json::Value& v, const char* key)
{
    static const Json::Value null;
    const Json::Value* m = v.find(key, key + std::strlen(key));
    return m ? *m : null;
}

void CheckKeys(const Json::Value& v, std::initializer_list<const char*> allowed)
{
    for (const std::string& key : v.getMemberNames())
        if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; }))
            Fail(v[key], "unknown key \"" + key + "\"");
}

Id ReadId(const Json::Value& v, const char* what)
{
    if (!v.isString())
        Fail(v, std::string("expected ") + what + " as a string");
    Id id(v.asString());
    if (id.IsEmpty())
        Fail(v, std::string("\"") + v.asString() + "\" is no valid " + what);
    return id;
}

// Strings are read in Text mode, the mode WriteValue also uses; the two must stay the same for a
// value to come back as it was written.
Data ReadData(const Json::Value& v)
{
    Result<Data> d = DataFromJson(v, JsonStrings::Text);
    if (d.IsError())
        Fail(v, d.GetError().GetMessage());
    return *d;
}

NodePath ReadPath(const Json::Value& v)
{
    if (!v.isArray())
        Fail(v, "expected a node path (an array of ids)");
    NodePath path;
    for (const Json::Value& id : v)
        path.push_back(ReadId(id, "path id"));
    return path;
}

// Adds to what the dictionary already holds, so callers can set the values that have keys of their
// own first and the general attributes afterwards.
void ReadValues(const Json::Value& v, DataDictionary& into)
{
    if (!v.isObject())
        Fail(v, "expected an object of attributes");
    for (const std::string& key : OrderedMemberNames(v)) {
        const Id id(key);
        if (id.IsEmpty())
            Fail(v[key], "\"" + key + "\" is no valid attribute id");
        (void)into.Set(id, ReadData(v[key]));
    }
}

// Tells the two written forms of a port apart. An object with no keys but these five, {} included,
// is the long form; anything else, such as 0.5 or {"x": 1}, is the default value itself. ReadPort
// and WritePort both depend on this test, so a new port key has to be added here too.
bool IsPortObject(const Json::Value& v)
{
    if (!v.isObject())
        return false;
    for (const std::string& key : v.getMemberNames())
        if (key != "type" && key != "constant" && key != "default" && key != "attributes" && key != "ports")
            return false;
    return true;
}

// The stored form of one item of a graph being read or written, for the import adapters.
class StoredItem final : public SerializationData, SerializationAttributes {
public:
    // Keeps a handle and looks the item up anew in each method, since an adapter may change the
    // graph between two calls. The state is only referenced and must outlive this object.
    StoredItem(GraphState& state, UInt64 handle) : m_state(state), m_handle(handle) {}
    bool GetPath(NodePath& path, GraphKind& kind) const override
    {
        const GraphItem* item = m_state.Find(m_handle);
        if (!item || m_handle == kRootItem)
            return false;
        path = m_state.Path(m_handle);
        kind = item->kind;
        return true;
    }
    SerializationAttributes& GetAttributes() override { return *this; }
    Id GetBaseTemplate() const override
    {
        const GraphItem* item = m_state.Find(m_handle);
        // The attribute holds the asset id first and its version second, as ReadNodes stores them;
        // only the first names the template.
        const Data* asset = item ? item->values.Find(AttrAssetId()) : nullptr;
        const IdArray* ids = asset ? asset->GetPtr<IdArray>() : nullptr;
        return ids && !ids->empty() ? (*ids)[0] : Id();
    }
    Result<void> GetChildren(const std::function<Result<void>(SerializationData& child)>& visit) override
    {
        const GraphItem* item = m_state.Find(m_handle);
        if (!item)
            return {};
        const std::vector<UInt64> children = item->children; // a visit may add items
        for (UInt64 c : children) {
            StoredItem child(m_state, c);
            if (Result<void> r = visit(child); r.IsError())
                return r;
        }
        return {};
    }
    std::unique_ptr<SerializationData> FindChild(const Id& id) override
    {
        const UInt64 child = m_state.FindChild(m_handle, id);
        return child ? std::make_unique<StoredItem>(m_state, child) : nullptr;
    }
    Data* Find(const Id& attribute) override
    {
        GraphItem* item = m_state.Find(m_handle);
        if (!item)
            return nullptr;
        const Data* found = item->values.Find(Canonical(attribute));
        return const_cast<Data*>(found);
    }
    // A value already there is kept and the initial one is dropped.
    Result<Data*> FindOrInsert(const Id& attribute, Data initial) override
    {
        GraphItem* item = m_state.Find(m_handle);
        if (!item)
            return ZENTOR_ERROR(IllegalState, "@The stored item is gone");
        const Id& key = Canonical(attribute);
        if (!item->values.Contains(key))
            if (Result<void> r = item->values.Set(key, std::move(initial)); r.IsError())
                return r.GetError();
        // An adapter that asked for a port's value has made the port part of the stored form, so
        // it is marked to be written by WritePort.
        if (IsPortKind(item->kind))
            item->stored = true;
        return const_cast<Data*>(item->values.Find(key));
    }

private:
    // Ports keep their default under the graph's own attribute id. An adapter that asks for
    // "zentor.description.data.base.defaultvalue" is led to that entry, so Find and FindOrInsert
    // reach the value ReadPort stored.
    static const Id& Canonical(const Id& attribute)
    {
        static const Id defaultValue("zentor.description.data.base.defaultvalue");
        return attribute == defaultValue ? AttrDefault() : attribute;
    }
    static bool IsPortKind(GraphKind kind) { return kind == kGraphInputPort || kind == kGraphOutputPort; }
    GraphState& m_state;
    UInt64 m_handle;
};

// Returns copies, because the pointer taken from an entry is good only while the local entry
// lives, which is one pass of the loop.
std::vector<ImportAdapterInterface> ImportAdapters()
{
    std::vector<ImportAdapterInterface> adapters;
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return adapters;
    const Id registryId(kImportAdaptersRegistryId);
    for (const Id& entryId : host->GetRegistryEntryIds(registryId)) {
        const Data entry = host->FindRegistryEntry(registryId, entryId);
        if (const ImportAdapterInterface* a = entry.GetPtr<ImportAdapterInterface>())
            adapters.push_back(*a);
    }
    return adapters;
}

// Every registered import adapter's operation on every top-level item below the root, in the
// registry's order; an adapter's failure is reported and the others go on.
void RunImportAdapters(GraphState& state, bool writing)
{
    for (const ImportAdapterInterface& a : ImportAdapters()) {
        const ImportAdapterInterface* adapter = &a;
        const auto& operation = writing ? adapter->adaptPorts : adapter->adaptNode;
        if (!operation)
            continue;
        // Copied anew for each adapter, since an operation may add items. With the adapters in the
        // outer loop, one has gone through all its top-level items before the next one starts.
        const std::vector<UInt64> top = state.items[kRootItem].children;
        for (UInt64 c : top) {
            StoredItem item(state, c);
            if (Result<void> r = operation(item); r.IsError())
                ReportError(r.GetError());
        }
    }
}

void ReadPorts(const Json::Value& v, GraphState& state, UInt64 owner, GraphKind kind);

void ReadPort(const Json::Value& v, GraphState& state, UInt64 port, GraphKind kind)
{
    GraphItem& item = state.items[port];
    // Set even when the port brings no value: a port written as {} has nothing else to show that
    // it was there, and this mark makes WritePort give {} again.
    item.stored = true;
    if (!IsPortObject(v)) {
        (void)item.values.Set(AttrDefault(), ReadData(v));
        return;
    }
    if (const Json::Value& type = Member(v, "type"); !type.isNull())
        (void)item.values.Set(AttrType(), Data(DataTypeName{ReadId(type, "data type id")}));
    if (const Json::Value& constant = Member(v, "constant"); !constant.isNull())
        (void)item.values.Set(AttrConstant(), ReadData(constant));
    if (const Json::Value& def = Member(v, "default"); !def.isNull())
        (void)item.values.Set(AttrDefault(), ReadData(def));
    if (const Json::Value& attributes = Member(v, "attributes"); !attributes.isNull()) {
        DataDictionary values = item.values;
        ReadValues(attributes, values);
        state.items[port].values = std::move(values);
    }
    // Nested ports take the kind of the port around them, so everything below an input port is an
    // input port as well.
    if (const Json::Value& ports = Member(v, "ports"); !ports.isNull())
        ReadPorts(ports, state, port, kind);
}

void ReadPorts(const Json::Value& v, GraphState& state, UInt64 owner, GraphKind kind)
{
    if (!v.isObject())
        Fail(v, "expected an object of ports");
    for (const std::string& key : OrderedMemberNames(v)) {
        const Id id(key);
        if (id.IsEmpty())
            Fail(v[key], "\"" + key + "\" is no valid port id");
        ReadPort(v[key], state, state.Add(owner, kind, id), kind);
    }
}

// The prototypes a document's nodes were completed from, kept while their ports' shared base
// values are looked up by prototype port.
struct SharedPortBases {
    std::set<NodePrototypeRef> prototypes;
    GraphState::PortBases bases;
};

// Nodes whose template is registered are completed at once; the others wait for it.
void CompleteFromTemplate(GraphState& state, UInt64 node, const Id& asset, SharedPortBases& shared)
{
    NodeSystemHost* host = NodeSystem();
    Result<NodeTemplateRef> found =
        host ? host->LoadTemplate(Id(kBuiltinRepositoryId), asset) : Result<NodeTemplateRef>(NodeTemplateRef());
    // A template with template parameters makes the node for the arguments its ports stored.
    Result<NodePrototypeRef> prototype =
        found.IsOk() && *found ? (*found)->Instantiate(state.TemplateArguments(node))
                               : Result<NodePrototypeRef>(NodePrototypeRef());
    // Only a template with parameters has its error reported, as its arguments came from the ports
    // of this node. In the other cases the node just stays pending below.
    if (prototype.IsError() && found.IsOk() && *found && (*found)->HasTemplateParameters())
        ReportError(prototype.GetError());
    if (prototype.IsError() || !*prototype) {
        // Remembers the asset on the item, which otherwise keeps exactly what the document stored.
        state.items[node].pendingTemplate = asset;
        return;
    }
    // Has to run before Complete: the adapters work on the stored form, and afterwards the
    // template's own ports and values would be mixed into it.
    AdaptStoredNode(state, node);
    std::vector<UInt64> added;
    // A prototype the template keeps is met again by the next node of its kind; one made for
    // this node alone is not kept.
    const bool kept = prototype->use_count() > 1;
    if (kept)
        shared.prototypes.insert(*prototype);
    state.Complete(node, **prototype, added, kept ? &shared.bases : nullptr);
}

// Nodes read, with the asset they are made from, completed once the adapters saw the stored form.
using PendingCompletion = std::vector<std::pair<UInt64, Id>>;

// Builds the items of one level and calls itself for groups. Nodes made from an asset are only
// noted in the list; ReadSpace completes them after the whole tree has been read.
void ReadNodes(const Json::Value& v, GraphState& state, UInt64 parent, PendingCompletion& complete)
{
    if (!v.isArray())
        Fail(v, "expected an array of nodes");
    // The ids beside the nodes read so far, looked up rather than walked: a space of many nodes
    // reads in linear time.
    std::unordered_set<Id, IdHash> taken;
    // Starts with the ids already below the parent, so a node cannot take the id of an item that
    // was there before the reading began.
    if (const GraphItem* item = state.Find(parent))
        for (UInt64 c : item->children)
            taken.insert(state.items.at(c).id);
    for (const Json::Value& n : v) {
        if (!n.isObject())
            Fail(n, "expected a node object");
        CheckKeys(n, {"id", "asset", "version", "name", "group", "attributes", "inputs", "outputs", "nodes"});
        const Id id = ReadId(Member(n, "id"), "node id");
        // The insert both tests and records the id: it reports false when the id was there
        // already. Ids need to differ only among siblings, as wires name a node by its whole path.
        if (!taken.insert(id).second)
            Fail(n, "node " + id.GetString() + " is there twice");
        const Json::Value& group = Member(n, "group");
        if (!group.isNull() && !group.isBool())
            Fail(group, "expected true or false");
        const bool isGroup = group.isBool() && group.asBool();
        const UInt64 node = state.AddNode(parent, id, isGroup);
        DataDictionary values;
        Id asset;
        if (const Json::Value& a = Member(n, "asset"); !a.isNull()) {
            asset = ReadId(a, "asset id");
            const Json::Value& version = Member(n, "version");
            // The version is optional, but the array always gets two entries, with the asset in
            // front where GetBaseTemplate and WriteNodes look for it.
            if (!version.isNull() && !version.isString())
                Fail(version, "expected a version text");
            (void)values.Set(AttrAssetId(), Data(IdArray{asset, Id(version.isString() ? version.asString() : "")}));
        } else if (!Member(n, "version").isNull()) {
            // A version is kept only as the second entry of the asset attribute, so without an
            // asset there is no place to store it.
            Fail(Member(n, "version"), "a version without an asset");
        }
        if (const Json::Value& name = Member(n, "name"); !name.isNull()) {
            if (!name.isString())
                Fail(name, "expected a name text");
            (void)values.Set(AttrName(), Data(HostString(name.asString().c_str())));
        }
        if (const Json::Value& attributes = Member(n, "attributes"); !attributes.isNull())
            ReadValues(attributes, values);
        state.items[node].values = std::move(values);
        static const Id inputs("<"), outputs(">");
        // The port lists come with AddNode and are therefore looked up, not made. They are told
        // apart by id and kind, "<" for inputs and ">" for outputs.
        if (const Json::Value& ports = Member(n, "inputs"); !ports.isNull())
            ReadPorts(ports, state, state.FindChild(node, inputs, kGraphInputs), kGraphInputPort);
        if (const Json::Value& ports = Member(n, "outputs"); !ports.isNull())
            ReadPorts(ports, state, state.FindChild(node, outputs, kGraphOutputs), kGraphOutputPort);
        if (const Json::Value& inner = Member(n, "nodes"); !inner.isNull()) {
            if (!isGroup)
                Fail(inner, "only a group has nodes inside");
            ReadNodes(inner, state, node, complete);
        }
        // Added after the inner nodes, so the nodes inside a group are completed before the group
        // itself. A node without an asset has nothing to be completed from.
        if (asset.IsPopulated())
            complete.push_back({node, asset});
    }
}

// The items' children by id, for the wires' paths: an item of many children (a space's nodes) is
// indexed once, a short list is walked.
class ChildLookup {
public:
    // An index is built once per parent and not refreshed, so no children may be added to the
    // state while this object is in use. ReadSpace makes it after the completion step and from
    // then on adds only wires.
    explicit ChildLookup(const GraphState& state) : m_state(state) {}

    // Returns 0 as soon as one id is not found. An empty path gives the root item, so the caller
    // has to check what kind of item it got.
    UInt64 AtPath(const NodePath& path)
    {
        UInt64 item = kRootItem;
        for (const Id& id : path) {
            item = Child(item, id);
            if (!item)
                return 0;
        }
        return item;
    }

private:
    // An item with 64 children is still walked; one with 65 gets an index.
    static constexpr size_t kWalked = 64;

    UInt64 Child(UInt64 parent, const Id& id)
    {
        const GraphItem* item = m_state.Find(parent);
        if (!item)
            return 0;
        if (item->children.size() <= kWalked)
            return m_state.FindChild(parent, id);
        auto [index, made] = m_index.try_emplace(parent);
        // Going backwards lets the earlier child overwrite the later one. For ids a, b, a with
        // handles 5, 6, 7 the index first holds 7 for a and ends with 5.
        if (made)
            for (auto c = item->children.rbegin(); c != item->children.rend(); ++c)
                index->second[m_state.items.at(*c).id] = *c; // the first child of an id wins, as FindChild's walk
        const auto found = index->second.find(id);
        return found == index->second.end() ? 0 : found->second;
    }

    const GraphState& m_state;
    std::unordered_map<UInt64, std::unordered_map<Id, UInt64, IdHash>> m_index;
};

UInt64 ReadWireEnd(const Json::Value& v, const GraphState& state, ChildLookup& lookup)
{
    const UInt64 port = lookup.AtPath(ReadPath(v));
    // A path that leads nowhere and one that ends at a node or a port list fail alike. Input and
    // output ports are both accepted at either end of a wire.
    const GraphItem* item = state.Find(port);
    if (!item || (item->kind != kGraphInputPort && item->kind != kGraphOutputPort))
        Fail(v, "the path names no port");
    return port;
}

// Null is an ordinary result, given when the space is not registered or its data names no class;
// ReadSpace then makes the graph with that null class.
ObjectRef SpaceNodeSystemClass(const Id& space)
{
    NodeSystemHost* host = NodeSystem();
    if (!host || host->FindRegistryEntry(Id(registry::kMaterialNodeSpaces), space).IsEmpty())
        return nullptr;
    const Data entry = host->FindRegistryEntry(Id(registry::kMaterialNodeSpaces), space);
    const ObjectRef* object = entry.GetPtr<ObjectRef>();
    if (!object || !*object)
        return nullptr;
    const DataDictionary* data =
        CallMethodAs<interfaces::NodeSpaceGetDataFn>(**object, interfaces::kNodeSpace, interfaces::kNodeSpaceGetData);
    return data ? data->GetOr<ObjectRef>(Id("zentor.nodes.nodespace.nodesystemclass"), nullptr) : nullptr;
}

void ReadSpace(const Json::Value& v, const Id& space, Material& material)
{
    if (!v.isObject())
        Fail(v, "expected a node space object");
    CheckKeys(v, {"solo", "nodes", "wires", "attributes"});
    MaterialNodeSpaces& spaces = NodeSpacesOf(material);
    // Also true when the material had this space before the reading began, so a material cannot be
    // read into twice for the same space.
    if (spaces.Find(space))
        Fail(v, "node space " + space.GetString() + " is there twice");
    MaterialNodeSpace& entry = spaces.Require(space);
    if (const Json::Value& solo = Member(v, "solo"); !solo.isNull())
        entry.solo = ReadPath(solo);
    const Json::Value& nodes = Member(v, "nodes");
    // A missing "nodes" and an empty array differ: without the key the space asks for its default
    // graph, while [] gives a graph that has no nodes.
    if (nodes.isNull()) {
        if (!Member(v, "wires").isNull() || !Member(v, "attributes").isNull())
            Fail(v, "wires and attributes belong to a space with nodes");
        entry.wantsDefault = true;
        return;
    }
    GraphState state;
    PendingCompletion complete;
    ReadNodes(nodes, state, kRootItem, complete);
    SharedPortBases shared;
    for (const auto& [node, asset] : complete)
        CompleteFromTemplate(state, node, asset, shared);
    if (const Json::Value& attributes = Member(v, "attributes"); !attributes.isNull())
        ReadValues(attributes, state.items[kRootItem].values);
    if (const Json::Value& wires = Member(v, "wires"); !wires.isNull()) {
        if (!wires.isArray())
            Fail(wires, "expected an array of wires");
        ChildLookup lookup(state);
        for (const Json::Value& w : wires) {
            // The size is tested before w[2] is used. A negative number is refused here because
            // asUInt64 would throw an exception of its own; a number above the signed range is no
            // Int64 and passes, so the full unsigned range can be read.
            if (!w.isArray() || w.size() != 3 || !w[2].isIntegral() || (w[2].isInt64() && w[2].asInt64() < 0))
                Fail(w, "expected a wire [from path, to path, wire value]");
            // Braces evaluate from left to right, so when both ends are wrong the failure names
            // the first.
            GraphWire wire{ReadWireEnd(w[0], state, lookup), ReadWireEnd(w[1], state, lookup), w[2].asUInt64()};
            state.wires.push_back(wire);
        }
    }
    auto graph = std::make_shared<GraphModelImpl>(SpaceNodeSystemClass(space));
    graph->AdoptState(std::move(state));
    // Attached last, so a failure while reading nodes, attributes or wires leaves the material
    // without a half-built graph for this space.
    AttachGraph(material, space, std::move(graph));
}

// --- writing ---

Json::Value WriteValue(const Data& d)
{
    // A value that cannot be written is reported and becomes null, so it does not stop the rest of
    // the document from being written.
    Result<Json::Value> json = DataToJsonChecked(d, JsonStrings::Text);
    if (json.IsError()) {
        ReportError(json.GetError());
        return Json::Value();
    }
    return *json;
}

Json::Value WritePath(const NodePath& path)
{
    Json::Value list(Json::arrayValue);
    for (const Id& id : path)
        list.append(id.GetString());
    return list;
}

// The skipped ids are those the caller writes under keys of their own, such as a port's type,
// constant and default; without the list they would appear a second time among the attributes.
// Values that gave null are left out.
Json::Value WriteValues(const DataDictionary& values, std::initializer_list<const Id*> skip)
{
    Json::Value out(Json::objectValue);
    values.ForEach([&](const Id& key, const Data& d) {
        if (std::any_of(skip.begin(), skip.end(), [&](const Id* s) { return *s == key; }))
            return;
        Json::Value v = WriteValue(d);
        if (!v.isNull())
            out[key.GetString()] = std::move(v);
    });
    return out;
}

Json::Value WritePorts(const GraphState& state, UInt64 owner);

// Null when the port holds nothing of its own.
Json::Value WritePort(const GraphState& state, UInt64 port)
{
    const GraphItem& item = state.items.at(port);
    // Written first, because a port with nothing of its own must still appear when a port nested
    // in it was stored.
    Json::Value children = WritePorts(state, port);
    if (!item.stored && item.values.IsEmpty() && children.isNull())
        return Json::Value();
    // The short form: a port that holds only a default of 0.5 is written as 0.5. A default that is
    // itself an object such as {"type": "a"} would be taken for the long form on reading, so it
    // goes on to be written as {"default": {"type": "a"}}.
    if (children.isNull() && item.values.GetCount() == 1 && item.values.Contains(AttrDefault())) {
        Json::Value v = WriteValue(item.values.Get(AttrDefault()));
        if (!v.isNull() && !IsPortObject(v))
            return v;
    }
    Json::Value out(Json::objectValue);
    if (const Data* t = item.values.Find(AttrType()); const DataTypeName* type = t ? t->GetPtr<DataTypeName>() : nullptr)
        out["type"] = type->id.GetString();
    if (const Data* constant = item.values.Find(AttrConstant()))
        out["constant"] = WriteValue(*constant);
    if (const Data* def = item.values.Find(AttrDefault()))
        out["default"] = WriteValue(*def);
    Json::Value attributes = WriteValues(item.values, {&AttrType(), &AttrConstant(), &AttrDefault()});
    if (!attributes.empty())
        out["attributes"] = std::move(attributes);
    if (!children.isNull())
        out["ports"] = std::move(children);
    return out;
}

Json::Value WritePorts(const GraphState& state, UInt64 owner)
{
    Json::Value out(Json::objectValue);
    for (UInt64 c : state.items.at(owner).children) {
        Json::Value port = WritePort(state, c);
        if (!port.isNull())
            out[state.items.at(c).id.GetString()] = std::move(port);
    }
    // Null tells the caller to leave the key out. It differs from the {} of a single port, which
    // WritePort returns for a stored port without values.
    return out.empty() ? Json::Value() : out;
}

Json::Value WriteNodes(const GraphState& state, UInt64 parent)
{
    Json::Value list(Json::arrayValue);
    for (UInt64 c : state.items.at(parent).children) {
        const GraphItem& item = state.items.at(c);
        // A group's children also include its port lists; those are written as "inputs" and
        // "outputs" of the node that owns them.
        if (item.kind != kGraphNode)
            continue;
        Json::Value n(Json::objectValue);
        n["id"] = item.id.GetString();
        const Data* assetData = item.values.Find(AttrAssetId());
        if (const IdArray* asset = assetData ? assetData->GetPtr<IdArray>() : nullptr; asset && !asset->empty()) {
            n["asset"] = (*asset)[0].GetString();
            if (asset->size() > 1 && (*asset)[1].IsPopulated())
                n["version"] = (*asset)[1].GetString();
        }
        if (const Data* nameData = item.values.Find(AttrName()); const HostString* name = nameData ? nameData->GetPtr<HostString>() : nullptr)
            n["name"] = name->ToUtf8();
        if (item.isGroup)
            n["group"] = true;
        // Asset and name have been written under their own keys above, and ReadNodes sets them
        // from there.
        Json::Value attributes = WriteValues(item.values, {&AttrAssetId(), &AttrName()});
        if (!attributes.empty())
            n["attributes"] = std::move(attributes);
        for (UInt64 list : item.children) {
            const GraphItem& l = state.items.at(list);
            if (l.kind != kGraphInputs && l.kind != kGraphOutputs)
                continue;
            Json::Value ports = WritePorts(state, list);
            if (!ports.isNull())
                n[l.kind == kGraphInputs ? "inputs" : "outputs"] = std::move(ports);
        }
        if (item.isGroup) {
            // An empty group keeps only its "group" mark. That mark is needed whenever "nodes" is
            // written, since ReadNodes refuses inner nodes without it.
            Json::Value inner = WriteNodes(state, c);
            if (!inner.empty())
                n["nodes"] = std::move(inner);
        }
        list.append(std::move(n));
    }
    return list;
}

} // namespace

// Lets each adapter work on a single node, where RunImportAdapters covers all top-level items. A
// failure is reported and the next adapter still runs, so the caller gets no sign of it.
void AdaptStoredNode(GraphState& state, UInt64 node)
{
    for (const ImportAdapterInterface& adapter : ImportAdapters()) {
        if (!adapter.adaptNode)
            continue;
        StoredItem item(state, node);
        if (Result<void> r = adapter.adaptNode(item); r.IsError())
            ReportError(r.GetError());
    }
}

// Error and at are set only when this returns false, and at points into json. The material may by
// then hold the spaces read before the failure, so false means an incomplete material.
bool ReadNodeSpaces(const Json::Value& json, Material& material, std::string& error, const Json::Value*& at)
{
    try {
        if (!json.isObject())
            Fail(json, "expected an object of node spaces");
        if (material.GetType() != Mmaterial)
            Fail(json, "only standard materials have node spaces");
        // Default graphs are made only after every space was read, so a failure in a later space
        // comes before any of them is created.
        std::vector<Id> due;
        for (const std::string& key : OrderedMemberNames(json)) {
            const Id space(key);
            if (space.IsEmpty())
                Fail(json[key], "\"" + key + "\" is no valid node space id");
            ReadSpace(json[key], space, material);
            if (NodeSpacesOf(material).Find(space)->wantsDefault)
                due.push_back(space);
        }
        // Spaces registered already fill their graphs now; the others when they register.
        NodeSystemHost* host = NodeSystem();
        for (const Id& space : due) {
            // The space keeps its wantsDefault mark, which is all that is left to show that its
            // graph is still to be made.
            if (!host || host->FindRegistryEntry(Id(registry::kMaterialNodeSpaces), space).IsEmpty())
                continue;
            Result<GraphModelRef> made = MaterialCreateNodeGraph(&material, space);
            if (made.IsError())
                ReportError(made.GetError());
        }
        return true;
    } catch (const ReadFailure& f) {
        error = f.message;
        at = f.at;
        return false;
    }
}

// Null when the material has no spaces, which sets it apart from an object that holds some.
Json::Value WriteNodeSpaces(const Material& material)
{
    const auto& state = material.NodeSpaceState();
    if (!state || state->spaces.empty())
        return Json::Value();
    Json::Value out(Json::objectValue);
    for (const MaterialNodeSpace& s : state->spaces) {
        Json::Value sv(Json::objectValue);
        if (!s.solo.empty())
            sv["solo"] = WritePath(s.solo);
        if (s.graph) {
            s.graph->Read([&](const GraphState& live) {
                // The adapters stamp what is written, never the live graph.
                GraphState g = live;
                RunImportAdapters(g, true);
                // Written even as an empty array, because ReadSpace takes a missing "nodes" as a
                // request for the default graph and would fill a graph that was emptied on
                // purpose.
                sv["nodes"] = WriteNodes(g, kRootItem);
                if (!g.wires.empty()) {
                    Json::Value wires(Json::arrayValue);
                    for (const GraphWire& w : g.wires) {
                        Json::Value wire(Json::arrayValue);
                        // Paths are taken from the adapted copy, the same state the nodes were
                        // written from, so both name the items alike.
                        wire.append(WritePath(g.Path(w.source)));
                        wire.append(WritePath(g.Path(w.target)));
                        // As the parser gives it back: signed when it fits.
                        wire.append(w.wires <= UInt64(INT64_MAX) ? Json::Value(Json::Int64(w.wires))
                                                                 : Json::Value(Json::UInt64(w.wires)));
                        wires.append(std::move(wire));
                    }
                    sv["wires"] = std::move(wires);
                }
                Json::Value attributes = WriteValues(g.items.at(kRootItem).values, {});
                if (!attributes.empty())
                    sv["attributes"] = std::move(attributes);
            });
        }
        // A space without a graph is written too, as {} or with just its "solo", and reads back as
        // one that waits for its default graph.
        out[s.space.GetString()] = std::move(sv);
    }
    return out;
}

} // namespace kxhost::nodes
