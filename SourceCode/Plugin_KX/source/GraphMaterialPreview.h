// The graph material's pictures: the viewport texture of a shader node's preview.
#pragma once
#include "GraphNodes.h"

#include <kx/bitmap.h>
#include <kx/host.h>

// The preview's texture loaded, scaled to width x height at depth and colour-converted into
// target; false when there is none (the caller shows the preview colour instead).
bool RenderViewportPreviewBitmap(HostBitmap* target, const ShaderPreviewInfo& info, HostDocument* document,
                                 const HostTime& time, Int32 width, Int32 height, Int32 depth, Int32 firstValue,
                                 Int32 secondValue, UInt32 seed);
