/*
 * Evaluates a gradient node's knots into a one-pixel-high row and hands that row to the host's
 * preview. Initialize has to run first: it finds the node in the graph's current state and keeps
 * the width and the u range. ComputeIteration then collects the knots, fills a new row and swaps
 * it in under the lock, and TakeOutput wraps whichever row is current. Until a fill has succeeded
 * there is no row, and TakeOutput answers with an error.
 */
#include "nodes/NPreviewGradient.h"

#include "nodes/NGradients.h"
#include "nodes/NNodeUtils.h"

#include <new>

using namespace zentor;

namespace {

const bool g_declared = PreviewProviderComponent<GradientPreviewProvider>::Declare(kGradientPreviewProviderClassId,
                                                                                  "source/nodes/NPreviewGradient");

} // namespace

ClassRef GetGradientPreviewProviderClassDeclaration()
{
    (void)g_declared;
    return FindClassOrNull(kGradientPreviewProviderClassId);
}

Result<PreviewPixelsRef> FillGradientBuffer(Int64 n, double minimum, double maximum, const NodeGradientKnots& knots)
{
    Result<PreviewPixelsRef> made = NewPreviewPixels(n, 1);
    if (made.IsError())
        return made;
    const PreviewPixelsRef pixels = *made;
    double start = 0.0, step = 0.0;
    // Samples sit at the middle of their steps: 0 to 1 with n = 4 gives step 0.25 and samples at
    // 0.125, 0.375, 0.625 and 0.875. An inverted range fails this test, so start and step stay 0.
    if (minimum <= maximum) {
        start = minimum;
        step = (maximum - minimum) / double(n);
    }
    for (Int64 i = 0; i < n; ++i) {
        const float x = float(start + step * 0.5 + double(i) * step);
        const GradientSample sample = SampleGradient(x, knots);
        if (!sample.error.empty())
            return Error(ErrorKind::IllegalState, __FILE__, __LINE__, "@" + sample.error);
        (*pixels)[size_t(i)] = {sample.colour.x, sample.colour.y, sample.colour.z, sample.colour.w};
    }
    return pixels;
}

// The source's row is read through CurrentPixels, because a worker may be swapping that reference
// during the copy.
GradientPreviewProvider::GradientPreviewProvider(const GradientPreviewProvider& other)
    : m_width(other.m_width),
      m_height(other.m_height),
      m_uMin(other.m_uMin),
      m_uMax(other.m_uMax),
      m_gradientNode(other.m_gradientNode),
      m_pixels(other.CurrentPixels())
{
}

PreviewPixelsRef GradientPreviewProvider::CurrentPixels() const
{
    CoreLockGuard guard(m_pixelsLock);
    return m_pixels;
}

Result<void> GradientPreviewProvider::Initialize(const PreviewImageRequestRef& request)
{
    if (!request)
        return ZENTOR_ERROR(NullPointer);
    const GraphNode subject = request->GetOr<GraphNode>(Id(previewrequest::kSubject), GraphNode());
    if (subject.IsEmpty())
        return ZENTOR_ERROR(NullPointer);
    // The graph the subject lives in now, and the node at its path there.
    const GraphModelRef graph = subject.GetGraph()->GetCurrentState();
    if (!graph) {
        const Error error = ZENTOR_ERROR(NullPointer);
        ReportError(error);
        return error;
    }
    // The path comes from the subject as requested, but the node is looked up in the current
    // graph, so the knots read later are those of the latest state.
    Result<NodePath> path = subject.GetPath();
    if (path.IsError()) {
        ReportError(path.GetError());
        return path.GetError();
    }
    m_gradientNode = graph->GetNode(*path);
    const IntVector2 size = request->GetOr<IntVector2>(Id(previewrequest::kTextureSize), IntVector2{});
    m_width = size.x;
    m_height = 1;
    // A request without a range gets an inverted one, largest value down to lowest, which
    // FillGradientBuffer turns into a row of one colour.
    const Vector2 range = request->GetOr<zentor::Vector2>(
        Id(previewrequest::kURange),
        zentor::Vector2{std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()});
    m_uMin = range.x;
    m_uMax = range.y;
    return {};
}

Result<void> GradientPreviewProvider::ComputeIteration(const PreviewJobRef&)
{
    NodeGradientKnots knots;
    if (Result<void> collected = CollectGradientKnots(m_gradientNode, knots); collected.IsError())
        return collected;
    // The knots are read once per request: a second iteration has no node to read.
    m_gradientNode = GraphNode();
    Result<PreviewPixelsRef> filled = FillGradientBuffer(m_width, m_uMin, m_uMax, knots);
    // A failed fill leaves row null, and the swap below still happens: the previous gradient is
    // dropped, not shown as if it were the new one.
    PreviewPixelsRef row = filled.IsOk() ? *filled : nullptr;
    {
        // TakeOutput may be reading the reference on the main thread; the row is complete here.
        CoreLockGuard guard(m_pixelsLock);
        // After the swap row holds the old reference. It is declared outside this block, so the
        // old pixels are released only after the lock is free.
        m_pixels.swap(row);
    }
    if (filled.IsError())
        return filled.GetError();
    return {};
}

Result<PreviewImageOutput> GradientPreviewProvider::TakeOutput()
{
    const PreviewPixelsRef pixels = CurrentPixels();
    if (!pixels)
        return Error::IllegalStateCondition(__FILE__, __LINE__, "_gradientBufferRef != nullptr");
    PreviewImageOutput output;
    // The width is the row's own size, not m_width, so the image always fits the pixels it
    // carries.
    const PreviewOutputImage image{Int64(pixels->size()), 1, pixels, true};
    if (Result<void> stored = output.SetImage(Id(), image); stored.IsError())
        return stored.GetError();
    output.first = 0;
    output.second = 1;
    return output;
}
