// The host's graph model. Every read takes the graph's shared lock, every write its exclusive
// lock; nothing outside the graph (templates, the node-system class, receivers, subscribers) is
// called while either is held.
#include "graph_model.h"
#include "graph_kxd.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace kxhost::nodes {

using namespace zentor;

namespace {

// The attribute ids are function-local statics: built on the first call and reused afterwards,
// with C++ making that first initialization exclusive between threads. It also keeps them
// independent of the order in which other sources initialize their globals.
const Id& AttrDefault()
{
    static const Id id(graphattr::kDefault);
    return id;
}
const Id& AttrDefaultValue()
{
    static const Id id(attr::kDefaultValue);
    return id;
}
const Id& AttrType()
{
    static const Id id(graphattr::kType);
    return id;
}
const Id& AttrIsGroup()
{
    static const Id id(graphattr::kIsGroup);
    return id;
}
const Id& AttrAssetId()
{
    static const Id id(graphattr::kAssetId);
    return id;
}
const Id& AttrRepositoryId()
{
    static const Id id(graphattr::kRepositoryId);
    return id;
}

// "default" and the description's default-value attribute are one attribute of a port.
const Id& Canonical(const Id& attribute)
{
    // The result refers either to a static id or to the caller's own argument, so it must not
    // outlive that argument. GetValue, SetValue, TouchValue and RemoveValue pass the attribute
    // through here first; a default stored directly under the other id would not be found by them.
    return attribute == AttrDefaultValue() ? AttrDefault() : attribute;
}

// Port lists do not count as ports: they cannot be wired, and SetValue neither checks a type given
// to them nor marks them as stored.
bool IsPort(GraphKind kind)
{
    return kind == kGraphInputPort || kind == kGraphOutputPort;
}

// Graphs alive, for completing nodes when their template registers.
std::mutex g_graphsLock;
// Raw pointers, entered by the constructor and taken out by the destructor under g_graphsLock.
// Clone constructs a graph while it holds its own graph's lock, so the order is graph lock first,
// then this one: do not call a method that locks a graph while holding g_graphsLock.
std::set<GraphModelImpl*> g_graphs;

} // namespace

// ---------------------------------------------------------------- state

GraphState::GraphState()
{
    // The root exists from the start, with handle 1, the default kind kGraphNode and parent 0.
    // Handle 0 belongs to no item, which lets it stand for "none" in lookups, and the first Add
    // gives handle 2.
    items[kRootItem] = GraphItem{};
}

// The pointer stays good while other items are added, because unordered_map does not move its
// elements when it grows. It ends when the item is erased or the whole state is replaced, as a
// rollback does.
GraphItem* GraphState::Find(UInt64 item)
{
    auto it = items.find(item);
    return it == items.end() ? nullptr : &it->second;
}

const GraphItem* GraphState::Find(UInt64 item) const
{
    auto it = items.find(item);
    return it == items.end() ? nullptr : &it->second;
}

// Walks the children in their order, so the first match wins when ids repeat. Each handle in a
// children list must have an entry in items; at() throws if that rule is broken.
UInt64 GraphState::FindChild(UInt64 item, const Id& id, UInt32 kinds) const
{
    const GraphItem* parent = Find(item);
    if (!parent)
        return 0;
    for (UInt64 c : parent->children) {
        const GraphItem& child = items.at(c);
        if ((child.kind & kinds) && child.id == id)
            return c;
    }
    return 0;
}

UInt64 GraphState::Add(UInt64 parent, GraphKind kind, const Id& id)
{
    // Handles only rise within a state and are not given again after an item is erased, so a stale
    // handle fails in Find instead of reaching a newer item. Sorting by handle therefore also
    // sorts by creation, which the completion methods use.
    const UInt64 handle = nextHandle++;
    GraphItem item;
    item.kind = kind;
    item.id = id;
    item.parent = parent;
    items[handle] = std::move(item);
    // The parent must exist: operator[] would otherwise create a blank item for it without an
    // error. Callers check the parent first.
    items[parent].children.push_back(handle);
    return handle;
}

UInt64 GraphState::AddNode(UInt64 parent, const Id& id, bool group)
{
    static const Id inputs("<"), outputs(">");
    const UInt64 node = Add(parent, kGraphNode, id);
    items[node].isGroup = group;
    // Both lists are made together with the node because Complete looks them up by id and kind and
    // adds ports straight into them. Remove refuses to take a list away on its own, so a node
    // keeps both for its whole life.
    Add(node, kGraphInputs, inputs);
    Add(node, kGraphOutputs, outputs);
    return node;
}

UInt64 GraphState::Ancestor(UInt64 item, UInt32 kinds) const
{
    const GraphItem* it = Find(item);
    // The step up comes before the test, which is what leaves the item itself out. For a port the
    // climb goes over its parent ports, if nested, then the port list, then the node, so asking
    // for kGraphNode gives the owning node. The root's parent 0 ends the loop.
    while (it && it->parent) {
        const UInt64 up = it->parent;
        it = Find(up);
        if (it && (it->kind & kinds))
            return up;
    }
    return 0;
}

NodePath GraphState::Path(UInt64 item) const
{
    NodePath path;
    // Collects ids from the item upwards and reverses them afterwards. The loop stops at the item
    // without a parent, so the root's id is left out and the root's path is empty. Port lists are
    // part of the path: a port reads as node, "<", port.
    for (const GraphItem* it = Find(item); it && it->parent; it = Find(it->parent))
        path.push_back(it->id);
    std::reverse(path.begin(), path.end());
    return path;
}

UInt64 GraphState::AtPath(const NodePath& path) const
{
    // The inverse of Path: an empty path gives the root, and the first id without a matching child
    // ends the walk with 0. Where siblings share an id, the first one is followed.
    UInt64 item = kRootItem;
    for (const Id& id : path) {
        item = FindChild(item, id);
        if (!item)
            return 0;
    }
    return item;
}

namespace {

// A port's base values: the prototype's attributes with its type and default.
DataDictionary PortBase(const PortPrototype& p)
{
    // The type and default are written after the attributes are copied, so they win over entries
    // with the same keys in the prototype's attributes. An unset type or default leaves the
    // attributes as they are.
    DataDictionary base = p.attributes;
    if (p.dataType.IsPopulated())
        (void)base.Set(AttrType(), Data(DataTypeName{p.dataType}));
    if (p.defaultValue.IsPopulated())
        (void)base.Set(AttrDefault(), p.defaultValue);
    return base;
}

// Matches the prototype's ports to the owner's children by id, adds those that are missing, sets
// base values on both and goes down into nested ports. Own values are not touched. The owner must
// exist. With children x, b and a prototype of a, b the result is a, b, x, and only a goes to
// added.
void CompletePorts(GraphState& state, UInt64 owner, GraphKind kind, const std::vector<PortPrototype>& ports,
                   std::vector<UInt64>& added, GraphState::PortBases* bases)
{
    // The owner's children by id, once: a node of thousands of ports is completed in linear time.
    std::unordered_map<Id, UInt64, IdHash> existing;
    if (const GraphItem* item = state.Find(owner))
        for (auto c = item->children.rbegin(); c != item->children.rend(); ++c)
            existing[state.items.at(*c).id] = *c; // the first child of an id wins, as FindChild's walk
    std::vector<UInt64> ordered;
    std::unordered_set<UInt64> placed;
    for (const PortPrototype& p : ports) {
        const auto found = existing.find(p.id);
        UInt64 port = found == existing.end() ? 0 : found->second;
        if (!port) {
            port = state.Add(owner, kind, p.id);
            added.push_back(port);
            // Entering the new port makes a repeated id in the prototype find it again, so that id
            // yields one port instead of two.
            existing.emplace(p.id, port);
        }
        GraphItem& item = state.items[port];
        // The cache is keyed by the address of the port prototype, so an entry means something
        // only while that prototype stays alive at the same place. Without a cache the base values
        // are built anew for each port.
        if (bases) {
            auto [shared, made] = bases->try_emplace(&p);
            if (made)
                shared->second = PortBase(p);
            item.base = shared->second;
        } else {
            item.base = PortBase(p);
        }
        // insert answers false when the port was placed already, which keeps a port named twice by
        // the prototype from being listed twice among the children.
        if (placed.insert(port).second)
            ordered.push_back(port);
        // A parent is added to the list before its nested ports, so the change notes made from it
        // name a parent ahead of its children.
        CompletePorts(state, port, kind, p.children, added, bases);
    }
    // The prototype's ports first, in its order; ports of the item's own behind them.
    std::vector<UInt64>& children = state.items[owner].children;
    for (UInt64 c : children)
        if (placed.insert(c).second)
            ordered.push_back(c);
    // The order is replaced after the nested calls, and nothing is dropped: each former child is
    // either matched to the prototype or appended by the loop above.
    children = std::move(ordered);
}

} // namespace

void GraphState::Complete(UInt64 node, const NodePrototype& prototype, std::vector<UInt64>& added,
                          PortBases* bases)
{
    // Fills a node from a prototype and can be run again on the same node: base values are
    // replaced as a whole, missing ports are added, and own values, wires and extra ports stay.
    // Items that are not nodes are left alone.
    GraphItem* item = Find(node);
    if (!item || item->kind != kGraphNode)
        return;
    DataDictionary base = prototype.attributes;
    (void)base.Set(AttrRepositoryId(), Data(Id(kBuiltinRepositoryId)));
    // The repository id set just before means the base is not empty once a node is completed.
    // TemplateArguments takes an empty base as the sign that a node has not been completed, so
    // that entry must stay.
    item->base = std::move(base);
    // Clearing the id takes the node out of what PendingTemplates reports, and CompletePending
    // will skip it if a second completion arrives.
    item->pendingTemplate = Id();
    // Taken from the prototype on each completion: a node leaves the awaiting group as soon as a
    // prototype arrives that no longer waits for a bundle.
    item->awaitsBundles = prototype.awaitsBundles;
    static const Id inputs("<"), outputs(">");
    CompletePorts(*this, FindChild(node, inputs, kGraphInputs), kGraphInputPort, prototype.inputs, added, bases);
    CompletePorts(*this, FindChild(node, outputs, kGraphOutputs), kGraphOutputPort, prototype.outputs, added, bases);
}

namespace {

const Id& AttrTemplateParameter()
{
    static const Id id(kTemplateParameterAttr);
    return id;
}
const Id& AttrConstant()
{
    static const Id id(graphattr::kConstant);
    return id;
}

bool IsMarkedTemplateParameter(const GraphItem& port)
{
    // A mark of the port's own decides alone, whatever its value: an own false hides a true from
    // the prototype. The base is asked only when the port has no own entry.
    const Data* own = port.values.Find(AttrTemplateParameter());
    const Data* base = port.base.Find(AttrTemplateParameter());
    return (own ? own->GetOr<bool>(false) : false) || (!own && base && base->GetOr<bool>(false));
}

} // namespace

void GraphState::Reinstantiate(UInt64 node, const NodePrototype& prototype, std::vector<UInt64>& added,
                               std::vector<UInt64>& removed)
{
    const GraphItem* item = Find(node);
    if (!item || item->kind != kGraphNode)
        return;
    // Only the ports directly in the two lists are compared with the prototype. They are collected
    // first and erased later, since erasing here would change the children lists being walked.
    std::set<UInt64> gone;
    for (UInt64 list : item->children) {
        const GraphItem& l = items.at(list);
        if (l.kind != kGraphInputs && l.kind != kGraphOutputs)
            continue;
        const std::vector<PortPrototype>& ports = l.kind == kGraphInputs ? prototype.inputs : prototype.outputs;
        for (UInt64 port : l.children) {
            const Id& id = items.at(port).id;
            if (std::none_of(ports.begin(), ports.end(), [&](const PortPrototype& p) { return p.id == id; }))
                gone.insert(port);
        }
    }
    // Extends the set to everything nested below the ports that go. The loop uses an index because
    // push_back may move the vector's contents. Starting from an ordered set also makes the
    // sequence of removed handles repeatable.
    std::vector<UInt64> order(gone.begin(), gone.end());
    for (size_t k = 0; k < order.size(); ++k)
        for (UInt64 c : items.at(order[k]).children)
            if (gone.insert(c).second)
                order.push_back(c);
    // Wires go before the items, while the full set of handles is known, so that no wire is left
    // with an end that does not exist. The positions of the remaining wires shift, and the caller
    // has to call WiresChanged.
    wires.erase(std::remove_if(wires.begin(), wires.end(),
                               [&](const GraphWire& w) { return gone.count(w.source) || gone.count(w.target); }),
                wires.end());
    // Unlinking and erasing are two passes on purpose. A nested port looks up its parent port
    // here, and that parent may itself be in the list; erasing in the same pass would make at()
    // throw for the child.
    for (UInt64 g : order) {
        GraphItem& parent = items.at(items.at(g).parent);
        parent.children.erase(std::find(parent.children.begin(), parent.children.end(), g));
    }
    for (UInt64 g : order) {
        items.erase(g);
        removed.push_back(g);
    }
    // Runs last: the surviving ports are found by id and get the new base values, new ports are
    // added, and the children are put in the new prototype's order.
    Complete(node, prototype, added);
}

// Own entries come before base entries, and within each of the two a constant comes before a
// default. With an own default of 3 and a base constant of 5 the argument is 3. A port without
// either is left out, so the template sees no entry for it. A missing node or list gives an empty
// dictionary.
DataDictionary GraphState::TemplateArguments(UInt64 node) const
{
    DataDictionary arguments;
    static const Id inputs("<");
    const GraphItem* list = Find(FindChild(node, inputs, kGraphInputs));
    const GraphItem* owner = Find(node);
    if (!list || !owner)
        return arguments;
    // Before its first completion a node has no base: what its ports hold is what was stored.
    const bool completed = !owner->base.IsEmpty();
    for (UInt64 p : list->children) {
        const GraphItem& port = items.at(p);
        // A node read from a document has no prototype yet that could mark its parameters, so
        // before completion the mark is not asked for and each input port that holds a value
        // contributes it.
        if (completed && !IsMarkedTemplateParameter(port))
            continue;
        const Data* value = port.values.Find(AttrConstant());
        if (!value)
            value = port.values.Find(AttrDefault());
        if (!value && completed)
            value = port.base.Find(AttrConstant());
        if (!value && completed)
            value = port.base.Find(AttrDefault());
        if (value)
            (void)arguments.Set(port.id, *value);
    }
    return arguments;
}

UInt64 GraphState::TemplateParameterOwner(UInt64 port) const
{
    // Accepts a port whose parent is an input list and whose grandparent is a node. A nested port
    // fails because its parent is a port, and the root's own ports are excluded because the root
    // is not made from a template. CommitPendingLocked uses the answer to decide what to make
    // again.
    const GraphItem* p = Find(port);
    const GraphItem* list = p ? Find(p->parent) : nullptr;
    if (!p || !list || p->kind != kGraphInputPort || list->kind != kGraphInputs || !IsMarkedTemplateParameter(*p))
        return 0;
    const GraphItem* node = Find(list->parent);
    return node && node->kind == kGraphNode && list->parent != kRootItem ? list->parent : 0;
}

// ---------------------------------------------------------------- instantiation

namespace {

// Turns a port built in an instantiation graph into a prototype, nested ports included. It reads
// own values alone, since that is where SetValue puts what a template writes. Type and default
// leave the attributes and travel in their own fields; PortBase puts them back when a node is
// completed.
PortPrototype PortFrom(const GraphState& state, UInt64 port)
{
    static const Id fixedType("fixedtype"), variadic(attr::kIsVariadic);
    const GraphItem& item = state.items.at(port);
    PortPrototype p;
    p.id = item.id;
    p.attributes = item.values;
    // A "fixedtype" that holds a type name takes precedence over the port's type attribute. It
    // stays among the attributes, while the type attribute is erased whether it was used or not.
    if (const Data* t = item.values.Find(fixedType); t && t->Is<DataTypeName>())
        p.dataType = t->GetPtr<DataTypeName>()->id;
    else if (const Data* type = item.values.Find(AttrType()); type && type->Is<DataTypeName>())
        p.dataType = type->GetPtr<DataTypeName>()->id;
    (void)p.attributes.Erase(AttrType());
    if (const Data* d = item.values.Find(AttrDefault()))
        p.defaultValue = *d;
    (void)p.attributes.Erase(AttrDefault());
    p.variadic = item.values.GetOr<bool>(variadic, false);
    for (UInt64 c : item.children)
        p.children.push_back(PortFrom(state, c));
    // A variadic port made on the node names its first instances: they start as its template child.
    if (const VariadicInstances* instances = p.defaultValue.GetPtr<VariadicInstances>()) {
        // Copied before the default is cleared: the pointer leads into p.defaultValue, and the
        // next assignment destroys what it points to. The instance list itself is not kept as the
        // port's default.
        const VariadicInstances first = *instances;
        p.defaultValue = Data();
        auto has = [&](const Id& id) {
            return std::any_of(p.children.begin(), p.children.end(), [&](const PortPrototype& c) { return c.id == id; });
        };
        // The child with id "#" is the pattern for the instances. Without one, no instance is
        // made. With "#" present and instances a, b, a, the children become "#", a, b, because has
        // sees those added in earlier rounds.
        auto element = std::find_if(p.children.begin(), p.children.end(),
                                    [](const PortPrototype& c) { return c.id.GetString() == "#"; });
        if (element != p.children.end()) {
            // A copy, because push_back below may reallocate the children and would leave the
            // iterator dangling.
            const PortPrototype templateChild = *element;
            for (const VariadicInstance& instance : first) {
                if (has(instance.id))
                    continue;
                PortPrototype made = templateChild;
                made.id = instance.id;
                // Attributes of the instance are laid over those of the pattern, so the instance
                // wins where both have a key and the rest is inherited.
                instance.attributes.ForEach([&](const Id& key, const Data& value) { (void)made.attributes.Set(key, value); });
                p.children.push_back(std::move(made));
            }
        }
    }
    return p;
}

// Gives a template an empty graph to build its node in and reads the result back as a prototype.
// The graph's root plays the node itself, so its port lists become the prototype's ports and the
// values on the root its attributes.
class HostInstantiationContext final : public InstantiationContext {
public:
    explicit HostInstantiationContext(Id templateId) : m_template(std::move(templateId)) {}

    Result<GraphModelRef> CreateNodeSystem() override
    {
        static const Id inputs("<"), outputs(">");
        GraphState state;
        // The root is the node: its inputs feed what is inside, its outputs are fed from there.
        state.items[kRootItem].isGroup = true;
        state.Add(kRootItem, kGraphInputs, inputs);
        state.Add(kRootItem, kGraphOutputs, outputs);
        // There is no node-system class here, so AskVariant accepts the types a template sets
        // without asking.
        auto graph = std::make_shared<GraphModelImpl>(nullptr);
        graph->AdoptState(std::move(state));
        return GraphModelRef(graph);
    }

    Result<NodePrototypeRef> Finish(const GraphModelRef& nodeSystem, const DataDictionary&) override
    {
        std::shared_ptr<GraphModelImpl> graph = ToImpl(nodeSystem);
        if (!graph)
            return ZENTOR_ERROR(IllegalArgument, "@The node system was not made by this context");
        auto prototype = std::make_shared<NodePrototype>();
        // The version is left empty. InsertNode writes both ids into the node's own asset id
        // value, and the template id also begins the ids the graph chooses itself.
        prototype->assetId = IdAndVersion{m_template, Id()};
        graph->Read([&](const GraphState& state) {
            const GraphItem& root = state.items.at(kRootItem);
            // The root's own values become the node's base attributes. The group attribute is
            // dropped because a node made from the prototype is added as an ordinary node.
            prototype->attributes = root.values;
            (void)prototype->attributes.Erase(AttrIsGroup());
            for (UInt64 list : root.children) {
                const GraphItem& l = state.items.at(list);
                std::vector<PortPrototype>* ports =
                    l.kind == kGraphInputs ? &prototype->inputs : l.kind == kGraphOutputs ? &prototype->outputs : nullptr;
                if (ports)
                    for (UInt64 port : l.children)
                        ports->push_back(PortFrom(state, port));
            }
            // Keeps just the wires that lead straight from one of the root's inputs to one of its
            // outputs. They are recorded by port id, since handles of this graph mean nothing in
            // another.
            for (const GraphWire& w : state.wires) {
                const GraphItem* from = state.Find(w.source);
                const GraphItem* to = state.Find(w.target);
                if (!from || !to || from->kind != kGraphInputPort || to->kind != kGraphOutputPort)
                    continue;
                const GraphItem* fromList = state.Find(from->parent);
                const GraphItem* toList = state.Find(to->parent);
                // Requires both ports to sit directly in the root's lists. For a nested port, the
                // parent is a port and the grandparent a list, so the comparison with the root
                // fails and the wire is left out.
                if (fromList && toList && fromList->parent == kRootItem && toList->parent == kRootItem)
                    prototype->innerWires.push_back({from->id, to->id, w.wires});
            }
        });
        return NodePrototypeRef(std::move(prototype));
    }

private:
    Id m_template;
};

} // namespace

std::unique_ptr<InstantiationContext> MakeInstantiationContext(const Id& templateId)
{
    return std::make_unique<HostInstantiationContext>(templateId);
}

// ---------------------------------------------------------------- model

GraphModelImpl::GraphModelImpl(ObjectRef nodeSystemClass) : m_nodeSystemClass(std::move(nodeSystemClass))
{
    std::lock_guard<std::mutex> lock(g_graphsLock);
    // The graph is listed before the shared pointer that will own it is in place. Walks over
    // g_graphs therefore try weak_from_this and skip a graph that cannot give a reference yet, or
    // no longer can.
    g_graphs.insert(this);
}

GraphModelImpl::~GraphModelImpl()
{
    {
        // Unlisting comes first, and the lock is released before the callbacks run; a callback
        // that asks for LiveGraphCount would otherwise block on the same mutex.
        std::lock_guard<std::mutex> lock(g_graphsLock);
        g_graphs.erase(this);
    }
    std::vector<Subscriber> onDestroy;
    {
        std::lock_guard<std::mutex> lock(m_subscriberLock);
        // The callbacks run from a copy, without m_subscriberLock. By now the last shared
        // reference is gone, so the weak reference in a subscription no longer locks and
        // cancelling one has no effect.
        onDestroy = m_onDestroy;
    }
    for (const Subscriber& s : onDestroy)
        (*s.callback)();
}

Error GraphModelImpl::Missing(UInt64 item) const
{
    // Tells two failures apart: handle 0 is an empty handle that never named an item, any other
    // value is an item that is gone or unknown. The caller must already have failed to find the
    // item.
    if (item == 0)
        return EmptyGraphNodeError(__FILE__, __LINE__);
    return ZENTOR_ERROR(IllegalState, "@Graph item " + std::to_string(item) + " does not exist");
}

GraphNode GraphModelImpl::GetRoot()
{
    return Handle(kRootItem);
}

GraphNode GraphModelImpl::GetNode(const NodePath& path)
{
    std::shared_lock lock(m_lock);
    const UInt64 item = m_state.AtPath(path);
    // Released before the handle is made, as in the other lookups. A handle does not pin its item:
    // another thread may remove it at once, which is why methods taking a handle look the item up
    // again. A path that leads nowhere gives an empty handle.
    lock.unlock();
    return Handle(item);
}

ObjectRef GraphModelImpl::GetNodeSystemClass()
{
    std::shared_lock lock(m_lock);
    return m_nodeSystemClass;
}

void GraphModelImpl::SetNodeSystemClass(ObjectRef nodeSystemClass)
{
    std::unique_lock lock(m_lock);
    m_nodeSystemClass = std::move(nodeSystemClass);
}

Result<GraphKind> GraphModelImpl::GetKind(UInt64 item)
{
    std::shared_lock lock(m_lock);
    const GraphItem* it = m_state.Find(item);
    if (!it)
        return Missing(item);
    return it->kind;
}

Result<Id> GraphModelImpl::GetId(UInt64 item)
{
    std::shared_lock lock(m_lock);
    const GraphItem* it = m_state.Find(item);
    if (!it)
        return Missing(item);
    return it->id;
}

Result<NodePath> GraphModelImpl::GetPath(UInt64 item)
{
    std::shared_lock lock(m_lock);
    if (!m_state.Find(item))
        return Missing(item);
    return m_state.Path(item);
}

Result<GraphNode> GraphModelImpl::GetParent(UInt64 item)
{
    std::shared_lock lock(m_lock);
    const GraphItem* it = m_state.Find(item);
    if (!it)
        return Missing(item);
    // For the root this is 0, and Handle turns it into an empty node, so the root's parent is a
    // success without a node, not an error.
    const UInt64 parent = it->parent;
    lock.unlock();
    return Handle(parent);
}

Result<GraphNode> GraphModelImpl::GetAncestor(UInt64 item, UInt32 kinds)
{
    std::shared_lock lock(m_lock);
    if (!m_state.Find(item))
        return Missing(item);
    const UInt64 found = m_state.Ancestor(item, kinds);
    lock.unlock();
    return Handle(found);
}

Result<GraphNode> GraphModelImpl::FindChild(UInt64 item, const Id& id, UInt32 kinds)
{
    std::shared_lock lock(m_lock);
    if (!m_state.Find(item))
        return Missing(item);
    const UInt64 found = m_state.FindChild(item, id, kinds);
    lock.unlock();
    return Handle(found);
}

Result<void> GraphModelImpl::GetChildren(UInt64 item, UInt32 kinds,
                                         const std::function<Result<bool>(const GraphNode&)>& receiver)
{
    // The matching handles are copied first so the receiver runs without the lock and may change
    // the graph. A child removed by an earlier call is still handed over, with a handle that is no
    // longer valid. A false from the receiver ends the walk as a success; an error is passed on.
    std::vector<UInt64> children;
    {
        std::shared_lock lock(m_lock);
        const GraphItem* it = m_state.Find(item);
        if (!it)
            return Missing(item);
        for (UInt64 c : it->children)
            if (m_state.items.at(c).kind & kinds)
                children.push_back(c);
    }
    for (UInt64 c : children) {
        Result<bool> go = receiver(Handle(c));
        if (go.IsError())
            return go.GetError();
        if (!*go)
            break;
    }
    return {};
}

bool GraphModelImpl::IsValid(UInt64 item)
{
    std::shared_lock lock(m_lock);
    return m_state.Find(item) != nullptr;
}

Result<Data> GraphModelImpl::GetValue(UInt64 item, const Id& attribute)
{
    // Lookup goes from the port's own values to the prototype's base values, then, for a constant
    // on an input port, to a value node wired to it. An attribute found nowhere gives empty data,
    // not an error; an error means that the item does not exist.
    const Id& a = Canonical(attribute);
    std::shared_lock lock(m_lock);
    const GraphItem* it = m_state.Find(item);
    if (!it)
        return Missing(item);
    // The group flag lives in the item and not among its values, so it is answered from there.
    // Items other than nodes give empty data for it.
    if (a == AttrIsGroup())
        return it->kind == kGraphNode ? Data(it->isGroup) : Data();
    if (const Data* d = it->values.Find(a))
        return *d;
    if (const Data* d = it->base.Find(a))
        return *d;
    // An input fed by a value node answers that value as its constant, as the host's evaluation does.
    if (a == AttrConstant() && it->kind == kGraphInputPort)
        if (const Data* wired = WiredValueNodeValue(item))
            return *wired;
    return Data();
}

const Data* GraphModelImpl::WiredValueNodeValue(UInt64 port) const
{
    // Follows wires backwards from an input port. If an inner port is fed by a group's input,
    // which is fed by a value node's output, the first step moves to the group's port and the
    // second finds the value node. The result points into the state, so the caller must hold the
    // lock until it has copied it.
    static const Id valueNode("zentor.node.type"), inputs("<"), in("in");
    UInt64 current = port;
    // Each step leaves through one group port; a graph has fewer ports than items.
    for (size_t step = 0; step <= m_state.items.size(); ++step) {
        // Takes the first wire in connection order when several lead to the same port.
        auto wire = std::find_if(m_state.wires.begin(), m_state.wires.end(),
                                 [&](const GraphWire& w) { return w.target == current; });
        if (wire == m_state.wires.end())
            return nullptr;
        const GraphItem* source = m_state.Find(wire->source);
        const UInt64 owner = m_state.Ancestor(wire->source, kGraphNode);
        const GraphItem* node = m_state.Find(owner);
        if (!source || !node)
            return nullptr;
        if (node->isGroup) {
            current = wire->source;
            continue;
        }
        const Data* asset = node->values.Find(AttrAssetId());
        const IdArray* ids = asset ? asset->GetPtr<IdArray>() : nullptr;
        if (source->kind != kGraphOutputPort || !ids || ids->empty() || (*ids)[0] != valueNode)
            return nullptr;
        const GraphItem* value = m_state.Find(m_state.FindChild(m_state.FindChild(owner, inputs, kGraphInputs), in));
        if (!value)
            return nullptr;
        // A constant, own or base, comes before a default, own or base. With an own default of 3
        // and a base constant of 5 the value is 5.
        for (const Id* attribute : {&AttrConstant(), &AttrDefault()}) {
            if (const Data* d = value->values.Find(*attribute))
                return d;
            if (const Data* d = value->base.Find(*attribute))
                return d;
        }
        return nullptr;
    }
    return nullptr;
}

Result<Id> GraphModelImpl::AskVariant(const Id& type)
{
    // Must be called without the graph's lock: GetNodeSystemClass takes it, GraphLock is not
    // recursive, and the class is outside code. Without a class the type is accepted as it is. A
    // supported type comes back unchanged, an unsupported one is replaced by the class's
    // substitute, and an empty substitute refuses the type.
    ObjectRef system = GetNodeSystemClass();
    if (!system)
        return type;
    const std::vector<Id> ids{type};
    Result<bool> supported =
        CallMethodAs<interfaces::SupportsVariantFn>(*system, interfaces::kNodeSystemClass, interfaces::kSupportsVariant, ids);
    // A class without the node-system interface has no say about variants.
    if (supported.IsError())
        return supported.GetError().GetKind() == ErrorKind::Unresolved ? Result<Id>(type)
                                                                        : Result<Id>(supported.GetError());
    if (*supported)
        return type;
    Result<Id> substitute =
        CallMethodAs<interfaces::SubstituteVariantFn>(*system, interfaces::kNodeSystemClass,
                                                   interfaces::kSubstituteVariant, ids);
    if (substitute.IsError())
        return substitute.GetError();
    if (substitute->IsEmpty())
        return ZENTOR_ERROR(IllegalArgument, "@Data type " + type.GetString() +
                                                 " is not supported by the graph's node system");
    return *substitute;
}

Result<void> GraphModelImpl::SetValue(UInt64 item, const Id& attribute, Data value)
{
    const Id& a = Canonical(attribute);
    if (a == AttrIsGroup())
        return ZENTOR_ERROR(IllegalArgument, "@Attribute isgroup is read-only");
    if (a == AttrType() && value.IsPopulated()) {
        const DataTypeName* name = value.GetPtr<DataTypeName>();
        if (!name)
            return ZENTOR_ERROR(IllegalArgument, "@A port's type is a data type name, not " +
                                                     value.GetTypeId().GetString());
        // The kind is read under a short shared lock so that AskVariant can run unlocked. An
        // item's kind does not change once it is made, so the answer still holds later; the item
        // itself may vanish, which is why it is looked up again under the exclusive lock.
        bool port = false;
        {
            std::shared_lock lock(m_lock);
            const GraphItem* it = m_state.Find(item);
            if (!it)
                return Missing(item);
            port = IsPort(it->kind);
        }
        if (port) {
            Result<Id> chosen = AskVariant(name->id);
            if (chosen.IsError())
                return chosen.GetError();
            // What is stored is the variant the node system chose, so a later GetValue may return
            // another type than the caller passed.
            value = Data(DataTypeName{*chosen});
        }
    }
    bool publish = false;
    {
        std::unique_lock lock(m_lock);
        GraphItem* it = m_state.Find(item);
        if (!it)
            return Missing(item);
        // Empty data means erase: the prototype's base value, if there is one, shows through
        // again.
        if (value.IsPopulated()) {
            Result<void> set = it->values.Set(a, std::move(value));
            if (set.IsError())
                return set;
        } else {
            (void)it->values.Erase(a);
        }
        // Set even when the value was erased, so a port that was once written stays in documents
        // without values of its own.
        if (IsPort(it->kind))
            it->stored = true;
        // The flag matters beyond reporting: CommitPendingLocked looks for template parameters
        // among changes flagged kChangeValue, while a type change does not queue the node to be
        // made again.
        Note(item, a == AttrType() ? kChangeType : kChangeValue);
        // Settle runs under the lock, Publish after it is released, because subscribers may read
        // the graph and its lock is not recursive. The other writing methods follow the same
        // pattern.
        publish = Settle();
    }
    if (publish)
        Publish();
    return {};
}

Result<void> GraphModelImpl::TouchValue(UInt64 item, const Id& attribute)
{
    const Id& a = Canonical(attribute);
    bool publish = false;
    {
        std::unique_lock lock(m_lock);
        if (!m_state.Find(item))
            return Missing(item);
        // Records a change without altering a value. The stamp moves and subscribers are told, and
        // touching a template parameter queues its node to be made again just as SetValue would.
        Note(item, a == AttrType() ? kChangeType : kChangeValue);
        publish = Settle();
    }
    if (publish)
        Publish();
    return {};
}

Result<void> GraphModelImpl::RemoveValue(UInt64 item, const Id& attribute)
{
    const Id& a = Canonical(attribute);
    if (a == AttrIsGroup())
        return ZENTOR_ERROR(IllegalArgument, "@Attribute isgroup is read-only");
    bool publish = false;
    {
        std::unique_lock lock(m_lock);
        GraphItem* it = m_state.Find(item);
        if (!it)
            return Missing(item);
        // Only own values can be removed. If there was none the call succeeds without a stamp or
        // notification, so removing twice is harmless; a base value of the same name stays
        // visible.
        if (!it->values.Erase(a))
            return {};
        Note(item, a == AttrType() ? kChangeType : kChangeValue);
        publish = Settle();
    }
    if (publish)
        Publish();
    return {};
}

// ---------------------------------------------------------------- structure

Result<UInt64> GraphModelImpl::CheckParent(const GraphNode& parent)
{
    // Checks a handle of any role, not just parents: it must not be empty and must belong to this
    // graph, since the same number can name another item elsewhere. Whether the item still exists
    // is left to the caller, who checks under its lock.
    if (parent.IsEmpty())
        return EmptyGraphNodeError(__FILE__, __LINE__);
    if (parent.GetGraph().get() != this)
        return ZENTOR_ERROR(IllegalArgument, "@The parent belongs to another graph");
    return parent.GetItem();
}

Result<GraphNode> GraphModelImpl::InsertNode(const GraphNode& parent, const Id& childId,
                                             const NodePrototype* prototype, bool group)
{
    // The shared end of AddChild and AddGroup. Kind of parent, free id and insertion are handled
    // under one exclusive lock, so two threads cannot both take the same id. A node without a
    // prototype gets its two empty port lists and no asset id.
    Result<UInt64> p = CheckParent(parent);
    if (p.IsError())
        return p.GetError();
    UInt64 node = 0;
    bool publish = false;
    {
        std::unique_lock lock(m_lock);
        const GraphItem* it = m_state.Find(*p);
        if (!it)
            return Missing(*p);
        if (it->kind != kGraphNode || (*p != kRootItem && !it->isGroup))
            return ZENTOR_ERROR(IllegalArgument, "@Nodes are added to the root or to a group node");
        Id id = childId;
        if (id.IsEmpty()) {
            const std::string stem = prototype ? prototype->assetId.id.GetString() : std::string("group");
            // Counts up until the id is free among the parent's children. The counter is shared by
            // the whole graph: with numbering at 4 and a stem of "group", the next id is
            // "group@5", or "group@6" if that one exists. It belongs to the state, so a rollback
            // sets it back.
            do
                id = Id(stem + "@" + std::to_string(++m_state.numbering));
            while (m_state.FindChild(*p, id));
        } else if (m_state.FindChild(*p, id)) {
            return ZENTOR_ERROR(IllegalArgument, "@A child " + id.GetString() + " exists already");
        }
        node = m_state.AddNode(*p, id, group);
        std::vector<UInt64> added;
        // The asset id goes into the node's own values, which documents keep, while what Complete
        // sets is base data that documents leave out.
        if (prototype) {
            (void)m_state.items[node].values.Set(AttrAssetId(),
                                                 Data(IdArray{prototype->assetId.id, prototype->assetId.version}));
            m_state.Complete(node, *prototype, added);
        }
        // Noted from the top down: the node, its two lists, then the ports from the prototype,
        // with parents ahead of nested ports.
        Note(node, kChangeAdded);
        for (UInt64 c : m_state.items[node].children)
            Note(c, kChangeAdded);
        for (UInt64 a : added)
            Note(a, kChangeAdded);
        publish = Settle();
    }
    if (publish)
        Publish();
    return Handle(node);
}

namespace {

std::mutex g_refusedAddsLock;
// Template ids for which AddChild reports an out-of-memory error instead of making a node. The set
// applies to all graphs in the process and has its own lock; AddGroup does not consult it.
std::set<std::string> g_refusedAdds;

bool IsNodeAddRefused(const Id& templateId)
{
    std::lock_guard<std::mutex> lock(g_refusedAddsLock);
    return g_refusedAdds.count(templateId.GetString()) != 0;
}

} // namespace

void RefuseNodeAdds(const std::string& templateId, bool refuse)
{
    std::lock_guard<std::mutex> lock(g_refusedAddsLock);
    if (refuse)
        g_refusedAdds.insert(templateId);
    else
        g_refusedAdds.erase(templateId);
}

void ClearNodeAddRefusals()
{
    std::lock_guard<std::mutex> lock(g_refusedAddsLock);
    g_refusedAdds.clear();
}

Result<GraphNode> GraphModelImpl::AddChild(const GraphNode& parent, const Id& childId,
                                           const NodeTemplateRef& nodeTemplate)
{
    if (!nodeTemplate)
        return ZENTOR_ERROR(NullPointer, "@No node template");
    // Tested before anything else is asked of the template, so a refused add neither instantiates
    // it nor changes the graph.
    if (IsNodeAddRefused(nodeTemplate->GetId()))
        return ZENTOR_ERROR(OutOfMemory, "@No memory for a node of " + nodeTemplate->GetId().GetString());
    Result<UInt64> p = CheckParent(parent);
    if (p.IsError())
        return p.GetError();
    // Supports and Instantiate are outside code and run without the lock. The parent may change
    // meanwhile, so InsertNode checks it again under the lock.
    Result<bool> supports = nodeTemplate->Supports(GetNodeSystemClass());
    if (supports.IsError())
        return supports.GetError();
    if (!*supports)
        return ZENTOR_ERROR(IllegalArgument,
                            "@Template " + nodeTemplate->GetId().GetString() + " does not support this node system");
    Result<NodePrototypeRef> prototype = nodeTemplate->Instantiate();
    if (prototype.IsError())
        return prototype.GetError();
    if (!*prototype)
        return ZENTOR_ERROR(NullPointer, "@Template " + nodeTemplate->GetId().GetString() + " gave no node");
    // A copy, because the asset id may be filled in below and the prototype the template returned
    // is shared.
    NodePrototype proto = **prototype;
    if (proto.assetId.id.IsEmpty())
        proto.assetId.id = nodeTemplate->GetId();
    return InsertNode(parent, childId, &proto, false);
}

Result<GraphNode> GraphModelImpl::AddGroup(const GraphNode& parent, const Id& childId)
{
    return InsertNode(parent, childId, nullptr, true);
}

Result<GraphNode> GraphModelImpl::AddPort(const GraphNode& list, const Id& portId)
{
    // The new port takes its direction from where it is put: under an input list or input port it
    // is an input, under an output one an output. Adding below a port makes a nested port.
    Result<UInt64> l = CheckParent(list);
    if (l.IsError())
        return l.GetError();
    if (portId.IsEmpty())
        return ZENTOR_ERROR(IllegalArgument, "@A port needs an id");
    UInt64 port = 0;
    bool publish = false;
    {
        std::unique_lock lock(m_lock);
        const GraphItem* it = m_state.Find(*l);
        if (!it)
            return Missing(*l);
        GraphKind kind;
        switch (it->kind) {
        case kGraphInputs:
        case kGraphInputPort:
            kind = kGraphInputPort;
            break;
        case kGraphOutputs:
        case kGraphOutputPort:
            kind = kGraphOutputPort;
            break;
        default:
            return ZENTOR_ERROR(IllegalArgument, "@Ports are added to a port list or a port");
        }
        // A port that is there already is the answer.
        if (UInt64 existing = m_state.FindChild(*l, portId, kGraphInputPort | kGraphOutputPort))
            return Handle(existing);
        port = m_state.Add(*l, kind, portId);
        m_state.items[port].stored = true;
        Note(port, kChangeAdded);
        publish = Settle();
    }
    if (publish)
        Publish();
    return Handle(port);
}

Result<void> GraphModelImpl::Remove(const GraphNode& item)
{
    Result<UInt64> i = CheckParent(item);
    if (i.IsError())
        return i.GetError();
    bool publish = false;
    {
        std::unique_lock lock(m_lock);
        const GraphItem* it = m_state.Find(*i);
        if (!it)
            return Missing(*i);
        if (*i == kRootItem || it->kind == kGraphInputs || it->kind == kGraphOutputs)
            return ZENTOR_ERROR(IllegalArgument, "@The root and port lists cannot be removed");
        // Collects the item and everything below it, breadth first, in order; gone holds the same
        // handles for quick tests against the wires. Indexing is needed because order grows during
        // the loop.
        std::set<UInt64> gone;
        std::vector<UInt64> order{*i};
        for (size_t k = 0; k < order.size(); ++k) {
            gone.insert(order[k]);
            for (UInt64 c : m_state.items[order[k]].children)
                order.push_back(c);
        }
        std::vector<GraphWire> kept;
        for (const GraphWire& w : m_state.wires) {
            const bool s = gone.count(w.source) != 0, t = gone.count(w.target) != 0;
            if (!s && !t) {
                kept.push_back(w);
                continue;
            }
            // A surviving end is noted as having changed its connections. Ends that go are not,
            // since they are noted as removed below.
            if (!s)
                Note(w.source, kChangeConnection);
            if (!t)
                Note(w.target, kChangeConnection);
        }
        m_state.wires = std::move(kept);
        WiresChanged();
        std::vector<UInt64>& siblings = m_state.items[it->parent].children;
        // Unlinks the item from its parent while its entry still exists; it points into the map
        // and would dangle after the erase loop. The items below need no unlinking because their
        // parents go as well.
        siblings.erase(std::find(siblings.begin(), siblings.end(), *i));
        for (UInt64 g : order) {
            Note(g, kChangeRemoved);
            m_state.items.erase(g);
        }
        publish = Settle();
    }
    if (publish)
        Publish();
    return {};
}

// An output port feeds ports of its node's siblings; a group's input port feeds the group's
// inner nodes. An input port is fed from its node's siblings; a group's output port from the
// group's inner nodes.
UInt64 GraphModelImpl::SourceScope(UInt64 port) const
{
    // Gives the node in whose inside the wire runs when this port is its source. With nodes 2 and
    // 5 under the root 1, an output of 2 has source scope 1 and an input of 5 target scope 1, so
    // they can be wired. An input of a group 8 has source scope 8 and reaches only ports whose
    // target scope is 8.
    const GraphItem* p = m_state.Find(port);
    const UInt64 owner = m_state.Ancestor(port, kGraphNode);
    const GraphItem* node = m_state.Find(owner);
    if (!p || !node)
        return 0;
    if (p->kind == kGraphOutputPort)
        return node->parent;
    if (p->kind == kGraphInputPort && node->isGroup)
        return owner;
    return 0;
}

UInt64 GraphModelImpl::TargetScope(UInt64 port) const
{
    // The mirror of SourceScope with the port kinds exchanged. A 0 also results for an input port
    // of the root, whose parent is 0: nothing outside can feed it.
    const GraphItem* p = m_state.Find(port);
    const UInt64 owner = m_state.Ancestor(port, kGraphNode);
    const GraphItem* node = m_state.Find(owner);
    if (!p || !node)
        return 0;
    if (p->kind == kGraphInputPort)
        return node->parent;
    if (p->kind == kGraphOutputPort && node->isGroup)
        return owner;
    return 0;
}

Result<void> GraphModelImpl::Connect(const GraphNode& source, const GraphNode& target, UInt64 wires, bool reverse)
{
    const GraphNode& from = reverse ? target : source;
    const GraphNode& to = reverse ? source : target;
    Result<UInt64> s = CheckParent(from);
    if (s.IsError())
        return s.GetError();
    Result<UInt64> t = CheckParent(to);
    if (t.IsError())
        return t.GetError();
    bool publish = false;
    {
        std::unique_lock lock(m_lock);
        if (!m_state.Find(*s))
            return Missing(*s);
        if (!m_state.Find(*t))
            return Missing(*t);
        // Equal scopes are the whole test for whether a wire is allowed, and 0 must be excluded
        // separately because two unusable ports would compare equal. Types are not compared here.
        const UInt64 scope = SourceScope(*s);
        if (*s == *t || scope == 0 || scope != TargetScope(*t))
            return ZENTOR_ERROR(IllegalArgument, "@Ports " + m_state.items[*s].id.GetString() + " and " +
                                                     m_state.items[*t].id.GetString() + " cannot be connected");
        auto same = std::find_if(m_state.wires.begin(), m_state.wires.end(),
                                 [&](const GraphWire& w) { return w.source == *s && w.target == *t; });
        // A pair of ports has one wire at most. Connecting it again replaces the wires value in
        // place and so keeps its position in connection order, while a new pair goes to the end. A
        // target may have wires from several sources.
        if (same != m_state.wires.end())
            same->wires = wires;
        else
            m_state.wires.push_back({*s, *t, wires});
        WiresChanged();
        // Ports that came from a prototype are otherwise left out of documents when they have no
        // own values; the mark keeps both ends of the wire there.
        m_state.items[*s].stored = true;
        m_state.items[*t].stored = true;
        Note(*s, kChangeConnection);
        Note(*t, kChangeConnection);
        publish = Settle();
    }
    if (publish)
        Publish();
    return {};
}

Result<void> GraphModelImpl::Disconnect(const GraphNode& source, const GraphNode& target)
{
    Result<UInt64> s = CheckParent(source);
    if (s.IsError())
        return s.GetError();
    Result<UInt64> t = CheckParent(target);
    if (t.IsError())
        return t.GetError();
    bool publish = false;
    {
        std::unique_lock lock(m_lock);
        // No separate check that the ports exist is needed: removing an item also removes its
        // wires, so a stale handle finds none and gets the same error as an unconnected pair.
        auto same = std::find_if(m_state.wires.begin(), m_state.wires.end(),
                                 [&](const GraphWire& w) { return w.source == *s && w.target == *t; });
        if (same == m_state.wires.end())
            return ZENTOR_ERROR(IllegalArgument, "@The ports are not connected");
        m_state.wires.erase(same);
        WiresChanged();
        Note(*s, kChangeConnection);
        Note(*t, kChangeConnection);
        publish = Settle();
    }
    if (publish)
        Publish();
    return {};
}

// The filter and mode are what callers pass; this host lists every wire of the direction.
Result<void> GraphModelImpl::GetConnections(const GraphNode& port, Int32 direction,
                                            const std::function<Result<bool>(const GraphNode&, UInt64)>& receiver,
                                            UInt64 /*filter*/, Int32 /*mode*/)
{
    Result<UInt64> p = CheckParent(port);
    if (p.IsError())
        return p.GetError();
    if (direction != 0 && direction != 1)
        return ZENTOR_ERROR(IllegalArgument, "@Direction is 0 (incoming) or 1 (outgoing)");
    std::vector<std::pair<UInt64, UInt64>> found;
    {
        std::shared_lock lock(m_lock);
        if (!m_state.Find(*p))
            return Missing(*p);
        // Several readers can hold the shared lock at once, and two of them could start to build
        // the index together; this mutex lets one do it. It is taken inside the graph lock, and
        // the generation cannot move meanwhile because it changes under the exclusive lock.
        std::lock_guard<std::mutex> indexGuard(m_wireIndexLock);
        // The index holds positions in the wires vector, so it is worthless after a wire is
        // inserted, erased or replaced. Whoever changes the wires must call WiresChanged. The
        // counters start at 1 and 0, which makes the first query build it.
        if (m_wireIndexGeneration != m_wireGeneration) {
            m_wiresByTarget.clear();
            m_wiresBySource.clear();
            for (size_t i = 0; i < m_state.wires.size(); ++i) {
                m_wiresByTarget[m_state.wires[i].target].push_back(i);
                m_wiresBySource[m_state.wires[i].source].push_back(i);
            }
            m_wireIndexGeneration = m_wireGeneration;
        }
        const auto& index = direction == 0 ? m_wiresByTarget : m_wiresBySource;
        // In connection order, as the wires are kept.
        if (auto at = index.find(*p); at != index.end())
            for (size_t i : at->second) {
                const GraphWire& w = m_state.wires[i];
                found.emplace_back(direction == 0 ? w.source : w.target, w.wires);
            }
    }
    // Works on the copied list, outside both locks, so the receiver may connect or disconnect
    // while it is being called.
    for (const auto& [other, wires] : found) {
        Result<bool> go = receiver(Handle(other), wires);
        if (go.IsError())
            return go.GetError();
        if (!*go)
            break;
    }
    return {};
}

Result<void> GraphModelImpl::Validate()
{
    // Checks that each item except the root is listed by its parent and that both ends of each
    // wire exist. It changes nothing and returns the first break it meets.
    std::shared_lock lock(m_lock);
    for (const auto& [handle, item] : m_state.items) {
        if (handle == kRootItem)
            continue;
        const GraphItem* parent = m_state.Find(item.parent);
        if (!parent || std::find(parent->children.begin(), parent->children.end(), handle) == parent->children.end())
            return ZENTOR_ERROR(IllegalState, "@Item " + item.id.GetString() + " is not in its parent");
    }
    for (const GraphWire& w : m_state.wires)
        if (!m_state.Find(w.source) || !m_state.Find(w.target))
            return ZENTOR_ERROR(IllegalState, "@A wire ends at a port that is gone");
    return {};
}

// ---------------------------------------------------------------- transactions and stamps

bool GraphModelImpl::CommitPendingLocked()
{
    if (m_pending.empty())
        return false;
    // One stamp covers the whole batch: at stamp 7, three pending changes are all logged as 8.
    // Stamps only rise, so the log stays sorted by stamp, which VisitModificationsSince needs for
    // its binary search. Without pending changes the stamp stays and there is nothing to publish.
    ++m_stamp;
    for (Change& c : m_pending) {
        c.stamp = m_stamp;
        m_log.push_back(c);
        if (c.flags & kChangeValue)
            if (UInt64 node = m_state.TemplateParameterOwner(c.item))
                m_reinstantiate.insert(node);
    }
    m_pending.clear();
    return true;
}

bool GraphModelImpl::Settle()
{
    // Inside a transaction the changes stay in m_pending until CommitTransaction, or are thrown
    // away by a rollback. The false also keeps the caller from publishing them early.
    return m_inTransaction ? false : CommitPendingLocked();
}

void GraphModelImpl::ReinstantiateQueued()
{
    NodeSystemHost* host = NodeSystem();
    // Making a node again changes no template argument, so a second round finds nothing; the
    // bound only guards against a template that keeps asking for more.
    for (int round = 0; round < 4; ++round) {
        struct Work {
            UInt64 node;
            Id asset;
            DataDictionary arguments;
            NodePrototypeRef prototype;
        };
        std::vector<Work> work;
        {
            std::unique_lock lock(m_lock);
            // Reads the asset and the current arguments in one locked step and empties the queue,
            // so a change made after this point queues the node afresh. Nodes that are gone or
            // have no asset id are dropped.
            for (UInt64 node : m_reinstantiate) {
                const GraphItem* item = m_state.Find(node);
                const Data* asset = item ? item->values.Find(AttrAssetId()) : nullptr;
                const IdArray* ids = asset ? asset->GetPtr<IdArray>() : nullptr;
                if (ids && !ids->empty())
                    work.push_back({node, (*ids)[0], m_state.TemplateArguments(node), nullptr});
            }
            m_reinstantiate.clear();
        }
        if (work.empty() || !host)
            return;
        for (Work& w : work) {
            Result<NodeTemplateRef> found = host->LoadTemplate(Id(kBuiltinRepositoryId), w.asset);
            // A template that cannot be loaded or has no template parameters leaves w.prototype
            // empty, and the second locked step passes over the node.
            if (found.IsError() || !*found || !(*found)->HasTemplateParameters())
                continue;
            Result<NodePrototypeRef> made = (*found)->Instantiate(w.arguments);
            if (made.IsError()) {
                // The node stays as it was made last.
                ReportError(made.GetError());
                continue;
            }
            w.prototype = *made;
        }
        std::unique_lock lock(m_lock);
        for (const Work& w : work) {
            // The lock was free while the template ran, so the node may have been removed in
            // between.
            if (!w.prototype || !m_state.Find(w.node))
                continue;
            std::vector<UInt64> added, removed;
            m_state.Reinstantiate(w.node, *w.prototype, added, removed);
            WiresChanged();
            for (UInt64 a : added)
                Note(a, kChangeAdded);
            for (UInt64 r : removed)
                Note(r, kChangeRemoved);
            // This note names the node, not a port, so TemplateParameterOwner gives 0 for it and
            // the commit does not queue the node again.
            Note(w.node, kChangeValue);
        }
        (void)Settle();
    }
}

void GraphModelImpl::Publish()
{
    // Runs before the subscribers are told, so they find the nodes already made again. The commits
    // made in there need no Publish of their own, as this one follows.
    ReinstantiateQueued();
    std::vector<Subscriber> onChange;
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(m_subscriberLock);
        // Copies let the callbacks run without m_subscriberLock, so one of them may subscribe or
        // cancel. A callback cancelled by another thread after the copy is still called this once;
        // its shared pointer keeps the function alive until then.
        onChange = m_onChange;
        hook = m_commitHook;
    }
    if (hook)
        hook();
    for (const Subscriber& s : onChange)
        (*s.callback)();
}

Result<GraphTransaction> GraphModelImpl::BeginTransaction()
{
    {
        std::unique_lock lock(m_lock);
        if (m_inTransaction)
            return ZENTOR_ERROR(IllegalState, "@The graph has a transaction open already");
        m_inTransaction = true;
        // The snapshot is a full copy of the items and wires, so opening a transaction costs in
        // proportion to the graph. There is one snapshot, hence no nesting.
        m_snapshot = m_state;
    }
    return GraphTransaction(shared_from_this());
}

Result<void> GraphModelImpl::CommitTransaction()
{
    bool publish = false;
    {
        std::unique_lock lock(m_lock);
        if (!m_inTransaction)
            return ZENTOR_ERROR(IllegalState, "@The graph has no open transaction");
        m_inTransaction = false;
        m_snapshot = GraphState();
        // The flag is cleared above and the collected changes get a single stamp, so subscribers
        // hear once about the whole transaction, and not at all if it changed nothing.
        publish = CommitPendingLocked();
    }
    if (publish)
        Publish();
    return {};
}

void GraphModelImpl::RollbackTransaction()
{
    std::unique_lock lock(m_lock);
    if (!m_inTransaction)
        return;
    // Handles are never given twice: a rolled-back item's handle stays invalid.
    const UInt64 next = m_state.nextHandle;
    m_state = std::move(m_snapshot);
    m_state.nextHandle = next;
    WiresChanged();
    m_snapshot = GraphState();
    // The undone changes were never stamped or published, so dropping them is enough and nobody is
    // notified. Without an open transaction the call does nothing.
    m_pending.clear();
    m_inTransaction = false;
}

UInt64 GraphModelImpl::GetModificationStamp()
{
    std::shared_lock lock(m_lock);
    return m_stamp;
}

Result<void> GraphModelImpl::VisitModificationsSince(UInt64 stamp,
                                                     const std::function<Result<bool>(const GraphNode&, UInt32)>& receiver)
{
    std::vector<std::pair<UInt64, UInt32>> changed;
    {
        std::shared_lock lock(m_lock);
        // Maps an item to its place in changed, so repeated changes merge into one entry with
        // their flags joined, in the order of first change.
        std::unordered_map<UInt64, size_t> at;
        // The given stamp itself is excluded: with log stamps 1, 2, 2, 3 and an argument of 2,
        // just the last change is reported. The first commit gets stamp 1, so 0 asks for the whole
        // log.
        auto first = std::upper_bound(m_log.begin(), m_log.end(), stamp,
                                      [](UInt64 s, const Change& c) { return s < c.stamp; });
        for (auto c = first; c != m_log.end(); ++c) {
            auto [place, fresh] = at.emplace(c->item, changed.size());
            if (fresh)
                changed.emplace_back(c->item, c->flags);
            else
                changed[place->second].second |= c->flags;
        }
    }
    for (const auto& [item, flags] : changed) {
        // The log names removed items too, so the handle passed on may no longer be valid; the
        // flags tell the receiver about the removal.
        Result<bool> go = receiver(Handle(item), flags);
        if (go.IsError())
            return go.GetError();
        if (!*go)
            break;
    }
    return {};
}

// ---------------------------------------------------------------- notifications

Result<GraphSubscription> GraphModelImpl::SubscribeChange(std::function<void()> onChange)
{
    if (!onChange)
        return ZENTOR_ERROR(NullPointer, "@No callback");
    std::lock_guard<std::mutex> lock(m_subscriberLock);
    const UInt64 id = m_nextSubscriber++;
    m_onChange.push_back({id, std::make_shared<std::function<void()>>(std::move(onChange))});
    // A weak reference keeps the subscription from holding the graph alive and makes cancelling
    // harmless once the graph is gone.
    std::weak_ptr<GraphModelImpl> self = std::static_pointer_cast<GraphModelImpl>(shared_from_this());
    return GraphSubscription([self, id] {
        if (auto graph = self.lock())
            graph->Unsubscribe(id);
    });
}

Result<GraphSubscription> GraphModelImpl::SubscribeDestruction(std::function<void()> onDestroy)
{
    if (!onDestroy)
        return ZENTOR_ERROR(NullPointer, "@No callback");
    std::lock_guard<std::mutex> lock(m_subscriberLock);
    // Ids come from the same counter as those of change subscribers, so one id names one entry
    // across both lists and Unsubscribe can search the two without being told which.
    const UInt64 id = m_nextSubscriber++;
    m_onDestroy.push_back({id, std::make_shared<std::function<void()>>(std::move(onDestroy))});
    std::weak_ptr<GraphModelImpl> self = std::static_pointer_cast<GraphModelImpl>(shared_from_this());
    return GraphSubscription([self, id] {
        if (auto graph = self.lock())
            graph->Unsubscribe(id);
    });
}

void GraphModelImpl::Unsubscribe(UInt64 id)
{
    std::lock_guard<std::mutex> lock(m_subscriberLock);
    auto drop = [id](std::vector<Subscriber>& list) {
        list.erase(std::remove_if(list.begin(), list.end(), [id](const Subscriber& s) { return s.id == id; }),
                   list.end());
    };
    drop(m_onChange);
    drop(m_onDestroy);
}

void GraphModelImpl::SetCommitHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(m_subscriberLock);
    // There is a single hook: setting another replaces it, and an empty function switches it off.
    // Publish calls it ahead of the subscribers.
    m_commitHook = std::move(hook);
}

// ---------------------------------------------------------------- host side

std::shared_ptr<GraphModelImpl> GraphModelImpl::Clone()
{
    std::shared_lock lock(m_lock);
    auto copy = std::make_shared<GraphModelImpl>(m_nodeSystemClass);
    // During a transaction the copy takes the snapshot, so uncommitted changes do not leak into
    // it. Items keep their handle numbers in the copy, while its stamp and log start empty.
    copy->m_state = m_inTransaction ? m_snapshot : m_state;
    return copy;
}

void GraphModelImpl::AdoptState(GraphState state)
{
    std::unique_lock lock(m_lock);
    m_state = std::move(state);
    // The one follow-up a replaced state needs, as the index would otherwise point into the old
    // wires.
    WiresChanged();
}

bool GraphModelImpl::RewriteValues(const std::function<bool(Data&)>& rewrite)
{
    std::unique_lock lock(m_lock);
    bool changed = false;
    // During a transaction the snapshot is rewritten as well; a rollback or a Clone would
    // otherwise bring the old values back. Prototype base values are not offered.
    for (GraphState* state : {&m_state, &m_snapshot}) {
        if (state == &m_snapshot && !m_inTransaction)
            continue;
        for (auto& [handle, item] : state->items) {
            (void)handle;
            for (const Id& key : item.values.GetKeys()) {
                const Data* stored = item.values.Find(key);
                if (!stored)
                    continue;
                // The callback works on a copy that is stored only if it reports a change. It runs
                // under the exclusive lock, so it must not call back into this graph.
                Data value = *stored;
                if (rewrite(value)) {
                    (void)item.values.Set(key, std::move(value));
                    changed = true;
                }
            }
        }
    }
    return changed;
}

void GraphModelImpl::Read(const std::function<void(const GraphState&)>& reader)
{
    std::shared_lock lock(m_lock);
    // The reader runs under the shared lock and must not call the graph's own methods: a second
    // shared lock can block behind a waiting writer, which in turn waits for the first. References
    // into the state end with the call.
    reader(m_state);
}

bool GraphModelImpl::CompletePending(const NodeTemplate& nodeTemplate)
{
    const Id& templateId = nodeTemplate.GetId();
    std::vector<std::pair<UInt64, DataDictionary>> nodes;
    {
        std::shared_lock lock(m_lock);
        for (const auto& [handle, item] : m_state.items)
            if (item.kind == kGraphNode && item.pendingTemplate == templateId)
                nodes.emplace_back(handle, m_state.TemplateArguments(handle));
    }
    // The map's order is arbitrary; sorting by handle completes the nodes in the order they were
    // made and gives their new ports repeatable handles.
    std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Each node's prototype, made outside the lock (a template may take long).
    std::vector<NodePrototypeRef> prototypes;
    for (const auto& [node, arguments] : nodes) {
        Result<NodePrototypeRef> made = nodeTemplate.Instantiate(arguments);
        if (made.IsError())
            ReportError(made.GetError());
        // A failed prototype still takes its place as null, because prototypes and nodes are
        // matched by index below. Its node stays pending.
        prototypes.push_back(made.IsOk() ? *made : nullptr);
    }
    bool publish = false, any = false;
    {
        std::unique_lock lock(m_lock);
        for (size_t i = 0; i < nodes.size(); ++i) {
            const GraphItem* item = m_state.Find(nodes[i].first);
            // Checked again because the lock was free while the templates ran: the node may have
            // been removed or completed by another thread in the meantime.
            if (!prototypes[i] || !item || item->pendingTemplate != templateId)
                continue;
            AdaptStoredNode(m_state, nodes[i].first);
            std::vector<UInt64> added;
            m_state.Complete(nodes[i].first, *prototypes[i], added);
            for (UInt64 a : added)
                Note(a, kChangeAdded);
            any = true;
        }
        publish = Settle();
    }
    if (publish)
        Publish();
    return any;
}

std::vector<Id> GraphModelImpl::PendingTemplates()
{
    std::shared_lock lock(m_lock);
    // Names each template once, in no particular order, since the items come from a hash map.
    std::vector<Id> ids;
    for (const auto& [handle, item] : m_state.items)
        if (item.pendingTemplate.IsPopulated() &&
            std::find(ids.begin(), ids.end(), item.pendingTemplate) == ids.end())
            ids.push_back(item.pendingTemplate);
    return ids;
}

namespace {

// The template id of a node completed while a bundle of it had no description; empty for others.
Id AwaitingTemplateOf(const GraphItem& item)
{
    // A node still waiting for its template is excluded: it belongs to CompletePending, not to a
    // second completion.
    if (item.kind != kGraphNode || !item.awaitsBundles || item.pendingTemplate.IsPopulated())
        return Id();
    // The local copy keeps the array alive that ids points into.
    const Data asset = item.values.Get(AttrAssetId());
    const IdArray* ids = asset.GetPtr<IdArray>();
    return ids && !ids->empty() ? (*ids)[0] : Id();
}

} // namespace

std::vector<Id> GraphModelImpl::AwaitingTemplates()
{
    std::shared_lock lock(m_lock);
    std::vector<Id> ids;
    for (const auto& [handle, item] : m_state.items) {
        const Id t = AwaitingTemplateOf(item);
        if (t.IsPopulated() && std::find(ids.begin(), ids.end(), t) == ids.end())
            ids.push_back(t);
    }
    // Sorted by text so that templates are loaded in a repeatable order, whatever the order of the
    // map.
    std::sort(ids.begin(), ids.end(), [](const Id& a, const Id& b) { return a.GetString() < b.GetString(); });
    return ids;
}

bool GraphModelImpl::CompleteAgain(const Id& templateId, const NodePrototype& prototype)
{
    bool publish = false, any = false;
    {
        std::unique_lock lock(m_lock);
        std::vector<UInt64> nodes;
        // Handles are collected before any node is completed, because completing adds items and
        // would disturb the walk over the map.
        for (const auto& [handle, item] : m_state.items)
            if (AwaitingTemplateOf(item) == templateId)
                nodes.push_back(handle);
        std::sort(nodes.begin(), nodes.end());
        for (UInt64 node : nodes) {
            std::vector<UInt64> added;
            m_state.Complete(node, prototype, added);
            for (UInt64 a : added)
                Note(a, kChangeAdded);
            // The answer counts ports that were added, not nodes visited. Base values are renewed
            // on the visited nodes either way.
            any = any || !added.empty();
        }
        if (any)
            publish = Settle();
    }
    if (publish)
        Publish();
    return any;
}

std::shared_ptr<GraphModelImpl> ToImpl(const GraphModelRef& graph)
{
    // Gives null for an empty reference and for a graph model of another class, so callers have to
    // test the result.
    return std::dynamic_pointer_cast<GraphModelImpl>(graph);
}

// ---------------------------------------------------------------- services

Result<GraphModelRef> CreateGraphModel(const ObjectRef& nodeSystemClass)
{
    return GraphModelRef(std::make_shared<GraphModelImpl>(nodeSystemClass));
}

void OnTemplateRegistered(const Id& templateId, bool later)
{
    // Strong references are collected under the registry lock and used after it is released. They
    // keep the graphs alive during the work, and because the vector outlives the locked block, a
    // graph whose last reference it holds is not destroyed under the mutex its destructor needs.
    std::vector<std::shared_ptr<GraphModelImpl>> graphs;
    {
        std::lock_guard<std::mutex> lock(g_graphsLock);
        for (GraphModelImpl* g : g_graphs)
            if (auto ref = std::static_pointer_cast<GraphModelImpl>(g->weak_from_this().lock()))
                graphs.push_back(std::move(ref));
    }
    std::vector<std::shared_ptr<GraphModelImpl>> waiting;
    for (auto& g : graphs) {
        std::vector<Id> pending = g->PendingTemplates();
        if (std::find(pending.begin(), pending.end(), templateId) != pending.end())
            waiting.push_back(g);
    }
    // Stops before the host is asked, so registering a template that no graph waits for does not
    // load it.
    if (waiting.empty())
        return;
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return;
    // With later set, the work moves to a main-thread job that starts over with later false and
    // gathers the graphs again, as they may have changed by then. If the job cannot be queued, the
    // work is done here at once.
    if (later && host->EnqueueMainThreadJob([templateId] { OnTemplateRegistered(templateId, false); }).IsOk())
        return;
    Result<NodeTemplateRef> found = host->LoadTemplate(Id(kBuiltinRepositoryId), templateId);
    if (found.IsError() || !*found)
        return;
    for (auto& g : waiting)
        g->CompletePending(**found);
}

void OnDescriptionsRegistered()
{
    // Gathers the graphs as OnTemplateRegistered does, then instantiates each awaited template
    // anew. CompleteAgain adds the ports the new prototype has gained and keeps the node waiting
    // if the prototype still awaits a bundle.
    std::vector<std::shared_ptr<GraphModelImpl>> graphs;
    {
        std::lock_guard<std::mutex> lock(g_graphsLock);
        for (GraphModelImpl* g : g_graphs)
            if (auto ref = std::static_pointer_cast<GraphModelImpl>(g->weak_from_this().lock()))
                graphs.push_back(std::move(ref));
    }
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return;
    for (auto& g : graphs)
        for (const Id& templateId : g->AwaitingTemplates()) {
            // A template gone or failing now leaves its nodes as they were completed.
            Result<NodeTemplateRef> found = host->LoadTemplate(Id(kBuiltinRepositoryId), templateId);
            if (found.IsError() || !*found)
                continue;
            Result<NodePrototypeRef> prototype = (*found)->Instantiate();
            if (prototype.IsOk() && *prototype)
                g->CompleteAgain(templateId, **prototype);
        }
}

size_t LiveGraphCount()
{
    // Counts from the start of a graph's constructor body to the start of its destructor,
    // including graphs that templates are using to build a prototype.
    std::lock_guard<std::mutex> lock(g_graphsLock);
    return g_graphs.size();
}

} // namespace kxhost::nodes
