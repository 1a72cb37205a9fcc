// The swatch of a gradient port in the node editor: the port's knots evaluated into one row of
// linear RGBA floats over the requested u range. The host runs ComputeIteration on a worker
// thread while it polls TakeOutput from the main thread: the row reference alone is handed over
// under a lock, and only once the row is complete.
#pragma once
#include "ShaderCurves.h"
#include "base/CoreLock.h"
#include "nodes/NGraphNode.h"

#include <kx/nodes.h>

#include <limits>

constexpr const char* kGradientPreviewProviderClassId = "lorvane4kx.class.gradientpreviewprovider";

// The pixel row of n samples over [minimum, maximum] (every sample at 0 when the range is empty):
// sample i at minimum + step / 2 + i step. A negative n or a failed allocation is the
// out-of-memory error; the first sampler error ends the fill and is the answer.
zentor::Result<zentor::PreviewPixelsRef> FillGradientBuffer(Int64 n, double minimum, double maximum,
                                                            const NodeGradientKnots& knots);

class GradientPreviewProvider {
public:
    GradientPreviewProvider() = default;
    // A copy shares the row; the lock is the copy's own.
    GradientPreviewProvider(const GradientPreviewProvider& other);
    GradientPreviewProvider& operator=(const GradientPreviewProvider&) = delete;

    zentor::Result<void> Initialize(const zentor::PreviewImageRequestRef& request);
    // The job is not consulted: a row is cheap.
    zentor::Result<void> ComputeIteration(const zentor::PreviewJobRef& job);
    zentor::Result<zentor::PreviewImageOutput> TakeOutput();

private:
    zentor::PreviewPixelsRef CurrentPixels() const;

    Int64 m_width = 0;
    Int64 m_height = 0;
    double m_uMin = std::numeric_limits<double>::max();
    double m_uMax = -std::numeric_limits<double>::max();
    GraphNode m_gradientNode;
    zentor::PreviewPixelsRef m_pixels;
    mutable CoreLock m_pixelsLock; // the row reference alone, between the two threads
};
