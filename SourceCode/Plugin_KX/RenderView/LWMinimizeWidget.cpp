/*
 * Builds a foldable settings group and routes its state to the image view. A header click toggles
 * the arrow, and the arrow's toggled signal shows or hides the body. The enable box leads to
 * SetEnabled, which records the group's own flag and, once SetChangeCallback has set an owner,
 * passes the state on to the body, the enable callback and the change notifier. SetGlobalEnabled
 * lays a panel-wide switch over that flag without altering it, and SendGroupValues replays the
 * listed controls' values through their callbacks.
 */
#include "RenderView/LWMinimizeWidget.h"

#include "RenderView/LWColorWidgets.h"
#include "RenderView/LWCurveWidget.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/PostEffectHelpers.h"
#include "RenderView/RenderView.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Style sheets apply to a plain QWidget subclass only when it paints its own background.
void PaintStyledBackground(QWidget* widget)
{
    // The option carries the widget's rectangle, state and palette; PE_Widget is the primitive for
    // which a style sheet draws its background and border.
    QStyleOption option;
    option.initFrom(widget);
    QPainter painter(widget);
    widget->style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, widget);
}

} // namespace

LWClickWidget::LWClickWidget(QWidget* parent, const QString& title, const QString& groupName, bool expanded,
                             bool hasEnableBox, bool enabled, bool hasPresetButton, const QString& presetIcon,
                             float uiScale)
    : QWidget(parent), m_uiScale(uiScale)
{
    // The name ties the style rule to this widget alone; without the # selector the background
    // would spread to the child controls.
    setObjectName(groupName + "_headerWidget");
    setStyleSheet("QWidget#" + groupName + "_headerWidget {background-color: rgb(81,81,81)} ");
    auto* layout = new QHBoxLayout(this);
    layout->setAlignment(Qt::AlignTop);
    const int margin = int(uiScale * 3);
    layout->setContentsMargins(margin, margin, margin, margin);
    // The panel is narrow: a tight spacing leaves the title its whole width.
    layout->setSpacing(margin);

    m_arrow = new QToolButton(this);
    m_arrow->setObjectName(groupName + "_minimizeButton");
    m_arrow->setStyleSheet("QToolButton { border: none; background-color: rgb(81,81,81); } QToolButton:pressed { "
                           "background-color: rgb(81,81,81); }");
    m_arrow->setFocusPolicy(Qt::ClickFocus);
    m_arrow->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    // The arrow's checked state is the record of whether the group is expanded. It is set here
    // before the group connects to toggled, so building the header folds nothing.
    m_arrow->setCheckable(true);
    m_arrow->setChecked(expanded);
    m_arrow->setFixedSize(int(uiScale * 10), int(uiScale * 10));
    layout->addWidget(m_arrow);

    m_title = new QLabel(title, this);
    m_title->setStyleSheet("background-color: rgb(81,81,81)");
    layout->addWidget(m_title);
    m_source = new QLabel(this);
    m_source->setStyleSheet("background-color: rgb(81,81,81)");
    m_source->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The source name takes what the title leaves and is cut, never the title.
    m_source->setSizePolicy(QSizePolicy::Ignored, m_source->sizePolicy().verticalPolicy());
    layout->addWidget(m_source, 129);

    if (hasEnableBox) {
        m_enableBox = new QCheckBox(this);
        m_enableBox->setStyleSheet(QString("QCheckBox { background-color: rgb(81,81,81); } QCheckBox:indicator { "
                                           "width: %1px; height: %2px; }")
                                       .arg(double(uiScale * 13), 0, 'g')
                                       .arg(double(uiScale * 13), 0, 'g'));
        m_enableBox->setFocusPolicy(Qt::ClickFocus);
        m_enableBox->setLayoutDirection(Qt::RightToLeft);
        m_enableBox->setChecked(enabled);
        m_enableBox->setFixedSize(int(uiScale * 15), int(uiScale * 15));
        layout->addWidget(m_enableBox);
        // The box is 15 units wide and the reserve 20, leaving some room for spacing. With a
        // preset button as well, a scale of 1.5 reserves 30 + 30 = 60 pixels.
        m_reservedWidth += int(uiScale * 20);
    }
    if (hasPresetButton) {
        m_preset = new QToolButton(this);
        m_preset->setStyleSheet("QToolButton:hover { border: none } QToolButton:pressed { border: none }");
        m_preset->setFocusPolicy(Qt::ClickFocus);
        m_preset->setFixedSize(int(uiScale * 15), int(uiScale * 15));
        m_preset->setIcon(QIcon(presetIcon));
        layout->addWidget(m_preset);
        m_reservedWidth += int(uiScale * 20);
    }
}

bool LWClickWidget::ConnectHeaderSignal(int which, const char* signal, const QObject* receiver, const char* slot)
{
    // The casts give the branches one common type. The preset button and enable box are null when
    // the header was built without them, which ends in the same false as an unknown number.
    QWidget* control = which == 0 ? static_cast<QWidget*>(m_arrow)
                       : which == 1 ? static_cast<QWidget*>(m_preset)
                       : which == 2 ? static_cast<QWidget*>(m_enableBox)
                                    : nullptr;
    if (!control)
        return false;
    // This string form of connect needs text made by SIGNAL() and SLOT(). Signatures are matched
    // at run time, so a misspelt one compiles and shows up only as a false result.
    return bool(QObject::connect(control, signal, receiver, slot));
}

void LWClickWidget::SetSourceLabel(const QString& name)
{
    m_source->setText(name.isEmpty() ? QString() : ": " + name);
}

void LWClickWidget::paintEvent(QPaintEvent*)
{
    PaintStyledBackground(this);
}

void LWClickWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // In a header 300 pixels wide with 40 reserved, a left release at x = 259 folds the group and
    // one at 260 does not. The toggle only flips the arrow; its signal does the folding.
    if (event->button() == Qt::LeftButton && event->pos().x() < width() - m_reservedWidth)
        m_arrow->toggle();
    QWidget::mouseReleaseEvent(event);
}

LWMinimizeWidget::LWMinimizeWidget(QWidget* parent, const QString& title, const QString& groupName,
                                   bool hasEnableBox, bool expanded, bool enabled, float uiScale,
                                   std::function<void(bool, int)> enableCallback, bool hasPresetButton,
                                   const QString& presetIcon, const QString& presetFolder)
    : QWidget(parent), m_enableCallback(std::move(enableCallback)), m_title(title), m_name(groupName),
      m_hasPresetButton(hasPresetButton), m_hasEnableBox(hasEnableBox), m_presetIcon(presetIcon), m_uiScale(uiScale)
{
    // Backslashes become slashes, the separator Qt uses on every platform, so a\b is kept as a/b.
    m_presetFolder = QString(presetFolder).replace('\\', '/');
    m_outer = new QVBoxLayout(this);
    m_outer->setAlignment(Qt::AlignTop);
    m_outer->setContentsMargins(2, 2, 2, 2);
    // Maximum makes the size hint the upper limit of the height, so the group shrinks to its
    // header when the body is hidden instead of keeping the space.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    setFocusPolicy(Qt::ClickFocus);
    // The border frames header and body together; the preset files key on this name.
    setObjectName(groupName + "_groupWidget");
    setStyleSheet("QWidget#" + groupName + "_groupWidget {border: 1px solid rgb(43,43,43); border-radius: 3px;} ");

    m_header = new LWClickWidget(this, title, groupName, expanded, hasEnableBox, enabled, hasPresetButton, presetIcon,
                                 uiScale);
    m_body = new QWidget(this);
    m_form = new QFormLayout(m_body);
    m_form->setFormAlignment(Qt::AlignTop);
    m_form->setLabelAlignment(Qt::AlignLeft);
    m_form->setContentsMargins(7, 7, 7, 7);
    m_outer->addWidget(m_header);
    m_outer->addWidget(m_body);
    // Set directly, because the arrow got its initial state before its signal was connected.
    m_body->setVisible(expanded);

    // Without an enable box the enabled argument has no effect: m_enabled keeps its default of
    // true and the body stays usable.
    if (hasEnableBox) {
        m_enabled = enabled;
        m_body->setEnabled(enabled);
        Q_EMIT enableChanged(enabled);
    }
    // Connected last, so the initial states set above start none of these slots. SetEnabled is
    // virtual and a member pointer to it dispatches virtually, so a subclass's override receives
    // the box's toggles too.
    connect(m_header->ArrowButton(), &QToolButton::toggled, this, &LWMinimizeWidget::MinimizeToggle);
    if (QToolButton* preset = m_header->PresetButton())
        connect(preset, &QToolButton::clicked, this, &LWMinimizeWidget::PresetClicked);
    if (QCheckBox* box = m_header->EnableBox())
        connect(box, &QCheckBox::toggled, this, &LWMinimizeWidget::SetEnabled);
}

void LWMinimizeWidget::SetChangeCallback(RenderView* owner, std::function<void(int)> changed)
{
    // Until an owner is set, neither the enable callback nor the change notifier runs, so a group
    // can be set up without informing the view.
    m_owner = owner;
    m_changed = std::move(changed);
}

void LWMinimizeWidget::AddFullRow(QWidget* widget)
{
    m_form->addRow(widget);
    m_body->adjustSize();
}

void LWMinimizeWidget::AddRow(QWidget* widget, QWidget* label)
{
    if (label)
        m_form->addRow(label, widget);
    else
        m_form->addRow(widget);
    m_body->adjustSize();
}

void LWMinimizeWidget::ResetBodyLayout()
{
    // The old rows' widgets stay children of the body; their owner re-adds or hides them.
    delete m_form;
    // A widget holds one layout at a time, so the old form must be gone before this one can be
    // installed. Alignment and margins belonged to the old form and are set again as in the
    // constructor. A pointer taken earlier from FormLayout() is dangling from here on.
    m_form = new QFormLayout(m_body);
    m_form->setFormAlignment(Qt::AlignTop);
    m_form->setLabelAlignment(Qt::AlignLeft);
    m_form->setContentsMargins(7, 7, 7, 7);
}

QString LWMinimizeWidget::GroupKey() const
{
    // objectName() returns a copy, so the widget keeps its full name, on which its style rule
    // depends. "Fog_groupWidget" gives "Fog".
    return objectName().remove("_groupWidget");
}

void LWMinimizeWidget::PresetClicked()
{
    // exec blocks until the menu closes, so the menu and the actions it owns can live on the stack
    // while the chosen slot runs.
    QMenu menu(this);
    connect(menu.addAction("Reset to default"), &QAction::triggered, this, &LWMinimizeWidget::ResetWidgetsToDefault);
    connect(menu.addAction("Save Preset"), &QAction::triggered, this, &LWMinimizeWidget::PresetSaveFilePrompt);
    connect(menu.addAction("Load Preset"), &QAction::triggered, this, &LWMinimizeWidget::PresetLoadFile);
    menu.exec(QCursor::pos() + QPoint(int(m_uiScale * 20), 0));
}

void LWMinimizeWidget::SetEnabled(bool enabled)
{
    // The call may come from code as well as from the box. Blocking the box's signals keeps
    // setChecked from emitting toggled and entering this slot a second time.
    if (QCheckBox* box = m_header->EnableBox()) {
        const QSignalBlocker block(box);
        box->setChecked(enabled);
    }
    // The flag is stored before the snapshot check, so a change made meanwhile is not lost: the
    // body, the signal and the enable callback are left alone then, but a later SetGlobalEnabled
    // reads the new flag.
    m_enabled = enabled;
    if (m_owner && !m_owner->IsShowingSnapshotPostFx()) {
        m_body->setEnabled(enabled);
        Q_EMIT enableChanged(enabled);
        if (m_enableCallback)
            m_enableCallback(enabled, 0);
    }
    // Outside the snapshot check, so the owner hears of the change in either case.
    if (m_owner && m_changed)
        m_changed(0);
}

void LWMinimizeWidget::SetGlobalEnabled(bool enabled)
{
    m_header->TitleLabel()->setEnabled(enabled);
    if (QCheckBox* box = m_header->EnableBox())
        box->setEnabled(enabled);
    // m_enabled is only read here, so switching the panel off and on restores each group: a group
    // with flag true goes false, then true again, while one with flag false stays false
    // throughout.
    const bool effective = enabled && m_enabled;
    // Unlike in SetEnabled, the body and the signal follow even without an owner or during a
    // snapshot; just the enable callback is held back.
    m_body->setEnabled(effective);
    Q_EMIT enableChanged(effective);
    if (m_owner && !m_owner->IsShowingSnapshotPostFx() && m_enableCallback)
        m_enableCallback(effective, 0);
    if (m_owner && m_changed)
        m_changed(0);
}

void LWMinimizeWidget::SendGroupValues()
{
    for (QWidget* w : m_controls) {
        // The first cast that succeeds decides, and qobject_cast also accepts derived classes, so
        // the order matters for a control that fits more than one branch. A widget matching no
        // branch is passed over.
        if (auto* f = qobject_cast<LWSliderF*>(w)) {
            if (f->ValueCallback())
                f->ValueCallback()(f->Value(), 0);
        } else if (auto* i = qobject_cast<LWSlider*>(w)) {
            if (i->ValueCallback())
                i->ValueCallback()(i->value(), 0);
        } else if (auto* d = qobject_cast<LWDial*>(w)) {
            if (d->ValueCallback())
                d->ValueCallback()(d->value(), 0);
        } else if (auto* c = qobject_cast<LWCheckBox*>(w)) {
            if (c->ValueCallback())
                c->ValueCallback()(c->isChecked(), 0);
        } else if (auto* p = qobject_cast<LWColorPicker*>(w)) {
            // A picker has no single value; each of its buttons sends its own current colour
            // again, and a missing button is skipped.
            for (unsigned b = 0; b < p->ButtonCount(); ++b)
                if (LWColorButton* button = p->Button(b))
                    button->NotifyColorChanged(button->GetColor(), 0, false);
        } else if (auto* file = qobject_cast<LWFileChooser*>(w)) {
            if (file->ValueCallback())
                file->ValueCallback()(file->PathField()->text(), 0);
        } else if (auto* combo = qobject_cast<LWComboBox*>(w)) {
            if (combo->ValueCallback())
                combo->ValueCallback()(combo->Value(), 0);
        } else if (auto* curve = qobject_cast<LWCurveWidget*>(w)) {
            if (!curve->CurveChangedCallback())
                continue;
            // The callback takes one channel at a time, so a curve makes four calls, each with a
            // fresh array so that points of one channel cannot run into the next.
            for (int32_t channel = 0; channel < 4; ++channel) {
                LWArray<LWVector2> points;
                ReadCurvePoints(points, *curve, channel);
                curve->CurveChangedCallback()(points, channel, 0);
            }
        }
    }
}

void LWMinimizeWidget::MinimizeToggle(bool checked)
{
    // This changes the look only, not the arrow's checked state. Code that folds a group should
    // toggle the arrow, which leads here and keeps both in step.
    m_header->ArrowButton()->setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
    m_header->ArrowButton()->setFixedSize(int(m_uiScale * 10), int(m_uiScale * 10));
    m_body->setVisible(checked);
}

void LWMinimizeWidget::paintEvent(QPaintEvent*)
{
    PaintStyledBackground(this);
}
