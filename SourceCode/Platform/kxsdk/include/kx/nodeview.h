// The host's node world: hooks into its node editor, the shapes and node views that show a node
// master in a dialog's user area, node clipboards, and the node-editor library through which a
// plug-in shows graph nodes in the attribute manager under an owner of its own.
#pragma once
#include "kx/dialog.h"
#include "kx/graph.h"

#include <vector>

class HostNodeView;
struct HostNodeShape;     // how a view draws its nodes (one for nodes, one for groups)
struct HostNodeClipboard; // copies of nodes and the wires between them

// Where a node keeps its place in a node view: container NODERECT_SUB inside the node's container
// NODERECT_CONTAINER, with left, top, width and height as Floats (view units). A rectangle that
// is not finite or has no positive size is drawn and arranged at the default size.
enum : Int32 {
    NODERECT_CONTAINER = 1001,
    NODERECT_SUB = 1000,
    NODERECT_LEFT = 100,
    NODERECT_TOP = 101,
    NODERECT_WIDTH = 108,
    NODERECT_HEIGHT = 109,
};
constexpr double NODERECT_DEFAULT_WIDTH = 100.0;
constexpr double NODERECT_DEFAULT_HEIGHT = 40.0;
struct NodeViewRect {
    double left = 0, top = 0, width = NODERECT_DEFAULT_WIDTH, height = NODERECT_DEFAULT_HEIGHT;
};
// The node's rectangle as views draw it: the stored one, or the default size at the stored place
// (0 for a place that is not finite).
NodeViewRect ReadNodeViewRect(const HostElement& node);
// Stores the rectangle, keeping the other entries of the two containers; false (nothing
// written) when entry NODERECT_CONTAINER holds a value of another kind, which it never replaces.
bool WriteNodeViewRect(HostElement& node, const NodeViewRect& rect);
// A node's display colour (a Vector, RGB 0..1); a node without one has a grey title bar.
constexpr Int32 GVNODE_COLOR = 200000004;

// Event codes of node hooks.
enum : Int32 {
    NODEHOOK_SELECTIONCHANGED = 400000014, // after a view changed the selection of its master
};
// What a hook's callback receives: the master whose graph raised the event, and the event.
struct NodeHookData {
    HostNodeMaster* master = nullptr;
    Int32 event = 0;
};
using NodeHookCallback = bool (*)(NodeHookData* data);
// The registration of a hook: its name, id, the host's info value and the callback.
struct NodeHookRecord {
    HostString name;
    Int32 id = 0;
    Int32 info = 0;
    NodeHookCallback callback = nullptr;
};

// Modes of SelectNode.
enum : Int32 {
    NODESELECT_NEW = 0, // only the node is selected afterwards
    NODESELECT_ADD = 1,
    NODESELECT_SUB = 2,
};
// Flags of HostNodeView::ShowNode.
enum : Int32 { NODESHOW_SELECT = 1 }; // the node also becomes the only selected one

// PasteNodes at this position lets the host place the nodes (right of what the graph holds).
constexpr Int32 NODEPASTE_HOSTPLACES = 0x7fffffff;

// The host's command ids of undo and redo (HostServices::CallCommand).
enum : Int32 { COMMAND_UNDO = 12105, COMMAND_REDO = 12297 };

// A view of one node master in a user-area gadget of a dialog. Its own user area draws the nodes
// (HostUserArea display list) and takes the mouse: a click selects (Shift adds, empty space
// clears), a title-bar drag moves a node, a drag from an output port to an input port connects
// them when the master's IsConnectionValid accepts it (each drag one undo group), Delete runs
// the host's delete command (12109, which the active manager may take over).
//
// Three coordinate systems: view coordinates (where nodes sit, NODERECT_*), the user area's
// pixels (view coordinates scaled by the zoom and shifted by the pan), and the dialog's and the
// screen's pixels around the area.
class HostNodeView {
public:
    virtual ~HostNodeView() = default;
    // The area to attach to the view's gadget (HostDialog::AttachUserArea); the view owns it.
    virtual HostUserArea* GetUserArea() = 0;
    // Shows the master (null detaches); owner is the caller's own pointer, kept for it.
    // Attaching fits the master's nodes into the area at a zoom of at most 1.
    virtual bool Attach(HostNodeMaster* master, void* owner) = 0;
    virtual void Detach() { Attach(nullptr, nullptr); }
    virtual HostNodeMaster* GetNodeMaster() const = 0;
    virtual void* GetOwner() const = 0;
    virtual double GetZoom() const = 0;
    // Fits the nodes below the root into the area (zoom at most 1).
    virtual void FitGraph() = 0;
    // Draws again; after a node changed its ports, name or colour; after nodes came or went.
    virtual void Redraw() = 0;
    virtual void RefreshNode(HostGraphNode* node) = 0;
    virtual void RefreshTree(HostGraphNode* root) = 0;
    // Selection of the shown master; a change sends the hooks NODEHOOK_SELECTIONCHANGED.
    virtual bool SelectNode(HostGraphNode* node, Int32 mode = NODESELECT_NEW) = 0;
    virtual void DeselectAll() = 0;
    // Pans the view so that the node lies in the area (NODESHOW_SELECT also selects it).
    virtual bool ShowNode(HostGraphNode* node, Int32 flags) = 0;
    // The node drawn at the point of the area (the topmost), or null.
    virtual HostGraphNode* NodeAtPoint(Int32 x, Int32 y) const = 0;
    // The same among the nodes directly below start (a node whose children the view shows).
    virtual HostGraphNode* FindNodeAt(HostGraphNode* start, Int32 x, Int32 y) const = 0;
    // Removes every selected node below root with its wires; false when none was selected.
    virtual bool RemoveSelected(HostGraphNode* root) = 0;
    // Conversions; false while the area is not in an open dialog.
    virtual bool DialogToArea(Int32& x, Int32& y) const = 0;
    virtual bool AreaToDialog(Int32& x, Int32& y) const = 0;
    virtual bool ScreenToArea(Int32& x, Int32& y) const = 0;
    virtual bool AreaToScreen(Int32& x, Int32& y) const = 0;
    virtual void AreaToView(double& x, double& y) const = 0;
    virtual void ViewToArea(double& x, double& y) const = 0;
};

// The node world of the host.
class HostNodeWorld {
public:
    virtual ~HostNodeWorld() = default;
    // False when the id is taken or the record has no callback.
    virtual bool RegisterHook(const NodeHookRecord& record) = 0;
    virtual HostNodeShape* AllocShape() = 0;
    virtual void FreeShape(HostNodeShape*& shape) = 0;
    // A view for the user-area gadget of the dialog drawn with the two shapes; null without
    // both shapes.
    virtual HostNodeView* AllocView(HostDialog* dialog, Int32 gadgetId, HostNodeShape* nodeShape,
                                    HostNodeShape* groupShape) = 0;
    virtual void FreeView(HostNodeView*& view) = 0;
};

// The attribute manager's library (LIBRARY_ATTRIBUTES, kx/dialog.h) holds the node editor's
// attribute owners: the manager asks an owner's callback whether it takes a message, and a
// plug-in shows graph nodes there under its owner.
namespace kx {
// The host's node world; null when the host has none.
HostNodeWorld* NodeWorld();
// The library's entries; false when the host lacks them.
bool RegisterAttributeOwner(Int32 id, const HostString& name, AttributeOwnerCallback callback);
bool ShowInAttributeManager(Int32 ownerId, const std::vector<HostElement*>& elements, const DescriptionId& id);
} // namespace kx
