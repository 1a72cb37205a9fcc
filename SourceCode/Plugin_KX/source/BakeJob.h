// The render of one baked object: its AOV sinks and texture files, the core render on a host
// thread of its own ("Lorvane Bake Renderer") watched from the caller, then post-processing and
// saving, tile by tile when the bake is tiled.
#pragma once
#include "BakeGeometry.h"
#include "BakeOptions.h"
#include "RenderContextLock.h"

#include <kx/host.h>
#include <kx/thread.h>
#include <lw/lwprogress.h>
#include <lw/lwrender.h>

#include <atomic>
#include <vector>

class AOVBlockSink;
class FrameInfo;
class RenderContext;

class BakeJob final : public HostThread, public LWProgressReporter, public LWAbortChecker {
public:
    BakeJob() = default;
    ~BakeJob() override;

    // LWProgressReporter: dropped while the watching thread reads the status.
    void ReportProgress(const char* text, float percentage) override;
    // LWAbortChecker: the watcher asked to abort, or the thread ended or was asked to break.
    bool IsAborted() override;

    // The watching thread: copies the status when nobody writes it; false when it was busy.
    bool TryReadStatus(HostString& text, Int32& percent);

    std::atomic<bool> abortRequested{false};
    std::atomic<bool> succeeded{false};
    FrameInfo* frame = nullptr;
    RenderContext* context = nullptr;
    std::vector<AOVBlockSink*>* sinks = nullptr;
    HostString outputFolder;
    HostString statusText;
    Int32 statusPercent = 0;
    std::atomic<int> statusLock{0};

protected:
    void Main() override;
};

// The render-context client of a bake: the job's thread, never exclusive, never suspended.
using BakeClient = ThreadRenderContextClient;

// False (after an error naming the object) when the target's AOV images would take more memory
// than a bake may hold; checked before anything of the render is made.
bool BakeTargetFitsMemory(const BakeTarget& target, const BakeOptions& options, const FrameInfo& frame);

// 0 done, -4 failed, -6 nothing to render or write, -8 aborted.
Int32 RenderBakeObject(const BakeTarget& target, const HostString& folder, const BakeOptions& options,
                       bool numberFrames, FrameInfo& frame, float gamma, RenderContext& context, BakeJob& job,
                       BakeProgressSink& sink, Int64 lockToken);
