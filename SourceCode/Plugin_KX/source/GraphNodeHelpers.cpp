// Small operations on graph nodes and ports, on the translated scene's item tables and on the
// scene's material table, shared by the node types, their translation and the previews.
#include "GraphNodes.h"

#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "ObjectTracker.h"

#include "base/Names.h"
#include "base/Utils.h"

#include <kx/customdata.h>
#include <lw/lwshader.h>

#include <algorithm>

// ---------------------------------------------------------------- ports

HostGraphNodeData* GetPluginNodeData(HostGraphNode* node)
{
    return node ? node->GetGraphNodeData() : nullptr;
}

// A null port gives 0, the same id that the connection snapshot below treats as a port without an
// id and leaves out.
Int32 GetGraphPortId(const HostGraphPort* port)
{
    return port ? port->GetMainId() : 0;
}

// Searches the input ports only, in port order, so an output port with the same id is not found.
HostGraphPort* FindGraphPortById(HostGraphNode* node, Int32 id)
{
    if (!node)
        return nullptr;
    for (Int32 i = 0; i < node->GetInPortCount(); ++i)
        if (HostGraphPort* port = node->GetInPort(i); port && port->GetMainId() == id)
            return port;
    return nullptr;
}

// A type is accepted in either of two ways: the port's type lists it directly, or the data type's
// own host entry lists the port's type among its conversions. With no host, or a data type the
// host does not know, only the direct list counts.
bool PortAcceptsDataType(const HostGraphDataType& portType, Int32 dataType)
{
    if (std::find(portType.accepts.begin(), portType.accepts.end(), dataType) != portType.accepts.end())
        return true;
    HostServices* host = kx::Host();
    HostGraphDataType entry;
    if (!host || !host->GetGraphDataType(dataType, entry))
        return false;
    return std::find(entry.conversions.begin(), entry.conversions.end(), portType.id) != entry.conversions.end();
}

bool CalculatePortData(HostGraphPort* port, const CustomDataValue& value, Int32 dataType, HostCalcRun* run)
{
    if (!port || !run)
        return false;
    // A run in error should have stopped before it asked for more values.
    LWKX_ASSERT(run->GetError() == 0);
    // The port is given a shared value allocated by the host for this data type, not the caller's
    // reference. When there is no host or the allocation gives null, the port stays unset and the
    // result is false.
    HostServices* host = kx::Host();
    std::shared_ptr<const CustomDataValue> copy = host ? host->AllocCustomData(dataType, value) : nullptr;
    if (!copy)
        return false;
    return run->SetPortValue(port, HostVariant(copy));
}

// A null node, a null name and an unknown parameter all give 0, so a caller cannot tell them apart
// from a setter that returned 0.
int SetShaderNodeParamByName(LWShaderNode* node, const char* name, bool value)
{
    if (!node || !name)
        return 0;
    const int index = node->GetParameterIndex(name);
    return index < 0 ? 0 : node->SetParameterBool(index, value);
}

// ---------------------------------------------------------------- connection snapshots

void GraphConnectionSnapshot::Capture(HostGraphNode* node)
{
    // Clearing comes before the null test, so capturing a null node leaves an empty snapshot and
    // not the links of an earlier capture.
    inputs.clear();
    outputs.clear();
    if (!node)
        return;
    // The node's own side of a link is kept as a port id and the far side as node and port. The
    // own ports can therefore be replaced before Restore, while the far ends must still exist
    // then.
    for (Int32 i = 0; i < node->GetInPortCount(); ++i) {
        HostGraphPort* port = node->GetInPort(i);
        HostGraphNode* source = nullptr;
        HostGraphPort* sourcePort = nullptr;
        if (port && port->GetMainId() != 0 && port->GetConnection(source, sourcePort) && source && sourcePort)
            inputs.push_back({source, sourcePort, port->GetMainId()});
    }
    for (Int32 i = 0; i < node->GetOutPortCount(); ++i) {
        HostGraphPort* port = node->GetOutPort(i);
        if (!port || port->GetMainId() == 0)
            continue;
        HostGraphNode* destination = nullptr;
        HostGraphPort* destinationPort = nullptr;
        // One output can feed several inputs, so destinations are asked for by index until the
        // host reports no more; an incomplete entry is skipped without ending the walk.
        for (Int32 k = 0; port->GetDestination(k, destination, destinationPort); ++k)
            if (destination && destinationPort)
                outputs.push_back({port->GetMainId(), destination, destinationPort});
    }
}

namespace {

// The node's port of the kind and id, added when the node lacks it; null when it cannot be added:
// a port the node's data does not describe (a parameter the new class lacks) is not made again.
HostGraphPort* PortForRestore(HostGraphNode* node, Int32 kind, Int32 id)
{
    // The id must be among those the node lists before the port itself is fetched.
    HostPortIdList ids;
    node->GetPortIds(kind, ids);
    for (Int32 i = 0; i < ids.GetCount(); ++i)
        if (ids.GetIndex(i) == id)
            if (HostGraphPort* port = node->GetPortById(kind, id))
                return port;
    HostPortDescription description;
    HostGraphNodeData* data = node->GetGraphNodeData();
    // A node without node data cannot be asked, so its port is added without this test.
    if (data && !data->GetPortDescription(node, kind, id, description))
        return nullptr;
    return node->AddPort(kind, id);
}

} // namespace

void GraphConnectionSnapshot::Restore(HostGraphNode* node)
{
    HostNodeMaster* master = node ? node->GetNodeMaster() : nullptr;
    if (!master)
        return;
    // Every link is validated again, because the node or its ports may have changed since the
    // capture; a link that no longer fits is dropped and the rest go on.
    for (const InputLink& link : inputs) {
        HostGraphPort* port = PortForRestore(node, GVPORT_INPUT, link.portId);
        if (port && master->IsConnectionValid(link.source, link.sourcePort, node, port))
            port->Connect(link.sourcePort);
    }
    for (const OutputLink& link : outputs) {
        HostGraphPort* port = PortForRestore(node, GVPORT_OUTPUT, link.portId);
        // Connect is called on the receiving input with the source as argument, so here the far
        // port makes the call.
        if (port && master->IsConnectionValid(node, port, link.destination, link.destinationPort))
            link.destinationPort->Connect(port);
    }
}

// ---------------------------------------------------------------- scene lookups

TrackedObject* FindSceneItemEntryByObject(const TrackedObjectMap& map, const HostObject* object)
{
    // The last element of a record's path is compared, and the first match in map order wins when
    // several paths end in the same object.
    for (const auto& [key, record] : map)
        if (record && !record->objectPath.empty() && record->objectPath.back().object == object)
            return record;
    return nullptr;
}

SceneItem* FindSceneItemForObject(const FrameInfo& frame, const HostObject* object, Int32 kind)
{
    // The kind indexes two parallel tables, the tracked objects and the scene items, so it is
    // checked against the size of both.
    const auto* names = frame.sceneItems;
    if (!object || kind < 0 || !names || size_t(kind) >= names->size() || size_t(kind) >= frame.objectSets.size())
        return nullptr;
    const TrackedObject* record = FindSceneItemEntryByObject(frame.objectSets[size_t(kind)], object);
    if (!record)
        return nullptr;
    const auto& table = (*names)[size_t(kind)];
    // The two tables share the path key: the record found by object supplies the key under which
    // the item is stored.
    auto it = table.find(record->pathKey);
    return it == table.end() ? nullptr : it->second;
}

SceneItem* FindSceneItemForObject(const MaterialBuildContext& context, const HostObject* object, Int32 kind)
{
    return context.frame ? FindSceneItemForObject(*context.frame, object, kind) : nullptr;
}

SceneMaterial* FindSceneMaterialByHostMaterial(const std::map<HostMaterial*, MaterialInfo*, HostMaterialOrder>& map,
                                               HostMaterial* material)
{
    // The pointer is compared after the ordered search, since two materials may rank as equal
    // under the map's order without being the same one.
    auto it = map.lower_bound(material);
    if (it == map.end() || it->first != material)
        return nullptr;
    const bool has = it->second && it->second->sceneMaterial;
    LWKX_ASSERT(has);
    return has ? it->second->sceneMaterial : nullptr;
}
