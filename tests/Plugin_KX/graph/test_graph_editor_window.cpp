// The shader-graph editor window on the graph-editor example: layouts and preferences, the shown
// graph and its evaluation, drops, commands with their undo, the palette popup and the selection
// display.
#include "GraphEditorFixture.h"

#include "GraphNodes.h"
#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "Preferences.h"
#include "ShaderGraphEditor.h"
#include "base/LWFile.h"
#include "base/Utils.h"

#include <kx/customgui.h>
#include <kx/dragdrop.h>
#include <kxhost/substancetest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace {

// Opens the real editor window and drives it through the host. The static helpers read
// g_graphEditor without a check, so a test must have the editor open before it calls ScreenPoint,
// Drop or TopNodes.
class GraphEditorWindow : public GraphEditorFixture {
protected:
    // A dialog point inside the node view at area point (x, y), as a screen point for drags.
    static std::pair<Int32, Int32> ScreenPoint(Int32 x, Int32 y)
    {
        // The conversion overwrites the by-value parameters, so the pair returned below holds
        // screen coordinates although it is built from the same names.
        EXPECT_TRUE(g_graphEditor->nodeView->AreaToScreen(x, y));
        return {x, y};
    }
    // Takes area coordinates and converts them itself. The object is untyped and must fit the drag
    // type: a HostPath for a file name, a HostElementList for elements, a HostParameterDrag for a
    // parameter. The result is what the editor answers to the drag, kDropCursor for the drops that
    // the tests expect to be taken.
    static Int32 Drop(Int32 areaX, Int32 areaY, Int32 type, void* object, bool dropped = true)
    {
        auto [sx, sy] = ScreenPoint(areaX, areaY);
        return Ref().DragReceive(sx, sy, type, object, dropped);
    }
    // Lists the nodes directly under the shown root, without the contents of groups. Tests take
    // one list before an action and one after it, and the difference is what the action made.
    static std::vector<HostGraphNode*> TopNodes()
    {
        std::vector<HostGraphNode*> out;
        for (HostGraphNode* n = GetViewRoot(g_graphEditor->nodeView)->GetDown(); n; n = n->GetNext())
            out.push_back(n);
        return out;
    }
    // The count is only useful as a difference: one more group after an action means that a single
    // undo reverts it.
    static size_t UndoGroups() { return Doc().UndoGroups().size(); }
    void OpenGraphEditorAgain()
    {
        // A failed ASSERT in a helper leaves only the helper, not the test that called it. Process
        // then lets the host handle what the command queued, so the window is ready when this
        // returns.
        ASSERT_TRUE(host().CallCommand(ID_OPEN_SHADER_GRAPH_EDITOR, 0));
        Process();
    }
};

} // namespace

TEST_F(GraphEditorWindow, ANewGraphIsArrangedOnceAndExecutedOnceAndAnIdleTickExecutesNothing)
{
    // The stamp changes when the graph is evaluated, so comparing stamps tells whether an
    // evaluation took place. This one is read before the editor opens, to show that opening causes
    // the first evaluation.
    const HostString before = Stamp();
    GraphEditor& editor = Open();
    ASSERT_TRUE(editor.IsOpen());
    ASSERT_EQ(editor.GetShownGraph(), GetGraphMaterialData(Material()));
    EXPECT_FALSE(GetGraphMaterialFlag(Material()));
    const HostString first = Stamp();
    EXPECT_FALSE(first == before);
    // Two ticks with no change in between must keep the stamp of the opening, so an idle editor
    // costs no evaluation.
    Tick();
    Tick();
    EXPECT_TRUE(Stamp() == first);
    // The root's second child is selected and shown in the attribute panel.
    EXPECT_EQ(editor.selectedNodes, (std::vector<HostGraphNode*>{Node("Material")}));
    // The panel is checked apart from selectedNodes, because the editor could record the selection
    // and still fail to pass it on to the attribute gadget.
    auto* panel = dynamic_cast<DescriptionGui*>(editor.attributes);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->GetObjects(), (std::vector<HostElement*>{Node("Material")}));
    EXPECT_EQ(Ref().Title(), "Lorvane Shader Graph - Checker Mix");
}

TEST_F(GraphEditorWindow, TwoColumnsHaveNoPanelAndNoRightPreviewAndThePaletteSwitchGuardsTheLeftOne)
{
    // Each case gives the two preferences, the layout expected from them, and the preview
    // placement in effect after each slot's menu entry is chosen from placement 0.
    struct Case {
        bool twoColumns, palette;
        Int32 columns;
        bool panel;
        Int32 placementAfterSlot1, placementAfterSlot2;
    };
    // The two-column case first: the window takes its column weights when it is made.
    for (const Case& c : {Case{true, true, 2, false, 1, 0}, Case{false, true, 3, true, 1, 2},
                          Case{false, false, 3, true, 0, 2}}) {
        SCOPED_TRACE(std::to_string(c.twoColumns) + std::to_string(c.palette));
        SetPrefBool(kPrefGraphTwoColumns, c.twoColumns);
        SetPrefBool(kPrefGraphShowPalette, c.palette);
        // Starts each case from placement 0, so a slot chosen in the case before does not carry
        // over.
        SetPrefInt(kPrefGraphPreviewPlacement, 0);
        // The preferences are read when the window is built, so it has to be closed and opened
        // again for the new values to show.
        host().UiModel().CloseAllDialogs();
        OpenGraphEditorAgain();
        kxhost::DialogRef ref = Ref();
        EXPECT_EQ(ref.Info(GE_MAIN).columns, c.columns);
        EXPECT_EQ(ref.Has(GE_ATTRIBUTES), c.panel);
        EXPECT_EQ(ref.Has(GE_ATTRIBUTE_SEARCH_TOGGLE), c.panel);
        // The weights are checked in the two-column case alone: 17 for the palette's column and 83
        // for the rest.
        if (c.twoColumns && c.palette) {
            EXPECT_EQ(g_graphEditor->columnWeights.GetFloat(GROUPWEIGHTS_FIRST), 17.0);
            EXPECT_EQ(g_graphEditor->columnWeights.GetFloat(GROUPWEIGHTS_FIRST + 1), 83.0);
        }
        ASSERT_TRUE(ref.ChooseMenu(GE_MENU_PREVIEW_SLOT1));
        // Slot 1 takes effect only while the palette is shown: the cases with the palette expect
        // 1, and the one without it stays at 0.
        EXPECT_EQ(GraphEditor::EffectivePreviewPlacement(), c.placementAfterSlot1);
        // Back to 0 before the second choice, so that a refused slot 2 reads as 0 and not as a
        // leftover 1. With two columns it is refused; with three it gives 2.
        SetPrefInt(kPrefGraphPreviewPlacement, 0);
        ASSERT_TRUE(ref.ChooseMenu(GE_MENU_PREVIEW_SLOT2));
        EXPECT_EQ(GraphEditor::EffectivePreviewPlacement(), c.placementAfterSlot2);
        // The one preview area moves between the two slots' user areas.
        if (c.placementAfterSlot2 == 2) {
            EXPECT_EQ(g_graphEditor->preview.GetId(), GE_PREVIEW2);
        }
    }
}

TEST_F(GraphEditorWindow, ConnectingALightKindNodeTakesTheLightPortOnlyWhenRedirected)
{
    GraphEditor& editor = Open();
    HostNodeMaster* master = editor.nodeView->GetNodeMaster();
    HostGraphNode* light = nullptr;
    {
        // The edit object lives in its own block, so it is finished before the editor works on the
        // new node. The node itself stays in the master, and its pointer is used further on.
        ShaderGraphEditor edit(master, &Doc(), nullptr, false);
        light = edit.AddShaderNode("Light", HostString("Lamp"));
    }
    ASSERT_TRUE(light);
    HostGraphNode* output = Node("Output");
    editor.nodeView->SelectNode(light, NODESELECT_NEW);
    // Selecting in the view alone is not enough here; this call makes the editor take the view's
    // selection over before the commands act on it.
    editor.UpdateSelection(-1);
    // The command succeeds, yet no light port may appear on the output. This is the case without
    // redirection and has to run first, while the port is still absent.
    ASSERT_TRUE(host().CallCommand(ID_CMD_CONNECT_LAST_OUTPUT, 0));
    EXPECT_FALSE(output->GetPortById(GVPORT_INPUT, GRAPH_OUTPUT_PORT_LIGHT));
    // Counted after the first command, so that the growth checked below belongs to the second one
    // alone.
    const size_t groups = UndoGroups();
    ASSERT_TRUE(host().CallCommand(ID_CMD_CONNECT_FIRST_OUTPUT, 0));
    HostGraphPort* port = output->GetPortById(GVPORT_INPUT, GRAPH_OUTPUT_PORT_LIGHT);
    ASSERT_TRUE(port);
    HostGraphNode* from = nullptr;
    HostGraphPort* fromPort = nullptr;
    // Fills both references with the node and port at the other end, so the wire is traced back
    // from the output to the light.
    ASSERT_TRUE(port->GetConnection(from, fromPort));
    EXPECT_EQ(from, light);
    EXPECT_GT(UndoGroups(), groups);
}

TEST_F(GraphEditorWindow, ClosedEditorCommandsAreOffAndCopyPastesIntoAnotherGraphAndCutUndoesInOneStep)
{
    const Int32 commands[] = {ID_CMD_CONNECT_FIRST_OUTPUT, ID_CMD_CONNECT_LAST_OUTPUT, ID_CMD_CUT_NODES,
                              ID_CMD_COPY_NODES, ID_CMD_PASTE_NODES, ID_CMD_DELETE_NODES, ID_CMD_ADD_TEXTURE_NODE,
                              ID_CMD_REMOVE_UNUSED_PORTS, ID_CMD_UPDATE_NODE_COLORS, ID_CMD_NODE_POPUP,
                              ID_CMD_ARRANGE_GRAPH};
    for (Int32 id : commands) {
        // With no editor open each command must report state 0 and also refuse to run when called
        // anyway. The state alone would not stop a caller that skips the query.
        EXPECT_EQ(host().QueryCommandState(id, &Doc()), 0) << id;
        EXPECT_FALSE(host().CallCommand(id, 0)) << id;
    }
    // Only the enabled bit is tested, since the opening command may report other state bits along
    // with it. It has to be available while the editor is closed, being the way to open it.
    EXPECT_NE(host().QueryCommandState(ID_OPEN_SHADER_GRAPH_EDITOR, &Doc()) & COMMANDSTATE_ENABLED, 0);
    GraphEditor& editor = Open();
    for (Int32 id : commands)
        EXPECT_EQ(host().QueryCommandState(id, &Doc()), COMMANDSTATE_ENABLED) << id;

    // Copy the sampler, show another graph material, paste it there.
    editor.nodeView->SelectNode(Node("Checker"), NODESELECT_NEW);
    ASSERT_TRUE(host().CallCommand(ID_CMD_COPY_NODES, 0));
    // The second graph material receives the paste. Making it active and calling SetGraph are
    // separate steps, and the shown graph is checked before the paste, which goes to whatever
    // graph is shown.
    HostMaterial* other = Doc().AddMaterial(ID_GRAPH_MATERIAL, "Other");
    ASSERT_TRUE(other);
    Doc().SetActiveMaterial(other);
    editor.SetGraph(GetGraphMaterialData(other));
    ASSERT_EQ(editor.GetShownGraph(), GetGraphMaterialData(other));
    ASSERT_TRUE(host().CallCommand(ID_CMD_PASTE_NODES, 0));
    EXPECT_TRUE(Node("Checker", other));
    // The node must still be in the first graph as well: copying leaves the source where it was.
    EXPECT_TRUE(Node("Checker"));

    // Cut in the first graph, then one undo brings the node back.
    Doc().SetActiveMaterial(Material());
    editor.SetGraph(GetGraphMaterialData(Material()));
    editor.nodeView->SelectNode(Node("Mix"), NODESELECT_NEW);
    ASSERT_TRUE(host().CallCommand(ID_CMD_CUT_NODES, 0));
    EXPECT_FALSE(Node("Mix"));
    // A single undo has to be enough, so the cut may not spread its work over several undo groups.
    ASSERT_TRUE(host().CallCommand(COMMAND_UNDO, 0));
    EXPECT_TRUE(Node("Mix"));
}

TEST_F(GraphEditorWindow, DeletingTheShownMaterialHidesTheGraphAndDropsMakeNamedNodesInTheirGroup)
{
    GraphEditor& editor = Open();
    // An image file: a texture sampler named by the file's stem holding the path.
    const HostPath image(HostString("tex/checker_rb.png"));
    const Int32 w = editor.nodeView->GetUserArea()->GetWidth();
    const Int32 h = editor.nodeView->GetUserArea()->GetHeight();
    EXPECT_EQ(Drop(w / 2, h - 30, DRAGTYPE_FILENAME, const_cast<HostPath*>(&image)), GraphEditor::kDropCursor);
    // The node's name is the path without its folder and extension: "tex/checker_rb.png" gives
    // "checker_rb". The parameter checked below still holds the whole path.
    HostGraphNode* sampler = Node("checker_rb");
    ASSERT_TRUE(sampler);
    EXPECT_EQ(GetGraphNodeShaderClass(sampler), HostString("TextureSampler"));
    EXPECT_EQ(GetLWFileParameter(sampler, DescriptionId(10000)).path.ToUtf8(), "tex/checker_rb.png");
    // A Substance asset: a baker and a sampler per channel at the drop point, all selected, one
    // undo step away.
    HostElement* asset = kxtest::AddSubstanceAsset(&Doc(), "Wood", "", {{"Floor", {{1, 1, "Base"}, {2, 8, "Normal"}}}});
    ASSERT_TRUE(asset);
    HostElementList assets;
    assets.elements = {asset};
    // Node count and undo count are taken together before the drop. Two channels with a baker and
    // a sampler each make 2 x 2 = 4 new nodes, and the four may add only one undo group.
    const size_t before = TopNodes().size(), undoGroups = UndoGroups();
    EXPECT_EQ(Drop(w / 2, h / 2, DRAGTYPE_ELEMENTS, &assets), GraphEditor::kDropCursor);
    std::vector<std::string> made;
    for (HostGraphNode* n : editor.nodeView->GetNodeMaster()->GetSelectedNodes())
        made.push_back(n->GetName().ToUtf8());
    // Sorted because the order in which the master returns its selected nodes is not what this
    // test is about.
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"Floor Base", "Floor Base Shader", "Floor Normal", "Floor Normal Shader"}));
    EXPECT_EQ(TopNodes().size(), before + 4);
    EXPECT_EQ(UndoGroups(), undoGroups + 1);
    ASSERT_TRUE(host().CallCommand(COMMAND_UNDO, 0));
    EXPECT_EQ(TopNodes().size(), before);
    EXPECT_FALSE(Node("Floor Base"));

    // Two elements at once are not taken; the shown material itself makes nothing.
    HostElementList two;
    two.elements = {Material(), Material()};
    const size_t nodes = TopNodes().size();
    // The returned cursor is ignored for both refused drops; what counts is that the number of
    // nodes stays the same.
    Drop(w / 2, h / 2, DRAGTYPE_ELEMENTS, &two);
    HostElementList self;
    self.elements = {Material()};
    Drop(w / 2, h / 2, DRAGTYPE_ELEMENTS, &self);
    EXPECT_EQ(TopNodes().size(), nodes);

    // The shown material deleted: no graph, the columns hidden, text 261.
    auto* shown = dynamic_cast<kxhost::Material*>(Material());
    ASSERT_TRUE(shown);
    // Takes the material out of the document without destroying it: the same pointer is put back
    // at the end of the test.
    shown->Remove();
    BaseContainer change(COREMSG_DOCUMENTCHANGED);
    change.SetInt32(COREMSG_CHANGESERIAL, 987);
    // The message is handed to the editor directly, so the reaction is tested without waiting for
    // the host to send it. The editor must notice from the document that its material is gone and
    // drop its pointer to the graph.
    editor.CoreMessage(COREMSG_DOCUMENTCHANGED, change);
    EXPECT_EQ(editor.GetShownGraph(), nullptr);
    EXPECT_TRUE(Ref().Info(GE_MIDDLE).hidden);
    EXPECT_FALSE(editor.editing);
    EXPECT_EQ(kxhost::StatusBarStatus(Ref().GuiObject(GE_STATUS)).GetString(STATUSBAR_TEXT), GetResourceText(261));
    EXPECT_FALSE(editor.popup.IsOpen());
    // Puts the material back into the list it was removed from, so the document is complete again
    // when the fixture is torn down.
    Doc().Materials().Append(shown);
}

TEST_F(GraphEditorWindow, ThePopupSelectsTheFirstVisibleEntryAndEnterCreatesItAtTheStoredPointInsideTheView)
{
    GraphEditor& editor = Open();
    HostNodeView* view = editor.nodeView;
    const Int32 w = view->GetUserArea()->GetWidth();
    const Int32 h = view->GetUserArea()->GetHeight();
    // The third case places the mouse 40 to the right of the view. The popup still opens there,
    // but Enter must create nothing, as the stored point lies outside the view.
    struct Case {
        const char* search;
        Int32 x, y; // the mouse over the view (area coordinates) when the popup opens
        bool inside;
    };
    for (const Case& c : {Case{"   ", w / 3, h - 50, true}, Case{"constant", w / 2, h - 50, true},
                          Case{"constant", w + 40, h / 2, false}}) {
        SCOPED_TRACE(std::string("'") + c.search + "' at " + std::to_string(c.x) + "," + std::to_string(c.y));
        auto [sx, sy] = ScreenPoint(c.x, c.y);
        BaseContainer mouse;
        mouse.SetInt32(INPUT_X, sx);
        mouse.SetInt32(INPUT_Y, sy);
        // The mouse state must be set before the command runs, because the popup stores the mouse
        // position as it opens; the check of screenX and screenY below depends on that.
        kxhost::SetInputState(DEVICE_MOUSE, 1, mouse);
        ASSERT_TRUE(host().CallCommand(ID_CMD_NODE_POPUP, 0));
        Process();
        NodePalettePopup& popup = editor.popup;
        ASSERT_TRUE(popup.IsOpen());
        EXPECT_EQ(std::make_pair(popup.screenX, popup.screenY), std::make_pair(sx, sy));
        kxhost::DialogRef ref{popup.Handle()};
        ASSERT_TRUE(ref.UserSet(1002, HostVariant(HostString(c.search))));
        TreeItem* firstVisible = nullptr;
        int selected = 0, hidden = 0;
        // One pass finds the first visible entry and counts the selected and the hidden ones. The
        // count matters because GetSelectedItem returns one item and would not reveal a second
        // selected one.
        for (TreeItem* child = popup.root.firstChild; child; child = child->next) {
            if (!firstVisible && child->visible)
                firstVisible = child;
            selected += child->IsSelected() ? 1 : 0;
            hidden += child->visible ? 0 : 1;
        }
        ASSERT_TRUE(firstVisible);
        EXPECT_EQ(selected, 1);
        EXPECT_EQ(popup.GetSelectedItem(), firstVisible);
        // Blanks filter nothing; a word hides the rest.
        EXPECT_EQ(hidden == 0, std::string(c.search).find_first_not_of(' ') == std::string::npos);
        // Fetched before Enter is sent and read again after the popup has closed, so the popup's
        // entries have to outlive its window.
        const PaletteItem* item = popup.GetSelectedItem();

        // The new node is found by comparing this list with the one after Enter, which works
        // whatever name or class the entry gives it.
        const std::vector<HostGraphNode*> before = TopNodes();
        BaseContainer enter(MSG_INPUTEVENT);
        enter.SetInt32(INPUT_DEVICE, DEVICE_KEYBOARD);
        enter.SetInt32(INPUT_CHANNEL, 61709);
        enter.SetInt32(INPUT_VALUE, 1);
        ref.SendMessage(enter);
        std::vector<HostGraphNode*> made;
        for (HostGraphNode* n : TopNodes())
            if (std::find(before.begin(), before.end(), n) == before.end())
                made.push_back(n);
        // The popup closes itself only when it has created a node. Outside the view it stays open,
        // so the test closes it before the next case.
        EXPECT_EQ(popup.IsOpen(), !c.inside);
        if (!c.inside) {
            EXPECT_TRUE(made.empty());
            popup.Close(false);
            continue;
        }
        ASSERT_EQ(made.size(), 1u);
        // An entry whose data is a string stands for a shader class; any other entry holds the
        // integer type of a special node. The two need different checks on the node that was made.
        if (item->data.GetType() == HostVariant::Type::String)
            EXPECT_EQ(GetGraphNodeShaderClass(made[0]), item->data.GetString());
        else
            EXPECT_TRUE(made[0]->IsInstanceOf(item->data.GetInt32()));
        Int32 nx = 0, ny = 0, nw = 0, nh = 0;
        ASSERT_TRUE(kxhost::NodeAreaRect(view, made[0], nx, ny, nw, nh));
        // The node's rectangle must contain the point where the mouse was when the popup opened.
        // The right and lower edges are exclusive: with nx = 100 and nw = 80 the x values 100 to
        // 179 count as inside.
        EXPECT_TRUE(c.x >= nx && c.x < nx + nw && c.y >= ny && c.y < ny + nh)
            << nx << "," << ny << " " << nw << "x" << nh;
        EXPECT_TRUE(editor.IsOpen());
    }
}

// Creating from the popup gives the editor back the front, unless the user minimised it
// meanwhile: then it stays minimised.
TEST_F(GraphEditorWindow, CreatingFromThePopupBringsTheEditorBackUnlessItWasMinimised)
{
    GraphEditor& editor = Open();
    const Int32 w = editor.nodeView->GetUserArea()->GetWidth();
    const Int32 h = editor.nodeView->GetUserArea()->GetHeight();
    // The order matters: the minimised round comes last, so the editor is still minimised when the
    // code after the loop opens it again by its command.
    for (bool minimised : {false, true}) {
        SCOPED_TRACE(minimised ? "minimised" : "shown");
        auto [sx, sy] = ScreenPoint(w / 2, h / 2);
        BaseContainer mouse;
        mouse.SetInt32(INPUT_X, sx);
        mouse.SetInt32(INPUT_Y, sy);
        kxhost::SetInputState(DEVICE_MOUSE, 1, mouse);
        ASSERT_TRUE(host().CallCommand(ID_CMD_NODE_POPUP, 0));
        Process();
        ASSERT_TRUE(editor.popup.IsOpen());
        // While the popup is open the editor is not the active window, so the check at the end of
        // the round shows a real change.
        EXPECT_NE(host().UiModel().ActiveManager(), ID_OPEN_SHADER_GRAPH_EDITOR);
        if (minimised) {
            // Minimised while the popup is already open, since the rule concerns what the user
            // does between opening the popup and choosing an entry.
            ASSERT_TRUE(host().UiModel().MinimizeDialog(ID_OPEN_SHADER_GRAPH_EDITOR, true));
            EXPECT_FALSE(editor.GetState(DIALOGSTATE_SHOWN));
        }
        const size_t before = TopNodes().size();
        BaseContainer enter(MSG_INPUTEVENT);
        enter.SetInt32(INPUT_DEVICE, DEVICE_KEYBOARD);
        enter.SetInt32(INPUT_CHANNEL, 61709);
        enter.SetInt32(INPUT_VALUE, 1);
        kxhost::DialogRef{editor.popup.Handle()}.SendMessage(enter);
        EXPECT_FALSE(editor.popup.IsOpen());
        // The node is made in both rounds; minimising affects only which window ends up in front.
        EXPECT_EQ(TopNodes().size(), before + 1);
        ASSERT_TRUE(editor.IsOpen());
        EXPECT_EQ(editor.GetState(DIALOGSTATE_SHOWN), !minimised);
        EXPECT_EQ(host().UiModel().ActiveManager() == ID_OPEN_SHADER_GRAPH_EDITOR, !minimised);
    }
    // Opening the minimised editor by its command puts it back.
    OpenGraphEditorAgain();
    EXPECT_TRUE(editor.GetState(DIALOGSTATE_SHOWN));
    EXPECT_EQ(host().UiModel().ActiveManager(), ID_OPEN_SHADER_GRAPH_EDITOR);
}

// While the user interacts with the editor the window's ticks wait, and a document change still
// follows the material but leaves the redraws and the menu's check for later.
TEST_F(GraphEditorWindow, WhileTheHostIsBusyTicksAndRedrawsWait)
{
    Open();
    Tick();
    // Searches the menu with its submenus for the previews entry and returns its check mark. The
    // inner function calls itself, which is why it is held in a std::function, and an entry that
    // is not found fails the test instead of reading as unchecked.
    auto previewsChecked = [] {
        bool checked = false, found = false;
        std::function<void(const std::vector<kxhost::MenuEntry>&)> walk =
            [&](const std::vector<kxhost::MenuEntry>& items) {
                for (const kxhost::MenuEntry& e : items) {
                    if (e.id == GE_MENU_PREVIEWS) {
                        found = true;
                        checked = e.checked;
                    }
                    walk(e.items);
                }
            };
        walk(Ref().Menu());
        EXPECT_TRUE(found);
        return checked;
    };
    ASSERT_TRUE(previewsChecked());
    const HostString idle = Stamp();
    host().SetEditorInteracting(true);
    // Taking the wire off changes the graph, so a quiet tick would evaluate it. The next tick runs
    // while the host is busy and must leave the stamp alone.
    HostGraphPort* fed = Node("Mix")->GetPortById(GVPORT_INPUT, 10000);
    ASSERT_TRUE(fed && fed->Connect(nullptr));
    Tick();
    EXPECT_TRUE(Stamp() == idle) << "a busy host's tick evaluates nothing";
    // The preference now calls for an unchecked entry, but the document change arrives while the
    // host is busy, so the menu must go on showing the old check.
    SetPrefInt(kPrefPreviewMode, 0);
    host().UiModel().SendDocumentChanged();
    EXPECT_TRUE(previewsChecked());

    host().SetEditorInteracting(false);
    Tick();
    EXPECT_FALSE(Stamp() == idle) << "the change made while busy is evaluated on the next quiet tick";
    // The menu follows only with a document change that arrives when the host is quiet; the tick
    // above dealt with the evaluation.
    host().UiModel().SendDocumentChanged();
    EXPECT_FALSE(previewsChecked());

    // Busy again: the shown material deleted still lets go of its graph.
    host().SetEditorInteracting(true);
    auto* shown = dynamic_cast<kxhost::Material*>(Material());
    ASSERT_TRUE(shown);
    shown->Remove();
    host().UiModel().SendDocumentChanged();
    // Unlike the redraws, this may not wait: the editor would otherwise keep a pointer to the
    // graph of a material that has left the document.
    EXPECT_EQ(g_graphEditor->GetShownGraph(), nullptr);
    EXPECT_FALSE(g_graphEditor->editing);
    host().SetEditorInteracting(false);
    Doc().Materials().Append(shown);
}

TEST_F(GraphEditorWindow, ThePopupTypesIntoItsSearchAndDownWalksItsListWhoseKeysAndDoubleClicksCreate)
{
    GraphEditor& editor = Open();
    HostNodeView* view = editor.nodeView;
    const Int32 w = view->GetUserArea()->GetWidth();
    const Int32 h = view->GetUserArea()->GetHeight();
    // Builds a key press for any channel, so the same message can go to the dialog (Down) or
    // straight to the list's area (Return).
    const auto key = [](Int32 channel) {
        BaseContainer msg(MSG_INPUTEVENT);
        msg.SetInt32(INPUT_DEVICE, DEVICE_KEYBOARD);
        msg.SetInt32(INPUT_CHANNEL, channel);
        msg.SetInt32(INPUT_VALUE, 1);
        return msg;
    };
    BaseContainer doubleClick(MSG_INPUTEVENT);
    doubleClick.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
    doubleClick.SetInt32(INPUT_CHANNEL, 1);
    doubleClick.SetBool(INPUT_DOUBLECLICK, true);
    struct Case {
        const char* how;
        bool enterInTheList; // else a double click in it
    };
    for (const Case& c : {Case{"Enter", true}, Case{"double click", false}}) {
        SCOPED_TRACE(c.how);
        auto [sx, sy] = ScreenPoint(w / 2, h - 50);
        BaseContainer mouse;
        mouse.SetInt32(INPUT_X, sx);
        mouse.SetInt32(INPUT_Y, sy);
        kxhost::SetInputState(DEVICE_MOUSE, 1, mouse);
        ASSERT_TRUE(host().CallCommand(ID_CMD_NODE_POPUP, 0));
        Process();
        NodePalettePopup& popup = editor.popup;
        ASSERT_TRUE(popup.IsOpen());
        kxhost::DialogRef ref{popup.Handle()};
        EXPECT_TRUE(popup.IsActive(1002)) << "typing goes to the search field";
        ref.UserSet(1002, HostVariant(HostString("")));
        // Down must pass over hidden entries, so the expected selection is taken from the visible
        // ones. At least two are needed for the selection to have somewhere to go.
        std::vector<TreeItem*> visible;
        for (TreeItem* child = popup.root.firstChild; child; child = child->next)
            if (child->visible)
                visible.push_back(child);
        ASSERT_GE(visible.size(), 2u);
        ASSERT_EQ(popup.GetSelectedItem(), visible[0]);

        // Down moves the focus into the list and the selection one entry on.
        ref.SendMessage(key(KEY_DOWN));
        // Gadget 1002 is the search field and 1004 the list, so one Down press both hands over the
        // focus and moves the selection.
        EXPECT_TRUE(popup.IsActive(1004));
        ASSERT_EQ(popup.GetSelectedItem(), visible[1]);
        // Kept before the entry is used, because the popup is closed by the time the new node is
        // compared with it.
        const auto* item = static_cast<PaletteItem*>(visible[1]);
        const std::vector<HostGraphNode*> before = TopNodes();
        // The list's own area gets the events directly, so its key and mouse handling is tested
        // without passing through the dialog.
        HostUserArea* list = popup.tree->GetTreeViewArea();
        ASSERT_TRUE(list);
        // Another key in the list creates nothing.
        EXPECT_FALSE(list->InputEvent(key(KEY_RETURN + 1)));
        EXPECT_EQ(TopNodes().size(), before.size());
        // True means that the list consumed the event. Either way of confirming must make exactly
        // one node from the selected entry and then close the popup.
        EXPECT_TRUE(list->InputEvent(c.enterInTheList ? key(KEY_RETURN) : doubleClick));
        std::vector<HostGraphNode*> made;
        for (HostGraphNode* n : TopNodes())
            if (std::find(before.begin(), before.end(), n) == before.end())
                made.push_back(n);
        ASSERT_EQ(made.size(), 1u);
        if (item->data.GetType() == HostVariant::Type::String)
            EXPECT_EQ(GetGraphNodeShaderClass(made[0]), item->data.GetString());
        else
            EXPECT_TRUE(made[0]->IsInstanceOf(item->data.GetInt32()));
        EXPECT_FALSE(popup.IsOpen());
    }
}

TEST_F(GraphEditorWindow, APaletteEntryShowsTheDescriptionOfItsClassOrNode)
{
    GraphEditor& editor = Open();
    const auto description = [] { return Ref().Info(GE_DESCRIPTION).value.value.GetString().ToUtf8(); };
    // The row of the first entry whose class (or node type) the test names, under a search.
    const auto select = [&](const char* search, const HostVariant& data) {
        // The search is set before the rows are read, because filtering changes which rows the
        // tree shows and the index passed to the click must fit the filtered list.
        Ref().UserSet(GE_PALETTE_SEARCH, HostVariant(HostString(search)));
        const auto rows = kxhost::TreeRows(editor.paletteView);
        for (size_t i = 0; i < rows.size(); ++i)
            if (static_cast<PaletteItem*>(static_cast<TreeItem*>(rows[i].object))->data == data)
                return kxhost::TreeClickRow(editor.paletteView, i, TREESELECT_NEW);
        // Reports a missing entry as false, so the caller's ASSERT stops the test instead of
        // comparing the description of an earlier selection.
        return false;
    };
    const LWShaderGUIInfo* material = LW_ShaderGUIInfo_GetFromShaderClass("Material");
    ASSERT_TRUE(material);
    // An empty text here would make the comparison below pass even if the box were never filled.
    ASSERT_STRNE(material->GetDescription(), "");
    ASSERT_TRUE(select("material", HostVariant(HostString("Material"))));
    EXPECT_EQ(description(), material->GetDescription());
    // A class the catalogue says nothing of empties the box.
    ASSERT_TRUE(select("constant", HostVariant(HostString("LWColorConstant"))));
    // This comes after the entry with a text, so the empty box shows that the old description was
    // cleared and not merely that none had been set.
    EXPECT_EQ(description(), "");
}

// The description box follows the first selected node's class; a class the catalogue says
// nothing of, or no selection, empties it.
TEST_F(GraphEditorWindow, TheSelectionShowsTheDescriptionOfItsFirstNodesClass)
{
    GraphEditor& editor = Open();
    HostGraphNode* constant = nullptr;
    {
        ShaderGraphEditor edit(editor.nodeView->GetNodeMaster(), &Doc(), nullptr, false);
        constant = edit.AddShaderNode("LWColorConstant", HostString("Constant"));
    }
    ASSERT_TRUE(constant);
    const auto description = [] { return Ref().Info(GE_DESCRIPTION).value.value.GetString().ToUtf8(); };
    // A class the catalogue does not know yields an empty text, the same as a class without a
    // description.
    const auto of = [](const char* className) {
        const LWShaderGUIInfo* info = LW_ShaderGUIInfo_GetFromShaderClass(className);
        return std::string(info ? info->GetDescription() : "");
    };
    // The two classes need texts that are neither empty nor alike, otherwise the cases could not
    // tell which node's description is shown.
    ASSERT_NE(of("Material"), "");
    ASSERT_NE(of("LWColorMix"), "");
    ASSERT_NE(of("Material"), of("LWColorMix"));
    struct Case {
        std::vector<HostGraphNode*> nodes;
        std::string expected;
    };
    // The first node is the first in the graph (Material before Mix), not the first picked.
    const Case cases[] = {
        {{Node("Mix")}, of("LWColorMix")},
        {{Node("Mix"), Node("Material")}, of("Material")},
        {{constant}, ""},
        {{Node("Mix")}, of("LWColorMix")},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nodes.empty() ? std::string("none") : c.nodes.front()->GetName().ToUtf8());
        // Cleared first because the nodes are then added one at a time; without it the selection
        // of the case before would still count.
        editor.nodeView->DeselectAll();
        for (HostGraphNode* n : c.nodes)
            editor.nodeView->SelectNode(n, NODESELECT_ADD);
        editor.UpdateSelection(-1);
        EXPECT_EQ(description(), c.expected);
    }
}

TEST_F(GraphEditorWindow, ThePanelShowsNodesOfTheFirstClassAndRestoresEachClasssFoldState)
{
    GraphEditor& editor = Open();
    auto* panel = dynamic_cast<DescriptionGui*>(editor.attributes);
    ASSERT_TRUE(panel);
    HostGraphNode* material = Node("Material");
    HostGraphNode* checker = Node("Checker");
    HostGraphNode* second = nullptr;
    {
        ShaderGraphEditor edit(editor.nodeView->GetNodeMaster(), &Doc(), nullptr, false);
        // A second node of the same class as "Material", needed both for editing two nodes
        // together and for sharing a fold state between them.
        second = edit.AddShaderNode("Material", HostString("Second"));
    }
    ASSERT_TRUE(material && checker && second);
    // The first node replaces the selection and the others are added to it, so the list may not be
    // empty. UpdateSelection then refills the panel.
    auto select = [&](std::vector<HostGraphNode*> nodes) {
        editor.nodeView->SelectNode(nodes[0], NODESELECT_NEW);
        for (size_t i = 1; i < nodes.size(); ++i)
            editor.nodeView->SelectNode(nodes[i], NODESELECT_ADD);
        editor.UpdateSelection(-1);
    };
    // A, B, A: only the A's are edited together.
    select({material, checker, second});
    EXPECT_EQ(panel->GetObjects(), (std::vector<HostElement*>{material, second}));

    constexpr Int32 kGroup = 7000;
    // Gives the two classes opposite fold states for the same group id, so a state stored per
    // group alone would be overwritten by the second call.
    select({material});
    ASSERT_TRUE(panel->SetGroupFolded(kGroup, true));
    select({checker});
    ASSERT_TRUE(panel->SetGroupFolded(kGroup, false));
    struct Step {
        HostGraphNode* node;
        bool folded;
    };
    // "Second" was never folded itself; it must come up folded because it shares the class of
    // "Material". The checker steps in between put the panel into the other state, so each folded
    // result has to be restored and cannot simply have been left over.
    for (const Step& step : {Step{material, true}, Step{checker, false}, Step{second, true}, Step{checker, false}}) {
        select({step.node});
        EXPECT_EQ(panel->GetObjects(), (std::vector<HostElement*>{step.node}));
        EXPECT_EQ(panel->IsGroupFolded(kGroup), step.folded) << step.node->GetName().ToUtf8();
    }
}

TEST_F(GraphEditorWindow, ATickPrunesThePortThatLostItsWireOnlyWithThePreferenceOn)
{
    // Both rounds run on the same graph. The first removes the port and the second must keep it,
    // which is why the wire is restored at the end of a round.
    for (bool prune : {true, false}) {
        SCOPED_TRACE(prune);
        SetPrefBool(kPrefGraphPrunePorts, prune);
        host().UiModel().CloseAllDialogs();
        OpenGraphEditorAgain();
        // Looked up again in each round, after the editor has been closed and reopened.
        HostGraphNode* mix = Node("Mix");
        HostGraphNode* material = Node("Material");
        ASSERT_TRUE(mix && material);
        HostGraphPort* fed = mix->GetPortById(GVPORT_INPUT, 10000);
        ASSERT_TRUE(fed && fed->GetConnectionCount() == 1);
        // The first ticks only take the shown graph's structure in.
        Tick();
        // A wired port must survive the first tick. This also makes sure that the editor knows the
        // structure with the wire before the wire is taken off.
        ASSERT_TRUE(mix->GetPortById(GVPORT_INPUT, 10000));
        ASSERT_TRUE(fed->Connect(nullptr));
        // This tick compares the structure it finds with the one taken in before. The port lost
        // its wire in between, so it goes if the preference is on.
        Tick();
        EXPECT_EQ(mix->GetPortById(GVPORT_INPUT, 10000) != nullptr, !prune);
        EXPECT_TRUE(material->GetPortById(GVPORT_INPUT, 10000));
        // Put the wire back for the next round.
        HostGraphPort* port = mix->GetPortById(GVPORT_INPUT, 10000);
        // In the pruning round the port is gone and must be added again; in the other it is still
        // there and only needs its wire.
        if (!port)
            port = mix->AddPort(GVPORT_INPUT, 10000);
        ASSERT_TRUE(port && port->Connect(Node("Checker")->GetPortById(GVPORT_OUTPUT, GRAPH_SHADER_FIRST_OUTPUT)));
    }
}

// The edit commands have no names of their own: the menu shows them under the host's names of
// the edit commands they take over.
TEST_F(GraphEditorWindow, TheEditMenuNamesCutCopyPasteAndDelete)
{
    Open();
    // Menu texts by command id, gathered from submenus too. If an id occurs more than once, the
    // entry met last decides the text.
    std::map<Int32, std::string> shown;
    std::function<void(const std::vector<kxhost::MenuEntry>&)> walk = [&](const std::vector<kxhost::MenuEntry>& items) {
        for (const kxhost::MenuEntry& e : items) {
            shown[e.id] = e.text;
            walk(e.items);
        }
    };
    walk(Ref().Menu());
    // Reading a missing id through the map gives an empty string, so an entry that is not in the
    // menu fails these comparisons as well.
    EXPECT_EQ(shown[ID_CMD_CUT_NODES], "Cut");
    EXPECT_EQ(shown[ID_CMD_COPY_NODES], "Copy");
    EXPECT_EQ(shown[ID_CMD_PASTE_NODES], "Paste");
    EXPECT_EQ(shown[ID_CMD_DELETE_NODES], "Delete");
    EXPECT_FALSE(shown[ID_CMD_ARRANGE_GRAPH].empty());
}

// The host's delete on each node of the example with pruning on: the next ticks look the deleted
// node up in the map of the previous structure, which must not reach the freed node.
TEST_F(GraphEditorWindow, DeletingEachNodeKindLeavesTicksThatPruneWithoutTheFreedNode)
{
    SetPrefBool(kPrefGraphPrunePorts, true);
    for (const char* name : {"Checker", "Mix", "Material", "Output"}) {
        SCOPED_TRACE(name);
        host().UiModel().CloseAllDialogs();
        OpenGraphEditorAgain();
        // Lets the editor take in the structure with the doomed node still present; the ticks
        // after the delete then have an older map that names it.
        Tick();
        HostGraphNode* doomed = Node(name);
        ASSERT_TRUE(doomed);
        // The node the doomed one feeds, and the input port the wire reaches.
        HostGraphNode* fed = nullptr;
        Int32 fedPort = 0;
        for (const char* other : {"Mix", "Material", "Output"}) {
            HostGraphNode* n = Node(other);
            // Looks through the inputs of the other nodes for a wire that starts at the doomed
            // one. The doomed node itself is left out, and if it feeds nothing, fed stays null and
            // the port check below is skipped.
            for (Int32 i = 0; n && n != doomed && i < n->GetInPortCount(); ++i) {
                HostGraphNode* from = nullptr;
                HostGraphPort* port = nullptr;
                if (n->GetInPort(i)->GetConnection(from, port) && from == doomed) {
                    fed = n;
                    fedPort = n->GetInPort(i)->GetMainId();
                }
            }
        }
        g_graphEditor->nodeView->SelectNode(doomed, NODESELECT_NEW);
        // From here on the doomed pointer is not used again; the node is looked up by name, since
        // the delete may have freed it.
        ASSERT_TRUE(host().CallCommand(STANDARD_DELETE, 0));
        EXPECT_FALSE(Node(name));
        // Two ticks, so that pruning runs both on the change itself and once more when the
        // structure has settled.
        Tick();
        Tick();
        // The wire's port went with the structure change, except the output's first port.
        if (fed && !(fed == Node("Output") && fedPort == GRAPH_OUTPUT_FIRST_PORT)) {
            EXPECT_FALSE(fed->GetPortById(GVPORT_INPUT, fedPort)) << fedPort;
        }
        // The undo restores the node for the next round, which needs the whole example graph, and
        // the tick after it takes the restored structure in with pruning still on.
        ASSERT_TRUE(host().CallCommand(COMMAND_UNDO, 0));
        EXPECT_TRUE(Node(name));
        Tick();
    }
}

namespace {

// The coordinates go in as NodeAreaRect and NodePortPoint return them, without the conversion that
// ScreenPoint makes for drags.
BaseContainer MouseDown(Int32 x, Int32 y)
{
    BaseContainer msg(MSG_INPUTEVENT);
    msg.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
    msg.SetInt32(INPUT_CHANNEL, 1);
    msg.SetInt32(INPUT_X, x);
    msg.SetInt32(INPUT_Y, y);
    return msg;
}

// What a master holds, read back by uid: class, rectangle and the wires into each node.
struct NodeState {
    std::string cls;
    NodeViewRect rect;
    std::vector<std::string> wires; // "source uid.port->input port"
    // Values are compared exactly, and the wires in port order, so an undo passes only if it
    // restores the position and the order of the inputs along with the connections.
    bool operator==(const NodeState& o) const
    {
        return cls == o.cls && rect.left == o.rect.left && rect.top == o.rect.top && rect.width == o.rect.width &&
               rect.height == o.rect.height && wires == o.wires;
    }
};
// Keyed by uid and not by pointer, so a snapshot can be compared with one taken after an undo or
// redo, when a node may be a different object. It copies what it needs and stays valid after nodes
// are deleted.
std::map<std::string, NodeState> ReadMaster(HostNodeMaster* master)
{
    std::map<std::string, NodeState> out;
    std::vector<HostGraphNode*> nodes;
    CollectTreeNodes(master->GetRoot()->GetDown(), nodes);
    for (HostGraphNode* n : nodes) {
        auto* node = dynamic_cast<kxhost::GraphNode*>(n);
        NodeState& s = out[node->uid];
        s.cls = GetGraphNodeShaderClass(n).ToUtf8();
        s.rect = ReadNodeViewRect(*n);
        for (Int32 i = 0; i < n->GetInPortCount(); ++i) {
            HostGraphNode* from = nullptr;
            HostGraphPort* port = nullptr;
            // Unconnected inputs add nothing to the wires. A wire from port 50000 of "checker"
            // into port 10000 would read "checker.50000->10000".
            if (n->GetInPort(i)->GetConnection(from, port))
                s.wires.push_back(dynamic_cast<kxhost::GraphNode*>(from)->uid + "." + std::to_string(port->GetMainId()) +
                                  "->" + std::to_string(n->GetInPort(i)->GetMainId()));
        }
    }
    return out;
}

// Adds nothing to the window fixture; it only gives the long editing session a suite name of its
// own.
class GraphEditorUi : public GraphEditorWindow {};

} // namespace

// One continuous session in which each step builds on the state left by the one before, so steps
// cannot be moved or dropped on their own. After most steps ticked() tells whether the change made
// the graph run again.
TEST_F(GraphEditorUi, EditAndUndo)
{
    GraphEditor& editor = Open();
    HostNodeView* view = editor.nodeView;
    ASSERT_TRUE(view);
    HostNodeMaster* master = view->GetNodeMaster();
    HostUserArea* area = view->GetUserArea();
    HostGraphNode* mix = Node("Mix");
    ASSERT_TRUE(mix);
    // Each step: whether the next tick evaluates the graph.
    HostString stamp = Stamp();
    // Runs one tick and tells whether the stamp moved. It keeps the new stamp as the next
    // baseline, so each call reports only on what happened since the last one.
    auto ticked = [&] {
        Tick();
        const bool ran = !(Stamp() == stamp);
        stamp = Stamp();
        return ran;
    };
    EXPECT_FALSE(ticked());
    const auto original = ReadMaster(master);

    // 1. The palette's constant dragged onto an empty place of the view: a new node, not wired.
    Ref().UserSet(GE_PALETTE_SEARCH, HostVariant(HostString("constant")));
    const auto rows = kxhost::TreeRows(editor.paletteView);
    // The number of rows serves as "not found"; the ASSERT after the loop catches it before it is
    // used as an index.
    size_t row = rows.size();
    for (size_t i = 0; i < rows.size(); ++i) {
        auto* item = static_cast<PaletteItem*>(static_cast<TreeItem*>(rows[i].object));
        if (item->data.GetType() == HostVariant::Type::String && item->data.GetString() == HostString("LWColorConstant"))
            row = i;
    }
    ASSERT_LT(row, rows.size());
    Int32 ax = 0, ay = 0, aw = 0, ah = 0;
    ASSERT_TRUE(kxhost::UserAreaRect(area, ax, ay, aw, ah));
    auto [dropX, dropY] = ScreenPoint(aw / 2, ah - 60);
    const size_t groups = UndoGroups();
    EXPECT_EQ(kxhost::TreeDragToDialog(editor.paletteView, row, Ref(), dropX, dropY, true), GraphEditor::kDropCursor);
    // Dragging in one node is one undo group. The count taken before the drop stays the baseline
    // for step 2 as well.
    EXPECT_EQ(UndoGroups(), groups + 1);
    HostGraphNode* constant = nullptr;
    for (HostGraphNode* n = master->GetRoot()->GetDown(); n; n = n->GetNext())
        if (GetGraphNodeShaderClass(n) == HostString("LWColorConstant"))
            constant = n;
    ASSERT_TRUE(constant);
    auto afterDrop = ReadMaster(master);
    EXPECT_EQ(afterDrop.size(), original.size() + 1);
    EXPECT_FALSE(ticked()) << "the new node reaches no output";

    // 2. The mix node's "input2" dropped on the mix node itself: its port, in one undo group.
    const Int32 input2 = GetShaderNodePortId(HostString("LWColorMix"), "input2");
    ASSERT_GT(input2, 0);
    // The port must not exist yet, otherwise the first drop below would have nothing to add.
    ASSERT_FALSE(mix->GetPortById(GVPORT_INPUT, input2));
    Int32 mx = 0, my = 0, mw = 0, mh = 0;
    ASSERT_TRUE(kxhost::NodeAreaRect(view, mix, mx, my, mw, mh));
    HostParameterDrag parameter;
    parameter.elements = {mix};
    parameter.parameterId = input2;
    // Both drops are accepted with the same cursor, but only the first adds the port. The total is
    // then groups + 2: one for the constant and one for the port.
    for (int twice = 0; twice < 2; ++twice)
        EXPECT_EQ(Drop(mx + mw / 2, my + mh / 2, DRAGTYPE_PARAMETER, &parameter), GraphEditor::kDropCursor);
    ASSERT_TRUE(mix->GetPortById(GVPORT_INPUT, input2));
    EXPECT_EQ(UndoGroups(), groups + 2) << "the second drop finds the port there";

    // 3. A drag from the constant's output to that port wires them.
    Int32 ox = 0, oy = 0, ix = 0, iy = 0;
    ASSERT_TRUE(kxhost::NodePortPoint(view, constant, GVPORT_OUTPUT, GRAPH_SHADER_FIRST_OUTPUT, ox, oy));
    ASSERT_TRUE(kxhost::NodePortPoint(view, mix, GVPORT_INPUT, input2, ix, iy));
    // The script must be set before the mouse press is sent, because the view follows the drag
    // while it handles that press. Its single point is the target port, where the wire is dropped.
    kxhost::SetMouseDragScript({{double(ix), double(iy)}});
    ASSERT_TRUE(kxhost::SendInput(area, MouseDown(ox, oy)));
    const auto wired = ReadMaster(master);
    const std::string constantUid = dynamic_cast<kxhost::GraphNode*>(constant)->uid;
    // The port was added last, so its wire is the last one read for the mix node.
    EXPECT_EQ(wired.at("mix").wires.back(), constantUid + ".50000->" + std::to_string(input2));
    EXPECT_TRUE(ticked()) << "the output now reaches the constant";

    // 4. A click on the constant selects it and shows it; nothing to evaluate.
    Int32 cx = 0, cy = 0, cw = 0, ch = 0;
    ASSERT_TRUE(kxhost::NodeAreaRect(view, constant, cx, cy, cw, ch));
    ASSERT_TRUE(kxhost::SendInput(area, MouseDown(cx + cw / 2, cy + ch - 4)));
    EXPECT_EQ(editor.selectedNodes, (std::vector<HostGraphNode*>{constant}));
    EXPECT_FALSE(ticked());

    // 5. Delete: the editor's delete command takes over the host's, in one undo group.
    BaseContainer key(MSG_INPUTEVENT);
    key.SetInt32(INPUT_DEVICE, DEVICE_KEYBOARD);
    key.SetInt32(INPUT_CHANNEL, KEY_DELETE);
    // Sent to the node view's area as a real key press and not as a command call, so the way from
    // the key to the editor's own delete command is tested too.
    ASSERT_TRUE(kxhost::SendInput(area, key));
    const auto deleted = ReadMaster(master);
    // Checked by the stored uid, because the constant's pointer may no longer be valid after the
    // delete.
    EXPECT_EQ(deleted.count(constantUid), 0u);
    EXPECT_TRUE(ticked());

    // Undo brings the node back with its wire (the same uid); redo removes it again.
    ASSERT_TRUE(host().CallCommand(COMMAND_UNDO, 0));
    // Compares the whole snapshot, so the undo must bring back class, rectangle and wire under the
    // same uid and leave the other nodes unchanged.
    EXPECT_EQ(ReadMaster(master), wired);
    EXPECT_TRUE(ticked());
    ASSERT_TRUE(host().CallCommand(COMMAND_REDO, 0));
    EXPECT_EQ(ReadMaster(master), deleted);
    // Undo and redo each change what reaches the output, so both must lead to a new evaluation on
    // the next tick, just as the delete itself did.
    EXPECT_TRUE(ticked());
}
