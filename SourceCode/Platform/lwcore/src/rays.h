// The render camera as the tracer reads it: rays through image points and the image point of a
// world position, at a time of the shutter. Times run from 0 (open) to 1 (closed); the camera's
// transform samples are spread evenly over the shutter, like a mesh's.
#pragma once
#include "lw/lwcore.h"

#include <vector>

namespace lwcore {

class RenderWarnings;

class CameraRays {
public:
    // False (the reason warned) for a camera the renderer cannot trace.
    bool SetUp(const LWCamera& camera, RenderWarnings& warnings);
    bool IsSetUp() const { return m_ok; }
    // The ray through the image point (x, y) in pixels, y down from the image's top: its origin,
    // unit direction and the camera's unit forward axis at that time (depth is measured along
    // it). False where the projection has no ray (outside a fisheye's circle).
    bool Ray(float x, float y, float time, LWVector3& origin, LWVector3& direction, LWVector3& forward) const;
    // The image point of a world position at that time; false where no ray reaches it.
    bool Project(const LWVector3& world, float time, LWVector2& pixel) const;
    float NearClip() const { return m_nearClip; }
    float FarClip() const { return m_farClip; }
    // The camera's position and forward axis at that time.
    LWVector3 Position(float time) const;
    LWVector3 Forward(float time) const;

private:
    struct Frame {
        LWVector3 right, up, forward, position;
    };
    Frame FrameAt(float time) const;

    bool m_ok = false;
    std::string m_projection;
    std::vector<Frame> m_frames; // one per transform sample
    float m_halfWidth = 0, m_halfHeight = 0, m_shiftX = 0, m_shiftY = 0;
    float m_nearClip = 0, m_farClip = 3.4028235e38f;
    float m_imageWidth = 1, m_imageHeight = 1;
    // Projection settings copied from the camera.
    float m_fisheye[2] = {0, 0};
    bool m_cylindricalOn = false;
    float m_cylindrical[2] = {0, 0};
    float m_stereoValue = 0, m_stereoValues[2] = {0, 0};
    std::string m_stereoMode;
    bool m_stereoDistanceOn = false;
    float m_stereoDistance = 0;
};

} // namespace lwcore
