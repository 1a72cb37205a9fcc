// The shader-graph editor: the window over a graph material's node graph (palette, node view,
// attribute panel, preview), the shown-graph tracking, drops, its palette popup, the twelve
// editor commands with their registration and hook, and the clean-up walks of graphs.
#pragma once
#include "base/PreviewArea.h"
#include "base/RenderPath.h"
#include "base/TreeView.h"

#include <kx/dialog.h>
#include <kx/graph.h>
#include <kx/host.h>
#include <kx/nodeview.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

class GraphEditor;
class GraphMaterial;
class GraphNodeMap;
class HostNodeView;
class LWFile;
class LWShaderGUIInfo;
namespace ShaderCatalogue {
struct CategoryNode;
}

bool RegisterGraphEditor();
bool RegisterGraphEditorMessage();

// The one editor window; null while none exists. Only the opening command writes it.
extern GraphEditor* g_graphEditor;

// Ids the editor and its commands share.
enum : Int32 {
    ID_GRAPH_EDITOR_HOOK = 1036228,
    ID_GRAPH_EDITOR_OWNER = 1038654,
    ID_PALETTE_DRAGTYPE = 1036763,
    ID_CMD_CONNECT_FIRST_OUTPUT = 1036764,
    ID_CMD_CONNECT_LAST_OUTPUT = 1038682,
    ID_CMD_CUT_NODES = 1036768,
    ID_CMD_COPY_NODES = 1036769,
    ID_CMD_PASTE_NODES = 1036770,
    ID_CMD_DELETE_NODES = 1036771,
    ID_CMD_ADD_TEXTURE_NODE = 1036775,
    ID_CMD_REMOVE_UNUSED_PORTS = 1038658,
    ID_CMD_UPDATE_NODE_COLORS = 1038659,
    ID_CMD_NODE_POPUP = 1040216,
    ID_CMD_ARRANGE_GRAPH = 1040182,
    // The host's hook event after the view's selection changed.
    GVHOOK_SELECTION_CHANGED = 400000014,
};

// Gadgets and menu entries of the editor window.
enum : Int32 {
    GE_MAIN = 1001,
    GE_LEFT,
    GE_MIDDLE,
    GE_RIGHT,
    GE_BOTTOM,
    GE_PREVIEW1_GROUP,
    GE_PREVIEW2_GROUP,
    GE_PREVIEW1_INNER,
    GE_PREVIEW2_INNER,
    GE_ATTRIBUTE_GROUP,
    GE_PALETTE_GROUP,
    GE_PALETTE_SEARCH_ROW,
    GE_ATTRIBUTE_SEARCH_BAR,
    GE_ATTRIBUTE_SEARCH_ROW,
    GE_ATTRIBUTES,
    GE_PALETTE,
    GE_NODE_VIEW,
    GE_PREVIEW1,
    GE_PREVIEW2,
    GE_STATUS,
    GE_DESCRIPTION,
    GE_PALETTE_SEARCH,
    GE_PALETTE_SEARCH_CLEAR,
    GE_ATTRIBUTE_SEARCH_TOGGLE,
    GE_ATTRIBUTE_SEARCH_CLEAR,
    GE_ATTRIBUTE_SEARCH,
    GE_MENU_PREVIEWS, // 1027
    GE_MENU_ASK_TEXTURE,
    GE_MENU_WATCH_FILES,
    GE_MENU_PRUNE_PORTS,
    GE_MENU_PREVIEW_NONE,
    GE_MENU_PREVIEW_SLOT1,
    GE_MENU_PREVIEW_SLOT2,
    GE_MENU_DESCRIPTION,
    GE_MENU_PALETTE,
    GE_MENU_HELP_GRAPH,
    GE_MENU_HELP_SHADERS, // 1037
};

// ---------------------------------------------------------------- node walks and clean-ups

// A walk over a node and its descendants in tree order.
class GraphNodeVisitor {
public:
    virtual ~GraphNodeVisitor() = default;
    // Whether to descend into the node (and call Leave for it).
    virtual bool Enter(HostGraphNode* node)
    {
        (void)node;
        return true;
    }
    virtual void Leave(HostGraphNode* node) { (void)node; }
    static void Walk(GraphNodeVisitor& visitor, HostGraphNode* node);
};

// The selected nodes, each before its descendants.
class SelectedGraphNodeCollector : public GraphNodeVisitor {
public:
    bool Enter(HostGraphNode* node) override;
    std::vector<HostGraphNode*> nodes;
};

// Removes every unconnected input port below and after root (the output node keeps 10000).
void RemoveUnusedPorts(HostNodeView* view, HostGraphNode* root);
// Removes the ports of nodes in both maps whose parameter vanished between them.
void PruneNodePorts(HostNodeView* view, const GraphNodeMap& stored, const GraphNodeMap& fresh);
// Writes the catalogue colour into the node and its descendants (and its following siblings).
void UpdateNodeColors(HostGraphNode* node, bool withSiblings);
HostGraphNode* GetViewRoot(HostNodeView* view);

// ---------------------------------------------------------------- the palette

class PaletteItem : public TreeItem {
public:
    PaletteItem() = default;
    bool IsSelected() const override { return selectable && selected; }
    void SetSelected(bool value) override { selected = value; }
    bool IsOpen() const override { return open; }
    void SetOpen(bool value) override { open = value; }
    void SetTitleFromCategory(const ShaderCatalogue::CategoryNode& category);
    void SetText(Int32 column, const HostString& text) override
    {
        (void)column, (void)text;
    }
    bool GetText(Int32 column, HostString& text) const override;
    Int32 GetDragType() const override { return ID_PALETTE_DRAGTYPE; }
    // Creates what the item stands for at the view point; a folder does nothing.
    virtual void DropOnView(GraphEditor* editor, bool dropped, Int32 x, Int32 y)
    {
        (void)editor, (void)dropped, (void)x, (void)y;
    }

    HostString category;
    HostString displayName;
    HostVariant data;
    Int32 sortOrder = 100;
    double color[3] = {-1.0, -1.0, -1.0};
    bool flat = false;
};

class ShaderClassPaletteItem : public PaletteItem {
public:
    ShaderClassPaletteItem(const LWShaderGUIInfo* info, GraphEditor* owner) : classInfo(info), editor(owner) {}
    void SetSelected(bool value) override;
    void DropOnView(GraphEditor* editor, bool dropped, Int32 x, Int32 y) override;
    const LWShaderGUIInfo* classInfo = nullptr;
    GraphEditor* editor = nullptr;
};

class SpecialNodePaletteItem : public PaletteItem {
public:
    SpecialNodePaletteItem(Int32 type, Int32 shaderType, const HostString& text, GraphEditor* owner)
        : nodeType(type), hostShaderType(shaderType), description(text), editor(owner)
    {
    }
    void SetSelected(bool value) override;
    void DropOnView(GraphEditor* editor, bool dropped, Int32 x, Int32 y) override;
    Int32 nodeType = 0;
    Int32 hostShaderType = 0;
    HostString description;
    GraphEditor* editor = nullptr;
};

// The order of palette rows: lower sort order, then folders, then display names.
bool PaletteItemBefore(const TreeItem* a, const TreeItem* b);
// Fills root from the catalogue: a folder tree of categories, or a flat list (the popup).
void BuildNodePalette(PaletteItem& root, GraphEditor* editor, bool flat);

class NodePalettePopup;
class PaletteTreeFunctions : public TreeViewFunctions {
public:
    PaletteTreeFunctions();
    Int32 GetCellWidth(void* root, void* userData, void* obj, Int32 column, HostUserArea* area) override;
    Int32 GetHeaderColumnWidth(void* root, void* userData, Int32 column, HostUserArea* area) override;
    Int32 GetLineHeight(void* root, void* userData, void* obj, Int32 column, HostUserArea* area) override;
    void DrawCell(void* root, void* userData, void* obj, Int32 column, const TreeDrawInfo& info) override;
    bool DrawHeaderCell(void* root, void* userData, Int32 column, const TreeDrawInfo& info) override;
    void Select(void* root, void* userData, void* obj, Int32 mode) override;
    bool InputEvent(void* root, void* userData, void* obj, Int32 column, const BaseContainer& msg) override;
    void CreateContextMenu(void* root, void* userData, void* obj, Int32 column, BaseContainer& menu) override;

    HostString header;
    NodePalettePopup* popup = nullptr; // the popup's own instance only
};

// The flat palette opened at the mouse over the node view.
class NodePalettePopup : public HostAsyncDialog {
public:
    explicit NodePalettePopup(GraphEditor* owner);
    ~NodePalettePopup() override;
    bool CreateLayout() override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    Int32 Message(const BaseContainer& msg, BaseContainer& result) override;

    void Filter(const HostString& text);
    bool CreateSelected();
    void Close(bool bringBack);
    // The first visible, selected top-level row.
    PaletteItem* GetSelectedItem() const;

    TreeViewGui* tree = nullptr;
    GraphEditor* editor = nullptr;
    PaletteTreeFunctions functions;
    PaletteItem root;
    Int32 screenX = 0, screenY = 0;
};

// ---------------------------------------------------------------- the window

class GraphEditor : public HostAsyncDialog {
public:
    GraphEditor();
    ~GraphEditor() override;

    bool CreateLayout() override;
    bool InitValues() override;
    bool CoreMessage(Int32 id, const BaseContainer& msg) override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    void Timer(const BaseContainer& msg) override;
    void DestroyWindow() override;
    Int32 Message(const BaseContainer& msg, BaseContainer& result) override;

    // Entry points for the rest of the plug-in (no-ops without an editor).
    static void AssertClosed();
    static bool RevealNode(HostGraphNode* node, Int32 parameterId);
    // True when the open editor shows the graph and evaluated it again.
    static bool ExecuteIfShown(GraphMaterial* graph);
    static bool OnGvHook(NodeHookData* data);
    // The attribute manager's question to the editor's owner entry: 1 for 'neoa', else 0.
    static HostVariant* OnOwnerQuery(HostVariant* result, const BaseContainer* message);

    // Shown graph (the node view's master's graph material).
    void SetGraph(GraphMaterial* graph);
    GraphMaterial* GetShownGraph() const;
    bool ExecuteShownGraph(GraphMaterial* graph, bool storeFingerprint);
    void RefreshGraphState();

    void UpdateSelection(Int32 parameterId);
    void ShowInAttributes(const std::vector<HostGraphNode*>& nodes, bool scroll, Int32 parameterId);

    void UpdatePreviewPlacement();
    void UpdatePreview(bool force);
    bool ConnectSelectionToOutput(Int32 port, bool allowRedirect);
    void ReleaseCopySource();
    GraphMaterial* GetCopySourceGraph() const;
    void SetCopySource(HostElement* material);

    // Node creation from drops (view coordinates).
    HostGraphNode* DropParent(Int32 x, Int32 y) const;
    HostGraphNode* CreateShaderClassNode(HostNodeMaster* master, const LWShaderGUIInfo* info, HostGraphNode* parent,
                                         Int32 x, Int32 y);
    HostGraphNode* CreateSpecialNode(HostNodeMaster* master, Int32 nodeType, Int32 hostShaderType,
                                     HostGraphNode* parent, Int32 x, Int32 y);
    bool DropTexture(Int32 x, Int32 y, const HostPath* path, const LWFile* file);
    HostGraphNode* DropHostShader(Int32 x, Int32 y, HostShader* shader, bool copy);
    HostGraphNode* DropGraphMaterial(Int32 x, Int32 y, HostMaterial* material);

    // The effective preview placement: 0 none, 1 slot 1 (left), 2 slot 2 (right).
    static Int32 EffectivePreviewPlacement();
    void SetDescriptionText(const HostString& text);
    bool ShowNodePopup();

    // A screen point (drops, the popup's place) to the node view's area; false outside it.
    bool ScreenToView(Int32& x, Int32& y) const;

    static constexpr Int32 kDropCursor = 19;

    // Host objects owned through the node world.
    HostNodeShape* nodeShape = nullptr;
    HostNodeShape* groupShape = nullptr;
    HostNodeView* nodeView = nullptr;
    std::vector<HostGraphNode*> selectedNodes;
    HostCustomGui* attributes = nullptr;
    HostLink copySource;
    BaseContainer foldState;
    std::map<HostString, BaseContainer, HostStringLess> foldStatesByClass;
    ShaderPreviewArea preview;
    TreeViewGui* paletteView = nullptr;
    PaletteTreeFunctions paletteFunctions;
    PaletteItem paletteRoot;
    Int32 pendingChanges = 0;
    Int32 lastCoreMessage = -1;
    HostString evaluationFingerprint;
    std::atomic<bool> executing{false};
    GraphMaterial* shownGraph = nullptr;
    HostString baseTitle;
    HostString currentTitle;
    BaseContainer columnWeights;
    HostString textWithoutGraph;
    HostString textWithGraph;
    bool attributeSearchShown = false;
    bool editing = true;
    std::string structureFingerprint;
    std::unique_ptr<GraphNodeMap> nodeMap;
    NodePalettePopup popup;

private:
    bool HandleDrop(const BaseContainer& msg);
};

// Holds the graph material's lock over one change of its graph (renders read it on other
// threads); evaluations the change sets off in between are left to the editor's next tick.
class GraphChangeLock {
public:
    GraphChangeLock(GraphEditor* editor, GraphMaterial* graph);
    ~GraphChangeLock();
    GraphChangeLock(const GraphChangeLock&) = delete;
    GraphChangeLock& operator=(const GraphChangeLock&) = delete;

private:
    GraphEditor* m_editor;
    GraphMaterial* m_graph;
    bool m_wasExecuting = false;
};
