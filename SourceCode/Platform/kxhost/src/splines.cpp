// Splines: their shape, the line object of their evaluated polyline, point animation, and the
// spline evaluator library (kx/spline.h), which reads a spline's line object.
#include "kxhost/document.h"
#include "kxhost/runtime.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

namespace kxhost {

namespace {

std::atomic<Int64> g_animatedSplines{0};

Vector Lerp(const Vector& a, const Vector& b, double f)
{
    return Vector(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f);
}

// Catmull-Rom through p1 and p2 at t, p0 and p3 their neighbours.
Vector CatmullRom(const Vector& p0, const Vector& p1, const Vector& p2, const Vector& p3, double t)
{
    const double t2 = t * t, t3 = t2 * t;
    auto c = [&](double a, double b, double cc, double d) {
        return 0.5 * (2 * b + (-a + cc) * t + (2 * a - 5 * b + 4 * cc - d) * t2 + (-a + 3 * b - 3 * cc + d) * t3);
    };
    return Vector(c(p0.x, p1.x, p2.x, p3.x), c(p0.y, p1.y, p2.y, p3.y), c(p0.z, p1.z, p2.z, p3.z));
}

void FillLineTags(Object& line, const std::vector<SplineSegment>& segments, const std::vector<Vector>& points)
{
    Tag* segmentTag = dynamic_cast<Tag*>(line.GetTag(Tsegment, 0));
    if (!segmentTag)
        segmentTag = line.AddTag(Tsegment);
    Tag* pointTag = dynamic_cast<Tag*>(line.GetTag(Tpoint, 0));
    if (!pointTag)
        pointTag = line.AddTag(Tpoint);
    segmentTag->ResizeData(Int32(segments.size()));
    if (!segments.empty())
        std::memcpy(segmentTag->GetDataAddressW(), segments.data(), segments.size() * sizeof(SplineSegment));
    pointTag->ResizeData(Int32(points.size()));
    if (!points.empty())
        std::memcpy(pointTag->GetDataAddressW(), points.data(), points.size() * sizeof(Vector));
    line.SetDirty(DIRTYFLAGS_DATA);
}

bool CountsFit(const std::vector<SplineSegment>& segments, size_t points)
{
    Int64 sum = 0;
    for (const SplineSegment& s : segments) {
        if (s.count < 0)
            return false;
        sum += s.count;
    }
    return sum == Int64(points);
}

} // namespace

std::unique_ptr<Object> MakeLineObject(const std::vector<SplineSegment>& segments, const std::vector<Vector>& points)
{
    auto line = std::make_unique<Object>(Oline);
    FillLineTags(*line, segments, points);
    return line;
}

SplineObject::SplineObject(Int32 type) : Object(type)
{
    RebuildLine();
}

SplineObject::~SplineObject()
{
    ReleasePluginData();
    if (!m_pointKeys.empty())
        g_animatedSplines.fetch_sub(1, std::memory_order_relaxed);
}

bool SplineObject::SetShape(std::vector<SplineSegment> segments, std::vector<Vector> points, Int32 interpolation,
                            Int32 subdivision)
{
    if (!CountsFit(segments, points.size()) || subdivision < 1 || subdivision > kMaxSubdivision ||
        (interpolation != INTERPOLATION_LINEAR && interpolation != INTERPOLATION_CUBIC))
        return false;
    m_segments = std::move(segments);
    m_points = std::move(points);
    m_interpolation = interpolation;
    m_subdivision = subdivision;
    if (m_deformed.size() != m_points.size())
        m_deformed.clear();
    SetDirty(DIRTYFLAGS_DATA);
    RebuildLine();
    return true;
}

bool SplineObject::SetDeformedPoints(std::vector<Vector> points)
{
    if (!points.empty() && points.size() != m_points.size())
        return false;
    m_deformed = std::move(points);
    RebuildLine();
    return true;
}

void SplineObject::Evaluate(const std::vector<Vector>& points, std::vector<SplineSegment>& segments,
                            std::vector<Vector>& polyline) const
{
    segments.clear();
    polyline.clear();
    size_t first = 0;
    for (const SplineSegment& s : m_segments) {
        const size_t n = size_t(s.count);
        const Vector* p = points.data() + first;
        first += n;
        if (m_interpolation == INTERPOLATION_LINEAR || n < 2) {
            polyline.insert(polyline.end(), p, p + n);
            segments.push_back(s);
            continue;
        }
        // Spans between neighbouring points, the closing one too for a closed segment; an open
        // end repeats its point as the missing neighbour.
        const size_t spans = s.closed ? n : n - 1;
        const auto at = [&](ptrdiff_t i) {
            if (s.closed)
                return p[size_t((i % ptrdiff_t(n) + ptrdiff_t(n)) % ptrdiff_t(n))];
            return p[size_t(std::clamp<ptrdiff_t>(i, 0, ptrdiff_t(n) - 1))];
        };
        const size_t before = polyline.size();
        for (size_t k = 0; k < spans; ++k)
            for (Int32 j = 0; j < m_subdivision; ++j)
                polyline.push_back(CatmullRom(at(ptrdiff_t(k) - 1), at(ptrdiff_t(k)), at(ptrdiff_t(k) + 1),
                                              at(ptrdiff_t(k) + 2), double(j) / double(m_subdivision)));
        if (!s.closed)
            polyline.push_back(p[n - 1]);
        segments.push_back({Int32(polyline.size() - before), s.closed});
    }
}

void SplineObject::RebuildLine()
{
    std::vector<SplineSegment> segments;
    std::vector<Vector> polyline;
    Evaluate(m_points, segments, polyline);
    Object* line = CacheRoot();
    if (!line || line->GetType() != Oline) {
        SetCache(MakeLineObject(segments, polyline));
        line = CacheRoot();
    } else {
        FillLineTags(*line, segments, polyline);
        SetDirty(DIRTYFLAGS_CACHE);
    }
    if (m_deformed.empty()) {
        if (line->DeformCacheRoot())
            line->SetDeformCache(nullptr);
        return;
    }
    Evaluate(m_deformed, segments, polyline);
    if (Object* deformed = line->DeformCacheRoot())
        FillLineTags(*deformed, segments, polyline);
    else
        line->SetDeformCache(MakeLineObject(segments, polyline));
}

bool SplineObject::SetPointKeys(std::vector<PointKey> keys)
{
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i].points.size() != m_points.size() || (i > 0 && !TimeBefore(keys[i - 1].time, keys[i].time)))
            return false;
    const Int64 change = Int64(!keys.empty()) - Int64(!m_pointKeys.empty());
    m_pointKeys = std::move(keys);
    g_animatedSplines.fetch_add(change, std::memory_order_relaxed);
    return true;
}

Int64 SplineObject::AnimatedCount()
{
    return g_animatedSplines.load(std::memory_order_relaxed);
}

bool SplineObject::ApplyPointKeys(const HostTime& time)
{
    if (m_pointKeys.empty())
        return false;
    size_t k = 0;
    while (k + 1 < m_pointKeys.size() && !TimeBefore(time, m_pointKeys[k + 1].time))
        ++k;
    const PointKey& a = m_pointKeys[k];
    std::vector<Vector> points = a.points;
    if (k + 1 < m_pointKeys.size() && TimeBefore(a.time, time)) {
        const PointKey& b = m_pointKeys[k + 1];
        const long double ta = (long double)a.time.num / a.time.den, tb = (long double)b.time.num / b.time.den;
        const double f = double(((long double)time.num / time.den - ta) / (tb - ta));
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = Lerp(a.points[i], b.points[i], f);
    }
    if (points == m_points)
        return true;
    m_points = std::move(points);
    SetDirty(DIRTYFLAGS_DATA);
    RebuildLine();
    return true;
}

void SplineObject::CopyStoredFieldsTo(Element& into) const
{
    Object::CopyStoredFieldsTo(into);
    auto& s = static_cast<SplineObject&>(into);
    s.m_segments = m_segments;
    s.m_points = m_points;
    s.m_deformed = m_deformed;
    s.m_interpolation = m_interpolation;
    s.m_subdivision = m_subdivision;
    if (!m_pointKeys.empty() || !s.m_pointKeys.empty())
        s.SetPointKeys(m_pointKeys);
    s.RebuildLine();
}

// ---------------------------------------------------------------- the spline evaluator

namespace {

// What an evaluator read of its spline's line object: the segments inside the point table, each
// with its first point, the arc length up to each of its points and its edges' axes, and every
// point's offset. Worked out once, so that the per-point questions cost no walk. The points stay
// the line object's: an evaluator is set up for one sampling of an unchanged spline.
struct Evaluator {
    struct Segment {
        Int32 first = 0;
        Int32 count = 0;
        bool closed = false;
        size_t lengthsAt = 0; // its count (and the closing edge's end for a closed one) in lengths
        Int32 edges = 0;
        double total = 0.0;
        size_t axesAt = 0; // its first edge's axes in axes
    };
    std::vector<Segment> segments;
    const Vector* points = nullptr; // the line object's table, read while the evaluator is used
    std::vector<double> lengths;
    std::vector<double> offsets; // per point; 0 outside every segment
    std::vector<Vector> axes;    // per edge: normal, tangent, their cross product
};

Vector Unit(const Vector& v)
{
    const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return l > 0.0 ? Vector(v.x / l, v.y / l, v.z / l) : v;
}

Vector CrossOf(const Vector& a, const Vector& b)
{
    return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// One freed evaluator per thread is kept for the next, so that its tables keep their storage:
// an evaluator is made for every sampling of a spline.
thread_local std::unique_ptr<Evaluator> t_spare;

void* EvalAlloc()
{
    if (t_spare)
        return t_spare.release();
    return new Evaluator;
}

void EvalFree(void* e)
{
    if (!e)
        return;
    if (!t_spare)
        t_spare.reset(static_cast<Evaluator*>(e));
    else
        delete static_cast<Evaluator*>(e);
}

// Reads the spline's line object; its tables are the document's, so only what lies inside both
// is taken: segments past the point table are left out.
bool EvalInit(void* handle, const HostObject* spline, Int32 flags)
{
    (void)flags;
    auto& e = *static_cast<Evaluator*>(handle);
    e.segments.clear();
    e.points = nullptr;
    e.lengths.clear();
    e.offsets.clear();
    e.axes.clear();
    const HostObject* line = spline && spline->IsInstanceOf(Ospline) ? spline->GetCache() : nullptr;
    if (!line || !line->IsInstanceOf(Oline))
        return false;
    const HostTag* segmentTag = line->GetTag(Tsegment, 0);
    const HostTag* pointTag = line->GetTag(Tpoint, 0);
    const auto* segments = segmentTag ? static_cast<const SplineSegment*>(segmentTag->GetDataAddressR()) : nullptr;
    const auto* points = pointTag ? static_cast<const Vector*>(pointTag->GetDataAddressR()) : nullptr;
    const Int32 pointCount = points ? pointTag->GetDataCount() : 0;
    e.points = points;
    e.offsets.assign(size_t(pointCount), 0.0);
    const Int32 segmentCount = segments ? segmentTag->GetDataCount() : 0;
    e.segments.reserve(size_t(std::max(segmentCount, 0)));
    e.lengths.reserve(size_t(std::max(pointCount, 0)) + size_t(std::max(segmentCount, 0)));
    e.axes.reserve(3 * size_t(std::max(pointCount, 0)));
    Int64 first = 0;
    for (Int32 k = 0; k < segmentCount; ++k) {
        Evaluator::Segment s;
        s.first = Int32(std::min<Int64>(first, pointCount));
        s.count = Int32(std::clamp<Int64>(segments[k].count, 0, pointCount - s.first));
        s.closed = segments[k].closed;
        first += std::max<Int32>(segments[k].count, 0);
        s.lengthsAt = e.lengths.size();
        s.edges = s.count < 2 ? 0 : (s.closed ? s.count : s.count - 1);
        const Vector* point = e.points + s.first;
        if (s.count > 0)
            e.lengths.push_back(0.0);
        // An edge's length and axes in one go: its axes do not depend on where along it a frame
        // is asked for.
        s.axesAt = e.axes.size();
        double length = 0.0;
        for (Int32 edge = 0; edge < s.edges; ++edge) {
            const Vector& a = point[edge];
            const Vector& b = point[edge + 1 < s.count ? edge + 1 : 0];
            const Vector d(b.x - a.x, b.y - a.y, b.z - a.z);
            const double l = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            length += l;
            e.lengths.push_back(length);
            const Vector tangent = l > 0.0 ? Vector(d.x / l, d.y / l, d.z / l) : d;
            // A normal that does not turn with the tangent about the up axis: across the tangent
            // and Z, or across the tangent and X where the tangent runs along Z.
            const Vector helper = std::fabs(tangent.z) > 0.999 ? Vector(1, 0, 0) : Vector(0, 0, 1);
            const Vector normal = Unit(CrossOf(tangent, helper));
            e.axes.push_back(normal);
            e.axes.push_back(tangent);
            e.axes.push_back(CrossOf(normal, tangent));
        }
        s.total = s.count > 0 ? length : 0.0;
        for (Int32 i = 0; i < s.count; ++i) {
            const Int32 edges = s.closed ? s.count : s.count - 1;
            e.offsets[size_t(s.first + i)] = s.total > 0.0 ? e.lengths[s.lengthsAt + size_t(i)] / s.total
                                             : edges > 0   ? double(i) / double(edges)
                                                           : 0.0;
        }
        e.segments.push_back(s);
    }
    return true;
}

Int32 EvalSegmentCount(const void* handle)
{
    return Int32(static_cast<const Evaluator*>(handle)->segments.size());
}

bool EvalIsClosed(const void* handle, Int32 segment)
{
    const auto& e = *static_cast<const Evaluator*>(handle);
    return segment >= 0 && size_t(segment) < e.segments.size() && e.segments[size_t(segment)].closed;
}

double EvalVertexOffset(const void* handle, Int32 point)
{
    const auto& e = *static_cast<const Evaluator*>(handle);
    return point >= 0 && size_t(point) < e.offsets.size() ? e.offsets[size_t(point)] : 0.0;
}

Matrix EvalFrameAt(const void* handle, Int32 segment, double offset, Int32 mode)
{
    (void)mode;
    const auto& e = *static_cast<const Evaluator*>(handle);
    Matrix frame;
    if (segment < 0 || size_t(segment) >= e.segments.size())
        return frame;
    const Evaluator::Segment& s = e.segments[size_t(segment)];
    if (s.count < 1)
        return frame;
    const Vector* points = e.points + s.first;
    if (s.count == 1) {
        frame.off = points[0];
        return frame;
    }
    const double at = std::clamp(std::isfinite(offset) ? offset : 0.0, 0.0, 1.0) * s.total;
    // The first edge whose end reaches the offset (the last edge past it).
    const double* lengths = e.lengths.data() + s.lengthsAt;
    Int32 edge = Int32(std::lower_bound(lengths + 1, lengths + s.edges, at) - (lengths + 1));
    edge = std::min(edge, s.edges - 1);
    const double length = lengths[edge + 1] - lengths[edge];
    const double f = length > 0.0 ? std::clamp((at - lengths[edge]) / length, 0.0, 1.0) : 0.0;
    const Vector& a = points[edge];
    const Vector& b = points[edge + 1 < s.count ? edge + 1 : 0];
    frame.off = Lerp(a, b, f);
    const Vector* axes = e.axes.data() + s.axesAt + 3 * size_t(edge);
    frame.v1 = axes[0];
    frame.v2 = axes[1];
    frame.v3 = axes[2];
    return frame;
}

HostSplineEvalLibrary g_splineEvalLibrary{1,           Int32(sizeof(HostSplineEvalLibrary)), &EvalAlloc,
                                          &EvalFree,   &EvalInit,
                                          &EvalSegmentCount, &EvalIsClosed, &EvalVertexOffset, &EvalFrameAt};

} // namespace

void HostRuntime::InstallSplineLibrary()
{
    m_libraries[LIBRARY_SPLINE_EVAL] = {1, &g_splineEvalLibrary, Int32(sizeof(HostSplineEvalLibrary))};
}

} // namespace kxhost
