/*
 * Displays a render buffer in a Qt graphics view and handles zooming, panning, the render region,
 * the A/B wipe and the readout overlays. Settings go into one camera per side and into stored
 * pointers, then call RequestUpdate, which arms a single timer; updateFrame later lets the post
 * effects write into m_image and hands that to the pixmap item. The overlay items hang off that
 * pixmap item's position, scale and bounds, so a change of zoom, size or position has to be
 * followed by placing them again. Region corners, hotbox and focus circle keep fractions of the
 * image instead of positions, which lets them survive such changes. TransformPixel repeats the
 * display chain on the CPU for a single value.
 */
#include "RenderView/FrameBuffer.h"

#include "RenderView/RenderViewBuffers.h"
#include "base/DepthShades.h"

#include <lw/lwdisplay.h>
#include <lw/lwocio.h>
#include <lw/lwpostfx.h>
#include <lw/lwscene.h>

#include <QColor>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

// These texts are both written to the camera and compared with strcmp, so they must match the
// core's spelling exactly. A mode text that differs from the OCIO one in any character counts as
// not OCIO in GetDisplaySwitches, DisplayModeFromText and TransformPixel.
constexpr const char* kDisplayModeLinear = "LW_COLORMANAGEMENTDISPLAYMODE_LINEAR";
constexpr const char* kDisplayModeOcio = "LW_COLORMANAGEMENTDISPLAYMODE_OCIO";

void ApplyLut(const LWOCIOLUT* lut, LWVector4& c)
{
    // A null LUT leaves the colour untouched, which lets TransformPixel pass a slot that was never
    // set without checking it first.
    if (lut)
        LW_OCIO_ApplyConversionUsingLUT(lut, &c.x, 1, 4);
}

// The core's photographic exposure on one value, with the post-effect scale.
void ApplyPhysicalCamera(LWVector4& c, const LWPhysicalCameraParams& p, float scale)
{
    // If ISO, shutter or f-stop is zero or negative, the exposure formula would divide by zero or
    // turn the image negative, so the factor stays at the plain scale. With ISO 100, shutter 1,
    // f-stop 1 and scale 1 the formula gives 16.98 / 15.4, about 1.10.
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
    // Kept for two later uses: the signs of the channels, which the steps below lose by working on
    // magnitudes, and w, which takes the exposure factor but none of the tone mapping.
    const LWVector4 exposed = c;

    const LWVector3 white = p.GetWhitepoint();
    const float g = white.y;
    const float b = white.z;
    const float r = b > 0.0f ? 1.0f / b : 1.0f;
    float luminance = 0.2126f * r + 0.7152f * g + 0.0722f * b;
    // Avoids dividing by zero below. A white point whose y and z are both 1 gives r = 1 and a
    // luminance of 1, so the channels pass through unchanged.
    if (luminance == 0.0f)
        luminance = 1.0f;
    LWVector3 rgb{std::fabs(c.x) * r / luminance, std::fabs(c.y) * g / luminance, std::fabs(c.z) * b / luminance};

    const float e = p.GetAllowedOverexposure();
    // Compresses highlights, with e deciding how much: e = 0 gives v / (v + 1), so 1 becomes 0.5,
    // e = 0.25 turns 1 into 0.625, and e = 1 cancels out to v itself.
    auto tone = [e](float v) { return (v * e + 1.0f) * v / (v + 1.0f); };
    LWVector3 xyY;
    // With desaturation allowed, each channel is compressed by itself, so bright colours lose
    // their ratio and move towards white. Otherwise the curve works on the luminance alone (the z
    // member of xyY) and the chromaticity stays as it was.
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
    // The test also keeps a threshold of 0 from being divided by, since the luminance is not below
    // 0 here. Example: Y = 0.05, threshold 0.1, amount 1 gives 0.0025 * 0.5 + 0.0025 / 0.1 =
    // 0.02625, about half of the input.
    if (t > xyY.z)
        xyY.z = std::pow(xyY.z, 1.0f + p.GetBlackCrushAmount()) * (1.0f - xyY.z / t) + xyY.z * xyY.z / t;

    rgb = RenderViewPostEffect::xyYtoRGB(xyY);
    // Mixes each channel with the grey of the same luminance: 1 leaves the colour, 0 gives pure
    // grey. For (1, 0, 0) and s = 0.5 the grey share is 0.1063, so the result is (0.6063, 0.1063,
    // 0.1063). Values above 1 can push a channel below zero, hence the max, and after that the
    // sign from before the tone mapping is put back.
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

// Builds the scene in dependency order: the pixmap item first, because the region, bucket, hotbox
// and focus items keep a pointer to it, then the overlays, which the scene owns once they are
// added. The scene itself is a child of the view.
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

    // A small black placeholder, so that the overlays placed below have a real image and non-empty
    // bounds to compute with until SetImageSize is called.
    m_image = QImage(16, 16, QImage::Format_ARGB32);
    m_image.fill(Qt::black);
    m_imageItem = m_scene->addPixmap(QPixmap::fromImage(m_image, Qt::NoFormatConversion));
    m_imageItem->setScale(1.0);
    m_imageItem->setOffset(-m_image.width() * 0.5, -m_image.height() * 0.5);
    m_imageItem->setPos(HomePosition());

    m_region = new RegionObject(m_imageItem, this);
    m_scene->addItem(m_region);
    // The pivots are scene items of their own and not children of the region, so they have to be
    // added separately and their positions are scene coordinates.
    m_region->AddPivotsToScene(m_scene);
    m_region->SetHidden(true);
    connect(m_region, &RegionObject::forceUpdateSize, this, &NewLWFrameBuffer::on_forceUpdateSize);

    m_slider = new SliderObject(this);
    m_scene->addItem(m_slider);
    m_slider->setPos(HomePosition());
    m_slider->hide();
    m_buckets = new BucketObject(m_record, m_imageItem);
    m_scene->addItem(m_buckets);
    m_buckets->SetOffsets(verticalScrollBar()->width() * 0.5, horizontalScrollBar()->height() * 0.5);
    m_banner = new OverlayObject(this);
    m_scene->addItem(m_banner);
    m_banner->hide();
    PlaceBanner();
    m_hotbox = new HotboxOverlay(this, m_imageItem);
    m_scene->addItem(m_hotbox);
    m_hotbox->hide();
    m_focusCircle = new CoCObject(this, m_imageItem);
    m_scene->addItem(m_focusCircle);
    m_focusCircle->hide();

    // Starts all four curves as the identity: entry k holds k / (size - 1), so the first is 0, the
    // last is 1, and a lookup returns its input until the owner writes other values through
    // GetCurveTexture.
    for (int k = 0; k < kCurveTextureSize; ++k) {
        const float v = float(k) / float(kCurveTextureSize - 1);
        for (auto& texture : m_curveTextures)
            texture[k] = v;
    }

    // A camera that can't be made leaves a null slot. SideCamera hands that null on, so the
    // setters for this side do nothing and the getters fall back to the library's defaults.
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

// The one place where a side number is checked. It returns null for a side out of range as well as
// for a slot without a camera, and the setters rely on testing that single result.
LWCamera* NewLWFrameBuffer::SideCamera(int side) const
{
    return side >= 0 && side < kSides ? m_cameras[side] : nullptr;
}

LWCamera* NewLWFrameBuffer::GetCamera(int side) const
{
    return SideCamera(side);
}

// Gives direct access to the table that TransformPixel reads: channels 0 to 2 are red, green and
// blue, 3 is the master curve applied after them. Writing through the pointer schedules no redraw.
float* NewLWFrameBuffer::GetCurveTexture(int channel)
{
    return channel >= 0 && channel < 4 ? m_curveTextures[channel] : nullptr;
}

// Merges bursts of changes: the first request sets the flag and starts the timer, and further ones
// return at once until updateFrame clears it, so ten setters in a row cost one redraw. The timer
// has this view as its context, so it won't fire into a destroyed object.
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

// Generates one setter per line: look up the side's camera, write one field of one parameter
// block, request a redraw. A side without a camera is ignored without a redraw. Unlike
// SetLutStrength, these don't compare with the old value, so setting the same value again still
// redraws.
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

// Writes the control points into the camera used by the GPU path. TransformPixel doesn't read them
// but takes m_curveTextures, so a caller that changes a curve must fill that table too or the CPU
// result differs from the picture. An unknown kind changes nothing and requests no redraw.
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

void NewLWFrameBuffer::SetBloomTint(int index, const LWVector3& tint, int side)
{
    if (LWCamera* c = SideCamera(side)) {
        c->GetBloomParams().SetTint(index, tint);
        RequestUpdate();
    }
}

LWVector3 NewLWFrameBuffer::GetBloomTint(int index) const
{
    const LWCamera* c = SideCamera(0);
    return c ? c->GetBloomParams().GetTint(index) : LW_BloomParams_GetDefaults().GetTint(index);
}

void NewLWFrameBuffer::SetStreakNumber(int32_t n, int side)
{
    if (LWCamera* c = SideCamera(side)) {
        // Clamped before the cast because a negative count would wrap: -1 would turn into
        // 4294967295.
        c->GetStreakParams().SetNumber(uint32_t(std::max(n, 0)));
        RequestUpdate();
    }
}

void NewLWFrameBuffer::SetFlareTint(int index, const LWVector3& tint, int side)
{
    if (LWCamera* c = SideCamera(side)) {
        c->GetFlareParams().SetTint(index, tint);
        RequestUpdate();
    }
}

LWVector3 NewLWFrameBuffer::GetFlareTint(int index) const
{
    const LWCamera* c = SideCamera(0);
    return c ? c->GetFlareParams().GetTint(index) : LW_FlareParams_GetDefaults().GetTint(index);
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
    // Applies to both sides of a comparison and to TransformPixel, where it multiplies the
    // exposure only while the physical camera is enabled.
    m_postEffectScale = scale;
    RequestUpdate();
}

void NewLWFrameBuffer::SetSplitCameraValue(float value, int side)
{
    LWCamera* c = SideCamera(side);
    // The order of the test matters: SideCamera has rejected a side out of range before
    // m_sideValues is indexed with it.
    if (!c || value == m_sideValues[side])
        return;
    m_sideValues[side] = value;
    c->Refresh();
    c->SetFieldOfView(value, 1 /* true */, -1);
    RequestUpdate();
}

// Keeps the pointer, not a copy, and never deletes it, so the caller must keep the LUT alive until
// it sets another one or null. For sides 1 and 2 a null means that the comparison uses the LUT of
// side 0.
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
    // Held by pointer like the OCIO LUT, but without a fallback: in a comparison, a slot without a
    // file LUT passes null and doesn't borrow that of side 0.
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
    // NaN has to be turned away by hand, because std::clamp passes it through and it never
    // compares equal to the stored strength. The comparison comes after the clamp, so asking for
    // 1.5 when the strength is already 1 causes neither a redraw nor a signal.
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
    // updateFrame narrows this to uint8_t when it calls the core, so values outside 0 to 255 would
    // wrap.
    m_channelFilter = filter;
    RequestUpdate();
}

// Clearing the flag doesn't stop a timer that is already running. It makes updateFrame do nothing
// when that timer fires, which cancels the redraw.
void NewLWFrameBuffer::SetUpdatePending(bool pending)
{
    if (pending)
        RequestUpdate();
    else
        m_updatePending = false;
}

void NewLWFrameBuffer::SetCurveTable(const float* table, int on)
{
    // The table is kept by pointer and read at the next updateFrame, so it must outlive its use
    // here. No redraw is requested; the caller has to do that for the change to show.
    m_curveTable = table;
    m_curveTableOn = on != 0;
}

// Writes all the switches into camera 0 and asks for one redraw. A display mode other than 0 or 1
// leaves the camera's mode alone, see WriteDisplayMode.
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
    // Reduces the mode text to 1 for OCIO and 0 for anything else. Passing the result straight
    // back to SetDisplaySwitches therefore replaces any third mode by the linear one.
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
    // The buffer is drawn later, when the timer fires, so the pointer has to stay valid until then
    // and for as long as it is set. Showing a single buffer also ends a comparison, while the
    // right buffer's pointer is merely left unused.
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
    // Makes a new black image of the given size. The pixmap item still has its old bounds at this
    // point, which is why updateFrame places the pivots and overlays once more after it has
    // swapped the pixmap. An empty size gives a null image, and updateFrame then skips drawing.
    m_pixelAspect = pixelAspect;
    m_image = QImage(width, height, QImage::Format_ARGB32);
    m_image.fill(Qt::black);
    PlaceRegionPivots();
    m_hotbox->Place();
    m_focusCircle->Place();
    RequestUpdate();
}

void NewLWFrameBuffer::WipeLine(LWVector2& p0, LWVector2& p1, float& softness) const
{
    // The slider's line, from its centre along the line it draws (its item y axis, pointing up),
    // in image fractions: the left of the line shows the left buffer.
    const QPointF c = m_slider->scenePos();
    const QPointF up = m_slider->mapToScene(QPointF(0.0, -100.0));
    // Both points are taken at the present zoom, and the direction is then stretched to length 1,
    // so the result doesn't depend on how long the line is on screen. For a 400 x 200 image at
    // zoom 1 with an unturned slider in the middle, p0 is (0.5, 0.5), the upper point (0.5, 0),
    // and p1 becomes (0.5, -0.5).
    p0 = {SceneXToFraction(float(c.x()), false, 0.0f), SceneYToFraction(float(c.y()), false, 0.0f)};
    p1 = {SceneXToFraction(float(up.x()), false, 0.0f), SceneYToFraction(float(up.y()), false, 0.0f)};
    const float dx = p1.x - p0.x, dy = p1.y - p0.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length > 0.0f) {
        p1 = {p0.x + dx / length, p0.y + dy / length};
    } else {
        // With no length, for instance when the fractions of an empty pixmap are both 0, the line
        // falls back to pointing straight up, which avoids dividing by zero.
        p1 = {p0.x, p0.y - 1.0f};
    }
    softness = m_slider->GetSoftness();
}


// Takes the sign of a cross product against the same line that updateFrame passes to the core, so
// picking agrees with the picture. With p0 = (0.5, 0.5) and p1 = (0.5, -0.5) the expression
// reduces to u - 0.5, so pixels past the middle are on the right. A point exactly on the line
// counts as left.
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

namespace {

// A buffer of distances as greys over its own range of hits (so a frame shows its depths however
// far the scene lies); other buffers as they are. Called with the buffer's mutex held.
const LWVector4* ShownPixels(const RenderViewBuffer& buffer, std::vector<LWVector4>& shades)
{
    // Needs two passes, because the range must be complete before the first grey can be computed.
    // The result points either into the buffer itself or into the given vector, so it holds only
    // while the mutex is held and the vector isn't reused; a comparison therefore passes a
    // different vector for each side. The count is limited by both the vector and the stated size
    // in case the two disagree.
    const LWVector4* pixels = buffer.Data();
    if (!buffer.distances || !pixels)
        return pixels;
    const size_t count = std::min(buffer.pixels.size(), size_t(buffer.width) * size_t(buffer.height));
    DepthRange range;
    for (size_t i = 0; i < count; ++i)
        range.Add(pixels[i].x);
    shades.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const float s = DepthShade(pixels[i].x, range);
        shades[i] = LWVector4{s, s, s, pixels[i].w};
    }
    return shades.data();
}

} // namespace

// Runs when the timer fires and does nothing if the request was withdrawn. The order is fixed:
// draw into m_image, set the pixmap, centre it again, then place the items that depend on its
// bounds. The flag stays set until the end, so a request made meanwhile, for example from a
// directly connected postFXUpdated slot, is absorbed and starts no timer.
void NewLWFrameBuffer::updateFrame()
{
    if (m_updatePending) {
        // The shown pixmap shares the image's memory: let it go first, or writing would copy
        // the whole image into new memory on every update.
        if (!m_image.isNull() && !m_image.isDetached())
            m_imageItem->setPixmap(QPixmap());
        // The core writes into the image's own memory.
        uint32_t* bits = m_image.isNull() ? nullptr : reinterpret_cast<uint32_t*>(m_image.bits());
        const int imageW = m_image.width();
        const int imageH = m_image.height();
        LWCamera* camera0 = m_cameras[0];

        if (m_compareOn) {
            RenderViewBuffer* left = m_currentBuffer;
            RenderViewBuffer* right = m_rightBuffer;
            // With one of the two buffers missing, the image keeps its earlier content instead of
            // being drawn by half.
            if (bits && left && right) {
                LWVector2 p0, p1;
                float softness = 0.0f;
                WipeLine(p0, p1, softness);
                // Both buffers stay locked through the core call, since a render thread could
                // otherwise resize one of them between reading its size and reading its pixels.
                BufferPairLock lock(left->mutex, right->mutex);
                // Each side through its own slot's camera and LUT file; the display transform is the
                // window's own, so a side without one of its own takes the live side's.
                const int leftSlot = m_leftUsesCamera1 ? 1 : 0, rightSlot = m_rightUsesCamera2 ? 2 : 0;
                auto ocio = [&](int slot) { return m_ocioLuts[slot] ? m_ocioLuts[slot] : m_ocioLuts[0]; };
                if (left->IsShowable() && right->IsShowable())
                    RenderViewPostEffect::GPUCompare(bits, imageW, imageH, ShownPixels(*left, m_distanceShades[0]),
                                                     left->width, left->height, m_cameras[leftSlot], ocio(leftSlot),
                                                     m_fileLuts[leftSlot], ShownPixels(*right, m_distanceShades[1]),
                                                     right->width, right->height, m_cameras[rightSlot],
                                                     ocio(rightSlot), m_fileLuts[rightSlot], m_postEffectScale, p0,
                                                     p1, softness, 0);
            }
        } else if (m_backplate && m_backplateOn && m_currentBuffer) {
            if (bits) {
                LWVector2 p0, p1;
                float softness = 0.0f;
                WipeLine(p0, p1, softness);
                // The backplate gets a fresh camera, so none of the settings of camera 0 reach it.
                // It lives for this one call and has to be deleted on the way out.
                LWCamera* plateCamera = LW_Camera_New();
                {
                    BufferPairLock lock(m_currentBuffer->mutex, m_backplate->mutex);
                    RenderViewPostEffect::GPUBackplate(bits, imageW, imageH, m_currentBuffer->Data(),
                                                       m_currentBuffer->width, m_currentBuffer->height, camera0,
                                                       m_ocioLuts[0], m_fileLuts[0], m_backplate->Data(), m_backplate->width, m_backplate->height,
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
                const LWVector4* shown = ShownPixels(*buffer, m_distanceShades[0]);
                // Only colour goes through camera 0 and the LUTs. The other path below uses a
                // temporary camera and null LUTs but still passes the channel filter and the curve
                // table, so those two work on data buffers too.
                if (buffer->pixelType == 1 || buffer->treatAsBeauty || m_effectsOnEveryBuffer) {
                    RenderViewPostEffect::GPURender(bits, imageW, imageH, shown, buffer->width,
                                                    buffer->height, camera0, m_postEffectScale, m_ocioLuts[0],
                                                    m_fileLuts[0], nullptr, filter, curveOn, m_curveTable);
                } else {
                    // Non-colour buffers are shown without the post effects.
                    LWCamera* plain = LW_Camera_New();
                    RenderViewPostEffect::GPURender(bits, imageW, imageH, shown, buffer->width,
                                                    buffer->height, plain, m_postEffectScale, nullptr, nullptr,
                                                    nullptr, filter, curveOn, m_curveTable);
                    if (plain)
                        LW_Camera_Delete(plain);
                }
            }
        }

        // Non-square pixels are handled by squeezing the pixmap only: 1000 pixels at aspect 2 make
        // a pixmap 500 wide. m_image keeps the full size, so code that mixes image pixels with the
        // item's bounds has to convert, as MapFromImagePixel does. The lower limit of 1 keeps very
        // large aspects from giving an empty pixmap.
        if (m_pixelAspect != 1.0f && m_pixelAspect > 0.0f && !m_image.isNull()) {
            const int width = std::max(1, int(float(m_image.width()) / m_pixelAspect));
            const QImage scaled =
                m_image.scaled(width, m_image.height(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
            m_imageItem->setPixmap(QPixmap::fromImage(scaled, Qt::NoFormatConversion));
        } else {
            m_imageItem->setPixmap(QPixmap::fromImage(m_image, Qt::NoFormatConversion));
        }
        // The new pixmap may have another size. Its offset is set to minus half of that so that
        // the item's position stays the centre of the picture, which FractionX, FractionY and the
        // pivots all assume.
        const QRectF bounds = m_imageItem->boundingRect();
        m_imageItem->setOffset(-bounds.width() * 0.5, -bounds.height() * 0.5);
        // The outline item's bounds follow the pixmap's size.
        PlaceBucketOutline();
        PlaceRegionPivots();
        m_hotbox->Place();
        m_focusCircle->Place();
        Q_EMIT postFXUpdated();
    }
    m_updatePending = false;
}

// ---- renders for the window

void NewLWFrameBuffer::RenderPreview(int width, int height, LWVector4* dest, const RenderViewBuffer* source)
{
    // Copies the source into dest and runs the effects there in place; dest may be the source's
    // own pixels, in which case nothing is copied. The size must match exactly, as no scaling
    // happens. Unlike RenderToBuffer this takes no lock, so the caller has to hold the buffer's
    // mutex or otherwise keep it still.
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

// Returns a new block from LWAlloc that the caller owns and must release with the library's
// matching call, or null if the size doesn't match, the source has no pixels or memory runs out.
// The source stays locked until the effects are done.
LWVector4* NewLWFrameBuffer::RenderToBuffer(int width, int height, const RenderViewBuffer* source)
{
    if (!source || width <= 0 || height <= 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(source->mutex);
    // Multiplied as size_t, because the product of two ints can overflow: 50000 x 50000 is already
    // beyond the range of int32.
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
    // Follows the chain step by step: exposure, physical camera, LUTs, contrast, then curves. How
    // far a value goes depends on its type: outside 1 to 3 it gets the exposure and nothing else,
    // types 2 and 3 stop after the contrast, and type 1 is also clamped and sent through the
    // curves. It uses camera 0 and the LUTs of side 0, even during a comparison.
    LWVector4 c = value;
    const LWCamera* camera = m_cameras[0];
    if (!camera)
        return c;
    const bool ocio = std::strcmp(camera->GetColorManagementParams().GetDisplayMode(), kDisplayModeOcio) == 0;
    const LWColorControlParams& controls = camera->GetColorControlParams();
    if (controls.GetEnabled()) {
        // The exposure counts in stops, so 1 doubles the value, -1 halves it and 0 leaves it. w is
        // scaled along with the colour.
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
    // The display transform runs at most once, before or after the file LUT depending on this
    // switch. The order matters because each LUT expects its input in a certain encoding, so
    // swapping the two changes the colours.
    const bool ocioFirst = lut.GetApplyColorManagementBeforeLUT();
    if (ocioFirst && ocio)
        ApplyLut(m_ocioLuts[0], c);
    if (lut.GetEnabled())
        ApplyLut(m_fileLuts[0], c);
    if (!ocioFirst && ocio)
        ApplyLut(m_ocioLuts[0], c);

    RenderViewPostEffect::ApplyContrast(c, controls.GetEnabled() ? controls.GetContrast() : 0.0f);

    if (pixelType == 1) {
        // The curve lookups take inputs from 0 to 1, so the clamp has to come first. Each colour
        // goes through its own curve and the result through the master curve; w is clamped but
        // passes through no curve.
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

// Fills out row by row with width * height entries, which the caller must provide. The values come
// from the displayed 8-bit image, so they already include the effects and are steps of 1/255. The
// rectangle may stick out: a 3 x 3 block starting at (-1, -1) gets zeros in its first row and
// first column.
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

// ---- navigation

int32_t NewLWFrameBuffer::ZoomPercent(int32_t step)
{
    // Upwards the steps grow by 5 percent points each: steps 1, 2, 3, 4 give 105, 115, 130, 150.
    // Downwards they shrink: five steps of 5 reach 75, five of 4 reach 55, five of 3 reach 40,
    // five of 2 reach 30, and from there it is 1 per step. Far enough down this reaches 0 and
    // below, so callers need their own lower limit, as in wheelEvent.
    step = std::clamp(step, -kMaxZoomStep, kMaxZoomStep);
    if (step >= 0)
        return int32_t(float(step) * 0.5f * 5.0f * float(step + 1) + 100.0f);
    int32_t percent = 100;
    for (int32_t n = -1; n >= step; --n)
        percent += std::min(-5 - (n + 1) / 5, -1);
    return percent;
}

float NewLWFrameBuffer::GetZoom() const
{
    return float(m_imageItem->scale());
}

QPointF NewLWFrameBuffer::HomePosition() const
{
    // The scroll bars are switched off but their widgets still have a size, and half of it shifts
    // the picture's resting place. The slider, the banner and the bucket outlines use the same
    // shift, so they must change together.
    return QPointF(verticalScrollBar()->width() * 0.5, horizontalScrollBar()->height() * 0.5);
}

// Finds the step that belongs to a zoom set by other means, so that the next wheel notch continues
// from there. In the table mode it takes the first step at or beyond the zoom, seen from 100
// percent: 1.5 gives 4, and 0.5 gives -12, because step -11 is 52 and step -12 is 49 percent. In
// linear mode it divides the distance from 1 by the step size and cuts off the rest; the clamp
// keeps the conversion to int in range.
int32_t NewLWFrameBuffer::ZoomStepFor(float zoom) const
{
    const double z = zoom;
    if (z > 1.0) {
        if (m_linearZoom)
            return m_zoomStepSize > 0.0 ? int32_t(std::clamp((z + 1e-10 - 1.0) / m_zoomStepSize, -1e6, 1e6)) : 0;
        const int32_t target = int32_t(std::min(z * 100.0, 1e9));
        for (int32_t n = 1; n < kMaxZoomStep; ++n)
            if (ZoomPercent(n) >= target)
                return n;
        return kMaxZoomStep;
    }
    if (z < 1.0) {
        if (m_linearZoom)
            return m_zoomStepSize > 0.0 ? int32_t(std::clamp((z - 1e-10 - 1.0) / m_zoomStepSize, -1e6, 1e6)) : 0;
        const int32_t target = int32_t((z + 1e-10) * 100.0);
        for (int32_t n = -1; n > -kMaxZoomStep; --n)
            if (ZoomPercent(n) <= target)
                return n;
        return -kMaxZoomStep;
    }
    return 0;
}

// Changes the pixmap item alone. The step number, the overlays and the signal are left to the
// callers, SetZoom and wheelEvent. Enlarged images use the fast mode so that single pixels stay
// sharp squares, reduced ones are smoothed.
void NewLWFrameBuffer::ApplyItemZoom(float zoom)
{
    m_imageItem->setScale(zoom);
    const QRectF bounds = m_imageItem->boundingRect();
    m_imageItem->setOffset(-bounds.width() * 0.5, -bounds.height() * 0.5);
    m_imageItem->setTransformationMode(zoom < 1.0f ? Qt::SmoothTransformation : Qt::FastTransformation);
}

void NewLWFrameBuffer::PlaceBucketOutline()
{
    // The outline item is scaled with the image, which would scale its offset too, so the offset
    // is divided by the zoom beforehand. With a bar of 16 and zoom 2 the offset is 4, which the
    // scale turns back into the 8 units of HomePosition. The lower limit avoids a division by
    // zero.
    const double z = std::max(double(GetZoom()), 1e-6);
    m_buckets->SetOffsets(verticalScrollBar()->width() / z * 0.5, horizontalScrollBar()->height() / z * 0.5);
    m_buckets->setScale(m_imageItem->scale());
}

void NewLWFrameBuffer::PlaceOverlays()
{
    m_hotbox->Place();
    m_focusCircle->Place();
}

void NewLWFrameBuffer::PlaceRegionPivots()
{
    if (m_region)
        m_region->PlacePivots();
}

// The scale must be applied before the items are placed, because pivots, hotbox and focus circle
// read the zoom back from the pixmap item. The image grows about its own centre, as its position
// isn't changed. Setting the present zoom again does nothing and emits nothing.
void NewLWFrameBuffer::SetZoom(float zoom)
{
    if (zoom == GetZoom())
        return;
    m_zoomStep = ZoomStepFor(zoom);
    ApplyItemZoom(zoom);
    PlaceRegionPivots();
    PlaceBucketOutline();
    PlaceOverlays();
    Q_EMIT zoomChanged(double(zoom));
}

void NewLWFrameBuffer::ResetView()
{
    // Returns early if the zoom is 1 already, without placing anything, so the pivots and overlays
    // have to be placed again at the end, after the image has moved.
    SetZoom(1.0f);
    m_imageItem->setPos(HomePosition());
    m_buckets->setPos(0.0, 0.0);
    SetFocusPoint(QPointF(0.0, 0.0));
    centerOn(0.0, 0.0);
    PlaceRegionPivots();
    PlaceOverlays();
}

void NewLWFrameBuffer::SetLinearZoom(bool on)
{
    m_linearZoom = on;
    // The same step number means different zooms in the two modes: step 4 is 150 percent in the
    // table but 1 + 4 * step size in linear mode. The zoom on screen stays and the number is
    // worked out anew, or the next notch would jump.
    m_zoomStep = ZoomStepFor(GetZoom());
}

void NewLWFrameBuffer::SetZoomStepSize(double size)
{
    m_zoomStepSize = size;
    m_zoomStep = ZoomStepFor(GetZoom());
}

void NewLWFrameBuffer::SetTransform(bool flipH, bool flipV, float angle)
{
    // This mapping must agree with QuarterOf, which the region uses for the same angle; otherwise
    // mouse positions and region corners would be turned differently.
    if (angle == 90.0f)
        m_rotationQuarter = 1;
    else if (angle == 180.0f)
        m_rotationQuarter = 2;
    else if (angle == -90.0f)
        m_rotationQuarter = 3;
    else
        m_rotationQuarter = 0;
    // Mirrors toggle relative to the present state.
    const qreal sx = flipH != m_flipH ? -1.0 : 1.0;
    const qreal sy = flipV != m_flipV ? -1.0 : 1.0;
    // The scale is multiplied onto the transform the item already has, so it may be -1 only when a
    // flag changes; passing the same flags again multiplies by 1. For that reason the stored flags
    // are updated last, after the comparison with the old ones.
    m_imageItem->setTransform(QTransform::fromScale(sx, sy), true);
    m_imageItem->setRotation(angle);
    m_region->SetTransform(flipH, flipV, angle);
    m_flipH = flipH;
    m_flipV = flipV;
}

// Measures from the image's centre, the item's position, and adds half a side to count from the
// edge instead. With a pixmap 200 wide, zoom 2 and the centre at 0, x = 100 gives (100 + 200) /
// 400 = 0.75. Turned by a quarter, the image's height lies along the scene's x, so that side is
// used. Points off the image give results outside 0 to 1, and an empty pixmap gives 0.
double NewLWFrameBuffer::FractionX(double x, double zoom) const
{
    const QRectF b = m_imageItem->boundingRect();
    const double w = b.width() * zoom, h = b.height() * zoom;
    const double ix = m_imageItem->pos().x();
    const bool plus = m_rotationQuarter == 0 || m_rotationQuarter == 3;
    const double d = plus ? x - ix : ix - x;
    const double side = (m_rotationQuarter == 0 || m_rotationQuarter == 2) ? w : h;
    return side > 0.0 ? (d + side * 0.5) / side : 0.0;
}

double NewLWFrameBuffer::FractionY(double y, double zoom) const
{
    const QRectF b = m_imageItem->boundingRect();
    const double w = b.width() * zoom, h = b.height() * zoom;
    const double iy = m_imageItem->pos().y();
    // Same method as FractionX, but the direction flips for quarters 2 and 3, whereas x flips for
    // 1 and 2; that is what the rotation does to the two axes.
    const bool plus = m_rotationQuarter == 0 || m_rotationQuarter == 1;
    const double d = plus ? y - iy : iy - y;
    const double side = (m_rotationQuarter == 0 || m_rotationQuarter == 2) ? h : w;
    return side > 0.0 ? (d + side * 0.5) / side : 0.0;
}

float NewLWFrameBuffer::SceneXToFraction(float x, bool useScale, float scale) const
{
    // The scale argument is read only when useScale is set; then the fraction is computed for that
    // zoom and not for the one on screen.
    return float(FractionX(double(x), useScale ? double(scale) : m_imageItem->scale()));
}

float NewLWFrameBuffer::SceneYToFraction(float y, bool useScale, float scale) const
{
    return float(FractionY(double(y), useScale ? double(scale) : m_imageItem->scale()));
}

int32_t NewLWFrameBuffer::TruncPixel(double v)
{
    // A pixel edge computed as 49.9999 is pixel 50's edge.
    const double nearest = std::round(v);
    // Small rounding errors of the fraction arithmetic are snapped to the nearest whole number
    // before the cut, so 49.9999995 becomes 50 while 49.999 stays 49. The cut goes towards zero,
    // so -0.4 becomes 0.
    if (std::fabs(v - nearest) < 1e-6)
        return int32_t(nearest);
    return int32_t(std::trunc(v));
}

// The result counts in zoomed pixels: three quarters across an image 200 wide at zoom 2 gives 300,
// where ImagePixelAt gives 150. Use ImagePixelAt to index into the image.
QPoint NewLWFrameBuffer::MapToImagePixel(const QPoint& viewPoint) const
{
    const QPointF p = mapToScene(viewPoint);
    const double z = m_imageItem->scale();
    return QPoint(TruncPixel(z * (m_image.width() * FractionX(p.x(), z))),
                  TruncPixel(z * (m_image.height() * FractionY(p.y(), z))));
}

QPoint NewLWFrameBuffer::ImagePixelAt(const QPointF& viewPoint) const
{
    const QPointF p = mapToScene(viewPoint.toPoint());
    const double z = m_imageItem->scale();
    return QPoint(TruncPixel(m_image.width() * FractionX(p.x(), z)),
                  TruncPixel(m_image.height() * FractionY(p.y(), z)));
}

// Takes a point counted from the picture's top left corner in zoomed pixels, the form in which the
// hotbox and the focus circle compute theirs. The item's position is added after the mapping to
// the view, which works as long as the view itself isn't scaled and scene and view differ by a
// shift only.
QPoint NewLWFrameBuffer::MapItemPointToView(const QPoint& point) const
{
    const double z = m_imageItem->scale();
    const QPointF offset = m_imageItem->offset();
    const QPoint itemPos = m_imageItem->pos().toPoint();
    return itemPos + mapFromScene(QPointF(z * offset.x() + point.x(), z * offset.y() + point.y()));
}

QRect NewLWFrameBuffer::DisplayedImageRect() const
{
    const double z = m_imageItem->scale();
    return QRect(0, 0, int(z * m_image.width()), int(z * m_image.height()));
}

QPoint NewLWFrameBuffer::MapFromImagePixel(const QPoint& imagePixel) const
{
    // Image pixels to pixmap units: the pixmap is squeezed by the pixel aspect.
    const QRectF b = m_imageItem->boundingRect();
    // Example with aspect 2: an image 1000 wide has a pixmap of 500, so pixel 600 lies at 600 *
    // 0.5 - 250 = 50 units right of the centre. Mapping through the item then adds zoom, rotation
    // and mirroring.
    const double sx = m_image.width() > 0 ? b.width() / m_image.width() : 1.0;
    const double sy = m_image.height() > 0 ? b.height() / m_image.height() : 1.0;
    const QPointF local(imagePixel.x() * sx + b.left(), imagePixel.y() * sy + b.top());
    return mapFromScene(m_imageItem->mapToScene(local));
}

void NewLWFrameBuffer::MoveImageBy(const QPointF& delta, bool withBuckets)
{
    m_imageItem->moveBy(delta.x(), delta.y());
    if (withBuckets)
        m_buckets->moveBy(delta.x(), delta.y());
}

// Compares the picture's proportions on screen with those of the view to find the side that limits
// the zoom. With square pixels, a 2000 x 1000 image in a 1000 x 800 view is limited by the width
// and gets 0.5; turned by a quarter its width stands upright and the height limits it to 800 /
// 2000 = 0.4.
void NewLWFrameBuffer::frameAll()
{
    const double iw = std::max(m_image.width(), 1), ih = std::max(m_image.height(), 1);
    const double aspect = m_pixelAspect > 0.0f ? double(m_pixelAspect) : 1.0;
    double a = iw / ih / aspect;
    if (IsQuarterTurned())
        a = 1.0 / a;
    const double vw = viewport()->width(), vh = std::max(viewport()->height(), 1);
    double zoom = 1.0;
    if (a > vw / vh)
        zoom = IsQuarterTurned() ? vw / ih : vw / iw;
    else
        // Turned, the image's width stands along the view's height.
        zoom = IsQuarterTurned() ? vh * aspect / iw : vh / ih;
    SetZoom(float(zoom));
    m_imageItem->setPos(HomePosition());
    m_buckets->setPos(0.0, 0.0);
    PlaceRegionPivots();
    SetFocusPoint(QPointF(0.0, 0.0));
    centerOn(0.0, 0.0);
    PlaceOverlays();
}

// Fits the region like frameAll fits the image, leaving a 5 percent margin, and falls back to
// frameAll when no region is shown. A region 400 wide and 200 high in a 1000 x 1000 view gives
// 1000 / 400 * 0.95 = 2.375.
void NewLWFrameBuffer::frameSelected()
{
    if (m_region->IsHidden()) {
        frameAll();
        return;
    }
    centerOn(0.0, 0.0);
    const RegionPivotObject* tl = m_region->GetPivot(RegionPivotObject::TopLeft);
    const RegionPivotObject* br = m_region->GetPivot(RegionPivotObject::BottomRight);
    const int iw = m_image.width(), ih = m_image.height();
    const QRect region(QPoint(int(tl->GetFractionX() * iw), int(tl->GetFractionY() * ih)),
                       QPoint(int(br->GetFractionX() * iw), int(br->GetFractionY() * ih)));
    const double rw = std::max(region.width(), 1), rh = std::max(region.height(), 1);
    double a = rw / rh;
    if (IsQuarterTurned())
        a = 1.0 / a;
    const double ww = width(), wh = std::max(height(), 1);
    double s = 1.0;
    if (a > ww / wh)
        s = ww / (IsQuarterTurned() ? rh : rw);
    else
        s = wh / (IsQuarterTurned() ? rw : rh);
    const double zoom = s * 0.95;
    // The image's centre sits at the home position, so moving it by the distance from the region's
    // centre to the image's centre, in zoomed units, brings the region to the middle.
    const QPoint shift = (QRect(0, 0, iw, ih).center() - region.center()) * zoom;
    SetZoom(float(zoom));
    m_imageItem->setPos(HomePosition() + QPointF(shift));
    PlaceRegionPivots();
    PlaceOverlays();
}

void NewLWFrameBuffer::centerView()
{
    m_imageItem->setPos(HomePosition());
    m_buckets->setPos(0.0, 0.0);
    centerOn(0.0, 0.0);
    PlaceRegionPivots();
    PlaceOverlays();
}

void NewLWFrameBuffer::wheelEvent(QWheelEvent* event)
{
    // With the interactive camera on, the wheel belongs to the receiver of the signal and the
    // view's zoom stays as it is. The value is in notches, 1.0 for an angle of 120.
    if (m_interactiveCamera) {
        Q_EMIT mouseWheel(float(event->angleDelta().y()) / 120.0f);
        event->accept();
        return;
    }
    // One event of a huge delta must not overflow the zoom table.
    const int64_t wanted = int64_t(event->angleDelta().y() / 120) + int64_t(m_zoomStep);
    int32_t n = int32_t(std::clamp<int64_t>(wanted, -kMaxZoomStep, kMaxZoomStep));
    float z = m_linearZoom ? float(double(n) * m_zoomStepSize + 1.0) : float(ZoomPercent(n)) / 100.0f;
    // At the lower limit the zoom is held but the step number isn't stored. Further notches down
    // therefore don't pile up, and the first notch up takes effect at once.
    if (z < kMinZoom)
        z = kMinZoom;
    else
        m_zoomStep = n;
    const float old = GetZoom();
    if (z != old) {
        const QPointF cursor = mapToScene(event->position().toPoint());
        // The fractions under the cursor before and after tell how far the image must move for the
        // same pixel to stay there. Example: pixmap width 200, zoom 1 to 2, cursor 50 right of the
        // centre: 0.75 becomes 0.625, that is pixel 150 and pixel 125, so the image moves by -25 *
        // 2 = -50 and pixel 150 is again 50 right of the old centre.
        const double fx0 = FractionX(cursor.x(), old), fy0 = FractionY(cursor.y(), old);
        const double fx1 = FractionX(cursor.x(), z), fy1 = FractionY(cursor.y(), z);
        ApplyItemZoom(z);
        const QRectF b = m_imageItem->boundingRect();
        const double w = b.width(), h = b.height();
        // By whole image pixels at the new zoom, not truncated again: a truncated move lets the
        // pixel under the cursor drift by one at every notch.
        const QPointF move((TruncPixel(w * fx1) - TruncPixel(w * fx0)) * double(z),
                           (TruncPixel(h * fy1) - TruncPixel(h * fy0)) * double(z));
        m_imageItem->moveBy(move.x(), move.y());
        PlaceRegionPivots();
        PlaceBucketOutline();
        m_buckets->moveBy(move.x(), move.y());
        PlaceOverlays();
        // The slider stays put in the scene while the image moves beneath it, so the wipe line
        // falls on other image fractions and the comparison has to be drawn again.
        if (m_slider->isVisible() && !m_updatePending)
            RequestUpdate();
        Q_EMIT zoomChanged(double(z));
    }
    event->accept();
}

// The order of the tests decides who gets a press: drawing a region with shift comes first, then
// click to focus, which takes all remaining left presses, then the ID modes, then the alt drags.
// Only what none of these has finished reaches the base class at the end.
void NewLWFrameBuffer::mousePressEvent(QMouseEvent* event)
{
    const QPoint pixel = ImagePixelAt(event->pos());
    const bool alt = event->modifiers() & Qt::AltModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const Qt::MouseButton button = event->button();

    if (button == Qt::LeftButton && shift && !alt) {
        // Starts with an empty rectangle at the pressed pixel, which mouseMoveEvent then spans.
        // The region is switched on by signal before it gets its rectangle, and m_regionStart
        // stays fixed until the release.
        m_regionDrawing = true;
        Q_EMIT enableRegion(true);
        m_regionStart = pixel;
        m_region->SetRect(QRectF(QPointF(pixel), QSizeF(0.0, 0.0)));
        if (m_pixelListener) {
            m_listenerPressed = true;
            m_pixelListener->OnMousePress(pixel);
        }
        event->accept();
        return;
    }

    // In focus mode the method returns here, so a left press neither pans nor reaches the pixel
    // listener. With alt the focus point stays where it was and the distance to the press becomes
    // the circle's radius; without alt the press sets a new focus point.
    if (button == Qt::LeftButton) {
        if (m_clickToFocus) {
            if (alt) {
                m_focusDragPoint = QPointF(pixel);
                const QPointF d = m_focusPoint - m_focusDragPoint;
                const float dist = float(std::sqrt(d.x() * d.x() + d.y() * d.y()));
                // The distance is in image pixels while the circle is drawn in scene units, so it
                // is multiplied by the zoom.
                m_focusCircle->SetRadius(GetZoom() * dist);
                Q_EMIT clickToFocusCoC(dist * 0.01f);
                m_focusCircle->show();
                m_focusDrag = true;
            } else {
                m_focusDrag = false;
                SetFocusPoint(QPointF(pixel));
                Q_EMIT clickToFocus(m_image.width(), m_image.height(), pixel);
            }
            QGraphicsView::mousePressEvent(event);
            return;
        }
        // With alt held no ID is asked for, since the same press goes on below to start a pan or a
        // camera drag, which then overwrites the mode.
        if (m_selectObject) {
            m_mouseMode = 10;
            if (!alt)
                Q_EMIT selectObjectID(m_image.width(), m_image.height(), pixel);
        } else if (m_selectMaterial) {
            m_mouseMode = 11;
            if (!alt)
                Q_EMIT selectMaterialID(m_image.width(), m_image.height(), pixel);
        }
    }

    // Picks what the following moves do, through m_mouseMode: 1 for panning, 5 and 6 for a camera
    // drag with the left or middle button, and further below 2 for zooming or 7 for a camera dolly
    // by signal with the right button. mouseMoveEvent tests the same numbers, except that panning
    // goes by m_panning.
    if (alt && (button == Qt::LeftButton || button == Qt::MiddleButton)) {
        if (m_interactiveCamera) {
            m_lastDrag = event->localPos();
            m_mouseMode = button == Qt::MiddleButton ? 6 : 5;
            m_axisLock = 0;
        } else if (!m_focusDrag) {
            m_panning = true;
            m_lastPan = event->localPos();
            m_mouseMode = 1;
        }
        if (button == Qt::LeftButton && m_pixelListener) {
            m_listenerPressed = true;
            m_pixelListener->OnMousePress(pixel);
        }
        // An ignored event travels on to the parent widget, so the parent sees middle presses but
        // not left ones.
        if (button == Qt::MiddleButton)
            event->ignore();
        else
            event->accept();
        return;
    }
    if (alt && button == Qt::RightButton) {
        m_lastDrag = event->localPos();
        m_mouseMode = m_interactiveCamera ? 7 : 2;
    }
    if (button == Qt::LeftButton && m_pixelListener) {
        m_listenerPressed = true;
        m_pixelListener->OnMousePress(pixel);
    }
    // The base class can change the accepted state while it passes the event to the scene, so it
    // is set to ignored again afterwards to let the parent widget receive the right click.
    if (button == Qt::RightButton) {
        event->ignore();
        QGraphicsView::mousePressEvent(event);
        event->ignore();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void NewLWFrameBuffer::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pixel = ImagePixelAt(event->pos());
    const QPointF pos = event->localPos();

    if (m_clickToFocus && m_focusDrag) {
        m_focusDragPoint = QPointF(pixel);
        const QPointF d = m_focusPoint - m_focusDragPoint;
        const float dist = float(std::sqrt(d.x() * d.x() + d.y() * d.y()));
        m_focusCircle->SetRadius(GetZoom() * dist);
        Q_EMIT clickToFocusCoC(dist * 0.1f);
        m_focusCircle->show();
    }

    // Moves by the difference since the last event, so m_lastPan has to be renewed each time.
    // Image, outlines, circle and hotbox shift by the same amount, while the pivots are placed
    // from their fractions. The slider isn't moved, so a visible wipe needs a redraw.
    if (m_panning) {
        const QPointF delta = pos - m_lastPan;
        m_lastPan = pos;
        MoveImageBy(delta, true);
        m_focusCircle->moveBy(delta.x(), delta.y());
        m_hotbox->moveBy(delta.x(), delta.y());
        PlaceRegionPivots();
        if (m_slider->isVisible() && !m_updatePending)
            RequestUpdate();
    } else if (m_mouseMode == 2) {
        setCursor(Qt::SizeHorCursor);
        const double dx = pos.x() - m_lastDrag.x();
        m_lastDrag = pos;
        // Dragging right zooms in and left zooms out, by 0.1 for every 250 pixels of mouse travel.
        SetZoom(float(double(GetZoom()) + dx / 2500.0));
    } else if (m_mouseMode == 5 || m_mouseMode == 6) {
        QPointF delta = pos - m_lastDrag;
        m_lastDrag = pos;
        // With shift held, the first move that is clearly more horizontal or more vertical picks
        // the axis, and the other component is zeroed from then on. A move of (5, 2) locks to x
        // and passes (5, 0). Equal components decide nothing yet, and letting go of shift releases
        // the lock.
        if (event->modifiers() & Qt::ShiftModifier) {
            if (m_axisLock == 0) {
                if (std::fabs(delta.x()) > std::fabs(delta.y()))
                    m_axisLock = 1;
                else if (std::fabs(delta.x()) < std::fabs(delta.y()))
                    m_axisLock = 2;
            }
            if (m_axisLock == 1)
                delta.setY(0.0);
            else if (m_axisLock == 2)
                delta.setX(0.0);
        } else {
            m_axisLock = 0;
        }
        if (m_mouseMode == 5)
            Q_EMIT mouseMoveAltPressed(delta);
        else
            Q_EMIT mouseWheelMoveAltPressed(delta);
    } else if (m_mouseMode == 7) {
        const QPointF d = pos - m_lastDrag;
        m_lastDrag = pos;
        // Uses the wheel's signal in the wheel's unit: 100 pixels of travel to the right or down
        // count as one notch.
        Q_EMIT mouseWheel(float(d.x() * 0.01 + d.y() * 0.01));
    }

    if (m_regionDrawing) {
        // The pivots don't react to the mouse while the rectangle is being drawn; the release, or
        // CancelInteraction, turns them on again. Sorting the two corners allows drawing in any
        // direction: from (50, 40) to (20, 60) gives x 20 to 50 and y 40 to 60.
        m_region->SetPivotsInteractive(false);
        const int x0 = std::min(m_regionStart.x(), pixel.x()), x1 = std::max(m_regionStart.x(), pixel.x());
        const int y0 = std::min(m_regionStart.y(), pixel.y()), y1 = std::max(m_regionStart.y(), pixel.y());
        m_region->SetRect(QRectF(x0, y0, x1 - x0, y1 - y0));
    }

    if (m_pixelListener)
        m_pixelListener->OnMouseMove(pixel, m_listenerPressed);
    QGraphicsView::mouseMoveEvent(event);
}

void NewLWFrameBuffer::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pixel = ImagePixelAt(event->pos());
    const Qt::MouseButton button = event->button();
    if (button == Qt::LeftButton) {
        // The view size is recomputed once, when the region is finished, and not during the drag.
        // The flag is cleared first, so nothing that runs from there still sees a drawing in
        // progress.
        if (m_regionDrawing) {
            m_regionDrawing = false;
            UpdateViewSize(true);
            m_region->SetPivotsInteractive(true);
        }
        m_focusDrag = false;
        m_focusCircle->hide();
        if (m_pixelListener) {
            m_listenerPressed = false;
            m_pixelListener->OnMouseRelease(pixel);
        }
    }
    if (button == Qt::LeftButton || button == Qt::MiddleButton)
        m_panning = false;
    // Every release ends the drag in progress, whichever button it was. The lasting tool modes are
    // kept in flags of their own and aren't affected.
    m_mouseMode = 0;
    unsetCursor();
    // At most one signal is sent, for the first active mode in the order focus, object, material.
    // As with the press, the event is ignored after the base class has handled it, so that the
    // parent widget gets it too.
    if (button == Qt::RightButton) {
        if (m_clickToFocus)
            Q_EMIT rightClick_ClickToFocus();
        else if (m_selectObject)
            Q_EMIT rightClick_ObjectIDMode();
        else if (m_selectMaterial)
            Q_EMIT rightClick_MaterialIDMode();
        QGraphicsView::mouseReleaseEvent(event);
        event->ignore();
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
    if (button == Qt::MiddleButton)
        event->ignore();
}

void NewLWFrameBuffer::keyPressEvent(QKeyEvent* event)
{
    // Keys never scroll the view.
    if (event->modifiers() & Qt::ControlModifier)
        Q_EMIT enterColorPickMode();
    event->ignore();
}

void NewLWFrameBuffer::PlaceBanner()
{
    // The scene's origin is the middle of the view, so half the size back from it is the top left
    // corner. The banner paints the view's rectangle from its own origin and relies on sitting
    // there.
    m_banner->setPos(verticalScrollBar()->width() * 0.5 - width() * 0.5,
                     horizontalScrollBar()->height() * 0.5 - height() * 0.5);
    m_banner->update();
}

void NewLWFrameBuffer::UpdateViewSize(bool force)
{
    // Before the first frame there are no buffers to size.
    if (m_record && !m_record->aovs.empty() && m_record->ComputeViewSize(m_host, this, true, 0, force))
        m_record->ShowCurrentBuffers(this);
}

void NewLWFrameBuffer::on_forceUpdateSize()
{
    UpdateViewSize(true);
}

void NewLWFrameBuffer::resizeEvent(QResizeEvent* event)
{
    // The scene is the viewport's rectangle about the origin: the view never scrolls.
    const QSize size = viewport()->size();
    setSceneRect(QRectF(-size.width() * 0.5, -size.height() * 0.5, size.width(), size.height()));
    PlaceBanner();
    UpdateViewSize(false);
    PlaceRegionPivots();
    QGraphicsView::resizeEvent(event);
}

// ---- region

void NewLWFrameBuffer::SetRegionMode(bool on)
{
    if (on == m_regionMode)
        return;
    m_regionMode = on;
    m_region->SetHidden(!on);
    Q_EMIT regionEnabledChanged(on);
    viewport()->update();
}

// Rounds the fractions to the nearest pixel edge: 0.25 and 0.75 of 1000 give 250 and 750. The
// values are sorted, so left <= right and top <= bottom hold for callers whatever state the
// corners are in.
void NewLWFrameBuffer::GetRegion(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom) const
{
    const RegionPivotObject* tl = m_region->GetPivot(RegionPivotObject::TopLeft);
    const RegionPivotObject* br = m_region->GetPivot(RegionPivotObject::BottomRight);
    const double iw = m_image.width(), ih = m_image.height();
    int32_t l = int32_t(std::lround(tl->GetFractionX() * iw)), r = int32_t(std::lround(br->GetFractionX() * iw));
    int32_t t = int32_t(std::lround(tl->GetFractionY() * ih)), b = int32_t(std::lround(br->GetFractionY() * ih));
    left = std::min(l, r);
    right = std::max(l, r);
    top = std::min(t, b);
    bottom = std::max(t, b);
}

QRect NewLWFrameBuffer::GetRegionRect() const
{
    int32_t l = 0, r = 0, t = 0, b = 0;
    GetRegion(l, r, t, b);
    return QRect(QPoint(l, t), QPoint(r, b));
}

void NewLWFrameBuffer::SetRegionRect(const QRect& rect)
{
    m_region->SetRect(QRectF(rect));
}

// ---- overlay items of the view

void NewLWFrameBuffer::SetAbSliderColor(const LWVector3& c)
{
    // Qt expects colour components between 0 and 1, so values beyond that are cut off before the
    // colour is made.
    auto unit = [](float v) { return std::clamp(double(v), 0.0, 1.0); };
    m_slider->SetColor(QColor::fromRgbF(unit(c.x), unit(c.y), unit(c.z), 1.0));
}

void NewLWFrameBuffer::ShowWipeSlider(bool on)
{
    if (on) {
        m_slider->show();
        return;
    }
    // Switching the wipe off also puts the slider back to its starting place and softness.
    // HideWipeSlider merely hides it and keeps both, so use that for a temporary hide.
    m_slider->hide();
    ResetWipeSlider();
}

void NewLWFrameBuffer::SetWipeSoftnessShown(bool on)
{
    m_slider->SetSoftnessShown(on);
}

void NewLWFrameBuffer::ResetWipeSlider()
{
    m_slider->setPos(HomePosition());
    m_slider->Reset();
}

void NewLWFrameBuffer::SetHotboxPixel(const QPoint& pixel)
{
    m_readoutFirst = pixel;
    // The item derives its fractions from this pixel, so it must be set before Place, which works
    // from those fractions.
    m_hotbox->SetFirst(pixel);
    m_hotbox->Place();
    viewport()->update();
}

void NewLWFrameBuffer::SetHotboxSecondPixel(const QPoint& pixel)
{
    m_readoutSecond = pixel;
    m_hotbox->SetSecond(pixel);
    m_hotbox->Place();
    viewport()->update();
}

// Two flags decide together: the box shows when it is enabled and not suppressed. Enabling it
// while suppressed is only remembered and takes effect when the suppression ends. HideHotbox goes
// past both flags.
void NewLWFrameBuffer::SetHotboxEnabled(bool on)
{
    m_hotboxEnabled = on;
    if (!m_hotboxSuppressed)
        m_hotbox->setVisible(on);
}

void NewLWFrameBuffer::SetHotboxSuppressed(bool on)
{
    m_hotboxSuppressed = on;
    m_hotbox->setVisible(!on && m_hotboxEnabled);
}

// The three tool modes share one banner, so the latest call decides both the text and whether it
// shows.
void NewLWFrameBuffer::UpdateBanner(int32_t mode, bool flag, bool overlayOn)
{
    m_banner->setVisible(flag && overlayOn);
    m_banner->SetMode(mode);
    viewport()->update();
}

void NewLWFrameBuffer::SetClickToFocusMode(bool on)
{
    // The flag is the lasting state that the mouse handlers test. m_mouseMode is set back to 0 at
    // the next mouse release.
    m_clickToFocus = on;
    m_mouseMode = 9;
    UpdateBanner(1, on, m_overlayEnabled[0]);
}

void NewLWFrameBuffer::SetSelectObjectMode(bool on)
{
    m_selectObject = on;
    m_mouseMode = 10;
    UpdateBanner(2, on, m_overlayEnabled[1]);
}

void NewLWFrameBuffer::SetSelectMaterialMode(bool on)
{
    m_selectMaterial = on;
    m_mouseMode = 11;
    UpdateBanner(3, on, m_overlayEnabled[2]);
}

void NewLWFrameBuffer::SetClickToFocusOverlayEnabled(bool on)
{
    m_overlayEnabled[0] = on;
    m_banner->setVisible(m_clickToFocus && on);
    viewport()->update();
}

void NewLWFrameBuffer::SetSelectObjectOverlayEnabled(bool on)
{
    m_overlayEnabled[1] = on;
    m_banner->setVisible(m_selectObject && on);
    viewport()->update();
}

void NewLWFrameBuffer::SetSelectMaterialOverlayEnabled(bool on)
{
    m_overlayEnabled[2] = on;
    m_banner->setVisible(m_selectMaterial && on);
    viewport()->update();
}

void NewLWFrameBuffer::HideWipeSlider(bool hide)
{
    m_slider->setVisible(!hide);
}

void NewLWFrameBuffer::HideHotbox(bool hide)
{
    m_hotbox->setVisible(!hide);
}

void NewLWFrameBuffer::HideBanner(bool hide)
{
    m_banner->setVisible(!hide);
}

void NewLWFrameBuffer::HideFocusCircle(bool hide)
{
    m_focusCircle->setVisible(!hide);
}

void NewLWFrameBuffer::SetFocusPoint(const QPointF& pixel)
{
    m_focusPoint = pixel;
    m_focusCircle->SetFocusPixel(pixel);
}

// Drops a drag without finishing it: no view size update, no signals, and the pixel listener gets
// no release call. The pivots have to be made interactive again, because drawing a region had
// turned them off.
void NewLWFrameBuffer::CancelInteraction()
{
    m_panning = false;
    m_listenerPressed = false;
    m_regionDrawing = false;
    m_region->SetPivotsInteractive(true);
    m_focusDrag = false;
    m_focusCircle->hide();
}

// ---- region pivots

namespace {

QPen OutlinePen(const QColor& color, qreal width)
{
    return QPen(QBrush(color), width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

// Compares exactly, so only these three angles count as turns; 270, for example, gives 0 although
// it looks the same as -90.
int32_t QuarterOf(float angle)
{
    if (angle == 90.0f)
        return 1;
    if (angle == 180.0f)
        return 2;
    if (angle == -90.0f)
        return 3;
    return 0;
}

} // namespace

RegionPivotObject::RegionPivotObject(PivotID id, QGraphicsPixmapItem* image, RegionObject* region)
    : m_id(id), m_image(image), m_region(region)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    SetFractionX(0.0);
    SetFractionY(0.0);
    // The stacking is buckets 0, region 1, slider 2, pivots 3, so that a handle on the region's
    // edge gets the mouse before the region does.
    setZValue(3.0);
    connect(this, &RegionPivotObject::pivotMoved, region, &RegionObject::on_regionPivotObject_pivotMoved);
}

QRectF RegionPivotObject::boundingRect() const
{
    return QRectF(-5.0, -5.0, 10.0, 10.0);
}

QPainterPath RegionPivotObject::shape() const
{
    QPainterPath path;
    path.addRect(boundingRect());
    return path;
}

void RegionPivotObject::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    // m_shown stops the painting only. The pivot still takes the mouse, which it wouldn't if it
    // were hidden through setVisible as in RegionObject::SetHidden.
    if (m_shown)
        painter->fillRect(boundingRect(), m_color);
}

// Returns the zoomed pixmap's rectangle relative to the item's position, before any rotation; the
// position itself comes back through centre. Since the pixmap is centred, left and top are minus
// half the size.
QRectF RegionPivotObject::ZoomedImage(QPointF& centre) const
{
    centre = m_image->pos();
    const QRectF b = m_image->boundingRect();
    const double z = m_image->scale();
    return QRectF(b.left() * z, b.top() * z, b.width() * z, b.height() * z);
}

void RegionPivotObject::SetFractionX(double fraction)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    const double c = m_flipH ? 1.0 - fraction : fraction;
    QPointF p;
    const QRectF r = ZoomedImage(p);
    switch (m_quarter) {
    case 1:
        setY(p.y() + r.left() + r.width() * c);
        break;
    case 2:
        setX(p.x() + r.right() - r.width() * c);
        break;
    case 3:
        setY(p.y() + r.right() - r.width() * c);
        break;
    default:
        setX(p.x() + r.left() + r.width() * c);
        break;
    }
    m_fractionX = fraction;
    update();
}

void RegionPivotObject::SetFractionY(double fraction)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    const double c = m_flipV ? 1.0 - fraction : fraction;
    QPointF p;
    const QRectF r = ZoomedImage(p);
    switch (m_quarter) {
    case 1:
        // A quarter turn clockwise makes the image's y axis run to the left on screen, hence the
        // count from the bottom edge backwards.
        setX(p.x() + r.bottom() - r.height() * c);
        break;
    case 2:
        setY(p.y() + r.bottom() - r.height() * c);
        break;
    case 3:
        setX(p.x() + r.top() + r.height() * c);
        break;
    default:
        setY(p.y() + r.top() + r.height() * c);
        break;
    }
    m_fractionY = fraction;
    update();
}

// The reverse of the fraction setters, used while dragging. On a turned image a move along the
// scene's x changes the fraction in y. A position outside is pulled back to the edge: with 400
// units around 0, x = 300 gives 1.25, is cut to 1 and lands at 200. An empty image returns early,
// as there is no side to divide by.
void RegionPivotObject::SetSceneX(double x)
{
    QPointF p;
    const QRectF r = ZoomedImage(p);
    const bool plus = m_quarter == 0 || m_quarter == 3;
    const bool imageX = m_quarter == 0 || m_quarter == 2;
    const double side = imageX ? r.width() : r.height();
    if (side <= 0.0)
        return;
    double f = ((plus ? x - p.x() : p.x() - x) + side * 0.5) / side;
    if (f < 0.0 || f > 1.0) {
        f = std::clamp(f, 0.0, 1.0);
        x = p.x() + (plus ? 1.0 : -1.0) * (f * side - side * 0.5);
    }
    setX(x);
    if (imageX)
        m_fractionX = m_flipH ? 1.0 - f : f;
    else
        m_fractionY = m_flipV ? 1.0 - f : f;
    update();
}

void RegionPivotObject::SetSceneY(double y)
{
    QPointF p;
    const QRectF r = ZoomedImage(p);
    const bool plus = m_quarter == 0 || m_quarter == 1;
    const bool imageY = m_quarter == 0 || m_quarter == 2;
    const double side = imageY ? r.height() : r.width();
    if (side <= 0.0)
        return;
    double f = ((plus ? y - p.y() : p.y() - y) + side * 0.5) / side;
    if (f < 0.0 || f > 1.0) {
        f = std::clamp(f, 0.0, 1.0);
        y = p.y() + (plus ? 1.0 : -1.0) * (f * side - side * 0.5);
    }
    setY(y);
    if (imageY)
        m_fractionY = m_flipV ? 1.0 - f : f;
    else
        m_fractionX = m_flipH ? 1.0 - f : f;
    update();
}

void RegionPivotObject::SetScenePos(const QPointF& p)
{
    SetSceneX(p.x());
    SetSceneY(p.y());
}

void RegionPivotObject::SetTransform(bool flipH, bool flipV, int32_t quarter)
{
    m_flipH = flipH;
    m_flipV = flipV;
    m_quarter = quarter;
    // The fractions don't change under a turn or a mirror, but the positions derived from them do,
    // so setting the same values again moves the pivot.
    SetFractionX(m_fractionX);
    SetFractionY(m_fractionY);
}

void RegionPivotObject::SetShown(bool on)
{
    m_shown = on;
    update();
}

void RegionPivotObject::SetColor(const QColor& color)
{
    m_color = color;
    update();
}

void RegionPivotObject::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_dragging = true;
    event->accept();
}

void RegionPivotObject::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (!m_dragging || !m_interactive)
        return;
    // Moves this pivot alone, kept within the image, and then signals its role; the region's slot
    // brings the other pivots into line.
    SetSceneX(event->scenePos().x());
    SetSceneY(event->scenePos().y());
    Q_EMIT pivotMoved(m_id);
}

void RegionPivotObject::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    Q_EMIT m_region->forceUpdateSize();
}

// ---- region rectangle

RegionObject::RegionObject(QGraphicsPixmapItem* image, NewLWFrameBuffer* view) : m_image(image), m_view(view)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setPos(0.0, 0.0);
    setZValue(1.0);
    // The pivots are kept by id, and the table below has its rows in the same order, corners
    // first, then sides. A change to the id values must be matched there. The start is the middle
    // half of the image, from 0.25 to 0.75.
    for (PivotID id = 0; id < 8; ++id)
        m_pivots[id] = new RegionPivotObject(id, image, this);
    static constexpr double kInitial[8][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75},
                                              {0.25, 0.5},  {0.75, 0.5},  {0.5, 0.25},  {0.5, 0.75}};
    for (PivotID id = 0; id < 8; ++id) {
        m_pivots[id]->SetFractionX(kInitial[id][0]);
        m_pivots[id]->SetFractionY(kInitial[id][1]);
    }
}

void RegionObject::AddPivotsToScene(QGraphicsScene* scene)
{
    for (RegionPivotObject* pivot : m_pivots)
        scene->addItem(pivot);
}

QRectF RegionObject::boundingRect() const
{
    // Fixed and generous, so that moving a pivot doesn't need an exact new bound. Mouse hits are
    // decided by shape(), which is the outline itself.
    return QRectF(-10000.0, -10000.0, 20000.0, 20000.0);
}

QPolygonF RegionObject::Outline() const
{
    // Runs around the corners and ends at the first one, so the path is closed. The pivots are in
    // scene coordinates while this item is itself moved during a drag, so its own position has to
    // be subtracted.
    QPolygonF outline;
    for (PivotID id : {RegionPivotObject::TopLeft, RegionPivotObject::BottomLeft, RegionPivotObject::BottomRight,
                       RegionPivotObject::TopRight, RegionPivotObject::TopLeft})
        outline << m_pivots[id]->scenePos() - scenePos();
    return outline;
}

QPainterPath RegionObject::shape() const
{
    QPainterPath path;
    path.addPolygon(Outline());
    path.setFillRule(Qt::WindingFill);
    return path;
}

void RegionObject::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setPen(OutlinePen(m_color, 2.0));
    painter->setBrush(Qt::NoBrush);
    painter->drawPolygon(Outline(), Qt::WindingFill);
}

void RegionObject::SetRect(const QRectF& rect)
{
    const QImage& image = m_view->GetImage();
    const double w = std::max(image.width(), 1), h = std::max(image.height(), 1);
    // Example for a 1000 x 500 image and the rectangle (100, 50, 200, 100): the sides lie at 0.1
    // and 0.3 in both directions and the top handle at (0.2, 0.1). Parts beyond the image are cut
    // off by the pivots, which limit their fractions to 0 to 1.
    const double left = rect.left() / w, right = (rect.left() + rect.width()) / w;
    const double top = rect.top() / h, bottom = (rect.top() + rect.height()) / h;
    auto set = [this](PivotID id, double fx, double fy) {
        m_pivots[id]->SetFractionX(fx);
        m_pivots[id]->SetFractionY(fy);
    };
    set(RegionPivotObject::TopLeft, left, top);
    set(RegionPivotObject::TopRight, right, top);
    set(RegionPivotObject::BottomLeft, left, bottom);
    set(RegionPivotObject::BottomRight, right, bottom);
    set(RegionPivotObject::Top, (left + right) * 0.5, top);
    set(RegionPivotObject::Bottom, (left + right) * 0.5, bottom);
    set(RegionPivotObject::Left, left, (top + bottom) * 0.5);
    set(RegionPivotObject::Right, right, (top + bottom) * 0.5);
    PlacePivots();
}

void RegionObject::SetHidden(bool hidden)
{
    if (hidden == m_hidden)
        return;
    m_hidden = hidden;
    setVisible(!hidden);
    for (RegionPivotObject* pivot : m_pivots)
        pivot->setVisible(!hidden);
}

void RegionObject::SetTransform(bool flipH, bool flipV, float angle)
{
    m_quarter = QuarterOf(angle);
    for (RegionPivotObject* pivot : m_pivots)
        pivot->SetTransform(flipH, flipV, m_quarter);
    prepareGeometryChange();
    update();
}

void RegionObject::PlacePivots()
{
    // Through the fractions, so that turned and mirrored images keep their rectangle.
    for (RegionPivotObject* pivot : m_pivots) {
        pivot->SetFractionX(pivot->GetFractionX());
        pivot->SetFractionY(pivot->GetFractionY());
    }
    prepareGeometryChange();
    update();
}

void RegionObject::SetPivotsVisible(bool on)
{
    for (RegionPivotObject* pivot : m_pivots)
        pivot->SetShown(on);
}

void RegionObject::SetColor(const QColor& color)
{
    m_color = color;
    for (RegionPivotObject* pivot : m_pivots)
        pivot->SetColor(color);
    update();
}

void RegionObject::SetPivotsInteractive(bool on)
{
    for (RegionPivotObject* pivot : m_pivots)
        pivot->SetInteractive(on);
}

QRect RegionObject::PivotRect() const
{
    return QRect(m_pivots[RegionPivotObject::TopLeft]->scenePos().toPoint(),
                 m_pivots[RegionPivotObject::BottomRight]->scenePos().toPoint());
}

void RegionObject::SwapPivots(PivotID a, PivotID b)
{
    // The items trade roles, not positions. The pivot under the mouse keeps its drag and reports
    // its new id from the next move on.
    std::swap(m_pivots[a], m_pivots[b]);
    m_pivots[a]->SetId(a);
    m_pivots[b]->SetId(b);
}

// Restores a proper rectangle after one pivot has moved, in three steps: copy the moved coordinate
// to the pivots that share it, put the side handles back into the middle, then swap roles where
// pivots have crossed. The lambdas look the pivot up at every call, so after a swap they already
// see the new holder of a role.
void RegionObject::on_regionPivotObject_pivotMoved(PivotID id)
{
    using P = RegionPivotObject;
    auto fx = [this](PivotID p) { return m_pivots[p]->GetFractionX(); };
    auto fy = [this](PivotID p) { return m_pivots[p]->GetFractionY(); };
    auto setX = [this](PivotID p, double v) { m_pivots[p]->SetFractionX(v); };
    auto setY = [this](PivotID p, double v) { m_pivots[p]->SetFractionY(v); };

    // A corner drags its neighbours, a side its two corners on its axis.
    switch (id) {
    case P::TopLeft:
        setX(P::BottomLeft, fx(id)), setX(P::Left, fx(id)), setY(P::TopRight, fy(id)), setY(P::Top, fy(id));
        break;
    case P::TopRight:
        setX(P::BottomRight, fx(id)), setX(P::Right, fx(id)), setY(P::TopLeft, fy(id)), setY(P::Top, fy(id));
        break;
    case P::BottomLeft:
        setX(P::TopLeft, fx(id)), setX(P::Left, fx(id)), setY(P::BottomRight, fy(id)), setY(P::Bottom, fy(id));
        break;
    case P::BottomRight:
        setX(P::TopRight, fx(id)), setX(P::Right, fx(id)), setY(P::BottomLeft, fy(id)), setY(P::Bottom, fy(id));
        break;
    case P::Left:
        setX(P::TopLeft, fx(id)), setX(P::BottomLeft, fx(id));
        break;
    case P::Right:
        setX(P::TopRight, fx(id)), setX(P::BottomRight, fx(id));
        break;
    case P::Top:
        setY(P::TopLeft, fy(id)), setY(P::TopRight, fy(id));
        break;
    case P::Bottom:
        setY(P::BottomLeft, fy(id)), setY(P::BottomRight, fy(id));
        break;
    default:
        return;
    }
    // The side handles take the mean of their two corners, so this must follow the corner updates
    // above and come before the crossing checks.
    setX(P::Top, (fx(P::TopLeft) + fx(P::TopRight)) * 0.5);
    setX(P::Bottom, (fx(P::BottomLeft) + fx(P::BottomRight)) * 0.5);
    setY(P::Left, (fy(P::TopLeft) + fy(P::BottomLeft)) * 0.5);
    setY(P::Right, (fy(P::TopRight) + fy(P::BottomRight)) * 0.5);

    // Back into their roles after one was dragged across another.
    if (fx(P::TopLeft) > fx(P::BottomRight) && fy(P::TopLeft) > fy(P::BottomRight))
        SwapPivots(P::TopLeft, P::BottomRight);
    else if (fx(P::TopLeft) > fx(P::TopRight))
        SwapPivots(P::TopLeft, P::TopRight);
    else if (fy(P::TopLeft) > fy(P::BottomLeft))
        SwapPivots(P::TopLeft, P::BottomLeft);
    if (fx(P::TopRight) < fx(P::BottomLeft) && fy(P::TopRight) > fy(P::BottomLeft))
        SwapPivots(P::TopRight, P::BottomLeft);
    else if (fx(P::TopRight) < fx(P::TopLeft))
        SwapPivots(P::TopRight, P::TopLeft);
    else if (fy(P::TopRight) > fy(P::BottomRight))
        SwapPivots(P::TopRight, P::BottomRight);
    if (fx(P::BottomLeft) > fx(P::TopRight) && fy(P::TopRight) > fy(P::BottomLeft))
        SwapPivots(P::BottomLeft, P::TopRight);
    else if (fx(P::BottomLeft) > fx(P::BottomRight))
        SwapPivots(P::BottomLeft, P::BottomRight);
    else if (fy(P::BottomLeft) < fy(P::TopLeft))
        SwapPivots(P::BottomLeft, P::TopLeft);
    if (fx(P::BottomRight) < fx(P::TopLeft) && fy(P::TopLeft) > fy(P::BottomRight))
        SwapPivots(P::BottomRight, P::TopLeft);
    else if (fx(P::BottomRight) < fx(P::BottomLeft))
        SwapPivots(P::BottomRight, P::BottomLeft);
    else if (fy(P::BottomRight) < fy(P::TopRight))
        SwapPivots(P::BottomRight, P::TopRight);
    // Example: Left is dragged to 0.8 while Right is at 0.75. The left corners went along to 0.8,
    // the checks above have already swapped both corner pairs, and this swap makes the handle at
    // 0.75 the left one. The tests after it catch any pair that is still in the wrong order.
    if (fx(P::Left) > fx(P::Right))
        SwapPivots(P::Left, P::Right);
    if (fx(P::TopLeft) > fx(P::TopRight))
        SwapPivots(P::TopLeft, P::TopRight);
    if (fx(P::BottomLeft) > fx(P::BottomRight))
        SwapPivots(P::BottomLeft, P::BottomRight);
    if (fy(P::Top) > fy(P::Bottom))
        SwapPivots(P::Top, P::Bottom);
    if (fy(P::TopLeft) > fy(P::BottomLeft))
        SwapPivots(P::TopLeft, P::BottomLeft);
    if (fy(P::TopRight) > fy(P::BottomRight))
        SwapPivots(P::TopRight, P::BottomRight);
    prepareGeometryChange();
    update();
}

void RegionObject::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_dragging = true;
    m_lastMouse = event->scenePos();
    event->accept();
}

void RegionObject::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (!m_dragging)
        return;
    const QPointF current = event->scenePos();
    // Points from the new position back to the old one, so it is subtracted everywhere below.
    QPointF delta = m_lastMouse - current;
    m_lastMouse = current;

    // The image on screen, turned by the quarter, with whole-unit edges.
    const QPointF p = m_image->pos();
    const QRectF b = m_image->boundingRect();
    const double z = m_image->scale();
    double w = b.width() * z, h = b.height() * z;
    if (m_quarter == 1 || m_quarter == 3)
        std::swap(w, h);
    const double left = std::trunc(p.x() - w * 0.5), right = std::trunc(p.x() + w * 0.5);
    const double top = std::trunc(p.y() - h * 0.5), bottom = std::trunc(p.y() + h * 0.5);
    const QPointF a = m_pivots[RegionPivotObject::TopLeft]->scenePos();
    const QPointF c = m_pivots[RegionPivotObject::BottomRight]->scenePos();
    const double minX = std::min(a.x(), c.x()), maxX = std::max(a.x(), c.x());
    const double minY = std::min(a.y(), c.y()), maxY = std::max(a.y(), c.y());
    // Each limit shortens the move so that the region stops at the image's edge instead of
    // shrinking against it. With the region at 10, the edge at 0 and a pull of 15 to the left, 10
    // - 15 is below 0, so the move is cut to 10.
    if (minX - delta.x() < left)
        delta.setX(minX - left);
    if (maxX - delta.x() > right)
        delta.setX(maxX - right);
    if (minY - delta.y() < top)
        delta.setY(minY - top);
    if (maxY - delta.y() > bottom)
        delta.setY(maxY - bottom);

    moveBy(-delta.x(), -delta.y());
    // The pivots aren't children of this item, so they have to be moved as well. Going through
    // SetSceneX and SetSceneY keeps their fractions up to date, and the position is read before
    // either call changes it.
    for (RegionPivotObject* pivot : m_pivots) {
        const QPointF q = pivot->scenePos();
        pivot->SetSceneX(q.x() - delta.x());
        pivot->SetSceneY(q.y() - delta.y());
    }
    prepareGeometryChange();
    update();
}

void RegionObject::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    m_lastMouse = event->scenePos();
    Q_EMIT forceUpdateSize();
}

// ---- wipe slider

SliderObject::SliderObject(NewLWFrameBuffer* view) : m_view(view)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setZValue(2.0);
    Reset();
}

QRectF SliderObject::boundingRect() const
{
    return QRectF(-4000.0, -4000.0, 8000.0, 8000.0);
}

QPainterPath SliderObject::shape() const
{
    // Only the three handles take the mouse: the centre, the end of the arm and the softness knob.
    // The long line lets clicks through to the items below.
    QPainterPath path;
    path.addEllipse(QRectF(-4.0, -4.0, 8.0, 8.0));
    path.addEllipse(QRectF(124.0, -4.0, 8.0, 8.0));
    path.addEllipse(QPointF(m_knob[0], m_knob[1]), 4.0, 4.0);
    return path;
}

void SliderObject::PlaceKnob()
{
    // Softness 1 puts the knob at -0.1 pi (18 degrees) from the arm and softness 0 at -0.4 pi (72
    // degrees); negative is above the arm, as y points down. The position is in the item's own
    // coordinates, so the rotation turns it along.
    const double theta = ((1.0 - double(m_softness)) * -0.3 - 0.1) * M_PI;
    m_knob[0] = float(1000.0 * kArm * std::cos(theta));
    m_knob[1] = float(1000.0 * kArm * std::sin(theta));
}

void SliderObject::Reset()
{
    m_armAngle = 0.0f;
    m_softness = 1.0f;
    m_direction[0] = kArm;
    m_direction[1] = 0.0f;
    m_knob[0] = float(128.5 * std::cos(-0.31415927));
    m_knob[1] = float(128.5 * std::sin(-0.31415927));
    setRotation(0.0);
    update();
}

void SliderObject::SetSoftnessShown(bool on)
{
    m_softnessShown = on;
    update();
}

void SliderObject::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QPen pen = OutlinePen(m_color, 2.0);
    const QPen dragged = OutlinePen(Qt::green, 2.0);
    painter->setPen(pen);
    if (scene()) {
        painter->setBrush(m_color);
        painter->drawLine(QPointF(0.0, -100.0), QPointF(0.0, 100.0));
    }
    auto handle = [&](const QRectF& r, bool isDragged) {
        painter->setPen(isDragged ? dragged : pen);
        painter->setBrush(isDragged ? QColor(Qt::green) : m_color);
        painter->drawEllipse(r);
    };
    handle(QRectF(-4.0, -4.0, 8.0, 8.0), m_centreDragged);
    handle(QRectF(124.0, -4.0, 8.0, 8.0), m_armDragged);
    if (m_softnessShown) {
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, counter-clockwise: it starts at 288 / 16 = 18
        // degrees and spans 864 / 16 = 54, which is exactly the knob's path between full and no
        // softness.
        painter->drawArc(QRectF(-128.0, -128.0, 256.0, 256.0), 288, 864);
        handle(QRectF(m_knob[0] - 4.0, m_knob[1] - 4.0, 8.0, 8.0), m_softnessDragged);
    }
}

void SliderObject::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The event is in scene coordinates, so the handles are worked out there as well: the arm from
    // the stored direction, the knob by rotating that direction by the softness angle. Each handle
    // reacts within 5 units each way, and the centre wins over the arm and the arm over the knob.
    // A miss is ignored so that the items below get the press.
    const QPointF at = event->scenePos();
    const QPointF centre = scenePos();
    const QPointF arm = centre + QPointF(m_direction[0], m_direction[1]) * 1000.0;
    const double theta = ((1.0 - double(m_softness)) * -0.3 - 0.1) * M_PI;
    const double c = std::cos(theta), s = std::sin(theta);
    const QPointF knob =
        centre + QPointF(m_direction[0] * c - m_direction[1] * s, m_direction[0] * s + m_direction[1] * c) * 1000.0;
    auto near = [&at](const QPointF& p) { return std::fabs(at.x() - p.x()) <= 5.0 && std::fabs(at.y() - p.y()) <= 5.0; };
    if (near(centre))
        m_centreDragged = true;
    else if (near(arm))
        m_armDragged = true;
    else if (near(knob))
        m_softnessDragged = true;
    else {
        event->ignore();
        return;
    }
    update();
    event->accept();
}

void SliderObject::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (!IsAnyDragged())
        return;
    const QPointF mouse = event->scenePos();
    if (m_centreDragged)
        setPos(mouse);
    // Measured from the centre after it may have moved. When the centre itself is dragged the
    // distance is 0, and the fallback direction avoids a division by zero.
    const QPointF toMouse = mouse - scenePos();
    const double length = std::hypot(toMouse.x(), toMouse.y());
    const QPointF v = length > 0.0 ? toMouse / length : QPointF(1.0, 0.0);
    if (m_armDragged) {
        m_direction[0] = float(v.x() * kArm);
        m_direction[1] = float(v.y() * kArm);
        m_armAngle = float(std::atan2(v.y(), v.x()));
        setRotation(double(m_armAngle) * 180.0 / M_PI);
    }
    const double wx = v.x() * kArm, wy = v.y() * kArm;
    const double dx = m_direction[0], dy = m_direction[1];
    const double dot = wx * dx + wy * dy;
    // Lets the softness follow the mouse only while it lies less than 90 degrees from the arm on
    // the knob's side: the first term tests the side of the line from the arm's end to the arm
    // turned by a quarter, the dot product rules out the far half.
    if ((-dy - dx) * (wy - dy) - (wx - dx) * (dx - dy) > 0.0 && dot > 0.0) {
        const double norms = std::hypot(wx, wy) * std::hypot(dx, dy);
        double a = std::acos(std::clamp(dot / norms, -1.0, 1.0)) / M_PI;
        // The angle counts in units of pi. 0.1 gives softness 1, 0.4 gives 0 and 0.25 lands
        // halfway at 0.5; this is the inverse of the formula in PlaceKnob, so both must change
        // together.
        a = std::clamp(a, 0.1, 0.4);
        m_softness = std::clamp(float(1.0 - (a - 0.1) / 0.3), 0.0f, 1.0f);
    }
    if (m_softnessDragged)
        PlaceKnob();
    update();
    Q_EMIT m_view->updateWidgetRV();
}

void SliderObject::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_centreDragged = m_armDragged = m_softnessDragged = false;
    update();
}

// ---- bucket outlines

BucketObject::BucketObject(Framebuffer* record, QGraphicsPixmapItem* image) : m_record(record), m_image(image)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setZValue(0.0);
}

QRectF BucketObject::boundingRect() const
{
    if (!m_image)
        return QRectF(-10000.0, -10000.0, 40000.0, 40000.0);
    // Two extra units on each side make room for the marks' pen, which is 2 wide and drawn half
    // outside its line.
    return m_image->boundingRect().translated(m_offsetX, m_offsetY).adjusted(-2.0, -2.0, 2.0, 2.0);
}

void BucketObject::SetOffsets(double x, double y)
{
    // Must come before the offsets change, because boundingRect() depends on them and the scene
    // needs to clear the old area.
    prepareGeometryChange();
    m_offsetX = x;
    m_offsetY = y;
    update();
}

// The list has its own mutex, which every access takes, so buckets can be added from another
// thread while the view paints. No repaint is triggered here.
void BucketObject::Add(const BucketRect& bucket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buckets.push_back(bucket);
}

void BucketObject::Remove(int32_t x, int32_t y, int32_t width, int32_t height)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // All four numbers must match. Only the first match goes, so a bucket that was added twice
    // needs two calls, and an unknown one is ignored.
    auto it = std::find_if(m_buckets.begin(), m_buckets.end(), [&](const BucketRect& b) {
        return b.x == x && b.y == y && b.width == width && b.height == height;
    });
    if (it != m_buckets.end())
        m_buckets.erase(it);
}

void BucketObject::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buckets.clear();
}

std::vector<BucketRect> BucketObject::Get() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_buckets;
}

// Copies at most kMaxShown buckets under the lock and does the geometry without it, so a render
// thread adding buckets isn't held up by the drawing.
std::vector<QLineF> BucketObject::MarkLines() const
{
    std::vector<BucketRect> shown;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        shown.assign(m_buckets.begin(), m_buckets.begin() + std::min(m_buckets.size(), kMaxShown));
    }
    const double aspect = m_record && m_record->pixelAspect > 0.0f ? double(m_record->pixelAspect) : 1.0;
    const QRectF b = m_image ? m_image->boundingRect() : QRectF();
    // Bucket coordinates count from the image's top left corner, whereas the pixmap is centred, so
    // they are moved by minus half its size. The x values are divided by the pixel aspect like the
    // pixmap's width: at aspect 2 a bucket from 64 to 128 is drawn from 32 to 64.
    const QPointF shift(-b.width() * 0.5 + m_offsetX, -b.height() * 0.5 + m_offsetY);
    std::vector<QLineF> lines;
    lines.reserve(shown.size() * 8);
    for (const BucketRect& r : shown) {
        const double x0 = r.x / aspect, x1 = (r.x + r.width) / aspect;
        const double y0 = r.y, y1 = double(r.y) + r.height;
        auto line = [&](double ax, double ay, double bx, double by) {
            lines.emplace_back(QPointF(ax, ay) + shift, QPointF(bx, by) + shift);
        };
        // Two short strokes of 5 units for each corner, eight lines per bucket, which is what the
        // reserve above counts on.
        line(x0, y0 + 5, x0, y0);
        line(x0, y0, x0 + 5, y0);
        line(x1, y0 + 5, x1, y0);
        line(x1, y0, x1 - 5, y0);
        line(x0, y1 - 5, x0, y1);
        line(x0, y1, x0 + 5, y1);
        line(x1, y1 - 5, x1, y1);
        line(x1, y1, x1 - 5, y1);
    }
    return lines;
}

void BucketObject::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const std::vector<QLineF> lines = MarkLines();
    if (lines.empty())
        return;
    painter->setPen(OutlinePen(Qt::white, 2.0));
    painter->drawLines(lines.data(), int(lines.size()));
}

// ---- pixel readout box

HotboxOverlay::HotboxOverlay(NewLWFrameBuffer* view, QGraphicsPixmapItem* image) : m_view(view), m_image(image)
{
    setAcceptedMouseButtons(Qt::NoButton);
}

QRectF HotboxOverlay::boundingRect() const
{
    if (!m_image)
        return QRectF(-10000.0, -10000.0, 40000.0, 40000.0);
    // The box starts at the item's origin and grows right and down by the zoomed image at most.
    const QRectF b = m_image->boundingRect();
    const double z = std::max(m_image->scale(), 1.0);
    return QRectF(-2.0, -2.0, b.width() * z + 4.0, b.height() * z + 4.0);
}

void HotboxOverlay::SetFirst(const QPoint& pixel)
{
    const QImage& image = m_view->GetImage();
    m_first = pixel;
    // The place is kept as a fraction of the image's size at this moment. Pixel 100 of 400 is
    // 0.25, and after a change to a width of 800 the box stands at pixel 200.
    m_firstFx = image.width() > 0 ? double(pixel.x()) / image.width() : 0.0;
    m_firstFy = image.height() > 0 ? double(pixel.y()) / image.height() : 0.0;
}

void HotboxOverlay::SetSecond(const QPoint& pixel)
{
    const QImage& image = m_view->GetImage();
    m_second = pixel;
    m_secondFx = image.width() > 0 ? double(pixel.x()) / image.width() : 0.0;
    m_secondFy = image.height() > 0 ? double(pixel.y()) / image.height() : 0.0;
}

void HotboxOverlay::Place()
{
    const QImage& image = m_view->GetImage();
    const double z = m_view->GetZoom();
    // Goes from fraction to zoomed pixels and through the view to the scene, and rounds to whole
    // units so that the thin outline stays crisp. The bounds depend on zoom and pixmap size, hence
    // the call to prepareGeometryChange before the move.
    const QPoint item(int(z * image.width() * m_firstFx), int(z * image.height() * m_firstFy));
    const QPointF scenePoint = m_view->mapToScene(m_view->MapItemPointToView(item));
    prepareGeometryChange();
    setPos(QPointF(std::round(scenePoint.x()), std::round(scenePoint.y())));
}

void HotboxOverlay::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    const QImage& image = m_view->GetImage();
    const double z = m_view->GetZoom();
    painter->setPen(OutlinePen(Qt::red, 1.0));
    painter->setBrush(Qt::NoBrush);
    // A single pixel is framed at its size on screen, so 4 x 4 units at zoom 4. For an area the
    // frame spans from the first to the second pixel: 10 pixels apart at zoom 2 makes it 21 wide.
    if (m_first == m_second)
        painter->drawRect(QRectF(-1.0, -1.0, z, z));
    else
        painter->drawRect(QRectF(-1.0, -1.0, z * (m_secondFx - m_firstFx) * image.width() + 1.0,
                                 z * (m_secondFy - m_firstFy) * image.height() + 1.0));
}

// ---- mode banner

OverlayObject::OverlayObject(NewLWFrameBuffer* view) : m_view(view)
{
    setAcceptedMouseButtons(Qt::NoButton);
}

QRectF OverlayObject::boundingRect() const
{
    return QRectF(-10000.0, -10000.0, 20000.0, 20000.0);
}

// fromRight is the distance of the text's start from the right edge in pixels. It is fixed by hand
// for each text, so a changed text needs a new number. Unknown modes return null, and paint then
// draws the frame without text.
const char* OverlayObject::ModeText(int32_t mode, int& fromRight)
{
    switch (mode) {
    case 1:
        fromRight = 295;
        return "Click/Drag: Set Focus Distance Alt+Drag: Sel CoC Radius";
    case 2:
        fromRight = 111;
        return "Select Object Mode";
    case 3:
        fromRight = 117;
        return "Select Material Mode";
    default:
        fromRight = 0;
        return nullptr;
    }
}

void OverlayObject::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->setPen(OutlinePen(Qt::white, 6.0));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(m_view->rect());
    int fromRight = 0;
    if (const char* text = ModeText(m_mode, fromRight)) {
        const QSize size = m_view->viewport()->size();
        painter->drawText(QPointF(size.width() - fromRight, size.height() - 10), QString::fromUtf8(text));
    }
}

// ---- focus circle

CoCObject::CoCObject(NewLWFrameBuffer* view, QGraphicsPixmapItem* image) : m_view(view), m_image(image)
{
    setAcceptedMouseButtons(Qt::NoButton);
}

QRectF CoCObject::boundingRect() const
{
    return QRectF(-10000.0, -10000.0, 20000.0, 20000.0);
}

void CoCObject::SetRadius(float radius)
{
    // In scene units, so the caller multiplies by the zoom. The fixed bounds reach 10000 units
    // each way, so a new radius needs a repaint but no change of geometry.
    m_radius = radius;
    update();
}

void CoCObject::SetFocusPixel(const QPointF& pixel)
{
    const QImage& image = m_view->GetImage();
    // Stored as fractions like the hotbox, so that Place can find the same spot again after a zoom
    // or a new image size. An empty image gives 0.
    m_fx = image.width() > 0 ? pixel.x() / image.width() : 0.0;
    m_fy = image.height() > 0 ? pixel.y() / image.height() : 0.0;
    Place();
}

void CoCObject::Place()
{
    const QImage& image = m_view->GetImage();
    const double z = m_view->GetZoom();
    const QPoint item(int(z * image.width() * m_fx), int(z * image.height() * m_fy));
    const QPointF scenePoint = m_view->mapToScene(m_view->MapItemPointToView(item));
    setPos(QPointF(std::round(scenePoint.x()), std::round(scenePoint.y())));
}

void CoCObject::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    painter->drawEllipse(QPointF(0.0, 0.0), double(m_radius), double(m_radius));
}

// ---- throttled trigger

ThrottledServiceTrigger::ThrottledServiceTrigger(int intervalMs, const QString& name, QObject* parent)
    : QObject(parent)
{
    setObjectName(name);
    m_timer = new QTimer(this);
    // Single shot: after it has fired, the timer stays idle until the next request starts it
    // again.
    m_timer->setSingleShot(true);
    m_timer->setInterval(intervalMs);
    connect(m_timer, &QTimer::timeout, this, &ThrottledServiceTrigger::triggered);
}

bool ThrottledServiceTrigger::IsRunning() const
{
    return m_timer->isActive();
}

// A request while the timer runs is absorbed and doesn't restart it, so a steady stream can't
// postpone the signal. With an interval of 100 ms, requests at 0, 30 and 90 give one signal at
// about 100, and one at 110 gives the next at about 210.
void ThrottledServiceTrigger::request()
{
    if (!m_timer->isActive())
        m_timer->start();
}
