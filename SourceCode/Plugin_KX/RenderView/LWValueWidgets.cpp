/*
 * Builds the value controls of a settings group and turns their edits into calls on the bound
 * callables. In the sliders and the dial, mouse, wheel and typed input all set the Qt value, and
 * its valueChanged signal runs on_valueChanged, which refreshes the text field, calls the value
 * callback if LWValueGateOpen allows it and sends notification 0. SetValue takes the same path, so
 * a change made by code reports just like one made by the user. Constructors set the default
 * before they connect the signals, so building a control reports nothing. The label and the check
 * box also cut their text to the room they get.
 */
#include "RenderView/LWValueWidgets.h"

#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/RenderView.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QDoubleValidator>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

bool LWValueGateOpen(RenderView* view)
{
    return view && !view->IsShowingSnapshotPostFx();
}

namespace {

// The width a value field needs to show each of the texts whole in its font and style, at least
// narrowest.
int LWValueFieldWidth(const QLineEdit* edit, const QStringList& texts, int narrowest)
{
    // The widest text decides the width. With a 30 pixel text and no margins, inner is 30 + 4 + 1
    // = 35, and the style then adds its frame around that.
    const QFontMetrics metrics(edit->font());
    int text = 0;
    for (const QString& t : texts)
        text = std::max(text, metrics.horizontalAdvance(t));
    // The line edit keeps 2 pixels of its own either side of the text, and one for the cursor.
    const QMargins tm = edit->textMargins(), cm = edit->contentsMargins();
    const int inner = text + 2 * 2 + 1 + tm.left() + tm.right() + cm.left() + cm.right();
    QStyleOptionFrame option;
    option.initFrom(edit);
    // A field without a frame passes a line width of 0, so no frame room is counted for it.
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QSize size =
        edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(inner, metrics.height()), edit);
    return std::max(narrowest, size.width());
}

void Notify(RenderView* view, const LWChangeNotify& notify, int kind)
{
    // Calling an empty std::function throws std::bad_function_call, so the callable is tested
    // along with the view.
    if (view && notify)
        notify(kind);
}

// The slider position under a click or drag at x.
int SliderValueAt(const QSlider* slider, int x)
{
    // The whole widget width is the span, and positions beyond either end give the minimum or
    // maximum, so a drag may leave the slider. With a range of 0 to 100 and a width of 200, x = 50
    // gives 25.
    return QStyle::sliderValueFromPosition(slider->minimum(), slider->maximum(), x, slider->width(), false);
}

// A right release opens the single-entry reset menu at the cursor.
void RunResetMenu(QWidget* parent, const std::function<void()>& reset)
{
    QMenu menu(parent);
    QAction* action = menu.addAction("Reset to default");
    // exec() blocks until the menu closes and returns null when it is dismissed, so reset runs
    // only if the entry was picked.
    if (menu.exec(QCursor::pos()) == action)
        reset();
}

// The label and row layout as one labelled row (the row alone, spanning, without a label).
void AddRow(LWMinimizeWidget* group, QLabel* label, QLayout* row)
{
    if (label)
        group->FormLayout()->addRow(label, row);
    else
        group->FormLayout()->addRow(row);
    // The body is resized at once to a size hint that includes the new row.
    group->ContentWidget()->adjustSize();
}

void AddRow(LWMinimizeWidget* group, QLabel* label, QWidget* field)
{
    if (label)
        group->FormLayout()->addRow(label, field);
    else
        group->FormLayout()->addRow(field);
    group->ContentWidget()->adjustSize();
}

QLabel* MakeLabel(LWMinimizeWidget* group, const QString& text)
{
    // An empty text gives a null label. AddRow, ShowAll and EnableAll all accept that, and code
    // that uses m_label directly has to test it.
    return text.isEmpty() ? nullptr : new LWElidedLabel(text, group->ContentWidget());
}

void ShowAll(bool visible, QWidget* a, QWidget* b, QWidget* c)
{
    for (QWidget* w : {a, b, c})
        if (w)
            w->setVisible(visible);
}

void EnableAll(bool enabled, QWidget* a, QWidget* b, QWidget* c)
{
    for (QWidget* w : {a, b, c})
        if (w)
            w->setEnabled(enabled);
}

} // namespace

// ---- LWResetLineEdit

LWResetLineEdit::LWResetLineEdit(const QString& text, QWidget* owner) : QLineEdit(text, owner), m_owner(owner) {}

void LWResetLineEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // The caller owns the menu Qt creates here, hence the delete at the end. The reset action is a
    // child of the menu and goes with it.
    QMenu* menu = createStandardContextMenu();
    // With no standard entries first is null, and inserting before null appends.
    QAction* first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    auto* reset = new QAction("Reset", menu);
    menu->insertAction(first, reset);
    menu->insertSeparator(first);
    // The slot is looked up by name at run time, so an owner must declare on_resetToDefaultValue
    // as a slot. Renaming it there would still compile, but "Reset" would stop working. m_owner is
    // kept apart from the parent because putting the field into a layout can give it another
    // parent.
    if (menu->exec(event->globalPos()) == reset && m_owner)
        QMetaObject::invokeMethod(m_owner, "on_resetToDefaultValue");
    delete menu;
}

// ---- LWSlider

LWSlider::LWSlider(LWMinimizeWidget* group, const QString& label, const QString& name, int softMin, int softMax,
                   int hardMin, int hardMax, int defaultValue, std::function<void(int, int)> callback,
                   RenderView* view, LWChangeNotify notify)
    : QSlider(Qt::Horizontal, group->ContentWidget()), m_callback(std::move(callback)), m_notify(std::move(notify)),
      m_softMin(softMin), m_softMax(softMax), m_hardMin(hardMin), m_hardMax(hardMax), m_default(defaultValue),
      m_view(view), m_group(group)
{
    const float s = group->UiScale();
    m_label = MakeLabel(group, label);
    m_row = new QHBoxLayout();
    m_row->setSpacing(5);
    AddRow(group, m_label, m_row);
    group->Controls().append(this);

    // The default widens the soft range and the hard range has the last word. With soft 0 to 10
    // and hard 0 to 100, a default of 15 makes the soft maximum 15, while a default of 150 makes
    // it 100 and the slider then starts at 100.
    m_softMin = std::max(std::min(m_softMin, defaultValue), m_hardMin);
    m_softMax = std::min(std::max(m_softMax, defaultValue), m_hardMax);
    setRange(m_softMin, m_softMax);
    setValue(defaultValue);
    setFocusPolicy(Qt::ClickFocus);

    m_edit = new LWResetLineEdit(QString::number(value()), this);
    m_edit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // The field shows every value of the slider's range whole.
    const int w = LWValueFieldWidth(
        m_edit, {QString::number(m_softMin), QString::number(m_softMax), QString::number(defaultValue)}, int(42 * s));
    m_edit->setMinimumWidth(w);
    m_edit->setMaximumWidth(w);
    m_edit->setFixedWidth(w);
    // The validator admits the whole int range on purpose of SetValue, which widens the soft range
    // for a typed value and stops it at the hard limits.
    m_edit->setValidator(new QIntValidator(INT_MIN, INT_MAX, m_edit));
    m_row->addWidget(this);
    m_row->addWidget(m_edit);
    setObjectName("LWSlider_" + name);

    // Connected last: on_valueChanged writes to m_edit, which must exist by then, and the initial
    // setValue must not report an edit.
    connect(this, &QSlider::valueChanged, this, &LWSlider::on_valueChanged);
    connect(m_edit, &QLineEdit::editingFinished, this, &LWSlider::on_editingFinished);
}

// Grows the soft range to take in v, but never past the hard limits, and never shrinks it again.
// With soft 0 to 10 and hard 0 to 100, v = 40 raises the maximum to 40, and v = 500 raises it to
// 100 and sets 100. The field shows value(), the number the slider accepted, rather than v.
void LWSlider::SetValue(int v)
{
    m_softMin = std::max(std::min(m_softMin, v), m_hardMin);
    m_softMax = std::min(std::max(m_softMax, v), m_hardMax);
    // The range must be set before the value, because QSlider holds a new value to its current
    // range.
    setRange(m_softMin, m_softMax);
    setValue(v);
    m_edit->setText(QString::number(value()));
}

void LWSlider::on_valueChanged(int v)
{
    // The slider already holds v, so the setValue inside emits nothing more and the recursion ends
    // here. The call serves to refresh the text field.
    SetValue(v);
    if (LWValueGateOpen(m_view) && m_callback)
        m_callback(v, 0);
    Notify(m_view, m_notify, 0);
}

// A typed value that equals the current one emits no valueChanged and so reports nothing, but the
// text is still rewritten in its plain form, for example "007" as "7".
void LWSlider::on_editingFinished()
{
    SetValue(m_edit->text().toInt());
    // After Return the field keeps the focus, and selecting the text lets the next entry replace
    // it. When the focus has moved on, nothing is selected.
    if (m_edit->hasFocus())
        m_edit->selectAll();
}

// Reports through valueChanged like any other edit, and so stays silent if the slider is already
// at its default.
void LWSlider::on_resetToDefaultValue()
{
    SetValue(m_default);
}

// Replaces m_row with a fresh row holding the slider and its field. The row is not in the form
// until AddToGroup adds it, so BuildLayout comes first.
void LWSlider::BuildLayout()
{
    m_row = new QHBoxLayout();
    m_row->setSpacing(5);
    m_row->addWidget(this);
    m_row->addWidget(m_edit);
}

void LWSlider::AddToGroup()
{
    AddRow(m_group, m_label, m_row);
}

void LWSlider::SetVisible(bool visible)
{
    ShowAll(visible, m_label, this, m_edit);
}

void LWSlider::SetHidden(bool hidden)
{
    ShowAll(!hidden, m_label, this, m_edit);
}

void LWSlider::SetEnabled(bool enabled)
{
    EnableAll(enabled, this, m_edit, m_label);
}

// The press is not passed to QSlider, whose own handling could move by a page step; here the
// handle jumps straight to the click. A right press does nothing, since the reset menu waits for
// the release.
void LWSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Sent before the value changes, so a listener sees 1, then the edits as 0, then 2 on release.
    Notify(m_view, m_notify, 1);
    setValue(SliderValueAt(this, event->pos().x()));
    m_dragging = true;
}

void LWSlider::mouseMoveEvent(QMouseEvent* event)
{
    // Only a drag begun with the left button moves the value; one with the right button leaves it
    // alone.
    if (m_dragging)
        setValue(SliderValueAt(this, event->pos().x()));
}

void LWSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
        Notify(m_view, m_notify, 2);
    } else if (event->button() == Qt::RightButton) {
        RunResetMenu(this, [this] { on_resetToDefaultValue(); });
    }
    QSlider::mouseReleaseEvent(event);
}

void LWSlider::wheelEvent(QWheelEvent* event)
{
    // Without focus the panel behind scrolls.
    if (hasFocus())
        QSlider::wheelEvent(event);
    else
        event->ignore();
}

// ---- LWSliderF

LWSliderF::LWSliderF(LWMinimizeWidget* group, const QString& label, const QString& name, float softMin,
                     float softMax, float hardMin, float hardMax, float defaultValue, int decimals,
                     std::function<void(float, int)> callback, RenderView* view, LWChangeNotify notify)
    : QSlider(Qt::Horizontal, group->ContentWidget()), m_callback(std::move(callback)), m_notify(std::move(notify)),
      m_softMin(softMin), m_softMax(softMax), m_hardMin(hardMin), m_hardMax(hardMax), m_decimals(decimals),
      m_stepScale(std::pow(10.0f, float(decimals))), m_default(defaultValue), m_view(view), m_group(group)
{
    // The slider itself counts in whole steps of 1 / m_stepScale. With 2 decimals the scale is
    // 100, so a default of 0.5 is step 50.
    const float s = group->UiScale();
    m_label = MakeLabel(group, label);
    m_row = new QHBoxLayout();
    m_row->setSpacing(5);
    AddRow(group, m_label, m_row);
    group->Controls().append(this);

    // The same widening as in LWSlider, done on the real values; the steps are derived from the
    // result.
    m_softMin = std::max(std::min(m_softMin, defaultValue), m_hardMin);
    m_softMax = std::min(std::max(m_softMax, defaultValue), m_hardMax);
    setRange(ToStep(m_softMin), ToStep(m_softMax));
    setValue(ToStep(defaultValue));
    setFocusPolicy(Qt::ClickFocus);

    m_edit = new LWResetLineEdit(QString(), this);
    // Reads the slider's value, so it has to follow setValue above.
    ShowStep();
    m_edit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // The field shows every value of the slider's range whole, at its decimals.
    const auto shown = [&](float v) { return QString::number(double(v), 'f', m_decimals); };
    const int w = LWValueFieldWidth(m_edit, {shown(m_softMin), shown(m_softMax), shown(defaultValue)}, int(42 * s));
    m_edit->setMinimumWidth(w);
    m_edit->setMaximumWidth(w);
    m_edit->setFixedWidth(w);
    m_edit->setFocusPolicy(Qt::StrongFocus);
    auto* validator = new QDoubleValidator(m_edit);
    // QString::number and toFloat use the C locale's decimal point. A validator in a locale with a
    // decimal comma could refuse the very text this field writes.
    validator->setLocale(QLocale::c());
    m_edit->setValidator(validator);
    m_row->addWidget(this);
    m_row->addWidget(m_edit);
    setObjectName("LWSliderF_" + name);

    connect(this, &QSlider::valueChanged, this, &LWSliderF::on_valueChanged);
    connect(m_edit, &QLineEdit::editingFinished, this, &LWSliderF::on_editingFinished);
}

namespace {

// Truncated towards zero and held to the int32 range; NaN gives 0.
int TruncToInt(float v)
{
    if (std::isnan(v))
        return 0;
    // Compared as double, which holds INT_MAX exactly, where a float would round it up to
    // 2147483648. Converting a float outside the int range to int is undefined, so the limits are
    // tested before the cast; within them -2.7 gives -2.
    if (double(v) >= double(INT_MAX))
        return INT_MAX;
    if (double(v) <= double(INT_MIN))
        return INT_MIN;
    return int(v);
}

} // namespace

int LWSliderF::ToStep(float value) const
{
    // A hard range near the float limits times the step scale leaves the int range (or becomes
    // infinite): such products stop at the int32 limits.
    return TruncToInt(value * m_stepScale);
}

void LWSliderF::ShowStep()
{
    // The text comes from the step and not from what was typed, so it shows the value really in
    // use: with 2 decimals an entry of 1.239 becomes step 123 and is shown as 1.23.
    m_edit->setText(QString::number(double(float(value()) / m_stepScale), 'f', m_decimals));
}

// Takes either a real value or, with inSteps, a step: at a scale of 100, 0.5 and step 50 mean the
// same. A real value widens the soft range within the hard limits, as LWSlider::SetValue does, and
// is then converted.
void LWSliderF::SetValue(float x, bool inSteps)
{
    if (inSteps) {
        ApplyStep(TruncToInt(x));
        return;
    }
    m_softMin = std::max(std::min(m_softMin, x), m_hardMin);
    m_softMax = std::min(std::max(m_softMax, x), m_hardMax);
    setRange(ToStep(m_softMin), ToStep(m_softMax));
    setValue(ToStep(x));
    ShowStep();
}

void LWSliderF::ApplyStep(int step)
{
    // The step itself goes back to the slider: dividing and multiplying again could land one
    // step lower (or, at the int limits, outside the int range).
    const float x = float(step) / m_stepScale;
    m_softMin = std::max(std::min(m_softMin, x), m_hardMin);
    m_softMax = std::min(std::max(m_softMax, x), m_hardMax);
    setRange(ToStep(m_softMin), ToStep(m_softMax));
    setValue(step);
    ShowStep();
}

// The callback receives the real value and not the step: at a scale of 100, step 50 arrives as
// 0.5. ApplyStep sets the value the slider already has, so it causes no second signal.
void LWSliderF::on_valueChanged(int step)
{
    ApplyStep(step);
    if (LWValueGateOpen(m_view) && m_callback)
        m_callback(float(value()) / m_stepScale, 0);
    Notify(m_view, m_notify, 0);
}

void LWSliderF::on_editingFinished()
{
    // An entry that falls into the current step changes nothing on the slider and reports nothing;
    // ShowStep still puts the step's own text back.
    SetValue(m_edit->text().toFloat(), false);
    if (m_edit->hasFocus())
        m_edit->selectAll();
}

void LWSliderF::on_resetToDefaultValue()
{
    // The default is kept as a real value, so it is converted again here and needs no change when
    // SetDefaultValue replaces it.
    SetValue(m_default, false);
}

// As in LWSlider, the new row enters the form only through AddToGroup.
void LWSliderF::BuildLayout()
{
    m_row = new QHBoxLayout();
    m_row->setSpacing(5);
    m_row->addWidget(this);
    m_row->addWidget(m_edit);
}

void LWSliderF::AddToGroup()
{
    AddRow(m_group, m_label, m_row);
}

void LWSliderF::SetVisible(bool visible)
{
    ShowAll(visible, m_label, this, m_edit);
}

void LWSliderF::SetHidden(bool hidden)
{
    ShowAll(!hidden, m_label, this, m_edit);
}

void LWSliderF::SetEnabled(bool enabled)
{
    EnableAll(enabled, this, m_edit, m_label);
}

void LWSliderF::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The start of the drag is announced ahead of its first change, in the same order as in
    // LWSlider.
    Notify(m_view, m_notify, 1);
    setValue(SliderValueAt(this, event->pos().x()));
    m_dragging = true;
}

void LWSliderF::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging)
        setValue(SliderValueAt(this, event->pos().x()));
}

void LWSliderF::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_dragging = false;
        Notify(m_view, m_notify, 2);
    } else if (event->button() == Qt::RightButton) {
        RunResetMenu(this, [this] { on_resetToDefaultValue(); });
    }
    QSlider::mouseReleaseEvent(event);
}

void LWSliderF::wheelEvent(QWheelEvent* event)
{
    // An ignored wheel event goes on to the parent widget, so scrolling across an unfocused slider
    // does not alter it.
    if (hasFocus())
        QSlider::wheelEvent(event);
    else
        event->ignore();
}

// ---- LWDial

LWDial::LWDial(LWMinimizeWidget* group, const QString& label, const QString& name, int minimum, int maximum,
               bool wrapping, int defaultValue, std::function<void(int, int)> callback, RenderView* view,
               LWChangeNotify notify)
    : QDial(group->ContentWidget()), m_callback(std::move(callback)), m_notify(std::move(notify)), m_min(minimum),
      m_max(maximum), m_default(defaultValue), m_view(view), m_group(group)
{
    const float s = group->UiScale();
    m_label = MakeLabel(group, label);
    m_row = new QHBoxLayout();
    AddRow(group, m_label, m_row);
    group->Controls().append(this);
    // The range goes first, because a new QDial spans 0 to 99 and would fit the default to that.
    // Unlike the sliders, the dial has one fixed range that never widens.
    setRange(minimum, maximum);
    setValue(defaultValue);
    setWrapping(wrapping);
    setWrapping(true);
    setObjectName("LWDial_" + name);
    setFocusPolicy(Qt::ClickFocus);
    setFixedHeight(int(50 * s));
    m_edit = new LWResetLineEdit(QString::number(value()), this);
    const int w = LWValueFieldWidth(m_edit, {QString::number(minimum), QString::number(maximum)}, int(40 * s));
    m_edit->setMinimumWidth(w);
    m_edit->setMaximumWidth(w);
    m_edit->setFocusPolicy(Qt::StrongFocus);
    m_edit->setValidator(new QIntValidator(m_edit));
    m_row->addWidget(this);
    m_row->addWidget(m_edit);
    // Connected after the field and the default are in place, so that construction reports
    // nothing.
    connect(this, &QDial::valueChanged, this, &LWDial::on_valueChanged);
    connect(m_edit, &QLineEdit::editingFinished, this, &LWDial::on_editingFinished);
}

void LWDial::SetValue(int v)
{
    setValue(v);
    // Shows what the dial made of v, which can differ from v when it lies outside the range.
    m_edit->setText(QString::number(value()));
}

void LWDial::on_valueChanged(int v)
{
    // The dial already holds v when its signal arrives, so this emits nothing again.
    setValue(v);
    m_edit->setText(QString::number(v));
    if (LWValueGateOpen(m_view) && m_callback)
        m_callback(v, 0);
    Notify(m_view, m_notify, 0);
}

void LWDial::on_editingFinished()
{
    // Folds entries above the maximum back to the start: with a range of 0 to 360, an entry of 400
    // gives 400 % 361 = 39. The test for zero below avoids a division by zero when the maximum is
    // -1.
    int a = m_edit->text().toInt();
    // The dial wraps; the remainder keeps the sign, so a negative entry ends at the minimum.
    if (m_max + 1 != 0)
        a = a % (m_max + 1);
    // Held into the range: a wrapping QDial would wrap a negative entry round to the top.
    setValue(std::clamp(a, m_min, m_max));
    m_edit->setText(QString::number(value()));
    // Reports from here as well, so that an entry is passed on even if it leaves the dial where it
    // was and valueChanged stays silent.
    if (LWValueGateOpen(m_view) && m_callback)
        m_callback(value(), 0);
    Notify(m_view, m_notify, 0);
}

void LWDial::on_resetToDefaultValue()
{
    SetValue(m_default);
}

void LWDial::BuildLayout()
{
    m_row = new QHBoxLayout();
    m_row->addWidget(this);
    m_row->addWidget(m_edit);
}

void LWDial::AddToGroup()
{
    AddRow(m_group, m_label, m_row);
}

void LWDial::SetVisible(bool visible)
{
    ShowAll(visible, m_label, this, m_edit);
}

void LWDial::SetHidden(bool hidden)
{
    ShowAll(!hidden, m_label, this, m_edit);
}

void LWDial::SetEnabled(bool enabled)
{
    EnableAll(enabled, this, m_edit, m_label);
}

void LWDial::mousePressEvent(QMouseEvent* event)
{
    // QDial does the turning itself, so the event is passed on, but only after the start of the
    // drag has been announced.
    if (event->button() == Qt::LeftButton)
        Notify(m_view, m_notify, 1);
    QDial::mousePressEvent(event);
}

void LWDial::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        Notify(m_view, m_notify, 2);
    else if (event->button() == Qt::RightButton)
        RunResetMenu(this, [this] { on_resetToDefaultValue(); });
    QDial::mouseReleaseEvent(event);
}

void LWDial::wheelEvent(QWheelEvent* event)
{
    if (hasFocus())
        QDial::wheelEvent(event);
    else
        event->ignore();
}

// ---- LWElidedLabel

namespace {

// The narrowest a cut text gets: its first three characters and the ellipsis.
int ShortestWidth(const QFontMetrics& fm, const QString& text)
{
    // "Exposure" can shrink to "Exp" and the ellipsis; a text of three characters or fewer is kept
    // whole, since an ellipsis would not make it shorter.
    return text.size() <= 3 ? fm.horizontalAdvance(text) : fm.horizontalAdvance(text.left(3) + QChar(0x2026));
}

// A widget's size hint for its whole text, where the base hint measured the shown (cut) text.
QSize WholeTextHint(QSize hint, const QFontMetrics& fm, const QString& full, const QString& shown)
{
    // If the base hint is 60 for a shown text of 50 pixels and the whole text takes 120, the
    // result is 130. Without this a cut text would ask only for its cut width and never get its
    // room back.
    hint.rwidth() += fm.horizontalAdvance(full) - fm.horizontalAdvance(shown);
    return hint;
}

// The least room such a widget may take: its whole-text hint with the text cut to its shortest.
QSize ShortestTextHint(QSize wholeHint, const QFontMetrics& fm, const QString& full)
{
    // Only the text part shrinks, and margins or an indicator keep their room: a hint of 130 with
    // a text of 120 that can be cut to 30 gives 40.
    wholeHint.rwidth() -= fm.horizontalAdvance(full) - ShortestWidth(fm, full);
    return wholeHint;
}

// A change after which a cut text must be measured again.
bool ChangesTextWidth(const QEvent* event)
{
    return event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange;
}

} // namespace

// Both copies start equal, so FullText() returns the given text until the first cut.
LWElidedLabel::LWElidedLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent), m_full(text), m_shown(text)
{
}

QSize LWElidedLabel::sizeHint() const
{
    return WholeTextHint(QLabel::sizeHint(), fontMetrics(), FullText(), text());
}

// Lets a layout squeeze the label below its whole text, which is what makes cutting possible at
// all.
QSize LWElidedLabel::minimumSizeHint() const
{
    return ShortestTextHint(sizeHint(), fontMetrics(), FullText());
}

void LWElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Elide();
}

// A new font or style changes the text's width without necessarily causing a resize, so the cut is
// worked out again.
void LWElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (ChangesTextWidth(event))
        Elide();
}

// Cuts the whole text to the present width. FullText() tells the label's own cut text from a new
// one by comparing text() with m_shown: after "Exposure" is cut to "Expo…" it still returns
// "Exposure", while a later setText("Gain") makes it return "Gain". Such a new text is first cut
// at the next resize or font or style change.
void LWElidedLabel::Elide()
{
    // A text set from outside is the new whole text.
    m_full = FullText();
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, contentsRect().width());
    // Updated after FullText() has been read and before setText. In any other order the cut text
    // could be taken for a new whole text, and the rest of it would be lost.
    m_shown = shown;
    if (shown != text())
        setText(shown);
    // The tooltip is cleared once the text fits again.
    setToolTip(shown == m_full ? QString() : m_full);
}

// ---- LWCheckBox

LWCheckBox::LWCheckBox(LWMinimizeWidget* group, const QString& label, const QString& name, bool defaultState,
                       std::function<void(bool, int)> callback, RenderView* view, LWChangeNotify notify)
    : QCheckBox(label, group->ContentWidget()), m_full(label), m_shown(label), m_callback(std::move(callback)),
      m_notify(std::move(notify)),
      m_default(defaultState), m_view(view), m_group(group)
{
    // Set before Setup connects toggled, so the starting state is not reported.
    setChecked(defaultState);
    Setup(name, group->UiScale());
    group->Controls().append(this);
    AddToGroup();
}

// Leaves the view, the group and both callables empty, so on_toggled does nothing here.
LWCheckBox::LWCheckBox(QWidget* parent, const QString& label, const QString& name, float uiScale)
    : QCheckBox(label, parent), m_full(label), m_shown(label)
{
    Setup(name, uiScale);
}

void LWCheckBox::Setup(const QString& name, float uiScale)
{
    setFocusPolicy(Qt::StrongFocus);
    setObjectName("LWCheckBox_" + name);
    const int side = int(13 * uiScale);
    // The sheet selects the box by its object name, so the name set above and this selector must
    // change together. The side is truncated to whole pixels: a scale of 1.5 gives 19.5 and so 19.
    setStyleSheet(QString("QCheckBox#LWCheckBox_%1:indicator { width: %2px; height: %3px; }")
                      .arg(name)
                      .arg(side)
                      .arg(side));
    connect(this, &QCheckBox::toggled, this, &LWCheckBox::on_toggled);
}

QSize LWCheckBox::sizeHint() const
{
    return WholeTextHint(QCheckBox::sizeHint(), fontMetrics(), FullText(), text());
}

QSize LWCheckBox::minimumSizeHint() const
{
    return ShortestTextHint(sizeHint(), fontMetrics(), FullText());
}

void LWCheckBox::resizeEvent(QResizeEvent* event)
{
    QCheckBox::resizeEvent(event);
    Elide();
}

void LWCheckBox::changeEvent(QEvent* event)
{
    QCheckBox::changeEvent(event);
    if (ChangesTextWidth(event))
        Elide();
}

void LWCheckBox::Elide()
{
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style gives the room left for the text beside the indicator, which is less than the
    // width of the widget.
    const int room = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).width();
    m_full = FullText();
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, room);
    // Stored ahead of setText for the same reason as in LWElidedLabel::Elide.
    m_shown = shown;
    if (shown != text())
        setText(shown);
    setToolTip(shown == m_full ? QString() : m_full);
}

void LWCheckBox::AddToGroup()
{
    // The variant for dialogs has no group and is placed by its creator.
    if (!m_group)
        return;
    m_group->FormLayout()->addRow(this);
    m_group->ContentWidget()->adjustSize();
}

void LWCheckBox::on_toggled(bool checked)
{
    if (LWValueGateOpen(m_view) && m_callback)
        m_callback(checked, 0);
    Notify(m_view, m_notify, 0);
}

void LWCheckBox::on_resetToDefault()
{
    // Reports through toggled, and so only if the state really changes.
    setChecked(m_default);
}

void LWCheckBox::keyReleaseEvent(QKeyEvent* event)
{
    // Adds Return to the keys QCheckBox handles itself. Repeats are skipped, as a key held down
    // would otherwise flip the box over and over.
    if (event->key() == Qt::Key_Return && !event->isAutoRepeat())
        toggle();
    QCheckBox::keyReleaseEvent(event);
}

// ---- LWComboBox

LWComboBox::LWComboBox(LWMinimizeWidget* group, const QString& label, const QString& name, int defaultIndex,
                       std::function<void(const QString&, int)> callback, LWChangeNotify notify, bool labelBeside)
    : QComboBox(group->ContentWidget()), m_callback(std::move(callback)), m_notify(std::move(notify)),
      m_default(defaultIndex), m_builtInDefault(defaultIndex), m_group(group)
{
    // The label has to exist before either layout call below, since both of them place it.
    m_label = MakeLabel(group, label);
    if (labelBeside)
        BuildLayout();
    else
        AddToGroup();
    group->Controls().append(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setObjectName("LWComboBox_" + name);
    setStyleSheet("QComboBox:focus { color: white; } QComboBox:on {color: white; } QListView { color: white; }");
    // Brings the user's picks, and changes made through the base class, to the overriding slot.
    // The index is already current by then, so the base call there emits nothing and the loop
    // ends.
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &LWComboBox::setCurrentIndex);
}

// Hides the base class's slot, which is not virtual, to add the notification. It is sent even if
// the index stays the same, and it depends on m_notify alone, as no RenderView is kept here. The
// value callback is not called; it is only handed out by ValueCallback().
void LWComboBox::setCurrentIndex(int index)
{
    QComboBox::setCurrentIndex(index);
    if (m_notify)
        m_notify(0);
}

// Selects the first item with matching user-role data. Without a match the selection stays and no
// notification is sent.
void LWComboBox::setCurrentIndexFromData(const QVariant& value)
{
    for (int i = 0; i < count(); ++i) {
        if (itemData(i, Qt::UserRole) == value) {
            setCurrentIndex(i);
            return;
        }
    }
}

// A default index that fits the list is used directly. Otherwise, with a filled list, the text set
// by SetDefaultText is looked up: an index of -1 and a text found at item 3 select item 3. An
// unknown or empty text leads to m_builtInDefault, which SetDefaultIndex leaves untouched.
void LWComboBox::on_resetToDefault()
{
    int index = m_default;
    // Lists the host pushes after the start (OCIO displays and views) were empty when the default
    // was read: find its text now, else take the built-in default, rather than clearing the selection.
    if ((index < 0 || index >= count()) && count() > 0) {
        const int found =
            m_defaultText.isEmpty() ? -1 : findText(m_defaultText, Qt::MatchExactly | Qt::MatchCaseSensitive);
        index = found >= 0 ? found : m_builtInDefault;
    }
    setCurrentIndex(index);
}

void LWComboBox::SetHidden(bool hidden)
{
    setVisible(!hidden);
    if (m_label)
        m_label->setVisible(!hidden);
}

void LWComboBox::SetEnabled(bool enabled)
{
    EnableAll(enabled, this, m_label, nullptr);
}

// Puts the label and the box together in one row across the form, whereas AddToGroup gives the
// label the form's own label column.
void LWComboBox::BuildLayout()
{
    m_beside = new QHBoxLayout();
    if (m_label)
        m_beside->addWidget(m_label);
    m_beside->addWidget(this);
    m_group->FormLayout()->addRow(m_beside);
    m_group->ContentWidget()->adjustSize();
}

void LWComboBox::AddToGroup()
{
    AddRow(m_group, m_label, static_cast<QWidget*>(this));
}

// ---- LWLineEdit

LWLineEdit::LWLineEdit(LWMinimizeWidget* group, const QString& label, const QString& name,
                       const QString& defaultText)
    : QLineEdit(group->ContentWidget()), m_default(defaultText)
{
    m_label = MakeLabel(group, label);
    group->Controls().append(this);
    AddRow(group, m_label, static_cast<QWidget*>(this));
    setText(defaultText);
    setObjectName("LWLineEdit_" + name);
}

LWLineEdit::LWLineEdit(QWidget* parent) : QLineEdit(parent) {}

void LWLineEdit::on_resetToDefault()
{
    setText(m_default);
    // setText does not emit editingFinished, so it is sent by hand; otherwise whoever listens for
    // finished edits would miss the reset.
    Q_EMIT editingFinished();
}

void LWLineEdit::SetEnabled(bool enabled)
{
    EnableAll(enabled, this, m_label, nullptr);
}

// ---- LWFileChooser

LWFileChooser::LWFileChooser(LWMinimizeWidget* group, const QString& label, const QString& name,
                             const QString& defaultPath, std::function<void(const QString&, int)> callback)
    : QWidget(group->ContentWidget()), m_callback(std::move(callback)),
      m_default(QDir::toNativeSeparators(defaultPath))
{
    m_label = MakeLabel(group, label);
    group->Controls().append(this);
    // The chooser enters the form as a single widget, and its own row layout then holds the path
    // field and the button. The default path is only stored here, so the field starts empty.
    AddRow(group, m_label, static_cast<QWidget*>(this));
    m_row = new QHBoxLayout(this);
    m_row->setSpacing(0);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_path = new LWLineEdit(this);
    m_browse = new QPushButton("...", this);
    const int textWidth = m_browse->fontMetrics().boundingRect("...").width();
    // Room for the dots plus 15 pixels, scaled: a text of 12 pixels at a scale of 1.5 gives 27 *
    // 1.5 = 40.5 and so 40.
    m_browse->setMaximumWidth(int(float(textWidth + 15) * group->UiScale()));
    m_browse->setFocusPolicy(Qt::ClickFocus);
    m_row->addWidget(m_path);
    m_row->addWidget(m_browse);
    setObjectName("LWFileChooser_" + name);
}

// With block set, the path changes without the field's textChanged reaching anyone; without it the
// change is signalled as usual. The field's signals are on afterwards in either case, whatever
// their state was before.
void LWFileChooser::SetPathSilently(const QString& path, bool block)
{
    m_path->blockSignals(block);
    m_path->setText(path);
    m_path->blockSignals(false);
}

void LWFileChooser::on_resetToDefault()
{
    // Uses the chooser's own default, because the path field was made without one and its own
    // reset would empty it. The field's editingFinished then announces the change.
    m_path->setText(m_default);
    Q_EMIT m_path->editingFinished();
}

void LWFileChooser::SetEnabled(bool enabled)
{
    // The browse button is not listed because a child widget follows its disabled parent.
    EnableAll(enabled, this, m_path, m_label);
}

// ---- LWRadioButtonGroup

LWRadioButtonGroup::LWRadioButtonGroup(LWMinimizeWidget* group, const QString& name)
    : QButtonGroup(nullptr), m_group(group)
{
    setExclusive(true);
    setObjectName("LWRadioButtonGroup_" + name);
}

QRadioButton* LWRadioButtonGroup::AddButton(const QString& text)
{
    // The button belongs to the group's body, not to the QButtonGroup, which only ties the options
    // together.
    auto* button = new QRadioButton(text, m_group->ContentWidget());
    // Without an explicit id Qt assigns negative ones, starting at -2, so a button's id is not its
    // position.
    addButton(button);
    m_group->FormLayout()->addRow(button);
    m_group->ContentWidget()->adjustSize();
    return button;
}
