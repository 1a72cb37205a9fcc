// The RenderView's image view: a graphics view whose scene holds the displayed 8-bit image,
// drawn by the core's display functions from a RenderViewBuffer through three display cameras
// (0 the live render, 1 compare side A, 2 compare side B; the side index of every setter).
#pragma once
#include <lw/lwtypes.h>

#include <QGraphicsObject>
#include <QGraphicsView>
#include <QImage>
#include <QPointer>

#include <cstdint>
#include <mutex>
#include <vector>

class LWCamera;
class LWBloomParams;
class LWColorControlParams;
class LWColorManagementParams;
class LWFlareParams;
class LWLUTParams;
class LWPhysicalCameraParams;
class LWStreakParams;
class LWTintaLooksParams;
struct LWOCIOLUT;
class QGraphicsPixmapItem;
class QGraphicsScene;
class Framebuffer;
class RenderViewBuffer;
class RenderViewHost;
class QTimer;
class NewLWFrameBuffer;
class RegionObject;

// Receives the image pixel under the mouse (the window's pixel readout).
class FrameBufferMouseListener {
public:
    virtual ~FrameBufferMouseListener() = default;
    virtual void OnMouseMove(const QPoint& imagePixel, bool buttonHeld) = 0;
    virtual void OnMouseRelease(const QPoint& imagePixel) = 0;
    virtual void OnMousePress(const QPoint& imagePixel) = 0;
};

// 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right, 4 left, 5 right, 6 top, 7 bottom.
using PivotID = int32_t;

// One handle of the render region: a 10 x 10 square kept as fractions of the image.
class RegionPivotObject : public QGraphicsObject {
    Q_OBJECT

public:
    enum : PivotID { TopLeft = 0, TopRight, BottomLeft, BottomRight, Left, Right, Top, Bottom };

    RegionPivotObject(PivotID id, QGraphicsPixmapItem* image, RegionObject* region);

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    PivotID GetId() const { return m_id; }
    void SetId(PivotID id) { m_id = id; }
    double GetFractionX() const { return m_fractionX; }
    double GetFractionY() const { return m_fractionY; }
    void SetFractionX(double fraction);
    void SetFractionY(double fraction);
    void SetSceneX(double x);
    void SetSceneY(double y);
    void SetScenePos(const QPointF& p);
    void SetTransform(bool flipH, bool flipV, int32_t quarter);
    void SetInteractive(bool on) { m_interactive = on; }
    bool IsInteractive() const { return m_interactive; }
    bool IsDragging() const { return m_dragging; }
    void SetShown(bool on);
    bool IsShown() const { return m_shown; }
    void SetColor(const QColor& color);

Q_SIGNALS:
    void pivotMoved(PivotID id);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    // The zoomed image rectangle about the image item's position.
    QRectF ZoomedImage(QPointF& centre) const;

    PivotID m_id = 0;
    QGraphicsPixmapItem* m_image = nullptr;
    bool m_dragging = false;
    bool m_flipH = false;
    bool m_flipV = false;
    double m_fractionX = 0.0;
    double m_fractionY = 0.0;
    int32_t m_quarter = 0;
    bool m_interactive = true;
    RegionObject* m_region = nullptr;
    bool m_shown = true;
    QColor m_color = Qt::white;
};

// The render region's outline with its eight pivots.
class RegionObject : public QGraphicsObject {
    Q_OBJECT

public:
    // The view gives the image size in image pixels (the item may be squeezed by the pixel aspect).
    RegionObject(QGraphicsPixmapItem* image, NewLWFrameBuffer* view);

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Adds the pivots to the region's scene.
    void AddPivotsToScene(QGraphicsScene* scene);
    // A rectangle in image pixels.
    void SetRect(const QRectF& rect);
    void SetHidden(bool hidden);
    bool IsHidden() const { return m_hidden; }
    void SetTransform(bool flipH, bool flipV, float angle);
    void PlacePivots();
    void SetPivotsVisible(bool on);
    void SetColor(const QColor& color);
    QColor GetColor() const { return m_color; }
    void SetPivotsInteractive(bool on);
    QRect PivotRect() const;
    RegionPivotObject* GetPivot(PivotID id) const { return id >= 0 && id < 8 ? m_pivots[id] : nullptr; }
    bool IsDragging() const { return m_dragging; }

public Q_SLOTS:
    void on_regionPivotObject_pivotMoved(PivotID id);

Q_SIGNALS:
    void forceUpdateSize();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void SwapPivots(PivotID a, PivotID b);
    QPolygonF Outline() const;

    QGraphicsPixmapItem* m_image = nullptr;
    NewLWFrameBuffer* m_view = nullptr;
    bool m_dragging = false;
    bool m_hidden = false;
    int32_t m_quarter = 0;
    QPointF m_lastMouse;
    QColor m_color = Qt::white;
    RegionPivotObject* m_pivots[8] = {};
};

// The A/B wipe: a line through the item's origin, an arm handle on its x axis and a softness knob.
class SliderObject : public QGraphicsObject {
    Q_OBJECT

public:
    static constexpr float kArm = 0.1285f;

    explicit SliderObject(NewLWFrameBuffer* view);

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    void Reset();
    void SetSoftnessShown(bool on);
    bool IsSoftnessShown() const { return m_softnessShown; }
    float GetSoftness() const { return m_softness; }
    float GetArmAngle() const { return m_armAngle; }
    QPointF GetArmDirection() const { return QPointF(m_direction[0], m_direction[1]); }
    QPointF GetKnobPosition() const { return QPointF(m_knob[0], m_knob[1]); }
    bool IsAnyDragged() const { return m_centreDragged || m_armDragged || m_softnessDragged; }
    void SetColor(const QColor& color)
    {
        m_color = color;
        update();
    }
    const QColor& GetColor() const { return m_color; }

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void PlaceKnob();

    NewLWFrameBuffer* m_view = nullptr;
    bool m_centreDragged = false;
    bool m_armDragged = false;
    bool m_softnessDragged = false;
    bool m_softnessShown = true;
    float m_armAngle = 0.0f;
    float m_softness = 1.0f;
    float m_direction[2] = {kArm, 0.0f};
    float m_knob[2] = {0.0f, 0.0f};
    QColor m_color = Qt::white;
};

// One outlined bucket of the running render.
struct BucketRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t color = 0;
};

// Corner marks of the buckets being rendered; render threads edit the list under its mutex.
class BucketObject : public QGraphicsObject {
    Q_OBJECT

public:
    static constexpr size_t kMaxShown = 8;

    BucketObject(Framebuffer* record, QGraphicsPixmapItem* image);

    QRectF boundingRect() const override;
    QPainterPath shape() const override { return QPainterPath(); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    void SetOffsets(double x, double y);
    double GetOffsetX() const { return m_offsetX; }
    double GetOffsetY() const { return m_offsetY; }
    // The corner-mark lines of the shown buckets, in item units.
    std::vector<QLineF> MarkLines() const;

    // Any thread.
    void Add(const BucketRect& bucket);
    void Remove(int32_t x, int32_t y, int32_t width, int32_t height);
    void Clear();
    std::vector<BucketRect> Get() const;

private:
    Framebuffer* m_record = nullptr;
    QGraphicsPixmapItem* m_image = nullptr;
    double m_offsetX = 0.0;
    double m_offsetY = 0.0;
    std::vector<BucketRect> m_buckets;
    mutable std::mutex m_mutex;
};

// The pixel readout's box: one image pixel, or the rectangle between two.
class HotboxOverlay : public QGraphicsObject {
    Q_OBJECT

public:
    HotboxOverlay(NewLWFrameBuffer* view, QGraphicsPixmapItem* image);

    QRectF boundingRect() const override;
    QPainterPath shape() const override { return QPainterPath(); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    void SetFirst(const QPoint& pixel);
    void SetSecond(const QPoint& pixel);
    QPoint GetFirst() const { return m_first; }
    QPoint GetSecond() const { return m_second; }
    void Place();

private:
    NewLWFrameBuffer* m_view = nullptr;
    QGraphicsPixmapItem* m_image = nullptr;
    double m_firstFx = 0.0, m_firstFy = 0.0;
    double m_secondFx = 0.0, m_secondFy = 0.0;
    QPoint m_first;
    QPoint m_second;
};

// The banner of the click-to-focus and selection modes; it stays with the widget, not the image.
class OverlayObject : public QGraphicsObject {
    Q_OBJECT

public:
    explicit OverlayObject(NewLWFrameBuffer* view);

    QRectF boundingRect() const override;
    QPainterPath shape() const override { return QPainterPath(); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // 0 none, 1 click-to-focus, 2 select object, 3 select material.
    void SetMode(int32_t mode) { m_mode = mode; }
    int32_t GetMode() const { return m_mode; }
    // The mode's text and where it is drawn in a widget of that size.
    static const char* ModeText(int32_t mode, int& fromRight);

private:
    NewLWFrameBuffer* m_view = nullptr;
    int32_t m_mode = 0;
};

// The depth-of-field circle around the focus point.
class CoCObject : public QGraphicsObject {
    Q_OBJECT

public:
    CoCObject(NewLWFrameBuffer* view, QGraphicsPixmapItem* image);

    QRectF boundingRect() const override;
    QPainterPath shape() const override { return QPainterPath(); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    void SetRadius(float radius);
    float GetRadius() const { return m_radius; }
    void SetFocusPixel(const QPointF& pixel);
    void Place();

private:
    float m_radius = 0.0f;
    NewLWFrameBuffer* m_view = nullptr;
    QGraphicsPixmapItem* m_image = nullptr;
    double m_fx = 0.0;
    double m_fy = 0.0;
};

// Runs one `triggered` per interval however many requests arrive meanwhile.
class ThrottledServiceTrigger : public QObject {
    Q_OBJECT

public:
    ThrottledServiceTrigger(int intervalMs, const QString& name, QObject* parent = nullptr);
    bool IsRunning() const;

public Q_SLOTS:
    void request();

Q_SIGNALS:
    void triggered();

private:
    QTimer* m_timer = nullptr;
};

// Camera 0's display mode and effect switches, read and written in one go.
struct DisplaySwitches {
    int32_t displayMode = 0; // 0 linear, 1 OCIO
    bool lut = false;
    bool colorControls = false;
    bool photographicExposure = false;
    bool bloom = false;
    bool streak = false;
    bool flare = false;
};

class NewLWFrameBuffer : public QGraphicsView {
    Q_OBJECT

public:
    static constexpr int kSides = 3;
    static constexpr int kCurveTextureSize = 768;
    // Updates requested within this many milliseconds run as one.
    static constexpr int kUpdateDelayMs = 33;

    NewLWFrameBuffer(Framebuffer* record, RenderViewHost* host, QWidget* parent = nullptr);
    ~NewLWFrameBuffer() override;

    void SetHost(RenderViewHost* host) { m_host = host; }
    RenderViewHost* GetHost() const { return m_host; }
    Framebuffer* GetFramebuffer() const { return m_record; }
    void SetPixelListener(FrameBufferMouseListener* listener) { m_pixelListener = listener; }
    FrameBufferMouseListener* GetPixelListener() const { return m_pixelListener; }

    // Whole sets copied into camera 0.
    void SetPhysicalCameraParams(const LWPhysicalCameraParams& params);
    void SetBloomParams(const LWBloomParams& params);
    void SetStreakParams(const LWStreakParams& params);
    void SetFlareParams(const LWFlareParams& params);
    void SetColorManagementParams(const LWColorManagementParams& params);
    void SetColorControlParams(const LWColorControlParams& params);
    void SetLUTParams(const LWLUTParams& params);
    void SetTintaLooksParams(const LWTintaLooksParams& params);

    // One setter per RenderView control, by the control's name; a side without a camera is
    // ignored.
    void SetLut(bool on, int side);
    void SetGammaBeforeLut(bool on, int side);
    void SetColorControls(bool on, int side);
    void SetExposure(float stops, int side);
    void SetContrast(float contrast, int side);
    void SetApplyColorControlsToAlpha(bool on, int side);
    // Kind 0 red, 1 green, 2 blue, 3 the RGB master curve.
    void SetCurve(int kind, const LWArray<LWVector2>& points, int side);
    void SetBloom(bool on, int side);
    void SetBloomThreshold(float v, int side);
    void SetBloomSoftness(float v, int side);
    void SetBloomIntensity(float v, int side);
    // Tints by swatch index (bloom 0..4, flare 0..5); the getters read camera 0's.
    void SetBloomTint(int index, const LWVector3& tint, int side);
    LWVector3 GetBloomTint(int index) const;
    void SetStreak(bool on, int side);
    void SetStreakThreshold(float v, int side);
    void SetStreakTail(float v, int side);
    void SetStreakSoftness(float v, int side);
    void SetStreakIntensity(float v, int side);
    void SetStreakNumber(int32_t n, int side);
    void SetStreakAngle(int32_t degrees, int side);
    void SetFlare(bool on, int side);
    void SetFlareThreshold(float v, int side);
    void SetFlareSoftness(float v, int side);
    void SetFlareChromatic(float v, int side);
    void SetFlareSize(float v, int side);
    void SetFlareHalo(float v, int side);
    void SetFlareIntensity(float v, int side);
    void SetFlareTint(int index, const LWVector3& tint, int side);
    LWVector3 GetFlareTint(int index) const;
    void SetPhotographicExposure(bool on, int side);
    void SetIso(float v, int side);
    void SetShutterTimeRatio(float v, int side);
    void SetFstop(float v, int side);
    void SetVignetting(float v, int side);
    void SetReinhardFactor(float v, int side);
    void SetBlackCrushThreshold(float v, int side);
    void SetBlackCrushAmount(float v, int side);
    void SetSaturation(float v, int side);
    void SetAllowDesaturation(bool on, int side);
    void SetWhitepoint(const LWVector3& color, int side);
    // Camera 0's white point, or the core default's without camera 0.
    LWVector3 GetWhitepoint() const;
    void SetTintaLooks(bool on, int side);
    void SetMix(float v, int side);
    void SetDisplayModeText(const char* mode, int side);

    void SetPostEffectScale(float scale);
    float GetPostEffectScale() const { return m_postEffectScale; }
    // The host display camera's field of view for one side's camera.
    void SetSplitCameraValue(float value, int side);
    // The LUTs belong to the RenderView; the view keeps the pointers.
    void SetOcioLut(const LWOCIOLUT* lut, int side);
    void SetDisplayLut(const LWOCIOLUT* lut, int side);
    float GetLutStrength() const;
    bool GetLutLogInput() const;
    void SetChannelFilter(int filter);
    int GetChannelFilter() const { return m_channelFilter; }
    void SetUpdatePending(bool pending);
    bool IsUpdatePending() const { return m_updatePending; }
    // Display effects on non-colour buffers too.
    void SetApplyToNonBeauty(bool on) { m_effectsOnEveryBuffer = on; }
    void SetBackplateBuffer(RenderViewBuffer* buffer) { m_backplate = buffer; }
    void SetBackplateEnabled(bool on) { m_backplateOn = on; }
    // A 4 x 256 table (red, green, blue, master) the core applies when the switch is set.
    void SetCurveTable(const float* table, int on);
    void SetDisplaySwitches(const DisplaySwitches& switches);
    DisplaySwitches GetDisplaySwitches() const;
    // 1 for the OCIO display mode's text, 0 for any other.
    static int DisplayModeFromText(const char* text);
    // 0 linear, 1 OCIO; other modes leave the set as it is.
    static void WriteDisplayMode(int mode, LWColorManagementParams& params);

    void SetCurrentBuffer(RenderViewBuffer* buffer);
    void SetCompareBuffers(RenderViewBuffer* left, RenderViewBuffer* right, bool leftUsesCamera1,
                           bool rightUsesCamera2);
    // A new black image of that size; the displayed pixmap is squeezed by the pixel aspect.
    void SetImageSize(int width, int height, float pixelAspect);
    // The source through camera 0 into dest (float RGBA, in place); the caller holds the
    // source's mutex. Nothing when the sizes differ.
    void RenderPreview(int width, int height, LWVector4* dest, const RenderViewBuffer* source);
    // A new width x height array (free it with LWFree) of the source through camera 0; null
    // when the sizes differ.
    LWVector4* RenderToBuffer(int width, int height, const RenderViewBuffer* source);

    // One value as camera 0's display shows it, for a buffer of that pixel type.
    LWVector4 TransformPixel(const LWVector4& value, int pixelType) const;
    // The shown image's pixels of a rectangle as floats 0..1, rows packed at the given width.
    void ReadImagePixels(int x, int y, int width, int height, LWVector4* out) const;

    // The view's state for the window and for tests.
    LWCamera* GetCamera(int side) const;
    const QImage& GetImage() const { return m_image; }
    QGraphicsPixmapItem* GetImageItem() const { return m_imageItem; }
    float GetPixelAspect() const { return m_pixelAspect; }
    bool IsCompareOn() const { return m_compareOn; }
    RenderViewBuffer* GetCurrentBuffer() const { return m_currentBuffer; }
    RenderViewBuffer* GetRightBuffer() const { return m_rightBuffer; }
    // The curve textures (768 samples each: red, green, blue, master) the colour readout reads;
    // identity ramps until the curve editor fills them.
    float* GetCurveTexture(int channel);
    // The image pixel that an image-space point of the item shows, and back through the item.
    QPoint MapFromImagePixel(const QPoint& imagePixel) const;
    // (0, 0, width, height) of the displayed image.
    QRect ImageRect() const { return QRect(0, 0, m_image.width(), m_image.height()); }
    // Whether an A/B compare shows its right buffer at that image pixel (right of the wipe).
    bool ShowsRightSideAt(const QPointF& imagePixel) const;

    // ---- navigation
    // The zoom table's percent for a step; steps are clamped to +-kMaxZoomStep.
    static int32_t ZoomPercent(int32_t step);
    static constexpr int32_t kMaxZoomStep = 1000;
    static constexpr float kMinZoom = 0.01f;
    float GetZoom() const;
    int32_t GetZoomStep() const { return m_zoomStep; }
    void SetZoom(float zoom);
    void ResetView();
    void SetTransform(bool flipH, bool flipV, float angle);
    void SetLinearZoom(bool on);
    bool IsLinearZoom() const { return m_linearZoom; }
    void SetZoomStepSize(double size);
    void SetInteractiveCamera(bool on) { m_interactiveCamera = on; }
    bool IsQuarterTurned() const { return m_rotationQuarter == 1 || m_rotationQuarter == 3; }
    int32_t GetRotationQuarter() const { return m_rotationQuarter; }
    bool IsFlippedH() const { return m_flipH; }
    bool IsFlippedV() const { return m_flipV; }
    float SceneXToFraction(float x, bool useScale, float scale) const;
    float SceneYToFraction(float y, bool useScale, float scale) const;
    // A view point in zoomed image units (divide by the zoom for image pixels).
    QPoint MapToImagePixel(const QPoint& viewPoint) const;
    // The image pixel under a view point, not clamped to the image.
    QPoint ImagePixelAt(const QPointF& viewPoint) const;
    QPoint MapItemPointToView(const QPoint& point) const;
    QRect DisplayedImageRect() const;
    // Where the image item sits after ResetView and frameAll.
    QPointF HomePosition() const;
    int32_t GetMouseMode() const { return m_mouseMode; }
    int32_t GetAxisLock() const { return m_axisLock; }
    bool IsPanning() const { return m_panning; }

    // ---- region
    void SetRegionMode(bool on);
    bool GetRegionMode() const { return m_regionMode; }
    void GetRegion(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom) const;
    QRect GetRegionRect() const;
    void SetRegionRect(const QRect& rect);
    RegionObject* GetRegionObject() const { return m_region; }
    bool IsRegionDrawing() const { return m_regionDrawing; }

    // ---- overlay items
    SliderObject* GetSlider() const { return m_slider; }
    BucketObject* GetBucketObject() const { return m_buckets; }
    HotboxOverlay* GetHotbox() const { return m_hotbox; }
    OverlayObject* GetBanner() const { return m_banner; }
    CoCObject* GetFocusCircle() const { return m_focusCircle; }
    void ShowWipeSlider(bool on);
    // The wipe line's colour from three floats 0..1, opaque.
    void SetAbSliderColor(const LWVector3& color);
    void SetWipeSoftnessShown(bool on);
    void ResetWipeSlider();
    void SetHotboxPixel(const QPoint& pixel);
    void SetHotboxSecondPixel(const QPoint& pixel);
    QPoint GetHotboxPixel() const { return m_readoutFirst; }
    QPoint GetHotboxSecondPixel() const { return m_readoutSecond; }
    void SetHotboxTwoPoint(bool on) { m_hotboxTwoPoint = on; }
    bool GetHotboxTwoPoint() const { return m_hotboxTwoPoint; }
    void SetHotboxEnabled(bool on);
    bool GetHotboxEnabled() const { return m_hotboxEnabled; }
    void SetHotboxSuppressed(bool on);
    void SetClickToFocusMode(bool on);
    void SetSelectObjectMode(bool on);
    void SetSelectMaterialMode(bool on);
    bool GetClickToFocusMode() const { return m_clickToFocus; }
    bool GetSelectObjectMode() const { return m_selectObject; }
    bool GetSelectMaterialMode() const { return m_selectMaterial; }
    void SetClickToFocusOverlayEnabled(bool on);
    void SetSelectObjectOverlayEnabled(bool on);
    void SetSelectMaterialOverlayEnabled(bool on);
    void HideWipeSlider(bool hide);
    void HideHotbox(bool hide);
    void HideBanner(bool hide);
    void HideFocusCircle(bool hide);
    QPointF GetFocusPoint() const { return m_focusPoint; }
    void SetFocusPoint(const QPointF& pixel);
    bool IsFocusDragging() const { return m_focusDrag; }
    void CancelInteraction();

public Q_SLOTS:
    void frameAll();
    void frameSelected();
    void centerView();
    void on_forceUpdateSize();

public Q_SLOTS:
    void updateFrame();
    void SetLutStrength(float strength, int side);
    void SetLutLogInput(bool enable, int side);

Q_SIGNALS:
    void lutStrengthChanged(double strength);
    void lutLogInputChanged(bool enabled);
    void postFXUpdated();
    void doUpdateFrame();
    void zoomChanged(double zoom);
    void mouseMoveAltPressed(const QPointF& delta);
    void mouseWheelMoveAltPressed(const QPointF& delta);
    void mouseWheel(float delta);
    void enableRegion(bool enable);
    void regionEnabledChanged(bool enabled);
    void clickToFocus(int resX, int resY, const QPoint& pt);
    void clickToFocusCoC(float dist);
    void selectObjectID(int resX, int resY, const QPoint& pt);
    void selectMaterialID(int resX, int resY, const QPoint& pt);
    void rightClick_ClickToFocus();
    void rightClick_ObjectIDMode();
    void rightClick_MaterialIDMode();
    void enterColorPickMode();
    void updateWidgetRV();
    void clickToFocusRightClick();
    void refreshHotbox();

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void RequestUpdate();
    // Null for a side outside 0..2.
    LWCamera* SideCamera(int side) const;
    // Wipe line of the compare and backplate paths, in image fractions.
    void WipeLine(LWVector2& p0, LWVector2& p1, float& softness) const;
    void PlaceRegionPivots();
    // Scale and offset of the image item for a zoom, without the step logic.
    void ApplyItemZoom(float zoom);
    // Places the bucket outline's offsets and scale for the current zoom.
    void PlaceBucketOutline();
    void PlaceOverlays();
    void PlaceBanner();
    void MoveImageBy(const QPointF& delta, bool withBuckets);
    int32_t ZoomStepFor(float zoom) const;
    // The fractions of a scene coordinate at a zoom, in double precision.
    double FractionX(double x, double zoom) const;
    double FractionY(double y, double zoom) const;
    static int32_t TruncPixel(double v);
    // A display-size pass: forced after the region changed; after a resize only when the
    // displayed size changes, so that a view resized during a render at a fixed size (render
    // size, percent) does not stop that render.
    void UpdateViewSize(bool force);
    void UpdateBanner(int32_t mode, bool flag, bool overlayOn);

    Framebuffer* m_record = nullptr;
    RenderViewHost* m_host = nullptr;
    FrameBufferMouseListener* m_pixelListener = nullptr;
    QImage m_image;
    LWCamera* m_cameras[kSides] = {nullptr, nullptr, nullptr};
    QGraphicsScene* m_scene = nullptr;
    QGraphicsPixmapItem* m_imageItem = nullptr;
    float m_pixelAspect = 1.0f;
    const LWOCIOLUT* m_ocioLuts[kSides] = {nullptr, nullptr, nullptr};
    const LWOCIOLUT* m_fileLuts[kSides] = {nullptr, nullptr, nullptr};
    // The greys of buffers of distances as last shown, one per compare side.
    std::vector<LWVector4> m_distanceShades[2];
    float m_postEffectScale = 10000.0f;
    float m_curveTextures[4][kCurveTextureSize];
    const float* m_curveTable = nullptr;
    bool m_curveTableOn = false;
    int32_t m_rotationQuarter = 0;
    float m_sideValues[kSides] = {0.0f, 0.0f, 0.0f};
    bool m_compareOn = false;
    bool m_leftUsesCamera1 = false;
    bool m_rightUsesCamera2 = false;
    RenderViewBuffer* m_currentBuffer = nullptr;
    RenderViewBuffer* m_rightBuffer = nullptr;
    RenderViewBuffer* m_backplate = nullptr;
    bool m_backplateOn = false;
    bool m_updatePending = false;
    int32_t m_channelFilter = 0;
    bool m_effectsOnEveryBuffer = false;

    // Navigation.
    bool m_panning = false;
    QPointF m_lastPan;
    bool m_regionDrawing = false;
    QPoint m_regionStart;
    bool m_flipH = false;
    bool m_flipV = false;
    int32_t m_zoomStep = 0;
    bool m_linearZoom = false;
    double m_zoomStepSize = 0.05;
    int32_t m_mouseMode = 0;
    bool m_interactiveCamera = false;
    QPointF m_lastDrag;
    int32_t m_axisLock = 0;

    // Region and overlay items, owned by the scene.
    bool m_regionMode = false;
    RegionObject* m_region = nullptr;
    SliderObject* m_slider = nullptr;
    BucketObject* m_buckets = nullptr;
    HotboxOverlay* m_hotbox = nullptr;
    OverlayObject* m_banner = nullptr;
    CoCObject* m_focusCircle = nullptr;
    bool m_hotboxEnabled = false;
    bool m_hotboxTwoPoint = false;
    bool m_hotboxSuppressed = true;
    QPoint m_readoutFirst;
    QPoint m_readoutSecond;
    bool m_overlayEnabled[3] = {true, true, true};

    // Picking.
    bool m_listenerPressed = false;
    bool m_clickToFocus = false;
    bool m_selectObject = false;
    bool m_selectMaterial = false;
    bool m_focusDrag = false;
    QPointF m_focusPoint;
    QPointF m_focusDragPoint;
};
