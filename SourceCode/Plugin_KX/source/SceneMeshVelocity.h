// Start, middle and end corners of a polygon whose motion is given by per-point velocities.
#pragma once
#include "base/MatrixMath.h"

#include <kx/types.h>

struct MotionSampleList;

// Four corner slots in and out; a triangle reads and writes only the first three.
// Symmetric: start = p − scale·v, middle = p, end = p + scale·v; the normals turn with the
// polygon (the rotation from faceNormal onto the end polygon's normal, inverted for the start).
// Otherwise start and end lie on the velocity line where the shutter of motion opens and closes,
// scaled by the frame duration; the middle halfway between and every normal kept.
void SampleCornerVelocityMotion(bool symmetric, bool triangle, Vector* startPositions, Vector* startNormals,
                                Vector* middlePositions, Vector* middleNormals, Vector* endPositions,
                                Vector* endNormals, const Vector* positions, const Vector* normals,
                                const Vector* velocities, const Vector& faceNormal, double scale,
                                const MotionSampleList& motion);

// v turned by the unit quaternion q.
Vector RotateByQuaternion(const Quaternion& q, const Vector& v);
