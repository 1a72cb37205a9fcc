/*
 * Evaluates a colour gradient in two steps. InitRender asks the host's gradient library to prepare
 * and stores a sorted copy of the knots with a colour transform. ColorAt then reads only that
 * copy, so knots edited later have no effect until InitRender runs again. Without a successful
 * InitRender, or after FreeRender, ColorAt returns a default Vector.
 */
#include "kx/gradient.h"

#include "kx/color.h"
#include "kx/host.h"

#include <algorithm>
#include <cmath>

namespace {

Vector Lerp(const Vector& a, const Vector& b, double s)
{
    return Vector(a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s);
}

// Sends the bias to the middle of the segment, linearly on either side.
double RemapBias(double t, double bias)
{
    // With bias 0.25, t 0.125 maps to 0.25 and t 0.625 maps to 0.75. The tests on bias avoid a
    // division by zero at either end.
    if (t < bias)
        return bias > 0.0 ? 0.5 * std::clamp(t / bias, 0.0, 1.0) : 0.5;
    return bias < 1.0 ? 0.5 + 0.5 * std::clamp((t - bias) / (1.0 - bias), 0.0, 1.0) : 1.0;
}

double CatmullRom(double p0, double p1, double p2, double p3, double t)
{
    // The curve passes through p1 at t 0 and p2 at t 1; p0 and p3 only shape the slopes there.
    const double v = p1 + t * 0.5 * (p2 - p0) + t * t * (p0 - 2.5 * p1 + 2.0 * p2 - 0.5 * p3) +
                     t * t * t * (-0.5 * p0 + 1.5 * p1 - 1.5 * p2 + 0.5 * p3);
    // Stay inside the neighbours' range, as the host's ramps do (no overshoot).
    return std::clamp(v, std::min({p0, p1, p2, p3}), std::max({p0, p1, p2, p3}));
}

Vector KnotColor(const GradientKnot& k)
{
    return Vector(k.color.x * k.brightness, k.color.y * k.brightness, k.color.z * k.brightness);
}

} // namespace

bool Gradient::InitRender(const InitRenderStruct& irs)
{
    // The old state is dropped first, so a failed call leaves nothing stale for ColorAt to use.
    m_render.reset();
    HostServices* h = kx::Host();
    const auto* lib = h ? static_cast<const HostGradientLibrary*>(
                              h->LookupLibrary(LIBRARY_GRADIENT, sizeof(HostGradientLibrary)))
                        : nullptr;
    Int32 transform = -1;
    if (!lib || !lib->initRender(*this, irs, transform))
        return false;
    auto render = std::make_shared<Render>();
    render->sorted = knots;
    // The stable sort keeps knots at equal positions in their given order, which decides the
    // colours on each side of a hard step.
    std::stable_sort(render->sorted.begin(), render->sorted.end(),
                     [](const GradientKnot& a, const GradientKnot& b) { return a.position < b.position; });
    render->transform = transform;
    m_render = std::move(render);
    return true;
}

Vector Gradient::ColorAt(double x) const
{
    if (!m_render || m_render->sorted.empty())
        return Vector();
    const std::vector<GradientKnot>& k = m_render->sorted;
    const size_t count = k.size();
    Vector c;
    // Written as a negation so that an x that is not a number takes the first knot's colour
    // instead of reaching the search.
    if (!(x > k.front().position)) {
        c = KnotColor(k.front());
    } else if (x >= k.back().position) {
        c = KnotColor(k.back());
    } else {
        // The segment [i, i + 1] holds x. A position that is not a number leaves the knots
        // unordered for the search, so its answer is kept to a segment that exists.
        const size_t above = size_t(std::upper_bound(k.begin(), k.end(), x,
                                                     [](double v, const GradientKnot& g) { return v < g.position; }) -
                                    k.begin());
        // At least two knots exist here, because with a single knot one of the branches above has
        // already matched.
        const size_t i = std::clamp<size_t>(above, 1, count - 1) - 1;
        const GradientKnot& a = k[i];
        const GradientKnot& b = k[i + 1];
        const double span = b.position - a.position;
        // Knots at the same position give a zero span, so t is set to 0 rather than divided.
        const double t = span > 0.0 ? (x - a.position) / span : 0.0;
        const double u = RemapBias(t, a.bias);
        // The left knot alone chooses the bias and interpolation of its segment.
        switch (a.interpolation) {
        case GRADIENT_INTERPOLATION_NONE: c = KnotColor(a); break;
        case GRADIENT_INTERPOLATION_LINEARKNOT:
        case GRADIENT_INTERPOLATION_BLEND: c = Lerp(KnotColor(a), KnotColor(b), u); break;
        // Smoothstep flattens both ends: u 0.25 becomes 0.0625 * 2.5 = 0.15625.
        case GRADIENT_INTERPOLATION_SMOOTHKNOT: c = Lerp(KnotColor(a), KnotColor(b), u * u * (3.0 - 2.0 * u)); break;
        default: {
            // At the first and last segment the missing outer neighbour is replaced by the end
            // knot itself.
            const Vector p0 = KnotColor(k[i > 0 ? i - 1 : 0]);
            const Vector p1 = KnotColor(a);
            const Vector p2 = KnotColor(b);
            const Vector p3 = KnotColor(k[std::min(i + 2, count - 1)]);
            c = Vector(CatmullRom(p0.x, p1.x, p2.x, p3.x, u), CatmullRom(p0.y, p1.y, p2.y, p3.y, u),
                       CatmullRom(p0.z, p1.z, p2.z, p3.z, u));
        }
        }
    }
    // A negative transform means the colour is returned as it was interpolated.
    return m_render->transform < 0 ? c : kx::TransformColor(c, m_render->transform);
}

void Gradient::FreeRender()
{
    m_render.reset();
}
