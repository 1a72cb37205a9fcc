#include "base/MatrixMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <numbers>
#include <vector>

TEST(MatrixMath, HostAndCoreMatricesConvertBothWays)
{
    LWMatrix4x4 id = HostMatrixToLW(IdentityMatrix());
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(id.m[r][c], r == c ? 1.0f : 0.0f);
    EXPECT_EQ(LWMatrixToHost(id), IdentityMatrix());

    Matrix m{Vector(10, 20, 30), Vector(1, 2, 3), Vector(4, 5, 6), Vector(7, 8, 9.1)};
    LWMatrix4x4 lw = HostMatrixToLW(m);
    EXPECT_EQ(lw.m[0][1], 2.0f);
    EXPECT_EQ(lw.m[2][2], 9.1f); // rounded to the nearest float
    EXPECT_EQ(lw.m[3][0], 10.0f);
    EXPECT_EQ(lw.m[3][3], 1.0f);
    EXPECT_EQ(lw.m[0][3], 0.0f);
    lw.m[1][3] = 5.0f; // the fourth column is not read back
    Matrix back = LWMatrixToHost(lw);
    EXPECT_EQ(back.off, Vector(10, 20, 30));
    EXPECT_EQ(back.v2, Vector(4, 5, 6));
    EXPECT_EQ(back.v3.z, double(9.1f));
}

TEST(MatrixMath, QuaternionToAxisAndAngle)
{
    Vector axis;
    double angle = -1;
    QuatToAxisAngle(axis, angle, Quaternion{1, 0, 0, 0});
    EXPECT_EQ(angle, 0.0);
    EXPECT_EQ(axis, Vector(0, 0, 0));

    const double h = std::sqrt(0.5);
    QuatToAxisAngle(axis, angle, Quaternion{h, 0, 0, h}); // a quarter turn about z
    EXPECT_NEAR(angle, std::numbers::pi / 2, 1e-12);
    EXPECT_NEAR(axis.z, 1.0, 1e-12);

    QuatToAxisAngle(axis, angle, Quaternion{-1, 0, 0, 0});
    EXPECT_EQ(angle, std::numbers::pi);

    // Too long: normalised first, so the angle is that of the unit quaternion.
    QuatToAxisAngle(axis, angle, Quaternion{2 * h, 0, 2 * h, 0});
    EXPECT_NEAR(angle, std::numbers::pi / 2, 1e-12);
    EXPECT_NEAR(axis.y, 1.0, 1e-12);
}

TEST(MatrixMath, RotationBetweenVectors)
{
    struct Case {
        Vector from, to;
        Quaternion expected;
    };
    const double h = std::sqrt(0.5);
    const Case cases[] = {
        {Vector(0, 0, 5), Vector(0, 0, 1), Quaternion{1, 0, 0, 0}},  // equal directions
        {Vector(0, 0, 1), Vector(0, 0, -1), Quaternion{0, -1, 0, 0}}, // opposite: the tie goes to Y
        {Vector(1, 0, 0), Vector(-1, 0, 0), Quaternion{0, 0, -1, 0}}, // opposite along x: about y
        {Vector(0, 1, 0), Vector(0, -3, 0), Quaternion{0, 1, 0, 0}},  // opposite along y: about x
        {Vector(1, 0, 0), Vector(0, 1, 0), Quaternion{h, 0, 0, h}},   // a quarter turn about z
    };
    for (const Case& c : cases) {
        Quaternion q;
        Vector from = c.from, to = c.to;
        RotationBetweenVectors(q, from, to);
        EXPECT_NEAR(q.w, c.expected.w, 1e-12);
        EXPECT_NEAR(q.x, c.expected.x, 1e-12);
        EXPECT_NEAR(q.y, c.expected.y, 1e-12);
        EXPECT_NEAR(q.z, c.expected.z, 1e-12);
        // The caller's vectors come back normalised.
        EXPECT_NEAR(std::sqrt(from.x * from.x + from.y * from.y + from.z * from.z), 1.0, 1e-12);
        EXPECT_NEAR(std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z), 1.0, 1e-12);
    }
}

TEST(MatrixMath, PixelConversions)
{
    float px[8] = {0.1f, 0.2f, 0.3f, 0.4f, 1, 2, 3, 4};
    float out[8];
    RgbaToArgb(out, px, 2);
    EXPECT_EQ(out[0], 0.4f);
    EXPECT_EQ(out[1], 0.1f);
    EXPECT_EQ(out[7], 3.0f);
    RgbaToArgb(px, px, 2); // in place
    EXPECT_EQ(std::vector<float>(px, px + 8), std::vector<float>(out, out + 8));

    float pre[12] = {0.5f, 0.25f, 0, 0.5f, 0.2f, 0.2f, 0.2f, 0, 1, 1, 1, NAN};
    UnpremultiplyRGBA(pre, pre, 3);
    EXPECT_EQ(std::vector<float>(pre, pre + 8), (std::vector<float>{1, 0.5f, 0, 0.5f, 0.2f, 0.2f, 0.2f, 0}));
    EXPECT_TRUE(std::isnan(pre[8])); // a NaN alpha divides like any other
    EXPECT_TRUE(std::isnan(pre[11]));
}

TEST(MatrixMath, MotionSamplesBecomeSymmetricAroundTheCurrentOne)
{
    // Per element: previous, current, next, then the expected previous and next.
    const float cases[][5] = {{0, 1, 4, -1, 3}, {2, 2, 2, 2, 2}, {1, 0, 1, 0, 0}, {-3, 1, 2, -1.5f, 3.5f}};
    LWMatrix4x4 samples[3] = {};
    for (int e = 0; e < 16; ++e) {
        const float* c = cases[e % std::size(cases)];
        for (int s = 0; s < 3; ++s)
            samples[s].m[e / 4][e % 4] = c[s] + float(e); // each element its own values
    }
    SymmetrizeMotionSamples(samples);
    for (int e = 0; e < 16; ++e) {
        const float* c = cases[e % std::size(cases)];
        const float off = float(e);
        EXPECT_FLOAT_EQ(samples[0].m[e / 4][e % 4], c[3] + off) << e;
        EXPECT_FLOAT_EQ(samples[1].m[e / 4][e % 4], c[1] + off) << e;
        EXPECT_FLOAT_EQ(samples[2].m[e / 4][e % 4], c[4] + off) << e;
    }
}

namespace {

LWMatrix4x4 Rows(std::initializer_list<std::initializer_list<float>> rows)
{
    LWMatrix4x4 m;
    int r = 0;
    for (auto row : rows) {
        int c = 0;
        for (float v : row)
            m.m[r][c++] = v;
        ++r;
    }
    return m;
}

float RowLength(const LWMatrix4x4& m, int r)
{
    return std::sqrt(m.m[r][0] * m.m[r][0] + m.m[r][1] * m.m[r][1] + m.m[r][2] * m.m[r][2] + m.m[r][3] * m.m[r][3]);
}

} // namespace

TEST(MatrixMath, InterpolationTurnsAxesAndExtrapolationContinuesPastB)
{
    // a: identity at the origin; b: turned 90 degrees about Z, axes scaled by 3, moved by (4, 0, 0).
    const LWMatrix4x4 a;
    const LWMatrix4x4 b = Rows({{0, 3, 0, 0}, {-3, 0, 0, 0}, {0, 0, 3, 0}, {4, 0, 0, 1}});
    LWMatrix4x4 out;
    for (float t : {0.0f, 1.0f}) {
        InterpolateMatrix(out, a, b, t);
        const LWMatrix4x4& expected = t == 0.0f ? a : b;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(out.m[r][c], expected.m[r][c], 1e-5f) << t << " " << r << c;
    }
    // Half way: the X axis at 45 degrees, its length half way from 1 to 3, the offset half way.
    InterpolateMatrix(out, a, b, 0.5f);
    EXPECT_NEAR(out.m[0][0], out.m[0][1], 1e-5f);
    EXPECT_NEAR(RowLength(out, 0), 2.0f, 1e-5f);
    EXPECT_NEAR(RowLength(out, 1), 2.0f, 1e-5f);
    EXPECT_NEAR(out.m[3][0], 2.0f, 1e-6f);

    ExtrapolateMatrix(out, a, b, 0.0f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(out.m[r][c], b.m[r][c], 1e-5f);
    ExtrapolateMatrix(out, a, b, 0.5f);
    EXPECT_NEAR(RowLength(out, 2), 4.0f, 1e-5f);
    EXPECT_NEAR(out.m[3][0], 6.0f, 1e-6f);

    // An axis of length 0 (a collapsed sample) moves linearly instead of dividing by 0.
    const LWMatrix4x4 flat = Rows({{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
    InterpolateMatrix(out, flat, b, 0.25f);
    EXPECT_NEAR(out.m[0][1], 0.75f, 1e-6f);
    EXPECT_FALSE(std::isnan(out.m[0][0]));
    ExtrapolateMatrix(out, b, flat, 1.0f);
    EXPECT_NEAR(out.m[0][1], -3.0f, 1e-6f);
}

TEST(MatrixMath, NormalizeQuaternion)
{
    float q[4] = {0, 0, 0, 2};
    NormalizeQuaternion(q);
    EXPECT_EQ((std::vector<float>(q, q + 4)), (std::vector<float>{0, 0, 0, 1}));
    float zero[4] = {0, 0, 0, 0};
    NormalizeQuaternion(zero);
    EXPECT_EQ((std::vector<float>(zero, zero + 4)), (std::vector<float>{0, 0, 0, 0}));
    float mixed[4] = {1, 1, 1, 1};
    NormalizeQuaternion(mixed);
    EXPECT_FLOAT_EQ(mixed[2], 0.5f);
}
