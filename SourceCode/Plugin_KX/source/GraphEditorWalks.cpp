// Walks over a graph's node tree and the clean-ups the editor runs on it: unconnected input ports,
// ports whose parameters vanished, catalogue colours. None records undo; callers hold the graph
// material's lock where renders may read the graph.
#include "GraphEditor.h"

#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "GraphUtils.h"
#include "ShaderCatalogue.h"

#include <kx/nodeview.h>

namespace {

// Walks a graph's nodes depth first and tidies their input ports and display colours.
// RemoveUnusedPorts looks only at connections, while PruneNodePorts compares a stored node map
// with a fresh one and removes ports whose input has gone. UpdateNodeColors copies catalogue
// colours into the nodes' containers. Both port clean-ups spare connected ports and the output
// node's first port, and refresh affected nodes when a view is given.
constexpr Int32 kDisplayColour = 200000004;
// Ports the host keeps whatever the parameters say.
constexpr Int32 kPortFlagKeep = 4;

bool IsPlainNode(HostGraphNode* node)
{
    return node && node->IsInstanceOf(GVbase) && !node->IsGroupNode();
}

bool IsOutputPort10000(HostGraphNode* node, Int32 id)
{
    return id == GRAPH_OUTPUT_FIRST_PORT && node->IsInstanceOf(ID_GRAPH_OUTPUT_NODE);
}

void RemoveUnusedPortsOf(HostNodeView* view, HostGraphNode* node, HostPortIdList& ids, bool withSiblings)
{
    for (HostGraphNode* n = node; n; n = withSiblings ? n->GetNext() : nullptr) {
        if (IsPlainNode(n)) {
            // The ids are copied out before ports are removed, so removal cannot disturb the loop.
            // One list can serve the whole recursion because a node has finished with it before
            // its children are visited.
            ids.Flush();
            n->GetPortIds(GVPORT_INPUT, ids);
            for (Int32 i = 0; i < ids.GetCount(); ++i) {
                const Int32 id = ids.GetIndex(i);
                HostGraphPort* port = n->GetPortById(GVPORT_INPUT, id);
                if (port && port->GetConnectionCount() == 0 && !IsOutputPort10000(n, id))
                    n->RemovePort(port, true);
            }
            if (view)
                view->RefreshNode(n);
        }
        // This loop already steps through the siblings, so the recursion must not: with three
        // children, passing true would visit the third one three times.
        for (HostGraphNode* child = n->GetDown(); child; child = child->GetNext())
            RemoveUnusedPortsOf(view, child, ids, false);
        if (!withSiblings)
            break;
    }
}

} // namespace

void GraphNodeVisitor::Walk(GraphNodeVisitor& visitor, HostGraphNode* node)
{
    // When Enter returns false, the node's children are skipped and Leave is not called for it.
    if (!node || !visitor.Enter(node))
        return;
    for (HostGraphNode* child = node->GetDown(); child; child = child->GetNext())
        Walk(visitor, child);
    visitor.Leave(node);
}

bool SelectedGraphNodeCollector::Enter(HostGraphNode* node)
{
    if (node->IsSelected())
        nodes.push_back(node);
    // Returning true keeps descending, so selected nodes inside a selected group are collected
    // too.
    return true;
}

void RemoveUnusedPorts(HostNodeView* view, HostGraphNode* root)
{
    HostPortIdList ids;
    RemoveUnusedPortsOf(view, root, ids, true);
}

// Handles only nodes present in both maps. With stored inputs a and b and fresh inputs b and c,
// the port of a is removed if it is unconnected and not flagged to be kept, while c merely causes
// a refresh.
void PruneNodePorts(HostNodeView* view, const GraphNodeMap& stored, const GraphNodeMap& fresh)
{
    for (const auto& [key, record] : fresh) {
        HostGraphNode* node = key.legacy;
        if (!node || node->IsGroupNode())
            continue;
        const auto old = stored.find(key);
        if (old == stored.end())
            continue;
        bool changed = false;
        for (const auto& [name, link] : old->second.inputs) {
            if (record.inputs.count(name))
                continue;
            const Int32 id = link.inputPortKey.legacyId;
            if (IsOutputPort10000(node, id))
                continue;
            HostGraphPort* port = node->GetPortById(GVPORT_INPUT, id);
            if (!port)
                continue;
            HostPortDescription description;
            if (node->GetPortDescription(GVPORT_INPUT, id, description) &&
                (description.flags & kPortFlagKeep))
                continue;
            if (port->GetConnectionCount() > 0)
                continue;
            node->RemovePort(port, true);
            changed = true;
        }
        for (const auto& [name, link] : record.inputs)
            if (!old->second.inputs.count(name))
                changed = true;
        if ((changed || record.inputCount != old->second.inputCount) && view)
            view->RefreshNode(node);
    }
}

// Nodes without a catalogue entry keep their present colour. Groups are not coloured themselves,
// but their children are still visited.
void UpdateNodeColors(HostGraphNode* node, bool withSiblings)
{
    for (HostGraphNode* n = node; n; n = n->GetNext()) {
        ShaderCatalogue::Color colour;
        if (IsPlainNode(n) && ShaderCatalogue::FindEntryForNode(colour, n))
            if (BaseContainer* data = n->GetOperatorContainer())
                data->Set(kDisplayColour, HostVariant(Vector(colour.r, colour.g, colour.b)));
        for (HostGraphNode* child = n->GetDown(); child; child = child->GetNext())
            UpdateNodeColors(child, false);
        if (!withSiblings)
            break;
    }
}

HostGraphNode* GetViewRoot(HostNodeView* view)
{
    // Returns null without a view or master, which the walks above accept as an empty tree.
    HostNodeMaster* master = view ? view->GetNodeMaster() : nullptr;
    return master ? master->GetRoot() : nullptr;
}
