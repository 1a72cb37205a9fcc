// Render-info text, the notes overlay over the image and the notes format field's menu.
#include "RenderView/RenderView.h"

#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderOptionsDialogs.h"
#include "RenderView/RenderViewParts.h"
#include "RenderView/RenderViewNotes.h"

#include <lw/lwcore.h>
#include <lw/lwoptions.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QSignalBlocker>

#include <algorithm>
#include <memory>

namespace {

// Pairs LW_RenderOption_New with the library's own delete function, so the unique_ptr below does
// not fall back on operator delete.
struct OptionsDeleter {
    void operator()(LWRenderOptions* o) const { LW_RenderOption_Delete(o); }
};

// The options the renderer renders with; its catalogue's defaults while none were set.
std::unique_ptr<LWRenderOptions, OptionsDeleter> CurrentOptions()
{
    std::unique_ptr<LWRenderOptions, OptionsDeleter> options(LW_RenderOption_New());
    // When the object could not be made, the null pointer is returned as it is; SetRenderInfo and
    // BuildNotesOverlay both test for it before asking for an option.
    if (options)
        LW_RenderOption_GetCurrentIntoObject(options.get());
    return options;
}

} // namespace

// Builds both texts for one frame: m_renderInfoText, one line per checked toggle whose value is
// known, and m_overlayText, from the format field. It writes no widget itself; it stores the
// strings and emits notesLabelUpdate. The user's own notes stay apart in m_userNotes, so a new
// frame does not overwrite them.
void RenderView::SetRenderInfo(const std::map<std::string, std::string>& info)
{
    // The cast gives null both without an application object and with a plain QCoreApplication; in
    // either case there are no widgets to read the toggles from.
    if (!m_ui || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // One clock reading serves date and time, so the pair cannot straddle midnight.
    const QDateTime now = QDateTime::currentDateTime();
    NotesValues values;
    values.date = now.toString("yyyy-MM-dd");
    values.time = now.toString("hh:mm:ss");
    values.version = QString::fromUtf8(LW_Renderer_GetVersionString().c_str());
    values.resolution = QString::asprintf("%dx%d", m_frame.renderWidth, m_frame.renderHeight);
    const auto options = CurrentOptions();
    // A borrowed pointer: the local options object has to outlive the BuildNotesOverlay call
    // below.
    values.options = options.get();
    values.environment = [](const QString& name) { return QString::fromLocal8Bit(qgetenv(name.toLocal8Bit())); };

    const auto& toggles = m_ui->notesToggles;
    // The numbers passed to on() are positions in notesToggles, so reordering the toggles changes
    // which line each one controls. A null toggle counts as unchecked.
    auto on = [&toggles](size_t i) { return toggles[i] && toggles[i]->isChecked(); };
    // On a missing key, out keeps its earlier content. That is harmless because each caller joins
    // the call with && and skips its line on false.
    auto value = [&info](const char* key, QString& out) {
        const auto it = info.find(key);
        if (it == info.end())
            return false;
        out = QString::fromStdString(it->second);
        return true;
    };
    QString text, v;
    if (on(0) && value("<rendertime>", v))
        text += "Render Time: " + FormatRenderDuration(v.toStdString()) + "\n";
    if (on(1) && value("<frame>", v))
        text += "Frame: " + v + "\n";
    if (on(2))
        text += "Date: " + values.date + "\n";
    if (on(3))
        text += "Time: " + values.time + "\n";
    if (on(4))
        text += "Resolution: " + values.resolution + "\n";
    if (on(5))
        text += "LWVersion: " + values.version + "\n";
    if (on(6) && value("<exporttime>", v))
        text += "Export Time: " + FormatRenderDuration(v.toStdString()) + "\n";
    if (on(7) && value("<frametime>", v))
        text += "Frame Time: " + FormatRenderDuration(v.toStdString()) + "\n";
    if (on(8) && value("<scenetime>", v))
        text += "Scene Time: " + FormatSceneTime(v.toStdString()) + "\n";
    if (on(9) && value("<camera>", v))
        text += "Camera: " + v + "\n";
    // The two lists run in parallel, name i with format i; the loop ends with the shorter one.
    for (int i = 0; i < m_renderOptionNoteNames.size() && i < m_renderOptionNoteFormats.size(); ++i) {
        const QString& name = m_renderOptionNoteNames[i];
        const QByteArray utf8 = name.toUtf8();
        QString line = m_renderOptionNoteFormats[i];
        line.replace("<optionName>", name);
        // The format "<optionName>: <value>" for a bool option "x" that is set gives "x: true". An
        // option that is not in the set puts an empty text in place of "<value>", and the line is
        // still written. Vector components are parted by a space here, by a comma in the overlay.
        line.replace("<value>", options && options->Exists(utf8.constData())
                                    ? RenderOptionText(*options, utf8.constData(), " ")
                                    : QString());
        text += line + "\n";
    }
    // The heading has to come last: on_notesLabel_update appends m_userNotes straight after it.
    text += "\nNotes (Double-click to edit):\n";
    m_renderInfoText = text;
    m_overlayText = BuildNotesOverlay(m_ui->settings.notesFormat ? m_ui->settings.notesFormat->text() : QString(),
                                      info, values);
    Q_EMIT notesLabelUpdate();
}

void RenderView::ClearRenderInfo()
{
    m_renderInfoText.clear();
    m_userNotes.clear();
    m_overlayText.clear();
    // SetNotesText dereferences m_ui without a test, so the test is made here.
    if (m_ui && m_ui->overlayLabel)
        SetNotesText(QString(), QString());
}

void RenderView::SetNotesText(const QString& notes, const QString& overlay)
{
    RenderViewUi& ui = *m_ui;
    if (ui.notesView)
        ui.notesView->setPlainText(notes);
    QLabel* label = ui.overlayLabel;
    if (!label)
        return;
    // Hiding leaves the label's old text and width in place, which is why toggleNotesWidget checks
    // m_overlayText before it shows the label again.
    if (overlay.isEmpty()) {
        label->hide();
        return;
    }
    label->setText(overlay);
    // The width follows the text at each call, with 10 pixels to spare, so a longer line is not
    // cut off at the previous width.
    label->setFixedWidth(QFontMetrics(label->font()).boundingRect(overlay).width() + 10);
    label->setVisible(m_renderInfoShown);
    label->raise();
}

void RenderView::on_notesLabel_update()
{
    // Snapshots bring their own texts; the live render shows the window's.
    if (m_ui->notesView)
        m_ui->notesView->setPlainText(m_renderInfoText);
    SetNotesText(m_renderInfoText + m_userNotes, m_overlayText);
}

void RenderView::toggleNotesWidget()
{
    m_renderInfoShown = !m_renderInfoShown;
    if (m_ui->renderInfoAction && m_ui->renderInfoAction->isChecked() != m_renderInfoShown) {
        // setChecked would otherwise emit toggled, and a slot leading back here would flip
        // m_renderInfoShown a second time.
        const QSignalBlocker block(m_ui->renderInfoAction);
        m_ui->renderInfoAction->setChecked(m_renderInfoShown);
    }
    if (!m_renderInfoText.isEmpty() && m_ui->overlayLabel && !m_overlayText.isEmpty())
        m_ui->overlayLabel->setVisible(m_renderInfoShown);
}

QStringList RenderView::NotesSystemTokens()
{
    QStringList tokens = {"<date>", "<time>", "<resolution>", "<lwversion>"};
    // Sorting gives <date>, <lwversion>, <resolution>, <time>. The two tokens that still need a
    // name typed in are appended afterwards, so they stay at the end.
    std::sort(tokens.begin(), tokens.end(),
              [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
    tokens << "<env=>" << "<lwopt=>";
    return tokens;
}

// The caller owns the returned menu; the submenus and the added action are its children and go
// with it.
QMenu* RenderView::CreateNotesContextMenu()
{
    std::vector<std::string> scene;
    if (m_host)
        m_host->AppendNotesTokens(scene);
    std::sort(scene.begin(), scene.end());
    LWLineEdit* edit = m_ui->settings.notesFormat;
    QMenu* menu = edit ? edit->createStandardContextMenu() : new QMenu(this);
    auto* system = new QMenu("System tokens", menu);
    for (const QString& t : NotesSystemTokens())
        system->addAction(t)->setData(t);
    auto* sceneMenu = new QMenu("Scene tokens", menu);
    for (const std::string& t : scene)
        sceneMenu->addAction(QString::fromStdString(t))->setData(QString::fromStdString(t));
    // Connected on the two submenus and not on the whole menu, so that standard entries such as
    // Copy do not reach the slot that inserts tokens.
    connect(system, &QMenu::triggered, this, &RenderView::on_setNotesContextMenu);
    connect(sceneMenu, &QMenu::triggered, this, &RenderView::on_setNotesContextMenu);
    auto* addOption = new QAction("Add Render Option", menu);
    connect(addOption, &QAction::triggered, this, &RenderView::on_addRenderOption);
    // Fetched before anything is inserted, so the new entries land in call order above the
    // standard ones. With no entries it is null, and the inserts append.
    QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    menu->insertMenu(first, system);
    menu->insertMenu(first, sceneMenu);
    menu->insertAction(first, addOption);
    menu->insertSeparator(first);
    return menu;
}

void RenderView::setNotesContextMenu(const QPoint& pt)
{
    LWLineEdit* edit = m_ui->settings.notesFormat;
    if (!edit)
        return;
    // exec() blocks until the menu closes, so the menu can be deleted at the end of this scope.
    std::unique_ptr<QMenu> menu(CreateNotesContextMenu());
    menu->exec(edit->mapToGlobal(pt));
}

void RenderView::on_setNotesContextMenu(QAction* action)
{
    if (action && m_ui->settings.notesFormat)
        m_ui->settings.notesFormat->insert(action->data().toString());
}

void RenderView::on_addRenderOption()
{
    // The pointer doubles as the "already open" mark; on_renderOptionsFormatDialogFinished resets
    // it.
    if (m_renderOptionsFormatDialog)
        return;
    auto* dialog = new RenderOptionsFormatDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_renderOptionsFormatDialog = dialog;
    connect(dialog, &QDialog::finished, this, &RenderView::on_renderOptionsFormatDialogFinished);
    OpenSubDialog(dialog);
}

void RenderView::on_renderOptionsFormatDialogFinished(int results)
{
    RenderOptionsFormatDialog* dialog = m_renderOptionsFormatDialog;
    if (!dialog)
        return;
    if (m_host)
        m_host->ModalDialogClosed();
    // The chosen name need not be listed: the field's text is the option.
    if (results != 0 && m_ui->settings.notesFormat)
        m_ui->settings.notesFormat->insert("<lwopt=" + dialog->optionCombo->currentText() + ">");
    // The dialog deletes itself on close, so its combo is read before this call and the pointer is
    // dropped right after.
    dialog->close();
    m_renderOptionsFormatDialog = nullptr;
    if (m_wasStayOnTop)
        setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    // setWindowFlags hides a window, so it has to be shown again.
    show();
}

void RenderView::on_notesSettingsChanged()
{
    // Works as a slot of a QShortcut; a direct call has no such sender and does nothing.
    auto* shortcut = qobject_cast<QShortcut*>(sender());
    if (!shortcut)
        return;
    // Flips the first toggle with the same key sequence. The empty sequence is excluded because it
    // would equal that of a toggle without a shortcut.
    for (QAction* toggle : m_ui->notesToggles)
        if (toggle && toggle->shortcut() == shortcut->key() && !shortcut->key().isEmpty()) {
            toggle->toggle();
            return;
        }
}
