// Conversions between host and core matrices, two quaternion helpers, four-channel pixel
// conversions and a box mesh. Pure functions, safe on any thread.
#pragma once
#include <kx/types.h>
#include <lw/lwtypes.h>

#include <cstddef>

// A rotation: angle 2·acos(w) about the axis (x, y, z).
struct Quaternion {
    double w = 1.0, x = 0.0, y = 0.0, z = 0.0;
};

// Rows (X axis, 0), (Y axis, 0), (Z axis, 0), (offset, 1), each double rounded to float.
LWMatrix4x4 HostMatrixToLW(const Matrix& m);
// Element by element, exactly: whether a transform the core holds is the one about to be set.
bool SameMatrix(const LWMatrix4x4& a, const LWMatrix4x4& b);
// The inverse; the fourth column is ignored.
Matrix LWMatrixToHost(const LWMatrix4x4& m);
Matrix IdentityMatrix();
// a after b: b's placement seen in a's space.
Matrix MultiplyMatrix(const Matrix& a, const Matrix& b);
// Three transforms of motion samples (previous, current, next): the outer two made symmetric
// around the current one, element by element, so the motion is centred on it.
void SymmetrizeMotionSamples(LWMatrix4x4 (&samples)[3]);

// Motion-blur sub-samples between two transform samples a and b: each axis turned from a's
// direction towards b's and scaled from a's length towards b's; the offset linear. At t = 0 the
// answer is a, at 1 it is b. An axis of length 0 in a or b is interpolated linearly.
void InterpolateMatrix(LWMatrix4x4& out, const LWMatrix4x4& a, const LWMatrix4x4& b, float t);
// The same motion continued past b: t = 0 gives b.
void ExtrapolateMatrix(LWMatrix4x4& out, const LWMatrix4x4& a, const LWMatrix4x4& b, float t);
// Scaled to length 1 in place; a zero quaternion stays zero.
void NormalizeQuaternion(float (&q)[4]);

void QuatToAxisAngle(Vector& axis, double& angle, const Quaternion& q);
// The rotation turning from onto to; both are normalised in place.
void RotationBetweenVectors(Quaternion& q, Vector& from, Vector& to);

// (r, g, b, a) -> (a, r, g, b); destination and source may be one buffer.
void RgbaToArgb(float* destination, const float* source, size_t pixels);
// Colour divided by alpha where alpha is not 0; destination and source may be one buffer.
void UnpremultiplyRGBA(float* destination, const float* source, size_t pixels);

// The corners of the axis-aligned box from minimum to maximum (corner i takes maximum's x when
// bit 0 of i is set, its y with bit 1, its z with bit 2) and its six faces as quadrangles of
// corner indices, four a face, counter-clockwise seen from outside in a right-handed frame.
void BuildBoxMesh(const Vector& minimum, const Vector& maximum, Vector (&points)[8], Int32 (&indices)[24]);
