// A host dialog in a top-level Qt window: the painter's picture, repainted from the host's message
// hook, with the window's input routed to the gadget under the mouse as the host routes it.
#include "kxhost/dialogwindow.h"

#include "PaintInternal.h"
#include "kxhost/paint.h"
#include "kxhost/document.h"
#include "kxhost/leaks.h"
#include "kxhost/runtime.h"
#include "kxhost/ui.h"

#include <kx/customgui.h>
#include <kx/plugins.h>

#include <QAction>
#include <QContextMenuEvent>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace kxhost {

namespace {

// Takes the painter's packed 0xRRGGBB constants. Whatever lies above the low 24 bits is masked off
// and the colour is opaque: kPaintText, 0xd2d2d2, becomes 210, 210, 210.
QColor Rgb(UInt32 c)
{
    return QColor(int((c >> 16) & 0xff), int((c >> 8) & 0xff), int(c & 0xff));
}

// The host's own GUIs are one gadget each; a plug-in GUI is the gadgets it laid out.
bool IsHostGui(Int32 guiId)
{
    switch (guiId) {
    case CUSTOMGUI_TABBAR:
    case CUSTOMGUI_LINKBOX:
    case CUSTOMGUI_LISTVIEW:
    case CUSTOMGUI_BITMAPBUTTON:
    case CUSTOMGUI_COLOR:
    case CUSTOMGUI_STATUSBAR:
    case CUSTOMGUI_TREEVIEW: return true;
    default: return false;
    }
}

// Return and the keypad's Enter give the same channel. Qt codes below 0x100 are Latin-1
// characters, letters in upper case, and pass unchanged: Qt::Key_A gives 65. Arrow and function
// keys lie above that range and give 0, which keyPressEvent takes as nothing to send to a tree or
// user area.
Int32 KeyChannel(const QKeyEvent& event)
{
    if (event.key() == Qt::Key_Escape)
        return KEY_ESCAPE;
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter)
        return KEY_RETURN;
    return event.key() < 0x100 ? Int32(event.key()) : 0;
}

// Escape went down and up again within one poll: it still reads held once, as a key tapped
// while the host was busy is not lost.
bool g_escapeReleasedInPoll = false;

// While the host is busy its windows take no input; only the keys' state is kept.
class BusyInputFilter final : public QObject {
public:
    // Returning true swallows the event, so no window sees it; paint, timer and other events go
    // through, and the windows keep drawing while the host works.
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            // A held key arrives as repeated release and press pairs marked as auto-repeat.
            // Counting those would make a key that is still down look released.
            if (key->key() == Qt::Key_Escape && !key->isAutoRepeat()) {
                if (event->type() == QEvent::KeyPress) {
                    BaseContainer state;
                    state.SetInt32(INPUT_VALUE, 1);
                    SetInputState(DEVICE_KEYBOARD, KEY_ESCAPE, state);
                    m_escapePressed = true;
                } else if (m_escapePressed) {
                    // The press came in this same poll, so clearing now would hide it from the
                    // host code that asks after the poll. The clear waits for the start of the
                    // next one.
                    g_escapeReleasedInPoll = true;
                } else {
                    ClearInputState(DEVICE_KEYBOARD, KEY_ESCAPE);
                }
            }
            return true;
        }
        case QEvent::ShortcutOverride:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd: return true;
        default: return false;
        }
    }

private:
    bool m_escapePressed = false;
};

// Qt events may be handled only on the application's own thread, so a call from another thread, or
// without an application, does nothing.
void PollWindowInput()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    // Must come before processEvents: the tapped key has then read as held from the end of the
    // last poll until now, and a new press in this poll is not wiped out.
    if (g_escapeReleasedInPoll) {
        ClearInputState(DEVICE_KEYBOARD, KEY_ESCAPE);
        g_escapeReleasedInPoll = false;
    }
    // Installed on the application object, the filter sees the events of its windows before they
    // do. It lives for one poll, so its m_escapePressed tells only of a press within this poll.
    BusyInputFilter filter;
    app->installEventFilter(&filter);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    app->removeEventFilter(&filter);
}

} // namespace

// The info is a copy because the tree that HitAt searches is gone when it returns. The three
// pointers are not owned.
struct DialogWindow::Hit {
    HostDialogHandle* owner = nullptr; // the dialog the gadget belongs to
    GadgetInfo info;
    HostCustomGui* gui = nullptr;
    HostUserArea* area = nullptr;
};

namespace {

bool FindHit(const GadgetNode& node, HostDialogHandle* owner, const QPoint& p, DialogWindow::Hit& hit);

bool FindInChildren(const GadgetNode& node, HostDialogHandle* owner, const QPoint& p, DialogWindow::Hit& hit)
{
    for (const GadgetNode& c : node.children)
        if (FindHit(c, owner, p, hit))
            return true;
    return false;
}

// Nested gadgets share one coordinate system, so the point is passed down unchanged. A group is
// never a hit itself: a point in a gap between its children gives false and the search goes on
// with the next sibling. Where gadgets overlap, the first in child order wins.
bool FindHit(const GadgetNode& node, HostDialogHandle* owner, const QPoint& p, DialogWindow::Hit& hit)
{
    const GadgetInfo& g = node.info;
    if (!QRect(g.x, g.y, g.width, g.height).contains(p))
        return false;
    if (g.kind == GADGET_GROUP)
        return FindInChildren(node, owner, p, hit);
    if (g.kind == GADGET_CUSTOMGUI && node.gui && !IsHostGui(g.guiId)) {
        // The GUI's gadgets answer to the GUI's own dialog.
        return FindInChildren(node, node.gui->Handle(), p, hit);
    }
    hit.owner = owner;
    hit.info = g;
    hit.gui = node.gui;
    hit.area = node.area;
    return true;
}

// An id counts only together with its dialog, so the owner travels down the search and changes to
// the GUI's own handle inside a plug-in GUI. The GUI's node itself is still matched under the
// outer dialog. The result points into the tree passed in, which must outlive it.
const GadgetNode* FindNode(const GadgetNode& node, HostDialogHandle* owner, HostDialogHandle* wanted, Int32 id)
{
    if (owner == wanted && node.info.id == id)
        return &node;
    HostDialogHandle* inner =
        node.info.kind == GADGET_CUSTOMGUI && node.gui && !IsHostGui(node.info.guiId) ? node.gui->Handle() : owner;
    for (const GadgetNode& c : node.children)
        if (const GadgetNode* f = FindNode(c, inner, wanted, id))
            return f;
    return nullptr;
}

} // namespace

// The window keeps one picture of the dialog. Refresh paints it anew after input routed from here
// and on the host's message hook; paintEvent only copies it and draws the field being typed into
// on top.
DialogWindow::DialogWindow(const DialogRef& dialog, QWidget* parent) : QWidget(parent, Qt::Window), m_dialog(dialog)
{
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QString::fromStdString(dialog.Title()));
    // Qt then does not clear the background before a paint. The picture covers the whole window,
    // as Refresh fixes the window to its size.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_hooked = Runtime().UiModel().AddMessageHook(&DialogWindow::OnHostMessage, this);
    SetWindowInputPoll(&PollWindowInput);
    // Sets the size, m_top and the error text before the window is shown; GrabDialogWindow reads
    // Error() straight after construction.
    Refresh();
}

DialogWindow::~DialogWindow()
{
    // The hook holds a bare pointer to this window, so it has to go before the window does.
    if (m_hooked)
        Runtime().UiModel().RemoveMessageHook(&DialogWindow::OnHostMessage, this);
}

void DialogWindow::OnHostMessage(void* self)
{
    static_cast<DialogWindow*>(self)->Refresh();
}

// Cheap to call often in terms of repaints: an unchanged picture schedules none. When painting
// fails, the last good picture stays on screen and m_error has the reason.
void DialogWindow::Refresh()
{
    QImage image;
    if (!PaintDialogImage(m_dialog, image, m_top, m_error))
        return;
    if (image == m_picture)
        return;
    m_picture = image;
    if (size() != m_picture.size())
        setFixedSize(m_picture.size());
    update();
}

// Gadget positions do not count the strip of height m_top above them, so it is added here and
// subtracted in HitAt. With m_top 20, a gadget at y 10 is at y 30 in the window. The rectangle is
// empty when the gadget is no longer in the tree.
QRect DialogWindow::GadgetRect(const DialogRef& owner, Int32 id) const
{
    const GadgetNode root = m_dialog.Tree();
    const GadgetNode* node = FindNode(root, m_dialog.handle, owner.handle, id);
    if (!node)
        return QRect();
    return QRect(node->info.x, node->info.y + m_top, node->info.width, node->info.height);
}

// The tree is fetched for each call, so a hit follows the present layout. The search begins with
// the root's children, without testing the root's own rectangle.
bool DialogWindow::HitAt(const QPoint& point, Hit& hit) const
{
    const GadgetNode root = m_dialog.Tree();
    return FindInChildren(root, m_dialog.handle, point - QPoint(0, m_top), hit);
}

void DialogWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, m_picture);
    // An id of 0 means that no field is being typed into.
    if (!m_editId)
        return;
    // The field being typed into: its text so far and the caret after it.
    const QRect r = GadgetRect(DialogRef{m_editOwner}, m_editId);
    if (r.isEmpty())
        return;
    QFont font;
    std::string error;
    if (!MakeDialogFont(font, error))
        return;
    // Covers the value in the picture, so that it does not show through the typed text, but leaves
    // the field's outermost pixels.
    p.fillRect(r.adjusted(1, 1, -1, -1), Rgb(kPaintField));
    p.setFont(font);
    p.setPen(Rgb(kPaintText));
    const QRect textRect = r.adjusted(3, 0, -3, 0);
    p.drawText(textRect, int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine), m_editText);
    // The font has a fixed width, so the caret's place is a multiplication. For a field at x 100,
    // 80 wide, the text starts at 103; after 4 characters the caret is at 103 + 4 *
    // DIALOG_CHAR_WIDTH, but no further than 176.
    const int caretX = std::min(textRect.right(), textRect.x() + int(m_editText.size()) * DIALOG_CHAR_WIDTH);
    p.fillRect(QRect(caretX, r.y() + 2, 1, r.height() - 4), Rgb(kPaintCaret));
}

void DialogWindow::mousePressEvent(QMouseEvent* event)
{
    // Comes before the hit test, since the commit can change the dialog and with it the layout. A
    // press of the other buttons commits too.
    CommitEdit();
    Hit hit;
    if (event->button() != Qt::LeftButton || !HitAt(event->pos(), hit) || !hit.info.enabled)
        return;
    // PressTree answers true for every tree view, even where no row was hit, so Route sees only
    // the other gadgets.
    if (!PressTree(hit, event->pos(), event->modifiers()))
        Route(hit, event->pos());
    Refresh();
}

// Uses the origin the host's dialog reports, not Qt's window position. With an origin y of 300 and
// m_top 20, window y 50 becomes 330.
QPoint DialogWindow::ScreenPoint(const QPoint& point) const
{
    Int32 x = 0, y = 0;
    m_dialog.ScreenOrigin(x, y);
    return QPoint(x + point.x(), y + point.y() - m_top);
}

// On false the outputs are left as they were. Rows are matched by height alone.
bool DialogWindow::TreeCell(const Hit& hit, const QPoint& point, size_t& row, Int32& column, Int32& type) const
{
    auto* tree = dynamic_cast<TreeViewGui*>(hit.gui);
    if (!tree)
        return false;
    const QPoint local = point - QPoint(hit.info.x, hit.info.y + m_top);
    const auto rows = TreeRowRects(tree);
    for (size_t i = 0; i < rows.size(); ++i)
        if (local.y() >= rows[i].y && local.y() < rows[i].y + rows[i].height) {
            row = i;
            // The tree column is the answer when the point is in none of the column rectangles, so
            // a click beside the columns still reaches its row.
            column = 0;
            type = TREECOLUMN_TREE;
            for (const TreeColumnRect& c : TreeColumnRects(tree, hit.info.width, hit.info.height))
                if (local.x() >= c.x && local.x() < c.x + c.width) {
                    column = c.column;
                    type = c.type;
                }
            return true;
        }
    return false;
}

bool DialogWindow::PressTree(const Hit& hit, const QPoint& point, Qt::KeyboardModifiers modifiers)
{
    auto* tree = dynamic_cast<TreeViewGui*>(hit.gui);
    if (!tree)
        return false;
    // The tree takes the keys from now on, even after a click on its empty part; m_keyArea is
    // cleared because keyPressEvent prefers a user area.
    m_keyTree = tree;
    m_keyArea = nullptr;
    size_t row = 0;
    Int32 column = 0, type = 0;
    if (!TreeCell(hit, point, row, column, type))
        return true;
    // The row came from the list of rectangles, so it is checked against this second list before
    // it is used as an index.
    const auto rows = TreeRows(tree);
    if (row >= rows.size())
        return true;
    // A check box click neither changes the selection nor starts a press, so it cannot turn into a
    // drag.
    if (type == TREECOLUMN_CHECKBOX) {
        TreeClickCheck(tree, row, column);
        return true;
    }
    Int32 qualifier = 0;
    if (modifiers & Qt::ShiftModifier)
        qualifier |= QUALIFIER_SHIFT;
    if (modifiers & Qt::ControlModifier)
        qualifier |= QUALIFIER_CTRL;
    // Kept until the button goes up: mouseMoveEvent may turn it into a drag, and mouseReleaseEvent
    // finishes and clears it.
    m_treePress = TreePress{tree, row, point, false, false};
    // A selected row keeps the selection until the release: it may start a drag of all of them.
    if (qualifier == 0 && rows[row].selected)
        m_treePress.deferredClick = true;
    else
        TreeUserClick(tree, row, qualifier);
    return true;
}

// Called with dropped false for each move of a running drag, then once with true on the release.
void DialogWindow::DragTree(const QPoint& point, bool dropped)
{
    TreePress press = m_treePress;
    Hit hit;
    const bool over = HitAt(point, hit);
    size_t row = 0;
    Int32 column = 0, type = 0;
    // Another tree view, or the part of this one without rows, counts as outside and takes the
    // branch below.
    if (over && hit.gui == press.tree && TreeCell(hit, point, row, column, type)) {
        // Within the view: the view's own drop.
        m_dragCursor = DRAGCURSOR_MOVE;
        if (dropped)
            TreeDropOnRow(press.tree, press.row, row);
    } else {
        // Out of the view: the dialog hears of it as a drag over it.
        const QPoint screen = ScreenPoint(point);
        m_dragCursor = TreeDragToDialog(press.tree, press.row, m_dialog, screen.x(), screen.y(), dropped);
    }
    // A drop ends the drag, so the plain arrow returns whatever the last answer was.
    setCursor(dropped ? Qt::ArrowCursor
                      : m_dragCursor == DRAGCURSOR_FORBIDDEN ? Qt::ForbiddenCursor : Qt::DragMoveCursor);
}

void DialogWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    Hit hit;
    size_t row = 0;
    Int32 column = 0, type = 0;
    if (event->button() != Qt::LeftButton || !HitAt(event->pos(), hit) || !hit.info.enabled ||
        !TreeCell(hit, event->pos(), row, column, type)) {
        // Qt sends a double click in place of the second press. Without this, the second of two
        // quick clicks on a button or check box would be lost.
        mousePressEvent(event);
        return;
    }
    // The release that follows then finds no press and makes no further click on the row.
    m_treePress = TreePress{};
    m_keyTree = dynamic_cast<TreeViewGui*>(hit.gui);
    m_keyArea = nullptr;
    TreeDoubleClick(m_keyTree, row, column);
    Refresh();
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event)
{
    Hit hit;
    size_t row = 0;
    Int32 column = 0, type = 0;
    auto* tree = HitAt(event->pos(), hit) ? dynamic_cast<TreeViewGui*>(hit.gui) : nullptr;
    if (!tree)
        return;
    const bool onRow = TreeCell(hit, event->pos(), row, column, type);
    // The largest size_t stands for a click below or beside the rows.
    if (!onRow)
        row = size_t(-1);
    // The functions' menu; a command entry ("CMD") shows its command's id.
    const BaseContainer entries = TreeContextMenu(tree, row, column, 0);
    // popup returns at once, so the menu has to outlive this function; it deletes itself when
    // closed.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& [id, v] : entries.Sequence()) {
        if (id == 0) {
            menu->addSeparator();
            continue;
        }
        const std::string text = v.GetString().ToUtf8();
        QAction* action = menu->addAction(QString::fromStdString(text == "CMD" ? "Command " + std::to_string(id) : text));
        action->setData(int(id));
        if (text == "CMD")
            action->setEnabled(Runtime().QueryCommandState(id, static_cast<HostDocument*>(&Runtime().ActiveDocument())) & COMMANDSTATE_ENABLED);
    }
    QObject::connect(menu, &QMenu::triggered, this, [this, tree, row, column](QAction* action) {
        TreeContextMenu(tree, row, column, action->data().toInt());
        Refresh();
    });
    menu->popup(event->globalPos());
}

// True means the key was one of the five and goes no further, even if nothing acted on it. So
// Delete and Copy never reach TreeKeyDown or a user area.
bool DialogWindow::StandardKey(QKeyEvent* event)
{
    Int32 standard = 0;
    if (event->matches(QKeySequence::SelectAll))
        standard = STANDARD_SELECTALL;
    else if (event->matches(QKeySequence::Cut))
        standard = STANDARD_CUT;
    else if (event->matches(QKeySequence::Copy))
        standard = STANDARD_COPY;
    else if (event->matches(QKeySequence::Paste))
        standard = STANDARD_PASTE;
    else if (event->key() == Qt::Key_Delete)
        standard = STANDARD_DELETE;
    if (standard == 0)
        return false;
    // The manager this window shows answers the host's shortcut through its command.
    Int32 manager = 0;
    for (const DialogState& d : Runtime().UiModel().OpenDialogs())
        if (d.handle == m_dialog.handle)
            manager = d.pluginId;
    // The tree deletes only when the key is Delete and no command took it; otherwise one key press
    // could delete twice.
    if (!Runtime().RunStandardCommand(standard, manager) && standard == STANDARD_DELETE && m_keyTree)
        TreeDeleteKey(m_keyTree);
    Refresh();
    return true;
}

bool DialogWindow::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    // The pointer rests: a tree view asks its owner for the text of the cell under it.
    const auto* help = static_cast<QHelpEvent*>(event);
    Hit hit;
    auto* tree = HitAt(help->pos(), hit) ? dynamic_cast<TreeViewGui*>(hit.gui) : nullptr;
    const QPoint local = help->pos() - QPoint(hit.info.x, hit.info.y + m_top);
    m_toolTip = tree ? QString::fromStdString(TreeToolTip(tree, local.x(), local.y(), hit.info.width, hit.info.height))
                     : QString();
    if (m_toolTip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), m_toolTip, this);
    }
    return true;
}

// A tree press comes first and ends the function, so one press never feeds both a tree and a user
// area.
void DialogWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (m_treePress.tree) {
        // Small shakes of the hand stay a click: from (10, 10), a move to (12, 11) counts 3 and
        // does nothing, one to (12, 12) counts 4 and starts the drag. Once started, it remains a
        // drag even back at the start.
        if (!m_treePress.dragging && (event->pos() - m_treePress.start).manhattanLength() >= 4)
            m_treePress.dragging = true;
        if (m_treePress.dragging)
            DragTree(event->pos(), false);
        return;
    }
    if (!m_pressedArea)
        return;
    BaseContainer input(MSG_INPUTEVENT);
    input.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
    input.SetInt32(INPUT_CHANNEL, 1);
    input.SetInt32(INPUT_VALUE, 1);
    // Relative to the area's corner. The window keeps getting moves while the button is held, so
    // values can be negative or beyond the area's size.
    input.SetInt32(INPUT_X, event->pos().x() - m_pressedRect.x());
    input.SetInt32(INPUT_Y, event->pos().y() - m_pressedRect.y());
    SendInput(m_pressedArea, input);
    Refresh();
}

void DialogWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_treePress.tree) {
        const TreePress press = m_treePress;
        if (press.dragging)
            DragTree(event->pos(), true);
        else if (press.deferredClick)
            TreeUserClick(press.tree, press.row, 0);
        m_treePress = TreePress{};
        Refresh();
        return;
    }
    if (!m_pressedArea)
        return;
    BaseContainer input(MSG_INPUTEVENT);
    input.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
    input.SetInt32(INPUT_CHANNEL, 1);
    // The value 0 tells the area that the button went up; the press and the moves carry 1.
    input.SetInt32(INPUT_VALUE, 0);
    input.SetInt32(INPUT_X, event->pos().x() - m_pressedRect.x());
    input.SetInt32(INPUT_Y, event->pos().y() - m_pressedRect.y());
    HostUserArea* area = m_pressedArea;
    // Cleared before the area hears of the release, so events handled during that call find no
    // pressed area.
    m_pressedArea = nullptr;
    SendInput(area, input);
    Refresh();
}

void DialogWindow::Route(const Hit& hit, const QPoint& point)
{
    // The hit's own dialog, not always m_dialog: a gadget inside a plug-in GUI answers to that
    // GUI.
    DialogRef owner{hit.owner};
    const GadgetInfo& g = hit.info;
    const QRect rect(g.x, g.y + m_top, g.width, g.height);
    switch (g.kind) {
    case GADGET_BUTTON: owner.Click(g.id); return;
    case GADGET_CHECKBOX: owner.UserSet(g.id, HostVariant(!g.value.value.GetBool())); return;
    case GADGET_COMBOBOX:
    case GADGET_POPUPBUTTON: {
        // The entries in a menu; the chosen one becomes the value.
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        std::vector<std::pair<Int32, std::string>> entries = g.entries;
        // A popup button without entries offers the string entries of its menu.
        if (entries.empty() && g.kind == GADGET_POPUPBUTTON)
            for (const auto& [id, v] : g.menu.Sequence())
                if (id != 0 && v.GetType() == HostVariant::Type::String)
                    entries.emplace_back(id, v.GetString().ToUtf8());
        for (const auto& [id, text] : entries) {
            QAction* action = menu->addAction(QString::fromStdString(text));
            action->setData(int(id));
            action->setCheckable(true);
            action->setChecked(g.kind == GADGET_COMBOBOX && id == g.value.value.GetInt32());
        }
        // The choice comes after Route has returned, when the hit is gone, so the handle and id
        // are captured by value.
        HostDialogHandle* handle = hit.owner;
        const Int32 id = g.id;
        QObject::connect(menu, &QMenu::triggered, this, [this, handle, id](QAction* action) {
            DialogRef{handle}.UserSet(id, HostVariant(Int32(action->data().toInt())));
            Refresh();
        });
        menu->popup(mapToGlobal(rect.bottomLeft()));
        return;
    }
    case GADGET_EDITTEXT:
    case GADGET_MULTILINE:
    case GADGET_NUMBER: BeginEdit(hit); return;
    case GADGET_USERAREA: {
        if (!hit.area)
            return;
        // The first lasts until the release; the second keeps the keys coming to this area until a
        // tree is clicked.
        m_pressedArea = m_keyArea = hit.area;
        m_pressedRect = rect;
        BaseContainer input(MSG_INPUTEVENT);
        input.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
        input.SetInt32(INPUT_CHANNEL, 1);
        input.SetInt32(INPUT_VALUE, 1);
        input.SetInt32(INPUT_X, point.x() - rect.x());
        input.SetInt32(INPUT_Y, point.y() - rect.y());
        SendInput(hit.area, input);
        return;
    }
    case GADGET_CUSTOMGUI:
        switch (g.guiId) {
        case CUSTOMGUI_BITMAPBUTTON: owner.Click(g.id); return;
        case CUSTOMGUI_TABBAR:
            if (dynamic_cast<SectionHeaderGui*>(hit.gui))
                owner.Click(g.id);
            return;
        case CUSTOMGUI_LISTVIEW: {
            // Rows start one pixel below the gadget's top. With a row height of h, offsets 1 to h
            // give row 0 and h + 1 gives row 1. Offset 0 also gives row 0, as the division
            // truncates towards zero.
            const int row = (point.y() - rect.y() - 1) / kPaintListRowHeight;
            if (row >= 0)
                ToggleListViewRow(owner, g.id, size_t(row));
            return;
        }
        default: return;
        }
    default: return;
    }
}

// The typed text lives in the window alone; the dialog keeps its old value until CommitEdit. A
// text field with mixed values starts empty.
void DialogWindow::BeginEdit(const Hit& hit)
{
    m_editOwner = hit.owner;
    m_editId = hit.info.id;
    m_editText = hit.info.kind == GADGET_NUMBER
                     ? QString::fromStdString(NumberText(hit.info.value))
                     : QString::fromStdString(hit.info.value.tristate ? std::string()
                                                                      : hit.info.value.value.GetString().ToUtf8());
    DialogRef{m_editOwner}.SetActive(m_editId);
    setFocus(Qt::MouseFocusReason);
    update();
}

void DialogWindow::CommitEdit()
{
    if (!m_editId)
        return;
    DialogRef owner{m_editOwner};
    const Int32 id = m_editId;
    const QString text = m_editText;
    // The edit is closed before UserSet runs. A second CommitEdit caused by that call then returns
    // at once instead of writing again.
    m_editId = 0;
    m_editOwner = nullptr;
    GadgetInfo info;
    if (owner.Get(id, info)) {
        if (info.kind == GADGET_NUMBER) {
            bool ok = false;
            double v = text.trimmed().toDouble(&ok);
            if (ok) {
                // Limits count only when the maximum is above the minimum. With 0 to 100, a typed
                // 150 is written as 100. Text that is no number is dropped and the old value
                // stays.
                if (info.value.max > info.value.min)
                    v = std::clamp(v, info.value.min, info.value.max);
                if (info.value.value.GetType() == HostVariant::Type::Float)
                    owner.UserSet(id, HostVariant(v));
                else
                    owner.UserSet(id, HostVariant(Int32(std::lround(v))));
            }
        } else {
            owner.UserSet(id, HostVariant(HostString(text.toUtf8().constData())));
        }
    }
    Refresh();
    // Refresh skips the repaint when the picture is unchanged, as after a commit of the same
    // value; the caret must still go away.
    update();
}

void DialogWindow::StepNumber(int direction)
{
    DialogRef owner{m_editOwner};
    GadgetInfo info;
    if (!owner.Get(m_editId, info) || info.kind != GADGET_NUMBER)
        return;
    bool ok = false;
    // Starts from what has been typed, or from the gadget's value when that is no number. A step
    // of 0 or less counts as 1: 9.5 goes up to 10.5, and to 10 with a maximum of 10.
    double v = m_editText.trimmed().toDouble(&ok);
    if (!ok)
        v = info.value.value.GetFloat();
    v += direction * (info.value.step > 0.0 ? info.value.step : 1.0);
    if (info.value.max > info.value.min)
        v = std::clamp(v, info.value.min, info.value.max);
    GadgetValue shown = info.value;
    shown.value = info.value.value.GetType() == HostVariant::Type::Float ? HostVariant(v)
                                                                          : HostVariant(Int32(std::lround(v)));
    m_editText = QString::fromStdString(NumberText(shown));
    // An arrow commits at once; the field keeps the keys.
    const Int32 id = m_editId;
    HostDialogHandle* handle = m_editOwner;
    CommitEdit();
    // CommitEdit has closed the field, so it is opened again; the text is then read back, to show
    // the value the dialog really holds.
    m_editOwner = handle;
    m_editId = id;
    if (owner.Get(id, info))
        m_editText = QString::fromStdString(NumberText(info.value));
    update();
}

// The order decides who gets a key: an open tree editor, the field being typed into, the standard
// shortcuts, the tree clicked last, then the user area. Shortcuts therefore do not act on the
// dialog while text is being typed.
void DialogWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat()) {
        // Held Escape is what the host's input state answers while it is down.
        BaseContainer state;
        state.SetInt32(INPUT_VALUE, 1);
        SetInputState(DEVICE_KEYBOARD, KEY_ESCAPE, state);
    }
    // A tree's inline editor takes every key while it is open.
    if (m_keyTree && TreeTextEditor(m_keyTree).open) {
        std::string text = TreeTextEditor(m_keyTree).text;
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: TreeTextEditorEvent(m_keyTree, TREEEDIT_COMMIT, text); break;
        case Qt::Key_Escape: TreeTextEditorEvent(m_keyTree, TREEEDIT_CANCEL, text); break;
        case Qt::Key_Up: TreeTextEditorEvent(m_keyTree, TREEEDIT_COMMIT_UP, text); break;
        case Qt::Key_Down: TreeTextEditorEvent(m_keyTree, TREEEDIT_COMMIT_DOWN, text); break;
        case Qt::Key_Backspace:
            if (!text.empty()) {
                // One character, not one byte, of the UTF-8 text.
                QString q = QString::fromStdString(text);
                q.chop(1);
                TreeTextEditorEvent(m_keyTree, TREEEDIT_CHANGED, q.toStdString());
            }
            break;
        default:
            // Keys whose text is a control character, such as Tab, are swallowed without changing
            // the editor.
            if (!event->text().isEmpty() && event->text().at(0).isPrint())
                TreeTextEditorEvent(m_keyTree, TREEEDIT_CHANGED, text + event->text().toStdString());
            break;
        }
        // Typing changes the editor alone; what it commits changes the dialog.
        if (!TreeTextEditor(m_keyTree).open)
            Refresh();
        return;
    }
    if (m_editId) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: CommitEdit(); return;
        case Qt::Key_Backspace:
            m_editText.chop(1);
            update();
            return;
        case Qt::Key_Up: StepNumber(1); return;
        case Qt::Key_Down: StepNumber(-1); return;
        case Qt::Key_Escape:
            // Drops the typed text without writing it, so the dialog's old value shows again.
            m_editId = 0;
            m_editOwner = nullptr;
            update();
            return;
        default:
            if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
                m_editText += event->text();
                update();
            }
            return;
        }
    }
    if (StandardKey(event))
        return;
    // Keys of the tree clicked last, with the qualifier keys held.
    if (m_keyTree && !m_keyArea && KeyChannel(*event) != 0) {
        Int32 qualifier = 0;
        if (event->modifiers() & Qt::ShiftModifier)
            qualifier |= QUALIFIER_SHIFT;
        if (event->modifiers() & Qt::ControlModifier)
            qualifier |= QUALIFIER_CTRL;
        TreeKeyDown(m_keyTree, KeyChannel(*event), qualifier);
        Refresh();
        return;
    }
    // Other keys go to the user area that was clicked last.
    if (m_keyArea && IsGadgetArea(m_keyArea) && KeyChannel(*event) != 0) {
        BaseContainer input(MSG_INPUTEVENT);
        input.SetInt32(INPUT_DEVICE, DEVICE_KEYBOARD);
        input.SetInt32(INPUT_CHANNEL, KeyChannel(*event));
        input.SetInt32(INPUT_VALUE, 1);
        SendInput(m_keyArea, input);
        Refresh();
    }
}

void DialogWindow::keyReleaseEvent(QKeyEvent* event)
{
    // The counterpart of the state set in keyPressEvent; repeats are skipped so that a held key
    // keeps reading as held.
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat())
        ClearInputState(DEVICE_KEYBOARD, KEY_ESCAPE);
}

void DialogWindow::focusOutEvent(QFocusEvent* event)
{
    // Leaving the field commits it, as Return does; a menu of this window takes the focus only
    // for its choice.
    if (event->reason() != Qt::PopupFocusReason)
        CommitEdit();
}

void DialogWindow::changeEvent(QEvent* event)
{
    // Also runs when the window is restored, which passes false.
    if (event->type() == QEvent::WindowStateChange)
        Runtime().UiModel().MinimizeDialog(m_dialog.handle, isMinimized());
    QWidget::changeEvent(event);
}

bool GrabDialogWindow(const DialogRef& dialog, const std::string& file, std::string& error)
{
    if (!dialog) {
        error = "no dialog to show";
        return false;
    }
    std::unique_ptr<QApplication> own;
    if (!QCoreApplication::instance()) {
        // Without a display Qt's usual platform plugin cannot start and ends the process; the
        // offscreen one needs none.
        if (!HasDisplayVariable())
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, so they must live as long as it does.
        static int argc = 1;
        static char name[] = "kxhost";
        static char* argv[] = {name, nullptr};
        const StartupLeaksIgnored ignored;
        own = std::make_unique<QApplication>(argc, argv);
    } else if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Widgets need a QApplication, and a process can have only one application object, so none
        // can be made here.
        return PaintDialog(dialog, file, error);
    }
    QImage image;
    {
        // The inner block destroys the window before an application made here, since a widget must
        // not outlive its QApplication.
        DialogWindow window(dialog);
        if (!window.Error().empty()) {
            error = window.Error();
            return false;
        }
        window.show();
        // grab renders the widget through paintEvent directly, so no event loop has to run first.
        image = window.grab().toImage();
    }
    if (!image.save(QString::fromStdString(file), "PNG")) {
        error = "cannot write " + file;
        return false;
    }
    return true;
}

} // namespace kxhost
