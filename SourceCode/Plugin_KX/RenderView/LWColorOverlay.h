// Colour picking on the screen: an almost invisible popup that covers all screens (the
// eyedropper) or one widget (the RenderView's colour-pick mode) and turns mouse and key events
// into signals, with a dashed highlight box between the press point and the cursor and a
// readout panel next to the cursor. The overlay reads no pixels: its owner samples on
// screenHover and feeds the readout.
#pragma once
#include <lw/lwtypes.h>

#include <QGraphicsObject>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <cstdint>

class QGraphicsScene;
class QGraphicsView;

// Where a picked colour comes from.
enum ColorPixelSource : int32_t {
    ColorPixelSourceOutputDisplay = 0,
    ColorPixelSourceInputLive = 1,
    ColorPixelSourceInputSnapshotA = 2,
    ColorPixelSourceInputSnapshotB = 3,
};

class LWColorOverlayHighlight : public QGraphicsObject {
    Q_OBJECT

public:
    // In widget mode the box is held inside the clamp widget's displayed image.
    explicit LWColorOverlayHighlight(QWidget* clampWidget);

    QPoint TopLeft() const { return m_topLeft; }
    QPoint BottomRight() const { return m_bottomRight; }
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

public Q_SLOTS:
    void on_colorOverlayMouseMove(const QPoint& down, const QPoint& cursor);

private:
    QPoint m_topLeft;
    QPoint m_bottomRight;
    QWidget* m_clampWidget;
};

class LWColorPixelInfo : public QGraphicsObject {
    Q_OBJECT

public:
    LWColorPixelInfo(float uiScale, QWidget* sourceWidget);

    void SetSourceText(const QString& text) { m_sourceText = text; }
    // The readout's lines as painted (position, source, header, four value rows).
    QStringList Lines() const;
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

public Q_SLOTS:
    void on_hoverPixelColor(const LWVector4& input, const LWVector4& output, ColorPixelSource source,
                            const QPoint& displayPos, const QPoint& inputPos, bool boxMode, bool highlightOnly);
    void on_hoverPixelColor(const LWVector4& input, const LWVector4& output, ColorPixelSource source,
                            const QPoint& displayPos, const QPoint& inputPos, bool boxMode);

private:
    LWVector4 m_output;
    LWVector4 m_input;
    QPoint m_displayPos;
    QPoint m_inputPos;
    bool m_boxMode = false;
    bool m_highlightOnly = false;
    ColorPixelSource m_source = ColorPixelSourceOutputDisplay;
    float m_uiScale;
    QWidget* m_sourceWidget;
    QString m_sourceText;
};

class LWColorOverlay : public QWidget {
    Q_OBJECT

public:
    // Screen-wide: covers the bounding rectangle of all screens.
    LWColorOverlay(QWidget* sourceWidget, float uiScale);
    // Over one widget: covers its rectangle in global coordinates.
    LWColorOverlay(float uiScale, QWidget* widget);

    // The bounding rectangle of the given screen rectangles (gaps between them included).
    static QRect BoundingRect(const QList<QRect>& screens);

    void SetCursorEverywhere(const QCursor& cursor);
    QGraphicsView* View() const { return m_view; }
    LWColorPixelInfo* PixelInfo() const { return m_info; }
    LWColorOverlayHighlight* Highlight() const { return m_highlight; }
    bool IsWidgetMode() const { return m_widgetMode; }
    QPoint MouseDownPoint() const { return m_down; }
    QPoint CurrentPoint() const { return m_current; }

public Q_SLOTS:
    void closeOverlay();
    void on_mouseButtonDown(const QPoint& pos);
    void on_mouseButtonRelease();

Q_SIGNALS:
    void overlayClosed();
    void screenHover(const QPoint& down, const QPoint& cursor, bool alt);
    void leftClicked();
    void rightClicked();
    void focusLost();
    void mouseMove(const QPoint& down, const QPoint& cursor);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Setup(const QRect& covered, QWidget* sourceWidget);
    void RepaintView();

    QGraphicsView* m_view = nullptr;
    float m_uiScale;
    bool m_pressed = false;
    bool m_closed = false;
    QPoint m_down;
    QPoint m_current;
    LWColorPixelInfo* m_info = nullptr;
    LWColorOverlayHighlight* m_highlight = nullptr;
    bool m_widgetMode = false;
};
