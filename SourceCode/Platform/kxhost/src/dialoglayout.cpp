// The laid-out gadgets of a dialog as JSON: where each gadget sits and what a text gadget or a tree
// shows, for readers of the dialog's screenshots.
#include "kxhost/dialogtest.h"
#include "kxhost/nodeview.h"
#include "jsonread.h"

#include <kx/elements.h>

#include <json/json.h>

#include <memory>

namespace kxhost {

namespace {

// The painter's list-view row (kPaintListRowHeight).
constexpr Int32 kListRowHeight = DIALOG_LINE_HEIGHT + 4;

// Takes the four bytes of the code from the highest to the lowest and turns each into one
// character, so 0x54455854 reads "TEXT". Zero bytes are kept, so the result is four characters
// long for any kind.
std::string KindText(Int32 kind)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8)
        s += char((UInt32(kind) >> shift) & 0xff);
    return s;
}

// Writes one gadget and, by recursion, what it holds. The blocks run from general to special: the
// stored value comes first, and the custom GUI blocks further down may overwrite "text" or "value"
// with what the GUI object itself reports, so their order matters.
Json::Value NodeJson(const GadgetNode& node)
{
    const GadgetInfo& g = node.info;
    Json::Value v(Json::objectValue);
    v["kind"] = KindText(g.kind);
    v["id"] = g.id;
    v["x"] = g.x;
    v["y"] = g.y;
    v["width"] = g.width;
    v["height"] = g.height;
    if (g.guiId)
        v["gui"] = g.guiId;
    v["enabled"] = g.enabled;
    // What a drop-down list offers.
    if (!g.entries.empty()) {
        Json::Value entries(Json::arrayValue);
        for (const auto& [id, text] : g.entries) {
            Json::Value e(Json::objectValue);
            e["id"] = id;
            e["text"] = text;
            entries.append(e);
        }
        v["entries"] = entries;
    }
    // What a text gadget shows (an edit field, a multi-line text).
    switch (g.value.value.GetType()) {
    case HostVariant::Type::String: v["text"] = g.value.value.GetString().ToUtf8(); break;
    case HostVariant::Type::Path: v["text"] = g.value.value.GetPath().GetString().ToUtf8(); break;
    // What a number field, check box or drop-down list shows.
    case HostVariant::Type::Bool: v["value"] = g.value.value.GetBool(); break;
    case HostVariant::Type::Int32:
    // Both integer types go through one 64-bit read, so a reader sees the same kind of number for
    // either.
    case HostVariant::Type::Int64: v["value"] = Json::Int64(g.value.value.GetInt64()); break;
    case HostVariant::Type::Float: v["value"] = g.value.value.GetFloat(); break;
    // Other value types write neither "text" nor "value", so a reader has to expect both keys to
    // be absent.
    default: break;
    }
    // A section header's title and open state, a link box's element.
    if (auto* header = dynamic_cast<SectionHeaderGui*>(node.gui)) {
        v["text"] = header->GetTitle().ToUtf8();
        v["value"] = header->IsOpen();
    }
    // An empty box writes an empty string instead of leaving the key out, which tells it apart
    // from a gadget that has no text at all.
    if (auto* box = dynamic_cast<LinkBoxGui*>(node.gui))
        v["text"] = box->GetLink() ? box->GetLink()->GetName().ToUtf8() : std::string();
    // A description panel's rows, as painted: one line each from the top.
    if (dynamic_cast<DescriptionGui*>(node.gui)) {
        Json::Value rows(Json::arrayValue);
        // Rows start one pixel below the gadget's top edge, in the same coordinates as its own
        // "y". A panel at y 40 has its first row at 41 and its second at 41 + kListRowHeight.
        Int32 y = g.y + 1;
        for (const DescriptionPanelRow& row : DescriptionPanelRows(node.gui)) {
            Json::Value rv(Json::objectValue);
            rv["y"] = y;
            rv["height"] = kListRowHeight;
            rv["heading"] = row.heading;
            Json::Value texts(Json::arrayValue);
            texts.append(row.name);
            // A heading has one text and any other row has two, so readers must look at "heading"
            // before they take the second text.
            if (!row.heading)
                texts.append(row.value);
            rv["texts"] = texts;
            rows.append(rv);
            y += kListRowHeight;
        }
        v["rows"] = rows;
    }
    // A status bar's text.
    if (auto* status = dynamic_cast<StatusBarGui*>(node.gui))
        v["text"] = status->GetStatus().GetString(STATUSBAR_TEXT).ToUtf8();
    if (auto* list = dynamic_cast<ListViewGui*>(node.gui)) {
        Json::Value rows(Json::arrayValue);
        Int32 y = g.y + 1;
        // Rows are not clipped to the gadget's height: those past its lower edge are listed too,
        // with the y they would have there.
        for (const BaseContainer& row : list->GetRows()) {
            Json::Value rv(Json::objectValue);
            rv["y"] = y;
            rv["height"] = kListRowHeight;
            Json::Value texts(Json::arrayValue), checks(Json::arrayValue);
            texts.append(row.GetString(1).ToUtf8());
            // Entry 0 of a row holds its check and entry 1 its text. The check is written as 1 or
            // 0 so that it has the same form as the integer checks of a tree.
            checks.append(row.GetBool(0) ? 1 : 0);
            rv["texts"] = texts;
            rv["checks"] = checks;
            rows.append(rv);
            y += kListRowHeight;
        }
        v["rows"] = rows;
    }
    if (auto* tree = dynamic_cast<TreeViewGui*>(node.gui)) {
        Json::Value columns(Json::arrayValue);
        v["headerHeight"] = TreeHeaderHeight(tree);
        v["scrollBar"] = TreeRowsOverflow(tree, g.height);
        for (const TreeColumnRect& c : TreeColumnRects(tree, g.width, g.height)) {
            Json::Value cv(Json::objectValue);
            cv["column"] = c.column;
            cv["type"] = KindText(c.type);
            // Column and row rectangles of a tree are relative to the gadget, so its x and y are
            // added here and at the rows to bring them into dialog pixels.
            cv["x"] = g.x + c.x;
            cv["width"] = c.width;
            columns.append(cv);
        }
        v["columns"] = columns;
        Json::Value rows(Json::arrayValue);
        for (const TreeRowRect& r : TreeRowRects(tree)) {
            Json::Value rv(Json::objectValue);
            rv["y"] = g.y + r.y;
            rv["height"] = r.height;
            rv["depth"] = r.row.depth;
            rv["selected"] = r.row.selected;
            Json::Value texts(Json::arrayValue), checks(Json::arrayValue);
            for (const std::string& t : r.row.texts)
                texts.append(t);
            for (Int32 c : r.row.checks)
                checks.append(c);
            rv["texts"] = texts;
            rv["checks"] = checks;
            rows.append(rv);
        }
        v["rows"] = rows;
    }
    Json::Value children(Json::arrayValue);
    for (const GadgetNode& c : node.children)
        children.append(NodeJson(c));
    // Written even when empty, so a reader can walk the tree without testing for the key.
    v["children"] = children;
    return v;
}

// Writes three shapes of entry: a separator, a submenu with "title" and "items", or a choice with
// its id and states.
Json::Value MenuJson(const std::vector<MenuEntry>& items)
{
    Json::Value list(Json::arrayValue);
    for (const MenuEntry& e : items) {
        Json::Value v(Json::objectValue);
        if (e.separator) {
            v["separator"] = true;
        } else if (!e.items.empty() || e.id == 0) {
            // An entry with id 0 and no items lands here too, and becomes a submenu with an empty
            // list.
            v["title"] = e.text;
            v["items"] = MenuJson(e.items);
        } else {
            v["id"] = e.id;
            v["text"] = e.text;
            v["enabled"] = e.enabled;
            v["checked"] = e.checked;
            if (e.command)
                v["command"] = true;
        }
        list.append(v);
    }
    return list;
}

} // namespace

std::string DialogLayoutJson(const DialogRef& dialog, const std::vector<std::pair<Int32, Int32>>& parameters)
{
    // Tree lays the dialog out before it copies the gadgets, so the rectangles are current, and it
    // leaves hidden gadgets out. The root gives the overall size and is not listed as a gadget
    // itself.
    const GadgetNode root = dialog.Tree();
    Json::Value v(Json::objectValue);
    v["width"] = root.info.width;
    v["height"] = root.info.height;
    Json::Value gadgets(Json::arrayValue);
    for (const GadgetNode& c : root.children)
        gadgets.append(NodeJson(c));
    v["gadgets"] = gadgets;
    Json::Value params(Json::arrayValue);
    for (const auto& [id, gadget] : parameters) {
        Json::Value p(Json::objectValue);
        p["id"] = id;
        p["gadget"] = gadget;
        params.append(p);
    }
    v["parameters"] = params;
    const std::vector<MenuEntry> menu = dialog.Menu();
    bool menuLine = false;
    // The root's direct children are enough to look at, as DialogGroup puts a menu line there
    // whatever group is open. With a menu line the menus share its row, so no separate bar height
    // is reported.
    for (const GadgetNode& c : root.children)
        menuLine = menuLine || c.info.menuLine;
    v["menuBarHeight"] = menu.empty() || menuLine ? 0 : kDialogMenuBarHeight;
    v["menu"] = MenuJson(menu);
    // The node views in the dialog: what they draw, in dialog pixels.
    Json::Value views(Json::arrayValue);
    for (HostNodeView* view : NodeViews()) {
        HostUserArea* area = view->GetUserArea();
        // NodeViews is not limited to one dialog, so views without an area, or whose area belongs
        // to another handle, are passed over.
        if (!area || !area->GetDialog() || area->GetDialog()->Handle() != dialog.handle)
            continue;
        Json::Value nv;
        Json::CharReaderBuilder reader;
        std::string errors;
        // The view's description arrives as text and is parsed again, so that it nests as an
        // object and not as a quoted string. A view whose text does not parse is left out.
        if (ParseJsonText(reader, NodeViewJson(view), &nv, &errors))
            views.append(nv);
    }
    v["nodeViews"] = views;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    return Json::writeString(builder, v);
}

} // namespace kxhost
