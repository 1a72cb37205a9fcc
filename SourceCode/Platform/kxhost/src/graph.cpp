// The graph-node system: node masters with their root group, nodes with plug-in node data and
// ports by kind and id, the connection test, the host's own node types, and calculation runs that
// pull each feeding node once and convert port values through the data-type registry.
#include "kxhost/customdata.h"
#include <kx/description.h>
#include "kxhost/document.h"
#include "kxhost/python.h"
#include "kxhost/kxd.h"
#include "kxhost/nodeview.h"
#include "kxhost/runtime.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <functional>
#include <set>

namespace kxhost {

namespace {

// Process-wide switch, set by SetObjectNodeFails and read at the start of each object node
// calculation, so it acts on the object nodes of all masters at once.
std::atomic<bool> g_objectNodeFails{false};

// Null comes back both for a null pointer and for a node of another implementation, so callers
// need one test for the two cases.
GraphNode* AsNode(HostGraphNode* n)
{
    return n ? dynamic_cast<GraphNode*>(n) : nullptr;
}

GraphPort* AsPort(HostGraphPort* p)
{
    return p ? dynamic_cast<GraphPort*>(p) : nullptr;
}

// The host's own value nodes are calculated only when a consumer pulls them, so that a consumer
// decides what their failure means.
class ValueNodeData : public HostGraphNodeData {
public:
    // True without entering the node in the run's table: the table loop in NodeGraph::Calculate
    // then passes the node by, and InValue::Calculate reaches it through a wire.
    bool AddToCalculationTable(HostGraphNode* node, HostCalcRun* run) override
    {
        (void)node, (void)run;
        return true;
    }
};

// The host's object node: its output ports answer the linked element's link; a steering
// switch makes it fail, as an object node fails whose object cannot be evaluated.
class ObjectNodeData final : public ValueNodeData {
public:
    // Fills every output port, whichever one was asked for. Run::CalculateNode calls a node once
    // per run and remembers its answer, so a second consumer on another port finds its value
    // already stored.
    bool Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc) override
    {
        (void)port, (void)calc;
        if (g_objectNodeFails.load())
            return false;
        // A missing link is no failure: the ports then carry the empty value, which
        // ConvertGraphValue lets through for any port type.
        const HostVariant* link = node->GetOperatorContainer()->Find(GVOBJECT_LINK);
        for (Int32 i = 0; i < node->GetOutPortCount(); ++i)
            if (!run->SetPortValue(node->GetOutPort(i), link ? *link : HostVariant()))
                return false;
        return true;
    }
};

// The constant node: parameter 1000 on every output port.
class ConstantNodeData final : public ValueNodeData {
public:
    bool Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc) override
    {
        (void)port, (void)calc;
        // As in the object node, an unset parameter gives empty values and still succeeds.
        const HostVariant* value = node->GetOperatorContainer()->Find(GVCONSTANT_VALUE);
        for (Int32 i = 0; i < node->GetOutPortCount(); ++i)
            if (!run->SetPortValue(node->GetOutPort(i), value ? *value : HostVariant()))
                return false;
        return true;
    }
};

// The time node: the run's document time in seconds.
class TimeNodeData final : public ValueNodeData {
public:
    bool Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc) override
    {
        (void)port, (void)calc;
        HostDocument* doc = run->GetDocument();
        // A run may have no document, since Execute accepts null; the time is then 0.0 seconds.
        const double seconds = doc ? doc->GetTime().Get() : 0.0;
        for (Int32 i = 0; i < node->GetOutPortCount(); ++i)
            if (!run->SetPortValue(node->GetOutPort(i), seconds))
                return false;
        return true;
    }
};

// Groups pass their ports through and calculate nothing themselves.
class GroupNodeData final : public HostGraphNodeData {
public:
    // Nothing is lost by staying out of the table: ResolveFeed steps through group ports to the
    // node behind them, so no consumer pulls a group.
    bool AddToCalculationTable(HostGraphNode* node, HostCalcRun* run) override
    {
        (void)node, (void)run;
        return true;
    }
};

// Turns an exception from a plug-in's allocator into null, so that MakeNodeData can report the
// failure as an ordinary false.
std::unique_ptr<PluginData> Allocate(PluginAllocator allocator)
{
    try {
        return std::unique_ptr<PluginData>(allocator());
    } catch (...) {
        return nullptr;
    }
}

// ---------------------------------------------------------------- value conversion

bool IsCustomType(Int32 type)
{
    // Type 0 marks a port without a data type and must not reach the registry lookup as a custom
    // type.
    return type != 0 && FindDataType(type) != nullptr;
}

// Takes over the value: the shared pointer's deleter hands it back to the class that allocated it.
// The deleter keeps a plain pointer to the class, so the class has to outlive every variant that
// shares the value.
HostVariant MakeCustom(CustomDataTypeClass* cls, CustomDataValue* value)
{
    return HostVariant(std::shared_ptr<const CustomDataValue>(value, [cls](const CustomDataValue* v) {
        cls->FreeData(const_cast<CustomDataValue*>(v));
    }));
}

// A value in the graph's string form, for the custom classes' conversions.
bool ToText(const HostVariant& value, HostString& text)
{
    // Floats are written with six decimals, so 0.5 becomes "0.500000". Bool, Int64 and vector
    // values have no text form here, which makes their conversion to a string fail.
    switch (value.GetType()) {
    case HostVariant::Type::String: text = value.GetString(); return true;
    case HostVariant::Type::Int32: text = HostString(std::to_string(value.GetInt32()).c_str()); return true;
    case HostVariant::Type::Float: text = HostString(std::to_string(value.GetFloat()).c_str()); return true;
    default: return false;
    }
}

// The host's colour data type, which the SDK's type list does not name.
constexpr Int32 kColourType = 3;

// Converts between the plain types and leaves out untouched when it answers false. Numbers convert
// to each other and to vectors; text is not parsed, so the string "12" does not convert to
// DTYPE_REAL.
bool ConvertBuiltin(const HostVariant& value, Int32 type, HostVariant& out)
{
    using T = HostVariant::Type;
    const T t = value.GetType();
    const bool number = t == T::Int32 || t == T::Float || t == T::Bool || t == T::Int64;
    switch (type) {
    case DTYPE_REAL:
        if (!number)
            return false;
        out = value.GetFloat();
        return true;
    case DTYPE_LONG:
        if (!number)
            return false;
        // The cast cuts towards zero: 2.9 becomes 2 and -2.9 becomes -2.
        out = t == T::Float ? Int32(value.GetFloat()) : value.GetInt32();
        return true;
    case DTYPE_BOOL:
        if (!number)
            return false;
        // Floats are compared as floats, because going through an integer would turn 0.5 into 0
        // and so into false.
        out = t == T::Float ? value.GetFloat() != 0.0 : value.GetInt32() != 0;
        return true;
    case kColourType: // held as a vector of red, green and blue
    case DTYPE_VECTOR:
        if (t == T::Vector) {
            out = value;
            return true;
        }
        if (!number)
            return false;
        // One number fills all three components: 0.5 becomes (0.5, 0.5, 0.5), which is a grey when
        // the port holds a colour.
        out = Vector(value.GetFloat(), value.GetFloat(), value.GetFloat());
        return true;
    case DTYPE_STRING: {
        HostString text;
        if (!ToText(value, text))
            return false;
        out = text;
        return true;
    }
    default: return false;
    }
}

} // namespace

namespace {

// One graph value of the kind the value has (real, vector or string), for a class's ConvertFromData.
struct GraphValue {
    // After ToGraphValue, array points at one of the other members of the same object. Do not copy
    // or move a filled GraphValue, and keep it alive until the class has read the array.
    HostString text;
    double real = 0.0;
    Vector vector;
    GraphValueArray array;
};

// Sets the one pointer in the array that matches its type, with a count of 1. Integers travel as
// reals; a value with neither a number, a vector nor a text form gives false.
bool ToGraphValue(const HostVariant& value, GraphValue& g)
{
    g.array.count = 1;
    switch (value.GetType()) {
    case HostVariant::Type::Float:
    case HostVariant::Type::Int32:
        g.real = value.GetFloat();
        g.array.type = GRAPHVALUE_REAL;
        g.array.reals = &g.real;
        return true;
    case HostVariant::Type::Vector:
        g.vector = value.GetVector();
        g.array.type = GRAPHVALUE_VECTOR;
        g.array.vectors = &g.vector;
        return true;
    default:
        if (!ToText(value, g.text))
            return false;
        g.array.type = GRAPHVALUE_STRING;
        g.array.strings = &g.text;
        return true;
    }
}

// A custom value handed on as the graph kind of the builtin type (strings when the type has none).
bool FromCustom(CustomDataTypeClass* cls, const CustomDataValue* custom, Int32 type, HostVariant& out)
{
    // Tries the closest graph kind first. When the class refuses a real, control falls through to
    // the string attempt at the end instead of failing here.
    if (type == DTYPE_REAL || type == DTYPE_LONG || type == DTYPE_BOOL) {
        double real = 0.0;
        GraphValueArray dest;
        dest.type = GRAPHVALUE_REAL;
        dest.count = 1;
        dest.reals = &real;
        if (cls->ConvertToData(custom, dest, 0) == CONVERT_OK)
            return ConvertBuiltin(HostVariant(real), type, out);
    }
    if (type == DTYPE_VECTOR || type == kColourType) {
        Vector vector;
        GraphValueArray dest;
        dest.type = GRAPHVALUE_VECTOR;
        dest.count = 1;
        dest.vectors = &vector;
        if (cls->ConvertToData(custom, dest, 0) == CONVERT_OK) {
            out = vector;
            return true;
        }
        // A class may offer its value as a colour with alpha rather than as a vector. The fresh
        // GraphValueArray drops the vector pointer of the first attempt, and the fourth component
        // is left out of the result.
        Vector4 colour;
        dest = GraphValueArray();
        dest.type = GRAPHVALUE_COLORALPHA;
        dest.count = 1;
        dest.colors = &colour;
        if (cls->ConvertToData(custom, dest, 0) == CONVERT_OK) {
            out = Vector(colour.x, colour.y, colour.z);
            return true;
        }
    }
    // Last resort for every target type. ConvertBuiltin takes text for DTYPE_STRING but turns it
    // down for numbers and vectors, so those types end in false here.
    HostString text;
    GraphValueArray dest;
    dest.type = GRAPHVALUE_STRING;
    dest.count = 1;
    dest.strings = &text;
    if (cls->ConvertToData(custom, dest, 0) != CONVERT_OK)
        return false;
    return ConvertBuiltin(HostVariant(text), type, out);
}

} // namespace

// A value converted to a port's data type: builtin types between themselves, custom data types
// through their classes from and to the graph's real, vector, colour and string values. False
// when nothing converts.
bool ConvertGraphValue(const HostVariant& value, Int32 type, HostVariant& out)
{
    // Untyped ports take whatever comes, and an empty value passes unchanged even to a typed port.
    // Readers of a typed port must therefore still expect an empty value.
    if (type == 0 || value.IsNone()) {
        out = value;
        return true;
    }
    const CustomDataValue* custom = value.GetAnyCustomData();
    // A custom value already of the port's type is handed on as it is, without a round trip
    // through the class that could lose part of it.
    if (custom && custom->GetDataType() == type) {
        out = value;
        return true;
    }
    // The target is tested before the source, so this branch also receives custom values of
    // another type. ToGraphValue finds no graph form for them, so one custom type does not convert
    // into another.
    if (IsCustomType(type)) {
        CustomDataTypeClass* cls = FindDataType(type)->typeClass;
        GraphValue source;
        if (!cls || !ToGraphValue(value, source))
            return false;
        CustomDataValue* made = cls->AllocData();
        if (!made)
            return false;
        // Until MakeCustom takes it over, the new value belongs to this function, and a failed
        // conversion has to give it back to the same class.
        if (cls->ConvertFromData(source.array, 0, made) != CONVERT_OK) {
            cls->FreeData(made);
            return false;
        }
        out = MakeCustom(cls, made);
        return true;
    }
    if (custom) {
        CustomDataTypeClass* cls = ClassOf(*custom);
        return cls && FromCustom(cls, custom, type, out);
    }
    return ConvertBuiltin(value, type, out);
}

// ---------------------------------------------------------------- ports

GraphPort::~GraphPort()
{
    // SetSource takes this port off its source's list, which would otherwise keep a pointer to
    // freed memory.
    SetSource(nullptr);
    // The fed ports are cleared directly and not through SetSource, which would erase from m_fed
    // while this loop walks it.
    for (GraphPort* p : m_fed)
        p->m_source = nullptr;
}

HostGraphNode* GraphPort::GetNode() const
{
    return m_node;
}

// Gives the port this one takes its value from, not the ports it feeds. Both results are nulled
// first, so an unwired port leaves no old pointers with the caller.
bool GraphPort::GetConnection(HostGraphNode*& node, HostGraphPort*& port) const
{
    node = nullptr;
    port = nullptr;
    if (!m_source)
        return false;
    node = m_source->m_node;
    port = m_source;
    return true;
}

// Called on the receiving port; null cuts its wire and counts as success. The wire changes after
// all tests have passed, so a refused connection leaves the existing one in place.
bool GraphPort::Connect(HostGraphPort* source)
{
    if (!source) {
        SetSource(nullptr);
        return true;
    }
    GraphPort* from = AsPort(source);
    if (!from)
        return false;
    // A port whose node has a master gets the full test, with groups and cycles. Without a master
    // the check is just that an output feeds an input.
    if (NodeGraph* master = m_node->Master()) {
        if (!master->IsConnectionValid(from->m_node, from, m_node, this))
            return false;
    } else if (!m_input || from->m_input) {
        return false;
    }
    SetSource(from);
    return true;
}

// Both directions count, because a group's port can take a value and pass it on: one source and
// two fed ports give 3.
Int32 GraphPort::GetConnectionCount() const
{
    if (m_input)
        return (m_source ? 1 : 0) + Int32(m_fed.size());
    return Int32(m_fed.size()) + (m_source ? 1 : 0);
}

// Answers for output ports alone; the index runs over the fed ports in the order in which they
// were wired.
bool GraphPort::GetDestination(Int32 index, HostGraphNode*& node, HostGraphPort*& port) const
{
    node = nullptr;
    port = nullptr;
    if (m_input || index < 0 || size_t(index) >= m_fed.size())
        return false;
    port = m_fed[size_t(index)];
    node = m_fed[size_t(index)]->m_node;
    return true;
}

// Keeps the two ends of a wire in step: m_source here and m_fed at the source. It tests nothing,
// so callers check validity first. The old entry is removed before the new one is added, so
// setting the same source again leaves one entry, moved to the end of the list.
void GraphPort::SetSource(GraphPort* source)
{
    if (m_source) {
        auto& fed = m_source->m_fed;
        fed.erase(std::remove(fed.begin(), fed.end(), this), fed.end());
    }
    m_source = source;
    if (source)
        source->m_fed.push_back(this);
}

// ---------------------------------------------------------------- nodes

GraphNode::~GraphNode()
{
    // Runs while the ports and the node data still exist; they are destroyed after this
    // destructor's body.
    NodeFreed(this);
    // Cut the wires before the ports go, so no port is left pointing at them.
    for (auto* ports : {&m_in, &m_out})
        for (auto& p : *ports) {
            p->SetSource(nullptr);
            // Loops over a copy, since each SetSource(nullptr) erases an entry from the very list
            // that Fed() shows.
            for (GraphPort* fed : std::vector<GraphPort*>(p->Fed()))
                fed->SetSource(nullptr);
        }
}

// These four walk the element tree and answer null at its ends, and also where the neighbour is
// not a GraphNode.
HostGraphNode* GraphNode::GetNext() const { return dynamic_cast<GraphNode*>(Next()); }
HostGraphNode* GraphNode::GetPred() const { return dynamic_cast<GraphNode*>(Pred()); }
HostGraphNode* GraphNode::GetUp() const { return dynamic_cast<GraphNode*>(Parent()); }
HostGraphNode* GraphNode::GetDown() const { return dynamic_cast<GraphNode*>(FirstChild()); }

HostGraphPort* GraphNode::GetInPort(Int32 index) const
{
    return index >= 0 && size_t(index) < m_in.size() ? m_in[size_t(index)].get() : nullptr;
}

HostGraphPort* GraphNode::GetInPortById(Int32 mainId) const
{
    return GetPortById(GVPORT_INPUT, mainId);
}

HostGraphPort* GraphNode::GetOutPort(Int32 index) const
{
    return index >= 0 && size_t(index) < m_out.size() ? m_out[size_t(index)].get() : nullptr;
}

GraphPort* GraphNode::AddInPort(Int32 mainId)
{
    return AddPort(GVPORT_INPUT, mainId);
}

GraphPort* GraphNode::AddOutPort(Int32 mainId)
{
    return AddPort(GVPORT_OUTPUT, mainId);
}

// Ids are unique per kind, not per node: id 1000 may exist once as input and once as output, and a
// second input 1000 gives null. The port's data type comes from the node data; without one it
// stays at the default of HostPortDescription.
GraphPort* GraphNode::AddPort(Int32 kind, Int32 mainId, Int32 flags)
{
    if ((kind != GVPORT_INPUT && kind != GVPORT_OUTPUT) || GetPortById(kind, mainId))
        return nullptr;
    HostPortDescription description;
    // Node data that answers false may already have written to the description, so it is reset
    // rather than used half filled.
    if (m_nodeData && !m_nodeData->GetPortDescription(this, kind, mainId, description))
        description = HostPortDescription();
    // Ports are held by pointer, so their addresses stay the same when the vector grows. Wires and
    // the value maps of a run rely on that.
    auto& ports = kind == GVPORT_INPUT ? m_in : m_out;
    ports.push_back(std::make_unique<GraphPort>(this, mainId, kind == GVPORT_INPUT, flags, description.dataType));
    // A port the node data does not name takes the name of the parameter of its id in the type's
    // description resource, and its id when there is none.
    HostString name = description.name;
    if (name.IsEmpty()) {
        ParameterDescription typeDescription;
        if (Runtime().LoadDescription(GetType(), typeDescription))
            if (const BaseContainer* settings = typeDescription.FindParameter(DescriptionId(mainId)))
                name = settings->GetString(DESC_NAME);
    }
    ports.back()->SetName(name.IsEmpty() ? HostString(std::to_string(mainId).c_str()) : name);
    return ports.back().get();
}

// Answers false when the port is not one of this node's. On success the port is destroyed, so the
// caller's pointer must not be used again.
bool GraphNode::RemovePort(HostGraphPort* port)
{
    for (auto* ports : {&m_in, &m_out}) {
        auto it = std::find_if(ports->begin(), ports->end(), [port](const auto& p) { return p.get() == port; });
        if (it == ports->end())
            continue;
        (*it)->SetSource(nullptr);
        // A copy again, because cutting a fed port shortens the list being read.
        for (GraphPort* fed : std::vector<GraphPort*>((*it)->Fed()))
            fed->SetSource(nullptr);
        ports->erase(it);
        return true;
    }
    return false;
}

bool GraphNode::RemovePort(HostGraphPort* port, bool notify)
{
    if (!RemovePort(port))
        return false;
    // Message also reaches the node data, which by now sees the node without the port.
    if (notify) {
        Message(MSG_UPDATE);
        RedrawViewsOf(m_master);
    }
    return true;
}

// The cast is needed because the node data's interface takes a node it could change, while this
// query is const.
bool GraphNode::GetPortDescription(Int32 kind, Int32 id, HostPortDescription& description) const
{
    return m_nodeData && m_nodeData->GetPortDescription(const_cast<GraphNode*>(this), kind, id, description);
}

// Cuts the wires in both directions but keeps the ports. RestoreSnapshot calls it on the live
// nodes before it takes the tree apart.
void GraphNode::Unwire()
{
    for (auto* ports : {&m_in, &m_out})
        for (auto& p : *ports) {
            p->SetSource(nullptr);
            for (GraphPort* fed : std::vector<GraphPort*>(p->Fed()))
                fed->SetSource(nullptr);
        }
}

// Lets this node become the stored one without changing its address, so pointers to it stay good
// across an undo. Children and uid are left alone: Rebuild moves the children and pairs nodes
// whose uids are equal.
void GraphNode::TakeStateOf(GraphNode& other)
{
    Unwire();
    // Moving the vectors keeps each GraphPort at its address, so the wires among the stored ports
    // survive; what has to follow is the owner, set by SetNode below.
    m_in = std::move(other.m_in);
    m_out = std::move(other.m_out);
    // A moved-from vector is only promised to be valid, not empty. Clearing makes sure that the
    // destructor of other finds no ports to unwire.
    other.m_in.clear();
    other.m_out.clear();
    for (auto* ports : {&m_in, &m_out})
        for (auto& p : *ports)
            p->SetNode(this);
    *GetDataInstance() = *other.GetDataInstance();
    m_viewData = other.m_viewData;
    SetName(other.GetName());
    SetBits(other.GetBits());
    m_paramStates = other.m_paramStates;
    // The stored node's data replaces this node's and must be attached again, as it was attached
    // to other. If other has none, this node keeps its own.
    if (other.m_nodeData) {
        m_nodeData = std::move(other.m_nodeData);
        m_nodeData->AttachNode(this);
    }
    level = other.level;
}

GraphPort* GraphNode::GetPortById(Int32 kind, Int32 mainId) const
{
    const auto& ports = kind == GVPORT_INPUT ? m_in : m_out;
    if (kind != GVPORT_INPUT && kind != GVPORT_OUTPUT)
        return nullptr;
    for (const auto& p : ports)
        if (p->GetMainId() == mainId)
            return p.get();
    return nullptr;
}

void GraphNode::GetPortIds(Int32 kind, HostPortIdList& list) const
{
    if (kind != GVPORT_INPUT && kind != GVPORT_OUTPUT)
        return;
    for (const auto& p : kind == GVPORT_INPUT ? m_in : m_out)
        list.Append(p->GetMainId());
}

// An id without an entry reads as 0, so callers cannot tell an unset state from one that was set
// to 0.
UInt32 GraphNode::GetParamState(Int32 id) const
{
    auto it = m_paramStates.find(id);
    return it == m_paramStates.end() ? 0u : it->second;
}

void GraphNode::SetParamState(Int32 id, UInt32 state, UInt32 mask)
{
    // Bits inside the mask come from state, the others stay. With 5 held, state 2 and mask 3: 5 &
    // ~3 is 4, 2 & 3 is 2, and the result is 6. A result of 0 is erased, which keeps the map to
    // ids with a state.
    const UInt32 value = (GetParamState(id) & ~mask) | (state & mask);
    if (value)
        m_paramStates[id] = value;
    else
        m_paramStates.erase(id);
}

// Adds a bare node below this one: unlike CreateNode it neither runs InitNode nor adds the ports
// the node data lists. Null when the type does not derive from GVbase.
GraphNode* GraphNode::AddChild(Int32 type, const std::string& name)
{
    if (!IsTypeOf(type, GVbase))
        return nullptr;
    auto* n = new GraphNode(type);
    n->SetName(HostString(name.c_str()));
    Children().Append(n);
    // The master is set before the node data is made, so that the data can already reach it when
    // it is attached.
    n->SetMaster(m_master);
    n->MakeNodeData();
    // The node is already in the tree with an empty uid, and NewUid counts that: beside "n1" and
    // "n2" it gets "n4", where CreateNode, which asks before appending, would give "n3".
    if (m_master)
        n->uid = m_master->NewUid();
    return n;
}

Document* GraphNode::OwningDocument() const
{
    if (Document* d = Element::OwningDocument())
        return d;
    // A node that does not find a document through its own tree takes the one of the element that
    // owns its master; null when there is no master, or when its owner is not an Element.
    Element* owner = m_master ? static_cast<Element*>(m_master->GetOwner() ? dynamic_cast<Element*>(m_master->GetOwner()) : nullptr) : nullptr;
    return owner ? owner->OwningDocument() : nullptr;
}

HostNodeMaster* GraphNode::GetNodeMaster() const
{
    return m_master;
}

// Passes the master down to the whole subtree, so a group moved between masters takes its contents
// along.
void GraphNode::SetMaster(NodeGraph* master)
{
    m_master = master;
    for (Element* c = FirstChild(); c; c = c->Next())
        if (auto* n = dynamic_cast<GraphNode*>(c))
            n->SetMaster(master);
}

// Does nothing when the node already has its data. A type that is neither registered nor listed
// below also answers true and stays without node data; false means that a registered allocator
// gave nothing.
bool GraphNode::MakeNodeData()
{
    if (m_nodeData)
        return true;
    RegistryEntry entry;
    // The registry is asked first, so a registered graph node with an allocator takes precedence
    // over the host's own data for the same type. The entry is a local copy.
    if (Runtime().CopyRegistration(GetType(), entry) && entry.kind == PluginKind::GraphNode && entry.allocator) {
        std::unique_ptr<PluginData> data = Allocate(entry.allocator);
        if (!data)
            return false;
        // Registered with kind GraphNode, so the allocator made node data.
        m_nodeData.reset(static_cast<HostGraphNodeData*>(data.release()));
        m_nodeData->AttachNode(this);
        level = entry.diskLevel;
        return true;
    }
    switch (GetType()) {
    case GVobject: m_nodeData = std::make_unique<ObjectNodeData>(); break;
    case GVconstant: m_nodeData = std::make_unique<ConstantNodeData>(); break;
    case GVtime: m_nodeData = std::make_unique<TimeNodeData>(); break;
    case GVgroup: m_nodeData = std::make_unique<GroupNodeData>(); break;
    default: break;
    }
    if (m_nodeData)
        m_nodeData->AttachNode(this);
    return true;
}

// The element handles the message first in either case; if there is node data, its answer is the
// one returned.
bool GraphNode::Message(Int32 id, void* data)
{
    const bool answer = Element::Message(id, data);
    return m_nodeData ? m_nodeData->Message(this, id, data) : answer;
}

bool GraphNode::GetParameter(const DescriptionId& id, HostVariant& value, Int32 flags) const
{
    // The node data is asked first, and its false means that the element's stored value answers
    // instead. It gets a copy of the flags because it may change them, and the element must see
    // the caller's.
    if (m_nodeData) {
        Int32 f = flags;
        if (m_nodeData->GetParameter(const_cast<GraphNode*>(this), id, value, f))
            return true;
    }
    return Element::GetParameter(id, value, flags);
}

bool GraphNode::GetDescription(ParameterDescription& description) const
{
    // The node data's description counts when it answers true and also sets GRAPHDESCFLAGS_LOADED.
    // It fills a local object, so an unfinished one does not mix with the element's.
    if (m_nodeData) {
        Int32 flags = 0;
        ParameterDescription own;
        if (m_nodeData->GetDescription(const_cast<GraphNode*>(this), own, flags) && (flags & GRAPHDESCFLAGS_LOADED)) {
            description = std::move(own);
            return true;
        }
    }
    return Element::GetDescription(description);
}

bool GraphNode::SetParameter(const DescriptionId& id, const HostVariant& value, Int32 flags)
{
    if (!m_nodeData)
        return Element::SetParameter(id, value, flags);
    // With node data present its answer is final: a false is returned without trying the element,
    // and nothing is marked dirty.
    Int32 f = flags;
    if (!m_nodeData->SetParameter(this, id, value, f))
        return false;
    SetDirty(1);
    // A node's value is its owner's data: a material's data counter counts its graph's edits.
    if (NodeGraph* master = Master())
        if (auto* owner = dynamic_cast<Element*>(master->GetOwner()))
            owner->SetDirty(DIRTYFLAGS_DATA);
    return true;
}

// ---------------------------------------------------------------- masters

NodeGraph::NodeGraph(Element* owner) : m_owner(owner), m_nodes(ElementList::Kind::Top, nullptr)
{
    // The root is a group node like any other, and all nodes of the graph hang below it. Members
    // such as FirstNode, AddNode and Clear use Root() without a null test, so it must exist from
    // here on.
    auto* root = new GraphNode(GVgroup);
    root->SetName(HostString("Root"));
    m_nodes.Append(root);
    root->SetMaster(this);
    root->MakeNodeData();
    LiveMasters().insert(this);
}

NodeGraph::~NodeGraph()
{
    ForgetWatched(this);
    // The nodes are members and go after this body, so IsLive already answers false for this
    // master while they are freed.
    LiveMasters().erase(this);
    MasterFreed(this);
}

std::set<const NodeGraph*>& NodeGraph::LiveMasters()
{
    // Created on first use, so a master made during static initialisation already finds the set.
    static std::set<const NodeGraph*> masters;
    return masters;
}

// Compares the address and does not follow the pointer, so it can be asked about a master that may
// already have been freed.
bool NodeGraph::IsLive(const NodeGraph* master)
{
    return master && LiveMasters().count(master) != 0;
}

GraphNode* NodeGraph::Root() const
{
    return dynamic_cast<GraphNode*>(m_nodes.first);
}

GraphNode* NodeGraph::FirstNode() const
{
    return dynamic_cast<GraphNode*>(Root()->FirstChild());
}

GraphNode* NodeGraph::AddNode(Int32 type, const std::string& name)
{
    if (!IsKnownType(type) || !IsTypeOf(type, GVbase))
        return nullptr;
    return Root()->AddChild(type, name);
}

// Makes a node as a user would: checks, node data, place, uid, joining the tree, InitNode and then
// ports. Any failure gives null and leaves no node behind.
HostGraphNode* NodeGraph::CreateNode(HostGraphNode* parent, Int32 type, Int32 x, Int32 y)
{
    // No parent means the top level. A parent that is no GraphNode or belongs to another master is
    // refused.
    GraphNode* under = parent ? AsNode(parent) : Root();
    if (!under || under->Master() != this || !IsKnownType(type) || !IsTypeOf(type, GVbase))
        return nullptr;
    // Owned here until it joins the tree, so the early return below frees it.
    auto node = std::make_unique<GraphNode>(type);
    node->SetMaster(this);
    if (!node->MakeNodeData())
        return nullptr;
    // x, y are where the node goes in the view that shows the master (its area's pixels).
    double vx = x, vy = y;
    MasterAreaToView(this, vx, vy);
    // The node's own coordinates are rounded to whole numbers, with halves away from zero (10.5
    // gives 11), while the view rectangle keeps the exact position.
    node->x = Int32(std::lround(vx));
    node->y = Int32(std::lround(vy));
    NodeViewRect rect;
    rect.left = vx;
    rect.top = vy;
    WriteNodeViewRect(*node, rect);
    node->uid = NewUid();
    // The node joins before InitNode, which may ask for its master and document.
    GraphNode* made = node.release();
    // From here the child list holds the node, which is why a failed InitNode has to remove it
    // before deleting it.
    under->Children().Append(made);
    HostGraphNodeData* data = made->GetGraphNodeData();
    if (data) {
        if (!data->InitNode(made)) {
            made->Remove();
            delete made;
            return nullptr;
        }
        // Ports are listed after InitNode, when the node data has had the chance to set itself up.
        // AddPort ignores an id listed twice.
        for (Int32 kind : {GVPORT_INPUT, GVPORT_OUTPUT}) {
            HostPortIdList ids;
            data->ListPorts(made, kind, ids);
            for (Int32 i = 0; i < ids.GetCount(); ++i)
                made->AddPort(kind, ids.GetIndex(i));
        }
    }
    return made;
}

namespace {

// The output port whose node calculates what the port carries, through groups: null when the
// wire ends unfed (inside a group: the group's unwired input port, whose parameter is the value).
GraphPort* ResolveFeed(GraphPort* input, GraphPort*& unfedGroupInput)
{
    // Follows the wire from input until it meets a port of a node that is no group. For a constant
    // wired into a group and on to a node inside, the walk goes from the inner input to the
    // group's input port and then to the constant's output.
    unfedGroupInput = nullptr;
    GraphPort* p = input->Source();
    // The limit ends the walk even if group ports should form a ring; the input then counts as
    // unfed.
    for (int guard = 0; p && guard < 4096; ++guard) {
        if (!p->Node()->IsGroupNode())
            return p->IsInput() ? nullptr : p;
        if (p->IsInput()) {
            // A group's input port inside the group: what feeds the group.
            if (!p->Source())
                unfedGroupInput = p;
            p = p->Source();
        } else {
            // If nothing inside feeds the group's output, the walk ends with unfedGroupInput still
            // null, and the consumer uses its own parameter.
            p = p->Source(); // the inner port the group's output passes on
        }
    }
    return nullptr;
}

// Looks at all levels above the node, but starts at its parent, so a group is not inside itself.
bool IsInside(const GraphNode* node, const GraphNode* group)
{
    for (const Element* e = node ? node->Parent() : nullptr; e; e = e->Parent())
        if (e == group)
            return true;
    return false;
}

// What the cycle test walks: a node that is no group, or a port of a group (a group's ports pass
// values on independently of each other).
struct Vertex {
    // One of the two is set and the other null: node for an ordinary node, port for a group's
    // port.
    GraphNode* node = nullptr;
    GraphPort* port = nullptr;
    friend bool operator<(const Vertex& a, const Vertex& b)
    {
        // The set of visited vertices needs some fixed order; this one goes by address and means
        // nothing beyond that.
        return std::pair(a.node, a.port) < std::pair(b.node, b.port);
    }
    friend bool operator==(const Vertex&, const Vertex&) = default;
};

// Taking a group as one vertex would refuse legal wiring: a node may feed a group's first input
// and take an unrelated second output without any loop.
Vertex VertexOf(GraphPort* port)
{
    if (port->Node()->IsGroupNode())
        return {nullptr, port};
    return {port->Node(), nullptr};
}

// The vertices the vertex takes values from.
void Upstream(const Vertex& v, std::vector<Vertex>& out)
{
    // A group's port depends on its single source at most.
    if (v.port) {
        if (GraphPort* s = v.port->Source())
            out.push_back(VertexOf(s));
        return;
    }
    // An ordinary node counts as depending on all its inputs, whichever output is asked for,
    // because it is calculated as a whole.
    for (const auto& p : v.node->InPorts())
        if (GraphPort* s = p->Source())
            out.push_back(VertexOf(s));
}

} // namespace

// Tests a wire without making it. Both nodes must belong to this master, differ from each other
// and own the ports given for them. That also rules out wiring a group's input straight to its own
// output.
bool NodeGraph::IsConnectionValid(HostGraphNode* source, HostGraphPort* output, HostGraphNode* dest,
                                  HostGraphPort* input) const
{
    GraphNode* from = AsNode(source);
    GraphNode* to = AsNode(dest);
    GraphPort* out = AsPort(output);
    GraphPort* in = AsPort(input);
    if (!from || !to || !out || !in || from == to || from->Master() != this || to->Master() != this ||
        out->Node() != from || in->Node() != to)
        return false;
    // One input and output pairing after another is tried; a pairing that none of the branches
    // accepts, such as an input feeding an output, leaves this false.
    bool kinds = false;
    if (in->IsInput() && !out->IsInput())
        // An output feeds an input; a group's output only passes on what is outside it.
        kinds = !(from->IsGroupNode() && IsInside(to, from));
    else if (in->IsInput() && out->IsInput())
        // Inside a group an input takes the group's own input.
        kinds = from->IsGroupNode() && IsInside(to, from);
    else if (!in->IsInput() && !out->IsInput())
        // A group's output passes on an output of a node inside it.
        kinds = to->IsGroupNode() && IsInside(from, to);
    if (!kinds)
        return false;
    // No cycle: the source must not already depend on the destination.
    const Vertex target = VertexOf(in);
    // Walks upstream from the source. With A feeding B, a test of B feeding A starts at B, finds A
    // as its source, meets the target and refuses.
    std::vector<Vertex> todo{VertexOf(out)};
    std::set<Vertex> seen;
    while (!todo.empty()) {
        const Vertex v = todo.back();
        todo.pop_back();
        if (v == target)
            return false;
        // Each vertex is expanded once, so wiring that splits and joins again does not multiply
        // the work.
        if (seen.insert(v).second)
            Upstream(v, todo);
    }
    return true;
}

// Lists each node before its children and leaves the root out. RestoreSnapshot depends on this
// order when it takes the tree apart backwards.
std::vector<GraphNode*> NodeGraph::Nodes() const
{
    std::vector<GraphNode*> nodes;
    std::function<void(Element*)> walk = [&](Element* e) {
        for (; e; e = e->Next())
            if (auto* n = dynamic_cast<GraphNode*>(e)) {
                nodes.push_back(n);
                walk(n->FirstChild());
            }
    };
    walk(Root()->FirstChild());
    return nodes;
}

// ---------------------------------------------------------------- calculation

namespace {

// Declared ahead because InValue refers to its run, while Run owns the InValue objects.
class Run;

class InValue final : public HostInValue {
public:
    InValue(Run& run, GraphPort* port) : m_run(run), m_port(port) {}
    HostGraphPort* GetPort() const override { return m_port; }
    bool Calculate(HostCalcRun* run) override;
    HostVariant GetValue() const override { return m_value; }

private:
    Run& m_run;
    GraphPort* m_port;
    HostVariant m_value;
};

// The state of one calculation, serving nodes both as the run and as the calculation object.
// Values, error and state go straight into the caller's result, which must outlive the run.
class Run final : public HostCalcRun, public HostCalculation {
public:
    Run(Document* document, GraphRunResult& result) : m_document(document), m_result(result) {}

    Int32 GetError() const override { return m_result.error; }
    void SetError(Int32 error) override { m_result.error = error; }
    Int32 GetState() const override { return m_result.state; }
    void SetState(Int32 state) override { m_result.state = state; }
    HostDocument* GetDocument() const override { return m_document; }
    bool AddToCalculationTable(HostGraphNode* node) override
    {
        GraphNode* n = AsNode(node);
        if (!n)
            return false;
        // A node enters once however often it is added; the order of adding is the order of
        // calculation.
        if (std::find(table.begin(), table.end(), n) == table.end())
            table.push_back(n);
        return true;
    }
    bool SetPortValue(HostGraphPort* port, const HostVariant& value) override
    {
        GraphPort* p = AsPort(port);
        HostVariant converted;
        // The value is converted to the port's type when it is stored, so readers get that type.
        // If it does not convert, the port keeps what it had and is not marked calculated.
        if (!p || !ConvertGraphValue(value, p->GetDataType(), converted))
            return false;
        m_result.values[p] = converted;
        m_calculated.insert(p);
        return true;
    }
    // False means that no value is stored, which is also so for a port that was just marked by
    // SetCalculated; IsCalculated tells the two cases apart.
    bool GetPortValue(const HostGraphPort* port, HostVariant& value) const override
    {
        auto it = m_result.values.find(port);
        if (it == m_result.values.end())
            return false;
        value = it->second;
        return true;
    }
    void SetCalculated(HostGraphPort* port) override
    {
        if (port)
            m_calculated.insert(port);
    }
    bool IsCalculated(const HostGraphPort* port) const override { return m_calculated.count(port) != 0; }

    // Hands out one input object per id, uncalculated: the node calls Calculate on those it needs,
    // and that pulls the wire. The run owns them until FreeInValues or its own end.
    bool GetInValues(HostGraphNode* node, const Int32* ids, std::vector<HostInValue*>& values) override
    {
        GraphNode* n = AsNode(node);
        if (!n)
            return false;
        values.clear();
        // The id list ends with 0, and a null list gives no values but still true.
        for (const Int32* id = ids; id && *id; ++id) {
            GraphPort* p = n->GetPortById(GVPORT_INPUT, *id);
            // An id without a port gets a null entry, so that values stays aligned with ids; nodes
            // have to test for it.
            m_inValues.push_back(p ? std::make_unique<InValue>(*this, p) : nullptr);
            values.push_back(m_inValues.back().get());
        }
        return true;
    }
    void FreeInValues(std::vector<HostInValue*>& values) override
    {
        // Destroys the objects themselves, so copies of these pointers held elsewhere are invalid
        // afterwards.
        for (HostInValue* v : values)
            std::erase_if(m_inValues, [v](const auto& owned) { return owned.get() == v; });
        values.clear();
    }
    bool GetPortTable(HostGraphNode* node, Int32 kind, std::vector<HostGraphPort*>& ports) override
    {
        GraphNode* n = AsNode(node);
        if (!n || (kind != GVPORT_INPUT && kind != GVPORT_OUTPUT))
            return false;
        ports.clear();
        for (const auto& p : kind == GVPORT_INPUT ? n->InPorts() : n->OutPorts())
            ports.push_back(p.get());
        return true;
    }

    // Calculates the node once per run; port is the output asked for (null from the table).
    bool CalculateNode(GraphNode* node, GraphPort* port)
    {
        // The first answer stands for the whole run, failures included, so a failed node is not
        // tried again for its next consumer.
        auto done = m_done.find(node);
        if (done != m_done.end())
            return done->second;
        HostGraphNodeData* data = node->GetGraphNodeData();
        if (!data)
            return m_done[node] = false;
        // A cycle cannot be wired; a node reached again while it calculates fails.
        if (!m_busy.insert(node).second)
            return false;
        // Counts real calls of the node's Calculate; answers from m_done do not add to it.
        ++m_result.calculations[node];
        bool ok = false;
        // An exception in a node's code must not leave the run: the node would stay marked busy,
        // and the started nodes would miss their FreeCalculation.
        try {
            ok = data->Calculate(node, port, this, this);
        } catch (...) {
            ok = false;
        }
        m_busy.erase(node);
        return m_done[node] = ok;
    }

    std::vector<GraphNode*> table;

private:
    Document* m_document;
    GraphRunResult& m_result;
    // Kept apart from the stored values, because a node may mark a port as done without giving it
    // a value.
    std::set<const HostGraphPort*> m_calculated;
    std::vector<std::unique_ptr<InValue>> m_inValues;
    std::map<GraphNode*, bool> m_done;
    // Nodes whose Calculate is still on the call stack, as nodes pull each other recursively.
    std::set<GraphNode*> m_busy;
};

// Pulls the value of one input: finds the feeding port, calculates its node if needed and converts
// the result. It works on the run it was made for, not on the argument.
bool InValue::Calculate(HostCalcRun* run)
{
    (void)run;
    // Emptied first, so that a failure does not leave the value of an earlier call.
    m_value = HostVariant();
    GraphPort* unfed = nullptr;
    GraphPort* feed = ResolveFeed(m_port, unfed);
    HostVariant raw;
    if (!feed) {
        // Unwired (or fed by an unwired group input): the parameter of the port's id.
        GraphPort* holder = unfed ? unfed : m_port;
        // The parameter is read from the node that holds the unfed port, so an unwired group input
        // supplies the group's own setting to the nodes inside.
        const HostVariant* v = holder->Node()->GetDataInstance()->Find(holder->GetMainId());
        raw = v ? *v : HostVariant();
    } else {
        if (!m_run.CalculateNode(feed->Node(), feed))
            return false;
        // A port its node marked calculated without a value carries the empty value.
        if (!m_run.GetPortValue(feed, raw) && !m_run.IsCalculated(feed))
            return false;
    }
    // The second conversion on the way: 2.7 set on a DTYPE_LONG output is stored as 2, and a
    // DTYPE_REAL input then reads 2.0.
    if (!ConvertGraphValue(raw, m_port->GetDataType(), m_value))
        return false;
    m_run.SetCalculated(m_port);
    return true;
}

} // namespace

// One run in four steps: every node with node data is initialised, then offered the table, the
// table is calculated, and the initialised nodes are released. A failure skips the middle steps
// but not the release.
GraphRunResult NodeGraph::Calculate(Document* document)
{
    GraphRunResult result;
    Run run(document, result);
    const std::vector<GraphNode*> nodes = Nodes();
    std::vector<GraphNode*> started;
    bool ok = true;
    for (GraphNode* n : nodes) {
        HostGraphNodeData* data = n->GetGraphNodeData();
        if (!data)
            continue;
        // The node that fails here is not in started, so it gets no FreeCalculation and has to
        // clean up after itself.
        if (!data->InitCalculation(n, &run, &run)) {
            ok = false;
            break;
        }
        started.push_back(n);
    }
    // The answer only says whether the node went into the table; a node that stays out is
    // calculated when a consumer pulls it.
    if (ok)
        for (GraphNode* n : nodes)
            if (HostGraphNodeData* data = n->GetGraphNodeData())
                data->AddToCalculationTable(n, &run);
    // Goes by index and reads the size anew each time, because a node may add others to the table
    // while it calculates, which can move the vector's storage. The first failure ends the loop.
    if (ok)
        for (size_t i = 0; i < run.table.size() && ok; ++i)
            ok = run.CalculateNode(run.table[i], nullptr);
    for (GraphNode* n : started)
        n->GetGraphNodeData()->FreeCalculation(n, &run);
    result.ok = ok;
    return result;
}

// ---------------------------------------------------------------- stored form, copies, runs

void NodeGraph::Clear()
{
    // The root itself stays, since the master cannot do without it; what it holds is freed and its
    // name set back.
    GraphNode* root = Root();
    while (Element* child = root->FirstChild()) {
        child->Remove();
        delete child;
    }
    root->SetName(HostString("Root"));
}

bool NodeGraph::Write(HostDataStream& stream) const
{
    // Needs a ValueStream, as that is where the text form of a master can go; any other stream
    // gives false.
    auto* values = dynamic_cast<ValueStream*>(&stream);
    std::string text, error;
    if (!values || !NodeMasterToText(*this, text, error))
        return false;
    return values->WriteMasterText(text);
}

bool NodeGraph::Read(HostDataStream& stream, Int32 level)
{
    (void)level; // one stored form so far
    auto* values = dynamic_cast<ValueStream*>(&stream);
    std::string text, error;
    if (!values || !values->ReadMasterText(text))
        return false;
    // The reason for a failure goes to the console as a warning, as the caller gets no more than
    // false.
    if (!NodeMasterFromText(text, *this, error)) {
        Runtime().ConsolePrint(HostString(("kxhost: " + error).c_str()), CONSOLE_WARNING);
        return false;
    }
    return true;
}

bool NodeGraph::CopyTo(HostNodeMaster& dest) const
{
    // Copies by writing the text form and reading it into the other master, so the two share no
    // nodes. Copying onto itself is refused.
    auto* into = dynamic_cast<NodeGraph*>(&dest);
    std::string text, error;
    if (!into || into == this || !NodeMasterToText(*this, text, error))
        return false;
    return NodeMasterFromText(text, *into, error);
}

namespace {

// A master's calculation object: what its runs answered.
class MasterCalculation final : public HostCalculation {
public:
    explicit MasterCalculation(NodeGraph& master) : master(master) {}
    bool GetInValues(HostGraphNode* node, const Int32* ids, std::vector<HostInValue*>& table) override
    {
        (void)node, (void)ids;
        table.clear();
        return false; // values exist only inside a run, which hands the nodes its own
    }
    void FreeInValues(std::vector<HostInValue*>& table) override { table.clear(); }
    bool GetPortTable(HostGraphNode* node, Int32 kind, std::vector<HostGraphPort*>& table) override
    {
        table.clear();
        auto* n = dynamic_cast<GraphNode*>(node);
        // Answers for nodes of its own master. The table was emptied before the test, so a refusal
        // leaves it empty.
        if (!n || n->Master() != &master || (kind != GVPORT_INPUT && kind != GVPORT_OUTPUT))
            return false;
        for (const auto& p : kind == GVPORT_INPUT ? n->InPorts() : n->OutPorts())
            table.push_back(p.get());
        return true;
    }
    // Held by reference, so the object has to be freed before its master goes.
    NodeGraph& master;
    GraphRunResult last;
    Int32 runs = 0;
};

} // namespace

HostCalculation* NodeGraph::AllocCalculation()
{
    // The caller owns the object and returns it through FreeCalculation of the same master.
    return new MasterCalculation(*this);
}

void NodeGraph::FreeCalculation(HostCalculation* calculation)
{
    // Null, a foreign kind of object or one made by another master is left alone.
    auto* c = dynamic_cast<MasterCalculation*>(calculation);
    if (c && &c->master == this)
        delete c;
}

// Runs the graph and gives 0 on success. Without a calculation object the run takes place but its
// result is dropped; an object of another master gives -1 before anything runs.
Int32 NodeGraph::Execute(HostCalculation* calculation, HostDocument* doc)
{
    auto* c = dynamic_cast<MasterCalculation*>(calculation);
    if (calculation && (!c || &c->master != this))
        return -1;
    Document* document = doc ? dynamic_cast<Document*>(doc) : nullptr;
    GraphRunResult result = Calculate(document);
    // An error set by a node takes precedence, even if the run succeeded: error 5 returns 5, and a
    // failed run with no error set returns -1. This must be read before the result is moved away
    // below.
    const Int32 error = result.error != 0 ? result.error : (result.ok ? 0 : -1);
    if (c) {
        ++c->runs;
        c->last = std::move(result);
    }
    return error;
}

void SetObjectNodeFails(bool fails)
{
    g_objectNodeFails.store(fails);
}

Element& AddParticleMaster(Document& document, const std::vector<ParticleDataChannel>& channels)
{
    Element& hook = document.AddSceneHook(ID_PARTICLE_MASTER);
    BaseContainer* data = hook.GetDataInstance();
    data->SetInt32(PARTICLE_CHANNEL_COUNT, Int32(channels.size()));
    for (size_t i = 0; i < channels.size(); ++i) {
        // Each channel takes two neighbouring ids, its type and then its name: channel 2 uses
        // PARTICLE_CHANNEL_FIRST + 4 and + 5.
        data->SetInt32(PARTICLE_CHANNEL_FIRST + 2 * Int32(i), channels[i].type);
        data->SetString(PARTICLE_CHANNEL_FIRST + 2 * Int32(i) + 1, channels[i].name);
    }
    return hook;
}

} // namespace kxhost

namespace kxhost {

// ---------------------------------------------------------------- selection, clipboards, undo

std::string NodeGraph::NewUid() const
{
    // The first "n<k>" not taken, k counted from the number of uids (nodes without one count
    // once). One pass over the nodes: a set of every uid made each creation cost a copy and an
    // allocation per node of the graph.
    const std::vector<GraphNode*> nodes = Nodes();
    size_t count = 0;
    bool anyEmpty = false;
    for (const GraphNode* n : nodes) {
        if (n->uid.empty())
            anyEmpty = true;
        else
            ++count;
    }
    // With "n1", "n2" and "n5" in use, count is 3 and first is 4; "n5" marks slot 1, slot 0 is
    // free, and the result is "n4".
    const size_t first = count + (anyEmpty ? 1 : 0) + 1;
    // At most count uids are taken, so one of the count + 1 numbers from first is free.
    std::vector<char> taken(count + 1, 0);
    for (const GraphNode* n : nodes) {
        const std::string& u = n->uid;
        // Skips names that could not equal a result, such as "n07" or free text. The length limit
        // leaves at most 19 digits, which fit a 64-bit size_t without overflow.
        if (u.size() < 2 || u.size() > 20 || u[0] != 'n' || u[1] == '0')
            continue;
        size_t k = 0;
        bool digits = true;
        for (size_t i = 1; i < u.size() && digits; ++i) {
            digits = u[i] >= '0' && u[i] <= '9';
            k = k * 10 + size_t(u[i] - '0');
        }
        // The comparison with first comes before the subtraction, which would wrap round for
        // smaller numbers as both are unsigned.
        if (digits && k >= first && k - first < taken.size())
            taken[k - first] = 1;
    }
    size_t free = 0;
    while (taken[free])
        ++free;
    return "n" + std::to_string(first + free);
}

void NodeGraph::EnsureUids()
{
    // Names are given one at a time, because each NewUid has to see the one before it. Three nodes
    // without uids become "n2", "n3" and "n4"; uids already present stay.
    for (GraphNode* n : Nodes())
        if (n->uid.empty())
            n->uid = NewUid();
}

GraphNode* NodeGraph::FindByUid(const std::string& uid) const
{
    // Nodes may still lack a uid, and an empty name must not match the first of them.
    if (uid.empty())
        return nullptr;
    for (GraphNode* n : Nodes())
        if (n->uid == uid)
            return n;
    return nullptr;
}

// Includes nodes inside groups, in the order of Nodes(), with a group ahead of its contents.
std::vector<HostGraphNode*> NodeGraph::GetSelectedNodes() const
{
    std::vector<HostGraphNode*> out;
    for (GraphNode* n : Nodes())
        if (n->IsSelected())
            out.push_back(n);
    return out;
}

bool NodeGraph::Snapshot(std::string& text) const
{
    // A snapshot gives missing uids to the live nodes although the method is const: without them
    // RestoreSnapshot could not match a stored node to its live one.
    const_cast<NodeGraph*>(this)->EnsureUids();
    std::string error;
    return NodeMasterToText(*this, text, error);
}

namespace {

void CollectByUid(Element* parent, std::map<std::string, GraphNode*>& out)
{
    for (Element* e = parent->FirstChild(); e; e = e->Next())
        if (auto* n = dynamic_cast<GraphNode*>(e)) {
            if (!n->uid.empty())
                out[n->uid] = n;
            CollectByUid(n, out);
        }
}

// Rebuilds the children of into from those of from: a node whose uid lives on (in live) is kept
// and takes the stored node's state, any other stored node moves over.
void Rebuild(GraphNode& into, GraphNode& from, std::map<std::string, GraphNode*>& live, NodeGraph& master)
{
    // Takes the first child until none is left, so from ends up empty and can be deleted without
    // taking a moved node along.
    while (Element* e = from.FirstChild()) {
        auto* stored = static_cast<GraphNode*>(e);
        stored->Remove();
        auto it = stored->uid.empty() ? live.end() : live.find(stored->uid);
        if (it != live.end()) {
            GraphNode* kept = it->second;
            // What remains in live after the rebuild is what the stored form lacks, and
            // RestoreSnapshot deletes exactly that.
            live.erase(it);
            kept->TakeStateOf(*stored);
            into.Children().Append(kept);
            kept->SetMaster(&master);
            // The stored node's children must move out before it is deleted on the next line.
            Rebuild(*kept, *stored, live, master);
            delete stored;
        } else {
            // The children are parked in a temporary group, since Rebuild takes from one node and
            // appends to another. With the stored node as both, each child would return to the end
            // of the list and the loop would not finish.
            GraphNode holder(GVgroup);
            while (Element* c = stored->FirstChild()) {
                c->Remove();
                holder.Children().Append(c);
            }
            into.Children().Append(stored);
            stored->SetMaster(&master);
            Rebuild(*stored, holder, live, master);
        }
    }
}

} // namespace

bool NodeGraph::RestoreSnapshot(const std::string& text)
{
    // The text is read into a separate master first, so a form that cannot be read leaves this
    // graph untouched.
    NodeGraph stored(m_owner);
    std::string error;
    if (!NodeMasterFromText(text, stored, error)) {
        Runtime().ConsolePrint(HostString(("kxhost: the node master cannot be restored: " + error).c_str()),
                               CONSOLE_WARNING);
        return false;
    }
    std::map<std::string, GraphNode*> live;
    CollectByUid(Root(), live);
    // Every live node leaves the tree and its wires; survivors come back with the form's ports.
    for (auto& [uid, node] : live)
        node->Unwire();
    // Collected before anything is removed, because Nodes() walks the very tree that the next loop
    // takes apart.
    std::vector<GraphNode*> all = Nodes();
    // Backwards, children leave before their parents. Each node then stands alone, and deleting
    // one cannot take along a child that lives on elsewhere.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        (*it)->Remove();
    // Nodes without a uid cannot be matched and are not in live, so they are freed here.
    for (GraphNode* n : all)
        if (n->uid.empty())
            delete n;
    Root()->SetName(stored.Root()->GetName());
    Rebuild(*Root(), *stored.Root(), live, *this);
    // Nodes the form lacks are freed (their children went with the tree above).
    for (auto& [uid, node] : live)
        delete node;
    RedrawViewsOf(this);
    return true;
}

bool NodeGraph::AddUndo()
{
    // Needs an owner with a document and an undo step already open; otherwise nothing is recorded
    // and the answer is false.
    Document* doc = m_owner ? m_owner->OwningDocument() : nullptr;
    return doc && doc->IsUndoOpen() && doc->AddMasterUndo(*this);
}

} // namespace kxhost

// Holds text instead of nodes, so it stays usable after the copied master changes or goes, and can
// be pasted into another one.
struct HostNodeClipboard {
    std::string text; // a master's stored form holding the copied nodes
};

namespace kxhost {

namespace {

// A selected node inside a selected group is carried along by that group and must not be copied a
// second time. The root has no parent and does not count, even when its selection bit is set.
bool HasSelectedAncestor(const GraphNode* node)
{
    for (const Element* e = node->Parent(); e; e = e->Parent())
        if (const auto* n = dynamic_cast<const GraphNode*>(e); n && n->IsSelected() && n->Parent())
            return true;
    return false;
}

} // namespace

HostNodeClipboard* NodeGraph::CopyNodes(Int32 flags, bool selectedOnly) const
{
    (void)flags;
    std::string text;
    // The snapshot also sees to it that every node has a uid, by which the nodes of the copy are
    // matched to the selected originals below.
    if (!Snapshot(text))
        return nullptr;
    // All cutting is done on this second master, so the graph copied from keeps its nodes and
    // wires.
    NodeGraph copy(m_owner);
    std::string error;
    if (!NodeMasterFromText(text, copy, error))
        return nullptr;
    // The copied nodes: the selected ones (with what they hold) moved to the copy's top level.
    std::set<std::string> keep;
    for (const GraphNode* n : Nodes())
        if (!selectedOnly || (n->IsSelected() && !HasSelectedAncestor(n)))
            keep.insert(n->uid);
    if (keep.empty())
        return nullptr;
    std::vector<GraphNode*> kept;
    for (GraphNode* n : copy.Nodes())
        if (keep.count(n->uid))
            kept.push_back(n);
    // The kept nodes leave the copy before Clear, which frees whatever is still in it.
    for (GraphNode* n : kept)
        n->Remove();
    copy.Clear();
    for (GraphNode* n : kept)
        copy.Root()->Children().Append(n);
    // Wires to nodes left behind went with them.
    auto* clip = new HostNodeClipboard;
    if (!NodeMasterToText(copy, clip->text, error)) {
        delete clip;
        return nullptr;
    }
    return clip;
}

void NodeGraph::FreeClipboard(HostNodeClipboard*& clipboard)
{
    // Deleting null does nothing and the caller's pointer is nulled, so a second call does no
    // harm.
    delete clipboard;
    clipboard = nullptr;
}

// Reads the clipboard into a temporary master, shifts its top-level nodes by one common offset and
// moves them under parent. An empty clipboard, or a parent from another master, is refused before
// this graph changes.
bool NodeGraph::PasteNodes(const HostNodeClipboard* clipboard, Int32 select, Int32 flags, Int32 x, Int32 y,
                           bool keepUids, HostGraphNode* parent)
{
    (void)flags;
    GraphNode* under = parent ? AsNode(parent) : Root();
    if (!clipboard || !under || under->Master() != this)
        return false;
    NodeGraph pasted(m_owner);
    std::string error;
    if (!NodeMasterFromText(clipboard->text, pasted, error) || !pasted.FirstNode())
        return false;
    // Where the nodes go: their first node at x, y, or right of what the graph holds.
    std::vector<GraphNode*> top;
    for (Element* e = pasted.Root()->FirstChild(); e; e = e->Next())
        top.push_back(static_cast<GraphNode*>(e));
    const NodeViewRect first = ReadNodeViewRect(*top.front());
    double dx = 0, dy = 0;
    if (x == NODEPASTE_HOSTPLACES && y == NODEPASTE_HOSTPLACES) {
        double right = -1e300, minLeft = 1e300;
        for (Element* e = under->FirstChild(); e; e = e->Next()) {
            const NodeViewRect r = ReadNodeViewRect(*e);
            right = std::max(right, r.left + r.width);
        }
        for (GraphNode* n : top)
            minLeft = std::min(minLeft, ReadNodeViewRect(*n).left);
        // If the present nodes reach to 300 and the pasted ones start at 20, the shift is 300 + 50
        // - 20 = 330, which leaves a gap of 50. Without nodes under the parent, right keeps its
        // start value and the pasted nodes keep their places.
        dx = right > -1e300 ? right + 50.0 - minLeft : 0.0;
    } else {
        // The first node's corner lands on the given point, and the others keep their distance
        // from it.
        double vx = x, vy = y;
        MasterAreaToView(this, vx, vy);
        dx = vx - first.left;
        dy = vy - first.top;
    }
    // With select at 1 the pasted nodes replace the selection; any other value leaves the present
    // selection as it is and pastes unselected nodes.
    if (select == 1)
        for (GraphNode* n : Nodes())
            n->SetBits(n->GetBits() & ~BIT_ACTIVE);
    // Taken before the move, with the nodes inside groups. A uid is kept if the caller asks for
    // that and this graph does not use it; the pasted nodes have not joined yet, so FindByUid
    // cannot find them themselves.
    std::vector<GraphNode*> moved = pasted.Nodes();
    for (GraphNode* n : moved)
        if (!keepUids || FindByUid(n->uid))
            n->uid.clear();
    for (GraphNode* n : top) {
        n->Remove();
        NodeViewRect r = ReadNodeViewRect(*n);
        r.left += dx;
        r.top += dy;
        WriteNodeViewRect(*n, r);
        n->x = Int32(std::lround(r.left));
        n->y = Int32(std::lround(r.top));
        under->Children().Append(n);
        n->SetMaster(this);
        n->SetBits(select == 1 ? (n->GetBits() | BIT_ACTIVE) : (n->GetBits() & ~BIT_ACTIVE));
    }
    // Comes after all nodes have joined, so the new names avoid both the uids of this graph and
    // those the pasted nodes kept.
    EnsureUids();
    RedrawViewsOf(this);
    if (select == 1)
        SendNodeHooks(this, NODEHOOK_SELECTIONCHANGED);
    return true;
}

} // namespace kxhost
