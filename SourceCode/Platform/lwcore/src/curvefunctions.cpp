// Tone curves of the post effects as cubic pieces: monotone cubic Hermite interpolation with the
// tangents limited so that no piece overshoots its two points.
#include "lw/lwdisplay.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

double Sign(double v)
{
    return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0);
}

// The end tangent from the two secants next to the end (h0, d0 the end's own interval).
double EndTangent(double h0, double h1, double d0, double d1)
{
    double m = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
    if (Sign(m) != Sign(d0))
        m = 0.0;
    else if (Sign(d0) != Sign(d1) && std::fabs(m) > std::fabs(3.0 * d0))
        m = 3.0 * d0;
    return m;
}

// The Hermite piece from (x0, y0) with tangent m0 to (x1, y1) with tangent m1, in powers of x.
RenderViewPostEffect::curveFunc Piece(double x0, double y0, double m0, double x1, double y1, double m1)
{
    const double h = x1 - x0;
    const double slope = (y1 - y0) / h;
    // In s = x - x0: y0 + m0 s + c2 s^2 + c3 s^3.
    const double c2 = (3.0 * slope - 2.0 * m0 - m1) / h;
    const double c3 = (m0 + m1 - 2.0 * slope) / (h * h);
    RenderViewPostEffect::curveFunc f;
    f.a = c3;
    f.b = c2 - 3.0 * c3 * x0;
    f.c = m0 - 2.0 * c2 * x0 + 3.0 * c3 * x0 * x0;
    f.d = y0 - m0 * x0 + c2 * x0 * x0 - c3 * x0 * x0 * x0;
    f.x0 = x0;
    f.x1 = x1;
    return f;
}

} // namespace

void RenderViewPostEffect::BuildCurveFunctions(const LWArray<LWVector2>& points, LWArray<curveFunc>& functions)
{
    functions.clear();
    std::vector<LWVector2> p;
    for (const LWVector2& v : points)
        if (std::isfinite(v.x) && std::isfinite(v.y))
            p.push_back(v);
    std::stable_sort(p.begin(), p.end(), [](const LWVector2& a, const LWVector2& b) { return a.x < b.x; });
    p.erase(std::unique(p.begin(), p.end(), [](const LWVector2& a, const LWVector2& b) { return a.x == b.x; }),
            p.end());
    const size_t n = p.size();
    if (n == 0)
        return;
    if (n == 1) {
        curveFunc f;
        f.d = p[0].y;
        f.x0 = f.x1 = p[0].x;
        functions.push_back(f);
        return;
    }
    std::vector<double> h(n - 1), d(n - 1), m(n, 0.0);
    for (size_t k = 0; k + 1 < n; ++k) {
        h[k] = double(p[k + 1].x) - double(p[k].x);
        d[k] = (double(p[k + 1].y) - double(p[k].y)) / h[k];
    }
    if (n == 2) {
        m[0] = m[1] = d[0];
    } else {
        for (size_t k = 1; k + 1 < n; ++k) {
            // A flat spot or a turn keeps a level tangent; else the weighted harmonic mean of
            // the secants, which stays below three times either of them.
            if (d[k - 1] * d[k] <= 0.0)
                continue;
            const double w1 = 2.0 * h[k] + h[k - 1];
            const double w2 = h[k] + 2.0 * h[k - 1];
            m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k]);
        }
        m[0] = EndTangent(h[0], h[1], d[0], d[1]);
        m[n - 1] = EndTangent(h[n - 2], h[n - 3], d[n - 2], d[n - 3]);
    }
    for (size_t k = 0; k + 1 < n; ++k)
        functions.push_back(Piece(p[k].x, p[k].y, m[k], p[k + 1].x, p[k + 1].y, m[k + 1]));
}
