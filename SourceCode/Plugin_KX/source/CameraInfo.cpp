/*
 * Carries a core camera with its lens, depth-of-field and post-effect settings through a flat
 * record of plain values, and picks the camera a render should use. FromCamera fills the record
 * and ToCamera writes it back, field by field in the same order, so the two have to change
 * together. Read turns raw bytes into a record and refuses or clamps whatever ToCamera could not
 * take as it stands, such as non-finite floats or a region outside the image. FindRenderCamera is
 * independent of the record and works on the host's document and views.
 */
#include "CameraInfo.h"

#include <kx/elements.h>
#include <kx/render.h>
#include <lw/lwpostfx.h>
#include <lw/lwscene.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Null becomes an empty text, and a text longer than N - 1 characters is cut there, so the array
// ends up terminated either way. The text goes through "%s" so that a percent sign in a path or
// name is copied literally.
template <size_t N>
void PutText(char (&out)[N], const char* text)
{
    std::snprintf(out, N, "%s", text ? text : "");
}

// For arrays filled from raw bytes, which may hold no terminator at all. A shorter text keeps its
// own terminator and is unaffected; a full array loses its last character.
template <size_t N>
void TerminateText(char (&text)[N])
{
    text[N - 1] = '\0';
}

void PutColour(float (&out)[3], const LWVector3& c)
{
    out[0] = c.x;
    out[1] = c.y;
    out[2] = c.z;
}

LWVector3 Colour(const float (&c)[3])
{
    return LWVector3{c[0], c[1], c[2]};
}

// Points beyond kMaxCurvePoints are dropped from the end. Slots after the stored count are not
// written, so a reader has to go by curveCounts.
void PutCurve(CameraInfo& record, int index, const LWArray<LWVector2>& curve)
{
    const uint32_t count = uint32_t(std::min<size_t>(curve.size(), CameraInfo::kMaxCurvePoints));
    record.curveCounts[index] = count;
    for (uint32_t i = 0; i < count; ++i) {
        record.curves[index][i][0] = curve[i].x;
        record.curves[index][i][1] = curve[i].y;
    }
}

// Clamps the count again, because ToCamera also accepts records that did not pass through Read,
// and a larger count would read past the array.
LWArray<LWVector2> Curve(const CameraInfo& record, int index)
{
    LWArray<LWVector2> curve;
    const uint32_t count = std::min(record.curveCounts[index], CameraInfo::kMaxCurvePoints);
    for (uint32_t i = 0; i < count; ++i)
        curve.push_back(LWVector2{record.curves[index][i][0], record.curves[index][i][1]});
    return curve;
}

} // namespace

// Fills the caller's record from the camera, with -1 as the sample argument wherever the core asks
// for one; ToCamera passes the same. Several settings share one array, so the slot numbers here
// are a contract with ToCamera: dofValues, for instance, holds focus distance, circle of
// confusion, power and aspect in that order.
void CameraInfo::FromCamera(CameraInfo& r, const LWCamera& camera)
{
    PutText(r.name, camera.GetName());
    PutText(r.typeName, camera.GetProjectionType());
    camera.GetTransformationMatrix(r.matrix, -1);
    const LWCamera::Sample& s = camera.GetSample(-1);
    r.fieldOfView = s.fieldOfView;
    r.aspect = s.aspect;
    // Stored inverted and turned back in ToCamera: a pixel aspect of 2 is kept as 0.5.
    r.pixelAspectReciprocal = 1.0f / s.pixelAspect;
    r.nearClip = s.nearClip;
    r.farClip = s.farClip;
    r.filmOffset[0] = s.lensShift.x;
    r.filmOffset[1] = s.lensShift.y;
    r.filmSize[0] = s.filmSize.x;
    r.filmSize[1] = s.filmSize.y;
    r.cylindricalOn = camera.cylindricalOn;
    r.cylindrical[0] = camera.cylindrical[0];
    r.cylindrical[1] = camera.cylindrical[1];
    r.fisheye[0] = camera.fisheye[0];
    r.fisheye[1] = camera.fisheye[1];
    r.stereoValue1 = camera.stereoValue;
    r.stereoDistanceOn = camera.stereoDistanceOn;
    r.stereoDistance = camera.stereoDistance;
    r.stereoValues[0] = camera.stereoValues[0];
    r.stereoValues[1] = camera.stereoValues[1];
    PutText(r.stereoMode, camera.stereoMode.c_str());
    r.resolution[0] = camera.GetImageWidth();
    r.resolution[1] = camera.GetImageHeight();
    // Slots 0 and 1 hold the image size, 2 and 3 the region's offset, 4 and 5 its width and
    // height. Read clamps them on that understanding.
    camera.GetRegion(r.resolution[2], r.resolution[3], r.resolution[4], r.resolution[5]);

    const LWDOFParams& dof = camera.GetDOFParams();
    r.dofEnabled = dof.GetEnabled();
    r.dofValues[0] = dof.GetFocusDistance();
    r.dofValues[1] = dof.GetCoCRadius();
    r.dofValues[2] = dof.GetPower();
    r.dofValues[3] = dof.GetAspect();
    r.dofBladeCount = dof.GetBladeCount();
    r.dofBladeAngle = dof.GetBladeAngle();
    PutText(r.dofBokehImage, dof.GetBokehImagePath());
    PutText(r.dofBokehNormalization, dof.GetBokehNormalization());

    const LWPhysicalCameraParams& pc = camera.GetPhysicalCameraParams();
    r.physicalEnabled = pc.GetEnabled();
    r.physicalSecondSwitch = pc.GetSecondSwitch();
    r.physicalValues[0] = pc.GetISO();
    r.physicalValues[1] = pc.GetShutterTimeRatio();
    r.physicalValues[2] = pc.GetFStop();
    PutColour(r.physicalWhitepoint, pc.GetWhitepoint());
    r.physicalVignetting = pc.GetVignetting();
    r.physicalAllowedOverexposure = pc.GetAllowedOverexposure();
    r.physicalAllowDesaturation = pc.GetAllowDesaturation();
    // The saturation shares this array with the two black-crush values and sits in its last slot.
    r.physicalBlackCrush[0] = pc.GetBlackCrushThreshold();
    r.physicalBlackCrush[1] = pc.GetBlackCrushAmount();
    r.physicalBlackCrush[2] = pc.GetSaturation();

    const LWCameraImageEffectParams& effect = camera.GetCameraImageEffectParams();
    r.imageEffectEnabled = effect.GetEnabled();
    PutText(r.imageEffectPath, effect.GetImagePath());

    const LWBloomParams& bloom = camera.GetBloomParams();
    r.bloomEnabled = bloom.GetEnabled();
    r.bloomThreshold = bloom.GetThreshold();
    r.bloomSoftness = bloom.GetSoftness();
    // Read checks the tints as one run of 15 floats, five tints of three, so a different tint
    // count needs a new number there. The flare tints below are checked as 18 floats, six tints.
    for (int i = 0; i < LWBloomParams::kTintCount; ++i)
        PutColour(r.bloomTints[i], bloom.GetTint(i));
    r.bloomIntensity = bloom.GetIntensity();

    const LWStreakParams& streak = camera.GetStreakParams();
    r.streakEnabled = streak.GetEnabled();
    r.streakValues[0] = streak.GetThreshold();
    r.streakValues[1] = streak.GetSoftness();
    r.streakValues[2] = streak.GetTail();
    r.streakNumber = streak.GetNumber();
    r.streakAngle = streak.GetAngle();
    r.streakIntensity = streak.GetIntensity();

    const LWFlareParams& flare = camera.GetFlareParams();
    r.flareEnabled = flare.GetEnabled();
    r.flareValues[0] = flare.GetThreshold();
    r.flareValues[1] = flare.GetSoftness();
    r.flareValues[2] = flare.GetChromatic();
    r.flareValues[3] = flare.GetSize();
    r.flareValues[4] = flare.GetHalo();
    for (int i = 0; i < LWFlareParams::kTintCount; ++i)
        PutColour(r.flareTints[i], flare.GetTint(i));
    r.flareIntensity = flare.GetIntensity();

    const LWLUTParams& lut = camera.GetLUTParams();
    r.lutEnabled = lut.GetEnabled();
    PutText(r.lutPath, lut.GetFilePath());
    r.lutColorManagementFirst = lut.GetApplyColorManagementBeforeLUT();
    r.lutLogFirst = lut.GetConvertToLogBeforeLUT();
    r.lutStrength = lut.GetStrength();

    const LWColorControlParams& cc = camera.GetColorControlParams();
    r.colorControlsEnabled = cc.GetEnabled();
    r.exposure = cc.GetExposure();
    r.contrast = cc.GetContrast();
    // Curve slots are 0 for RGB, 1 for red, 2 for green and 3 for blue. ToCamera reads them back
    // by the same numbers.
    PutCurve(r, 0, cc.GetRGBCurve());
    PutCurve(r, 1, cc.GetRedCurve());
    PutCurve(r, 2, cc.GetGreenCurve());
    PutCurve(r, 3, cc.GetBlueCurve());

    const LWColorManagementParams& cm = camera.GetColorManagementParams();
    r.colorManagementEnabled = cm.GetEnabled();
    PutText(r.displayMode, cm.GetDisplayMode());
    r.colorManagementValue = cm.GetValue();
    // The core's texts 2 to 4 go into record slots 0 to 2; ToCamera adds the same offset of 2 when
    // it writes them back.
    for (int i = 0; i < 3; ++i)
        PutText(r.colorManagementTexts[i], cm.GetText(i + 2));
}

// Writes the record back without checking it. A record built from outside bytes has to come
// through Read first, which ensures terminated texts, finite numbers and a pixel aspect that can
// be divided by.
void CameraInfo::ToCamera(const CameraInfo& r, LWCamera& camera)
{
    camera.SetName(r.name);
    camera.SetProjectionType(r.typeName);
    LWMatrix4x4 m;
    // The record keeps the matrix as 16 floats row by row: row 2, column 1 comes from index 9.
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            m.m[row][col] = r.matrix[row * 4 + col];
    camera.SetTransform(m, -1);
    camera.SetFieldOfView(r.fieldOfView, 1, -1);
    camera.SetAspect(r.aspect, -1);
    // Undoes the reciprocal stored by FromCamera. Read refuses zero and negative values, so this
    // division is defined for the records it accepts.
    camera.SetPixelAspect(1.0f / r.pixelAspectReciprocal, -1);
    camera.SetNearClip(r.nearClip, -1);
    camera.SetFarClip(r.farClip, -1);
    camera.SetLensShift(r.filmOffset[0], r.filmOffset[1], -1);
    camera.SetFilmSize(r.filmSize[0], r.filmSize[1], -1);
    // Switches are numbers in the record, and here as below any value other than zero means on.
    camera.SetCylindricalValues(r.cylindricalOn != 0, r.cylindrical[0], r.cylindrical[1]);
    camera.SetFisheyeValues(r.fisheye[0], r.fisheye[1]);
    camera.SetStereoSphericalValue(r.stereoValue1);
    camera.SetStereoSphericalDistanceEnabled(r.stereoDistanceOn != 0);
    camera.SetStereoSphericalDistance(r.stereoDistance);
    camera.SetStereoSphericalValues(r.stereoValues[0], r.stereoValues[1]);
    camera.SetStereoSphericalMode(r.stereoMode);
    // Size and region go in together, in the slot order that GetRegion filled in FromCamera.
    camera.SetImageSizeAndRegion(r.resolution[0], r.resolution[1], r.resolution[2], r.resolution[3], r.resolution[4],
                                 r.resolution[5]);

    LWDOFParams& dof = camera.GetDOFParams();
    dof.SetEnabled(r.dofEnabled != 0);
    dof.SetFocusDistance(r.dofValues[0]);
    dof.SetCoCRadius(r.dofValues[1]);
    dof.SetPower(r.dofValues[2]);
    dof.SetAspect(r.dofValues[3]);
    dof.SetBladeCount(r.dofBladeCount);
    dof.SetBladeAngle(r.dofBladeAngle);
    dof.SetBokehImagePath(r.dofBokehImage);
    dof.SetBokehNormalization(r.dofBokehNormalization);

    LWPhysicalCameraParams& pc = camera.GetPhysicalCameraParams();
    pc.SetEnabled(r.physicalEnabled != 0);
    pc.SetSecondSwitch(r.physicalSecondSwitch != 0);
    pc.SetISO(r.physicalValues[0]);
    pc.SetShutterTimeRatio(r.physicalValues[1]);
    pc.SetFStop(r.physicalValues[2]);
    pc.SetWhitepoint(Colour(r.physicalWhitepoint));
    pc.SetVignetting(r.physicalVignetting);
    pc.SetAllowedOverexposure(r.physicalAllowedOverexposure);
    pc.SetAllowDesaturation(r.physicalAllowDesaturation != 0);
    pc.SetBlackCrushThreshold(r.physicalBlackCrush[0]);
    pc.SetBlackCrushAmount(r.physicalBlackCrush[1]);
    pc.SetSaturation(r.physicalBlackCrush[2]);

    LWCameraImageEffectParams& effect = camera.GetCameraImageEffectParams();
    effect.SetEnabled(r.imageEffectEnabled != 0);
    effect.SetImagePath(r.imageEffectPath);

    LWBloomParams& bloom = camera.GetBloomParams();
    bloom.SetEnabled(r.bloomEnabled != 0);
    bloom.SetThreshold(r.bloomThreshold);
    bloom.SetSoftness(r.bloomSoftness);
    for (int i = 0; i < LWBloomParams::kTintCount; ++i)
        bloom.SetTint(i, Colour(r.bloomTints[i]));
    bloom.SetIntensity(r.bloomIntensity);

    LWStreakParams& streak = camera.GetStreakParams();
    streak.SetEnabled(r.streakEnabled != 0);
    streak.SetThreshold(r.streakValues[0]);
    streak.SetSoftness(r.streakValues[1]);
    streak.SetTail(r.streakValues[2]);
    streak.SetNumber(r.streakNumber);
    streak.SetAngle(r.streakAngle);
    streak.SetIntensity(r.streakIntensity);

    LWFlareParams& flare = camera.GetFlareParams();
    flare.SetEnabled(r.flareEnabled != 0);
    flare.SetThreshold(r.flareValues[0]);
    flare.SetSoftness(r.flareValues[1]);
    flare.SetChromatic(r.flareValues[2]);
    flare.SetSize(r.flareValues[3]);
    flare.SetHalo(r.flareValues[4]);
    for (int i = 0; i < LWFlareParams::kTintCount; ++i)
        flare.SetTint(i, Colour(r.flareTints[i]));
    flare.SetIntensity(r.flareIntensity);

    LWLUTParams& lut = camera.GetLUTParams();
    lut.SetEnabled(r.lutEnabled != 0);
    lut.SetFilePath(r.lutPath);
    lut.SetApplyColorManagementBeforeLUT(r.lutColorManagementFirst != 0);
    lut.SetConvertToLogBeforeLUT(r.lutLogFirst != 0);
    lut.SetStrength(r.lutStrength);

    LWColorControlParams& cc = camera.GetColorControlParams();
    cc.SetEnabled(r.colorControlsEnabled != 0);
    cc.SetExposure(r.exposure);
    cc.SetContrast(r.contrast);
    // Each curve is rebuilt with just its stored number of points, so a count of zero hands the
    // core an empty curve.
    cc.SetRGBCurve(Curve(r, 0));
    cc.SetRedCurve(Curve(r, 1));
    cc.SetGreenCurve(Curve(r, 2));
    cc.SetBlueCurve(Curve(r, 3));

    LWColorManagementParams& cm = camera.GetColorManagementParams();
    cm.SetEnabled(r.colorManagementEnabled != 0);
    cm.SetDisplayMode(r.displayMode);
    cm.SetValue(r.colorManagementValue);
    for (int i = 0; i < 3; ++i)
        cm.SetText(i + 2, r.colorManagementTexts[i]);
}

// Works on a local copy and assigns it at the very end, so record keeps its old content whenever
// this returns false. Bad floats and a bad pixel aspect are refused, while oversized counts,
// unterminated texts and a region outside the image are corrected and accepted.
bool CameraInfo::Read(const void* bytes, size_t size, CameraInfo& record)
{
    // The size has to match exactly: the bytes are a memory image of the struct, so a record
    // written with another layout of a different size is turned away here.
    if (!bytes || size != sizeof(CameraInfo))
        return false;
    CameraInfo r;
    // Copied rather than cast, so the source bytes need no particular alignment. This requires
    // CameraInfo to stay trivially copyable, without strings or other owning members.
    std::memcpy(&r, bytes, sizeof r);
    // Every float of the record, where they lie.
    const auto finite = [](const float* values, size_t count) {
        // Refuses NaN as well as both infinities.
        for (size_t i = 0; i < count; ++i)
            if (!std::isfinite(values[i]))
                return false;
        return true;
    };
    // Each entry is a start and a number of floats. Entries that begin at a single member but
    // count more, such as the seven from fieldOfView or the two from exposure, run on into the
    // members declared behind it. Moving or inserting a member in such a run means changing this
    // table too, and a new float elsewhere needs an entry of its own.
    const struct {
        const float* first;
        size_t count;
    } floats[] = {
        {r.matrix, 16}, {&r.fieldOfView, 7}, {r.filmSize, 2}, {r.cylindrical, 2}, {r.fisheye, 2},
        {&r.stereoValue1, 1}, {&r.stereoDistance, 1}, {r.stereoValues, 2}, {r.dofValues, 4}, {&r.dofBladeAngle, 1},
        {r.physicalValues, 3}, {r.physicalWhitepoint, 3}, {&r.physicalVignetting, 2}, {r.physicalBlackCrush, 3},
        {&r.bloomThreshold, 2}, {&r.bloomTints[0][0], 15}, {&r.bloomIntensity, 1}, {r.streakValues, 3},
        {&r.streakIntensity, 1}, {r.flareValues, 5}, {&r.flareTints[0][0], 18}, {&r.flareIntensity, 1},
        {&r.lutStrength, 1}, {&r.exposure, 2}, {&r.colorManagementValue, 1},
    };
    for (const auto& f : floats)
        if (!finite(f.first, f.count))
            return false;
    // The pixel aspect is its reciprocal: zero would make it endless.
    if (!(r.pixelAspectReciprocal > 0.0f))
        return false;
    // The count is clamped before the points are checked, otherwise a large count would send the
    // check past the array. Two floats make a point, so a count of 3 checks 6 floats. Points
    // behind the count may hold anything, since Curve does not read them.
    for (int c = 0; c < 4; ++c) {
        r.curveCounts[c] = std::min(r.curveCounts[c], kMaxCurvePoints);
        if (!finite(&r.curves[c][0][0], size_t(r.curveCounts[c]) * 2))
            return false;
    }
    // The texts came in as raw bytes, and ToCamera passes them on as C strings, so each has to end
    // inside its array. A new text member needs its line here.
    TerminateText(r.name);
    TerminateText(r.typeName);
    TerminateText(r.stereoMode);
    TerminateText(r.dofBokehImage);
    TerminateText(r.dofBokehNormalization);
    TerminateText(r.imageEffectPath);
    TerminateText(r.lutPath);
    TerminateText(r.displayMode);
    for (auto& text : r.colorManagementTexts)
        TerminateText(text);
    // The region inside a resolution of at most 65536 a side.
    uint32_t* res = r.resolution;
    // The order of these steps matters: size first, then offset, then extent. With the offset at
    // most the size, the unsigned subtractions below cannot wrap. For a width of 1920, an offset
    // of 1800 and a region width of 400 leave 120; an offset of 2000 becomes 1920 and leaves a
    // region width of 0.
    res[0] = std::min(res[0], kMaxResolution);
    res[1] = std::min(res[1], kMaxResolution);
    res[2] = std::min(res[2], res[0]);
    res[3] = std::min(res[3], res[1]);
    res[4] = std::min(res[4], res[0] - res[2]);
    res[5] = std::min(res[5], res[1] - res[3]);
    record = r;
    return true;
}

// Answers with a camera and the view it came from. An override camera is returned with a null
// view; an override view replaces the document's active one; an override of another type is
// ignored. Both results are null when no view is found, so callers have to check them.
void FindRenderCamera(HostDocument* document, HostElement* overrideElement, HostObject*& camera, HostView*& view)
{
    camera = nullptr;
    // Without a document the view starts as null, yet an override can still supply a view or a
    // camera.
    view = document ? document->GetActiveView() : nullptr;
    if (overrideElement) {
        if (overrideElement->GetType() == ViewType) {
            view = dynamic_cast<HostView*>(overrideElement);
        } else if (overrideElement->IsInstanceOf(Ocamera)) {
            camera = dynamic_cast<HostObject*>(overrideElement);
            // The active view was fetched above and is dropped again, since the camera was given
            // directly and does not belong to it.
            view = nullptr;
            return;
        }
    }
    if (!view)
        return;
    // The host answers a linked camera only when it is a camera object.
    if (HostObject* linked = view->GetSceneCamera()) {
        // The view's linked scene camera takes precedence; the editor camera is the fallback for a
        // view without one. The view stays set in both cases.
        camera = linked;
        return;
    }
    camera = view->GetEditorCamera();
}
