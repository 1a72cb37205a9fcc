#include "RenderView/FrameBuffer.h"

#include "RenderView/RenderViewBuffers.h"

#include <lw/lwdisplay.h>
#include <lw/lwocio.h>
#include <lw/lwpostfx.h>
#include <lw/lwscene.h>

#include <QColor>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

constexpr const char* kDisplayModeLinear = "LW_COLORMANAGEMENTDISPLAYMODE_LINEAR";
constexpr const char* kDisplayModeOcio = "LW_COLORMANAGEMENTDISPLAYMODE_OCIO";

void ApplyLut(const LWOCIOLUT* lut, LWVector4& c)
{
    if (lut)
        LW_OCIO_ApplyConversionUsingLUT(lut, &c.x, 1, 4);
}

// The core's photographic exposure on one value, with the post-effect scale.
void ApplyPhysicalCamera(LWVector4& c, const LWPhysicalCameraParams& p, float scale)
{
    float k = scale;
    const float iso = p.GetISO();
    const float shutter = p.GetShutterTimeRatio();
    const float fstop = p.GetFStop();
    if (iso > 0.0f && shutter > 0.0f && fstop > 0.0f)
        k = (1.0f / shutter) * iso * 0.16981132f / (fstop * 15.4f * fstop) * scale;
    c.x *= k;
    c.y *= k;
    c.z *= k;
    c.w *= k;
    const LWVector4 exposed = c;

    const LWVector3 white = p.GetWhitepoint();
    const float g = white.y;
    const float b = white.z;
    const float r = b > 0.0f ? 1.0f / b : 1.0f;
    float luminance = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    if (luminance == 0.0f)
        luminance = 1.0f;
    LWVector3 rgb{std::fabs(c.x) * r / luminance, std::fabs(c.y) * g / luminance, std::fabs(c.z) * b / luminance};

    const float e = p.GetAllowedOverexposure();
    auto tone = [e](float v) { return (v * e + 1.0f) * v / (v + 1.0f); };
    LWVector3 xyY;
    if (p.GetAllowDesaturation()) {
        rgb = {tone(rgb.x), tone(rgb.y), tone(rgb.z)};
        xyY = RenderViewPostEffect::RGBtoxyY(rgb);
    } else {
        xyY = RenderViewPostEffect::RGBtoxyY(rgb);
        xyY.z = tone(xyY.z);
    }

    // Below the threshold the luminance bends towards Y^(1 + amount), meeting the straight line
    // at the threshold: amount 0 (the default) leaves the blacks as they are.
    const float t = p.GetBlackCrushThreshold();
    if (t > xyY.z)
        xyY.z = std::pow(xyY.z, 1.0f + p.GetBlackCrushAmount()) * (1.0f - xyY.z / t) + xyY.z * xyY.z / t;

    rgb = RenderViewPostEffect::xyYtoRGB(xyY);
    const float s = p.GetSaturation();
    const float grey = (0.2126f * rgb.x + 0.7152f * rgb.y + 0.0722f * rgb.z) * (1.0f - s);
    auto saturate = [s, grey](float v, float before) {
        const float out = std::max(v * s + grey, 0.0f);
        return before < 0.0f ? -out : out;
    };
    c.x = saturate(rgb.x, exposed.x);
    c.y = saturate(rgb.y, exposed.y);
    c.z = saturate(rgb.z, exposed.z);
    c.w = exposed.w;
}

} // namespace

NewLWFrameBuffer::NewLWFrameBuffer(Framebuffer* record, RenderViewHost* host, QWidget* parent)
    : QGraphicsView(parent), m_record(record), m_host(host)
{
    setContentsMargins(0, 0, 0, 0);
    setViewportMargins(0, 0, 0, 0);
    // The image item sits centred on the scene origin, so the scene rectangle is the widget's
    // rectangle around it.
    const QRectF area(rect());
    setSceneRect(area.translated(-area.center()));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setBackgroundBrush(QColor::fromRgbF(0.2, 0.2, 0.2));
    setStyleSheet("QGraphicsView { border: none; }");
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeAnchor(QGraphicsView::NoAnchor);
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setCacheMode(QGraphicsView::CacheBackground);

    m_scene = new QGraphicsScene(this);
    setScene(m_scene);

    m_image = QImage(16, 16, QImage::Format_ARGB32);
    m_image.fill(Qt::black);
    m_imageItem = m_scene->addPixmap(QPixmap::fromImage(m_image, Qt::NoFormatConversion));
    m_imageItem->setScale(1.0);
    m_imageItem->setOffset(-m_image.width() * 0.5, -m_image.height() * 0.5);

    for (int k = 0; k < kCurveTextureSize; ++k) {
        const float v = float(k) / float(kCurveTextureSize - 1);
        for (auto& texture : m_curveTextures)
            texture[k] = v;
    }

    for (auto& camera : m_cameras) {
        camera = LW_Camera_New();
        if (!camera)
            continue;
        camera->SetProjectionType("LW_CAMERA_TYPE_PERSPECTIVE");
        camera->GetColorManagementParams().SetEnabled(true);
        camera->GetColorManagementParams().SetDisplayMode(kDisplayModeOcio);
    }
}

NewLWFrameBuffer::~NewLWFrameBuffer()
{
    for (auto& camera : m_cameras) {
        if (camera)
            LW_Camera_Delete(camera);
        camera = nullptr;
    }
}

LWCamera* NewLWFrameBuffer::SideCamera(int side) const
{
    return side >= 0 && side < kSides ? m_cameras[side] : nullptr;
}

LWCamera* NewLWFrameBuffer::GetCamera(int side) const
{
    return SideCamera(side);
}

float* NewLWFrameBuffer::GetCurveTexture(int channel)
{
    return channel >= 0 && channel < 4 ? m_curveTextures[channel] : nullptr;
}

void NewLWFrameBuffer::RequestUpdate()
{
    if (m_updatePending)
        return;
    m_updatePending = true;
    QTimer::singleShot(kUpdateDelayMs, this, &NewLWFrameBuffer::updateFrame);
}

// ---- whole parameter sets into camera 0

void NewLWFrameBuffer::SetPhysicalCameraParams(const LWPhysicalCameraParams& params)
{
    if (LWCamera* c = SideCamera(0)) {
        c->GetPhysicalCameraParams() = params;
        RequestUpdate();
    }
}

void NewLWFrameBuffer::SetBloomParams(const LWBloomParams& params)
{
    if (LWCamera* c = SideCamera(0)) {
        c->GetBloomParams() = params;
        RequestUpdate();
    }
}

void NewLWFrameBuffer::SetStreakParams(const LWStreakParams& params)
{
    if (LWCamera* c = SideCamera(0)) {
        c->GetStreakParams() = params;
        RequestUpdate();
    }
}

void NewLWFrameBuffer::SetFlareParams(const LWFlareParams& params)
{
    if (LWCamera* c = SideCamera(0)) {
        c->GetFlareParams() = params;
        RequestUpdate();
    }
}

void NewLWFrameBuffer::SetColorManagementParams(const LWColorManagementParams& params)
{
    if (LWCamera* c = SideCamera(0)) {
        c->GetColorManagementParams() = params;
        RequestUpdate();
    }
}

void NewLWFrameBuffer::SetColorControlParams(const LWColorControlParams& params)
{
    if (LWCamera* c = SideCamera(0)) {
        c->GetColorControlParams() = params;
        RequestUpdate();
    }
}

void NewLWFrameBuffer::SetLUTParams(const LWLUTParams& params)
{
    if (LWCamera* c = SideCamera(0)) {
        c->GetLUTParams() = params;
        RequestUpdate();
    }
}

void NewLWFrameBuffer::SetTintaLooksParams(const LWTintaLooksParams& params)
{
    if (LWCamera* c = SideCamera(0)) {
        c->GetTintaLooksParams() = params;
        RequestUpdate();
    }
}

// ---- one value of one side's camera

#define LWKX_SIDE_SETTER(name, type, params, call)                                                                     \
    void NewLWFrameBuffer::name(type v, int side)                                                                      \
    {                                                                                                                  \
        LWCamera* c = SideCamera(side);                                                                                \
        if (!c)                                                                                                        \
            return;                                                                                                    \
        c->params().call(v);                                                                                           \
        RequestUpdate();                                                                                               \
    }

LWKX_SIDE_SETTER(SetLut, bool, GetLUTParams, SetEnabled)
LWKX_SIDE_SETTER(SetGammaBeforeLut, bool, GetLUTParams, SetApplyColorManagementBeforeLUT)
LWKX_SIDE_SETTER(SetColorControls, bool, GetColorControlParams, SetEnabled)
LWKX_SIDE_SETTER(SetExposure, float, GetColorControlParams, SetExposure)
LWKX_SIDE_SETTER(SetContrast, float, GetColorControlParams, SetContrast)
LWKX_SIDE_SETTER(SetBloom, bool, GetBloomParams, SetEnabled)
LWKX_SIDE_SETTER(SetBloomThreshold, float, GetBloomParams, SetThreshold)
LWKX_SIDE_SETTER(SetBloomSoftness, float, GetBloomParams, SetSoftness)
LWKX_SIDE_SETTER(SetBloomIntensity, float, GetBloomParams, SetIntensity)
LWKX_SIDE_SETTER(SetStreak, bool, GetStreakParams, SetEnabled)
LWKX_SIDE_SETTER(SetStreakThreshold, float, GetStreakParams, SetThreshold)
LWKX_SIDE_SETTER(SetStreakTail, float, GetStreakParams, SetTail)
LWKX_SIDE_SETTER(SetStreakSoftness, float, GetStreakParams, SetSoftness)
LWKX_SIDE_SETTER(SetStreakIntensity, float, GetStreakParams, SetIntensity)
LWKX_SIDE_SETTER(SetStreakAngle, int32_t, GetStreakParams, SetAngle)
LWKX_SIDE_SETTER(SetFlare, bool, GetFlareParams, SetEnabled)
LWKX_SIDE_SETTER(SetFlareThreshold, float, GetFlareParams, SetThreshold)
LWKX_SIDE_SETTER(SetFlareSoftness, float, GetFlareParams, SetSoftness)
LWKX_SIDE_SETTER(SetFlareChromatic, float, GetFlareParams, SetChromatic)
LWKX_SIDE_SETTER(SetFlareSize, float, GetFlareParams, SetSize)
LWKX_SIDE_SETTER(SetFlareHalo, float, GetFlareParams, SetHalo)
LWKX_SIDE_SETTER(SetFlareIntensity, float, GetFlareParams, SetIntensity)
LWKX_SIDE_SETTER(SetPhotographicExposure, bool, GetPhysicalCameraParams, SetEnabled)
LWKX_SIDE_SETTER(SetIso, float, GetPhysicalCameraParams, SetISO)
LWKX_SIDE_SETTER(SetShutterTimeRatio, float, GetPhysicalCameraParams, SetShutterTimeRatio)
LWKX_SIDE_SETTER(SetFstop, float, GetPhysicalCameraParams, SetFStop)
LWKX_SIDE_SETTER(SetVignetting, float, GetPhysicalCameraParams, SetVignetting)
LWKX_SIDE_SETTER(SetReinhardFactor, float, GetPhysicalCameraParams, SetAllowedOverexposure)
LWKX_SIDE_SETTER(SetBlackCrushThreshold, float, GetPhysicalCameraParams, SetBlackCrushThreshold)
LWKX_SIDE_SETTER(SetBlackCrushAmount, float, GetPhysicalCameraParams, SetBlackCrushAmount)
LWKX_SIDE_SETTER(SetSaturation, float, GetPhysicalCameraParams, SetSaturation)
LWKX_SIDE_SETTER(SetAllowDesaturation, bool, GetPhysicalCameraParams, SetAllowDesaturation)
LWKX_SIDE_SETTER(SetWhitepoint, const LWVector3&, GetPhysicalCameraParams, SetWhitepoint)
LWKX_SIDE_SETTER(SetTintaLooks, bool, GetTintaLooksParams, SetEnabled)
LWKX_SIDE_SETTER(SetMix, float, GetTintaLooksParams, SetLookStrength)

#undef LWKX_SIDE_SETTER

void NewLWFrameBuffer::SetApplyColorControlsToAlpha(bool on, int side)
{
    // The RenderView keeps the value; the view only redraws.
    (void)on;
    if (SideCamera(side))
        RequestUpdate();
}

void NewLWFrameBuffer::SetCurve(int kind, const LWArray<LWVector2>& points, int side)
{
    LWCamera* c = SideCamera(side);
    if (!c)
        return;
    LWColorControlParams& cc = c->GetColorControlParams();
    switch (kind) {
    case 0:
        cc.SetRedCurve(points);
        break;
    case 1:
        cc.SetGreenCurve(points);
        break;
    case 2:
        cc.SetBlueCurve(points);
        break;
    case 3:
        cc.SetRGBCurve(points);
        break;
    default:
        return;
    }
    RequestUpdate();
}

void NewLWFrameBuffer::SetBloomTint(const LWVector3& tint, int side)
{
    if (LWCamera* c = SideCamera(side)) {
        c->GetBloomParams().SetTint(0, tint);
        RequestUpdate();
    }
}

LWVector3 NewLWFrameBuffer::GetBloomTint() const
{
    const LWCamera* c = SideCamera(0);
    return c ? c->GetBloomParams().GetTint(0) : LW_BloomParams_GetDefaults().GetTint(0);
}

void NewLWFrameBuffer::SetStreakNumber(int32_t n, int side)
{
    if (LWCamera* c = SideCamera(side)) {
        c->GetStreakParams().SetNumber(uint32_t(std::max(n, 0)));
        RequestUpdate();
    }
}

void NewLWFrameBuffer::SetFlareTint(const LWVector3& tint, int side)
{
    if (LWCamera* c = SideCamera(side)) {
        c->GetFlareParams().SetTint(0, tint);
        RequestUpdate();
    }
}

LWVector3 NewLWFrameBuffer::GetFlareTint() const
{
    const LWCamera* c = SideCamera(0);
    return c ? c->GetFlareParams().GetTint(0) : LW_FlareParams_GetDefaults().GetTint(0);
}

LWVector3 NewLWFrameBuffer::GetWhitepoint() const
{
    const LWCamera* c = SideCamera(0);
    return c ? c->GetPhysicalCameraParams().GetWhitepoint() : LW_PhysicalCameraParams_GetDefaults().GetWhitepoint();
}

void NewLWFrameBuffer::SetDisplayModeText(const char* mode, int side)
{
    LWCamera* c = SideCamera(side);
    if (!c || !mode)
        return;
    c->GetColorManagementParams().SetDisplayMode(mode);
    RequestUpdate();
}

// ---- view-wide settings

void NewLWFrameBuffer::SetPostEffectScale(float scale)
{
    if (scale == m_postEffectScale)
        return;
    m_postEffectScale = scale;
    RequestUpdate();
}

void NewLWFrameBuffer::SetSplitCameraValue(float value, int side)
{
    LWCamera* c = SideCamera(side);
    if (!c || value == m_sideValues[side])
        return;
    m_sideValues[side] = value;
    c->Refresh();
    c->SetFieldOfView(value, 1 /* true */, -1);
    RequestUpdate();
}

void NewLWFrameBuffer::SetOcioLut(const LWOCIOLUT* lut, int side)
{
    if (side < 0 || side >= kSides)
        return;
    m_ocioLuts[side] = lut;
    RequestUpdate();
}

void NewLWFrameBuffer::SetDisplayLut(const LWOCIOLUT* lut, int side)
{
    if (side < 0 || side >= kSides)
        return;
    m_fileLuts[side] = lut;
    RequestUpdate();
}

float NewLWFrameBuffer::GetLutStrength() const
{
    const LWCamera* c = SideCamera(0);
    return c ? c->GetLUTParams().GetStrength() : LW_LUTParams_GetDefaults().GetStrength();
}

bool NewLWFrameBuffer::GetLutLogInput() const
{
    const LWCamera* c = SideCamera(0);
    return c ? c->GetLUTParams().GetConvertToLogBeforeLUT() : LW_LUTParams_GetDefaults().GetConvertToLogBeforeLUT();
}

void NewLWFrameBuffer::SetLutStrength(float strength, int side)
{
    LWCamera* c = SideCamera(side);
    if (!c || std::isnan(strength))
        return;
    const float clamped = std::clamp(strength, 0.0f, 1.0f);
    LWLUTParams& lut = c->GetLUTParams();
    if (clamped == lut.GetStrength())
        return;
    lut.SetStrength(clamped);
    RequestUpdate();
    Q_EMIT lutStrengthChanged(double(clamped));
}

void NewLWFrameBuffer::SetLutLogInput(bool enable, int side)
{
    LWCamera* c = SideCamera(side);
    if (!c)
        return;
    LWLUTParams& lut = c->GetLUTParams();
    if (enable == lut.GetConvertToLogBeforeLUT())
        return;
    lut.SetConvertToLogBeforeLUT(enable);
    Q_EMIT lutLogInputChanged(enable);
}

void NewLWFrameBuffer::SetChannelFilter(int filter)
{
    m_channelFilter = filter;
    RequestUpdate();
}

void NewLWFrameBuffer::SetUpdatePending(bool pending)
{
    if (pending)
        RequestUpdate();
    else
        m_updatePending = false;
}

void NewLWFrameBuffer::SetCurveTable(const float* table, int on)
{
    m_curveTable = table;
    m_curveTableOn = on != 0;
}

void NewLWFrameBuffer::SetDisplaySwitches(const DisplaySwitches& switches)
{
    LWCamera* c = SideCamera(0);
    if (!c)
        return;
    WriteDisplayMode(switches.displayMode, c->GetColorManagementParams());
    c->GetLUTParams().SetEnabled(switches.lut);
    c->GetColorControlParams().SetEnabled(switches.colorControls);
    c->GetPhysicalCameraParams().SetEnabled(switches.photographicExposure);
    c->GetBloomParams().SetEnabled(switches.bloom);
    c->GetStreakParams().SetEnabled(switches.streak);
    c->GetFlareParams().SetEnabled(switches.flare);
    RequestUpdate();
}

DisplaySwitches NewLWFrameBuffer::GetDisplaySwitches() const
{
    DisplaySwitches s;
    const LWCamera* c = SideCamera(0);
    if (!c)
        return s;
    s.displayMode = std::strcmp(c->GetColorManagementParams().GetDisplayMode(), kDisplayModeOcio) == 0 ? 1 : 0;
    s.lut = c->GetLUTParams().GetEnabled();
    s.colorControls = c->GetColorControlParams().GetEnabled();
    s.photographicExposure = c->GetPhysicalCameraParams().GetEnabled();
    s.bloom = c->GetBloomParams().GetEnabled();
    s.streak = c->GetStreakParams().GetEnabled();
    s.flare = c->GetFlareParams().GetEnabled();
    return s;
}

int NewLWFrameBuffer::DisplayModeFromText(const char* text)
{
    return text && std::strcmp(text, kDisplayModeOcio) == 0 ? 1 : 0;
}

void NewLWFrameBuffer::WriteDisplayMode(int mode, LWColorManagementParams& params)
{
    if (mode == 0)
        params.SetDisplayMode(kDisplayModeLinear);
    else if (mode == 1)
        params.SetDisplayMode(kDisplayModeOcio);
}

// ---- what is shown

void NewLWFrameBuffer::SetCurrentBuffer(RenderViewBuffer* buffer)
{
    m_compareOn = false;
    m_currentBuffer = buffer;
    RequestUpdate();
}

void NewLWFrameBuffer::SetCompareBuffers(RenderViewBuffer* left, RenderViewBuffer* right, bool leftUsesCamera1,
                                         bool rightUsesCamera2)
{
    m_compareOn = true;
    m_currentBuffer = left;
    m_rightBuffer = right;
    m_leftUsesCamera1 = leftUsesCamera1;
    m_rightUsesCamera2 = rightUsesCamera2;
    RequestUpdate();
}

void NewLWFrameBuffer::SetImageSize(int width, int height, float pixelAspect)
{
    m_pixelAspect = pixelAspect;
    m_image = QImage(width, height, QImage::Format_ARGB32);
    m_image.fill(Qt::black);
    PlaceRegionPivots();
    RequestUpdate();
}

void NewLWFrameBuffer::WipeLine(LWVector2& p0, LWVector2& p1, float& softness) const
{
    // Until the wipe slider exists: the image's vertical centre line, pointing up, so that the
    // left half shows the left buffer.
    p0 = {0.5f, 0.5f};
    p1 = {0.5f, -0.5f};
    softness = 0.0f;
}

QPointF NewLWFrameBuffer::MapToImagePixel(const QPoint& viewPoint) const
{
    return m_imageItem->mapFromScene(mapToScene(viewPoint)) - m_imageItem->offset();
}

QPoint NewLWFrameBuffer::MapFromImagePixel(const QPoint& imagePixel) const
{
    return mapFromScene(m_imageItem->mapToScene(QPointF(imagePixel) + m_imageItem->offset()));
}

bool NewLWFrameBuffer::ShowsRightSideAt(const QPointF& imagePixel) const
{
    if (m_image.width() <= 0 || m_image.height() <= 0)
        return false;
    LWVector2 p0, p1;
    float softness = 0.0f;
    WipeLine(p0, p1, softness);
    const float u = float(imagePixel.x() / m_image.width());
    const float v = float(imagePixel.y() / m_image.height());
    const float dx = p1.x - p0.x;
    const float dy = p1.y - p0.y;
    // The core's side rule: positive right of the direction with y down.
    return dx * (v - p0.y) - dy * (u - p0.x) > 0.0f;
}

void NewLWFrameBuffer::updateFrame()
{
    if (m_updatePending) {
        // The core writes into the image's own memory.
        uint32_t* bits = m_image.isNull() ? nullptr : reinterpret_cast<uint32_t*>(m_image.bits());
        const int imageW = m_image.width();
        const int imageH = m_image.height();
        LWCamera* camera0 = m_cameras[0];

        if (m_compareOn) {
            RenderViewBuffer* left = m_currentBuffer;
            RenderViewBuffer* right = m_rightBuffer;
            if (bits && left && right) {
                LWVector2 p0, p1;
                float softness = 0.0f;
                WipeLine(p0, p1, softness);
                BufferPairLock lock(left->mutex, right->mutex);
                if (left->IsShowable() && right->IsShowable())
                    RenderViewPostEffect::GPUCompare(bits, imageW, imageH, left->Data(), left->width, left->height,
                                                     m_leftUsesCamera1 ? m_cameras[1] : camera0, right->Data(),
                                                     right->width, right->height,
                                                     m_rightUsesCamera2 ? m_cameras[2] : camera0, m_postEffectScale,
                                                     p0, p1, softness, 0);
            }
        } else if (m_backplate && m_backplateOn && m_currentBuffer) {
            if (bits) {
                LWVector2 p0, p1;
                float softness = 0.0f;
                WipeLine(p0, p1, softness);
                LWCamera* plateCamera = LW_Camera_New();
                {
                    BufferPairLock lock(m_currentBuffer->mutex, m_backplate->mutex);
                    RenderViewPostEffect::GPUBackplate(bits, imageW, imageH, m_currentBuffer->Data(),
                                                       m_currentBuffer->width, m_currentBuffer->height, camera0,
                                                       m_backplate->Data(), m_backplate->width, m_backplate->height,
                                                       plateCamera, m_postEffectScale, p0, p1, softness, 0);
                }
                if (plateCamera)
                    LW_Camera_Delete(plateCamera);
            }
        } else if (m_currentBuffer && bits) {
            RenderViewBuffer* buffer = m_currentBuffer;
            // Held for the whole core call: a render may write or resize the buffer meanwhile.
            std::lock_guard<std::mutex> lock(buffer->mutex);
            if (buffer->IsShowable()) {
                const auto filter = uint8_t(m_channelFilter);
                const auto curveOn = uint8_t(m_curveTableOn ? 1 : 0);
                if (buffer->pixelType == 1 || buffer->treatAsBeauty || m_effectsOnEveryBuffer) {
                    RenderViewPostEffect::GPURender(bits, imageW, imageH, buffer->Data(), buffer->width,
                                                    buffer->height, camera0, m_postEffectScale, m_ocioLuts[0],
                                                    m_fileLuts[0], nullptr, filter, curveOn, m_curveTable);
                } else {
                    // Non-colour buffers are shown without the post effects.
                    LWCamera* plain = LW_Camera_New();
                    RenderViewPostEffect::GPURender(bits, imageW, imageH, buffer->Data(), buffer->width,
                                                    buffer->height, plain, m_postEffectScale, nullptr, nullptr,
                                                    nullptr, filter, curveOn, m_curveTable);
                    if (plain)
                        LW_Camera_Delete(plain);
                }
            }
        }

        if (m_pixelAspect != 1.0f && m_pixelAspect > 0.0f && !m_image.isNull()) {
            const int width = std::max(1, int(float(m_image.width()) / m_pixelAspect));
            const QImage scaled =
                m_image.scaled(width, m_image.height(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
            m_imageItem->setPixmap(QPixmap::fromImage(scaled, Qt::NoFormatConversion));
        } else {
            m_imageItem->setPixmap(QPixmap::fromImage(m_image, Qt::NoFormatConversion));
        }
        const QRectF bounds = m_imageItem->boundingRect();
        m_imageItem->setOffset(-bounds.width() * 0.5, -bounds.height() * 0.5);
        PlaceRegionPivots();
        Q_EMIT postFXUpdated();
    }
    m_updatePending = false;
}

// ---- renders for the window

void NewLWFrameBuffer::RenderPreview(int width, int height, LWVector4* dest, const RenderViewBuffer* source)
{
    if (!source || !dest || width <= 0 || height <= 0 || source->width != width || source->height != height)
        return;
    const size_t count = size_t(width) * size_t(height);
    const LWVector4* pixels = source->Data();
    if (!pixels || source->pixels.size() < count)
        return;
    if (pixels != dest)
        std::copy(pixels, pixels + count, dest);
    RenderViewPostEffect::GPURender(dest, width, height, m_cameras[0], m_postEffectScale, m_ocioLuts[0],
                                    m_fileLuts[0], nullptr);
}

LWVector4* NewLWFrameBuffer::RenderToBuffer(int width, int height, const RenderViewBuffer* source)
{
    if (!source || width <= 0 || height <= 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(source->mutex);
    const size_t count = size_t(width) * size_t(height);
    if (source->width != width || source->height != height || !source->Data() || source->pixels.size() < count)
        return nullptr;
    auto* out = static_cast<LWVector4*>(LWAlloc(count * sizeof(LWVector4)));
    if (!out)
        return nullptr;
    RenderViewPostEffect::GPURenderToBuffer(out, source->Data(), width, height, m_cameras[0], m_postEffectScale,
                                            m_ocioLuts[0], m_fileLuts[0], nullptr);
    return out;
}

// ---- the display chain on the CPU

LWVector4 NewLWFrameBuffer::TransformPixel(const LWVector4& value, int pixelType) const
{
    LWVector4 c = value;
    const LWCamera* camera = m_cameras[0];
    if (!camera)
        return c;
    const bool ocio = std::strcmp(camera->GetColorManagementParams().GetDisplayMode(), kDisplayModeOcio) == 0;
    const LWColorControlParams& controls = camera->GetColorControlParams();
    if (controls.GetEnabled()) {
        const float k = std::pow(2.0f, controls.GetExposure());
        c.x *= k;
        c.y *= k;
        c.z *= k;
        c.w *= k;
    }
    if (pixelType < 1 || pixelType > 3)
        return c;

    if (camera->GetPhysicalCameraParams().GetEnabled())
        ApplyPhysicalCamera(c, camera->GetPhysicalCameraParams(), m_postEffectScale);

    const LWLUTParams& lut = camera->GetLUTParams();
    const bool ocioFirst = lut.GetApplyColorManagementBeforeLUT();
    if (ocioFirst && ocio)
        ApplyLut(m_ocioLuts[0], c);
    if (lut.GetEnabled())
        ApplyLut(m_fileLuts[0], c);
    if (!ocioFirst && ocio)
        ApplyLut(m_ocioLuts[0], c);

    RenderViewPostEffect::ApplyContrast(c, controls.GetEnabled() ? controls.GetContrast() : 0.0f);

    if (pixelType == 1) {
        c.x = std::clamp(c.x, 0.0f, 1.0f);
        c.y = std::clamp(c.y, 0.0f, 1.0f);
        c.z = std::clamp(c.z, 0.0f, 1.0f);
        c.w = std::clamp(c.w, 0.0f, 1.0f);
        const float* master = m_curveTextures[3];
        c.x = RenderViewPostEffect::ApplyCurveTexture(RenderViewPostEffect::ApplyCurveTexture(c.x, m_curveTextures[0], 1),
                                                      master, 1);
        c.y = RenderViewPostEffect::ApplyCurveTexture(RenderViewPostEffect::ApplyCurveTexture(c.y, m_curveTextures[1], 1),
                                                      master, 1);
        c.z = RenderViewPostEffect::ApplyCurveTexture(RenderViewPostEffect::ApplyCurveTexture(c.z, m_curveTextures[2], 1),
                                                      master, 1);
    }
    return c;
}

void NewLWFrameBuffer::ReadImagePixels(int x, int y, int width, int height, LWVector4* out) const
{
    if (!out || width <= 0 || height <= 0)
        return;
    const int imageW = m_image.width();
    const int imageH = m_image.height();
    for (int row = 0; row < height; ++row) {
        LWVector4* dst = out + size_t(row) * size_t(width);
        const int py = y + row;
        const QRgb* line =
            py >= 0 && py < imageH ? reinterpret_cast<const QRgb*>(m_image.constScanLine(py)) : nullptr;
        for (int col = 0; col < width; ++col) {
            const int px = x + col;
            // Pixels outside the image read as 0.
            if (!line || px < 0 || px >= imageW) {
                dst[col] = LWVector4{};
                continue;
            }
            const QRgb p = line[px];
            dst[col] = LWVector4{float(qRed(p)) / 255.0f, float(qGreen(p)) / 255.0f, float(qBlue(p)) / 255.0f,
                                 float(qAlpha(p)) / 255.0f};
        }
    }
}
