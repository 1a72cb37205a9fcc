/*
 * Moves post-effect and denoise settings between host elements and the renderer's parameter
 * objects, in both directions. For a render, ApplyCameraPostEffects takes the source element of
 * each effect from the frame and passes it to a reader, which fills the camera's parameter object
 * in place; a missing source switches that effect off. The writers go the other way and store
 * parameter objects back under the same ids. Colours cross through the ColorConverter, and the
 * streak angle changes between the host's radians and the renderer's whole degrees. Only the
 * depth-of-field reader for renders applies the scene scale and consults the camera object.
 */
#include "PostEffectParams.h"

#include "AOVList.h"
#include "ColorSettings.h"
#include "PostEffectState.h"
#include "PostEffectsVideoPost.h"
#include "SceneCommon.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/ObjectQueries.h"
#include "base/PFXCurve.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/tintalooks.h>
#include <lw/lwpostfx.h>
#include <lw/lwscene.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr Int32 RS_ABORT_ON_MISSING = 20302;

// These ids are read directly from the host camera and the document when ReadRenderDOFParams
// derives focus and blur.
constexpr Int32 kCameraFocusDistance = 1010;
constexpr Int32 kCameraFocusObject = 1130;
constexpr Int32 kCameraFocalLength = 500;
constexpr Int32 kCameraFNumber = 1201;
constexpr Int32 kDocumentUnitScale = 2117;
constexpr Int32 kNullObjectType = 5155;

float F(const HostElement* e, Int32 id)
{
    return GetParamFloat32(e, id);
}

Vector FromLW(const LWVector3& v)
{
    return Vector(v.x, v.y, v.z);
}

// Reports an assertion and returns null when there is nothing to write to. The writers then fill a
// local scratch container instead, so their setters need no checks and the values are dropped on
// return.
BaseContainer* WritableData(HostElement* element)
{
    BaseContainer* data = element ? element->GetDataInstance() : nullptr;
    if (!data)
        ReportAssertion("PostEffectParams", __LINE__);
    return data;
}

// The file of an LWFile setting for the frame, resolved for the render: the resolved path, the
// unresolved one when the render stops at missing files, else empty.
std::string ResolveEffectFile(const HostElement* source, Int32 id, const FrameInfo& frame)
{
    const BaseContainer* data = source ? source->GetDataInstance() : nullptr;
    const auto* file = data ? static_cast<const LWFile*>(data->GetCustomData(id, LWFILE_DATATYPE)) : nullptr;
    if (!file)
        return std::string();
    HostPath path;
    // The path is first worked out for the frame's time and rate, so one setting can name a
    // different file on each frame; the texture lookup then works on that frame's path.
    file->ResolveFileAtTime(path, frame.time, frame.frameRate);
    if (path.IsEmpty())
        return std::string();
    const HostPath resolved = ResolveTexturePath(const_cast<TexturePathResolver*>(&frame.textures), path, true);
    if (!resolved.IsEmpty())
        return resolved.GetString().ToUtf8();
    // Keeping the unresolved path leaves the renderer a file name it can fail on. An empty path
    // means the effect simply goes without its file.
    return frame.notRenderSetting20302 ? std::string() : path.GetString().ToUtf8();
}

void SetCurve(BaseContainer& data, Int32 id, const LWArray<LWVector2>& points)
{
    // Each call stores a new curve object, so a curve that is already held elsewhere is not
    // altered.
    auto curve = std::make_shared<PFXCurvePoints>();
    curve->Assign(points);
    data.Set(id, HostVariant(std::shared_ptr<const CustomDataValue>(curve)));
}

bool ReadCurve(const BaseContainer& data, Int32 id, LWArray<LWVector2>& out)
{
    // The cast relies on the data type id in the lookup: only data stored as LWPFXCURVE_DATATYPE
    // may reach it.
    const auto* curve = static_cast<const PFXCurvePoints*>(data.GetCustomData(id, LWPFXCURVE_DATATYPE));
    if (!curve)
        return false;
    // Callers reuse one array for several curves, so it is emptied before the points go in. When
    // the setting holds no curve, the function has already returned and the array is untouched.
    out = LWArray<LWVector2>();
    curve->ToLWVector2Array(out);
    return true;
}

} // namespace

void ReadPhysicalCameraParams(LWPhysicalCameraParams& p, const HostElement* s, const ColorConverter& converter,
                              Int32 projection)
{
    // Without a source the object is reset to defaults before it is disabled, so no values from an
    // earlier read stay behind. The bloom, flare, streak, LUT and colour-control readers do the
    // same.
    if (!s) {
        p = LW_PhysicalCameraParams_GetDefaults();
        p.SetEnabled(false);
        return;
    }
    p.SetEnabled(GetParamBool(s, PFX_PHYSICAL_ON));
    p.SetISO(F(s, PFX_PHYSICAL_ISO));
    p.SetShutterTimeRatio(F(s, PFX_PHYSICAL_SHUTTER));
    p.SetFStop(F(s, PFX_PHYSICAL_FSTOP));
    p.SetWhitepoint(converter.ToRenderRGB(GetParamVector(s, PFX_PHYSICAL_WHITEPOINT)));
    // Only a perspective lens (or one not known) darkens towards the corners.
    p.SetVignetting(projection >= 2 ? 0.0f : F(s, PFX_PHYSICAL_VIGNETTING));
    p.SetAllowedOverexposure(F(s, PFX_PHYSICAL_OVEREXPOSURE));
    p.SetAllowDesaturation(GetParamBool(s, PFX_PHYSICAL_DESATURATION));
    p.SetBlackCrushThreshold(F(s, PFX_PHYSICAL_CRUSH_THRESHOLD));
    p.SetBlackCrushAmount(F(s, PFX_PHYSICAL_CRUSH_AMOUNT));
    p.SetSaturation(F(s, PFX_PHYSICAL_SATURATION));
}

void ReadBloomParams(LWBloomParams& p, const HostElement* s, const ColorConverter& converter)
{
    if (!s) {
        p = LW_BloomParams_GetDefaults();
        p.SetEnabled(false);
        return;
    }
    p.SetEnabled(GetParamBool(s, PFX_BLOOM_ON));
    p.SetThreshold(F(s, PFX_BLOOM_THRESHOLD));
    p.SetSoftness(F(s, PFX_BLOOM_SOFTNESS));
    p.SetIntensity(F(s, PFX_BLOOM_INTENSITY));
    // The tints sit under consecutive ids that start at PFX_BLOOM_TINT1, so tint i is read from
    // that id plus i. WriteBloomParams depends on the same layout.
    for (int i = 0; i < LWBloomParams::kTintCount; ++i)
        p.SetTint(i, converter.ToRenderRGB(GetParamVector(s, PFX_BLOOM_TINT1 + i)));
}

void ReadFlareParams(LWFlareParams& p, const HostElement* s, const ColorConverter& converter)
{
    if (!s) {
        p = LW_FlareParams_GetDefaults();
        p.SetEnabled(false);
        return;
    }
    p.SetEnabled(GetParamBool(s, PFX_FLARE_ON));
    p.SetThreshold(F(s, PFX_FLARE_THRESHOLD));
    p.SetSoftness(F(s, PFX_FLARE_SOFTNESS));
    p.SetChromatic(F(s, PFX_FLARE_CHROMATIC));
    p.SetSize(F(s, PFX_FLARE_SIZE));
    p.SetHalo(F(s, PFX_FLARE_HALO));
    p.SetIntensity(F(s, PFX_FLARE_INTENSITY));
    // As with bloom, the flare tints occupy consecutive ids from PFX_FLARE_TINT1.
    for (int i = 0; i < LWFlareParams::kTintCount; ++i)
        p.SetTint(i, converter.ToRenderRGB(GetParamVector(s, PFX_FLARE_TINT1 + i)));
}

void ReadStreakParams(LWStreakParams& p, const HostElement* s)
{
    if (!s) {
        p = LW_StreakParams_GetDefaults();
        p.SetEnabled(false);
        return;
    }
    p.SetEnabled(GetParamBool(s, PFX_STREAK_ON));
    p.SetThreshold(F(s, PFX_STREAK_THRESHOLD));
    p.SetSoftness(F(s, PFX_STREAK_SOFTNESS));
    p.SetTail(F(s, PFX_STREAK_TAIL));
    // Negative counts become 0 before the cast; without this, -1 would turn into 4294967295
    // streaks.
    p.SetNumber(uint32_t(std::max<Int32>(0, GetParamInt(s, PFX_STREAK_NUMBER))));
    // The host angle is in radians and the parameter takes whole degrees, cut towards zero: 0.8 is
    // 45.84 degrees and gives 45, -0.8 gives -45.
    p.SetAngle(int32_t(std::trunc(GetParamFloat(s, PFX_STREAK_ANGLE) * kRadiansToDegrees)));
    p.SetIntensity(F(s, PFX_STREAK_INTENSITY));
}

void ReadLUTParams(LWLUTParams& p, const HostElement* s)
{
    if (!s) {
        p = LW_LUTParams_GetDefaults();
        p.SetEnabled(false);
        return;
    }
    p.SetEnabled(GetParamBool(s, PFX_LUT_ON));
    // The path is passed on as stored; unlike the bokeh and camera images it does not go through
    // ResolveEffectFile.
    p.SetFilePath(GetParamPath(s, PFX_LUT_FILE).GetString().ToUtf8().c_str());
    p.SetApplyColorManagementBeforeLUT(GetParamBool(s, PFX_LUT_CM_BEFORE));
    p.SetConvertToLogBeforeLUT(GetParamBool(s, PFX_LUT_LOG));
    p.SetStrength(F(s, PFX_LUT_STRENGTH));
}

void ReadColorControlParams(LWColorControlParams& p, const HostElement* s)
{
    // Defaults come first even when there is a source, because a curve missing from the container
    // is skipped below and must then keep its default shape.
    p = LW_ColorControlParams_GetDefaults();
    if (!s) {
        p.SetEnabled(false);
        return;
    }
    p.SetEnabled(GetParamBool(s, PFX_CC_ON));
    p.SetExposure(F(s, PFX_CC_EXPOSURE));
    p.SetContrast(F(s, PFX_CC_CONTRAST));
    // The curves are custom data and need the container itself. If it is missing, the switch,
    // exposure and contrast set above still hold and the curves stay at their defaults.
    const BaseContainer* data = s->GetDataInstance();
    if (!data) {
        ReportAssertion("PostEffectParams", __LINE__);
        return;
    }
    LWArray<LWVector2> curve;
    if (ReadCurve(*data, PFX_CC_RGB, curve))
        p.SetRGBCurve(curve);
    if (ReadCurve(*data, PFX_CC_RED, curve))
        p.SetRedCurve(curve);
    if (ReadCurve(*data, PFX_CC_GREEN, curve))
        p.SetGreenCurve(curve);
    if (ReadCurve(*data, PFX_CC_BLUE, curve))
        p.SetBlueCurve(curve);
}

// Reads the element's own values without scaling or looking at a camera, and reports through
// derive what should come from the camera: derive[0] for the focus distance, derive[1] for the
// circle of confusion. Without a source both are true.
void ReadDOFParams(LWDOFParams& p, bool derive[2], const HostElement* s)
{
    if (!s) {
        p = LW_DOFParams_GetDefaults();
        p.SetEnabled(false);
        derive[0] = derive[1] = true;
        return;
    }
    p.SetEnabled(GetParamBool(s, PFX_DOF_ON));
    const Int32 mode = GetParamInt(s, PFX_DOF_DERIVE);
    // Mode 0 gives false and false, mode 1 true and false, mode 2 true and true. WriteDOFParams
    // folds the pair back into the mode.
    derive[0] = mode == 1 || mode == 2;
    derive[1] = mode == 2;
    p.SetFocusDistance(F(s, PFX_DOF_FOCUS));
    p.SetCoCRadius(F(s, PFX_DOF_COC));
    p.SetPower(F(s, PFX_DOF_POWER));
    p.SetAspect(F(s, PFX_DOF_ASPECT));
    p.SetBladeCount(uint32_t(std::max<Int32>(0, GetParamInt(s, PFX_DOF_BLADES))));
    p.SetBladeAngle(F(s, PFX_DOF_BLADE_ANGLE));
}

// The render version of ReadDOFParams: it settles the derived values itself and applies the scene
// scale. Without a source it only disables the effect and leaves the other parameters alone.
void ReadRenderDOFParams(LWDOFParams& p, const HostElement* s, HostObject* cameraObject, const FrameInfo& frame)
{
    if (!s) {
        p.SetEnabled(false);
        return;
    }
    const double scale = frame.sceneScale.scale;
    p.SetEnabled(GetParamBool(s, PFX_DOF_ON));
    double focus = GetParamFloat(s, PFX_DOF_FOCUS);
    double coc = GetParamFloat(s, PFX_DOF_COC);
    const Int32 mode = GetParamInt(s, PFX_DOF_DERIVE);
    // With mode 0, or when no camera is found, the element's own focus distance and radius stay in
    // use.
    HostObject* camera = mode != 0 && cameraObject ? GetCameraObject(cameraObject) : nullptr;
    if (camera) {
        focus = GetParamFloat(camera, kCameraFocusDistance);
        const BaseContainer* data = camera->GetDataInstance();
        HostElement* target = data ? data->GetLink(kCameraFocusObject, frame.document) : nullptr;
        // A focus target replaces the camera's distance only when it is a null object. The focus
        // is then the straight-line distance between the two positions: offsets that differ by 3,
        // 4 and 0 give 5.
        if (target && target->IsInstanceOf(kNullObjectType)) {
            const Vector a = camera->GetMg().off;
            // A target that is not an object takes the camera's own position, which makes the
            // distance 0 instead of dereferencing null.
            const Vector b = target->ToObject() ? target->ToObject()->GetMg().off : a;
            focus = std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
        }
        if (mode == 2) {
            const double focal = data ? data->GetFloat(kCameraFocalLength, 36.0) : 36.0;
            const double fNumber = data ? data->GetFloat(kCameraFNumber, 8.0) : 8.0;
            // Lens lengths are in millimetres. 0.1 fits a scene measured in centimetres and stays
            // in force when the document has no unit scale or the conversion fails.
            double unit = 0.1;
            const BaseContainer* docData = frame.document ? frame.document->GetDataInstance() : nullptr;
            if (const auto* us = docData ? static_cast<const UnitScaleData*>(
                                               docData->GetCustomData(kDocumentUnitScale, CUSTOMDATATYPE_UNITSCALE))
                                         : nullptr) {
                double factor = 0.0;
                // Millimetres of the lens into scene units.
                if (GetUnitFactor(UnitScaleData(1.0, UNIT_MM), *us, factor))
                    unit = factor;
            }
            // Focal length divided by f-number is the aperture's diameter, and the 2 halves it to
            // a radius. With 36 mm, f/8 and a unit of 0.1 this is 3.6 / 16 = 0.225. The lower
            // limits keep the division defined: zero for both inputs gives 0.1 / 0.02 = 5.
            coc = unit * std::max(1.0, focal) / (std::max(0.01, fNumber) * 2.0);
        }
    }
    // Both lengths are scaled once, here at the end, so values from the element and from the
    // camera are treated alike and must still be unscaled up to this point.
    p.SetFocusDistance(float(focus * scale));
    p.SetCoCRadius(float(coc * scale));
    p.SetPower(F(s, PFX_DOF_POWER));
    p.SetAspect(F(s, PFX_DOF_ASPECT));
    p.SetBladeCount(uint32_t(std::max<Int32>(0, GetParamInt(s, PFX_DOF_BLADES))));
    p.SetBladeAngle(F(s, PFX_DOF_BLADE_ANGLE));
    // With the bokeh switch off, an empty path is set, which also replaces the path of an earlier
    // read.
    const std::string bokeh = GetParamBool(s, PFX_DOF_BOKEH_ON) ? ResolveEffectFile(s, PFX_DOF_BOKEH_IMAGE, frame)
                                                                 : std::string();
    p.SetBokehImagePath(bokeh.c_str());
    static const char* const kNormalizations[] = {"LW_BOKEHNORMALIZATION_NONE", "LW_BOKEHNORMALIZATION_UNITINTENSITY",
                                                  "LW_BOKEHNORMALIZATION_WHITECOLORSUM"};
    const Int32 normalization = GetParamInt(s, PFX_DOF_BOKEH_NORMALIZATION);
    // The check guards the array index; a value outside 0 to 2 leaves the normalization as it was.
    if (normalization >= 0 && normalization <= 2)
        p.SetBokehNormalization(kNormalizations[normalization]);
}

void ReadCameraImageEffectParams(LWCameraImageEffectParams& p, const HostElement* s, const FrameInfo& frame)
{
    if (!s) {
        p.SetEnabled(false);
        return;
    }
    p.SetEnabled(GetParamBool(s, PFX_IMAGE_ON));
    // The file is looked up only for an enabled effect, so the switch has to be set first. A
    // disabled effect gets an empty path.
    const std::string path = p.GetEnabled() ? ResolveEffectFile(s, PFX_IMAGE_FILE, frame) : std::string();
    p.SetImagePath(path.c_str());
}

void ReadTintaLooksParams(LWTintaLooksParams& p, const HostElement* looks)
{
    // The on state comes from the node's own enabled flag, not from a parameter as in the other
    // effects.
    p.SetEnabled(looks && IsNodeEnabled(looks));
    if (!looks)
        return;
    zentor::TintaLooksHybridInterface* service = zentor::GetTintaLooksHybridInterface();
    // Without the service only the enabled flag has been updated; strength and look data keep
    // their previous values.
    if (!service)
        return;
    p.SetLookStrength(float(service->GetLookStrengthFromVideoPost(looks)));
    const std::vector<UInt8> session = service->GetSessionDataFromVideoPost(looks);
    LWArray<uint8_t> data;
    // The array needs its full size before the copy, since std::copy writes into existing elements
    // and does not add any.
    data.resize(session.size());
    std::copy(session.begin(), session.end(), data.begin());
    p.SetLooksData(data);
}

void WritePhysicalCameraParams(HostElement* element, const LWPhysicalCameraParams& p, const ColorConverter& converter)
{
    BaseContainer scratch;
    BaseContainer* data = WritableData(element);
    BaseContainer& d = data ? *data : scratch;
    d.SetBool(PFX_PHYSICAL_ON, p.GetEnabled());
    d.SetFloat(PFX_PHYSICAL_ISO, p.GetISO());
    d.SetFloat(PFX_PHYSICAL_SHUTTER, p.GetShutterTimeRatio());
    d.SetFloat(PFX_PHYSICAL_FSTOP, p.GetFStop());
    // FromRender undoes the ToRenderRGB conversion of the reader, so the container holds the
    // colour in the host's terms.
    d.Set(PFX_PHYSICAL_WHITEPOINT, HostVariant(converter.FromRender(FromLW(p.GetWhitepoint()))));
    d.SetFloat(PFX_PHYSICAL_VIGNETTING, p.GetVignetting());
    d.SetFloat(PFX_PHYSICAL_OVEREXPOSURE, p.GetAllowedOverexposure());
    d.SetBool(PFX_PHYSICAL_DESATURATION, p.GetAllowDesaturation());
    d.SetFloat(PFX_PHYSICAL_CRUSH_THRESHOLD, p.GetBlackCrushThreshold());
    d.SetFloat(PFX_PHYSICAL_CRUSH_AMOUNT, p.GetBlackCrushAmount());
    d.SetFloat(PFX_PHYSICAL_SATURATION, p.GetSaturation());
}

void WriteBloomParams(HostElement* element, const LWBloomParams& p, const ColorConverter& converter)
{
    BaseContainer scratch;
    BaseContainer* data = WritableData(element);
    BaseContainer& d = data ? *data : scratch;
    d.SetBool(PFX_BLOOM_ON, p.GetEnabled());
    d.SetFloat(PFX_BLOOM_THRESHOLD, p.GetThreshold());
    d.SetFloat(PFX_BLOOM_SOFTNESS, p.GetSoftness());
    d.SetFloat(PFX_BLOOM_INTENSITY, p.GetIntensity());
    for (int i = 0; i < LWBloomParams::kTintCount; ++i)
        d.Set(PFX_BLOOM_TINT1 + i, HostVariant(converter.FromRender(FromLW(p.GetTint(i)))));
}

void WriteFlareParams(HostElement* element, const LWFlareParams& p, const ColorConverter& converter)
{
    BaseContainer scratch;
    BaseContainer* data = WritableData(element);
    BaseContainer& d = data ? *data : scratch;
    d.SetBool(PFX_FLARE_ON, p.GetEnabled());
    d.SetFloat(PFX_FLARE_THRESHOLD, p.GetThreshold());
    d.SetFloat(PFX_FLARE_SOFTNESS, p.GetSoftness());
    d.SetFloat(PFX_FLARE_CHROMATIC, p.GetChromatic());
    d.SetFloat(PFX_FLARE_SIZE, p.GetSize());
    d.SetFloat(PFX_FLARE_HALO, p.GetHalo());
    d.SetFloat(PFX_FLARE_INTENSITY, p.GetIntensity());
    for (int i = 0; i < LWFlareParams::kTintCount; ++i)
        d.Set(PFX_FLARE_TINT1 + i, HostVariant(converter.FromRender(FromLW(p.GetTint(i)))));
}

void WriteStreakParams(HostElement* element, const LWStreakParams& p)
{
    BaseContainer scratch;
    BaseContainer* data = WritableData(element);
    BaseContainer& d = data ? *data : scratch;
    d.SetBool(PFX_STREAK_ON, p.GetEnabled());
    d.SetFloat(PFX_STREAK_THRESHOLD, p.GetThreshold());
    d.SetFloat(PFX_STREAK_SOFTNESS, p.GetSoftness());
    d.SetFloat(PFX_STREAK_TAIL, p.GetTail());
    d.SetInt32(PFX_STREAK_NUMBER, Int32(p.GetNumber()));
    // Turns whole degrees back into the radians the reader expects: 45 is stored as about 0.7854.
    d.SetFloat(PFX_STREAK_ANGLE, double(p.GetAngle()) * kDegreesToRadians);
    d.SetFloat(PFX_STREAK_INTENSITY, p.GetIntensity());
}

void WriteLUTParams(HostElement* element, const LWLUTParams& p)
{
    BaseContainer scratch;
    BaseContainer* data = WritableData(element);
    BaseContainer& d = data ? *data : scratch;
    d.SetBool(PFX_LUT_ON, p.GetEnabled());
    d.Set(PFX_LUT_FILE, HostVariant(HostPath(HostString(p.GetFilePath()))));
    d.SetBool(PFX_LUT_CM_BEFORE, p.GetApplyColorManagementBeforeLUT());
    d.SetBool(PFX_LUT_LOG, p.GetConvertToLogBeforeLUT());
    d.SetFloat(PFX_LUT_STRENGTH, p.GetStrength());
}

void WriteColorControlParams(HostElement* element, const LWColorControlParams& p)
{
    BaseContainer scratch;
    BaseContainer* data = WritableData(element);
    BaseContainer& d = data ? *data : scratch;
    d.SetBool(PFX_CC_ON, p.GetEnabled());
    d.SetFloat(PFX_CC_EXPOSURE, p.GetExposure());
    d.SetFloat(PFX_CC_CONTRAST, p.GetContrast());
    // All four curves are written each time, replacing whatever the container held under those
    // ids.
    SetCurve(d, PFX_CC_RGB, p.GetRGBCurve());
    SetCurve(d, PFX_CC_RED, p.GetRedCurve());
    SetCurve(d, PFX_CC_GREEN, p.GetGreenCurve());
    SetCurve(d, PFX_CC_BLUE, p.GetBlueCurve());
}

void WriteDOFParams(HostElement* element, const LWDOFParams& p, const bool derive[2])
{
    // The values go through SetParameter on the element and not into its container, so the scratch
    // fallback of the other writers does not apply and a null element has to stop here.
    if (!element) {
        ReportAssertion("PostEffectParams", __LINE__);
        return;
    }
    // The mode is rebuilt from the pair: both flags give 2, derive[0] alone gives 1, anything else
    // gives 0, so derive[1] on its own is not kept. Distances are stored unscaled, as
    // ReadDOFParams reads them.
    auto set = [&](Int32 id, const HostVariant& v) { element->SetParameter(DescriptionId(id), v, 0); };
    set(PFX_DOF_ON, HostVariant(p.GetEnabled()));
    set(PFX_DOF_DERIVE, HostVariant(Int32(derive[0] && derive[1] ? 2 : derive[0] ? 1 : 0)));
    set(PFX_DOF_FOCUS, HostVariant(double(p.GetFocusDistance())));
    set(PFX_DOF_COC, HostVariant(double(p.GetCoCRadius())));
    set(PFX_DOF_POWER, HostVariant(double(p.GetPower())));
    set(PFX_DOF_ASPECT, HostVariant(double(p.GetAspect())));
    set(PFX_DOF_BLADES, HostVariant(Int32(p.GetBladeCount())));
    set(PFX_DOF_BLADE_ANGLE, HostVariant(double(p.GetBladeAngle())));
}

void WriteTintaLooksParams(HostElement* element, const LWTintaLooksParams& p)
{
    if (!element)
        return;
    SetNodeEnabled(element, p.GetEnabled());
    // The strength is written only for an enabled look, so switching one off keeps its stored
    // strength. The look data itself is not written back.
    if (p.GetEnabled())
        element->SetParameter(DescriptionId(10004), HostVariant(double(p.GetLookStrength())), 0);
}

void WriteDenoiseSettings(HostElement* rendererVideoPost, const DenoiseSettings& s)
{
    BaseContainer scratch;
    BaseContainer* data = WritableData(rendererVideoPost);
    BaseContainer& d = data ? *data : scratch;
    // Engine 0 means denoising is off. The engine id is then left alone, so the earlier selection
    // is still there when denoising is switched on again.
    d.SetBool(RS_DENOISE, s.engine != 0);
    if (s.engine == 1 || s.engine == 2)
        d.SetInt32(RS_DENOISE_ENGINE, s.engine);
    else if (s.engine == 3 && IsGPUComputePlatformAvailable(0))
        d.SetInt32(RS_DENOISE_ENGINE, 3);
    d.SetBool(RS_DENOISE_AUTOCREATE_AOVS, s.autoCreateAOVs);
    d.SetBool(RS_DENOISE_ALL_AOVS, s.denoiseAOVs);
    d.SetBool(RS_DENOISE_SHOW_AOVS, s.showAddBuffers);
    d.SetBool(RS_DENOISE_SAVE_BUFFERS, s.saveAddBuffers);
    d.SetFloat(RS_DENOISE_ALTUS_KC1, s.kc1);
    d.SetFloat(RS_DENOISE_ALTUS_KC2, s.kc2);
    d.SetFloat(RS_DENOISE_ALTUS_KC4, s.kc4);
    d.SetFloat(RS_DENOISE_ALTUS_KF, s.kf);
    d.SetFloat(RS_DENOISE_OPTIX_BUDGET_BUCKET, s.bucketOverhead);
    d.SetFloat(RS_DENOISE_OPTIX_BUDGET_PROGRESSIVE, s.progOverhead);
}

void ReadDenoiseSettingsFromVideoPost(DenoiseSettings& s, const HostElement* rendererVideoPost)
{
    // Without a container the caller's settings stay exactly as passed in, so they should hold
    // usable values beforehand.
    const BaseContainer* d = rendererVideoPost ? rendererVideoPost->GetDataInstance() : nullptr;
    if (!d)
        return;
    const Int32 engine = GetDenoiseEngine(d);
    // An engine outside 0 to 3 is ignored and the caller's value stays, while the fields below are
    // still read.
    if (engine >= 0 && engine <= 3)
        s.engine = engine;
    s.autoCreateAOVs = d->GetBool(RS_DENOISE_AUTOCREATE_AOVS);
    s.denoiseAOVs = d->GetBool(RS_DENOISE_ALL_AOVS);
    s.showAddBuffers = d->GetBool(RS_DENOISE_SHOW_AOVS);
    s.saveAddBuffers = d->GetBool(RS_DENOISE_SAVE_BUFFERS);
    s.kc1 = float(d->GetFloat(RS_DENOISE_ALTUS_KC1));
    s.kc2 = float(d->GetFloat(RS_DENOISE_ALTUS_KC2));
    s.kc4 = float(d->GetFloat(RS_DENOISE_ALTUS_KC4));
    s.kf = float(d->GetFloat(RS_DENOISE_ALTUS_KF));
    s.bucketOverhead = float(d->GetFloat(RS_DENOISE_OPTIX_BUDGET_BUCKET));
    s.progOverhead = float(d->GetFloat(RS_DENOISE_OPTIX_BUDGET_PROGRESSIVE));
}

// Fills the effect parameters of one render camera. The projection matters only to vignetting, and
// the camera object only to depth of field, where focus and blur may be derived from it. Without a
// render camera nothing happens.
void ApplyCameraPostEffects(Int32 projection, LWCamera* camera, HostObject* cameraObject, FrameInfo& frame)
{
    if (!camera)
        return;
    using S = PostEffectSources;
    const PostEffectSources& s = frame.postEffectSources;
    const ColorConverter& converter = frame.colorConverter;
    // The getters hand out the camera's own parameter objects, so the readers change the camera
    // directly and nothing has to be set back.
    ReadPhysicalCameraParams(camera->GetPhysicalCameraParams(), s.Get(S::PhysicalCamera), converter, projection);
    ReadRenderDOFParams(camera->GetDOFParams(), s.Get(S::DepthOfField), cameraObject, frame);
    ReadCameraImageEffectParams(camera->GetCameraImageEffectParams(), s.Get(S::CameraImage), frame);
    ReadBloomParams(camera->GetBloomParams(), s.Get(S::Bloom), converter);
    ReadFlareParams(camera->GetFlareParams(), s.Get(S::Flare), converter);
    ReadStreakParams(camera->GetStreakParams(), s.Get(S::Streak));
    ReadColorControlParams(camera->GetColorControlParams(), s.Get(S::ColorControls));
    ReadLUTParams(camera->GetLUTParams(), s.Get(S::Lut));
    ReadTintaLooksParams(camera->GetTintaLooksParams(), s.Get(S::ColorGrading));
}
