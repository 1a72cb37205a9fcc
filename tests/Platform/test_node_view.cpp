// The host's node world: a view drawing a master into a dialog's user area, mouse selection,
// moves and connections with their undo groups, the delete key reaching the active manager's
// command, master snapshots restored in place by uid with redo, clipboards and paste, hooks, the
// node-editor library, command entries of menu bars and the .kxd forms of the node world.
#include <gtest/gtest.h>

#include <kx/nodeview.h>
#include <kxhost/dialogtest.h>
#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/nodeview.h>
#include <kxhost/paint.h>
#include <kxhost/runtime.h>
#include <kxhost/ui.h>

#include <json/json.h>

#include <QImage>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

// Runs a node editor without a real window: a dialog holds a node view, scripted mouse and key
// events go into its user area, and the results are read back from the graph, the undo groups, the
// draw operations and JSON. Most tests share a fixture that builds three nodes in a material's
// graph and opens the dialog on demand. The dialog owns the view and its shapes, so it has to go
// before the runtime is reset. Static counters and a global list collect what callbacks see, and
// SetUp clears them. The final test skips the fixture and loads its nodes from text.
constexpr Int32 kDialogId = 1234601;
constexpr Int32 kAreaGadget = 1017;
constexpr Int32 kDeleteCommand = 1234602;
// Port ids, not indices; a node's second input uses kIn + 1.
constexpr Int32 kIn = 10, kOut = 20;

// A dialog holding one node view in gadget kAreaGadget.
class ViewDialog : public HostAsyncDialog {
public:
    HostNodeShape* nodeShape = nullptr;
    HostNodeShape* groupShape = nullptr;
    HostNodeView* view = nullptr;
    // The view is freed before the two shapes it was allocated with, and all of it is skipped when
    // there is no node world left to free them.
    ~ViewDialog() override
    {
        if (HostNodeWorld* w = kx::NodeWorld()) {
            w->FreeView(view);
            w->FreeShape(nodeShape);
            w->FreeShape(groupShape);
        }
    }
    // Order matters: the shapes must exist before AllocView takes them, and the gadget before the
    // user area is attached to it. Without a view the layout reports failure.
    bool CreateLayout() override
    {
        HostNodeWorld* w = kx::NodeWorld();
        nodeShape = w->AllocShape();
        groupShape = w->AllocShape();
        MenuFlushAll();
        MenuSubBegin(HostString("Edit"));
        MenuAddCommand(COMMAND_UNDO);
        // Entered by id alone. The delete test registers the command only after the dialog is
        // open, and the entry then shows that command's name and state.
        MenuAddCommand(kDeleteCommand);
        MenuSubEnd();
        MenuFinished();
        AddUserAreaGadget(kAreaGadget, BFH_SCALEFIT | BFV_SCALEFIT, 0, 0);
        view = w->AllocView(this, kAreaGadget, nodeShape, groupShape);
        return view && AttachUserArea(*view->GetUserArea(), kAreaGadget, 3);
    }
};

// Takes over the host's delete while kDialogId is the active manager.
struct DeleteCommand : CommandData {
    // Static because the runtime creates the instance through the allocator, so a test has no
    // object to ask.
    static inline Int32 runs = 0;
    static inline bool enabled = true;
    bool Execute(HostDocument*) override
    {
        ++runs;
        return true;
    }
    Int32 GetState(HostDocument*) override { return enabled ? COMMANDSTATE_ENABLED : 0; }
    // Claims the standard delete by filling in the query: which manager it applies to and which
    // standard command it replaces. Other messages, and a query without data, are declined.
    bool Message(Int32 id, void* data) override
    {
        if (id != MSG_STANDARD_COMMAND || !data)
            return false;
        auto* q = static_cast<StandardCommandQuery*>(data);
        q->manager = kDialogId;
        q->standard = STANDARD_DELETE;
        return true;
    }
};

std::vector<NodeHookData> g_hookCalls;
// Stores a copy of the data, so the entries can be read after the call has returned. A plain
// function pointer carries no state, hence the global list.
bool RecordHook(NodeHookData* data)
{
    g_hookCalls.push_back(*data);
    return false;
}

// Writes into the slot the caller provides and returns that same pointer. A null message counts as
// not understood and gives 0, like a foreign id.
HostVariant* AnswerNeoa(HostVariant* result, const BaseContainer* msg)
{
    *result = HostVariant(Int32(msg && msg->GetId() == KxFourCC("neoa") ? 1 : 0));
    return result;
}

// A mouse event on channel 1 at area pixels, the coordinates NodeAreaRect and NodePortPoint
// deliver; qualifier 0 stands for no modifier key.
BaseContainer Click(Int32 x, Int32 y, Int32 qualifier = 0)
{
    BaseContainer msg(MSG_INPUTEVENT);
    msg.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
    msg.SetInt32(INPUT_CHANNEL, 1);
    msg.SetInt32(INPUT_X, x);
    msg.SetInt32(INPUT_Y, y);
    msg.SetInt32(INPUT_QUALIFIER, qualifier);
    return msg;
}

class NodeViewTest : public ::testing::Test {
protected:
    // Builds a at x 0, b at 200 and c at 400, with one wire from a to b. c starts with two free
    // inputs, and tests count on exactly this one wire.
    void SetUp() override
    {
        Runtime().Reset();
        kx::AttachHost(Runtime().Table());
        Runtime().SetUiServices(true);
        g_hookCalls.clear();
        DeleteCommand::runs = 0;
        DeleteCommand::enabled = true;
        doc = &Runtime().ActiveDocument();
        material = new Material(Mmaterial);
        material->SetName(HostString("Graph"));
        doc->Materials().Append(material);
        master = &material->Graph();
        a = AddNode("a", 0, 0, {}, {kOut});
        b = AddNode("b", 200, 0, {kIn}, {kOut});
        c = AddNode("c", 400, 0, {kIn, kIn + 1}, {});
        ASSERT_TRUE(b->GetInPortById(kIn)->Connect(a->GetPortById(GVPORT_OUTPUT, kOut)));
    }
    // The dialog goes first, because its destructor frees the view and shapes through the node
    // world, which the reset comes after.
    void TearDown() override
    {
        dialog.reset();
        Runtime().UiModel().CloseAllDialogs();
        Runtime().Reset();
    }
    // Only the position is set; width and height stay at the defaults of NodeViewRect. Ports are
    // added in list order, so the first id given is the port at index 0.
    GraphNode* AddNode(const char* name, double x, double y, std::vector<Int32> ins, std::vector<Int32> outs)
    {
        GraphNode* n = master->AddNode(GVconstant, name);
        NodeViewRect r;
        r.left = x;
        r.top = y;
        WriteNodeViewRect(*n, r);
        for (Int32 id : ins)
            n->AddPort(GVPORT_INPUT, id);
        for (Int32 id : outs)
            n->AddPort(GVPORT_OUTPUT, id);
        return n;
    }
    // The view exists only once opening has run CreateLayout, so the graph is attached afterwards.
    HostNodeView* Open()
    {
        dialog = std::make_unique<ViewDialog>();
        EXPECT_TRUE(dialog->Open(kDialogId, 0, 0, 800, 600));
        EXPECT_TRUE(dialog->view->Attach(master, this));
        return dialog->view;
    }
    Json::Value ViewJson()
    {
        Json::Value v;
        std::string errors;
        std::istringstream in(NodeViewJson(dialog->view));
        EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, &errors)) << errors;
        return v;
    }
    // Horizontally centred and five pixels below the top edge, which is within the 14-row title
    // bar at full zoom. Callers add 20 to y to land on the body instead.
    std::pair<Int32, Int32> TitlePoint(HostGraphNode* n)
    {
        Int32 x, y, w, h;
        EXPECT_TRUE(NodeAreaRect(dialog->view, n, x, y, w, h));
        return {x + w / 2, y + 5};
    }
    std::pair<Int32, Int32> Port(HostGraphNode* n, Int32 kind, Int32 id)
    {
        // Initialised so that a failed lookup still returns defined numbers after the expectation
        // has reported it.
        Int32 x = 0, y = 0;
        EXPECT_TRUE(NodePortPoint(dialog->view, n, kind, id, x, y));
        return {x, y};
    }
    // Borrowed pointers, none of them deleted here. A test that destroys one of these objects sets
    // its pointer to null.
    Document* doc = nullptr;
    Material* material = nullptr;
    NodeGraph* master = nullptr;
    GraphNode *a = nullptr, *b = nullptr, *c = nullptr;
    std::unique_ptr<ViewDialog> dialog;
};

TEST_F(NodeViewTest, AttachingFitsTheGraphAndTheViewDrawsTitlesPortsWiresAndTheSelection)
{
    c->GetDataInstance()->Set(GVNODE_COLOR, HostVariant(Vector(1.0, 0.0, 0.0)));
    // A stored rectangle of no usable size is drawn at 100 x 40.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double bad : {nan, 0.0, -5.0, std::numeric_limits<double>::infinity()}) {
        NodeViewRect r = ReadNodeViewRect(*a);
        // The container is filled by hand so that the bad width reaches storage unchanged. Only
        // the width is bad; the height is a valid 40. After the loop a still holds the infinite
        // width, so the fitting and drawing below have to cope with it.
        BaseContainer rect;
        rect.SetFloat(NODERECT_LEFT, 0.0);
        rect.SetFloat(NODERECT_TOP, 0.0);
        rect.SetFloat(NODERECT_WIDTH, bad);
        rect.SetFloat(NODERECT_HEIGHT, 40.0);
        BaseContainer view;
        view.SetContainer(NODERECT_SUB, rect);
        a->GetNodeData()->SetContainer(NODERECT_CONTAINER, view);
        r = ReadNodeViewRect(*a);
        EXPECT_EQ(r.width, NODERECT_DEFAULT_WIDTH) << bad;
        EXPECT_EQ(r.height, NODERECT_DEFAULT_HEIGHT) << bad;
    }
    HostNodeView* view = Open();
    EXPECT_GT(view->GetZoom(), 0.0);
    EXPECT_LE(view->GetZoom(), 1.0);
    view->SelectNode(b);
    const Json::Value j = ViewJson();
    ASSERT_EQ(j["nodes"].size(), 3u);
    Int32 ax, ay, aw, ah;
    ASSERT_TRUE(NodeAreaRect(view, a, ax, ay, aw, ah));
    EXPECT_GE(ax, 0);
    // c begins 400 view units right of a, which is at most 400 pixels because the zoom never
    // exceeds 1.
    EXPECT_LE(ax + 400 + aw, 800); // the graph fits
    EXPECT_EQ(j["nodes"][1]["selected"].asBool(), true);
    EXPECT_EQ(j["nodes"][0]["selected"].asBool(), false);
    EXPECT_EQ(j["nodes"][2]["color"][0].asDouble(), 1.0);
    ASSERT_EQ(j["wires"].size(), 1u);
    EXPECT_EQ(j["wires"][0]["points"].size(), 4u);

    const std::vector<UserAreaDrawOp> ops = DrawUserArea(view->GetUserArea());
    // Looks for a fill with exactly these corners and this colour. Both corners are inclusive, so
    // a node of width cw spans cx to cx + cw - 1, and cy to cy + 13 is a title bar of 14 rows.
    auto filled = [&](Int32 x1, Int32 y1, Int32 x2, Int32 y2, const Vector& color) {
        for (const UserAreaDrawOp& op : ops)
            if (op.kind == UserAreaDrawOp::Fill && op.x1 == x1 && op.y1 == y1 && op.x2 == x2 && op.y2 == y2 &&
                op.color == color)
                return true;
        return false;
    };
    Int32 cx, cy, cw, ch, bx, by, bw, bh;
    ASSERT_TRUE(NodeAreaRect(view, c, cx, cy, cw, ch));
    ASSERT_TRUE(NodeAreaRect(view, b, bx, by, bw, bh));
    EXPECT_TRUE(filled(cx, cy, cx + cw - 1, cy + 13, Vector(1.0, 0.0, 0.0))); // its colour
    EXPECT_TRUE(filled(bx, by, bx + bw - 1, by + 13, Vector(0.5, 0.5, 0.5))); // grey
    // Reaches two pixels past the node on each side; with inclusive corners the right edge is bx +
    // bw - 1 + 2.
    EXPECT_TRUE(filled(bx - 2, by - 2, bx + bw + 1, by + bh + 1, Vector(1.0, 0.55, 0.1))); // outline
    auto [px, py] = Port(c, GVPORT_INPUT, kIn);
    EXPECT_TRUE(filled(px - 3, py - 3, px + 2, py + 2, Vector(0.35, 0.65, 0.95))); // 6 x 6
    Int32 lines = 0, texts = 0;
    for (const UserAreaDrawOp& op : ops) {
        lines += op.kind == UserAreaDrawOp::Line;
        // One-character texts are counted to pick out the titles a, b and c from the other strings
        // drawn.
        texts += op.kind == UserAreaDrawOp::Text && op.text.ToUtf8().size() == 1;
    }
    // The single wire has four points, which makes three segments.
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(texts, 3);
}

// Each node is as wide as its title and port names need, keeps that size for arranging, and its
// texts stay inside it when the view zooms out to fit a wide graph.
TEST_F(NodeViewTest, NodesFitTheirTitlesAndPortNamesAtEveryZoom)
{
    const std::string longTitle = "A node with a rather long title";
    a->SetName(HostString(longTitle.c_str()));
    // The first pass keeps the graph of the fixture, which fits the 800 pixel dialog at full zoom.
    // The second adds a node at 1500, so fitting has to shrink the view.
    for (double farLeft : {0.0, 1500.0}) {
        SCOPED_TRACE(farLeft);
        if (farLeft > 0)
            AddNode("far", farLeft, 0, {kIn}, {});
        HostNodeView* view = Open();
        const double zoom = view->GetZoom();
        // Compares two truth values: zoomed out exactly when the far node is there.
        EXPECT_EQ(zoom < 1.0, farLeft > 0);
        EXPECT_GE(ReadNodeViewRect(*a).width, double(longTitle.size() * DIALOG_CHAR_WIDTH));
        std::vector<HostGraphNode*> nodes;
        for (HostGraphNode* n = master->GetRoot()->GetDown(); n; n = n->GetNext())
            nodes.push_back(n);
        // Multisets, so that a name shared by several ports must be drawn as often as it occurs
        // and a text drawn twice is noticed.
        std::multiset<std::string> expected, drawn;
        for (HostGraphNode* n : nodes) {
            expected.insert(n->GetName().ToUtf8());
            for (Int32 i = 0; i < n->GetInPortCount(); ++i)
                expected.insert(n->GetInPort(i)->GetName().ToUtf8());
            for (Int32 i = 0; i < n->GetOutPortCount(); ++i)
                expected.insert(n->GetOutPort(i)->GetName().ToUtf8());
        }
        for (const UserAreaDrawOp& op : DrawUserArea(view->GetUserArea())) {
            if (op.kind != UserAreaDrawOp::Text)
                continue;
            drawn.insert(op.text.ToUtf8());
            EXPECT_DOUBLE_EQ(op.textScale, zoom);
            // Inside the node it starts in, whole.
            bool inside = false;
            for (HostGraphNode* n : nodes) {
                Int32 x, y, w, h;
                ASSERT_TRUE(NodeAreaRect(view, n, x, y, w, h));
                // The start must lie in the half-open rectangle, while the end may touch the far
                // edge. A text that starts in no node leaves inside false and fails as well.
                if (op.x1 >= x && op.x1 < x + w && op.y1 >= y && op.y1 < y + h)
                    inside = op.x2 <= x + w && op.y2 <= y + h;
            }
            EXPECT_TRUE(inside) << op.text.ToUtf8() << " " << op.x1 << "-" << op.x2;
        }
        EXPECT_EQ(drawn, expected);
        // Closed before the next pass, so the view is laid out afresh with the far node in the
        // graph.
        dialog.reset();
        Runtime().UiModel().CloseAllDialogs();
    }
}

TEST_F(NodeViewTest, TheDialogsPaintingAndLayoutShowTheViewsNodesWiresAndMenu)
{
    c->GetDataInstance()->Set(GVNODE_COLOR, HostVariant(Vector(1.0, 0.0, 0.0)));
    HostNodeView* view = Open();
    // c is the red node as well, so one node serves both the title colour and the outline probe.
    view->SelectNode(c);
    DialogRef ref{dialog->Handle()};
    Json::Value layout;
    std::istringstream in(DialogLayoutJson(ref));
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &layout, &errors)) << errors;
    ASSERT_EQ(layout["nodeViews"].size(), 1u);
    const Json::Value& v = layout["nodeViews"][0];
    EXPECT_EQ(v["gadget"].asInt(), kAreaGadget);
    ASSERT_EQ(v["nodes"].size(), 3u);
    EXPECT_EQ(v["nodes"][2]["uid"].asString(), c->uid);
    EXPECT_TRUE(v["nodes"][2]["selected"].asBool());
    EXPECT_EQ(v["wires"][0]["from"].asString(), a->uid);
    EXPECT_EQ(v["wires"][0]["toPort"].asInt(), kIn);
    ASSERT_EQ(layout["menu"].size(), 1u);
    EXPECT_EQ(layout["menu"][0]["items"][0]["text"].asString(), "Undo");
    EXPECT_TRUE(layout["menu"][0]["items"][0]["command"].asBool());

    const std::string file = (std::filesystem::temp_directory_path() / "node_view_paint.png").string();
    std::string error;
    ASSERT_TRUE(PaintDialog(ref, file, error)) << error;
    const QImage image = QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
    // The file can go already, since the image holds its own pixels after loading.
    std::filesystem::remove(file);
    // Dialog pixels (below the menu bar): the title bar's centre in the node's colour, the wire's middle in the wire's.
    const Int32 bar = layout["menuBarHeight"].asInt();
    EXPECT_EQ(bar, kDialogMenuBarHeight);
    const Json::Value& rect = v["nodes"][2]["rect"];
    // Node rectangles count from the user area, the picture from the top of the menu bar, so bar
    // is added to y. Seven rows down is the middle of the 14-row title bar.
    const QColor title = image.pixelColor(rect[0].asInt() + rect[2].asInt() / 2, bar + rect[1].asInt() + 7);
    EXPECT_EQ(title, QColor(255, 0, 0));
    const Json::Value& pts = v["wires"][0]["points"];
    // Probes between points 1 and 2, the middle one of the three segments, which stays on the wire
    // as long as both points share an x.
    const QColor wire = image.pixelColor(pts[1][0].asInt(), bar + (pts[1][1].asInt() + pts[2][1].asInt()) / 2);
    EXPECT_NEAR(wire.red(), 230, 2);
    EXPECT_NEAR(wire.blue(), 51, 2);
    // The outline of the selected node, just outside its body.
    const QColor outline = image.pixelColor(rect[0].asInt() - 1, bar + rect[1].asInt() + rect[3].asInt() / 2);
    EXPECT_NEAR(outline.red(), 255, 2);
    // The outline colour is (1.0, 0.55, 0.1), and 0.55 * 255 is 140.25; the tolerance of 2 absorbs
    // rounding.
    EXPECT_NEAR(outline.green(), 140, 2);
}

TEST_F(NodeViewTest, ClicksSelectDragsMoveAndConnectInOneUndoGroupEachAndDeleteReachesTheManager)
{
    NodeHookRecord hook{HostString("h"), 1036228, 1001141, &RecordHook};
    ASSERT_TRUE(kx::NodeWorld()->RegisterHook(hook));
    // A second registration under the same id is refused, so the list below holds the id once.
    EXPECT_FALSE(kx::NodeWorld()->RegisterHook(hook));
    EXPECT_EQ(NodeHookIds(), std::vector<Int32>{1036228});
    HostNodeView* view = Open();
    HostUserArea* area = view->GetUserArea();
    auto [ax, ay] = TitlePoint(a);
    auto [bx, by] = TitlePoint(b);
    // Twenty below the title point is on the body, where a click selects without starting a title
    // drag.
    ASSERT_TRUE(SendInput(area, Click(ax, ay + 20)));
    EXPECT_TRUE(a->IsSelected());
    ASSERT_TRUE(SendInput(area, Click(bx, by + 20, QUALIFIER_SHIFT)));
    EXPECT_TRUE(a->IsSelected() && b->IsSelected());
    // An empty corner of the 800 x 600 dialog; clicking there clears the selection. With the two
    // clicks before it, that makes the three hook calls expected below.
    ASSERT_TRUE(SendInput(area, Click(790, 590)));
    EXPECT_TRUE(master->GetSelectedNodes().empty());
    ASSERT_EQ(g_hookCalls.size(), 3u);
    EXPECT_EQ(g_hookCalls[0].master, master);
    EXPECT_EQ(g_hookCalls[0].event, NODEHOOK_SELECTIONCHANGED);

    // A title drag moves the node by the drag over the zoom, in one undo group.
    const size_t groups = doc->UndoGroups().size();
    const NodeViewRect before = ReadNodeViewRect(*a);
    // The script has to be set before the click, because SendInput plays the whole drag before it
    // returns. The points are absolute: the node ends up at the last offset, (30, 25), not at the
    // sum of both steps.
    SetMouseDragScript({{double(ax) + 10, double(ay) + 5}, {double(ax) + 30, double(ay) + 25}});
    ASSERT_TRUE(SendInput(area, Click(ax, ay)));
    const double zoom = view->GetZoom();
    EXPECT_NEAR(ReadNodeViewRect(*a).left, before.left + 30 / zoom, 1e-9);
    EXPECT_NEAR(ReadNodeViewRect(*a).top, before.top + 25 / zoom, 1e-9);
    // Two mouse steps, yet only one new group.
    ASSERT_EQ(doc->UndoGroups().size(), groups + 1);

    // Output to input connects; a cycle is refused and records nothing.
    auto [ox, oy] = Port(b, GVPORT_OUTPUT, kOut);
    auto [ix, iy] = Port(c, GVPORT_INPUT, kIn + 1);
    SetMouseDragScript({{double(ix), double(iy)}});
    ASSERT_TRUE(SendInput(area, Click(ox, oy)));
    HostGraphNode* from = nullptr;
    HostGraphPort* port = nullptr;
    ASSERT_TRUE(c->GetInPortById(kIn + 1)->GetConnection(from, port));
    EXPECT_EQ(from, b);
    EXPECT_EQ(doc->UndoGroups().size(), groups + 2);
    auto [bix, biy] = Port(b, GVPORT_INPUT, kIn);
    // b's output into b's own input: refused.
    SetMouseDragScript({{double(bix), double(biy)}});
    // The event counts as handled although the connection is refused. The old wire from a stays in
    // place and the group count does not move.
    ASSERT_TRUE(SendInput(area, Click(ox, oy)));
    ASSERT_TRUE(b->GetInPortById(kIn)->GetConnection(from, port));
    EXPECT_EQ(from, a);
    EXPECT_EQ(doc->UndoGroups().size(), groups + 2);

    // Delete: the host's delete command, taken over by the command of the active manager.
    PluginRegistration reg;
    reg.kind = PluginKind::Command;
    reg.id = kDeleteCommand;
    reg.name = HostString("Delete Nodes");
    reg.allocator = []() -> PluginData* { return new DeleteCommand; };
    ASSERT_TRUE(Runtime().RegisterPlugin(reg));
    BaseContainer key(MSG_INPUTEVENT);
    key.SetInt32(INPUT_DEVICE, DEVICE_KEYBOARD);
    key.SetInt32(INPUT_CHANNEL, KEY_DELETE);
    // The key goes to the user area, and the delete lands in DeleteCommand because its query names
    // kDialogId, the id this dialog was opened with.
    ASSERT_TRUE(SendInput(area, key));
    EXPECT_EQ(DeleteCommand::runs, 1);
    DeleteCommand::enabled = false;
    // A disabled command still consumes the key but is not executed, so runs stays at 1.
    ASSERT_TRUE(SendInput(area, key));
    EXPECT_EQ(DeleteCommand::runs, 1);

    // The menu's command entries: their names and states; a choice runs the command.
    DialogRef ref{dialog->Handle()};
    std::vector<MenuEntry> menu = ref.Menu();
    ASSERT_EQ(menu.size(), 1u);
    ASSERT_EQ(menu[0].items.size(), 2u);
    EXPECT_EQ(menu[0].items[1].text, "Delete Nodes");
    EXPECT_FALSE(menu[0].items[1].enabled);
    EXPECT_FALSE(ref.ChooseMenu(kDeleteCommand));
    DeleteCommand::enabled = true;
    EXPECT_TRUE(ref.ChooseMenu(kDeleteCommand));
    EXPECT_EQ(DeleteCommand::runs, 2);
    EXPECT_TRUE(ref.Menu()[0].items[0].enabled); // there is something to undo
    // Takes back the latest group, the wire from b to c. The runs of DeleteCommand recorded no
    // undo of their own that could come before it.
    EXPECT_TRUE(ref.ChooseMenu(COMMAND_UNDO));
    ASSERT_TRUE(c->GetInPortById(kIn + 1)->GetConnection(from, port) == false);
}

TEST_F(NodeViewTest, AMasterSnapshotIsRestoredInPlaceByUidAndRedoneThroughTheHostCommands)
{
    HostNodeView* view = Open();
    // Kept as text, because the node is removed below and its pointer must not be used to look it
    // up again.
    const std::string bUid = b->uid;
    ASSERT_TRUE(doc->StartUndo());
    // The snapshot is taken before any change, so that it holds the old graph. The rename, the new
    // node and the removal then share its group and are undone in one step.
    ASSERT_TRUE(master->AddUndo());
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_CHANGE, a));
    a->SetName(HostString("renamed"));
    GraphNode* made = dynamic_cast<GraphNode*>(master->CreateNode(nullptr, GVconstant, 10, 10));
    ASSERT_NE(made, nullptr);
    const std::string madeUid = made->uid;
    ASSERT_TRUE(doc->AddUndo(UNDOTYPE_NEW, made));
    // Selecting without a mode replaces the selection, so RemoveSelected takes b alone.
    view->SelectNode(b);
    ASSERT_TRUE(view->RemoveSelected(master->Root()));
    ASSERT_TRUE(doc->EndUndo());
    EXPECT_EQ(master->FindByUid(bUid), nullptr);
    EXPECT_EQ(a->GetInPortCount(), 0);

    ASSERT_TRUE(Runtime().CallCommand(COMMAND_UNDO, 0));
    // a survived: the same object, its name back; b is back with its wire; the new node is gone.
    EXPECT_EQ(master->FindByUid(a->uid), a);
    EXPECT_EQ(a->GetName().ToUtf8(), "a");
    // Fetched again by uid, since b was removed and the old pointer cannot be relied on after the
    // restore.
    GraphNode* b2 = master->FindByUid(bUid);
    ASSERT_NE(b2, nullptr);
    HostGraphNode* from = nullptr;
    HostGraphPort* port = nullptr;
    ASSERT_TRUE(b2->GetInPortById(kIn)->GetConnection(from, port));
    EXPECT_EQ(from, a);
    EXPECT_EQ(master->FindByUid(madeUid), nullptr);
    EXPECT_EQ(master->Nodes().size(), 3u);
    // The view stayed attached during the restore and shows the restored nodes.
    EXPECT_EQ(ViewJson()["nodes"].size(), 3u);

    ASSERT_TRUE(Runtime().CallCommand(COMMAND_REDO, 0));
    EXPECT_EQ(master->FindByUid(bUid), nullptr);
    EXPECT_EQ(a->GetName().ToUtf8(), "renamed");
    EXPECT_NE(master->FindByUid(madeUid), nullptr);
    EXPECT_FALSE(doc->CanRedo());
    // Undone again, then a new group forgets the redo.
    ASSERT_TRUE(doc->Undo());
    EXPECT_NE(master->FindByUid(bUid), nullptr);
    ASSERT_TRUE(doc->StartUndo());
    // Even a group with nothing in it is enough to drop the redo.
    ASSERT_TRUE(doc->EndUndo());
    EXPECT_FALSE(Runtime().CallCommand(COMMAND_REDO, 0));
    // The material goes: the view lets go of its master; the group naming it undoes nothing.
    ASSERT_TRUE(doc->StartUndo());
    ASSERT_TRUE(master->AddUndo());
    ASSERT_TRUE(doc->EndUndo());
    // The graph belongs to the material, so master and the node pointers of the fixture must not
    // be used from here on.
    material->Destroy();
    material = nullptr;
    EXPECT_EQ(view->GetNodeMaster(), nullptr);
    EXPECT_TRUE(doc->Undo());
}

TEST_F(NodeViewTest, CopiedNodesPasteWithNewUidsTheirWiresAndThePlaceTheHostChooses)
{
    HostNodeView* view = Open();
    view->SelectNode(a);
    view->SelectNode(b, NODESELECT_ADD);
    EXPECT_EQ(master->GetSelectedNodes().size(), 2u);
    HostNodeClipboard* clip = master->CopyNodes(0, true);
    ASSERT_NE(clip, nullptr);
    view->DeselectAll();
    // With 1 as second argument the copies come out selected, with 0 in the next call they do not;
    // the checks below tell the two pastes apart by this.
    ASSERT_TRUE(master->PasteNodes(clip, 1, 0, NODEPASTE_HOSTPLACES, NODEPASTE_HOSTPLACES, false, nullptr));
    ASSERT_TRUE(master->PasteNodes(clip, 0, 0, 10, 300, false, nullptr));
    // Frees the clipboard and also clears the caller's pointer.
    master->FreeClipboard(clip);
    EXPECT_EQ(clip, nullptr);
    const std::vector<GraphNode*> nodes = master->Nodes();
    // Three original nodes and two pastes of two. Copies are appended, so indices 3 and 4 are the
    // first paste, 5 and 6 the second.
    ASSERT_EQ(nodes.size(), 7u);
    std::set<std::string> uids;
    for (GraphNode* n : nodes)
        uids.insert(n->uid);
    EXPECT_EQ(uids.size(), 7u);
    // The host placed the first copies right of the graph (c ends at 500), selected.
    GraphNode* a2 = nodes[3];
    GraphNode* b2 = nodes[4];
    EXPECT_EQ(a2->GetName().ToUtf8(), "a");
    // A gap of 50 after the end at 500 gives 550. b2 keeps its distance of 200 to a2 and lands at
    // 750.
    EXPECT_EQ(ReadNodeViewRect(*a2).left, 550.0);
    EXPECT_EQ(ReadNodeViewRect(*b2).left, 750.0);
    EXPECT_TRUE(a2->IsSelected() && b2->IsSelected() && !a->IsSelected());
    HostGraphNode* from = nullptr;
    HostGraphPort* port = nullptr;
    ASSERT_TRUE(b2->GetInPortById(kIn)->GetConnection(from, port));
    // The wire runs between the copies and does not lead back to the original a.
    EXPECT_EQ(from, a2);
    // The second paste went where it was asked (area pixels through the view).
    double vx = 10, vy = 300;
    // Converts both values in place from area pixels to view units, the coordinates in which node
    // positions are stored.
    view->AreaToView(vx, vy);
    EXPECT_NEAR(ReadNodeViewRect(*nodes[5]).left, vx, 1e-9);
    EXPECT_NEAR(ReadNodeViewRect(*nodes[5]).top, vy, 1e-9);
    EXPECT_FALSE(nodes[5]->IsSelected());
    // Nothing selected: nothing to copy.
    view->DeselectAll();
    EXPECT_EQ(master->CopyNodes(0, true), nullptr);
}

TEST_F(NodeViewTest, CoordinatesRoundTripAndPointsFindTheirNodes)
{
    HostNodeView* view = Open();
    Int32 bx, by, bw, bh;
    ASSERT_TRUE(NodeAreaRect(view, b, bx, by, bw, bh));
    EXPECT_EQ(view->NodeAtPoint(bx + 1, by + 1), b);
    // Twenty pixels right of b is the gap before c, and empty space gives null.
    EXPECT_EQ(view->FindNodeAt(master->Root(), bx + bw + 20, by), nullptr);
    Int32 x = bx, y = by;
    // These conversions overwrite their arguments, so x and y pass from area to screen and back
    // before they are compared.
    ASSERT_TRUE(view->AreaToScreen(x, y));
    ASSERT_TRUE(view->ScreenToArea(x, y));
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(bx, by));
    ASSERT_TRUE(view->AreaToDialog(x, y));
    Int32 gx, gy;
    ASSERT_TRUE(view->GetUserArea()->GetPosition(gx, gy));
    // Dialog coordinates are area coordinates shifted by the position of the gadget.
    EXPECT_EQ(x, bx + gx);
    double vx = bx, vy = by;
    view->AreaToView(vx, vy);
    // bx is a whole pixel, so converting it back may miss 200 by a fraction of a unit.
    EXPECT_NEAR(vx, 200.0, 1.0);
    // The mouse over the dialog, in its coordinates.
    Int32 sx = 50, sy = 60;
    // The input state is fed in screen coordinates, so the point is converted first. Asking the
    // dialog must then give back the original 50 and 60.
    ASSERT_TRUE(dialog->Local2Global(sx, sy));
    BaseContainer mouse;
    mouse.SetInt32(INPUT_X, sx);
    mouse.SetInt32(INPUT_Y, sy);
    SetInputState(DEVICE_MOUSE, 1, mouse);
    BaseContainer state;
    ASSERT_TRUE(dialog->GetInputState(DEVICE_MOUSE, 1, state));
    EXPECT_EQ(state.GetInt32(INPUT_X), 50);
    EXPECT_EQ(state.GetInt32(INPUT_Y), 60);
    // A removed port notifies the node and its views.
    EXPECT_TRUE(c->RemovePort(c->GetInPortById(kIn), true));
    EXPECT_EQ(c->GetInPortCount(), 1);
    // The port belongs to b, and c refuses to remove a port of another node.
    EXPECT_FALSE(c->RemovePort(b->GetInPortById(kIn), true));
}

TEST_F(NodeViewTest, AttributeOwnersAnswerAndShowRequestsAreRecorded)
{
    ASSERT_TRUE(kx::RegisterAttributeOwner(1038654, HostString("Editor"), &AnswerNeoa));
    EXPECT_FALSE(kx::RegisterAttributeOwner(1038654, HostString("Again"), &AnswerNeoa));
    EXPECT_EQ(AttributeOwnerIds(), std::vector<Int32>{1038654});
    EXPECT_EQ(AskAttributeOwner(1038654, KxFourCC("neoa")), 1);
    EXPECT_EQ(AskAttributeOwner(1038654, KxFourCC("xxxx")), 0);
    // No owner is registered under 1. The -1 keeps that apart from 0, the answer of an owner that
    // does not know the message.
    EXPECT_EQ(AskAttributeOwner(1, KxFourCC("neoa")), -1);
    ASSERT_TRUE(kx::ShowInAttributeManager(1038654, {a, b}, DescriptionId()));
    ASSERT_EQ(OwnerShows().size(), 1u);
    EXPECT_EQ(OwnerShows()[0].elements.size(), 2u);
    b->Destroy();
    b = nullptr;
    EXPECT_EQ(OwnerShows()[0].elements.size(), 1u); // a freed node leaves what was shown
}

// Three weighted columns and a description panel that keeps its fold state in the dialog.
class PanelDialog : public HostAsyncDialog {
public:
    // The panel gets only the address of this container, so it has to live as long as the panel
    // does.
    BaseContainer foldStore;
    std::vector<Int32> weightMessages;
    DescriptionGui* panel = nullptr;
    bool CreateLayout() override
    {
        GroupBegin(1001, BFH_SCALEFIT | BFV_SCALEFIT, 3, 1, HostString(), 0x10000);
        AddStaticText(1, 0, 0, 0, HostString("left"));
        BaseContainer settings;
        settings.SetBool(DESCRIPTION_FOLDING, true);
        settings.SetPointer(DESCRIPTION_FOLDSTORE, &foldStore);
        // If the gadget is missing or of another type the cast gives null, and the layout then
        // reports failure.
        panel = dynamic_cast<DescriptionGui*>(
            AddCustomGui(1015, CUSTOMGUI_DESCRIPTION, HostString(), BFH_SCALEFIT | BFV_SCALEFIT, 0, 0, settings));
        AddStaticText(2, 0, 0, 0, HostString("right"));
        GroupEnd();
        return panel != nullptr;
    }
    Int32 Message(const BaseContainer& msg, BaseContainer& result) override
    {
        // The message carries the id of the group under its own id. It is recorded first and still
        // passed on to the base class.
        if (msg.GetId() == MSG_WEIGHTS_CHANGED)
            weightMessages.push_back(msg.GetInt32(MSG_WEIGHTS_CHANGED));
        return HostAsyncDialog::Message(msg, result);
    }
};

TEST_F(NodeViewTest, WeightDragsReachTheDialogAndTheDescriptionPanelKeepsFoldsSearchAndScroll)
{
    PanelDialog d;
    ASSERT_TRUE(d.Open(kDialogId, 0, 0, 600, 400));
    DialogRef ref{d.Handle()};
    // Three columns need three weights. The refused call sends no message either, as the single
    // entry checked below shows.
    EXPECT_FALSE(ref.DragWeights(1001, {50.0, 50.0}));
    ASSERT_TRUE(ref.DragWeights(1001, {20.0, 50.0, 30.0}));
    EXPECT_EQ(d.weightMessages, std::vector<Int32>{1001});
    BaseContainer saved;
    ASSERT_TRUE(d.GroupWeightsSave(1001, saved));
    EXPECT_EQ(saved.GetInt32(GROUPWEIGHTS_COUNT), 3);
    EXPECT_EQ(saved.GetFloat(GROUPWEIGHTS_FIRST), 20.0);

    // Gives a a value under 5000, so that ShowParameter has something to find there, while 5001 is
    // set nowhere and fails.
    a->GetDataInstance()->SetFloat(5000, 1.0);
    ASSERT_TRUE(d.panel->SetObjects({a, b}, 0));
    EXPECT_EQ(d.panel->GetObjects().size(), 2u);
    EXPECT_TRUE(d.panel->SetSearchText(HostString("rough"), DESCRIPTIONSEARCH_NAMES));
    EXPECT_FALSE(d.panel->SetSearchText(HostString("rough"), 1));
    EXPECT_EQ(d.panel->GetSearchText().ToUtf8(), "rough");
    EXPECT_TRUE(d.panel->ShowParameter(DescriptionId(5000)));
    EXPECT_EQ(DescriptionPanelScrolledTo(d.panel).GetDepth(), 1);
    EXPECT_FALSE(d.panel->ShowParameter(DescriptionId(5001)));
    // Folds live in the owner's container: another set of elements finds them there.
    ASSERT_TRUE(d.panel->SetGroupFolded(7000, true));
    EXPECT_TRUE(d.foldStore.GetBool(7000));
    // Changed behind the back of the panel; the check after the new elements are set shows that it
    // reads the container and keeps no copy.
    d.foldStore.SetBool(7000, false);
    d.panel->SetObjects({c}, 0);
    EXPECT_FALSE(d.panel->IsGroupFolded(7000));
    // Setting other elements also forgets the parameter that was scrolled to.
    EXPECT_EQ(DescriptionPanelScrolledTo(d.panel).GetDepth(), 0);
    c->Destroy();
    c = nullptr;
    EXPECT_TRUE(d.panel->GetObjects().empty()); // a freed node leaves the panel
    d.Close();
}

TEST(NodeWorldKxd, ActiveMaterialPositionsAndUidsComeFromTheDocument)
{
    // This test has no fixture, so it clears the runtime itself.
    Runtime().Reset();
    // k has a position but no uid, m a uid but no position, so both the stored value and the
    // fallback are covered: k must be given a uid, m must keep "m1".
    const std::string text = R"({"kxd": 1, "document": {"materials": [
        {"type": 5703, "name": "A"},
        {"type": 5703, "name": "B", "active": true, "nodemaster": {"nodes": [
            {"type": 400001120, "name": "k", "position": [30, 40]},
            {"type": 400001120, "name": "m", "uid": "m1"}]}}]}})";
    std::string error;
    std::unique_ptr<Document> loaded = ReadDocumentText(text, "t.kxd", error);
    ASSERT_TRUE(loaded) << error;
    HostMaterial* active = loaded->GetActiveMaterial();
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->GetName().ToUtf8(), "B");
    NodeGraph& g = dynamic_cast<Material*>(active)->Graph();
    ASSERT_EQ(g.Nodes().size(), 2u);
    const NodeViewRect r = ReadNodeViewRect(*g.Nodes()[0]);
    EXPECT_EQ(r.left, 30.0);
    EXPECT_EQ(r.top, 40.0);
    EXPECT_EQ(r.width, NODERECT_DEFAULT_WIDTH);
    EXPECT_FALSE(g.Nodes()[0]->uid.empty());
    EXPECT_EQ(g.Nodes()[1]->uid, "m1");
    // Two active materials make the whole document fail to load instead of letting one of them
    // win.
    const std::string twice = R"({"kxd": 1, "document": {"materials": [{"type": 5703, "active": true},
        {"type": 5703, "active": true}]}})";
    EXPECT_FALSE(ReadDocumentText(twice, "t.kxd", error));
    EXPECT_NE(error.find("only one material can be active"), std::string::npos) << error;
}

} // namespace
