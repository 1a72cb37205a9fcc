// Final renders and pick renders in the RenderView: its commands, the "RToRV" render of the active
// document, and the entry points through which a final render's threads fill the window.
#pragma once
#include "RenderView/RenderViewAOV.h"

#include <kx/plugins.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Plug-in start, first step: the RenderView commands (nothing without a user interface or Qt).
bool RegisterRenderView();

// Command data of command 1038668 (the "RToRV" render thread).
PluginData* NewRToRVCommand();
// The "RToRV" render: running, and its end (the thread is asked to end and waited for).
bool IsRenderViewRenderRunning();
void EndRenderViewRender();
// The settings of a render into the RenderView: a copy of the document's render settings whose
// renderer settings send the frame to the window and, with a region {left, top, right, bottom}
// (right and bottom the last column and row; null for none), render only that part.
BaseContainer MakeRenderViewRenderSettings(const BaseContainer& renderSettings, const BaseContainer& rendererSettings,
                                           const int32_t* region);

// Every entry point does nothing (BeginFinalFrame: false) without the dialog or its window.
namespace RView {
// Render thread: begins the frame in the window; false when the main thread did not take it
// within 4 seconds.
bool BeginFinalFrame(const std::vector<RenderViewAOV>& aovs, int32_t width, int32_t height, int32_t bucketSize,
                     float pixelAspect);
void WriteAovBlock(const RenderViewAOV& block, int32_t x, int32_t y, int32_t width, int32_t height, int32_t stride);
void AddBucket(int32_t x, int32_t y, int32_t width, int32_t height);
void SetRenderStatusText(const HostString& text, int32_t value);
void EndFinalFrame(const std::map<std::string, std::string>& renderInfo);
} // namespace RView
