// The colour widgets of the RenderView's settings groups: the swatch button, the colour slider,
// the eyedropper, the colour editor (hue ring, saturation-value square, channel rows) and the
// picker row that ties them together, and the widget that announces its resizes.
//
// Swatches hold display colours; with a RenderView set, values reported to the owner are
// converted from display to scene colours by the window. Callbacks are bound callables (empty:
// no call) and follow the value controls' gate and notification (LWValueWidgets.h).
#pragma once
#include "RenderView/LWColorOverlay.h"
#include "RenderView/LWValueWidgets.h"

#include <lw/lwtypes.h>

#include <QColor>
#include <QGraphicsObject>
#include <QGraphicsView>
#include <QPushButton>
#include <QRegion>
#include <QSlider>

#include <functional>
#include <vector>

class ColorWheelItem;
class Framebuffer;
class LWColorDisplayWidget;
class LWColorPicker;
class NewLWFrameBuffer;
class QComboBox;
class QDoubleValidator;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QVBoxLayout;
class RenderView;

using LWColorSet = std::function<void(const LWVector3&, int)>;
using LWColorGet = std::function<void(LWVector3&)>;
using LWColorSetIndexed = std::function<void(int, const LWVector3&, int)>;
using LWColorGetIndexed = std::function<void(LWVector3&, int)>;

// Serves a lone swatch and one of several with the same class, since it stores both the plain and
// the indexed callback pair. Which index the indexed pair would name is not stored as a field: it
// is read from the object name on each call, so renaming the widget also changes its index.
class LWColorButton : public QPushButton {
    Q_OBJECT

public:
    LWColorButton(LWColorPicker* picker, const QString& name, const QColor& color, float uiScale, LWColorSet set,
                  LWColorGet get, LWColorSetIndexed setIndexed, LWColorGetIndexed getIndexed, RenderView* view,
                  LWChangeNotify notify, QWidget* parent = nullptr);

    // Three ways to set the colour: a QColor, an LWVector3, or an LWVector3 through the variant
    // named as silent. Choose between them with care, because a caller that reacts to a report by
    // setting the swatch again could otherwise loop.
    void SetColor(const QColor& color);
    void SetColorRgb(const LWVector3& color);
    void SetColorRgbSilently(const LWVector3& color);
    void NotifyColorChanged(const LWVector3& color, int kind, bool convert);
    LWVector3 GetColor() const;
    LWVector3 GetColorClamped() const;
    LWVector3 QueryColor() const;
    // The swatch index of the indexed callbacks: the object name as a number (0 if none).
    int SwatchIndex() const { return objectName().toInt(); }
    // Returns a reference to the member, so the result changes with the swatch. Copy it if the old
    // colour is needed after a set.
    const QColor& CurrentColor() const { return m_color; }
    const QColor& DefaultColor() const { return m_default; }
    // Stores the default only; the colour shown stays as it is.
    void SetDefaultColor(const QColor& color) { m_default = color; }
    // Just a flag on the swatch, on from the start. Changing it neither reports nor repaints
    // anything here.
    void SetEditorFeedback(bool on) { m_editorFeedback = on; }
    bool EditorFeedback() const { return m_editorFeedback; }
    LWColorPicker* Picker() const { return m_picker; }
    // The right-click menu's entries, by what the picker offers.
    void BuildContextMenu(QMenu& menu);

public Q_SLOTS:
    void on_resetToDefault();
    void UpdateStyleSheet();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Report(float r, float g, float b);

    LWColorSet m_set;
    LWColorGet m_get;
    LWColorSetIndexed m_setIndexed;
    LWColorGetIndexed m_getIndexed;
    LWColorPicker* m_picker;
    QColor m_color;
    QColor m_default;
    // Unset (NaN) at first, so the first report always notifies.
    float m_last[3];
    bool m_editorFeedback = true;
    RenderView* m_view;
    LWChangeNotify m_notify;
};

// Takes over press, move and release together, with m_dragging carrying the state from one handler
// to the next. A change to one of the three handlers has to keep the flag consistent for the other
// two.
class LWColorSlider : public QSlider {
    Q_OBJECT

public:
    explicit LWColorSlider(QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_dragging = false;
};

// Picks a colour from under the cursor for a target swatch. The target is a replaceable pointer,
// so one eyedropper can serve several swatches in turn, and the slots are driven by the overlay's
// hover and click events.
class LWColorEyeDrop : public QPushButton {
    Q_OBJECT

public:
    // Keeps the address passed as activeSlot, not the pointer found there. The variable must
    // therefore outlive the eyedropper, and eyedroppers given the same address see each other's
    // changes to it.
    LWColorEyeDrop(QWidget* parent, NewLWFrameBuffer* cursorWidget, const QIcon& icon, LWColorButton* target,
                   LWColorEyeDrop** activeSlot, RenderView* view, float uiScale);

    void CancelPick();
    // Redirects later picks without ending a running one. The pointer is not owned, so replace it
    // before the swatch it names is destroyed.
    void SetTargetSwatch(LWColorButton* swatch) { m_target = swatch; }
    LWColorButton* TargetSwatch() const { return m_target; }
    void SetSavedColor(const LWVector3& color) { m_saved = color; }
    const LWVector3& SavedColor() const { return m_saved; }
    // Null until a buffer record has been stored, so callers have to test it before reading
    // pixels.
    Framebuffer* CurrentBuffers() const { return m_buffers; }

public Q_SLOTS:
    void on_currentBufferChanged(Framebuffer* record);
    void on_colorOverlay_screenHover(const QPoint& first, const QPoint& cursor, bool alt);
    void on_colorOverlay_leftClicked();
    void on_colorOverlay_rightClicked();

Q_SIGNALS:
    // Two signals share this name and differ only in the last flag. Connecting by member pointer
    // therefore needs QOverload or a cast to choose one, and a receiver of the shorter form cannot
    // tell a highlight-only update.
    void hoverPixelColor(const LWVector4& input, const LWVector4& output, ColorPixelSource source,
                         const QPoint& first, const QPoint& second, bool boxMode, bool highlightOnly);
    void hoverPixelColor(const LWVector4& input, const LWVector4& output, ColorPixelSource source,
                         const QPoint& first, const QPoint& second, bool boxMode);

private:
    // The buffer sample (clamped RGB) with its source and the buffer pixels it covers.
    LWVector3 SampleBuffer(const QPoint& first, const QPoint& cursor, bool box, bool alt, ColorPixelSource& source,
                           QPoint& p1, QPoint& p2) const;

    float m_uiScale;
    NewLWFrameBuffer* m_cursorWidget;
    LWColorEyeDrop** m_activeSlot;
    LWVector3 m_saved;
    LWColorButton* m_target;
    Framebuffer* m_buffers = nullptr;
    RenderView* m_view;
};

// The editor view that hosts one ColorWheelItem and three channel rows. Sliders and text fields
// come in through the slots below, while the wheel item holds the hue and colour being edited, so
// the item is the place to read the current state from.
class LWColorDisplayWidget : public QGraphicsView {
    Q_OBJECT

public:
    // The drag notification gets 1 when a ring or square drag begins and 2 when it ends.
    LWColorDisplayWidget(QWidget* parent, QVBoxLayout* layout, RenderView* view, LWChangeNotify dragNotify,
                         float uiScale);

    void SetEditedSwatch(LWColorButton* swatch);
    void SetEyedropper(QWidget* eyedropper);
    ColorWheelItem* Item() const { return m_item; }
    int ColorMode() const { return m_mode; }
    QComboBox* ModeSelector() const { return m_modeCombo; }
    // The row accessors do no bounds check: row must be 0, 1 or 2, matching the three entries of
    // m_rows. They return null for a row whose widgets have not been created.
    LWColorSlider* Slider(int row) const { return m_rows[row].slider; }
    QLineEdit* Field(int row) const { return m_rows[row].field; }
    QLabel* RowLabel(int row) const { return m_rows[row].label; }
    QDoubleValidator* Validator(int row) const { return m_rows[row].validator; }

public Q_SLOTS:
    void SetColor(const QColor& color);
    void SetColorMode(int mode);
    // Three overloads in place of default arguments, so signals with two, one or no bool arguments
    // can each be connected to a slot that fits. A connection by member pointer has to name the
    // overload.
    void UpdateColor(bool setPrev, bool updateButton);
    void UpdateColor(bool setPrev);
    void UpdateColor();
    // The slots keep their hue, saturation and value names in whatever colour mode is set, so read
    // them as the first, second and third row when tracing a change.
    void on_hueSliderValueChanged(int v);
    void on_saturationSliderValueChanged(int v);
    void on_valueSliderValueChanged(int v);
    void on_hueLineEditEditingFinished();
    void on_saturationLineEditEditingFinished();
    void on_valueLineEditEditingFinished();
    void on_lineEditReturnPressed();
    void on_dccColorTransformUpdated();
    void on_colorModeChanged(int mode);

private:
    // The widgets of one channel row, held as plain pointers that start null. Destroying a Row
    // frees none of them.
    struct Row {
        QWidget* widget = nullptr;
        LWColorSlider* slider = nullptr;
        QLineEdit* field = nullptr;
        QDoubleValidator* validator = nullptr;
        QLabel* label = nullptr;
    };
    void ReturnHandling(QLineEdit* field);

    ColorWheelItem* m_item = nullptr;
    QWidget* m_eyedropper = nullptr;
    // ColorWheelItem has a mode field of its own that also starts at 0. A mode change has to reach
    // both, or the rows and the wheel would disagree on what the three numbers mean.
    int m_mode = 0;
    Row m_rows[3];
    QWidget* m_modeRow = nullptr;
    QComboBox* m_modeCombo = nullptr;
    bool m_returnPressed = false;
    float m_uiScale;
};

// Holds the edited colour and draws the wheel. The hue is kept beside the QColor because a grey
// QColor has no hue (it reports -1): after saturation drops to 0, m_color alone could not tell
// where on the ring the user was.
class ColorWheelItem : public QGraphicsObject {
    Q_OBJECT

public:
    // An array parameter is really a pointer in C++, so the compiler does not check the length.
    // Callers must pass three sliders and three fields, in row order.
    ColorWheelItem(LWColorSlider* sliders[3], QLineEdit* fields[3], RenderView* view, LWChangeNotify dragNotify,
                   float uiScale);

    void SetColor(const QColor& c, bool setPrevious, bool updateSwatch);
    void Refresh(bool updateMarker, bool updateSwatch, bool updateSliders);
    void UpdateSliders();
    void UpdateSliderStyles();
    // Hue is given in degrees, while saturation and value are percentages; a fraction between 0
    // and 1 passed to those two would be read as under one percent.
    void SetHue(float degrees);
    void SetSaturation(float percent);
    void SetValue(float percent);
    void SetRed(float v);
    void SetGreen(float v);
    void SetBlue(float v);
    void SetHueFromRingPoint(const QPoint& p);
    void SetSaturationValueFromPoint(const QPoint& p);
    void NormalizeHue(float degrees);

    // Only records the mode. The sliders and their styles keep showing the old channels until they
    // are updated separately.
    void SetColorMode(int mode) { m_mode = mode; }
    // Only records the swatch: the wheel keeps its colour until SetColor is called. The pointer is
    // not owned and must be changed or nulled before the swatch goes away.
    void SetEditedSwatch(LWColorButton* swatch) { m_swatch = swatch; }
    LWColorButton* EditedSwatch() const { return m_swatch; }
    float Hue() const { return m_hue; }
    float HueFraction() const { return m_hueFraction; }
    const QColor& CurrentColor() const { return m_color; }
    const QColor& PreviousColor() const { return m_previous; }
    QPoint Marker() const { return QPoint(m_markerX, m_markerY); }
    const QRegion& RingRegion() const { return m_ring; }
    const QRegion& SquareRegion() const { return m_square; }
    const QRegion& SwatchRegion() const { return m_swatchRegion; }

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    QColor Display(const QColor& c) const;
    void WriteSwatch();
    void RingStep(const QPoint& p);
    void SquareStep(const QPoint& p);

    int m_diameter, m_radius, m_quarter;
    float m_hue = 0.0f;
    // Pure red has hue 0, so the starting colour agrees with m_hue and m_hueFraction, which both
    // start at 0.
    QColor m_color = QColor(255, 0, 0);
    QColor m_previous;
    QRegion m_ring, m_square, m_swatchRegion;
    int m_markerX, m_markerY;
    float m_hueFraction = 0.0f;
    // Ring and square have separate flags, so a drag can stay with the region it began in even
    // when the cursor strays over the other one.
    bool m_draggingRing = false;
    bool m_draggingSquare = false;
    LWColorSlider* m_sliders[3];
    QLineEdit* m_fields[3];
    int m_mode = 0;
    LWChangeNotify m_dragNotify;
    RenderView* m_view;
    float m_uiScale;
    LWColorButton* m_swatch = nullptr;
    bool m_refreshSlidersOnSet = true;
};

// One row of swatches with a shared editor and eyedropper. The constructors cover several
// swatches, one swatch, and one swatch in a dialog; only the first two take callbacks, a host view
// and an eyedropper slot.
class LWColorPicker : public QWidget {
    Q_OBJECT

public:
    // Several swatches in a group; the indexed callbacks get each swatch's index.
    LWColorPicker(LWMinimizeWidget* group, const QString& label, const QString& name, const QColor& defaultColor,
                  LWVector3* clipboard, float uiScale, unsigned count, NewLWFrameBuffer* callbackObject,
                  LWColorSetIndexed set, LWColorGetIndexed get, LWColorEyeDrop** eyedropSlot,
                  const QIcon& eyedropIcon, RenderView* host, LWChangeNotify notify);
    // One swatch in a group.
    LWColorPicker(LWMinimizeWidget* group, const QString& label, const QString& name, const QColor& defaultColor,
                  LWVector3* clipboard, float uiScale, NewLWFrameBuffer* callbackObject, LWColorSet set,
                  LWColorGet get, LWColorEyeDrop** eyedropSlot, const QIcon& eyedropIcon, RenderView* host,
                  LWChangeNotify notify);
    // One swatch in a dialog, which lays out the label, swatch 0 and the editor container.
    LWColorPicker(QWidget* parent, const QString& label, const QString& name, const QColor& defaultColor,
                  LWVector3* clipboard, float uiScale);

    void SetButtonsVisible(bool visible);
    void SetButtonsEnabled(bool enabled);
    const QString& Label() const { return m_label; }
    unsigned ButtonCount() const { return m_count; }
    // Returns null past the end instead of reading out of range: with three swatches, Button(2) is
    // the last and Button(3) is null. The test uses the vector, not m_count.
    LWColorButton* Button(unsigned i) const { return i < m_buttons.size() ? m_buttons[i] : nullptr; }
    LWColorButton* ActiveButton() const { return m_active; }
    LWColorButton* ContextButton() const { return m_context; }
    // Kept apart from m_active, so marking a swatch for the context menu does not change which one
    // is active.
    void SetContextButton(LWColorButton* button) { m_context = button; }
    // Points at storage supplied by the creator. Pickers built with the same address share one
    // copied colour, which is what lets a colour be pasted from one row into another.
    LWVector3* Clipboard() const { return m_clipboard; }
    LWColorEyeDrop* Eyedropper() const { return m_eyedropper; }
    LWColorDisplayWidget* Editor() const { return m_editor; }
    QWidget* EditorContainer() const { return m_container; }

public Q_SLOTS:
    void on_clicked();
    void on_eyedrop_clicked(bool on);
    void on_copyColor();
    void on_pasteColor();
    void on_applyColorToAll();
    void on_resetToDefault();

Q_SIGNALS:
    void colorButtonToggled(bool active);

private:
    // One value for each public constructor. Build takes both callback pairs so that a single
    // function can set up all three forms.
    enum class Variant { Several, One, Dialog };
    void Build(Variant variant, LWMinimizeWidget* group, const QColor& defaultColor, NewLWFrameBuffer* callbackObject,
               LWColorSet set, LWColorGet get, LWColorSetIndexed setIndexed, LWColorGetIndexed getIndexed,
               const QIcon& eyedropIcon, LWChangeNotify notify);
    void Toggle(LWColorButton* b);

    // The dialog constructor has no parameter for this or for the host, hence the null defaults
    // here and on m_host. Test both before use.
    LWColorEyeDrop** m_eyedropSlot = nullptr;
    QString m_label;
    float m_uiScale;
    QHBoxLayout* m_buttonRow = nullptr;
    LWColorEyeDrop* m_eyedropper = nullptr;
    LWColorButton* m_context = nullptr;
    LWVector3* m_clipboard = nullptr;
    unsigned m_count = 0;
    std::vector<LWColorButton*> m_buttons;
    RenderView* m_host = nullptr;
    LWColorButton* m_active = nullptr;
    LWColorDisplayWidget* m_editor = nullptr;
    QWidget* m_container = nullptr;
};

// Announces every resize and focus change (the settings panel's scrolled content).
class ResizeWidget : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

Q_SIGNALS:
    // Carries no size, and focus changes raise it too, so a receiver should read the widget's
    // geometry itself and not assume that it changed.
    void resized();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
