// The editor's registration (node hook, twelve commands, manager entry, attribute owner) and its
// commands: opening the window, connecting to the output, cut, copy, paste, delete, texture
// nodes, port and colour clean-ups, the palette popup and the arrangement.
#include "GraphEditor.h"

#include "GraphMaterial.h"
#include "GraphUtils.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Icons.h"
#include "base/LWFile.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/nodeview.h>
#include <lw/lwcore.h>

namespace {

// Commands act on one shared GraphEditor, held in g_graphEditor, which is created the first time
// the window is opened or its layout restored. The host calls Execute on a command object, which
// checks that the window is open and lets Run pick the action by id. Actions that change nodes
// take the graph's lock for just that step and ask the host to update afterwards. Registration has
// to put the node hook in place before anything else, because a host without a user interface gets
// the hook alone.
constexpr Int32 kCommandInfo = 0x10000000;
constexpr Int32 kHookInfo = 1001141;
constexpr Int32 kDialogPopup = 21;

void PostUpdate()
{
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

HostDocument* ActiveDocument()
{
    HostServices* host = kx::Host();
    return host ? host->GetActiveDocument() : nullptr;
}

// Both tests are needed: the pointer is null until the first opening, and the object outlives its
// window, since closing the window does not delete it here.
bool EditorOpen()
{
    return g_graphEditor && g_graphEditor->IsOpen();
}

// Owns the editor object: Execute or RestoreLayout creates it, whichever comes first, and the
// destructor deletes it. Resetting the pointer to null matters because GraphEditor::AssertClosed
// and the static entry points test it.
class OpenGraphEditorCommand final : public CommandData {
public:
    ~OpenGraphEditorCommand() override
    {
        delete g_graphEditor;
        g_graphEditor = nullptr;
    }
    bool Execute(HostDocument*) override
    {
        if (!g_graphEditor)
            g_graphEditor = new GraphEditor();
        g_graphEditor->Open(DIALOG_FLOATING, ID_OPEN_SHADER_GRAPH_EDITOR, 60, 60, 800, 600);
        return true;
    }
    bool RestoreLayout(void* layoutData) override
    {
        if (!g_graphEditor)
            g_graphEditor = new GraphEditor();
        return g_graphEditor->RestoreLayout(ID_OPEN_SHADER_GRAPH_EDITOR, layoutData);
    }
    Int32 GetState(HostDocument* doc) override { return COMMANDSTATE_ENABLED | EngineCommandState(doc); }
};

// The eleven commands on the shown graph.
class GraphEditorCommand final : public CommandData {
public:
    explicit GraphEditorCommand(Int32 id) : m_id(id) {}
    bool Execute(HostDocument*) override { return EditorOpen() && Run(*g_graphEditor); }
    // An open window is not enough: editing is set by SetGraph only while a graph is shown, so the
    // commands are off in an empty editor.
    Int32 GetState(HostDocument*) override
    {
        return EditorOpen() && g_graphEditor->editing ? COMMANDSTATE_ENABLED : 0;
    }
    bool Message(Int32 id, void* data) override
    {
        if (id == MSG_STANDARD_COMMAND && data) {
            auto* query = static_cast<StandardCommandQuery*>(data);
            query->manager = ID_OPEN_SHADER_GRAPH_EDITOR;
            // Cut, copy, paste, delete and the popup each name a counterpart id; the other six
            // commands answer 0.
            query->standard = m_id == ID_CMD_CUT_NODES      ? 12106
                              : m_id == ID_CMD_COPY_NODES   ? 12107
                              : m_id == ID_CMD_PASTE_NODES  ? 12108
                              : m_id == ID_CMD_DELETE_NODES ? 12109
                              : m_id == ID_CMD_NODE_POPUP   ? 1027384
                                                            : 0;
            return true;
        }
        return CommandData::Message(id, data);
    }

private:
    bool Run(GraphEditor& editor) const;
    Int32 m_id;
};

// Gathers everything the actions may need first, with null for whatever is absent, and leaves each
// case to refuse what it cannot do without. A non-null master or root implies a non-null nodeView,
// which is why later uses of the view are not tested again.
bool GraphEditorCommand::Run(GraphEditor& editor) const
{
    HostNodeMaster* master = editor.nodeView ? editor.nodeView->GetNodeMaster() : nullptr;
    HostGraphNode* root = master ? master->GetRoot() : nullptr;
    GraphMaterial* shown = editor.GetShownGraph();
    HostDocument* doc = ActiveDocument();
    switch (m_id) {
    case ID_CMD_CONNECT_FIRST_OUTPUT: return editor.ConnectSelectionToOutput(GRAPH_OUTPUT_FIRST_PORT, true);
    case ID_CMD_CONNECT_LAST_OUTPUT: return editor.ConnectSelectionToOutput(GRAPH_OUTPUT_FIRST_PORT + 5, false);
    case ID_CMD_COPY_NODES:
        if (!shown)
            return false;
        // The previous copy source is let go before the new selection is copied, and the shown
        // material is recorded as the source afterwards, so that paste can find the clipboard
        // through it.
        editor.ReleaseCopySource();
        shown->CopySelection();
        editor.SetCopySource(shown->GetMaterial());
        PostUpdate();
        return true;
    case ID_CMD_CUT_NODES:
        if (!doc || !master || !shown)
            return false;
        editor.ReleaseCopySource();
        doc->StartUndo();
        // The undo step is recorded before the nodes are removed, so it holds the graph as it was
        // with them.
        master->AddUndo();
        shown->CopySelection();
        editor.SetCopySource(shown->GetMaterial());
        {
            // The block ends the lock before EndUndo and PostUpdate. While it is held,
            // ExecuteShownGraph only counts the request and returns false, so a half-finished
            // removal is not evaluated.
            GraphChangeLock lock(&editor, shown);
            editor.nodeView->RemoveSelected(root);
        }
        doc->EndUndo();
        PostUpdate();
        return true;
    case ID_CMD_PASTE_NODES: {
        if (!doc || !master)
            return false;
        GraphMaterial* source = editor.GetCopySourceGraph();
        // With no source or an empty clipboard nothing is pasted and no undo group is opened, yet
        // the command still reports true.
        if (source && source->clipboard) {
            doc->StartUndo();
            master->AddUndo();
            {
                // The clipboard comes from the source graph, while the lock is taken on the shown
                // one, because that is the graph being changed.
                GraphChangeLock lock(&editor, shown);
                master->PasteNodes(source->clipboard, 1, 0, NODEPASTE_HOSTPLACES, NODEPASTE_HOSTPLACES, false, nullptr);
            }
            doc->EndUndo();
        }
        PostUpdate();
        return true;
    }
    case ID_CMD_DELETE_NODES:
        if (!doc || !master)
            return false;
        doc->StartUndo();
        master->AddUndo();
        {
            GraphChangeLock lock(&editor, shown);
            editor.nodeView->RemoveSelected(root);
        }
        doc->EndUndo();
        PostUpdate();
        return true;
    case ID_CMD_ADD_TEXTURE_NODE: {
        HostUserArea* area = editor.nodeView ? editor.nodeView->GetUserArea() : nullptr;
        if (!shown || !master || !area)
            return false;
        LWFile file;
        file.Reset();
        // Cancelling the file dialog counts as handled, so it returns true without touching the
        // graph.
        if (!file.ChooseFile(doc))
            return true;
        // There is no drop point for a command, so the middle of the view is used: an area of 800
        // by 600 gives 400, 300.
        return editor.DropTexture(area->GetWidth() / 2, area->GetHeight() / 2, nullptr, &file);
    }
    case ID_CMD_REMOVE_UNUSED_PORTS:
        if (!shown || !root)
            return false;
        {
            // A plain lock, without the editor's executing flag that GraphChangeLock would also
            // set.
            CoreLockGuard guard(shown->lock);
            RemoveUnusedPorts(editor.nodeView, root);
        }
        PostUpdate();
        return true;
    case ID_CMD_UPDATE_NODE_COLORS:
        if (!shown || !root)
            return false;
        {
            CoreLockGuard guard(shown->lock);
            UpdateNodeColors(root, true);
        }
        PostUpdate();
        return true;
    case ID_CMD_NODE_POPUP: return editor.ShowNodePopup();
    case ID_CMD_ARRANGE_GRAPH: {
        if (!shown || !root)
            return false;
        HostDocument* rootDoc = root->GetDocument();
        bool arranged = false;
        {
            GraphChangeLock lock(&editor, shown);
            // Undo goes through the root's own document, not the active one. If there is none, or
            // it cannot start an undo group, the nodes are still arranged, but without undo;
            // EndUndo therefore sits only in the branch where StartUndo succeeded.
            if (rootDoc && rootDoc->StartUndo()) {
                master->AddUndo();
                arranged = ArrangeGraphNodes(root, rootDoc, true);
                rootDoc->EndUndo();
            } else {
                arranged = ArrangeGraphNodes(root, nullptr, false);
            }
        }
        editor.nodeView->Redraw();
        editor.nodeView->RefreshTree(root);
        PostUpdate();
        return arranged;
    }
    default: return false;
    }
}

// A command's id and the resource number of its title; 0 gives an empty title, as for cut, copy,
// paste and delete.
struct CommandEntry {
    Int32 id;
    Int32 name;
};
const CommandEntry kCommands[] = {
    {ID_CMD_CONNECT_FIRST_OUTPUT, 249}, {ID_CMD_CONNECT_LAST_OUTPUT, 250}, {ID_CMD_CUT_NODES, 0},
    {ID_CMD_COPY_NODES, 0},             {ID_CMD_PASTE_NODES, 0},           {ID_CMD_DELETE_NODES, 0},
    {ID_CMD_ADD_TEXTURE_NODE, 251},     {ID_CMD_REMOVE_UNUSED_PORTS, 252}, {ID_CMD_UPDATE_NODE_COLORS, 270},
    {ID_CMD_NODE_POPUP, 271},           {ID_CMD_ARRANGE_GRAPH, 272},
};

bool OnGvHookCallback(NodeHookData* data)
{
    return GraphEditor::OnGvHook(data);
}

} // namespace

// Returns false only when no graph is shown. If the screen position cannot be worked out, the
// popup stays closed but the command still counts as handled.
bool GraphEditor::ShowNodePopup()
{
    if (!editing)
        return false;
    // These values remain if the mouse cannot be read, and are still passed on to Local2Global.
    Int32 x = -1, y = -1;
    // The mouse in the editor's own coordinates, then to the screen for the popup.
    BaseContainer mouse;
    if (GetInputState(DEVICE_MOUSE, 1, mouse)) {
        x = Int32(mouse.GetFloat(INPUT_X, -1.0));
        y = Int32(mouse.GetFloat(INPUT_Y, -1.0));
    }
    if (Local2Global(x, y)) {
        popup.screenX = x;
        popup.screenY = y;
        popup.Open(kDialogPopup, ID_CMD_NODE_POPUP, x, y, 300, 300);
    }
    return true;
}

// Stops at the first registration that fails and returns false.
bool RegisterGraphEditor()
{
    HostServices* host = kx::Host();
    HostNodeWorld* world = host ? host->GetNodeWorld() : nullptr;
    NodeHookRecord hook;
    hook.name = HostString("Lorvane GvHook");
    hook.id = ID_GRAPH_EDITOR_HOOK;
    hook.info = kHookInfo;
    hook.callback = &OnGvHookCallback;
    if (!world || !world->RegisterHook(hook)) {
        LW_Log(LW_LOG_ERROR, "Cannot Register hook");
        return false;
    }
    // Returning true here makes a host without a user interface a success: it has the hook and
    // needs no commands.
    if (!IsInteractiveHost())
        return true;
    const HostString title = GetResourceText(248);
    HostBitmap* icon = LoadPluginIcon("icon-graph.tif", 32, 32, 1.0);
    const bool opened = RegisterCommandPlugin(ID_OPEN_SHADER_GRAPH_EDITOR, title, kCommandInfo, icon, HostString(),
                                              new OpenGraphEditorCommand());
    // Released before the result is tested, so the icon is freed on the failing path too.
    ReleaseIcon(icon);
    // host needs no test here: world was obtained through it, and a null world has already
    // returned.
    if (!opened || !host->RegisterManager(ID_OPEN_SHADER_GRAPH_EDITOR, title))
        return false;
    for (const CommandEntry& e : kCommands)
        if (!RegisterCommandPlugin(e.id, e.name ? GetResourceText(e.name) : HostString(), kCommandInfo, nullptr,
                                   HostString(), new GraphEditorCommand(e.id)))
            return false;
    return true;
}

// The owner id registered here is the one ShowInAttributes passes when it falls back on the host's
// attribute manager.
bool RegisterGraphEditorMessage()
{
    return kx::RegisterAttributeOwner(ID_GRAPH_EDITOR_OWNER, GetResourceText(248), &GraphEditor::OnOwnerQuery);
}
