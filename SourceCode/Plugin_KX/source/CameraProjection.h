// Which core camera type renders a host camera, with its clipping values and the fixed rotation
// of the host's parallel views.
#pragma once
#include <kx/host.h>

// Camera-tag parameter that selects the core's projection (0: follow the host camera).
enum : Int32 {
    CAMERATAG_PROJECTION = 1000,
};

struct CameraProjection {
    CameraProjection();
    // True when the projection is supported; an unsupported one reads as perspective and is
    // logged unless quiet. x is the roll angle (radians) of the host's fixed parallel views.
    bool Read(const HostObject* object, const HostTag* cameraTag, double x, bool quiet);

    const char* typeName = nullptr;
    Int32 typeNumber = 0; // 1 perspective, 2 orthogonal, 3 fisheye, 4 spherical, 5 cylindrical, 6 stereo spherical
    float nearClip = 0.0f;
    float farClip = 3.4028235e38f;
    bool hasViewRotation = false;
    Vector viewRotation;
};

// The type number of the object's projection through its "Tlwcamera" tag, read quietly.
Int32 GetCameraProjectionType(const HostObject* object);
