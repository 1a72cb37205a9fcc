/*
 * Connects the plugin to the host's node system: it looks up classes, makes ids, reads command
 * arguments, answers questions about nodes, edits graphs and follows port connections to their
 * source. Answers asked again and again during one pass are kept in a table that a NodeQueryScope
 * installs for its thread; without a scope each question goes to the host. Kept answers are not
 * refreshed, so a graph edit made while a scope is open may not show in them. Functions returning
 * a Result hand errors to the caller, while those returning a plain value fall back to an empty or
 * default one, in several cases with an assertion report.
 */
#include "nodes/NNodeUtils.h"
#include "nodes/NMaterialImport.h"

#include "base/Names.h"
#include "base/Utils.h"

#include <mutex>
#include <unordered_map>

using namespace zentor;

namespace {

constexpr const char* kAssertFile = "source/nodes/NNodeUtils";

} // namespace

// Answers the null class instead of an empty reference when there is no host or no such class, so
// callers can use the result without a check, as GetNodeSpaceClassDeclaration does.
ClassRef FindClassOrNull(const char* classId)
{
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return NullClass();
    ClassRef cls = host->FindClass(Id(classId));
    return cls ? cls : NullClass();
}

// The text is tested before an Id is made from it; refused text is reported and becomes the empty
// id.
Id IdFromString(const std::string& text)
{
    if (!Id::IsAcceptedText(text)) {
        ReportAssertion(kAssertFile, 813);
        return Id();
    }
    return Id(text);
}

// The null test comes first because building a std::string from a null pointer is undefined. Text
// that IdFromString refuses was reported there already, so its empty id is passed on without a
// second report.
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

// A missing argument, a value of another type and a null graph reference all end in the same
// error, so a caller that gets a value may dereference it.
Result<GraphModelRef> GetGraphModelArgument(const DataDictionary& arguments)
{
    const Data* value = arguments.Find(Id(arguments::kGraphModel));
    const GraphModelRef* graph = value ? value->GetPtr<GraphModelRef>() : nullptr;
    if (!graph || !*graph)
        return Error(ErrorKind::IllegalArgument, __FILE__, __LINE__, "@The command names no graph model");
    return *graph;
}

// Only a missing or wrongly typed argument is an error; an empty array is accepted and gives an
// empty path.
Result<NodePath> GetNodePathArgument(const DataDictionary& arguments)
{
    const Data* value = arguments.Find(Id(arguments::kNodePath));
    const IdArray* path = value ? value->GetPtr<IdArray>() : nullptr;
    if (!path)
        return Error(ErrorKind::IllegalArgument, __FILE__, __LINE__, "@The command names no node path");
    return NodePath(path->begin(), path->end());
}

// The graph is checked first, so a command that lacks both arguments reports the missing graph.
Result<CommandTarget> GetCommandTarget(const DataDictionary& arguments)
{
    Result<GraphModelRef> graph = GetGraphModelArgument(arguments);
    if (graph.IsError())
        return graph.GetError();
    Result<NodePath> path = GetNodePathArgument(arguments);
    if (path.IsError())
        return path.GetError();
    return CommandTarget{*graph, *path};
}

HostString UrlToString(const zentor::Url& url)
{
    if (url.text.empty())
        return HostString();
    const HostString text = StdToHostString(url.text);
    ::Url parsed;
    // Text that does not parse is handed back unchanged instead of being lost.
    if (!::Url::Parse(text, parsed))
        return text;
    // The argument is a ::Url, so this picks the overload for that type and does not call itself.
    return UrlToString(parsed);
}

namespace {

// Attribute ids read for every node of every update, made once.
const Id& IsGroupAttribute()
{
    static const Id id(graphattr::kIsGroup);
    return id;
}
const Id& AssetIdAttribute()
{
    static const Id id(graphattr::kAssetId);
    return id;
}
const Id& RepositoryIdAttribute()
{
    static const Id id(graphattr::kRepositoryId);
    return id;
}

} // namespace

// The kept value has three states: negative for not asked yet, 0 for no and 1 for yes. An error is
// not kept, so the next call asks the host again.
Result<bool> IsGroupNode(const GraphNode& node)
{
    NodeQueryScope::Facts* kept = NodeQueryScope::Kept(node);
    if (kept && kept->group >= 0)
        return kept->group != 0;
    Result<bool> group = node.GetValue<bool>(IsGroupAttribute());
    if (kept && group.IsOk())
        kept->group = *group ? 1 : 0;
    return group;
}

namespace {

// The template id of a node: the first entry of its asset id {id, version}; an error when the
// asset id cannot be read.
Result<Id> ReadTemplateId(const GraphNode& node)
{
    Result<Data> asset = node.GetValue(AssetIdAttribute());
    if (asset.IsError())
        return asset.GetError();
    const IdArray* ids = asset->GetPtr<IdArray>();
    // GetPtr gives null for a value of another type; Get is then called just for the error that
    // describes the mismatch.
    if (!ids)
        return asset->Get<IdArray>().GetError();
    if (ids->empty())
        return ZENTOR_ERROR(IllegalState, "@Asset id without template id");
    return ids->front();
}

} // namespace

// ---------------------------------------------------------------- node query scope

struct NodeQueryScope::Table {
    // Item numbers are paired with the graph so that nodes of two graphs do not share facts. The
    // graph is a bare address that keeps nothing alive: a table used after its graph is gone could
    // answer for a new graph at the same address.
    struct Key {
        const void* graph;
        UInt64 item;
        bool operator==(const Key& other) const { return graph == other.graph && item == other.item; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const
        {
            // The multiplication spreads neighbouring item numbers over the high bits before they
            // are mixed with the graph's hash. A collision costs only time, as Key's comparison
            // decides.
            return std::hash<const void*>()(k.graph) ^ size_t(k.item * 0x9E3779B97F4A7C15ull);
        }
    };
    std::unordered_map<Key, Facts, KeyHash> facts;
};

namespace {

// One pointer per thread, so the table needs no lock and a scope has no effect on other threads.
// Null means that no scope is open.
thread_local NodeQueryScope::Table* t_queryTable = nullptr;

NodeQueryScope::Facts* KeptFacts(const GraphNode& node)
{
    return NodeQueryScope::Kept(node);
}

// The template id; false when the node's asset id cannot be read.
bool TemplateIdOf(const GraphNode& node, Id& out)
{
    NodeQueryScope::Facts* kept = KeptFacts(node);
    // A failed read is kept as well, with templateOk false, so a node without a readable asset id
    // is asked once per table.
    if (kept && kept->templateRead) {
        out = kept->templateId;
        return kept->templateOk;
    }
    Result<Id> read = ReadTemplateId(node);
    out = read.IsOk() ? *read : Id();
    if (kept) {
        kept->templateRead = true;
        kept->templateOk = read.IsOk();
        kept->templateId = out;
    }
    return read.IsOk();
}

} // namespace

// The lookup adds an entry with default facts for a node not seen before. The pointer stays valid
// while other nodes are added, because std::unordered_map does not move its elements on a rehash;
// GetNodeBaseTemplateId relies on this when it looks up the owner node while holding its own
// entry.
NodeQueryScope::Facts* NodeQueryScope::Kept(const GraphNode& item)
{
    if (!t_queryTable || item.IsEmpty())
        return nullptr;
    return &t_queryTable->facts[{item.GetGraph().get(), item.GetItem()}];
}

// Lets other code hold a table whose definition exists only here and pass it to one scope after
// another, so that the facts last longer than a single scope.
std::shared_ptr<NodeQueryScope::Table> NodeQueryScope::NewTable()
{
    return std::make_shared<Table>();
}

NodeQueryScope::NodeQueryScope(Table* kept)
{
    // A scope inside another one does nothing, even when it is given a table: the outer table
    // stays in use until the outer scope ends.
    if (t_queryTable)
        return;
    if (!kept) {
        m_own = std::make_unique<Table>();
        kept = m_own.get();
    }
    t_queryTable = kept;
    m_installed = true;
}

NodeQueryScope::~NodeQueryScope()
{
    // Only the scope that installed the table clears the pointer. It has to end on the thread that
    // opened it, since the pointer is per thread.
    if (m_installed)
        t_queryTable = nullptr;
}

// An asset id that cannot be read gives the empty id, so callers cannot tell that failure from an
// empty template id.
Id GetNodeTemplateId(const GraphNode& node)
{
    Id templateId;
    (void)TemplateIdOf(node, templateId);
    return templateId;
}

namespace {

Id AskNodeBaseTemplateId(const GraphNode& node, bool& keep);

} // namespace

// Answers the node's or port's own id without anything from an '@' on; the template id of the
// owner node is only a condition for getting an answer. An empty answer after a failed read is
// kept too, because keep stays true on those paths.
Id GetNodeBaseTemplateId(const GraphNode& node)
{
    NodeQueryScope::Facts* kept = NodeQueryScope::Kept(node);
    if (kept && kept->baseTemplateRead)
        return kept->baseTemplateId;
    bool keep = true;
    Id id = AskNodeBaseTemplateId(node, keep);
    // An id that needed mending is reported again on every ask.
    if (kept && keep) {
        kept->baseTemplateRead = true;
        kept->baseTemplateId = id;
    }
    return id;
}

namespace {

Id AskNodeBaseTemplateId(const GraphNode& node, bool& keep)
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
    Id ownerTemplate;
    // The owner's template id is read as a test and then not used: without a readable one, neither
    // the node nor its ports get an id.
    if (!TemplateIdOf(owner, ownerTemplate))
        return Id();
    Result<Id> own = node.GetId();
    if (own.IsError())
        return Id();
    if (own->GetString().find('@') == std::string::npos)
        return *own;
    std::string text = own->GetString();
    const size_t at = text.find('@');
    if (at != std::string::npos) {
        ReportAssertion(kAssertFile, __LINE__);
        keep = false;
        // An id such as "roughness@2" is cut to "roughness". Clearing keep stops the cut id from
        // entering the table, so the report comes again next time.
        text.resize(at);
    }
    return IdFromString(text);
}

} // namespace

namespace {

bool AskIsLorvaneNode(const GraphNode& node)
{
    // This one template id is accepted from whatever repository it comes; the core nodes below
    // must also come from the built-in one.
    const Id templateId = GetNodeTemplateId(node);
    if (templateId.GetString() == "lorvane4kx.node.osl")
        return true;
    // Only the core nodes of the built-in repository: a user asset may copy the id.
    Result<Id> repository = node.GetValue<Id>(RepositoryIdAttribute());
    if (repository.IsError() || repository->GetString() != kBuiltinRepositoryId)
        return false;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test that does not scan the rest of the text.
    return templateId.GetString().rfind("lorvane4kx.nodes.core", 0) == 0;
}

} // namespace

// Uses the same three states as IsGroupNode, but a repository id that cannot be read counts as no,
// and that no is kept.
bool IsLorvaneNode(const GraphNode& node)
{
    NodeQueryScope::Facts* kept = KeptFacts(node);
    if (kept && kept->lorvane >= 0)
        return kept->lorvane != 0;
    const bool lorvane = AskIsLorvaneNode(node);
    if (kept)
        kept->lorvane = lorvane ? 1 : 0;
    return lorvane;
}

ClassRef GetNodeSpaceClassDeclaration()
{
    static std::mutex lock;
    static ClassRef resolved;
    // Held during the lookup as well, so callers arriving together on first use wait for one
    // answer and resolved is not written by two threads at once.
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
    // Looked up on each call, unlike the node space class, so nothing is held and a class
    // registered later is found.
    return FindClassOrNull("lorvane4kx.class.materialexchange");
}

ClassRef GetNodeMaterialImportClassDeclaration()
{
    return FindClassOrNull(MaterialImport::DeclaredClassId());
}

// Reads the context, changes one entry and writes it back, so the other entries survive. A stored
// value that is not a dictionary is an error and is left as it is, while a failed read counts as
// no context.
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

Id OutputNodePortId(Int32 kind)
{
    static const char* const kPorts[] = {
        "lorvane4kx.node.output.surface", "lorvane4kx.node.output.displacement",
        "lorvane4kx.node.output.environment", "lorvane4kx.node.output.volume", "lorvane4kx.node.output.light",
    };
    // The upper bound follows the five entries of kPorts, so a new port needs both changed. Kind 2
    // gives the environment port; -1 or 5 is reported and answered with the surface port.
    if (kind < 0 || kind > 4) {
        ReportAssertion(kAssertFile, __LINE__);
        kind = 0;
    }
    return Id(kPorts[kind]);
}

// --- Graph editing ---

Result<GraphNode> CreateGraphNode(const GraphModelRef& graph, const Id& templateId, const HostString& name)
{
    // Loaded before the graph is touched, so an unknown template leaves the graph as it was.
    Result<NodeTemplateRef> nodeTemplate = LoadTemplate(GetBuiltinRepository(), templateId);
    if (nodeTemplate.IsError())
        return nodeTemplate.GetError();
    Result<GraphNode> root = GraphGetRoot(graph);
    if (root.IsError())
        return root;
    Result<GraphNode> node = GraphAddChild(graph, *root, Id(), *nodeTemplate);
    if (node.IsError() || name.IsEmpty())
        return node;
    // The node is already in the graph at this point; if naming fails, the caller gets the error
    // and the node stays.
    Result<void> named = GraphNodeSetName(*node, name);
    if (named.IsError())
        return named.GetError();
    return node;
}

namespace {

// The port of that id in the list, added when the list has none.
Result<GraphNode> FindOrAddPort(const Result<GraphNode>& list, const Id& portId)
{
    // The list comes in as a Result so that callers can pass a getter's answer straight on; its
    // error surfaces here.
    if (list.IsError())
        return list;
    Result<GraphNode> port = GraphNodeFindChild(*list, portId, kGraphAny);
    // A missing port is not an error of the search but an invalid node in a good result, and only
    // that case goes on to add one.
    if (port.IsError() || GraphNodeIsValid(*port))
        return port;
    return GraphNodeAddPort(*list, portId);
}

Result<void> StorePortValue(const Result<GraphNode>& port, const Data& value)
{
    if (port.IsError())
        return port.GetError();
    // Unlike FindOrAddPort, this does not create a missing port: writing to one is an error.
    if (!GraphNodeIsValid(*port))
        return EmptyGraphNodeError(__FILE__, __LINE__);
    return GraphNodeSetValue(*port, Id(attr::kDefaultValue), value);
}

} // namespace

// Missing ports are added on both sides. The output side comes first, so an output port added here
// remains if the input side then fails.
Result<void> ConnectNodePorts(const GraphNode& source, const Id& outputPortId, const GraphNode& target,
                              const Id& inputPortId)
{
    Result<GraphNode> output = FindOrAddPort(GraphNodeGetOutputs(source), outputPortId);
    if (output.IsError())
        return output.GetError();
    Result<GraphNode> input = FindOrAddPort(GraphNodeGetInputs(target), inputPortId);
    if (input.IsError())
        return input.GetError();
    return GraphNodeConnect(*output, *input, kDefaultWires, false);
}

Result<void> RemoveChildNodes(const GraphNode& node)
{
    // Listed first: removing while the host lists would change what it lists.
    std::vector<GraphNode> children;
    Result<void> listed = GraphNodeGetChildren(
        node,
        [&](const GraphNode& child) -> Result<bool> {
            children.push_back(child);
            return true;
        },
        kGraphNode);
    if (listed.IsError())
        return listed;
    // Stops at the first failure; the children removed before it stay removed.
    for (const GraphNode& child : children) {
        Result<void> removed = GraphNodeRemove(child);
        if (removed.IsError())
            return removed;
    }
    return {};
}

// Replaces the port's children and its list of entries. A count of 3 writes three pairs, made of
// the numbered ids for 0, 1 and 2 and dictionaries with the insert indices 1, 2 and 3. A count of
// zero or less still removes the children and writes an empty list.
Result<void> SetPortInsertIndices(const GraphNode& port, Int32 count)
{
    Result<void> cleared = RemoveChildNodes(port);
    if (cleared.IsError())
        return cleared;
    DataArray entries;
    for (Int32 i = 0; i < count; ++i) {
        DataDictionary entry;
        // Widened before the addition, so the sum cannot overflow Int32.
        Result<void> set = entry.Set(Id(graphattr::kInsertIndex), Data(Int64(i) + 1));
        if (set.IsError())
            return set;
        entries.push_back(Data(DataArray{Data(GetNumberedId(i)), Data(std::move(entry))}));
    }
    return GraphNodeSetValue(port, Id(attr::kDefaultValue), Data(std::move(entries)));
}

// Writes the default value attribute of an existing input port, whereas SetChildPortValue writes
// the constant.
Result<void> SetInputPortValue(const GraphNode& node, const Id& portId, const Data& value)
{
    Result<GraphNode> inputs = GraphNodeGetInputs(node);
    if (inputs.IsError())
        return inputs.GetError();
    return StorePortValue(GraphNodeFindChild(*inputs, portId, kGraphAny), value);
}

Result<void> SetChildPortValue(const GraphNode& ports, const Id& childId, const Data& value)
{
    // The constant, which the translation and the preset watcher read before the default.
    Result<GraphNode> port = GraphNodeFindChild(ports, childId, kGraphAny);
    if (port.IsError())
        return port.GetError();
    if (!GraphNodeIsValid(*port))
        return EmptyGraphNodeError(__FILE__, __LINE__);
    return GraphNodeSetValue(*port, Id(graphattr::kConstant), value);
}

// --- Node kinds and graph queries ---

bool IsReferenceNodeId(const Id& id)
{
    static const Id reference("lorvane4kx.node.reference");
    return id == reference;
}

bool IsOutputNode(const GraphNode& node)
{
    static const Id output("lorvane4kx.node.output");
    // A node whose template id cannot be read compares as an empty id and so is no output node.
    return GetNodeTemplateId(node) == output;
}

namespace {

// True when found (the search ends); false when the listing failed or nothing matched.
bool SearchTemplate(const GraphNode& parent, const Id& templateId, GraphNode& found)
{
    Result<void> listed = GraphNodeGetChildren(
        parent,
        [&](const GraphNode& child) -> Result<bool> {
            // Depth first: a child is tested before its own subtree, and the subtree before the
            // next sibling. A subtree whose listing fails counts as no match, and the search moves
            // on to the next sibling.
            if (GetNodeTemplateId(child) == templateId || SearchTemplate(child, templateId, found)) {
                // Still empty only when the child itself matched; a match further down has been
                // stored by the inner call and must not be overwritten with its ancestor.
                if (found.IsEmpty())
                    found = child;
                return false;
            }
            return true;
        },
        kGraphNode);
    if (listed.IsError())
        found = GraphNode();
    return !found.IsEmpty();
}

} // namespace

// The parent itself is not tested, only what lies below it. An empty template id is turned away
// because GetNodeTemplateId gives the same for unreadable nodes, and the first of those would
// match.
GraphNode FindNodeByTemplateId(const GraphNode& parent, const Id& templateId)
{
    GraphNode found;
    if (templateId.IsEmpty())
        return found;
    SearchTemplate(parent, templateId, found);
    return found;
}

// Orders nodes by path, and a path that cannot be read counts as empty. Nodes with equal paths are
// equivalent, so a set using this order keeps one of them, which also holds for two nodes with
// unreadable paths.
bool GraphNodePathLess::operator()(const GraphNode& a, const GraphNode& b) const
{
    Result<NodePath> pa = GraphNodeGetPath(a);
    Result<NodePath> pb = GraphNodeGetPath(b);
    const NodePath none;
    return (pa.IsOk() ? *pa : none) < (pb.IsOk() ? *pb : none);
}

// Groups are replaced by their contents: a node A beside a group holding B and C gives A, B and C,
// without the group. An error stops the walk, and nodes collected so far remain in the set.
Result<void> CollectGraphNodes(const GraphNode& parent, GraphNodeSet& nodes)
{
    return GraphNodeGetChildren(
        parent,
        [&](const GraphNode& child) -> Result<bool> {
            Result<bool> group = IsGroupNode(child);
            if (group.IsError())
                return group.GetError();
            if (!*group) {
                nodes.insert(child);
                return true;
            }
            Result<void> inner = CollectGraphNodes(child, nodes);
            if (inner.IsError())
                return inner.GetError();
            return true;
        },
        kGraphNode);
}

bool HasPortConnection(const GraphNode& port)
{
    bool connected = false;
    Result<void> listed = GraphNodeGetConnections(port, kIncomingConnections, [&](const GraphNode&, UInt64) -> Result<bool> {
        connected = true;
        // One connection is enough, so the listing ends here. A listing that fails counts as not
        // connected.
        return false;
    });
    return listed.IsOk() && connected;
}

bool IsRootNode(const GraphNode& node)
{
    // The validity test must come first, because the graph reference is dereferenced after it.
    return GraphNodeIsValid(node) && node.GetGraph()->GetRoot() == node;
}

Result<bool> IsPreviewPort(const GraphNode& port)
{
    Result<Data> value = GraphNodeGetValue(port, Id("zentor.node.attribute.ispreviewport"));
    if (value.IsError())
        return value.GetError();
    // An unset attribute means no; a value that is there but not a bool gives the error from Get.
    if (value->IsEmpty())
        return false;
    return value->Get<bool>();
}

// --- Port values and connection sources ---

namespace {

// A port's "type": the default (no type) when unset.
Result<Id> ReadPortType(const GraphNode& port)
{
    Result<Data> type = GraphNodeGetValue(port, Id(graphattr::kType));
    if (type.IsError())
        return type.GetError();
    if (type->IsEmpty())
        return Id();
    Result<DataTypeName> name = type->Get<DataTypeName>();
    if (name.IsError())
        return name.GetError();
    return name->id;
}

// The attribute read as a value of the type (any type when the type is empty).
Result<Data> ReadTypedValue(const GraphNode& port, const Id& attribute, const Id& type)
{
    Result<Data> value = GraphNodeGetValue(port, attribute);
    // Nothing is converted: a value passes when its type id is exactly the expected one. An empty
    // value passes as well, which lets GetInputPortValue go on to the default.
    if (value.IsError() || value->IsEmpty() || type.IsEmpty() || value->GetTypeId() == type)
        return value;
    return ZENTOR_ERROR(IllegalArgument, "@Value of type " + value->GetTypeId().GetString() + " where " +
                                             type.GetString() + " is expected");
}

// The line is passed in so that the report names the failing step in the caller and not this
// helper.
Data ReportedEmpty(Int32 line)
{
    ReportAssertion(kAssertFile, line);
    return Data();
}

} // namespace

// Takes the port's constant if it is set, else the port's default, which may be empty. If the node
// has no such input port, the id is read as an attribute of the node itself. Each failure is
// reported and gives empty data, so callers cannot tell it from an unset value.
Data GetInputPortValue(const GraphNode& node, const Id& portId)
{
    Result<GraphNode> inputs = GraphNodeGetInputs(node);
    if (inputs.IsError())
        return ReportedEmpty(__LINE__);
    Result<GraphNode> port = GraphNodeFindChild(*inputs, portId, kGraphAny);
    if (port.IsError())
        return ReportedEmpty(__LINE__);
    if (!port->IsEmpty()) {
        Result<Id> type = ReadPortType(*port);
        if (type.IsError())
            return ReportedEmpty(__LINE__);
        Result<Data> constant = ReadTypedValue(*port, Id(graphattr::kConstant), *type);
        if (constant.IsError())
            return ReportedEmpty(__LINE__);
        // Only an empty constant leads to the default; a constant of the wrong type has ended the
        // call above.
        if (constant->IsPopulated())
            return *constant;
        Result<Data> fallback = ReadTypedValue(*port, Id(graphattr::kDefault), *type);
        if (fallback.IsError())
            return ReportedEmpty(__LINE__);
        return *fallback;
    }
    // Not an input port: an attribute of the node itself.
    const Id attribute = InternedIdFromCString(portId.GetCString());
    if (attribute.IsEmpty())
        return ReportedEmpty(__LINE__);
    Result<Data> value = GraphNodeGetValue(node, attribute);
    if (value.IsError())
        return ReportedEmpty(__LINE__);
    return *value;
}

Result<Data> GetChildPortValue(const GraphNode& node, const Id& childId)
{
    Result<GraphNode> child = GraphNodeFindChild(node, childId, kGraphAny);
    if (child.IsError())
        return child.GetError();
    Result<Id> type = ReadPortType(*child);
    if (type.IsError())
        return type.GetError();
    // Reads the constant alone, so an unset one comes back empty and not as the port's default,
    // unlike in GetInputPortValue.
    return ReadTypedValue(*child, Id(graphattr::kConstant), *type);
}

namespace {

Result<NodeRefPair> ResolveLegacyPortSource(const NodeRefPair& port)
{
    HostGraphNode* node = nullptr;
    HostGraphPort* source = nullptr;
    // A port without connections, or one whose connection cannot be followed, is its own source.
    if (port.legacyPort->GetConnectionCount() <= 0 || !FollowPortConnection(port.legacyPort, node, source))
        return port;
    if (!source)
        ReportAssertion(kAssertFile, __LINE__);
    NodeRefPair result;
    result.legacyPort = source;
    result.legacyNode = node;
    return result;
}

// A connection the walk does not follow: its wire value has a byte 5.
bool IsHeldWire(UInt64 wires)
{
    // Byte 5 is bits 40 to 47: a wire value of 0x10000000000 gives 1 and is held, while 0xFF gives
    // 0 and is followed.
    return ((wires >> 40) & 0xFF) != 0;
}

} // namespace

// Walks upstream through group ports to the port that really feeds this one. If port A is fed by
// group port P, and P by port N of an ordinary node, the walk passes P and answers N. A port with
// no connection, several connections or a held wire ends the walk and is the answer itself, so an
// unconnected port gives itself back.
Result<NodeRefPair> ResolvePortSource(const NodeRefPair& port)
{
    if (port.IsLegacy()) {
        if (!port.legacyPort)
            return port;
        return ResolveLegacyPortSource(port);
    }
    GraphNode current = port.port;
    // Group ports can be wired into a ring; seen ports end the walk instead of looping forever
    // (filled once the walk enters a group: most sources are found without one).
    std::set<UInt64> seen;
    for (;;) {
        Int32 count = 0;
        GraphNode first;
        UInt64 firstWires = 0;
        Result<void> listed = GraphNodeGetConnections(current, kIncomingConnections,
                                                      [&](const GraphNode& other, UInt64 wires) -> Result<bool> {
                                                          // Only the first connection is remembered, but the
                                                          // listing goes on, because the count must tell one
                                                          // connection from several.
                                                          if (count++ == 0) {
                                                              first = other;
                                                              firstWires = wires;
                                                          }
                                                          return true;
                                                      });
        if (listed.IsError())
            return listed.GetError();
        if (count != 1 || IsHeldWire(firstWires))
            break;
        current = first;
        Result<GraphNode> owner = GraphNodeGetAncestor(current, kGraphNode);
        if (owner.IsError())
            return owner.GetError();
        Result<bool> group = IsGroupNode(*owner);
        if (group.IsError())
            return group.GetError();
        // An ordinary node produces its own value, so its port is the source; only a group port
        // passes on what comes from further up.
        if (!*group)
            break;
        if (seen.empty())
            seen.insert(port.port.GetItem());
        // The insertion fails for a port seen before. In a walk from A to P, Q and back to P, the
        // second P ends in the error; the starting port was put in first so that a ring back to it
        // is noticed too.
        if (!seen.insert(current.GetItem()).second)
            return ZENTOR_ERROR(IllegalState, "@The group ports feed each other in a ring");
    }
    NodeRefPair result;
    result.port = current;
    return result;
}

// Runs the walk of ResolvePortSource from a named child; an unconnected child comes back as its
// own source.
Result<GraphNode> ResolveChildPortSource(const GraphNode& node, const Id& childId)
{
    Result<GraphNode> child = GraphNodeFindChild(node, childId, kGraphAny);
    if (child.IsError())
        return child;
    NodeRefPair given;
    given.port = *child;
    Result<NodeRefPair> source = ResolvePortSource(given);
    if (source.IsError())
        return source.GetError();
    if (source->IsLegacy())
        ReportAssertion(kAssertFile, __LINE__);
    return source->port;
}
