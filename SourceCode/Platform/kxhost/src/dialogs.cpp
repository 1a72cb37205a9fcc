// The gadget model of the host's dialogs: groups and gadgets by id, their values, the grid layout
// at the fixed text metric, custom GUIs inside gadgets, user areas with display lists, modal
// dialogs, popup menus and file selectors answered by test scripts. Main thread only.
#include "kxhost/dialogtest.h"
#include "kxhost/customgui.h"
#include "kxhost/document.h"
#include "kxhost/runtime.h"
#include <kx/nodeview.h>
#include <kx/elements.h>
#include <kx/progress.h>
#include <kx/thread.h>
#include "ui_internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <thread>

namespace kxhost {

// What the host keeps for one attached user area. The gadget is held by handle and id, not by
// pointer, so each use looks it up again and a gadget that a flush has removed is simply not
// found.
struct AreaRecord {
    HostDialogHandle* handle = nullptr;
    Int32 gadget = 0;
    std::vector<UserAreaDrawOp> list;
    bool offScreen = false; // the drawing of the list went through an off-screen buffer
    bool drawing = false;
    // a mouse drag in progress
    bool dragging = false;
    // Index of the next step in the shared dragSteps; each area walks through that script at its
    // own pace. lastX and lastY hold the previous position in the area's own coordinates.
    size_t dragStep = 0;
    double lastX = 0.0, lastY = 0.0;
};

// State shared by all dialogs of the host. The deques hold answers prepared in advance, and each
// dialog, popup or file request takes one from the front. The plain vectors beside them record
// what was asked for, in order, until ResetGadgets clears them.
struct HostUi::GadgetState {
    // Also the test of whether a handle still exists: EndModal and IsSubHandle look the pointer up
    // here without following it. So a handle has to enter the set when it is made and leave it
    // before it is deleted.
    std::set<HostDialogHandle*> subHandles; // custom GUIs and modal dialogs
    std::map<HostUserArea*, AreaRecord> areas;
    std::deque<ModalScript> modalScripts;
    std::vector<std::string> modalTitles;
    std::deque<Int32> popupAnswers;
    std::vector<PopupRecord> popups;
    // An entry without a string stands for a file selector that the user cancels; an empty queue
    // has the same effect.
    std::deque<std::optional<std::string>> fileAnswers;
    std::vector<std::string> fileRequests;
    std::vector<std::pair<std::string, Int32>> openedPaths;
    std::vector<std::string> openedWebPages;
    std::map<std::pair<Int32, Int32>, BaseContainer> inputStates;
    std::vector<DragStep> dragSteps;
    Int32 dragEnd = MOUSEDRAG_FINISHED;
    std::vector<DragOutRecord> dragOuts;
};

HostUi::HostUi(HostRuntime& host) : m_host(host) {}

// Defined here, where GadgetState is a complete type, because destroying the state through its
// smart pointer needs the full definition.
HostUi::~HostUi() = default;

// Creates the state on first use, so callers can take the reference without a test. ResetGadgets
// looks at the pointer itself and does not create anything.
HostUi::GadgetState& HostUi::Gadgets()
{
    if (!m_gadgetState)
        m_gadgetState = std::make_unique<GadgetState>();
    return *m_gadgetState;
}

namespace {

HostUi& Ui()
{
    return Runtime().UiModel();
}

// Also serves as the deleter of a gadget's guiHandle. The handle leaves the set before it is
// deleted, so no lookup can meet a dead pointer. Deleting it destroys its gadget tree, which comes
// back here for each custom GUI nested inside.
void FreeSubHandle(HostDialogHandle* handle)
{
    if (!handle)
        return;
    Ui().Gadgets().subHandles.erase(handle);
    delete handle;
}

// Depth first, so with duplicate ids the first one in tree order wins. The search does not enter
// the gadgets inside a custom GUI: those have their own handle and their own ids, which may repeat
// the ids of the dialog around them.
Gadget* FindIn(Gadget& g, Int32 id)
{
    if (g.id == id)
        return &g;
    for (auto& c : g.children)
        if (Gadget* f = FindIn(*c, id))
            return f;
    return nullptr;
}

// Starts at the root's children, so the root itself is never the result; callers that mean the
// root have to name it separately, as DialogGadgetOp does for a flush. A null handle finds
// nothing.
Gadget* Find(HostDialogHandle* handle, Int32 id)
{
    if (!handle)
        return nullptr;
    for (auto& c : handle->gadgets.root.children)
        if (Gadget* f = FindIn(*c, id))
            return f;
    return nullptr;
}

// Climbs from a custom GUI's handle through its parents to the dialog that holds it. A modal
// dialog's handle gets no parent and is therefore its own top level.
HostDialogHandle* TopLevel(HostDialogHandle* handle)
{
    while (handle && handle->gadgets.parent)
        handle = handle->gadgets.parent;
    return handle;
}

// The widest line's width; a text of several lines is as tall as its lines.
Int32 TextWidth(const HostString& text)
{
    Int32 count = 0, widest = 0;
    for (unsigned char c : text.ToUtf8()) {
        if (c == '\n') {
            widest = std::max(widest, count);
            count = 0;
        } else if ((c & 0xC0) != 0x80) {
            // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and
            // are passed over, so "Größe" takes seven bytes but counts as five.
            ++count;
        }
    }
    // The last line has no newline to close it, so it is compared here. For "ab\nabcd" the loop
    // leaves widest at 2 and count at 4, and the result is four characters wide.
    return std::max(widest, count) * DIALOG_CHAR_WIDTH;
}

Int32 TextLines(const HostString& text)
{
    const std::string s = text.ToUtf8();
    Int32 lines = 1;
    // Stops before the last character, so a newline at the very end opens no further line:
    // "a\nb\n" gives 2. Writing the test as i + 1 keeps an empty text from wrapping below zero; it
    // counts as one line.
    for (size_t i = 0; i + 1 < s.size(); ++i)
        lines += s[i] == '\n';
    return lines;
}

constexpr Int32 kFieldHeight = DIALOG_LINE_HEIGHT + 4;
constexpr Int32 kTitleHeight = DIALOG_LINE_HEIGHT + 4;

bool Visible(const Gadget& g)
{
    return !g.hidden;
}

struct Grid {
    Int32 cols = 1, rows = 1;
    std::vector<Gadget*> cells; // row-major, null for empty cells
};

// Puts the shown children into cells. Hidden ones are dropped first and leave no gap. Measuring
// and arranging both build the grid anew, so visibility must not change between the two passes, or
// the sizes would belong to other cells.
Grid MakeGrid(Gadget& g)
{
    Grid grid;
    std::vector<Gadget*> shown;
    for (auto& c : g.children)
        if (Visible(*c))
            shown.push_back(c.get());
    const Int32 n = Int32(shown.size());
    if (g.columns > 0) {
        grid.cols = g.columns;
        // Rounds up, with at least one row: five gadgets in two columns give (5 + 1) / 2 = 3 rows,
        // and the sixth cell stays null. A column count takes precedence over a row count.
        grid.rows = std::max<Int32>(1, (n + grid.cols - 1) / grid.cols);
        grid.cells.assign(size_t(grid.cols * grid.rows), nullptr);
        for (Int32 i = 0; i < n; ++i)
            grid.cells[size_t(i)] = shown[size_t(i)];
    } else {
        grid.rows = std::max<Int32>(1, g.rows);
        grid.cols = std::max<Int32>(1, (n + grid.rows - 1) / grid.rows);
        grid.cells.assign(size_t(grid.cols * grid.rows), nullptr);
        // Filled column by column.
        for (Int32 i = 0; i < n; ++i)
            grid.cells[size_t((i % grid.rows) * grid.cols + i / grid.rows)] = shown[size_t(i)];
    }
    return grid;
}

// The space a group needs around its content. Any border style other than zero counts two pixels
// on each side, and a title adds its height at the top only. Measuring and arranging both use it,
// so the content lands where room was made for it.
void Frame(const Gadget& g, Int32& left, Int32& top, Int32& right, Int32& bottom)
{
    const Int32 b = g.border ? 2 : 0;
    left = g.borderLeft + b;
    right = g.borderRight + b;
    top = g.borderTop + b + (g.title.ToUtf8().empty() ? 0 : kTitleHeight);
    bottom = g.borderBottom + b;
}

void Measure(Gadget& g);

// Works from the inside out: children are measured first, a column is as wide as its widest cell
// and a row as high as its highest, and the group adds its frame and the gaps between cells, one
// fewer than there are columns or rows.
void MeasureGroup(Gadget& g)
{
    for (auto& c : g.children)
        Measure(*c);
    const Grid grid = MakeGrid(g);
    std::vector<Int32> colW(size_t(grid.cols), 0), rowH(size_t(grid.rows), 0);
    for (Int32 r = 0; r < grid.rows; ++r)
        for (Int32 c = 0; c < grid.cols; ++c)
            if (Gadget* cell = grid.cells[size_t(r * grid.cols + c)]) {
                colW[size_t(c)] = std::max(colW[size_t(c)], cell->minW);
                rowH[size_t(r)] = std::max(rowH[size_t(r)], cell->minH);
            }
    Int32 l, t, rr, b;
    Frame(g, l, t, rr, b);
    Int32 w = l + rr + g.spaceX * (grid.cols - 1), h = t + b + g.spaceY * (grid.rows - 1);
    for (Int32 v : colW)
        w += v;
    for (Int32 v : rowH)
        h += v;
    // Without children the one-cell minimum of the grid and the gaps of a fixed column count would
    // still add up, so an empty group is cut down to its frame.
    if (g.children.empty())
        w = l + rr, h = t + b;
    if (g.scroll) {
        // The content scrolls: the group asks only for its own size.
        g.contentW = w;
        // The content's real size is kept for ArrangeChildren, which lays the children out over at
        // least this area. The group itself asks for its given size, or for 16 pixels beyond its
        // frame if that is more.
        g.contentH = h;
        g.minW = std::max(g.width, l + rr + 16);
        g.minH = std::max(g.height, t + b + 16);
        return;
    }
    g.minW = std::max(w, g.width);
    g.minH = std::max(h, g.height);
}

// First pass of the layout: sets minW and minH from the content and the requested size, whichever
// is larger. Positions are left to Arrange. A hidden gadget asks for nothing, and a negative
// requested size counts as zero.
void Measure(Gadget& g)
{
    g.minW = g.minH = 0;
    if (g.hidden)
        return;
    const Int32 w = std::max<Int32>(g.width, 0), h = std::max<Int32>(g.height, 0);
    switch (g.kind) {
    case GADGET_GROUP: MeasureGroup(g); return;
    case GADGET_STATICTEXT:
        g.minW = std::max(w, TextWidth(g.name));
        g.minH = std::max(h, DIALOG_LINE_HEIGHT * TextLines(g.name));
        return;
    case GADGET_EDITTEXT:
    case GADGET_NUMBER:
    case GADGET_MULTILINE:
        g.minW = std::max(w, 10 * DIALOG_CHAR_WIDTH);
        g.minH = std::max(h, kFieldHeight);
        return;
    case GADGET_SLIDER:
        g.minW = std::max(w, 80);
        g.minH = std::max(h, kFieldHeight);
        return;
    case GADGET_CHECKBOX:
        // The box takes a square of the field height, and the label follows it.
        g.minW = std::max(w, kFieldHeight + TextWidth(g.name));
        g.minH = std::max(h, kFieldHeight);
        return;
    case GADGET_BUTTON:
        g.minW = std::max(w, TextWidth(g.name) + 2 * DIALOG_CHAR_WIDTH);
        g.minH = std::max(h, kFieldHeight);
        return;
    case GADGET_COMBOBOX: {
        Int32 widest = 0;
        // The widest entry decides, not the chosen one, so the gadget keeps its size when the
        // choice changes. An empty list still gets the three characters added below.
        for (const auto& e : g.entries)
            widest = std::max(widest, TextWidth(e.second));
        g.minW = std::max(w, widest + 3 * DIALOG_CHAR_WIDTH);
        g.minH = std::max(h, kFieldHeight);
        return;
    }
    case GADGET_POPUPBUTTON:
        g.minW = std::max(w, kFieldHeight);
        g.minH = std::max(h, kFieldHeight);
        return;
    case GADGET_SEPARATOR:
        g.minW = w;
        g.minH = 2;
        return;
    case GADGET_USERAREA: {
        Int32 aw = 0, ah = 0;
        if (g.area)
            g.area->GetMinSize(aw, ah);
        g.minW = std::max(w, aw);
        g.minH = std::max(h, ah);
        return;
    }
    case GADGET_CUSTOMGUI: {
        // A custom GUI is as large as the gadgets it built in its own tree, measured here from its
        // root. The switch below then raises that to a minimum for the GUIs that are drawn and not
        // made of gadgets.
        if (g.guiHandle) {
            Gadget& root = g.guiHandle->gadgets.root;
            Measure(root);
            g.minW = std::max(w, root.minW);
            g.minH = std::max(h, root.minH);
        }
        switch (g.guiId) {
        case CUSTOMGUI_BITMAPBUTTON: {
            // The size setting, 16 if not given, replaces what the inner tree measured instead of
            // being compared with it.
            const Int32 size = g.settings.GetInt32(KxFourCC("size"), 16);
            g.minW = std::max(w, size);
            g.minH = std::max(h, size);
            break;
        }
        case CUSTOMGUI_COLOR:
            g.minW = std::max(g.minW, 120);
            g.minH = std::max(g.minH, kFieldHeight);
            break;
        case CUSTOMGUI_STATUSBAR:
            g.minW = std::max(g.minW, 100);
            g.minH = std::max(g.minH, kFieldHeight);
            break;
        case CUSTOMGUI_LINKBOX:
            g.minW = std::max(g.minW, 120);
            g.minH = std::max(g.minH, kFieldHeight);
            break;
        case CUSTOMGUI_LISTVIEW:
        case CUSTOMGUI_TREEVIEW:
        case CUSTOMGUI_TABBAR:
            g.minW = std::max(g.minW, 100);
            g.minH = std::max(g.minH, kFieldHeight);
            break;
        default: break;
        }
        return;
    }
    default:
        g.minW = w;
        g.minH = h;
        return;
    }
}

// Where a gadget sits in its cell by its layout flags: both sides (or scale alone) fit the
// cell, one side keeps the minimum size there, none centres it.
void PlaceAxis(Int32 flags, Int32 lowBit, Int32 highBit, Int32 scaleBit, Int32 cell, Int32 size, Int32 min,
               Int32& pos, Int32& len)
{
    // Example for a cell at 10 that is 100 long, with a minimum size of 40: the low side gives
    // position 10, the high side 10 + 100 - 40 = 70, and neither gives 10 + 60 / 2 = 40, each with
    // length 40. Both sides give 10 and 100. A minimum larger than the cell is cut to the cell.
    const bool low = flags & lowBit, high = flags & highBit;
    if ((low && high) || (!low && !high && (flags & scaleBit))) {
        pos = cell;
        len = size;
    } else if (low) {
        pos = cell;
        len = std::min(min, size);
    } else if (high) {
        len = std::min(min, size);
        pos = cell + size - len;
    } else {
        len = std::min(min, size);
        pos = cell + (size - len) / 2;
    }
}

void Arrange(Gadget& g, Int32 cx, Int32 cy, Int32 cw, Int32 ch);

// Second pass: takes the minimum sizes from Measure, hands out the spare room and places each
// cell. The group's own x, y, w and h must be set before the call, since all positions are counted
// from them.
void ArrangeChildren(Gadget& g)
{
    const Grid grid = MakeGrid(g);
    std::vector<Int32> colW(size_t(grid.cols), 0), rowH(size_t(grid.rows), 0);
    std::vector<bool> colScale(size_t(grid.cols), false), rowScale(size_t(grid.rows), false);
    for (Int32 r = 0; r < grid.rows; ++r)
        for (Int32 c = 0; c < grid.cols; ++c)
            if (Gadget* cell = grid.cells[size_t(r * grid.cols + c)]) {
                colW[size_t(c)] = std::max(colW[size_t(c)], cell->minW);
                rowH[size_t(r)] = std::max(rowH[size_t(r)], cell->minH);
                // One scaling gadget is enough to make its whole column or row take part in the
                // spare room.
                if (cell->flags & BFH_SCALE)
                    colScale[size_t(c)] = true;
                if (cell->flags & BFV_SCALE)
                    rowScale[size_t(r)] = true;
            }
    Int32 l, t, rr, b;
    Frame(g, l, t, rr, b);
    // A scroll group's content takes at least its own size.
    const Int32 innerW = g.scroll ? std::max(g.w, g.contentW) - l - rr : g.w - l - rr;
    // For a scroll group this can be larger than the group, so its children may get rectangles
    // that reach beyond it.
    const Int32 innerH = g.scroll ? std::max(g.h, g.contentH) - t - b : g.h - t - b;
    auto spread = [](std::vector<Int32>& sizes, const std::vector<bool>& scale, Int32 extra) {
        const auto n = std::count(scale.begin(), scale.end(), true);
        // With no spare room the sizes stay at their minimum and the content runs over the edge;
        // nothing is shrunk.
        if (extra <= 0 || n == 0)
            return;
        Int32 k = 0;
        for (size_t i = 0; i < sizes.size(); ++i)
            if (scale[i]) {
                // The last scaling column takes the remainder.
                const Int32 share = ++k == n ? extra - Int32(extra / n) * Int32(n - 1) : Int32(extra / n);
                // Integer division loses the rest, so the last scaling column gets it: 10 spare
                // pixels over three columns become 3, 3 and 10 - 2 * 3 = 4, and the group is
                // filled to the pixel.
                sizes[i] += share;
            }
    };
    Int32 usedW = g.spaceX * (grid.cols - 1), usedH = g.spaceY * (grid.rows - 1);
    for (Int32 v : colW)
        usedW += v;
    for (Int32 v : rowH)
        usedH += v;
    // Weights share the width among the columns in their proportion, each at least its content.
    double weightSum = 0.0;
    // Weights count only when there is one for each column. Otherwise, or when none is above zero,
    // the sum stays 0 and the scale flags decide as usual.
    if (Int32(g.weights.size()) == grid.cols)
        for (double w : g.weights)
            weightSum += std::max(0.0, w);
    if (weightSum > 0.0) {
        const Int32 free = innerW - g.spaceX * (grid.cols - 1);
        Int32 given = 0;
        // With 100 free pixels and weights 1 and 2 the first column gets 33 and the last takes the
        // remaining 67, so rounding leaves no gap. A column whose content is wider than its share
        // keeps the content's width, and the other shares do not shrink for it.
        for (Int32 c = 0; c < grid.cols; ++c) {
            const Int32 share = c + 1 == grid.cols ? free - given
                                                   : Int32(free * std::max(0.0, g.weights[size_t(c)]) / weightSum);
            colW[size_t(c)] = std::max(colW[size_t(c)], share);
            given += share;
        }
    } else {
        spread(colW, colScale, innerW - usedW);
    }
    spread(rowH, rowScale, innerH - usedH);
    Int32 y = g.y + t;
    for (Int32 r = 0; r < grid.rows; ++r) {
        Int32 x = g.x + l;
        for (Int32 c = 0; c < grid.cols; ++c) {
            if (Gadget* cell = grid.cells[size_t(r * grid.cols + c)])
                Arrange(*cell, x, y, colW[size_t(c)], rowH[size_t(r)]);
            // An empty cell moves x on as well, so the columns stay aligned from row to row.
            x += colW[size_t(c)] + g.spaceX;
        }
        y += rowH[size_t(r)] + g.spaceY;
    }
}

// Places one gadget in its cell and then what it holds. Each axis is settled on its own, with the
// same rule and different flag bits.
void Arrange(Gadget& g, Int32 cx, Int32 cy, Int32 cw, Int32 ch)
{
    if (g.hidden) {
        // Only the size is cleared; x and y keep what an earlier layout gave them, so a hidden
        // gadget is to be known by its zero size, not by its position.
        g.w = g.h = 0;
        return;
    }
    PlaceAxis(g.flags, BFH_LEFT, BFH_RIGHT, BFH_SCALE, cx, cw, g.minW, g.x, g.w);
    PlaceAxis(g.flags, BFV_TOP, BFV_BOTTOM, BFV_SCALE, cy, ch, g.minH, g.y, g.h);
    if (g.kind == GADGET_GROUP)
        ArrangeChildren(g);
    if (g.kind == GADGET_CUSTOMGUI && g.guiHandle) {
        Gadget& root = g.guiHandle->gadgets.root;
        // The inner root gets the gadget's rectangle directly, whatever its own flags say. Gadgets
        // inside a custom GUI therefore have coordinates of the top-level dialog, not of the GUI.
        root.x = g.x, root.y = g.y, root.w = g.w, root.h = g.h;
        ArrangeChildren(root);
    }
}

// Finds the areas to be told their size, including those inside custom GUIs. A hidden gadget ends
// the search for everything below it.
void CollectAreas(Gadget& g, std::vector<Gadget*>& out)
{
    if (g.hidden)
        return;
    if (g.kind == GADGET_USERAREA && g.area)
        out.push_back(&g);
    for (auto& c : g.children)
        CollectAreas(*c, out);
    if (g.kind == GADGET_CUSTOMGUI && g.guiHandle)
        CollectAreas(g.guiHandle->gadgets.root, out);
}

} // namespace

Gadget::~Gadget()
{
    // A plug-in GUI goes back through its registration; the host's own through their owner.
    if (gui && registration) {
        // The pointer is cleared before the GUI goes back, so nothing reached from FreeGui can
        // find it through this gadget. The GUI may be gone afterwards, which is why
        // guiHandle->dialog must be null by then; ForgetGadgetDialog is what clears it.
        HostCustomGui* g = gui;
        gui = nullptr;
        registration->FreeGui(0, g);
    }
    if (guiHandle) {
        // A GUI that still exists is taken off its handle first, because the handle is deleted
        // just below. The host's own GUIs are alive at this point: hostGui is destroyed after this
        // body has run.
        if (guiHandle->dialog)
            guiHandle->dialog->HostSetHandle(nullptr);
        HostDialogHandle* h = guiHandle.release();
        FreeSubHandle(h);
    }
}

// Accepts the handle of a dialog or of a custom GUI in it and lays out the whole top-level dialog,
// measuring first and arranging second. Nothing is cached: a change to a gadget needs no notice,
// as readers of rectangles call this before they read.
void LayOutDialog(HostDialogHandle* handle)
{
    HostDialogHandle* top = TopLevel(handle);
    if (!top)
        return;
    Gadget& root = top->gadgets.root;
    Measure(root);
    // The window's own size can enlarge the dialog but not push it below what its content needs; a
    // size of zero or less counts as not set.
    const Int32 w = std::max(root.minW, top->width > 0 ? top->width : 0);
    const Int32 h = std::max(root.minH, top->height > 0 ? top->height : 0);
    root.x = root.y = 0;
    root.w = w;
    root.h = h;
    ArrangeChildren(root);
    std::vector<Gadget*> areas;
    CollectAreas(root, areas);
    for (Gadget* g : areas) {
        // The record is looked up anew for each area, since Sized runs the area's own code. An
        // area that ForgetGadgetArea has removed is not called. Sized is sent on each layout, also
        // when the size has not changed.
        auto it = Ui().Gadgets().areas.find(g->area);
        if (it != Ui().Gadgets().areas.end())
            g->area->Sized(g->w, g->h);
    }
}

void DialogSize(HostDialogHandle* handle, Int32& width, Int32& height)
{
    HostDialogHandle* top = TopLevel(handle);
    LayOutDialog(top);
    width = top ? top->gadgets.root.w : 0;
    height = top ? top->gadgets.root.h : 0;
}

// --- HostUi: the gadget services ---

void HostUi::ForgetGadgetDialog(HostDialog* dialog)
{
    // Clears the pointer but leaves the handle in the set, because its owner still has to free it.
    // Later tests of h->dialog then see that the dialog is gone.
    for (HostDialogHandle* h : Gadgets().subHandles)
        if (h->dialog == dialog)
            h->dialog = nullptr;
}

// Opens, closes and sets up groups. New gadgets go into the group at the top of m.stack, whose
// lowest entry is the root. The plain number parameters change meaning with op: a scroll group
// reads columns and rows as its width and height, and the spacing and border cases use them as
// distances.
bool HostUi::DialogGroup(HostDialogHandle* handle, Int32 op, Int32 id, Int32 flags, Int32 columns, Int32 rows,
                         const HostString& title, Int32 groupFlags)
{
    if (!handle)
        return false;
    GadgetDialog& m = handle->gadgets;
    Gadget* current = m.stack.back();
    switch (op) {
    case DIALOGGROUP_BEGIN: {
        auto g = std::make_unique<Gadget>();
        g->kind = GADGET_GROUP;
        g->id = id;
        g->flags = flags;
        g->columns = columns;
        g->rows = rows;
        g->title = title;
        g->groupFlags = groupFlags;
        g->parent = current;
        Gadget* raw = g.get();
        current->children.push_back(std::move(g));
        // The raw pointer stays good while the group's siblings are added, because the children
        // are held by unique_ptr: when the vector grows, the pointers move and the gadgets do not.
        m.stack.push_back(raw);
        return true;
    }
    case DIALOGGROUP_MENULINE: {
        // The menu line lies above everything else of the dialog, right of its menus.
        auto g = std::make_unique<Gadget>();
        g->kind = GADGET_GROUP;
        g->flags = BFH_RIGHT | BFV_TOP;
        g->columns = 8;
        g->rows = 1;
        g->menuLine = true;
        g->parent = &m.root;
        Gadget* raw = g.get();
        m.root.children.insert(m.root.children.begin(), std::move(g));
        // The menu line is pushed although it hangs below the root and not below the open group.
        // It needs its own DIALOGGROUP_END, after which adding goes on in the group that was open
        // before.
        m.stack.push_back(raw);
        return true;
    }
    case DIALOGGROUP_SCROLL: {
        auto g = std::make_unique<Gadget>();
        g->kind = GADGET_GROUP;
        g->scroll = true;
        g->id = id;
        g->flags = flags;
        g->width = columns;
        g->height = rows;
        g->groupFlags = groupFlags;
        g->parent = current;
        Gadget* raw = g.get();
        current->children.push_back(std::move(g));
        m.stack.push_back(raw);
        return true;
    }
    case DIALOGGROUP_END:
        // The root stays on the stack, so stack.back() is valid for the next call even after one
        // end too many.
        if (m.stack.size() <= 1)
            return false;
        m.stack.pop_back();
        return true;
    case DIALOGGROUP_SPACE:
        current->spaceX = flags;
        current->spaceY = columns;
        return true;
    case DIALOGGROUP_BORDER:
        current->border = flags;
        return true;
    case DIALOGGROUP_BORDERSPACE:
        // Here id, flags, columns and rows are the left, top, right and bottom distances, in that
        // order.
        current->borderLeft = id;
        current->borderTop = flags;
        current->borderRight = columns;
        current->borderBottom = rows;
        return true;
    default: return false;
    }
}

// Appends a gadget to the open group. Ids are not checked for duplicates, and a later lookup by id
// returns the first in tree order.
bool HostUi::DialogAddGadget(HostDialogHandle* handle, Int32 kind, Int32 id, const HostString& name, Int32 flags,
                             Int32 width, Int32 height, const BaseContainer& settings)
{
    if (!handle)
        return false;
    GadgetDialog& m = handle->gadgets;
    auto g = std::make_unique<Gadget>();
    g->kind = kind;
    g->id = id;
    g->flags = flags;
    g->width = width;
    g->height = height;
    g->settings = settings;
    // A static text may bring its text in entry 2 of its settings, and that one goes before the
    // name.
    g->name = kind == GADGET_STATICTEXT && settings.Has(2) ? settings.GetString(2) : name;
    g->parent = m.stack.back();
    if (kind == GADGET_STATICTEXT || kind == GADGET_BUTTON || kind == GADGET_CHECKBOX)
        g->value.value = HostVariant(g->name);
    m.stack.back()->children.push_back(std::move(g));
    return true;
}

// The host's own custom GUIs (customgui_host.cpp).
std::unique_ptr<HostCustomGui> MakeHostCustomGui(Int32 guiId, const BaseContainer& settings);

// Creates a custom GUI with a gadget tree of its own below this dialog. The host's own GUIs are
// tried first and a registered plug-in second; if neither gives an object, the new gadget is
// dropped and the dialog stays unchanged.
HostCustomGui* HostUi::DialogAddCustomGui(HostDialogHandle* handle, Int32 id, Int32 guiId, const HostString& name,
                                          Int32 flags, Int32 width, Int32 height, const BaseContainer& settings)
{
    if (!handle)
        return nullptr;
    GadgetDialog& m = handle->gadgets;
    auto g = std::make_unique<Gadget>();
    g->kind = GADGET_CUSTOMGUI;
    g->id = id;
    g->guiId = guiId;
    g->flags = flags;
    g->width = width;
    g->height = height;
    g->name = name;
    g->settings = settings;
    g->parent = m.stack.back();
    if (auto own = MakeHostCustomGui(guiId, settings)) {
        g->gui = own.get();
        g->hostGui = std::move(own);
    } else if (const CustomGuiEntry* entry = FindCustomGui(guiId); entry && entry->registration) {
        g->gui = entry->registration->CreateGui(settings, nullptr);
        g->registration = entry->registration;
    }
    if (!g->gui)
        return nullptr;
    auto* sub = new HostDialogHandle;
    sub->dialog = g->gui;
    // The parent link is what makes the GUI part of the dialog: TopLevel follows it for layout and
    // screen position, and DialogSendParent uses it to pass messages up.
    sub->gadgets.parent = handle;
    sub->gadgets.parentGadget = id;
    Gadgets().subHandles.insert(sub);
    g->guiHandle = std::unique_ptr<HostDialogHandle, void (*)(HostDialogHandle*)>(sub, FreeSubHandle);
    g->gui->HostSetHandle(sub);
    g->gui->HostSetGadgetId(id);
    HostCustomGui* gui = g->gui;
    m.stack.back()->children.push_back(std::move(g));
    // Called after the gadget has joined the tree, so the GUI can already be found by its id while
    // it builds its layout. The gadget pointer was moved away above, hence the copy in gui.
    // InitValues is not called here, unlike in DialogAttachGui.
    gui->CreateLayout();
    return gui;
}

// Fills a sub-dialog placeholder with an existing GUI object. The gadget changes its kind on the
// way, so a second attach to the same id fails the test at the top.
bool HostUi::DialogAttachGui(HostDialogHandle* handle, Int32 id, HostCustomGui* gui)
{
    Gadget* g = Find(handle, id);
    if (!g || g->kind != GADGET_SUBDIALOG || !gui || g->gui)
        return false;
    // Shown as a custom GUI of the dialog's own: laid out here, freed by the dialog.
    g->kind = GADGET_CUSTOMGUI;
    g->gui = gui;
    auto* sub = new HostDialogHandle;
    sub->dialog = gui;
    sub->gadgets.parent = handle;
    sub->gadgets.parentGadget = id;
    Gadgets().subHandles.insert(sub);
    g->guiHandle = std::unique_ptr<HostDialogHandle, void (*)(HostDialogHandle*)>(sub, FreeSubHandle);
    gui->HostSetHandle(sub);
    gui->HostSetGadgetId(id);
    gui->CreateLayout();
    gui->InitValues();
    return true;
}

// Writes or reads a group's column weights, depending on set. The number is not compared with the
// group's columns here; ArrangeChildren ignores weights that do not match. A count of zero or less
// is refused and leaves the old weights as they are.
bool HostUi::DialogGroupWeights(HostDialogHandle* handle, Int32 id, BaseContainer& weights, bool set)
{
    Gadget* g = Find(handle, id);
    if (!g || g->kind != GADGET_GROUP)
        return false;
    if (set) {
        const Int32 n = weights.GetInt32(GROUPWEIGHTS_COUNT);
        if (n <= 0)
            return false;
        g->weights.clear();
        for (Int32 i = 0; i < n; ++i)
            g->weights.push_back(weights.GetFloat(GROUPWEIGHTS_FIRST + i));
        return true;
    }
    if (g->weights.empty())
        return false;
    weights = BaseContainer();
    weights.SetInt32(GROUPWEIGHTS_COUNT, Int32(g->weights.size()));
    for (size_t i = 0; i < g->weights.size(); ++i)
        weights.SetFloat(GROUPWEIGHTS_FIRST + Int32(i), g->weights[i]);
    return true;
}

HostCustomGui* HostUi::DialogFindCustomGui(HostDialogHandle* handle, Int32 id, Int32 guiId)
{
    Gadget* g = Find(handle, id);
    // A guiId of 0 accepts a custom GUI of any type.
    return g && g->kind == GADGET_CUSTOMGUI && (guiId == 0 || g->guiId == guiId) ? g->gui : nullptr;
}

bool HostUi::DialogAttachUserArea(HostDialogHandle* handle, Int32 id, HostUserArea* area, Int32 flags)
{
    (void)flags;
    Gadget* g = Find(handle, id);
    if (!g || g->kind != GADGET_USERAREA || !area)
        return false;
    g->area = area;
    AreaRecord& r = Gadgets().areas[area];
    // Attaching the same area again starts with a fresh record: old drawing and a drag in progress
    // are dropped. The record is complete before Init runs, so calls that Init makes into the host
    // already find it.
    r = AreaRecord{};
    r.handle = handle;
    r.gadget = id;
    area->Init();
    return true;
}

bool HostUi::DialogAddChild(HostDialogHandle* handle, Int32 id, Int32 subId, const HostString& text)
{
    Gadget* g = Find(handle, id);
    if (!g)
        return false;
    // Entries keep the order in which they are added, and a repeated sub-id makes a second entry.
    g->entries.emplace_back(subId, text);
    return true;
}

// Carries out small operations on a dialog or one gadget. Those at the top concern the dialog as a
// whole and must come before the lookup, which would fail for them when no gadget has the id.
bool HostUi::DialogGadgetOp(HostDialogHandle* handle, Int32 op, Int32 id, Int32 arg)
{
    if (!handle)
        return false;
    GadgetDialog& m = handle->gadgets;
    if (op == DIALOGOP_DRAGCURSOR) {
        m.dragCursor = arg;
        return true;
    }
    if (op == DIALOGOP_BUTTONS) {
        // The standard row: OK (1) and Cancel (2).
        DialogGroup(handle, DIALOGGROUP_BEGIN, 0, BFH_RIGHT, 2, 1, HostString(), 0);
        if (arg & 1)
            DialogAddGadget(handle, GADGET_BUTTON, 1, HostString("OK"), BFH_FIT, 0, 0, BaseContainer());
        if (arg & 2)
            DialogAddGadget(handle, GADGET_BUTTON, 2, HostString("Cancel"), BFH_FIT, 0, 0, BaseContainer());
        DialogGroup(handle, DIALOGGROUP_END, 0, 0, 0, 0, HostString(), 0);
        return true;
    }
    if (op == DIALOGOP_ISACTIVE)
        return m.active != 0 && m.active == id;
    Gadget* g = Find(handle, id);
    if (op == DIALOGOP_FLUSHGROUP && id == 0)
        g = &m.root;
    if (!g)
        return false;
    switch (op) {
    case DIALOGOP_ENABLE: g->enabled = arg != 0; return true;
    case DIALOGOP_ISENABLED: return g->enabled;
    case DIALOGOP_ACTIVATE:
        // A disabled or hidden gadget cannot take the focus; the previous one then stays active.
        if (!g->enabled || g->hidden)
            return false;
        m.active = id;
        return true;
    case DIALOGOP_HIDE: g->hidden = arg != 0; return true;
    case DIALOGOP_LAYOUTCHANGED:
        // Gadgets added after a flush went into the group; later ones go to the end again.
        m.stack.assign(1, &m.root);
        return true;
    case DIALOGOP_RELAYOUT:
        // Layout happens on every read; the call is counted for the tests.
        ++g->relayouts;
        return true;
    case DIALOGOP_FLUSHGROUP:
        g->children.clear();
        // The cleared children may have included groups that were still open, so the stack is
        // rebuilt and keeps no pointer to a destroyed gadget. The flushed group is then opened,
        // and new gadgets go into it until DIALOGOP_LAYOUTCHANGED.
        m.stack.assign(1, &m.root);
        if (g != &m.root)
            m.stack.push_back(g);
        return true;
    case DIALOGOP_FREECHILDREN:
        g->entries.clear();
        return true;
    default: return false;
    }
}

bool HostUi::DialogSetValue(HostDialogHandle* handle, Int32 id, const GadgetValue& value)
{
    Gadget* g = Find(handle, id);
    if (!g)
        return false;
    g->value = value;
    if (g->kind == GADGET_STATICTEXT || g->kind == GADGET_BUTTON)
        g->name = value.value.GetString();
    return true;
}

bool HostUi::DialogGetValue(HostDialogHandle* handle, Int32 id, HostVariant& value)
{
    Gadget* g = Find(handle, id);
    if (!g)
        return false;
    value = g->value.value;
    return true;
}

// Lays the dialog out first, so the rectangle includes changes made just before. It is in pixels
// of the top-level dialog, also for a gadget inside a custom GUI.
bool HostUi::DialogItemRect(HostDialogHandle* handle, Int32 id, Int32& x, Int32& y, Int32& width, Int32& height)
{
    Gadget* g = Find(handle, id);
    if (!g)
        return false;
    LayOutDialog(handle);
    x = g->x, y = g->y, width = g->w, height = g->h;
    return true;
}

bool HostUi::DialogScreenOrigin(HostDialogHandle* handle, Int32& x, Int32& y)
{
    HostDialogHandle* top = TopLevel(handle);
    if (!top)
        return false;
    // Dialogs never sit at the screen's origin, so a missing conversion shows.
    x = top->x > 0 ? top->x : kDialogScreenX;
    y = top->y > 0 ? top->y : kDialogScreenY;
    return true;
}

// Passes a message from a custom GUI one level up. It fails when the handle has no parent or the
// parent's dialog is gone; what the parent answers is dropped.
bool HostUi::DialogSendParent(HostDialogHandle* handle, const BaseContainer& msg)
{
    if (!handle || !handle->gadgets.parent || !handle->gadgets.parent->dialog)
        return false;
    BaseContainer result;
    handle->gadgets.parent->dialog->Message(msg, result);
    return true;
}

bool HostUi::DialogSetPopupMenu(HostDialogHandle* handle, Int32 id, const BaseContainer& menu)
{
    Gadget* g = Find(handle, id);
    if (!g)
        return false;
    g->menu = menu;
    return true;
}

namespace {

// A modal dialog's handle, known to the host until EndModal.
HostDialogHandle* BeginModal(HostDialog* dialog, Int32 x, Int32 y)
{
    auto* handle = new HostDialogHandle;
    handle->dialog = dialog;
    handle->x = x;
    handle->y = y;
    handle->gadgets.modal = true;
    // Entered in the same set as the handles of custom GUIs, so ForgetGadgetDialog also reaches a
    // modal dialog that is destroyed while it is open.
    Ui().Gadgets().subHandles.insert(handle);
    dialog->HostSetHandle(handle);
    return handle;
}

// Lays the opened dialog out, records its title and takes its script (none: the user cancels).
ModalScript StartModalScript(HostDialogHandle* handle)
{
    LayOutDialog(handle);
    ModalScript script;
    // Each opened dialog uses up one script, in the order of queueing. A dialog opened from within
    // a script takes the next one, since the running script has already left the queue.
    if (!Ui().Gadgets().modalScripts.empty()) {
        script = std::move(Ui().Gadgets().modalScripts.front());
        Ui().Gadgets().modalScripts.pop_front();
    }
    Ui().Gadgets().modalTitles.push_back(handle->title);
    return script;
}

void EndModal(HostDialogHandle* handle)
{
    // DestroyWindow runs the dialog's own code, after which the dialog may be gone, so the same
    // test is made again before HostSetHandle. The set is asked first, so that handle->dialog is
    // read only while the handle exists.
    if (Ui().Gadgets().subHandles.count(handle) && handle->dialog)
        handle->dialog->DestroyWindow();
    if (Ui().Gadgets().subHandles.count(handle) && handle->dialog)
        handle->dialog->HostSetHandle(nullptr);
    FreeSubHandle(handle);
}

} // namespace

// Runs a modal dialog from start to end within this call. There is no event loop: the script plays
// the user, and once it returns the dialog is closed. If CreateLayout or InitValues fails, the
// answer is false and no script is used up.
bool HostUi::DialogOpenModal(HostDialog* dialog, Int32 x, Int32 y)
{
    if (!dialog)
        return false;
    HostDialogHandle* handle = BeginModal(dialog, x, y);
    bool answer = false;
    if (dialog->CreateLayout() && dialog->InitValues()) {
        ModalScript script = StartModalScript(handle);
        // Without a script the user cancels.
        if (script) {
            DialogRef ref{handle};
            script(ref);
        }
        // True only when the script had the dialog closed with a positive answer. A script that
        // returns without closing it counts as a cancel.
        answer = handle->gadgets.modalClosed && handle->gadgets.modalAnswer;
    }
    EndModal(handle);
    return answer;
}

namespace {

// The worker's start: Run begins once the dialog knows its thread, so a cancel always reaches it.
struct ProgressWorker {
    HostProgressDialog* dialog = nullptr;
    std::atomic<HostThreadHandle*> thread{nullptr};
};

void RunProgressWorker(void* userData)
{
    auto* worker = static_cast<ProgressWorker*>(userData);
    HostThreadHandle* thread = nullptr;
    // The worker can start running before ThreadStart has returned its handle to the opener, so it
    // waits here until the handle has been stored.
    while (!(thread = worker->thread.load()))
        std::this_thread::yield();
    worker->dialog->Run(thread);
}

} // namespace

// Runs the dialog's work on a second thread while this one keeps the window up to date. The answer
// is true when the work ended without a cancel, and false when the layout failed or the thread
// could not be started.
bool HostUi::ProgressDialogOpen(HostProgressDialog* dialog, Int32 x, Int32 y)
{
    HostServices* host = &Runtime();
    if (!dialog)
        return false;
    HostDialogHandle* handle = BeginModal(dialog, x, y);
    bool answer = false;
    if (dialog->CreateLayout() && dialog->InitValues()) {
        // The window's script runs on every turn of its loop while the worker runs: what the user
        // does while the bar moves (a click on cancel, a look at the window).
        ModalScript script = StartModalScript(handle);
        // Lives on this stack frame and is read by the other thread, so the function must not
        // leave this block before the thread has ended; the loop and ThreadFree below see to that.
        ProgressWorker worker;
        worker.dialog = dialog;
        HostThreadHandle* thread = host->ThreadStart(&RunProgressWorker, &worker, "progress");
        if (thread) {
            worker.thread.store(thread);
            dialog->HostSetWorker(thread);
            while (host->ThreadIsRunning(thread)) {
                dialog->HostUpdateDisplay();
                // Unlike in DialogOpenModal the script is called again on each turn. It must bear
                // many calls, and also none at all when the worker finishes before the first
                // check.
                if (script) {
                    DialogRef ref{handle};
                    script(ref);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The dialog lets go of the thread before it is freed, so a late cancel has no freed
            // handle to work on. One more display update follows, to show what the worker reported
            // last.
            dialog->HostSetWorker(nullptr);
            host->ThreadFree(thread);
            dialog->HostUpdateDisplay();
            answer = !dialog->WasCancelled();
        }
    }
    EndModal(handle);
    return answer;
}

void HostUi::DialogCloseModal(HostDialogHandle* handle, bool answer)
{
    if (!handle || !handle->gadgets.modal)
        return;
    // Only notes the answer. The dialog is taken down when its script has returned and EndModal
    // runs, so code after this call still has a valid handle; a second call replaces the first
    // answer.
    handle->gadgets.modalClosed = true;
    handle->gadgets.modalAnswer = answer;
}

// Shows nothing: it takes the next prepared answer, or 0 when there is none, and records the menu
// together with the answer given.
Int32 HostUi::ShowPopupMenu(HostDialogHandle* parent, Int32 x, Int32 y, const BaseContainer& menu, Int32 flags)
{
    GadgetState& s = Gadgets();
    PopupRecord r;
    r.menu = menu;
    r.x = x, r.y = y, r.flags = flags;
    r.dialog = parent ? parent->dialog : nullptr;
    Int32 answer = 0;
    if (!s.popupAnswers.empty()) {
        answer = s.popupAnswers.front();
        s.popupAnswers.pop_front();
    }
    r.answer = answer;
    s.popups.push_back(r);
    return answer;
}

bool HostUi::SelectFile(HostPath& path, Int32 kind, Int32 mode, const HostString& title)
{
    (void)kind, (void)mode;
    GadgetState& s = Gadgets();
    // Recorded before the answer is looked up, so a request that gets no answer appears in the
    // list as well. On a false result the caller's path is unchanged.
    s.fileRequests.push_back(title.ToUtf8());
    if (s.fileAnswers.empty())
        return false;
    std::optional<std::string> answer = s.fileAnswers.front();
    s.fileAnswers.pop_front();
    if (!answer)
        return false;
    path = HostPath(HostString(answer->c_str()));
    return true;
}

bool HostUi::OpenPath(const HostPath& path, Int32 mode)
{
    // Recorded only: the tests' host opens nothing on the system.
    Gadgets().openedPaths.emplace_back(path.GetString().ToUtf8(), mode);
    return true;
}

bool HostUi::OpenWebPage(const HostString& url)
{
    Gadgets().openedWebPages.push_back(url.ToUtf8());
    return true;
}

void HostUi::PostCustomEvent(Int32 id, Int64 value1, Int64 value2)
{
    {
        // The queue is filled under the mutex, and the inner block ends the lock before the
        // wake-up, so a woken thread does not run straight into a mutex that is still held.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back({Kind::Custom, id, value1, nullptr, value2});
    }
    m_wake.notify_all();
}

namespace {
std::atomic<void (*)()> g_windowInputPoll{nullptr};
// A counter and not a flag, because busy scopes can nest: the host stays busy until the outermost
// scope has ended.
std::atomic<int> g_busyDepth{0};
} // namespace

void SetWindowInputPoll(void (*poll)())
{
    g_windowInputPoll.store(poll);
}

HostBusyScope::HostBusyScope()
{
    ++g_busyDepth;
}

HostBusyScope::~HostBusyScope()
{
    --g_busyDepth;
}

bool HostIsBusy()
{
    return g_busyDepth.load() > 0;
}

bool HostUi::GetInputState(Int32 device, Int32 channel, BaseContainer& result)
{
    // A busy host reads the keys the window system holds for it, as a real one asks the
    // keyboard itself; out of a job the windows' own events keep the state. The poll serves the
    // windows' own thread only.
    if (device == DEVICE_KEYBOARD && HostIsBusy())
        if (void (*poll)() = g_windowInputPoll.load())
            poll();
    // Looked up after the poll, because the poll may have stored a new state for just this key.
    auto it = Gadgets().inputStates.find({device, channel});
    result = BaseContainer();
    result.SetInt32(INPUT_DEVICE, device);
    result.SetInt32(INPUT_CHANNEL, channel);
    if (it == Gadgets().inputStates.end()) {
        // A channel without a stored state reads as not pressed. That is a valid answer, so the
        // call still returns true.
        result.SetInt32(INPUT_VALUE, 0);
        return true;
    }
    // Copied after device and channel have been set, so a stored state that has its own entries
    // for these replaces them.
    for (const auto& [k, v] : it->second.Sequence())
        result.Set(k, v);
    return true;
}

void HostUi::UserAreaDraw(HostUserArea* area, const UserAreaDrawOp& op)
{
    auto it = Gadgets().areas.find(area);
    // Drawing by an area that is not attached, or has been forgotten, is dropped without an error.
    if (it == Gadgets().areas.end())
        return;
    it->second.list.push_back(op);
}

void HostUi::UserAreaOffScreen(HostUserArea* area)
{
    auto it = Gadgets().areas.find(area);
    if (it != Gadgets().areas.end())
        it->second.offScreen = true;
}

Vector HostUi::InterfaceColor(Int32 id)
{
    return m_host.GetApplicationColor(id);
}

void HostUi::UserAreaMouseDragStart(HostUserArea* area, Int32 button, double x, double y)
{
    (void)button;
    auto it = Gadgets().areas.find(area);
    if (it == Gadgets().areas.end())
        return;
    it->second.dragging = true;
    // Each drag plays the script from its first step, so one script can serve several drags.
    it->second.dragStep = 0;
    it->second.lastX = x;
    it->second.lastY = y;
}

// Hands out the drag script one step per call, as movement since the previous position. From a
// start at (10, 10), the steps (15, 12) and (15, 20) give (5, 2) and then (0, 8). After the last
// step the movement is zero and the scripted end is returned.
Int32 HostUi::UserAreaMouseDrag(HostUserArea* area, double& dx, double& dy, BaseContainer& channels)
{
    dx = dy = 0.0;
    auto it = Gadgets().areas.find(area);
    GadgetState& s = Gadgets();
    if (it == s.areas.end() || !it->second.dragging)
        return MOUSEDRAG_FINISHED;
    AreaRecord& r = it->second;
    if (r.dragStep >= s.dragSteps.size())
        return s.dragEnd;
    const DragStep& step = s.dragSteps[r.dragStep++];
    dx = step.x - r.lastX;
    dy = step.y - r.lastY;
    r.lastX = step.x;
    r.lastY = step.y;
    // The position of the mouse in screen coordinates, as the input state gives it.
    Int32 ox = 0, oy = 0;
    DialogScreenOrigin(r.handle, ox, oy);
    Gadget* g = Find(r.handle, r.gadget);
    const Int32 gx = g ? g->x : 0, gy = g ? g->y : 0;
    channels.SetInt32(INPUT_VALUE, step.held ? 1 : 0);
    channels.SetInt32(INPUT_QUALIFIER, step.qualifier);
    // Adds three parts: the position in the area, the gadget's place in the dialog and the
    // dialog's place on the screen. The gadget's place comes from the last layout, as none is run
    // here.
    channels.SetInt32(INPUT_X, Int32(step.x) + gx + ox);
    channels.SetInt32(INPUT_Y, Int32(step.y) + gy + oy);
    // The held button is the input state of the mouse while the drag runs.
    BaseContainer state;
    state.SetInt32(INPUT_VALUE, step.held ? 1 : 0);
    state.SetInt32(INPUT_X, Int32(step.x) + gx + ox);
    state.SetInt32(INPUT_Y, Int32(step.y) + gy + oy);
    s.inputStates[{DEVICE_MOUSE, 1}] = state;
    return MOUSEDRAG_CONTINUE;
}

Int32 HostUi::UserAreaMouseDragEnd(HostUserArea* area)
{
    auto it = Gadgets().areas.find(area);
    if (it == Gadgets().areas.end())
        return MOUSEDRAG_FINISHED;
    it->second.dragging = false;
    // Removes the held button that the drag steps stored; without this the mouse would still read
    // as pressed after the drag.
    Gadgets().inputStates.erase({DEVICE_MOUSE, 1});
    return Gadgets().dragEnd;
}

bool HostUi::UserAreaDragOut(HostUserArea* area, Int32 type, const void* data, Int32 flags)
{
    DragOutRecord r;
    r.area = area;
    r.type = type;
    r.data = data;
    r.flags = flags;
    // The list is copied while the caller's data is sure to exist. For other types just the
    // pointer is kept, which later readers may compare but should not follow.
    if (type == DRAGTYPE_ELEMENTS && data)
        r.elements = static_cast<const HostElementList*>(data)->elements;
    Gadgets().dragOuts.push_back(r);
    return true;
}

// --- the test API ---

namespace {

HostUi::GadgetState& State()
{
    return Ui().Gadgets();
}

void FillInfo(const Gadget& g, GadgetInfo& info)
{
    info.kind = g.kind;
    info.id = g.id;
    info.flags = g.flags;
    info.x = g.x, info.y = g.y, info.width = g.w, info.height = g.h;
    info.enabled = g.enabled;
    info.hidden = g.hidden;
    info.value = g.value;
    info.name = g.name.ToUtf8();
    // Cleared first, so an info that is used for a second gadget does not keep the entries of the
    // first. The enabled and hidden flags copied here are the gadget's own, without regard to its
    // groups.
    info.entries.clear();
    for (const auto& e : g.entries)
        info.entries.emplace_back(e.first, e.second.ToUtf8());
    info.menu = g.menu;
    info.guiId = g.guiId;
    info.columns = g.columns;
    info.rows = g.rows;
    info.title = g.title.ToUtf8();
    info.border = g.border;
    info.scroll = g.scroll;
    info.settings = g.settings;
    info.menuLine = g.menuLine;
    info.relayouts = g.relayouts;
}

// A disabled group greys what it holds, as the user sees it.
void FillNode(const Gadget& g, GadgetNode& node, bool parentEnabled = true)
{
    FillInfo(g, node.info);
    // The combined state is passed on to the children, so a disabled group greys gadgets several
    // levels down, including those inside a custom GUI.
    node.info.enabled = node.info.enabled && parentEnabled;
    node.area = g.kind == GADGET_USERAREA ? g.area : nullptr;
    node.gui = g.kind == GADGET_CUSTOMGUI ? g.gui : nullptr;
    // For a custom GUI the node's children are the gadgets of its inner tree, so a reader sees one
    // continuous tree across the handles.
    const Gadget* inner = g.kind == GADGET_CUSTOMGUI && g.guiHandle ? &g.guiHandle->gadgets.root : &g;
    for (const auto& c : inner->children) {
        if (c->hidden)
            continue;
        GadgetNode child;
        FillNode(*c, child, node.info.enabled);
        node.children.push_back(std::move(child));
    }
}

// Follows the parent links, so a shown gadget inside a hidden group counts as hidden.
bool HiddenUp(const Gadget* g)
{
    for (; g; g = g->parent)
        if (g->hidden)
            return true;
    return false;
}

} // namespace

void ResetDialogTests()
{
    Ui().ResetGadgets();
}

bool HostUi::IsSubHandle(const HostDialogHandle* handle)
{
    // Compares the pointer without following it, so the question may also be asked about a handle
    // that has already been deleted.
    return Gadgets().subHandles.count(const_cast<HostDialogHandle*>(handle)) != 0;
}

void HostUi::ResetGadgets()
{
    if (!m_gadgetState)
        return;
    // Clears the scripts, the records and the areas but leaves subHandles alone, since dialogs and
    // GUIs that are still open own those handles. Areas attached before the reset no longer record
    // drawing until they are attached again.
    GadgetState& s = *m_gadgetState;
    s.modalScripts.clear();
    s.modalTitles.clear();
    s.popupAnswers.clear();
    s.popups.clear();
    s.fileAnswers.clear();
    s.fileRequests.clear();
    s.openedPaths.clear();
    s.openedWebPages.clear();
    s.inputStates.clear();
    s.dragSteps.clear();
    s.dragEnd = MOUSEDRAG_FINISHED;
    s.dragOuts.clear();
    s.areas.clear();
}

bool DialogRef::Get(Int32 id, GadgetInfo& info) const
{
    LayOutDialog(handle);
    Gadget* g = Find(handle, id);
    if (!g)
        return false;
    FillInfo(*g, info);
    // Replaces the gadget's own flag with what the user sees. The enabled flag stays the gadget's
    // own, unlike in the nodes from Tree, where disabled groups count too.
    info.hidden = HiddenUp(g);
    return true;
}

GadgetInfo DialogRef::Info(Int32 id) const
{
    GadgetInfo info;
    Get(id, info);
    return info;
}

bool DialogRef::Has(Int32 id) const
{
    return Find(handle, id) != nullptr;
}

std::vector<Int32> DialogRef::ChildIds(Int32 id) const
{
    std::vector<Int32> ids;
    // Id 0 means the root here and needs a handle that is not null. Hidden children are listed as
    // well.
    Gadget* g = id == 0 ? &handle->gadgets.root : Find(handle, id);
    if (g)
        for (auto& c : g->children)
            ids.push_back(c->id);
    return ids;
}

DialogRef DialogRef::Gui(Int32 id) const
{
    Gadget* g = Find(handle, id);
    // Gives access to the gadgets inside a custom GUI, whose ids the outer dialog does not find.
    // The result has a null handle when there is no such GUI.
    return DialogRef{g && g->guiHandle ? g->guiHandle.get() : nullptr};
}

HostCustomGui* DialogRef::GuiObject(Int32 id) const
{
    Gadget* g = Find(handle, id);
    return g ? g->gui : nullptr;
}

HostDialog* DialogRef::Dialog() const
{
    return handle ? handle->dialog : nullptr;
}

std::string DialogRef::Title() const
{
    return handle ? handle->title : std::string();
}

bool DialogRef::UserSet(Int32 id, const HostVariant& value)
{
    Gadget* g = Find(handle, id);
    if (!g || !handle->dialog)
        return false;
    // Stored before Command is called, so a dialog that reads the gadget back while it handles the
    // change gets the new value. Whether the gadget is enabled or hidden is not asked.
    g->value.value = value;
    g->value.tristate = false;
    handle->gadgets.active = id;
    BaseContainer msg(id);
    msg.Set(MSG_ACTION_VALUE, value);
    return handle->dialog->Command(id, msg);
}

bool DialogRef::Click(Int32 id)
{
    Gadget* g = Find(handle, id);
    if (!g || !handle->dialog)
        return false;
    handle->gadgets.active = id;
    BaseContainer msg(id);
    msg.Set(MSG_ACTION_VALUE, g->value.value);
    if (g->kind == GADGET_CUSTOMGUI && g->guiId == CUSTOMGUI_BITMAPBUTTON && g->gui) {
        auto* button = static_cast<BitmapButtonGui*>(g->gui);
        // A toggle button changes its state first, so the message carries the state after the
        // click. A button without the toggle setting sends its state unchanged.
        if (g->settings.GetBool(BITMAPBUTTON_TOGGLE))
            button->SetToggleState(!button->GetToggleState());
        msg.SetBool(MSG_ACTION_VALUE, button->GetToggleState());
    }
    if (g->kind == GADGET_CUSTOMGUI && g->guiId == CUSTOMGUI_TABBAR && g->gui) {
        // A foldable section header flips its state; a plain one is only a title.
        auto* header = dynamic_cast<SectionHeaderGui*>(g->gui);
        if (header) {
            // A click on a plain title ends here with false and sends no command, although the
            // gadget has already been noted as active.
            if (!SectionHeaderFoldable(header))
                return false;
            header->SetOpen(!header->IsOpen());
            msg.SetBool(MSG_ACTION_VALUE, header->IsOpen());
        }
    }
    return handle->dialog->Command(id, msg);
}

// Plays an element dropped on a link box. Both must agree, first the box by what it accepts and
// then the dialog through a drop check; only then is the link set and the change reported with
// Command.
bool DropOnLinkBox(const DialogRef& dialog, Int32 id, HostElement* element)
{
    Gadget* g = Find(dialog.handle, id);
    if (!g || !element || g->kind != GADGET_CUSTOMGUI || g->guiId != CUSTOMGUI_LINKBOX || !dialog.handle->dialog)
        return false;
    auto* box = dynamic_cast<LinkBoxGui*>(g->gui);
    if (!box || !LinkBoxAccepts(box, *element))
        return false;
    BaseContainer check(MSG_DROPCHECK);
    check.SetInt32(1, id);
    check.Set(2, HostVariant(static_cast<void*>(element)));
    BaseContainer answer;
    dialog.handle->dialog->Message(check, answer);
    // A dialog that leaves the answer empty refuses the drop, since a missing entry reads as
    // false.
    if (!answer.GetBool(1))
        return false;
    box->SetLink(element);
    BaseContainer msg(id);
    msg.Set(MSG_ACTION_VALUE, HostVariant(HostLink(element->GetMarker())));
    dialog.handle->dialog->Command(id, msg);
    return true;
}

bool ToggleListViewRow(const DialogRef& dialog, Int32 id, size_t row)
{
    Gadget* g = Find(dialog.handle, id);
    // The toggle stands last because it changes the row: it is reached only when all other
    // conditions hold, so a refused click leaves the list as it was.
    if (!g || g->kind != GADGET_CUSTOMGUI || g->guiId != CUSTOMGUI_LISTVIEW || !dialog.handle->dialog ||
        !g->enabled || !ListViewToggleRow(g->gui, row))
        return false;
    BaseContainer msg(id);
    msg.SetInt32(MSG_ACTION_VALUE, Int32(row));
    dialog.handle->dialog->Command(id, msg);
    return true;
}

namespace {
const MenuEntry* FindMenuEntry(const std::vector<MenuEntry>& items, Int32 id)
{
    for (const MenuEntry& e : items) {
        // Id 0 is excluded because submenu titles can carry it; such an entry serves only as the
        // way to its items.
        if (e.id == id && id != 0 && !e.separator)
            return &e;
        if (const MenuEntry* f = FindMenuEntry(e.items, id))
            return f;
    }
    return nullptr;
}
} // namespace

namespace {

// A command without a name of its own that takes over one of the host's edit commands in its
// manager is shown under the host's name of that command.
std::string StandardCommandName(Int32 id)
{
    auto* command = dynamic_cast<CommandData*>(Runtime().PluginInstance(id));
    StandardCommandQuery query;
    // The command says through this message which edit command it stands in for. One that does not
    // handle the message, or names another command, gets an empty text.
    if (!command || !command->Message(MSG_STANDARD_COMMAND, &query))
        return std::string();
    switch (query.standard) {
    case STANDARD_CUT: return "Cut";
    case STANDARD_COPY: return "Copy";
    case STANDARD_PASTE: return "Paste";
    case STANDARD_DELETE: return "Delete";
    default: return std::string();
    }
}

// Command entries show what their commands answer now, as the host asks when a menu opens.
void ReadCommandStates(std::vector<MenuEntry>& items)
{
    for (MenuEntry& item : items) {
        if (item.command) {
            if (item.id == COMMAND_UNDO || item.id == COMMAND_REDO) {
                Document& doc = Runtime().ActiveDocument();
                // Undo and redo are answered by the active document, not by a registered command:
                // undo needs at least one group, redo asks CanRedo.
                item.enabled = item.id == COMMAND_UNDO ? !doc.UndoGroups().empty() : doc.CanRedo();
            } else {
                RegistryEntry entry;
                if (Runtime().CopyRegistration(item.id, entry))
                    item.text = entry.name.empty() ? StandardCommandName(item.id) : entry.name;
                const Int32 state = Runtime().QueryCommandState(item.id, &Runtime().ActiveDocument());
                // The sign is tested first because a negative state has its high bits set, and a
                // plain bit test could take it for enabled: -1 has every flag set.
                item.enabled = state >= 0 && (state & COMMANDSTATE_ENABLED);
            }
        }
        ReadCommandStates(item.items);
    }
}

} // namespace

std::vector<MenuEntry> DialogRef::Menu() const
{
    // A copy, so that refreshing the names and states leaves the menu stored at the handle as it
    // was built.
    std::vector<MenuEntry> menu = handle ? handle->menu : std::vector<MenuEntry>{};
    ReadCommandStates(menu);
    return menu;
}

bool DialogRef::ChooseMenu(Int32 id) const
{
    if (!handle || !handle->dialog)
        return false;
    // Kept in a local variable because the entry found next points into it.
    const std::vector<MenuEntry> menu = Menu();
    const MenuEntry* entry = FindMenuEntry(menu, id);
    // A disabled entry cannot be chosen.
    if (!entry || !entry->enabled)
        return false;
    Ui().ActivateDialog(handle);
    if (entry->command)
        return Runtime().CallCommand(id, 0);
    // What Command answers is the dialog's own: the choice was made.
    handle->dialog->Command(id, BaseContainer(id));
    return true;
}

Int32 DialogRef::Kind() const
{
    return handle ? handle->kind : 0;
}

// Plays the user moving the dividers of a group. The number of weights must match the group's
// columns. They are stored first and the dialog is told afterwards, so it can read the new weights
// while it handles the message.
bool DialogRef::DragWeights(Int32 groupId, const std::vector<double>& weights) const
{
    GadgetInfo group;
    if (!handle || !handle->dialog || !Get(groupId, group) || group.kind != GADGET_GROUP ||
        Int32(weights.size()) != group.columns)
        return false;
    BaseContainer w;
    w.SetInt32(GROUPWEIGHTS_COUNT, Int32(weights.size()));
    for (size_t i = 0; i < weights.size(); ++i)
        w.SetFloat(GROUPWEIGHTS_FIRST + Int32(i), weights[i]);
    if (!Ui().DialogGroupWeights(handle, groupId, w, true))
        return false;
    BaseContainer msg(MSG_WEIGHTS_CHANGED);
    msg.SetInt32(MSG_WEIGHTS_CHANGED, groupId);
    BaseContainer result;
    handle->dialog->Message(msg, result);
    return true;
}

void DialogRef::SetActive(Int32 id)
{
    if (handle)
        handle->gadgets.active = id;
}

bool DialogRef::SendMessage(const BaseContainer& msg, BaseContainer* result)
{
    if (!handle || !handle->dialog)
        return false;
    BaseContainer local;
    handle->dialog->Message(msg, result ? *result : local);
    return true;
}

Int32 DialogRef::DragReceive(Int32 screenX, Int32 screenY, Int32 type, void* object, bool dropped)
{
    if (!handle || !handle->dialog)
        return 0;
    // Cleared before the message, so the value returned is the cursor the dialog set during this
    // call, and 0 when it set none.
    handle->gadgets.dragCursor = 0;
    BaseContainer msg(MSG_DRAGRECEIVE);
    msg.SetInt32(3, screenX);
    msg.SetInt32(4, screenY);
    msg.SetInt32(5, dropped ? 1 : 0);
    msg.SetInt32(1, type);
    msg.Set(2, HostVariant(object));
    BaseContainer result;
    handle->dialog->Message(msg, result);
    return handle->gadgets.dragCursor;
}

bool DialogRef::ScreenOrigin(Int32& x, Int32& y) const
{
    return Ui().DialogScreenOrigin(handle, x, y);
}

void DialogRef::Size(Int32& width, Int32& height) const
{
    DialogSize(handle, width, height);
}

GadgetNode DialogRef::Tree() const
{
    GadgetNode node;
    // Starts at the top-level dialog even when the reference is to a custom GUI inside it. A null
    // handle gives an empty node.
    HostDialogHandle* top = TopLevel(handle);
    if (!top)
        return node;
    LayOutDialog(top);
    FillNode(top->gadgets.root, node);
    return node;
}

void QueueModalScript(ModalScript script)
{
    State().modalScripts.push_back(std::move(script));
}

const std::vector<std::string>& ModalTitles()
{
    return State().modalTitles;
}

void QueuePopupAnswer(Int32 id)
{
    State().popupAnswers.push_back(id);
}

const std::vector<PopupRecord>& Popups()
{
    return State().popups;
}

void QueueFileAnswer(std::optional<std::string> path)
{
    State().fileAnswers.push_back(std::move(path));
}

const std::vector<std::string>& FileRequests()
{
    return State().fileRequests;
}

const std::vector<std::pair<std::string, Int32>>& OpenedPaths()
{
    return State().openedPaths;
}

const std::vector<std::string>& OpenedWebPages()
{
    return State().openedWebPages;
}

void SetInputState(Int32 device, Int32 channel, const BaseContainer& state)
{
    State().inputStates[{device, channel}] = state;
}

void ClearInputState(Int32 device, Int32 channel)
{
    State().inputStates.erase({device, channel});
}

void SetMouseDragScript(std::vector<DragStep> steps, Int32 end)
{
    State().dragSteps = std::move(steps);
    // Takes effect at once for all areas: a running drag goes on in the new script at the step
    // number it had reached.
    State().dragEnd = end;
}

const std::vector<DragOutRecord>& DragOuts()
{
    return State().dragOuts;
}

// Makes the area draw and returns what it drew. The layout runs first so that the area has its
// current size, and the old list is cleared, so the result holds this one drawing.
std::vector<UserAreaDrawOp> DrawUserArea(HostUserArea* area)
{
    auto it = State().areas.find(area);
    if (it == State().areas.end())
        return {};
    LayOutDialog(it->second.handle);
    Gadget* g = Find(it->second.handle, it->second.gadget);
    it = State().areas.find(area);
    it->second.list.clear();
    it->second.offScreen = false;
    if (g && g->w > 0 && g->h > 0)
        area->DrawMsg(0, 0, g->w - 1, g->h - 1);
    // DrawMsg runs the area's own code, which may have removed the record, so it is looked up
    // again before the list is read.
    it = State().areas.find(area);
    return it == State().areas.end() ? std::vector<UserAreaDrawOp>{} : it->second.list;
}

bool UserAreaDrawsOffScreen(HostUserArea* area)
{
    auto it = State().areas.find(area);
    return it != State().areas.end() && it->second.offScreen;
}

bool UserAreaRect(HostUserArea* area, Int32& x, Int32& y, Int32& width, Int32& height)
{
    auto it = State().areas.find(area);
    if (it == State().areas.end())
        return false;
    return Ui().DialogItemRect(it->second.handle, it->second.gadget, x, y, width, height);
}

bool SendInput(HostUserArea* area, const BaseContainer& msg)
{
    if (!State().areas.count(area))
        return false;
    return area->InputEvent(msg);
}

// Records what draw does on an area outside its normal drawing. The list so far is set aside and
// put back at the end, so a later reader does not see the extra operations.
std::vector<UserAreaDrawOp> RecordDrawing(HostUserArea* area, const std::function<void()>& draw)
{
    auto it = State().areas.find(area);
    if (it == State().areas.end())
        return {};
    std::vector<UserAreaDrawOp> before = std::move(it->second.list);
    it->second.list.clear();
    draw();
    it = State().areas.find(area);
    if (it == State().areas.end())
        return {};
    std::vector<UserAreaDrawOp> out = std::move(it->second.list);
    it->second.list = std::move(before);
    return out;
}

// Reaches the custom GUIs at any depth, hidden ones included. A GUI gets the message before the
// GUIs nested inside it.
void CoreMessageToGuisOf(Gadget& g, Int32 id, const BaseContainer& msg)
{
    for (auto& c : g.children)
        CoreMessageToGuisOf(*c, id, msg);
    if (g.kind == GADGET_CUSTOMGUI && g.gui && g.guiHandle) {
        g.gui->CoreMessage(id, msg);
        CoreMessageToGuisOf(g.guiHandle->gadgets.root, id, msg);
    }
}

void HostUi::CoreMessageToGuis(HostDialogHandle* d, Int32 id, const BaseContainer& msg)
{
    if (d)
        CoreMessageToGuisOf(d->gadgets.root, id, msg);
}

bool IsGadgetArea(const HostUserArea* area)
{
    return State().areas.count(const_cast<HostUserArea*>(area)) != 0;
}

// Areas are known by their address, so one that is destroyed has to be removed here. Otherwise its
// record would stay, and layouts or a new area at the same address would meet it.
void ForgetGadgetArea(const HostUserArea* area)
{
    State().areas.erase(const_cast<HostUserArea*>(area));
}

} // namespace kxhost
