#include "base/MatrixMath.h"

#include <cmath>
#include <numbers>

namespace {

double Dot(const Vector& a, const Vector& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vector Cross(const Vector& a, const Vector& b)
{
    return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// A zero vector stays zero.
Vector Normalized(const Vector& v)
{
    double len = std::sqrt(Dot(v, v));
    return len > 0.0 ? Vector(v.x / len, v.y / len, v.z / len) : Vector();
}

void SetRow(LWMatrix4x4& m, int row, const Vector& v, float w)
{
    m.m[row][0] = float(v.x);
    m.m[row][1] = float(v.y);
    m.m[row][2] = float(v.z);
    m.m[row][3] = w;
}

Vector GetRow(const LWMatrix4x4& m, int row)
{
    return Vector(m.m[row][0], m.m[row][1], m.m[row][2]);
}

} // namespace

bool SameMatrix(const LWMatrix4x4& a, const LWMatrix4x4& b)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (a.m[i][j] != b.m[i][j])
                return false;
    return true;
}

LWMatrix4x4 HostMatrixToLW(const Matrix& m)
{
    LWMatrix4x4 out;
    SetRow(out, 0, m.v1, 0.0f);
    SetRow(out, 1, m.v2, 0.0f);
    SetRow(out, 2, m.v3, 0.0f);
    SetRow(out, 3, m.off, 1.0f);
    return out;
}

Matrix LWMatrixToHost(const LWMatrix4x4& m)
{
    Matrix out;
    out.v1 = GetRow(m, 0);
    out.v2 = GetRow(m, 1);
    out.v3 = GetRow(m, 2);
    out.off = GetRow(m, 3);
    return out;
}

Matrix IdentityMatrix()
{
    return Matrix{Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)};
}

Matrix MultiplyMatrix(const Matrix& a, const Matrix& b)
{
    auto axes = [&](const Vector& v) {
        return Vector(a.v1.x * v.x + a.v2.x * v.y + a.v3.x * v.z, a.v1.y * v.x + a.v2.y * v.y + a.v3.y * v.z,
                      a.v1.z * v.x + a.v2.z * v.y + a.v3.z * v.z);
    };
    const Vector o = axes(b.off);
    return Matrix{Vector(a.off.x + o.x, a.off.y + o.y, a.off.z + o.z), axes(b.v1), axes(b.v2), axes(b.v3)};
}

void SymmetrizeMotionSamples(LWMatrix4x4 (&samples)[3])
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float& p = samples[0].m[r][c];
            const float cur = samples[1].m[r][c];
            float& n = samples[2].m[r][c];
            const float d = ((n - cur) + (cur - p)) * 0.5f;
            p = cur - d;
            n = cur + d;
        }
}

void QuatToAxisAngle(Vector& axis, double& angle, const Quaternion& in)
{
    Quaternion q = in;
    if (q.w > 1.0) {
        double len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
        if (len > 0.0) {
            q.w /= len;
            q.x /= len;
            q.y /= len;
            q.z /= len;
        }
    }
    if (q.w >= 1.0)
        angle = 0.0;
    else if (q.w <= -1.0)
        angle = std::numbers::pi;
    else
        angle = 2.0 * std::acos(q.w);
    double s = std::sqrt(1.0 - q.w * q.w);
    axis = Vector(q.x, q.y, q.z);
    // Near 0 or 2π the axis is ill-defined; dividing would only blow it up.
    if (s > 0.001)
        axis = Vector(q.x / s, q.y / s, q.z / s);
}

void RotationBetweenVectors(Quaternion& q, Vector& from, Vector& to)
{
    from = Normalized(from);
    to = Normalized(to);
    if (from.x == -to.x && from.y == -to.y && from.z == -to.z) {
        // Opposite: a half turn about an axis perpendicular to from, built from from's
        // smallest component.
        Vector m;
        if (std::fabs(from.y) > std::fabs(from.x))
            m = std::fabs(from.z) > std::fabs(from.x) ? Vector(1, 0, 0) : Vector(0, 0, 1);
        else
            m = std::fabs(from.z) > std::fabs(from.y) ? Vector(0, 1, 0) : Vector(0, 0, 1);
        Vector axis = Normalized(Cross(from, m));
        q = Quaternion{0.0, axis.x, axis.y, axis.z};
        return;
    }
    Vector sum(from.x + to.x, from.y + to.y, from.z + to.z);
    Vector half = Normalized(sum);
    Vector c = Cross(from, half);
    q = Quaternion{Dot(from, half), c.x, c.y, c.z};
}

void RgbaToArgb(float* destination, const float* source, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        const float* s = source + 4 * i;
        float r = s[0], g = s[1], b = s[2], a = s[3];
        float* d = destination + 4 * i;
        d[0] = a;
        d[1] = r;
        d[2] = g;
        d[3] = b;
    }
}

void UnpremultiplyRGBA(float* destination, const float* source, size_t pixels)
{
    for (size_t i = 0; i < pixels; ++i) {
        const float* s = source + 4 * i;
        float r = s[0], g = s[1], b = s[2], a = s[3];
        // A NaN alpha is not 0 and divides like any other.
        if (a != 0.0f) {
            float inv = 1.0f / a;
            r *= inv;
            g *= inv;
            b *= inv;
        }
        float* d = destination + 4 * i;
        d[0] = r;
        d[1] = g;
        d[2] = b;
        d[3] = a;
    }
}

void BuildBoxMesh(const Vector& minimum, const Vector& maximum, Vector (&points)[8], Int32 (&indices)[24])
{
    for (Int32 i = 0; i < 8; ++i)
        points[i] = Vector((i & 1) ? maximum.x : minimum.x, (i & 2) ? maximum.y : minimum.y,
                           (i & 4) ? maximum.z : minimum.z);
    static constexpr Int32 kFaces[24] = {
        0, 4, 6, 2, // -x
        1, 3, 7, 5, // +x
        0, 1, 5, 4, // -y
        2, 6, 7, 3, // +y
        0, 2, 3, 1, // -z
        4, 5, 7, 6, // +z
    };
    for (Int32 i = 0; i < 24; ++i)
        indices[i] = kFaces[i];
}

namespace {

// One row of a sample pair, from (t = 0 at a) or past (t = 0 at b) the pair.
void BlendAxis(float (&out)[4], const float (&a)[4], const float (&b)[4], float t, bool fromB)
{
    double la = 0.0, lb = 0.0;
    for (int c = 0; c < 4; ++c) {
        la += double(a[c]) * a[c];
        lb += double(b[c]) * b[c];
    }
    la = std::sqrt(la);
    lb = std::sqrt(lb);
    const float (&base)[4] = fromB ? b : a;
    if (la == 0.0 || lb == 0.0) {
        // No direction to turn: the row moves as the offset does.
        for (int c = 0; c < 4; ++c)
            out[c] = float((double(b[c]) - a[c]) * t + base[c]);
        return;
    }
    double d[4], length = 0.0;
    for (int c = 0; c < 4; ++c) {
        d[c] = (b[c] / lb - a[c] / la) * t + base[c] / (fromB ? lb : la);
        length += d[c] * d[c];
    }
    length = std::sqrt(length);
    const double scale = (lb - la) * t + (fromB ? lb : la);
    for (int c = 0; c < 4; ++c)
        out[c] = float((length > 0.0 ? d[c] / length : d[c]) * scale);
}

void BlendMatrix(LWMatrix4x4& out, const LWMatrix4x4& a, const LWMatrix4x4& b, float t, bool fromB)
{
    LWMatrix4x4 result;
    for (int r = 0; r < 3; ++r)
        BlendAxis(result.m[r], a.m[r], b.m[r], t, fromB);
    for (int c = 0; c < 4; ++c)
        result.m[3][c] = float((double(b.m[3][c]) - a.m[3][c]) * t + (fromB ? b.m[3][c] : a.m[3][c]));
    out = result;
}

} // namespace

void InterpolateMatrix(LWMatrix4x4& out, const LWMatrix4x4& a, const LWMatrix4x4& b, float t)
{
    BlendMatrix(out, a, b, t, false);
}

void ExtrapolateMatrix(LWMatrix4x4& out, const LWMatrix4x4& a, const LWMatrix4x4& b, float t)
{
    BlendMatrix(out, a, b, t, true);
}

void NormalizeQuaternion(float (&q)[4])
{
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (length == 0.0f)
        return;
    const float inverse = 1.0f / length;
    for (float& v : q)
        v *= inverse;
}
