// One open host dialog shown in a real top-level Qt window: painted as PaintDialog paints it and
// painted again after every host message that changed it; the window's mouse and keys reach the
// dialog as the host routes them. Tests drive it with Qt Test; no plug-in code links it.
#pragma once
#include "kxhost/dialogtest.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <string>

namespace kxhost {

class DialogWindow : public QWidget {
public:
    // The window at the dialog's laid-out size; show() it. The process needs a QApplication.
    explicit DialogWindow(const DialogRef& dialog, QWidget* parent = nullptr);
    ~DialogWindow() override;

    DialogRef Dialog() const { return m_dialog; }
    // Paints the dialog again; the window is updated when the picture changed.
    void Refresh();
    // The last picture: what the window shows, without a field being typed into.
    const QImage& Picture() const { return m_picture; }
    const std::string& Error() const { return m_error; }
    // Where a gadget of the dialog, or of one of its custom GUIs (owner), sits in the window; an
    // empty rectangle when it is not shown.
    QRect GadgetRect(const DialogRef& owner, Int32 id) const;
    // The field that takes typed keys (owner and id; 0 for none) and its text so far.
    Int32 EditedGadget() const { return m_editId; }
    QString EditedText() const { return m_editText; }
    // The text of the last tooltip the window was asked for (empty: none shown).
    QString ToolTip() const { return m_toolTip; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // A minimised window's dialog is not shown (DIALOGSTATE_SHOWN) until the window comes back.
    void changeEvent(QEvent* event) override;

public:
    struct Hit;

private:
    bool HitAt(const QPoint& point, Hit& hit) const;
    void Route(const Hit& hit, const QPoint& point);
    void BeginEdit(const Hit& hit);
    void CommitEdit();
    void StepNumber(int direction);
    // A tree view's row and column under a window point; false outside its rows.
    bool TreeCell(const Hit& hit, const QPoint& point, size_t& row, Int32& column, Int32& type) const;
    bool PressTree(const Hit& hit, const QPoint& point, Qt::KeyboardModifiers modifiers);
    void DragTree(const QPoint& point, bool dropped);
    bool StandardKey(QKeyEvent* event);
    QPoint ScreenPoint(const QPoint& point) const;
    static void OnHostMessage(void* self);

    DialogRef m_dialog;
    QImage m_picture;
    Int32 m_top = 0; // the gadgets' offset below a menu bar
    std::string m_error;
    HostDialogHandle* m_editOwner = nullptr;
    Int32 m_editId = 0;
    QString m_editText;
    QString m_toolTip;
    HostUserArea* m_pressedArea = nullptr; // the user area a held button went down in
    HostUserArea* m_keyArea = nullptr;     // the user area clicked last, which takes keys
    QRect m_pressedRect;
    bool m_hooked = false;
    // A row pressed in a tree view: dragged once the mouse moved 4 pixels, clicked on release when
    // the press only deferred the selection (a selected row, which may start a drag of several).
    struct TreePress {
        TreeViewGui* tree = nullptr;
        size_t row = 0;
        QPoint start;
        bool dragging = false;
        bool deferredClick = false;
    } m_treePress;
    TreeViewGui* m_keyTree = nullptr; // the tree clicked last, which takes Delete
    Int32 m_dragCursor = 0;           // the cursor the dialog set for the drag
};

} // namespace kxhost
