// Start, middle and end corners of polygons moved by per-point velocities.
#include "SceneCommon.h"
#include "SceneMeshVelocity.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace {

// Compares per component, so a failure shows which axis is off; the text names the case and
// corner.
void ExpectNear(const Vector& got, const Vector& want, const std::string& what)
{
    EXPECT_NEAR(got.x, want.x, 1e-12) << what;
    EXPECT_NEAR(got.y, want.y, 1e-12) << what;
    EXPECT_NEAR(got.z, want.z, 1e-12) << what;
}

TEST(MeshVelocity, RotateByQuaternion)
{
    // A quaternion holds the cosine of half the angle first, then the axis times the sine. For 90°
    // both are cos 45° = sin 45° = √0.5.
    const double h = std::sqrt(0.5);
    struct Case {
        Quaternion q;
        Vector v, want;
    } cases[] = {
        {Quaternion{}, Vector(1, 2, 3), Vector(1, 2, 3)},
        {Quaternion{h, 0, 0, h}, Vector(1, 0, 0), Vector(0, 1, 0)},  // 90° about z
        {Quaternion{h, 0, 0, h}, Vector(0, 0, 2), Vector(0, 0, 2)},  // the axis stays
        {Quaternion{h, 0, 0, -h}, Vector(1, 0, 0), Vector(0, -1, 0)}, // the inverse
        {Quaternion{0, 1, 0, 0}, Vector(0, 1, 1), Vector(0, -1, -1)}, // 180° about x
    };
    for (const Case& c : cases)
        ExpectNear(RotateByQuaternion(c.q, c.v), c.want, "q (" + std::to_string(c.q.w) + ", " + std::to_string(c.q.z) + ")");
}

// A unit quad in the xy plane facing +z. Positions are expected at p + factor · v, every corner
// normal at the case's normals.
TEST(MeshVelocity, CornerMotion)
{
    const Vector p[4] = {Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 1, 0), Vector(0, 1, 0)};
    const Vector none[4] = {};
    // One velocity for all corners only translates the quad, so its face direction stays the same.
    const Vector shift[4] = {Vector(1, 2, 3), Vector(1, 2, 3), Vector(1, 2, 3), Vector(1, 2, 3)};
    // The far edge swings up: with scale 1 the end quad stands in the xz plane facing −y.
    const Vector swing[4] = {Vector(), Vector(), Vector(0, -1, 1), Vector(0, -1, 1)};
    // The tilted normal has unit length (0.36 + 0.64 = 1) and differs from the face normal, so a
    // result that replaced corner normals with the face normal would show up.
    const Vector up(0, 0, 1), tilted(0.6, 0, 0.8);
    enum { Symmetric = -1 };
    // The three factors are what the velocities are multiplied by at start, middle and end.
    // Symmetric rows expect −scale, 0 and +scale. Shutter rows spread k · (end − start) around,
    // after or before the frame: with k = 1 and a shutter from 0.25 to 0.75 the width is 0.5, so
    // the centred factors are −0.25, 0 and 0.25. The swing row expects (0, 1, 0) at the start,
    // which is the end's quarter turn taken backwards and not the normal of the start quad itself,
    // (0, 1, 2) / √5.
    struct Case {
        const char* name;
        int mode; // Symmetric, else the shutter position
        bool triangle;
        const Vector* v;
        Vector n, face;
        double scale, start, end, duration;
        double startFactor, middleFactor, endFactor;
        Vector startNormal, middleNormal, endNormal;
    } cases[] = {
        {"still, symmetric", Symmetric, false, none, up, up, 1, 0, 1, 1, 0, 0, 0, up, up, up},
        {"still, shutter", 0, false, none, tilted, up, 1, 0, 1, 1, 0, 0, 0, tilted, tilted, tilted},
        {"shift keeps the face", Symmetric, false, shift, up, up, 0.5, 0, 1, 1, -0.5, 0, 0.5, up, up, up},
        {"swing turns the normals", Symmetric, false, swing, up, up, 1, 0, 1, 1, -1, 0, 1, Vector(0, 1, 0), up,
         Vector(0, -1, 0)},
        {"scale 0 never turns", Symmetric, false, swing, up, Vector(1, 0, 0), 0, 0, 1, 1, 0, 0, 0, up, up, up},
        {"triangle", Symmetric, true, shift, up, up, 2, 0, 1, 1, -2, 0, 2, up, up, up},
        // k = duration · scale = 1.
        {"centred", 0, false, shift, tilted, up, 0.5, 0, 1, 2, -0.5, 0, 0.5, tilted, tilted, tilted},
        {"opening", 1, false, shift, tilted, up, 0.5, 0, 1, 2, 0, 0.5, 1, tilted, tilted, tilted},
        {"closing", 2, false, shift, tilted, up, 0.5, 0, 1, 2, -1, -0.5, 0, tilted, tilted, tilted},
        {"centred, part of the shutter", 0, false, shift, tilted, up, 1, 0.25, 0.75, 1, -0.25, 0, 0.25, tilted,
         tilted, tilted},
    };
    for (const Case& c : cases) {
        MotionSampleList motion;
        // The symmetric mode is chosen by the function's first argument; its −1 is no shutter
        // position and must not reach the list.
        motion.shutterPosition = c.mode == Symmetric ? 0 : c.mode;
        motion.shutterStart = c.start;
        motion.shutterEnd = c.end;
        motion.frameDuration = c.duration;
        const Vector n[4] = {c.n, c.n, c.n, c.n};
        // No case expects this value, so a corner that still holds it was never written.
        const Vector untouched(-7, -7, -7);
        // Even entries take positions and odd entries normals, in the order start, middle, end.
        std::array<Vector, 4> out[6];
        for (auto& o : out)
            o.fill(untouched);
        SampleCornerVelocityMotion(c.mode == Symmetric, c.triangle, out[0].data(), out[1].data(), out[2].data(),
                                   out[3].data(), out[4].data(), out[5].data(), p, n, c.v, c.face, c.scale, motion);
        const int corners = c.triangle ? 3 : 4;
        for (int i = 0; i < corners; ++i) {
            // Expected positions are worked out from the unmoved corner each time, so an error in
            // one phase cannot hide in the next.
            auto at = [&](double factor) {
                return Vector(p[i].x + factor * c.v[i].x, p[i].y + factor * c.v[i].y, p[i].z + factor * c.v[i].z);
            };
            const std::string what = std::string(c.name) + " corner " + std::to_string(i);
            ExpectNear(out[0][size_t(i)], at(c.startFactor), what + " start");
            ExpectNear(out[2][size_t(i)], at(c.middleFactor), what + " middle");
            ExpectNear(out[4][size_t(i)], at(c.endFactor), what + " end");
            ExpectNear(out[1][size_t(i)], c.startNormal, what + " start normal");
            ExpectNear(out[3][size_t(i)], c.middleNormal, what + " middle normal");
            ExpectNear(out[5][size_t(i)], c.endNormal, what + " end normal");
        }
        if (c.triangle) {
            // All six arrays are checked, since callers may pass storage for three corners when
            // the polygon is a triangle.
            for (const auto& o : out)
                EXPECT_EQ(o[3], untouched) << c.name << ": a triangle has no fourth corner";
        }
    }
}

} // namespace
