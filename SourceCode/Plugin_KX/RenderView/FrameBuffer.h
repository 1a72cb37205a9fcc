// The RenderView's image view: a graphics view whose scene holds the displayed 8-bit image,
// drawn by the core's display functions from a RenderViewBuffer through three display cameras
// (0 the live render, 1 compare side A, 2 compare side B; the side index of every setter).
#pragma once
#include <lw/lwtypes.h>

#include <QGraphicsView>
#include <QImage>

#include <cstdint>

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
class FrameBufferMouseListener;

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
    void SetBloomTint(const LWVector3& tint, int side);
    LWVector3 GetBloomTint() const;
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
    void SetFlareTint(const LWVector3& tint, int side);
    LWVector3 GetFlareTint() const;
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
    // A point of the viewport in image pixels, and back (unzoomed and unturned: navigation
    // comes later).
    QPointF MapToImagePixel(const QPoint& viewPoint) const;
    QPoint MapFromImagePixel(const QPoint& imagePixel) const;
    // (0, 0, width, height) of the displayed image.
    QRect ImageRect() const { return QRect(0, 0, m_image.width(), m_image.height()); }
    // Whether an A/B compare shows its right buffer at that image pixel (right of the wipe).
    bool ShowsRightSideAt(const QPointF& imagePixel) const;
    // Whether the image is turned by a quarter turn (navigation turns it; none yet).
    bool IsQuarterTurned() const { return false; }

public Q_SLOTS:
    void updateFrame();
    void SetLutStrength(float strength, int side);
    void SetLutLogInput(bool enable, int side);

Q_SIGNALS:
    void lutStrengthChanged(double strength);
    void lutLogInputChanged(bool enabled);
    void postFXUpdated();
    void doUpdateFrame();

private:
    void RequestUpdate();
    // Null for a side outside 0..2.
    LWCamera* SideCamera(int side) const;
    // Wipe line of the compare and backplate paths, in image fractions.
    void WipeLine(LWVector2& p0, LWVector2& p1, float& softness) const;
    void PlaceRegionPivots() {}

    Framebuffer* m_record = nullptr;
    RenderViewHost* m_host = nullptr;
    FrameBufferMouseListener* m_pixelListener = nullptr;
    QImage m_image;
    LWCamera* m_cameras[kSides] = {nullptr, nullptr, nullptr};
    QGraphicsScene* m_scene = nullptr;
    QGraphicsPixmapItem* m_imageItem = nullptr;
    float m_pixelAspect = 1.0f;
    bool m_flipH = false;
    bool m_flipV = false;
    const LWOCIOLUT* m_ocioLuts[kSides] = {nullptr, nullptr, nullptr};
    const LWOCIOLUT* m_fileLuts[kSides] = {nullptr, nullptr, nullptr};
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
};
