// The shader-graph editor window: its layout and menus, the preferences behind them, the preview
// placement, drops onto the node view, connecting the selection to the output and the copy source.
#include "GraphEditor.h"

#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "GraphUtils.h"
#include "Preferences.h"
#include "ShaderGraphEditor.h"
#include "base/Icons.h"
#include "base/LWFile.h"
#include "base/Utils.h"

#include <kx/customgui.h>
#include <kx/dragdrop.h>
#include <kx/nodeview.h>
#include <lw/lwshaderinfo.h>

#include <cstring>

namespace {

// Set only on GE_MAIN, the one group whose column weights are loaded in CreateLayout and saved in
// Message.
constexpr Int32 kWeightsAllowed = 0x10000;
constexpr Int32 kKeyEscape = KEY_ESCAPE;
constexpr Int32 kClearIcon = 300000187;
constexpr Int32 kToggleOffIcon = 300000199;
constexpr Int32 kToggleOnIcon = 300000198;
constexpr Int32 kBitmapShader = Xbitmap;
constexpr Int32 kHostShader = Xbase;
constexpr Int32 kSubstanceAsset = 1032106;
constexpr Int32 kSearchNames = DESCRIPTIONSEARCH_NAMES;
// Compared with GetCategory() of a shader's class info to decide whether a node must go to the
// light port of the output.
constexpr Int32 kLightClassKind = 4;
constexpr const char* kHelpGraph = "https://docs.lorvane.example/korvix/shader-graph/";
constexpr const char* kHelpShaders = "https://docs.lorvane.example/korvix/shaders/";

// Null when the host services are not available or no document is active, so callers test the
// result before using it.
HostDocument* ActiveDocument()
{
    HostServices* host = kx::Host();
    return host ? host->GetActiveDocument() : nullptr;
}

// Goes through UTF-8 because TrimBlanks edits a std::string in place. A text of blanks alone comes
// back empty, which the palette search treats as no filter.
HostString Trimmed(const HostString& text)
{
    std::string s = text.ToUtf8();
    TrimBlanks(s);
    return HostString(s.c_str());
}

// Flips the stored value and returns the new one, ready for a menu tick. The fallback has to match
// the one used where the same preference is read: an unset palette preference counts as true, so
// its first toggle must store false.
bool TogglePref(Int32 id, bool fallback)
{
    const bool value = !GetPrefBool(id, fallback);
    SetPrefBool(id, value);
    return value;
}

// Searches below the root and returns the first output node in the order CollectTreeNodes
// delivers; further output nodes are ignored. Null means the graph has none.
HostGraphNode* FindOutputNode(HostGraphNode* root)
{
    std::vector<HostGraphNode*> nodes;
    CollectTreeNodes(root ? root->GetDown() : nullptr, nodes);
    for (HostGraphNode* n : nodes)
        if (n->IsInstanceOf(ID_GRAPH_OUTPUT_NODE))
            return n;
    return nullptr;
}

} // namespace

// popup is the last member declared, so the other members already hold their initial values when
// it receives this pointer. The body has not run by then: the shapes are still null and the
// palette is empty.
GraphEditor::GraphEditor() : popup(this)
{
    paletteFunctions.header = GetResourceText(254);
    // IsSelected needs both selectable and selected, so the root never reports itself as selected,
    // even after SetSelected(true).
    paletteRoot.selectable = false;
    lastCoreMessage = -1;
    pendingChanges = 0;
    editing = true;
    baseTitle = GetResourceText(253);
    textWithoutGraph = GetResourceText(261);
    textWithGraph = GetResourceText(76);
    BuildNodePalette(paletteRoot, this, false);
    HostServices* host = kx::Host();
    HostNodeWorld* world = host ? host->GetNodeWorld() : nullptr;
    // The shapes live as long as the editor object, while the view that uses them is allocated in
    // CreateLayout and freed in DestroyWindow. Reopening the window therefore reuses the same two
    // shapes.
    nodeShape = world ? world->AllocShape() : nullptr;
    groupShape = world ? world->AllocShape() : nullptr;
    LWKX_ASSERT(nodeShape && groupShape);
    // One weight per column, adding up to 100: 17 + 83 for two columns, 16 + 56 + 28 for three.
    // The count has to agree with the number of columns CreateLayout gives GE_MAIN, which it takes
    // from the same preference.
    if (GetPrefBool(kPrefGraphTwoColumns, false)) {
        columnWeights.SetInt32(GROUPWEIGHTS_COUNT, 2);
        columnWeights.SetFloat(GROUPWEIGHTS_FIRST, 17.0);
        columnWeights.SetFloat(GROUPWEIGHTS_FIRST + 1, 83.0);
    } else {
        columnWeights.SetInt32(GROUPWEIGHTS_COUNT, 3);
        columnWeights.SetFloat(GROUPWEIGHTS_FIRST, 16.0);
        columnWeights.SetFloat(GROUPWEIGHTS_FIRST + 1, 56.0);
        columnWeights.SetFloat(GROUPWEIGHTS_FIRST + 2, 28.0);
    }
}

// Frees the view before the shapes it was allocated with. DestroyWindow may already have freed the
// view and set the pointer to null, hence the separate test that keeps it from being freed twice.
GraphEditor::~GraphEditor()
{
    ReleaseCopySource();
    HostServices* host = kx::Host();
    HostNodeWorld* world = host ? host->GetNodeWorld() : nullptr;
    if (world) {
        if (nodeView)
            world->FreeView(nodeView);
        world->FreeShape(nodeShape);
        world->FreeShape(groupShape);
    }
    nodeView = nullptr;
    preview.Reset();
}

// Treats the stored placement as a wish and checks that the column holding the slot is there. Slot
// 1 sits in the left column, which goes away with the palette, and slot 2 in the right one, which
// two-column mode lacks. A stored 2 in two-column mode thus yields 0, without changing the
// preference.
Int32 GraphEditor::EffectivePreviewPlacement()
{
    const Int32 placement = GetPrefInt(kPrefGraphPreviewPlacement, 1);
    if (placement == 1 && GetPrefBool(kPrefGraphShowPalette, true))
        return 1;
    if (placement == 2 && !GetPrefBool(kPrefGraphTwoColumns, false))
        return 2;
    return 0;
}

// Builds the menu, the columns and the status bar, then applies the hidden states and column
// weights, and fills in the values last. Those last steps address gadgets by id, so they have to
// follow the groups that create them.
bool GraphEditor::CreateLayout()
{
    const bool threeColumns = !GetPrefBool(kPrefGraphTwoColumns, false);
    // Two-column mode has no attribute search bar, so the flag is cleared and a later three-column
    // layout starts with the bar hidden.
    if (!threeColumns)
        attributeSearchShown = false;

    // Empties the menu first, because the layout can be built more than once for the same editor
    // object and the entries would otherwise pile up.
    MenuFlushAll();
    MenuSubBegin(GetResourceText(140));
    MenuAddCommand(COMMAND_UNDO);
    MenuAddCommand(COMMAND_REDO);
    MenuAddSeparator();
    for (Int32 id : {ID_CMD_CUT_NODES, ID_CMD_COPY_NODES, ID_CMD_PASTE_NODES, ID_CMD_DELETE_NODES})
        MenuAddCommand(id);
    MenuSubEnd();
    MenuSubBegin(GetResourceText(141));
    MenuAddString(GE_MENU_PALETTE, GetResourceText(264));
    MenuAddString(GE_MENU_DESCRIPTION, GetResourceText(265));
    MenuSubBegin(GetResourceText(266));
    MenuAddString(GE_MENU_PREVIEW_SLOT1, GetResourceText(264));
    MenuAddString(GE_MENU_PREVIEW_SLOT2, GetResourceText(267));
    MenuAddString(GE_MENU_PREVIEW_NONE, GetResourceText(105));
    MenuSubEnd();
    MenuSubEnd();
    MenuSubBegin(GetResourceText(142));
    MenuAddCommand(ID_CMD_ADD_TEXTURE_NODE);
    MenuAddSeparator();
    MenuAddCommand(ID_CMD_CONNECT_FIRST_OUTPUT);
    MenuAddCommand(ID_CMD_CONNECT_LAST_OUTPUT);
    MenuAddSeparator();
    MenuAddCommand(ID_CMD_REMOVE_UNUSED_PORTS);
    MenuAddCommand(ID_CMD_UPDATE_NODE_COLORS);
    MenuAddCommand(ID_CMD_ARRANGE_GRAPH);
    MenuAddSeparator();
    MenuAddCommand(ID_CMD_NODE_POPUP);
    MenuSubEnd();
    MenuSubBegin(GetResourceText(143));
    MenuAddString(GE_MENU_PREVIEWS, GetResourceText(255));
    MenuAddString(GE_MENU_ASK_TEXTURE, GetResourceText(256));
    MenuAddString(GE_MENU_WATCH_FILES, GetResourceText(257));
    MenuAddString(GE_MENU_PRUNE_PORTS, GetResourceText(258));
    MenuSubEnd();
    MenuSubBegin(GetResourceText(144));
    MenuAddString(GE_MENU_HELP_GRAPH, GetResourceText(268));
    MenuAddString(GE_MENU_HELP_SHADERS, GetResourceText(269));
    MenuSubEnd();
    MenuFinished();

    // The column count must equal the number of child groups that follow: GE_LEFT and GE_MIDDLE,
    // plus GE_RIGHT when there are three.
    GroupBegin(GE_MAIN, 63, threeColumns ? 3 : 2, 1, HostString(), kWeightsAllowed);
    if (threeColumns)
        GroupBorderSpace(0, 0, 5, 0);
    else
        GroupBorderSpace(0, 0, 0, 0);
    {
        GroupBegin(GE_LEFT, 63, 1, 3, HostString(), 0);
        GroupBorderSpace(5, 0, 0, 0);
        GroupBegin(GE_PREVIEW1_GROUP, 1, 1, 1, HostString(), 0);
        GroupBorderSpace(0, 4, 0, 0);
        GroupBegin(GE_PREVIEW1_INNER, 0, 1, 1, HostString(), 0);
        GroupBorder(1);
        AddUserAreaGadget(GE_PREVIEW1, 0, 0, 0);
        GroupEnd();
        GroupEnd();
        preview.FillPreviewSceneList(ShaderPreviewArea::kRenderEditPreview);
        // There is a single preview object for both slots. It is attached here whatever the
        // preference says; UpdatePreviewPlacement, reached through InitValues at the end, moves it
        // to slot 2 if that is the effective placement.
        AttachUserArea(preview, GE_PREVIEW1, 4);

        GroupBegin(GE_PALETTE_GROUP, 63, 1, 2, HostString(), 0);
        GroupBegin(GE_PALETTE_SEARCH_ROW, 57, 2, 1, HostString(), 0);
        AddIconButton(*this, GE_PALETTE_SEARCH_CLEAR, kClearIcon, GetResourceText(75));
        AddEditText(GE_PALETTE_SEARCH, 63);
        GroupEnd();
        BaseContainer tree;
        for (Int32 key : {KxFourCC("brdr"), KxFourCC("tvhh"), KxFourCC("tvfl"), KxFourCC("tvrh"), KxFourCC("tvnm"),
                          KxFourCC("tver")})
            tree.SetBool(key, true);
        // The cast gives null if the gadget could not be created or has another type, so each
        // later use of paletteView tests it.
        paletteView =
            dynamic_cast<TreeViewGui*>(AddCustomGui(GE_PALETTE, CUSTOMGUI_TREEVIEW, HostString(), 63, 0, 0, tree));
        LWKX_ASSERT(paletteView);
        if (paletteView) {
            BaseContainer layout;
            layout.SetInt32(2000, KxFourCC("ustr"));
            paletteView->SetLayout(1, layout);
            // The tree works on pointers to the editor's own members and gets the editor as user
            // data. These outlive the gadget, since closing the window leaves the editor object in
            // place.
            paletteView->SetRoot(&paletteRoot, &paletteFunctions, this);
        }
        GroupEnd();
        AddMultiLineEditText(GE_DESCRIPTION, 58, 0, 50, 272);
        GroupEnd();
    }
    {
        GroupBegin(GE_MIDDLE, 63, 1, 1, HostString(), 0);
        AddUserAreaGadget(GE_NODE_VIEW, 63, 0, 0);
        HostServices* host = kx::Host();
        HostNodeWorld* world = host ? host->GetNodeWorld() : nullptr;
        LWKX_ASSERT(nodeShape && groupShape);
        // Allocates only if no view exists, so building the layout again keeps the current view.
        // After DestroyWindow the pointer is null and a new view is made.
        if (world && !nodeView && nodeShape && groupShape)
            nodeView = world->AllocView(this, GE_NODE_VIEW, nodeShape, groupShape);
        // Done on every layout, also for a view that already existed, because the user area gadget
        // above has just been added anew.
        if (nodeView)
            AttachUserArea(*nodeView->GetUserArea(), GE_NODE_VIEW, 3);
        GroupEnd();
    }
    if (threeColumns) {
        GroupBegin(GE_RIGHT, 63, 1, 3, HostString(), 0);
        GroupBorderSpace(2, 2, 2, 2);
        GroupBegin(GE_ATTRIBUTE_SEARCH_BAR, 57, 1, 2, HostString(), 0);
        GroupBegin(GE_ATTRIBUTE_SEARCH_ROW, 57, 3, 1, HostString(), 0);
        AddIconButton(*this, GE_ATTRIBUTE_SEARCH_CLEAR, kClearIcon, GetResourceText(75));
        AddEditText(GE_ATTRIBUTE_SEARCH, 63);
        GroupEnd();
        AddSeparator(56, 2);
        GroupEnd();
        GroupBegin(GE_PREVIEW2_GROUP, 57, 1, 2, HostString(), 0);
        GroupBorderSpace(0, 0, 0, 2);
        GroupBegin(0, 1, 1, 1, HostString(), 0);
        GroupBorderSpace(0, 4, 0, 2);
        GroupBegin(GE_PREVIEW2_INNER, 0, 1, 1, HostString(), 0);
        GroupBorder(1);
        AddUserAreaGadget(GE_PREVIEW2, 0, 0, 0);
        GroupEnd();
        GroupEnd();
        AddSeparator(56, 2);
        GroupEnd();
        GroupBegin(GE_ATTRIBUTE_GROUP, 63, 1, 1, HostString(), 0);
        BaseContainer panel;
        panel.SetBool(DESCRIPTION_FOLDING, true);
        panel.SetBool(DESCRIPTION_TITLE, true);
        // Hands over the address of foldState, not a copy, so that member has to stay valid for as
        // long as the panel exists.
        panel.SetPointer(DESCRIPTION_FOLDSTORE, &foldState);
        attributes = AddCustomGui(GE_ATTRIBUTES, CUSTOMGUI_DESCRIPTION, HostString(), 63, 0, 0, panel);
        LWKX_ASSERT(attributes);
        GroupEnd();
        GroupEnd();
    } else {
        // Drops a pointer left from an earlier three-column layout. The dynamic_casts on
        // attributes elsewhere then give null and skip the panel, where a stale pointer would be
        // read after its gadget had gone.
        attributes = nullptr;
    }
    GroupEnd();

    GroupBegin(GE_BOTTOM, 58, 1, 2, HostString(), 0);
    GroupBorderSpace(0, 0, 0, 2);
    AddSeparator(57, 0);
    AddCustomGui(GE_STATUS, CUSTOMGUI_STATUSBAR, HostString(), 56, 0, 0, BaseContainer());
    GroupEnd();

    // The toggle sits in the menu line and controls a bar in the right column, so it is created
    // only together with that column. The bar then takes on the state remembered in
    // attributeSearchShown.
    if (threeColumns) {
        MenuLineGroupBegin();
        AddIconToggle(*this, GE_ATTRIBUTE_SEARCH_TOGGLE, kToggleOffIcon, kToggleOnIcon);
        GroupEnd();
        HideElement(GE_ATTRIBUTE_SEARCH_BAR, !attributeSearchShown);
    }
    // Both parts are always created and merely hidden, which lets the menu commands show or hide
    // them without rebuilding the layout. Hiding GE_LEFT takes preview slot 1 with it.
    HideElement(GE_DESCRIPTION, !GetPrefBool(kPrefGraphShowDescription, true));
    HideElement(GE_LEFT, !GetPrefBool(kPrefGraphShowPalette, true));
    // Needs the finished GE_MAIN group, and comes before LayoutChanged so that the new arrangement
    // uses the stored weights.
    GroupWeightsLoad(GE_MAIN, columnWeights);
    LayoutChanged(GE_MAIN);
    InitValues();
    return true;
}

// Brings the gadgets in line with the active material and the preferences. CreateLayout calls it
// itself, so it must cope with a layout that has no attribute panel.
bool GraphEditor::InitValues()
{
    HostDocument* doc = ActiveDocument();
    HostMaterial* active = doc ? doc->GetActiveMaterial() : nullptr;
    // Three cases: an active graph material is shown, no active material clears the editor, and an
    // active material of another kind leaves the graph shown so far untouched.
    if (GraphMaterial* graph = active ? GetGraphMaterialData(active) : nullptr)
        SetGraph(graph);
    else if (!active)
        SetGraph(nullptr);
    SetString(GE_DESCRIPTION, HostString());
    MenuInitString(GE_MENU_PREVIEWS, true, ArePreviewsEnabled());
    MenuInitString(GE_MENU_ASK_TEXTURE, true, GetPrefBool(kPrefGraphAskTexture, false));
    MenuInitString(GE_MENU_WATCH_FILES, true, GetPrefBool(kPrefPreviewTextureDates, false));
    MenuInitString(GE_MENU_PRUNE_PORTS, true, GetPrefBool(kPrefGraphPrunePorts, false));
    MenuInitString(GE_MENU_PALETTE, true, GetPrefBool(kPrefGraphShowPalette, true));
    MenuInitString(GE_MENU_DESCRIPTION, true, GetPrefBool(kPrefGraphShowDescription, true));
    UpdatePreviewPlacement();
    for (auto [id, res] : {std::pair{GE_PALETTE_SEARCH, 259}, std::pair{GE_ATTRIBUTE_SEARCH, 260}}) {
        GadgetValue hint;
        hint.value = HostVariant(HostString());
        hint.flags = 2;
        hint.helpText = GetResourceText(res);
        SetValue(id, hint);
    }
    // The search field was just emptied, so rows hidden by an earlier filter must come back;
    // otherwise the palette would stay filtered with no text to explain it.
    paletteRoot.ShowAll();
    LWKX_ASSERT(paletteView);
    if (paletteView)
        paletteView->Refresh();
    // Resets the panel's filter for the same reason. In two-column mode attributes is null, the
    // cast gives null and the step is skipped.
    if (auto* panel = dynamic_cast<DescriptionGui*>(attributes))
        panel->SetSearchText(HostString(), kSearchNames);
    currentTitle = HostString();
    SetTimer(250);
    return true;
}

// The description gadget exists only while the window is open, so a text sent to a closed editor
// is dropped, not kept for later.
void GraphEditor::SetDescriptionText(const HostString& text)
{
    if (IsOpen())
        SetString(GE_DESCRIPTION, text);
}

// Works in three steps for each command: menu entries, then the Escape key, then the search fields
// and help pages. An id is handled in one of the two switches and falls through the default of the
// other.
bool GraphEditor::Command(Int32 id, const BaseContainer&)
{
    switch (id) {
    case GE_MENU_PREVIEWS: {
        const bool wasOn = ArePreviewsEnabled();
        SetPreviewsEnabled(!wasOn);
        MenuInitString(GE_MENU_PREVIEWS, true, !wasOn);
        // Switching previews on asks for an update at once, so the picture does not wait for the
        // next change of the graph.
        if (!wasOn)
            UpdatePreview(false);
        break;
    }
    case GE_MENU_ASK_TEXTURE: MenuInitString(id, true, TogglePref(kPrefGraphAskTexture, false)); break;
    case GE_MENU_WATCH_FILES: MenuInitString(id, true, TogglePref(kPrefPreviewTextureDates, false)); break;
    case GE_MENU_PRUNE_PORTS: MenuInitString(id, true, TogglePref(kPrefGraphPrunePorts, false)); break;
    case GE_MENU_PREVIEW_NONE:
        SetPrefInt(kPrefGraphPreviewPlacement, 0);
        UpdatePreviewPlacement();
        break;
    // The choice is ignored while the slot's column is missing, leaving the stored placement as it
    // was: with the palette hidden, picking slot 1 keeps a stored 2. Slot 2 follows the same rule
    // for the two-column mode.
    case GE_MENU_PREVIEW_SLOT1:
        if (GetPrefBool(kPrefGraphShowPalette, true)) {
            SetPrefInt(kPrefGraphPreviewPlacement, 1);
            UpdatePreviewPlacement();
        }
        break;
    case GE_MENU_PREVIEW_SLOT2:
        if (!GetPrefBool(kPrefGraphTwoColumns, false)) {
            SetPrefInt(kPrefGraphPreviewPlacement, 2);
            UpdatePreviewPlacement();
        }
        break;
    case GE_MENU_DESCRIPTION: {
        const bool on = TogglePref(kPrefGraphShowDescription, true);
        MenuInitString(id, true, on);
        HideElement(GE_DESCRIPTION, !on);
        LayoutChanged(GE_LEFT);
        break;
    }
    case GE_MENU_PALETTE:
        if (editing) {
            const bool on = TogglePref(kPrefGraphShowPalette, true);
            MenuInitString(id, true, on);
            HideElement(GE_LEFT, !on);
            LayoutChanged(GE_MAIN);
        }
        break;
    default: break;
    }

    BaseContainer key;
    // Runs for every command id and before the search cases below. With Escape pressed in a search
    // field, the field is emptied first, so the case that follows reads an empty text; the other
    // way round it would filter by the old text once more.
    if (kx::GetInputState(DEVICE_KEYBOARD, kKeyEscape, key) && key.GetInt32(INPUT_VALUE) != 0) {
        if (IsActive(GE_PALETTE_SEARCH)) {
            paletteRoot.ShowAll();
            if (paletteView)
                paletteView->Refresh();
            SetString(GE_PALETTE_SEARCH, HostString());
        } else if (IsActive(GE_ATTRIBUTE_SEARCH)) {
            if (auto* panel = dynamic_cast<DescriptionGui*>(attributes))
                panel->SetSearchText(HostString(), kSearchNames);
            SetString(GE_ATTRIBUTE_SEARCH, HostString());
        }
    }

    auto* panel = dynamic_cast<DescriptionGui*>(attributes);
    switch (id) {
    case GE_PALETTE_SEARCH: {
        HostString text;
        GetString(GE_PALETTE_SEARCH, text);
        // Trimming makes " noise " filter by "noise", while blanks alone count as empty and show
        // all rows.
        text = Trimmed(text);
        if (text.IsEmpty())
            paletteRoot.ShowAll();
        else
            paletteRoot.FilterByText(text);
        if (paletteView)
            paletteView->Refresh();
        break;
    }
    case GE_PALETTE_SEARCH_CLEAR:
        SetString(GE_PALETTE_SEARCH, HostString());
        paletteRoot.ShowAll();
        if (paletteView)
            paletteView->Refresh();
        break;
    // Changes only the visibility for this editor object and stores no preference. The search text
    // and its filter stay in force while the bar is hidden.
    case GE_ATTRIBUTE_SEARCH_TOGGLE:
        attributeSearchShown = !attributeSearchShown;
        HideElement(GE_ATTRIBUTE_SEARCH_BAR, !attributeSearchShown);
        LayoutChanged(GE_RIGHT);
        break;
    case GE_ATTRIBUTE_SEARCH_CLEAR:
        SetString(GE_ATTRIBUTE_SEARCH, HostString());
        if (panel)
            panel->SetSearchText(HostString(), kSearchNames);
        break;
    case GE_ATTRIBUTE_SEARCH: {
        HostString text;
        GetString(GE_ATTRIBUTE_SEARCH, text);
        if (panel)
            panel->SetSearchText(Trimmed(text), kSearchNames);
        break;
    }
    case GE_MENU_HELP_GRAPH: kx::OpenWebPage(HostString(kHelpGraph)); break;
    case GE_MENU_HELP_SHADERS: kx::OpenWebPage(HostString(kHelpShaders)); break;
    default: break;
    }
    return false;
}

// Ticks the menu by the effective placement, not the stored one. If slot 2 is stored but the
// window has two columns, "none" is ticked and both slots are hidden.
void GraphEditor::UpdatePreviewPlacement()
{
    const Int32 placement = EffectivePreviewPlacement();
    MenuInitString(GE_MENU_PREVIEW_NONE, true, placement == 0);
    MenuInitString(GE_MENU_PREVIEW_SLOT1, true, placement == 1);
    MenuInitString(GE_MENU_PREVIEW_SLOT2, true, placement == 2);
    // Attaches the preview to its slot before the groups are shown or hidden. With placement 0 it
    // stays attached where it was, inside a group that is hidden just below.
    if (placement == 1)
        AttachUserArea(preview, GE_PREVIEW1, 4);
    else if (placement == 2)
        AttachUserArea(preview, GE_PREVIEW2, 4);
    ++pendingChanges;
    HideElement(GE_PREVIEW1_GROUP, placement != 1);
    HideElement(GE_PREVIEW2_GROUP, placement != 2);
    LayoutChanged(GE_MAIN);
}

// Does nothing if no slot is effective or no graph is shown, so callers need not check either. The
// force flag is passed on to the preview unchanged.
void GraphEditor::UpdatePreview(bool force)
{
    if (EffectivePreviewPlacement() == 0 || !shownGraph)
        return;
    HostMaterial* material = shownGraph->GetMaterial();
    // The comparison has to come before SetMaterial: afterwards both sides would be equal and a
    // change of material would no longer mark the preview as dirty.
    if (material != preview.GetMaterial())
        preview.MarkDirty();
    preview.SetMaterial(material);
    preview.UpdatePreview(force);
}

// Undoes what CreateLayout set up, while the editor object and its shapes remain for the next
// opening. The gadget pointers are only forgotten, not freed, because the gadgets belong to the
// window.
void GraphEditor::DestroyWindow()
{
    paletteView = nullptr;
    attributes = nullptr;
    ReleaseCopySource();
    HostServices* host = kx::Host();
    HostNodeWorld* world = host ? host->GetNodeWorld() : nullptr;
    if (world && nodeView)
        world->FreeView(nodeView);
    nodeView = nullptr;
    preview.Reset();
}

// Connects the first output port of the first selected node, either to the output node or, inside
// a group, to the group's output. False means only that there is no view or root; true does not
// prove that a connection was made.
bool GraphEditor::ConnectSelectionToOutput(Int32 port, bool allowRedirect)
{
    HostNodeMaster* master = nodeView ? nodeView->GetNodeMaster() : nullptr;
    HostGraphNode* root = master ? master->GetRoot() : nullptr;
    if (!root)
        return false;
    if (selectedNodes.empty() || !selectedNodes.front()->IsInstanceOf(GVbase))
        return true;
    HostGraphNode* node = selectedNodes.front();
    HostGraphPort* source = node->GetOutPortCount() > 0 ? node->GetOutPort(0) : nullptr;
    bool lightKind = false;
    if (node->IsInstanceOf(ID_GRAPH_SHADER_NODE)) {
        const LWShaderGUIInfo* info = GetGraphNodeShaderInfo(node);
        lightKind = info && info->GetCategory() == kLightClassKind;
    }
    // A light shader overrides the requested port. Without allowRedirect nothing is connected to
    // the light port at all, even if the caller asked for that port itself.
    if (lightKind)
        port = GRAPH_OUTPUT_PORT_LIGHT;
    if ((lightKind || port == GRAPH_OUTPUT_PORT_LIGHT) && !allowRedirect)
        return true;

    HostGraphNode* target = nullptr;
    HostGraphPort* targetPort = nullptr;
    HostDocument* doc = node->GetDocument();
    // A node directly below the root goes to the output node's input with the given port id. If
    // that input is missing it is added first, as an undo step of its own, so undoing everything
    // takes two steps.
    if (node->GetUp() == root) {
        target = FindOutputNode(root);
        targetPort = target ? target->GetPortById(GVPORT_INPUT, port) : nullptr;
        if (target && !targetPort) {
            if (doc && doc->StartUndo()) {
                doc->AddUndo(40, target);
                targetPort = target->AddPort(GVPORT_INPUT, port, 1);
                doc->EndUndo();
            }
            nodeView->RefreshNode(target);
        }
    } else {
        // Inside a group the node can't reach the output node directly, so the target is the
        // enclosing group's first output port and the port argument has no effect.
        target = node->GetUp();
        LWKX_ASSERT(target && target->IsGroupNode());
        if (target && !target->IsGroupNode())
            target = nullptr;
        targetPort = target && target->GetOutPortCount() > 0 ? target->GetOutPort(0) : nullptr;
    }
    // target != node covers the case where the output node itself is selected, which would
    // otherwise be connected to itself.
    if (source && target && targetPort && target != node && doc) {
        if (doc->StartUndo()) {
            doc->AddUndo(40, node);
            doc->AddUndo(40, target);
            {
                // Uses the shown graph's lock, or that of the master's graph material when none is
                // shown. The inner block limits the lock to the connection itself, so it is
                // released before the undo step ends and the graph is evaluated.
                CoreLockGuard guard(shownGraph ? shownGraph->lock : GetGraphMaterialOfMaster(master)->lock);
                targetPort->Connect(source);
            }
            doc->EndUndo();
        }
        ExecuteShownGraph(shownGraph, true);
        if (HostServices* host = kx::Host())
            host->PostUpdate();
    }
    return true;
}

// The graph has to be looked up before the link is cleared, since the lookup goes through that
// link. If the link no longer resolves, only the link is reset.
void GraphEditor::ReleaseCopySource()
{
    if (GraphMaterial* graph = GetCopySourceGraph())
        graph->ReleaseClipboard();
    copySource = HostLink();
}

// Resolves the link in the active document on each call and keeps no pointer, so a material that
// has been deleted gives null.
GraphMaterial* GraphEditor::GetCopySourceGraph() const
{
    HostDocument* doc = ActiveDocument();
    HostElement* element = doc && !copySource.IsEmpty() ? doc->ResolveLink(copySource) : nullptr;
    return element ? GetGraphMaterialData(element) : nullptr;
}

// Replaces the link only; an earlier source keeps its clipboard until ReleaseCopySource is called.
// Null clears the link.
void GraphEditor::SetCopySource(HostElement* material)
{
    copySource = material ? HostLink(material->GetMarker()) : HostLink();
}

// Converts x and y in place, so they may be changed even when the result is false. The far edges
// are excluded: in an area 800 wide, 799 is inside and 800 is not.
bool GraphEditor::ScreenToView(Int32& x, Int32& y) const
{
    if (!nodeView || !nodeView->ScreenToArea(x, y))
        return false;
    HostUserArea* area = nodeView->GetUserArea();
    return area && x >= 0 && y >= 0 && x < area->GetWidth() && y < area->GetHeight();
}

Int32 GraphEditor::Message(const BaseContainer& msg, BaseContainer& result)
{
    // The message stores the group's id under its own message id. The saved weights are loaded
    // again by CreateLayout, so column widths survive closing and reopening the window.
    if (msg.GetId() == MSG_WEIGHTS_CHANGED && msg.GetInt32(MSG_WEIGHTS_CHANGED) == GE_MAIN)
        GroupWeightsSave(GE_MAIN, columnWeights);
    // A drag that HandleDrop accepts ends here; one it refuses goes on to the base class like
    // other messages.
    if (msg.GetId() == MSG_DRAGRECEIVE && HandleDrop(msg))
        return 1;
    return HostAsyncDialog::Message(msg, result);
}

// Serves both the hovering drag and the final drop. While DRAG_DROPPED is false the cases only say
// whether the object is welcome; the graph is changed once it is true.
bool GraphEditor::HandleDrop(const BaseContainer& msg)
{
    HostNodeMaster* master = nodeView ? nodeView->GetNodeMaster() : nullptr;
    if (!master)
        return false;
    // The host gives the drop's screen position.
    Int32 x = msg.GetInt32(DRAG_X), y = msg.GetInt32(DRAG_Y);
    // From here on x and y are view coordinates, which the node creation methods expect.
    if (!ScreenToView(x, y))
        return false;
    const bool dropped = msg.GetBool(DRAG_DROPPED);
    const Int32 type = msg.GetInt32(DRAG_TYPE);
    void* object = msg.GetPointer(DRAG_OBJECT);
    HostServices* host = kx::Host();
    auto accept = [&] { SetDragDestination(kDropCursor); };
    switch (type) {
    case DRAGTYPE_PARAMETER: {
        const auto* list = static_cast<const HostParameterDrag*>(object);
        HostGraphNode* node = nodeView->NodeAtPoint(x, y);
        if (!list || !node || !GetGraphMaterialOfMaster(master))
            return false;
        const Int32 id = list->parameterId;
        bool listed = false;
        // The node under the mouse must itself be among the dragged elements. Dragging a parameter
        // of one node onto another is refused, even if both have a parameter with that id.
        for (HostElement* e : list->elements)
            listed = listed || e == node;
        HostPortIdList available;
        HostGraphNodeData* data = node->GetGraphNodeData();
        // Without node data the list stays empty, so no parameter counts as offered and the drag
        // is refused.
        if (data)
            data->ListPorts(node, GVPORT_INPUT, available);
        bool offered = false;
        for (Int32 i = 0; i < available.GetCount(); ++i)
            offered = offered || available.GetIndex(i) == id;
        if (!listed || !offered)
            return false;
        accept();
        if (!dropped)
            return true;
        HostDocument* doc = node->GetDocument();
        // An input that already exists is left alone and the drop still succeeds. For a new one,
        // node and master are recorded before AddPort, so that undo returns to the state without
        // the port.
        if (!node->GetPortById(GVPORT_INPUT, id) && doc && doc->StartUndo()) {
            doc->AddUndo(40, node);
            master->AddUndo();
            {
                CoreLockGuard guard(GetGraphMaterialOfMaster(master)->lock);
                node->AddPort(GVPORT_INPUT, id, 1);
            }
            nodeView->RefreshNode(node);
            doc->EndUndo();
        }
        if (host)
            host->PostUpdate();
        return true;
    }
    case DRAGTYPE_ELEMENTS: {
        const auto* list = static_cast<const HostElementList*>(object);
        if (!list || list->elements.size() != 1 || !list->elements.front())
            return false;
        HostElement* element = list->elements.front();
        // Tested before the general shader case, because a bitmap shader that is also an instance
        // of kHostShader would otherwise be taken there and never reach DropTexture.
        if (element->IsInstanceOf(kBitmapShader)) {
            accept();
            if (dropped) {
                LWFile file;
                file.Reset();
                file.FromBitmapShader(element->ToShader());
                // DropTexture takes its source as either a path or an LWFile; each call here
                // passes one of them and null for the other.
                DropTexture(x, y, nullptr, &file);
            }
            return true;
        }
        if (element->IsInstanceOf(kHostShader)) {
            accept();
            if (dropped)
                DropHostShader(x, y, element->ToShader(), true);
            return true;
        }
        if (element->IsInstanceOf(ID_GRAPH_MATERIAL)) {
            accept();
            if (dropped)
                DropGraphMaterial(x, y, element->ToMaterial());
            return true;
        }
        if (element->GetType() == kSubstanceAsset) {
            accept();
            if (dropped) {
                AddShaderToLegacyGraph(nodeView, x, y, element);
                if (host)
                    host->PostUpdate();
            }
            return true;
        }
        return false;
    }
    case DRAGTYPE_FILENAME:
    case DRAGTYPE_FILENAME_TEXT: {
        const auto* path = static_cast<const HostPath*>(object);
        if (!path)
            return false;
        accept();
        if (dropped)
            DropTexture(x, y, path, nullptr);
        return true;
    }
    case ID_PALETTE_DRAGTYPE: {
        // The void pointer is first cast back to TreeItem and only then down to PaletteItem. A
        // direct cast from void would skip any address adjustment between the two classes.
        auto* item = static_cast<PaletteItem*>(static_cast<TreeItem*>(object));
        if (!item)
            return false;
        // Called while hovering too, so each item must check the dropped flag before it creates
        // anything.
        item->DropOnView(this, dropped, x, y);
        return true;
    }
    case LWFILE_DATATYPE: {
        const auto* file = dynamic_cast<const LWFile*>(static_cast<const CustomDataValue*>(object));
        if (!file)
            return false;
        accept();
        if (dropped)
            DropTexture(x, y, nullptr, file);
        return true;
    }
    case DRAGTYPE_ASSET: {
        const auto* asset = static_cast<const HostDragAsset*>(object);
        // A missing asset gives an empty address, which fails the scheme test below and is
        // refused.
        const std::string url = asset ? asset->url.ToUtf8() : std::string();
        constexpr const char* kFileScheme = "file://";
        // rfind with position 0 tests only the start of the text, so an address with the scheme
        // further inside does not match.
        if (url.rfind(kFileScheme, 0) != 0)
            return false;
        accept();
        if (dropped) {
            const HostPath path(HostString(url.substr(std::strlen(kFileScheme)).c_str()));
            if (!path.IsEmpty())
                DropTexture(x, y, &path, nullptr);
        }
        return true;
    }
    default: return false;
    }
}
