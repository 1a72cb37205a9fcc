// Host splines sampled into strands: the line object under the spline, resampled point by point
// or through the host's spline evaluator.
#include "SceneCurve.h"

#include "ParticleLibrary.h"
#include "SceneAssert.h"
#include "base/MatrixMath.h"
#include "base/ObjectQueries.h"

#include <kx/curve.h>
#include <kx/elements.h>
#include <kx/spline.h>
#include <lw/lwcore.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Frees the evaluator through SplineEvaluator::Free, the counterpart of Alloc, on each way out of
// the samplers.
struct EvaluatorDeleter {
    void operator()(SplineEvaluator* evaluator) const { SplineEvaluator::Free(evaluator); }
};
using EvaluatorPtr = std::unique_ptr<SplineEvaluator, EvaluatorDeleter>;

// Empty both when the allocation fails and when Init rejects the spline; in the second case the
// evaluator is freed on return. The samplers turn an empty result into false.
EvaluatorPtr MakeEvaluator(const HostObject* spline)
{
    EvaluatorPtr evaluator(SplineEvaluator::Alloc());
    if (!evaluator || !evaluator->Init(spline, SPLINEEVAL_RENDER_FLAGS))
        return nullptr;
    return evaluator;
}

// The variable data of the line object's first tag of a type; count 0 without one.
template <class T>
const T* LineTagData(const HostObject* line, Int32 type, Int32& count)
{
    count = 0;
    const HostTag* tag = line ? line->GetTag(type, 0) : nullptr;
    // This points into the tag's own data, not into a copy, so it must not outlive the tag.
    const T* data = tag ? static_cast<const T*>(tag->GetDataAddressR()) : nullptr;
    if (data)
        count = std::max<Int32>(tag->GetDataCount(), 0);
    return data;
}

bool Finite3(const float* v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The vertices sampled from a segment, limited to the vertex limit (closed then counts as open).
struct SegmentCount {
    // Points to sample, without the repeated first point that a closed strand gets on top. Callers
    // make a strand only from 2 or more, since they divide by n - 1.
    int32_t n = 0;
    bool closed = false;
};

// A closed segment needs one slot more for the repeated first point, so its limit is one lower.
// With a vertexLimit of 100, a closed segment of 100 comes back as 99 open points, while one of 99
// stays closed and fills all 100 slots. A vertexLimit of 0 or less turns the check off.
SegmentCount CountSegment(int32_t n, bool closed, Int32 index, const CurveSampling& settings, bool warn)
{
    const int64_t limit = int64_t(settings.vertexLimit) - (closed ? 1 : 0);
    if (settings.vertexLimit > 0 && n > limit) {
        if (warn)
            LW_Log(LW_LOG_WARNING, "Curve: '%s' Segment %d exceeds %d vertices. Limiting.", settings.pathName.c_str(),
                   int(index), int(limit));
        // The samplers spread n points over the whole parameter range, so a lower count makes the
        // strand coarser and does not cut off its end.
        n = int32_t(limit);
        closed = false;
    }
    return SegmentCount{n, closed};
}

// Colour and width factor of a run at parameter b.
void RunValue(const StrandColorRun* run, double b, float (&colour)[3], float& factor)
{
    colour[0] = colour[1] = colour[2] = 1.0f;
    factor = 1.0f;
    if (!run || run->count < 1)
        return;
    SCENE_ASSERT(b >= 0.0 && b <= 1.0);
    auto entry = [&](int32_t e, float (&c)[3], float& w) {
        // An entry holds its factor as a float at byte 8 and its colour in bytes 12 to 14. memcpy
        // keeps the float read valid whatever the alignment.
        const uint8_t* p = run->first + size_t(e) * kStrandColorEntrySize;
        std::memcpy(&w, p + 8, 4);
        for (int k = 0; k < 3; ++k)
            c[k] = float(p[12 + k]) / 255.0f;
    };
    const double d = double(run->count - 1) * b;
    const int32_t e = std::clamp<int32_t>(int32_t(d), 0, run->count - 1);
    // The last entry has no successor to blend with. b = 1 and runs of one entry end here, which
    // keeps e + 1 below inside the run.
    if (e == run->count - 1) {
        entry(e, colour, factor);
        return;
    }
    float c0[3], c1[3], w0, w1;
    entry(e, c0, w0);
    entry(e + 1, c1, w1);
    const float f = float(d - e);
    for (int k = 0; k < 3; ++k)
        colour[k] = c0[k] + (c1[k] - c0[k]) * f;
    factor = w0 + (w1 - w0) * f;
}

// Writes into a presized sample and keeps what the counting pass sized.
class StrandWriter {
public:
    // Only references are kept, so the sample, transform and settings must outlive the writer. The
    // vectors in out must have their final size already, as the writer never grows them.
    StrandWriter(CurveSample& out, const Matrix& transform, const CurveSampling& settings)
        : m_out(out), m_transform(transform), m_settings(settings)
    {
    }

    // The budget starts at the size counted for the strand, closing point included, and loses one
    // for each rejected point. What is left is the point count that EndStrand stores.
    void BeginStrand(int32_t n, bool closed)
    {
        m_budget = n + (closed ? 1 : 0);
        m_closed = closed;
        m_first = m_next;
    }

    // The position goes through the transform, the axis is stored as given, and the radius is half
    // the width. The slot is filled first and checked afterwards, because a value may turn out not
    // finite only once it is narrowed to float.
    void AddPoint(const Vector& p, const Vector& axis, double param, const float (&colour)[3], double width)
    {
        SCENE_ASSERT(m_next < m_out.points.size());
        if (m_next >= m_out.points.size())
            return;
        StrandPoint& point = m_out.points[m_next];
        const Vector q{m_transform.off.x + p.x * m_transform.v1.x + p.y * m_transform.v2.x + p.z * m_transform.v3.x,
                       m_transform.off.y + p.x * m_transform.v1.y + p.y * m_transform.v2.y + p.z * m_transform.v3.y,
                       m_transform.off.z + p.x * m_transform.v1.z + p.y * m_transform.v2.z + p.z * m_transform.v3.z};
        point.position[0] = float(q.x);
        point.position[1] = float(q.y);
        point.position[2] = float(q.z);
        point.radius = 0.5f * float(width);
        point.axis[0] = float(axis.x);
        point.axis[1] = float(axis.y);
        point.axis[2] = float(axis.z);
        point.t = float(param);
        // Tested before the conversion below, because clamp lets a NaN through and turning that
        // into uint8_t is undefined.
        bool valid = std::isfinite(colour[0]) && std::isfinite(colour[1]) && std::isfinite(colour[2]);
        for (int k = 0; k < 3; ++k)
            point.colour[k] = valid ? uint8_t(std::clamp(colour[k] * 255.0f, 0.0f, 255.0f)) : 0;
        point.colour[3] = 255;
        valid = valid && Finite3(point.position) && std::isfinite(point.radius) && Finite3(point.axis) &&
                std::isfinite(point.t);
        if (valid) {
            ++m_next;
            return;
        }
        // m_next stays where it is, so the next valid point takes this slot and the strand has no
        // hole.
        point = StrandPoint();
        ++m_invalid;
        --m_budget;
    }

    void EndStrand()
    {
        if (m_budget <= 0)
            return;
        if (m_closed) {
            SCENE_ASSERT(m_next < m_out.points.size() && m_next > m_first);
            if (m_next < m_out.points.size() && m_next > m_first) {
                // The closing point repeats the strand's first stored point but takes the axis of
                // the last one, so the axis does not turn on the closing edge.
                StrandPoint closing = m_out.points[m_first];
                std::memcpy(closing.axis, m_out.points[m_next - 1].axis, sizeof(closing.axis));
                m_out.points[m_next++] = closing;
            }
        }
        SCENE_ASSERT(m_strand < m_out.strands.size());
        if (m_strand < m_out.strands.size())
            m_out.strands[m_strand++] = CurveStrand{m_budget, int16_t(m_closed ? 1 : 0)};
    }

    void Report() const
    {
        if (m_settings.reportInvalid && m_invalid > 0)
            LW_Log(LW_LOG_WARNING, "Curve: '%s' Contains some invalid points.", m_settings.pathName.c_str());
    }

private:
    CurveSample& m_out;
    const Matrix& m_transform;
    const CurveSampling& m_settings;
    size_t m_next = 0;
    size_t m_first = 0;
    size_t m_strand = 0;
    int32_t m_budget = 0;
    bool m_closed = false;
    uint64_t m_invalid = 0;
};

double ProfileFactor(const CurveSampling& settings, double x)
{
    return settings.profile ? settings.profile->Evaluate(x).y : 1.0;
}

// The runs, or none unless there is one per segment.
std::vector<StrandColorRun> SegmentRuns(const HostObject* line, size_t segments)
{
    std::vector<StrandColorRun> runs;
    // The samplers index the runs by segment number, so a list of another length would give
    // segments the wrong colours or be read past its end.
    if (line && ReadStrandColorRuns(runs, line) && runs.size() == segments)
        return runs;
    return {};
}

} // namespace

// Groups the tag's entries into runs. The entries must lie in segment order, as a new run starts
// where an entry's segment number rises above the current index: numbers 0, 0, 1, 1, 1 give runs
// of 2 and 3. The runs point into the tag's data and are valid only as long as that is.
bool ReadStrandColorRuns(std::vector<StrandColorRun>& out, const HostObject* line)
{
    out.clear();
    HostTag* tag = line ? line->GetTag(ID_PARTICLE_LINE_TAG, 0) : nullptr;
    if (!tag)
        return false;
    const auto* entries = static_cast<const uint8_t*>(ParticleLibSplineData(tag));
    const Int32 count = ParticleLibSplineDataCount(tag);
    if (!entries || count < 1)
        return false;
    auto segmentOf = [&](Int32 i) {
        Int32 s;
        std::memcpy(&s, entries + size_t(i) * kStrandColorEntrySize, 4);
        return s;
    };
    // The first entry is already counted here, so the loop starts at 1. Later runs start at 0
    // because the increment at the end of the loop counts the entry that opened them.
    StrandColorRun run{entries, 1};
    int32_t index = 0;
    for (Int32 i = 1; i < count; ++i) {
        if (segmentOf(i) > index) {
            out.push_back(run);
            run = StrandColorRun{entries + size_t(i) * kStrandColorEntrySize, 0};
            ++index;
        }
        ++run.count;
    }
    if (run.count > 0)
        out.push_back(run);
    return !out.empty();
}

// Treats the line's vertices as a polyline. One pass counts and sizes the output, a second fills
// it through StrandWriter. Positions come from the point table; the spline's evaluator supplies
// only the axis. Nothing to sample gives true and an empty result, and false means that the
// evaluator could not be made.
bool SampleLinePoints(CurveSample& out, const HostObject* line, const HostObject* spline, const Matrix& transform,
                      const CurveSampling& settings)
{
    out.Clear();
    Int32 segmentCount = 0, pointCount = 0;
    const SplineSegment* segments = LineTagData<SplineSegment>(line, Tsegment, segmentCount);
    const Vector* points = LineTagData<Vector>(line, Tpoint, pointCount);
    if (!points)
        pointCount = 0;

    // Counting pass. Segments whose points lie past the point table, and (when resampling)
    // segments without a vertex, give no strand: their points would be another segment's.
    // The writing pass counts again (without the warning) rather than keep a count per segment.
    auto countOf = [&](Int32 k, int64_t first, bool warn) {
        const int32_t a = segments[k].count;
        if (a < 1 || first + a > pointCount)
            return SegmentCount{};
        return CountSegment(settings.resample ? settings.resampleCount : a, segments[k].closed, k, settings, warn);
    };
    size_t strands = 0, total = 0;
    int64_t o = 0;
    bool pastTable = false;
    for (Int32 k = 0; k < segmentCount; ++k) {
        const int32_t a = segments[k].count;
        pastTable = pastTable || (a > 0 && o + a > pointCount);
        const SegmentCount c = countOf(k, o, true);
        // A skipped segment still moves o past its vertices, so later segments keep their own
        // place in the point table. A negative count moves it by nothing.
        o += std::max(a, 0);
        if (c.n >= 2) {
            ++strands;
            total += size_t(c.n) + (c.closed ? 1 : 0);
        }
    }
    if (pastTable)
        LW_Log(LW_LOG_WARNING, "Curve: '%s' Segments reach past the point table. They are skipped.",
               settings.pathName.c_str());
    out.strands.resize(strands);
    out.points.resize(total);
    if (strands == 0 || total == 0)
        return true;

    EvaluatorPtr evaluator = MakeEvaluator(spline);
    if (!evaluator)
        return false;
    const std::vector<StrandColorRun> runs = SegmentRuns(line, size_t(segmentCount));

    // Neighbouring samples ask for the same vertex offsets; the last two asked are kept.
    Int32 knownIndex[2] = {-1, -1};
    double knownOffset[2] = {0.0, 0.0};
    // Slot 1 holds the newest offset. Samples on edge 4 ask for vertices 4 and 5, those on edge 5
    // for 5 and 6, so a step to the next edge costs one new evaluator call.
    auto vertexOffset = [&](Int32 index) {
        if (index == knownIndex[1])
            return knownOffset[1];
        if (index == knownIndex[0])
            return knownOffset[0];
        knownIndex[0] = knownIndex[1];
        knownOffset[0] = knownOffset[1];
        knownIndex[1] = index;
        knownOffset[1] = evaluator->GetVertexOffset(index);
        return knownOffset[1];
    };

    StrandWriter writer(out, transform, settings);
    o = 0;
    for (Int32 k = 0; k < segmentCount; ++k) {
        const int32_t a = segments[k].count;
        const int64_t first = o;
        o += std::max(a, 0);
        const SegmentCount c = countOf(k, first, false);
        if (c.n < 2)
            continue;
        const StrandColorRun* run = runs.empty() ? nullptr : &runs[size_t(k)];
        writer.BeginStrand(c.n, c.closed);
        for (int32_t j = 0; j < c.n; ++j) {
            const float b = float(j) / float(c.n - 1);
            // The whole part of cc picks the edge and the rest the place on it. With a = 5 and c.n
            // = 3, sample 1 has b = 0.5 and cc = 2, which is vertex 2. When c.n equals a, the
            // samples fall on the vertices, apart from rounding.
            const double cc = double(a - 1) * double(b);
            const int32_t i = std::min<int32_t>(int32_t(cc), a - 1);
            Vector p;
            double offset;
            // The last vertex has no edge after it, and reading one more could leave the point
            // table. With a single vertex, every sample ends here.
            if (i == a - 1) {
                p = points[first + i];
                offset = vertexOffset(Int32(first + i));
            } else {
                const double f = cc - i;
                SCENE_ASSERT(f >= 0.0 && f <= 1.0);
                const Vector& p0 = points[first + i];
                const Vector& p1 = points[first + i + 1];
                p = Vector{p0.x + (p1.x - p0.x) * f, p0.y + (p1.y - p0.y) * f, p0.z + (p1.z - p0.z) * f};
                const double o0 = vertexOffset(Int32(first + i));
                const double o1 = vertexOffset(Int32(first + i + 1));
                offset = o0 + (o1 - o0) * f;
            }
            float colour[3];
            float factor;
            RunValue(run, b, colour, factor);
            const double width = double(factor) * settings.width * ProfileFactor(settings, b);
            Vector axis = evaluator->GetFrame(k, offset, 0).v1;
            const double length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
            // A zero axis is passed on unchanged; dividing it would give NaN and AddPoint would
            // reject the point.
            if (length > 0)
                axis = Vector{axis.x / length, axis.y / length, axis.z / length};
            writer.AddPoint(p, axis, b, colour, width);
        }
        writer.EndStrand();
    }
    writer.Report();
    return true;
}

// Samples at even parameter steps, with position and axis both from the evaluator. The line adds
// only vertex counts and colour runs, and may be null. The evaluator is needed first, for the
// segment count and closed state, so without one even an empty spline gives false.
bool SampleSplineParameters(CurveSample& out, const HostObject* line, const HostObject* spline,
                            const Matrix& transform, const CurveSampling& settings)
{
    out.Clear();
    EvaluatorPtr evaluator = MakeEvaluator(spline);
    if (!evaluator)
        return false;
    const Int32 segmentCount = std::max<Int32>(evaluator->GetSegmentCount(), 0);
    Int32 tableCount = 0;
    const SplineSegment* segments = line ? LineTagData<SplineSegment>(line, Tsegment, tableCount) : nullptr;
    SCENE_ASSERT(!line || tableCount == segmentCount);

    std::vector<SegmentCount> counts(static_cast<size_t>(segmentCount));
    size_t strands = 0, total = 0;
    for (Int32 k = 0; k < segmentCount; ++k) {
        int32_t n = settings.resampleCount;
        // Without resampling, a line segment of 7 vertices gives 7 samples, but at even parameters
        // and not necessarily on the vertices. resampleCount is used when the line has no usable
        // entry for the segment.
        if (line && !settings.resample && segments && k < tableCount && segments[k].count >= 1)
            n = segments[k].count;
        counts[size_t(k)] = CountSegment(n, evaluator->IsClosed(k), k, settings, true);
        if (counts[size_t(k)].n >= 2) {
            ++strands;
            total += size_t(counts[size_t(k)].n) + (counts[size_t(k)].closed ? 1 : 0);
        }
    }
    out.strands.resize(strands);
    out.points.resize(total);
    if (strands == 0 || total == 0)
        return true;
    const std::vector<StrandColorRun> runs = SegmentRuns(line, size_t(segmentCount));

    StrandWriter writer(out, transform, settings);
    for (Int32 k = 0; k < segmentCount; ++k) {
        const SegmentCount c = counts[size_t(k)];
        if (c.n < 2)
            continue;
        const StrandColorRun* run = runs.empty() ? nullptr : &runs[size_t(k)];
        writer.BeginStrand(c.n, c.closed);
        for (int32_t j = 0; j < c.n; ++j) {
            const double param = double(j) / double(c.n - 1);
            float colour[3];
            float factor;
            RunValue(run, param, colour, factor);
            const Matrix frame = evaluator->GetFrame(k, param, 1);
            const double width = double(factor) * settings.width * ProfileFactor(settings, param);
            writer.AddPoint(frame.off, frame.v1, param, colour, width);
        }
        writer.EndStrand();
    }
    writer.Report();
    return true;
}

// Looks through the caches for the line object, gathers the transform on the way and hands both to
// the sampler chosen in the settings. An object with nothing to sample gives true and an empty
// result; false comes only from a sampler that got no evaluator.
bool SampleCurve(CurveSample& out, HostObject* object, const CurveSampling& settings)
{
    out.Clear();
    if (!object)
        return true;
    Matrix transform = IdentityMatrix();
    const bool spline = object->IsInstanceOf(Ospline);
    if (!spline && (object->IsInstanceOf(Oline) || !IsSplineSource(object)))
        return true;
    if (!object->GetCache())
        return true;
    HostObject* current = object;
    // Goes down the caches as long as they are splines, so current ends as the last spline. Each
    // cache's local matrix is multiplied in, the line's included, but not the object's own. For
    // object, spline A and line L, the transform is built from the matrices of A and L, and
    // current is A.
    for (;;) {
        HostObject* cache = current->GetCache();
        if (!cache)
            break;
        transform = MultiplyMatrix(transform, cache->GetMl());
        if (!cache->IsInstanceOf(Ospline))
            break;
        current = cache;
        if (!cache->GetCache())
            break;
    }
    HostObject* line = current->GetCache();
    if (!line || !line->IsInstanceOf(Oline))
        return true;
    // The last deform cache in the chain is sampled, so the strands follow the deformed points.
    while (HostObject* deformed = line->GetDeformCache()) {
        SCENE_ASSERT(deformed->IsInstanceOf(Oline));
        if (!deformed->IsInstanceOf(Oline))
            break;
        line = deformed;
    }
    const bool ok = settings.sampler == 1 ? SampleSplineParameters(out, line, current, transform, settings)
                                          : SampleLinePoints(out, line, current, transform, settings);
    // SampleLinePoints sizes the output before it asks for the evaluator, so a failure leaves
    // default points to remove.
    if (!ok)
        out.Clear();
    return ok;
}

// Places two points around at, each half the step from before to after away. For x = 0, 1 and 4
// the half step is 2, which gives -1 and 3 with 1 still in the middle. first and second must not
// be any of the inputs, as they are written while those are still read.
void BlendStrandPoints(const StrandPoint& before, const StrandPoint& at, const StrandPoint& after, StrandPoint& first,
                       StrandPoint& second)
{
    first = at;
    second = at;
    for (int k = 0; k < 3; ++k) {
        const float d = (after.position[k] - before.position[k]) / 2;
        first.position[k] = at.position[k] - d;
        second.position[k] = at.position[k] + d;
        const float e = (after.axis[k] - before.axis[k]) / 2;
        first.axis[k] = at.axis[k] - e;
        second.axis[k] = at.axis[k] + e;
    }
    const float dr = (after.radius - before.radius) / 2;
    first.radius = at.radius - dr;
    second.radius = at.radius + dr;
    const float dt = (after.t - before.t) / 2;
    first.t = at.t - dt;
    second.t = at.t + dt;
    for (float* axis : {first.axis, second.axis}) {
        const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        if (length > 0)
            for (int k = 0; k < 3; ++k)
                axis[k] /= length;
    }
    for (int k = 0; k < 4; ++k) {
        const float d = (after.colour[k] / 255.0f - before.colour[k] / 255.0f) / 2;
        const float c = at.colour[k] / 255.0f;
        // The shifted value can leave the byte range, so it is clamped: 250 plus a half step of 20
        // ends at 255.
        first.colour[k] = uint8_t(std::clamp((c - d) * 255.0f, 0.0f, 255.0f));
        second.colour[k] = uint8_t(std::clamp((c + d) * 255.0f, 0.0f, 255.0f));
    }
}
