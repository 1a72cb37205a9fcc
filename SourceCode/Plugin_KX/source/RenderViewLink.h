// The RenderView inside the host: its commands and shutdown.
#pragma once
#include <kx/host.h>

#include <cstdint>

bool RegisterRenderView();
void ShutdownRenderView();

struct RenderViewAOV;

// What the renderer's worker threads tell the RenderView; nothing while no RenderView window exists.
namespace RView {
void AddBucket(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
void WriteAovBlock(const RenderViewAOV& info, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                   uint32_t rowLength);
} // namespace RView
