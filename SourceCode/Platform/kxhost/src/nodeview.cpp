// The host's node world: hooks into its node editor, node views that draw a master's nodes into a
// user area and edit them with the mouse, and the node-editor library (attribute owners).
#include "kxhost/nodeview.h"
#include "kxhost/dialogtest.h"
#include "kxhost/document.h"
#include "kxhost/runtime.h"
#include "kxhost/ui.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

// A token handed out by AllocShape and owned by the world. AllocView asks only that two of them
// are given; the view does not keep them.
struct HostNodeShape {
    Int32 serial = 0;
};

namespace kxhost {

namespace {

// How a view draws (area pixels): the title bar, the port squares, one row per port (outputs
// first, then inputs) with the port's name beside its square, and the insets around texts.
constexpr Int32 kTitleHeight = 14;
// Used as area pixels whatever the zoom, so that ports stay visible and easy to hit in a small
// graph. The title height, the row height and the text inset are view units and go through Scaled.
constexpr Int32 kPortSize = 6;
constexpr Int32 kRowHeight = 14;
constexpr Int32 kTextInset = kPortSize + 3;
constexpr Int32 kBottomInset = 3;
// Area pixels left free on each side when the graph is fitted, so not scaled either.
constexpr Int32 kFitMargin = 20;
const Vector kBackground(0.16, 0.16, 0.16);
const Vector kBody(0.30, 0.30, 0.30);
const Vector kGreyTitle(0.50, 0.50, 0.50);
constexpr Int32 kTitleTextColor = 1003; // the interface's text colour
const Vector kInputPort(0.35, 0.65, 0.95);
const Vector kOutputPort(0.95, 0.75, 0.30);
const Vector kWire(0.90, 0.90, 0.20);
const Vector kOutline(1.00, 0.55, 0.10);

class NodeView;

// The registrations and live objects of the node world, shared by the whole process and guarded by
// the mutex. The mutex is not recursive, so functions copy what they need under the lock and
// release it before they run callbacks or call into views that may come back here.
struct World {
    std::mutex mutex;
    std::vector<NodeHookRecord> hooks;
    // Owned although held as bare pointers: AllocView adds them, and FreeView or ResetNodeWorld
    // takes them out and deletes them.
    std::vector<NodeView*> views;
    std::vector<std::unique_ptr<HostNodeShape>> shapes;
    Int32 shapeSerial = 0;
    struct Owner {
        Int32 id = 0;
        HostString name;
        AttributeOwnerCallback callback = nullptr;
    };
    std::vector<Owner> owners;
    // A log of the ShowObjectsEntry calls in their order. Its element pointers are borrowed;
    // NodeFreed removes those of freed elements.
    std::vector<OwnerShow> shows;
};

World& TheWorld()
{
    static World world;
    return world;
}

// The node's display colour, when it has one.
bool NodeColor(const HostElement& node, Vector& color)
{
    const BaseContainer* data = const_cast<HostElement&>(node).GetDataInstance();
    const HostVariant* value = data ? data->Find(GVNODE_COLOR) : nullptr;
    // Without a colour of the right type the argument stays as it was. Callers rely on that: they
    // preset the grey title colour and ignore the answer.
    if (!value || value->GetType() != HostVariant::Type::Vector)
        return false;
    color = value->GetVector();
    return true;
}

HostString NodeTitle(HostGraphNode* node)
{
    HostString title;
    HostGraphNodeData* data = node->GetGraphNodeData();
    // An empty title counts as none, so the node's name is shown instead.
    if (data && data->GetTitle(title, node) && title.IsPopulated())
        return title;
    return node->GetName();
}

// The view's user area: it draws and takes input for its view.
class ViewArea final : public HostUserArea {
public:
    explicit ViewArea(NodeView& view) : m_view(view) {}
    void DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2) override;
    bool InputEvent(const BaseContainer& msg) override;
    void Sized(Int32 width, Int32 height) override;

private:
    // The area is a member of that view, so the reference lives exactly as long as it is needed.
    NodeView& m_view;
};

// Node positions are stored in view units; area = view * zoom + pan gives pixels of the user area,
// and dialog and screen coordinates add the area's position. Zoom and pan are worked out lazily by
// EnsureFit, so each entry point that depends on them calls it first. The master, its owner and
// the nodes are borrowed pointers.
class NodeView final : public HostNodeView {
public:
    NodeView(HostDialog* dialog, Int32 gadget) : m_dialog(dialog), m_gadget(gadget), m_area(*this) {}
    ~NodeView() override = default;

    HostUserArea* GetUserArea() override { return &m_area; }
    bool Attach(HostNodeMaster* master, void* owner) override
    {
        // A null master empties the view: the owner is dropped with it and no fit is left pending.
        // With a master the fit happens now if the area has a size, or later when it gets one.
        m_master = master;
        m_owner = master ? owner : nullptr;
        m_fitPending = master != nullptr;
        EnsureFit();
        Redraw();
        return true;
    }
    HostNodeMaster* GetNodeMaster() const override { return m_master; }
    void* GetOwner() const override { return m_owner; }
    double GetZoom() const override
    {
        // The fit may still be pending, and a query must not answer with the zoom of the graph
        // shown before. The cast is there because fitting changes the view.
        const_cast<NodeView*>(this)->EnsureFit();
        return m_zoom;
    }
    void FitGraph() override
    {
        m_fitPending = true;
        EnsureFit();
        Redraw();
    }
    void Redraw() override
    {
        // Redrawing can change the graph's data: nodes too small for their texts get their larger
        // size stored before the area is repainted.
        GrowNodes();
        m_area.Redraw();
    }
    void RefreshNode(HostGraphNode* node) override
    {
        (void)node;
        Redraw();
    }
    void RefreshTree(HostGraphNode* root) override
    {
        (void)root;
        Redraw();
    }
    // Any mode but NODESELECT_SUB selects. The hooks run only if a selection bit really changed,
    // while the answer is true for any node of the attached master.
    bool SelectNode(HostGraphNode* node, Int32 mode) override
    {
        if (!node || !Shows(node))
            return false;
        bool changed = false;
        // The node itself is spared, so selecting the only selected node again changes nothing and
        // sends no event.
        if (mode == NODESELECT_NEW)
            changed = ClearSelection(node);
        const bool select = mode != NODESELECT_SUB;
        if (node->IsSelected() != select) {
            node->SetBits(select ? (node->GetBits() | BIT_ACTIVE) : (node->GetBits() & ~BIT_ACTIVE));
            changed = true;
        }
        if (changed)
            SelectionChanged();
        return true;
    }
    void DeselectAll() override
    {
        if (ClearSelection(nullptr))
            SelectionChanged();
    }
    bool ShowNode(HostGraphNode* node, Int32 flags) override
    {
        if (!node || !Shows(node))
            return false;
        // Needed before ViewToArea, which uses zoom and pan as they are.
        EnsureFit();
        // The node's top level ancestor is what the view draws.
        HostGraphNode* drawn = DrawnAncestor(node);
        if (!drawn)
            return false;
        const NodeViewRect r = ReadNodeViewRect(*drawn);
        const Int32 w = m_area.GetWidth(), h = m_area.GetHeight();
        double ax = r.left, ay = r.top;
        ViewToArea(ax, ay);
        const double aw = r.width * m_zoom, ah = r.height * m_zoom;
        // Moves the graph only when the rectangle is not fully inside the area, and then centres
        // it. With an area 400 wide and a node 100 wide at 450, the pan changes by 200 - 500 =
        // -300, and the node lands at 150 to 250.
        if (ax < 0 || ay < 0 || ax + aw > w || ay + ah > h) {
            m_panX += w / 2.0 - (ax + aw / 2.0);
            m_panY += h / 2.0 - (ay + ah / 2.0);
        }
        // Selects the node asked for, even where a closed group stands for it in the view.
        if (flags & NODESHOW_SELECT)
            SelectNode(node, NODESELECT_NEW);
        Redraw();
        return true;
    }
    HostGraphNode* NodeAtPoint(Int32 x, Int32 y) const override
    {
        return m_master ? FindNodeAt(m_master->GetRoot(), x, y) : nullptr;
    }
    HostGraphNode* FindNodeAt(HostGraphNode* start, Int32 x, Int32 y) const override
    {
        const_cast<NodeView*>(this)->EnsureFit();
        if (!start || !Shows(start))
            return nullptr;
        // The last drawn is on top.
        HostGraphNode* found = nullptr;
        // Tests the direct children of start only. Draw paints in the same order, so the last
        // match is the topmost one. The right and bottom edges are exclusive, so nodes that touch
        // share no pixel.
        for (HostGraphNode* n = start->GetDown(); n; n = n->GetNext()) {
            Int32 ax, ay, aw, ah;
            AreaRect(n, ax, ay, aw, ah);
            if (x >= ax && x < ax + aw && y >= ay && y < ay + ah)
                found = n;
        }
        return found;
    }
    bool RemoveSelected(HostGraphNode* root) override
    {
        if (!root || !Shows(root))
            return false;
        // Collected first and destroyed afterwards: destroying a node during the walk would take
        // away the sibling link the walk goes on with.
        std::vector<Element*> doomed;
        Collect(root, doomed);
        for (Element* e : doomed)
            e->Destroy();
        if (!doomed.empty()) {
            Redraw();
            SelectionChanged();
        }
        return !doomed.empty();
    }
    bool DialogToArea(Int32& x, Int32& y) const override
    {
        Int32 gx, gy;
        // Without a position the answer is false and the coordinates stay as they were.
        if (!m_area.GetPosition(gx, gy))
            return false;
        x -= gx;
        y -= gy;
        return true;
    }
    bool AreaToDialog(Int32& x, Int32& y) const override
    {
        Int32 gx, gy;
        if (!m_area.GetPosition(gx, gy))
            return false;
        x += gx;
        y += gy;
        return true;
    }
    bool ScreenToArea(Int32& x, Int32& y) const override
    {
        HostDialog* dialog = m_area.GetDialog();
        // The conversions run left to right and stop at the first failure, after which x and y may
        // already be half converted. They are to be used only when the answer is true; the same
        // holds for AreaToScreen.
        return dialog && dialog->Global2Local(x, y) && DialogToArea(x, y);
    }
    bool AreaToScreen(Int32& x, Int32& y) const override
    {
        HostDialog* dialog = m_area.GetDialog();
        return dialog && AreaToDialog(x, y) && dialog->Local2Global(x, y);
    }
    void AreaToView(double& x, double& y) const override
    {
        const_cast<NodeView*>(this)->EnsureFit();
        // The inverse of ViewToArea. With a zoom of 0.5 and a pan of 100, area pixel 150 is view
        // unit 100, and 100 * 0.5 + 100 leads back to 150.
        x = (x - m_panX) / m_zoom;
        y = (y - m_panY) / m_zoom;
    }
    void ViewToArea(double& x, double& y) const override
    {
        // Unlike AreaToView this does not settle a pending fit; AreaRect and the port functions
        // build on it, so their callers run EnsureFit beforehand.
        x = x * m_zoom + m_panX;
        y = y * m_zoom + m_panY;
    }

    // --- host side ---
    HostDialog* Dialog() const { return m_dialog; }
    Int32 Gadget() const { return m_gadget; }
    ViewArea& Area() { return m_area; }
    // Guards against null and against nodes of another master. A view without a master shows
    // nothing.
    bool Shows(const HostGraphNode* node) const { return m_master && node && node->GetNodeMaster() == m_master; }
    void Forget(const HostElement* node)
    {
        // Called by NodeFreed with the world locked, so nothing in here may take that lock. The
        // pointer is only compared, never followed.
        if (m_dragNode == node)
            m_dragNode = nullptr;
    }
    // The nodes the view draws: the root's children (a group shows closed).
    std::vector<HostGraphNode*> Drawn() const
    {
        std::vector<HostGraphNode*> out;
        HostGraphNode* root = m_master ? m_master->GetRoot() : nullptr;
        for (HostGraphNode* n = root ? root->GetDown() : nullptr; n; n = n->GetNext())
            out.push_back(n);
        return out;
    }
    HostGraphNode* DrawnAncestor(HostGraphNode* node) const
    {
        // Climbs until the parent is the root. A node nested in a group gives that group; the root
        // itself, or a node outside it, gives null.
        HostGraphNode* root = m_master ? m_master->GetRoot() : nullptr;
        while (node && node->GetUp() != root)
            node = node->GetUp();
        return node;
    }
    // A text's width in view units (the dialogs' font at a zoom of 1).
    static double TextUnits(const HostString& text)
    {
        Int32 count = 0;
        // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
        // skipped. "é" is the bytes C3 A9, of which only C3 counts.
        for (unsigned char c : text.ToUtf8())
            if ((c & 0xC0) != 0x80)
                ++count;
        return double(count) * DIALOG_CHAR_WIDTH;
    }
    // The room the node's texts need (view units): its title, and each port's name on its own row.
    static void ContentSize(HostGraphNode* node, double& w, double& h)
    {
        w = TextUnits(NodeTitle(node)) + 2 * kTextInset;
        const Int32 ins = node->GetInPortCount(), outs = node->GetOutPortCount();
        for (Int32 i = 0; i < ins; ++i)
            w = std::max(w, TextUnits(node->GetInPort(i)->GetName()) + 2 * kTextInset);
        for (Int32 i = 0; i < outs; ++i)
            w = std::max(w, TextUnits(node->GetOutPort(i)->GetName()) + 2 * kTextInset);
        // Inputs and outputs do not share rows. One output and two inputs need 14 + 3 * 14 + 3 =
        // 59 units.
        h = kTitleHeight + (ins + outs) * kRowHeight + kBottomInset;
    }
    // The node's rectangle in view units: the stored one, grown to what its texts need.
    static NodeViewRect ViewRect(HostGraphNode* node)
    {
        NodeViewRect r = ReadNodeViewRect(*node);
        double cw, ch;
        ContentSize(node, cw, ch);
        // Sizes only grow; a rectangle stored larger than its texts need is kept, and the position
        // is untouched.
        r.width = std::max(r.width, cw);
        r.height = std::max(r.height, ch);
        return r;
    }
    // A node keeps the size the view gives it, so that arranging the graph makes room for its
    // texts (no undo step: the view lays its nodes out, the user changed nothing).
    void GrowNodes()
    {
        for (HostGraphNode* n : Drawn()) {
            // Writes only if something grew. Once stored, the size satisfies the next call, so
            // repeated redraws write nothing more.
            const NodeViewRect stored = ReadNodeViewRect(*n), shown = ViewRect(n);
            if (shown.width > stored.width || shown.height > stored.height)
                WriteNodeViewRect(*n, shown);
        }
    }
    Int32 Scaled(double units) const { return Int32(std::lround(units * m_zoom)); }
    void AreaRect(HostGraphNode* node, Int32& x, Int32& y, Int32& w, Int32& h) const
    {
        const NodeViewRect r = ViewRect(node);
        double ax = r.left, ay = r.top;
        ViewToArea(ax, ay);
        x = Int32(std::lround(ax));
        y = Int32(std::lround(ay));
        // Even at a tiny zoom the node stays 14 pixels wide, room for an input and an output
        // square side by side, and as high as its scaled title plus one square.
        w = std::max(Scaled(r.width), 2 * kPortSize + 2);
        h = std::max(Scaled(r.height), Scaled(kTitleHeight) + kPortSize);
    }
    // The row of a port: outputs from the top, inputs below them; -1 for a port the node lacks.
    static Int32 PortRow(HostGraphNode* node, Int32 kind, Int32 index)
    {
        const Int32 count = kind == GVPORT_INPUT ? node->GetInPortCount() : node->GetOutPortCount();
        if (index < 0 || index >= count)
            return -1;
        // Inputs follow the outputs: on a node with two outputs the first input is in row 2,
        // counted from 0.
        return kind == GVPORT_INPUT ? node->GetOutPortCount() + index : index;
    }
    // The centre of a port's square; false for a port the node does not draw.
    bool PortPoint(HostGraphNode* node, Int32 kind, Int32 index, Int32& px, Int32& py) const
    {
        const Int32 row = PortRow(node, kind, index);
        if (row < 0)
            return false;
        Int32 x, y, w, h;
        AreaRect(node, x, y, w, h);
        // The middle of the row. Row 2 at a zoom of 1 lies 14 + 2 * 14 + 7 = 49 pixels below the
        // node's top. The distance from the side edge is not scaled, as the squares are not.
        py = y + Scaled(kTitleHeight + row * kRowHeight + kRowHeight / 2.0);
        px = kind == GVPORT_INPUT ? x + kPortSize / 2 : x + w - kPortSize / 2;
        return true;
    }
    // Where the port's name starts (area pixels): beside its square, an output's name ending at
    // the node's right inset.
    bool PortLabelPoint(HostGraphNode* node, Int32 kind, Int32 index, Int32& lx, Int32& ly) const
    {
        Int32 px, py;
        if (!PortPoint(node, kind, index, px, py))
            return false;
        Int32 x, y, w, h;
        AreaRect(node, x, y, w, h);
        HostGraphPort* port = kind == GVPORT_INPUT ? node->GetInPort(index) : node->GetOutPort(index);
        // An output's name is right-aligned by its estimated width. Inset and width are scaled
        // together because Draw sets the text scale to the zoom.
        lx = kind == GVPORT_INPUT ? x + Scaled(kTextInset) : x + w - Scaled(kTextInset + TextUnits(port->GetName()));
        ly = py - Scaled(DIALOG_LINE_HEIGHT / 2.0);
        return true;
    }
    // Where the title starts (area pixels).
    void TitlePoint(HostGraphNode* node, Int32& tx, Int32& ty) const
    {
        Int32 x, y, w, h;
        AreaRect(node, x, y, w, h);
        tx = x + Scaled(kTextInset);
        ty = y + Scaled(1.0);
    }
    // width, height: the area's size when the caller knows it (while the host lays it out).
    void EnsureFit(Int32 width = -1, Int32 height = -1)
    {
        if (!m_fitPending)
            return;
        const Int32 w = width >= 0 ? width : m_area.GetWidth(), h = height >= 0 ? height : m_area.GetHeight();
        // While the area has no size the fit stays pending, and a later call, at the latest from
        // Sized or Draw, completes it.
        if (w <= 0 || h <= 0)
            return;
        m_fitPending = false;
        const std::vector<HostGraphNode*> nodes = Drawn();
        if (nodes.empty()) {
            m_zoom = 1.0;
            m_panX = m_panY = 0.0;
            return;
        }
        const double room = std::max(1.0, double(w - 2 * kFitMargin)), roomH = std::max(1.0, double(h - 2 * kFitMargin));
        // Start values beyond any real coordinate, so the first node replaces all four.
        double l = 1e300, t = 1e300, r = -1e300, b = -1e300;
        for (HostGraphNode* n : nodes) {
            const NodeViewRect rect = ViewRect(n);
            l = std::min(l, rect.left);
            t = std::min(t, rect.top);
            r = std::max(r, rect.left + rect.width);
            b = std::max(b, rect.top + rect.height);
        }
        // At least one unit, so the divisions below cannot be by zero.
        const double bw = std::max(r - l, 1.0), bh = std::max(b - t, 1.0);
        // Shrinks to fit but never enlarges beyond 1. An area of 440 by 240 leaves 400 by 200;
        // nodes spanning 800 by 100 give min(1, 0.5, 2) = 0.5. If they start at 0, the pan in x is
        // 220 - 400 * 0.5 = 20, just the margin.
        m_zoom = std::min({1.0, room / bw, roomH / bh});
        m_panX = w / 2.0 - (l + bw / 2.0) * m_zoom;
        m_panY = h / 2.0 - (t + bh / 2.0) * m_zoom;
    }
    void Draw();
    bool Input(const BaseContainer& msg);

private:
    bool ClearSelection(HostGraphNode* except)
    {
        bool changed = false;
        if (!m_master)
            return false;
        // Goes by the master's selected nodes, not by the drawn ones, so selected nodes inside
        // closed groups are deselected too.
        for (HostGraphNode* n : m_master->GetSelectedNodes())
            if (n != except) {
                n->SetBits(n->GetBits() & ~BIT_ACTIVE);
                changed = true;
            }
        return changed;
    }
    void SelectionChanged()
    {
        Redraw();
        SendNodeHooks(m_master, NODEHOOK_SELECTIONCHANGED);
    }
    static void Collect(HostGraphNode* parent, std::vector<Element*>& out)
    {
        for (HostGraphNode* n = parent->GetDown(); n; n = n->GetNext()) {
            // Does not descend into a selected node. Its children go with it, and listing them too
            // would have them destroyed twice.
            if (n->IsSelected())
                out.push_back(dynamic_cast<Element*>(n));
            else
                Collect(n, out);
        }
    }
    HostDocument* OwnerDocument() const
    {
        // Null when there is no master, no owner or no document; the edits in Input then go ahead
        // without an undo step.
        HostElement* owner = m_master ? m_master->GetOwner() : nullptr;
        return owner ? owner->GetDocument() : nullptr;
    }
    // A port square under the point: its node, kind and port.
    bool PortAt(Int32 x, Int32 y, Int32 kind, HostGraphNode*& node, HostGraphPort*& port) const
    {
        for (HostGraphNode* n : Drawn()) {
            const Int32 count = kind == GVPORT_INPUT ? n->GetInPortCount() : n->GetOutPortCount();
            for (Int32 i = 0; i < count; ++i) {
                Int32 px, py;
                // The square may be missed by a pixel: with a size of 6, points up to 4 pixels
                // from its centre count in each direction.
                if (PortPoint(n, kind, i, px, py) && std::abs(x - px) <= kPortSize / 2 + 1 &&
                    std::abs(y - py) <= kPortSize / 2 + 1) {
                    node = n;
                    port = kind == GVPORT_INPUT ? n->GetInPort(i) : n->GetOutPort(i);
                    return true;
                }
            }
        }
        return false;
    }
    // Polls the running drag until it ends; false when it was cancelled.
    bool RunDrag(double x, double y, double& endX, double& endY, bool& moved)
    {
        // The end point is the start plus the sum of all deltas. Moved becomes true at the first
        // delta that is not zero and stays so, even if the mouse returns to where it began.
        m_area.MouseDragStart(1, x, y);
        endX = x;
        endY = y;
        moved = false;
        Int32 result;
        for (;;) {
            double dx = 0, dy = 0;
            BaseContainer channels;
            result = m_area.MouseDrag(dx, dy, channels);
            if (result != MOUSEDRAG_CONTINUE)
                break;
            endX += dx;
            endY += dy;
            moved = moved || dx != 0 || dy != 0;
            // A value of 0 ends the drag. If the channel is missing, the default of 1 keeps it
            // running.
            if (!channels.GetInt32(INPUT_VALUE, 1))
                break;
        }
        // Called however the loop ended, so that each start has its end. Either of the two results
        // can report the cancellation.
        const Int32 end = m_area.MouseDragEnd();
        return result != MOUSEDRAG_ESCAPE && end != MOUSEDRAG_ESCAPE;
    }

    HostDialog* m_dialog;
    Int32 m_gadget;
    ViewArea m_area;
    HostNodeMaster* m_master = nullptr;
    void* m_owner = nullptr;
    double m_zoom = 1.0, m_panX = 0.0, m_panY = 0.0;
    bool m_fitPending = false;
    // Set only during a title bar drag. NodeFreed clears it through Forget if the node goes away
    // meanwhile.
    HostGraphNode* m_dragNode = nullptr;
};

void ViewArea::DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2)
{
    (void)x1, (void)y1, (void)x2, (void)y2;
    m_view.Draw();
}

bool ViewArea::InputEvent(const BaseContainer& msg)
{
    return m_view.Input(msg);
}

void ViewArea::Sized(Int32 width, Int32 height)
{
    m_view.EnsureFit(width, height);
}

void NodeView::Draw()
{
    EnsureFit();
    const Int32 w = m_area.GetWidth(), h = m_area.GetHeight();
    m_area.DrawSetPen(kBackground);
    m_area.DrawRectangle(0, 0, w - 1, h - 1);
    const std::vector<HostGraphNode*> nodes = Drawn();
    // Texts zoom with the nodes, so that they keep within them.
    m_area.DrawSetTextScale(m_zoom);
    // Wires under the nodes: out of an output to the right, across, into an input from the left.
    m_area.DrawSetPen(kWire);
    for (HostGraphNode* n : nodes)
        for (Int32 i = 0; i < n->GetInPortCount(); ++i) {
            HostGraphNode* from = nullptr;
            HostGraphPort* out = nullptr;
            if (!n->GetInPort(i)->GetConnection(from, out) || !from || !out)
                continue;
            // An output inside a closed group is looked for on the group's drawn node. If that
            // node does not have this very port, the index stays -1 and no wire is drawn.
            from = DrawnAncestor(from);
            Int32 index = -1;
            for (Int32 k = 0; from && k < from->GetOutPortCount(); ++k)
                if (from->GetOutPort(k) == out)
                    index = k;
            Int32 ox, oy, ix, iy;
            if (index < 0 || !PortPoint(from, GVPORT_OUTPUT, index, ox, oy) || !PortPoint(n, GVPORT_INPUT, i, ix, iy))
                continue;
            // From the centres of the squares to their outer edges. The wire then runs in three
            // straight pieces bending at the middle: from 100 to 200 the bend is at 150.
            ox += kPortSize / 2;
            ix -= kPortSize / 2;
            const Int32 mid = (ox + ix) / 2;
            m_area.DrawLine(ox, oy, mid, oy);
            m_area.DrawLine(mid, oy, mid, iy);
            m_area.DrawLine(mid, iy, ix, iy);
        }
    for (HostGraphNode* n : nodes) {
        Int32 x, y, nw, nh;
        AreaRect(n, x, y, nw, nh);
        // The outline is a filled rectangle two pixels larger on each side; the body painted over
        // it leaves only the rim. It therefore has to come first.
        if (n->IsSelected()) {
            m_area.DrawSetPen(kOutline);
            m_area.DrawRectangle(x - 2, y - 2, x + nw + 1, y + nh + 1);
        }
        m_area.DrawSetPen(kBody);
        m_area.DrawRectangle(x, y, x + nw - 1, y + nh - 1);
        Vector title = kGreyTitle;
        NodeColor(*n, title);
        m_area.DrawSetPen(title);
        m_area.DrawRectangle(x, y, x + nw - 1, y + Scaled(kTitleHeight) - 1);
        // Keeps title, squares and names within the node. It is cleared after each node, or the
        // outline and body of the next one would be cut off.
        m_area.SetClipRect(x, y, x + nw - 1, y + nh - 1);
        m_area.DrawSetTextColor(kTitleTextColor, INTERFACECOLOR_TRANSPARENT);
        Int32 tx, ty;
        TitlePoint(n, tx, ty);
        m_area.DrawText(NodeTitle(n), tx, ty);
        for (Int32 kind : {GVPORT_INPUT, GVPORT_OUTPUT}) {
            const Int32 count = kind == GVPORT_INPUT ? n->GetInPortCount() : n->GetOutPortCount();
            for (Int32 i = 0; i < count; ++i) {
                Int32 px, py, lx, ly;
                if (!PortPoint(n, kind, i, px, py) || !PortLabelPoint(n, kind, i, lx, ly))
                    continue;
                m_area.DrawSetPen(kind == GVPORT_INPUT ? kInputPort : kOutputPort);
                m_area.DrawRectangle(px - kPortSize / 2, py - kPortSize / 2, px + kPortSize / 2 - 1, py + kPortSize / 2 - 1);
                m_area.DrawSetTextColor(kTitleTextColor, INTERFACECOLOR_TRANSPARENT);
                m_area.DrawText(kind == GVPORT_INPUT ? n->GetInPort(i)->GetName() : n->GetOutPort(i)->GetName(), lx, ly);
            }
        }
        m_area.ClearClipRect();
    }
    // Set back so that the node scale does not carry over to later text in this area.
    m_area.DrawSetTextScale(1.0);
}

// True tells the caller that the event was used; that includes drags that were cancelled or led to
// nothing.
bool NodeView::Input(const BaseContainer& msg)
{
    if (HostDialog* dialog = m_area.GetDialog())
        Runtime().UiModel().ActivateDialog(dialog->Handle());
    const Int32 device = msg.GetInt32(INPUT_DEVICE);
    if (device == DEVICE_KEYBOARD) {
        if (msg.GetInt32(INPUT_CHANNEL) != KEY_DELETE)
            return false;
        // Goes through the application's delete command instead of calling RemoveSelected from
        // here.
        Runtime().CallCommand(STANDARD_DELETE, 0);
        return true;
    }
    if (device != DEVICE_MOUSE || msg.GetInt32(INPUT_CHANNEL) != 1 || !m_master)
        return false;
    EnsureFit();
    const Int32 x = msg.GetInt32(INPUT_X), y = msg.GetInt32(INPUT_Y);
    const bool shift = (msg.GetInt32(INPUT_QUALIFIER) & QUALIFIER_SHIFT) != 0;
    HostGraphNode* node = nullptr;
    HostGraphPort* port = nullptr;
    // Ports are tested before nodes: their squares lie inside the node's rectangle, so the node
    // test would swallow the click.
    if (PortAt(x, y, GVPORT_OUTPUT, node, port)) {
        double ex, ey;
        bool moved;
        if (!RunDrag(x, y, ex, ey, moved))
            return true;
        HostGraphNode* dest = nullptr;
        HostGraphPort* input = nullptr;
        // The drag has to end on an input square, and the master has the last word on whether the
        // two ports may be joined. Otherwise nothing has changed yet.
        if (!PortAt(Int32(std::lround(ex)), Int32(std::lround(ey)), GVPORT_INPUT, dest, input) ||
            !m_master->IsConnectionValid(node, port, dest, input))
            return true;
        HostDocument* doc = OwnerDocument();
        // EndUndo must follow only a StartUndo that succeeded, which is why its answer is kept.
        // The undo entry is added before the connection is made, so that it records the earlier
        // state.
        const bool undo = doc && doc->StartUndo();
        if (undo)
            m_master->AddUndo();
        input->Connect(port);
        if (undo)
            doc->EndUndo();
        Redraw();
        Runtime().PostUpdate();
        return true;
    }
    node = NodeAtPoint(x, y);
    if (!node) {
        DeselectAll();
        return true;
    }
    // A click on a node already selected uses the add mode, which changes nothing and so keeps a
    // multiple selection. A click on an unselected node replaces the selection unless shift is
    // held.
    SelectNode(node, shift ? NODESELECT_ADD : (node->IsSelected() ? NODESELECT_ADD : NODESELECT_NEW));
    Int32 ax, ay, aw, ah;
    AreaRect(node, ax, ay, aw, ah);
    if (y >= ay + Scaled(kTitleHeight))
        return true;
    // A title-bar drag moves the node.
    m_dragNode = node;
    double ex, ey;
    bool moved;
    const bool done = RunDrag(x, y, ex, ey, moved);
    // The member is read back instead of using the local pointer: if the node was freed during the
    // drag, Forget has set it to null and the move is dropped.
    HostGraphNode* dragged = m_dragNode;
    m_dragNode = nullptr;
    if (!done || !moved || !dragged)
        return true;
    HostDocument* doc = OwnerDocument();
    const bool undo = doc && doc->StartUndo();
    if (undo)
        doc->AddUndo(UNDOTYPE_CHANGE, dragged);
    // The mouse path is in area pixels and the position in view units, hence the division: 50
    // pixels at a zoom of 0.5 move the node by 100 units.
    NodeViewRect r = ReadNodeViewRect(*dragged);
    r.left += (ex - x) / m_zoom;
    r.top += (ey - y) / m_zoom;
    WriteNodeViewRect(*dragged, r);
    if (undo)
        doc->EndUndo();
    Redraw();
    Runtime().PostUpdate();
    return true;
}

// Turns an outside pointer into a live view, or null if it is not registered. The argument is only
// compared, so a pointer to a view already freed is not followed. It takes the world's lock itself
// and must not be called with that lock held.
NodeView* AsView(HostNodeView* view)
{
    World& w = TheWorld();
    std::lock_guard<std::mutex> lock(w.mutex);
    for (NodeView* v : w.views)
        if (v == view)
            return v;
    return nullptr;
}

class HostNodeWorldImpl final : public HostNodeWorld {
public:
    bool RegisterHook(const NodeHookRecord& record) override
    {
        World& w = TheWorld();
        std::lock_guard<std::mutex> lock(w.mutex);
        // A hook needs a callback and a positive id not yet in use; a second registration under
        // the same id is refused and the first stays.
        if (!record.callback || record.id <= 0)
            return false;
        for (const NodeHookRecord& h : w.hooks)
            if (h.id == record.id)
                return false;
        w.hooks.push_back(record);
        return true;
    }
    HostNodeShape* AllocShape() override
    {
        World& w = TheWorld();
        std::lock_guard<std::mutex> lock(w.mutex);
        w.shapes.push_back(std::make_unique<HostNodeShape>());
        // Counts up from 1. ResetNodeWorld leaves the counter alone, so shapes made after a reset
        // do not repeat earlier serials.
        w.shapes.back()->serial = ++w.shapeSerial;
        return w.shapes.back().get();
    }
    void FreeShape(HostNodeShape*& shape) override
    {
        World& w = TheWorld();
        std::lock_guard<std::mutex> lock(w.mutex);
        // Erasing the entry deletes the shape. A null or unknown pointer matches nothing, and the
        // caller's pointer is set to null in any case.
        w.shapes.erase(std::remove_if(w.shapes.begin(), w.shapes.end(), [&](const auto& s) { return s.get() == shape; }),
                       w.shapes.end());
        shape = nullptr;
    }
    HostNodeView* AllocView(HostDialog* dialog, Int32 gadgetId, HostNodeShape* nodeShape,
                            HostNodeShape* groupShape) override
    {
        // Both shapes are required, but they serve only as a precondition and are not passed to
        // the view.
        if (!nodeShape || !groupShape)
            return nullptr;
        auto* view = new NodeView(dialog, gadgetId);
        World& w = TheWorld();
        std::lock_guard<std::mutex> lock(w.mutex);
        w.views.push_back(view);
        return view;
    }
    void FreeView(HostNodeView*& view) override
    {
        // Looked up before the lock below is taken, since AsView locks too. The view leaves the
        // list under the lock and is deleted outside it; an unknown pointer is only set to null.
        NodeView* v = AsView(view);
        if (v) {
            World& w = TheWorld();
            {
                std::lock_guard<std::mutex> lock(w.mutex);
                w.views.erase(std::remove(w.views.begin(), w.views.end(), v), w.views.end());
            }
            delete v;
        }
        view = nullptr;
    }
};

HostNodeWorldImpl& WorldImpl()
{
    static HostNodeWorldImpl impl;
    return impl;
}

} // namespace

// --- the attribute manager library's node-editor entries ---

bool RegisterAttributeOwnerEntry(Int32 id, const HostString& name, AttributeOwnerCallback callback)
{
    World& w = TheWorld();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!callback)
        return false;
    // The first registration of an id wins. Unlike hook ids, the id's sign is not checked.
    for (const auto& o : w.owners)
        if (o.id == id)
            return false;
    w.owners.push_back({id, name, callback});
    return true;
}

bool ShowObjectsEntry(Int32 ownerId, const std::vector<HostElement*>* elements, const DescriptionId* id)
{
    World& w = TheWorld();
    std::lock_guard<std::mutex> lock(w.mutex);
    // Only records the call, whether or not the owner is registered. The element list is copied,
    // so the caller's vector may go; the elements themselves are still borrowed. A null list is
    // stored as an empty one.
    OwnerShow show;
    show.owner = ownerId;
    if (elements)
        show.elements = *elements;
    if (id)
        show.id = *id;
    w.shows.push_back(std::move(show));
    return true;
}

namespace {

Json::Value Point(Int32 x, Int32 y)
{
    Json::Value p(Json::arrayValue);
    p.append(x);
    p.append(y);
    return p;
}

} // namespace

HostNodeWorld* HostRuntime::GetNodeWorld()
{
    return &WorldImpl();
}

void SendNodeHooks(HostNodeMaster* master, Int32 event)
{
    std::vector<NodeHookRecord> hooks;
    {
        World& w = TheWorld();
        std::lock_guard<std::mutex> lock(w.mutex);
        // The callbacks run on a copy and without the lock, so a hook may register another or ask
        // for the views without a deadlock. A hook added during the event is first called at the
        // next one.
        hooks = w.hooks;
    }
    for (const NodeHookRecord& h : hooks) {
        // Fresh for each hook, so changes one makes to it do not reach the next. It is valid only
        // during the call.
        NodeHookData data{master, event};
        h.callback(&data);
    }
}

void RedrawViewsOf(const HostNodeMaster* master)
{
    // The null check matters: views without a master have a null one and would otherwise match.
    // The loop runs on a snapshot, so Redraw is called without the lock.
    for (HostNodeView* v : NodeViews())
        if (master && v->GetNodeMaster() == master)
            v->Redraw();
}

// To be called when an element goes away, so that no borrowed pointer to it stays behind in a
// running drag, the recorded shows or the description panels. The recorded shows remain, only with
// fewer elements.
void NodeFreed(const HostElement* node)
{
    {
        World& w = TheWorld();
        std::lock_guard<std::mutex> lock(w.mutex);
        for (NodeView* v : w.views)
            v->Forget(node);
        for (OwnerShow& s : w.shows)
            s.elements.erase(std::remove(s.elements.begin(), s.elements.end(), node), s.elements.end());
    }
    // Outside the lock, because the panels are not part of the guarded state.
    ForgetInDescriptionPanels(node);
}

// Views hold the master as a bare pointer and follow it when drawing, so they have to let go of it
// when it is freed.
void MasterFreed(const HostNodeMaster* master)
{
    for (HostNodeView* v : NodeViews())
        if (master && v->GetNodeMaster() == master)
            v->Detach();
}

void MasterAreaToView(const HostNodeMaster* master, double& x, double& y)
{
    // Several views may show one master with different zooms; the first one allocated decides. If
    // none shows it, x and y stay unchanged.
    for (HostNodeView* v : NodeViews())
        if (master && v->GetNodeMaster() == master) {
            v->AreaToView(x, y);
            return;
        }
}

// A snapshot in order of allocation. It keeps no view alive, so the pointers hold only until
// FreeView or ResetNodeWorld.
std::vector<HostNodeView*> NodeViews()
{
    World& w = TheWorld();
    std::lock_guard<std::mutex> lock(w.mutex);
    return std::vector<HostNodeView*>(w.views.begin(), w.views.end());
}

namespace {

// The ids of the world's hooks or owners, under its lock.
template <class Records>
std::vector<Int32> IdsOf(Records World::*records)
{
    // The member pointer picks the list, so one body serves any list of the world whose records
    // have an id.
    World& w = TheWorld();
    std::lock_guard<std::mutex> lock(w.mutex);
    std::vector<Int32> ids;
    for (const auto& r : w.*records)
        ids.push_back(r.id);
    return ids;
}

} // namespace

std::vector<Int32> NodeHookIds()
{
    return IdsOf(&World::hooks);
}

std::vector<Int32> AttributeOwnerIds()
{
    return IdsOf(&World::owners);
}

// Sends the owner an empty message of that id and answers with its integer. -1 stands for an
// unknown owner or no answer, and cannot be told from an owner that answers -1.
Int32 AskAttributeOwner(Int32 ownerId, Int32 messageId)
{
    AttributeOwnerCallback callback = nullptr;
    {
        World& w = TheWorld();
        std::lock_guard<std::mutex> lock(w.mutex);
        for (const auto& o : w.owners)
            if (o.id == ownerId)
                callback = o.callback;
    }
    if (!callback)
        return -1;
    HostVariant result;
    BaseContainer msg(messageId);
    // Called without the lock, so the owner may use the node world itself. The answer may point to
    // the local result and is read before that goes.
    HostVariant* answer = callback(&result, &msg);
    return answer ? answer->GetInt32() : -1;
}

std::vector<OwnerShow> OwnerShows()
{
    World& w = TheWorld();
    std::lock_guard<std::mutex> lock(w.mutex);
    return w.shows;
}

bool NodePortPoint(HostNodeView* view, HostGraphNode* node, Int32 kind, Int32 id, Int32& x, Int32& y)
{
    NodeView* v = AsView(view);
    // Only a node drawn itself has port positions; one nested in a closed group, or the root, is
    // refused. The port is given by its main id here and turned into an index below, as PortPoint
    // wants one.
    if (!v || !node || !v->Shows(node) || v->DrawnAncestor(node) != node)
        return false;
    v->EnsureFit();
    const Int32 count = kind == GVPORT_INPUT ? node->GetInPortCount() : node->GetOutPortCount();
    for (Int32 i = 0; i < count; ++i) {
        HostGraphPort* p = kind == GVPORT_INPUT ? node->GetInPort(i) : node->GetOutPort(i);
        if (p && p->GetMainId() == id)
            return v->PortPoint(node, kind, i, x, y);
    }
    return false;
}

bool NodeAreaRect(HostNodeView* view, HostGraphNode* node, Int32& x, Int32& y, Int32& width, Int32& height)
{
    NodeView* v = AsView(view);
    if (!v || !node || !v->Shows(node) || v->DrawnAncestor(node) != node)
        return false;
    // AreaRect does not settle a pending fit, so the rectangle would otherwise come from the old
    // zoom and pan.
    v->EnsureFit();
    v->AreaRect(node, x, y, width, height);
    return true;
}

// Describes what the view draws as JSON, built from the geometry functions that Draw uses, with
// positions converted to dialog coordinates. An unknown view gives "{}".
std::string NodeViewJson(HostNodeView* view)
{
    NodeView* v = AsView(view);
    Json::Value out(Json::objectValue);
    if (!v)
        return "{}";
    v->EnsureFit();
    out["gadget"] = v->Gadget();
    out["zoom"] = v->GetZoom();
    Json::Value nodes(Json::arrayValue), wires(Json::arrayValue);
    // A node that is not a GraphNode has no uid and is reported with an empty one.
    auto uidOf = [](HostGraphNode* n) {
        auto* g = dynamic_cast<GraphNode*>(n);
        return g ? g->uid : std::string();
    };
    for (HostGraphNode* n : v->Drawn()) {
        Json::Value nv(Json::objectValue);
        nv["name"] = n->GetName().ToUtf8();
        nv["uid"] = uidOf(n);
        nv["type"] = n->GetType();
        Int32 x, y, w, h;
        v->AreaRect(n, x, y, w, h);
        v->AreaToDialog(x, y);
        Json::Value rect(Json::arrayValue);
        for (Int32 c : {x, y, w, h})
            rect.append(c);
        nv["rect"] = rect;
        Vector color = kGreyTitle;
        NodeColor(*n, color);
        Json::Value col(Json::arrayValue);
        for (double c : {color.x, color.y, color.z})
            col.append(c);
        nv["color"] = col;
        nv["selected"] = n->IsSelected();
        Json::Value ins(Json::arrayValue), outs(Json::arrayValue);
        for (Int32 i = 0; i < n->GetInPortCount(); ++i)
            ins.append(n->GetInPort(i)->GetMainId());
        for (Int32 i = 0; i < n->GetOutPortCount(); ++i)
            outs.append(n->GetOutPort(i)->GetMainId());
        nv["inputs"] = ins;
        nv["outputs"] = outs;
        auto point = [&](Int32 px, Int32 py) {
            v->AreaToDialog(px, py);
            Json::Value p(Json::arrayValue);
            p.append(px);
            p.append(py);
            return p;
        };
        Int32 tx, ty;
        v->TitlePoint(n, tx, ty);
        nv["title"] = NodeTitle(n).ToUtf8();
        nv["titleAt"] = point(tx, ty);
        Json::Value labels(Json::arrayValue);
        // Outputs first, so the labels are listed in the order of their rows from top to bottom.
        for (Int32 kind : {GVPORT_OUTPUT, GVPORT_INPUT}) {
            const Int32 count = kind == GVPORT_INPUT ? n->GetInPortCount() : n->GetOutPortCount();
            for (Int32 i = 0; i < count; ++i) {
                Int32 lx, ly;
                if (!v->PortLabelPoint(n, kind, i, lx, ly))
                    continue;
                HostGraphPort* port = kind == GVPORT_INPUT ? n->GetInPort(i) : n->GetOutPort(i);
                Json::Value lv(Json::objectValue);
                lv["id"] = port->GetMainId();
                lv["name"] = port->GetName().ToUtf8();
                lv["at"] = point(lx, ly);
                labels.append(lv);
            }
        }
        nv["portLabels"] = labels;
        nodes.append(nv);
        for (Int32 i = 0; i < n->GetInPortCount(); ++i) {
            HostGraphNode* from = nullptr;
            HostGraphPort* port = nullptr;
            if (!n->GetInPort(i)->GetConnection(from, port) || !from || !port)
                continue;
            from = v->DrawnAncestor(from);
            Int32 ox, oy, ix, iy;
            if (!from || !NodePortPoint(view, from, GVPORT_OUTPUT, port->GetMainId(), ox, oy) ||
                !v->PortPoint(n, GVPORT_INPUT, i, ix, iy))
                continue;
            // The same shift to the squares' outer edges and the same middle as in Draw; the three
            // pieces are given as four points.
            ox += kPortSize / 2;
            ix -= kPortSize / 2;
            const Int32 mid = (ox + ix) / 2;
            Json::Value wv(Json::objectValue);
            wv["from"] = uidOf(from);
            wv["fromPort"] = port->GetMainId();
            wv["to"] = uidOf(n);
            wv["toPort"] = n->GetInPort(i)->GetMainId();
            Json::Value pts(Json::arrayValue);
            // The pair is taken apart by value, so the conversion changes copies and the shared
            // corner values stay in area pixels for the next point.
            for (auto [px, py] : {std::pair{ox, oy}, std::pair{mid, oy}, std::pair{mid, iy}, std::pair{ix, iy}}) {
                v->AreaToDialog(px, py);
                pts.append(Point(px, py));
            }
            wv["points"] = pts;
            wires.append(wv);
        }
    }
    out["nodes"] = nodes;
    out["wires"] = wires;
    Json::StreamWriterBuilder b;
    // An empty indentation makes the writer put everything on one line.
    b["indentation"] = "";
    return Json::writeString(b, out);
}

void ResetNodeWorld()
{
    World& w = TheWorld();
    std::vector<NodeView*> views;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        // The views are taken out under the lock and deleted after it is released, so that a
        // destructor reaching back into the node world would not block. From the swap on AsView no
        // longer knows them.
        views.swap(w.views);
        w.hooks.clear();
        w.shapes.clear();
        w.owners.clear();
        w.shows.clear();
    }
    for (NodeView* v : views)
        delete v;
}

} // namespace kxhost
