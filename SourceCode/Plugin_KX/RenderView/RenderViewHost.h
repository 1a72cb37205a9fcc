// What the RenderView asks of the application that embeds it. Every operation has a default, so
// a host overrides only what it supports; the RenderView keeps a non-owning pointer and skips
// every call while it has none.
#pragma once
#include <cstdint>

class RenderViewHost {
public:
    // Stops a running IPR, else aborts a final render into the RenderView.
    virtual void StopRender() {}
    // Restarts a running IPR with the current settings.
    virtual void RequestIprUpdate() {}
    virtual bool IsFinalRenderRunning() { return false; }
    // An IPR renders and no final render runs.
    virtual bool IsIprRunning() { return false; }
    // A running final render may be stopped for a resize.
    virtual bool CanStopFinalRender() { return false; }
    // The displayed frame size changed.
    virtual void WindowSizeChanged(int32_t width, int32_t height)
    {
        (void)width;
        (void)height;
    }
    virtual ~RenderViewHost() = 0;
};
