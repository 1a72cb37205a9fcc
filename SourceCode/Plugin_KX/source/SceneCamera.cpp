/*
 * Turns a host camera into a core camera: image size, region, name and projection once per frame,
 * then clip distances, lens and transform for a range of motion samples. SceneCamera owns its core
 * camera: Create comes first, then Update, which also decides whether the lens is read per sample,
 * then UpdateSamples, and Prepare last. The free functions do the work on the camera they are
 * handed, so callers with cameras of their own run the same code. What is set for a sample is also
 * gathered in a LensRecord, and the hashes of these records add up to a signature.
 */
#include "SceneCamera.h"


#include "CameraProjection.h"
#include "PostEffectParams.h"
#include "SceneCommon.h"
#include "Tags/Tags.h"
#include "base/HostParams.h"
#include "base/MatrixMath.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <kx/render.h>
#include <lw/lwcore.h>

#include <algorithm>
#include <cmath>

namespace {

// Indexed by the stereo mode number, so the order of the names matters. The mode is brought into 0
// to 3 before it is used as an index.
const char* const kStereoModeNames[] = {
    "LW_STEREOSPHERICALMODE_SIDEBYSIDE",
    "LW_STEREOSPHERICALMODE_TOPBOTTOM",
    "LW_STEREOSPHERICALMODE_LEFTONLY",
    "LW_STEREOSPHERICALMODE_RIGHTONLY",
};

// Everything the lens step sets for one sample, all floats so that the record has no padding
// and hashes the same for the same values.
struct LensRecord {
    float nearClip, farClip;
    // fieldOfView is an angle in radians for projection types 1 and 3, but a scaled view width for
    // type 2. For the other types it stays 0.
    float fieldOfView, aspect, pixelAspect;
    float fisheye[2];
    float cylindrical[3];
    float stereo[6]; // value, two values, mode, switch, distance
    float lensShift[2];
    float filmSize[2];
    // The transform as handed to the core, after the scene scale, stored row by row.
    float matrix[16];
};

double Length(const Vector& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

Vector Scaled(const Vector& v, double s)
{
    return Vector(v.x * s, v.y * s, v.z * s);
}

// The host's rotation order 6: bank about Z first, then pitch about X, then heading about Y.
// rotation holds (heading, pitch, bank) in radians.
Matrix RotationMatrixHPB(const Vector& rotation)
{
    const double ch = std::cos(rotation.x), sh = std::sin(rotation.x);
    const double cp = std::cos(rotation.y), sp = std::sin(rotation.y);
    const double cb = std::cos(rotation.z), sb = std::sin(rotation.z);
    // Both lambdas turn a vector by one angle. They run in the order pitch, then heading; swapping
    // them gives a different orientation as soon as both angles are non-zero.
    auto pitch = [&](const Vector& v) { return Vector(v.x, cp * v.y + sp * v.z, -sp * v.y + cp * v.z); };
    auto heading = [&](const Vector& v) { return Vector(ch * v.x - sh * v.z, v.y, sh * v.x + ch * v.z); };
    auto rotate = [&](const Vector& v) { return heading(pitch(v)); };
    Matrix m;
    // The bank needs no lambda: the X and Y axes are written down already turned about Z, and the
    // Z axis is unchanged by it. With a heading of 90 degrees alone, v1 becomes (0, 0, 1) and v3
    // becomes (-1, 0, 0).
    m.v1 = rotate(Vector(cb, sb, 0));
    m.v2 = rotate(Vector(-sb, cb, 0));
    m.v3 = rotate(Vector(0, 0, 1));
    return m;
}

// The object's matrix with the fixed rotation of a parallel view: the position and the length of
// each axis are kept.
Matrix WithViewRotation(const Matrix& m, const Vector& rotation)
{
    const Matrix r = RotationMatrixHPB(rotation);
    Matrix out;
    out.off = m.off;
    // The rotation's axes have length 1, so scaling by the old length restores the object's scale.
    // A length has no sign, so a mirrored axis loses its mirroring here.
    out.v1 = Scaled(r.v1, Length(m.v1));
    out.v2 = Scaled(r.v2, Length(m.v2));
    out.v3 = Scaled(r.v3, Length(m.v3));
    return out;
}

// Sets the clamped region of the geometry on the camera.
void SetImageAndRegion(LWCamera* camera, const RenderSize& g)
{
    const uint32_t w = g.outputWidth, h = g.outputHeight;
    // The corner is held to the last pixel, which keeps w - x below from wrapping around as an
    // unsigned value. With w = 100 and regionX = 150, x is 99 and the region is at most 1 wide;
    // with w = 0, both are 0.
    const uint32_t x = std::min(g.regionX, w ? w - 1 : 0);
    const uint32_t y = std::min(g.regionY, h ? h - 1 : 0);
    // The region ends inside the image whatever its corner.
    camera->SetImageSizeAndRegion(w, h, x, y, std::min(g.regionWidth, w - x),
                                  std::min(g.regionHeight, h - y));
}

// A missing tag reads as 0, so the lens code can ask for tag values without testing for the tag
// first.
float TagFloat(const HostTag* tag, Int32 id)
{
    return tag ? GetParamFloat32(tag, id) : 0.0f;
}

bool TagBool(const HostTag* tag, Int32 id)
{
    return tag && GetParamBool(tag, id);
}

// Picks the stereo distance from three sources: the tag's own value, the distance between the
// camera and its linked focus object, or the camera's focus distance when no object is linked.
// Without a tag or a camera object the first source applies, which gives 0 for a missing tag.
float StereoDistance(const HostTag* tag, HostObject* cameraObject, HostDocument* document)
{
    if (!TagBool(tag, CAMERATAG_STEREO_DISTANCE_FROM_FOCUS) || !cameraObject)
        return TagFloat(tag, CAMERATAG_STEREO_DISTANCE);
    const BaseContainer* data = cameraObject->GetDataInstance();
    HostElement* linked = data ? data->GetLink(CAMERAOBJECT_FOCUS_OBJECT, document) : nullptr;
    if (HostObject* target = linked ? linked->ToObject() : nullptr) {
        // The offsets of the global matrices are compared, so parents of either object are taken
        // into account.
        const Vector a = cameraObject->GetMg().off, b = target->GetMg().off;
        return float(Length(Vector(b.x - a.x, b.y - a.y, b.z - a.z)));
    }
    return GetParamFloat32(cameraObject, CAMERAOBJECT_FOCUS_DISTANCE);
}

} // namespace

// A second call without Release trips the assertion but keeps the existing camera, so the pointer
// is not overwritten and leaked.
bool SceneCamera::Create()
{
    LWKX_ASSERT(!m_camera);
    if (!m_camera) {
        m_camera = LW_Camera_New();
        m_perSampleLens = false;
    }
    return m_camera != nullptr;
}

// The pointer is cleared after the deletion, so a later call, such as the one from the destructor,
// does nothing.
void SceneCamera::Release()
{
    if (m_camera) {
        LW_Camera_Delete(m_camera);
        m_camera = nullptr;
    }
}

bool SceneCamera::Update(FrameInfo& frame)
{
    if (!m_camera || !frame.camera)
        return false;
    // A camera tag decides alone; the render setting counts just for cameras without one. The
    // setting has the opposite sense, so its default of false turns the lens per sample on.
    if (const HostTag* tag = frame.camera->GetTag(ID_CAMERA_TAG, 0))
        m_perSampleLens = GetParamBool(tag, CAMERATAG_LENS_PER_SAMPLE);
    else
        m_perSampleLens = !frame.renderSettings.GetBool(RS_LENS_ONCE_PER_FRAME, false);
    return SetupSceneCamera(m_camera, frame.camera, frame, frame.viewValue);
}

void SceneCamera::UpdateSamples(FrameInfo& frame, uint32_t sampleIndex, uint32_t& signature)
{
    // Cleared before the tests, so that a call which sets nothing reports 0 and not a value left
    // by the caller.
    signature = 0;
    if (!m_camera || !frame.camera)
        return;
    uint32_t first = sampleIndex, end = sampleIndex + 1;
    if (!m_perSampleLens) {
        // With the lens read once per frame, the work waits for the sample that stands for the
        // frame and then fills the whole range from the host's state at that moment. With three
        // steps and frameSampleIndex 1, the calls at samples 0 and 2 set nothing and the call at 1
        // writes samples 0, 1 and 2.
        if (frame.transformSample != uint32_t(frame.motion.frameSampleIndex))
            return;
        first = 0;
        end = uint32_t(std::max(frame.motion.transformSteps, 1));
    }
    SetupCameraLensSamples(m_camera, frame.camera, frame.frameSize, frame.document, frame.viewValue,
                           frame.frameKind == FRAME_EDITOR, first, end, frame.sceneScale, signature);
}

void SceneCamera::Prepare()
{
    LWKX_ASSERT(m_camera);
    if (!m_camera || !m_camera->HasMotion())
        return;
    // All three transforms are read before one is written back, because the symmetrizing needs
    // them together. The camera must therefore hold samples 0 to 2 by now.
    LWMatrix4x4 samples[3] = {m_camera->GetTransform(0), m_camera->GetTransform(1), m_camera->GetTransform(2)};
    SymmetrizeMotionSamples(samples);
    for (int i = 0; i < 3; ++i)
        m_camera->SetTransform(samples[i], i);
}

bool SetupSceneCamera(LWCamera* camera, HostObject* object, FrameInfo& frame, double viewValue)
{
    if (!camera)
        return false;
    if (frame.frameKind == FRAME_BAKE) {
        // A bake renders the whole image through the core's own camera; the host camera plays no part.
        *camera = LW_Camera_GetDefaults();
        camera->Reset();
        const uint32_t w = frame.frameSize.outputWidth, h = frame.frameSize.outputHeight;
        camera->SetImageSizeAndRegion(w, h, 0, 0, w, h);
        // Type 2 is passed by hand, as no host projection is read for a bake.
        ApplyCameraPostEffects(2, camera, object, frame);
        return true;
    }
    // Reset comes first, since it would undo the settings made below it.
    camera->Reset();
    const std::string name = frame.MakeObjectPathName(object);
    SetImageAndRegion(camera, frame.frameSize);
    camera->SetName(name.c_str());
    CameraProjection projection;
    // On failure the camera already has its size, region and name, but no projection type and no
    // post effects. The caller must go by the result.
    if (!projection.Read(object, object ? object->GetTag(ID_CAMERA_TAG, 0) : nullptr, viewValue, false))
        return false;
    camera->SetProjectionType(projection.typeName);
    // Post effects come last because they depend on the projection's type number.
    ApplyCameraPostEffects(projection.typeNumber, camera, object, frame);
    return true;
}

bool SetupPreviewCamera(LWCamera* camera, HostObject* object, const char* name, const RenderSize& geometry,
                        double viewValue, Int32& projectionType)
{
    if (!camera)
        return false;
    SetImageAndRegion(camera, geometry);
    camera->SetName(name);
    CameraProjection projection;
    // When this fails, projectionType keeps the value the caller gave it.
    if (!projection.Read(object, object ? object->GetTag(ID_CAMERA_TAG, 0) : nullptr, viewValue, false))
        return false;
    camera->SetProjectionType(projection.typeName);
    projectionType = projection.typeNumber;
    return true;
}

void SetupSceneCameraLens(LWCamera* camera, HostObject* object, const RenderSize& geometry, HostDocument* document,
                          double viewValue, bool editorView, uint32_t first, uint32_t end, const SceneScale& scale)
{
    // For callers with no use for the signature: it is computed and dropped.
    uint32_t signature = 0;
    SetupCameraLensSamples(camera, object, geometry, document, viewValue, editorView, first, end, scale, signature);
}

void SetupCameraLensSamples(LWCamera* camera, HostObject* object, const RenderSize& geometry, HostDocument* document,
                            double viewValue, bool editorView, uint32_t first, uint32_t end, const SceneScale& scale,
                            uint32_t& signature)
{
    signature = 0;
    if (!camera)
        return;
    const HostTag* tag = object ? object->GetTag(ID_CAMERA_TAG, 0) : nullptr;
    HostObject* cameraObject = IsCameraObject(object) ? GetCameraObject(object) : nullptr;

    // An empty size would make the aspects infinite; it then counts as square.
    float A = geometry.outputWidth && geometry.outputHeight
                  ? float(geometry.outputHeight) / float(geometry.outputWidth)
                  : 1.0f;
    float R = geometry.renderWidth && geometry.renderHeight
                  ? float(geometry.renderHeight) / float(geometry.renderWidth)
                  : A;
    float P = 1.0f;
    const float d = float(geometry.pixelAspect);
    // A pixel aspect of 0 means none was given and leaves the ratios alone. Otherwise an output of
    // 1920 x 1080 with pixel aspect 2 turns A from 0.5625 into 0.28125; in the editor view A keeps
    // 0.5625 and R alone is divided.
    if (d != 0.0f) {
        R /= d;
        if (!editorView)
            A /= d;
        P = 1.0f / d;
    }
    const float sceneScale = float(scale.scale);

    for (uint32_t i = first; i < end; ++i) {
        const int sample = int(i);
        // The zero fill matters: fields the projection does not use must hash the same from one
        // call to the next.
        LensRecord rec{};
        CameraProjection projection;
        projection.Read(object, tag, viewValue, false);
        camera->SetNearClip(projection.nearClip, sample);
        camera->SetFarClip(projection.farClip, sample);
        rec.nearClip = projection.nearClip;
        rec.farClip = projection.farClip;

        Matrix mg = object ? object->GetMg() : IdentityMatrix();
        // A projection with a fixed view direction replaces the object's rotation before the
        // transform is converted further down.
        if (projection.hasViewRotation)
            mg = WithViewRotation(mg, projection.viewRotation);

        switch (projection.typeNumber) {
        case 2: {
            double zoom = cameraObject ? GetParamFloat(cameraObject, CAMERAOBJECT_ZOOM) : 1.0;
            LWKX_ASSERT(zoom != 0.0);
            // A zero zoom would give an infinite view width; such a camera renders at zoom 1.
            if (zoom == 0.0)
                zoom = 1.0;
            // Here the field of view carries a width and not an angle, which is why the scene
            // scale applies. With zoom 2, scale 0.01 and A = R = 0.5625 it is 0.5 * 0.01 * 0.5625
            // * 1024 = 2.88.
            rec.fieldOfView = float(1.0 / zoom) * sceneScale * std::max(A, R) * 1024.0f;
            rec.aspect = A;
            rec.pixelAspect = P;
            camera->SetFieldOfView(rec.fieldOfView, 0, sample);
            camera->SetAspect(A, sample);
            camera->SetPixelAspect(P, sample);
            camera->SetLensShift(0.0f, 0.0f, sample);
            break;
        }
        case 1:
        case 3:
        case 4: {
            // One of u and t stays 1 while the other makes up for the difference between the two
            // ratios. With A = 0.5 and R = 0.75, u is 1.5 and an aperture of 36 gives a film width
            // of 54.
            float u = 1.0f, t = 1.0f;
            if (R > A)
                u = R / A;
            else
                t = A / R;
            float W = cameraObject ? GetParamFloat32(cameraObject, CAMERAOBJECT_APERTURE) : 36.0f;
            float filmWidth = W * u;
            float angle = 0.0f;
            float aspect = A;
            if (projection.typeNumber == 1) {
                const float F = cameraObject ? GetParamFloat32(cameraObject, CAMERAOBJECT_FOCUS) : 36.0f;
                // The full horizontal angle from film width and focal length. With the fallback of
                // 36 for both and u = 1 it is 2 * atan(0.5), about 0.927 radians.
                angle = 2.0f * std::atan2(W * u, 2.0f * F);
            } else if (projection.typeNumber == 3) {
                angle = TagFloat(tag, CAMERATAG_FISHEYE_ANGLE);
                rec.fisheye[0] = TagFloat(tag, CAMERATAG_FISHEYE_A);
                rec.fisheye[1] = TagFloat(tag, CAMERATAG_FISHEYE_B);
                camera->SetFisheyeValues(rec.fisheye[0], rec.fisheye[1]);
                W = 2.0f * std::tan(angle);
                filmWidth = W * u;
            } else {
                aspect = 1.0f;
            }
            const float filmHeight = W / R * t;
            const float offsetX = cameraObject ? GetParamFloat32(cameraObject, CAMERAOBJECT_FILM_OFFSET_X) : 0.0f;
            const float offsetY = cameraObject ? GetParamFloat32(cameraObject, CAMERAOBJECT_FILM_OFFSET_Y) : 0.0f;
            rec.fieldOfView = angle;
            rec.aspect = aspect;
            rec.pixelAspect = P;
            rec.filmSize[0] = filmWidth;
            rec.filmSize[1] = filmHeight;
            // Dividing by u takes out the widening contained in filmWidth, so the shift stays
            // relative to the original aperture: 0.1 / 1.5 * 54 = 3.6, which is 0.1 * 36.
            rec.lensShift[0] = offsetX / u * filmWidth;
            rec.lensShift[1] = -offsetY / t * filmHeight;
            camera->SetFieldOfView(angle, 0, sample);
            camera->SetAspect(aspect, sample);
            camera->SetPixelAspect(P, sample);
            camera->SetFilmSize(filmWidth, filmHeight, sample);
            camera->SetLensShift(rec.lensShift[0], rec.lensShift[1], sample);
            break;
        }
        case 5: {
            const bool on = TagBool(tag, CAMERATAG_CYLINDRICAL_SWITCH);
            rec.cylindrical[0] = on ? 1.0f : 0.0f;
            rec.cylindrical[1] = TagFloat(tag, CAMERATAG_CYLINDRICAL_A);
            // The switch also selects which tag parameter supplies the second value.
            rec.cylindrical[2] = TagFloat(tag, on ? CAMERATAG_CYLINDRICAL_C : CAMERATAG_CYLINDRICAL_B);
            // This call takes no sample index, so in a range of several samples the last one
            // decides.
            camera->SetCylindricalValues(on, rec.cylindrical[1], rec.cylindrical[2]);
            rec.aspect = rec.pixelAspect = 1.0f;
            camera->SetAspect(1.0f, sample);
            camera->SetPixelAspect(1.0f, sample);
            break;
        }
        case 6: {
            rec.stereo[0] = TagFloat(tag, CAMERATAG_STEREO_A);
            rec.stereo[1] = TagFloat(tag, CAMERATAG_STEREO_B);
            rec.stereo[2] = TagFloat(tag, CAMERATAG_STEREO_C);
            camera->SetStereoSphericalValue(rec.stereo[0]);
            camera->SetStereoSphericalValues(rec.stereo[1], rec.stereo[2]);
            Int32 mode = tag ? GetParamInt(tag, CAMERATAG_STEREO_MODE) : 0;
            // The check must come before the table lookup, as the tag may hold a number outside
            // the four names.
            if (mode < 0 || mode > 3) {
                LW_Log(LW_LOG_ERROR, "Unknown Stereo-Spherical Mode");
                mode = 0;
            }
            rec.stereo[3] = float(mode);
            camera->SetStereoSphericalMode(kStereoModeNames[mode]);
            const bool distanceOn = TagBool(tag, CAMERATAG_STEREO_DISTANCE_ON);
            rec.stereo[4] = distanceOn ? 1.0f : 0.0f;
            camera->SetStereoSphericalDistanceEnabled(distanceOn);
            // The distance is looked up just when it is in use. Otherwise its field stays 0, and
            // the switch field tells that apart from a distance of 0.
            if (distanceOn) {
                rec.stereo[5] = StereoDistance(tag, cameraObject, document);
                camera->SetStereoSphericalDistance(rec.stereo[5]);
            }
            rec.aspect = rec.pixelAspect = 1.0f;
            camera->SetAspect(1.0f, sample);
            camera->SetPixelAspect(1.0f, sample);
            break;
        }
        default: break;
        }

        LWMatrix4x4 m = HostMatrixToLW(mg);
        // The fourth row alone takes the scene scale, so the axes keep their lengths.
        for (int c = 0; c < 3; ++c)
            m.m[3][c] *= sceneScale;
        camera->SetTransform(m, sample);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                rec.matrix[r * 4 + c] = m.m[r][c];
        // The hashes are summed over the range in unsigned arithmetic, where an overflow simply
        // wraps.
        signature += HashBytes(&rec, sizeof rec, 0);
    }
}
