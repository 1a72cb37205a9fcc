/*
 * Derives the start, middle and end corners of a polygon from its positions and per-point
 * velocities. The symmetric way steps equally far to both sides and turns the normals along; the
 * other follows the shutter interval and leaves the normals alone. In the symmetric way the end
 * positions must be complete before the normals are handled, because the rotation is measured on
 * the moved polygon.
 */
#include "SceneMeshVelocity.h"

#include "SceneCommon.h"

#include <cmath>

namespace {

Vector Add(const Vector& a, const Vector& b)
{
    return Vector(a.x + b.x, a.y + b.y, a.z + b.z);
}

Vector Sub(const Vector& a, const Vector& b)
{
    return Vector(a.x - b.x, a.y - b.y, a.z - b.z);
}

Vector Scale(const Vector& v, double s)
{
    return Vector(v.x * s, v.y * s, v.z * s);
}

Vector Cross(const Vector& a, const Vector& b)
{
    return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

Vector Normalized(const Vector& v)
{
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0 ? Vector(v.x / length, v.y / length, v.z / length) : Vector();
}

} // namespace

Vector RotateByQuaternion(const Quaternion& q, const Vector& v)
{
    // v + 2w (u × v) + 2 u × (u × v), u the vector part.
    const Vector u(q.x, q.y, q.z);
    // For a quarter turn about z, w and u.z are 0.7071; v = (1, 0, 0) gives uv = (0, 0.7071, 0)
    // and uuv = (-0.5, 0, 0), so the sum is (0, 1, 0).
    const Vector uv = Cross(u, v);
    const Vector uuv = Cross(u, uv);
    return Add(v, Add(Scale(uv, 2.0 * q.w), Scale(uuv, 2.0)));
}

void SampleCornerVelocityMotion(bool symmetric, bool triangle, Vector* startPositions, Vector* startNormals,
                                Vector* middlePositions, Vector* middleNormals, Vector* endPositions,
                                Vector* endNormals, const Vector* positions, const Vector* normals,
                                const Vector* velocities, const Vector& faceNormal, double scale,
                                const MotionSampleList& motion)
{
    const int corners = triangle ? 3 : 4;
    if (symmetric) {
        for (int i = 0; i < corners; ++i) {
            // Position 10, velocity 4 and scale 0.5 give a step of 2: start 8, middle 10, end 12.
            const Vector step = Scale(velocities[i], scale);
            startPositions[i] = Sub(positions[i], step);
            middlePositions[i] = positions[i];
            endPositions[i] = Add(positions[i], step);
        }
        // Unmoved corners keep their normals, whatever normal the caller gave for the face.
        Quaternion rotation;
        if (scale != 0.0) {
            const Vector* e = endPositions;
            // A quad uses its diagonals, so all four corners count even when it is not flat. Both
            // forms point the same way: the corners (0,0), (1,0), (1,1), (0,1) give +z either way.
            // faceNormal must follow the same winding, or the rotation would turn the normals
            // over.
            Vector endFace = triangle ? Cross(Sub(e[1], e[0]), Sub(e[2], e[0])) : Cross(Sub(e[1], e[3]), Sub(e[2], e[0]));
            endFace = Normalized(endFace);
            Vector from = faceNormal;
            RotationBetweenVectors(rotation, from, endFace);
        }
        const Quaternion inverse{rotation.w, -rotation.x, -rotation.y, -rotation.z};
        for (int i = 0; i < corners; ++i) {
            startNormals[i] = RotateByQuaternion(inverse, normals[i]);
            middleNormals[i] = normals[i];
            endNormals[i] = RotateByQuaternion(rotation, normals[i]);
        }
        return;
    }

    const double k = motion.frameDuration * scale;
    double open = motion.shutterStart;
    double close = motion.shutterEnd;
    // A shutter from 0 to 1 becomes -0.5 to 0.5 for position 0, stays 0 to 1 for position 1 and
    // becomes -1 to 0 for other values.
    if (motion.shutterPosition == 0) {
        open -= 0.5;
        close -= 0.5;
    } else if (motion.shutterPosition != 1) {
        open -= 1.0;
        close -= 1.0;
    }
    for (int i = 0; i < corners; ++i) {
        startPositions[i] = Add(positions[i], Scale(velocities[i], open * k));
        endPositions[i] = Add(positions[i], Scale(velocities[i], close * k));
        // Halfway along the path, which is the given position only when the interval is centred on
        // zero; an interval from 0 to 1 puts it half a step ahead.
        middlePositions[i] = Add(startPositions[i], Scale(Sub(endPositions[i], startPositions[i]), 0.5));
        startNormals[i] = normals[i];
        middleNormals[i] = normals[i];
        endNormals[i] = normals[i];
    }
}
