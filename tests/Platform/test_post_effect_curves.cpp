// The core's tone-curve pieces for post effects: a line through two points, monotone cubics
// through more, and the inputs that give no curve.
#include <gtest/gtest.h>

#include <lw/lwdisplay.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using Piece = RenderViewPostEffect::curveFunc;

// Builds tone curves from lists of points and checks the cubic pieces that come back. Points and
// Build wrap the core's arrays and its output parameter, and At evaluates a piece so that the
// tests can sample it. The checks cover the ends of each piece, its shape in between, and lists
// too short or too repetitive for an ordinary curve.
LWArray<LWVector2> Points(std::initializer_list<LWVector2> list)
{
    LWArray<LWVector2> a;
    for (const LWVector2& p : list)
        a.push_back(p);
    return a;
}

LWArray<Piece> Build(const LWArray<LWVector2>& points)
{
    LWArray<Piece> out;
    RenderViewPostEffect::BuildCurveFunctions(points, out);
    return out;
}

// The coefficients apply to x itself and not to its distance from x0. With c = 1 and d = -0.1, x =
// 0.2 gives 0.1.
double At(const Piece& f, double x)
{
    return ((f.a * x + f.b) * x + f.c) * x + f.d;
}

} // namespace

TEST(PostEffectCurves, TwoPointsGiveOneStraightLineInEitherOrder)
{
    for (const LWArray<LWVector2>& points :
         {Points({{0.2f, 0.1f}, {0.8f, 0.7f}}), Points({{0.8f, 0.7f}, {0.2f, 0.1f}})}) {
        // The slope is (0.7 - 0.1) / (0.8 - 0.2) = 1 and the offset 0.1 - 0.2 = -0.1. Both orders
        // must report x0 = 0.2, so the piece runs from the smaller x to the larger.
        const LWArray<Piece> f = Build(points);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].a, 0.0);
        EXPECT_NEAR(f[0].b, 0.0, 1e-12);
        EXPECT_NEAR(f[0].c, 1.0, 1e-6);
        EXPECT_NEAR(f[0].d, -0.1, 1e-6);
        EXPECT_FLOAT_EQ(float(f[0].x0), 0.2f);
        EXPECT_FLOAT_EQ(float(f[0].x1), 0.8f);
    }
}

TEST(PostEffectCurves, MonotonePointsGivePiecesThatStayBetweenTheirPoints)
{
    // Steep then flat, a plateau between rises, falling, and uneven spacing: a plain cubic
    // spline overshoots each of these.
    const std::vector<LWArray<LWVector2>> cases = {
        Points({{0, 0}, {0.1f, 0.9f}, {0.5f, 1}, {1, 1}}),
        Points({{0, 0}, {0.3f, 0.5f}, {0.6f, 0.5f}, {1, 1}}),
        Points({{0, 1}, {0.05f, 0.95f}, {0.4f, 0.1f}, {0.45f, 0.0f}, {1, 0}}),
        Points({{0, 0}, {0.02f, 0.4f}, {0.9f, 0.45f}, {0.95f, 0.99f}, {1, 1}}),
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const LWArray<LWVector2>& p = cases[c];
        const LWArray<Piece> f = Build(p);
        // Each pair of neighbouring points gets its own piece, so four points give three.
        ASSERT_EQ(f.size(), p.size() - 1) << c;
        for (size_t k = 0; k < f.size(); ++k) {
            EXPECT_FLOAT_EQ(float(f[k].x0), p[k].x) << c;
            EXPECT_FLOAT_EQ(float(f[k].x1), p[k + 1].x) << c;
            EXPECT_NEAR(At(f[k], f[k].x0), p[k].y, 1e-6) << c << " piece " << k;
            EXPECT_NEAR(At(f[k], f[k].x1), p[k + 1].y, 1e-6) << c << " piece " << k;
            const double lo = std::min(p[k].y, p[k + 1].y), hi = std::max(p[k].y, p[k + 1].y);
            const double direction = p[k + 1].y - p[k].y;
            double previous = At(f[k], f[k].x0);
            for (int i = 1; i <= 200; ++i) {
                const double x = f[k].x0 + (f[k].x1 - f[k].x0) * i / 200.0;
                const double v = At(f[k], x);
                EXPECT_GE(v, lo - 1e-9) << c << " piece " << k << " x " << x;
                EXPECT_LE(v, hi + 1e-9) << c << " piece " << k << " x " << x;
                // A step against the piece's direction makes the product negative. On a plateau
                // the direction is 0 and this check can't fail, so the two bounds above are what
                // keep the piece flat.
                EXPECT_GE((v - previous) * direction, -1e-12) << c << " piece " << k << " x " << x;
                previous = v;
            }
        }
    }
}

TEST(PostEffectCurves, FewOrRepeatedPoints)
{
    EXPECT_EQ(Build(Points({})).size(), 0u);
    // A single point gives one constant piece, valid at x = 0 and x = 1 as well as at the point's
    // own 0.4.
    const LWArray<Piece> one = Build(Points({{0.4f, 0.3f}}));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NEAR(At(one[0], 0.0), 0.3, 1e-7);
    EXPECT_NEAR(At(one[0], 1.0), 0.3, 1e-7);
    // Points on the same x: the first counts, and no piece divides by a zero width.
    const LWArray<Piece> same = Build(Points({{0, 0}, {0.5f, 0.2f}, {0.5f, 0.9f}, {1, 1}}));
    // Four points with 0.5 listed twice leave three distinct x values, hence two pieces. The first
    // must end at 0.2 and not at the dropped 0.9.
    ASSERT_EQ(same.size(), 2u);
    for (const Piece& f : same)
        for (double v : {f.a, f.b, f.c, f.d})
            EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(At(same[0], 0.5), 0.2, 1e-6);
}
