// Splines as renderers read them: the line object the host keeps as a spline's generated cache
// (its evaluated polyline in a segment tag and a point tag), and the host's spline evaluator
// (LIBRARY_SPLINE_EVAL), which answers segments, vertex offsets and frames along them.
#pragma once
#include "kx/elements.h"
#include "kx/host.h"

enum : Int32 {
    Oline = 5137,    // a spline's evaluated polyline
    Tsegment = 5672, // the segments of a spline or line object: SplineSegment per segment
};

// One entry of a segment tag: the segment's vertex count and whether it closes on itself. A point
// tag (Tpoint) holds x, y, z as doubles per point; the points of segment k follow those of k - 1.
struct SplineSegment {
    Int32 count = 0;
    bool closed = false;
};

constexpr Int32 LIBRARY_SPLINE_EVAL = 1019534;
// Flags of an evaluator's initialisation that renderers pass.
constexpr Int32 SPLINEEVAL_RENDER_FLAGS = 9;

struct HostSplineEvalLibrary {
    Int32 version;
    Int32 size;
    void* (*alloc)();
    void (*free)(void* evaluator);
    bool (*init)(void* evaluator, const HostObject* spline, Int32 flags);
    Int32 (*segmentCount)(const void* evaluator);
    bool (*isClosed)(const void* evaluator, Int32 segment);
    double (*vertexOffset)(const void* evaluator, Int32 point);
    Matrix (*frameAt)(const void* evaluator, Int32 segment, double offset, Int32 mode);
};

namespace kx {

inline const HostSplineEvalLibrary* SplineEvalLibrary()
{
    HostServices* h = Host();
    return h ? static_cast<const HostSplineEvalLibrary*>(
                   h->LookupLibrary(LIBRARY_SPLINE_EVAL, Int32(sizeof(HostSplineEvalLibrary))))
             : nullptr;
}

} // namespace kx

// An evaluator of one spline through the host's library. Without the library it cannot be made
// (Alloc answers null) and a frame is the identity at the origin.
class SplineEvaluator {
public:
    SplineEvaluator(const SplineEvaluator&) = delete;
    SplineEvaluator& operator=(const SplineEvaluator&) = delete;
    ~SplineEvaluator()
    {
        if (m_lib && m_handle)
            m_lib->free(m_handle);
    }

    // Null without the library or when it cannot make one.
    static SplineEvaluator* Alloc()
    {
        const HostSplineEvalLibrary* lib = kx::SplineEvalLibrary();
        void* handle = lib ? lib->alloc() : nullptr;
        return handle ? new SplineEvaluator(lib, handle) : nullptr;
    }
    static void Free(SplineEvaluator*& evaluator)
    {
        delete evaluator;
        evaluator = nullptr;
    }

    // False for an object that is no spline with a line object, or without the library.
    bool Init(const HostObject* spline, Int32 flags) { return m_lib && m_lib->init(m_handle, spline, flags); }
    Int32 GetSegmentCount() const { return m_lib ? m_lib->segmentCount(m_handle) : 0; }
    bool IsClosed(Int32 segment) const { return m_lib && m_lib->isClosed(m_handle, segment); }
    // The arc-length fraction of its segment at which the line object's point (a global index)
    // lies; 0 for an index outside the points.
    double GetVertexOffset(Int32 point) const { return m_lib ? m_lib->vertexOffset(m_handle, point) : 0.0; }
    // The frame at an offset 0 .. 1 of a segment: its offset the position on the polyline, its
    // first axis a normal across the polyline, its second the tangent, its third the two's cross
    // product. Mode 0 and 1 answer the same frame here.
    Matrix GetFrame(Int32 segment, double offset, Int32 mode) const
    {
        return m_lib ? m_lib->frameAt(m_handle, segment, offset, mode) : Matrix();
    }

private:
    SplineEvaluator(const HostSplineEvalLibrary* lib, void* handle) : m_lib(lib), m_handle(handle) {}
    const HostSplineEvalLibrary* m_lib;
    void* m_handle;
};
