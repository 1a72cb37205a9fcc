// The host's node world as the rest of the host and tests see it: hooks, the views that show
// masters (what they draw, where), the attribute owners of the node-editor library and what it
// was asked to show.
#pragma once
#include <kx/nodeview.h>

#include <string>
#include <vector>

namespace kxhost {

class GraphNode;

// Sends every registered hook the event for the master (in registration order).
void SendNodeHooks(HostNodeMaster* master, Int32 event);
// The views showing the master draw again.
void RedrawViewsOf(const HostNodeMaster* master);
// A node is about to be freed: the views' drags and the description panels let go of it.
void NodeFreed(const HostElement* node);
// A master is about to be freed: the views showing it let go of it.
void MasterFreed(const HostNodeMaster* master);
// Area coordinates of a view showing the master turned into view coordinates; unchanged when no
// view shows it.
void MasterAreaToView(const HostNodeMaster* master, double& x, double& y);
// The entries of the attribute manager's library (attributes.cpp installs them).
bool RegisterAttributeOwnerEntry(Int32 id, const HostString& name, AttributeOwnerCallback callback);
bool ShowObjectsEntry(Int32 ownerId, const std::vector<HostElement*>* elements, const DescriptionId* id);

// --- tests ---
// The open views, in the order they were made.
std::vector<HostNodeView*> NodeViews();
// The registered hooks' ids and the attribute owners' ids.
std::vector<Int32> NodeHookIds();
std::vector<Int32> AttributeOwnerIds();
// The owner's answer to a message of that id (its callback's result), -1 for no such owner.
Int32 AskAttributeOwner(Int32 ownerId, Int32 messageId);
// What showObjects of the library was given, in order.
struct OwnerShow {
    Int32 owner = 0;
    std::vector<HostElement*> elements;
    DescriptionId id;
};
std::vector<OwnerShow> OwnerShows();
// The view as JSON text: {"gadget", "zoom", "nodes": [{"name", "uid", "type", "rect" [x, y, w, h]
// (in its dialog), "color" [r, g, b], "selected", "inputs" [id], "outputs" [id], "title",
// "titleAt" [x, y] (where its text starts), "portLabels" [{"id", "name", "at" [x, y]}]}], "wires":
// [{"from", "fromPort", "to", "toPort", "points" [[x, y] ...]}]}, positions in dialog pixels.
std::string NodeViewJson(HostNodeView* view);
// Where the view draws a node's port (its square's centre, area pixels); false when it draws
// no such port.
bool NodePortPoint(HostNodeView* view, HostGraphNode* node, Int32 kind, Int32 id, Int32& x, Int32& y);
// Where it draws the node (area pixels).
bool NodeAreaRect(HostNodeView* view, HostGraphNode* node, Int32& x, Int32& y, Int32& width, Int32& height);
void ResetNodeWorld();

} // namespace kxhost
