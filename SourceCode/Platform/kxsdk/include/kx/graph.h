// The host's graph-node system: node masters, their nodes and ports, the plug-in node data, and
// the calculation runs that pull values through the wires.
#pragma once
#include "kx/plugins.h"

#include <string>
#include <vector>

class HostNodeMaster;
// The description flag a graph node data sets when it built the node's description.
constexpr Int32 GRAPHDESCFLAGS_LOADED = 2;

class HostGraphNodeData;
struct HostNodeClipboard; // kx/nodeview.h

// Port kinds.
enum : Int32 {
    GVPORT_INPUT = 1,
    GVPORT_OUTPUT = 2,
    GVPORT_INPUT_OR_GEDATA = 3, // descriptions: an input port or a parameter shown as one
};

// Flags of HostGraphNode::AddPort.
enum : Int32 {
    GVPORT_FLAG_NONE = 0,
    GVPORT_FLAG_HIDDEN = 1,
};

// The host's own node types (GVbase and GVgroup are in kx/elements.h).
enum : Int32 {
    GVobject = 400001000,   // an object of the document; parameter 1000 links it
    GVconstant = 400001120, // answers parameter 1000 on its output ports
    GVtime = 400001107,     // answers the document time in seconds
    GVremark = 400001129,   // a note in the graph; no ports, calculates nothing
};
enum : Int32 { GVOBJECT_LINK = 1000, GVCONSTANT_VALUE = 1000 };

// The document's master of the host's rule-based particle system (a scene hook of this id).
constexpr Int32 ID_PARTICLE_MASTER = 1001428;

// Port ids a node lists for one kind.
class HostPortIdList {
public:
    void Append(Int32 id) { m_ids.push_back(id); }
    Int32 GetCount() const { return Int32(m_ids.size()); }
    Int32 GetIndex(Int32 index) const { return index >= 0 && index < GetCount() ? m_ids[size_t(index)] : 0; }
    void Flush() { m_ids.clear(); }

private:
    std::vector<Int32> m_ids;
};

// What a node says about one of its ports.
struct HostPortDescription {
    Int32 dataType = 0; // DTYPE_* or a custom data type id; 0 takes any value
    HostString name;
    Int32 flags = 0;
    Int32 parentId = -1;
};

// One calculation run of a master: its error and state values, the nodes it calculates and the
// values the ports carry in it.
class HostCalcRun {
public:
    virtual ~HostCalcRun() = default;
    virtual Int32 GetError() const = 0;
    virtual void SetError(Int32 error) = 0;
    virtual Int32 GetState() const = 0;
    virtual void SetState(Int32 state) = 0;
    // The node is calculated (Calculate without a requested port) after every node was asked.
    virtual bool AddToCalculationTable(HostGraphNode* node) = 0;
    // The port's value in this run, converted to the port's data type; false when it converts
    // to nothing the port takes.
    virtual bool SetPortValue(HostGraphPort* port, const HostVariant& value) = 0;
    virtual bool GetPortValue(const HostGraphPort* port, HostVariant& value) const = 0;
    // Marks the port as having its value for this run.
    virtual void SetCalculated(HostGraphPort* port) = 0;
    virtual bool IsCalculated(const HostGraphPort* port) const = 0;
    virtual HostDocument* GetDocument() const = 0;
};

// The value of one input port in a run.
class HostInValue {
public:
    virtual ~HostInValue() = default;
    virtual HostGraphPort* GetPort() const = 0;
    // Pulls the value: the feeding node is calculated (once per run), its output converted to
    // this port's data type; an unwired port takes the node's parameter of the port's id. False
    // when the feeding node failed or the value does not convert.
    virtual bool Calculate(HostCalcRun* run) = 0;
    virtual HostVariant GetValue() const = 0;
};

// The master's side of a calculation, handed to the node data.
class HostCalculation {
public:
    virtual ~HostCalculation() = default;
    // One value per id of the zero-terminated list (null entries for ids the node has no input
    // port of); false when a table cannot be made.
    virtual bool GetInValues(HostGraphNode* node, const Int32* ids, std::vector<HostInValue*>& table) = 0;
    virtual void FreeInValues(std::vector<HostInValue*>& table) = 0;
    // The node's ports of the kind, in order.
    virtual bool GetPortTable(HostGraphNode* node, Int32 kind, std::vector<HostGraphPort*>& table) = 0;
};

// The plug-in data of a graph node type. The host makes one per node; every default keeps the
// host's own behaviour, so that overrides may call it first.
class HostGraphNodeData : public PluginData {
public:
    // The node the host made this data for; null until the host attached it.
    HostGraphNode* GetNode() const { return m_node; }
    // The host's call when it gives the data to its node.
    void AttachNode(HostGraphNode* node) { m_node = node; }

    // A new node: the host has made its container and lists its ports after this.
    virtual bool InitNode(HostGraphNode* node) { (void)node; return true; }
    // A loaded node, at the level it was stored with (never InitNode).
    virtual bool Read(HostGraphNode* node, HostDataStream& stream, Int32 level)
    {
        (void)node, (void)stream, (void)level;
        return true;
    }
    virtual bool Write(const HostGraphNode* node, HostDataStream& stream) const
    {
        (void)node, (void)stream;
        return true;
    }
    virtual bool CopyTo(HostGraphNodeData& dest) const { (void)dest; return true; }
    virtual bool Message(HostGraphNode* node, Int32 type, void* data)
    {
        (void)node, (void)type, (void)data;
        return true;
    }
    // False: the host's description of the type. A node data that built the description sets
    // GRAPHDESCFLAGS_LOADED in flags; without it the host builds the type's own.
    virtual bool GetDescription(HostGraphNode* node, ParameterDescription& description, Int32& flags)
    {
        (void)node, (void)description, (void)flags;
        return false;
    }
    // False: the host reads or writes the node's container itself.
    virtual bool GetParameter(HostGraphNode* node, const DescriptionId& id, HostVariant& value, Int32& flags)
    {
        (void)node, (void)id, (void)value, (void)flags;
        return false;
    }
    // The host's write: a first-level id into the operator container. Overrides that call it
    // first answer its result.
    virtual bool SetParameter(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32& flags)
    {
        (void)flags;
        BaseContainer* data = node ? node->GetOperatorContainer() : nullptr;
        if (!data || id.GetDepth() != 1)
            return false;
        data->Set(id[0].id, value);
        return true;
    }
    virtual bool GetEnabling(HostGraphNode* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                             const BaseContainer* itemDescription)
    {
        (void)node, (void)id, (void)value, (void)flags, (void)itemDescription;
        return true;
    }
    // The ports the node has of the kind; the host adds them to a new node.
    virtual bool ListPorts(HostGraphNode* node, Int32 kind, HostPortIdList& list)
    {
        (void)node, (void)kind, (void)list;
        return true;
    }
    virtual bool GetPortDescription(HostGraphNode* node, Int32 kind, Int32 id, HostPortDescription& description)
    {
        (void)node, (void)kind, (void)id, (void)description;
        return false;
    }
    // The node's name without leading and trailing blanks.
    virtual bool GetTitle(HostString& title, HostGraphNode* node);
    virtual bool InitCalculation(HostGraphNode* node, HostCalculation* calc, HostCalcRun* run)
    {
        (void)node, (void)calc, (void)run;
        return true;
    }
    virtual void FreeCalculation(HostGraphNode* node, HostCalculation* calc) { (void)node, (void)calc; }
    // port is the output asked for, null when the run calculates the node from its table.
    virtual bool Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc)
    {
        (void)node, (void)port, (void)run, (void)calc;
        return true;
    }
    // The host's default puts the node itself into the run's table. The answer says whether the
    // node went in; one that stays out is calculated only when a consumer pulls it.
    virtual bool AddToCalculationTable(HostGraphNode* node, HostCalcRun* run)
    {
        return run && node && run->AddToCalculationTable(node);
    }
    // Entries of the add-port menu; the answer is how many were written.
    virtual Int32 FillPortMenu(HostGraphNode* node, BaseContainer& menu, BaseContainer& idMap, Int32 dataType,
                               Int32 kind, Int32 firstId)
    {
        (void)node, (void)menu, (void)idMap, (void)dataType, (void)kind, (void)firstId;
        return 0;
    }

private:
    HostGraphNode* m_node = nullptr;
};

struct InitRenderStruct;
struct ChannelData {
    Vector p;      // texture coordinate: u, v in x, y
    Vector n;
    Vector d;
    double t = 0.0;
    Int32 texflag = 0;
};

// The plug-in data of a shader plug-in with the host's shader slots; every default keeps the
// host's own behaviour.
class HostShaderData : public PluginData {
public:
    virtual bool Init(HostShader* shader) { (void)shader; return true; }
    virtual bool Read(HostShader* shader, HostDataStream& stream, Int32 level)
    {
        (void)shader, (void)stream, (void)level;
        return true;
    }
    virtual bool Write(const HostShader* shader, HostDataStream& stream) const
    {
        (void)shader, (void)stream;
        return true;
    }
    virtual bool CopyTo(HostShaderData& dest) const { (void)dest; return true; }
    virtual bool Message(HostShader* shader, Int32 type, void* data)
    {
        (void)shader, (void)type, (void)data;
        return true;
    }
    virtual bool GetDescription(HostShader* shader, ParameterDescription& description, Int32& flags)
    {
        (void)shader, (void)description, (void)flags;
        return false;
    }
    virtual bool SetParameter(HostShader* shader, const DescriptionId& id, const HostVariant& value, Int32& flags)
    {
        (void)shader, (void)id, (void)value, (void)flags;
        return false;
    }
    virtual bool GetEnabling(HostShader* shader, const DescriptionId& id, const HostVariant& value, Int32 flags,
                             const BaseContainer* itemDescription)
    {
        (void)shader, (void)id, (void)value, (void)flags, (void)itemDescription;
        return true;
    }
    // 0: ready to render.
    virtual Int32 InitRender(HostShader* shader, const InitRenderStruct& irs)
    {
        (void)shader, (void)irs;
        return 0;
    }
    virtual void FreeRender(HostShader* shader) { (void)shader; }
    virtual Vector Output(HostShader* shader, const ChannelData& cd)
    {
        (void)shader, (void)cd;
        return Vector();
    }
};

// The nodes of one owner element (a graph material, for one): a root node with the nodes below it.
class HostNodeMaster {
public:
    virtual ~HostNodeMaster() = default;
    virtual HostElement* GetOwner() const = 0;
    virtual HostGraphNode* GetRoot() const = 0;
    // A new node of a graph-node type under parent (null: the root), at the end of its children,
    // at position x, y of the view; its data gets InitNode and its listed ports are added. Null for
    // another type, a parent of another master or a refused InitNode.
    virtual HostGraphNode* CreateNode(HostGraphNode* parent, Int32 type, Int32 x, Int32 y) = 0;
    // Whether the output port may feed the input port: both of this master, of the right kinds,
    // on different nodes and closing no cycle. Inside a group an input may also be fed by the
    // group's own input port, and the group's output by an inner node's output.
    virtual bool IsConnectionValid(HostGraphNode* source, HostGraphPort* output, HostGraphNode* dest,
                                   HostGraphPort* input) const = 0;
    // The master's nodes and wires in its owner's stored data, and back (replacing every node);
    // false when the stream refuses them.
    virtual bool Write(HostDataStream& stream) const { (void)stream; return false; }
    virtual bool Read(HostDataStream& stream, Int32 level) { (void)stream, (void)level; return false; }
    // Replaces dest's nodes and wires with copies of this master's; false when it cannot.
    virtual bool CopyTo(HostNodeMaster& dest) const { (void)dest; return false; }
    // A snapshot of the whole master as one step of the owner's document's open undo group:
    // undo restores it in place by node uid (surviving nodes keep their objects). False without
    // an open group.
    virtual bool AddUndo() { return false; }
    // The selected nodes below the root, in tree order (a node before its children).
    virtual std::vector<HostGraphNode*> GetSelectedNodes() const { return {}; }
    // Copies of nodes with the wires between them (flags 0; selectedOnly: the selected nodes,
    // else all), freed with FreeClipboard; null when nothing was copied.
    virtual HostNodeClipboard* CopyNodes(Int32 flags, bool selectedOnly) const
    {
        (void)flags, (void)selectedOnly;
        return nullptr;
    }
    virtual void FreeClipboard(HostNodeClipboard*& clipboard) { clipboard = nullptr; }
    // Inserts copies of the clipboard's nodes under parent (null: the root) with new uids
    // (keepUids: the stored ones where free). select 1: the pasted nodes become the selection.
    // x, y: where the first node goes (view coordinates; NODEPASTE_HOSTPLACES both: the host
    // places them beside the graph). False for an empty or null clipboard.
    virtual bool PasteNodes(const HostNodeClipboard* clipboard, Int32 select, Int32 flags, Int32 x, Int32 y,
                            bool keepUids, HostGraphNode* parent)
    {
        (void)clipboard, (void)select, (void)flags, (void)x, (void)y, (void)keepUids, (void)parent;
        return false;
    }
    // A calculation object of the master (freed with FreeCalculation), and one calculation run of
    // every node with it in the document; Execute answers 0 or the run's error code.
    virtual HostCalculation* AllocCalculation() { return nullptr; }
    virtual void FreeCalculation(HostCalculation* calculation) { (void)calculation; }
    virtual Int32 Execute(HostCalculation* calculation, HostDocument* doc)
    {
        (void)calculation, (void)doc;
        return -1;
    }
};

// The particle master's data channels, kept in its container: the count at
// PARTICLE_CHANNEL_COUNT, channel i's type and name at PARTICLE_CHANNEL_FIRST + 2i and + 2i + 1.
struct ParticleDataChannel {
    Int32 type = 0; // DTYPE_* of the channel's values
    HostString name;
};
enum : Int32 { PARTICLE_CHANNEL_COUNT = 999, PARTICLE_CHANNEL_FIRST = 1000 };
inline std::vector<ParticleDataChannel> GetParticleDataChannels(const HostElement* master)
{
    std::vector<ParticleDataChannel> channels;
    const BaseContainer* data = master && master->GetType() == ID_PARTICLE_MASTER ? master->GetDataInstance() : nullptr;
    const Int32 count = data ? data->GetInt32(PARTICLE_CHANNEL_COUNT) : 0;
    for (Int32 i = 0; i < count; ++i)
        channels.push_back({data->GetInt32(PARTICLE_CHANNEL_FIRST + 2 * i), data->GetString(PARTICLE_CHANNEL_FIRST + 2 * i + 1)});
    return channels;
}

inline bool HostGraphNodeData::GetTitle(HostString& title, HostGraphNode* node)
{
    if (!node)
        return false;
    const std::string name = node->GetName().ToUtf8();
    const size_t first = name.find_first_not_of(" \t");
    const size_t last = name.find_last_not_of(" \t");
    title = HostString(first == std::string::npos ? "" : name.substr(first, last - first + 1).c_str());
    return true;
}
