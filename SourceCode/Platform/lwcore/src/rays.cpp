// Camera rays. Every projection works in the camera's own frame (x right, y up, z forward) and
// maps it to world space through the frame's axes at the ray's time, so Project is the exact
// inverse of Ray for any frame. The lens values are sample 0's; only the transform moves.
//
// Image point (x, y) in pixels, y down; u = x / width, v = y / height.
// - Perspective: direction (sx, sy, 1) with sx = (2u - 1) tan(fov / 2) + shift, sy = (1 - 2v) *
//   that half-width * aspect + shift (the view width spans fov; the aspect holds the pixel aspect).
// - Orthographic: origin moved by (sx, sy) in the view plane, sx over fov / 2 (fov is the width).
// - Fisheye (equidistant): the circle of diameter min(width, height) at the image centre; the
//   angle from the forward axis grows linearly with the distance from the centre up to fov / 2 at
//   the rim (fov up to 2 pi). Outside the circle there is no ray.
// - Spherical: longitude (2u - 1) pi, 0 forward and positive to the right; latitude (1 - 2v) pi/2.
// - Cylindrical: horizontal angle (2u - 1) A / 2, A = cylindrical[0] (2 pi when not above 0);
//   vertical linear: the image height spans a height h on the unit cylinder, h = cylindrical[1]
//   with the switch on, 2 tan(cylindrical[1] / 2) with it off, and A * height / width (square
//   pixels) when that value is not usable.
// - Stereo spherical: spherical per eye; side by side puts the left eye on the left half, top /
//   bottom the left eye on the top half, left / right only one eye on the whole image. The eyes
//   sit stereoValue apart, each offset by half of it to the side of the viewing direction (the
//   ray's longitude). With the distance switch on (and a distance above 0) each eye turns in so
//   that its rays cross the centre's at that distance.
// The fisheye values and the stereo value pair are kept but shape no ray here.
#include "rays.h"
#include "exrcheck/openimage.h"
#include "coremath.h"
#include "trace.h"
#include "win/winport.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace lwcore {

namespace {

constexpr float kPi = float(M_PI);

LWVector3 Lerp(LWVector3 a, LWVector3 b, float f) { return a * (1.0f - f) + b * f; }

enum Kind { kPerspective, kOrthographic, kFisheye, kSpherical, kCylindrical, kStereoSpherical };

int KindOf(const std::string& projection)
{
    const char* const names[] = {"LW_CAMERA_TYPE_PERSPECTIVE", "LW_CAMERA_TYPE_ORTHOGONAL",
                                 "LW_CAMERA_TYPE_FISHEYE",     "LW_CAMERA_TYPE_SPHERICAL",
                                 "LW_CAMERA_TYPE_CYLINDRICAL", "LW_CAMERA_TYPE_STEREO_SPHERICAL"};
    for (int i = 0; i < 6; ++i)
        if (projection == names[i])
            return i;
    return -1;
}

// The sampling table of a bokeh image: its luminance, on a grid of at most kApertureCells a side
// (box-filtered), as running sums; null when the image cannot be read or is black everywhere.
constexpr uint32_t kApertureCells = 256;

std::shared_ptr<const CameraRays::Aperture> LoadAperture(const std::string& path, RenderWarnings& warnings)
{
    std::string why;
    auto in = exrcheck::OpenWithinBudget(win::NativeFsPath(path), why);
    if (!in) {
        warnings.Warn("Render: cannot read the bokeh image: " + why + "; the aperture stays open");
        return nullptr;
    }
    const OIIO::ImageSpec spec = in->spec();
    const int channels = spec.nchannels;
    if (spec.width <= 0 || spec.height <= 0 || channels <= 0 ||
        uint64_t(spec.width) * uint64_t(spec.height) > (uint64_t(1) << 28)) {
        warnings.Warn("Render: cannot read the bokeh image '" + path + "': the aperture stays open");
        return nullptr;
    }
    std::vector<float> pixels(size_t(spec.width) * size_t(spec.height) * size_t(channels));
    if (!in->read_image(0, 0, 0, channels, OIIO::TypeDesc::FLOAT, pixels.data())) {
        warnings.Warn("Render: cannot read the bokeh image '" + path + "': the aperture stays open");
        return nullptr;
    }
    auto a = std::make_shared<CameraRays::Aperture>();
    a->width = std::min(uint32_t(spec.width), kApertureCells);
    a->height = std::min(uint32_t(spec.height), kApertureCells);
    std::vector<double> cells(size_t(a->width) * a->height, 0.0);
    for (int y = 0; y < spec.height; ++y)
        for (int x = 0; x < spec.width; ++x) {
            const float* p = &pixels[(size_t(y) * size_t(spec.width) + size_t(x)) * size_t(channels)];
            // Grey images weigh by their one channel; colour ones by their luminance.
            const float w = channels >= 3 ? 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2] : p[0];
            if (std::isfinite(w) && w > 0.0f)
                cells[size_t(uint64_t(y) * a->height / uint64_t(spec.height)) * a->width +
                      size_t(uint64_t(x) * a->width / uint64_t(spec.width))] += w;
        }
    a->rows.assign(a->height + 1, 0.0f);
    a->columns.assign(size_t(a->height) * (a->width + 1), 0.0f);
    double total = 0.0;
    std::vector<double> rowSums(a->height, 0.0);
    for (uint32_t y = 0; y < a->height; ++y) {
        double sum = 0.0;
        for (uint32_t x = 0; x < a->width; ++x)
            sum += cells[size_t(y) * a->width + x];
        rowSums[y] = sum;
        total += sum;
        double run = 0.0;
        float* column = &a->columns[size_t(y) * (a->width + 1)];
        for (uint32_t x = 0; x < a->width; ++x) {
            run += cells[size_t(y) * a->width + x];
            column[x + 1] = sum > 0.0 ? float(run / sum) : float(x + 1) / float(a->width);
        }
        column[a->width] = 1.0f;
    }
    if (!(total > 0.0)) {
        warnings.Warn("Render: the bokeh image '" + path + "' is black: the aperture stays open");
        return nullptr;
    }
    double run = 0.0;
    for (uint32_t y = 0; y < a->height; ++y) {
        run += rowSums[y];
        a->rows[y + 1] = float(run / total);
    }
    a->rows[a->height] = 1.0f;
    return a;
}

// The cell of a running sum that holds u, and u's place inside it (0..1).
uint32_t Invert(const float* sums, uint32_t count, float u, float& inside)
{
    const float* at = std::upper_bound(sums + 1, sums + count + 1, u);
    uint32_t cell = uint32_t(std::min<ptrdiff_t>(at - sums - 1, ptrdiff_t(count) - 1));
    // Cells of no weight have no width in the sums; upper_bound never lands in one.
    const float lo = sums[cell], hi = sums[cell + 1];
    inside = hi > lo ? std::clamp((u - lo) / (hi - lo), 0.0f, 1.0f) : 0.5f;
    return cell;
}

// Camera-frame coordinates of a world offset: solves offset = a right + b up + c forward, so the
// axes need not be orthonormal.
bool ToCamera(const LWVector3& right, const LWVector3& up, const LWVector3& forward, LWVector3 offset,
              LWVector3& local)
{
    const float det = Dot(right, Cross(up, forward));
    if (!std::isfinite(det) || std::fabs(det) < 1e-20f)
        return false;
    local = {Dot(offset, Cross(up, forward)) / det, Dot(right, Cross(offset, forward)) / det,
             Dot(right, Cross(up, offset)) / det};
    return true;
}

} // namespace

bool CameraRays::SetUp(const LWCamera& camera, RenderWarnings& warnings)
{
    m_ok = m_planarStill = false;
    const LWCamera::Sample& s = camera.GetSample(0);
    m_projection = camera.GetProjectionType();
    m_kind = KindOf(m_projection);
    if (m_kind < 0) {
        warnings.Warn("Render: camera projection '" + m_projection + "' not supported");
        return false;
    }
    const bool planar = m_kind == kPerspective || m_kind == kOrthographic;
    if (planar && s.fieldOfViewMode != 0)
        warnings.Warn("Render: field-of-view mode " + std::to_string(s.fieldOfViewMode) +
                      " not supported, taken as horizontal");
    bool fovOk = true;
    if (m_kind == kOrthographic)
        fovOk = s.fieldOfView > 0.0f && std::isfinite(s.aspect) && s.aspect > 0.0f;
    else if (m_kind == kPerspective)
        fovOk = s.fieldOfView > 0.0f && s.fieldOfView < kPi && std::isfinite(s.aspect) && s.aspect > 0.0f;
    else if (m_kind == kFisheye)
        fovOk = s.fieldOfView > 0.0f && s.fieldOfView <= 2.0f * kPi;
    if (!std::isfinite(s.fieldOfView) || !fovOk) {
        warnings.Warn("Render: camera field of view " + std::to_string(s.fieldOfView) + " or aspect " +
                      std::to_string(s.aspect) + " cannot be rendered");
        return false;
    }

    m_frames.clear();
    for (int i = 0; i < camera.GetNumSamples(); ++i) {
        const LWMatrix4x4& t = camera.GetSample(i).transform;
        m_frames.push_back({Normalized(Row(t, 0)), Normalized(Row(t, 1)), Normalized(Row(t, 2)), Row(t, 3)});
    }
    const auto same = [&](const Frame& f) { return !std::memcmp(&f, &m_frames[0], sizeof f); };
    if (std::all_of(m_frames.begin(), m_frames.end(), same))
        m_frames.resize(1);

    m_halfWidth = m_kind == kOrthographic ? 0.5f * s.fieldOfView : std::tan(0.5f * s.fieldOfView);
    m_halfHeight = m_halfWidth * s.aspect;
    m_shiftX = m_shiftY = 0.0f;
    if (planar) {
        m_shiftX = s.filmSize.x != 0.0f ? s.lensShift.x / s.filmSize.x * 2.0f * m_halfWidth : 0.0f;
        m_shiftY = s.filmSize.y != 0.0f ? s.lensShift.y / s.filmSize.y * 2.0f * m_halfHeight : 0.0f;
    }
    m_nearClip = std::max(0.0f, s.nearClip);
    m_farClip = std::max(m_nearClip, std::min(s.farClip, FLT_MAX));
    m_imageWidth = float(camera.GetImageWidth());
    m_imageHeight = float(camera.GetImageHeight());
    if (!(m_imageWidth > 0.0f) || !(m_imageHeight > 0.0f))
        return false;
    m_fovAngle = s.fieldOfView;

    std::copy(std::begin(camera.fisheye), std::end(camera.fisheye), m_fisheye);
    m_cylindricalOn = camera.cylindricalOn;
    std::copy(std::begin(camera.cylindrical), std::end(camera.cylindrical), m_cylindrical);
    m_stereoValue = camera.stereoValue;
    std::copy(std::begin(camera.stereoValues), std::end(camera.stereoValues), m_stereoValues);
    m_stereoMode = camera.stereoMode.str();
    m_stereoDistanceOn = camera.stereoDistanceOn;
    m_stereoDistance = camera.stereoDistance;

    m_cylinderAngle = std::isfinite(m_cylindrical[0]) && m_cylindrical[0] > 0.0f
                          ? std::min(m_cylindrical[0], 2.0f * kPi) : 2.0f * kPi;
    m_cylinderHeight = 0.0f;
    if (std::isfinite(m_cylindrical[1]) && m_cylindrical[1] > 0.0f)
        m_cylinderHeight = m_cylindricalOn ? m_cylindrical[1]
                           : m_cylindrical[1] < kPi ? 2.0f * std::tan(0.5f * m_cylindrical[1]) : 0.0f;
    if (!(m_cylinderHeight > 0.0f) || !std::isfinite(m_cylinderHeight))
        m_cylinderHeight = m_cylinderAngle * m_imageHeight / m_imageWidth;

    // Depth of field: a thin lens for every projection.
    const LWDOFParams& dof = camera.GetDOFParams();
    m_lensRadius = 0.0f;
    m_aperture = nullptr;
    if (dof.GetEnabled()) {
        const float radius = dof.GetCoCRadius(), focus = dof.GetFocusDistance();
        if (std::isfinite(radius) && radius > 0.0f && std::isfinite(focus) && focus > 0.0f) {
            m_lensRadius = radius;
            m_focus = focus;
            const float aspect = dof.GetAspect();
            m_lensAspect = std::isfinite(aspect) && aspect > 0.0f ? aspect : 1.0f;
            m_blades = dof.GetBladeCount() >= 3 ? std::min(dof.GetBladeCount(), 64u) : 0u;
            m_bladeTurn = std::isfinite(dof.GetBladeAngle()) ? dof.GetBladeAngle() * kPi / 180.0f : 0.0f;
            m_aperture = dof.GetBokehImagePath()[0] ? LoadAperture(dof.GetBokehImagePath(), warnings) : nullptr;
        }
    }

    m_eyeHalf = std::isfinite(m_stereoValue) ? 0.5f * m_stereoValue : 0.0f;
    m_convergence = m_stereoDistanceOn && std::isfinite(m_stereoDistance) && m_stereoDistance > 0.0f
                        ? m_stereoDistance : 0.0f;
    m_ok = true;

    // The same sums Ray makes, for the part that is the same for every ray.
    m_planarStill = planar && m_frames.size() == 1 && m_lensRadius == 0.0f;
    if (m_planarStill) {
        const Frame& f = m_frames[0];
        m_stillOrigin = f.position + f.right * 0.0f + f.up * 0.0f + f.forward * 0.0f;
        m_stillDirection = Normalized(f.right * 0.0f + f.up * 0.0f + f.forward * 1.0f);
    }
    return true;
}

LWVector2 CameraRays::LensPoint(float a, float b) const
{
    if (m_aperture) {
        // The image's weight: a row by a, a pixel of that row by b, uniform inside the pixel.
        const Aperture& ap = *m_aperture;
        float fy = 0.0f, fx = 0.0f;
        const uint32_t row = Invert(ap.rows.data(), ap.height, a, fy);
        const uint32_t column = Invert(&ap.columns[size_t(row) * (ap.width + 1)], ap.width, b, fx);
        const float u = (float(column) + fx) / float(ap.width), v = (float(row) + fy) / float(ap.height);
        return {2.0f * u - 1.0f, 1.0f - 2.0f * v};
    }
    if (m_blades < 3) {
        // Concentric map of the square onto the unit disc.
        const float sx = 2.0f * a - 1.0f, sy = 2.0f * b - 1.0f;
        if (sx == 0.0f && sy == 0.0f)
            return {0.0f, 0.0f};
        float r, phi;
        if (std::fabs(sx) > std::fabs(sy)) {
            r = sx;
            phi = 0.25f * kPi * (sy / sx);
        } else {
            r = sy;
            phi = 0.5f * kPi - 0.25f * kPi * (sx / sy);
        }
        return {r * std::cos(phi), r * std::sin(phi)};
    }
    // A regular polygon: pick a triangle (centre and one side) by a, then a uniform point in it.
    const float n = float(m_blades);
    const float pick = a * n;
    const float side = std::min(std::floor(pick), n - 1.0f);
    float u = pick - side, v = b;
    if (u + v > 1.0f) {
        u = 1.0f - u;
        v = 1.0f - v;
    }
    const float t0 = m_bladeTurn + 2.0f * kPi * side / n, t1 = t0 + 2.0f * kPi / n;
    return {u * std::cos(t0) + v * std::cos(t1), u * std::sin(t0) + v * std::sin(t1)};
}

CameraRays::Frame CameraRays::FrameAt(float time) const
{
    if (m_frames.size() < 2)
        return m_frames.empty() ? Frame{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}} : m_frames[0];
    const float x = std::clamp(std::isfinite(time) ? time : 0.0f, 0.0f, 1.0f) * float(m_frames.size() - 1);
    const size_t i = std::min(size_t(x), m_frames.size() - 2);
    const float f = x - float(i);
    if (f <= 0.0f)
        return m_frames[i];
    const Frame& a = m_frames[i];
    const Frame& b = m_frames[i + 1];
    return {Normalized(Lerp(a.right, b.right, f)), Normalized(Lerp(a.up, b.up, f)),
            Normalized(Lerp(a.forward, b.forward, f)), Lerp(a.position, b.position, f)};
}

LWVector3 CameraRays::Position(float time) const
{
    return FrameAt(time).position;
}

LWVector3 CameraRays::Forward(float time) const
{
    return FrameAt(time).forward;
}

float CameraRays::EyeTurn(float eye) const
{
    return m_kind == kStereoSpherical && m_convergence > 0.0f ? std::atan(eye / m_convergence) : 0.0f;
}

int CameraRays::EyeCount() const
{
    if (m_kind != kStereoSpherical)
        return 1;
    return m_stereoMode == "LW_STEREOSPHERICALMODE_SIDEBYSIDE" || m_stereoMode == "LW_STEREOSPHERICALMODE_TOPBOTTOM"
               ? 2 : 1;
}

CameraRays::View CameraRays::ViewOf(int eye) const
{
    View v{0.0f, 0.0f, m_imageWidth, m_imageHeight, 0.0f};
    if (m_kind != kStereoSpherical)
        return v;
    const bool rightOnly = m_stereoMode == "LW_STEREOSPHERICALMODE_RIGHTONLY";
    const bool right = rightOnly || eye == 1;
    v.eye = right ? m_eyeHalf : -m_eyeHalf;
    if (m_stereoMode == "LW_STEREOSPHERICALMODE_SIDEBYSIDE") {
        v.width = 0.5f * m_imageWidth;
        v.x = right ? v.width : 0.0f;
    } else if (m_stereoMode == "LW_STEREOSPHERICALMODE_TOPBOTTOM") {
        v.height = 0.5f * m_imageHeight;
        v.y = right ? v.height : 0.0f;
    }
    return v;
}

int CameraRays::EyeAt(float x, float y) const
{
    if (EyeCount() < 2)
        return 0;
    if (m_stereoMode == "LW_STEREOSPHERICALMODE_SIDEBYSIDE")
        return x >= 0.5f * m_imageWidth ? 1 : 0;
    return y >= 0.5f * m_imageHeight ? 1 : 0;
}

bool CameraRays::LocalRay(float x, float y, LWVector3& origin, LWVector3& direction) const
{
    origin = {0, 0, 0};
    const View view = ViewOf(EyeAt(x, y));
    const float u = (x - view.x) / view.width, v = (y - view.y) / view.height;
    switch (m_kind) {
    case kPerspective:
    case kOrthographic: {
        const float sx = (2.0f * u - 1.0f) * m_halfWidth + m_shiftX;
        const float sy = (1.0f - 2.0f * v) * m_halfHeight + m_shiftY;
        if (m_kind == kOrthographic) {
            origin = {sx, sy, 0.0f};
            direction = {0, 0, 1};
        } else {
            direction = {sx, sy, 1.0f};
        }
        return true;
    }
    case kFisheye: {
        const float radius = 0.5f * std::min(m_imageWidth, m_imageHeight);
        const float dx = x - 0.5f * m_imageWidth, dy = 0.5f * m_imageHeight - y;
        const float r = std::sqrt(dx * dx + dy * dy) / radius;
        if (r > 1.0f)
            return false;
        const float theta = r * 0.5f * m_fovAngle;
        const float phi = std::atan2(dy, dx);
        direction = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
        return true;
    }
    case kCylindrical: {
        const float angle = (2.0f * u - 1.0f) * 0.5f * m_cylinderAngle;
        direction = {std::sin(angle), (0.5f - v) * m_cylinderHeight, std::cos(angle)};
        return true;
    }
    case kSpherical:
    case kStereoSpherical: {
        const float lon = (2.0f * u - 1.0f) * kPi, lat = (1.0f - 2.0f * v) * 0.5f * kPi;
        // The eye sits to the side of the viewing direction (its right: cos, -sin), turned in by
        // the convergence angle.
        const float turn = EyeTurn(view.eye);
        const float heading = lon - turn;
        if (m_kind == kStereoSpherical)
            origin = {view.eye * std::cos(lon), 0.0f, -view.eye * std::sin(lon)};
        direction = {std::cos(lat) * std::sin(heading), std::sin(lat), std::cos(lat) * std::cos(heading)};
        return true;
    }
    }
    return false;
}

bool CameraRays::Ray(float x, float y, float time, LWVector3& origin, LWVector3& direction, LWVector3& forward) const
{
    if (m_planarStill) {
        // LocalRay and the frame below for a still planar camera: the same values, fewer steps.
        const Frame& f = m_frames[0];
        const float u = x / m_imageWidth, v = y / m_imageHeight;
        const float sx = (2.0f * u - 1.0f) * m_halfWidth + m_shiftX;
        const float sy = (1.0f - 2.0f * v) * m_halfHeight + m_shiftY;
        if (m_kind == kOrthographic) {
            origin = f.position + f.right * sx + f.up * sy + f.forward * 0.0f;
            direction = m_stillDirection;
        } else {
            origin = m_stillOrigin;
            direction = Normalized(f.right * sx + f.up * sy + f.forward * 1.0f);
        }
        forward = f.forward;
        return true;
    }
    LWVector3 o, d;
    if (!m_ok || !LocalRay(x, y, o, d))
        return false;
    if (m_lensRadius > 0.0f) {
        // The lens sample comes from the image point and time, which the sampler jitters per
        // camera sample: a point on the aperture, and the ray through it to the point of the
        // pinhole ray on the plane in focus.
        uint32_t h = 0x9e3779b9u;
        for (float v : {x, y, time}) {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            h ^= bits + 0x7f4a7c15u + (h << 6) + (h >> 2);
            h *= 0x85ebca6bu;
            h ^= h >> 13;
        }
        const float a = float(h >> 8) * (1.0f / 16777216.0f);
        h *= 0xc2b2ae35u;
        h ^= h >> 16;
        const float b = float(h >> 8) * (1.0f / 16777216.0f);
        const LWVector2 lens = LensPoint(a, b);
        const float lx = lens.x * m_lensRadius, ly = lens.y * m_lensRadius * m_lensAspect;
        LWVector3 focusPoint;
        if (m_kind == kPerspective || m_kind == kOrthographic) {
            focusPoint = o + d * (m_focus / d.z);
            o = o + LWVector3{lx, ly, 0.0f};
        } else {
            // The lens faces along the pinhole ray: its x axis stays level (the camera's up
            // crossed with the ray), except straight up or down, where the camera's right is.
            const LWVector3 n = Normalized(d);
            const LWVector3 side = Cross(LWVector3{0, 1, 0}, n);
            const LWVector3 right = Dot(side, side) > 1e-8f ? Normalized(side) : LWVector3{1, 0, 0};
            const LWVector3 up = Cross(n, right);
            focusPoint = o + n * m_focus;
            o = o + right * lx + up * ly;
        }
        d = focusPoint - o;
    }
    const Frame f = FrameAt(time);
    origin = f.position + f.right * o.x + f.up * o.y + f.forward * o.z;
    direction = Normalized(f.right * d.x + f.up * d.y + f.forward * d.z);
    forward = f.forward;
    return true;
}

void CameraRays::Rays(size_t n, const float* x, const float* y, const float* time, CameraRay* rays) const
{
    if (m_planarStill && m_kind == kPerspective) {
        const Frame& f = m_frames[0];
        const bool far = m_farClip >= FLT_MAX;
        for (size_t i = 0; i < n; ++i) {
            CameraRay& r = rays[i];
            const float u = x[i] / m_imageWidth, v = y[i] / m_imageHeight;
            const float sx = (2.0f * u - 1.0f) * m_halfWidth + m_shiftX;
            const float sy = (1.0f - 2.0f * v) * m_halfHeight + m_shiftY;
            r.origin = m_stillOrigin;
            r.direction = Normalized(f.right * sx + f.up * sy + f.forward * 1.0f);
            r.forward = f.forward;
            const float along = Dot(r.direction, f.forward);
            if (!(along > 0.0f)) {
                r.tnear = r.tfar = 0.0f;
            } else {
                r.tnear = m_nearClip / along;
                r.tfar = far ? FLT_MAX : std::min(m_farClip / along, FLT_MAX);
            }
            r.ok = r.tfar > r.tnear;
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        CameraRay& r = rays[i];
        r.ok = Ray(x[i], y[i], time[i], r.origin, r.direction, r.forward);
        if (r.ok) {
            RayRange(r.direction, r.forward, r.tnear, r.tfar);
            r.ok = r.tfar > r.tnear;
        }
    }
}

bool CameraRays::LocalProject(const LWVector3& q, int eye, float nearX, LWVector2& pixel) const
{
    const View view = ViewOf(eye);
    float u = 0.0f, v = 0.0f;
    switch (m_kind) {
    case kPerspective:
    case kOrthographic: {
        float sx = q.x, sy = q.y;
        if (m_kind == kPerspective) {
            if (!(q.z > 0.0f))
                return false;
            sx /= q.z, sy /= q.z;
        } else if (q.z < 0.0f) {
            return false;
        }
        u = 0.5f * ((sx - m_shiftX) / m_halfWidth + 1.0f);
        v = 0.5f * (1.0f - (sy - m_shiftY) / m_halfHeight);
        break;
    }
    case kFisheye: {
        const float length = std::sqrt(Dot(q, q));
        if (!(length > 0.0f))
            return false;
        const float theta = std::acos(std::clamp(q.z / length, -1.0f, 1.0f));
        const float r = theta / (0.5f * m_fovAngle);
        if (r > 1.0f)
            return false;
        const float radius = 0.5f * std::min(m_imageWidth, m_imageHeight);
        const float phi = std::atan2(q.y, q.x);
        pixel = {0.5f * m_imageWidth + r * radius * std::cos(phi), 0.5f * m_imageHeight - r * radius * std::sin(phi)};
        return true;
    }
    case kCylindrical: {
        const float horizontal = std::sqrt(q.x * q.x + q.z * q.z);
        if (!(horizontal > 0.0f))
            return false;
        const float angle = std::atan2(q.x, q.z);
        if (std::fabs(angle) > 0.5f * m_cylinderAngle)
            return false;
        u = 0.5f + angle / m_cylinderAngle;
        v = 0.5f - q.y / horizontal / m_cylinderHeight;
        break;
    }
    case kSpherical:
    case kStereoSpherical: {
        // The ray of an eye offset by e and turned by b has horizontal heading h = lon - b and
        // passes at r = e cos b from the centre; a point at distance rho and bearing psi lies on
        // it where sin(psi - h) = r / rho.
        const float e = m_kind == kStereoSpherical ? view.eye : 0.0f;
        const float b = EyeTurn(e);
        const float rho = std::sqrt(q.x * q.x + q.z * q.z);
        const float r = e * std::cos(b);
        if (rho < std::fabs(r) || (!(rho > 0.0f) && q.y == 0.0f))
            return false;
        const float psi = rho > 0.0f ? std::atan2(q.x, q.z) : 0.0f;
        const float offset = rho > 0.0f ? std::asin(std::clamp(r / rho, -1.0f, 1.0f)) : 0.0f;
        const float heading = psi - offset;
        const float along = rho * std::cos(psi - heading) + e * std::sin(b);
        if (along < 0.0f)
            return false;
        float lon = heading + b;
        lon = std::remainder(lon, 2.0f * kPi);
        const float lat = std::atan2(q.y, along);
        u = 0.5f * (lon / kPi + 1.0f);
        v = 0.5f * (1.0f - lat / (0.5f * kPi));
        break;
    }
    default:
        return false;
    }
    // A panorama's seam: of the two ends of the view, the one nearer the reference point.
    const bool wraps = m_kind == kSpherical || m_kind == kStereoSpherical ||
                       (m_kind == kCylindrical && m_cylinderAngle >= 2.0f * kPi);
    if (wraps && std::isfinite(nearX)) {
        const float px = view.x + u * view.width;
        if (px - nearX > 0.5f * view.width)
            u -= 1.0f;
        else if (nearX - px > 0.5f * view.width)
            u += 1.0f;
    }
    pixel = {view.x + u * view.width, view.y + v * view.height};
    return true;
}

bool CameraRays::Project(const LWVector3& world, float time, LWVector2& pixel) const
{
    if (!m_ok)
        return false;
    const Frame f = FrameAt(time);
    LWVector3 q;
    return ToCamera(f.right, f.up, f.forward, world - f.position, q) && LocalProject(q, 0, NAN, pixel);
}

bool CameraRays::Project(const LWVector3& world, float time, const LWVector2& near, LWVector2& pixel) const
{
    if (!m_ok)
        return false;
    const Frame f = FrameAt(time);
    LWVector3 q;
    return ToCamera(f.right, f.up, f.forward, world - f.position, q) &&
           LocalProject(q, EyeAt(near.x, near.y), near.x, pixel);
}

void CameraRays::RayRange(const LWVector3& direction, const LWVector3& forward, float& tnear, float& tfar) const
{
    const bool planar = m_kind == kPerspective || m_kind == kOrthographic;
    const float along = planar ? Dot(direction, forward) : 1.0f;
    if (!(along > 0.0f)) {
        tnear = tfar = 0.0f;
        return;
    }
    tnear = m_nearClip / along;
    tfar = m_farClip >= FLT_MAX ? FLT_MAX : std::min(m_farClip / along, FLT_MAX);
}

} // namespace lwcore
