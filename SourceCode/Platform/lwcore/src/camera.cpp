// The core camera: image size, region, projection and the per-sample transform and lens.
#include "lw/lwcore.h"
#include "lw/lwrecordtest.h"
#include "state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The first entry doubles as the default that Reset picks, so reordering the list changes what a
// fresh camera is. SetProjectionType accepts exactly these strings.
const char* const kProjectionTypes[] = {
    "LW_CAMERA_TYPE_PERSPECTIVE", "LW_CAMERA_TYPE_ORTHOGONAL",  "LW_CAMERA_TYPE_FISHEYE",
    "LW_CAMERA_TYPE_SPHERICAL",   "LW_CAMERA_TYPE_CYLINDRICAL", "LW_CAMERA_TYPE_STEREO_SPHERICAL",
};
const char* const kStereoModes[] = {
    "LW_STEREOSPHERICALMODE_SIDEBYSIDE",
    "LW_STEREOSPHERICALMODE_TOPBOTTOM",
    "LW_STEREOSPHERICALMODE_LEFTONLY",
    "LW_STEREOSPHERICALMODE_RIGHTONLY",
};

// N is deduced from the table, so adding a name needs no change here. The null test has to come
// first because strcmp may not be given null; the match is exact and case-sensitive.
template <size_t N>
bool OneOf(const char* text, const char* const (&names)[N])
{
    return text && std::any_of(std::begin(names), std::end(names), [&](const char* n) { return !std::strcmp(n, text); });
}

// A comparison of bytes, not of values: 0.0 and -0.0 count as different, and matrices holding the
// same NaN bits count as equal.
bool SameMatrix(const LWMatrix4x4& a, const LWMatrix4x4& b)
{
    return std::memcmp(a.m, b.m, sizeof a.m) == 0;
}

struct DefaultCamera : LWCamera {};

} // namespace

// Reset leaves one sample in m_samples, and GetSample and Edit rely on that list never being
// empty.
LWCamera::LWCamera()
{
    Reset();
}

// Members are copied one by one, so a field added to the camera has to be added here as well, or
// the target keeps its old value after an assignment.
LWCamera& LWCamera::operator=(const LWCamera& other)
{
    if (this == &other)
        return *this;
    m_width = other.m_width;
    m_height = other.m_height;
    std::copy(std::begin(other.m_region), std::end(other.m_region), m_region);
    std::copy(std::begin(other.m_requestedRegion), std::end(other.m_requestedRegion), m_requestedRegion);
    m_name = other.m_name;
    m_projection = other.m_projection;
    m_samples = other.m_samples;
    std::copy(std::begin(other.fisheye), std::end(other.fisheye), fisheye);
    cylindricalOn = other.cylindricalOn;
    std::copy(std::begin(other.cylindrical), std::end(other.cylindrical), cylindrical);
    stereoValue = other.stereoValue;
    std::copy(std::begin(other.stereoValues), std::end(other.stereoValues), stereoValues);
    stereoMode = other.stereoMode;
    stereoDistanceOn = other.stereoDistanceOn;
    stereoDistance = other.stereoDistance;
    m_physicalCamera = other.m_physicalCamera;
    m_dof = other.m_dof;
    m_imageEffect = other.m_imageEffect;
    m_bloom = other.m_bloom;
    m_streak = other.m_streak;
    m_flare = other.m_flare;
    m_lut = other.m_lut;
    m_colorControls = other.m_colorControls;
    m_tintaLooks = other.m_tintaLooks;
    m_colorManagement = other.m_colorManagement;
    return *this;
}

void LWCamera::Reset()
{
    m_width = m_height = 0;
    std::fill(std::begin(m_region), std::end(m_region), 0u);
    std::fill(std::begin(m_requestedRegion), std::end(m_requestedRegion), 0u);
    m_name = LWString();
    m_projection = kProjectionTypes[0];
    Sample sample;
    // A 36 mm lens on a 36 mm film.
    sample.fieldOfView = 2.0f * std::atan2(36.0f, 72.0f);
    sample.nearClip = LW_Camera_GetDefaultNearClip(-1);
    // Drops the motion samples and leaves exactly one, which later samples are copied from.
    m_samples.assign(1, sample);
    fisheye[0] = fisheye[1] = 0.0f;
    cylindricalOn = false;
    cylindrical[0] = cylindrical[1] = 0.0f;
    stereoValue = 0.0f;
    stereoValues[0] = stereoValues[1] = 0.0f;
    stereoMode = kStereoModes[0];
    stereoDistanceOn = false;
    stereoDistance = 0.0f;
    m_physicalCamera = LW_PhysicalCameraParams_GetDefaults();
    m_dof = LW_DOFParams_GetDefaults();
    m_imageEffect = LW_CameraImageEffectParams_GetDefaults();
    m_bloom = LW_BloomParams_GetDefaults();
    m_streak = LW_StreakParams_GetDefaults();
    m_flare = LW_FlareParams_GetDefaults();
    m_lut = LW_LUTParams_GetDefaults();
    m_colorControls = LW_ColorControlParams_GetDefaults();
    m_tintaLooks = LW_TintaLooksParams_GetDefaults();
    m_colorManagement = LW_ColorManagementParams_GetDefaults();
}

void LWCamera::SetImageSizeAndRegion(uint32_t width, uint32_t height, uint32_t regionX, uint32_t regionY,
                                     uint32_t regionWidth, uint32_t regionHeight)
{
    m_width = width;
    m_height = height;
    // The region is kept as asked for, before clamping, for GetRequestedRegion.
    const uint32_t requested[4] = {regionX, regionY, regionWidth, regionHeight};
    std::copy(std::begin(requested), std::end(requested), m_requestedRegion);
    // The origin is clamped before the size, so that the unsigned subtractions below cannot wrap.
    // In an image 1920 wide, x 1800 with width 400 becomes 1800 and 120; x 2000 becomes 1920 with
    // width 0.
    m_region[0] = std::min(regionX, width);
    m_region[1] = std::min(regionY, height);
    m_region[2] = std::min(regionWidth, width - m_region[0]);
    m_region[3] = std::min(regionHeight, height - m_region[1]);
    // The record receives the arguments as given, not the clamped region, so that a replay goes
    // through the same clamping.
    if (lwcore::Recording()) {
        const float values[6] = {float(width), float(height), float(regionX), float(regionY), float(regionWidth),
                                 float(regionHeight)};
        lwcore::RecordTranslation(LWTestCallKind::CameraSetImageSizeAndRegion, this, -1, 0, values, 6);
    }
}

void LWCamera::GetRequestedRegion(uint32_t& x, uint32_t& y, uint32_t& width, uint32_t& height) const
{
    x = m_requestedRegion[0];
    y = m_requestedRegion[1];
    width = m_requestedRegion[2];
    height = m_requestedRegion[3];
}

void LWCamera::GetRegion(uint32_t& x, uint32_t& y, uint32_t& width, uint32_t& height) const
{
    x = m_region[0];
    y = m_region[1];
    width = m_region[2];
    height = m_region[3];
}

void LWCamera::SetName(const char* name)
{
    m_name = LWString(name);
}

bool LWCamera::SetProjectionType(const char* typeName)
{
    // An unknown or null name is logged and refused, and the projection set before stays in force.
    if (!OneOf(typeName, kProjectionTypes)) {
        LW_Log(LW_LOG_ERROR, "Camera: unknown projection type '%s'", typeName ? typeName : "");
        return false;
    }
    m_projection = typeName;
    return true;
}

// Gives the sample to write to, growing the list when needed; null when the index is outside 0 to
// kMaxSamples - 1. The pointer holds only until the list next grows or is reset.
LWCamera::Sample* LWCamera::Edit(int sample)
{
    if (sample < 0 || sample >= kMaxSamples) {
        LW_Log(LW_LOG_ERROR, "Camera: motion sample %d out of range", sample);
        return nullptr;
    }
    if (size_t(sample) >= m_samples.size())
        m_samples.resize(size_t(sample) + 1, m_samples.back());
    return &m_samples[size_t(sample)];
}

// Sample -1 changes every sample that exists now; ones added later inherit the value through
// Edit's copy. Any other index out of range changes nothing, since Edit logs it and returns null.
template <class F>
void LWCamera::ForSamples(int sample, F&& change)
{
    if (sample == -1) {
        for (Sample& s : m_samples)
            change(s);
    } else if (Sample* s = Edit(sample)) {
        change(*s);
    }
}

void LWCamera::SetTransform(const LWMatrix4x4& transform, int sample)
{
    ForSamples(sample, [&](Sample& s) { s.transform = transform; });
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::CameraSetTransform, this, sample, 0, &transform.m[0][0], 16);
}

const LWCamera::Sample& LWCamera::GetSample(int sample) const
{
    // Reads never fail or grow the list: a negative index gives the first sample and one past the
    // end gives the last, so a camera with one sample answers alike for every index.
    const size_t i = sample < 0 ? 0 : std::min(size_t(sample), m_samples.size() - 1);
    return m_samples[i];
}

LWMatrix4x4 LWCamera::GetTransform(int sample) const
{
    return GetSample(sample).transform;
}

void LWCamera::GetTransformationMatrix(float (&matrix)[16], int sample) const
{
    const LWMatrix4x4 t = GetSample(sample).transform;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            matrix[r * 4 + c] = t.m[r][c];
}

// The matrix is stored by rows for column vectors looking along +z, with depth running from -1 at
// the near plane to 1 at the far one. Every projection type other than orthogonal gets the
// perspective form.
void LWCamera::GetProjectionMatrix(float (&matrix)[16], int sample) const
{
    const Sample& s = GetSample(sample);
    std::fill(std::begin(matrix), std::end(matrix), 0.0f);
    const double n = s.nearClip, f = s.farClip;
    // An infinite or huge far distance takes the limits of the formulas below, which would
    // otherwise compute infinity over infinity.
    const bool endless = !std::isfinite(f) || f >= 1e30;
    const double aspect = s.aspect > 0.0f ? s.aspect : 1.0f;
    if (m_projection == "LW_CAMERA_TYPE_ORTHOGONAL") {
        // Here the field of view is a width in scene units, not an angle. Aspect multiplies it
        // into the height: width 4 and aspect 0.5 cover a height of 2, so matrix[5] is 1.
        const double width = s.fieldOfView > 0.0f ? s.fieldOfView : 1.0;
        matrix[0] = float(2.0 / width);
        matrix[5] = float(2.0 / (width * aspect));
        matrix[10] = endless ? 0.0f : float(2.0 / (f - n));
        matrix[11] = endless ? -1.0f : float(-(f + n) / (f - n));
        matrix[15] = 1.0f;
        return;
    }
    const double halfTan = std::tan(0.5 * double(s.fieldOfView));
    // The default field of view has a half tangent of 0.5, giving a scale of 2. An angle of zero
    // gives scale 0 instead of a division by zero.
    const double xScale = halfTan > 0.0 ? 1.0 / halfTan : 0.0;
    matrix[0] = float(xScale);
    matrix[5] = float(xScale / aspect);
    matrix[10] = endless ? 1.0f : float((f + n) / (f - n));
    matrix[11] = endless ? float(-2.0 * n) : float(-2.0 * f * n / (f - n));
    // Puts z into w for the perspective divide. At z = n the depth row gives -n, hence -1 after
    // dividing; at z = f it gives f, hence 1.
    matrix[14] = 1.0f;
}

// Only transforms count: samples that differ just in field of view or clipping are not motion.
// Comparing each with the first is enough, as any change along the way differs from it.
bool LWCamera::HasMotion() const
{
    for (size_t i = 1; i < m_samples.size(); ++i)
        if (!SameMatrix(m_samples[i].transform, m_samples[0].transform))
            return true;
    return false;
}

// The value is in radians for the perspective matrix and a width for the orthogonal one; the mode
// is stored beside it and does not alter how GetProjectionMatrix reads it.
void LWCamera::SetFieldOfView(float value, int32_t mode, int sample)
{
    ForSamples(sample, [&](Sample& s) {
        s.fieldOfView = value;
        s.fieldOfViewMode = mode;
    });
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::CameraSetFieldOfView, this, sample, mode, &value, 1);
}

// Stored unchecked; GetProjectionMatrix uses 1 in place of a value that is zero or negative.
void LWCamera::SetAspect(float aspect, int sample)
{
    ForSamples(sample, [&](Sample& s) { s.aspect = aspect; });
}

void LWCamera::SetPixelAspect(float pixelAspect, int sample)
{
    ForSamples(sample, [&](Sample& s) { s.pixelAspect = pixelAspect; });
}

void LWCamera::SetNearClip(float value, int sample)
{
    ForSamples(sample, [&](Sample& s) { s.nearClip = value; });
}

// Infinity, or anything from 1e30 up, makes GetProjectionMatrix treat the view as having no far
// plane.
void LWCamera::SetFarClip(float value, int sample)
{
    ForSamples(sample, [&](Sample& s) { s.farClip = value; });
}

void LWCamera::SetFilmSize(float width, float height, int sample)
{
    ForSamples(sample, [&](Sample& s) { s.filmSize = LWVector2{width, height}; });
}

void LWCamera::SetLensShift(float x, float y, int sample)
{
    ForSamples(sample, [&](Sample& s) { s.lensShift = LWVector2{x, y}; });
}

// These values belong to the whole camera and not to a motion sample, as do the cylindrical and
// stereo ones below.
void LWCamera::SetFisheyeValues(float a, float b)
{
    fisheye[0] = a;
    fisheye[1] = b;
}

void LWCamera::SetCylindricalValues(bool on, float a, float b)
{
    cylindricalOn = on;
    cylindrical[0] = a;
    cylindrical[1] = b;
}

void LWCamera::SetStereoSphericalValue(float value)
{
    stereoValue = value;
}

void LWCamera::SetStereoSphericalValues(float a, float b)
{
    stereoValues[0] = a;
    stereoValues[1] = b;
}

// As with SetProjectionType, a name missing from the table is logged and leaves the current mode
// unchanged.
bool LWCamera::SetStereoSphericalMode(const char* mode)
{
    if (!OneOf(mode, kStereoModes)) {
        LW_Log(LW_LOG_ERROR, "Camera: unknown stereo-spherical mode '%s'", mode ? mode : "");
        return false;
    }
    stereoMode = mode;
    return true;
}

// The switch is separate from the distance, so turning it off and on again keeps the distance last
// set.
void LWCamera::SetStereoSphericalDistanceEnabled(bool on)
{
    stereoDistanceOn = on;
}

void LWCamera::SetStereoSphericalDistance(float distance)
{
    stereoDistance = distance;
}

const LWCamera& LW_Camera_GetDefaults()
{
    // Built on the first call, which C++ makes thread-safe, and then shared by all callers as a
    // constant.
    static const DefaultCamera defaults;
    return defaults;
}
