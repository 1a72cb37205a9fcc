// Which graph the editor shows and how it keeps that graph's material current: the shown graph,
// its fingerprints and evaluation, the timer and document changes; the selection display; the
// entry points the rest of the plug-in reaches the editor through.
#include "GraphEditor.h"

#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "GraphUtils.h"
#include "Preferences.h"
#include "ShaderInfo.h"
#include "base/Utils.h"

#include <kx/customgui.h>
#include <kx/nodeview.h>
#include <lw/lwshaderinfo.h>

#include <algorithm>

// Two routes bring a material up to date. The timer calls RefreshGraphState, which describes the
// graph as text and evaluates it only if that text differs from the last; other code calls
// ExecuteIfShown to evaluate at once. Both meet in ExecuteShownGraph, where the executing flag
// lets one evaluation run at a time and pendingChanges counts requests until the timer refreshes
// the preview. SetGraph switches graphs and resets all of this state, following the document's
// active material through CoreMessage. Descriptions are read under the graph's lock, which is
// released before evaluation starts.
GraphEditor* g_graphEditor = nullptr;

namespace {

HostDocument* ActiveDocument()
{
    HostServices* host = kx::Host();
    return host ? host->GetActiveDocument() : nullptr;
}

void PostUpdate()
{
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

// The host's running state: the user interacts with the editor (a drag in a view, playback).
// The viewport render reads the same state to choose what it waits for.
bool HostBusy()
{
    HostServices* host = kx::Host();
    return host && host->IsEditorInteracting();
}

// Compares pointers only, without reading through material. A null document gives false.
bool InDocument(HostDocument* doc, const HostMaterial* material)
{
    for (HostMaterial* m = doc ? doc->GetFirstMaterial() : nullptr; m; m = m->GetNext())
        if (m == material)
            return true;
    return false;
}

// Empty for null and for nodes that are not shader nodes, so callers can use emptiness as the test
// for both.
HostString ClassOf(HostGraphNode* node)
{
    return node && node->IsInstanceOf(ID_GRAPH_SHADER_NODE) ? GetGraphNodeShaderClass(node) : HostString();
}

} // namespace

// ---------------------------------------------------------------- entry points

void GraphEditor::AssertClosed()
{
    LWKX_ASSERT(g_graphEditor == nullptr);
}

// False means the editor is closed or something needed is missing. A node outside a graph material
// gives true with nothing shown.
bool GraphEditor::RevealNode(HostGraphNode* node, Int32 parameterId)
{
    GraphEditor* editor = g_graphEditor;
    HostDocument* doc = ActiveDocument();
    if (!editor || !editor->IsOpen() || !doc || !node || !node->GetNodeMaster())
        return false;
    HostMaterial* material = GetGraphMaterialElementOfNode(node);
    GraphMaterial* graph = GetGraphMaterialOfMaster(node->GetNodeMaster());
    if (!material || !graph)
        return true;
    // The material is made active before its graph is shown. CoreMessage follows the active
    // material, so otherwise the next document change could switch the editor back to another
    // graph.
    doc->SetActiveMaterial(material);
    editor->SetGraph(graph);
    if (editor->nodeView) {
        editor->nodeView->ShowNode(node, NODESHOW_SELECT);
        editor->UpdateSelection(parameterId);
    }
    return true;
}

bool GraphEditor::ExecuteIfShown(GraphMaterial* graph)
{
    return g_graphEditor && g_graphEditor->ExecuteShownGraph(graph, true);
}

// Reacts only to selection changes in graph materials, and returns false in every case. The
// selection is read again from the editor's own view, not from the master in the message.
bool GraphEditor::OnGvHook(NodeHookData* data)
{
    if (data && data->master && GetGraphMaterialOfMaster(data->master) && g_graphEditor &&
        data->event == NODEHOOK_SELECTIONCHANGED)
        g_graphEditor->UpdateSelection(-1);
    return false;
}

// Answers 1 to the message "neoa" and 0 to others or to no message. A null result is handed back
// untouched.
HostVariant* GraphEditor::OnOwnerQuery(HostVariant* result, const BaseContainer* message)
{
    if (result)
        *result = HostVariant(Int32(message && message->GetId() == KxFourCC("neoa") ? 1 : 0));
    return result;
}

// ---------------------------------------------------------------- the shown graph

GraphMaterial* GraphEditor::GetShownGraph() const
{
    HostNodeMaster* master = nodeView ? nodeView->GetNodeMaster() : nullptr;
    return master ? GetGraphMaterialOfMaster(master) : nullptr;
}

void GraphEditor::SetGraph(GraphMaterial* graph)
{
    HostMaterial* material = graph ? graph->GetMaterial() : nullptr;
    HostString title = baseTitle;
    if (material)
        title = HostString((baseTitle.ToUtf8() + " - " + material->GetName().ToUtf8()).c_str());
    // The title is set before the test for an unchanged graph, so renaming the material shown
    // still reaches the window title.
    if (!(title == currentTitle)) {
        SetTitle(title);
        currentTitle = title;
    }
    // Leaving here keeps the fingerprints, selection and pending count when the same graph is set
    // again, as CoreMessage does on document changes. A null graph always goes through the full
    // reset.
    if (graph && graph == GetShownGraph())
        return;
    UpdatePreview(true);
    selectedNodes.clear();
    if (nodeView) {
        if (graph && graph->nodeMaster) {
            nodeView->Attach(graph->nodeMaster, this);
            HostGraphNode* root = graph->nodeMaster->GetRoot();
            SelectedGraphNodeCollector selected;
            GraphNodeVisitor::Walk(selected, root);
            HostGraphNode* first = root ? root->GetDown() : nullptr;
            // If nothing is selected, the root's second child is selected, or the first if it is
            // the only one.
            if (selected.nodes.empty() && first)
                nodeView->SelectNode(first->GetNext() ? first->GetNext() : first, NODESELECT_NEW);
            // The flag asks for a single tidy-up when the graph is shown: unused ports go, nodes
            // are arranged and the view is fitted. It is cleared at once so that later visits keep
            // the user's layout.
            if (material && GetGraphMaterialFlag(material)) {
                CoreLockGuard guard(graph->lock);
                RemoveUnusedPorts(nodeView, root);
                ArrangeGraphNodes(root, material->GetDocument(), false);
                SetGraphMaterialFlag(material, false);
                nodeView->FitGraph();
            }
        } else {
            nodeView->Detach();
        }
        nodeView->Redraw();
    }
    // The palette is visible only with both a graph and the preference; the middle and right parts
    // depend on the graph alone.
    HideElement(GE_LEFT, !(graph && GetPrefBool(kPrefGraphShowPalette, true)));
    HideElement(GE_MIDDLE, !graph);
    HideElement(GE_RIGHT, !graph);
    Enable(GE_ATTRIBUTE_SEARCH_TOGGLE, graph != nullptr);
    if (auto* status = dynamic_cast<StatusBarGui*>(FindCustomGui(GE_STATUS, CUSTOMGUI_STATUSBAR))) {
        BaseContainer bar(STATUSBAR_CONTAINER);
        bar.SetString(STATUSBAR_TEXT, graph ? textWithGraph : textWithoutGraph);
        status->SetStatus(bar);
    }
    LayoutChanged(GE_MAIN);
    if (!graph)
        popup.Close(false);
    editing = graph != nullptr;
    shownGraph = graph;
    pendingChanges = 0;
    // Emptied so that RefreshGraphState below finds any non-empty description new and evaluates
    // the graph. The empty structure text has another effect: it marks the first pass, on which no
    // ports are pruned.
    evaluationFingerprint = HostString();
    structureFingerprint.clear();
    // The map records the nodes as they are now and is the state that PruneNodePorts later
    // compares the fresh one with.
    nodeMap = std::make_unique<GraphNodeMap>();
    if (HostGraphNode* root = graph && graph->nodeMaster ? graph->nodeMaster->GetRoot() : nullptr)
        nodeMap->CollectAllGraphNodes(root);
    RefreshGraphState();
}

// Compares two descriptions with those from the last pass. A change in connections may prune
// ports; a change in the evaluation text runs the graph. Does nothing when no graph is shown.
void GraphEditor::RefreshGraphState()
{
    HostNodeMaster* master = nodeView ? nodeView->GetNodeMaster() : nullptr;
    HostGraphNode* root = master ? master->GetRoot() : nullptr;
    GraphMaterial* graph = GetShownGraph();
    if (!root || !graph)
        return;
    const bool watchFiles = GetPrefBool(kPrefPreviewTextureDates, false);
    bool redraw = false;
    std::string evaluation;
    {
        CoreLockGuard guard(graph->lock);
        std::string structure = DescribeGraphConnections(root, true);
        if (structure != structureFingerprint) {
            if (GetPrefBool(kPrefGraphPrunePorts, false) && !structureFingerprint.empty() && nodeView) {
                auto fresh = std::make_unique<GraphNodeMap>();
                fresh->CollectAllGraphNodes(root);
                if (nodeMap)
                    PruneNodePorts(nodeView, *nodeMap, *fresh);
                redraw = true;
                nodeMap = std::move(fresh);
            }
            structureFingerprint = std::move(structure);
        }
        // Taken after the pruning, so the text describes the graph as the pruning left it.
        evaluation = DescribeShaderGraph(root, true);
        // Adding the hash makes a changed texture file alter the text even though the graph itself
        // is the same.
        if (watchFiles)
            evaluation += std::to_string(GraphMaterial::TextureFilesHash(graph->GetMaterial()));
    }
    const HostString fingerprint(evaluation.c_str());
    if (!(fingerprint == evaluationFingerprint)) {
        // Once the evaluation has run, the host update is left to it; it posts one only if the
        // material changed.
        if (ExecuteShownGraph(graph, false))
            redraw = false;
        evaluationFingerprint = fingerprint;
    }
    if (redraw)
        PostUpdate();
}

// Evaluates the graph only if it is the one shown, the window is open and there is an active
// document. False means no evaluation ran here.
bool GraphEditor::ExecuteShownGraph(GraphMaterial* graph, bool storeFingerprint)
{
    HostDocument* doc = ActiveDocument();
    if (!graph || graph != GetShownGraph() || !doc || !IsOpen())
        return false;
    // Counted before the flag is tested, so a request turned away during a graph change still
    // makes the timer refresh the preview.
    ++pendingChanges;
    // exchange returns the old value: false means this call now holds the flag and must clear it
    // at the end, true means another holder has it and will restore it.
    if (executing.exchange(true))
        return false;
    HostMaterial* material = graph->GetMaterial();
    GraphMaterial::UpdateMaterial(material, true);
    // Storing the text here lets the next RefreshGraphState find it unchanged and skip a second
    // evaluation, as long as texture files are not being watched.
    if (storeFingerprint) {
        HostGraphNode* root = GetViewRoot(nodeView);
        CoreLockGuard guard(graph->lock);
        evaluationFingerprint = root ? HostString(DescribeShaderGraph(root, true).c_str()) : HostString();
    }
    bool changed = false;
    GraphMaterial::ExecuteGraph(material, changed);
    if (changed)
        PostUpdate();
    executing.exchange(false);
    return true;
}

bool GraphEditor::CoreMessage(Int32 id, const BaseContainer& msg)
{
    if (id != COREMSG_DOCUMENTCHANGED || !CheckCoreMessage(msg, &lastCoreMessage))
        return HostAsyncDialog::CoreMessage(id, msg);
    if (HostDocument* doc = ActiveDocument()) {
        HostMaterial* active = doc->GetActiveMaterial();
        if (GraphMaterial* graph = active ? GetGraphMaterialData(active) : nullptr) {
            SetGraph(graph);
        } else {
            // An active material without a graph does not empty the editor. The old graph stays
            // until its material is no longer in the active document.
            GraphMaterial* shown = GetShownGraph();
            if (!shown)
                shown = shownGraph;
            if (shown && !InDocument(doc, shown->GetMaterial()))
                SetGraph(nullptr);
        }
    }
    // The graph still follows the active material; only the redraws wait for a quiet host.
    if (HostBusy())
        return true;
    if (nodeView)
        nodeView->Redraw();
    MenuInitString(GE_MENU_PREVIEWS, true, ArePreviewsEnabled());
    return true;
}

// While the host is busy nothing is done and pendingChanges keeps growing. Three evaluations
// during a drag leave it at 3, and the first quiet tick answers them with one preview refresh.
void GraphEditor::Timer(const BaseContainer&)
{
    if (HostBusy())
        return;
    RefreshGraphState();
    if (pendingChanges > 0 && GetShownGraph()) {
        GraphMaterial::UpdatePreview(shownGraph->GetMaterial(), true);
        pendingChanges = 0;
        UpdatePreview(false);
    }
}

// ---------------------------------------------------------------- selection display

void GraphEditor::UpdateSelection(Int32 parameterId)
{
    SelectedGraphNodeCollector collector;
    GraphNodeVisitor::Walk(collector, GetViewRoot(nodeView));
    std::vector<HostGraphNode*> a = collector.nodes, b = selectedNodes;
    // Sorted copies make the comparison ignore order, so A, B equals B, A. selectedNodes keeps the
    // walk order, because its first node decides which description and attributes are shown.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // -1 means no particular parameter. Any other id goes on even with the same selection, so that
    // RevealNode can still scroll to it.
    if (a == b && parameterId == -1)
        return;
    selectedNodes = collector.nodes;
    // The first node's class description, empty for a node without a class the catalogue knows.
    const HostString className = selectedNodes.empty() ? HostString() : GetGraphNodeShaderClass(selectedNodes.front());
    const LWShaderGUIInfo* info = className.IsEmpty() ? nullptr : ShaderInfo::GetGUIInfo(className.ToUtf8().c_str());
    SetDescriptionText(HostString(info && info->GetDescription() ? info->GetDescription() : ""));
    ShowInAttributes(selectedNodes, parameterId >= 0, parameterId);
}

// Nodes of different shader classes are not shown together: Light_Dome, NormalMap, Light_Dome
// keeps the first and third. If the first node has no class, all of them are passed on.
void GraphEditor::ShowInAttributes(const std::vector<HostGraphNode*>& nodes, bool scroll, Int32 parameterId)
{
    std::vector<HostElement*> kept;
    const HostString firstClass = nodes.empty() ? HostString() : ClassOf(nodes.front());
    if (!firstClass.IsEmpty()) {
        kept.push_back(nodes.front());
        for (size_t i = 1; i < nodes.size(); ++i)
            if (nodes[i] && ClassOf(nodes[i]) == firstClass)
                kept.push_back(nodes[i]);
    } else {
        kept.assign(nodes.begin(), nodes.end());
    }
    if (auto* panel = dynamic_cast<DescriptionGui*>(attributes)) {
        // Read before SetObjects replaces the panel's contents, since the outgoing node's class is
        // the key its fold state is saved under.
        const std::vector<HostElement*> shown = panel->GetObjects();
        HostGraphNode* previous = shown.empty() ? nullptr : shown.front()->ToGraphNode();
        HostElement* first = kept.empty() ? nullptr : kept.front();
        const HostString previousClass = ClassOf(previous);
        // Going from a Sprite to a NormalMap saves the current folds under Sprite, then loads
        // those kept for NormalMap. A class with nothing saved takes over the current folds.
        if (previous && previous != first && !previousClass.IsEmpty())
            foldStatesByClass[previousClass] = foldState;
        if (!firstClass.IsEmpty()) {
            const auto it = foldStatesByClass.find(firstClass);
            if (it != foldStatesByClass.end())
                foldState = it->second;
        }
        panel->SetObjects(kept, 0);
        if (scroll)
            panel->ShowParameter(DescriptionId(parameterId));
    } else if (ActiveDocument()) {
        kx::ShowInAttributeManager(ID_GRAPH_EDITOR_OWNER, kept, DescriptionId());
    }
}
