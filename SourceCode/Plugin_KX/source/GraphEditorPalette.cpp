// The node palette: its items (shader classes and the plug-in's special nodes) in catalogue
// categories, their order and drawing, and the flat popup palette opened at the mouse.
#include "GraphEditor.h"

#include "GraphMaterial.h"
#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "base/Icons.h"
#include "base/Utils.h"

#include <kx/customgui.h>
#include <lw/lwshaderinfo.h>

#include <algorithm>
#include <map>
#include <string>

namespace {

// Builds a tree of palette items from the catalogue's categories, the shader package's classes and
// a fixed table of special nodes, and draws it as a tree view with one column. BuildNodePalette
// makes either nested folders or a flat list; PlaceItem decides where a leaf goes and the sort
// runs last. Selecting an item writes its description into the graph editor. The popup builds the
// flat form once and afterwards only filters it: Filter selects the first visible row,
// GetSelectedItem finds it again, and CreateSelected drops it on the view at the stored screen
// position and closes the popup.
constexpr Int32 kPaletteColumn = 2000;
constexpr Int32 kKeyEnter = 61709;
constexpr Int32 kKeyDown = 61825;
constexpr Int32 kResLegacy = 263;
constexpr Int32 kResClear = 75;
constexpr Int32 kResSearchHint = 259;
constexpr Int32 kResHeader = 254;
constexpr Int32 kClearIcon = 300000187;
constexpr Int32 kContextMenuDefaultA = 900000;
constexpr Int32 kContextMenuDefaultB = 900001;

// The values run on from 1000, so POPUP_TREE is 1004, well clear of the ids 1 and 2 that Command
// also handles.
enum : Int32 { POPUP_GROUP = 1000, POPUP_SEARCH_ROW, POPUP_SEARCH, POPUP_CLEAR, POPUP_TREE };

struct SpecialNode {
    Int32 type;
    const char* name;
    const char* description;
    Int32 hostShaderType;
};
// The name is more than a title: BuildNodePalette passes it with the type to GetCategory, so
// changing one can cost the entry its category. In the nested palette an entry without a category
// folder is dropped.
const SpecialNode kSpecialNodes[] = {
    {1036762, "KX Shader", "Bakes a Korvix shader into a texture file", 0},
    {1036746, "Output", "Represents the output of the ShaderGraph", 0},
    {1040213, "KX Vertex Map", "", 1011137},
    {1040234, "OSL Shader", "Custom shader using the Open Shading Language", 0},
    {1040190, "MultiShader", "Switches between multiple shaders or textures based on an index", 0},
    {1040192, "Reference", "References another ShaderGraph", 0},
    {400001120, "Constant", "Constant Node", 0},
    {400001129, "Remark", "Remark Node", 0},
};

// The tree view hands its objects back as untyped pointers to TreeItem. Casting to that type first
// lets the compiler apply whatever offset lies between the base and PaletteItem.
PaletteItem* AsPalette(void* obj)
{
    return static_cast<PaletteItem*>(static_cast<TreeItem*>(obj));
}

void SetColor(PaletteItem& item, const ShaderCatalogue::Color& c)
{
    item.color[0] = c.r;
    item.color[1] = c.g;
    item.color[2] = c.b;
}

// Puts a leaf under its category's folder, or (flat) under the root with the category's colour;
// false when the item has no place (the caller deletes it).
bool PlaceItem(PaletteItem& root, PaletteItem* item, const HostString* category,
               const std::map<std::string, PaletteItem*>& folders,
               const std::map<std::string, const ShaderCatalogue::CategoryNode*>& records, bool flat)
{
    item->flat = flat;
    if (category)
        item->category = *category;
    if (flat) {
        // The flat list has no folders to inherit a colour from, so the leaf takes a copy of its
        // category's colour. A negative red component means the category has none. A missing
        // category costs only the colour: the flat form places the item regardless.
        const auto it = category ? records.find(HostToStdString(*category)) : records.end();
        if (it != records.end() && it->second->color.r >= 0)
            SetColor(*item, it->second->color);
        TreeItem::AppendChild(&root, item);
        return true;
    }
    // On false the item has not been linked anywhere, so the caller still owns it and must delete
    // it.
    const auto it = category ? folders.find(HostToStdString(*category)) : folders.end();
    if (it == folders.end())
        return false;
    TreeItem::AppendChild(it->second, item);
    return true;
}

} // namespace

// ---------------------------------------------------------------- items

void PaletteItem::SetTitleFromCategory(const ShaderCatalogue::CategoryNode& record)
{
    displayName = record.name;
}

bool PaletteItem::GetText(Int32 column, HostString& text) const
{
    (void)column;
    text = displayName;
    // A flat row has no folder above it to show that it is a legacy node, so the suffix is added
    // to the text. The test ignores case and matches anywhere in the category path. The
    // displayName itself stays unchanged, so sorting does not see the suffix.
    if (flat && category.ToLower().ToUtf8().find("legacy") != std::string::npos)
        text = HostString((displayName.ToUtf8() + " " + GetResourceText(kResLegacy).ToUtf8()).c_str());
    return true;
}

void ShaderClassPaletteItem::SetSelected(bool value)
{
    PaletteItem::SetSelected(value);
    // Deselecting leaves the description alone; otherwise, when a selection moves, the row being
    // left could wipe the text of the row just chosen.
    if (value && editor)
        editor->SetDescriptionText(HostString(classInfo ? classInfo->GetDescription() : ""));
}

void SpecialNodePaletteItem::SetSelected(bool value)
{
    PaletteItem::SetSelected(value);
    if (value && editor)
        editor->SetDescriptionText(description);
}

// Compares by sortOrder, then folders before leaves, then name. With equal sortOrder, a folder
// "Utility" comes before a leaf "Add". A folder is recognised by having children, so an empty one
// sorts among the leaves and the comparison is meaningful only once the leaves are in place.
bool PaletteItemBefore(const TreeItem* a, const TreeItem* b)
{
    const auto* x = static_cast<const PaletteItem*>(a);
    const auto* y = static_cast<const PaletteItem*>(b);
    if (x->sortOrder != y->sortOrder)
        return x->sortOrder < y->sortOrder;
    const bool xFolder = x->firstChild != nullptr, yFolder = y->firstChild != nullptr;
    if (xFolder != yFolder)
        return xFolder;
    return HostStringOrder::Less(x->displayName, y->displayName);
}

void BuildNodePalette(PaletteItem& root, GraphEditor* editor, bool flat)
{
    root.selectable = false;
    // The old items are deleted here, so pointers to them held from an earlier build are no longer
    // valid.
    root.DeleteChildren();

    std::map<std::string, PaletteItem*> folders;
    std::map<std::string, const ShaderCatalogue::CategoryNode*> records;
    // The map iterates by path text, so this vector keeps the order in which the catalogue
    // reported the categories. Both it and the records map hold pointers into the catalogue, which
    // must stay valid until the build ends.
    std::vector<const ShaderCatalogue::CategoryNode*> order;
    ShaderCatalogue::ForEachCategory([&](const ShaderCatalogue::CategoryNode& c) {
        const std::string key = HostToStdString(c.path);
        records[key] = &c;
        order.push_back(&c);
        // In the flat form the folders map stays empty, so the linking and clean-up loops below
        // have nothing to do.
        if (flat)
            return;
        auto* folder = new PaletteItem();
        folder->category = c.path;
        folder->data = HostVariant(HostString());
        folder->sortOrder = c.order;
        SetColor(*folder, c.color);
        folder->SetTitleFromCategory(c);
        // When a path is reported twice the later folder wins. The earlier one can be deleted
        // outright because no folder is linked to a parent until the next loop.
        const auto old = folders.find(key);
        if (old != folders.end())
            delete old->second;
        folders[key] = folder;
    });
    if (!flat)
        for (const ShaderCatalogue::CategoryNode* c : order) {
            PaletteItem* folder = folders[HostToStdString(c->path)];
            // Two records with the same path share one folder, and the parent check keeps it from
            // being linked twice.
            if (!folder || folder->parent)
                continue;
            // Linking waits until the folders exist, so a child category may be reported before
            // its parent. A category whose parent is absent, has an empty path or has no folder
            // goes directly under the root.
            const auto up = c->parent && !c->parent->path.IsEmpty() ? folders.find(HostToStdString(c->parent->path))
                                                                      : folders.end();
            TreeItem::AppendChild(up != folders.end() ? up->second : &root, folder);
        }

    const LWShaderPackageGUIInfo* package = ShaderCatalogue::GetPackageInfo();
    LWKX_ASSERT(package);
    // Without a package the loop is skipped, and the special nodes are still added.
    for (int i = 0; package && i < package->GetClassCount(); ++i) {
        const LWShaderGUIInfo* cls = package->GetClass(i);
        if (!cls)
            continue;
        const HostString name = CStrToHostString(cls->GetClassName());
        auto* item = new ShaderClassPaletteItem(cls, editor);
        // For a shader class the data holds the class name as text, for a special node its type as
        // an integer, and for a folder an empty string.
        item->data = HostVariant(name);
        item->displayName = ShaderInfo::GetDisplayName(cls);
        if (!PlaceItem(root, item, ShaderCatalogue::GetCategory(ShaderCatalogue::kShaderNodeType, name), folders,
                       records, flat))
            delete item;
    }
    for (const SpecialNode& n : kSpecialNodes) {
        auto* item = new SpecialNodePaletteItem(n.type, n.hostShaderType, HostString(n.description), editor);
        item->data = HostVariant(n.type);
        item->displayName = HostString(n.name);
        if (!PlaceItem(root, item, ShaderCatalogue::GetCategory(n.type, HostString(n.name)), folders, records, flat))
            delete item;
    }
    // Folders no category reached (a replaced record's first folder) are not in the tree.
    for (auto& [key, folder] : folders)
        if (!folder->parent)
            delete folder;
    // Sorting has to come after the leaves are placed, because the comparison tells folders by
    // their children.
    root.SortChildren(&PaletteItemBefore);
}

// ---------------------------------------------------------------- tree callbacks

PaletteTreeFunctions::PaletteTreeFunctions()
{
    singleSelection = true;
    header = GetResourceText(kResHeader);
}

Int32 PaletteTreeFunctions::GetCellWidth(void*, void*, void* obj, Int32 column, HostUserArea* area)
{
    if (!obj || !area)
        return 0;
    if (column != kPaletteColumn)
        return 10;
    HostString text;
    AsPalette(obj)->GetText(column, text);
    // Very short names still get a cell about as wide as a line is high: with a font height of 12
    // and a text 5 wide, the result is max(9, 16) = 16.
    return std::max(area->DrawGetTextWidth(text) + 4, area->DrawGetFontHeight() + 4);
}

Int32 PaletteTreeFunctions::GetHeaderColumnWidth(void*, void*, Int32 column, HostUserArea* area)
{
    if (!area)
        return 0;
    return column == kPaletteColumn ? area->DrawGetTextWidth(header) + 120 : 10;
}

Int32 PaletteTreeFunctions::GetLineHeight(void*, void*, void*, Int32, HostUserArea* area)
{
    const Int32 font = area ? area->DrawGetFontHeight() : DIALOG_LINE_HEIGHT;
    // Adds a fifth of the font height as spacing, rounded down: a font height of 14 gives 14 + 2 =
    // 16.
    return font + Int32(font * 0.2);
}

void PaletteTreeFunctions::DrawCell(void*, void*, void* obj, Int32 column, const TreeDrawInfo& info)
{
    HostUserArea* area = info.area;
    if (!area || !obj)
        return;
    // The clip corners are inclusive, hence the -1. The clip must be cleared again at the end, or
    // it would still apply to whatever is drawn next in this area.
    area->SetClipRect(info.x, info.y, info.x + info.width - 1, info.y + info.height - 1);
    if (column == kPaletteColumn) {
        const PaletteItem* item = AsPalette(obj);
        const double* colour = nullptr;
        // Searches from the item up through its ancestors for the first colour whose red is not
        // negative, so leaves in the nested palette show their folder's colour without storing it.
        for (const TreeItem* up = item; up && !colour; up = up->parent)
            if (static_cast<const PaletteItem*>(up)->color[0] >= 0)
                colour = static_cast<const PaletteItem*>(up)->color;
        Int32 offset = 2;
        if (colour) {
            const Int32 s = info.height;
            // The swatch is inset by a quarter of the row height at the top and left. For a height
            // of 20, e is 5, the square runs from 5 to 19, and the text starts at 22.
            const Int32 e = Int32((s - s * 0.5) * 0.5);
            area->DrawSetPen(Vector(colour[0], colour[1], colour[2]));
            area->DrawRectangle(info.x + e, info.y + e, info.x + s - 1, info.y + s - 1);
            const float dim = 0.8f;
            area->DrawSetPen(Vector(float(colour[0]) * dim, float(colour[1]) * dim, float(colour[2]) * dim));
            DrawRectOutline(area, info.x + e, info.y + e, info.x + s - 1, info.y + s - 1);
            offset = s + 2;
        }
        HostString text;
        item->GetText(column, text);
        area->DrawSetTextColor(info.selected ? 1157 : 1003, INTERFACECOLOR_TRANSPARENT);
        // Centres the text vertically and moves it one pixel down: a height of 16 with a font of
        // 14 gives an offset of 2.
        area->DrawText(text, info.x + offset, info.y + (info.height - area->DrawGetFontHeight()) / 2 + 1);
    }
    area->ClearClipRect();
}

bool PaletteTreeFunctions::DrawHeaderCell(void*, void*, Int32 column, const TreeDrawInfo& info)
{
    HostUserArea* area = info.area;
    if (!area)
        return false;
    const Int32 x2 = info.x + info.width - 1, y2 = info.y + info.height - 1;
    area->DrawSetPen(1000);
    area->DrawRectangle(info.x, info.y, x2, y2);
    if (column == kPaletteColumn) {
        area->DrawSetTextColor(1003, 1000);
        area->DrawText(header, info.x + 4, info.y);
    }
    area->DrawSetPen(1006);
    area->DrawLine(info.x, info.y, x2, info.y);
    area->DrawLine(info.x, info.y, info.x, y2);
    area->DrawSetPen(1007);
    area->DrawLine(x2, info.y, x2, y2);
    area->DrawLine(info.x, y2, x2, y2);
    return true;
}

void PaletteTreeFunctions::Select(void* root, void* userData, void* obj, Int32 mode)
{
    // The description is cleared before the base class changes the selection, since a newly
    // selected item writes its own text from SetSelected. Clearing afterwards would erase it.
    if (popup && popup->editor)
        popup->editor->SetDescriptionText(HostString());
    else if (auto* editor = static_cast<GraphEditor*>(userData))
        editor->SetDescriptionText(HostString());
    TreeViewFunctions::Select(root, userData, obj, mode);
}

bool PaletteTreeFunctions::InputEvent(void*, void*, void*, Int32, const BaseContainer& msg)
{
    // Outside the popup these events are left to the tree view. Inside it, a left double click or
    // Enter without modifiers creates the node, and the event counts as handled even when
    // CreateSelected finds nothing to create.
    if (!popup)
        return false;
    const Int32 device = msg.GetInt32(INPUT_DEVICE);
    const bool doubleClick = device == DEVICE_MOUSE && msg.GetInt32(INPUT_CHANNEL) == 1 && msg.GetBool(INPUT_DOUBLECLICK);
    const bool enter = device == DEVICE_KEYBOARD && msg.GetInt32(INPUT_CHANNEL) == kKeyEnter &&
                       msg.GetInt32(INPUT_QUALIFIER) == 0;
    if (!doubleClick && !enter)
        return false;
    popup->CreateSelected();
    return true;
}

void PaletteTreeFunctions::CreateContextMenu(void*, void*, void*, Int32, BaseContainer& menu)
{
    menu.Remove(kContextMenuDefaultA);
    menu.Remove(kContextMenuDefaultB);
}

// ---------------------------------------------------------------- the popup

NodePalettePopup::NodePalettePopup(GraphEditor* owner) : editor(owner)
{
    // This back pointer is what turns on creation by double click and Enter in the tree functions,
    // which ignore both without it.
    functions.popup = this;
    BuildNodePalette(root, owner, true);
}

NodePalettePopup::~NodePalettePopup() = default;

bool NodePalettePopup::CreateLayout()
{
    GroupBegin(POPUP_GROUP, BFH_SCALEFIT | BFV_SCALEFIT, 1, 2, HostString(), 0);
    GroupBegin(POPUP_SEARCH_ROW, BFH_SCALEFIT | BFV_TOP, 2, 1, HostString(), 0);
    GroupBorderSpace(2, 0, 0, 0);
    AddIconButton(*this, POPUP_CLEAR, kClearIcon, GetResourceText(kResClear));
    AddEditText(POPUP_SEARCH, BFH_SCALEFIT | BFV_SCALEFIT);
    GadgetValue hint;
    hint.value = HostVariant(HostString());
    hint.flags = 2;
    hint.helpText = GetResourceText(kResSearchHint);
    SetValue(POPUP_SEARCH, hint);
    GroupEnd();
    BaseContainer settings;
    for (Int32 key : {KxFourCC("brdr"), KxFourCC("tvnm"), KxFourCC("tver"), KxFourCC("tvab"), KxFourCC("tvck")})
        settings.SetBool(key, true);
    for (Int32 key : {KxFourCC("tvhh"), KxFourCC("tvfl"), KxFourCC("tvrh")})
        settings.SetBool(key, false);
    tree = dynamic_cast<TreeViewGui*>(
        AddCustomGui(POPUP_TREE, CUSTOMGUI_TREEVIEW, HostString(), BFH_SCALEFIT | BFV_SCALEFIT, 0, 0, settings));
    LWKX_ASSERT(tree);
    if (tree) {
        BaseContainer layout;
        layout.SetInt32(kPaletteColumn, TREECOLUMN_USER);
        tree->SetLayout(1, layout);
        // The tree receives the addresses of the popup's own root and functions members, so both
        // must outlive its use of them.
        tree->SetRoot(&root, &functions, this);
    }
    GroupEnd();
    // Focus starts in the search field, so the user can type a filter at once.
    Activate(POPUP_SEARCH);
    return true;
}

bool NodePalettePopup::Command(Int32 id, const BaseContainer&)
{
    switch (id) {
    case 1: CreateSelected(); break;
    case 2: Close(false); break;
    case POPUP_CLEAR:
        SetString(POPUP_SEARCH, HostString());
        // Filter is called directly, so the list is reset whether or not setting the text raises a
        // command.
        Filter(HostString());
        break;
    case POPUP_SEARCH: {
        HostString text;
        GetString(POPUP_SEARCH, text);
        Filter(text);
        break;
    }
    default: break;
    }
    return true;
}

Int32 NodePalettePopup::Message(const BaseContainer& msg, BaseContainer& result)
{
    const Int32 id = msg.GetId();
    if (id == KxFourCC("bLFC"))
        Close(false);
    else if (id == DLGMSG_VISIBLE) {
        // The items are kept between showings, so the previous filter is cleared each time the
        // popup appears. Filter also selects the first row, which lets Enter work before anything
        // is typed.
        SetString(POPUP_SEARCH, HostString());
        Filter(HostString());
    } else if (id == MSG_INPUTEVENT && msg.GetInt32(INPUT_DEVICE) == DEVICE_KEYBOARD && msg.GetInt32(INPUT_VALUE)) {
        const Int32 key = msg.GetInt32(INPUT_CHANNEL);
        if (key == kKeyDown && tree) {
            // Moves focus from the search field into the list and passes the same key press on, so
            // that it is not lost. Returning 1 keeps the base class from handling it again.
            Activate(POPUP_TREE);
            if (HostUserArea* area = tree->GetTreeViewArea())
                area->InputEvent(msg);
            return 1;
        }
        if (key == kKeyEnter)
            CreateSelected();
    }
    return HostAsyncDialog::Message(msg, result);
}

// Blanks are trimmed first, so a search of spaces shows every row. Selection then moves to the
// first visible row and is cleared on the others: if A is hidden and B and C match, B is selected.
// With no match nothing is selected and CreateSelected does nothing.
void NodePalettePopup::Filter(const HostString& text)
{
    std::string words = text.ToUtf8();
    TrimBlanks(words);
    const HostString trimmed(words.c_str());
    if (trimmed.IsEmpty())
        root.ShowAll();
    else
        root.FilterByText(trimmed);
    TreeItem* first = nullptr;
    for (TreeItem* child = root.firstChild; child; child = child->next) {
        const bool pick = !first && child->visible;
        if (pick)
            first = child;
        child->SetSelected(pick);
    }
    if (tree) {
        if (first)
            tree->MakeItemVisible(first);
        tree->Refresh();
    }
}

PaletteItem* NodePalettePopup::GetSelectedItem() const
{
    // Looking at the root's direct children is enough because the popup's palette is built flat.
    for (TreeItem* child = root.firstChild; child; child = child->next)
        if (child->visible && child->IsSelected())
            return static_cast<PaletteItem*>(child);
    return nullptr;
}

bool NodePalettePopup::CreateSelected()
{
    PaletteItem* item = GetSelectedItem();
    if (!item || !editor)
        return false;
    // ScreenToView converts its arguments in place, so it gets copies and the stored screen
    // position survives a failed attempt. On failure the popup stays open.
    Int32 x = screenX, y = screenY;
    if (!editor->ScreenToView(x, y))
        return false;
    item->DropOnView(editor, true, x, y);
    Close(true);
    return true;
}

// Cancelling passes false, so the editor is not raised; only a successful creation asks for it to
// come back to the front.
void NodePalettePopup::Close(bool bringBack)
{
    HostAsyncDialog::Close();
    // An editor the user minimised stays so.
    if (bringBack && editor && editor->IsOpen() && editor->GetState(DIALOGSTATE_SHOWN))
        editor->Open(DIALOG_FLOATING, ID_OPEN_SHADER_GRAPH_EDITOR, 60, 60, 800, 600);
}
