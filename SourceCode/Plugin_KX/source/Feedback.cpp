/*
 * Shows log lines, the render state and device memory in a dialog that is fed from any thread.
 * Producers never touch a gadget: they queue lines or store the state under the dialog's lock, and
 * the dialog's timer later moves the queue into the tree and writes the texts. The dialog is a
 * member of the command object, so lines are collected while the window is closed. A global
 * pointer to that command, set by its constructor and cleared by its destructor, links the free
 * functions to the dialog; while it is null they do nothing.
 */
#include "Feedback.h"

#include "base/CoreLock.h"
#include "base/Files.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Icons.h"
#include "base/Registration.h"
#include "base/TreeView.h"
#include "base/Utils.h"

#include <kx/customgui.h>
#include <kx/dialog.h>
#include <lw/lwcore.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr Int32 kFeedbackId = 1036756;

// Gadgets and menu entries.
enum : Int32 {
    kGroupAll = 1000,
    kGroupState = 1001,
    kGroupDevices = 1002,
    kGroupDeviceColumn = 1003,
    kGroupList = 1004,
    kStateText = 1007,
    kTree = 1008,
    kMenuClear = 1009,
    kMenuOpenLog = 1010,
    kMenuShowLog = 1011,
    kButtonClear = 1012,
    // First of eleven label gadgets, 1013 to 1023. BuildLayout also derives the resource ids of
    // the labels from these values, so renumbering them changes the texts that are loaded.
    kRowLabelFirst = 1013,
    // The text of device d in row k has the id 10000 + 100 * d + k, so device 2, row 3 is 10203.
    // The stride of 100 leaves room for more rows than are used now.
    kDeviceTextFirst = 10000,
    kContextClearAll = 900010,
};
// FillDevicePanel caps the device count at this number; further devices are not shown.
constexpr Int32 kDeviceColumns = 8;
// Must match the entries that FillDevicePanel writes, texts[0] to texts[10], and the number of
// consecutive label resources.
constexpr Int32 kDeviceRows = 11;

// One queued line with the moment it was reported. The initial date and time stay in place when
// the host cannot tell the current time.
struct FeedbackMessage {
    Int32 type = 0;
    Int32 year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    HostString text;
};

// One row of the tree, created in OnTimer and owned by the dialog's root item. The time and
// description are stored as finished text; the type text is looked up when it is asked for.
class FeedbackItem final : public TreeItem {
public:
    FeedbackItem() = default;
    FeedbackItem(HostString time, HostString line, Int32 kind)
        : timeText(std::move(time)), text(std::move(line)), type(kind)
    {
    }
    // Rows cannot be edited, so a new value is ignored.
    void SetText(Int32 column, const HostString& value) override { (void)column, (void)value; }
    bool GetText(Int32 column, HostString& out) const override
    {
        switch (column) {
        case 0: out = timeText; return true;
        // A type outside 0 to 2 leaves out as the caller passed it, yet the answer is still true.
        case 1:
            if (type >= 0 && type <= 2)
                out = GetResourceText(kTypeLabels[type]);
            return true;
        case 2: out = text; return true;
        default: return false;
        }
    }

    HostString timeText;
    HostString text;
    Int32 type = 0;

private:
    // Resource ids indexed by message type: type 0 reads 87, type 1 reads 86 and type 2 reads 88.
    static constexpr Int32 kTypeLabels[3] = {87, 86, 88};
};

class FeedbackDialog;

// Tells the tree view how to measure, draw and handle the rows. It keeps no message data of its
// own, only the icons; rows arrive as the obj argument and the dialog as userData.
class FeedbackTreeFunctions final : public ColumnTreeViewFunctions {
public:
    FeedbackTreeFunctions()
    {
        singleSelection = true;
        // The slots are indexed by message type, which DrawCell relies on, so the order of these
        // calls does not matter but the indices do.
        GetIconData(300000121, m_icons[1]);
        GetIconData(310002017, m_icons[0]);
        GetIconData(310002020, m_icons[2]);
    }
    Int32 GetColumnCount() const override { return 3; }
    Int32 GetFirstColumnId(TreeViewGui*, TreeItem*) const override { return 0; }
    void GetColumnName(Int32 column, HostString& name) const override
    {
        static const char* const kNames[3] = {"Time", "Type", "Description"};
        name = column >= 0 && column <= 2 ? HostString(kNames[column]) : HostString();
    }
    // Answers the text width plus 5, and 15 more in the type column for the icon drawn before the
    // text: a text 40 wide needs 60 there. Without an area to measure with, the width is guessed
    // from the line height.
    Int32 GetCellWidth(void*, void*, void* obj, Int32 column, HostUserArea* area) override
    {
        const Int32 fontHeight = area ? area->DrawGetFontHeight() : DIALOG_LINE_HEIGHT;
        if (!obj || column > 2)
            return fontHeight + 4;
        HostString text;
        Int32 width = static_cast<TreeItem*>(obj)->GetText(column, text) && area
                          ? area->DrawGetTextWidth(text) + 5
                          : fontHeight + 4;
        if (column == 1)
            width += 15;
        return width;
    }
    Int32 GetHeaderColumnWidth(void*, void*, Int32 column, HostUserArea* area) override
    {
        if (!area)
            return 0;
        HostString name;
        GetColumnName(column, name);
        return area->DrawGetTextWidth(name) + 10;
    }
    void DrawCell(void*, void*, void* obj, Int32 column, const TreeDrawInfo& info) override;
    void CreateContextMenu(void*, void*, void*, Int32, BaseContainer& menu) override
    {
        // Two entries that may already be in the menu are taken out, then the dialog's own command
        // is added; ContextMenuCall handles that command alone.
        menu.Remove(900000);
        menu.Remove(900001);
        menu.SetString(kContextClearAll, HostString("Clear All"));
    }
    bool ContextMenuCall(void*, void* userData, void*, Int32, Int32 command) override;

private:
    IconData m_icons[3];
};

// The window and the queue behind it. AddMessage and SetRenderState only change members under the
// lock; OnTimer carries those changes to the gadgets.
class FeedbackDialog final : public HostAsyncDialog {
public:
    FeedbackDialog() = default;
    // The rows are allocated with new and hang below root. Root itself is a member, so only its
    // children are deleted.
    ~FeedbackDialog() override { root.DeleteChildren(); }

    bool CreateLayout() override { return BuildLayout(); }
    bool InitValues() override { return InitialiseValues(); }
    bool Command(Int32 id, const BaseContainer& msg) override { return OnCommand(id, msg); }
    void Timer(const BaseContainer& msg) override { OnTimer(msg); }
    void DestroyWindow() override { OnWindowDestroyed(); }

    bool BuildLayout();
    bool InitialiseValues();
    bool OnCommand(Int32 id, const BaseContainer& msg);
    void OnTimer(const BaseContainer& msg);
    void OnWindowDestroyed();

    void AddMessage(const HostString& text, Int32 type);
    // Stores the state only; the text in the window follows at the next tick.
    void SetRenderState(Int32 state)
    {
        lock.Lock();
        renderState = state;
        lock.Unlock();
    }
    // Removes the rows already in the tree. Lines still waiting in pending are untouched and
    // appear at the next tick.
    void ClearMessages()
    {
        lock.Lock();
        root.DeleteChildren();
        lock.Unlock();
    }

    // Guards pending, dropped and renderState, which other threads change while the timer reads
    // them.
    CoreLock lock;
    // Lines in the order of their arrival, at most kFeedbackPendingLimit of them; each tick
    // empties it.
    std::vector<FeedbackMessage> pending;
    size_t dropped = 0; // lines dropped from pending since it last emptied
    Int32 renderState = 0;
    // Indexed by renderState. BuildLayout loads them once, so a tick needs no resource lookup.
    HostString stateTexts[3];
    FeedbackTreeFunctions treeFunctions;
    // Null before the layout is built, after the window is destroyed and when the gadget could not
    // be created; OnTimer and InitialiseValues test it before use.
    TreeViewGui* treeView = nullptr;
    FeedbackItem root;

private:
    void FillDevicePanel();
};

class FeedbackCommand;
// Does not own the command. There may be only one at a time, which the constructor and destructor
// assert.
FeedbackCommand* g_feedbackWindow = nullptr;

class FeedbackCommand final : public CommandData {
public:
    FeedbackCommand()
    {
        LWKX_ASSERT(g_feedbackWindow == nullptr);
        g_feedbackWindow = this;
    }
    ~FeedbackCommand() override
    {
        LWKX_ASSERT(g_feedbackWindow == this);
        if (g_feedbackWindow == this)
            g_feedbackWindow = nullptr;
    }
    bool Execute(HostDocument* doc) override
    {
        (void)doc;
        // In a batch host nothing opens, but the command still reports success.
        if (IsInteractiveHost())
            dialog.Open(kFeedbackId, -1, -1, 400, 600);
        return true;
    }
    bool RestoreLayout(void* layoutData) override { return dialog.RestoreLayout(kFeedbackId, layoutData); }
    Int32 GetState(HostDocument* doc) override { return EngineCommandState(doc) | 0x40000000; }

    FeedbackDialog dialog;
};

void FeedbackTreeFunctions::DrawCell(void*, void*, void* obj, Int32 column, const TreeDrawInfo& info)
{
    HostUserArea* area = info.area;
    auto* item = static_cast<FeedbackItem*>(obj);
    if (!area || !item)
        return;
    // Keeps a long text from being drawn over the neighbouring cells; the rectangle must be
    // cleared again at the end of the method.
    area->SetClipRect(info.x, info.y, info.x + info.width - 1, info.y + info.height - 1);
    Int32 offset = 0;
    // Only the type column has an icon, and only for a known type whose bitmap was loaded. In
    // every other case the text starts at the left edge of the cell.
    const IconData* icon = column == 1 && item->type >= 0 && item->type <= 2 && m_icons[item->type].bitmap
                               ? &m_icons[item->type]
                               : nullptr;
    if (icon) {
        // The icon fits a box of 0.7 of the cell, its aspect kept.
        const Int32 boxW = Int32(info.width * 0.7), boxH = Int32(info.height * 0.7);
        // The box is narrowed or lowered to the icon's aspect. In a cell of 100 by 20 the box is
        // 70 by 14, and a 32 by 32 icon gives scaledW 14, so it is drawn 14 by 14. In a cell of 20
        // by 20 a 64 by 32 icon gives scaledW 28 and scaledH 7, so it becomes 14 by 7.
        Int32 w = boxW, h = boxH;
        const double scaledW = double(icon->width) * boxH / icon->height;
        const double scaledH = double(icon->height) * boxW / icon->width;
        if (boxW > scaledW)
            w = Int32(scaledW);
        else if (boxH > scaledH)
            h = Int32(scaledH);
        const Int32 y = info.y + (info.height - h) / 2;
        Int32 mode = 0x101;
        if (icon->flags & 1)
            mode |= 0x200;
        if (icon->flags & 2)
            mode |= 0x3;
        area->DrawSetPen(INTERFACECOLOR_TRANSPARENT);
        area->DrawBitmap(icon->bitmap, info.x, y, w, h, mode);
        // The text starts after the icon with a gap of 2, on top of the margin of 2 that each text
        // has.
        offset = w + 2;
    }
    area->DrawSetTextColor(item->IsSelected() ? 1157 : 1003, INTERFACECOLOR_TRANSPARENT);
    HostString text;
    if (item->GetText(column, text))
        area->DrawText(text, info.x + 2 + offset, info.y + (info.height - area->DrawGetFontHeight()) / 2);
    area->ClearClipRect();
}

// userData is the dialog that InitialiseValues passed to SetRoot; the cast depends on that call.
// Commands other than Clear All are answered with false.
bool FeedbackTreeFunctions::ContextMenuCall(void*, void* userData, void*, Int32, Int32 command)
{
    if (command != kContextClearAll)
        return false;
    if (userData)
        static_cast<FeedbackDialog*>(userData)->ClearMessages();
    return true;
}

// Splits the text into lines and queues them for OnTimer. The time is read once, so all lines of
// one text carry the same stamp, and the string conversions are finished before the lock is taken,
// so that other threads wait only for the queue itself.
void FeedbackDialog::AddMessage(const HostString& text, Int32 type)
{
    FeedbackMessage stamp;
    stamp.type = type;
    if (HostServices* host = kx::Host()) {
        HostDateTime now;
        if (host->GetLocalDateTime(now)) {
            stamp.year = now.year, stamp.month = now.month, stamp.day = now.day;
            stamp.hour = now.hour, stamp.minute = now.minute, stamp.second = now.second;
        }
    }
    // Empty pieces are skipped: a text with a blank line between two others queues two lines, and
    // an empty text queues none.
    const std::vector<std::string> pieces = SplitString(HostToStdString(text), "\n");
    std::vector<HostString> lines;
    for (const std::string& piece : pieces)
        if (!piece.empty())
            lines.push_back(StdToHostString(piece));
    lock.Lock();
    for (HostString& line : lines) {
        // A closed window in a batch render never empties the list: the oldest lines make room.
        if (pending.size() >= kFeedbackPendingLimit) {
            // With the queue exactly at its limit of 10000, cut is 1, so one old line goes for
            // each new one. The push below always follows, so pending is not empty whenever
            // dropped is above 0; OnTimer relies on this.
            const size_t cut = pending.size() - kFeedbackPendingLimit + 1;
            pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(cut));
            dropped += cut;
        }
        FeedbackMessage m = stamp;
        m.text = std::move(line);
        pending.push_back(std::move(m));
    }
    lock.Unlock();
}

// Creates the menu, the clear button, the state text, the device table and the tree, then starts
// the window through InitialiseValues. Each GroupBegin needs its GroupEnd, otherwise later gadgets
// land in the wrong group.
bool FeedbackDialog::BuildLayout()
{
    SetTitle(GetResourceText(3));
    MenuFlushAll();
    MenuSubBegin(GetResourceText(139));
    MenuAddString(kMenuShowLog, GetResourceText(245));
    MenuAddString(kMenuOpenLog, GetResourceText(246));
    MenuAddSeparator();
    MenuAddString(kMenuClear, GetResourceText(247));
    MenuSubEnd();
    MenuFinished();

    if (MenuLineGroupBegin()) {
        BaseContainer settings;
        settings.SetBool(KxFourCC("butt"), true);
        settings.SetString(KxFourCC("ttip"), GetResourceText(75));
        auto* button = dynamic_cast<BitmapButtonGui*>(
            AddCustomGui(kButtonClear, CUSTOMGUI_BITMAPBUTTON, HostString(), 0, 0, 0, settings));
        if (button) {
            HostBitmap* image = GetIconBitmap(300000187);
            button->SetImage(image, false);
            ReleaseIcon(image);
        }
        GroupEnd();
    }

    GroupBegin(kGroupAll, 63, 1, 1, HostString(), 0);
    GroupBorderSpace(4, 4, 4, 4);

    GroupBegin(kGroupState, 57, 1, 1, GetResourceText(240), 0);
    GroupBorder(Int32(0x80000001));
    GroupBorderSpace(4, 4, 4, 4);
    AddStaticText(kStateText, 63, 0, 0, HostString());
    GroupEnd();

    GroupBegin(kGroupDevices, 59, kDeviceColumns + 1, 1, GetResourceText(244), 0);
    GroupBorder(Int32(0x80000001));
    GroupBorderSpace(4, 4, 4, 4);
    GroupBegin(kGroupDeviceColumn, 15, 1, kDeviceRows, HostString(), 0);
    // Gadget id and resource id run in step: row 0 is gadget 1013 with text 228, row 10 is gadget
    // 1023 with text 238.
    for (Int32 k = 0; k < kDeviceRows; ++k)
        AddStaticText(kRowLabelFirst + k, 16, 0, 0, GetResourceText(kRowLabelFirst + k - 785));
    GroupEnd();
    for (Int32 d = 0; d < kDeviceColumns; ++d) {
        GroupBegin(kGroupDeviceColumn, 7, 1, kDeviceRows, HostString(), 0);
        for (Int32 k = 0; k < kDeviceRows; ++k)
            AddStaticText(kDeviceTextFirst + 100 * d + k, 0, 0, 0, HostString());
        GroupEnd();
    }
    GroupEnd();

    GroupBegin(kGroupList, 63, 1, 0, HostString(), 0);
    BaseContainer tree;
    // The list holds plain pointers, while KxFourCC is given an array of four characters and a
    // terminator. The cast is valid only for names of exactly four characters.
    for (const char* on : {"brdr", "tvhh", "tvfl", "tvrh", "tvab", "tvck"})
        tree.SetBool(KxFourCC(*reinterpret_cast<const char(*)[5]>(on)), true);
    for (const char* off : {"tvmc", "tver"})
        tree.SetBool(KxFourCC(*reinterpret_cast<const char(*)[5]>(off)), false);
    // The result is null when the gadget is missing or of another type. The window then works
    // without a list.
    treeView = dynamic_cast<TreeViewGui*>(AddCustomGui(kTree, CUSTOMGUI_TREEVIEW, HostString(), 63, 0, 0, tree));
    GroupEnd();
    GroupEnd();

    // State s uses resource 241 + s, so the rendering state 2 reads 243.
    for (Int32 s = 0; s < 3; ++s)
        stateTexts[s] = GetResourceText(241 + s);
    return InitialiseValues();
}

// Reached from BuildLayout and from InitValues, so it must be able to run more than once: it
// starts by emptying the tree. Lines in pending are kept and fill the new tree at the next tick.
bool FeedbackDialog::InitialiseValues()
{
    root.DeleteChildren();
    if (treeView) {
        // The dialog itself goes along as user data, which is how ContextMenuCall finds it.
        treeView->SetRoot(&root, &treeFunctions, this);
        treeView->SetLayout(0, BaseContainer());
        SetupTreeViewColumns(&treeFunctions, treeView, &root);
    }
    // Starts the ticks that call OnTimer; OnWindowDestroyed ends them by setting 0.
    SetTimer(500);
    return true;
}

// Stops the ticks before the rows go and drops the pointer to the tree gadget, which belongs to
// the closed window. The queue stays, so lines reported from now on are shown when the window
// opens again.
void FeedbackDialog::OnWindowDestroyed()
{
    SetTimer(0);
    root.DeleteChildren();
    treeView = nullptr;
}

void FeedbackDialog::FillDevicePanel()
{
    const Int32 count = std::min(LW_Renderer_GetNumActiveDevices(), kDeviceColumns);
    // Runs over all columns, not just the active devices, so that a column whose device is no
    // longer active is overwritten with empty texts.
    for (Int32 d = 0; d < kDeviceColumns; ++d) {
        HostString texts[kDeviceRows];
        if (d < count) {
            texts[0] = StdToHostString(LW_Renderer_GetDeviceName(d).str());
            // The status object is owned here and freed at the end of each pass. When the core
            // gives none, the column shows only the device name.
            std::unique_ptr<LWRendererMemStatus> status(LW_Renderer_GetMemStatus(d));
            if (status) {
                const LWRendererMemStatus& s = *status;
                const HostString slash(" / ");
                texts[1] = FormatByteSize(s.MachineTotal());
                texts[2] = FormatByteSize(s.MachineAvailable());
                texts[3] = FormatByteSize(s.ProcessResident()) + slash + FormatByteSize(s.ProcessResidentPeak());
                texts[4] = FormatByteSize(s.ProcessVirtual()) + slash + FormatByteSize(s.ProcessVirtualPeak());
                texts[5] = FormatByteSize(s.SwapTotal());
                texts[6] = FormatByteSize(s.SwapFree());
                texts[7] = FormatByteSize(s.ProcessData());
                texts[8] = FormatByteSize(s.ProcessResidentFile());
                texts[9] = FormatByteSize(s.ProcessResidentAnon());
                texts[10] = FormatByteSize(s.ProcessSwapped());
            }
        }
        for (Int32 k = 0; k < kDeviceRows; ++k)
            SetString(kDeviceTextFirst + 100 * d + k, texts[k]);
    }
}

// Refreshes the device table, the state text and the tree. The lock is held while the queue is
// turned into rows, so a producer's line is either in this batch or left whole for the next one.
void FeedbackDialog::OnTimer(const BaseContainer& msg)
{
    (void)msg;
    FillDevicePanel();
    lock.Lock();
    if (renderState >= 0 && renderState <= 2)
        SetString(kStateText, stateTexts[renderState]);
    if (treeView && (!pending.empty() || dropped > 0)) {
        TreeViewState state;
        // Read before rows are added, since adding them changes the scroll state. The view follows
        // new lines only if the user has not scrolled away, or if the state cannot be read.
        const bool follow = !treeView->QueryViewState(state) || state.scrolledAway == 0;
        FeedbackItem* last = nullptr;
        // The note goes in front of the kept lines, where the dropped ones would have been. Taking
        // the front is valid because AddMessage pushes a line after every drop, under the same
        // lock.
        if (dropped > 0) {
            // Stamped as the oldest line kept.
            const FeedbackMessage& first = pending.front();
            const std::string note = FormatStdString("%zu older lines were dropped.", dropped);
            last = new FeedbackItem(
                StdToHostString(FormatStdString("%02d:%02d:%02d", first.hour, first.minute, first.second)),
                StdToHostString(note), 0);
            TreeItem::AppendChild(&root, last);
        }
        // Rows are appended in queue order and belong to root from then on. Only the time of day
        // is shown, though the date is stored as well.
        for (const FeedbackMessage& m : pending) {
            last = new FeedbackItem(StdToHostString(FormatStdString("%02d:%02d:%02d", m.hour, m.minute, m.second)),
                                    m.text, m.type);
            TreeItem::AppendChild(&root, last);
        }
        if (follow && last) {
            treeView->ShowItem(last);
            treeView->MakeItemVisible(last);
        }
    }
    // Also emptied when there is no tree gadget; those lines are then gone. The dropped count
    // restarts with the queue.
    pending.clear();
    dropped = 0;
    lock.Unlock();
    RelayoutGroup(kGroupAll);
}

// Menu entry and button share one action. The message goes on to the base class in every case,
// including ids that are not handled here.
bool FeedbackDialog::OnCommand(Int32 id, const BaseContainer& msg)
{
    switch (id) {
    case kMenuClear:
    case kButtonClear: ClearMessages(); break;
    case kMenuOpenLog: kx::OpenPath(HostPath(GetHtmlLogFilePath()), 1); break;
    case kMenuShowLog: kx::OpenPath(HostPath(GetHtmlLogFilePath()), 0); break;
    default: break;
    }
    return HostAsyncDialog::Command(id, msg);
}

} // namespace

bool RegisterFeedback()
{
    // The constructor publishes the object in g_feedbackWindow, so messages are collected from
    // this line on, before the window has ever been opened.
    auto* command = new (std::nothrow) FeedbackCommand();
    HostBitmap* icon = LoadPluginIcon("icon-feedback.tif", 32, 32, 1.0);
    const bool registered =
        RegisterCommandPlugin(kFeedbackId, GetResourceText(3), 0x10000000, icon, HostString(), command);
    // Gives up this function's own hold on the icon, whether or not the registration succeeded.
    ReleaseIcon(icon);
    return registered;
}

void AddFeedbackMessage(const HostString& text, Int32 type)
{
    if (g_feedbackWindow)
        g_feedbackWindow->dialog.AddMessage(text, type);
}

void SetFeedbackRenderState(Int32 state)
{
    if (g_feedbackWindow)
        g_feedbackWindow->dialog.SetRenderState(state);
}

void ShowFeedbackWindow()
{
    if (g_feedbackWindow && IsInteractiveHost() && !g_feedbackWindow->dialog.IsOpen())
        g_feedbackWindow->dialog.Open(kFeedbackId, -1, -1, 400, 600);
}

HostString GetHtmlLogFilePath()
{
    // The core reports a folder; the file name is appended with a forward slash and the whole path
    // is converted to native form afterwards.
    const LWString folder = LW_Log_HtmlLogPath();
    if (folder.empty())
        return HostString();
    return ToNativePath(HostPath(StdToHostString(folder.str() + "/log.html"))).GetString();
}
