// A host dialog in a top-level Qt window: the painter's picture, repainted from the host's message
// hook, with the window's input routed to the gadget under the mouse as the host routes it.
#include "kxhost/dialogwindow.h"

#include "PaintInternal.h"
#include "kxhost/paint.h"
#include "kxhost/runtime.h"
#include "kxhost/ui.h"

#include <kx/customgui.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace kxhost {

namespace {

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
    case CUSTOMGUI_STATUSBAR: return true;
    default: return false;
    }
}

Int32 KeyChannel(const QKeyEvent& event)
{
    if (event.key() == Qt::Key_Escape)
        return KEY_ESCAPE;
    return event.key() < 0x100 ? Int32(event.key()) : 0;
}

} // namespace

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

DialogWindow::DialogWindow(const DialogRef& dialog, QWidget* parent) : QWidget(parent, Qt::Window), m_dialog(dialog)
{
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QString::fromStdString(dialog.Title()));
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_hooked = Runtime().UiModel().AddMessageHook(&DialogWindow::OnHostMessage, this);
    Refresh();
}

DialogWindow::~DialogWindow()
{
    if (m_hooked)
        Runtime().UiModel().RemoveMessageHook(&DialogWindow::OnHostMessage, this);
}

void DialogWindow::OnHostMessage(void* self)
{
    static_cast<DialogWindow*>(self)->Refresh();
}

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

QRect DialogWindow::GadgetRect(const DialogRef& owner, Int32 id) const
{
    const GadgetNode root = m_dialog.Tree();
    const GadgetNode* node = FindNode(root, m_dialog.handle, owner.handle, id);
    if (!node)
        return QRect();
    return QRect(node->info.x, node->info.y + m_top, node->info.width, node->info.height);
}

bool DialogWindow::HitAt(const QPoint& point, Hit& hit) const
{
    const GadgetNode root = m_dialog.Tree();
    return FindInChildren(root, m_dialog.handle, point - QPoint(0, m_top), hit);
}

void DialogWindow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawImage(0, 0, m_picture);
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
    p.fillRect(r.adjusted(1, 1, -1, -1), Rgb(kPaintField));
    p.setFont(font);
    p.setPen(Rgb(kPaintText));
    const QRect textRect = r.adjusted(3, 0, -3, 0);
    p.drawText(textRect, int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine), m_editText);
    const int caretX = std::min(textRect.right(), textRect.x() + int(m_editText.size()) * DIALOG_CHAR_WIDTH);
    p.fillRect(QRect(caretX, r.y() + 2, 1, r.height() - 4), Rgb(kPaintCaret));
}

void DialogWindow::mousePressEvent(QMouseEvent* event)
{
    CommitEdit();
    Hit hit;
    if (event->button() != Qt::LeftButton || !HitAt(event->pos(), hit) || !hit.info.enabled)
        return;
    Route(hit, event->pos());
    Refresh();
}

void DialogWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressedArea)
        return;
    BaseContainer input(MSG_INPUTEVENT);
    input.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
    input.SetInt32(INPUT_CHANNEL, 1);
    input.SetInt32(INPUT_VALUE, 1);
    input.SetInt32(INPUT_X, event->pos().x() - m_pressedRect.x());
    input.SetInt32(INPUT_Y, event->pos().y() - m_pressedRect.y());
    SendInput(m_pressedArea, input);
    Refresh();
}

void DialogWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressedArea)
        return;
    BaseContainer input(MSG_INPUTEVENT);
    input.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
    input.SetInt32(INPUT_CHANNEL, 1);
    input.SetInt32(INPUT_VALUE, 0);
    input.SetInt32(INPUT_X, event->pos().x() - m_pressedRect.x());
    input.SetInt32(INPUT_Y, event->pos().y() - m_pressedRect.y());
    HostUserArea* area = m_pressedArea;
    m_pressedArea = nullptr;
    SendInput(area, input);
    Refresh();
}

void DialogWindow::Route(const Hit& hit, const QPoint& point)
{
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
    m_editId = 0;
    m_editOwner = nullptr;
    GadgetInfo info;
    if (owner.Get(id, info)) {
        if (info.kind == GADGET_NUMBER) {
            bool ok = false;
            double v = text.trimmed().toDouble(&ok);
            if (ok) {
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
    update();
}

void DialogWindow::StepNumber(int direction)
{
    DialogRef owner{m_editOwner};
    GadgetInfo info;
    if (!owner.Get(m_editId, info) || info.kind != GADGET_NUMBER)
        return;
    bool ok = false;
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
    m_editOwner = handle;
    m_editId = id;
    if (owner.Get(id, info))
        m_editText = QString::fromStdString(NumberText(info.value));
    update();
}

void DialogWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat()) {
        // Held Escape is what the host's input state answers while it is down.
        BaseContainer state;
        state.SetInt32(INPUT_VALUE, 1);
        SetInputState(DEVICE_KEYBOARD, KEY_ESCAPE, state);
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

bool GrabDialogWindow(const DialogRef& dialog, const std::string& file, std::string& error)
{
    if (!dialog) {
        error = "no dialog to show";
        return false;
    }
    std::unique_ptr<QApplication> own;
    if (!QCoreApplication::instance()) {
        if (!HasDisplayVariable())
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "kxhost";
        static char* argv[] = {name, nullptr};
        own = std::make_unique<QApplication>(argc, argv);
    } else if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return PaintDialog(dialog, file, error);
    }
    QImage image;
    {
        DialogWindow window(dialog);
        if (!window.Error().empty()) {
            error = window.Error();
            return false;
        }
        window.show();
        image = window.grab().toImage();
    }
    if (!image.save(QString::fromStdString(file), "PNG")) {
        error = "cannot write " + file;
        return false;
    }
    return true;
}

} // namespace kxhost
