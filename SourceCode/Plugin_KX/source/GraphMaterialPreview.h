// The graph material's pictures: the host's material preview and the viewport texture of a
// shader node's preview.
#pragma once
#include "GraphNodes.h"

#include <kx/bitmap.h>
#include <kx/host.h>
#include <kx/material.h>

#include <string>

// The name of the object the graph material puts into the host's preview scene to carry the
// material being previewed.
constexpr const char* kPreviewHelperName = "__LWHelper__";

// Whether a material preview can be rendered now: the render context can be had for a preview
// and the renderer renders previews.
bool MaterialPreviewsPossible();

// The host prepares its preview scene: the helper object carries the material (the original of
// a copy the host previews) and the scene takes the active document's colour settings and time.
bool PreparePreviewScene(HostMaterial* material, MaterialPreviewPrepare* data, bool possible);
// The host asks for the preview picture; the request's result says whether it is done, failed or
// to be asked again. False only when the render context was not granted.
bool RenderMaterialPreview(HostMaterial* material, MaterialPreviewRequest* request, bool possible);

// The text a viewport texture is cached under, and its key.
std::string ViewportPreviewKeyText(const ShaderPreviewInfo& info, const HostPath& file, Int32 width, Int32 height,
                                   Int32 firstValue, Int32 secondValue);

// The preview's texture loaded, scaled to width x height at depth and colour-converted into
// target, kept in the document's state for the next request; false when there is none (the
// caller shows the preview colour instead).
bool RenderViewportPreviewBitmap(HostBitmap* target, const ShaderPreviewInfo& info, HostDocument* document,
                                 const HostTime& time, Int32 width, Int32 height, Int32 depth, Int32 firstValue,
                                 Int32 secondValue, UInt32 seed);
