// The RenderView's tone-curve editor: four channels (0 red, 1 green, 2 blue, 3 the RGB master),
// each an ordered chain of control points (scene items of the editor's plot) and a default chain
// that a reset restores, the cubic segments the core builds from a chain, and the editor view
// with its painting, menus and point gestures.
//
// Spaces: scene pixels (0, 0)..(W, H) with y down; normalised x / W, 1 - y / H (y up); segment
// space x / W, y / H (y down), in which the core's segments are built.
#pragma once
#include <lw/lwdisplay.h>
#include <lw/lwtypes.h>

#include <QGraphicsObject>
#include <QGraphicsView>
#include <QPainterPath>
#include <QPointF>

#include <functional>

class CurveObject;
class LWMinimizeWidget;
class QComboBox;
class QGraphicsScene;
class QMenu;

using CurveColorType = int32_t;
// The view's curve-changed callback: a channel's points (normalised), the channel, a flag.
// (points, channel, display slot); the editor itself always passes slot 0.
using LWCurveChanged = std::function<void(const LWArray<LWVector2>&, int32_t, int)>;

// The built segments of the four channels.
class CurveTable {
public:
    // The channel's value at x (normalised, upward), clamped to 0..1; 0 without segments.
    float Evaluate(float x, CurveColorType channel) const;

    LWArray<RenderViewPostEffect::curveFunc> segments[4];
};

class CurvePointObject : public QGraphicsObject {
    Q_OBJECT

public:
    CurvePointObject(const QPointF& plotSize, CurveColorType channel, float uiScale);

    CurvePointObject* next = nullptr;
    CurvePointObject* prev = nullptr;
    QPointF plotSize;
    CurveColorType channel;
    bool selected = false;
    // Unlinked from its chain while dragged onto a neighbour.
    bool detached = false;
    float uiScale;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

public Q_SLOTS:
    void on_curveColorModeChanged(CurveColorType channel);

Q_SIGNALS:
    void curvePoint_selected(CurvePointObject* point);
    void curvePoint_clearSelected();
    void curvePoint_deleteSelected();
    void curvePoint_rightClicked(const QPoint& globalPos);
    void curvePoint_rebuildSpline(CurveColorType channel);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
};

class LWCurveWidget;

class CurveObject : public QGraphicsObject {
    Q_OBJECT

public:
    CurveObject(LWCurveWidget* view, const QPointF& plotSize, float uiScale);
    ~CurveObject() override;

    CurvePointObject* selectedPoint = nullptr;
    CurvePointObject* heads[4] = {};
    CurvePointObject* tails[4] = {};
    CurvePointObject* defaultHeads[4] = {};
    CurvePointObject* defaultTails[4] = {};
    int32_t pointCount[4] = {0, 0, 0, 0};
    bool channelEdited[3] = {false, false, false};
    float histogram[4][256] = {};
    QPainterPath curvePaths[4];
    float uiScale;
    LWCurveWidget* view;
    QPointF plotSize;
    CurveTable curveTable;
    CurveColorType currentChannel = 3;

    QPointF ToScene(const QPointF& p, bool normalised) const;
    // Takes a point out of its chain's scene and frees it once the current event is over.
    void DisposePoint(CurvePointObject* point);
    // Creates a point item without parent, enabled and connected as a current point when asked.
    CurvePointObject* MakePoint(const QPointF& scenePos, CurveColorType channel, bool current);
    // The first point q of a chain whose gap to its successor takes x with more than margin on
    // both sides; null when none does.
    static CurvePointObject* FindGap(CurvePointObject* head, double x, double margin);
    void Rebuild(CurveColorType channel);
    void Mirror(bool vertical);
    void ResetToDefaults();

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

public Q_SLOTS:
    void on_curvePoint_rebuildSpline(CurveColorType channel);
    void on_updateCurve();
    void on_rgbCombo_currentIndexChanged(int index);
    void on_curvePoint_selected(CurvePointObject* point);
    void on_curvePoint_clearSelected();
    void on_curvePoint_deleteSelected();
    void on_curvePoint_rightClicked(const QPoint& globalPos);

Q_SIGNALS:
    void curveUpdated();
    void curveColorModeChanged(CurveColorType channel);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void FreeChain(CurvePointObject* head);
};

class LWCurveWidget : public QGraphicsView {
    Q_OBJECT

public:
    // The target (the window) gets on_curveUpdated(), on_curveEditCompleted() and
    // on_rbgComboUpdated() when it has those slots; the callback gets every rebuilt channel.
    LWCurveWidget(LWMinimizeWidget* group, const QString& name, QObject* target, LWCurveChanged callback);

    // The point operations, on the view's curve item (see CurveObject for the spaces). A
    // channel without end points refuses all but SetEndPoints.
    void SetEndPoints(CurveColorType channel, const QPointF& first, const QPointF& last, bool normalised);
    bool InsertPoint(const QPointF& point, CurveColorType channel, bool normalised);
    void SetEndPointsFromRect(CurveColorType channel, const QPointF& first, const QPointF& last, bool normalised);
    bool InsertPointDefault(const QPointF& point, CurveColorType channel, bool normalised);
    void ClearChannelPoints(CurveColorType channel);
    QPointF GetPoint(QPointF& out, int n, CurveColorType channel) const;
    // The same as two doubles; (-1, -1) past the end.
    void GetControlPoint(double& x, double& y, int i, CurveColorType channel) const;
    int32_t PointCount(CurveColorType channel) const;
    void SetCurveColorMode(CurveColorType channel);

    CurveObject* Curve() const { return m_curve; }
    QComboBox* ChannelCombo() const { return m_combo; }
    const LWCurveChanged& CurveChangedCallback() const { return m_callback; }
    bool IsMenuShown() const { return m_menuShown; }
    void SetMenuShown(bool shown) { m_menuShown = shown; }
    // The view menu's entries (without running it).
    void BuildViewMenu(QMenu& menu);

public Q_SLOTS:
    void on_resetToDefault();
    void on_flipVertical();
    void on_flipHorizontal();
    void setEnabled(bool enabled);
    void on_clearSelected();

Q_SIGNALS:
    void curveEditCompleted();
    void clearSelected();
    void deleteSelected();
    void updateCurve();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QGraphicsScene* m_scene = nullptr;
    QComboBox* m_combo = nullptr;
    CurveObject* m_curve = nullptr;
    bool m_menuShown = false;
    float m_uiScale;
    QObject* m_target;
    LWCurveChanged m_callback;
};
