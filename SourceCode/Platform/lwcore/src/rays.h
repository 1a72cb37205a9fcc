// The render camera as the tracer reads it: rays through image points and the image point of a
// world position, at a time of the shutter. Times run from 0 (open) to 1 (closed); the camera's
// transform samples are spread evenly over the shutter, like a mesh's.
#pragma once
#include "lw/lwcore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lwcore {

class RenderWarnings;

// A camera ray with its clipping range (ok false where there is no ray or the range is empty).
struct CameraRay {
    LWVector3 origin, direction, forward;
    float tnear = 0, tfar = 0;
    bool ok = false;
};

class CameraRays {
public:
    // False (the reason warned) for a camera the renderer cannot trace.
    bool SetUp(const LWCamera& camera, RenderWarnings& warnings);
    bool IsSetUp() const { return m_ok; }
    // The ray through the image point (x, y) in pixels, y down from the image's top: its origin,
    // unit direction and the camera's unit forward axis at that time (depth is measured along
    // it). False where the projection has no ray (outside a fisheye's circle).
    bool Ray(float x, float y, float time, LWVector3& origin, LWVector3& direction, LWVector3& forward) const;
    // Ray and RayRange for n image points at once: the same values, with the work of one ray
    // free to overlap the next one's.
    void Rays(size_t n, const float* x, const float* y, const float* time, CameraRay* rays) const;
    // The image point of a world position at that time; false where no ray reaches it. A stereo
    // camera answers the first eye's point (the right eye's for right only).
    bool Project(const LWVector3& world, float time, LWVector2& pixel) const;
    // The same in the view that holds the image point near (a stereo camera's eye), and across a
    // panorama's seam on the side nearer to it: what motion in the image is measured with.
    bool Project(const LWVector3& world, float time, const LWVector2& near, LWVector2& pixel) const;
    // Depth along the forward axis for perspective and orthographic cameras, distance along the
    // ray for the others.
    float NearClip() const { return m_nearClip; }
    float FarClip() const { return m_farClip; }
    // The clipping range as ray parameters for a unit direction from Ray (empty for a planar
    // camera's ray that does not go forward).
    void RayRange(const LWVector3& direction, const LWVector3& forward, float& tnear, float& tfar) const;
    // The camera's position and forward axis at that time.
    LWVector3 Position(float time) const;
    LWVector3 Forward(float time) const;

    // The bokeh image as the aperture's weight over the square [-1, 1]^2 (image up is lens up):
    // the running sums of its rows' weights and, per row, of its pixels' (each ending at 1).
    struct Aperture {
        uint32_t width = 0, height = 0;
        std::vector<float> rows;    // height + 1 values
        std::vector<float> columns; // height x (width + 1) values
    };

private:
    struct Frame {
        LWVector3 right, up, forward, position;
    };
    // The part of the image one eye sees, and that eye's offset to the side (0 for one eye).
    struct View {
        float x, y, width, height, eye;
    };
    Frame FrameAt(float time) const;
    int EyeCount() const;
    int EyeAt(float x, float y) const;
    View ViewOf(int eye) const;
    float EyeTurn(float eye) const;
    // In the camera's frame (x right, y up, z forward): the ray's origin and (not unit) direction,
    // and the image point of a camera-frame position in the given eye's view.
    bool LocalRay(float x, float y, LWVector3& origin, LWVector3& direction) const;
    bool LocalProject(const LWVector3& local, int eye, float nearX, LWVector2& pixel) const;

    bool m_ok = false;
    // A perspective or orthographic camera that does not move: its rays need no frame
    // interpolation or eye lookup, and one of origin and direction is the same for every ray.
    bool m_planarStill = false;
    LWVector3 m_stillOrigin, m_stillDirection;
    std::string m_projection;
    int m_kind = -1;
    float m_fovAngle = 0;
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
    // Derived: the cylinder's horizontal angle and height at unit distance, half the eye
    // distance and the distance the eyes converge at (0: parallel).
    float m_cylinderAngle = 0, m_cylinderHeight = 0;
    float m_eyeHalf = 0, m_convergence = 0;
    // Depth of field: a thin lens of this radius (0: a pinhole). Planar projections focus on the
    // plane m_focus along the forward axis; the others on the sphere of radius m_focus around the
    // pinhole, with the lens facing along each pinhole ray. The aperture is stretched by
    // m_lensAspect vertically and is a polygon of m_blades sides turned by m_bladeTurn (radians)
    // when m_blades >= 3.
    float m_lensRadius = 0, m_focus = 0, m_lensAspect = 1, m_bladeTurn = 0;
    unsigned m_blades = 0;
    std::shared_ptr<const Aperture> m_aperture; // null: the disc or the blade polygon
    // A point of the aperture (unit scale) for the lens sample (a, b) in [0, 1)^2.
    LWVector2 LensPoint(float a, float b) const;
};

} // namespace lwcore
