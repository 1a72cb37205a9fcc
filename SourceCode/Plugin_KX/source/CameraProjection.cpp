/*
 * Picks the core camera type for a host object from the projection on the camera tag and the one
 * on the camera itself, and collects the clipping distances on the way. A nonzero tag value
 * decides alone; with zero the host's projection maps to perspective, orthogonal, or orthogonal
 * with a fixed rotation. Read resets the record first, so an instance can be reused, and an
 * unsupported combination ends as perspective with a false result.
 */
#include "CameraProjection.h"

#include "Tags/Tags.h"
#include "base/HostParams.h"

#include <kx/render.h>
#include <lw/lwcore.h>

#include <limits>
#include <numbers>

namespace {

constexpr float kFarAway = std::numeric_limits<float>::max();

const char* TypeName(Int32 type)
{
    switch (type) {
    case 1: return "LW_CAMERA_TYPE_PERSPECTIVE";
    case 2: return "LW_CAMERA_TYPE_ORTHOGONAL";
    case 3: return "LW_CAMERA_TYPE_FISHEYE";
    case 4: return "LW_CAMERA_TYPE_SPHERICAL";
    case 5: return "LW_CAMERA_TYPE_CYLINDRICAL";
    case 6: return "LW_CAMERA_TYPE_STEREO_SPHERICAL";
    default: return nullptr;
    }
}

// The host's wrapper objects hold no camera in this host, so only camera objects answer.
const HostObject* CameraOf(const HostObject* object)
{
    return object && object->IsInstanceOf(Ocamera) ? object : nullptr;
}

// Writes rotation only when it returns true. Projection 2 with x = 0.5 gives (-pi/2, 0, -0.5),
// while 12 and 13 ignore x.
bool FixedViewRotation(Int32 projection, double x, Vector& rotation)
{
    constexpr double pi = std::numbers::pi;
    switch (projection) {
    case 2: rotation = Vector(-pi / 2, 0, -x); return true;
    case 3: rotation = Vector(pi / 2, 0, -x); return true;
    case 4: rotation = Vector(0, 0, -x); return true;
    case 5: rotation = Vector(pi, 0, -x); return true;
    case 6: rotation = Vector(x, -pi / 2, 0); return true;
    case 7: rotation = Vector(-x, pi / 2, 0); return true;
    case 12: rotation = Vector(3 * pi / 4, -0.6154797086703871, 0); return true;
    case 13: rotation = Vector(-2.7849842310185897, -0.33587092075299174, 0); return true;
    default: return false;
    }
}

} // namespace

CameraProjection::CameraProjection() : nearClip(LW_Camera_GetDefaultNearClip(-1)) {}

bool CameraProjection::Read(const HostObject* object, const HostTag* cameraTag, double x, bool quiet)
{
    *this = CameraProjection();
    Int32 hostProjection = 0;
    if (const HostObject* camera = CameraOf(object)) {
        if (GetParamBool(camera, CAMERAOBJECT_NEAR_CLIP_ENABLE))
            nearClip = GetParamFloat32(camera, CAMERAOBJECT_NEAR_CLIP);
        if (GetParamBool(camera, CAMERAOBJECT_FAR_CLIP_ENABLE))
            farClip = GetParamFloat32(camera, CAMERAOBJECT_FAR_CLIP);
        hostProjection = GetParamInt(camera, CAMERAOBJECT_PROJECTION);
    }
    const Int32 tagType = cameraTag ? GetParamInt(cameraTag, CAMERATAG_PROJECTION) : 0;
    typeNumber = tagType;

    // Tag values 1 and 2 match neither branch and reach the fallback below, as does a host
    // projection without a fixed rotation.
    if (tagType == 0) {
        if (hostProjection == 0 || hostProjection == 1) {
            typeNumber = hostProjection == 0 ? 1 : 2;
            typeName = TypeName(typeNumber);
            return true;
        }
        if (FixedViewRotation(hostProjection, x, viewRotation)) {
            typeNumber = 2;
            typeName = TypeName(2);
            // Replaces the clip values read from the camera, so its own near and far settings have
            // no effect in these views.
            nearClip = farClip = kFarAway;
            hasViewRotation = true;
            return true;
        }
    } else if (tagType >= 3 && tagType <= 6) {
        typeName = TypeName(tagType);
        return true;
    }
    if (!quiet)
        LW_Log(LW_LOG_ERROR, "Unsupported camera projection %d / %d", int(hostProjection), int(tagType));
    // The fallback resets type and rotation but keeps the clip values read above.
    typeNumber = 1;
    typeName = TypeName(1);
    viewRotation = Vector();
    hasViewRotation = false;
    return false;
}

// A null object gives 1, because both projections then stay 0, which maps to perspective.
Int32 GetCameraProjectionType(const HostObject* object)
{
    CameraProjection p;
    p.Read(object, object ? object->GetTag(ID_CAMERA_TAG, 0) : nullptr, 0.0, true);
    return p.typeNumber;
}
